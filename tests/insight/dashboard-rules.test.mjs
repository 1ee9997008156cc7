// What the overview dashboard works out itself, run in a vm: Brasília's "today" whatever the
// machine's clock zone, the day series (missing days as zeros, days carrying a time, always N
// entries ending today), the bars' heights, and the period it accepts.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadShell, signIn } from '../shell/load-shell.mjs';

test('today is the Brasília day: 22:30 there on 5 March is already 6 March in UTC', () => {
  const cases = [['2026-03-06T01:30:00Z', '2026-03-05'], ['2026-03-06T03:00:00Z', '2026-03-06'], ['2026-01-01T02:59:59Z', '2025-12-31']];
  for (const [instant, today] of cases) {
    const { run } = loadShell(undefined, { now: Date.parse(instant) });
    assert.equal(run('lmDashboardToday()'), today, instant);
  }
});

test('the series has N days oldest first ending today, rows matched by their first ten characters', () => {
  const { run } = loadShell();
  const rows = [{ dia: '2026-03-05T00:00:00', total: 30, qtd: 2 }, { dia: '2026-03-03', total: 10.5, qtd: 1 },
    { dia: '2026-02-26', total: 99, qtd: 9 }, { dia: null, total: 5, qtd: 1 }];
  const series = JSON.parse(run(`JSON.stringify(lmDashboardSeries(${JSON.stringify(rows)}, 7, '2026-03-05'))`));
  assert.deepEqual(series.map((d) => d.dia), ['2026-02-27', '2026-02-28', '2026-03-01', '2026-03-02', '2026-03-03', '2026-03-04', '2026-03-05']);
  assert.deepEqual(series[4], { dia: '2026-03-03', total: 10.5, qtd: 1, ticket: 10.5 });
  assert.deepEqual(series[5], { dia: '2026-03-04', total: 0, qtd: 0, ticket: 0 });
  assert.deepEqual(series[6], { dia: '2026-03-05', total: 30, qtd: 2, ticket: 15 });
  // The day asked for beyond the period (N + 1) is not shown; a leap year's February is walked.
  assert.equal(run(`lmDashboardSeries([], 30, '2028-03-01').length`), 30);
  assert.equal(run(`lmDashboardSeries([], 30, '2028-03-01')[28].dia`), '2028-02-29');
  assert.equal(run(`lmDashboardSeries(null, 14, '2026-03-05')[0].dia`), '2026-02-20');
});

test('bars: height is the day over the largest day times 140, rounded; all zero still draws N bars', () => {
  const { run } = loadShell();
  signIn(run, { perfil: 'ADMIN' });
  const heights = (rows, days) => run(`[...lmDashboardChart(lmDashboardSeries(${JSON.stringify(rows)}, ${days}, '2026-03-05'), ${days}, true)
    .matchAll(/height:(\\d+)px/g)].map((m) => Number(m[1]))`);
  assert.deepEqual([...heights([{ dia: '2026-03-05', total: 200, qtd: 1 }, { dia: '2026-03-04', total: 50, qtd: 1 }, { dia: '2026-03-03', total: 1, qtd: 1 }], 3)], [1, 35, 140]);
  const zero = run(`lmDashboardChart(lmDashboardSeries([], 30, '2026-03-05'), 30, true)`);
  assert.equal([...zero.matchAll(/height:0px/g)].length, 30);
  assert.ok(zero.includes('Nenhuma venda concluída neste período.'));
  assert.ok(zero.includes('aria-label="Gráfico de faturamento diário; valores disponíveis na tabela abaixo"'));
  // Under one real in all: the largest total counts as at least 1.
  assert.deepEqual([...heights([{ dia: '2026-03-05', total: 0.5, qtd: 1 }], 1)], [70]);
  assert.ok(run(`lmDashboardChart(null, 7, false)`).includes('Não foi possível carregar as vendas. Use Atualizar painel para tentar novamente.'));
});

test('cards and actions follow the navigation rule; a card escapes what it shows', () => {
  const { run } = loadShell();
  signIn(run, { perfil: 'CAIXA', perms: { caixa_ver: true } });
  assert.equal(run(`lmDashboardAction('financeiro', 'Ver contas')`), '');
  const card = run(`lmDashboardCard('<b>x</b>', '<i>1</i>', 'n', 'caixa', 'Ver caixa', 'danger')`);
  assert.ok(card.includes('&lt;b&gt;x&lt;/b&gt;') && card.includes('&lt;i&gt;1&lt;/i&gt;') && !card.includes('<b>'));
  assert.ok(card.includes('lm-dash-danger') && card.includes('Ver caixa') && card.includes('→'));
  assert.ok(!run(`lmDashboardCard('a', '1', 'n', 'pedidos', 'Ver vendas', 'good')`).includes('Ver vendas'));
});
