import test from 'node:test';
import assert from 'node:assert/strict';
import { loadShell, signIn } from './load-shell.mjs';

// 23:30 of 24 September 2026 in Brasília, already the 25th in UTC.
const NOW = Date.parse('2026-09-25T02:30:00Z');

test('expired promotions show the normal price from the day after their end, in Brasília time', () => {
  const { run } = loadShell(undefined, { now: NOW });
  const products = [
    { id: 1, preco: 8, preco_normal: 10, promocao_fim: '2026-09-23' },           // ended yesterday
    { id: 2, preco: 8, preco_normal: 10, promocao_fim: '2026-09-24' },           // ends today: still on
    { id: 3, preco: 8, preco_normal: 10, promocao_fim: '2026-09-23T23:59:59' },  // ended yesterday night
    { id: 4, preco: 8, preco_normal: null, promocao_fim: '2026-09-01' },         // no normal price known
    { id: 5, preco: 8, preco_normal: 0, promocao_fim: '2026-09-01' },
    { id: 6, preco: 8, preco_normal: 10, promocao_fim: null },
    { id: 7, preco: 8, preco_normal: 10, promocao_fim: '' },
  ];
  const fresh = (path, data) => JSON.parse(run(`JSON.stringify(lmRetailFreshPrices(${JSON.stringify(path)}, ${JSON.stringify(data)}))`));
  assert.deepEqual(fresh('/produtos?unidade_id=1', products).map((p) => p.preco), [10, 8, 10, 8, 0, 8, 8]);
  assert.deepEqual(fresh('/produtos', products).map((p) => p.preco), [10, 8, 10, 8, 0, 8, 8]);
  // other paths and non-lists pass untouched
  for (const path of ['/produtos-v28', '/produtos/1', '/produtosx?a=1', '/vendas']) {
    assert.deepEqual(fresh(path, products).map((p) => p.preco), [8, 8, 8, 8, 8, 8, 8], path);
  }
  assert.deepEqual(fresh('/produtos', { id: 1 }), { id: 1 });
  // the original list is never changed
  run(`globalThis.__list = ${JSON.stringify(products)}; lmRetailFreshPrices('/produtos', __list);`);
  assert.equal(run('__list[0].preco'), 8);
});

test('lmRetailCan: administrator in any case, else the granted code', () => {
  const { run } = loadShell();
  const cases = [['ADMIN', {}, 'x', true], ['admin', {}, 'x', true], ['GERENTE', { x: true }, 'x', true],
    ['GERENTE', { x: 0 }, 'x', false], ['GERENTE', {}, 'x', false], ['ADMINISTRADOR', {}, 'x', false]];
  for (const [perfil, perms, code, expected] of cases) {
    signIn(run, { perfil, perms });
    assert.equal(run(`lmRetailCan('${code}')`), expected, `${perfil} ${code}`);
  }
});

test('the notices scope is company, user and unit; empty while signed out', () => {
  const { run } = loadShell();
  assert.equal(run('lmNoticeCurrentScope()'), '');
  signIn(run, { id: 7 });
  run('unidadeId = 3');
  assert.equal(run('lmNoticeCurrentScope()'), '["tenant_00112233445566aa","7","3"]');
  signIn(run, { tenant: '' });
  assert.equal(run('lmNoticeCurrentScope()'), '["public","7","3"]');
});

test('notice cards and the count of categories needing attention', () => {
  const { run } = loadShell();
  signIn(run, { perfil: 'ADMIN' });
  const cards = (data, sync) => JSON.parse(run(`JSON.stringify(lmNoticeCards(${JSON.stringify(data)}, ${JSON.stringify(sync)}))`));
  const quiet = { pending: 0, error: 0, blocked: 0 };

  const payOnly = cards({ permissoes: { financeiro: true }, pagar: { vencido: 0, a_vencer: 150 }, receber: { vencido: 0, a_vencer: 0 } }, quiet);
  assert.equal(payOnly.categories, 1);
  assert.deepEqual(payOnly.cards.slice(0, 2).map((c) => [c.title, c.value, c.tone]),
    [['Contas vencidas a pagar', 'R$\u00a00,00', 'info'], ['Hoje ou a vencer a pagar', 'R$\u00a0150,00', 'warning']]);

  const stock = cards({ permissoes: { estoque: true }, estoque: { quantidade: 3 } }, null);
  assert.deepEqual(stock.cards.map((c) => [c.title, c.value, c.tone]),
    [['Estoque crítico', '3', 'warning'], ['Sincronização neste computador', 'Não disponível', 'info']]);
  assert.equal(stock.categories, 1);

  const missing = cards({ permissoes: { estoque: true, financeiro: true } }, 'unavailable');
  assert.deepEqual(missing.cards.map((c) => c.value), ['Indisponível', 'Indisponível', 'Indisponível', 'Indisponível']);
  assert.equal(missing.categories, 0);

  const offline = cards(null, { pending: 2, error: 1, blocked: 0 });
  assert.deepEqual(offline.cards.map((c) => [c.title, c.value, c.tone, c.note]), [['Sincronização neste computador', '3 venda(s)', 'error',
    'Com erro: 1 · Aguardando autorização: 0 · Pendentes: 2. Confira a conexão e a sessão de acesso.']]);
  assert.equal(offline.categories, 1);
  const waiting = cards(null, { pending: 2, error: 0, blocked: 0 });
  assert.deepEqual(waiting.cards.map((c) => [c.tone, c.note]), [['warning', 'Pendentes: 2. A sincronização utiliza o mecanismo existente do sistema.']]);
});
