import test from 'node:test';
import assert from 'node:assert/strict';
import { loadShell } from './load-shell.mjs';

const { ctx, run } = loadShell();
const NBSP = '\u00a0';

test('esc replaces each of the five characters and nothing else', () => {
  const cases = [
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    [`Tom & Jerry's "bar"`, 'Tom &amp; Jerry&#39;s &quot;bar&quot;'],
    ['&amp;', '&amp;amp;'],
    ['já é', 'já é'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [12.5, '12.5'],
    [false, 'false'],
  ];
  for (const [input, expected] of cases) assert.equal(ctx.esc(input), expected, `esc(${JSON.stringify(input)})`);
});

test('moneyBR formats reais in pt-BR; empty and unreadable amounts are zero', () => {
  const cases = [
    ['', `R$${NBSP}0,00`],
    [null, `R$${NBSP}0,00`],
    [undefined, `R$${NBSP}0,00`],
    [0, `R$${NBSP}0,00`],
    ['12.5', `R$${NBSP}12,50`],
    [1234.56, `R$${NBSP}1.234,56`],
    [1234567.891, `R$${NBSP}1.234.567,89`],
    [-5, `-R$${NBSP}5,00`],
    ['abc', `R$${NBSP}0,00`],
  ];
  for (const [input, expected] of cases) assert.equal(ctx.moneyBR(input), expected, `moneyBR(${JSON.stringify(input)})`);
});

test('lmDateBR shows ISO dates as written and other dates in Sao Paulo time', () => {
  const cases = [
    ['2026-09-24T14:30:00', '24/09/2026 14:30'],
    ['2026-09-24T14:30:00Z', '24/09/2026 14:30'],      // as written: no time-zone shift
    ['2026-09-24T23:59:59-03:00', '24/09/2026 23:59'],
    ['2026-09-24', '24/09/2026'],
    ['', '-'],
    [null, '-'],
    [undefined, '-'],
    [new Date('2026-09-25T02:00:00Z'), '24/09/2026'],   // 23:00 of the 24th in Brasília
    ['Sep 24, 2026 10:00 UTC', '24/09/2026'],
    ['não é data <b>', 'não é data &lt;b&gt;'],
    // The five characters taken as the time are the service's text too.
    ['2026-09-24T<img src=x onerror=alert(1)>', '24/09/2026 &lt;img '],
    ['2026-09-24T"><b>x', '24/09/2026 &quot;&gt;&lt;b&gt;'],
    ["2026-09-24T1'&30", '24/09/2026 1&#39;&amp;30'],
  ];
  for (const [input, expected] of cases) assert.equal(ctx.lmDateBR(input), expected, `lmDateBR(${String(input)})`);
});

test('lmTodaySP is the calendar day in Brasília, not in UTC', () => {
  const cases = [
    ['2026-09-25T02:59:00Z', '2026-09-24'],
    ['2026-09-25T03:00:00Z', '2026-09-25'],
    ['2026-01-01T01:00:00Z', '2025-12-31'],
  ];
  for (const [instant, day] of cases) assert.equal(ctx.lmTodaySP(new Date(instant)), day, instant);
});

test('opt builds options with escaped labels from the first non-empty name field', () => {
  const list = [
    { id: 1, nome: 'Loja <Centro>' },
    { id: 2, nome: '', razao_social: 'ACME & Cia' },
    { id: 3, descricao: 'Depósito' },
    { id: 4, usuario: 'joao' },
    { id: '5"x', nome: null },
  ];
  assert.equal(ctx.opt(list, '2', 'Todas'),
    '<option value="">Todas</option>'
    + '<option value="1">Loja &lt;Centro&gt;</option>'
    + '<option value="2" selected>ACME &amp; Cia</option>'
    + '<option value="3">Depósito</option>'
    + '<option value="4">joao</option>'
    + '<option value="5&quot;x">ID 5&quot;x</option>');
  assert.equal(ctx.opt([{ id: 3, nome: 'A' }], 3), '<option value="3" selected>A</option>');
  assert.equal(ctx.opt(null, 1), '');
  assert.equal(ctx.opt([], null, ''), '<option value=""></option>');
});

test('lmColumnType types headers by their first word', () => {
  const cases = [
    ['Valor total', 'number'], ['Estoque mínimo', 'number'], ['Preço', 'number'], ['ID', 'number'],
    ['Qtd.', 'number'], ['Mín.', 'number'], ['Máx', 'number'], ['Saídas', 'number'], ['Ticket médio', 'number'],
    ['  Saldo  ', 'number'], ['Percentual', 'number'],
    ['Data de emissão', 'date'], ['Vencimento', 'date'], ['Lançamento', 'date'], ['Validade do lote', 'date'],
    ['Identificação', 'text'], ['Datas', 'text'], ['Valores', 'text'], ['Produto', 'text'], ['Status', 'text'],
  ];
  for (const [header, type] of cases) assert.equal(ctx.lmColumnType(header), type, header);
});

test('lmStatusBadge gives known statuses a pill and leaves the rest alone', () => {
  const cases = [
    ['ATIVO', '<span class="lm-status lm-status-good">ATIVO</span>'],
    ['em aberto', '<span class="lm-status lm-status-warn">em aberto</span>'],
    ['  Concluído ', '<span class="lm-status lm-status-good">Concluído</span>'],
    ['NÃO', '<span class="lm-status lm-status-neutral">NÃO</span>'],
    ['vencida', '<span class="lm-status lm-status-danger">vencida</span>'],
    ['Rascunho', 'Rascunho'],
    ['<span class="x">PAGO</span>', '<span class="x">PAGO</span>'],
    ['A & B', 'A & B'],
  ];
  for (const [input, expected] of cases) assert.equal(ctx.lmStatusBadge(input), expected, input);
});

test('negTable: caption, sortable headers, action and status columns, number sort keys', () => {
  const html = ctx.negTable(['ID', 'Nome', 'Valor', 'Status', 'Ações'], [[7, 'Ana &amp; Bia', 'R$ 10,00', 'PAGO', '<button>x</button>']]);
  assert.match(html, /<caption>1 registro • Clique no título da coluna para ordenar<\/caption>/);
  assert.match(html, /<th scope="col" aria-sort="none" class="lm-number"><button type="button" class="lm-sort" title="Ordenar por ID" onclick="lmSortTable\(this, 0, 'number'\)">ID <span class="lm-sort-arrow" aria-hidden="true">↕<\/span><\/button><\/th>/);
  assert.match(html, /onclick="lmSortTable\(this, 1, 'text'\)"/);
  assert.match(html, /<th scope="col" class="lm-actions">Ações<\/th>/);
  assert.match(html, /<td class="lm-number" data-lm-sort-number="7">7<\/td>/);
  assert.match(html, /<td>Ana &amp; Bia<\/td>/);  // cells are the caller's markup, unchanged
  assert.match(html, /<td><span class="lm-status lm-status-good">PAGO<\/span><\/td>/);
  assert.match(html, /<td class="lm-actions"><button>x<\/button><\/td>/);
  assert.match(html, /class="lm-tablewrap lm-data-table" tabindex="0" role="region" aria-label="Tabela de dados com rolagem horizontal"/);
  assert.match(ctx.negTable(['Nome'], [['a'], ['b']]), /<caption>2 registros /);
});

test('negTable with no rows: plural caption and one row across every column', () => {
  const html = ctx.negTable(['A', 'B', 'Ação'], []);
  assert.match(html, /<caption>0 registros /);
  assert.match(html, /<tr class="lm-empty-row"><td colspan="3"><strong>Nenhum registro encontrado<\/strong><br><span class="subtle">Revise os filtros ou cadastre o primeiro registro.<\/span><\/td><\/tr>/);
});

test('negTable escapes headers', () => {
  const html = ctx.negTable(['<i>x</i>'], []);
  assert.ok(!html.includes('<i>'));
  assert.match(html, /title="Ordenar por &lt;i&gt;x&lt;\/i&gt;"/);
});

test('lmSortKey reads numbers, dates and texts by column type', () => {
  const cases = [
    ['R$ 1.234,56', 'number', 1234.56], [`R$${NBSP}99,00`, 'number', 99], ['-R$ 5,00', 'number', -5],
    ['-12,5', 'number', -12.5], ['1.234.567', 'number', 1234567], ['12%', 'number', 12], ['3.5', 'number', 3.5],
    ['42', 'number', 42], ['1.23', 'number', 1.23], ['1.2345', 'number', 1.2345], ['abc', 'number', 'abc'],
    ['', 'number', null], ['   ', 'text', null],
    ['24/09/2026 14:30', 'date', 20260924], ['2026-09-24T10:00', 'date', 20260924], ['ontem', 'date', 'ontem'],
    ['  Ana ', 'text', 'Ana'], ['10', 'text', '10'],
  ];
  for (const [text, type, key] of cases) assert.equal(ctx.lmSortKey(text, type), key, `${type} ${text}`);
});

function sorted(texts, type, direction) {
  const keys = texts.map((t) => ctx.lmSortKey(t, type));
  return Array.from(ctx.lmSortOrder(keys, direction), (i) => texts[i]);
}

test('sorting by type: money, dates, texts; empty cells always last; ties keep their order', () => {
  const money = ['R$ 1.234,56', 'R$ 99,00', ''];
  assert.deepEqual(sorted(money, 'number', 1), ['R$ 99,00', 'R$ 1.234,56', '']);
  assert.deepEqual(sorted(money, 'number', -1), ['R$ 1.234,56', 'R$ 99,00', '']);
  assert.deepEqual(sorted(['01/02/2026', '', '2025-12-31', '15/01/2026'], 'date', 1), ['2025-12-31', '15/01/2026', '01/02/2026', '']);
  assert.deepEqual(sorted(['Édson', 'ana', 'Bruno', 'item 10', 'item 9'], 'text', 1), ['ana', 'Bruno', 'Édson', 'item 9', 'item 10']);
  assert.deepEqual(sorted(['b', 'A', 'a', 'B'], 'text', 1), ['A', 'a', 'b', 'B']);  // case-blind, stable
  assert.deepEqual(sorted(['10', 'x', '9'], 'number', 1), ['9', '10', 'x']);       // numbers before texts
});

test('negCards escapes labels and keeps value markup', () => {
  assert.equal(ctx.negCards([['Vendas <hoje>', '<b>R$ 1,00</b>']]),
    '<div class="neg-cards"><div class="neg-card"><div class="lab">Vendas &lt;hoje&gt;</div><div class="val"><b>R$ 1,00</b></div></div></div>');
});

test('lmCellText reads the text a cell shows from its markup, as sorting rows not drawn needs', () => {
  const cases = [
    ['Ana &amp; Bia', 'Ana & Bia'], ['<span class="x">R$&nbsp;1,00</span>', `R$${NBSP}1,00`],
    ['&lt;b&gt; &quot;x&quot; &#39;y&#39;', `<b> "x" 'y'`], [12.5, '12.5'], [null, ''], [undefined, ''],
    ['<button onclick="f(1)">Editar</button>', 'Editar'],
  ];
  for (const [input, expected] of cases) assert.equal(ctx.lmCellText(input), expected, String(input));
});

test('negTable draws 500 rows of a table above 1,000 and says how many of all', () => {
  const rows = (n) => Array.from({ length: n }, (_, i) => [i]);
  const count = (html) => (html.match(/<tr><td/g) || []).length;
  for (const [n, drawn, more] of [[1000, 1000, false], [1001, 500, true], [20012, 500, true]]) {
    const html = ctx.negTable(['ID'], rows(n));
    assert.equal(count(html), drawn, `${n} rows`);
    assert.match(html, new RegExp(`<caption>${n} registros `));
    assert.equal(html.includes(`Mostrando 500 de ${n} registros`), more, `${n} rows`);
    assert.equal(/<button type="button" class="btn" onclick="lmTableMore\('lm-table-\d+'\)">Mostrar mais<\/button>/.test(html), more);
  }
});
