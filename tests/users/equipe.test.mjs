// A cashier's day, in two browser windows through the real host and the local cloud service:
// the administrator makes the cashier on the users screen with only the counter and the cash
// register; the cashier, in a second browser, sees only those menu entries and sells; the cloud
// refuses them the finance routes, the other store and the hours outside their window; switched
// off by the administrator, their open window is signed out at its next request.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, drawnMenu, clickMenu, setCloudClock, PASSWORD } from '../lib/stack.mjs';
import { openCash, openCounter, scan, pay, cloudCall } from '../sales/counter.mjs';
import { openUsers, press, redrawnAfter, fillUser, rowOf, signedOut, signInAgain, waitForScreen, saoPauloToday } from './users-kit.mjs';

const env = useRealStack();
const SUGAR_CODE = '7896005800026';  // "Açúcar Cristal 1 kg", 5.49
const COUNTER_AND_CASH = ['pdv_vender', 'caixa_ver', 'caixa_abrir', 'caixa_fechar', 'caixa_movimentar'];
const FORBIDDEN = 'Você não tem permissão para esta operação.';
const HOURS = 'Acesso permitido somente das 08:00 às 18:00 (horário de Brasília).';

// A request of the cashier's window: the cash register screen opened from the menu.
const nextRequest = (page) => clickMenu(page, 'Vendas', 'Caixa');

test('a cashier with only the counter and the cash register, from creation to being switched off', async (t) => {
  setCloudClock(saoPauloToday('10:00'));
  const { company, page: admin } = await signedInPage(env, t);

  // The administrator makes the cashier and leaves them only the counter and the cash register.
  const usuario = 'carla-' + Date.now();
  await openUsers(admin);
  await admin.click('text=Novo usuário');
  await fillUser(admin, { nome: 'Carla Caixa', usuario, senha: PASSWORD, perfil: 'CAIXA', unidade: 1, inicio: '08:00', fim: '18:00' });
  await redrawnAfter(admin, () => admin.click('#lm-usr-save'));
  await press(admin, usuario, 'Permissões detalhadas');
  await admin.waitForSelector('#lm-modal-v28 .lm-usr-perms');
  await admin.click('text=Desmarcar tudo');
  for (const key of COUNTER_AND_CASH) await admin.check(`input[data-lm-perm="${key}"]`);
  await admin.click('#lm-usr-save');
  await admin.waitForFunction(() => !document.getElementById('lm-modal-v28'));
  await openCash(env, company.token);

  // The cashier, in a browser of their own: the counter and the cash register only, one store.
  const { page } = await signedInPage(env, t, { company, as: usuario });
  assert.deepEqual(await page.evaluate(() => Object.keys(perms).sort()), [...COUNTER_AND_CASH].sort());
  assert.deepEqual(await drawnMenu(page), {
    Vendas: ['Frente de Caixa', 'Caixa', 'Histórico de caixas'], Financeiro: ['Controle de caixa', 'Histórico de caixas'],
  });
  assert.equal(await page.isVisible('#unitBox'), false);

  // Sells.
  await openCounter(page);
  await scan(page, SUGAR_CODE);
  await pay(page, { recebido: 10 });
  await page.waitForSelector('.lm-sale-doc');
  const saleId = Number((await page.textContent('.lm-titlebar h1')).replace('Venda #', ''));
  assert.equal((await cloudCall(env, 'GET', `/vendas/${saleId}`, company.token)).json.cabecalho.total, 5.49);

  // A finance screen called directly: the cloud refuses, the screen shows its word.
  await page.evaluate(() => { financeiro('Contas a pagar', 'pagar'); });
  await page.waitForSelector('#conteudo .lm-error');
  assert.equal(await page.textContent('#conteudo .lm-error'), FORBIDDEN);
  const token = await page.evaluate(() => token);
  for (const path of ['/financeiro-v28/contas?unidade_id=1&tipo=PAGAR', '/fluxo-v28?unidade_id=1', '/usuarios']) {
    const refused = await cloudCall(env, 'GET', path, token);
    assert.deepEqual([refused.status, refused.json.detail], [403, FORBIDDEN], path);
  }

  // The other store is refused, through the page and straight on the cloud.
  const other = await page.evaluate(() => api('/produtos?unidade_id=2').then(() => 'aceito', (e) => e.message));
  assert.equal(other, 'Você não tem acesso a esta unidade.');
  const sale = await cloudCall(env, 'POST', '/vendas', token, { client_operation_id: crypto.randomUUID(), unidade_id: 2, caixa_terminal_id: 2,
    deposito_id: 2, forma_pagamento: 'DINHEIRO', itens: [{ produto_id: 2, quantidade: 1, preco: 5.49 }] });
  assert.deepEqual([sale.status, sale.json.detail], [403, 'Você não tem acesso a esta unidade.']);

  // After 18:00 the open window is signed out at its next request, and cannot sign in again.
  setCloudClock(saoPauloToday('18:01'));
  await nextRequest(page);
  assert.deepEqual(await signedOut(page), { message: HOURS, token: null });
  await signInAgain(page, usuario, PASSWORD);
  await page.waitForFunction((m) => document.getElementById('loginMsg').textContent === m, HOURS);
  setCloudClock(saoPauloToday('09:00'));
  await signInAgain(page, usuario, PASSWORD);
  await waitForScreen(page);

  // Switched off by the administrator: the cashier's window goes at its next request.
  await redrawnAfter(admin, () => press(admin, usuario, 'Ativar / Desativar'));
  assert.equal((await rowOf(admin, usuario))[7], 'NÃO');
  await nextRequest(page);
  assert.deepEqual(await signedOut(page), { message: 'Usuário desativado. Procure o administrador da empresa.', token: null });
  assert.equal(await page.isVisible('#app'), false);
  assert.deepEqual(page.lmErrors, []);
});
