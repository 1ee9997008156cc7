// The shell cache worker in Chromium against the real host: the page opens without a network,
// API calls are never answered by the worker, and old shell caches go on activation.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startHost, until } from '../lib/harness.mjs';
import { useRealStack, ORIGIN, APP_URL } from '../lib/stack.mjs';

const env = useRealStack();

async function withWorker(t) {
  const { context } = await env.browser(t, { serviceWorkers: 'allow' });
  const page = await context.newPage();
  await page.goto(APP_URL);
  await page.evaluate(() => navigator.serviceWorker.ready);
  await until(() => page.evaluate(async () => {
    const c = await caches.open('lumora-shell-v3-offline');
    return Boolean(navigator.serviceWorker.controller && await c.match('./index.html') && await c.match('./'));
  }), { what: 'the worker to control the page and hold the shell' });
  return { context, page };
}

// Stops the host for the rest of the test; the next test gets a fresh one.
async function hostDown(t) {
  await env.host.stop();
  t.after(async () => { env.host = await startHost(); });
}

test('without the host, /app/ and /app/index.html open from the shell cache, queries too', async (t) => {
  const { page } = await withWorker(t);
  const served = [];
  page.on('response', (r) => served.push([new URL(r.url()).pathname + new URL(r.url()).search, r.fromServiceWorker(), r.status()]));
  await page.reload();
  assert.ok(served.some(([p, sw, s]) => p === '/app/' && sw && s === 200), 'online reload goes through the worker');
  await hostDown(t);
  for (const address of ['/app/', '/app/index.html', '/app/?v=1', '/app/index.html?x=2#y']) {
    await page.goto(ORIGIN + address);
    assert.equal(await page.title(), 'Lumora', address);
    assert.equal(await page.evaluate(() => typeof abrir === 'function' && !!document.getElementById('marketingBox')), true, address);
  }
  // the offline layer under its version query is found too
  assert.equal(await page.evaluate(() => fetch('/app/offline-bootstrap.js?v=outra').then((r) => r.status)), 200);
});

test('a navigation finds the page through index.html when the folder entry is gone', async (t) => {
  const { page } = await withWorker(t);
  await page.evaluate(async () => {
    const c = await caches.open('lumora-shell-v3-offline');
    for (const req of await c.keys()) if (new URL(req.url).pathname === '/app/') await c.delete(req);
  });
  await hostDown(t);
  await page.goto(APP_URL);
  assert.equal(await page.evaluate(() => typeof iniciar), 'function');
});

test('a server error for the page yields the cached copy, which it never replaces', async (t) => {
  const { context, page } = await withWorker(t);
  // The worker's own fetches pass through the context's routes in Chromium: the host's answer
  // for the page is turned into a 500 on its way to the worker.
  let failed = 0;
  await context.route('**/app/index.html', (route) => { failed++; return route.fulfill({ status: 500, contentType: 'text/plain', body: 'erro interno' }); });
  const answer = await page.goto(ORIGIN + '/app/index.html');
  assert.ok(failed >= 1, 'the 500 reached the worker');
  assert.equal(answer.status(), 200);
  assert.equal(await page.title(), 'Lumora');
  const kept = await page.evaluate(async () => (await (await caches.open('lumora-shell-v3-offline')).match('./index.html')).text());
  assert.match(kept, /<title>Lumora<\/title>/);
});

test('API reads, writes to shell paths and downloads are never answered by the worker', async (t) => {
  const { page } = await withWorker(t);
  const seen = [];
  page.on('response', (r) => seen.push([new URL(r.url()).pathname, r.request().method(), r.fromServiceWorker()]));
  await page.evaluate(async () => {
    await fetch('/produtos?unidade_id=1').catch(() => {});
    await fetch('/app/index.html', { method: 'POST', body: '{}' }).catch(() => {});
    await fetch('/app/downloads/Lumora-Desktop-Setup.exe').catch(() => {});
    await fetch('/app/nao-existe.js').catch(() => {});
    await fetch('/app/manifest.json');
  });
  await until(() => seen.length >= 5, { what: 'five answers' });
  for (const [p, method, sw] of seen) {
    assert.equal(sw, p === '/app/manifest.json' && method === 'GET', `${method} ${p}`);
  }
  // With the host gone the worker still does not invent an answer for an API read.
  await hostDown(t);
  assert.equal(await page.evaluate(() => fetch('/produtos?unidade_id=1').then(() => 'answered', (e) => e.name)), 'TypeError');
  assert.equal(await page.evaluate(() => fetch('/app/nao-existe.js').then(() => 'answered', (e) => e.name)), 'TypeError');
});

test('activation removes older shell caches and leaves other caches alone', async (t) => {
  const { context } = await env.browser(t, { serviceWorkers: 'allow' });
  const page = await context.newPage();
  // A page of the origin that registers nothing, to prepare the caches an older version left.
  await page.goto(ORIGIN + '/__blank');
  await page.evaluate(async () => {
    await (await caches.open('lumora-shell-v2-offline')).put('/app/x', new Response('old'));
    await (await caches.open('lumora-shell-')).put('/app/y', new Response('old'));
    await (await caches.open('outra-coisa')).put('/app/z', new Response('keep'));
  });
  await page.goto(APP_URL);
  await page.evaluate(() => navigator.serviceWorker.ready);
  await until(() => page.evaluate(async () => !(await caches.keys()).includes('lumora-shell-v2-offline')), { what: 'activation' });
  assert.deepEqual((await page.evaluate(() => caches.keys())).sort(), ['lumora-shell-v3-offline', 'outra-coisa']);
});

test('without a kept install prompt the install button explains how to install', async (t) => {
  const { context } = await env.browser(t);
  const page = await context.newPage();
  await page.goto(APP_URL);
  assert.equal(await page.isVisible('#lmInstallBtn'), false);
  const message = new Promise((resolve) => page.once('dialog', (d) => { resolve(d.message()); d.dismiss(); }));
  await page.evaluate(() => instalarLumora());
  assert.equal(await message, 'No Windows, abra esta página no Chrome ou Edge e use o menu do navegador → Instalar Lumora / Instalar este site como aplicativo.');
});
