// Identity of a session token, the read-cache key, and which outbox records belong to whom.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import {
  useHostAndCloud, openApp, makeToken, tokenFromClaims, b64url, gateway, readStore, seedOutbox,
  outboxEntry, signIn, signOut, ORIGIN, TENANT_A, TENANT_B,
} from '../lib/harness.mjs';

const env = useHostAndCloud();

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
// The page's clock stands still on a whole second, so exp can equal "now" exactly.
const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const NOW_S = NOW / 1000;

async function pausedApp(t, token) {
  const browser = await env.browser(t);
  const page = await openApp(browser.context, { token, clock: { time: NOW - 60000 }, pauseAt: NOW });
  return { browser, page };
}

test('cache key: identity rules of the token, digest in place of the token', async (t) => {
  const { page } = await pausedApp(t);
  env.cloud.on('GET', '/clientes', (req) => ({ json: { path: req.path } }));

  const claims = (c) => tokenFromClaims({ exp: NOW_S + 60, ...c });
  const cases = [
    { name: 'public, sub as text', token: claims({ tenant_schema: 'public', sub: '7' }), identity: 'public:7' },
    { name: 'public, sub as number', token: claims({ tenant_schema: 'public', sub: 7 }), identity: 'public:7' },
    { name: 'tenant with 16 hex', token: claims({ tenant_schema: TENANT_A, sub: '42' }), identity: TENANT_A + ':42' },
    { name: 'upper-case hex', token: claims({ tenant_schema: 'tenant_0123456789abcdeF', sub: '7' }), identity: '' },
    { name: '15 characters', token: claims({ tenant_schema: 'tenant_0123456789abcde', sub: '7' }), identity: '' },
    { name: '17 characters', token: claims({ tenant_schema: 'tenant_0123456789abcdef0', sub: '7' }), identity: '' },
    { name: 'other schema name', token: claims({ tenant_schema: 'publico', sub: '7' }), identity: '' },
    { name: 'no tenant', token: claims({ sub: '7' }), identity: '' },
    { name: 'sub 7a', token: claims({ tenant_schema: 'public', sub: '7a' }), identity: '' },
    { name: 'empty sub', token: claims({ tenant_schema: 'public', sub: '' }), identity: '' },
    { name: 'negative sub', token: claims({ tenant_schema: 'public', sub: -7 }), identity: '' },
    { name: 'exp equal to now', token: tokenFromClaims({ tenant_schema: 'public', sub: '7', exp: NOW_S }), identity: '' },
    { name: 'exp one second later', token: tokenFromClaims({ tenant_schema: 'public', sub: '7', exp: NOW_S + 1 }), identity: 'public:7' },
    { name: 'exp missing', token: tokenFromClaims({ tenant_schema: 'public', sub: '7' }), identity: '' },
    { name: 'exp zero', token: tokenFromClaims({ tenant_schema: 'public', sub: '7', exp: 0 }), identity: '' },
    { name: 'no second segment', token: 'abc', identity: '' },
    { name: 'middle not JSON', token: 'a.' + b64url('not json') + '.c', identity: '' },
    { name: 'middle not base64', token: 'a.%%%.c', identity: '' },
    { name: 'unpadded payload with - and _', token: 'a.' + b64url(JSON.stringify({ tenant_schema: 'public', sub: '7', exp: NOW_S + 60, n: '>>>???' })) + '.c', identity: 'public:7' },
  ];
  for (const [i, c] of cases.entries()) {
    const path = `/clientes?caso=${i}`;
    const out = await gateway(page, path, { token: c.token });
    assert.deepEqual(out.value, { path }, c.name);
    const keys = (await readStore(page, 'api_cache')).map((r) => r.key).filter((k) => k.endsWith('::' + path));
    const want = c.identity ? [`${ORIGIN}::scoped-v2::${c.identity}::${sha256(c.token)}::${path}`] : [];
    assert.deepEqual(keys, want, c.name);
  }
  // The stored cache never holds a token.
  const dump = JSON.stringify(await readStore(page, 'api_cache'));
  for (const c of cases) if (c.token.includes('.')) assert.ok(!dump.includes(c.token.split('.')[1]), 'token in the cache');
});

test('cache key: public paths without a session, one namespace per sign-in, any Bearer spelling', async (t) => {
  const { page } = await pausedApp(t);
  env.cloud.on('GET', '/public/planos', { json: ['basico'] });
  env.cloud.on('GET', '/publicidade', { json: ['anuncio'] });
  env.cloud.on('GET', '/me', { json: { id: 7 } });

  await gateway(page, '/public/planos', { token: '' });
  await gateway(page, '/publicidade', { token: '' });
  const first = makeToken({ sub: '7', now: NOW });
  const second = makeToken({ sub: '7', now: NOW, jti: 'again' });
  await gateway(page, '/me', { token: first });
  await gateway(page, '/me', { token: second });
  await page.evaluate((tk) => window.LMOffline.request('/me?x=1', { headers: { AUTHORIZATION: 'bEaReR   ' + tk } }), first);

  const keys = (await readStore(page, 'api_cache')).map((r) => r.key).sort();
  assert.deepEqual(keys, [
    `${ORIGIN}::public::/public/planos`,
    `${ORIGIN}::scoped-v2::public:7::${sha256(first)}::/me`,
    `${ORIGIN}::scoped-v2::public:7::${sha256(first)}::/me?x=1`,
    `${ORIGIN}::scoped-v2::public:7::${sha256(second)}::/me`,
  ].sort());
  const rec = (await readStore(page, 'api_cache')).find((r) => r.key.endsWith('::/public/planos'));
  assert.deepEqual({ data: rec.data, version: rec.version, updated_at: rec.updated_at }, { data: ['basico'], version: 3, updated_at: NOW });
});

test('ownership: owner and stored token must agree; records without a token go by their owner', async (t) => {
  const { page } = await pausedApp(t);
  const old7 = makeToken({ sub: '7', exp: 1000 });        // expired long ago: still names its user
  const old8 = makeToken({ sub: '8', exp: 1000 });
  const badTenant = makeToken({ tenant: 'tenant_XYZ', sub: '7', exp: 1000 });
  const legacy = (id, token, extra) => outboxEntry({ id, ...extra,
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token } });
  await seedOutbox(page, [
    outboxEntry({ id: 'owner-7', owner: 'public:7', created_at: NOW - 50 }),
    outboxEntry({ id: 'owner-8', owner: 'public:8', created_at: NOW - 40 }),
    outboxEntry({ id: 'owner-bad-user', owner: 'public:7a', created_at: NOW - 30 }),
    outboxEntry({ id: 'owner-bad-tenant', owner: 'tenant_ABC:7', created_at: NOW - 30 }),
    outboxEntry({ id: 'no-owner-no-token', owner: undefined, created_at: NOW - 30 }),
    legacy('legacy-7-no-owner', old7, { created_at: NOW - 45 }),
    legacy('legacy-7-owner-7', old7, { owner: 'public:7', created_at: NOW - 70 }),
    legacy('legacy-8-owner-7', old8, { owner: 'public:7', created_at: NOW - 30 }),
    legacy('legacy-bad-tenant', badTenant, { owner: 'tenant_XYZ:7', created_at: NOW - 30 }),
    outboxEntry({ id: 'owner-7-confirmed', owner: 'public:7', status: 'SINCRONIZADA', created_at: NOW - 60 }),
    outboxEntry({ id: 'tenant-a-7', owner: TENANT_A + ':7', created_at: NOW - 20 }),
  ]);
  const ids = () => page.evaluate(async () => (await window.LMOffline.pending()).map((r) => r.id));

  await signIn(page, makeToken({ sub: '7', now: NOW }));
  assert.deepEqual(await ids(), ['legacy-7-owner-7', 'owner-7', 'legacy-7-no-owner'], 'oldest first');
  await signIn(page, makeToken({ sub: '8', now: NOW }));
  assert.deepEqual(await ids(), ['owner-8']);
  await signIn(page, makeToken({ tenant: TENANT_A, sub: '7', now: NOW }));
  assert.deepEqual(await ids(), ['tenant-a-7']);
  await signIn(page, makeToken({ tenant: TENANT_B, sub: '7', now: NOW }));
  assert.deepEqual(await ids(), []);
  // An expired session sees nothing until the same user signs in again.
  await signIn(page, makeToken({ sub: '7', exp: NOW_S }));
  assert.deepEqual(await ids(), []);
  await signOut(page);
  assert.deepEqual(await ids(), []);
  assert.equal((await readStore(page, 'sync_queue')).length, 11, 'nothing removed');
});
