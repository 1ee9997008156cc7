// What the tests of the finance overview, the overdue list and the cash flow share: accounts
// made and settled straight on the cloud service, the screens opened and read, and both clocks
// (the page's and the cloud service's) set to one instant.
import assert from 'node:assert/strict';
import { until } from '../lib/offline.mjs';
import * as stack from '../lib/stack.mjs';

export { tableRows, redrawn, recordRequests } from '../catalog/estoque-kit.mjs';

export const nbsp = (text) => String(text).replace(/\u00a0/g, ' ');

async function call(env, token, method, p, body, want = [200, 201]) {
  const r = await env.cloud.call(method, p, { token, body });
  assert.ok(want.includes(r.status), `${method} ${p} → ${r.status} ${JSON.stringify(r.json)}`);
  return r.json;
}

// An account of the unit; returns its id.
export async function conta(env, token, { tipo = 'RECEITA', descricao = 'Conta', valor = 10, vencimento = '', ...rest } = {}) {
  const r = await call(env, token, 'POST', '/financeiro-v28/contas', {
    unidade_id: 1, tipo, descricao, valor, vencimento, categoria: '', emissao: '', competencia: '', numero_documento: '',
    forma_pagamento: '', tipo_cobranca: '', observacao: '', taxa_juros_dia: 0, multa_percentual: 0, cliente_id: null, fornecedor_id: null, ...rest,
  });
  return r.id;
}

// An installment series (valor is the total); returns the ids in order.
export async function parcelado(env, token, { tipo = 'RECEITA', descricao = 'Parcelada', valor = 100, parcelas = 3, vencimento = '', periodicidade_dias = 30, ...rest } = {}) {
  const r = await call(env, token, 'POST', '/financeiro-v28/parcelado', {
    unidade_id: 1, tipo, descricao, valor, parcelas, vencimento, periodicidade_dias, categoria: '', numero_documento: '',
    taxa_juros_dia: 0, tipo_cobranca: '', observacao: '', ...rest,
  });
  assert.equal(r.quantidade, parcelas);
  return r.ids;
}

export function baixaParcial(env, token, id, principal, { juros = 0, desconto = 0, observacao = '' } = {}) {
  return call(env, token, 'POST', `/financeiro-v28/contas/${id}/baixa-parcial`, { principal, juros, desconto, observacao });
}

export function quitar(env, token, id, { juros = 0, desconto = 0 } = {}) {
  return call(env, token, 'POST', `/financeiro-v28/contas/${id}/quitar`, { valor_pago: 1, juros, desconto, observacao: '' });
}

export function cancelar(env, token, id) {
  return call(env, token, 'POST', `/financeiro-v28/contas/${id}/cancelar`);
}

export async function detalhe(env, token, id) {
  return call(env, token, 'GET', `/financeiro-v28/contas/${id}`, undefined, [200]);
}

// The instant as the page and the cloud service see it; the machine's clock is left alone.
export async function setClocks(page, iso) {
  await stack.setCloudClock(iso);
  await page.clock.setFixedTime(new Date(iso));
}

// Opens a screen by its key and waits until it is drawn anew with the element given.
export async function open(page, key, title, selector) {
  await page.evaluate(() => { for (const el of document.getElementById('conteudo').children) el.dataset.lmOld = '1'; });
  await page.evaluate(([k, tt]) => { abrir(k, tt); }, [key, title]);
  await page.waitForFunction((sel) => !document.querySelector('#conteudo > [data-lm-old]') && document.querySelector(sel), selector);
}

export const openOverview = (page) => open(page, 'financeiro', 'Resumo financeiro', '#fo_tabela');

// Runs action and waits until the overview is drawn again.
export async function reloaded(page, action) {
  await page.evaluate(() => { const el = document.getElementById('fo_tabela'); if (el) el.dataset.lmOld = '1'; });
  await action();
  await page.waitForFunction(() => { const el = document.getElementById('fo_tabela'); return el && !el.dataset.lmOld; });
}

// The five cards of the overview (or the cards on screen): label → [amount shown, colour class].
export function cards(page) {
  return page.$$eval('#conteudo .neg-card', (cs) => Object.fromEntries(cs.map((c) => {
    const v = c.querySelector('.val');
    const tone = v.querySelector('[class^="lm-fin-"]');
    return [c.querySelector('.lab').textContent, [v.textContent.replace(/\u00a0/g, ' '), tone ? tone.className : '']];
  })));
}

// The overview's rows: [mark, id, tipo, descrição, categoria, valor, emissão, vencimento, pagamento, status].
export function overviewRows(page) {
  return page.$$eval('#fo_tabela tbody tr:not(.lm-empty-row)', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent.trim().replace(/\u00a0/g, ' '))));
}

export const ids = async (page) => (await overviewRows(page)).map((r) => Number(r[1]));

export async function selectRow(page, id) {
  await page.click(`#fo_tabela tbody tr:has(td:nth-child(2):text-is("${id}"))`);
}

// Presses a button of the overview's action bar.
export const press = (page, label) => page.click(`#conteudo .lm-fo-actions button:text-is("${label}")`);

// Waits until the page has shown n more dialogs since `before`.
export async function dialogsAfter(page, before, n = 1) {
  await until(() => page.lmDialogs.length >= before + n, { what: 'the dialogs' });
  return page.lmDialogs.slice(before);
}

// Requests the page makes whose path starts with prefix, as "METHOD path?query".
export function requestLog(page, prefix) {
  const seen = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname.startsWith(prefix)) seen.push(`${r.method()} ${url.pathname}${url.search}`);
  });
  return seen;
}

// Today in São Paulo for an instant, as yyyy-mm-dd, and days added to such a date.
export function spDay(instant) {
  return new Intl.DateTimeFormat('en-CA', { timeZone: 'America/Sao_Paulo', year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date(instant));
}

export function addDays(day, n) {
  const d = new Date(day + 'T12:00:00Z');
  d.setUTCDate(d.getUTCDate() + n);
  return d.toISOString().slice(0, 10);
}
