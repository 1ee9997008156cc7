// The two things the payables and receivables screens compute themselves, run in a vm: the type
// normalisation and the situation label, with "today" the São Paulo calendar day of a fixed
// instant (never the machine's clock or time zone).
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadShell } from '../shell/load-shell.mjs';

test('_tipoNormFront maps the older type names and leaves every other value as it is', () => {
  const { ctx } = loadShell();
  const cases = [['RECEBER', 'RECEITA'], ['receber', 'RECEITA'], ['PAGAR', 'DESPESA'], ['Pagar', 'DESPESA'], ['RECEITA', 'RECEITA'],
    ['despesa', 'DESPESA'], ['OUTRO', 'OUTRO'], ['', ''], [null, ''], [undefined, '']];
  for (const [input, expected] of cases) assert.equal(ctx._tipoNormFront(input), expected, String(input));
});

test('the situation label: first rule that matches, today being the São Paulo day', () => {
  // 02:30 UTC on 10 March is still 9 March in São Paulo (23:30).
  const { run } = loadShell(undefined, { now: Date.parse('2026-03-10T02:30:00Z') });
  const cases = [
    // [status, tipo, vencimento, label]
    ['CANCELADO', 'DESPESA', '2026-01-01', 'Cancelada'],
    ['CANCELADO', 'RECEITA', '', 'Cancelada'],
    ['PAGO', 'RECEITA', '2026-01-01', 'Recebida'],
    ['PAGO', 'RECEBER', '2026-01-01', 'Recebida'],
    ['PAGO', 'DESPESA', '2026-01-01', 'Paga'],
    ['PAGO', 'PAGAR', '', 'Paga'],
    ['PARCIAL', 'DESPESA', '2026-01-01', 'Baixa parcial'],
    ['PARCIAL', 'RECEITA', '2026-04-01', 'Baixa parcial'],
    ['ABERTO', 'DESPESA', '2026-03-08', 'Atrasada'],
    ['ABERTO', 'DESPESA', '2026-03-08T10:00:00', 'Atrasada'],
    ['ABERTO', 'DESPESA', '2026-03-09', 'Em aberto'],
    ['ABERTO', 'DESPESA', '2026-03-10', 'Em aberto'],
    ['ABERTO', 'RECEITA', '', 'Em aberto'],
    ['ABERTO', 'RECEITA', null, 'Em aberto'],
  ];
  for (const [status, tipo, vencimento, label] of cases) {
    assert.equal(run(`lmContas.situacao(${JSON.stringify({ status, tipo, vencimento })})`), label, `${status} ${tipo} ${vencimento}`);
  }
  // An hour later it is 10 March in São Paulo too: due yesterday now.
  const later = loadShell(undefined, { now: Date.parse('2026-03-10T03:30:00Z') });
  assert.equal(later.run(`lmContas.situacao({ status: 'ABERTO', tipo: 'DESPESA', vencimento: '2026-03-09' })`), 'Atrasada');
});
