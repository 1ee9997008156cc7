// The synchroniser: delivery attempts and how each answer is judged, back-off, automatic and
// manual runs, and the one-window-at-a-time lock.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  useHostAndCloud, openApp, makeToken, sell, saleBody, outbox, outboxRecord, seedOutbox, outboxEntry, clearOutbox,
  until, lockFree, signOut, TENANT_A,
} from '../lib/harness.mjs';

const env = useHostAndCloud();
const ME = TENANT_A + ':7';
const T0 = Date.UTC(2026, 8, 1, 13, 0, 0);
const UNCONFIRMED = 'Envio sem confirmação. A mesma identificação será usada na próxima tentativa.';

// A page whose clock stands still at T0 + 1 s: time moves only when the test moves it.
async function frozenApp(t, { context } = {}) {
  const ctx = context || (await env.browser(t)).context;
  const token = makeToken({ tenant: TENANT_A, sub: '7', now: T0 });
  const page = await openApp(ctx, { token, clock: { time: T0 }, pauseAt: T0 + 1000 });
  return { context: ctx, page, token };
}

// An automatic run, as another window's localStorage change starts one (no probe first).
async function automaticRun(page) {
  await page.evaluate(() => window.dispatchEvent(new StorageEvent('storage', { key: 'lm_last_view' })));
  await lockFree(page);
}

function manualRun(page) {
  return page.evaluate(() => window.LMOffline.sync().then(() => 'done', (e) => e.message));
}

const sentIds = () => env.cloud.received('POST', '/vendas').map((r) => r.json.client_operation_id);

test('each answer to a later attempt: confirmation, failure with a pause, refusal kept for review', async (t) => {
  const { page, token } = await frozenApp(t);
  const now = T0 + 1000;
  const cases = [
    { name: 'confirmed', reply: { sale: true }, status: 'SINCRONIZADA', erro: '' },
    { name: '2xx without venda_id', reply: { json: { ok: true } }, status: 'PENDENTE', erro: UNCONFIRMED, pause: true },
    { name: '2xx with venda_id 0', reply: { json: { venda_id: 0 } }, status: 'PENDENTE', erro: UNCONFIRMED, pause: true },
    { name: '2xx offline true', reply: { json: { venda_id: 99, offline: true } }, status: 'PENDENTE', erro: UNCONFIRMED, pause: true },
    { name: '500', reply: { status: 500, json: { detail: 'interno' } }, status: 'PENDENTE', erro: UNCONFIRMED, pause: true },
    { name: 'not JSON', reply: { status: 200, body: 'OK' }, status: 'PENDENTE', erro: 'Resposta do servidor não confirmada', pause: true },
    { name: '4xx not JSON', reply: { status: 400, body: 'Bad' }, status: 'PENDENTE', erro: 'Resposta do servidor não confirmada', pause: true },
    { name: 'offline marker', reply: { drop: true }, status: 'PENDENTE', erro: 'Servidor indisponível', pause: true },
    { name: 'answer cut short', reply: { cut: true, json: { venda_id: 5, pad: 'x'.repeat(3000) } }, status: 'PENDENTE', erro: /.+/, pause: true },
    { name: '401', reply: { status: 401, json: { detail: 'Sessão expirada.' } }, status: 'BLOQUEADA', erro: 'Sessão expirada.', http: 401 },
    { name: '403 without detail', reply: { status: 403, json: {} }, status: 'BLOQUEADA', erro: 'Não foi possível concluir (HTTP 403).', http: 403 },
    { name: '422', reply: { status: 422, json: { detail: 'Produto inativo.' } }, status: 'ERRO', erro: 'Produto inativo.', http: 422 },
  ];
  for (const [i, c] of cases.entries()) {
    const id = `case-${i}`;
    await clearOutbox(page);
    await seedOutbox(page, [outboxEntry({ id, owner: ME, created_at: now - 100 + i })]);
    env.cloud.on('POST', '/vendas', c.reply);
    assert.equal(await manualRun(page), 'done', c.name);
    const rec = await outboxRecord(page, id);
    assert.equal(rec.status, c.status, c.name);
    if (c.erro instanceof RegExp) assert.match(rec.erro, c.erro, c.name);
    else assert.equal(rec.erro, c.erro, c.name);
    assert.equal(rec.attempts, 1, c.name);
    assert.equal(rec.last_attempt, now, c.name);
    assert.equal(rec.next_attempt, c.pause ? now + 15000 : undefined, c.name + ': pause');
    assert.equal(rec.http_status, c.http, c.name + ': http_status');
    const sent = env.cloud.received('POST', '/vendas').filter((r) => r.json.client_operation_id === id);
    assert.ok(sent.length >= 1, c.name + ': sent');
    assert.equal(sent.at(-1).headers.authorization, 'Bearer ' + token, c.name);
    // Confirmed or not, the record leaves the run's list when it is no longer waiting.
    if (c.status === 'SINCRONIZADA') assert.deepEqual(Object.keys(rec.result), ['venda_id', 'total', 'troco']);
    env.cloud.reset();
    await page.evaluate(() => window.LMOffline.probe());
  }
});

test('past the 25-second limit the attempt fails with the browser error and a pause', async (t) => {
  const { page } = await frozenApp(t);
  await seedOutbox(page, [outboxEntry({ id: 'slow', owner: ME, created_at: T0 })]);
  env.cloud.on('POST', '/vendas', { record: true, delay: 1500 });
  const run = manualRun(page);
  await until(() => env.cloud.received('POST', '/vendas').length === 1, { what: 'the held sale' });
  await page.clock.fastForward(25000);
  assert.equal(await run, 'done');
  const rec = await outboxRecord(page, 'slow');
  assert.equal(rec.status, 'PENDENTE');
  assert.ok(rec.erro.length > 0);
  assert.equal(rec.next_attempt, T0 + 1000 + 25000 + 15000);

  // The cloud recorded it after all; the next attempt, same identifier, gets that sale back.
  await until(() => env.cloud.sales.has('slow'), { what: 'the late record' });
  env.cloud.on('POST', '/vendas', { sale: true });
  assert.equal(await manualRun(page), 'done');
  const done = await outboxRecord(page, 'slow');
  assert.equal(done.status, 'SINCRONIZADA');
  assert.equal(done.result.venda_id, env.cloud.sales.get('slow').answer.venda_id);
  assert.deepEqual(env.cloud.counts, { recorded: 1, repeated: 1, conflicts: 0 });
});

test('408, 425 and 429 keep the sale and pause it, for as long as Retry-After asks when that is longer', async (t) => {
  const { page } = await frozenApp(t);
  const now = T0 + 1000;
  const busy = (status, retryAfter, extra = {}) => ({
    status, json: { detail: 'Tente mais tarde.' }, headers: retryAfter === undefined ? {} : { 'Retry-After': retryAfter }, ...extra,
  });
  const cases = [
    { name: '408 without Retry-After', reply: busy(408), next: now + 15000 },
    { name: '425, Retry-After shorter than the pause', reply: busy(425, '5'), next: now + 15000 },
    { name: '429, Retry-After in seconds', reply: busy(429, '120'), next: now + 120000 },
    { name: '429, Retry-After as an HTTP date', reply: busy(429, new Date(now + 90000).toUTCString()), next: now + 90000 },
    { name: '429, Retry-After unreadable', reply: busy(429, 'soon'), next: now + 15000 },
    { name: '429 not JSON', reply: busy(429, '60', { json: undefined, body: 'Too Many Requests' }), next: now + 60000,
      erro: 'Resposta do servidor não confirmada' },
  ];
  for (const [i, c] of cases.entries()) {
    const id = `busy-${i}`;
    await clearOutbox(page);
    await seedOutbox(page, [outboxEntry({ id, owner: ME, created_at: now - 100 })]);
    // Every time: the browser itself sends a request again once when a kept-alive connection
    // answers 408.
    env.cloud.on('POST', '/vendas', c.reply);
    assert.equal(await manualRun(page), 'done', c.name);
    env.cloud.reset();
    const rec = await outboxRecord(page, id);
    assert.equal(rec.status, 'PENDENTE', c.name);
    assert.equal(rec.erro, c.erro || UNCONFIRMED, c.name);
    assert.equal(rec.http_status, undefined, c.name);
    assert.equal(rec.next_attempt, c.next, c.name + ': pause');
    assert.equal(await page.evaluate(() => window.LMOffline.probe()), true);
  }

  // A new sale answered 429 at once is kept and the cashier gets the queued-sale marker; the
  // automatic runs leave it alone until Retry-After has passed, then deliver it.
  await clearOutbox(page);
  env.cloud.reset();
  env.cloud.once('POST', '/vendas', busy(429, '120'));
  const body = saleBody();
  const id = body.client_operation_id;
  const out = await sell(page, body);
  assert.deepEqual(out.value, { offline: true, queued: true, local_id: id });
  await lockFree(page);
  assert.equal((await outboxRecord(page, id)).next_attempt, now + 120000);
  await page.evaluate(() => window.LMOffline.probe());
  await page.clock.fastForward(119999);
  await lockFree(page);
  await automaticRun(page);
  assert.equal(env.cloud.received('POST', '/vendas').length, 1, 'not sent before Retry-After');
  await page.clock.fastForward(1);
  await automaticRun(page);
  await until(async () => (await outboxRecord(page, id)).status === 'SINCRONIZADA', { what: 'delivery after Retry-After' });
  assert.equal(env.cloud.counts.recorded, 1);
});

test('back-off: pauses of 15, 30, 60, 120, 240 and 240 s; automatic runs wait for them', async (t) => {
  const { page } = await frozenApp(t);
  env.cloud.on('POST', '/vendas', { status: 503, json: { detail: 'manutenção' } });
  const body = saleBody();
  const id = body.client_operation_id;
  assert.equal((await sell(page, body)).value.queued, true);
  await lockFree(page);

  const pauses = [];
  for (let attempt = 1; attempt <= 6; attempt++) {
    const rec = await outboxRecord(page, id);
    assert.equal(rec.attempts, attempt);
    assert.equal(rec.status, 'PENDENTE');
    pauses.push((rec.next_attempt - rec.last_attempt) / 1000);
    if (attempt === 6) break;
    // One millisecond early: an automatic run leaves it alone.
    const now = await page.evaluate(() => Date.now());
    await page.clock.fastForward(rec.next_attempt - 1 - now);
    await lockFree(page);
    await automaticRun(page);
    assert.equal((await outboxRecord(page, id)).attempts, attempt, 'not yet due');
    // Due: the next automatic run (the 30 s timer or a storage event) sends it again.
    await page.clock.fastForward(1);
    await automaticRun(page);
    await until(async () => {
      const r = await outboxRecord(page, id);
      return r.attempts === attempt + 1 && r.status === 'PENDENTE';
    }, { what: `attempt ${attempt + 1}` });
    await lockFree(page);
  }
  assert.deepEqual(pauses, [15, 30, 60, 120, 240, 240]);
  assert.deepEqual(new Set(sentIds()), new Set([id]));
});

test('automatic runs skip ERRO, BLOQUEADA and future pauses; manual runs attempt everything', async (t) => {
  const { page } = await frozenApp(t);
  const now = T0 + 1000;
  await seedOutbox(page, [
    outboxEntry({ id: 'a-pendente', owner: ME, created_at: now - 90 }),
    outboxEntry({ id: 'b-erro', owner: ME, status: 'ERRO', erro: 'x', created_at: now - 80 }),
    outboxEntry({ id: 'c-bloqueada', owner: ME, status: 'BLOQUEADA', created_at: now - 70 }),
    outboxEntry({ id: 'd-futuro', owner: ME, next_attempt: now + 1, attempts: 1, created_at: now - 60 }),
    outboxEntry({ id: 'e-transmitindo', owner: ME, status: 'TRANSMITINDO', attempts: 1, next_attempt: now, created_at: now - 50 }),
    outboxEntry({ id: 'f-outro-usuario', owner: TENANT_A + ':8', created_at: now - 40 }),
    outboxEntry({ id: 'g-legado', owner: ME, body: saleBody({ client_operation_id: 'g-legado', caixa_terminal_id: 3 }), created_at: now - 30 }),
  ]);
  await automaticRun(page);
  assert.deepEqual(sentIds(), ['a-pendente', 'e-transmitindo']);
  const legacy = await outboxRecord(page, 'g-legado');
  assert.equal(legacy.status, 'ERRO');
  assert.equal(legacy.erro, 'Venda de versão anterior sem identificação do turno de caixa. Foi preservada e exige conferência antes da recuperação.');
  assert.equal(legacy.attempts, 0);

  await automaticRun(page);
  assert.deepEqual(sentIds(), ['a-pendente', 'e-transmitindo'], 'nothing more on a second automatic run');

  assert.equal(await manualRun(page), 'done');
  assert.deepEqual(sentIds(), ['a-pendente', 'e-transmitindo', 'b-erro', 'c-bloqueada', 'd-futuro']);
  const after = Object.fromEntries((await outbox(page)).map((r) => [r.id, r]));
  for (const id of ['a-pendente', 'b-erro', 'c-bloqueada', 'd-futuro', 'e-transmitindo']) assert.equal(after[id].status, 'SINCRONIZADA', id);
  assert.equal(after['e-transmitindo'].attempts, 2);
  assert.equal(after['f-outro-usuario'].status, 'PENDENTE');
  assert.equal(after['f-outro-usuario'].attempts, 0);
  assert.equal(after['g-legado'].status, 'ERRO');
  assert.equal(after['g-legado'].attempts, 0, 'a legacy record is never counted nor sent');
});

test('a run stops when the cloud becomes unreachable, and goes on after a refusal', async (t) => {
  const { page } = await frozenApp(t);
  const now = T0 + 1000;
  const three = (p, at) => ['1', '2', '3'].map((n, k) => outboxEntry({ id: p + n, owner: ME, created_at: at + k }));

  await seedOutbox(page, three('x', now - 100));
  await env.cloud.stop();
  await manualRun(page);
  let recs = Object.fromEntries((await outbox(page)).map((r) => [r.id, r]));
  assert.deepEqual([recs.x1.attempts, recs.x2.attempts, recs.x3.attempts], [1, 0, 0]);
  assert.deepEqual([recs.x1.status, recs.x2.status, recs.x3.status], ['PENDENTE', 'PENDENTE', 'PENDENTE']);
  assert.equal(recs.x1.erro, 'Servidor indisponível');
  await env.cloud.start();

  await seedOutbox(page, three('y', now - 50));
  env.cloud.once('POST', '/vendas', { status: 422, json: { detail: 'Estoque insuficiente.' } });
  await page.evaluate(() => window.LMOffline.probe());
  await manualRun(page);
  recs = Object.fromEntries((await outbox(page)).map((r) => [r.id, r]));
  // The x records were oldest and are delivered first; the refusal does not stop the run.
  assert.deepEqual(sentIds(), ['x1', 'x2', 'x3', 'y1', 'y2', 'y3']);
  assert.equal(recs.x1.status, 'ERRO');
  assert.equal(recs.x1.http_status, 422);
  assert.equal(recs.x1.erro, 'Estoque insuficiente.');
  for (const id of ['x2', 'x3', 'y1', 'y2', 'y3']) assert.equal(recs[id].status, 'SINCRONIZADA', id);
});

test('two windows: one holds the lock and delivers, the other skips at once', async (t) => {
  const { context, page: one } = await frozenApp(t);
  const { page: two } = await frozenApp(t, { context });
  const now = T0 + 1000;
  await seedOutbox(one, ['1', '2', '3'].map((n, k) => outboxEntry({ id: 'w' + n, owner: ME, created_at: now + k })));
  env.cloud.on('POST', '/vendas', { sale: true, delay: 400 });

  const first = manualRun(one);
  await until(() => env.cloud.received('POST', '/vendas').length === 1, { what: 'the first delivery' });
  const held = await two.evaluate(async () => (await navigator.locks.query()).held.filter((l) => l.name === 'lumora-sync-v3').length);
  assert.equal(held, 1);
  assert.equal(await manualRun(two), 'done');
  assert.equal(env.cloud.received('POST', '/vendas').length, 1, 'the second window sent nothing');
  assert.equal(await first, 'done');
  assert.deepEqual(sentIds(), ['w1', 'w2', 'w3']);
  assert.equal(env.cloud.counts.repeated, 0);
});

test('signing out in another window stops the run at the next record', async (t) => {
  const { context, page: one } = await frozenApp(t);
  const { page: two } = await frozenApp(t, { context });
  await seedOutbox(one, ['1', '2', '3'].map((n, k) => outboxEntry({ id: 's' + n, owner: ME, created_at: T0 + k })));
  env.cloud.on('POST', '/vendas', { sale: true, delay: 500 });
  const run = manualRun(one);
  await until(() => env.cloud.received('POST', '/vendas').length === 1, { what: 'the first delivery' });
  await signOut(two);
  assert.equal(await run, 'done');
  const recs = Object.fromEntries((await outbox(one)).map((r) => [r.id, r]));
  assert.equal(recs.s1.status, 'SINCRONIZADA');
  assert.deepEqual([recs.s2.attempts, recs.s3.attempts], [0, 0]);
  assert.deepEqual(sentIds(), ['s1']);
});

test('a record stored with a token by an earlier layer is sent with the token signed in now', async (t) => {
  const { page, token } = await frozenApp(t);
  const old = makeToken({ tenant: TENANT_A, sub: '7', exp: 1000, jti: 'old' });
  await seedOutbox(page, [
    outboxEntry({ id: 'legacy-token', owner: undefined, created_at: T0,
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + old } }),
    outboxEntry({ id: 'mismatch', owner: TENANT_A + ':8', created_at: T0 + 1,
      headers: { Authorization: 'Bearer ' + old } }),
  ]);
  await manualRun(page);
  assert.deepEqual(sentIds(), ['legacy-token']);
  assert.equal(env.cloud.received('POST', '/vendas')[0].headers.authorization, 'Bearer ' + token);
  assert.equal((await outboxRecord(page, 'mismatch')).attempts, 0);
});

// Window one is stopped in the debugger at the first storage transaction it begins after the
// cloud refused its sale, once the refusal is stored and the sync lock is free; window two runs
// by hand right then, while the cloud would now accept the sale. Whatever window two finds, the
// outbox, the cloud and what window one tells the cashier must agree afterwards. Without Web
// Locks (a browser that lacks them, made here by taking the lock request away before the layer
// loads) window two may deliver the sale meanwhile, and window one must then keep it.
test('two windows: a refused first attempt is deleted under the lock, and only while still refused', async (t) => {
  const cases = [
    { name: 'with Web Locks', locks: true },
    { name: 'without Web Locks', locks: false },
  ];
  for (const c of cases) {
    const { context } = await env.browser(t);
    if (!c.locks) await context.addInitScript(() => { delete LockManager.prototype.request; });
    const { page: one } = await frozenApp(t, { context });
    const { page: two } = await frozenApp(t, { context });
    env.cloud.reset();

    const body = saleBody();
    const id = body.client_operation_id;
    const cdp = await context.newCDPSession(one);
    await cdp.send('Debugger.enable');
    const { result } = await cdp.send('Runtime.evaluate', { expression: 'IDBDatabase.prototype.transaction' });
    await cdp.send('Debugger.setBreakpointOnFunctionCall', { objectId: result.objectId });
    const lockHeld = () => two.evaluate(async () =>
      (await navigator.locks.query()).held.some((l) => l.name === 'lumora-sync-v3'));
    let stopped = false;
    let onStop;
    const atTheGap = new Promise((resolve) => { onStop = resolve; });
    cdp.on('Debugger.paused', async () => {
      if (!stopped && env.cloud.received('POST', '/vendas').length === 1 && !(await lockHeld()) &&
          (await outboxRecord(two, id))?.status !== 'TRANSMITINDO') {
        stopped = true;
        onStop();
        return;
      }
      await cdp.send('Debugger.resume');
    });

    env.cloud.once('POST', '/vendas', { status: 422, json: { detail: 'Estoque insuficiente.' } });
    const sale = sell(one, body);
    await atTheGap;
    assert.equal(await manualRun(two), 'done', c.name);
    await cdp.send('Debugger.resume');
    const out = await sale;
    await cdp.send('Debugger.disable');

    const recorded = env.cloud.sales.get(id);
    const rec = await outboxRecord(one, id);
    if (recorded) {
      assert.equal(rec?.status, 'SINCRONIZADA', c.name + ': a sale the cloud recorded lost its outbox record');
      assert.equal(out.value?.venda_id, recorded.answer.venda_id, c.name + ': the cashier is told it is recorded');
    } else {
      assert.equal(rec, undefined, c.name);
      assert.equal(out.error, 'Estoque insuficiente.', c.name);
    }
    // With the lock, the refusal was dealt with before anyone else could take it.
    assert.equal(!!recorded, !c.locks, c.name + ': delivered by the other window');
    assert.equal(sentIds().length, c.locks ? 1 : 2, c.name);
  }
});
