// The overdue list, and what the overview and the overdue list make of "today" late in the
// evening and just after midnight in São Paulo, when the UTC date is already the next day. Both
// clocks are set (the page's and the cloud service's), never the machine's.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast } from '../lib/stack.mjs';
import {
  conta, baixaParcial, quitar, cancelar, setClocks, open, openOverview, overviewRows, selectRow, press, requestLog, tableRows, nbsp,
} from './overview-kit.mjs';

const env = useRealStack();
const openOverdue = (page) => open(page, 'vencidas', 'Contas vencidas', '#venc_lista');

test('the overdue list: open and partly settled accounts due before today, receivables first', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await setClocks(page, '2026-02-20T15:00:00Z');  // 12:00 on 20/02 in São Paulo
  const tk = company.token;
  const parcial = await conta(env, tk, { descricao: 'Parcial de ontem', valor: 90, vencimento: '2026-02-19' });
  await baixaParcial(env, tk, parcial, 40);
  const paga = await conta(env, tk, { descricao: 'Paga no mês passado', valor: 15, vencimento: '2026-01-20' });
  await quitar(env, tk, paga);
  await conta(env, tk, { descricao: 'Vence hoje', valor: 25, vencimento: '2026-02-20' });
  await conta(env, tk, { descricao: 'Sem vencimento', valor: 5 });
  await cancelar(env, tk, await conta(env, tk, { descricao: 'Cancelada antiga', valor: 7, vencimento: '2026-01-05' }));
  await conta(env, tk, { descricao: 'Atrasada em aberto', valor: 60, vencimento: '2026-02-10' });
  await conta(env, tk, { tipo: 'DESPESA', descricao: 'Boleto atrasado', valor: 33.9, vencimento: '2026-02-01' });
  await conta(env, tk, { tipo: 'DESPESA', descricao: 'Boleto futuro', valor: 12, vencimento: '2026-03-01' });

  await openOverview(page);
  const sent = requestLog(page, '/financeiro-v28/');
  await open(page, 'vencidas', 'Contas vencidas', '#venc_lista');  // also what "Vencidos" does
  assert.deepEqual(sent.sort(), ['GET /financeiro-v28/contas?unidade_id=1&tipo=DESPESA', 'GET /financeiro-v28/contas?unidade_id=1&tipo=RECEITA']);
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Contas vencidas');
  assert.deepEqual(await page.$$eval('#conteudo .lm-venc-actions button', (b) => b.map((x) => x.textContent)), ['Voltar ao Financeiro', 'Imprimir relatório']);
  assert.deepEqual(await page.$$eval('#venc_lista th', (h) => h.map((x) => x.textContent.replace(' ↕', '').trim())), ['Tipo', 'Descrição', 'Valor', 'Vencimento']);
  assert.deepEqual((await tableRows(page, '#venc_lista')).map((r) => r.map(nbsp)), [
    ['RECEITA', 'Atrasada em aberto', 'R$ 60,00', '2026-02-10'],
    ['RECEITA', 'Parcial de ontem', 'R$ 90,00', '2026-02-19'],
    ['DESPESA', 'Boleto atrasado', 'R$ 33,90', '2026-02-01'],
  ]);

  await open(page, 'financeiro', 'Resumo financeiro', '#fo_tabela');
  await page.click('#conteudo .lm-fo-actions >> text=Vencidos');
  await page.waitForSelector('#venc_lista');
  await page.click('text=Voltar ao Financeiro');
  await page.waitForSelector('#fo_tabela');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Financeiro');
  assert.deepEqual(page.lmErrors, []);
});

test('failures: the overview shows the notice in its place, the overdue list leaves the screen as it was', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await conta(env, company.token, { descricao: 'Qualquer', valor: 1, vencimento: '2026-01-01' });
  const refuse = (route) => route.fulfill({ status: 403, contentType: 'application/json', body: JSON.stringify({ detail: 'Falha simulada no financeiro.' }) });

  await page.route((url) => url.pathname === '/financeiro-v28/resumo' && url.searchParams.get('tipo') === 'DESPESA', refuse);
  await open(page, 'financeiro', 'Resumo financeiro', '#conteudo .notice.lm-error');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Financeiro');
  assert.equal(await page.textContent('#conteudo .notice.lm-error'), 'Falha simulada no financeiro.');
  assert.equal(await page.$('#fo_tabela'), null);
  await page.unrouteAll();

  await openOverview(page);
  await page.route((url) => url.pathname === '/financeiro-v28/contas' && url.searchParams.get('tipo') === 'DESPESA', refuse);
  const [tone, message] = await nextToast(page, () => page.click('#conteudo .lm-fo-actions >> text=Vencidos'));
  assert.deepEqual([tone, message], ['error', 'Falha simulada no financeiro.']);
  assert.ok(await page.$('#fo_tabela'), 'the overview stays');
  assert.equal(await page.$('#venc_lista'), null);
});

// 23:30 on 10/03 in São Paulo is already 11/03 in UTC; 00:30 on 11/03 is the next day in both.
test('an account due today is not overdue at 23:30 in São Paulo and is at 00:30 the next day', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const tk = company.token;
  const hoje = await conta(env, tk, { tipo: 'DESPESA', descricao: 'Vence dia 10', valor: 80, vencimento: '2026-03-10', taxa_juros_dia: 0.5 });

  const cases = [
    ['2026-03-11T02:30:00Z', [], '2026-03-10', '0'],
    ['2026-03-11T03:30:00Z', [['DESPESA', 'Vence dia 10', 'R$ 80,00', '2026-03-10']], '2026-03-11', '1'],
  ];
  for (const [instant, overdue, today, atraso] of cases) {
    await setClocks(page, instant);
    await openOverdue(page);
    assert.deepEqual((await tableRows(page, '#venc_lista')).map((r) => r.map(nbsp)), overdue, instant);

    await openOverview(page);
    assert.equal((await overviewRows(page))[0][9], 'ABERTO', 'the stored status, whatever the hour');
    // the recurrence prompt offers today in São Paulo
    assert.equal(await page.evaluate(() => new Promise((resolve) => {
      const original = window.prompt;
      window.prompt = (message, value) => { window.prompt = original; resolve(value); return null; };
      financeiroGerarRecorrenciasV28();
    })), today, instant);
    // the full settlement opened from the overview counts the days late by the same day
    await selectRow(page, hoje);
    await press(page, 'Marcar como pago');
    await page.waitForSelector('#lm-modal-v28 >> text=Confirmar baixa total');
    const shown = await page.$$eval('#lm-modal-v28 .neg-card', (cs) => Object.fromEntries(cs.map((c) => [c.querySelector('.lab').textContent, c.querySelector('.val').textContent])));
    assert.equal(shown['Dias em atraso'], atraso, instant);
    await page.click('#lm-modal-v28 .lm-v28-x');
  }
  assert.deepEqual(page.lmErrors, []);
});
