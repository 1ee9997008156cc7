// The quote form's and the document viewer's rules that need no screen: merging lines, totals in
// whole cents, the validity offered, product search, which quotes are open, and which header
// fields the field-by-field view lists. The screens are driven in Chromium (orcamentos.test.mjs).
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadShell } from '../shell/load-shell.mjs';

const json = (run, expr) => JSON.parse(run(`JSON.stringify(${expr})`));

test('a product added again keeps one line with the summed quantity at the price typed last', () => {
  const { run } = loadShell();
  run(`var l = lmOrc.addItem([], { produto_id: 2, nome: 'Açúcar', quantidade: 1, preco: 10 });
       l = lmOrc.addItem(l, { produto_id: 5, nome: 'Café', quantidade: 0.1, preco: 3 });
       l = lmOrc.addItem(l, { produto_id: '2', nome: 'Açúcar', quantidade: 2, preco: 12 });
       l = lmOrc.addItem(l, { produto_id: 5, nome: 'Café', quantidade: 0.2, preco: 3 });`);
  assert.deepEqual(json(run, 'l'), [
    { produto_id: 2, nome: 'Açúcar', quantidade: 3, preco: 12 },
    { produto_id: 5, nome: 'Café', quantidade: 0.3, preco: 3 },
  ]);
});

test('totals are whole cents rounded once, and a discount above the subtotal leaves zero', () => {
  const { run } = loadShell();
  const thirds = [1, 2, 3].map((id) => ({ produto_id: id, quantidade: 0.333, preco: 0.1 }));
  const cases = [
    [[{ quantidade: 3, preco: 9.99 }, { quantidade: 0.333, preco: 42.9 }], '4.26', { subtotal: 44.26, total: 40 }],
    [thirds, '0', { subtotal: 0.1, total: 0.1 }],
    [[{ quantidade: 2, preco: 5 }], '10.01', { subtotal: 10, total: 0 }],
    [[{ quantidade: 2, preco: 5 }], '', { subtotal: 10, total: 10 }],
    [[{ quantidade: 2, preco: 5 }], '-3', { subtotal: 10, total: 10 }],
    [[], '5', { subtotal: 0, total: 0 }],
  ];
  for (const [itens, desconto, expected] of cases) {
    assert.deepEqual(json(run, `lmOrc.totals(${JSON.stringify(itens)}, ${JSON.stringify(desconto)})`), expected, JSON.stringify(itens));
  }
  assert.equal(run('lmOrc.lineCents({ quantidade: 0.333, preco: 42.9 })'), 1429);
});

test('the validity offered is the UTC calendar date seven days on', () => {
  const { run } = loadShell();
  // 23:30 in São Paulo on the 10th is already the 11th in UTC.
  for (const [now, expected] of [['2026-03-11T02:30:00Z', '2026-03-18'], ['2026-12-28T12:00:00Z', '2027-01-04']]) {
    assert.equal(run(`lmOrc.defaultValidity(new Date('${now}'))`), expected);
  }
});

test('the product search matches code, bar code or name, case aside', () => {
  const { run } = loadShell();
  run(`var ps = [{ id: 1, codigo: 'CAF500', codigo_barras: '789100', nome: 'Café Torrado' },
                 { id: 2, codigo: 'ACU1', codigo_barras: null, nome: 'Açúcar Cristal' },
                 { id: 3, codigo: 'X', codigo_barras: '555', nome: 'Caneta' }];`);
  for (const [text, ids] of [['caf', [1]], ['7891', [1]], ['AÇÚ', [2]], ['5', [1, 3]], ['  ', [1, 2, 3]], ['nada', []]]) {
    assert.deepEqual(json(run, `lmOrc.match(ps, ${JSON.stringify(text)}).map((p) => p.id)`), ids, text);
  }
});

test('a quote is open until cancelled or converted', () => {
  const { run } = loadShell();
  const cases = [
    [{ status: 'ABERTO' }, true], [{ status: 'VENCIDO' }, true], [{ status: 'cancelado' }, false],
    [{ status: 'ABERTO', convertido_pedido_id: 12 }, false], [{ status: 'CONVERTIDO', convertido_pedido_id: 3 }, false], [{}, true],
  ];
  for (const [q, open] of cases) assert.equal(run(`lmOrc.isOpen(${JSON.stringify(q)})`), open, JSON.stringify(q));
});

test('the field-by-field view lists every header field in order but never a secret', () => {
  const { run } = loadShell();
  const header = { id: 9, fornecedor_nome: 'Distribuidora <b>', senha_hash: '$argon2id$v=19$abc', total: 12.5,
    usuario_token: 'tok', certificado_senha: 'x', observacao: null, extra: { a: 1 }, chave_acesso: '3526' };
  assert.deepEqual(json(run, `lmVerDoc.fields(${JSON.stringify(header)})`), [
    ['id', '9'], ['fornecedor nome', 'Distribuidora <b>'], ['total', '12.5'], ['observacao', ''], ['extra', '{"a":1}'], ['chave acesso', '3526'],
  ]);
  // The header is the first present of the usual wrappers, else the whole answer.
  const cases = [
    [{ cabecalho: { a: 1 }, compra: { b: 2 } }, { a: 1 }],
    [{ compra: { b: 2 }, pedido: { c: 3 } }, { b: 2 }],
    [{ venda: { d: 4 } }, { d: 4 }],
    [{ e: 5, itens: [] }, { e: 5, itens: [] }],
    [null, {}],
  ];
  for (const [answer, expected] of cases) assert.deepEqual(json(run, `lmVerDoc.header(${JSON.stringify(answer)})`), expected);
});
