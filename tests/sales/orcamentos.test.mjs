// Quotes in Chromium through the real host and the real local cloud: made in the form (lines
// merged, totals, the messages), shown and printed, listed, cancelled, turned into a sales order
// once, refused when expired; and payloads in every text of a quote shown as text on screen and
// on paper.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, clickMenu, nextToast, setCloudClock, openPage, waitForScreen, toastTexts } from '../lib/stack.mjs';
import { until } from '../lib/offline.mjs';
import { printFirstPage } from '../setup/helpers.mjs';
import { companySql, q, openCash } from './counter.mjs';
import { centreRows, sqlNumber, SUGAR, CHEESE } from './pedidos-kit.mjs';

const env = useRealStack();
const DAY = 86400000;
const squash = (s) => String(s).replace(/\u00a0/g, ' ').replace(/\s+/g, ' ');
// Text on paper without its spaces: a long cell wraps wherever the machine's fonts decide.
const bare = (s) => String(s).replace(/\s+/g, '');

// Every POST the page sends to a path.
function posts(page, path) {
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === path) sent.push(r.postDataJSON());
  });
  return sent;
}

async function openList(page) {
  await page.evaluate(() => { for (const el of document.getElementById('conteudo').children) el.dataset.lmOld = '1'; });
  await clickMenu(page, 'Vendas', 'Orçamentos');
  await page.waitForFunction(() => !document.querySelector('#conteudo > [data-lm-old]') && document.querySelector('#conteudo .neg-table'));
}

// The list's rows as [Nº, Data, Validade, Cliente, Vendedor, Status, Total, Ações].
const listRows = (page) => page.$$eval('#conteudo .neg-table tbody tr:not(.lm-empty-row)',
  (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.replace(/\u00a0/g, ' ').trim())));

async function newQuote(page) {
  await page.click('#conteudo .toolbar >> text=Novo orçamento');
  await page.waitForSelector('#orc_produto option', { state: 'attached' });
}

async function addLine(page, search, quantidade, preco) {
  await page.fill('#orc_busca', search);
  await page.fill('#orc_qtd', String(quantidade));
  if (preco !== undefined) await page.fill('#orc_preco', String(preco));
  await page.click('text=Adicionar');
}

const lines = (page) => page.$$eval('.lm-orc-items tr', (trs) => trs.slice(1).map((tr) => [...tr.cells].slice(0, 4).map((c) => c.textContent.replace(/\u00a0/g, ' '))));
const summary = async (page) => squash((await page.$$eval('#orc_resumo > div', (d) => d.map((x) => x.textContent))).join(' '));

async function quoteOnCloud(company, overrides = {}) {
  const body = { unidade_id: 1, cliente_id: null, vendedor_id: null, validade_ate: new Date(Date.now() + 7 * DAY).toISOString().slice(0, 10),
    desconto: 0, observacao: '', itens: [{ produto_id: 2, quantidade: 2, preco: 5.49, desconto: 0 }], ...overrides };
  const r = await env.cloud.call('POST', '/orcamentos', { token: company.token, body });
  assert.equal(r.status, 201, JSON.stringify(r.json));
  return r.json.id;
}

test('a quote made in the form merges its lines, totals in cents, and opens its document to print', async (t) => {
  const { company, page } = await signedInPage(env, t);
  companySql(env, company.tenant_schema, `INSERT INTO clientes (id, nome) VALUES (5, 'Maria Souza');
    INSERT INTO vendedores (id, nome, unidade_id) VALUES (3, 'Paulo Lima', 1);`);
  const sent = posts(page, '/orcamentos');
  await openList(page);
  assert.deepEqual(await listRows(page), []);
  const before = new Date(Date.now() + 7 * DAY).toISOString().slice(0, 10);
  await newQuote(page);
  const after = new Date(Date.now() + 7 * DAY).toISOString().slice(0, 10);
  assert.ok([before, after].includes(await page.inputValue('#orc_validade')), 'valid for seven days (UTC calendar)');
  assert.equal(await page.inputValue('#orc_loja'), 'Loja Matriz');
  assert.equal(await page.textContent('#orc_cliente option:checked'), 'Consumidor');
  assert.equal(await page.textContent('#orc_vendedor option:checked'), 'Nenhum');
  // The first product's price is offered on opening; a search narrows the list and offers its first.
  assert.equal(await page.inputValue('#orc_preco'), await page.evaluate(() => lmOrc.listed[0].preco.toFixed(2)));
  await page.fill('#orc_busca', '7896005800026');
  assert.deepEqual(await page.$$eval('#orc_produto option', (o) => o.map((x) => x.textContent.replace(/\u00a0/g, ' '))), ['ACU1K - Açúcar Cristal 1 kg — R$ 5,49']);
  assert.equal(await page.inputValue('#orc_preco'), '5.49');

  // Nothing to save yet: the message, and nothing sent.
  await page.click('#orc_salvar');
  assert.equal(await page.textContent('#orc_msg'), 'Adicione pelo menos um item.');
  assert.equal(sent.length, 0);

  // The same product at 10.00 and then at 12.00: one line, the quantities summed, the last price.
  await addLine(page, 'acu1k', 1, 10);
  await addLine(page, 'ACU1K', 2, 12);
  await addLine(page, 'queijo', 0.333, 42.9);
  assert.deepEqual(await lines(page), [
    ['Açúcar Cristal 1 kg', '3', 'R$ 12,00', 'R$ 36,00'],
    ['Queijo Minas Frescal (kg)', '0,333', 'R$ 42,90', 'R$ 14,29'],
  ]);
  // Quantity zero, or no price, is refused before anything changes.
  for (const [qtd, preco] of [[0, 5], [1, '']]) {
    await addLine(page, 'leite', qtd, preco);
    assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Informe produto, quantidade e preço.']);
  }
  assert.equal((await lines(page)).length, 2);
  assert.equal(await summary(page), 'Subtotal: R$ 50,29 Total: R$ 50,29');
  await page.fill('#orc_desconto', '60');
  assert.equal(await summary(page), 'Subtotal: R$ 50,29 Total: R$ 0,00');
  await page.fill('#orc_desconto', '0.29');
  assert.equal(await summary(page), 'Subtotal: R$ 50,29 Total: R$ 50,00');
  await page.click('.lm-orc-items >> tr:nth-child(3) >> text=Remover');
  await addLine(page, 'queijo', 0.333, 42.9);

  // A refusal of the service stays in the message line, the lines kept.
  await page.fill('#orc_validade', '');
  await page.click('#orc_salvar');
  await page.waitForFunction(() => document.getElementById('orc_msg').textContent !== '');
  assert.equal(await page.textContent('#orc_msg'), 'Informe a validade do orçamento.');
  assert.equal((await lines(page)).length, 2);

  await page.fill('#orc_validade', '2031-05-20');
  await page.selectOption('#orc_cliente', '5');
  await page.selectOption('#orc_vendedor', '3');
  await page.fill('#orc_obs', 'Entrega em até 5 dias úteis');
  await page.evaluate(() => { window.__prints = 0; window.print = () => { window.__prints++; }; });
  await page.click('#orc_salvar_imprimir');
  await page.waitForSelector('.lm-orc-doc');
  await page.waitForFunction(() => window.__prints === 1);
  assert.equal(sent.length, 2);
  const body = sent[1];
  assert.match(body.chave, /^[0-9a-f-]{36}$/);
  delete body.chave;
  assert.deepEqual(body, { unidade_id: 1, cliente_id: 5, vendedor_id: 3, validade_ate: '2031-05-20', desconto: 0.29,
    observacao: 'Entrega em até 5 dias úteis',
    itens: [{ produto_id: 2, quantidade: 3, preco: 12, desconto: 0 }, { produto_id: 6, quantidade: 0.333, preco: 42.9, desconto: 0 }] });

  const id = await page.evaluate(() => Number(document.querySelector('.lm-titlebar h1').textContent.replace('Orçamento #', '')));
  assert.ok(id > 0);
  assert.deepEqual(await page.$$eval('#conteudo .actionbar.no-print button', (b) => b.map((x) => x.textContent)),
    ['Voltar', 'Imprimir orçamento', 'Transformar em Pedido', 'Cancelar orçamento']);
  const doc = bare(await page.textContent('.lm-orc-doc'));
  for (const part of [`ORÇAMENTO #${id}`, 'Loja: Loja Matriz', 'Cliente: Maria Souza', 'Vendedor: Paulo Lima', 'Validade: 20/05/2031',
    'Status: ABERTO', 'ACU1K', 'Açúcar Cristal 1 kg', 'R$ 12,00', 'R$ 36,00', 'QMI-KG', '0,333', 'R$ 14,29',
    'Subtotal R$ 50,29', 'Desconto R$ 0,29', 'Total R$ 50,00', 'Observação: Entrega em até 5 dias úteis']) {
    assert.ok(doc.includes(bare(part)), `${part} in ${doc}`);
  }
  const paper = bare((await printFirstPage(page)).all);
  for (const part of [`ORÇAMENTO #${id}`, 'Maria Souza', 'Açúcar Cristal 1 kg', 'R$ 50,00', 'Entrega em até 5 dias úteis']) {
    assert.ok(paper.includes(bare(part)), `${part} on paper: ${paper}`);
  }
  assert.ok(!paper.includes(bare('Transformar em Pedido')), 'buttons stay off paper');

  await page.click('#conteudo .actionbar button:text-is("Voltar")');
  await page.waitForSelector('#conteudo .neg-table');
  const [row] = await listRows(page);
  assert.deepEqual(row.slice(0, 7), [String(id), row[1], '20/05/2031', 'Maria Souza', 'Paulo Lima', 'ABERTO', 'R$ 50,00']);
  assert.match(row[1], /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/);
  assert.equal(row[7], 'Detalhes Imprimir orçamento Transformar em Pedido Cancelar orçamento');
  assert.deepEqual(page.lmErrors, []);
});

test('a cancelled quote keeps only its details; an expired one says so', async (t) => {
  const { company, page } = await signedInPage(env, t);
  setCloudClock('2026-03-10T12:00:00-03:00');
  const cancelled = await quoteOnCloud(company, { validade_ate: '2026-03-10' });
  const expired = await quoteOnCloud(company, { validade_ate: '2020-01-31' });
  await openList(page);
  page.lmAnswers.push(false);  // declined: nothing happens
  const sent = posts(page, `/orcamentos/${cancelled}/cancelar`);
  await page.click(`#conteudo tr:has(td:text-is("${cancelled}")) >> text=Cancelar orçamento`);
  assert.deepEqual(page.lmDialogs.at(-1), ['confirm', 'Cancelar este orçamento?']);
  assert.equal(sent.length, 0);
  await page.evaluate(() => { document.querySelector('#conteudo .neg-table').dataset.lmOld = '1'; });
  await page.click(`#conteudo tr:has(td:text-is("${cancelled}")) >> text=Cancelar orçamento`);
  await page.waitForFunction(() => !document.querySelector('#conteudo .neg-table[data-lm-old]') && document.querySelector('#conteudo .neg-table'));
  assert.equal(sent.length, 1);
  const rows = Object.fromEntries((await listRows(page)).map((r) => [r[0], r]));
  assert.deepEqual([rows[cancelled][5], rows[cancelled][7]], ['CANCELADO', 'Detalhes Imprimir orçamento']);
  assert.deepEqual([rows[expired][5], rows[expired][2]], ['VENCIDO', '31/01/2020']);
  // Its document has no conversion or cancellation either.
  await page.evaluate((id) => verOrcamento(id), cancelled);
  await page.waitForSelector('.lm-orc-doc');
  assert.deepEqual(await page.$$eval('#conteudo .actionbar.no-print button', (b) => b.map((x) => x.textContent)), ['Voltar', 'Imprimir orçamento']);
  // Cancelling it again from a page that still offered it: the service's reason.
  assert.deepEqual(await nextToast(page, () => page.evaluate((id) => cancelarOrcamento(id), cancelled)), ['error', 'Este orçamento já está cancelado.']);
  // A quote of another company, or none: the reason, and the page stays.
  assert.deepEqual(await nextToast(page, () => page.evaluate(() => verOrcamento(999999))), ['error', 'Orçamento não encontrado.']);
  assert.ok(await page.$('.lm-orc-doc'));
});

for (const [i, payload] of ['<img src=x onerror=window.__pwned=1>', '"><script>window.__pwned=1</script><b data-lm-pwn>'].entries()) {
  test(`payload ${i + 1} as customer, seller, product and observation stays text in the quote screens, the viewer and on paper`, async (t) => {
    const { company, page } = await signedInPage(env, t);
    const p = (n) => q(payload + n);
    companySql(env, company.tenant_schema, `INSERT INTO clientes (id, nome) VALUES (5, ${p('C')});
      INSERT INTO vendedores (id, nome, unidade_id) VALUES (3, ${p('V')}, 1);
      UPDATE produtos SET nome = ${p('P')} WHERE id = 2;`);
    const inert = async (where) => assert.deepEqual(await page.evaluate(() => ({
      ran: window.__pwned ?? null,
      images: document.querySelectorAll('img[src="x"]').length,
      marked: document.querySelectorAll('[data-lm-pwn]').length,
    })), { ran: null, images: 0, marked: 0 }, where);

    // The form: every list shows the names as text, and the line too.
    await openList(page);
    await newQuote(page);
    await page.selectOption('#orc_cliente', '5');
    await page.selectOption('#orc_vendedor', '3');
    assert.equal(await page.textContent('#orc_cliente option:checked'), payload + 'C');
    assert.equal(await page.textContent('#orc_vendedor option:checked'), payload + 'V');
    await page.fill('#orc_busca', 'ACU1K');
    assert.equal((await page.textContent('#orc_produto option:checked')).replace(/\u00a0/g, ' '), `ACU1K - ${payload}P — R$ 5,49`);
    await addLine(page, 'ACU1K', 2);
    assert.equal((await lines(page))[0][0], payload + 'P');
    await page.fill('#orc_obs', payload + 'O');
    await inert('form');
    await page.evaluate(() => { window.print = () => {}; });
    await page.click('#orc_salvar');
    await page.waitForSelector('.lm-orc-doc');
    const id = await page.evaluate(() => Number(document.querySelector('.lm-titlebar h1').textContent.replace('Orçamento #', '')));

    // The document, on screen and on paper.
    const doc = squash(await page.textContent('.lm-orc-doc'));
    for (const part of ['C', 'V', 'P', 'O']) assert.ok(doc.includes(payload + part), `document: ${part}`);
    await inert('document');
    const paper = (await printFirstPage(page)).raw;
    for (const part of ['C', 'V', 'P']) assert.ok(bare(paper).includes(bare(payload + part)), `paper: ${part}: ${paper}`);
    await inert('document printed');

    // The list.
    await openList(page);
    const [row] = await listRows(page);
    assert.deepEqual([row[3], row[4]], [payload + 'C', payload + 'V']);
    await inert('list');

    // The field-by-field view of the same quote.
    await page.evaluate((n) => verDocumento('orcamento', n), id);
    await page.waitForSelector('.lm-doc-fields');
    const fields = await page.$$eval('.lm-doc-list > div', (d) => d.map((x) => x.textContent));
    for (const [key, part] of [['cliente', 'C'], ['vendedor', 'V'], ['observacao', 'O']]) assert.ok(fields.includes(`${key}: ${payload}${part}`), key);
    assert.equal(await page.textContent('.lm-doc-items tbody tr:last-child td'), payload + 'P');
    await inert('viewer');
    const viewerPaper = bare((await printFirstPage(page)).raw);
    assert.ok(viewerPaper.includes(bare(payload + 'P')), viewerPaper);
    await inert('viewer printed');

    // The order made from it, in the viewer's printed order.
    const made = await env.cloud.call('POST', `/orcamentos/${id}/converter-pedido`, { token: company.token });
    assert.equal(made.status, 201, JSON.stringify(made.json));
    await page.evaluate((n) => verDocumento('pedido', n), made.json.id);
    await page.waitForSelector('.lm-pv-doc');
    const order = squash(await page.textContent('.lm-pv-doc'));
    for (const part of ['C', 'V', 'P', 'O']) assert.ok(order.includes(payload + part), `order: ${part}`);
    await inert('order document');
    const orderPaper = bare((await printFirstPage(page)).raw);
    for (const part of ['C', 'P', 'O']) assert.ok(orderPaper.includes(bare(payload + part)), `order on paper: ${part}: ${orderPaper}`);
    await inert('order printed');
    assert.deepEqual(page.lmErrors, []);
  });
}

test('an expired quote is not converted and says why', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const id = await quoteOnCloud(company, { validade_ate: '2026-03-10' });
  setCloudClock('2026-03-11T00:00:01-03:00');
  await openList(page);
  const toast = await nextToast(page, () => page.click(`#conteudo tr:has(td:text-is("${id}")) >> text=Transformar em Pedido`));
  assert.deepEqual(page.lmDialogs.at(-1), ['confirm', 'Transformar este orçamento em Pedido de Venda?']);
  assert.deepEqual(toast, ['error', 'Orçamento vencido em 10/03/2026 não pode ser transformado em pedido. Faça um novo orçamento.']);
});

test('a converted quote becomes one order, finalised into the open cash register, its stock moved once, printed, and in the cash check', async (t) => {
  const { company, page, context } = await signedInPage(env, t);
  const { token, tenant_schema: tenant } = company;
  const caixa = await openCash(env, token, { valor: 100 });
  companySql(env, tenant, "INSERT INTO clientes (id, nome) VALUES (5, 'Maria Souza')");
  // 3 × 5.49 = 16.47 and 0.5 kg × 42.90 = 21.45: 37.92, less 1.92.
  const id = await quoteOnCloud(company, { cliente_id: 5, desconto: 1.92, observacao: 'Entregar à tarde',
    itens: [{ produto_id: SUGAR, quantidade: 3, preco: 5.49, desconto: 0 }, { produto_id: CHEESE, quantidade: 0.5, preco: 42.9, desconto: 0 }] });
  const stock = (p) => sqlNumber(env, tenant, `SELECT SUM(quantidade_mil) FROM estoque_movimentos WHERE produto_id = ${p} AND deposito_id = 1`);
  const before = { sugar: stock(SUGAR), cheese: stock(CHEESE) };

  // A second window has the list open, still offering the conversion.
  const second = await openPage(context, { dialogs: 'accept' });
  await waitForScreen(second);
  await openList(second);
  await openList(page);
  const converts = posts(page, `/orcamentos/${id}/converter-pedido`);
  // A double click asks once and converts once.
  await page.dblclick(`#conteudo tr:has(td:text-is("${id}")) >> text=Transformar em Pedido`);
  await until(() => page.lmDialogs.some(([type, m]) => type === 'alert' && /^Orçamento transformado no Pedido #\d+\.$/.test(m)), { what: 'the converted alert' });
  const pedido = Number(/#(\d+)/.exec(page.lmDialogs.find(([type]) => type === 'alert')[1])[1]);
  assert.deepEqual(page.lmDialogs.filter(([type]) => type === 'confirm'), [['confirm', 'Transformar este orçamento em Pedido de Venda?']]);
  assert.equal(converts.length, 1);
  // The sales centre opens, the order in it.
  await page.waitForSelector('#pv_tabela table.neg-table');
  const row = (await centreRows(page)).find((r) => r[1] === 'PEDIDO' && r[2] === String(pedido));
  assert.ok(row, 'the order is listed');
  assert.deepEqual([row[5], row[9].replace(/\u00a0/g, ' '), row[10]], ['Maria Souza', 'R$ 36,00', 'ABERTO']);

  // The second window converting the same quote is told which order it became.
  await second.click(`#conteudo tr:has(td:text-is("${id}")) >> text=Transformar em Pedido`);
  await until(async () => (await toastTexts(second)).includes(`Este orçamento já foi transformado no Pedido #${pedido}.`),
    { what: 'the refusal in the second window' });
  assert.equal(sqlNumber(env, tenant, `SELECT COUNT(*) FROM pedidos_venda WHERE orcamento_id = ${id}`), 1);
  // Its list, drawn again, shows the order and no more conversion.
  await openList(second);
  const listed = (await listRows(second)).find((r) => r[0] === String(id));
  assert.deepEqual([listed[5], listed[7]], ['CONVERTIDO', `Detalhes Imprimir orçamento Pedido #${pedido}`]);
  await second.close();

  // The order's document finalises it into the open cash register.
  await page.evaluate((n) => verDocumento('pedido', n), pedido);
  await page.waitForSelector('.lm-pv-doc');
  await page.click('text=Finalizar pedido / lançar no caixa');
  await page.waitForSelector('#lm-modal-v28 #pv_fin_ok');
  await page.fill('#pv_fin_recebido', '40');
  await page.click('#pv_fin_ok');
  await until(() => page.lmDialogs.some(([type, m]) => type === 'alert' && /^Pedido finalizado\. Venda #\d+ criada\.$/.test(m)), { what: 'the finalised alert' });
  const venda = Number(/Venda #(\d+)/.exec(page.lmDialogs.at(-1)[1])[1]);

  // Stock left the warehouse once, in the journal under the sale.
  assert.equal(sqlNumber(env, tenant, `SELECT COUNT(*) FROM estoque_movimentos WHERE origem = 'VENDA' AND origem_id = ${venda}`), 2);
  assert.deepEqual({ sugar: stock(SUGAR), cheese: stock(CHEESE) }, { sugar: before.sugar - 3000, cheese: before.cheese - 500 });
  // The cash register's check counts the sale in cash.
  const check = await env.cloud.call('POST', '/caixa/conferir', { token, body: {
    caixa_id: caixa, valor_fechamento: 136, pix_conferido: 0, cartao_conferido: 0, observacao: '' } });
  assert.equal(check.status, 200, JSON.stringify(check.json));
  assert.deepEqual([check.json.vendas.DINHEIRO, check.json.esperados.DINHEIRO, check.json.divergente], [36, 136, false]);

  // The finalised order, printed and read back.
  await page.evaluate(() => { window.__prints = 0; window.print = () => { window.__prints++; }; });
  await page.evaluate((n) => verDocumento('pedido', n, true), pedido);
  await page.waitForSelector('.lm-pv-doc');
  await page.waitForFunction(() => window.__prints === 1);
  assert.deepEqual(await page.$$eval('#conteudo .actionbar.no-print button', (b) => b.map((x) => x.textContent)), ['Imprimir pedido', 'Emitir NF-e']);
  const paper = bare((await printFirstPage(page)).all);
  for (const part of [`Pedido de Venda #${pedido}`, 'Maria Souza', 'DINHEIRO', 'FINALIZADO', 'ACU1K', 'Açúcar Cristal 1 kg',
    'Queijo Minas Frescal (kg)', 'R$ 16,47', 'R$ 21,45', 'Subtotal', 'R$ 37,92', 'R$ 1,92', 'Total do pedido', 'R$ 36,00',
    'Observações', 'Entregar à tarde']) {
    assert.ok(paper.includes(bare(part)), `${part} on paper: ${paper}`);
  }
  assert.ok(!paper.includes(bare('Emitir NF-e')), 'buttons stay off paper');
  assert.deepEqual(page.lmErrors, []);
});
