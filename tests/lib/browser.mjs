// Debian's Chromium, headless, driven by playwright-core. Each launch gets a fresh profile
// folder, removed again on close.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ORIGIN } from './host.mjs';

export const APP_URL = ORIGIN + '/app/';
const BLANK_URL = ORIGIN + '/__blank';

const FLAGS = [
  '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// Until the application page exists, /app/ is a small page that loads the offline layer from
// the real host exactly as the application will: first, with its version query.
export const FIXTURE_HTML = `<!doctype html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<title>Lumora</title>
<script src="/app/offline-bootstrap.js?v=offline-20260929"></script>
</head>
<body><main id="conteudo"></main></body>
</html>`;

export async function launchBrowser({ fixture = true, serviceWorkers = 'block' } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    serviceWorkers,
    acceptDownloads: true,
    locale: 'pt-BR',
    timezoneId: 'America/Sao_Paulo',
  });
  // The harness's own blank page on the local origin: lets a test write localStorage before
  // the application loads. It never reaches the host.
  await context.route(BLANK_URL, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>blank</title>' }));
  if (fixture) {
    await context.route(APP_URL, (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', body: FIXTURE_HTML }));
  }
  // The persistent context opens with one empty tab; keep it out of the way.
  for (const p of context.pages()) await p.close();
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the application in a new tab. token: written to lm_token before the page loads.
// clock: true (installed, running) or options of page.clock.install; false leaves real timers.
export async function openApp(context, { token, clock = true, url = APP_URL } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => { page.lmErrors = (page.lmErrors || []).concat(String(e)); });
  if (token !== undefined) {
    await page.goto(BLANK_URL);
    await page.evaluate((t) => (t ? localStorage.setItem('lm_token', t) : localStorage.removeItem('lm_token')), token);
  }
  if (clock) await page.clock.install(clock === true ? {} : clock);
  await page.goto(url);
  await page.waitForFunction(() => !!window.LMOffline && !!document.getElementById('lmOfflineBadge'));
  return page;
}
