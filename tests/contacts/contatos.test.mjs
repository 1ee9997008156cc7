// The customer and supplier screens in Chromium through the real host and the local cloud
// service: records made and edited through the four-tab form, what the form sends, the cloud's
// refusals kept in the form, the list's columns, selection and search, one save per press,
// failed loads, late answers dropped, and the list on paper.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast, openFresh } from '../lib/stack.mjs';
import { printFirstPage } from '../setup/helpers.mjs';
import { companySql, holdNextAnswer } from '../sales/counter.mjs';
import {
  KINDS, CPF, CNPJ, openList, listRows, rowOf, selectRow, press, openForm, fill, formValues, save, refusedSave, makeContact,
  sentBodies, squash,
} from './contatos-kit.mjs';

const env = useRealStack();

const SELLERS = "INSERT INTO vendedores (id, nome, unidade_id) VALUES (3, 'João Vendedor', 1), (4, 'Outra Loja', 2);";
const BODY_KEYS = ['nome', 'tipo_pessoa', 'documento', 'rg_ie', 'telefone', 'telefone2', 'celular', 'email', 'cep', 'logradouro', 'numero',
  'complemento', 'bairro', 'cidade', 'uf', 'codigo_municipio', 'limite_credito', 'credito_ilimitado', 'condicao_pagamento',
  'categoria_financeira', 'vendedor_id', 'observacao', 'ativo'];

for (const kind of ['clientes', 'fornecedores']) {
  const k = KINDS[kind];

  test(`${k.title}: made and edited through the form and found in the list, with what the form sends`, async (t) => {
    const { company, page } = await signedInPage(env, t);
    companySql(env, company.tenant_schema, SELLERS);
    await openList(page, kind);
    const sent = sentBodies(page, `/${kind}-v28`);
    assert.equal(await page.textContent('#conteudo h1'), k.title);
    assert.deepEqual(await page.$$eval('#conteudo .toolbar button', (b) => b.map((x) => x.textContent)),
      ['Buscar', k.novo, 'Editar', 'Duplicar cadastro', k.history, 'Extrato', 'Imprimir lista']);
    assert.equal(await page.getAttribute('#lm-ct-busca', 'placeholder'), k.placeholder);
    assert.deepEqual(await page.$$eval('#lm-ct-lista th', (h) => h.map((x) => x.textContent)), k.headers);
    assert.equal(await page.textContent('#lm-ct-lista caption'), '0 registros');

    // A blank name is refused in the form from any tab: the Dados tab comes back, the name field
    // marked and focused, nothing sent.
    await openForm(page, () => press(page, k.novo));
    assert.equal(await page.textContent('#lm-data-form-title'), 'Novo ' + k.noun);
    assert.deepEqual(await page.$$eval('.lm-tab', (b) => b.map((x) => x.textContent)), ['Dados', 'Endereço', 'Financeiro', 'Observações']);
    assert.equal(await page.textContent('label[for="ct_nome"]'), 'Nome / Razão social • obrigatório');
    assert.deepEqual(await page.$$eval('#ct_vendedor_id option', (o) => o.map((x) => x.textContent)), ['Nenhum', 'João Vendedor']);
    assert.deepEqual(await page.$$eval('#ct_condicao_pagamento option', (o) => o.map((x) => x.value)),
      ['', 'À VISTA', '7 DIAS', '15 DIAS', '30 DIAS', '30/60', 'PERSONALIZADO']);
    assert.deepEqual(await page.$eval('#ct_codigo_municipio', (el) => [el.maxLength, el.inputMode]), [7, 'numeric']);
    assert.equal(await page.$eval('#ct_uf', (el) => el.maxLength), 2);
    assert.equal(await page.$eval('#ct_observacao', (el) => el.rows), 12);
    assert.equal(await page.isChecked('#ct_ativo'), true);
    await page.click('#ctbtn_financeiro');
    await page.click('#lm-ct-save');
    assert.equal(await page.textContent('#lm-form-feedback'), 'Informe o nome / razão social para salvar.');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('ct_nome').getAttribute('aria-invalid')]),
      ['ct_nome', 'true']);
    assert.equal(await page.isVisible('#ct_nome'), true);
    assert.equal(sent.length, 0);

    const documento = kind === 'clientes' ? CPF[0] : CNPJ[0];
    await fill(page, {
      ct_nome: '  Maria Souza Comércio ', ct_tipo_pessoa: 'JURIDICA', ct_documento: documento, ct_rg_ie: ' 123.456.789.110 ',
      ct_telefone: '(11) 3333-4444', ct_celular: '(11) 98888-7777', ct_email: 'maria@example.com', ct_cep: '01001-000',
      ct_logradouro: 'Praça da Sé', ct_numero: '100', ct_complemento: 'sala 2', ct_bairro: 'Sé', ct_cidade: 'São Paulo', ct_uf: 'sp',
      ct_codigo_municipio: '3550308', ct_condicao_pagamento: '30/60', ct_categoria_financeira: ' Vendas balcão ',
      ct_vendedor_id: '3', ct_observacao: '  Atende de manhã.  ',
    });
    assert.deepEqual(await save(page), ['success', 'Cadastro salvo.']);
    assert.equal(sent.length, 1);
    assert.deepEqual([sent[0].method, sent[0].path], ['POST', `/${kind}-v28`]);
    assert.deepEqual(Object.keys(sent[0].body), BODY_KEYS);
    assert.deepEqual(sent[0].body, {
      nome: 'Maria Souza Comércio', tipo_pessoa: 'JURIDICA', documento, rg_ie: '123.456.789.110', telefone: '(11) 3333-4444', telefone2: '',
      celular: '(11) 98888-7777', email: 'maria@example.com', cep: '01001-000', logradouro: 'Praça da Sé', numero: '100', complemento: 'sala 2',
      bairro: 'Sé', cidade: 'São Paulo', uf: 'SP', codigo_municipio: '3550308', limite_credito: 0, credito_ilimitado: false,
      condicao_pagamento: '30/60', categoria_financeira: 'Vendas balcão', vendedor_id: 3, observacao: 'Atende de manhã.', ativo: true,
    });
    // A fresh list: no search, no selection.
    assert.equal(await page.inputValue('#lm-ct-busca'), '');
    const row = await rowOf(page, 'Maria Souza Comércio');
    assert.deepEqual(row.slice(2), ['Maria Souza Comércio', documento, '(11) 3333-4444', '(11) 98888-7777', 'maria@example.com', 'São Paulo',
      ...(kind === 'clientes' ? ['R$ 0,00', 'João Vendedor'] : ['30/60']), 'SIM']);
    assert.equal(row[0], '○');

    // Edited: the form shows the record as saved; the changes go out with PUT.
    await selectRow(page, 'Maria Souza Comércio');
    await openForm(page, () => press(page, 'Editar'));
    assert.equal(await page.textContent('#lm-data-form-title'), 'Editar ' + k.noun);
    const shown = await formValues(page);
    assert.deepEqual([shown.ct_tipo_pessoa, shown.ct_uf, shown.ct_codigo_municipio, shown.ct_vendedor_id, shown.ct_condicao_pagamento,
      shown.ct_categoria_financeira, shown.ct_observacao, shown.ct_ativo, shown.ct_credito_ilimitado],
    ['JURIDICA', 'SP', '3550308', '3', '30/60', 'Vendas balcão', 'Atende de manhã.', true, false]);
    await fill(page, { ct_limite_credito: '1500.5', ct_ativo: false, ct_telefone2: '11 2222-0000' });
    assert.deepEqual(await save(page), ['success', 'Cadastro salvo.']);
    const edit = sent.at(-1);
    assert.deepEqual([edit.method, edit.path], ['PUT', `/${kind}-v28/${row[1]}`]);
    assert.deepEqual([edit.body.limite_credito, edit.body.ativo, edit.body.telefone2, edit.body.vendedor_id], [1500.5, false, '11 2222-0000', 3]);
    const after = await rowOf(page, 'Maria Souza Comércio');
    assert.equal(after.at(-1), 'NÃO', 'inactive ones stay listed');
    if (kind === 'clientes') assert.equal(after[8], 'R$ 1.500,50');
    const stored = (await env.cloud.call('GET', `/${kind}-v28?mostrar_inativos=true`, { token: company.token })).json;
    assert.deepEqual(stored.map((c) => [c.nome, c.ativo, c.limite_credito, c.uf, c.codigo_municipio]),
      [['Maria Souza Comércio', false, 1500.5, 'SP', '3550308']]);
    assert.deepEqual(page.lmErrors, []);
  });
}

test('the state is sent in capitals and the municipality code as its first seven digits', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openList(page, 'clientes');
  const sent = sentBodies(page, '/clientes-v28');
  // [state typed, code the field holds, state sent, code sent]. The field takes seven characters
  // from the keyboard; a value put there otherwise (pasted by a script) may hold more.
  const cases = [
    ['sp', '35.503-0', 'SP', '355030'],
    ['Rj', '3304557999', 'RJ', '3304557'],
    [' mg', '31-06-200', 'MG', '3106200'],
    ['', '', '', ''],
  ];
  for (const [i, [uf, codigo, ufSent, codigoSent]] of cases.entries()) {
    await openForm(page, () => press(page, 'Novo cliente'));
    await fill(page, { ct_nome: 'Caso ' + i });
    await page.$eval('#ct_uf', (el, v) => { el.value = v; }, uf);
    await page.$eval('#ct_codigo_municipio', (el, v) => { el.value = v; }, codigo);
    assert.deepEqual(await save(page), ['success', 'Cadastro salvo.']);
    assert.deepEqual([sent.at(-1).body.uf, sent.at(-1).body.codigo_municipio], [ufSent, codigoSent], `case ${i}`);
  }
  const stored = (await env.cloud.call('GET', '/clientes-v28?mostrar_inativos=true', { token: company.token })).json;
  assert.deepEqual(stored.map((c) => [c.uf, c.codigo_municipio]), cases.map(([, , u, c]) => [u, c]));
});

test("the cloud service's refusals stay in the form's error line with the typed data kept", async (t) => {
  const { company, page } = await signedInPage(env, t);
  await makeContact(env, company.token, 'clientes', { nome: 'Maria Souza', documento: CPF[0] });
  await makeContact(env, company.token, 'fornecedores', { nome: 'Distribuidora Sul', documento: CNPJ[0] });
  // [kind, document typed, error line]
  const cases = [
    ['clientes', '529 982 247 25', 'O CPF/CNPJ 529 982 247 25 já está cadastrado para o cliente "Maria Souza".'],
    ['fornecedores', '11222333000181', 'O CPF/CNPJ 11222333000181 já está cadastrado para o fornecedor "Distribuidora Sul".'],
    ['clientes', '529.982.247-26', 'CPF inválido: confira os dígitos.'],
  ];
  for (const [kind, documento, message] of cases) {
    await openList(page, kind);
    const sent = sentBodies(page, `/${kind}-v28`);
    await openForm(page, () => press(page, KINDS[kind].novo));
    await fill(page, { ct_nome: 'Outro cadastro', ct_documento: documento, ct_cidade: 'Campinas' });
    assert.equal(await refusedSave(page), message);
    assert.equal(sent.length, 1);
    assert.deepEqual([await page.inputValue('#ct_nome'), await page.inputValue('#ct_documento'), await page.inputValue('#ct_cidade')],
      ['Outro cadastro', documento, 'Campinas']);
    assert.deepEqual([await page.textContent('#lm-ct-save'), await page.isEnabled('#lm-ct-save')], ['Salvar', true]);
    await page.click('.modalfoot >> text=Cancelar');
  }
  const listed = (await env.cloud.call('GET', '/clientes-v28?mostrar_inativos=true', { token: company.token })).json;
  assert.deepEqual(listed.map((c) => c.nome), ['Maria Souza']);
});

test('the list: limits, sellers and status, one selected row, the search and the alerts without a selection', async (t) => {
  const { company, page } = await signedInPage(env, t);
  companySql(env, company.tenant_schema, SELLERS);
  const token = company.token;
  await makeContact(env, token, 'clientes', { nome: 'Ana Ilimitada', credito_ilimitado: true, limite_credito: 500, documento: CPF[0] });
  await makeContact(env, token, 'clientes', { nome: 'Bruno Limite', limite_credito: 1234.5, vendedor_id: 3, telefone: '(19) 3232-1010' });
  await makeContact(env, token, 'clientes', { nome: 'Carla Inativa', ativo: false });
  await makeContact(env, token, 'fornecedores', { nome: 'Atacado Norte', condicao_pagamento: '15 DIAS' });
  const lists = [];
  page.on('request', (r) => { const u = new URL(r.url()); if (/^\/(clientes|fornecedores)-v28$/.test(u.pathname)) lists.push(u.search); });

  await openList(page, 'clientes');
  assert.equal(await page.textContent('#lm-ct-lista caption'), '3 registros');
  assert.deepEqual((await listRows(page)).map((r) => [r[0], r[2], r[8], r[9], r[10]]), [
    ['○', 'Ana Ilimitada', 'Ilimitado', '', 'SIM'],
    ['○', 'Bruno Limite', 'R$ 1.234,50', 'João Vendedor', 'SIM'],
    ['○', 'Carla Inativa', 'R$ 0,00', '', 'NÃO'],
  ]);
  assert.deepEqual(await page.$$eval('#lm-ct-lista td .lm-status', (s) => s.map((x) => x.className)),
    ['lm-status lm-status-good', 'lm-status lm-status-good', 'lm-status lm-status-neutral']);

  // One selected row at a time, redrawn in place.
  for (const name of ['Bruno Limite', 'Carla Inativa']) {
    await selectRow(page, name);
    assert.deepEqual((await listRows(page)).map((r) => r[0] + r[2]), ['○Ana Ilimitada', ...['Bruno Limite', 'Carla Inativa'].map((n) => (n === name ? '●' : '○') + n)]);
    assert.equal(await page.$$eval('#lm-ct-lista tr.lm-selected', (r) => r.length), 1);
  }
  assert.equal(await page.evaluate(() => contatoEscolhidoV28('clientes').nome), 'Carla Inativa');

  // The search asks the cloud service (inactive contacts included); the selection goes.
  const search = async (text, count) => {
    await page.evaluate(() => { document.querySelector('#lm-ct-lista table').dataset.lmOld = '1'; });
    await page.fill('#lm-ct-busca', text);
    await page.press('#lm-ct-busca', 'Enter');
    await page.waitForFunction(() => !document.querySelector('#lm-ct-lista table').dataset.lmOld);
    assert.equal(await page.textContent('#lm-ct-lista caption'), count + ' registros');
    assert.equal(await page.$('#lm-ct-lista tr.lm-selected'), null);
    return (await listRows(page)).map((r) => r[2]);
  };
  for (const [text, names] of [['bl', ['Bruno Limite']], ['3232 1010', ['Bruno Limite']], ['52998224725', ['Ana Ilimitada']],
    ['inativa', ['Carla Inativa']], ['Zé Ninguém', []]]) {
    assert.deepEqual(await search(text, names.length), names, text);
  }
  assert.equal(lists.at(-1), '?mostrar_inativos=true&busca=Z%C3%A9%20Ningu%C3%A9m');
  assert.equal(lists[0], '?mostrar_inativos=true');
  assert.equal(await page.$$eval('#lm-ct-lista tbody tr', (r) => r.length), 0);
  assert.equal(await page.evaluate(() => contatoEscolhidoV28('clientes')), null);
  for (const label of ['Editar', 'Vendas', 'Extrato']) {
    await press(page, label);
    assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Selecione um cliente.'], label);
  }
  assert.deepEqual(await nextToast(page, () => press(page, 'Duplicar cadastro')), ['warning', 'Selecione um cliente na lista para duplicar.']);
  assert.equal(await page.$('#lm-modal-v28'), null);
  assert.equal(await page.textContent('#conteudo h1'), 'Clientes');

  // Suppliers show their payment terms; without a selection the alert names the supplier.
  await openList(page, 'fornecedores');
  assert.deepEqual((await listRows(page)).map((r) => [r[2], r[8], r[9]]), [['Atacado Norte', '15 DIAS', 'SIM']]);
  await press(page, 'Compras');
  assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Selecione um fornecedor.']);
  assert.deepEqual(page.lmErrors, []);
});

test('a record without the active flag opens ticked and is saved as active', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const id = await makeContact(env, company.token, 'clientes', { nome: 'Sem situação', ativo: false });
  // The list answer reaches the page without the field, as an older service sends it.
  await page.route((url) => url.pathname === '/clientes-v28', async (route) => {
    const response = await route.fetch();
    const rows = (await response.json()).map(({ ativo, ...rest }) => rest);
    await route.fulfill({ response, json: rows });
  });
  await openList(page, 'clientes');
  assert.equal((await rowOf(page, 'Sem situação')).at(-1), 'SIM');
  const sent = sentBodies(page, '/clientes-v28');
  await selectRow(page, 'Sem situação');
  await openForm(page, () => press(page, 'Editar'));
  assert.equal(await page.isChecked('#ct_ativo'), true);
  assert.deepEqual(await save(page), ['success', 'Cadastro salvo.']);
  assert.deepEqual([sent[0].path, sent[0].body.ativo], [`/clientes-v28/${id}`, true]);
});

test('pressing save twice quickly sends one request', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openList(page, 'fornecedores');
  const sent = sentBodies(page, '/fornecedores-v28');
  await openForm(page, () => press(page, 'Novo fornecedor'));
  await page.fill('#ct_nome', 'Papelaria Central');
  const toast = nextToast(page, () => page.evaluate(() => {
    salvarContatoV28('fornecedores', null);
    const button = document.getElementById('lm-ct-save');
    const during = [button.disabled, button.textContent];
    salvarContatoV28('fornecedores', null);
    button.click();
    window.__during = during;
  }));
  assert.deepEqual(await toast, ['success', 'Cadastro salvo.']);
  assert.deepEqual(await page.evaluate(() => window.__during), [true, 'Salvando…']);
  assert.equal(sent.length, 1);
  const listed = (await env.cloud.call('GET', '/fornecedores-v28?mostrar_inativos=true', { token: company.token })).json;
  assert.deepEqual(listed.map((c) => c.nome), ['Papelaria Central']);
});

test('failed loads: the list shows its heading and the reason; the form, history and statement open nothing, nor an unlisted record', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await makeContact(env, company.token, 'clientes', { nome: 'Maria Souza' });
  const refuse = (detail) => (route) => route.fulfill({ status: 403, contentType: 'application/json', body: JSON.stringify({ detail }) });
  const list = (url) => url.pathname === '/clientes-v28';
  await page.route(list, refuse('Você não tem acesso a esta unidade.'));
  await openFresh(page, 'Vendas', 'Clientes', '#conteudo .notice.lm-error');
  assert.deepEqual([await page.textContent('#conteudo h1'), await page.textContent('#conteudo .notice.lm-error'), await page.$('#conteudo table')],
    ['Clientes', 'Você não tem acesso a esta unidade.', null]);
  await page.unroute(list);
  await openList(page, 'clientes');
  await selectRow(page, 'Maria Souza');

  // [what fails, the action]: each tells why and leaves the list with its selection as it was.
  const cases = [
    [(url) => url.pathname === '/vendedores', () => press(page, 'Editar')],
    [(url) => /\/vendas$/.test(url.pathname), () => press(page, 'Vendas')],
    [(url) => /\/extrato$/.test(url.pathname), () => press(page, 'Extrato')],
    [list, async () => { await page.fill('#lm-ct-busca', 'maria'); await press(page, 'Buscar'); }],
  ];
  for (const [path, action] of cases) {
    await page.route(path, refuse('Você não tem permissão para esta operação.'));
    assert.deepEqual(await nextToast(page, action), ['error', 'Você não tem permissão para esta operação.']);
    await page.unroute(path);
    assert.equal(await page.$('#lm-modal-v28'), null);
    assert.equal(await page.textContent('#conteudo h1'), 'Clientes');
    assert.deepEqual((await listRows(page)).map((r) => r[0] + r[2]), ['●Maria Souza']);
  }
  // An edit of a record the list does not hold opens nothing (a blank form would erase it).
  assert.deepEqual(await nextToast(page, () => page.evaluate(() => contatoFormV28('clientes', 999))),
    ['warning', 'Atualize a lista e selecione o cliente novamente.']);
  assert.equal(await page.$('#lm-modal-v28'), null);
});

test('answers that come after the user moved on draw nothing', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const maria = await makeContact(env, company.token, 'clientes', { nome: 'Maria Souza' });
  await makeContact(env, company.token, 'clientes', { nome: 'José Lima' });
  await makeContact(env, company.token, 'fornecedores', { nome: 'Atacado Norte' });
  await openList(page, 'clientes');
  // Counts the page's requests that have settled, so a held answer is known to be handled.
  await page.evaluate(() => {
    const request = api;
    window.lmSettled = 0;
    api = async (...args) => { try { return await request(...args); } finally { window.lmSettled++; } };
  });
  const handled = async (before) => {
    await page.waitForFunction((n) => window.lmSettled > n, before);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  };
  const search = async (text) => { await page.fill('#lm-ct-busca', text); await press(page, 'Buscar'); };

  // A search overtaken by a newer one.
  let held = await holdNextAnswer(page, '/clientes-v28', 'GET');
  await search('maria');
  await held.reached;
  await search('jose');
  await page.waitForFunction(() => document.querySelector('#lm-ct-lista caption').textContent === '1 registros');
  let before = await page.evaluate(() => window.lmSettled);
  held.release();
  await handled(before);
  assert.deepEqual((await listRows(page)).map((r) => r[2]), ['José Lima']);

  // The form, the sales and the statement of a customer whose screen was left meanwhile.
  for (const [path, label] of [['/vendedores', 'Editar'], [`/clientes-v28/${maria}/vendas`, 'Vendas'], [`/clientes-v28/${maria}/extrato`, 'Extrato']]) {
    await openList(page, 'clientes');
    await selectRow(page, 'Maria Souza');
    held = await holdNextAnswer(page, path, 'GET');
    await press(page, label);
    await held.reached;
    await openList(page, 'fornecedores');
    before = await page.evaluate(() => window.lmSettled);
    held.release();
    await handled(before);
    assert.equal(await page.textContent('#conteudo h1'), 'Fornecedores', label);
    assert.equal(await page.$('#lm-modal-v28'), null, label);
  }
  assert.deepEqual(page.lmErrors, []);
});

test('the list printed carries the report header and the rows, without the toolbar', async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Mercado Bom Preço' });
  await makeContact(env, company.token, 'clientes', { nome: 'Ana Ilimitada', credito_ilimitado: true, cidade: 'Santos' });
  await makeContact(env, company.token, 'clientes', { nome: 'Carla Inativa', ativo: false, limite_credito: 99.9 });
  await openList(page, 'clientes');
  await page.evaluate(() => { window.lmPrints = 0; window.print = () => { window.lmPrints++; }; });
  await press(page, 'Imprimir lista');
  assert.equal(await page.evaluate(() => window.lmPrints), 1);
  const printed = squash((await printFirstPage(page)).all);
  for (const part of ['Mercado Bom Preço', 'Clientes', '2 registros', 'Ana Ilimitada', 'Ilimitado', 'Santos', 'Carla Inativa', 'R$ 99,90', 'NÃO']) {
    assert.ok(printed.includes(squash(part)), `${part}: ${printed}`);
  }
  assert.match(printed, /Emitidoem\d{2}\/\d{2}\/\d{4}\d{2}:\d{2}/);
  for (const gone of ['Buscar', 'Novo cliente', 'Imprimir lista', 'Duplicar cadastro']) assert.ok(!printed.includes(squash(gone)), gone);
});

test('a long list draws 500 rows, "Mostrar mais" the rest; one selected row across slices, edited and printed', async (t) => {
  const COUNT = 620;
  const { company, page } = await signedInPage(env, t);
  const name = (i) => `Cliente ${String(i).padStart(4, '0')}`;
  for (let i = 0; i < COUNT; i += 20) {
    await Promise.all(Array.from({ length: 20 }, (_, j) => makeContact(env, company.token, 'clientes', { nome: name(i + j) })));
  }
  await openList(page, 'clientes');
  const drawn = async () => (await listRows(page)).map((r) => r[2]);
  const marked = () => page.$$eval('#lm-ct-lista tbody tr', (trs) => trs.filter((tr) => tr.cells[0].textContent === '●'
    || tr.classList.contains('lm-selected') || tr.getAttribute('aria-selected') === 'true').map((tr) => tr.cells[0].textContent + tr.cells[2].textContent));
  const flagged = () => page.evaluate(() => _v28Clientes.filter((r) => r._sel).map((r) => r.nome));
  assert.equal(await page.textContent('#lm-ct-lista caption'), `${COUNT} registros`);
  assert.deepEqual(await drawn(), Array.from({ length: 500 }, (_, i) => name(i)));
  assert.equal(await page.textContent('#lm-ct-lista .lm-table-more span'), `Mostrando 500 de ${COUNT} registros`);

  // A row of the first slice stays marked once the next slice is drawn.
  await selectRow(page, name(7));
  await page.click('#lm-ct-lista .lm-table-more button');
  assert.deepEqual(await drawn(), Array.from({ length: COUNT }, (_, i) => name(i)));
  assert.equal(await page.$('#lm-ct-lista .lm-table-more'), null);
  assert.equal(await page.textContent('#lm-ct-lista caption'), `${COUNT} registros`);
  assert.deepEqual(await marked(), ['●' + name(7)]);

  // A row of the second slice takes the selection: the first one unmarked, the table not redrawn.
  await page.evaluate(() => { document.querySelector('#lm-ct-lista table').dataset.lmOld = '1'; });
  await selectRow(page, name(555));
  assert.deepEqual([await marked(), await flagged()], [['●' + name(555)], [name(555)]]);
  await selectRow(page, name(3));
  assert.deepEqual([await marked(), await flagged()], [['●' + name(3)], [name(3)]]);
  await selectRow(page, name(601));
  assert.deepEqual([await marked(), await flagged()], [['●' + name(601)], [name(601)]]);
  assert.equal(await page.$eval('#lm-ct-lista table', (el) => el.dataset.lmOld), '1');
  await openForm(page, () => press(page, 'Editar'));
  assert.equal(await page.inputValue('#ct_nome'), name(601));
  await page.evaluate(() => lmCloseModal());

  // A fresh list printed carries every row, the selection marked where it lands.
  await openList(page, 'clientes');
  await selectRow(page, name(2));
  await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  assert.deepEqual(await drawn(), Array.from({ length: COUNT }, (_, i) => name(i)));
  assert.deepEqual(await marked(), ['●' + name(2)]);
  assert.equal(await page.$('#lm-ct-lista .lm-table-more'), null);
  assert.deepEqual(page.lmErrors, []);
});
