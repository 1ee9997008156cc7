// Offline layer figures in Chromium, through the real host and the test cloud, with a large
// outbox: 10,000 confirmed and 200 waiting records of the signed-in user.
//
//   node bench/offline/run.mjs [build-dir]      (needs `npm ci` in tests/ and a built host)
//
// Measures, as medians over repeated runs in the page (performance.now):
//   - pending()                       the badge, the stock view and the notices read it
//   - a badge redraw                  updateBadge()
//   - the stock view over 2,000 products: a cached product list read offline through the
//     gateway, and the same list under a path the view does not touch (the difference is the
//     view itself)
//   - an offline sale                 from the cashier's POST /vendas call to the queued-sale
//                                      marker (terminal sale: cash status from the cache)
// The same outbox is also measured in a store created without the status index (as an older
// layer left it), to show what the index buys.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const lib = path.join(here, '../../tests/lib');
if (process.argv[2]) process.env.LUMORA_BUILD = path.resolve(process.argv[2]);
const { launchBrowser, openApp, closeChromium } = await import(path.join(lib, 'browser.mjs'));
const { startCloud } = await import(path.join(lib, 'cloud.mjs'));
const { startHost, ORIGIN } = await import(path.join(lib, 'host.mjs'));
const { seedOutbox, outboxEntry, saleBody, settled } = await import(path.join(lib, 'offline.mjs'));
const { makeToken } = await import(path.join(lib, 'tokens.mjs'));

const OWNER = 'tenant_0123456789abcdef:7';
const CONFIRMED = 10000;
const WAITING = 200;
const PRODUCTS = 2000;
const RUNS = 40;
const TARGETS = { badge: 25, stock: 40, sale: 30 };

function outboxRecords() {
  const out = [];
  const now = Date.now() - 86400000;
  for (let i = 0; i < CONFIRMED + WAITING; i++) {
    const waiting = i >= CONFIRMED;
    const id = `bench-${i}`;
    out.push(outboxEntry({
      id, owner: OWNER, created_at: now + i,
      status: waiting ? (i % 10 === 0 ? 'ERRO' : 'PENDENTE') : 'SINCRONIZADA',
      body: saleBody({
        client_operation_id: id, unidade_id: 1 + (i % 2), caixa_terminal_id: 3, offline_caixa_id: 31,
        itens: [1, 2, 3].map((k) => ({ produto_id: 1 + ((i * 7 + k * 13) % PRODUCTS), quantidade: k, preco: 9.9 })),
      }),
      ...(waiting ? {} : { result: { venda_id: 100000 + i, total: 59.4, troco: 0 }, synced_at: now + i + 500, attempts: 1, erro: '' }),
    }));
  }
  return out;
}

function productList() {
  return Array.from({ length: PRODUCTS }, (_, i) => ({
    id: i + 1, nome: `Produto ${i + 1}`, codigo: String(7890000000000 + i), preco: 9.9, preco_normal: null,
    promocao_fim: null, estoque_nuvem: 100 + (i % 50), unidade: 'UN', ativo: true,
  }));
}

// Runs the named measurement RUNS times in the page and answers the timings in milliseconds.
function measure(page, what, runs) {
  return page.evaluate(async ({ what, runs, warm }) => {
    const headers = { 'Content-Type': 'application/json', Authorization: 'Bearer ' + localStorage.getItem('lm_token') };
    const times = [];
    for (let i = 0; i < warm + runs; i++) {
      let work;
      if (what === 'pending') work = () => window.LMOffline.pending();
      else if (what === 'badge') work = () => window.LMOffline.updateBadge();
      else if (what === 'stock') work = () => window.LMOffline.request('/produtos?unidade_id=1', { headers });
      else if (what === 'plain') work = () => window.LMOffline.request('/produtos-lista?unidade_id=1', { headers });
      else if (what === 'sale') {
        const body = {
          credito_id: null, credito_valor: 0, client_operation_id: 'bench-sale-' + i + '-' + Math.random(),
          unidade_id: 1, deposito_id: 1, caixa_terminal_id: 3, cliente_id: null, vendedor_id: null,
          forma_pagamento: 'DINHEIRO', desconto: 0, valor_recebido: 20,
          itens: [{ produto_id: 5, quantidade: 1, preco: 9.9 }],
        };
        work = async () => {
          const marker = await window.LMOffline.request('/vendas', { method: 'POST', headers, body: JSON.stringify(body) });
          if (!marker.queued) throw new Error('not queued: ' + JSON.stringify(marker));
        };
      }
      const t0 = performance.now();
      await work();
      if (i >= warm) times.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 5));
    }
    return times;
  }, { what, runs, warm: 3 });
}

function summary(times) {
  const s = [...times].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
}

async function setUp(browser, cloud, withIndex) {
  const token = makeToken({ tenant: 'tenant_0123456789abcdef', sub: '7' });
  // The store is filled before the layer first opens it, so that withIndex decides its shape.
  const blank = await browser.context.newPage();
  await blank.goto(ORIGIN + '/__blank');
  await seedOutbox(blank, outboxRecords(), { withIndex });
  await blank.close();
  const page = await openApp(browser.context, { token, clock: false });
  const headers = { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token };
  for (const p of ['/produtos?unidade_id=1', '/produtos-lista?unidade_id=1', '/caixa/status?unidade_id=1&caixa_terminal_id=3']) {
    await page.evaluate(({ p, headers }) => window.LMOffline.request(p, { headers }), { p, headers });
  }
  await browser.context.setOffline(true);
  return page;
}

async function main() {
  const cloud = await startCloud();
  const host = await startHost();
  const list = productList();
  cloud.on('GET', '/produtos', { json: list });
  cloud.on('GET', '/produtos-lista', { json: list });
  cloud.on('GET', '/caixa/status', { json: { status: 'ABERTO', caixa: { id: 31 } } });
  // The waiting records must stay waiting: the load-time run meets a cloud that cannot take sales.
  cloud.on('POST', '/vendas', { status: 503, json: { detail: 'indisponível' } });
  const results = {};
  try {
    for (const withIndex of [true, false]) {
      const browser = await launchBrowser();
      try {
        const page = await setUp(browser, cloud, withIndex);
        const label = withIndex ? 'status index' : 'no index (older store)';
        const r = {};
        const runs = withIndex ? RUNS : 5;
        for (const what of ['pending', 'badge', 'plain', 'stock', 'sale']) r[what] = summary(await measure(page, what, runs));
        r.runs = runs;
        const check = await page.evaluate(async () => ({
          pending: (await window.LMOffline.pending()).length,
          badge: document.getElementById('lmOfflineBadge').textContent,
        }));
        r.check = check;
        results[label] = r;
      } finally {
        await browser.close();
      }
    }
  } finally {
    await closeChromium();
    await host.stop();
    await cloud.stop();
  }

  const f = (x) => x.toFixed(1).padStart(7);
  console.log(`Offline layer, Chromium headless, ${CONFIRMED} confirmed + ${WAITING} waiting records, ` +
    `${PRODUCTS} products (ms: median / p95 / max)`);
  for (const [label, r] of Object.entries(results)) {
    console.log(`\n${label}, ${r.runs} runs  (at the end: ${r.check.pending} waiting; badge "${r.check.badge}")`);
    const row = (name, s, target) => console.log(`  ${name.padEnd(44)}${f(s.median)}${f(s.p95)}${f(s.max)}` +
      (target ? `   target < ${target} ms: ${s.median < target ? 'met' : 'MISSED'}` : ''));
    row('pending()', r.pending);
    row('badge redraw (updateBadge)', r.badge, TARGETS.badge);
    row('product list read offline with stock view', r.stock, TARGETS.stock);
    row('same list, path without stock view', r.plain);
    console.log(`  ${'stock view itself (difference of medians)'.padEnd(44)}${f(r.stock.median - r.plain.median)}`);
    row('offline sale: POST /vendas to marker', r.sale, TARGETS.sale);
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
