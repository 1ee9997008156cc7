// The request gateway: what the caller gets for each kind of answer, the read cache, the stock
// view and the cash-clear guard.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  useHostAndCloud, openApp, makeToken, gateway, readStore, seedOutbox, writeRecords, clearOutbox, outboxEntry, saleBody, until,
  signIn, signOut, TENANT_A, TENANT_B,
} from '../lib/harness.mjs';

const env = useHostAndCloud();

const NO_COPY = 'Sem acesso ao servidor e sem cópia local deste conteúdo. Abra esta tela com conexão antes de utilizá-la offline.';
const NEEDS_CONNECTION = 'Esta operação exige conexão com o servidor. Confira se ela foi concluída antes de repetir.';
const CASH_PENDING = 'Existem vendas locais pendentes deste caixa. Entre na conta que as registrou e confira a sincronização antes de fechar.';

async function app(t, token = makeToken({ tenant: TENANT_A, sub: '7' })) {
  const browser = await env.browser(t);
  const page = await openApp(browser.context, { token });
  // Keep every connection status event for the checks below.
  await page.evaluate(() => {
    window.lmEvents = [];
    window.addEventListener('lm-offline-status', (e) => window.lmEvents.push(e.detail));
  });
  return { browser, page };
}

const lastEvent = (page) => page.evaluate(() => window.lmEvents[window.lmEvents.length - 1]);

// Starts a call, lets the cloud hold it, then runs the page's 25-second limit out.
async function pastTheLimit(page, path, opts) {
  const pending = gateway(page, path, opts);
  await until(() => env.cloud.received(opts?.method || 'GET', path).length > 0, { what: 'the held request' });
  await page.clock.fastForward(25000);
  return pending;
}

test('reads: each kind of answer, with a cached copy and without one', async (t) => {
  const { page } = await app(t);
  const cases = [
    { name: '200 JSON', reply: { json: { fresh: true } }, cached: { fresh: true }, reachable: true, storesNew: true },
    { name: '404 with detail', reply: { status: 404, json: { detail: 'Cliente não encontrado.' } },
      error: 'Cliente não encontrado.', httpStatus: 404, reachable: true },
    { name: '404 without a text detail', reply: { status: 404, json: { detail: { code: 1 } } },
      error: 'Não foi possível concluir (HTTP 404).', httpStatus: 404, reachable: true },
    { name: '409 with detail', reply: { status: 409, json: { detail: 'Versão desatualizada.' } },
      error: 'Versão desatualizada.', httpStatus: 409, reachable: true },
    { name: '502 with JSON', reply: { status: 502, json: { detail: 'gateway' } }, fromCache: true, reachable: false },
    { name: '500', reply: { status: 500, json: { detail: 'x' } }, fromCache: true, reachable: false },
    { name: '200 not JSON', reply: { body: '<html>oops</html>' }, fromCache: true, reachable: false },
    { name: '200 empty body', reply: { body: '' }, fromCache: true, reachable: false },
    { name: 'offline marker from the cloud side', reply: { headers: { 'X-Lumora-Offline': '1' }, json: { x: 1 } }, fromCache: true, reachable: false },
    { name: 'dropped connection (host offline reply)', reply: { drop: true }, fromCache: true, reachable: false },
    { name: 'answer cut short', reply: { cut: true, json: { long: 'x'.repeat(4000) } }, fromCache: true, reachable: false },
  ];
  for (const [i, c] of cases.entries()) {
    const path = `/clientes?caso=${i}`;
    env.cloud.once('GET', path, { json: { cached: i } });
    assert.deepEqual((await gateway(page, path)).value, { cached: i }, c.name + ': first read');
    // Persistent: the host's client may retry a request whose pooled connection was dropped.
    env.cloud.on('GET', path, c.reply);
    const out = await gateway(page, path);
    if (c.error) {
      assert.deepEqual(out, { error: c.error, httpStatus: c.httpStatus }, c.name);
    } else if (c.fromCache) {
      assert.deepEqual(out.value, { cached: i }, c.name);
    } else {
      assert.deepEqual(out.value, c.cached, c.name);
    }
    assert.equal((await lastEvent(page)).serverAvailable, c.reachable, c.name + ': reachable');
    const stored = (await readStore(page, 'api_cache')).find((r) => r.key.endsWith('::' + path));
    assert.deepEqual(stored.data, c.storesNew ? c.cached : { cached: i }, c.name + ': cache record');

    // The same failure on a path never read: nothing to serve.
    if (c.fromCache) {
      env.cloud.on('GET', path + '&novo=1', c.reply);
      assert.equal((await gateway(page, path + '&novo=1')).error, NO_COPY, c.name + ': no copy');
    }
  }
});

test('a read answer comes back before its copy is written: changing it leaves the copy, the next failed read finds it', async (t) => {
  const { page } = await app(t);
  const cases = [
    { name: 'list', answer: [{ id: 1, nome: 'A' }], change: (v) => { v[0].nome = 'mudado'; v.push({ id: 2 }); } },
    { name: 'object', answer: { linhas: [1, 2], total: 2 }, change: (v) => { v.linhas.length = 0; v.total = 0; } },
  ];
  for (const [i, c] of cases.entries()) {
    const path = `/contas?lote=${i}`;
    env.cloud.on('GET', path, { status: 500, json: { detail: 'x' } });
    env.cloud.once('GET', path, { json: c.answer });
    // Both reads in one turn of the page, so the second one meets the copy still being written.
    const [first, again] = await page.evaluate(async ({ path, change }) => {
      const options = () => ({ headers: { Authorization: 'Bearer ' + localStorage.getItem('lm_token') } });
      const got = await window.LMOffline.request(path, options());
      const seen = JSON.parse(JSON.stringify(got));
      new Function('v', `(${change})(v)`)(got);
      return [seen, await window.LMOffline.request(path, options())];
    }, { path, change: c.change.toString() });
    assert.deepEqual(first, c.answer, c.name + ': first read');
    assert.deepEqual(again, c.answer, c.name + ': read from the copy');
    assert.equal((await lastEvent(page)).serverAvailable, false, c.name);
  }
});

test('reads past the 25-second limit and with the browser offline are served from the copy', async (t) => {
  const { browser, page } = await app(t);
  env.cloud.once('GET', '/produtos-v28', { json: [{ id: 1 }] });
  await gateway(page, '/produtos-v28');
  env.cloud.once('GET', '/produtos-v28', { delay: 1500, json: [{ id: 2 }] });
  assert.deepEqual((await pastTheLimit(page, '/produtos-v28')).value, [{ id: 1 }]);
  assert.equal((await lastEvent(page)).serverAvailable, false);

  await browser.context.setOffline(true);
  const before = env.cloud.requests.length;
  assert.deepEqual((await gateway(page, '/produtos-v28')).value, [{ id: 1 }]);
  assert.equal((await gateway(page, '/nunca-lido')).error, NO_COPY);
  assert.equal((await gateway(page, '/clientes', { method: 'POST', body: { nome: 'A' } })).error, NEEDS_CONNECTION);
  // The fast-forward may have set off the periodic probe just before going offline, and its
  // /health can land now; what the gateway was asked must not.
  const sent = env.cloud.requests.slice(before).filter((r) => !r.path.startsWith('/health'));
  assert.deepEqual(sent.map((r) => r.method + ' ' + r.path), [], 'nothing sent while offline');
  assert.deepEqual(await lastEvent(page), { online: false, serverAvailable: false, lastContact: (await lastEvent(page)).lastContact });

  // A 4xx marks the server reachable and records the contact.
  await browser.context.setOffline(false);
  const t0 = await page.evaluate(() => Date.now());
  env.cloud.once('GET', '/x', { status: 403, json: { detail: 'Sem permissão.' } });
  assert.equal((await gateway(page, '/x')).error, 'Sem permissão.');
  const ev = await lastEvent(page);
  assert.equal(ev.serverAvailable, true);
  assert.ok(ev.lastContact >= t0);
});

test('writes: answers and failures; the gateway never retries or caches them', async (t) => {
  const { page } = await app(t);
  const cases = [
    { reply: { json: { id: 5 } }, value: { id: 5 } },
    { reply: { status: 422, json: { detail: 'Nome obrigatório.' } }, error: 'Nome obrigatório.', httpStatus: 422 },
    { reply: { status: 500, json: { detail: 'Traceback: segredo interno' } }, error: NEEDS_CONNECTION },
    { reply: { status: 200, body: 'ok' }, error: NEEDS_CONNECTION },
    { reply: { drop: true }, error: NEEDS_CONNECTION },
  ];
  for (const [i, c] of cases.entries()) {
    const path = `/clientes/${i}`;
    env.cloud.on('PUT', path, c.reply);
    const out = await gateway(page, path, { method: 'put', body: { nome: 'A' } });
    if (c.error) assert.deepEqual(out, { error: c.error, httpStatus: c.httpStatus }, path);
    else assert.deepEqual(out.value, c.value);
    if (!c.reply.drop) assert.equal(env.cloud.received('PUT', path).length, 1, 'sent once: ' + path);
  }
  assert.equal(await page.evaluate(async () => (await window.LMOffline.pending()).length), 0);
  assert.equal((await readStore(page, 'api_cache')).length, 0);

  env.cloud.once('POST', '/clientes', { delay: 1500, json: { id: 9 } });
  assert.equal((await pastTheLimit(page, '/clientes', { method: 'POST', body: {} })).error, NEEDS_CONNECTION);
});

test('sale routing: POST /vendas and /vendas?… go to the outbox, nothing else does', async (t) => {
  const { page } = await app(t);
  env.cloud.on('POST', '/vendasx', { json: { other: true } });
  env.cloud.on('GET', '/vendas', { json: [] });
  const body = saleBody();
  assert.equal((await gateway(page, '/vendas?origem=pdv', { method: 'post', body })).value.venda_id > 0, true);
  assert.equal((await readStore(page, 'sync_queue')).length, 1);
  assert.deepEqual((await gateway(page, '/vendasx', { method: 'POST', body: saleBody() })).value, { other: true });
  assert.deepEqual((await gateway(page, '/vendas')).value, []);
  assert.equal((await readStore(page, 'sync_queue')).length, 1);
  assert.equal(env.cloud.received('POST', '/vendas?origem=pdv').length, 1);
});

test('stock view: product lists net of the waiting sales of the unit, computed at read time', async (t) => {
  const { browser, page } = await app(t);
  const me = TENANT_A + ':7';
  const itens = (...pairs) => pairs.map(([produto_id, quantidade]) => ({ produto_id, quantidade, preco: 1 }));
  await seedOutbox(page, [
    outboxEntry({ id: 'u2-a', owner: me, body: saleBody({ unidade_id: 2, itens: itens([5, 2], [6, 2]) }) }),
    outboxEntry({ id: 'u2-b', owner: me, status: 'ERRO', body: saleBody({ unidade_id: '2', itens: itens(['5', 1]) }) }),
    outboxEntry({ id: 'u1', owner: me, body: saleBody({ unidade_id: 1, itens: itens([5, 4]) }) }),
    outboxEntry({ id: 'u2-done', owner: me, status: 'SINCRONIZADA', body: saleBody({ unidade_id: 2, itens: itens([5, 9]) }) }),
    outboxEntry({ id: 'u2-other-user', owner: TENANT_A + ':8', body: saleBody({ unidade_id: 2, itens: itens([5, 9]) }) }),
  ]);
  const list = [
    { id: 5, nome: 'Café', estoque_nuvem: 10, preco: 3 },
    { id: 6, nome: 'Pão' },
    { id: 7, nome: 'Leite', estoque_nuvem: '4' },
  ];
  env.cloud.on('GET', '/produtos', { json: list });
  env.cloud.on('GET', '/produtos-v28', { json: list });

  const u2 = (await gateway(page, '/produtos?unidade_id=2')).value;
  assert.deepEqual(u2, [
    { id: 5, nome: 'Café', estoque_nuvem: 7, preco: 3 },
    { id: 6, nome: 'Pão', estoque_nuvem: -2 },
    { id: 7, nome: 'Leite', estoque_nuvem: 4 },
  ]);
  assert.deepEqual((await gateway(page, '/produtos?unidade_id=1')).value.map((p) => p.estoque_nuvem), [6, 0, 4]);
  assert.deepEqual((await gateway(page, '/produtos?q=x')).value.map((p) => p.estoque_nuvem), [10, 0, 4], 'unit 0');
  assert.deepEqual((await gateway(page, '/produtos')).value, list, 'no query: untouched');
  assert.deepEqual((await gateway(page, '/produtos-v28?unidade_id=2')).value, list, 'other list: untouched');
  const cached = (await readStore(page, 'api_cache')).find((r) => r.key.endsWith('::/produtos?unidade_id=2'));
  assert.deepEqual(cached.data, list, 'the cache keeps the answer as sent');

  // Offline, from the copy: a sale queued since is subtracted, one confirmed since is not.
  await browser.context.setOffline(true);
  await seedOutbox(page, [
    outboxEntry({ id: 'u2-a', owner: me, status: 'SINCRONIZADA', body: saleBody({ unidade_id: 2, itens: itens([5, 2], [6, 2]) }) }),
    outboxEntry({ id: 'u2-new', owner: me, body: saleBody({ unidade_id: 2, itens: itens([7, 3]) }) }),
  ]);
  assert.deepEqual((await gateway(page, '/produtos?unidade_id=2')).value.map((p) => p.estoque_nuvem), [9, 0, 1]);

  // Records cached by another version of the layer are served as stored.
  await writeRecords(page, 'api_cache', [{ key: cached.key, data: [{ id: 5, estoque_nuvem: 10 }], updated_at: 1, version: 2 }]);
  assert.deepEqual((await gateway(page, '/produtos?unidade_id=2')).value, [{ id: 5, estoque_nuvem: 10 }]);
});

test('cash-clear guard: waiting sales of the company bound to the session, or unbound, hold the close', async (t) => {
  const { page } = await app(t);
  const a7 = TENANT_A + ':7';
  const guard = (id) => page.evaluate((id) => window.LMOffline.assertCashClear(id).then(() => 'ok', (e) => e.message), id);
  const cases = [
    { name: 'nothing waiting', records: [], result: 'ok' },
    { name: 'bound to 12', records: [{ owner: a7, bound: 12 }], result: CASH_PENDING },
    { name: 'bound to "12" as text', records: [{ owner: a7, bound: '12' }], result: CASH_PENDING },
    { name: 'bound to 13', records: [{ owner: a7, bound: 13 }], result: 'ok' },
    { name: 'unbound (earlier layer)', records: [{ owner: a7 }], result: CASH_PENDING },
    { name: 'other user of the company, bound to 12', records: [{ owner: TENANT_A + ':8', bound: 12 }], result: CASH_PENDING },
    { name: 'other company, bound to 12', records: [{ owner: TENANT_B + ':7', bound: 12 }], result: 'ok' },
    { name: 'other company, unbound', records: [{ owner: TENANT_B + ':7' }], result: 'ok' },
    { name: 'confirmed, bound to 12', records: [{ owner: a7, bound: 12, status: 'SINCRONIZADA' }], result: 'ok' },
    { name: 'in ERRO, bound to 12', records: [{ owner: a7, bound: 12, status: 'ERRO' }], result: CASH_PENDING },
    { name: 'no identity, bound to 12', records: [{ owner: 'nobody', bound: 12 }], result: 'ok' },
  ];
  for (const [i, c] of cases.entries()) {
    await clearOutbox(page);
    await seedOutbox(page, c.records.map((r, k) => outboxEntry({
      id: `g${i}-${k}`, owner: r.owner, status: r.status || 'PENDENTE',
      body: saleBody({ caixa_terminal_id: 3, ...(r.bound === undefined ? {} : { offline_caixa_id: r.bound }) }),
    })));
    assert.equal(await guard(12), c.result, c.name);
  }

  // Through the gateway: the close is refused before anything is sent; a query makes it another path.
  await seedOutbox(page, [outboxEntry({ id: 'bound-12', owner: a7, body: saleBody({ caixa_terminal_id: 3, offline_caixa_id: 12 }) })]);
  env.cloud.on('POST', '/caixa/fechar', { json: { ok: true } });
  assert.deepEqual(await gateway(page, '/caixa/fechar', { method: 'POST', body: { caixa_id: 12 } }), { error: CASH_PENDING, httpStatus: undefined });
  assert.equal(env.cloud.received('POST', '/caixa/fechar').length, 0);
  assert.deepEqual((await gateway(page, '/caixa/fechar', { method: 'POST', body: { caixa_id: 13 } })).value, { ok: true });
  assert.deepEqual((await gateway(page, '/caixa/fechar?x=1', { method: 'POST', body: { caixa_id: 12 } })).value, { ok: true });

  await signIn(page, makeToken({ tenant: TENANT_A, sub: '7', exp: 1000 }));
  assert.equal(await guard(13), 'Entre novamente antes de conferir as pendências do caixa.');
  await signOut(page);
  assert.equal(await guard(13), 'Entre novamente antes de conferir as pendências do caixa.');
});
