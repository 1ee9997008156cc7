// The cash flow in Chromium through the real host and the real local cloud: the filters as
// sent, the totals line and the rows, failures of the first and of later loads, late answers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast } from '../lib/stack.mjs';
import { holdNextAnswer } from '../sales/counter.mjs';
import { conta, baixaParcial, quitar, setClocks, open, requestLog, tableRows, nbsp } from './overview-kit.mjs';

const env = useRealStack();
const openFlow = (page, selector = '#fluxo_total') => open(page, 'fluxo', 'Fluxo de caixa', selector);

// Presses "Aplicar" and waits for the result drawn anew.
async function apply(page) {
  await page.evaluate(() => { const el = document.getElementById('fluxo_total'); if (el) el.dataset.lmOld = '1'; });
  await page.click('#conteudo .toolbar >> text=Aplicar');
  await page.waitForFunction(() => { const el = document.getElementById('fluxo_total'); return el && !el.dataset.lmOld; });
}

const line = async (page) => nbsp(await page.textContent('#fluxo_total'));
const rows = async (page) => (await tableRows(page, '#fluxo_resultado')).map((r) => r.map(nbsp));

test('the filters go as set; the totals line and the rows are the service\'s, realised and projected', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await setClocks(page, '2026-02-20T15:00:00Z');
  const tk = company.token;
  const venda = await conta(env, tk, { descricao: 'Venda a prazo', valor: 100, vencimento: '2026-02-25' });
  await baixaParcial(env, tk, venda, 40);
  const frete = await conta(env, tk, { tipo: 'DESPESA', descricao: 'Frete', valor: 30, vencimento: '2026-02-10' });
  await quitar(env, tk, frete);
  await conta(env, tk, { descricao: 'Atrasada', valor: 50, vencimento: '2026-01-31' });

  const sent = requestLog(page, '/fluxo-v28');
  await openFlow(page);
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Fluxo de Caixa');
  assert.deepEqual(await page.$$eval('#conteudo .toolbar label', (l) => l.map((x) => x.textContent.replace(/REALIZADO|PROJETADO/g, '').trim())),
    ['De', 'Até', 'Modo', 'Incluir vencidos']);
  assert.deepEqual(await page.$$eval('#fluxo_modo option', (o) => o.map((x) => x.value)), ['REALIZADO', 'PROJETADO']);
  assert.deepEqual(await page.$$eval('#fluxo_ini, #fluxo_fim, #fluxo_modo', (i) => i.map((x) => x.value)), ['', '', 'REALIZADO']);
  assert.equal(await page.isChecked('#fluxo_vencidos'), true);
  assert.deepEqual(await page.$$eval('#fluxo_resultado th', (h) => h.map((x) => x.textContent.replace(' ↕', '').trim())), ['Data', 'Tipo', 'Descrição', 'Valor']);
  assert.equal(await page.$eval('#fluxo_total', (p) => getComputedStyle(p.firstElementChild).fontWeight), '700');

  const cases = [
    [{}, 'data_ini=&data_fim=&modo=REALIZADO&incluir_vencidos=true',
      'REALIZADO — Entradas: R$ 40,00 | Saídas: R$ 30,00 | Saldo: R$ 10,00',
      [['2026-02-20', 'ENTRADA', 'Venda a prazo', 'R$ 40,00'], ['2026-02-20', 'SAÍDA', 'Frete', 'R$ 30,00']]],
    [{ modo: 'PROJETADO' }, 'data_ini=&data_fim=&modo=PROJETADO&incluir_vencidos=true',
      'PROJETADO — Entradas: R$ 110,00 | Saídas: R$ 0,00 | Saldo: R$ 110,00',
      [['2026-01-31', 'ENTRADA', 'Atrasada', 'R$ 50,00'], ['2026-02-25', 'ENTRADA', 'Venda a prazo', 'R$ 60,00']]],
    [{ ini: '2026-02-01', vencidos: false }, 'data_ini=2026-02-01&data_fim=&modo=PROJETADO&incluir_vencidos=false',
      'PROJETADO — Entradas: R$ 60,00 | Saídas: R$ 0,00 | Saldo: R$ 60,00',
      [['2026-02-25', 'ENTRADA', 'Venda a prazo', 'R$ 60,00']]],
    [{ modo: 'REALIZADO', fim: '2026-02-19' }, 'data_ini=2026-02-01&data_fim=2026-02-19&modo=REALIZADO&incluir_vencidos=false',
      'REALIZADO — Entradas: R$ 0,00 | Saídas: R$ 0,00 | Saldo: R$ 0,00', []],
  ];
  for (const [i, [change, query, expectedLine, expectedRows]] of cases.entries()) {
    if (i > 0) {
      if (change.modo) await page.selectOption('#fluxo_modo', change.modo);
      if (change.ini) await page.fill('#fluxo_ini', change.ini);
      if (change.fim) await page.fill('#fluxo_fim', change.fim);
      if (change.vencidos === false) await page.uncheck('#fluxo_vencidos');
      await apply(page);
    }
    assert.equal(sent.at(-1), 'GET /fluxo-v28?unidade_id=1&' + query, JSON.stringify(change));
    assert.equal(await line(page), expectedLine, JSON.stringify(change));
    assert.deepEqual(await rows(page), expectedRows, JSON.stringify(change));
  }
  assert.equal(sent.length, cases.length);
  assert.deepEqual(page.lmErrors, []);
});

test('a row of another type shows as "SAÍDA" and counts in the exits only when it is DESPESA', async (t) => {
  const { page } = await signedInPage(env, t);
  // The service itself writes only RECEITA and DESPESA; an answer with other types stands in
  // for an older service.
  await page.route((url) => url.pathname === '/fluxo-v28', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify([
      { tipo: 'RECEITA', valor: 10.1, data_fluxo: '2026-02-01T10:00:00-03:00', descricao: 'Entrada', conta_id: 1 },
      { tipo: 'DESPESA', valor: 4.05, data_fluxo: '2026-02-02', descricao: 'Saída', conta_id: 2 },
      { tipo: 'TRANSFERENCIA', valor: 3, data_fluxo: '2026-02-03', descricao: 'Transferência', conta_id: 3 },
      { tipo: 'RECEBER', valor: 2, data_fluxo: '2026-02-04', descricao: 'Tipo antigo', conta_id: 4 },
    ]),
  }));
  await openFlow(page);
  assert.equal(await line(page), 'REALIZADO — Entradas: R$ 10,10 | Saídas: R$ 4,05 | Saldo: R$ 6,05');
  assert.deepEqual(await rows(page), [
    ['2026-02-01', 'ENTRADA', 'Entrada', 'R$ 10,10'], ['2026-02-02', 'SAÍDA', 'Saída', 'R$ 4,05'],
    ['2026-02-03', 'SAÍDA', 'Transferência', 'R$ 3,00'], ['2026-02-04', 'SAÍDA', 'Tipo antigo', 'R$ 2,00'],
  ]);
});

test('a failure of the first load takes the screen; a later one is notified and keeps the result', async (t) => {
  const { page } = await signedInPage(env, t);
  let fail = true;
  await page.route((url) => url.pathname === '/fluxo-v28', (route) => (fail
    ? route.fulfill({ status: 403, contentType: 'application/json', body: JSON.stringify({ detail: 'Fluxo indisponível no momento.' }) })
    : route.fallback()));
  await openFlow(page, '#conteudo .notice.lm-error');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Fluxo de Caixa');
  assert.equal(await page.textContent('#conteudo .notice.lm-error'), 'Fluxo indisponível no momento.');
  assert.equal(await page.$('#fluxo_modo'), null);

  fail = false;
  await openFlow(page);
  fail = true;
  await page.selectOption('#fluxo_modo', 'PROJETADO');
  const [tone, message] = await nextToast(page, () => page.click('#conteudo .toolbar >> text=Aplicar'));
  assert.deepEqual([tone, message], ['error', 'Fluxo indisponível no momento.']);
  assert.equal(await line(page), 'REALIZADO — Entradas: R$ 0,00 | Saídas: R$ 0,00 | Saldo: R$ 0,00');
  assert.equal(await page.$eval('#fluxo_modo', (s) => s.value), 'PROJETADO');
});

test('an answer overtaken by a newer load is dropped', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await conta(env, company.token, { descricao: 'Em aberto', valor: 25, vencimento: '2026-01-10' });
  const held = await holdNextAnswer(page, '/fluxo-v28', 'GET');
  await page.evaluate(() => { abrir('fluxo', 'Fluxo de caixa'); });
  await page.waitForSelector('#fluxo_modo');
  await held.reached;
  await page.selectOption('#fluxo_modo', 'PROJETADO');
  await page.click('#conteudo .toolbar >> text=Aplicar');
  await page.waitForSelector('#fluxo_total');
  held.release();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  assert.equal(await line(page), 'PROJETADO — Entradas: R$ 25,00 | Saídas: R$ 0,00 | Saldo: R$ 25,00');
});
