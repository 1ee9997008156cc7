// Application page figures in Chromium, through the real host (the test build, which forwards
// to 127.0.0.1:48781) and the local cloud service listening there with a fresh data folder:
//
//   node bench/shell/run.mjs [build-dir]      (needs `npm ci` in tests/ and the build)
//
//   - navigation to the sign-in screen ready (DOMContentLoaded) and to the first paint
//   - the sign-in answer to the first screen drawn (target under 400 ms), and the click on
//     "Entrar" to the same moment
//   each the median of 10 fresh profiles; and the size of the assembled index.html, raw and gzip.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { median, waitFor } from '../lib.mjs';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = path.resolve(process.argv[2] || process.env.LUMORA_BUILD || path.join(REPO, 'build'));
const { chromium } = createRequire(path.join(REPO, 'tests', 'package.json'))('playwright-core');
const ORIGIN = 'http://127.0.0.1:48765';
const CLOUD = 'http://127.0.0.1:48781';
const RUNS = 10;
const PASSWORD = 'bench-senha-0001';
const TARGET_MS = 400;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-bench-shell-'));
const children = [];

function start(bin, args, env) {
  if (!fs.existsSync(bin)) throw new Error(`${bin} is missing; run make build`);
  const child = spawn(bin, args, { env, stdio: 'ignore' });
  children.push(child);
  return child;
}

// Recorded inside the page: when the sign-in answer ended (resource timing) and the frame after
// the content area first received a screen.
const PROBE = () => {
  window.__lmBench = {};
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name === 'first-contentful-paint') window.__lmBench.fcp = e.startTime;
  }).observe({ type: 'paint', buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name.endsWith('/auth/login')) window.__lmBench.loginEnd = e.responseEnd;
  }).observe({ type: 'resource', buffered: true });
  document.addEventListener('DOMContentLoaded', () => {
    const area = document.getElementById('conteudo');
    new MutationObserver(() => {
      if (window.__lmBench.drawn || !area.childNodes.length) return;
      window.__lmBench.changed = performance.now();
      requestAnimationFrame(() => { window.__lmBench.drawn = performance.now(); });
    }).observe(area, { childList: true });
  });
};

async function main() {
  start(path.join(BUILD, 'cloud', 'lumora-cloud'), ['--listen', '127.0.0.1:48781', '--data-dir', path.join(work, 'cloud')],
    { HOME: work, PATH: '/nonexistent', LUMORA_DEMO_PASSWORD: PASSWORD });
  await waitFor(CLOUD + '/health');
  start(path.join(BUILD, 'desktop', 'lumora-desktop-testcloud'), [], { HOME: work, PATH: '/nonexistent' });
  await waitFor(ORIGIN + '/desktop/status');

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const toSignIn = [], firstPaint = [], afterAnswer = [], afterClick = [];
  for (let i = 0; i < RUNS; i++) {
    // A fresh profile each run: nothing cached, no stored session, no worker yet.
    const context = await browser.newContext({ serviceWorkers: 'block', locale: 'pt-BR', timezoneId: 'America/Sao_Paulo' });
    await context.addInitScript(PROBE);
    const page = await context.newPage();
    await page.goto(ORIGIN + '/app/', { waitUntil: 'load' });
    await page.waitForFunction(() => window.__lmBench.fcp !== undefined, null, { polling: 10, timeout: 5000 }).catch(() => {});
    const nav = await page.evaluate(() => {
      const n = performance.getEntriesByType('navigation')[0];
      return { dcl: n.domContentLoadedEventEnd, fcp: window.__lmBench.fcp ?? NaN };
    });
    toSignIn.push(nav.dcl);
    firstPaint.push(nav.fcp);

    await page.click('.mk-actions >> text=Acessar sistema');
    await page.fill('#usuario', 'admin');
    await page.fill('#senha', PASSWORD);
    const clicked = await page.evaluate(() => performance.now());
    await page.click('#loginBtn');
    await page.waitForFunction(() => window.__lmBench.drawn && window.__lmBench.loginEnd, null, { polling: 10, timeout: 20000 });
    const t = await page.evaluate(() => window.__lmBench);
    afterAnswer.push(t.drawn - t.loginEnd);
    afterClick.push(t.drawn - clicked);
    await context.close();
  }
  await browser.close();

  const pagePath = path.join(BUILD, 'frontend', 'index.html');
  const raw = fs.readFileSync(pagePath);
  const gz = zlib.gzipSync(raw, { level: 9 });
  const ms = (v) => v.toFixed(1).padStart(8);
  console.log(`\nApplication page in Chromium, median of ${RUNS} fresh profiles`);
  console.log(`  navigation -> sign-in screen ready (DOMContentLoaded) ${ms(median(toSignIn))} ms`);
  console.log(`  navigation -> first contentful paint                 ${ms(median(firstPaint))} ms`);
  console.log(`  sign-in answer -> first screen drawn                 ${ms(median(afterAnswer))} ms  (target < ${TARGET_MS} ms: ${median(afterAnswer) < TARGET_MS ? 'met' : 'MISSED'})`);
  console.log(`  click on Entrar -> first screen drawn                ${ms(median(afterClick))} ms`);
  console.log(`  index.html: ${raw.length} bytes raw, ${gz.length} bytes gzip -9`);
}

try {
  await main();
} finally {
  for (const c of children) c.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 200));
  fs.rmSync(work, { recursive: true, force: true });
}
