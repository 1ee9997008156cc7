// Answers whose headers arrive but whose body never ends. The page's 25-second limit covers the
// whole exchange: every caller gets its usual outcome for a lost server once the page clock has
// run the limit out, and the sync lock is free again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  useHostAndCloud, openApp, makeToken, gateway, sell, saleBody, seedOutbox, outboxEntry, outboxRecord, clearOutbox, lockFree,
  TENANT_A,
} from '../lib/harness.mjs';

const env = useHostAndCloud();
const ME = TENANT_A + ':7';
const T0 = Date.UTC(2026, 8, 1, 13, 0, 0);
const STALL = { stall: true, json: { venda_id: 77, total: 25, troco: 0, pad: 'x'.repeat(2000) } };

// Fails the test instead of hanging it when a call never settles.
function settles(promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} never settled`)), 10000);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

test('a stalled answer body is given up at 25 s: reads, sales, runs and probes end and free the lock', async (t) => {
  const browser = await env.browser(t);
  const token = makeToken({ tenant: TENANT_A, sub: '7', now: T0 });
  const page = await openApp(browser.context, { token, clock: { time: T0 }, pauseAt: T0 + 1000 });

  const cases = [
    {
      name: 'delivery run',
      path: '/vendas', method: 'POST',
      async arrange() { await seedOutbox(page, [outboxEntry({ id: 'run-1', owner: ME, created_at: T0 })]); },
      act: () => page.evaluate(() => window.LMOffline.sync().then(() => 'done')),
      async check(out, now) {
        assert.equal(out, 'done');
        const rec = await outboxRecord(page, 'run-1');
        assert.equal(rec.status, 'PENDENTE');
        assert.equal(rec.attempts, 1);
        assert.ok(rec.erro.length > 0);
        assert.equal(rec.next_attempt, now + 25000 + 15000);
      },
    },
    {
      name: 'immediate attempt of a new sale',
      path: '/vendas', method: 'POST',
      body: saleBody({ client_operation_id: 'new-1' }),
      act() { return sell(page, this.body); },
      async check(out) {
        assert.deepEqual(out.value, { offline: true, queued: true, local_id: 'new-1' });
        const rec = await outboxRecord(page, 'new-1');
        assert.equal(rec.status, 'PENDENTE');
        assert.equal(rec.attempts, 1);
      },
    },
    {
      name: 'read with a cached copy',
      path: '/clientes', method: 'GET',
      async arrange() {
        env.cloud.once('GET', '/clientes', { json: [{ id: 1 }] });
        assert.deepEqual((await gateway(page, '/clientes')).value, [{ id: 1 }]);
      },
      act: () => gateway(page, '/clientes'),
      check(out) { assert.deepEqual(out.value, [{ id: 1 }]); },
    },
    {
      name: 'probe',
      path: '/health', method: 'GET',
      act: () => page.evaluate(() => window.LMOffline.probe()),
      check(out) { assert.equal(out, false); },
    },
  ];

  for (const c of cases) {
    if (c.arrange) await c.arrange();
    env.cloud.on(c.method, c.path, STALL);
    // The limit must be run out only after the headers are in: before them it always held.
    const headersIn = page.waitForResponse((r) => new URL(r.url()).pathname === c.path && r.request().method() === c.method);
    const now = await page.evaluate(() => Date.now());
    const pending = c.act();
    await settles(headersIn, `${c.name}: the answer's headers`);
    await page.clock.fastForward(25000);
    const out = await settles(pending, c.name);
    await c.check(out, now);
    await lockFree(page).catch((e) => assert.fail(`${c.name}: ${e.message}`));
    // Nothing left waiting for the 30-second timer to send into the next case's stalled answer.
    await clearOutbox(page);
    env.cloud.reset();
    assert.equal(await page.evaluate(() => window.LMOffline.probe()), true, c.name + ': probe after');
  }
});
