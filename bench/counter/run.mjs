// The selling counter's figures:
//
//   node bench/counter/run.mjs [build-dir]    (needs `npm ci` in tests/, the build, sqlite3, wrk, nginx)
//
// In Chromium, through the real host (the test build, forwarding to 127.0.0.1:48781) and the
// local cloud with 20,000 products in the unit, each the median of its runs:
//   - opening the point of sale (the five lists read, the screen drawn);
//   - filtering as the cashier types (keydown to the next frame, layout included; target < 50 ms);
//   - "Finalizar venda" to the sale document drawn (online);
//   - "Finalizar venda" to the saved-on-this-computer notice, with the browser offline (target
//     < 100 ms) and with the cloud stopped behind the host.
// On the local cloud alone: sales recorded per second by wrk posting distinct operation
// identifiers (BENCH_DURATION=5s BENCH_CONNECTIONS=16 BENCH_THREADS=2), and a check that no
// identifier was recorded twice; as ratios to sqlite3 alone committing the same rows one sale a
// transaction (the floor of a durable sale) and to nginx answering the same posts with a fixed
// sale answer (no work at all: the ceiling of HTTP on this machine).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  BUILD, CLOUD, ORIGIN, WRK, call, launchChromium, median, percentile, programs, waitFor, wrkFigures,
} from '../lib.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PASSWORD = 'bench-senha-0001';
const PRODUCTS = 20000;
const OPEN_RUNS = 7;
const SALE_RUNS = 10;
const FILTER_TARGET_MS = 50;
const OFFLINE_TARGET_MS = 100;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-bench-counter-'));
const run = programs();
const start = run.start;
const stop = run.stop;

// A cloud with the demo company, signed in, with the cash session of unit 1 open.
async function cloudWith(base, listen, dataDir, products) {
  const child = start(path.join(BUILD, 'cloud', 'lumora-cloud'), ['--listen', listen, '--data-dir', dataDir],
    { HOME: work, PATH: '/nonexistent', LUMORA_DEMO_PASSWORD: PASSWORD });
  await waitFor(base + '/health');
  const { access_token: token } = await call(base, 'POST', '/auth/login', null, { usuario: 'admin', senha: PASSWORD });
  const me = await call(base, 'GET', '/me', token);
  if (products) seedProducts(path.join(dataDir, 'empresas', me.tenant_schema + '.db'), products);
  await call(base, 'POST', '/caixa/abrir', token, { unidade_id: 1, caixa_terminal_id: 1, valor_abertura: 0 });
  return { child, token, db: path.join(dataDir, 'empresas', me.tenant_schema + '.db') };
}

// Products with names a shop has (a kind, a brand, a size), codes and bar codes, all stocked in
// unit 1's warehouse; written straight into the company's database beside the running service.
function seedProducts(db, n) {
  const kinds = ['Arroz', 'Feijão', 'Café', 'Açúcar', 'Leite', 'Sabonete', 'Detergente', 'Biscoito', 'Macarrão', 'Óleo',
    'Farinha', 'Refrigerante', 'Suco', 'Água', 'Chocolate', 'Queijo'];
  const brands = ['Bom Dia', 'Campo Verde', 'Sol Nascente', 'Estrela', 'Boa Mesa', 'Vale Real', 'Serrano'];
  const kindCase = kinds.map((k, i) => `WHEN ${i} THEN '${k}'`).join(' ');
  const brandCase = brands.map((b, i) => `WHEN ${i} THEN '${b}'`).join(' ');
  const sql = `BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${n})
    INSERT INTO produtos (codigo, codigo_barras, gtin_ean, nome, categoria, preco_centavos, custo_centavos)
    SELECT 'B' || printf('%05d', i), '78' || printf('%011d', i), '',
      (CASE i % ${kinds.length} ${kindCase} END) || ' ' || (CASE (i / ${kinds.length}) % ${brands.length} ${brandCase} END)
        || ' ' || (50 + i % 950) || ' g', 'Bench', 100 + i % 9000, 50 + i % 4000 FROM n;
    INSERT INTO estoque_saldos (produto_id, deposito_id, quantidade_mil)
      SELECT id, 1, 1000000 FROM produtos WHERE categoria = 'Bench';
    COMMIT;`;
  execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 10000', db, sql]);
}

// Runs in the page: the time from a keydown on the search field to the next frame after the
// list was filtered (layout forced in that frame, so drawing the choice is included).
const TYPING_PROBE = () => {
  window.__lmKeys = [];
  document.addEventListener('keydown', (e) => {
    if (!e.target || e.target.id !== 'pdv_busca') return;
    const t0 = performance.now();
    requestAnimationFrame(() => {
      document.getElementById('pdv_produto')?.offsetHeight;
      window.__lmKeys.push(performance.now() - t0);
    });
  }, true);
};

async function frame(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); })));
}

async function browserFigures() {
  const cloudDir = path.join(work, 'cloud');
  let cloud = await cloudWith(CLOUD, '127.0.0.1:48781', cloudDir, PRODUCTS);
  const host = start(path.join(BUILD, 'desktop', 'lumora-desktop-testcloud'), [], { HOME: work, PATH: '/nonexistent' });
  await waitFor(ORIGIN + '/desktop/status');

  const browser = await launchChromium();
  const context = await browser.newContext({ serviceWorkers: 'block', locale: 'pt-BR', timezoneId: 'America/Sao_Paulo' });
  await context.addInitScript(TYPING_PROBE);
  const page = await context.newPage();
  await page.goto(ORIGIN + '/__nothing').catch(() => {});
  await page.evaluate((t) => {
    localStorage.setItem('lm_token', t);
    localStorage.setItem('lm_last_view', JSON.stringify({ k: 'histcaixa', titulo: 'Histórico de caixas' }));
  }, cloud.token);
  await page.goto(ORIGIN + '/app/');
  await page.waitForSelector('#hc_ini', { timeout: 30000 });

  // Opening the point of sale: the five lists (20,000 products) read and the screen drawn.
  const opens = [];
  for (let i = 0; i < OPEN_RUNS; i++) {
    await page.evaluate(() => abrir('histcaixa', 'Histórico de caixas'));
    await page.waitForSelector('#hc_ini');
    opens.push(await page.evaluate(async () => {
      const t0 = performance.now();
      await abrir('pdv', 'Frente de Caixa');
      await new Promise((r) => requestAnimationFrame(() => { document.getElementById('pdv_produto').offsetHeight; r(); }));
      return performance.now() - t0;
    }));
  }
  const listed = await page.textContent('#pdv_count');

  // Typing as a cashier does, about ten keys a second; the catalogue search after a pause is not
  // part of a keystroke.
  await page.evaluate(() => { window.__lmKeys = []; });
  for (const word of ['arroz', 'cafe bom', 'sabonete serrano', 'b00123', 'leite']) {
    await page.fill('#pdv_busca', '');
    await page.type('#pdv_busca', word, { delay: 100 });
    await new Promise((r) => setTimeout(r, 400));
  }
  const keys = await page.evaluate(() => window.__lmKeys);
  await page.fill('#pdv_busca', '');
  await frame(page);

  // Online: "Finalizar venda" to the sale document.
  const online = [];
  for (let i = 0; i < SALE_RUNS; i++) {
    online.push(await sell(page, 'online'));
    await page.evaluate(() => abrir('pdv', 'Frente de Caixa'));
    await page.waitForSelector('#pdv_busca');
  }

  // Offline, the browser without a network: to the saved-on-this-computer notice.
  await context.setOffline(true);
  const offline = [];
  for (let i = 0; i < SALE_RUNS; i++) offline.push(await sell(page, 'saved'));
  await context.setOffline(false);

  // Offline, the cloud stopped: the host answers its offline reply, the attempt fails fast.
  await stop(cloud.child);
  const stopped = [];
  for (let i = 0; i < SALE_RUNS; i++) stopped.push(await sell(page, 'saved'));
  const pending = await page.evaluate(async () => (await window.LMOffline.pending()).length);

  await browser.close();
  await stop(host);
  return { opens, listed, keys, online, offline, stopped, pending };
}

// One sale of two products through the screen; resolves with the milliseconds from
// "Finalizar venda" to the document (online) or to the saved-here notice (offline).
async function sell(page, mode) {
  await page.waitForSelector('#pdv_busca');
  for (const code of ['7800000000001', '7800000000002']) {
    await page.fill('#pdv_busca', code);
    await page.press('#pdv_busca', 'Enter');
  }
  await page.waitForFunction(() => cart.length === 2);
  await page.keyboard.press('F8');
  await page.fill('#pdv_recebido', '1000');
  return page.evaluate(async (m) => {
    const noticed = new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        if (m === 'saved' && document.querySelector('.lm-toast-warning')) {
          seen.disconnect();
          resolve(performance.now());
        }
      });
      seen.observe(document.body, { childList: true, subtree: true });
    });
    document.getElementById('lm-toast-stack')?.remove();
    const t0 = performance.now();
    const finishing = finalizar();
    if (m === 'online') {
      await finishing;
      await new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); }));
      return performance.now() - t0;
    }
    const at = await noticed;
    await finishing;  // the screen reopens with an empty sale before the next one
    return at - t0;
  }, mode);
}

function wrk(base, token, sale) {
  return execFileSync('wrk', ['-t', WRK.threads, '-c', WRK.connections, '-d', WRK.duration, '--latency',
    '-s', path.join(HERE, 'vendas.lua'), base], { env: { ...process.env, BENCH_TOKEN: token, BENCH_SALE: sale }, encoding: 'utf8' });
}

// The ceiling: nginx answering every POST /vendas with the answer of a recorded sale.
async function nginxCeiling(sale) {
  const dir = path.join(work, 'nginx');
  fs.mkdirSync(dir);
  const port = 48900 + Math.floor(Math.random() * 100);
  const answer = JSON.stringify({ venda_id: 1, total: 16.38, troco: 33.62, caixa_id: 1 });
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `daemon off;
worker_processes auto;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  server {
    listen 127.0.0.1:${port};
    location = /vendas { default_type application/json; return 201 '${answer}'; }
    location = /health { return 200 '{}'; }
  }
}
`);
  const child = start('/usr/sbin/nginx', ['-c', path.join(dir, 'nginx.conf'), '-p', dir], process.env);
  await waitFor(`http://127.0.0.1:${port}/health`);
  const out = wrk(`http://127.0.0.1:${port}`, 'none', sale);
  await stop(child);
  return out;
}

// The floor of a durable sale: the rows one sale of the wrk run writes (the sale, its two
// lines, two stock movements, the operation record), committed by sqlite3 alone
// into a copy of the company's database, one transaction a sale, WAL and synchronous=FULL as the
// service keeps them. Sales per second.
function sqliteFloor(db) {
  const copy = path.join(work, 'floor.db');
  execFileSync('sqlite3', [db, `VACUUM INTO '${copy}'`]);
  const n = 1000;
  const sale = (i) => `BEGIN;
INSERT INTO vendas (unidade_id, deposito_id, caixa_terminal_id, caixa_sessao_id, usuario_id, forma_pagamento, subtotal_centavos,
  total_centavos, recebido_centavos, troco_centavos, vendido_em, client_operation_id)
  VALUES (1, 1, 1, 1, 1, 'DINHEIRO', 1638, 1638, 5000, 3362, '2025-01-01T10:00:00-03:00', 'floor-${i}');
INSERT INTO venda_itens (venda_id, produto_id, codigo, produto, quantidade_mil, preco_centavos, total_centavos)
  VALUES (last_insert_rowid(), 2, 'ACU1K', 'Açúcar Cristal 1 kg', 2000, 549, 1098);
INSERT INTO venda_itens (venda_id, produto_id, codigo, produto, quantidade_mil, preco_centavos, total_centavos)
  VALUES ((SELECT MAX(id) FROM vendas), 7, 'PAO-UN', 'Pão Francês', 6000, 90, 540);
INSERT INTO estoque_movimentos (produto_id, deposito_id, quantidade_mil, tipo, origem, origem_id, criado_em)
  VALUES (2, 1, -2000, 'SAIDA', 'VENDA', 1, '2025-01-01T10:00:00-03:00'), (7, 1, -6000, 'SAIDA', 'VENDA', 1, '2025-01-01T10:00:00-03:00');
INSERT INTO operacoes (chave, digest, rota, status, resposta, criada_em) VALUES ('floor-${i}', 'd', 'POST /vendas', 201, '{}', 0);
COMMIT;`;
  const script = ['PRAGMA journal_mode=WAL;', 'PRAGMA synchronous=FULL;', ...Array.from({ length: n }, (_, i) => sale(i))].join('\n');
  const t0 = process.hrtime.bigint();
  execFileSync('sqlite3', ['-bail', copy], { input: script, stdio: ['pipe', 'ignore', 'inherit'] });
  return n / (Number(process.hrtime.bigint() - t0) / 1e9);
}

// Sales per second on the local cloud alone.
async function cloudFigures() {
  for (const tool of ['wrk', 'sqlite3', 'nginx']) {
    try {
      execFileSync('sh', ['-c', `command -v ${tool}`]);
    } catch {
      throw new Error(`${tool} is missing (apt-get install ${tool})`);
    }
  }
  const port = 48800 + Math.floor(Math.random() * 100);
  const base = `http://127.0.0.1:${port}`;
  const cloud = await cloudWith(base, `127.0.0.1:${port}`, path.join(work, 'cloud-wrk'), 0);
  const sale = JSON.stringify({
    credito_id: null, credito_valor: 0, client_operation_id: 'OPERATION', unidade_id: 1, deposito_id: 1, caixa_terminal_id: 1,
    cliente_id: null, vendedor_id: null, forma_pagamento: 'DINHEIRO', desconto: 0, valor_recebido: 50,
    itens: [{ produto_id: 2, quantidade: 2, preco: 5.49 }, { produto_id: 7, quantidade: 6, preco: 0.9 }],
  });
  const out = wrk(base, cloud.token, sale);
  await stop(cloud.child);
  const ceiling = await nginxCeiling(sale);
  const floor = sqliteFloor(cloud.db);
  const [recorded, repeated] = execFileSync('sqlite3', [cloud.db,
    'SELECT COUNT(*), COUNT(*) - COUNT(DISTINCT client_operation_id) FROM vendas'], { encoding: 'utf8' }).trim().split('|').map(Number);
  return { out, ceiling, floor, recorded, repeated };
}

function report(b, c) {
  const ms = (v) => v.toFixed(1).padStart(8);
  const mark = (v, target) => (v < target ? 'met' : 'MISSED');
  console.log(`\nPoint of sale in Chromium with ${PRODUCTS} products in the unit (${b.listed})`);
  console.log(`  opening the screen (lists read, screen drawn), median of ${b.opens.length}   ${ms(median(b.opens))} ms`);
  console.log(`  filter per keystroke, median of ${b.keys.length} keys                     ${ms(median(b.keys))} ms  (p90 ${percentile(b.keys, 90).toFixed(1)} ms, max ${Math.max(...b.keys).toFixed(1)} ms; target < ${FILTER_TARGET_MS} ms: ${mark(median(b.keys), FILTER_TARGET_MS)})`);
  console.log(`  "Finalizar venda" -> sale document (online), median of ${b.online.length}  ${ms(median(b.online))} ms`);
  console.log(`  "Finalizar venda" -> saved here (browser offline), median of ${b.offline.length} ${ms(median(b.offline))} ms  (target < ${OFFLINE_TARGET_MS} ms: ${mark(median(b.offline), OFFLINE_TARGET_MS)})`);
  console.log(`  "Finalizar venda" -> saved here (cloud stopped), median of ${b.stopped.length}   ${ms(median(b.stopped))} ms  (target < ${OFFLINE_TARGET_MS} ms: ${mark(median(b.stopped), OFFLINE_TARGET_MS)})`);
  console.log(`  sales waiting on this computer afterwards: ${b.pending}`);
  const { rps, avg, p99, requests, errors } = wrkFigures(c.out);
  const ceiling = wrkFigures(c.ceiling).rps;
  console.log(`\nLocal cloud, POST /vendas with distinct operation identifiers (wrk -t${WRK.threads} -c${WRK.connections} -d${WRK.duration})`);
  console.log(`  sales recorded per second ${rps}   latency avg ${avg}, p99 ${p99}`);
  console.log(`  sqlite3 alone committing the same rows, one transaction a sale ${c.floor.toFixed(1)}; ratio ${(rps / c.floor).toFixed(2)}`);
  console.log(`  nginx answering the same posts with a fixed answer (ceiling) ${ceiling}; ratio ${(rps / ceiling).toFixed(3)}`);
  console.log(`  answered ${requests} requests, ${errors} not 2xx; sales in the database: ${c.recorded}, ${c.repeated} recorded twice under one identifier`);
}

try {
  const b = await browserFigures();
  const c = await cloudFigures();
  report(b, c);
} finally {
  await run.stopAll();
  fs.rmSync(work, { recursive: true, force: true });
}
