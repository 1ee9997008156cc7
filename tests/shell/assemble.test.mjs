import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { SRC } from './load-shell.mjs';

const TOOL = path.resolve(SRC, '../tools/assemble.py');

function assemble(srcDir) {
  const out = path.join(srcDir, '..', 'out', 'index.html');
  const r = spawnSync('python3', [TOOL, srcDir, out], { encoding: 'utf8' });
  let page = null;
  try { page = readFileSync(out, 'utf8'); } catch { /* not written */ }
  return { status: r.status, stderr: r.stderr, page };
}

// A throw-away source tree: files maps relative paths to their text.
function tree(files) {
  const root = mkdtempSync(path.join(tmpdir(), 'lm-assemble-'));
  const src = path.join(root, 'src');
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(src, name)), { recursive: true });
    writeFileSync(path.join(src, name), text);
  }
  return { src, done: () => rmSync(root, { recursive: true, force: true }) };
}

const TEMPLATE = '<head>\n<!-- lm:styles -->\n</head>\n<body>\n<!-- lm:include part.html -->\n<!-- lm:scripts -->\n</body>\n';
const BASE = {
  'page.html': TEMPLATE, 'part.html': '<div id="p"></div>\n',
  'a/one.js': 'var one = 1;\n', 'b/two.js': 'var two = one + 1;\n', 's.css': 'body{}\n',
  'modules.list': '# comment\n\nb/two.js\ns.css\na/one.js\n',
};

test('scripts and styles land in the listed order, includes in place', () => {
  const t = tree(BASE);
  try {
    const { status, page, stderr } = assemble(t.src);
    assert.equal(status, 0, stderr);
    assert.ok(page.indexOf('data-lm-src="b/two.js"') < page.indexOf('data-lm-src="a/one.js"'));
    assert.match(page, /<style>\n\/\* s\.css \*\/\nbody\{\}\n<\/style>/);
    assert.match(page, /<body>\n<div id="p"><\/div>\n<script data-lm-src="b\/two.js">\nvar two = one \+ 1;\n<\/script>/);
  } finally { t.done(); }
});

test('the build refuses broken source trees with a message naming the fault', () => {
  const cases = [
    ['an unlisted module', { 'c/three.js': 'x' }, /does not name c\/three\.js/],
    ['a listed file that is missing', { 'modules.list': 'a/one.js\nb/two.js\ns.css\nz.js\n' }, /z\.js does not exist/],
    ['a file listed twice', { 'modules.list': 'a/one.js\nb/two.js\ns.css\na/one.js\n' }, /listed twice/],
    ['a path leaving the folder', { 'modules.list': 'a/one.js\nb/two.js\ns.css\n../x.js\n' }, /bad path/],
    ['a script that would end the element early', { 'a/one.js': 'var s = "</SCRIPT>";' }, /a\/one\.js: contains '<\/script'/],
    ['a style that would end the element early', { 's.css': '/* </style> */' }, /contains '<\/style'/],
    ['a template without the scripts marker', { 'page.html': '<!-- lm:styles -->\n' }, /lm:scripts must appear once, found 0/],
    ['a marker twice', { 'page.html': TEMPLATE + '<!-- lm:styles -->\n' }, /lm:styles must appear once, found 2/],
    ['an unknown marker', { 'page.html': TEMPLATE + '<!-- lm:footer -->\n' }, /unknown marker lm:footer/],
    ['an include of a missing file', { 'page.html': TEMPLATE + '<!-- lm:include nope.html -->\n' }, /nope\.html does not exist/],
    ['a listed file of another kind', { 'modules.list': 'a/one.js\nb/two.js\ns.css\npart.html\n' }, /only \.js and \.css/],
    // one global scope: a second declaration would replace the first, or stop its script
    ['a top-level function declared in two files', { 'b/two.js': 'var two = 2;\n\nasync function one() {}\n' },
      /top-level name 'one' declared in b\/two\.js:3 and again in a\/one\.js:1/],
    ['a top-level let repeated in one file', { 'a/one.js': 'let one = 1;\nclass Other {}\nconst one = 2;\n' },
      /top-level name 'one' declared in a\/one\.js:1 and again in a\/one\.js:3/],
  ];
  for (const [what, change, message] of cases) {
    const t = tree({ ...BASE, ...change });
    try {
      const { status, stderr, page } = assemble(t.src);
      assert.equal(status, 1, what);
      assert.match(stderr, message, what);
      assert.equal(page, null, `${what}: no page written`);
    } finally { t.done(); }
  }
});

test('names declared inside functions and blocks may repeat across files', () => {
  const t = tree({ ...BASE, 'a/one.js': 'var one = 1;\nfunction f() {\n  const two = 2;\n  return two;\n}\n',
    'b/two.js': 'var two = one + 1;\nif (two) {\n  let f = 3;\n}\n' });
  try {
    const { status, stderr } = assemble(t.src);
    assert.equal(status, 0, stderr);
  } finally { t.done(); }
});

test('the real page: offline layer first with its version, then every shell module, boot last', () => {
  const t = { src: SRC };
  const out = mkdtempSync(path.join(tmpdir(), 'lm-page-'));
  try {
    const r = spawnSync('python3', [TOOL, t.src, path.join(out, 'index.html')], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const page = readFileSync(path.join(out, 'index.html'), 'utf8');
    const offline = page.indexOf('<script src="offline-bootstrap.js?v=offline-');
    const scripts = [...page.matchAll(/<script data-lm-src="([^"]+)">/g)].map((m) => m[1]);
    assert.ok(offline > 0 && offline < page.indexOf('<script data-lm-src='));
    assert.equal(scripts.at(-1), 'shell/boot.js');
    assert.ok(scripts.indexOf('shell/kit-text.js') < scripts.indexOf('shell/notify.js'));
    assert.match(page, /<html lang="pt-BR">/);
    assert.match(page, /<link rel="manifest" href="\/app\/manifest.json">/);
    assert.match(page, /<meta name="theme-color" content="#4f6ef7">/);
    for (const id of ['marketingBox', 'authOverlay', 'authMount', 'loginBox', 'resetBox', 'resetConfirmArea', 'app', 'nav', 'conteudo',
      'lmNoticeButton', 'unitSel', 'who', 'lmInstallBtn', 'recursos', 'como-funciona', 'solucao', 'faq']) {
      assert.match(page, new RegExp(`id="${id}"`), id);
    }
    assert.match(page, /href="\/app\/downloads\/Lumora-Desktop-Setup\.exe"/);
  } finally { rmSync(out, { recursive: true, force: true }); }
});
