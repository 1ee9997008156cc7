// A data table of thousands of rows draws them a slice at a time; sorting and paper still cover
// every row.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage } from '../lib/stack.mjs';

const env = useRealStack();
const ROWS = 2345;  // above the size the kit slices, not a multiple of the slice

// Rows i = 0..ROWS-1: ID i+1, a name whose order is the reverse of the ids, a money amount that
// runs the other way, a status and an escaped payload. Given as cells, or as records with the
// formatter that makes their cells (window.lmFormatted counts its calls).
const FORMS = ['cells', 'formatter'];
async function drawLarge(page, rows = ROWS, form = 'cells') {
  return page.evaluate(({ n, form }) => {
    window.lmFormatted = 0;
    const cells = (i) => {
      window.lmFormatted += 1;
      return [i + 1, esc(`Item ${String(n - i).padStart(5, '0')} & <b>`), moneyBR((i % 97) * 10 + i / 1000), i % 2 ? 'ATIVO' : 'INATIVO'];
    };
    const records = Array.from({ length: n }, (_, i) => i);
    document.getElementById('conteudo').innerHTML = form === 'cells'
      ? negTable(['ID', 'Produto', 'Preço', 'Status'], records.map(cells))
      : negTable(['ID', 'Produto', 'Preço', 'Status'], records, cells);
  }, { n: rows, form });
}
const formatted = (page) => page.evaluate(() => window.lmFormatted);

const ids = (page) => page.$$eval('#conteudo tbody tr', (trs) => trs.map((tr) => Number(tr.cells[0].textContent)));
const moreText = (page) => page.textContent('#conteudo .lm-table-more span').catch(() => null);

test('a large table shows its first slice; "Mostrar mais" adds the next until all rows are drawn', async (t) => {
  const { page } = await signedInPage(env, t);
  for (const form of FORMS) await t.test(form, () => firstSlices(page, form));
});

async function firstSlices(page, form) {
  await drawLarge(page, ROWS, form);
  // A formatter is asked only for the rows drawn.
  if (form === 'formatter') assert.equal(await formatted(page), 500);
  assert.match(await page.textContent('#conteudo caption'), /^2345 registros /);
  let shown = await ids(page);
  assert.deepEqual(shown, Array.from({ length: 500 }, (_, i) => i + 1));
  assert.equal(await moreText(page), 'Mostrando 500 de 2345 registros');
  assert.equal(await page.textContent('#conteudo tbody tr:first-child td:nth-child(2)'), 'Item 02345 & <b>');
  assert.equal(await page.$$eval('#conteudo tbody .lm-status-good', (e) => e.length), 250);

  for (const expected of [1000, 1500, 2000, 2345]) {
    await page.click('#conteudo .lm-table-more button');
    shown = await ids(page);
    assert.equal(shown.length, expected);
  }
  assert.deepEqual(shown, Array.from({ length: ROWS }, (_, i) => i + 1));
  assert.equal(await page.$('#conteudo .lm-table-more'), null, 'the button goes once every row is drawn');
  if (form === 'formatter') assert.equal(await formatted(page), ROWS, 'each row formatted once');
  assert.deepEqual(page.lmErrors, []);
}

test('sorting a large table orders every row, drawn or not, and keeps the rows drawn so far', async (t) => {
  const { page } = await signedInPage(env, t);
  for (const form of FORMS) await t.test(form, () => sorting(page, form));
});

async function sorting(page, form) {
  await drawLarge(page, ROWS, form);
  const sortBy = (name) => page.click(`#conteudo th button[title="Ordenar por ${name}"]`);

  // The names run against the ids: ascending by name starts from the last id, never drawn before.
  await sortBy('Produto');
  let shown = await ids(page);
  assert.deepEqual(shown, Array.from({ length: 500 }, (_, i) => ROWS - i));
  await sortBy('Produto');  // descending: back to the first ids
  assert.deepEqual(await ids(page), Array.from({ length: 500 }, (_, i) => i + 1));

  // Money by its value across all rows, as the same rows sorted here in Node.
  await page.click('#conteudo .lm-table-more button');
  await sortBy('Preço');
  shown = await ids(page);
  assert.equal(shown.length, 1000, 'as many rows as were drawn');
  const value = (id) => ((id - 1) % 97) * 10 + (id - 1) / 1000;
  const all = Array.from({ length: ROWS }, (_, i) => i + 1).sort((a, b) => value(a) - value(b));
  assert.deepEqual(shown, all.slice(0, 1000));
  assert.equal(await page.getAttribute('#conteudo th:nth-child(3)', 'aria-sort'), 'ascending');

  // Numbers by the value given; after "Mostrar mais" the following rows of the same order.
  await sortBy('ID');
  await sortBy('ID');
  await page.click('#conteudo .lm-table-more button');
  assert.deepEqual(await ids(page), Array.from({ length: 1500 }, (_, i) => ROWS - i));
  if (form === 'formatter') assert.equal(await formatted(page), ROWS, 'sorting formats each row once');
  assert.deepEqual(page.lmErrors, []);
}

test('printing a large table draws all its rows; a small table is drawn whole with no button', async (t) => {
  const { page } = await signedInPage(env, t);
  for (const form of FORMS) await t.test(form, () => printing(page, form));
});

async function printing(page, form) {
  await drawLarge(page, ROWS, form);
  await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  assert.deepEqual(await ids(page), Array.from({ length: ROWS }, (_, i) => i + 1));
  assert.equal(await page.$('#conteudo .lm-table-more'), null);

  await drawLarge(page, 1000, form);
  assert.deepEqual(await ids(page), Array.from({ length: 1000 }, (_, i) => i + 1));
  assert.equal(await page.$('#conteudo .lm-table-more'), null);
  assert.equal(await page.$('#conteudo table[data-lm-table]'), null);
  assert.deepEqual(page.lmErrors, []);
}
