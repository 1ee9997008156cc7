// The sales centre and the detailed sales order, in Chromium through the real host and the real
// local cloud: the order form's figures and what it sends, the centre's selection, period and
// guards, finalisation into the cash register once (a double click, a second window), the
// administrator's edit of a finalised order, and NF-e not yet available.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, setCloudClock, toastTexts, openPage, waitForScreen, signInThroughPage } from '../lib/stack.mjs';
import { until } from '../lib/offline.mjs';
import { companySql, openCash } from './counter.mjs';
import {
  SUGAR, makeOrder, readOrder, sqlNumber, openCentre, centreRows, selectRow, press, dialogsOf, openFinalisation, alerted,
} from './pedidos-kit.mjs';

const env = useRealStack();

async function openForm(page) {
  await openCentre(page);
  await page.click('button.lm-tab:text-is("Novo pedido detalhado")');
  await page.waitForSelector('#pv_produto option', { state: 'attached' });
}

async function add(page, search, qtd, preco) {
  await page.fill('#pv_busca_prod', search);
  await page.fill('#pv_qtd', String(qtd));
  if (preco !== undefined) await page.fill('#pv_preco', String(preco));
  await page.click('button:text-is("Adicionar")');
}

function itemRows(page) {
  return page.$$eval('#pv_itens tr', (trs) => trs.map((tr) => [...tr.cells].slice(0, 6)
    .map((c, i) => (i === 3 ? c.querySelector('input').value : c.textContent.trim()))));
}

const summary = (page) => page.evaluate(() => [document.getElementById('pv_subtotal').textContent, document.getElementById('pv_total').textContent]);

test('the order form merges items, clamps discounts, rounds to the cent and sends what it shows', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openForm(page);
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Novo pedido de venda');
  assert.equal(await page.$eval('#pv_cliente option', (o) => o.textContent), 'Consumidor');
  assert.equal(await page.$eval('#pv_vendedor option', (o) => o.textContent), 'Nenhum');
  assert.match(await page.inputValue('#pv_preco'), /^\d+\.\d\d$/, 'the first product\'s price on opening');

  // Saving without items, and adding without a quantity, are refused with their messages.
  await page.click('#pv_salvar');
  assert.equal(await page.textContent('#pv_msg'), 'Adicione pelo menos um produto.');
  const refused = await dialogsOf(page, () => add(page, '7896005800026', 0));
  assert.deepEqual(refused, [['alert', 'Informe produto, quantidade e preço.']]);

  // The search by bar code picks the sugar and its price.
  await page.fill('#pv_busca_prod', '7896005800026');
  assert.equal(await page.inputValue('#pv_preco'), '5.49');
  assert.match(await page.$eval('#pv_produto', (s) => s.options[s.selectedIndex].textContent), /Açúcar Cristal 1 kg — R\$\s5,49/);

  // Same product at the same price: one line; at another price: a line of its own.
  await add(page, '7896005800026', 2, '9.99');
  await add(page, '7896005800026', 1, '9.99');
  await add(page, '7896005800026', 1, '5.49');
  assert.equal((await itemRows(page)).length, 2);

  // 3 × 9.99 at 10 % is 2.997, shown and sent as 3.00; 150 % is 100 %, −5 % is 0 %.
  const cases = [
    [0, '10', '10', 'R$ 3,00', 'R$ 26,97'],
    [1, '150', '100', 'R$ 5,49', 'R$ 0,00'],
    [1, '-5', '0', 'R$ 0,00', 'R$ 5,49'],
  ];
  for (const [i, typed, kept, desconto, total] of cases) {
    const input = page.locator('#pv_itens tr').nth(i).locator('input');
    await input.fill(typed);
    await input.dispatchEvent('change');
    const row = (await itemRows(page))[i];
    assert.deepEqual([row[3], row[4].replace(/\s/g, ' '), row[5].replace(/\s/g, ' ')], [kept, desconto, total], `${typed} %`);
  }
  // A general discount above the subtotal gives zero, never less.
  await page.fill('#pv_desconto', '1000');
  assert.deepEqual((await summary(page)).map((s) => s.replace(/\s/g, ' ')), ['R$ 35,46', 'R$ 0,00']);
  await page.fill('#pv_desconto', '1.50');
  assert.deepEqual((await summary(page)).map((s) => s.replace(/\s/g, ' ')), ['R$ 35,46', 'R$ 30,96']);
  await page.fill('#pv_obs', 'Entregar pela manhã');
  await page.selectOption('#pv_pagamento', 'PIX');

  const sent = page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/pedidos-venda');
  await page.click('#pv_salvar');
  const body = (await sent).postDataJSON();
  assert.ok(body.chave, 'an operation key');
  assert.deepEqual({ ...body, chave: undefined }, {
    unidade_id: 1, cliente_id: null, vendedor_id: null, forma_pagamento: 'PIX', desconto: 1.5,
    observacao: 'Entregar pela manhã', observacao_interna: '', chave: undefined,
    itens: [{ produto_id: SUGAR, quantidade: 3, preco: 9.99, desconto: 3 }, { produto_id: SUGAR, quantidade: 1, preco: 5.49, desconto: 0 }],
  });
  // The centre opens, then the order's document in its place; the service kept the same figures.
  await page.waitForSelector('.print-doc.lm-pv-doc');
  const order = await readOrder(env, company.token, 1);
  assert.deepEqual([order.cabecalho.subtotal, order.cabecalho.total, order.cabecalho.status], [35.46, 30.96, 'ABERTO']);
});

test('the sales centre tells a sale from an order of the same number, keeps the period and guards its buttons', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const token = company.token;
  try {
    await openCash(env, token);
    setCloudClock('2026-03-10T23:30:00-03:00');
    const sale = await env.cloud.call('POST', '/vendas', { token, body: {
      client_operation_id: 'venda-centro-1', unidade_id: 1, deposito_id: 1, caixa_terminal_id: 1, forma_pagamento: 'PIX',
      valor_recebido: 5.49, itens: [{ produto_id: SUGAR, quantidade: 1, preco: 5.49 }] } });
    assert.equal(sale.status, 201, JSON.stringify(sale.json));
    assert.equal(await makeOrder(env, token), 1);
    setCloudClock('2026-03-11T00:30:00-03:00');
    assert.equal(await makeOrder(env, token, { forma_pagamento: 'PIX' }), 2);
  } finally {
    setCloudClock(null);
  }
  await openCentre(page);
  assert.deepEqual((await centreRows(page)).map((r) => r[1] + r[2]).sort(), ['PEDIDO1', 'PEDIDO2', 'VENDA1']);

  // Nothing selected.
  const none = [
    ['Detalhes', 'Selecione um pedido ou venda.'],
    ['Finalizar / Receber', 'Selecione um pedido para finalizar.'],
    ['Emitir NF-e', 'Selecione um pedido de venda para emitir a NF-e.'],
    ['Editar pedido', 'Selecione um pedido.'],
  ];
  for (const [label, message] of none) assert.deepEqual(await dialogsOf(page, () => press(page, label)), [['alert', message]], label);

  // The sale #1 alone is marked, then the order #1 alone.
  const marks = async () => (await centreRows(page)).filter((r) => r[0] === '●').map((r) => r[1] + r[2]);
  await selectRow(page, 'VENDA', 1);
  assert.deepEqual(await marks(), ['VENDA1']);
  const onSale = [
    ['Finalizar / Receber', 'Esta operação é somente para pedidos em aberto.'],
    ['Emitir NF-e', 'Selecione um PEDIDO de venda. Para vendas do PDV, abra os detalhes da venda.'],
    ['Editar pedido', 'Selecione um pedido de venda, não uma venda.'],
  ];
  for (const [label, message] of onSale) assert.deepEqual(await dialogsOf(page, () => press(page, label)), [['alert', message]], label);
  await selectRow(page, 'PEDIDO', 1);
  assert.deepEqual(await marks(), ['PEDIDO1']);
  assert.deepEqual(await dialogsOf(page, () => press(page, 'Emitir NF-e')),
    [['alert', 'Finalize o pedido antes de emitir a NF-e. Status atual: ABERTO.']]);

  // Only "Data final": every row up to and including that São Paulo day.
  await page.fill('#pv_fim', '2026-03-10');
  await press(page, 'Buscar');
  await until(async () => (await centreRows(page)).length === 2, { what: 'the period applied' });
  assert.deepEqual((await centreRows(page)).map((r) => r[1] + r[2]).sort(), ['PEDIDO1', 'VENDA1']);
  // The search is the service's: by status.
  await page.fill('#pv_fim', '');
  await page.fill('#pv_busca', 'aberto');
  await page.press('#pv_busca', 'Enter');
  await until(async () => (await centreRows(page)).map((r) => r[1] + r[2]).sort().join() === 'PEDIDO1,PEDIDO2', { what: 'the search' });

  // A sale's details are the sale view.
  await page.fill('#pv_busca', '');
  await press(page, 'Atualizar');
  await until(async () => (await centreRows(page)).length === 3, { what: 'the whole list' });
  await selectRow(page, 'VENDA', 1);
  await press(page, 'Detalhes');
  await page.waitForSelector('.lm-sale-doc');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Venda #1');
  assert.deepEqual(page.lmErrors, []);
});

test('a double click and a second window finalise the order once: one sale, stock out once, in the cash check', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const token = company.token;
  const caixa = await openCash(env, token, { valor: 100 });
  const id = await makeOrder(env, token, { desconto: 0.5 });  // 29.97 − 3.00 − 0.50 = 26.47
  const stockBefore = sqlNumber(env, company.tenant_schema, `SELECT SUM(quantidade_mil) FROM estoque_movimentos WHERE produto_id = ${SUGAR} AND deposito_id = 1`);

  // A second window of the same administrator, on the same order.
  const { context: other } = await env.browser(t);
  const second = await openPage(other, { dialogs: 'accept' });
  await signInThroughPage(second, company.admin);
  for (const p of [page, second]) {
    await openCentre(p);
    await selectRow(p, 'PEDIDO', id);
    await openFinalisation(p);
  }
  assert.equal(await page.textContent('#lm-modal-v28 h3'), `Finalizar Pedido #${id}`);
  assert.equal(await page.inputValue('#pv_fin_forma'), 'DINHEIRO');
  assert.equal(await page.inputValue('#pv_fin_recebido'), '0');

  const posts = [];
  page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith(`/pedidos-venda/${id}/finalizar`)) posts.push(r.postDataJSON()); });
  await page.fill('#pv_fin_recebido', '30');
  await page.dblclick('#pv_fin_ok');
  await page.waitForSelector('#lm-modal-v28', { state: 'detached' });
  const done = page.lmDialogs.find(([, m]) => m.startsWith('Pedido finalizado.'));
  assert.match(done[1], /^Pedido finalizado\. Venda #(\d+) criada\.$/);
  const venda = Number(done[1].match(/#(\d+)/)[1]);
  assert.equal(posts.length, 1, 'one request for the double click');
  assert.deepEqual({ ...posts[0], chave: undefined }, { deposito_id: 1, caixa_terminal_id: 1, valor_recebido: 30, chave: undefined });
  await until(async () => (await centreRows(page)).some((r) => r[1] === 'PEDIDO' && r[2] === String(id) && r[10] === 'FINALIZADO'),
    { what: 'the centre reloaded' });

  // The second window is refused with the order's state and keeps its modal.
  await second.click('#pv_fin_ok');
  await until(async () => (await toastTexts(second)).includes(`O pedido #${id} já está FINALIZADO.`), { what: 'the refusal' });
  assert.ok(await second.$('#lm-modal-v28'));

  // One sale, its exit in the journal once, the stock down by 3.
  const tenant = company.tenant_schema;
  assert.equal(sqlNumber(env, tenant, 'SELECT COUNT(*) FROM vendas'), 1);
  assert.equal(sqlNumber(env, tenant, `SELECT COUNT(*) FROM estoque_movimentos WHERE origem = 'VENDA' AND origem_id = ${venda}`), 1);
  assert.equal(sqlNumber(env, tenant, `SELECT SUM(quantidade_mil) FROM estoque_movimentos WHERE produto_id = ${SUGAR} AND deposito_id = 1`),
    stockBefore - 3000);
  // The cash register's check counts it.
  const check = await env.cloud.call('POST', '/caixa/conferir', { token, body: {
    caixa_id: caixa, valor_fechamento: 126.47, pix_conferido: 0, cartao_conferido: 0, observacao: '' } });
  assert.equal(check.status, 200, JSON.stringify(check.json));
  assert.equal(check.json.vendas.DINHEIRO, 26.47);
  assert.equal(check.json.esperados.DINHEIRO, 126.47);
  assert.equal(check.json.divergente, false);
  const sale = await env.cloud.call('GET', '/vendas/' + venda, { token });
  assert.deepEqual([sale.json.cabecalho.origem, sale.json.cabecalho.troco], ['PEDIDO', 3.53]);
  assert.deepEqual(page.lmErrors, []);
});

test('on terms the finalisation offers "Sem terminal"; a paid form in a unit without terminals stops before the modal', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const token = company.token;
  companySql(env, company.tenant_schema, "INSERT INTO clientes (id, nome) VALUES (40, 'Cliente a prazo')");
  const prazo = await makeOrder(env, token, { forma_pagamento: 'PRAZO', cliente_id: 40 });
  const pix = await makeOrder(env, token, { forma_pagamento: 'PIX' });

  await openCentre(page);
  await selectRow(page, 'PEDIDO', prazo);
  await openFinalisation(page);
  assert.equal(await page.$eval('#pv_fin_terminal', (s) => s.options[0].textContent), 'Sem terminal');
  assert.equal(await page.isDisabled('#pv_fin_recebido'), true);
  const sent = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith(`/pedidos-venda/${prazo}/finalizar`));
  await page.click('#pv_fin_ok');
  assert.equal((await sent).postDataJSON().caixa_terminal_id, null);
  await until(() => page.lmDialogs.some(([, m]) => /^Pedido finalizado\. Venda #\d+ criada\.$/.test(m)), { what: 'the finalised alert' });
  const receivable = sqlNumber(env, company.tenant_schema, `SELECT SUM(valor_centavos) FROM financeiro_contas WHERE cliente_id = 40`);
  assert.equal(receivable, 2697);

  // The unit's terminals switched off: a PIX order alerts and draws no modal.
  companySql(env, company.tenant_schema, 'UPDATE caixas SET ativo = 0 WHERE unidade_id = 1');
  await openCentre(page);
  await selectRow(page, 'PEDIDO', pix);
  const dialogs = await dialogsOf(page, () => press(page, 'Finalizar / Receber'));
  assert.deepEqual(dialogs, [['alert', 'Cadastre e abra um caixa nesta unidade antes de finalizar esta venda.']]);
  assert.equal(await page.$('#lm-modal-v28'), null);
});

test('the administrator edits a finalised order after reopening it; others are told only the administrator may', async (t) => {
  const seller = 'vend-' + Date.now().toString(36);
  const { company, page } = await signedInPage(env, t, { usuarios: [{ usuario: seller, permissoes: ['vendas_ver'] }] });
  const token = company.token;
  await openCash(env, token);
  const id = await makeOrder(env, token, { forma_pagamento: 'PIX' });
  const fin = await env.cloud.call('POST', `/pedidos-venda/${id}/finalizar`, { token, body: { deposito_id: 1, caixa_terminal_id: 1 } });
  assert.equal(fin.status, 200, JSON.stringify(fin.json));
  const tenant = company.tenant_schema;
  const stockSold = sqlNumber(env, tenant, `SELECT SUM(quantidade_mil) FROM estoque_movimentos WHERE produto_id = ${SUGAR} AND deposito_id = 1`);

  // A finalised order: "Finalizar / Receber" says so; "Emitir NF-e" hands it to the emission,
  // whose preflight stops it in a company without fiscal set-up.
  await openCentre(page);
  await selectRow(page, 'PEDIDO', id);
  assert.deepEqual(await dialogsOf(page, () => press(page, 'Finalizar / Receber')), [['alert', `O pedido #${id} já está FINALIZADO.`]]);
  const [[kind, text]] = await dialogsOf(page, () => press(page, 'Emitir NF-e'));
  assert.equal(kind, 'alert');
  assert.match(text, /^NF-e ainda bloqueada:\n\n\S/);

  // The edit asks first; declining leaves it finalised.
  const question = `O pedido #${id} está FINALIZADO. Para editar, o sistema precisa reabri-lo e estornar automaticamente estoque/financeiro quando aplicável. Continuar?`;
  page.lmAnswers.push(false);
  assert.deepEqual(await dialogsOf(page, () => press(page, 'Editar pedido')), [['confirm', question]]);
  assert.equal((await readOrder(env, token, id)).cabecalho.status, 'FINALIZADO');

  await press(page, 'Editar pedido');
  await page.waitForSelector('#pv_salvar:text-is("Salvar alterações")');
  assert.equal(await page.textContent('.lm-titlebar h1'), `Editar pedido #${id}`);
  assert.match(await page.textContent('.lm-pv-admin-notice'), /^Edição administrativa\. Alterações ficam registradas no histórico\./);
  assert.equal(await page.inputValue('#pv_pagamento'), 'PIX');
  assert.equal(await page.inputValue('#pv_preco'), '', 'the price starts empty');
  // The stored item keeps its discount in reais.
  const [row] = await itemRows(page);
  assert.deepEqual([row[0], row[1], row[4].replace(/\s/g, ' '), row[5].replace(/\s/g, ' ')], ['Açúcar Cristal 1 kg', '3', 'R$ 3,00', 'R$ 26,97']);
  // Reopened: the sale is cancelled and its stock is back.
  assert.equal((await readOrder(env, token, id)).cabecalho.status, 'ABERTO');
  assert.equal(sqlNumber(env, tenant, `SELECT SUM(quantidade_mil) FROM estoque_movimentos WHERE produto_id = ${SUGAR} AND deposito_id = 1`), stockSold + 3000);

  await page.fill('#pv_desconto', '2');
  await page.selectOption('#pv_pagamento', 'CARTAO');
  const put = page.waitForRequest((r) => r.method() === 'PUT' && r.url().endsWith(`/pedidos-venda/${id}`));
  await page.click('#pv_salvar');
  const body = (await put).postDataJSON();
  assert.deepEqual(body.itens, [{ produto_id: SUGAR, quantidade: 3, preco: 9.99, desconto: 3 }]);
  await alerted(page, `Pedido #${id} atualizado pelo administrador.`);
  await page.waitForSelector('#pv_tabela table.neg-table');
  const edited = await readOrder(env, token, id);
  assert.deepEqual([edited.cabecalho.total, edited.cabecalho.forma_pagamento, edited.cabecalho.status], [24.97, 'CARTAO', 'ABERTO']);

  // Someone else with the sales centre is stopped before anything is read.
  const { page: other } = await signedInPage(env, t, { company, as: seller });
  await openCentre(other);
  await selectRow(other, 'PEDIDO', id);
  assert.deepEqual(await dialogsOf(other, () => press(other, 'Editar pedido')),
    [['alert', 'Somente o administrador da conta pode editar pedidos fechados.']]);
  assert.deepEqual(await dialogsOf(other, () => press(other, 'Emitir NF-e')), [['alert', 'Somente o administrador pode emitir NF-e.']]);
  // Cancelling is open to whoever may cancel sales; this user may not, and the service says so.
  await press(other, 'Cancelar pedido');
  await until(async () => (await toastTexts(other)).includes('Você não tem permissão para esta operação.'), { what: 'the refusal' });
  await page.bringToFront();
  await openCentre(page);
  await selectRow(page, 'PEDIDO', id);
  await press(page, 'Cancelar pedido');
  await until(async () => (await readOrder(env, token, id)).cabecalho.status === 'CANCELADO', { what: 'the cancellation' });
  const cancelled = `O pedido #${id} está CANCELADO. Para editar, o sistema precisa reabri-lo e estornar automaticamente estoque/financeiro quando aplicável. Continuar?`;
  assert.deepEqual(await dialogsOf(page, () => press(page, 'Editar pedido')), [['confirm', cancelled]]);
  await until(async () => (await toastTexts(page)).includes(`O pedido #${id} está CANCELADO e não pode ser reaberto.`), { what: 'the refused reopening' });
});
