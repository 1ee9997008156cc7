// The sales orders' figures:
//
//   node bench/orders/run.mjs [build-dir]    (needs `npm ci` in tests/, the build, sqlite3, wrk)
//
// In Chromium, through the real host (the test build, forwarding to 127.0.0.1:48781) and the
// local cloud with 100,000 orders in the unit (two items each, a thousand customers), each the
// median of its runs:
//   - opening the sales centre (the list read, the table drawn);
//   - filtering it: a search sent to the service (a customer's name) and a period kept by the
//     page (one month of "Data inicial" and "Data final");
//   - opening an order of 200 items in the administrator's form (read, lists read, drawn), and,
//     once the document viewer is on the page, showing it and its print.
// On the local cloud alone: orders created per second by wrk posting distinct operation keys
// (BENCH_DURATION=5s BENCH_CONNECTIONS=16 BENCH_THREADS=2), and a check that none was recorded
// twice.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BUILD, CLOUD, ORIGIN, WRK, call, launchChromium, median, programs, signedInPage, sqlite, waitFor, wrkFigures } from '../lib.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PASSWORD = 'bench-senha-0001';
const ORDERS = Number(process.env.BENCH_ORDERS || 100000);
const BIG_ITEMS = 200;
const RUNS = 5;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-bench-orders-'));
const run = programs();

async function cloudAt(listen, dataDir) {
  const child = run.start(path.join(BUILD, 'cloud', 'lumora-cloud'), ['--listen', listen, '--data-dir', dataDir],
    { HOME: work, PATH: '/nonexistent', LUMORA_DEMO_PASSWORD: PASSWORD });
  const base = 'http://' + listen;
  await waitFor(base + '/health');
  const { access_token: token } = await call(base, 'POST', '/auth/login', null, { usuario: 'admin', senha: PASSWORD });
  const me = await call(base, 'GET', '/me', token);
  return { child, base, token, db: path.join(dataDir, 'empresas', me.tenant_schema + '.db') };
}

// Orders of the last year (a day each 315 s or so), customers and two items each, written
// straight into the company's database beside the running service; then one order of 200 items
// made through the service itself.
async function seed(cloud) {
  sqlite(cloud.db, `BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO clientes (nome) SELECT 'Cliente ' || printf('%04d', i) || ' da Silva' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ORDERS})
    INSERT INTO pedidos_venda (unidade_id, cliente_id, usuario_id, forma_pagamento, status, subtotal_centavos,
      desconto_centavos, total_centavos, criado_em, atualizado_em)
    SELECT 1, (SELECT MIN(id) FROM clientes) + i % 1000, 1, CASE i % 4 WHEN 0 THEN 'DINHEIRO' WHEN 1 THEN 'PIX' WHEN 2 THEN 'CARTAO' ELSE 'PRAZO' END,
      CASE WHEN i % 10 = 0 THEN 'FINALIZADO' ELSE 'ABERTO' END, 1647, 0, 1647,
      strftime('%Y-%m-%dT%H:%M:%S-03:00', 1735700400 + i * 315, 'unixepoch'), '' FROM n;
    INSERT INTO pedido_venda_itens (pedido_id, produto_id, codigo, produto, unidade, quantidade_mil, preco_centavos, total_centavos)
      SELECT id, 2, 'ACU1K', 'Açúcar Cristal 1 kg', 'UN', 2000, 549, 1098 FROM pedidos_venda;
    INSERT INTO pedido_venda_itens (pedido_id, produto_id, codigo, produto, unidade, quantidade_mil, preco_centavos, total_centavos)
      SELECT id, 7, 'PAO-UN', 'Pão Francês', 'UN', 6100, 90, 549 FROM pedidos_venda;
    COMMIT;`);
  const itens = Array.from({ length: BIG_ITEMS }, (_, i) => ({ produto_id: 1 + (i % 12), quantidade: 1 + (i % 5), preco: 1 + i / 100, desconto: 0 }));
  const big = await call(cloud.base, 'POST', '/pedidos-venda', cloud.token, {
    unidade_id: 1, cliente_id: null, vendedor_id: null, forma_pagamento: 'DINHEIRO', desconto: 0, observacao: '', observacao_interna: '', itens,
  });
  return big.id;
}

async function frame(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); })));
}

// Milliseconds of action (run in the page) to the next frame after it ended.
function timed(page, action, arg) {
  return page.evaluate(async ([source, a]) => {
    const t0 = performance.now();
    await (0, eval)(source)(a);
    await new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); }));
    return performance.now() - t0;
  }, [action.toString(), arg]);
}

async function browserFigures() {
  const cloud = await cloudAt('127.0.0.1:48781', path.join(work, 'cloud'));
  const bigId = await seed(cloud);
  const host = run.start(path.join(BUILD, 'desktop', 'lumora-desktop-testcloud'), [], { HOME: work, PATH: '/nonexistent' });
  await waitFor(ORIGIN + '/desktop/status');
  const browser = await launchChromium();
  const context = await browser.newContext({ serviceWorkers: 'block', locale: 'pt-BR', timezoneId: 'America/Sao_Paulo' });
  const page = await signedInPage(context, cloud.token);

  const opens = [], reads = [], fetches = [], searches = [], periods = [], edits = [], docs = [], prints = [];
  let listed = 0, found = 0, inPeriod = 0;
  for (let i = 0; i < RUNS; i++) {
    await page.evaluate(() => abrir('histcaixa', 'Histórico de caixas'));
    await page.waitForSelector('#hc_ini');
    opens.push(await timed(page, async () => {
      await abrir('pedidos', 'Pedidos de Venda');
      if (!document.querySelector('#pv_tabela table')) throw new Error('the centre was not drawn');
    }));
    listed = await page.evaluate(() => _pvCentralRows.length);
    // Where the time goes: the same list read through the request function (offline layer,
    // read cache) and fetched plainly through the host.
    reads.push(await timed(page, () => api('/central-vendas?unidade_id=1&busca=')));
    fetches.push(await timed(page, async () => {
      const r = await fetch('/central-vendas?unidade_id=1&busca=', { headers: { Authorization: 'Bearer ' + token } });
      await r.json();
    }));
    searches.push(await timed(page, async () => {
      document.getElementById('pv_busca').value = 'cliente 0042';
      await pvCentralLoad();
    }));
    found = await page.evaluate(() => _pvCentralRows.length);
    periods.push(await timed(page, async () => {
      document.getElementById('pv_busca').value = '';
      document.getElementById('pv_ini').value = '2025-06-01';
      document.getElementById('pv_fim').value = '2025-06-30';
      await pvCentralLoad();
    }));
    inPeriod = await page.evaluate(() => _pvCentralRows.length);
    edits.push(await timed(page, (id) => editarPedidoVendaAdmin(id), bigId));
    if (await page.evaluate(() => typeof verDocumento === 'function')) {
      docs.push(await timed(page, (id) => verDocumento('pedido', id), bigId));
      // The print: from the call to the browser's print function being reached.
      prints.push(await page.evaluate(async (id) => {
        const reached = new Promise((r) => { window.print = () => r(performance.now()); });
        const t0 = performance.now();
        await verDocumento('pedido', id, true);
        return (await reached) - t0;
      }, bigId));
    }
  }
  const drawnItems = await page.evaluate(() => _pvItens.length);
  await browser.close();
  await run.stop(host);
  await run.stop(cloud.child);
  return { opens, reads, fetches, searches, periods, edits, docs, prints, listed, found, inPeriod, drawnItems };
}

// Orders created per second on the local cloud alone, each with a key of its own.
async function cloudFigures() {
  execFileSync('sh', ['-c', 'command -v wrk']);
  const port = 48800 + Math.floor(Math.random() * 100);
  const cloud = await cloudAt(`127.0.0.1:${port}`, path.join(work, 'cloud-wrk'));
  const order = JSON.stringify({
    chave: 'OPERATION', unidade_id: 1, cliente_id: null, vendedor_id: null, forma_pagamento: 'PIX', desconto: 0.5,
    observacao: 'Entrega', observacao_interna: '',
    itens: [{ produto_id: 2, quantidade: 2, preco: 5.49, desconto: 0.1 }, { produto_id: 7, quantidade: 6, preco: 0.9, desconto: 0 }],
  });
  const out = execFileSync('wrk', ['-t', WRK.threads, '-c', WRK.connections, '-d', WRK.duration, '--latency',
    '-s', path.join(HERE, '..', 'counter', 'vendas.lua'), cloud.base],
  { env: { ...process.env, BENCH_TOKEN: cloud.token, BENCH_SALE: order, BENCH_PATH: '/pedidos-venda' }, encoding: 'utf8' });
  await run.stop(cloud.child);
  const [orders, keys, distinct] = sqlite(cloud.db,
    "SELECT (SELECT COUNT(*) FROM pedidos_venda), COUNT(*), COUNT(DISTINCT chave) FROM operacoes WHERE rota LIKE '%/pedidos-venda'")
    .split('|').map(Number);
  return { out, orders, keys, distinct };
}

function report(b, c) {
  const ms = (v) => (v.length ? median(v).toFixed(1).padStart(8) + ' ms' : '     n/a (no document viewer on the page)');
  console.log(`\nSales centre in Chromium with ${ORDERS} orders in the unit (${b.listed} rows listed), medians of ${RUNS}`);
  console.log(`  opening the centre (list read, table drawn)                 ${ms(b.opens)}`);
  console.log(`    of which the list read through api() (gateway, read cache)  ${ms(b.reads)}`);
  console.log(`    the same list fetched plainly through the host, parsed       ${ms(b.fetches)}`);
  console.log(`  search "cliente 0042" sent to the service (${b.found} rows)        ${ms(b.searches)}`);
  console.log(`  period 2025-06-01..2025-06-30 kept by the page (${b.inPeriod} rows)  ${ms(b.periods)}`);
  console.log(`  order of ${BIG_ITEMS} items in the administrator's form (${b.drawnItems} drawn)  ${ms(b.edits)}`);
  console.log(`  order of ${BIG_ITEMS} items in the document viewer               ${ms(b.docs)}`);
  console.log(`  the same document to the print function                    ${ms(b.prints)}`);
  const { rps, avg, p99, requests, errors } = wrkFigures(c.out);
  console.log(`\nLocal cloud, POST /pedidos-venda with distinct operation keys (wrk -t${WRK.threads} -c${WRK.connections} -d${WRK.duration})`);
  console.log(`  orders created per second ${rps}   latency avg ${avg}, p99 ${p99}`);
  console.log(`  answered ${requests} requests, ${errors} not 2xx; orders in the database ${c.orders}, keys recorded ${c.keys}, `
    + `${c.keys - c.distinct} recorded twice`);
}

try {
  const b = await browserFigures();
  const c = await cloudFigures();
  report(b, c);
} finally {
  await run.stopAll();
  fs.rmSync(work, { recursive: true, force: true });
}
