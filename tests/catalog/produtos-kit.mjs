// What the catalogue's browser tests share: the screen opened from the menu, rows read and their
// buttons pressed, the product form opened, filled and saved, and the writes the page sends.
import { openFresh, nextToast } from '../lib/stack.mjs';

// Text as shown, with the no-break spaces of money written as plain ones.
export const plain = (text) => String(text).replace(/\u00a0/g, ' ');

export function catalogue(page, group = 'Cadastros') {
  return openFresh(page, group, 'Produtos', '.lm-prod-list table');
}

// The cells of the listed row whose column `column` reads `text` (waits for it).
export async function rowOf(page, text, column = 1) {
  const handle = await page.waitForFunction(([t, c]) => {
    const row = [...document.querySelectorAll('.lm-prod-list tbody tr')].find((r) => r.cells[c] && r.cells[c].textContent === t);
    return row && [...row.cells].map((cell) => cell.textContent);
  }, [text, column]);
  return (await handle.jsonValue()).map(plain);
}

// Presses a button of the row whose code is `code`.
export async function clickRow(page, code, label) {
  await rowOf(page, code);
  await page.evaluate(([c, l]) => {
    const row = [...document.querySelectorAll('.lm-prod-list tbody tr')].find((r) => r.cells[1].textContent === c);
    const button = [...row.querySelectorAll('button')].find((b) => b.textContent === l);
    if (!button) throw new Error(`no ${l} on ${c}`);
    button.click();
  }, [code, label]);
}

// Runs action, waits for a newly opened product form and for what runs after it is drawn.
export async function openForm(page, action) {
  await page.evaluate(() => { const m = document.getElementById('lm-modal-v28'); if (m) m.dataset.lmOld = '1'; });
  await action();
  await page.waitForFunction(() => { const m = document.getElementById('lm-modal-v28'); return m && !m.dataset.lmOld && document.getElementById('pp_nome'); });
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

// Types into the form's fields, each on its own tab as the user would reach it.
export async function fill(page, values) {
  for (const [id, value] of Object.entries(values)) {
    await page.evaluate((field) => prodTabV28(document.getElementById(field).closest('.lm-prod-tab').id.slice('ptab_'.length)), id);
    await page.fill('#' + id, value);
  }
  await page.evaluate(() => prodTabV28('car'));
}

// Saves the form; gives the notice and returns once the list is drawn again.
export async function save(page) {
  await page.evaluate(() => { document.querySelector('.lm-prod-list').dataset.lmOld = '1'; });
  const notice = await nextToast(page, () => page.click('#lm-prod-save'));
  await page.waitForFunction(() => document.querySelector('.lm-prod-list:not([data-lm-old])'));
  return notice.map(plain);
}

// The writes the page sends to paths beginning with prefix: { method, path, body }.
export function sentBodies(page, prefix = '/produtos-v28') {
  const sent = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (r.method() !== 'GET' && path.startsWith(prefix)) sent.push({ method: r.method(), path, body: r.postDataJSON() });
  });
  return sent;
}

// The browser's print dialog is not opened; each call is counted. printFirstPage prints the page
// as it stands, with the browser's before- and after-print events.
export function stubPrint(page) {
  return page.evaluate(() => { window.lmPrints = 0; window.print = () => { window.lmPrints++; }; });
}
