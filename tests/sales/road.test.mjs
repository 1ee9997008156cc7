// The road of one sale, end to end, in Chromium through the real host and the real local cloud:
// confirmed online and its document opened; kept on this computer while the cloud is stopped;
// delivered once, into the shift in which it was made, when the cloud is back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, toastTexts } from '../lib/stack.mjs';
import { outbox, badge, until } from '../lib/offline.mjs';
import {
  counterCompany, counterPage, companySql, q, stopCloud, openCash, closeCash, cashHistory, cloudStock, scan, pay, recordSales, cloudCall, SAVED,
} from './counter.mjs';

const env = useRealStack();
const SUGAR = 2;          // "Açúcar Cristal 1 kg", 5.49, bar code 7896005800026
const SUGAR_CODE = '7896005800026';
const GUARD = 'Existem vendas locais pendentes deste caixa. Entre na conta que as registrou e confira a sincronização antes de fechar.';

// A page whose clock stands still: the 30-second probe runs only when the test moves time on.
async function pausedCounter(t, token) {
  return counterPage(env, t, { token, clock: true });
}

async function sellOnline(page) {
  await scan(page, SUGAR_CODE);
  await pay(page, { recebido: 10 });
  await page.waitForSelector('.lm-sale-doc');
  return Number((await page.textContent('.lm-titlebar h1')).replace('Venda #', ''));
}

// Back to the counter from the document, reading its lists afresh while the cloud answers.
async function backToCounter(page) {
  await page.click('text=Voltar ao caixa');
  await page.waitForSelector('#pdv_busca');
}

async function sellOffline(page, times = 2) {
  for (let i = 0; i < times; i++) await scan(page, SUGAR_CODE);
  await pay(page, { recebido: 20 });
  await until(async () => (await toastTexts(page)).includes(SAVED), { what: 'the saved-here notice' });
  // A fresh, empty sale on the reopened screen.
  await page.waitForSelector('#pdv_busca');
  assert.deepEqual(await page.evaluate(() => cart.length), 0);
}

test('online, then offline with the cloud stopped, then delivered once by the next probe', async (t) => {
  const co = await counterCompany(env);
  const shift = await openCash(env, co.token, { valor: 100 });
  const stockBefore = await cloudStock(env, co.token, SUGAR);
  const page = await pausedCounter(t, co.token);
  const sent = recordSales(page);

  // Online: confirmed at once, the document opens.
  const saleId = await sellOnline(page);
  assert.ok(saleId > 0);
  assert.ok((await toastTexts(page)).includes(`Venda #${saleId} registrada.`));
  assert.match(await page.textContent('.lm-sale-doc'), /Açúcar Cristal 1 kg/);
  assert.match(await page.textContent('.lm-sale-doc'), /Consumidor/);

  // The cloud stops: the host answers offline; the sale is kept here.
  await backToCounter(page);
  const startCloud = await stopCloud(env, t);
  await sellOffline(page, 2);
  assert.match((await badge(page)).text, /1 venda\(s\) pendente\(s\)/);
  const [record] = (await outbox(page)).filter((r) => r.status !== 'SINCRONIZADA');
  assert.equal(record.body.offline_caixa_id, shift, 'bound to the shift open on the terminal');
  // Product lists read through the gateway show the stock net of the waiting sale.
  const listed = await page.evaluate(async () => (await api('/produtos?unidade_id=1')).find((p) => p.id === 2).estoque_nuvem);
  assert.equal(listed, stockBefore - 1 - 2);

  // The cloud is back, but this page has not probed yet: closing the shift is refused here.
  await startCloud();
  await page.evaluate(() => abrir('caixa', 'Caixa'));
  await page.waitForSelector('#cf_dinheiro');
  await page.fill('#cf_dinheiro', '105.49');
  await page.fill('#cf_pix', '0');
  await page.fill('#cf_cartao', '0');
  await page.click('text=Conferir valores');
  await page.waitForSelector('#lm-cf-confirm:not([disabled])');
  await page.click('#lm-cf-confirm');
  await until(async () => (await toastTexts(page)).includes(GUARD), { what: 'the guard refusal' });
  assert.ok(await page.$('#lm-modal-v28'), 'the check stays open');
  assert.equal(await page.textContent('#lm-cf-confirm'), 'Confirmar fechamento');
  assert.equal((await cashHistory(env, co.token))[0].total_vendas, 5.49);

  // The next probe delivers the sale once, into its shift; the badge clears.
  await page.clock.fastForward(30000);
  await until(async () => !/pendente/.test((await badge(page)).text), { what: 'the badge to clear' });
  const [row] = await cashHistory(env, co.token);
  assert.equal(row.id, shift);
  assert.equal(row.dinheiro, 16.47);
  assert.equal(await cloudStock(env, co.token, SUGAR), stockBefore - 3);
  const delivered = (await outbox(page)).find((r) => r.id === record.id);
  assert.equal(delivered.status, 'SINCRONIZADA');
  assert.equal(delivered.attempts, 2);
  // Once: one sale under its identifier, and a synchronisation by hand sends nothing more.
  const recorded = () => companySql(env, co.tenant,
    `SELECT COUNT(*) FROM vendas WHERE client_operation_id = ${q(record.body.client_operation_id)}`).trim();
  assert.equal(recorded(), '1');
  const posts = sent.length;
  await page.evaluate(() => window.LMOffline.sync(true));
  assert.equal(sent.length, posts);
  assert.equal(recorded(), '1');

  // The delivered sale changed the shift since the check: the same confirmation is refused with
  // the service's reason, and the new check shows the cash the shift now expects.
  await page.click('#lm-cf-confirm');
  await page.waitForSelector('#lm-cf-recheck');
  assert.equal(await page.textContent('#lm-modal-v28 .lm-cf-refused'),
    'O caixa teve vendas ou movimentos depois da conferência. Confira o caixa novamente.');
  assert.equal((await cashHistory(env, co.token))[0].status, 'ABERTO');
  await page.click('#lm-cf-recheck');
  await page.waitForSelector('#lm-cf-confirm');
  assert.equal(await page.textContent('.lm-cf-table tr:nth-child(2) td:nth-child(2)'), 'R$\u00a0116,47');
  // Counted again, the close records a check that agrees with the shift's records.
  await page.click('text=Voltar e ajustar');
  await page.fill('#cf_dinheiro', '116.47');
  await page.click('text=Conferir valores');
  await page.waitForSelector('#lm-cf-confirm:not([disabled])');
  await page.click('#lm-cf-confirm');
  await page.waitForSelector('text=Conferência de fechamento — Caixa #' + shift);
  const stored = await cloudCall(env, 'GET', '/caixa/conferencia/' + shift, co.token);
  assert.equal(stored.json.conferencia.esperados.DINHEIRO, 116.47);
  assert.ok((await toastTexts(page)).includes('Caixa fechado com conferência registrada.'));
  assert.deepEqual(page.lmErrors, []);
});

test('a sale delivered after its shift was closed elsewhere goes into that shift, not the one open now', async (t) => {
  const co = await counterCompany(env);
  const morning = await openCash(env, co.token, { valor: 50 });
  const page = await pausedCounter(t, co.token);
  await sellOnline(page);
  await backToCounter(page);

  const startCloud = await stopCloud(env, t);
  await sellOffline(page, 1);
  await startCloud();

  // Another computer closes the morning and opens the afternoon meanwhile.
  await closeCash(env, co.token, morning, { dinheiro: 55.49 });
  const afternoon = await openCash(env, co.token, { valor: 20 });

  await page.clock.fastForward(30000);
  await until(async () => !/pendente/.test((await badge(page)).text), { what: 'the badge to clear' });
  const rows = await cashHistory(env, co.token);
  const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
  assert.equal(byId[morning].dinheiro, 10.98);
  assert.equal(byId[morning].status, 'FECHADO');
  assert.equal(byId[afternoon].total_vendas, 0);
  assert.deepEqual(page.lmErrors, []);
});
