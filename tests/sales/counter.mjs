// What the counter's browser tests share besides the kit of tests/lib: a company per test on the
// real local cloud, its cash sessions, a page opened on the point of sale with a stored session,
// and direct writes to the company's database for records whose screens come later (customers,
// sellers, exchange credits, product and terminal names).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { openPage, waitForScreen } from '../lib/stack.mjs';
import { until } from '../lib/offline.mjs';

// The notice of a sale kept on this computer.
export const SAVED = 'Venda salva neste computador, aguardando confirmação no servidor. Clique no indicador de conexão para acompanhar.';

// An SQL text literal.
export function q(text) {
  return "'" + String(text).replace(/'/g, "''") + "'";
}

// Writes to the company's database file beside the running cloud, as another program would;
// SQLite's own locking keeps it from colliding with the service.
export function companySql(env, tenant, sql) {
  const file = path.join(env.cloud.dataDir, 'empresas', tenant + '.db');
  return execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 10000', file, sql], { encoding: 'utf8' });
}

export async function counterCompany(env, { nome, usuarios = [] } = {}) {
  const company = await env.cloud.company({ nome, usuarios });
  const token = await env.cloud.signIn(company.admin);
  return { ...company, tenant: company.tenant_schema, token };
}

export async function cloudCall(env, method, p, token, body) {
  return env.cloud.call(method, p, { token, body });
}

export async function openCash(env, token, { unit = 1, terminal = 1, valor = 0 } = {}) {
  const r = await env.cloud.call('POST', '/caixa/abrir', { token, body: { unidade_id: unit, caixa_terminal_id: terminal, valor_abertura: valor } });
  assert.equal(r.status, 201, JSON.stringify(r.json));
  return r.json.id;
}

// Checks and closes a session straight on the cloud service, as another computer would.
export async function closeCash(env, token, caixaId, { dinheiro, pix = 0, cartao = 0, observacao = 'Fechado em outro computador' }) {
  const check = { caixa_id: caixaId, valor_fechamento: dinheiro, pix_conferido: pix, cartao_conferido: cartao, observacao };
  const report = await env.cloud.call('POST', '/caixa/conferir', { token, body: check });
  assert.equal(report.status, 200, JSON.stringify(report.json));
  const closed = await env.cloud.call('POST', '/caixa/fechar', {
    token, body: { ...check, conferencia_versao: report.json.versao, conferencia_confirmada: true },
  });
  assert.equal(closed.status, 200, JSON.stringify(closed.json));
  return closed.json;
}

export async function cashHistory(env, token, unit = 1) {
  const r = await env.cloud.call('GET', `/caixas/historico?unidade_id=${unit}&limite=2000`, { token });
  assert.equal(r.status, 200);
  return r.json;
}

export async function cloudStock(env, token, productId, unit = 1) {
  const r = await env.cloud.call('GET', `/produtos?unidade_id=${unit}`, { token });
  return r.json.find((p) => p.id === productId).estoque_nuvem;
}

// A page of the application with the token's session stored, opened on the point of sale (or
// lastView); dialogs accepted unless answers are queued (see answerDialogs). clock: time stands
// still from loading on and the test moves it (the 30-second probe above all).
export async function counterPage(env, t, { token, clock = false, lastView } = {}) {
  const { context } = await env.browser(t);
  const page = await openPage(context, {
    token, lastView: lastView || { k: 'pdv', titulo: 'Frente de Caixa' }, clock: clock && 'paused', dialogs: 'accept',
  });
  await waitForScreen(page);
  if (!lastView) await page.waitForSelector('#lmPDVRoot #pdv_busca');
  return page;
}

// Stops the local cloud for the rest of the test (the host then answers its offline reply);
// returns the function that starts it again, also run when the test ends early.
export async function stopCloud(env, t) {
  let stopped = true;
  await env.cloud.stop();
  const start = async () => {
    if (!stopped) return;
    stopped = false;
    await env.cloud.start();
  };
  t.after(start);
  return start;
}

// The point of sale, opened through the navigation and drawn with its lists.
export async function openCounter(page) {
  await page.evaluate(() => abrir('pdv', 'Frente de Caixa'));
  await page.waitForSelector('#lmPDVRoot #pdv_busca');
}

// Types a code into the search field and presses Enter, as a barcode reader does.
export async function scan(page, code) {
  await page.fill('#pdv_busca', '');
  await page.type('#pdv_busca', code, { delay: 0 });
  await page.press('#pdv_busca', 'Enter');
  // A code not among the loaded products is looked up in the catalogue first.
  await until(async () => (await page.textContent('#pdv_notice')) !== 'Buscando no catálogo…', { what: 'the code lookup' });
}

export async function notice(page) {
  return (await page.textContent('#pdv_notice')).trim();
}

export async function cartLines(page) {
  return page.evaluate(() => cart.map((i) => [i.nome, i.quantidade]));
}

// Adds a product found by the search text with the given quantity.
export async function addProduct(page, text, quantity = 1) {
  await page.fill('#pdv_busca', text);
  // Let the catalogue search that typing starts finish first, so its answer cannot redraw the
  // list or the notice line after the product was added.
  await until(() => page.evaluate(() => lmPDVSearchTimer === null
    && document.getElementById('pdv_notice').textContent !== 'Buscando no catálogo…'), { what: 'the catalogue search' });
  await page.fill('#pdv_qtd', String(quantity));
  await page.click('text=Adicionar produto');
}

// Goes to payment, fills it, and presses "Finalizar venda".
export async function pay(page, { forma = 'DINHEIRO', recebido, desconto } = {}) {
  await page.keyboard.press('F8');
  await page.waitForSelector('#pdv_forma');
  await page.selectOption('#pdv_forma', forma);
  if (desconto !== undefined) await page.fill('#pdv_desconto', String(desconto));
  if (recebido !== undefined) await page.fill('#pdv_recebido', String(recebido));
  await page.click('#pdv_finalizar');
}

// Sale requests the page sent, with their bodies as sent.
export function recordSales(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/vendas') sent.push(r.postDataJSON());
  });
  return sent;
}

// Holds the answer of the page's next request to the path: the request reaches the cloud service
// through the host as usual (so whatever it writes is written), and its answer waits. `reached`
// resolves with that answer once the cloud gave it; release() lets it through to the page,
// release(true) loses it as a dropped connection would.
export async function holdNextAnswer(page, pathname, method = 'POST') {
  let arrived, go, taken = false;
  const reached = new Promise((resolve) => { arrived = resolve; });
  const gate = new Promise((resolve) => { go = resolve; });
  const matches = (url) => new URL(url).pathname === pathname;
  const handler = async (route) => {
    if (taken || route.request().method() !== method) return route.fallback();
    taken = true;
    const response = await route.fetch();
    arrived({ status: response.status(), json: await response.json().catch(() => null) });
    if (await gate) return route.abort('connectionreset');
    return route.fulfill({ response });
  };
  await page.route(matches, handler);
  return { reached, release: (lose = false) => go(lose) };
}

// Runs action (a call in the page that reads pathname first) and moves the page to unit 2 while
// the answer of that read is held; gives what action gave once the answer went through.
export async function switchUnitDuring(page, pathname, action) {
  const held = await holdNextAnswer(page, pathname, 'GET');
  const running = action();
  await held.reached;
  await page.evaluate(() => lmTrocarUnidade('2'));
  held.release();
  return running;
}
