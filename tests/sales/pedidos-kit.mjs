// What the sales-order tests share: orders made straight on the cloud service, the sales centre
// opened and its rows read and selected, its toolbar pressed, and the finalisation modal.
import assert from 'node:assert/strict';
import { until } from '../lib/offline.mjs';
import { companySql } from './counter.mjs';

export const SUGAR = 2;   // "Açúcar Cristal 1 kg", 5.49, bar code 7896005800026
export const CHEESE = 6;  // sold by the kilo at 42.90

export function orderBody(overrides = {}) {
  return {
    unidade_id: 1, cliente_id: null, vendedor_id: null, forma_pagamento: 'DINHEIRO', desconto: 0,
    observacao: '', observacao_interna: '',
    itens: [{ produto_id: SUGAR, quantidade: 3, preco: 9.99, desconto: 3 }],
    ...overrides,
  };
}

export async function makeOrder(env, token, overrides = {}) {
  const r = await env.cloud.call('POST', '/pedidos-venda', { token, body: orderBody(overrides) });
  assert.equal(r.status, 201, JSON.stringify(r.json));
  return r.json.id;
}

export async function readOrder(env, token, id) {
  const r = await env.cloud.call('GET', '/pedidos-venda/' + id, { token });
  assert.equal(r.status, 200, JSON.stringify(r.json));
  return r.json;
}

// One number of the company's database.
export function sqlNumber(env, tenant, sql) {
  return Number(companySql(env, tenant, sql).trim());
}

// The sales centre through navigation, its list drawn.
export async function openCentre(page) {
  await page.evaluate(() => { const t = document.getElementById('pv_tabela'); if (t) t.dataset.lmOld = '1'; });
  await page.evaluate(() => abrir('pedidos', 'Pedidos de Venda'));
  await page.waitForSelector('#pv_tabela:not([data-lm-old]) table.neg-table');
}

// The rows drawn: [mark, tipo, nº, data, origem, cliente, vendedor, loja, pagamento, total, status].
export function centreRows(page) {
  return page.$$eval('#pv_tabela tbody tr:not(.lm-empty-row)', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
}

export async function selectRow(page, tipo, id) {
  const rows = await centreRows(page);
  const i = rows.findIndex((r) => r[1] === tipo && r[2] === String(id));
  assert.ok(i >= 0, `${tipo} #${id} listed`);
  await page.locator('#pv_tabela tbody tr').nth(i).click();
}

export async function press(page, label) {
  await page.click(`#conteudo .toolbar button:text-is("${label}")`);
}

// The dialogs raised by action, as [type, message], once at least count of them came.
export async function dialogsOf(page, action, count = 1) {
  const before = page.lmDialogs.length;
  await action();
  await until(() => page.lmDialogs.length >= before + count, { what: `${count} dialog(s)` });
  return page.lmDialogs.slice(before);
}

// "Finalizar / Receber" on the selected order, up to the modal.
export async function openFinalisation(page) {
  await press(page, 'Finalizar / Receber');
  await page.waitForSelector('#lm-modal-v28 #pv_fin_ok');
}

// Waits until the page shows an alert whose text passes test.
export async function alerted(page, text) {
  await until(() => page.lmDialogs.some(([type, message]) => type === 'alert' && message === text), { what: `the alert "${text}"` });
}
