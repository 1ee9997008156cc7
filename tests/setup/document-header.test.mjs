// The identity header as text: which name it shows, the mark, the identity lines, escaping,
// and that an identity loaded under another session is never used.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadShell } from '../shell/load-shell.mjs';

const FILES = ['shell/kit-text.js', 'shell/kit-table.js', 'shell/session.js', 'shell/documents.js'];
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

function header({ identity, units = [{ id: 1, nome: 'Loja Matriz' }], unit = 1, cachedFor = 'tok-a', title, unitName } = {}) {
  const { run } = loadShell(FILES);
  run(`token = 'tok-a'; unidades = ${JSON.stringify(units)}; unidadeId = ${JSON.stringify(unit)};
       lmDoc.cache = ${identity === undefined ? 'null' : JSON.stringify({ token: cachedFor, identity, failed: false })};`);
  return run(`lmDocumentHeader(${JSON.stringify(title)}, ${JSON.stringify(unitName)})`);
}

const name = (html) => /<h2 class="lm-document-name">([^<]*)<\/h2>/.exec(html)[1];
const mark = (html) => (/<div class="lm-document-initials"[^>]*>([^<]*)<\/div>/.exec(html) || [])[1] ?? 'logo';

test('the shown name: trade name, else legal name, else the unit, else "Empresa"', () => {
  const cases = [
    [{ nome_fantasia: 'Casa Azul', razao_social: 'Azul Comércio Ltda' }, {}, 'Casa Azul', true],
    [{ nome_fantasia: '', razao_social: 'Azul Comércio Ltda' }, {}, 'Azul Comércio Ltda', false],
    [{ nome_fantasia: 'Mesma', razao_social: 'Mesma' }, {}, 'Mesma', false],
    [{}, {}, 'Loja Matriz', false],
    [{}, { unitName: 'Quiosque' }, 'Quiosque', false],
    [{}, { units: [] }, 'Empresa', false],
    [{}, { unit: 9 }, 'Empresa', false],
    [{ nome_fantasia: '   ', razao_social: null }, { units: [] }, 'Empresa', false],
  ];
  for (const [identity, extra, shown, legalLine] of cases) {
    const html = header({ identity, ...extra });
    assert.equal(name(html), shown, JSON.stringify([identity, extra]));
    assert.equal(html.includes('lm-document-legal'), legalLine, JSON.stringify(identity));
  }
});

test('the mark: a PNG logo, else two capital letters of the shown name', () => {
  const cases = [
    [{ razao_social: 'Ótica Visão', logo_png: PNG }, 'logo'],
    [{ razao_social: 'Ótica Visão', logo_png: 'data:image/jpeg;base64,/9j/4AAQ' }, 'ÓT'],
    [{ razao_social: 'Ótica Visão', logo_png: PNG + '" onerror="x' }, 'ÓT'],
    [{ razao_social: 'Ótica Visão', logo_png: 'data:image/png;base64,' }, 'ÓT'],
    [{ razao_social: '  12 Irmãos' }, '12'],
    [{ razao_social: '<b>' }, 'B'],
    [{}, 'LO'],
  ];
  for (const [identity, expected] of cases) assert.equal(mark(header({ identity })), expected, JSON.stringify(identity));
  assert.match(header({ identity: { logo_png: PNG } }), /<img src="data:image\/png;base64,[^"]+" alt="Logotipo da empresa">/);
});

test('identity lines, context line and escaping', () => {
  const html = header({
    identity: { nome_fantasia: 'A & B', documento: '12.345.678/0001-90', telefone: '', email: 'x@y.z', endereco: 'Rua "1", nº <2>' },
    title: 'Pedido <#15>',
  });
  assert.ok(html.includes('<h2 class="lm-document-name">A &amp; B</h2>'));
  assert.ok(html.includes('<div class="lm-document-line">12.345.678/0001-90 · x@y.z</div>'));
  assert.ok(html.includes('<div class="lm-document-line">Rua &quot;1&quot;, nº &lt;2&gt;</div>'));
  assert.ok(html.includes('<h3 class="lm-document-title">Pedido &lt;#15&gt;</h3>'));
  assert.ok(html.includes('<span class="lm-document-unit">Unidade: Loja Matriz</span>'));
  // Without a title there is no subheading; without contacts no identity line.
  const bare = header({ identity: { razao_social: 'Só Nome' } });
  assert.ok(!bare.includes('lm-document-title') && !bare.includes('lm-document-line'));
});

test('an identity cached under another session is never shown', () => {
  const html = header({ identity: { nome_fantasia: 'Empresa Anterior', logo_png: PNG }, cachedFor: 'tok-b' });
  assert.equal(name(html), 'Loja Matriz');
  assert.equal(mark(html), 'LO');
});
