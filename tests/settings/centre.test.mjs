// The settings centre ("Configurações") in Chromium through the real host and the local cloud
// service: who reaches it, its sections, the scope of each value, values outside a select's
// choices, the company record in "Empresa", refusals, the fiscal panel inside it, the label
// preset and test print, and values from the service shown as text.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { useRealStack, signedInPage, openFresh, clickMenu, drawnMenu, nextToast, setCloudFaults, PAYLOADS, assertInert } from '../lib/stack.mjs';
import { until } from '../lib/offline.mjs';

const env = useRealStack();

const SECTIONS = [
  ['EMPRESA', 'Empresa', 'Empresa e Lojas', 'Dados institucionais e preferências por unidade.', ['Identificação']],
  ['SISTEMA', 'Sistema', 'Sistema', 'Comportamento geral do Lumora.', ['Preferências']],
  ['CADASTROS', 'Cadastros', 'Cadastros', 'Padrões usados ao cadastrar produtos, clientes e fornecedores.', ['Produtos', 'Clientes e fornecedores', 'Produtos — regras gerais']],
  ['SUPRIMENTOS', 'Suprimentos', 'Suprimentos', 'Regras de estoque e compras da loja selecionada.', ['Estoque', 'Compras']],
  ['VENDAS', 'Vendas e Caixa', 'Vendas e Caixa', 'Configurações do PDV e do caixa por loja.', ['Frente de Caixa / PDV', 'Caixa']],
  ['FINANCAS', 'Finanças', 'Finanças', 'Regras de contas a pagar, receber e fluxo de caixa.', ['Contas']],
  ['FISCAL', 'Fiscal / NF-e', 'Fiscal / NF-e', null, null],
  ['USUARIOS', 'Usuários', 'Usuários', 'Políticas de acesso e segurança.', ['Segurança']],
  ['IMPRESSAO', 'Impressão e Etiquetas', 'Impressão e Etiquetas', 'Preferências de impressão de vendas, recibos, relatórios e etiquetas.', ['Impressão de venda', 'Etiqueta de produto']],
  ['BACKUP', 'Backup e Exportação', 'Backup e Exportação', 'Proteção e portabilidade dos dados.', ['Backup']],
];

const field = (page, key, nth = 0) => page.locator(`#cfgV28Body [data-lm-key="${key}"]`).nth(nth);
const heading = (page) => page.textContent('#cfgV28Body h2');
const stored = async (company, unit) => (await env.cloud.call('GET', '/configuracoes-v28' + (unit ? '?unidade_id=' + unit : ''), { token: company.token })).json;
const seed = async (company, body) => {
  const r = await env.cloud.call('PUT', '/configuracoes-v28', { token: company.token, body: { scoped: {}, global_values: {}, ...body } });
  assert.equal(r.status, 200, JSON.stringify(r.json));
};

// Marks the section on screen, so that a redraw can be told from it.
const markBody = (page) => page.evaluate(() => { for (const el of document.getElementById('cfgV28Body').children) el.dataset.lmOld = '1'; });
const redrawn = (page) => page.waitForFunction(() => {
  const body = document.getElementById('cfgV28Body');
  return body && body.children.length && !body.querySelector(':scope > [data-lm-old]');
});

async function openCentre(page) {
  await openFresh(page, 'Administração', 'Central de Configurações', '#cfgV28Body .lm-setting-card');
}

async function show(page, code) {
  const title = SECTIONS.find(([c]) => c === code)[2];
  await markBody(page);
  await page.click(`.lm-cfg-menu [data-lm-cfg="${code}"]`);
  await redrawn(page);
  assert.equal(await heading(page), title);
}

async function chooseScope(page, unit) {
  await markBody(page);
  await page.selectOption('#cfgV28Scope', unit ? String(unit) : '');
  await redrawn(page);
}

// Saves through the button; gives the alert's message, once a success has drawn the section again
// or a failure has given the button back.
async function save(page) {
  const before = page.lmDialogs.length;
  await markBody(page);
  await page.click('#cfgV28SaveBtn');
  await until(() => page.lmDialogs.length > before, { what: 'the save alert' });
  const [type, message] = page.lmDialogs.at(-1);
  assert.equal(type, 'alert');
  if (message === 'Configurações salvas com sucesso.') await redrawn(page);
  else await page.waitForFunction(() => !document.getElementById('cfgV28SaveBtn').disabled);
  return message;
}

function capturePuts(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'PUT') sent.push([new URL(r.url()).pathname, JSON.parse(r.postData())]);
  });
  return sent;
}

test('the administrator reaches the centre from the menu and finds its ten sections; nobody else does', async (t) => {
  const gerente = 'ger-' + randomBytes(4).toString('hex');
  const { company, page } = await signedInPage(env, t, {
    usuarios: [{ usuario: gerente, perfil: 'GERENTE', permissoes: ['empresa_editar', 'configuracoes_editar', 'usuarios_administrar'] }],
  });
  await openCentre(page);
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Configurações');
  assert.equal(await page.textContent('.lm-cfg-scope label'), 'Escopo:');
  assert.deepEqual(await page.$$eval('#cfgV28Scope option', (o) => o.map((x) => [x.value, x.textContent])),
    [['', 'Geral'], ['1', 'Loja Matriz'], ['2', 'Loja Filial']]);
  assert.equal(await page.textContent('.lm-cfg-menu h3'), 'Preferências / Empresa');
  assert.deepEqual(await page.$$eval('.lm-cfg-menu [data-lm-cfg]', (b) => b.map((x) => x.textContent)), SECTIONS.map((s) => s[1]));
  // The first section is "Empresa", and the one chosen stays chosen while the page lives.
  assert.equal(await heading(page), 'Empresa e Lojas');
  assert.equal(await page.getAttribute('.lm-cfg-menu .active', 'data-lm-cfg'), 'EMPRESA');

  for (const [code, , title, sub, groups] of SECTIONS) {
    if (code === 'FISCAL') continue;
    await show(page, code);
    assert.equal(await page.getAttribute('.lm-cfg-menu .active', 'data-lm-cfg'), code);
    assert.equal(await page.textContent('#cfgV28Body > .subtle'), sub, code);
    assert.deepEqual(await page.$$eval('#cfgV28Body .lm-setting-card h3', (h) => h.map((x) => x.textContent)), groups, code);
    // Every field is labelled and tied to its control.
    const unlabelled = await page.$$eval('#cfgV28Body .field', (fs) => fs.filter((f) => {
      const label = f.querySelector('label');
      return !label || !label.textContent || !document.getElementById(label.htmlFor);
    }).length);
    assert.equal(unlabelled, 0, code);
  }
  await show(page, 'USUARIOS');
  assert.match(await page.textContent('#cfgV28Body'), /As permissões detalhadas continuam em Administração → Usuários e Permissões\./);
  await show(page, 'IMPRESSAO');
  assert.deepEqual(await page.$$eval('#cfgV28Body .lm-setting-card button', (b) => b.map((x) => x.textContent)),
    ['Impressão de teste - venda', 'Aplicar padrão da etiqueta', 'Impressão de teste - etiqueta', 'Atualizar prévia']);
  assert.match(await page.textContent('#cfgV28Preview'), /CABO USB-C EXEMPLO\s*SKU: 000123\s*R\$\s29,90/);

  // Leaving and coming back keeps the section.
  await openFresh(page, 'Administração', 'Dados da Empresa', '#emp_nf');
  await openCentre(page);
  assert.equal(await heading(page), 'Impressão e Etiquetas');

  await show(page, 'BACKUP');
  assert.match(await page.textContent('#cfgV28Body .lm-setting-card'), /^BackupUse a área Backup e Segurança para criar cópia completa do banco e exportar CSV\.Abrir instruções de backup$/);
  await page.click('text=Abrir instruções de backup');
  await page.waitForFunction(() => !document.getElementById('cfgV28Body'));
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))), { k: 'backupseg', titulo: 'Backup e Segurança' });
  assert.deepEqual(page.lmErrors, []);

  // A manager holding the company's rights has no entry, and the service refuses them.
  const manager = await signedInPage(env, t, { company, as: gerente });
  const menu = await drawnMenu(manager.page);
  assert.ok(menu['Administração'].includes('Dados da Empresa'));
  assert.ok(!menu['Administração'].includes('Central de Configurações'));
  const token = await env.cloud.signIn(gerente);
  for (const [method, body] of [['GET'], ['PUT', { unidade_id: null, scoped: { tema: 'X' }, global_values: {} }]]) {
    const r = await env.cloud.call(method, '/configuracoes-v28', { token, body });
    assert.equal(r.status, 403);
    assert.equal(r.json.detail, 'Somente o administrador pode alterar as configurações.');
  }
});

test('"Geral" shows the company-wide values, a unit its own where it has one; a save stores the scope shown', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await seed(company, { unidade_id: null, scoped: { pagamento_padrao: 'PIX', desconto_maximo_pct: '15' }, global_values: { usuario_tentativas: '7' } });
  await seed(company, { unidade_id: 2, scoped: { pagamento_padrao: 'CARTAO' } });
  const sent = capturePuts(page);
  await openCentre(page);
  await show(page, 'VENDAS');
  // [scope, pagamento_padrao, desconto_maximo_pct]; the centre opens on "Geral".
  for (const [unit, pagamento, desconto] of [[null, 'PIX', '15'], [2, 'CARTAO', '15'], [1, 'PIX', '15']]) {
    if (unit) await chooseScope(page, unit);
    assert.equal(await heading(page), 'Vendas e Caixa');
    assert.equal(await field(page, 'pagamento_padrao').inputValue(), pagamento, String(unit));
    assert.equal(await field(page, 'desconto_maximo_pct').inputValue(), desconto, String(unit));
    // A value never stored shows its default.
    assert.equal(await field(page, 'caixa_abertura_sugerida').inputValue(), '100');
  }
  // Company-wide fields read the company's values whatever the scope.
  await show(page, 'USUARIOS');
  assert.equal(await field(page, 'usuario_tentativas').inputValue(), '7');
  assert.equal(await field(page, 'usuario_sessao_min').inputValue(), '480');

  await show(page, 'VENDAS');
  await field(page, 'pagamento_padrao').selectOption('DINHEIRO');
  assert.equal(await save(page), 'Configurações salvas com sucesso.');
  assert.deepEqual(sent, [['/configuracoes-v28', {
    unidade_id: 1,
    scoped: {
      pagamento_padrao: 'DINHEIRO', desconto_maximo_pct: '15', exigir_caixa_aberto: 'SIM', venda_baixa_estoque: 'SIM',
      venda_gera_financeiro: 'SIM', caixa_abertura_sugerida: '100', caixa_permitir_sangria: 'SIM', caixa_permitir_suprimento: 'SIM',
    },
    global_values: {},
  }]]);
  assert.equal((await stored(company, 1)).effective.pagamento_padrao, 'DINHEIRO');
  assert.equal((await stored(company, 2)).effective.pagamento_padrao, 'CARTAO');
  assert.equal((await stored(company)).effective.pagamento_padrao, 'PIX');
  // Reloaded after the save, for the same scope.
  assert.equal(await page.inputValue('#cfgV28Scope'), '1');
  assert.equal(await field(page, 'pagamento_padrao').inputValue(), 'DINHEIRO');

  // While another scope is being read, the fields of the previous one are gone: nothing of one
  // unit can be saved under the other.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/configuracoes-v28?unidade_id=2', async (route) => { await held; await route.continue(); });
  await page.selectOption('#cfgV28Scope', '2');
  await page.waitForFunction(() => !document.querySelector('#cfgV28Body [data-lm-key], #cfgV28SaveBtn'));
  release();
  await page.waitForSelector('#cfgV28Body [data-lm-key="pagamento_padrao"]');
  assert.equal(await field(page, 'pagamento_padrao').inputValue(), 'CARTAO');
  assert.deepEqual(page.lmErrors, []);
});

test('a stored value outside a select\'s choices shows the first choice and the save stores it; a key shown twice is saved once', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await seed(company, { unidade_id: null, scoped: { tela_inicial: 'RELATORIOS', moeda: 'USD', produto_unidade_padrao: 'PAR' } });
  await openCentre(page);
  await show(page, 'SISTEMA');
  assert.equal(await field(page, 'tela_inicial').inputValue(), 'DASHBOARD');
  assert.equal(await field(page, 'moeda').inputValue(), 'BRL');
  assert.equal(await save(page), 'Configurações salvas com sucesso.');
  const after = (await stored(company)).effective;
  assert.equal(after.tela_inicial, 'DASHBOARD');
  assert.equal(after.moeda, 'BRL');

  // CADASTROS shows produto_unidade_padrao in two groups: the first, with the wider choice list,
  // is the one saved, and a change of either moves the other.
  await show(page, 'CADASTROS');
  assert.equal(await field(page, 'produto_unidade_padrao', 0).inputValue(), 'PAR');
  assert.equal(await field(page, 'produto_unidade_padrao', 1).inputValue(), 'UN');
  const sent = capturePuts(page);
  assert.equal(await save(page), 'Configurações salvas com sucesso.');
  assert.equal(sent[0][1].scoped.produto_unidade_padrao, 'PAR');
  assert.equal((await stored(company)).effective.produto_unidade_padrao, 'PAR');

  await field(page, 'produto_unidade_padrao', 1).selectOption('KG');
  assert.equal(await field(page, 'produto_unidade_padrao', 0).inputValue(), 'KG');
  assert.equal(await save(page), 'Configurações salvas com sucesso.');
  assert.equal((await stored(company)).effective.produto_unidade_padrao, 'KG');
  await field(page, 'produto_unidade_padrao', 0).selectOption('CX');
  assert.equal(await field(page, 'produto_unidade_padrao', 1).inputValue(), 'CX');
  assert.deepEqual(page.lmErrors, []);
});

test('"Empresa" shows the company record over the settings and an empty trade name keeps the company\'s', async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Padaria Sol Registrada' });
  const record = { nome_fantasia: 'Padaria Sol', razao_social: 'Padaria Sol Ltda', documento: '12.345.678/0001-90', telefone: '(11) 3333-4444', email: '', endereco: '' };
  assert.equal((await env.cloud.call('PUT', '/empresa', { token: company.token, body: record })).status, 200);
  await seed(company, { unidade_id: null, scoped: { loja_nome_exibicao: 'Outro Nome', loja_email: 'loja@sol.com.br' }, global_values: { sistema_nome: 'Sol ERP' } });
  const sent = capturePuts(page);
  await openCentre(page);
  const values = () => page.$$eval('#cfgV28Body [data-lm-key]', (els) => els.map((e) => [e.dataset.lmKey, e.value]));
  assert.deepEqual(await values(page), [
    ['sistema_nome', 'Sol ERP'], ['loja_nome_exibicao', 'Padaria Sol'], ['loja_telefone', '(11) 3333-4444'],
    ['loja_email', 'loja@sol.com.br'], ['loja_documento', '12.345.678/0001-90'], ['loja_endereco', ''],
  ]);

  await field(page, 'loja_nome_exibicao').fill('');
  await field(page, 'loja_telefone').fill('  (11) 5555-0000 ');
  await field(page, 'loja_endereco').fill(' Rua do Sol, 1 ');
  assert.equal(await save(page), 'Configurações salvas com sucesso.');
  assert.deepEqual(sent.map(([p]) => p), ['/empresa', '/configuracoes-v28']);
  assert.deepEqual(sent[0][1], {
    nome_fantasia: 'Padaria Sol', razao_social: 'Padaria Sol Ltda', documento: '12.345.678/0001-90',
    telefone: '(11) 5555-0000', email: 'loja@sol.com.br', endereco: 'Rua do Sol, 1',
  });
  assert.deepEqual(sent[1][1], {
    unidade_id: null,
    scoped: { loja_nome_exibicao: '', loja_telefone: '  (11) 5555-0000 ', loja_email: 'loja@sol.com.br', loja_documento: '12.345.678/0001-90', loja_endereco: ' Rua do Sol, 1 ' },
    global_values: { sistema_nome: 'Sol ERP' },
  });
  assert.deepEqual((await env.cloud.call('GET', '/empresa', { token: company.token })).json, sent[0][1]);
  // Shown again from the company record.
  assert.equal(await field(page, 'loja_nome_exibicao').inputValue(), 'Padaria Sol');
  assert.equal(await field(page, 'loja_telefone').inputValue(), '(11) 5555-0000');
  assert.deepEqual(page.lmErrors, []);
});

test('a refused save alerts the service\'s reason and keeps what was typed', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openCentre(page);
  await show(page, 'IMPRESSAO');
  const long = 'x'.repeat(4001);
  await field(page, 'comprovante_cabecalho').fill(long);
  await field(page, 'comprovante_vias').fill('2');
  assert.equal(await save(page), 'Não foi possível salvar: A configuração comprovante_cabecalho aceita até 4000 caracteres.');
  assert.equal(await field(page, 'comprovante_cabecalho').inputValue(), long);
  assert.equal(await field(page, 'comprovante_vias').inputValue(), '2');
  assert.deepEqual((await stored(company)).effective, {});
  assert.equal(await page.isEnabled('#cfgV28SaveBtn'), true);
  assert.deepEqual(page.lmErrors, []);
});

test('the fiscal section holds the fiscal panel, which works there; a late panel never covers another section', async (t) => {
  const { company, page } = await signedInPage(env, t);
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/fiscal/config', async (route) => {
    if (route.request().method() === 'GET') await held;
    await route.continue();
  });
  await openCentre(page);
  await page.click('.lm-cfg-menu [data-lm-cfg="FISCAL"]');
  await page.waitForSelector('#cfgV28Body h2');
  assert.equal(await page.textContent('#cfgV28Body'), 'Fiscal / NF-eCarregando configuração fiscal...');
  // Another section chosen meanwhile stays on screen when the fiscal answer comes.
  await show(page, 'SISTEMA');
  const answered = page.waitForResponse('**/fiscal/config');
  release();
  await answered;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  assert.equal(await heading(page), 'Sistema');
  assert.equal(await page.locator('#fc_cert_arquivo').count(), 0);
  await page.unroute('**/fiscal/config');

  await page.click('.lm-cfg-menu [data-lm-cfg="FISCAL"]');
  await page.waitForSelector('#cfgV28Body #fc_cert_arquivo');
  assert.equal(await heading(page), 'Fiscal / NF-e');
  assert.match(await page.textContent('#cfgV28Body'), /Configure a continuidade da numeração fiscal da empresa\. A emissão só será liberada após certificado e validação em homologação\./);
  assert.deepEqual(await page.$$eval('#cfgV28Body .lm-fiscal-card > h3', (h) => h.map((x) => x.textContent)).then((h) => h.slice(0, 2)),
    ['Emissão de NF-e', 'Certificado digital A1']);
  assert.match(await page.textContent('#cfgV28Body #fc_cert_status'), /Status: Ainda não configurado/);
  await page.waitForSelector('#cfgV28Body #fc_diagnostico .lm-fiscal-grid');
  assert.match(await page.textContent('#fc_diagnostico'), /HOMOLOGACAO · Há pendências a revisar/);
  // The title bar is the centre's, the menu still beside the panel.
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Configurações');
  assert.equal(await page.getAttribute('.lm-cfg-menu .active', 'data-lm-cfg'), 'FISCAL');

  await page.fill('#fc_ie', '123456789');
  await page.fill('#fc_municipio', 'Belém');
  const dialogs = page.lmDialogs.length;
  await page.click('text=Salvar configuração fiscal');
  await until(() => page.lmDialogs.length > dialogs, { what: 'the fiscal save alert' });
  assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Configuração fiscal salva.']);
  await page.waitForFunction(() => document.querySelector('#cfgV28Body #fc_ie') && document.querySelector('#cfgV28Body #fc_ie').value === '123456789');
  const cfg = (await env.cloud.call('GET', '/fiscal/config', { token: company.token })).json;
  assert.equal(cfg.inscricao_estadual, '123456789');
  assert.equal(cfg.municipio, 'Belém');
  assert.equal(await page.locator('#cfgV28Body .lm-cfg-menu, #cfgV28Body .lm-titlebar').count(), 0);
  assert.deepEqual(page.lmErrors, []);
});

test('markup saved as a value is shown as text, in inputs and selects', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await seed(company, { unidade_id: null, scoped: { fin_categoria_vendas: PAYLOADS[0], fin_alerta_vencidas: PAYLOADS[1] } });
  await openCentre(page);
  await show(page, 'FINANCAS');
  assert.equal(await field(page, 'fin_categoria_vendas').inputValue(), PAYLOADS[0]);
  assert.equal(await field(page, 'fin_alerta_vencidas').inputValue(), 'SIM');
  await assertInert(page, 'stored values');

  await field(page, 'fin_categoria_compras').fill(PAYLOADS[1]);
  assert.equal(await save(page), 'Configurações salvas com sucesso.');
  assert.equal((await stored(company)).effective.fin_categoria_compras, PAYLOADS[1]);
  assert.equal(await field(page, 'fin_categoria_compras').inputValue(), PAYLOADS[1]);
  await assertInert(page, 'after the save');
  assert.deepEqual(page.lmErrors, []);
});

test('the 60x40 preset fills the label size without saving; the test print leaves the typed values in place', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openCentre(page);
  await show(page, 'IMPRESSAO');
  await field(page, 'etiqueta_preset').selectOption('60x40');
  await page.click('text=Aplicar padrão da etiqueta');
  assert.equal(await field(page, 'etiqueta_largura').inputValue(), '60');
  assert.equal(await field(page, 'etiqueta_altura').inputValue(), '40');
  assert.match(await page.getAttribute('#cfgV28Preview .lm-cfg-label', 'style'), /width:60mm;min-height:40mm/);
  // PERSONALIZADA changes nothing.
  await field(page, 'etiqueta_preset').selectOption('PERSONALIZADA');
  await page.click('text=Aplicar padrão da etiqueta');
  assert.equal(await field(page, 'etiqueta_largura').inputValue(), '60');
  assert.deepEqual((await stored(company, 1)).effective, {});
  assert.deepEqual((await stored(company)).effective, {});

  // The print dialogue is the browser's; here it records what the page held when it was opened.
  await page.evaluate(() => { window.print = () => { window.lmPrinted = document.getElementById('conteudo').innerText; }; });
  await page.click('text=Impressão de teste - etiqueta');
  const printed = await page.evaluate(() => window.lmPrinted);
  assert.match(printed, /^LUMORA\s+TESTE DE IMPRESSÃO - ETIQUETA\s+Unidade: Loja Matriz\s+Se você está lendo isto, a impressão do navegador foi acionada corretamente\.$/);
  assert.equal(await field(page, 'etiqueta_largura').inputValue(), '60');
  assert.equal(await field(page, 'etiqueta_preset').inputValue(), 'PERSONALIZADA');
  await page.click('text=Impressão de teste - venda');
  assert.match(await page.evaluate(() => window.lmPrinted), /TESTE DE IMPRESSÃO - COMPROVANTE/);
  assert.equal(await heading(page), 'Impressão e Etiquetas');
  assert.deepEqual(page.lmErrors, []);
});

test('values that could not be read are never drawn as defaults to be saved over the stored ones', async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Mercearia Estrela' });
  await seed(company, { unidade_id: null, scoped: { confirmar_exclusao: 'NAO' } });
  setCloudFaults(['GET /configuracoes-v28']);
  const [tone] = await nextToast(page, () => clickMenu(page, 'Administração', 'Central de Configurações'));
  assert.equal(tone, 'error');
  await page.waitForSelector('#cfgV28Body', { state: 'attached' });
  assert.equal(await page.locator('#cfgV28Body [data-lm-key]').count(), 0);
  // Choosing a section reads the values again; still failing, it draws no fields.
  assert.equal((await nextToast(page, () => page.click('.lm-cfg-menu [data-lm-cfg="SISTEMA"]')))[0], 'error');
  assert.equal(await page.locator('#cfgV28Body [data-lm-key], #cfgV28SaveBtn').count(), 0);
  setCloudFaults([]);
  await page.click('.lm-cfg-menu [data-lm-cfg="SISTEMA"]');
  await page.waitForSelector('#cfgV28Body [data-lm-key="confirmar_exclusao"]');
  assert.equal(await field(page, 'confirmar_exclusao').inputValue(), 'NAO');
  assert.deepEqual(page.lmErrors, []);
});

test('"Empresa" never saves the company record without having read it: the legal name is kept', async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Mercearia Estrela Ltda' });
  setCloudFaults(['GET /empresa']);
  const sent = capturePuts(page);
  await openCentre(page);
  assert.equal(await field(page, 'loja_nome_exibicao').inputValue(), 'Lumora');
  await field(page, 'loja_nome_exibicao').fill('Estrela');
  assert.match(await save(page), /^Não foi possível salvar: .+/);
  assert.deepEqual(sent, []);
  assert.equal(await field(page, 'loja_nome_exibicao').inputValue(), 'Estrela');

  setCloudFaults([]);
  assert.equal(await save(page), 'Configurações salvas com sucesso.');
  assert.equal(sent[0][0], '/empresa');
  const record = (await env.cloud.call('GET', '/empresa', { token: company.token })).json;
  assert.equal(record.nome_fantasia, 'Estrela');
  assert.equal(record.razao_social, 'Mercearia Estrela Ltda');
  assert.deepEqual(page.lmErrors, []);
});
