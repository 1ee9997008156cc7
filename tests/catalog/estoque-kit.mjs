// What the stock tests share: the stock screens opened and read, their reloads awaited, the
// count's prompt answered, and balances read straight from the cloud service.
import assert from 'node:assert/strict';
import { until } from '../lib/offline.mjs';
import { cloudCall } from '../sales/counter.mjs';

// Opens a screen by its key and waits for the element its table is drawn into.
export async function open(page, key, title, selector) {
  await page.evaluate(([k, tt]) => abrir(k, tt), [key, title]);
  await page.waitForSelector(selector);
}

// Requests the page sends to a path, as URLSearchParams (GET) or parsed bodies (POST).
export function recordRequests(page, pathname) {
  const seen = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname === pathname) seen.push(r.method() === 'GET' ? url.searchParams : r.postDataJSON());
  });
  return seen;
}

// The body rows of the first data table in the element, each as its cells' texts.
export function tableRows(page, selector) {
  return page.$$eval(`${selector} table.neg-table tbody tr:not(.lm-empty-row)`,
    (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent.trim())));
}

// Waits until the element is drawn anew by action (its old content is marked first).
export async function redrawn(page, selector, action) {
  await page.evaluate((s) => { const el = document.querySelector(s); if (el && el.firstElementChild) el.firstElementChild.dataset.lmOld = '1'; }, selector);
  await action();
  await page.waitForFunction((s) => { const el = document.querySelector(s); return el && el.firstElementChild && !el.firstElementChild.dataset.lmOld; }, selector);
}

// Clicks and waits until the page has shown n more dialogs (answered by the page's handler).
export async function clickForDialogs(page, selector, n = 1) {
  const before = page.lmDialogs.length;
  await page.click(selector);
  await until(() => page.lmDialogs.length >= before + n, { what: 'the dialogs' });
  await page.evaluate(() => 0);
}

export async function stockOf(env, token, product, warehouse = 1, unit = 1) {
  const r = await cloudCall(env, 'GET', `/estoque?unidade_id=${unit}&deposito_id=${warehouse}&produto_id=${product}`, token);
  assert.equal(r.status, 200, JSON.stringify(r.json));
  return r.json[0].quantidade;
}

export const nbsp = (text) => text.replace(/\u00a0/g, ' ');

// The cells of the count row of the product, as shown.
export function countRow(page, id) {
  return page.$eval(`#inv_tabela [data-inv-id="${id}"]`, (m) => [...m.closest('tr').cells].map((c) => c.textContent.trim()));
}

// Answers the count's prompt (or the alert) with answer and waits for the dialogs the press brings.
export async function informCount(page, answer, dialogs = 1) {
  const before = page.lmDialogs.length;
  page.lmAnswers.push(answer);
  await page.click('text=Informar contagem');
  await until(() => page.lmDialogs.length >= before + dialogs, { what: 'the dialogs' });
  await page.evaluate(() => 0);
}
