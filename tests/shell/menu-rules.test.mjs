import test from 'node:test';
import assert from 'node:assert/strict';
import { loadShell, signIn } from './load-shell.mjs';

function visible(run) {
  return JSON.parse(run('JSON.stringify(lmVisibleMenu())'));
}

function labelsOf(groups) {
  return Object.fromEntries(groups.map((g) => [g.nome, g.colunas.flatMap((c) => c.links.map(([label]) => label))]));
}

test('the permission table pairs 42 keys, business with dashboard', () => {
  const { run } = loadShell();
  assert.equal(run('Object.keys(V28_KEY_PERM).length'), 42);
  assert.equal(run('V28_KEY_PERM.business'), 'dashboard');
  // every key of the tree either has a pair or follows a rule of its own
  const keys = run('JSON.stringify([...new Set(menu.flatMap(g => g.colunas.flatMap(c => c.links.map(l => l[1]))))])');
  const unpaired = JSON.parse(keys).filter((k) => !run(`Object.hasOwn(V28_KEY_PERM, '${k}')`)).sort();
  assert.deepEqual(unpaired, ['centralconfig', 'loja', 'nfeentrada', 'nfeout', 'primeirospassos', 'restaurante', 'segmento']);
});

test('a user with only financeiro_ver sees three groups with the finance entries only', () => {
  const { run } = loadShell();
  signIn(run, { perms: { financeiro_ver: true } });
  assert.deepEqual(labelsOf(visible(run)), {
    Cadastros: ['Contas financeiras'],
    Vendas: ['Cobranças / Contas a receber'],
    Financeiro: ['Financeiro e gestão', 'Resumo financeiro', 'Contas a pagar', 'Contas a receber', 'Fluxo de caixa', 'Contas vencidas'],
  });
});

test('v28CanKey: rules of their own, administrator, and the permission table', () => {
  const { run } = loadShell();
  const cases = [
    // [profile, granted, key, may open]
    ['ADMIN', {}, 'nfeout', true], ['admin', {}, 'centralconfig', true], ['Admin', {}, 'segmento', true],
    ['ADMIN', {}, 'primeirospassos', true], ['ADMIN', {}, 'qualquer', true],
    ['GERENTE', { relatorios_ver: true, vendas_ver: true }, 'nfeout', false],
    ['GERENTE', { produtos_ver: true }, 'nfeentrada', false],
    ['GERENTE', { empresa_editar: true }, 'centralconfig', false],
    ['GERENTE', { empresa_editar: true }, 'segmento', false],
    ['GERENTE', { empresa_editar: true }, 'primeirospassos', false],
    ['CAIXA', { rest_cozinha: true }, 'restaurante', true], ['CAIXA', { rest_ver: 1 }, 'restaurante', true],
    ['CAIXA', { vendas_ver: true }, 'restaurante', false],
    ['CAIXA', { vendas_ver: true }, 'loja', true], ['CAIXA', { produtos_ver: true }, 'loja', true], ['CAIXA', {}, 'loja', false],
    ['CAIXA', { dashboard: true }, 'business', true], ['CAIXA', { dashboard: false }, 'business', false],
    ['CAIXA', { pdv_vender: true }, 'pdv', true], ['CAIXA', { pdv_vender: true }, 'caixa', false],
    ['CAIXA', { clientes_ver: true }, 'vendedores', true], ['CAIXA', {}, 'dashboard', false],
  ];
  for (const [perfil, perms, key, expected] of cases) {
    signIn(run, { perfil, perms });
    assert.equal(run(`v28CanKey('${key}')`), expected, `${perfil} ${JSON.stringify(perms)} ${key}`);
  }
});

test('nfeout, nfeentrada and centralconfig appear in the menu for the administrator only', () => {
  const { run } = loadShell();
  const all = { produtos_ver: true, vendas_ver: true, compras_criar: true, compras_ver: true, empresa_editar: true, configuracoes_editar: true, relatorios_ver: true };
  signIn(run, { perfil: 'GERENTE', perms: all });
  const manager = JSON.stringify(visible(run));
  signIn(run, { perfil: 'ADMIN' });
  const admin = JSON.stringify(visible(run));
  for (const key of ['nfeout', 'nfeentrada', 'centralconfig']) {
    assert.ok(!manager.includes(`"${key}"`), `${key} hidden from a manager`);
    assert.ok(admin.includes(`"${key}"`), `${key} shown to the administrator`);
  }
});

test('the segment profile hides module screens, and the Estoque group when none of its modules is on', () => {
  const { run } = loadShell();
  signIn(run, { perfil: 'ADMIN' });
  run(`lmSegmentState = { modulos: ['pdv'] }; lmSegmentKey = token;`);
  const groups = labelsOf(visible(run));
  assert.ok(!('Estoque' in groups));
  assert.ok(!groups.Vendas.includes('Movimentações de estoque'));
  assert.ok(groups.Vendas.includes('Frente de Caixa'));
  run(`lmSegmentState = { modulos: ['fiscal'] };`);
  const fiscalOnly = labelsOf(visible(run));
  assert.deepEqual(fiscalOnly.Estoque, ['Notas Fiscais de Entrada', 'Fornecedores', 'Produtos / Estoque']);
  // a profile loaded under another token counts as not loaded: everything shows
  run(`lmSegmentKey = 'other-token';`);
  assert.ok(labelsOf(visible(run)).Estoque.includes('Lotes e Validade'));
});

test('segmento is shown to the administrator only, whatever the profile', () => {
  const { run } = loadShell();
  signIn(run, { perfil: 'GERENTE', perms: { empresa_editar: true } });
  assert.equal(run(`lmSegmentVisible('segmento')`), false);
  signIn(run, { perfil: 'ADMIN' });
  assert.equal(run(`lmSegmentVisible('segmento')`), true);
});

test('dispatch table: function and arguments per key; unknown keys have none', () => {
  const { run } = loadShell();
  signIn(run, { perms: { vendas_ver: true } });
  const cases = [
    ['restaurante', 'X', ['lmRScreen']], ['oficina', 'X', ['lmOSScreen']], ['gestaofinanceira', 'X', ['lmGScreen']],
    ['primeirospassos', 'X', ['lmOBScreen']], ['segmento', 'X', ['lmSegmentScreen']], ['dashboard', 'Visão Geral', ['dashboard']],
    ['loja', 'X', ['lmRetailScreen', 'devolucoes']],
    ['produtos', 'Produtos', ['produtos', 'Produtos']], ['diagnostico', 'D', ['diagnostico', 'D']],
    ['vencidas', 'Contas vencidas', ['financeiro', 'Contas vencidas', 'vencidas']],
    ['pagar', 'Contas a pagar', ['financeiro', 'Contas a pagar', 'pagar']],
    ['histcompras', 'Histórico de compras', ['compras', 'Histórico de compras']],
    ['controllotes', 'Controle de lotes', ['lotes', 'Controle de lotes']],
    ['formas', 'Formas de pagamento', ['configuracoes', 'Formas de pagamento']],
    ['relvendas', 'Ver relatórios de vendas', ['relatorios', 'Ver relatórios de vendas']],
    ['business', 'Abrir Central de Negócios', ['centralNegocios', 'Abrir Central de Negócios']],
    ['backupseg', 'Backup e Segurança', ['backupTela', 'Backup e Segurança']],
    ['resetdados', 'R', ['resetDadosEmpresaTela', 'R']], ['nfeentrada', 'N', ['nfeEntradaTela', 'N']],
    ['naoexiste', 'Z', null], ['constructor', 'Z', null], ['__proto__', 'Z', null],
  ];
  for (const [key, title, expected] of cases) {
    assert.deepEqual(JSON.parse(run(`JSON.stringify(lmScreenCall(${JSON.stringify(key)}, ${JSON.stringify(title)}))`)), expected, key);
  }
  signIn(run, { perms: { produtos_ver: true } });
  assert.deepEqual(JSON.parse(run(`JSON.stringify(lmScreenCall('loja', 'L'))`)), ['lmRetailScreen', 'grades']);
});

test('every key of the tree has a screen function and an icon', () => {
  const { run } = loadShell();
  signIn(run, { perfil: 'ADMIN' });
  const keys = JSON.parse(run('JSON.stringify([...new Set(menu.flatMap(g => g.colunas.flatMap(c => c.links.map(l => l[1]))))])'));
  for (const key of [...keys, 'dashboard']) {
    assert.ok(run(`lmScreenCall('${key}', 'T') !== null`), key);
  }
  const icon = (key) => run(`lmMenuIcon(${JSON.stringify(key)})`);
  const shape = (name) => run(`LM_ICON_SHAPES.${name}`);
  const cases = [['Negócios', 'chart'], ['Administração', 'settings'], ['dashboard', 'home'], ['pdv', 'cart'], ['backup', 'disk'],
    ['tabela', 'tag'], ['vencidas', 'alert'], ['estoque', 'transfer'], ['usuarios', 'shield'], ['oficina', 'doc'], ['x', 'doc']];
  for (const [key, name] of cases) assert.ok(icon(key).includes(shape(name)), `${key} → ${name}`);
  assert.match(icon('pdv'), /stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"/);
  assert.equal(run('Object.keys(LM_ICON_SHAPES).length'), 15);
});

test('quick search matches every word in label and group, accents and case ignored', () => {
  const { run } = loadShell();
  signIn(run, { perfil: 'ADMIN' });
  run('lmQuickItems = []; for (const g of lmVisibleMenu()) for (const c of g.colunas) for (const [label, key] of c.links) if (!lmQuickItem(key)) lmQuickItems.push({ key, label, group: g.nome });');
  const match = (q) => JSON.parse(run(`JSON.stringify(lmQuickMatches(${JSON.stringify(q)}).map(i => i.label))`));
  assert.deepEqual(match('relatorio venda'), ['Ver relatórios de vendas']);
  assert.deepEqual(match('  RELATÓRIOS   Vendas '), ['Ver relatórios de vendas']);
  assert.deepEqual(match(''), []);
  assert.deepEqual(match('xyz'), []);
  // "estoque" matches every entry of the Estoque group through its name, plus labels elsewhere
  const stock = match('estoque');
  for (const label of ['Notas Fiscais de Entrada', 'Pedidos de Compra', 'Inventário / Conferência', 'Transferência entre Depósitos']) {
    assert.ok(stock.includes(label), label);
  }
  assert.ok(stock.length > 10);
  // each key once, with the label and group of its first place in the tree
  assert.equal(run(`lmQuickItem('produtos').group`), 'Cadastros');
  assert.equal(run(`lmQuickItems.filter(i => i.key === 'estoque').length`), 1);
});

test('stored shortcuts: duplicates, non-texts and keys outside the catalogue are dropped, at most 8 kept', () => {
  const { run, store } = loadShell();
  signIn(run, { perms: { produtos_ver: true, financeiro_ver: true } });
  run('lmQuickItems = []; for (const g of lmVisibleMenu()) for (const c of g.colunas) for (const [label, key] of c.links) if (!lmQuickItem(key)) lmQuickItems.push({ key, label, group: g.nome });');
  const key = run('lmQuickStorageKey()');
  assert.equal(key, 'lm_favorites_v1:["tenant_00112233445566aa",7]');
  store.set(key, JSON.stringify(['pagar', 'pagar', 7, 'usuarios', 'produtos', 'estoque', 'critico', 'fluxo', 'receber', 'financeiro', 'tabela', 'vencidas']));
  assert.deepEqual(JSON.parse(run('JSON.stringify(lmQuickLoadFavorites())')),
    ['pagar', 'produtos', 'estoque', 'critico', 'fluxo', 'receber', 'financeiro', 'tabela']);
  store.set(key, '{"not":"a list"}');
  assert.deepEqual(JSON.parse(run('JSON.stringify(lmQuickLoadFavorites())')), []);
  store.set(key, 'not json');
  assert.deepEqual(JSON.parse(run('JSON.stringify(lmQuickLoadFavorites())')), []);
});

test('shortcuts the browser refused to store last for the life of the page, for their user only', () => {
  const { run, store } = loadShell();
  run('document.getElementById = () => null');
  signIn(run, { perms: { produtos_ver: true, financeiro_ver: true } });
  const catalogue = 'lmQuickItems = []; for (const g of lmVisibleMenu()) for (const c of g.colunas) for (const [label, key] of c.links) if (!lmQuickItem(key)) lmQuickItems.push({ key, label, group: g.nome });';
  // What every menu build does with the shortcuts.
  const menuBuild = () => JSON.parse(run(`${catalogue} lmQuickFavorites = lmQuickLoadFavorites(); JSON.stringify(lmQuickFavorites)`));
  const key = run('lmQuickStorageKey()');
  store.set(key, JSON.stringify(['pagar']));
  assert.deepEqual(menuBuild(), ['pagar']);

  run(`lmRealSetItem = localStorage.setItem; localStorage.setItem = () => { throw new Error('QuotaExceededError'); }`);
  run(`lmQuickToggle('produtos'); lmQuickToggle('pagar')`);
  assert.deepEqual(menuBuild(), ['produtos'], 'kept at the next menu build');
  assert.deepEqual(menuBuild(), ['produtos']);
  assert.equal(store.get(key), JSON.stringify(['pagar']));

  // Another user of the same company in this page does not get them.
  signIn(run, { id: 8, perms: { produtos_ver: true, financeiro_ver: true } });
  assert.deepEqual(menuBuild(), []);
  signIn(run, { perms: { produtos_ver: true, financeiro_ver: true } });
  assert.deepEqual(menuBuild(), ['produtos']);

  // Once the browser stores again, the stored list is the one that counts.
  run('localStorage.setItem = lmRealSetItem');
  run(`lmQuickToggle('fluxo')`);
  assert.equal(store.get(key), JSON.stringify(['produtos', 'fluxo']));
  store.set(key, JSON.stringify(['receber']));
  assert.deepEqual(menuBuild(), ['receber']);
});

test('a screen registration that would clash or point nowhere is refused, naming the key', () => {
  const { run } = loadShell();
  const refused = (spec) => {
    try {
      run(`lmScreen(${spec})`);
      return null;
    } catch (e) {
      return e.message;
    }
  };
  const cases = [
    // [registration, message]
    [`{ key: 'pdv', draw: 'outra' }`, 'lmScreen pdv: registered twice'],
    [`{ key: 'nova', draw: 'nova', places: [['Vendas', 'Gestão', 'Nova', 61], ['Vendas', 'Gestão', 'Nova', 60]] }`,
      'lmScreen nova: position 60 of Vendas / Gestão is taken'],
    [`{ key: 'nova', draw: 'nova', places: [['Vendas', 'Nenhuma', 'Nova', 5]] }`, 'lmScreen nova: no menu column Vendas / Nenhuma'],
    [`{ key: 'nova', draw: 'nova', icon: 'rocket' }`, 'lmScreen nova: unknown icon rocket'],
    [`{ key: 'nova', draw: 'nova', module: 'frota' }`, 'lmScreen nova: unknown segment module frota'],
    [`{ key: 'nova', draw: 'nova', perm: 'x', may: () => true }`, 'lmScreen nova: perm or may, not both'],
    [`{ key: 'nova' }`, 'lmScreen nova: draw names the screen function'],
    [`{ key: 'Nova', draw: 'nova' }`, 'lmScreen: bad key "Nova"'],
  ];
  for (const [spec, message] of cases) assert.equal(refused(spec), message, spec);
  // nothing of a refused registration is left behind
  assert.equal(run(`lmScreenCall('nova', 'T')`), null);
  assert.equal(run(`JSON.stringify(menu).includes('"Nova"')`), false);
  // a new screen lands at its position, with its pair, icon and segment module
  run(`lmScreen({ key: 'nova', draw: 'novaTela', perm: 'vendas_ver', icon: 'tag', module: 'pdv', places: [['Vendas', 'Gestão', 'Nova', 55]] })`);
  const gestao = JSON.parse(run(`JSON.stringify(menu.find((g) => g.nome === 'Vendas').colunas[0].links.map((l) => l[1]))`));
  assert.deepEqual(gestao.slice(4, 7), ['orcamentos', 'nova', 'pdv']);
  assert.equal(run(`V28_KEY_PERM.nova`), 'vendas_ver');
  assert.ok(run(`lmMenuIcon('nova')`).includes(run('LM_ICON_SHAPES.tag')));
  assert.ok(run(`LM_SEGMENT_MODULES.find((m) => m.key === 'pdv').telas.includes('nova')`));
  assert.deepEqual(JSON.parse(run(`JSON.stringify(lmScreenCall('nova', 'Nova'))`)), ['novaTela', 'Nova']);
});
