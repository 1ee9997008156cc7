// What the browser benchmarks share: starting and stopping programs, waiting for one to answer,
// Chromium, calls to a service, medians and percentiles, wrk's figures.
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const BUILD = path.resolve(process.argv[2] || process.env.LUMORA_BUILD || path.join(REPO, 'build'));
export const { chromium } = createRequire(path.join(REPO, 'tests', 'package.json'))('playwright-core');
export const ORIGIN = 'http://127.0.0.1:48765';  // the host's test build
export const CLOUD = 'http://127.0.0.1:48781';   // where the test build forwards
export const WRK = {
  duration: process.env.BENCH_DURATION || '5s',
  connections: process.env.BENCH_CONNECTIONS || '16',
  threads: process.env.BENCH_THREADS || '2',
};

export async function waitFor(url) {
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch(url)).ok) return;
    } catch { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${url} did not answer`);
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

export function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

// One JSON call to a service; a refusal throws with its status and answer.
export async function call(base, method, p, token, body) {
  const res = await fetch(base + p, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: 'Bearer ' + token } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

// The programs a benchmark starts; whatever is still running when it ends is stopped.
export function programs() {
  const running = new Set();
  return {
    start(bin, args, env) {
      if (!fs.existsSync(bin)) throw new Error(`${bin} is missing; run make build`);
      const child = spawn(bin, args, { env, stdio: 'ignore' });
      running.add(child);
      child.on('exit', () => running.delete(child));
      return child;
    },
    async stop(child) {
      if (!running.has(child)) return;
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await gone;
    },
    async stopAll() {
      for (const child of running) child.kill('SIGTERM');
      await new Promise((r) => setTimeout(r, 300));
    },
  };
}

// Debian's Chromium through playwright-core, headless, nothing of its own running beside the page.
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A new page signed in on the cash history, a screen that reads no catalogue and no accounts.
export async function signedInPage(context, token) {
  const page = await context.newPage();
  await page.goto(ORIGIN + '/__nothing').catch(() => {});
  await page.evaluate((t) => {
    localStorage.setItem('lm_token', t);
    localStorage.setItem('lm_last_view', JSON.stringify({ k: 'histcaixa', titulo: 'Histórico de caixas' }));
  }, token);
  await page.goto(ORIGIN + '/app/');
  await page.waitForSelector('#hc_ini', { timeout: 60000 });
  return page;
}

// The figures of a wrk report printed with --latency.
export function wrkFigures(out) {
  return {
    rps: Number((/Requests\/sec:\s+([\d.]+)/.exec(out) || [])[1]),
    avg: (/Latency\s+(\S+)/.exec(out) || [])[1],
    // The latency distribution's line, not a standard deviation that ends in 99 %.
    p99: (/^\s*99%\s+(\S+)/m.exec(out) || [])[1],
    requests: Number((/(\d+) requests in/.exec(out) || [])[1]),
    errors: Number((/Non-2xx or 3xx responses: (\d+)/.exec(out) || [0, 0])[1]),
  };
}

// A São Paulo wall-clock time as the service writes it.
export function isoSaoPaulo(ms) {
  return new Date(ms - 3 * 3600000).toISOString().slice(0, 19) + '-03:00';
}

// A text as an SQL literal, for the seeds written straight into a company's database.
export const sqlText = (s) => `'${String(s).replace(/'/g, "''")}'`;

export function sqlite(db, sql) {
  return execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 10000', db, sql], { encoding: 'utf8' }).trim();
}
