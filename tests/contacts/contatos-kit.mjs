// What the customer and supplier tests share: the two kinds as the screens show them, the list
// opened from the menu, rows read and selected, the form opened, filled and saved, records made
// straight on the cloud service, and the writes the page sends.
import assert from 'node:assert/strict';
import { openFresh, nextToast } from '../lib/stack.mjs';
import { plain, sentBodies } from '../catalog/produtos-kit.mjs';
import { companySql, openCounter, addProduct, pay } from '../sales/counter.mjs';

export { plain, sentBodies };

// Per kind: the menu place, the words the screens use, the history's path and columns.
export const KINDS = {
  clientes: {
    menu: ['Cadastros', 'Clientes'], title: 'Clientes', noun: 'cliente', novo: 'Novo cliente', column: 'Cliente', history: 'Vendas',
    placeholder: 'Digite nome, iniciais, CPF/CNPJ ou telefone', perm: 'clientes_ver', create: 'clientes_cadastrar',
    headers: ['', 'ID', 'Cliente', 'Documento', 'Telefone', 'Celular', 'E-mail', 'Cidade', 'Limite', 'Vendedor', 'Ativo'],
  },
  fornecedores: {
    menu: ['Estoque', 'Fornecedores'], title: 'Fornecedores', noun: 'fornecedor', novo: 'Novo fornecedor', column: 'Fornecedor',
    history: 'Compras', placeholder: 'Digite nome, iniciais, CNPJ ou telefone', perm: 'fornecedores_ver', create: 'fornecedores_cadastrar',
    headers: ['', 'ID', 'Fornecedor', 'Documento', 'Telefone', 'Celular', 'E-mail', 'Cidade', 'Pagamento', 'Ativo'],
  },
};

// Documents whose check digits the cloud service accepts.
export const CPF = ['529.982.247-25', '111.444.777-35'];
export const CNPJ = ['11.222.333/0001-81'];

// The list screen of the kind, opened from the menu and drawn anew.
export function openList(page, kind) {
  const [group, label] = KINDS[kind].menu;
  return openFresh(page, group, label, '#lm-ct-lista table');
}

// The rows of the list as shown: the text of every cell.
export function listRows(page) {
  return page.$$eval('#lm-ct-lista tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)))
    .then((rows) => rows.map((r) => r.map(plain)));
}

// The cells of the listed row whose name is `name` (waits for it).
export async function rowOf(page, name) {
  const handle = await page.waitForFunction((n) => {
    const row = [...document.querySelectorAll('#lm-ct-lista tbody tr')].find((r) => r.cells[2].textContent === n);
    return row && [...row.cells].map((cell) => cell.textContent);
  }, name);
  return (await handle.jsonValue()).map(plain);
}

// Clicks the row named `name` and waits until it is the selected one.
export async function selectRow(page, name) {
  await rowOf(page, name);
  await page.evaluate((n) => [...document.querySelectorAll('#lm-ct-lista tbody tr')].find((r) => r.cells[2].textContent === n).click(), name);
  await page.waitForFunction((n) => {
    const row = document.querySelector('#lm-ct-lista tbody tr.lm-selected');
    return row && row.cells[2].textContent === n;
  }, name);
}

// Presses a toolbar button of the screen by its label.
export function press(page, label) {
  return page.click(`#conteudo .toolbar button:text-is("${label}")`);
}

// Runs action, waits for a newly opened contact form.
export async function openForm(page, action) {
  await page.evaluate(() => { const m = document.getElementById('lm-modal-v28'); if (m) m.dataset.lmOld = '1'; });
  await action();
  await page.waitForFunction(() => { const m = document.getElementById('lm-modal-v28'); return m && !m.dataset.lmOld && document.getElementById('ct_nome'); });
}

// Types into the form's fields (text inputs and selects by value, check boxes by true/false),
// each on its own tab as the user reaches it; back on the first tab afterwards.
export async function fill(page, values) {
  for (const [id, value] of Object.entries(values)) {
    await page.evaluate((field) => contatoTabV28(document.getElementById(field).closest('.lm-ct-tab').id.slice('cttab_'.length)), id);
    const tag = await page.$eval('#' + id, (el) => (el.type === 'checkbox' ? 'check' : el.tagName));
    if (tag === 'check') await page.setChecked('#' + id, value);
    else if (tag === 'SELECT') await page.selectOption('#' + id, value);
    else await page.fill('#' + id, value);
  }
  await page.evaluate(() => contatoTabV28('dados'));
}

// The form's fields as they stand: value, or checked for check boxes.
export function formValues(page) {
  return page.$$eval('#lm-modal-v28 [id^="ct_"]', (els) => Object.fromEntries(els.map((el) => [el.id, el.type === 'checkbox' ? el.checked : el.value])));
}

// Saves the form; gives the notice and returns once the list is drawn again.
export async function save(page) {
  await page.evaluate(() => { document.getElementById('lm-ct-lista').dataset.lmOld = '1'; });
  const notice = await nextToast(page, () => page.click('#lm-ct-save'));
  await page.waitForFunction(() => document.querySelector('#lm-ct-lista:not([data-lm-old])'));
  return notice.map(plain);
}

// Saves and waits for the form's error line.
export async function refusedSave(page) {
  await page.evaluate(() => { const f = document.getElementById('lm-form-feedback'); if (f) f.textContent = ''; });
  await page.click('#lm-ct-save');
  await page.waitForFunction(() => { const f = document.getElementById('lm-form-feedback'); return f && !f.hidden && f.textContent; });
  return page.textContent('#lm-form-feedback');
}

// A contact made straight on the cloud service; gives its id.
export async function makeContact(env, token, kind, record) {
  const r = await env.cloud.call('POST', `/${kind}-v28`, { token, body: record });
  assert.equal(r.status, 201, JSON.stringify(r.json));
  return r.json.id;
}

// Printed text without any white space, so a cell wrapped anywhere still reads whole (where it
// wraps is the fonts' business).
export const squash = (text) => plain(text).replace(/\s+/g, '');

// The text of a page region as it reads, without the no-break spaces of money.
export async function textOf(page, selector) {
  return plain(await page.textContent(selector));
}

// Two products with stock for counter sales: P1050 at R$ 10,50 and P3000 at R$ 30,00.
export function pricedProducts(env, tenant) {
  companySql(env, tenant, `INSERT INTO produtos (id, codigo, nome, preco_centavos) VALUES (101, 'P1050', 'Produto dez e cinquenta', 1050), (102, 'P3000', 'Produto trinta', 3000);
    INSERT INTO estoque_saldos (produto_id, deposito_id, quantidade_mil) VALUES (101, 1, 100000), (102, 1, 100000);`);
}

// A sale at the counter of this page for the customer, paid as pay() is told (in cash unless
// told); waits for its document.
export async function counterSale(page, customerId, code, quantity, payment = {}) {
  await openCounter(page);
  await addProduct(page, code, quantity);
  await page.click('text=Identificar cliente');
  await page.selectOption('#pdv_cliente', String(customerId));
  await pay(page, payment);
  await page.waitForSelector('.lm-sale-doc');
}
