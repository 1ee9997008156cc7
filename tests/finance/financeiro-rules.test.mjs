// The rules of the overdue list and the cash-flow totals, run in a vm like the page runs them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadShell } from '../shell/load-shell.mjs';

const { ctx, run } = loadShell();

test('overdue: open or partly settled, due before the day given; no due date is never overdue', () => {
  const today = '2026-03-10';
  const cases = [
    [{ status: 'ABERTO', vencimento: '2026-03-09' }, true],
    [{ status: 'PARCIAL', vencimento: '2026-02-01' }, true],
    [{ status: 'ABERTO', vencimento: '2026-03-09T23:59:00-03:00' }, true],
    [{ status: 'ABERTO', vencimento: '2026-03-10' }, false],
    [{ status: 'PARCIAL', vencimento: '2026-03-11' }, false],
    [{ status: 'PAGO', vencimento: '2026-02-10' }, false],
    [{ status: 'CANCELADO', vencimento: '2026-02-10' }, false],
    [{ status: 'ABERTO', vencimento: '' }, false],
    [{ status: 'ABERTO', vencimento: null }, false],
    [{ status: 'ABERTO' }, false],
  ];
  for (const [row, overdue] of cases) {
    ctx.__rows = [row];
    assert.equal(run(`lmVenc.overdue(__rows, '${today}').length`), overdue ? 1 : 0, JSON.stringify(row));
  }
  ctx.__rows = [null, 'x', { status: 'ABERTO', vencimento: '2026-01-01' }];
  assert.equal(run(`lmVenc.overdue(__rows, '${today}').length`), 1, 'what is not a record is skipped');
});

test('cash flow: entries and exits summed in cents, other types counted in neither', () => {
  ctx.__rows = [
    { tipo: 'RECEITA', valor: 0.1 }, { tipo: 'RECEITA', valor: 0.2 }, { tipo: 'DESPESA', valor: 0.3 },
    { tipo: 'TRANSFERENCIA', valor: 100 }, { tipo: 'DESPESA', valor: 'abc' }, { tipo: 'RECEITA', valor: 1234.56 },
  ];
  const html = run(`lmFluxo.result('REALIZADO', __rows)`);
  const line = /<strong>(.*?)<\/strong>/.exec(html)[1].replace(/\u00a0/g, ' ');
  assert.equal(line, 'REALIZADO — Entradas: R$ 1.234,86 | Saídas: R$ 0,30 | Saldo: R$ 1.234,56');
});
