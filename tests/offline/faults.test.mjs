// Exactly once under faults: two windows register 200 sales while the cloud drops connections,
// answers 5xx or 429, answers after the page's limit, records sales and loses the answers or
// leaves them hanging, and is stopped for a while, and while the windows are reloaded mid-run.
// At the end every sale is recorded once at the cloud, under the identifier it was registered
// with, and the outbox has lost nothing.
//
// The page clocks are driven: every few hundred milliseconds both clocks jump 31 s, which fires
// the 30-second probe, runs the 25-second request limit out and lets back-off pauses pass.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  useHostAndCloud, openApp, makeToken, sell, saleBody, outbox, until, TENANT_A,
} from '../lib/harness.mjs';

const env = useHostAndCloud();
const SALES = 200;
const DAY = 86400;

function random(seed) {
  // mulberry32: small and good enough to make a run repeatable from its seed.
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('200 sales from two windows under faults are recorded exactly once', { timeout: 240000 }, async (t) => {
  const seed = Number(process.env.LUMORA_FAULT_SEED) || (Date.now() % 1e9);
  const rnd = random(seed);
  const faults = {};
  const count = (k) => { faults[k] = (faults[k] || 0) + 1; };

  let chaos = true;
  env.cloud.on('GET', '/caixa/status', { json: { status: 'ABERTO', caixa: { id: 31 } } });
  env.cloud.on('GET', '/health', () => {
    if (chaos && rnd() < 0.1) { count('health 503'); return { status: 503, json: { detail: 'manutenção' } }; }
    return { json: { status: 'ok' } };
  });
  env.cloud.on('POST', '/vendas', () => {
    if (!chaos) return { sale: true };
    const r = rnd();
    if (r < 0.39) return { sale: true };
    if (r < 0.42) { count('429 with Retry-After'); return { status: 429, headers: { 'Retry-After': '45' }, json: { detail: 'Muitas requisições.' } }; }
    if (r < 0.45) { count('recorded, answer stalled'); return { record: true, stall: true }; }
    if (r < 0.53) { count('dropped'); return { drop: true }; }
    if (r < 0.61) { count('5xx'); return { status: 503, json: { detail: 'sobrecarga' } }; }
    if (r < 0.69) { count('recorded, answer dropped'); return { record: true, drop: true }; }
    if (r < 0.75) { count('recorded, answer cut'); return { record: true, cut: true }; }
    if (r < 0.81) { count('recorded, answered past the limit'); return { sale: true, delay: 1200 }; }
    if (r < 0.85) { count('past the limit, not recorded'); return { status: 503, json: {}, delay: 1200 }; }
    if (r < 0.92) { count('2xx without confirmation'); return { json: { offline: true } }; }
    count('not JSON'); return { status: 502, body: '<html>Bad gateway</html>' };
  });

  const browser = await env.browser(t);
  const token = makeToken({ tenant: TENANT_A, sub: '7', exp: Math.floor(Date.now() / 1000) + 30 * DAY });
  const windows = [
    await openApp(browser.context, { token }),
    await openApp(browser.context, { token }),
  ];
  const reloading = [null, null];
  // Terminal sales need the cash status read online once, as the dashboard does.
  for (const page of windows) await page.evaluate(() => window.LMOffline.request('/caixa/status?unidade_id=1&caixa_terminal_id=3', { headers: { Authorization: 'Bearer ' + localStorage.getItem('lm_token') } }));
  await windows[0].evaluate(() => window.LMOffline.request('/caixa/status?unidade_id=2&caixa_terminal_id=3', { headers: { Authorization: 'Bearer ' + localStorage.getItem('lm_token') } }));

  let running = true;
  const stats = { immediate: 0, queued: 0, retriedAfterReload: 0, reloads: 0, cloudStops: 0 };
  const bodies = new Map();

  // Drives both page clocks forward.
  const driver = (async () => {
    while (running) {
      await sleep(250);
      for (let w = 0; w < 2; w++) {
        if (reloading[w]) continue;
        await windows[w].clock.fastForward(31000).catch(() => {});
      }
    }
  })();

  // Reloads a random window now and then, sales and runs under way or not.
  const reloader = (async () => {
    while (running) {
      await sleep(900 + rnd() * 900);
      if (!running) break;
      const w = rnd() < 0.5 ? 0 : 1;
      reloading[w] = windows[w].reload().then(() => windows[w].waitForFunction(() => !!window.LMOffline), () => {})
        .catch(() => {}).finally(() => { reloading[w] = null; });
      stats.reloads++;
      await reloading[w];
    }
  })();

  // The cloud goes away twice for a while.
  const outage = (async () => {
    for (const at of [2500, 7000]) {
      await sleep(at);
      if (!running) break;
      await env.cloud.stop();
      stats.cloudStops++;
      await sleep(1200);
      await env.cloud.start();
    }
  })();

  // Each window registers its half, one sale after another, as a point of sale does: a sale
  // whose call was cut by a reload is registered again with the same body and identifier.
  async function register(w) {
    for (let k = 0; k < SALES / 2; k++) {
      const body = saleBody({
        unidade_id: 1 + (k % 2),
        caixa_terminal_id: k % 3 === 0 ? 3 : null,
        itens: [{ produto_id: 1 + (k % 7), quantidade: 1 + (k % 3), preco: 4.5 }],
      });
      bodies.set(body.client_operation_id, body);
      for (let tries = 0; ; tries++) {
        if (!running) return;
        assert.ok(tries < 50, `sale ${body.client_operation_id}: still not registered after ${tries} tries`);
        if (reloading[w]) await reloading[w];
        let out;
        try {
          out = await sell(windows[w], body);
        } catch (e) {
          // The page went away under the call: same sale again once it is back.
          stats.retriedAfterReload++;
          await sleep(50);
          continue;
        }
        assert.equal(out.error, undefined, `sale ${body.client_operation_id}: ${out.error}`);
        if (out.value.queued) {
          assert.equal(out.value.local_id, body.client_operation_id);
          stats.queued++;
        } else {
          assert.ok(out.value.venda_id > 0);
          stats.immediate++;
        }
        break;
      }
    }
  }

  const started = Date.now();
  try {
    // Both halves run to their end (or first failure) before anything else is judged.
    const halt = (e) => { running = false; throw e; };
    const outcomes = await Promise.allSettled([register(0).catch(halt), register(1).catch(halt)]);
    for (const o of outcomes) if (o.status === 'rejected') throw o.reason;
    await outage;
    assert.ok(running, 'stopped early');
    // Faults end; the windows deliver what waits through their own timers.
    chaos = false;
    await until(async () => {
      if (reloading[0]) return false;
      const rows = await outbox(windows[0]).catch(() => null);
      return rows && rows.length >= SALES && rows.every((r) => r.status === 'SINCRONIZADA');
    }, { timeout: 90000, interval: 250, what: 'every sale confirmed' });
  } finally {
    running = false;
    await Promise.all([driver, reloader, outage]);
  }

  const rows = await outbox(windows[0]);
  const posts = env.cloud.received('POST', '/vendas');
  console.log(`# faults: seed ${seed}, ${((Date.now() - started) / 1000).toFixed(1)} s; ` +
    `${SALES} sales: ${stats.immediate} confirmed at once, ${stats.queued} queued, ` +
    `${stats.retriedAfterReload} registered again after a reload; ${stats.reloads} reloads, ` +
    `${stats.cloudStops} cloud outages; ${posts.length} deliveries reached the cloud, ` +
    `${env.cloud.counts.recorded} sales recorded, ${env.cloud.counts.repeated} repeats answered with the ` +
    `recorded sale, ${env.cloud.counts.conflicts} conflicts; injected: ${JSON.stringify(faults)}`);

  // Nothing lost, nothing doubled, nothing renamed.
  assert.equal(rows.length, SALES, 'outbox records');
  assert.equal(env.cloud.sales.size, SALES, 'sales recorded at the cloud');
  assert.equal(env.cloud.counts.recorded, SALES);
  assert.equal(env.cloud.counts.conflicts, 0);
  for (const r of rows) {
    const body = bodies.get(r.id);
    assert.ok(body, `unknown record ${r.id}`);
    const recorded = env.cloud.sales.get(r.id);
    assert.ok(recorded, `sale ${r.id} never recorded`);
    assert.equal(r.status, 'SINCRONIZADA');
    assert.equal(r.result.venda_id, recorded.answer.venda_id, `${r.id}: the answer kept is the recorded sale`);
    assert.deepEqual(recorded.body, r.body);
    assert.equal(r.body.offline_caixa_id, body.caixa_terminal_id ? 31 : undefined);
    assert.ok(!('Authorization' in r.headers) && !('authorization' in r.headers));
  }
  for (const id of bodies.keys()) assert.ok(env.cloud.sales.has(id), `sale ${id} lost`);
  assert.ok(stats.reloads > 0 && Object.keys(faults).length >= 6, 'faults were injected');
});
