// What the payables and receivables tests share: the lists opened from the menu, their rows,
// cards and ticks read and pressed, the forms filled and saved, the dialogs they raise, and
// accounts made and moved straight on the cloud service as another computer would.
import { openFresh, nextToast } from '../lib/stack.mjs';
import { conta, detalhe, baixaParcial, quitar, cancelar, spDay, addDays, dialogsAfter } from './overview-kit.mjs';

export { setClocks } from './overview-kit.mjs';

// Text as shown, with the no-break spaces of money written as plain ones.
export const plain = (text) => String(text).replace(/\u00a0/g, ' ');

// The São Paulo calendar day `days` from now, as AAAA-MM-DD (the service's "today").
export const daySP = (days = 0) => addDays(spDay(Date.now()), days);

export const br = (iso) => (iso ? `${iso.slice(8, 10)}/${iso.slice(5, 7)}/${iso.slice(0, 4)}` : '-');

export const LABEL = { DESPESA: 'Contas a pagar', RECEITA: 'Contas a receber' };

export function openList(page, tipo = 'DESPESA') {
  return openFresh(page, 'Financeiro', LABEL[tipo], '.lm-fin-list table');
}

// Runs action and waits until the list is drawn anew.
export async function redrawn(page, action) {
  await page.evaluate(() => { const l = document.querySelector('.lm-fin-list'); if (l) l.dataset.lmOld = '1'; });
  await action();
  await page.waitForSelector('.lm-fin-list:not([data-lm-old])');
}

// The list's rows as their cells' texts (the tick column left out), in the order shown.
export async function rows(page) {
  const cells = await page.$$eval('.lm-fin-list tbody tr:not(.lm-empty-row)', (trs) => trs.map((tr) => [...tr.cells].slice(1).map((c) => c.textContent)));
  return cells.map((r) => r.map(plain));
}

// The row of account id: { ID, Fornecedor/Cliente, Documento, ..., Situação } by header.
export async function rowOf(page, id) {
  const [headers, cells] = await page.evaluate((wanted) => {
    const table = document.querySelector('.lm-fin-list table');
    const hs = [...table.tHead.rows[0].cells].map((c) => c.textContent.replace(/\s*[↕↑↓]$/, ''));
    const tr = [...table.tBodies[0].rows].find((r) => r.cells[1] && r.cells[1].textContent === String(wanted));
    return [hs, tr ? [...tr.cells].map((c) => c.textContent) : null];
  }, id);
  if (!cells) return null;
  return Object.fromEntries(headers.map((h, i) => [h, plain(cells[i])]).slice(1));
}

export async function cards(page) {
  const list = await page.$$eval('#conteudo .neg-card', (cs) => cs.map((c) => [c.querySelector('.lab').textContent, c.querySelector('.val').textContent]));
  return Object.fromEntries(list.map(([l, v]) => [l, plain(v)]));
}

export async function tick(page, id, on = true) {
  const box = `.lm-fin-list input[aria-label="Selecionar conta #${id}"]`;
  if (on) await page.check(box);
  else await page.uncheck(box);
}

export function toolbar(page, label) {
  return page.click(`#conteudo .lm-fin-actions button:text-is("${label}")`);
}

// Ticks the account and presses an action; waits for the modal when a form opens.
export async function act(page, id, label, { form = true } = {}) {
  await page.evaluate(() => { const m = document.getElementById('lm-modal-v28'); if (m) m.dataset.lmOld = '1'; });
  await tick(page, id);
  await toolbar(page, label);
  if (form) await page.waitForSelector('#lm-modal-v28:not([data-lm-old]) .modalfoot');
}

export async function fill(page, values) {
  for (const [id, value] of Object.entries(values)) await page.fill('#' + id, value);
}

// The next n dialogs an action raises (alert, confirm) as [type, message], once answered.
export async function dialogsOf(page, action, n) {
  const before = page.lmDialogs.length;
  await action();
  return (await dialogsAfter(page, before, n)).slice(0, n);
}

export const dialogOf = async (page, action) => (await dialogsOf(page, action, 1))[0];

// The modal's cards and the notice over them.
export async function modalCards(page) {
  const list = await page.$$eval('#lm-modal-v28 .neg-card', (cs) => cs.map((c) => [c.querySelector('.lab').textContent, c.querySelector('.val').textContent]));
  return Object.fromEntries(list.map(([l, v]) => [l, plain(v)]));
}

// The writes the page sends under /financeiro-v28: { method, path, body }.
export function sentWrites(page) {
  const sent = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (r.method() !== 'GET' && path.startsWith('/financeiro-v28')) sent.push({ method: r.method(), path, body: r.postDataJSON() });
  });
  return sent;
}

// ---- the cloud service, called straight ------------------------------------------------------

export async function cloud(env, company, method, path, body) {
  const r = await env.cloud.call(method, path, { token: company.token, body });
  if (r.status >= 300) throw new Error(`${method} ${path} → ${r.status} ${JSON.stringify(r.json)}`);
  return r.json;
}

// Accounts made and moved as the overview's tests make them; a payable unless told.
export const account = (env, company, fields = {}) => conta(env, company.token, { tipo: 'DESPESA', valor: 100, ...fields });
export const detail = (env, company, id) => detalhe(env, company.token, id);
export const settle = (env, company, id, principal, extra) => baixaParcial(env, company.token, id, principal, extra);
export const payOff = (env, company, id) => quitar(env, company.token, id);
export const cancel = (env, company, id) => cancelar(env, company.token, id);

export { nextToast };
