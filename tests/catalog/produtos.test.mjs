// The catalogue screen "Produtos e Estoque" in Chromium through the real host and the local cloud
// service: products created, edited, switched off and on, adjusted in stock, copied; what the
// form sends (services without stock, digits of NCM, no supplier, hidden fiscal tab); one save
// per press; labels and the stock position printed to PDF and read back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast, openFresh } from '../lib/stack.mjs';
import { printFirstPage } from '../setup/helpers.mjs';
import { companySql, q, switchUnitDuring } from '../sales/counter.mjs';
import { catalogue, rowOf, clickRow, openForm, fill, save, sentBodies, stubPrint } from './produtos-kit.mjs';

const env = useRealStack();

const line = (text) => text.replace(/\s+/g, ' ');
// Printed text without any white space, so a cell wrapped anywhere still reads whole.
const squash = (text) => String(text).replace(/\s+/g, '');

test('a product is created, edited, switched off and on again, with what the form sends', async (t) => {
  const { company, page } = await signedInPage(env, t);
  companySql(env, company.tenant_schema, "INSERT INTO fornecedores (id, nome) VALUES (7, 'Distribuidora Sul'), (8, 'Atacado Norte');");
  await catalogue(page);
  const sent = sentBodies(page);

  assert.deepEqual(await page.$$eval('#conteudo .toolbar:not(.lm-prod-filters) button', (b) => b.map((x) => x.textContent)),
    ['Novo produto', 'Transferência entre depósitos', 'Imprimir posição de estoque', 'Etiquetas em lote']);

  // A blank name is refused in the form, the name field marked, nothing sent.
  await openForm(page, () => page.click('text=Novo produto'));
  assert.equal(await page.textContent('#lm-data-form-title'), 'Novo Produto');
  assert.deepEqual(await page.$$eval('.lm-tab', (b) => b.map((x) => x.textContent)),
    ['Características', 'Imagens', 'Estoque', 'Fornecedores', 'Dados Fiscais / NF-e']);
  await page.click('#lm-prod-save');
  assert.equal(await page.textContent('#lm-form-feedback'), 'Informe o nome do produto ou serviço para salvar.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pp_nome');
  assert.equal(sent.length, 0);

  await fill(page, { pp_codigo: ' CAD-01 ', pp_codigo_barras: '7890000000011', pp_nome: 'Caderno Universitário', pp_marca: 'Folha',
    pp_categoria: 'Papelaria', pp_custo: '8.5', pp_preco: '15.9', pp_estoque_minimo: '3', pp_estoque_inicial: '20',
    pp_ncm: '4820.20.00', pp_cest: '19.001.00', pp_cfop_interno: '5102' });
  await page.selectOption('#pp_unidade', 'PC');
  assert.deepEqual(await page.$$eval('#pp_fornecedor_principal_id option', (o) => o.map((x) => x.textContent)),
    ['Nenhum', 'Atacado Norte', 'Distribuidora Sul']);
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.equal(sent.length, 1);
  const [made] = sent;
  assert.equal(made.method, 'POST');
  assert.equal(made.path, '/produtos-v28');
  assert.deepEqual(Object.keys(made.body), ['unidade_id', 'tipo_cadastro', 'codigo', 'codigo_barras', 'nome', 'marca', 'categoria',
    'unidade', 'custo', 'preco', 'gtin_ean', 'condicao', 'peso_liquido', 'peso_bruto', 'largura', 'altura', 'profundidade',
    'descricao_curta', 'imagem_path', 'estoque_minimo', 'estoque_maximo', 'localizacao', 'estoque_inicial', 'fornecedor_principal_id',
    'descricao_fornecedor', 'codigo_fornecedor', 'origem_fiscal', 'ncm', 'cest', 'ind_escala', 'csosn', 'cst_icms', 'cst_pis',
    'cst_cofins', 'cfop_interno', 'cfop_interestadual', 'aliquota_icms', 'aliquota_pis', 'aliquota_cofins', 'observacao', 'ativo']);
  assert.deepEqual({ ...made.body }, {
    ...made.body, unidade_id: 1, tipo_cadastro: 'PRODUTO', codigo: 'CAD-01', unidade: 'PC', custo: 8.5, preco: 15.9, condicao: 'NOVO',
    peso_liquido: 0, estoque_minimo: 3, estoque_inicial: 20, fornecedor_principal_id: null, ncm: '48202000', cest: '1900100',
    imagem_path: '', observacao: '', ativo: true,
  });

  // Listed with its stock, as the cloud counts it, and its status.
  let row = await rowOf(page, 'CAD-01');
  assert.deepEqual([row[2], row[5], row[6], row[7], row[8], row[9], row[12]],
    ['Caderno Universitário', 'PC', 'R$ 8,50', 'R$ 15,90', '20', '3', 'ATIVO']);

  // Edited: the opening stock is locked, a supplier chosen, the balance left to the stock journal.
  await openForm(page, () => clickRow(page, 'CAD-01', 'Editar'));
  assert.equal(await page.textContent('#lm-data-form-title'), 'Editar Produto');
  assert.equal(await page.isDisabled('#pp_estoque_inicial'), true);
  assert.equal(await page.inputValue('#pp_ncm'), '48202000');
  await page.fill('#pp_preco', '16.5');
  await page.click('#pbtn_forn');
  await page.selectOption('#pp_fornecedor_principal_id', '7');
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  const edit = sent.at(-1);
  assert.equal(edit.method, 'PUT');
  assert.match(edit.path, /^\/produtos-v28\/\d+$/);
  assert.deepEqual([edit.body.preco, edit.body.estoque_inicial, edit.body.fornecedor_principal_id, edit.body.codigo], [16.5, 0, 7, 'CAD-01']);
  row = await rowOf(page, 'CAD-01');
  assert.deepEqual([row[7], row[8], row[11]], ['R$ 16,50', '20', 'Distribuidora Sul']);

  // A supplier made inactive since stays the product's own: the form offers it, the save keeps it.
  companySql(env, company.tenant_schema, 'UPDATE fornecedores SET ativo = 0 WHERE id = 7;');
  await openForm(page, () => clickRow(page, 'CAD-01', 'Editar'));
  assert.deepEqual(await page.$$eval('#pp_fornecedor_principal_id option', (o) => o.map((x) => [x.textContent, x.selected])),
    [['Nenhum', false], ['Atacado Norte', false], ['Distribuidora Sul', true]]);
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.equal(sent.at(-1).body.fornecedor_principal_id, 7);

  // A code already in use: the cloud's reason in the form, the typed data kept.
  await openForm(page, () => page.click('text=Novo produto'));
  await fill(page, { pp_codigo: 'cad-01', pp_nome: 'Outro caderno' });
  await page.click('#lm-prod-save');
  await page.waitForFunction(() => document.getElementById('lm-form-feedback') && !document.getElementById('lm-form-feedback').hidden);
  assert.equal(await page.textContent('#lm-form-feedback'), 'O código interno cad-01 já está em uso pelo produto "Caderno Universitário".');
  assert.deepEqual([await page.inputValue('#pp_nome'), await page.textContent('#lm-prod-save'), await page.isEnabled('#lm-prod-save')],
    ['Outro caderno', 'Salvar cadastro', true]);
  await page.click('.modalfoot >> text=Cancelar');

  // Off: gone from the list until inactive ones are shown; on again.
  await clickRow(page, 'CAD-01', 'Inativar');
  await page.waitForFunction(() => !document.querySelector('.lm-prod-list').textContent.includes('CAD-01'));
  await page.check('#lm-prod-inativos');
  await page.waitForFunction(() => document.querySelector('.lm-prod-list').textContent.includes('CAD-01'));
  assert.equal((await rowOf(page, 'CAD-01'))[12], 'INATIVO');
  assert.equal(await page.isChecked('#lm-prod-inativos'), true, 'the filter stays in force');
  await clickRow(page, 'CAD-01', 'Reativar');
  await page.waitForFunction(() => [...document.querySelectorAll('.lm-prod-list tr')].find((r) => r.textContent.includes('CAD-01')).cells[12].textContent === 'ATIVO');
  const listed = (await env.cloud.call('GET', '/produtos-v28?unidade_id=1&busca=CAD-01', { token: company.token })).json;
  assert.deepEqual(listed.map((p) => [p.ativo, p.preco, p.estoque_nuvem]), [[true, 16.5, 20]]);

  // Search and category filters reload the list from the cloud.
  await page.fill('#lm-prod-busca', 'cafe');
  await page.press('#lm-prod-busca', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('.lm-prod-list tbody tr').length === 1);
  assert.equal((await rowOf(page, 'CAF500'))[2], 'Café Torrado e Moído 500 g');
  await page.fill('#lm-prod-busca', '');
  await page.selectOption('#lm-prod-categoria', 'Papelaria');
  await page.waitForFunction(() => document.querySelectorAll('.lm-prod-list tbody tr').length === 1 && document.querySelector('.lm-prod-list').textContent.includes('CAD-01'));
  assert.equal(await page.inputValue('#lm-prod-categoria'), 'Papelaria');
  assert.deepEqual(page.lmErrors, []);
});

test('a service is sent without stock and the type switch keeps the typed stock fields', async (t) => {
  const { page } = await signedInPage(env, t);
  await catalogue(page);
  const sent = sentBodies(page);
  await openForm(page, () => page.click('text=Novo produto'));
  await fill(page, { pp_nome: 'Instalação de prateleira', pp_preco: '80', pp_estoque_minimo: '2', pp_estoque_maximo: '9', pp_estoque_inicial: '5' });
  await page.selectOption('#pp_tipo_cadastro', 'SERVICO');
  assert.equal(await page.textContent('#pbtn_est'), 'Estoque (não se aplica)');
  await page.click('#pbtn_est');
  assert.equal(await page.isVisible('#pp_servico_aviso'), true);
  assert.equal(await page.isVisible('#pp_estoque_minimo'), false);
  await page.click('#pbtn_car');
  await page.selectOption('#pp_tipo_cadastro', 'PRODUTO');
  assert.equal(await page.textContent('#pbtn_est'), 'Estoque');
  await page.click('#pbtn_est');
  assert.deepEqual([await page.isVisible('#pp_estoque_minimo'), await page.isVisible('#pp_servico_aviso')], [true, false]);
  assert.deepEqual(await page.evaluate(() => ['pp_estoque_minimo', 'pp_estoque_maximo', 'pp_estoque_inicial'].map((id) => document.getElementById(id).value)), ['2', '9', '5']);
  await page.click('#pbtn_car');
  await page.selectOption('#pp_tipo_cadastro', 'SERVICO');
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.deepEqual([sent[0].body.tipo_cadastro, sent[0].body.estoque_inicial, sent[0].body.estoque_minimo, sent[0].body.estoque_maximo],
    ['SERVICO', 0, 0, 0]);
  const row = await rowOf(page, 'Instalação de prateleira', 2);
  assert.deepEqual([row[8], row[9]], ['0', '0']);
});

test('a new record of a services company starts as a service; with the fiscal module off the fiscal tab hides and its fields go back unchanged', async (t) => {
  const company = await env.cloud.company();
  const admin = await env.cloud.signIn(company.admin);
  await env.cloud.call('PUT', '/segmento-config', { token: admin, body: { segmento: 'servicos', modulos: ['estoque', 'pdv'] } });
  const fiscal = { origem_fiscal: '2', ncm: '96081000', cest: '1900100', ind_escala: 'N', csosn: '102', cst_icms: '00', cst_pis: '49',
    cst_cofins: '49', cfop_interno: '5102', cfop_interestadual: '6102', aliquota_icms: 18, aliquota_pis: 0.65, aliquota_cofins: 3 };
  const made = await env.cloud.call('POST', '/produtos-v28', { token: admin, body: { unidade_id: 1, nome: 'Caneta fiscal', codigo: 'CAN-F', ...fiscal } });
  assert.equal(made.status, 201, JSON.stringify(made.json));
  const { page } = await signedInPage(env, t, { company });
  await catalogue(page, 'Cadastros');
  const sent = sentBodies(page);

  await openForm(page, () => page.click('text=Novo produto'));
  assert.equal(await page.inputValue('#pp_tipo_cadastro'), 'SERVICO');
  assert.deepEqual(await page.$$eval('.lm-tab', (b) => b.filter((x) => !x.hidden).map((x) => x.id)), ['pbtn_car', 'pbtn_img', 'pbtn_est']);
  await page.click('.modalfoot >> text=Cancelar');

  await openForm(page, () => clickRow(page, 'CAN-F', 'Editar'));
  assert.equal(await page.isVisible('#pbtn_fisc'), false);
  assert.equal(await page.isVisible('#pbtn_forn'), false);
  await page.fill('#pp_nome', 'Caneta fiscal azul');
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  const body = sent[0].body;
  assert.deepEqual(Object.fromEntries(Object.keys(fiscal).map((k) => [k, body[k]])), fiscal);
  assert.equal(body.nome, 'Caneta fiscal azul');
});

test('stock is adjusted by entries and exits; an exit above the balance is refused with the cloud reason', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await catalogue(page);
  const adjust = async (tipo, quantidade) => {
    await clickRow(page, 'CAF500', 'Ajustar estoque');
    await page.waitForSelector('#aj_quantidade');
    assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Ajustar estoque — Café Torrado e Moído 500 g');
    assert.deepEqual([await page.inputValue('#aj_quantidade'), await page.inputValue('#aj_observacao')], ['1', 'Ajuste manual de estoque']);
    await page.selectOption('#aj_tipo', tipo);
    await page.fill('#aj_quantidade', quantidade);
  };
  const sent = sentBodies(page, '/estoque/ajuste');
  await adjust('ENTRADA', '5.5');
  await page.fill('#aj_observacao', '  Reposição  ');
  await page.click('#lm-prod-ajuste');
  await page.waitForFunction(() => !document.getElementById('lm-modal-v28'));
  await page.waitForFunction(() => [...document.querySelectorAll('.lm-prod-list tr')].some((r) => r.textContent.includes('CAF500') && r.cells[8].textContent === '45,5'));
  assert.deepEqual(sent[0].body, { unidade_id: 1, deposito_id: 1, produto_id: 1, quantidade: 5.5, tipo: 'ENTRADA', observacao: 'Reposição' });

  await adjust('SAIDA', '3');
  await page.click('#lm-prod-ajuste');
  await page.waitForFunction(() => [...document.querySelectorAll('.lm-prod-list tr')].some((r) => r.textContent.includes('CAF500') && r.cells[8].textContent === '42,5'));

  await adjust('SAIDA', '100');
  assert.deepEqual(await nextToast(page, () => page.click('#lm-prod-ajuste')),
    ['error', 'Estoque insuficiente: o saldo deste produto no depósito é 42,5.']);
  assert.equal(await page.isVisible('#aj_quantidade'), true, 'the dialog stays open');
  assert.equal(await page.isEnabled('#lm-prod-ajuste'), true);
  const journal = (await env.cloud.call('GET', '/estoque-v28/movimentos?unidade_id=1&busca=CAF500', { token: company.token })).json;
  assert.deepEqual(journal.filter((m) => m.origem === 'AJUSTE MANUAL').map((m) => [m.tipo, m.quantidade]), [['SAIDA', 3], ['ENTRADA', 5.5]]);
});

test('a save waits for the photo being prepared, and pressing save twice quickly sends one request', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await catalogue(page);
  const sent = sentBodies(page);
  await openForm(page, () => page.click('text=Novo produto'));
  await page.fill('#pp_nome', 'Régua 30 cm');
  // The photo module's flag (its own name, assigned as the photo module assigns it).
  await page.evaluate(() => { lmProductImageBusy = true; });
  await page.click('#lm-prod-save');
  assert.equal(await page.textContent('#lm-form-feedback'), 'Aguarde a preparação da foto antes de salvar.');
  assert.deepEqual([sent.length, await page.textContent('#lm-prod-save')], [0, 'Salvar cadastro']);
  await page.evaluate(() => { lmProductImageBusy = false; });
  const toast = nextToast(page, () => page.evaluate(() => { salvarProdutoIntegralV28(null); salvarProdutoIntegralV28(null); document.getElementById('lm-prod-save').click(); }));
  assert.deepEqual(await toast, ['success', 'Cadastro do produto salvo.']);
  assert.equal(sent.length, 1);
  const listed = (await env.cloud.call('GET', '/produtos-v28?unidade_id=1&busca=Regua', { token: company.token })).json;
  assert.equal(listed.length, 1);
});

test('a copy opens the creation form pre-filled and is saved as a new record', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const admin = company.token;
  const source = { unidade_id: 1, nome: 'Caneta azul', codigo: 'CAN-AZ', codigo_barras: '7891000000017', gtin_ean: '7891000000024',
    codigo_fornecedor: 'F-77', descricao_fornecedor: 'CANETA AZ', marca: 'Escreve', categoria: 'Papelaria', unidade: 'CX', custo: 1.2,
    preco: 2.5, localizacao: 'A-3', estoque_minimo: 2, estoque_maximo: 40, estoque_inicial: 12, ncm: '96081000', csosn: '102',
    cfop_interno: '5102', aliquota_icms: 18, origem_fiscal: '0' };
  assert.equal((await env.cloud.call('POST', '/produtos-v28', { token: admin, body: source })).status, 201);
  await catalogue(page);
  const sent = sentBodies(page);

  await openForm(page, () => clickRow(page, 'CAN-AZ', 'Duplicar'));
  assert.equal(await page.textContent('#lm-data-form-title'), 'Duplicar produto ou serviço');
  assert.equal(await page.textContent('.lm-duplicate-notice'), 'Cópia para revisão. Informe os códigos do novo item e confira preço, foto e dados fiscais. O estoque inicial começa em zero; movimentações não são copiadas.');
  assert.equal(await page.textContent('#lm-prod-save'), 'Salvar novo cadastro');
  assert.deepEqual(await page.evaluate(() => { const n = document.getElementById('pp_nome'); return [document.activeElement === n, n.value.slice(n.selectionStart, n.selectionEnd)]; }),
    [true, 'Caneta azul (cópia)']);
  assert.deepEqual(await page.evaluate(() => ['pp_codigo', 'pp_codigo_barras', 'pp_gtin_ean', 'pp_codigo_fornecedor', 'pp_estoque_inicial'].map((id) => document.getElementById(id).value)),
    ['', '', '', '', '0']);
  assert.equal(await page.isDisabled('#pp_estoque_inicial'), false, 'a copy is a new record');
  assert.equal(sent.length, 0, 'nothing is sent before saving');
  await page.fill('#pp_codigo', 'CAN-VM');
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.equal(sent.length, 1);
  const body = sent[0].body;
  assert.equal(sent[0].method, 'POST');
  assert.deepEqual([body.nome, body.codigo, body.codigo_barras, body.gtin_ean, body.codigo_fornecedor, body.estoque_inicial],
    ['Caneta azul (cópia)', 'CAN-VM', '', '', '', 0]);
  for (const k of ['marca', 'categoria', 'unidade', 'custo', 'preco', 'localizacao', 'estoque_minimo', 'estoque_maximo', 'ncm', 'csosn',
    'cfop_interno', 'aliquota_icms', 'origem_fiscal', 'descricao_fornecedor']) assert.equal(body[k], source[k], k);
  const row = await rowOf(page, 'CAN-VM');
  assert.deepEqual([row[2], row[8]], ['Caneta azul (cópia)', '0'], 'no movement is copied');

  // The unit switched while the copy was being opened: nothing opens.
  await switchUnitDuring(page, '/fornecedores-v28', () => page.evaluate(() => lmDuplicateProduct(_v28Produtos.find((p) => p.codigo === 'CAN-AZ').id)));
  assert.equal(await page.$('#lm-modal-v28'), null);
  await page.evaluate(() => lmTrocarUnidade('1'));
  await catalogue(page);

  // Switching the unit while the copy is open: the save warns and sends nothing.
  await openForm(page, () => clickRow(page, 'CAN-AZ', 'Duplicar'));
  await page.fill('#pp_codigo', 'CAN-PR');
  await page.evaluate(() => lmTrocarUnidade('2'));
  await page.waitForFunction(() => unidadeId === 2);
  assert.deepEqual(await nextToast(page, () => page.click('#lm-prod-save')),
    ['warning', 'A empresa ou unidade mudou. Feche esta cópia e abra o cadastro novamente.']);
  assert.equal(sent.length, 1);
  assert.equal(await page.isVisible('#lm-prod-save'), true);
});

test('without the create permission there is no copy, and calling it anyway is refused', async (t) => {
  const { page } = await signedInPage(env, t, { perms: ['produtos_ver', 'produtos_editar'] });
  await catalogue(page);
  const row = await page.$$eval('.lm-prod-list tbody tr', (r) => r[0].cells[13].textContent);
  assert.ok(row.includes('Editar') && row.includes('Ajustar estoque') && !row.includes('Duplicar'), row);
  assert.deepEqual(await page.$$eval('#conteudo .toolbar:not(.lm-prod-filters) button', (b) => b.map((x) => x.textContent)),
    ['Novo produto', 'Imprimir posição de estoque', 'Etiquetas em lote'], 'no transfers without their permission');
  const sent = sentBodies(page);
  assert.deepEqual(await nextToast(page, () => page.evaluate(() => lmDuplicateProduct(1))), ['warning', 'Seu perfil não permite cadastrar produtos.']);
  assert.equal(await page.$('#lm-modal-v28'), null);
  assert.equal(sent.length, 0);
  assert.equal(await page.evaluate(() => [lmCanDuplicate('produtos'), lmCanDuplicate('clientes'), lmCanDuplicate('outra')].join()), 'false,false,false');
});

test('a label and a batch of labels print bare; the stock position prints with the report header and without actions', async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Mercado Bom Preço' });
  companySql(env, company.tenant_schema, "UPDATE produtos SET ativo = 0 WHERE codigo NOT IN ('CAF500', 'LEI1L', 'PIL-AA');");
  await catalogue(page);
  await stubPrint(page);

  // One label: over the page while printing, the list back afterwards.
  await clickRow(page, 'CAF500', 'Imprimir etiqueta');
  await page.waitForSelector('#lm-prod-labels .lm-prod-label');
  assert.equal(await page.evaluate(() => window.lmPrints), 1);
  let printed = await printFirstPage(page);
  assert.deepEqual(printed.raw.split('\n').map((l) => line(l).trim()).filter(Boolean),
    ['Café Torrado e Moído 500 g', 'CAF500', 'R$ 19,90', '7896005800019']);
  assert.deepEqual(await page.evaluate(() => [Boolean(document.getElementById('lm-prod-labels')), document.body.classList.contains('lm-prod-label-printing'),
    lmDocumentSkipPrint, Boolean(document.querySelector('.lm-prod-list table'))]), [false, false, false, true]);

  // A browser that never reports the end of printing: the label's own button leads back.
  await clickRow(page, 'LEI1L', 'Imprimir etiqueta');
  await page.waitForSelector('#lm-prod-labels');
  assert.equal(await page.isVisible('.lm-prod-list'), false);
  await page.click('text=Voltar à lista');
  assert.deepEqual(await page.evaluate(() => [Boolean(document.getElementById('lm-prod-labels')), lmDocumentSkipPrint]), [false, false]);
  assert.equal(await page.isVisible('.lm-prod-list'), true);

  // The batch: one bordered label per active product of the list, three to a row.
  await page.click('text=Etiquetas em lote');
  await page.waitForSelector('#lm-prod-labels .lm-prod-label-grid');
  assert.equal(await page.$$eval('#lm-prod-labels', (l) => l.length), 1);
  assert.equal(await page.$eval('.lm-prod-label-grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length), 3);
  printed = await printFirstPage(page);
  // Three labels side by side: read in the order drawn, spaces aside, wherever a name wraps.
  const text = squash(printed.raw);
  for (const part of ['Café Torrado e Moído 500 g', 'CAF500', 'R$ 19,90', 'Leite Integral 1 L', 'LEI1L', 'R$ 5,99', 'Pilha Alcalina AA (par)', '7896005800101']) {
    assert.ok(text.includes(squash(part)), part);
  }
  assert.ok(!/MercadoBomPreço|Emitidoem|Açúcar|Voltar/.test(text), text);
  assert.equal(await page.$('#lm-prod-labels'), null);

  // With only inactive products listed there is nothing to print.
  await page.check('#lm-prod-inativos');
  await page.selectOption('#lm-prod-categoria', 'Bebidas');
  await page.waitForFunction(() => document.querySelectorAll('.lm-prod-list tbody tr').length === 2);
  assert.deepEqual(await page.$$eval('.lm-prod-list tbody tr', (r) => r.map((x) => x.cells[12].textContent)), ['INATIVO', 'INATIVO']);
  await page.click('text=Etiquetas em lote');
  assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Nenhum produto ativo para imprimir.']);
  assert.equal(await page.$('#lm-prod-labels'), null);
  assert.equal(await page.evaluate(() => window.lmPrints), 3, 'nothing printed');

  // The stock position: the list as shown under the report header, no actions on paper.
  await page.click('text=Imprimir posição de estoque');
  assert.equal(await page.evaluate(() => window.lmPrints), 4);
  printed = await printFirstPage(page);
  const all = line(printed.all);
  assert.match(all, /Mercado Bom Preço/);
  assert.match(all, /Produtos e Estoque/);
  assert.match(all, /Emitido em \d{2}\/\d{2}\/\d{4} \d{2}:\d{2} \(Brasília\) · Registros exibidos nesta consulta/);
  assert.ok(squash(printed.raw).includes(squash('Refrigerante Guaraná 2 L')), printed.raw);
  assert.match(all, /INATIVO/);
  for (const gone of ['Ações', 'Editar', 'Duplicar', 'Ajustar estoque', 'Reativar', 'Novo produto', 'Buscar']) assert.ok(!all.includes(gone), gone);
  assert.deepEqual(page.lmErrors, []);
});

test('a failed list load shows the heading and the reason; a failed supplier load opens no form', async (t) => {
  const { page } = await signedInPage(env, t);
  const refuse = (route) => route.fulfill({ status: 403, contentType: 'application/json', body: JSON.stringify({ detail: 'Você não tem acesso a esta unidade.' }) });
  const categorias = (url) => url.pathname === '/produtos-v28/categorias';
  await page.route(categorias, refuse);
  await openFresh(page, 'Estoque', 'Produtos / Estoque', '#conteudo .notice.lm-error');
  assert.deepEqual([await page.textContent('#conteudo h1'), await page.textContent('#conteudo .notice.lm-error'), await page.$('#conteudo table')],
    ['Produtos e Estoque', 'Você não tem acesso a esta unidade.', null]);
  await page.unroute(categorias);
  await catalogue(page);
  await page.route((url) => url.pathname === '/fornecedores-v28', (route) => route.fulfill({ status: 403, contentType: 'application/json', body: JSON.stringify({ detail: 'Você não tem permissão para esta operação.' }) }));
  assert.deepEqual(await nextToast(page, () => clickRow(page, 'CAF500', 'Editar')), ['error', 'Você não tem permissão para esta operação.']);
  assert.equal(await page.$('#lm-modal-v28'), null);
});

// Markup typed as names, codes and categories stays text wherever the catalogue shows it.
const PAYLOAD = `<img src=x onerror="window.__xss=(window.__xss||0)+1" data-lm-pwn>"'><b data-lm-pwn>`;

test('a markup payload as name, code, bar code and category shows as text on screen and on paper', async (t) => {
  const { company, page } = await signedInPage(env, t);
  companySql(env, company.tenant_schema, `UPDATE produtos SET nome = ${q(PAYLOAD)}, codigo = ${q(PAYLOAD + '1')}, codigo_barras = ${q(PAYLOAD + '2')},
    categoria = ${q(PAYLOAD + '3')}, marca = ${q(PAYLOAD + '4')}, localizacao = ${q(PAYLOAD + '5')} WHERE id = 1;`);
  const inert = async (where) => assert.deepEqual(await page.evaluate(() => [window.__xss || 0, document.querySelectorAll('[data-lm-pwn]').length]), [0, 0], where);
  await catalogue(page);
  await stubPrint(page);
  const row = await rowOf(page, PAYLOAD + '1');
  assert.deepEqual([row[1], row[2], row[3], row[4], row[10]], [PAYLOAD + '1', PAYLOAD, PAYLOAD + '4', PAYLOAD + '3', PAYLOAD + '5']);
  assert.ok((await page.$$eval('#lm-prod-categoria option', (o) => o.map((x) => x.textContent))).includes(PAYLOAD + '3'));
  await inert('list');

  await page.selectOption('#lm-prod-categoria', PAYLOAD + '3');
  await page.waitForFunction(() => document.querySelectorAll('.lm-prod-list tbody tr').length === 1);
  assert.equal(await page.inputValue('#lm-prod-categoria'), PAYLOAD + '3');
  await inert('category filter');

  await openForm(page, () => clickRow(page, PAYLOAD + '1', 'Editar'));
  assert.deepEqual(await page.evaluate(() => ['pp_nome', 'pp_codigo', 'pp_codigo_barras', 'pp_categoria'].map((id) => document.getElementById(id).value)),
    [PAYLOAD, PAYLOAD + '1', PAYLOAD + '2', PAYLOAD + '3']);
  await inert('form');
  await page.click('.modalfoot >> text=Cancelar');

  await openForm(page, () => clickRow(page, PAYLOAD + '1', 'Duplicar'));
  assert.equal(await page.inputValue('#pp_nome'), PAYLOAD + ' (cópia)');
  await inert('copy');
  await page.click('.modalfoot >> text=Cancelar');

  await clickRow(page, PAYLOAD + '1', 'Ajustar estoque');
  await page.waitForSelector('#aj_quantidade');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Ajustar estoque — ' + PAYLOAD);
  await inert('adjustment');
  await page.click('.modalfoot >> text=Cancelar');

  await clickRow(page, PAYLOAD + '1', 'Imprimir etiqueta');
  await page.waitForSelector('#lm-prod-labels');
  await inert('label');
  let printed = squash((await printFirstPage(page)).raw);
  for (const part of [PAYLOAD, PAYLOAD + '1', PAYLOAD + '2']) assert.ok(printed.includes(squash(part)), `label: ${printed}`);

  await page.click('text=Etiquetas em lote');
  await page.waitForSelector('#lm-prod-labels');
  await inert('labels');
  printed = squash((await printFirstPage(page)).raw);
  assert.ok(printed.includes(squash(PAYLOAD + '2')), `labels: ${printed}`);

  await page.click('text=Imprimir posição de estoque');
  printed = squash((await printFirstPage(page)).raw);
  for (const part of [PAYLOAD, PAYLOAD + '1', PAYLOAD + '3']) assert.ok(printed.includes(squash(part)), `stock position: ${printed}`);
  await inert('stock position');
  assert.deepEqual(page.lmErrors, []);
});
