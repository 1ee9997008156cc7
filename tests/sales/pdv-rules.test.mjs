// The point of sale's rules that need no screen: matching, totals, exchange credit, the sale body
// and its operation identifier. The screens themselves are driven in Chromium (pdv-*.test.mjs).
import test from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { loadShell, PURE_MODULES, signIn } from '../shell/load-shell.mjs';

function counter() {
  const shell = loadShell(PURE_MODULES);  // the point of sale's rules are among them
  shell.ctx.crypto = webcrypto;
  signIn(shell.run, { perfil: 'CAIXA', perms: { pdv_vender: true } });
  shell.run(`unidadeId = 1; lmPDV.produtos = ${JSON.stringify([
    { id: 1, codigo: 'CAF500', codigo_barras: '7896005800019', gtin_ean: '', nome: 'Café Torrado 500 g', preco: 19.9 },
    { id: 2, codigo: 'ACU1K', codigo_barras: '7890000000001', gtin_ean: '7890000000001', nome: 'AÇÚCAR Cristal', preco: 5.49 },
    { id: 3, codigo: 'DUP', codigo_barras: '555', gtin_ean: null, nome: 'Caneta azul', preco: 2 },
    { id: 4, codigo: 'DUP2', codigo_barras: null, gtin_ean: '555', nome: 'Caneta preta', preco: 2 },
    { id: 5, codigo: ' abc ', codigo_barras: '', gtin_ean: '', nome: 'Pão de queijo', preco: 0.5 },
  ])};`);
  return shell;
}

test('local matching ignores case and accents on codes and names; exact codes match as typed', () => {
  const { run } = counter();
  const ids = (expr) => JSON.parse(run(`JSON.stringify(${expr}.map((p) => p.id))`));
  const cases = [
    ['lmPDVMatches("acucar")', [2]],
    ['lmPDVMatches("  CAFÉ ")', [1]],
    ['lmPDVMatches("pao de")', [5]],
    ['lmPDVMatches("caneta")', [3, 4]],
    ['lmPDVMatches("7896005800019")', [1]],
    ['lmPDVMatches("")', [1, 2, 3, 4, 5]],
    ['lmPDVMatches("nada")', []],
    ['lmPDVExact("555")', [3, 4]],
    ['lmPDVExact(" 7890000000001 ")', [2]],
    ['lmPDVExact("acu1k")', []],
    ['lmPDVExact("ACU1K")', [2]],
    ['lmPDVExact("abc")', [5]],
    ['lmPDVExact("789000000000")', []],
    ['lmPDVExact("")', []],
  ];
  for (const [expr, expected] of cases) assert.deepEqual(ids(expr), expected, expr);
});

test('quantities take at most three decimals', () => {
  const { run } = counter();
  const cases = [[1, true], [0.001, true], [0.333, true], [0.3333, false], [0, false], [0.0009, false], [-1, false],
    [NaN, false], [Infinity, false], [0.1 + 0.2, true], [12345.678, true]];
  for (const [q, ok] of cases) assert.equal(run(`lmPDV.validQuantity(${q})`), ok, String(q));
});

test('totals: discount, exchange credit in its scope, amount to pay and change', () => {
  const { run } = counter();
  run(`cart = [{ produto_id: 1, nome: 'Café', quantidade: 1, preco: 19.9 }, { produto_id: 2, nome: 'Açúcar', quantidade: 2, preco: 5.05 }];
       lmPDV.pdvDescontoGeral = 0.9;`);
  assert.equal(run('pdvBruto()'), 30);
  assert.equal(run('pdvTotal()'), 29.1);
  assert.equal(run('lmPDV.toPay()'), 29.1);
  assert.equal(run('lmPDV.change("DINHEIRO", 50)').toFixed(2), '20.90');
  assert.equal(run('lmPDV.change("PIX", 50)'), 0);
  assert.equal(run('lmPDV.change("DINHEIRO", 10)'), 0);

  // A credit of 50 on a sale of 29.10 applies 29.10; it applies only to its customer, unit and session.
  run(`lmPDV.cliente = '7'; lmPDV.lmRetailCredit = { id: 40, cliente_id: 7, unidade_id: 1, saldo: 50, scope: token + '|1' };`);
  assert.equal(run('lmRetailCreditAmount()'), 29.1);
  assert.equal(run('lmPDV.toPay()'), 0);
  run(`lmPDV.cliente = '8'`);
  assert.equal(run('lmRetailCreditAmount()'), 0);
  run(`lmPDV.cliente = '7'; unidadeId = 2`);
  assert.equal(run('lmRetailCreditAmount()'), 0);
  run(`unidadeId = 1; token = 'other.token.here'`);
  assert.equal(run('lmRetailCreditAmount()'), 0);
  run(`token = 'x.y.z'; lmPDV.lmRetailCredit.saldo = 10.005`);
  assert.equal(run('lmRetailCreditAmount()'), 10.01, 'halves of a cent go up');
  assert.equal(run('lmPDV.toPay()').toFixed(2), '19.09');
});

test('amounts to pay and discounts are whole cents, as the cloud service records them', () => {
  const { run } = counter();
  // [cart, typed discount, discount kept, amount to pay]
  const cases = [
    [[[0.333, 42.9]], 0, 0, 14.29],
    [[[0.333, 42.9]], 0.555, 0.56, 13.73],
    [[[0.333, 42.9]], 99, 14.29, 0],
    [[[0.5, 0.01]], 0, 0, 0.01],
    [[[0.1, 0.9], [0.2, 0.9]], 'x', 0, 0.27],
    [[[3, 1.005]], -2, 0, 3.02],
  ];
  for (const [lines, typed, kept, toPay] of cases) {
    run(`cart = ${JSON.stringify(lines.map(([quantidade, preco], i) => ({ produto_id: i + 1, nome: 'P', quantidade, preco })))};
         lmPDV.lmRetailCredit = null; lmPDV.pdvDescontoGeral = lmPDV.discount(${JSON.stringify(typed)});`);
    assert.deepEqual([run('lmPDV.pdvDescontoGeral'), run('lmPDV.toPay()')], [kept, toPay], JSON.stringify([lines, typed]));
  }
  const whole = [[14.29, true], [0.1 + 0.2, true], [20.005, false], [14.2857, false], [NaN, false]];
  for (const [value, ok] of whole) assert.equal(run(`lmPDV.wholeCents(${value})`), ok, String(value));
});

test('the sale body keeps its member order and its identifier until the sale changes', () => {
  const { run } = counter();
  run(`cart = [{ produto_id: 2, nome: 'Açúcar', quantidade: 0.3, preco: 5.49 }]; lmPDV.cliente = '7'; lmPDV.vendedor = null;`);
  const make = () => run(`(() => { const b = lmPDV.saleBody({ deposito: '1', caixa: '3', forma: 'PIX', recebido: 1.65 });
    b.client_operation_id = lmPDV.attemptKey(b); return JSON.stringify(b); })()`);
  const first = JSON.parse(make());
  assert.deepEqual(Object.keys(first), ['credito_id', 'credito_valor', 'client_operation_id', 'unidade_id', 'deposito_id',
    'caixa_terminal_id', 'cliente_id', 'vendedor_id', 'forma_pagamento', 'desconto', 'valor_recebido', 'itens']);
  assert.deepEqual({ ...first, client_operation_id: 'k' }, {
    credito_id: null, credito_valor: 0, client_operation_id: 'k', unidade_id: 1, deposito_id: 1, caixa_terminal_id: 3,
    cliente_id: 7, vendedor_id: null, forma_pagamento: 'PIX', desconto: 0, valor_recebido: 1.65,
    itens: [{ produto_id: 2, quantidade: 0.3, preco: 5.49 }],
  });
  assert.match(first.client_operation_id, /^[0-9a-f-]{36}$/);
  assert.equal(JSON.parse(make()).client_operation_id, first.client_operation_id, 'pressed again unchanged');
  run('lmPDV.pdvDescontoGeral = 0.5');
  const changed = JSON.parse(make()).client_operation_id;
  assert.notEqual(changed, first.client_operation_id, 'a changed discount is another sale');
  run("token = 'another.session.token'");
  assert.notEqual(JSON.parse(make()).client_operation_id, changed, 'another session is another attempt');
});
