// The road of one sale through the offline layer, against the real host and the test cloud.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  useHostAndCloud, openApp, makeToken, sell, saleBody, outbox, outboxRecord, badge, until,
  gateway, signIn, TENANT_A, probesAnswered,
} from '../lib/harness.mjs';

const env = useHostAndCloud();

async function app(t, opts = {}) {
  const browser = await env.browser(t);
  const token = opts.token ?? makeToken({ tenant: TENANT_A, sub: '7' });
  const page = await openApp(browser.context, { token, ...opts });
  return { browser, page, token };
}

function salesPosted() {
  return env.cloud.received('POST', '/vendas');
}

test('online: a sale is stored, confirmed at once and kept without the session token', async (t) => {
  const { page, token } = await app(t);
  const body = saleBody();
  const out = await sell(page, body);
  assert.equal(out.error, undefined);
  assert.equal(out.value.client_operation_id, body.client_operation_id);
  assert.ok(out.value.venda_id > 0);

  const sent = salesPosted();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].headers.authorization, 'Bearer ' + token);
  assert.equal(sent[0].headers['content-type'], 'application/json');
  assert.deepEqual(sent[0].json, body);

  const rec = await outboxRecord(page, body.client_operation_id);
  assert.equal(rec.status, 'SINCRONIZADA');
  assert.equal(rec.owner, TENANT_A + ':7');
  assert.equal(rec.attempts, 1);
  assert.equal(rec.erro, '');
  assert.deepEqual(rec.result, { venda_id: out.value.venda_id, total: 25, troco: 25 });
  assert.ok(!Object.keys(rec.headers).some((h) => h.toLowerCase() === 'authorization'));
  assert.ok(!JSON.stringify(await outbox(page)).includes(token.split('.')[1]), 'token stored in the outbox');

  // The same identifier again answers the stored result without a request.
  const again = await sell(page, body);
  assert.deepEqual(again.value, rec.result);
  assert.equal(salesPosted().length, 1);
});

test('online: a refusal deletes the new record and shows the cloud detail', async (t) => {
  const { page } = await app(t);
  env.cloud.once('POST', '/vendas', { status: 422, json: { detail: 'Estoque insuficiente para <b>X</b>.' } });
  const body = saleBody();
  const out = await sell(page, body);
  assert.equal(out.error, 'Estoque insuficiente para <b>X</b>.');
  assert.equal(out.httpStatus, 422);
  assert.equal(await outboxRecord(page, body.client_operation_id), undefined);
  assert.equal(salesPosted().length, 1);
});

test('offline: queued with the marker, counted by the badge, delivered once by the next probe', async (t) => {
  const { browser, page } = await app(t);
  await until(async () => (await badge(page)).text === 'Conectado', { what: 'first probe' });
  await browser.context.setOffline(true);
  const body = saleBody();
  const out = await sell(page, body);
  assert.deepEqual(out.value, { offline: true, queued: true, local_id: body.client_operation_id });
  const rec = await outboxRecord(page, body.client_operation_id);
  assert.equal(rec.status, 'PENDENTE');
  assert.equal(rec.attempts, 0);
  assert.deepEqual(await badge(page), { text: 'Sem internet · 1 venda(s) pendente(s)', background: '#fff7ed' });
  assert.equal(salesPosted().length, 0);

  await browser.context.setOffline(false);
  // Coming back online probes and delivers; the 30-second timer would too.
  await until(async () => (await outboxRecord(page, body.client_operation_id)).status === 'SINCRONIZADA',
    { what: 'delivery after reconnection' });
  // Each probe is let finish before time moves on: moving on by 30 s under a probe still in
  // flight would end it by the request time limit and show the server as unreachable.
  for (let n = 2; n <= 3; n++) {
    const seen = await probesAnswered(page);
    await page.clock.fastForward(30000);
    await until(async () => (await probesAnswered(page)) > seen, { what: `probe ${n}` });
  }
  const sent = salesPosted();
  assert.equal(sent.length, 1, 'delivered exactly once');
  assert.equal(sent[0].json.client_operation_id, body.client_operation_id);
  assert.deepEqual(sent[0].json, body);
  assert.deepEqual(await badge(page), { text: 'Conectado', background: '#ecfdf5' });
});

test('cloud unreachable: the host offline reply queues the sale with a 15 s pause', async (t) => {
  const { page } = await app(t);
  await env.cloud.stop();
  const body = saleBody();
  const out = await sell(page, body);
  assert.deepEqual(out.value, { offline: true, queued: true, local_id: body.client_operation_id });
  const rec = await outboxRecord(page, body.client_operation_id);
  assert.equal(rec.status, 'PENDENTE');
  assert.equal(rec.attempts, 1);
  assert.equal(rec.erro, 'Servidor indisponível');
  assert.ok(rec.next_attempt - rec.last_attempt >= 15000 && rec.next_attempt - rec.last_attempt < 17000);
  assert.equal((await badge(page)).text, 'Servidor indisponível · 1 venda(s) pendente(s)');

  await env.cloud.start();
  await page.clock.fastForward(30000);
  await until(async () => (await outboxRecord(page, body.client_operation_id)).status === 'SINCRONIZADA',
    { what: 'delivery by the timer probe' });
  assert.equal(salesPosted().length, 1);
  assert.equal(salesPosted()[0].json.client_operation_id, body.client_operation_id);
});

test('a sale on a terminal is bound to the open cash session, also offline from the cached status', async (t) => {
  const { browser, page } = await app(t);
  env.cloud.on('GET', '/caixa/status?unidade_id=1&caixa_terminal_id=3', { json: { status: 'ABERTO', caixa: { id: '31' } } });
  // Online read earlier (the dashboard does this), then the network goes.
  const read = await gateway(page, '/caixa/status?unidade_id=1&caixa_terminal_id=3');
  assert.equal(read.value.status, 'ABERTO');
  await browser.context.setOffline(true);

  const body = saleBody({ caixa_terminal_id: 3 });
  const out = await sell(page, body);
  assert.equal(out.value.queued, true);
  const rec = await outboxRecord(page, body.client_operation_id);
  assert.equal(rec.body.offline_caixa_id, 31);

  // Same identifier, same data: one record, the same marker again.
  const twice = await sell(page, body);
  assert.deepEqual(twice.value, out.value);
  assert.equal((await outbox(page)).length, 1);

  // A new sign-in starts an empty cache: offline, the terminal's status is unknown.
  await signIn(page, makeToken({ tenant: TENANT_A, sub: '7', jti: 'second' }));
  const refused = await sell(page, saleBody({ caixa_terminal_id: 3 }));
  assert.equal(refused.error, 'Abra e consulte o caixa com conexão antes de registrar vendas neste terminal.');
  assert.equal((await outbox(page)).length, 1);

  await browser.context.setOffline(false);
  await until(async () => (await outboxRecord(page, body.client_operation_id)).status === 'SINCRONIZADA',
    { what: 'delivery' });
  assert.equal(salesPosted()[0].json.offline_caixa_id, 31);
  assert.equal(env.cloud.sales.get(body.client_operation_id).authorization,
    'Bearer ' + await page.evaluate(() => localStorage.getItem('lm_token')), 'sent with the token signed in now');
});

test('online, a terminal without an open session is refused before anything is stored', async (t) => {
  const { page } = await app(t);
  env.cloud.on('GET', '/caixa/status', { json: { status: 'FECHADO', caixa: null } });
  const out = await sell(page, saleBody({ caixa_terminal_id: 4 }));
  assert.equal(out.error, 'Abra e consulte o caixa com conexão antes de registrar vendas neste terminal.');
  assert.equal((await outbox(page)).length, 0);
  assert.equal(salesPosted().length, 0);
});

test('refusals before storing: other data under a used identifier, exchange credit, wrong account, bad body', async (t) => {
  const { browser, page } = await app(t);
  await browser.context.setOffline(true);
  const body = saleBody();
  assert.equal((await sell(page, body)).value.queued, true);

  const cases = [
    { name: 'other quantity, same id', body: { ...body, itens: [{ produto_id: 10, quantidade: 3, preco: 12.5 }] },
      error: 'Identificador de venda já utilizado com outros dados.' },
    { name: 'exchange credit', body: saleBody({ credito_valor: 5 }), error: 'Crédito de troca exige o fluxo online.' },
    { name: 'token of another user', body: saleBody(), token: makeToken({ tenant: TENANT_A, sub: '8' }),
      error: 'Entre na conta correta antes de registrar uma venda.' },
    { name: 'expired token', body: saleBody(), token: makeToken({ tenant: TENANT_A, sub: '7', exp: 1000 }),
      error: 'Entre na conta correta antes de registrar uma venda.' },
    { name: 'no token', body: saleBody(), token: '', error: 'Entre na conta correta antes de registrar uma venda.' },
    { name: 'body not JSON', body: '{"itens": [', error: 'Dados da venda inválidos.' },
  ];
  for (const c of cases) {
    const out = await sell(page, c.body, c.token === undefined ? {} : { token: c.token });
    assert.equal(out.error, c.error, c.name);
  }
  const stored = await outbox(page);
  assert.equal(stored.length, 1);
  assert.deepEqual(stored[0].body, body);
});

test('a sale without an identifier gets a random one; without randomUUID the fallback form', async (t) => {
  const { browser, page } = await app(t);
  const page2 = await browser.context.newPage();
  await page2.addInitScript(() => { delete Crypto.prototype.randomUUID; });
  await page2.goto(page.url());
  await page2.waitForFunction(() => !!window.LMOffline);
  await browser.context.setOffline(true);

  const body = saleBody();
  delete body.client_operation_id;
  const out = await sell(page, body);
  assert.match(out.value.local_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

  const out2 = await sell(page2, body);
  assert.match(out2.value.local_id, /^lm-\d{13}-[0-9a-f]+$/);
  const rec = await outboxRecord(page2, out2.value.local_id);
  assert.equal(rec.body.client_operation_id, out2.value.local_id);
});
