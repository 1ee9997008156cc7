// The overview dashboard with a unit of 20,000 products (the catalogue benchmark's), 50,000
// accounts payable and receivable (the finance benchmark's) and a year of counter sales
// (100,000, with their items), and the cost of the permission check per request:
//
//   scripts/netns node bench/insight/run.mjs [build-dir]    (needs `npm ci` in tests/, the build,
//                                                            sqlite3 and wrk)
//
// The unit is written straight into the company's database with the service stopped; the
// dashboard's sales figures are then checked against what the seed wrote before anything is
// timed.
//   - In Chromium, through the real host (the test build) and the local cloud: from the sign-in
//     answer (POST /auth/login answered in the page) to the dashboard fully drawn (its view no
//     longer busy), each run a fresh browser profile signing in through the sign-in overlay;
//     median of BENCH_RUNS runs (7) after one untimed. Target: under 500 ms. Beside it, each
//     dashboard read alone, straight to the service (median of the same number of runs).
//   - wrk against the cloud alone (BENCH_DURATION=5s BENCH_CONNECTIONS=16 BENCH_THREADS=2): the
//     unit-scoped sales read of the dashboard as a user whose permission and unit the service
//     checks (a manager with vendas_ver bound to the unit) and as the administrator (who passes
//     every check without a lookup), and GET /health (no session at all) next to GET /me
//     (session only): requests per second and p99.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  BUILD, CLOUD, ORIGIN, WRK, call, isoSaoPaulo, launchChromium, median, programs, sqlite, waitFor, wrkFigures,
} from '../lib.mjs';
import { seedCatalogue } from '../catalog/seed.mjs';
import { seedFinance } from '../finance/seed.mjs';

const PASSWORD = 'bench-senha-0001';
const PRODUCTS = 20000;
const MOVEMENTS = 60000;
const ACCOUNTS = 50000;
const SALES = 100000;
const RUNS = Number(process.env.BENCH_RUNS || 7);
const TARGET_MS = 500;
const DAY = 86400000;
const ADMIN = 'admin-bench';
const MANAGER = 'gerente-bench';
const PROVISION_KEY = 'chave-de-provisionamento-bench-0123456789';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-bench-insight-'));
const run = programs();

function startCloud(dir) {
  return run.start(path.join(BUILD, 'cloud', 'lumora-cloud'), ['--listen', '127.0.0.1:48781', '--data-dir', dir],
    { HOME: work, PATH: '/nonexistent', LUMORA_DEMO_PASSWORD: PASSWORD, LUMORA_PROVISION_KEY: PROVISION_KEY });
}

// A year of completed counter sales in unit 1, one to four items each, ids in time order; a few
// cancelled. Returns what the dashboard's sales reads must answer.
function seedSales(db, { unit, user, now, products, scratch }) {
  let seed = 20261217;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
  const warehouse = Number(sqlite(db, `SELECT id FROM depositos WHERE unidade_id = ${unit} ORDER BY id LIMIT 1`));
  const terminal = Number(sqlite(db, `SELECT id FROM caixas WHERE unidade_id = ${unit} ORDER BY id LIMIT 1`));
  const list = sqlite(db, "SELECT id, codigo, nome, preco_centavos FROM produtos WHERE tipo_cadastro = 'PRODUTO' ORDER BY id")
    .split('\n').map((l) => l.split('|')).slice(0, products).map(([id, codigo, nome, preco]) => ({ id: Number(id), codigo, nome, preco: Number(preco) }));
  // A few products sell far more often, so the best sellers are clear.
  const popular = list.slice(0, 40);
  const first = now - 365 * DAY;
  const file = fs.openSync(scratch, 'w');
  const write = (s) => fs.writeSync(file, s);
  write('BEGIN;\n');
  let venda = Number(sqlite(db, 'SELECT COALESCE(MAX(id), 0) FROM vendas'));
  const perDay = new Map();
  const sold = new Map();
  let sales = [], items = [];
  const flush = () => {
    if (sales.length) {
      write('INSERT INTO vendas (id, unidade_id, deposito_id, caixa_terminal_id, usuario_id, forma_pagamento, origem, status, '
        + 'subtotal_centavos, total_centavos, recebido_centavos, vendido_em, client_operation_id) VALUES\n' + sales.join(',\n') + ';\n');
    }
    if (items.length) {
      write('INSERT INTO venda_itens (venda_id, produto_id, codigo, produto, quantidade_mil, preco_centavos, total_centavos) VALUES\n'
        + items.join(',\n') + ';\n');
    }
    sales = [];
    items = [];
  };
  const text = (s) => `'${String(s).replace(/'/g, "''")}'`;
  for (let i = 0; i < SALES; i++) {
    const at = first + Math.floor((i / SALES) * 365 * DAY) + Math.floor(rnd() * 60000);
    const when = isoSaoPaulo(at);
    const id = ++venda;
    const n = 1 + Math.floor(rnd() * 4);
    let total = 0;
    const cancelled = i % 97 === 0;
    for (let k = 0; k < n; k++) {
      const p = rnd() < 0.3 ? popular[Math.floor(rnd() * popular.length)] : list[Math.floor(rnd() * list.length)];
      const qtd = 1 + Math.floor(rnd() * 3);
      const line = qtd * p.preco;
      total += line;
      items.push(`(${id}, ${p.id}, ${text(p.codigo)}, ${text(p.nome)}, ${qtd * 1000}, ${p.preco}, ${line})`);
      if (!cancelled) sold.set(p.id, (sold.get(p.id) || 0) + qtd);
    }
    sales.push(`(${id}, ${unit}, ${warehouse}, ${terminal}, ${user}, 'PIX', 'PDV', '${cancelled ? 'CANCELADA' : 'FINALIZADA'}', `
      + `${total}, ${total}, ${total}, '${when}', 'bench-${id}')`);
    if (!cancelled) {
      const d = when.slice(0, 10);
      const e = perDay.get(d) || { total: 0, qtd: 0 };
      e.total += total;
      e.qtd += 1;
      perDay.set(d, e);
    }
    if (sales.length >= 1000) flush();
  }
  flush();
  write('COMMIT;\nANALYZE;\n');
  fs.closeSync(file);
  execFileSync('sqlite3', ['-bail', db, `.read ${scratch}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  fs.rmSync(scratch);
  const top = [...sold].sort((a, b) => b[1] - a[1]).slice(0, 5);
  return { perDay, top, items: Number(sqlite(db, 'SELECT COUNT(*) FROM venda_itens')) };
}

// A company of its own with its administrator and a manager whose every read is checked (sales
// right, bound to unit 1), made through the operator's route; its unit is then written in with
// the service stopped.
async function prepare() {
  const dir = path.join(work, 'cloud');
  const cloud = startCloud(dir);
  await waitFor(CLOUD + '/health');
  const res = await fetch(CLOUD + '/operador/empresas', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Lumora-Provision-Key': PROVISION_KEY },
    body: JSON.stringify({ nome: 'Mercado Bench', usuario_admin: ADMIN, senha_admin: PASSWORD, usuarios: [{
      usuario: MANAGER, senha: PASSWORD, perfil: 'GERENTE', unidade_id: 1,
      permissoes: ['dashboard', 'vendas_ver', 'financeiro_ver', 'produtos_ver', 'caixa_ver'] }] }),
  });
  if (res.status !== 201) throw new Error('company not created: ' + (await res.text()));
  const { access_token: token } = await call(CLOUD, 'POST', '/auth/login', null, { usuario: ADMIN, senha: PASSWORD });
  const me = await call(CLOUD, 'GET', '/me', token);
  await call(CLOUD, 'POST', '/caixa/abrir', token, { unidade_id: 1, caixa_terminal_id: 1, valor_abertura: 0 });
  // The administrator of a new company is offered the first-steps guide instead of the dashboard.
  await call(CLOUD, 'POST', '/primeiros-passos', token, { unidade_id: 1, adiar: true });
  await run.stop(cloud);
  const db = path.join(dir, 'empresas', me.tenant_schema + '.db');
  const t0 = Date.now();
  const now = Date.now();
  const catalogue = seedCatalogue(db, {
    unit: 1, user: me.id, products: PRODUCTS, movements: MOVEMENTS, from: now - 90 * DAY, to: now - 60000,
    photoEvery: 1e9, scratch: path.join(work, 'catalogue.sql'),
  });
  seedFinance(db, {
    unit: 1, user: me.id, userName: me.nome || me.usuario, customers: 3500, suppliers: 1500, accounts: ACCOUNTS, years: 3,
    now, scratch: path.join(work, 'finance.sql'),
  });
  const sales = seedSales(db, { unit: 1, user: me.id, now: now - 60000, products: PRODUCTS, scratch: path.join(work, 'sales.sql') });
  return { dir, me, catalogue, sales, seconds: (Date.now() - t0) / 1000, size: fs.statSync(db).size };
}

// The dashboard's reads for unit 1 as its code makes them (7 days).
const READS = [
  '/negocios/dashboard-diario?unidade_id=1&dias=8',
  '/dashboard/top-produtos?unidade_id=1&limite=5',
  '/financeiro-v28/resumo?unidade_id=1&tipo=RECEITA',
  '/financeiro-v28/resumo?unidade_id=1&tipo=DESPESA',
  '/estoque-v28/critico?unidade_id=1',
  '/caixas-terminais?unidade_id=1',
  '/caixa/status?unidade_id=1&caixa_terminal_id=1',
];

async function check(token, sales) {
  const daily = await call(CLOUD, 'GET', '/negocios/dashboard-diario?unidade_id=1&dias=365', token);
  const want = [...sales.perDay].filter(([d]) => d >= daily.de).sort();
  const got = daily.linhas.map((r) => [r.dia, { total: Math.round(r.total * 100), qtd: r.qtd }]);
  if (JSON.stringify(got) !== JSON.stringify(want)) throw new Error('the daily series disagrees with the seed');
  const top = await call(CLOUD, 'GET', '/dashboard/top-produtos?unidade_id=1&limite=5', token);
  const topWant = sales.top.map(([id, q]) => [id, q]);
  const topGot = top.map((r) => [r.produto_id, r.qtd]);
  if (JSON.stringify(topGot.map((r) => r[1])) !== JSON.stringify(topWant.map((r) => r[1]))) {
    throw new Error(`the best sellers disagree with the seed: ${JSON.stringify(topGot)} ≠ ${JSON.stringify(topWant)}`);
  }
  return { days: got.length, sales: got.reduce((n, [, e]) => n + e.qtd, 0) };
}

// Signs in through the overlay in a fresh profile and times the sign-in answer to the drawn
// dashboard, in the page's own clock.
async function signInToDashboard(browser, usuario) {
  const context = await browser.newContext({ locale: 'pt-BR', timezoneId: 'America/Sao_Paulo' });
  try {
    await context.addInitScript(() => {
      const original = window.fetch;
      window.fetch = async (...args) => {
        const res = await original(...args);
        const url = String(args[0] && args[0].url ? args[0].url : args[0]);
        if (url.includes('/auth/login') && window.lmBenchLogin === undefined) window.lmBenchLogin = performance.now();
        return res;
      };
      new MutationObserver(() => {
        const v = document.getElementById('lm-dashboard-view');
        if (v && v.getAttribute('aria-busy') === 'false' && window.lmBenchDrawn === undefined) window.lmBenchDrawn = performance.now();
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-busy'] });
    });
    const page = await context.newPage();
    await page.goto(ORIGIN + '/app/');
    await page.click('.mk-actions >> text=Acessar sistema');
    await page.fill('#usuario', usuario);
    await page.fill('#senha', PASSWORD);
    await page.click('#loginBtn');
    await page.waitForFunction(() => window.lmBenchDrawn !== undefined, null, { timeout: 60000 });
    const r = await page.evaluate(() => ({
      ms: window.lmBenchDrawn - window.lmBenchLogin,
      warning: document.querySelector('.lm-dash-failed')?.textContent || '',
      today: document.querySelector('.lm-dash-card .lm-dash-value')?.textContent || '',
    }));
    if (r.warning) throw new Error('the dashboard drew with a failure: ' + r.warning);
    return r;
  } finally {
    await context.close();
  }
}

function wrk(pathname, token) {
  const args = ['-t', WRK.threads, '-c', WRK.connections, '-d', WRK.duration, '--latency'];
  if (token) args.push('-H', 'Authorization: Bearer ' + token);
  return wrkFigures(execFileSync('wrk', [...args, CLOUD + pathname], { encoding: 'utf8' }));
}

async function main() {
  console.log(`Preparing: ${PRODUCTS} products, ${ACCOUNTS} accounts, ${SALES} sales in a year…`);
  const data = await prepare();
  console.log(`  seeded in ${data.seconds.toFixed(1)} s; ${data.sales.items} sale items; company database ${(data.size / 1048576).toFixed(0)} MB`);

  const cloud = startCloud(data.dir);
  await waitFor(CLOUD + '/health');
  const host = run.start(path.join(BUILD, 'desktop', 'lumora-desktop-testcloud'), [], { HOME: work, PATH: '/nonexistent' });
  await waitFor(ORIGIN + '/desktop/status');
  const admin = (await call(CLOUD, 'POST', '/auth/login', null, { usuario: ADMIN, senha: PASSWORD })).access_token;
  const manager = (await call(CLOUD, 'POST', '/auth/login', null, { usuario: MANAGER, senha: PASSWORD })).access_token;
  const checked = await check(admin, data.sales);
  console.log(`  checked: ${checked.days} days, ${checked.sales} completed sales in the daily series; best sellers as seeded`);

  // Each read alone, straight to the service.
  console.log(`\nEach dashboard read straight to the cloud, median of ${RUNS} (ms):`);
  for (const p of READS) {
    const times = [];
    for (let i = 0; i <= RUNS; i++) {
      const t0 = performance.now();
      await call(CLOUD, 'GET', p, admin);
      if (i) times.push(performance.now() - t0);
    }
    console.log(`  ${p.padEnd(52)} ${median(times).toFixed(1).padStart(7)}`);
  }

  const browser = await launchChromium();
  try {
    for (const [label, usuario] of [['administrator', ADMIN], ['manager (checked rights)', MANAGER]]) {
      const times = [];
      for (let i = 0; i <= RUNS; i++) {
        const r = await signInToDashboard(browser, usuario);
        if (i) times.push(r.ms);
      }
      const m = median(times);
      console.log(`\nSign-in answer → dashboard drawn, ${label}: median ${m.toFixed(0)} ms of ${RUNS} `
        + `(min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}); target < ${TARGET_MS} ms: ${m < TARGET_MS ? 'met' : 'NOT met'}`);
    }
  } finally {
    await browser.close();
  }
  await run.stop(host);

  console.log(`\nwrk against the cloud (${WRK.threads} threads, ${WRK.connections} connections, ${WRK.duration}):`);
  const rows = [
    ['GET /negocios/dashboard-diario (manager: right and unit checked)', READS[0], manager],
    ['GET /negocios/dashboard-diario (administrator: passes every check)', READS[0], admin],
    ['GET /me (session only)', '/me', manager],
    ['GET /health (no session)', '/health', null],
  ];
  // Untimed first: the first run of a read also brings the database's pages into memory.
  wrk(READS[0], admin);
  const figures = [];
  for (const [label, p, token] of rows) {
    const f = wrk(p, token);
    figures.push(f);
    console.log(`  ${label.padEnd(70)} ${f.rps.toFixed(0).padStart(8)} req/s  p99 ${String(f.p99).padStart(8)}${f.errors ? `  ${f.errors} errors` : ''}`);
  }
  const perRequest = (a, b) => (1e6 / a.rps - 1e6 / b.rps);
  // On a machine shared with other work, differences under a few hundred µs are within the noise.
  console.log(`  checked read vs administrator: ${perRequest(figures[0], figures[1]).toFixed(1)} µs per request of wall time at this concurrency`);
  console.log(`  session vs none: ${perRequest(figures[2], figures[3]).toFixed(1)} µs per request`);
  await run.stop(cloud);
}

main()
  .catch((e) => { console.error(e); process.exitCode = 1; })
  .finally(async () => { await run.stopAll(); fs.rmSync(work, { recursive: true, force: true }); });
