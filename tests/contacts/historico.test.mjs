// A contact's sales or purchases and its commercial and financial statement: sales made at the
// counter found under the customer with their total, on screen and on paper; the statement's
// dates sent as they stand, its rows and totals line.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast, setCloudClock } from '../lib/stack.mjs';
import { printFirstPage } from '../setup/helpers.mjs';
import { openCash } from '../sales/counter.mjs';
import { openList, listRows, selectRow, press, makeContact, pricedProducts, counterSale, plain, squash } from './contatos-kit.mjs';

const env = useRealStack();

const tableRows = (page, selector) => page.$$eval(`${selector} tbody tr:not(.lm-empty-row)`, (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)))
  .then((rows) => rows.map((r) => r.map(plain)));
const headers = (page, selector) => page.$$eval(`${selector} thead th`, (h) => h.map((x) => x.textContent.replace(/\s*[↕↑↓]$/, '')));

// Opens the selected contact's history (or statement) through its toolbar button.
async function openSelected(page, label, selector) {
  await page.evaluate(() => { for (const el of document.getElementById('conteudo').children) el.dataset.lmOld = '1'; });
  await press(page, label);
  await page.waitForFunction((sel) => !document.querySelector('#conteudo > [data-lm-old]') && document.querySelector(sel), selector);
}

test("a customer's sales at the counter, their total, the report on paper and back to the list", async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Mercado Bom Preço' });
  pricedProducts(env, company.tenant_schema);
  const maria = await makeContact(env, company.token, 'clientes', { nome: 'Maria Souza' });
  await makeContact(env, company.token, 'clientes', { nome: 'José Lima' });
  await openCash(env, company.token);
  await counterSale(page, maria, 'P3000', 2, { recebido: 60 });
  await counterSale(page, maria, 'P1050', 1, { forma: 'PRAZO' });
  const sales = (await env.cloud.call('GET', `/clientes-v28/${maria}/vendas`, { token: company.token })).json;
  assert.equal(sales.length, 2);

  await openList(page, 'clientes');
  await selectRow(page, 'Maria Souza');
  await openSelected(page, 'Vendas', '.lm-ct-history table');
  assert.equal(await page.textContent('#conteudo h1'), 'Vendas - Maria Souza');
  assert.deepEqual(await page.$$eval('#conteudo .toolbar button', (b) => b.map((x) => x.textContent)), ['Voltar', 'Imprimir relatório de vendas']);
  assert.deepEqual(await headers(page, '.lm-ct-history'), ['Venda', 'Data', 'Total', 'Pagamento', 'Status', 'Loja']);
  const rows = await tableRows(page, '.lm-ct-history');
  assert.deepEqual(rows.map((r) => [r[0], r[2], r[3], r[4], r[5]]), [
    [String(sales[0].id), 'R$ 10,50', 'PRAZO', 'FINALIZADA', 'Loja Matriz'],
    [String(sales[1].id), 'R$ 60,00', 'DINHEIRO', 'FINALIZADA', 'Loja Matriz'],
  ]);
  for (const [i, r] of rows.entries()) assert.ok(r[1].startsWith(sales[i].vendido_em.slice(8, 10) + '/' + sales[i].vendido_em.slice(5, 7) + '/'), r[1]);
  assert.equal(plain(await page.textContent('.lm-ct-total')), 'TOTAL COMPRADO: R$ 70,50');
  // Sortable: by total, smallest first.
  await page.click('.lm-ct-history th:nth-child(3) button');
  assert.deepEqual((await tableRows(page, '.lm-ct-history')).map((r) => r[2]), ['R$ 10,50', 'R$ 60,00']);
  await page.click('.lm-ct-history th:nth-child(3) button');
  assert.deepEqual((await tableRows(page, '.lm-ct-history')).map((r) => r[2]), ['R$ 60,00', 'R$ 10,50']);

  await page.evaluate(() => { window.lmPrints = 0; window.print = () => { window.lmPrints++; }; });
  await press(page, 'Imprimir relatório de vendas');
  assert.equal(await page.evaluate(() => window.lmPrints), 1);
  const printed = squash((await printFirstPage(page)).all);
  for (const part of ['Mercado Bom Preço', 'Vendas - Maria Souza', 'R$ 60,00', 'R$ 10,50', 'TOTAL COMPRADO: R$ 70,50']) {
    assert.ok(printed.includes(squash(part)), `${part}: ${printed}`);
  }
  for (const gone of ['Voltar', 'Imprimir relatório']) assert.ok(!printed.includes(squash(gone)), gone);

  // Back: the list afresh. The sale on terms is owed: its receivable is in the statement.
  await openSelected(page, 'Voltar', '#lm-ct-lista table');
  assert.equal(await page.textContent('#conteudo h1'), 'Clientes');
  assert.equal((await listRows(page)).length, 2);
  await selectRow(page, 'Maria Souza');
  await openSelected(page, 'Extrato', '#lm-ct-extrato table');
  assert.deepEqual((await tableRows(page, '#lm-ct-extrato')).map((r) => [r[2], r[3], r[4], r[5], r[7], r[8]]),
    [[String(sales[0].id), '', `Venda #${sales[0].id} a prazo`, 'R$ 10,50', 'ABERTO', 'Loja Matriz']]);
  assert.equal(plain(await page.textContent('#lm-ct-extrato .lm-ct-total')), 'Em aberto: R$ 10,50 | Vencido: R$ 0,00 | Quitado: R$ 0,00');

  // A customer without sales has an empty history totalling zero.
  await openSelected(page, 'Voltar', '#lm-ct-lista table');
  await selectRow(page, 'José Lima');
  await openSelected(page, 'Vendas', '.lm-ct-history table');
  assert.deepEqual([await tableRows(page, '.lm-ct-history'), plain(await page.textContent('.lm-ct-total'))], [[], 'TOTAL COMPRADO: R$ 0,00']);
  assert.deepEqual(page.lmErrors, []);
});

test("a supplier's purchases: their own columns and the total line", async (t) => {
  const { company, page } = await signedInPage(env, t);
  await makeContact(env, company.token, 'fornecedores', { nome: 'Atacado Norte' });
  await openList(page, 'fornecedores');
  await selectRow(page, 'Atacado Norte');
  await openSelected(page, 'Compras', '.lm-ct-history table');
  assert.equal(await page.textContent('#conteudo h1'), 'Compras - Atacado Norte');
  assert.deepEqual(await page.$$eval('#conteudo .toolbar button', (b) => b.map((x) => x.textContent)), ['Voltar', 'Imprimir relatório de compras']);
  assert.deepEqual(await headers(page, '.lm-ct-history'), ['Compra', 'Data', 'Documento', 'Total', 'Pagamento', 'Status', 'Loja']);
  assert.equal(await page.textContent('.lm-ct-history caption'), '0 registros • Clique no título da coluna para ordenar');
  assert.equal(plain(await page.textContent('.lm-ct-total')), 'TOTAL COMPRADO: R$ 0,00');
});

test('the statement: its dates sent as they stand, a refused period keeps the table, the totals line', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const id = await makeContact(env, company.token, 'fornecedores', { nome: 'Atacado Norte' });
  const asked = [];
  page.on('request', (r) => { const u = new URL(r.url()); if (u.pathname.endsWith('/extrato')) asked.push(u.pathname + u.search); });
  await openList(page, 'fornecedores');
  await selectRow(page, 'Atacado Norte');
  await openSelected(page, 'Extrato', '#lm-ct-extrato table');
  assert.equal(await page.textContent('#conteudo h1'), 'Extrato comercial e financeiro: Atacado Norte');
  assert.deepEqual(await page.$$eval('#conteudo .toolbar label', (l) => l.map((x) => x.textContent.trim())), ['De', 'Até']);
  assert.deepEqual(await page.$$eval('#conteudo .toolbar button', (b) => b.map((x) => x.textContent)), ['Atualizar', 'Imprimir extrato', 'Voltar']);
  assert.deepEqual([await page.inputValue('#lm-ct-de'), await page.inputValue('#lm-ct-ate')], ['', '']);
  assert.deepEqual(await headers(page, '#lm-ct-extrato'), ['ID', 'Lançamento', 'Documento', 'Parcela', 'Descrição', 'Valor', 'Vencimento', 'Status', 'Loja']);
  assert.equal(plain(await page.textContent('#lm-ct-extrato .lm-ct-total')), 'Em aberto: R$ 0,00 | Vencido: R$ 0,00 | Quitado: R$ 0,00');

  // [from, until, query sent]: an empty field goes empty.
  for (const [de, ate] of [['2026-01-01', ''], ['2026-01-01', '2026-12-31'], ['', '']]) {
    await page.fill('#lm-ct-de', de);
    await page.fill('#lm-ct-ate', ate);
    const before = asked.length;
    await page.evaluate(() => { document.querySelector('#lm-ct-extrato table').dataset.lmOld = '1'; });
    await press(page, 'Atualizar');
    await page.waitForFunction(() => !document.querySelector('#lm-ct-extrato table').dataset.lmOld);
    assert.deepEqual(asked.slice(before), [`/fornecedores-v28/${id}/extrato?data_ini=${de}&data_fim=${ate}`]);
  }
  assert.equal(asked[0], `/fornecedores-v28/${id}/extrato?data_ini=&data_fim=`);

  await page.fill('#lm-ct-de', '2026-12-31');
  await page.fill('#lm-ct-ate', '2026-01-01');
  await page.evaluate(() => { document.querySelector('#lm-ct-extrato table').dataset.lmOld = '1'; });
  assert.deepEqual(await nextToast(page, () => press(page, 'Atualizar')), ['error', 'A data inicial não pode ser posterior à data final.']);
  assert.equal(await page.$eval('#lm-ct-extrato table', (tb) => tb.dataset.lmOld), '1', 'the table stays');

  await openSelected(page, 'Voltar', '#lm-ct-lista table');
  assert.equal(await page.textContent('#conteudo h1'), 'Fornecedores');
});

// Accounts made on the service for the customer, and one of another customer that stays out.
async function accountsOf(env, token, cliente, outro) {
  const call = async (path, body) => {
    const r = await env.cloud.call('POST', path, { token, body });
    assert.ok(r.status === 200 || r.status === 201, `${path}: ${r.status} ${JSON.stringify(r.json)}`);
    return r.json;
  };
  const conta = async (descricao, valor, vencimento, numero_documento, cliente_id = cliente) => (await call('/financeiro-v28/contas',
    { tipo: 'RECEITA', unidade_id: 1, cliente_id, descricao, valor, vencimento, numero_documento })).id;
  const ids = {};
  ids.atrasada = await conta('Mensalidade fevereiro', 100, '2026-02-10', 'NF-1');
  ids.futura = await conta('Parcela futura', 250.5, '2026-12-31', 'NF-2');
  ids.paga = await conta('Serviço pago', 80, '2026-03-01', 'NF-3');
  await call(`/financeiro-v28/contas/${ids.paga}/quitar`, { valor_pago: 1, juros: 0, desconto: 0, observacao: 'PIX' });
  ids.parcial = await conta('Entrada parcial', 60, '2026-06-30', 'NF-4');
  await call(`/financeiro-v28/contas/${ids.parcial}/baixa-parcial`, { principal: 20, juros: 0, desconto: 0, observacao: 'Dinheiro' });
  ids.carne = (await call('/financeiro-v28/parcelado', { tipo: 'RECEITA', unidade_id: 1, cliente_id: cliente, descricao: 'Carnê', valor: 100,
    parcelas: 3, periodicidade_dias: 30, vencimento: '2026-04-10', numero_documento: 'CN-9' })).ids;
  await conta('De outra pessoa', 999, '2026-04-15', 'X-1', outro);
  return ids;
}

test("a customer's statement: its accounts in due-date order, what is open, overdue and settled, a period, on paper", async (t) => {
  // The service's day is 15/03/2026 in São Paulo; the page's clock is the machine's, unused here.
  setCloudClock('2026-03-15T15:00:00Z');
  t.after(() => setCloudClock(null));
  const { company, page } = await signedInPage(env, t, { nome: 'Mercado Bom Preço' });
  const maria = await makeContact(env, company.token, 'clientes', { nome: 'Maria Souza' });
  const jose = await makeContact(env, company.token, 'clientes', { nome: 'José Lima' });
  const ids = await accountsOf(env, company.token, maria, jose);
  await openList(page, 'clientes');
  await selectRow(page, 'Maria Souza');
  await openSelected(page, 'Extrato', '#lm-ct-extrato table');

  const row = (id, documento, parcela, descricao, valor, vencimento, status) =>
    [String(id), '2026-03-15', documento, parcela, descricao, valor, vencimento, status, 'Loja Matriz'];
  const all = [
    row(ids.atrasada, 'NF-1', '', 'Mensalidade fevereiro', 'R$ 100,00', '10/02/2026', 'ABERTO'),
    row(ids.paga, 'NF-3', '', 'Serviço pago', 'R$ 80,00', '01/03/2026', 'PAGO'),
    row(ids.carne[0], 'CN-9', '1/3', 'Carnê', 'R$ 33,33', '10/04/2026', 'ABERTO'),
    row(ids.carne[1], 'CN-9', '2/3', 'Carnê', 'R$ 33,33', '10/05/2026', 'ABERTO'),
    row(ids.carne[2], 'CN-9', '3/3', 'Carnê', 'R$ 33,34', '09/06/2026', 'ABERTO'),
    row(ids.parcial, 'NF-4', '', 'Entrada parcial', 'R$ 60,00', '30/06/2026', 'PARCIAL'),
    row(ids.futura, 'NF-2', '', 'Parcela futura', 'R$ 250,50', '31/12/2026', 'ABERTO'),
  ];
  assert.deepEqual(await tableRows(page, '#lm-ct-extrato'), all);
  assert.deepEqual(await page.$$eval('#lm-ct-extrato td .lm-status', (b) => b.map((x) => x.className.replace('lm-status lm-status-', ''))),
    ['warn', 'good', 'warn', 'warn', 'warn', 'warn', 'warn']);
  // Open: 100 + 100 (the series) + 40 (the rest of the partial one) + 250,50; overdue: the
  // February one; settled: 80 + 20.
  const totals = () => page.textContent('#lm-ct-extrato .lm-ct-total').then(plain);
  assert.equal(await totals(), 'Em aberto: R$ 490,50 | Vencido: R$ 100,00 | Quitado: R$ 100,00');

  // Sortable by value, money read as numbers.
  await page.click('#lm-ct-extrato th:nth-child(6) button');
  assert.deepEqual((await tableRows(page, '#lm-ct-extrato')).map((r) => r[5]),
    ['R$ 33,33', 'R$ 33,33', 'R$ 33,34', 'R$ 60,00', 'R$ 80,00', 'R$ 100,00', 'R$ 250,50']);

  // A period: the accounts due in it, and its own totals.
  await page.fill('#lm-ct-de', '2026-04-01');
  await page.fill('#lm-ct-ate', '2026-06-30');
  await page.evaluate(() => { document.querySelector('#lm-ct-extrato table').dataset.lmOld = '1'; });
  await press(page, 'Atualizar');
  await page.waitForFunction(() => !document.querySelector('#lm-ct-extrato table').dataset.lmOld);
  assert.deepEqual(await tableRows(page, '#lm-ct-extrato'), all.slice(2, 6));
  assert.equal(await totals(), 'Em aberto: R$ 140,00 | Vencido: R$ 0,00 | Quitado: R$ 20,00');

  // On paper: the header, the rows and the totals; not the toolbar.
  await page.evaluate(() => { window.lmPrints = 0; window.print = () => { window.lmPrints++; }; });
  await press(page, 'Imprimir extrato');
  assert.equal(await page.evaluate(() => window.lmPrints), 1);
  const printed = squash((await printFirstPage(page)).all);
  for (const part of ['Mercado Bom Preço', 'Extrato comercial e financeiro: Maria Souza', 'Carnê', '2/3', 'Entrada parcial', 'R$ 33,34',
    'Em aberto: R$ 140,00 | Vencido: R$ 0,00 | Quitado: R$ 20,00']) assert.ok(printed.includes(squash(part)), `${part}: ${printed}`);
  for (const gone of ['Mensalidade fevereiro', 'De outra pessoa', 'Atualizar', 'Voltar']) assert.ok(!printed.includes(squash(gone)), gone);
  assert.deepEqual(page.lmErrors, []);
});
