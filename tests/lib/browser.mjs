// Debian's Chromium, headless, driven by playwright-core.
import { chromium } from 'playwright-core';
import { ORIGIN } from './host.mjs';
import { settled } from './offline.mjs';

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

let shared = null;

// One Chromium process per test file, started on first use; closeChromium ends it.
async function chromiumProcess() {
  if (!shared) {
    shared = chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
  }
  return shared;
}

export async function closeChromium() {
  if (!shared) return;
  const b = await shared.catch(() => null);
  shared = null;
  if (b) await b.close().catch(() => {});
}

// A fresh profile: a new browser context shares nothing (storage, locks, cache, permissions)
// with any other.
export async function launchBrowser({ fixture = true, serviceWorkers = 'block' } = {}) {
  const browser = await chromiumProcess();
  const context = await browser.newContext({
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
  return {
    context,
    async close() {
      await context.close().catch(() => {});
    },
  };
}

// Opens the application in a new tab. token: written to lm_token before the page loads.
// clock: true (installed, running) or options of page.clock.install; false leaves real timers.
// pauseAt: the page's time stands still from loading on, at this time.
// Resolves once the load-time probe has answered and any sync run it started has ended.
export async function openApp(context, { token, clock = true, pauseAt, url = APP_URL } = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => { page.lmErrors = (page.lmErrors || []).concat(String(e)); });
  if (token !== undefined) {
    await page.goto(BLANK_URL);
    await page.evaluate((t) => (t ? localStorage.setItem('lm_token', t) : localStorage.removeItem('lm_token')), token);
  }
  // Counts the offline layer's status reports (one per probe answered), so a test can let a
  // probe finish before it moves the page clock on.
  await page.addInitScript(() => {
    window.lmStatusReports = 0;
    addEventListener('lm-offline-status', () => { window.lmStatusReports += 1; });
  });
  if (clock) await page.clock.install(clock === true ? {} : clock);
  if (clock && pauseAt !== undefined) await page.clock.pauseAt(pauseAt);
  await page.goto(url);
  await page.waitForFunction(() => !!window.LMOffline && !!document.getElementById('lmOfflineBadge'), null, { polling: 20 });
  await settled(page);
  return page;
}

// Lets the origin's storage become persistent, as a browser does for an installed or bookmarked
// site. Playwright has no name for this permission, so it is set through the DevTools protocol.
export async function grantPersistentStorage(page) {
  const session = await page.context().newCDPSession(page);
  const { targetInfo } = await session.send('Target.getTargetInfo');
  await session.detach();
  const browserSession = await page.context().browser().newBrowserCDPSession();
  await browserSession.send('Browser.setPermission', {
    permission: { name: 'persistent-storage' }, setting: 'granted', origin: ORIGIN,
    browserContextId: targetInfo.browserContextId,
  });
  // The override lasts as long as the session that set it: the session is left open.
}
