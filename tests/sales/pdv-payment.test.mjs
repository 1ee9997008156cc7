// Point of sale, steps 2 and 3 and finishing, in Chromium against the real host and local cloud:
// amounts sent per payment method, the finishing checks, refusals that keep the cart, the same
// operation identifier for a repeated press, exchange credit, and the sale document.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, toastTexts, PASSWORD } from '../lib/stack.mjs';
import { outbox, badge, until } from '../lib/offline.mjs';
import {
  counterCompany, counterPage, companySql, openCash, cloudCall, cashHistory, stopCloud, addProduct, scan, pay, recordSales, SAVED, holdNextAnswer, openCounter,
} from './counter.mjs';

const env = useRealStack();

// A product at 10.50 and one at 30.00, with stock in unit 1's warehouse.
function priced(env, tenant) {
  companySql(env, tenant, `INSERT INTO produtos (id, codigo, nome, preco_centavos) VALUES (101, 'P1050', 'Produto dez e cinquenta', 1050), (102, 'P3000', 'Produto trinta', 3000);
    INSERT INTO estoque_saldos (produto_id, deposito_id, quantidade_mil) VALUES (101, 1, 100000), (102, 1, 100000);`);
}

async function message(page) {
  return (await page.textContent('#pdv_msg')).trim();
}

test('PIX sends the amount to pay, cash sends what was received and shows the change', async (t) => {
  const co = await counterCompany(env);
  priced(env, co.tenant);
  await openCash(env, co.token);
  const page = await counterPage(env, t, { token: co.token });
  const sent = recordSales(page);

  await addProduct(page, 'P1050');
  await page.keyboard.press('F8');
  await page.fill('#pdv_recebido', '5');
  assert.equal(await page.textContent('#pdv_status'), 'Falta receber R$\u00a05,50');
  await page.fill('#pdv_recebido', '20');
  assert.equal(await page.textContent('#pdv_troco'), 'R$\u00a09,50');
  assert.equal(await page.textContent('#pdv_status'), '');
  await page.selectOption('#pdv_forma', 'PIX');
  assert.equal(await page.inputValue('#pdv_recebido'), '10.50');
  assert.equal(await page.getAttribute('#pdv_recebido', 'readonly'), '');
  assert.equal(await page.textContent('#pdv_troco'), 'R$\u00a00,00');
  await page.click('#pdv_finalizar');
  await page.waitForSelector('.lm-sale-doc');
  assert.equal(sent.at(-1).valor_recebido, 10.5);
  assert.equal(sent.at(-1).forma_pagamento, 'PIX');

  // Back to the counter: a fresh sale in cash.
  await page.click('text=Voltar ao caixa');
  await addProduct(page, 'P1050');
  await pay(page, { forma: 'DINHEIRO', recebido: 20 });
  await page.waitForSelector('.lm-sale-doc');
  assert.equal(sent.at(-1).valor_recebido, 20);
  const doc = await page.textContent('.lm-sale-doc');
  assert.match(doc, /TOTALR\$\u00a010,50/);
  assert.match(doc, /PagamentoDINHEIRO/);
  assert.deepEqual(page.lmErrors, []);
});

test('finishing checks stop with their message; a refusal keeps the cart, and pressing again reuses the identifier', async (t) => {
  const co = await counterCompany(env);
  priced(env, co.tenant);
  const page = await counterPage(env, t, { token: co.token });
  const sent = recordSales(page);
  await addProduct(page, 'P1050');

  await pay(page, { forma: 'PRAZO' });
  assert.equal(await message(page), 'Identifique o cliente antes de registrar uma venda a prazo.');
  await pay(page, { forma: 'DINHEIRO', recebido: '10.49' });
  assert.equal(await message(page), 'Valor recebido menor que o total ou inválido.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pdv_recebido');
  assert.equal(sent.length, 0);

  // No shift open on the terminal: the outbox refuses before storing or sending.
  await pay(page, { forma: 'DINHEIRO', recebido: 11 });
  await until(async () => (await message(page)) === 'Abra e consulte o caixa com conexão antes de registrar vendas neste terminal.', { what: 'the closed-terminal refusal' });
  assert.equal(sent.length, 0);
  assert.equal((await outbox(page)).length, 0);
  // Offline too: the last status read said the terminal is closed.
  const startCloud = await stopCloud(env, t);
  await page.evaluate(() => { document.getElementById('pdv_msg').textContent = ''; });
  await page.click('#pdv_finalizar');
  await until(async () => (await message(page)) === 'Abra e consulte o caixa com conexão antes de registrar vendas neste terminal.', { what: 'the offline refusal' });
  assert.equal((await outbox(page)).length, 0);
  assert.equal(await page.evaluate(() => cart.length), 1);
  await startCloud();

  // The shift opens; meanwhile the product was removed from the catalogue: the cloud refuses.
  await openCash(env, co.token);
  companySql(env, co.tenant, 'DELETE FROM estoque_saldos WHERE produto_id = 101; DELETE FROM estoque_movimentos WHERE produto_id = 101; DELETE FROM produtos WHERE id = 101;');
  await page.click('#pdv_finalizar');
  await until(async () => (await message(page)) === 'Produto não encontrado: #101.', { what: 'the cloud refusal' });
  assert.deepEqual(await page.evaluate(() => cart.map((i) => i.produto_id)), [101]);
  assert.equal((await outbox(page)).length, 0, 'a refused sale leaves nothing waiting');
  assert.equal(await page.isDisabled('#pdv_finalizar'), false);
  assert.equal(await page.evaluate(() => lmPDVBusy), false);

  // Pressed again unchanged: the same identifier; with another discount: a new one.
  await page.click('#pdv_finalizar');
  await until(() => sent.length === 2, { what: 'the second send' });
  assert.equal(sent[1].client_operation_id, sent[0].client_operation_id);
  await page.fill('#pdv_desconto', '0.50');
  await page.click('#pdv_finalizar');
  await until(() => sent.length === 3, { what: 'the third send' });
  assert.notEqual(sent[2].client_operation_id, sent[0].client_operation_id);
  assert.equal(sent[2].desconto, 0.5);
  assert.deepEqual(Object.keys(sent[2]), ['credito_id', 'credito_valor', 'client_operation_id', 'unidade_id', 'deposito_id',
    'caixa_terminal_id', 'cliente_id', 'vendedor_id', 'forma_pagamento', 'desconto', 'valor_recebido', 'itens', 'offline_caixa_id']);
  assert.deepEqual(page.lmErrors, []);
});

test('customer and seller are kept between steps; a sale on credit terms and its document', async (t) => {
  const co = await counterCompany(env);
  priced(env, co.tenant);
  companySql(env, co.tenant, `INSERT INTO clientes (id, nome) VALUES (7, 'Maria Souza'), (8, 'José Lima');
    INSERT INTO vendedores (id, nome, unidade_id) VALUES (3, 'João Vendedor', 1), (4, 'Outra Loja', 2);`);
  await openCash(env, co.token);
  const page = await counterPage(env, t, { token: co.token });
  const sent = recordSales(page);
  await addProduct(page, 'P3000', 2);
  await page.click('text=Identificar cliente');
  assert.deepEqual(await page.$$eval('#pdv_vendedor option', (o) => o.map((x) => x.textContent)), ['Nenhum', 'João Vendedor']);
  assert.equal(await page.textContent('.lm-pdv-total-line'), 'Total: R$\u00a060,00');
  await page.selectOption('#pdv_cliente', '7');
  await page.selectOption('#pdv_vendedor', '3');
  await page.click('text=Voltar aos produtos');
  await page.click('.lm-pdv-tab >> text=2 · Cliente');
  assert.equal(await page.inputValue('#pdv_cliente'), '7');
  assert.equal(await page.inputValue('#pdv_vendedor'), '3');
  await page.click('text=Ir para pagamento · F8 >> nth=0');
  assert.match(await page.textContent('#lmPDVStage'), /Cliente: Maria Souza/);
  await page.selectOption('#pdv_forma', 'PRAZO');
  assert.equal(await page.textContent('#pdv_status'), 'A venda será registrada a prazo.');
  await page.fill('#pdv_desconto', '5');
  // The payment fields are remembered when the step changes.
  await page.click('text=Alterar cliente');
  await page.click('text=Ir para pagamento · F8 >> nth=0');
  assert.equal(await page.inputValue('#pdv_forma'), 'PRAZO');
  assert.equal(await page.inputValue('#pdv_desconto'), '5.00');
  await page.click('#pdv_finalizar');
  await page.waitForSelector('.lm-sale-doc');
  assert.equal(sent[0].valor_recebido, 55);
  assert.equal(sent[0].cliente_id, 7);
  assert.equal(sent[0].vendedor_id, 3);

  // The document carries the company's identity header (printed documents of the shell).
  const header = await page.textContent('.lm-sale-doc .lm-document-header');
  assert.match(header, /Empresa de teste/);
  assert.match(header, /Venda #\d+/);
  const doc = await page.textContent('.lm-sale-doc');
  for (const part of ['ClienteMaria Souza', 'VendedorJoão Vendedor', 'LojaLoja Matriz', 'DepósitoEstoque Matriz',
    'OrigemPDV', 'PagamentoPRAZO', 'StatusFINALIZADA', 'P3000Produto trinta2R$\u00a030,00R$\u00a060,00',
    'SubtotalR$\u00a060,00', 'DescontoR$\u00a05,00', 'TOTALR$\u00a055,00']) assert.ok(doc.includes(part), part);
  assert.match(await page.textContent('.lm-sale-info'), /Data\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}/);
  assert.equal(await page.isVisible('.actionbar.no-print >> text=Emitir NF-e'), true);

  // Printing, and back to the counter without a new history step.
  await page.evaluate(() => { window.__printed = 0; addEventListener('beforeprint', () => { window.__printed++; }); window.print = () => dispatchEvent(new Event('beforeprint')); });
  await page.click('text=Imprimir venda');
  assert.equal(await page.evaluate(() => window.__printed), 1);
  const length = await page.evaluate(() => history.length);
  await page.click('text=Voltar ao caixa');
  await page.waitForSelector('#pdv_busca');
  assert.equal(await page.evaluate(() => history.length), length);
  assert.deepEqual(await page.evaluate(() => [cart.length, lmPDV.cliente, lmPDV.vendedor, lmPDV.pdvDescontoGeral]), [0, null, null, 0]);
  assert.deepEqual(page.lmErrors, []);
});

test('exchange credit: only for its customer and unit, applied up to the total, online only', async (t) => {
  const co = await counterCompany(env);
  priced(env, co.tenant);
  companySql(env, co.tenant, `INSERT INTO clientes (id, nome) VALUES (7, 'Maria Souza'), (8, 'José Lima');
    INSERT INTO creditos_troca (id, cliente_id, unidade_id, valor_centavos, saldo_centavos) VALUES
      (40, 7, 1, 5000, 5000), (41, 7, 1, 5000, 0), (42, 7, 2, 5000, 5000);`);
  await openCash(env, co.token);
  const page = await counterPage(env, t, { token: co.token });
  await addProduct(page, 'P3000');
  await page.keyboard.press('F8');
  await page.click('text=Usar crédito de troca');
  await until(async () => (await toastTexts(page)).includes('Identifique o cliente antes de usar crédito de troca.'), { what: 'the warning' });

  await page.click('text=Alterar cliente');
  await page.selectOption('#pdv_cliente', '7');
  await page.keyboard.press('F8');
  for (const [answer, text] of [['41', 'Este crédito já foi utilizado.'], ['42', 'Este crédito não pertence ao cliente e à unidade selecionados.'],
    ['99', 'Crédito de troca não encontrado.'], ['../1', 'Crédito de troca não encontrado.']]) {
    page.lmAnswers.push(answer);
    await page.click('text=Usar crédito de troca');
    await until(async () => (await toastTexts(page)).includes(text), { what: text });
    await page.evaluate(() => document.getElementById('lm-toast-stack')?.remove());
  }
  assert.deepEqual(page.lmDialogs.at(-1), ['prompt', 'Número da devolução que gerou o crédito:']);
  assert.equal(await page.textContent('#pdv_credito'), 'Nenhum crédito aplicado.');

  page.lmAnswers.push('40');
  await page.click('text=Usar crédito de troca');
  await until(async () => (await page.textContent('#pdv_credito')) === 'Crédito #40: R$\u00a030,00 · restante a receber: R$\u00a00,00', { what: 'the credit line' });
  assert.equal(await page.textContent('#pdv_total'), 'R$\u00a00,00');
  await page.click('text=Remover crédito');
  assert.equal(await page.textContent('#pdv_credito'), 'Nenhum crédito aplicado.');
  assert.equal(await page.textContent('#pdv_total'), 'R$\u00a030,00');
  page.lmAnswers.push('40');
  await page.click('text=Usar crédito de troca');
  await until(async () => (await page.textContent('#pdv_total')) === 'R$\u00a00,00', { what: 'the credit again' });

  // Another customer: the credit applies nothing but is kept.
  await page.click('text=Alterar cliente');
  await page.selectOption('#pdv_cliente', '8');
  await page.keyboard.press('F8');
  assert.equal(await page.textContent('#pdv_credito'), 'Nenhum crédito aplicado.');
  assert.equal(await page.textContent('#pdv_total'), 'R$\u00a030,00');
  await page.click('text=Alterar cliente');
  await page.selectOption('#pdv_cliente', '7');
  await page.keyboard.press('F8');
  assert.equal(await page.textContent('#pdv_total'), 'R$\u00a00,00');

  // Without a network the credit cannot be used; the cart stays.
  await page.context().setOffline(true);
  await page.click('#pdv_finalizar');
  await until(async () => (await message(page)) === 'Crédito de troca exige conexão com o servidor.', { what: 'the offline refusal' });
  assert.equal(await page.evaluate(() => cart.length), 1);
  await page.context().setOffline(false);

  // Online it goes straight to the cloud, which takes the 30 from the credit.
  await page.click('#pdv_finalizar');
  await page.waitForSelector('.lm-sale-doc');
  const credit = await cloudCall(env, 'GET', '/loja/creditos/40', co.token);
  assert.equal(credit.json.saldo, 20);
  assert.equal((await outbox(page)).length, 0, 'a credit sale never enters the outbox');
  assert.deepEqual(page.lmErrors, []);
});

test('weighed goods: every amount sent is in whole cents, so the sale is recorded online and after being kept offline', async (t) => {
  const co = await counterCompany(env);
  await openCash(env, co.token);
  // The page clock stands still: the probe that delivers the kept sale runs when the test says.
  const page = await counterPage(env, t, { token: co.token, clock: true });
  const sent = recordSales(page);
  const weigh = async (kg) => {
    await page.fill('#pdv_qtd', kg);
    await scan(page, '2000000000015');  // Queijo Minas Frescal (kg), 42.90
  };
  const backToCounter = async () => {
    await page.click('text=Voltar ao caixa');
    await page.waitForSelector('#pdv_busca');
  };

  // 0.333 kg at 42.90 is 14.2857: PIX sends 14.29.
  await weigh('0.333');
  await pay(page, { forma: 'PIX' });
  await page.waitForSelector('.lm-sale-doc');
  assert.equal(sent.at(-1).valor_recebido, 14.29);
  assert.match(await page.textContent('.lm-sale-doc'), /TOTALR\$\u00a014,29/);

  // Cash: a discount typed with a third decimal is kept in cents; a fraction of a cent received,
  // or a line quantity with a fourth decimal, stops before anything is kept or sent.
  await backToCounter();
  await weigh('0.333');
  await page.keyboard.press('F8');
  await page.fill('#pdv_desconto', '0.555');
  await page.dispatchEvent('#pdv_desconto', 'change');
  assert.equal(await page.inputValue('#pdv_desconto'), '0.56');
  assert.equal(await page.textContent('#pdv_total'), 'R$\u00a013,73');
  await page.fill('#pdv_recebido', '20.005');
  await page.click('#pdv_finalizar');
  assert.equal(await message(page), 'Valor recebido menor que o total ou inválido.');
  // Typed into the cart line and F8 pressed at once: the quantity is taken on leaving the step.
  const lineQuantity = async (kg) => {
    await page.keyboard.press('F2');
    await page.locator('.lm-pdv-line-qty').fill(kg);
    await page.keyboard.press('F8');
    await page.waitForSelector('#pdv_finalizar');
    assert.equal(await page.evaluate(() => cart[0].quantidade), Number(kg));
  };
  await lineQuantity('0.3333');
  await page.fill('#pdv_recebido', '20');
  await page.click('#pdv_finalizar');
  assert.equal(await message(page), 'Revise as quantidades e os preços dos produtos.');
  assert.equal(sent.length, 1);
  await lineQuantity('0.333');
  await page.click('#pdv_finalizar');
  await page.waitForSelector('.lm-sale-doc');
  assert.deepEqual([sent.at(-1).desconto, sent.at(-1).valor_recebido], [0.56, 20]);
  assert.match(await page.textContent('.lm-sale-doc'), /TOTALR\$\u00a013,73/);

  // Card with the cloud stopped: kept here, then delivered by the next probe and recorded.
  await backToCounter();
  const startCloud = await stopCloud(env, t);
  await weigh('0.333');
  await pay(page, { forma: 'CARTAO' });
  await until(async () => (await toastTexts(page)).includes(SAVED), { what: 'the saved-here notice' });
  await startCloud();
  await page.clock.fastForward(30000);
  await until(async () => !/pendente/.test((await badge(page)).text), { what: 'the delivery' });
  const kept = (await outbox(page)).find((r) => r.body.forma_pagamento === 'CARTAO');
  assert.equal(kept.status, 'SINCRONIZADA');
  assert.equal(kept.body.valor_recebido, 14.29);
  const [shift] = await cashHistory(env, co.token);
  assert.deepEqual([shift.pix, shift.dinheiro, shift.cartao], [14.29, 13.73, 14.29]);
  assert.deepEqual(page.lmErrors, []);
});

test('the unit selector asks before leaving a sale; declined or while the sale is registered, unit and sale stay together', async (t) => {
  const co = await counterCompany(env);
  priced(env, co.tenant);
  await openCash(env, co.token);
  const page = await counterPage(env, t, { token: co.token });
  const sent = recordSales(page);
  const state = () => page.evaluate(() => [unidadeId, document.getElementById('unitSel').value, cart.length, Boolean(document.getElementById('lmPDVRoot'))]);
  await addProduct(page, 'P1050');

  // Declined: the unit, the selector and the sale stay as they were.
  page.lmAnswers.push(false);
  await page.selectOption('#unitSel', '2');
  assert.deepEqual(page.lmDialogs, [['confirm', 'Há uma venda em andamento. Sair do caixa e descartar os itens?']]);
  assert.deepEqual(await state(), [1, '1', 1, true]);
  assert.equal(await page.textContent('.lm-titlebar-unit'), 'Unidade: Loja Matriz');

  // While the sale is being registered the cashier is kept, and so is the unit; the sale is
  // recorded for the unit whose warehouse and terminal it names.
  const held = await holdNextAnswer(page, '/vendas');
  await pay(page, { forma: 'PIX' });
  assert.equal((await held.reached).status, 201);
  await page.selectOption('#unitSel', '2');
  assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Aguarde o registro da venda antes de sair do caixa.']);
  assert.deepEqual(await state(), [1, '1', 1, true]);
  held.release();
  await page.waitForSelector('.lm-sale-doc');
  assert.deepEqual(sent.map((b) => [b.unidade_id, b.deposito_id, b.caixa_terminal_id]), [[1, 1, 1]]);

  // Accepted: asked once, then the other unit's overview.
  await openCounter(page);
  await addProduct(page, 'P1050');
  const asked = page.lmDialogs.length;
  await page.selectOption('#unitSel', '2');
  await page.waitForSelector('#lmPDVRoot', { state: 'detached' });
  assert.deepEqual(page.lmDialogs.slice(asked), [['confirm', 'Há uma venda em andamento. Sair do caixa e descartar os itens?']]);
  assert.deepEqual((await state()).slice(0, 2), [2, '2']);
  assert.deepEqual(page.lmErrors, []);
});

test('a credit sale recorded while the session or unit changed is reported as recorded, and a second press records nothing', async (t) => {
  // Each case changes the session or the unit while the recorded sale's answer is on its way;
  // whether the counter is still on screen afterwards.
  const cases = [
    ['the cashier signs out and in again', async (page, co) => {
      await page.evaluate(() => sair());
      await page.click('.mk-actions >> text=Acessar sistema');
      await page.fill('#usuario', co.admin);
      await page.fill('#senha', PASSWORD);
      await page.click('#loginBtn');
      await until(() => page.evaluate(() => Boolean(token) && me !== null), { what: 'the new session' });
    }, false],
    ['the unit moves under the counter', (page) => page.evaluate(() => { unidadeId = 2; }), true],
  ];
  for (const [name, change, onScreen] of cases) {
    const co = await counterCompany(env);
    priced(env, co.tenant);
    companySql(env, co.tenant, `INSERT INTO clientes (id, nome) VALUES (7, 'Maria Souza');
      INSERT INTO creditos_troca (id, cliente_id, unidade_id, valor_centavos, saldo_centavos) VALUES (40, 7, 1, 5000, 5000);`);
    await openCash(env, co.token);
    const page = await counterPage(env, t, { token: co.token });
    const sent = recordSales(page);
    await addProduct(page, 'P3000');
    await page.click('text=Identificar cliente');
    await page.selectOption('#pdv_cliente', '7');
    await page.keyboard.press('F8');
    await page.selectOption('#pdv_forma', 'PIX');
    page.lmAnswers.push('40');
    await page.click('text=Usar crédito de troca');
    await until(async () => (await page.textContent('#pdv_total')) === 'R$\u00a00,00', { what: 'the credit' });

    const held = await holdNextAnswer(page, '/vendas');
    await page.click('#pdv_finalizar');
    const recorded = await held.reached;
    assert.equal(recorded.status, 201, JSON.stringify(recorded.json));
    await change(page, co);
    held.release();
    await until(() => page.evaluate(() => !lmPDVBusy), { what: 'the end of the sale' });

    const id = recorded.json.venda_id;
    const shown = await toastTexts(page);
    assert.ok(shown.includes(`Venda #${id} registrada.`), name + ': ' + shown.join(' | '));
    assert.ok(shown.includes('A empresa ou unidade mudou. Abra a tela novamente.'), name + ': ' + shown.join(' | '));
    assert.deepEqual(await page.evaluate(() => [cart.length, lmPDV.lmRetailCredit, lmPDV.lmRetailSaleAttempt]), [0, null, null], name);
    assert.equal(await page.isVisible('#lmPDVRoot'), onScreen, name);
    if (onScreen) assert.equal(await page.textContent('#pdv_notice'), `Venda #${id} registrada.`, name);

    // Pressing again records no second sale.
    await page.evaluate(() => finalizar());
    assert.equal(sent.length, 1, name);
    assert.equal(companySql(env, co.tenant, 'SELECT COUNT(*) FROM vendas').trim(), '1', name);
    assert.equal((await cloudCall(env, 'GET', '/loja/creditos/40', co.token)).json.saldo, 20, name);
    assert.deepEqual(page.lmErrors, [], name);
    await page.close();
  }
});
