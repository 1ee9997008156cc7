// The catalogue's figures with a unit of 20,000 products (2,000 with a 1024 px WebP photo) and
// 200,000 stock movements over a few months in three warehouses:
//
//   scripts/netns node bench/catalog/run.mjs [build-dir]    (needs `npm ci` in tests/, the build,
//                                                            sqlite3 and wrk)
//
// The unit is made twice, identical but for the photos; the runs alternate between the two
// (without, with, with, without), each through the real host (the test build, forwarding to
// 127.0.0.1:48781) and the local cloud. Photos must not make the point of sale or the product
// list slower by more than 20 %: the ratio with/without is printed next to each figure.
//   - in Chromium, each the median of its runs: opening the point of sale; opening "Produtos e
//     Estoque" and filtering it; opening "Movimentações de Estoque" (the whole journal, as the
//     menu opens it) and loading one month of it; opening "Patrimônio em Estoque" and "Estoque
//     Crítico";
//   - the cloud's answers those screens read: size and time;
//   - wrk against the cloud alone (BENCH_DURATION=5s BENCH_CONNECTIONS=16 BENCH_THREADS=2):
//     requests per second and p99 of critical stock, valuation, a product search and a month of
//     journal, next to GET /me on the same service (the cost of a request that reads nothing).
// The stock figures are checked against the journal as sqlite3 alone sums it. A screen or route
// not on this build is reported as such. BENCH_RUNS=5 sets the runs of each screen and phase;
// BENCH_SCREENS=0 leaves the screens out (the cloud's figures alone, in a few minutes). Routes
// slower than the wrk run give no rate: fewer connections and a longer run do
// (BENCH_CONNECTIONS=4 BENCH_DURATION=15s).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  BUILD, CLOUD, ORIGIN, WRK, call, isoSaoPaulo, launchChromium, median, programs, signedInPage, waitFor, wrkFigures,
} from '../lib.mjs';
import { makePhotos } from './photos.mjs';
import { addPhotos, journalFigures, seedCatalogue } from './seed.mjs';

const PASSWORD = 'bench-senha-0001';
const PRODUCTS = 20000;
const PHOTO_EVERY = 10;
const BASE_PHOTOS = 16;
const MOVEMENTS = 200000;
const RUNS = Number(process.env.BENCH_RUNS || 5);
const PHOTO_TARGET = 1.2;
const COUNTER_BEFORE_MS = 884;  // the counter benchmark's opening with 20,000 products, no photos
const FILTER_TEXT = 'arroz';
const SEARCH_CODE = 'P01234';
const DATASETS = { sem: 'without photos', com: 'with photos' };
const PHASES = ['sem', 'com', 'com', 'sem'];

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-bench-catalog-'));
const run = programs();

function startCloud(dir) {
  return run.start(path.join(BUILD, 'cloud', 'lumora-cloud'), ['--listen', '127.0.0.1:48781', '--data-dir', dir],
    { HOME: work, PATH: '/nonexistent', LUMORA_DEMO_PASSWORD: PASSWORD });
}

// The journal runs from the first day of the month three months back to now; the month shown
// is the last whole one.
function journalSpan() {
  const sp = new Date(Date.now() - 3 * 3600000);
  const y = sp.getUTCFullYear(), m = sp.getUTCMonth();
  const day = (yy, mm, dd) => new Date(Date.UTC(yy, mm, dd)).toISOString().slice(0, 10);
  return {
    from: Date.UTC(y, m - 3, 1) + 3 * 3600000 + 8 * 3600000,  // 08:00 in São Paulo
    to: Date.now() - 60000,
    monthStart: day(y, m - 1, 1),
    monthEnd: day(y, m, 0),
  };
}

// Both data folders: the demo company signed in with its cash session open, the catalogue
// written in with the service stopped, then copied, and the photos added to one copy.
async function prepare(page) {
  const dirs = { sem: path.join(work, 'sem-fotos'), com: path.join(work, 'com-fotos') };
  const cloud = startCloud(dirs.com);
  await waitFor(CLOUD + '/health');
  const { access_token: token } = await call(CLOUD, 'POST', '/auth/login', null, { usuario: 'admin', senha: PASSWORD });
  const me = await call(CLOUD, 'GET', '/me', token);
  await call(CLOUD, 'POST', '/caixa/abrir', token, { unidade_id: 1, caixa_terminal_id: 1, valor_abertura: 0 });
  await run.stop(cloud);

  const t0 = Date.now();
  const db = (dir) => path.join(dir, 'empresas', me.tenant_schema + '.db');
  const unit = 1;
  const span = journalSpan();
  const seeded = seedCatalogue(db(dirs.com), {
    unit, user: me.id, products: PRODUCTS, movements: MOVEMENTS, from: span.from, to: span.to,
    photoEvery: PHOTO_EVERY, scratch: path.join(work, 'seed.sql'),
  });
  fs.cpSync(dirs.com, dirs.sem, { recursive: true });
  const photos = await makePhotos(page, BASE_PHOTOS);
  addPhotos(db(dirs.com), seeded.rows, photos.photoFor, path.join(work, 'photos.sql'));
  const stored = execFileSync('sqlite3', [db(dirs.com),
    "SELECT COUNT(*), MIN(length(imagem_path)), MAX(length(imagem_path)), SUM(length(imagem_path)) FROM produtos WHERE imagem_path <> ''"],
  { encoding: 'utf8' }).trim().split('|').map(Number);
  return {
    token, unit, dirs, span, seeded, photoBytes: photos.bytes, stored, seconds: (Date.now() - t0) / 1000,
    journal: journalFigures(db(dirs.com), unit, span.monthStart, span.monthEnd),
    sizes: Object.fromEntries(Object.entries(dirs).map(([k, d]) => [k, fs.statSync(db(d)).size])),
  };
}

// Runs in the page: opens a screen as the menu does and times it to the next frame after it was
// drawn (layout included); says what it drew.
async function timedOpen(page, key, title) {
  await page.evaluate(() => abrir('histcaixa', 'Histórico de caixas'));
  await page.waitForSelector('#hc_ini');
  return page.evaluate(async ([k, t]) => {
    lmBenchClear();
    const t0 = performance.now();
    await abrir(k, t);
    await new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); }));
    const ms = performance.now() - t0;
    return { ms, ...lmBenchDrawn() };
  }, [key, title]);
}

// Runs in the page (added to every page): what the content area shows, and clearing the notices
// of the run before.
const DRAWN_PROBE = () => {
  window.lmBenchClear = () => document.getElementById('lm-toast-stack')?.remove();
  window.lmBenchDrawn = () => {
    const area = document.getElementById('conteudo');
    // A first load that failed leaves its notice in the screen; a reload that failed, a toast.
    const error = area.querySelector('.lm-error') || document.querySelector('.lm-toast-error .lm-toast-msg');
    const count = /(\d[\d.]*) (movimentaç|registro|produto)/.exec(area.textContent);
    return {
      heading: area.querySelector('h1')?.textContent || '',
      error: error ? error.textContent : '',
      rows: area.querySelectorAll('tbody tr').length,
      count: count ? count[0] : '',
      pdv: document.getElementById('pdv_count')?.textContent || '',
    };
  };
};

// The screens and how each is measured (after `setup`, untimed, when given); `draw` names the
// function a built screen defines.
const SCREENS = [
  { id: 'pdv', label: 'Point of sale, opening', draw: 'pdv', photos: true,
    measure: (page) => timedOpen(page, 'pdv', 'Frente de Caixa') },
  { id: 'produtos', label: '"Produtos e Estoque", opening', draw: 'produtos', heading: 'Produtos e Estoque', photos: true,
    measure: (page) => timedOpen(page, 'produtos', 'Produtos e Estoque') },
  { id: 'filtro', label: `"Produtos e Estoque", filtered ("${FILTER_TEXT}")`, draw: 'produtos', heading: 'Produtos e Estoque', photos: true,
    setup: (page) => timedOpen(page, 'produtos', 'Produtos e Estoque'),
    measure: (page) => page.evaluate(async (text) => {
      const box = document.querySelector('#conteudo input[placeholder^="Digite iniciais"]');
      if (!box) return { error: 'no search box on the screen' };
      box.value = text;
      lmBenchClear();
      const t0 = performance.now();
      await produtos();  // what Enter and "Buscar" do: a reload with the filters on screen
      await new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); }));
      return { ms: performance.now() - t0, ...lmBenchDrawn() };
    }, FILTER_TEXT) },
  // The whole journal takes a minute and gigabytes of the page: opened once for each set of data.
  { id: 'diario', label: '"Movimentações de Estoque", opening (whole journal, 1 run)', draw: 'estoque', heading: 'Movimentações de Estoque',
    once: true, measure: (page) => timedOpen(page, 'estoque', 'Movimentações de Estoque') },
  // The month is loaded on a journal opened with its first, unfiltered load answered empty, so
  // that setting up each run does not cost the whole journal again.
  { id: 'mes', label: '"Movimentações de Estoque", one month', draw: 'carregarMovEstoqueV28', heading: 'Movimentações de Estoque',
    async setup(page) {
      const whole = (url) => url.pathname.endsWith('/estoque-v28/movimentos') && !url.searchParams.get('data_ini');
      const empty = (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '[]' });
      await page.route(whole, empty);
      try {
        await timedOpen(page, 'estoque', 'Movimentações de Estoque');
      } finally {
        await page.unroute(whole, empty);
      }
    },
    measure: (page, span) => page.evaluate(async ([start, end]) => {
      const dates = document.querySelectorAll('#conteudo input[type="date"]');
      if (dates.length < 2) return { error: 'no "De" and "Até" date fields' };
      dates[0].value = start;
      dates[1].value = end;
      lmBenchClear();
      const t0 = performance.now();
      await carregarMovEstoqueV28();
      await new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); }));
      return { ms: performance.now() - t0, ...lmBenchDrawn() };
    }, [span.monthStart, span.monthEnd]) },
  { id: 'patrimonio', label: '"Patrimônio em Estoque", opening', draw: 'patrimonio', heading: 'Patrimônio em Estoque',
    measure: (page) => timedOpen(page, 'patrimonio', 'Patrimônio em Estoque') },
  { id: 'critico', label: '"Estoque Crítico", opening', draw: 'estoqueCritico', heading: 'Estoque Crítico',
    measure: (page) => timedOpen(page, 'critico', 'Estoque Crítico') },
];

// The cloud's answers behind the screens (unit and month filled in later).
const ANSWERS = [
  { label: 'GET /produtos (point of sale list)', path: '/produtos?unidade_id=U' },
  { label: 'GET /produtos-v28 (product list)', path: '/produtos-v28?unidade_id=U&busca=&categoria=&mostrar_inativos=false' },
  { label: `GET /produtos-v28 busca=${FILTER_TEXT}`, path: `/produtos-v28?unidade_id=U&busca=${FILTER_TEXT}&categoria=&mostrar_inativos=false` },
  { label: 'GET /estoque-v28/movimentos, one month', path: '/estoque-v28/movimentos?unidade_id=U&busca=&tipo=TODOS&origem=TODAS&data_ini=S&data_fim=E' },
  { label: 'GET /patrimonio-v28', path: '/patrimonio-v28?unidade_id=U&busca=' },
  { label: 'GET /estoque-v28/critico', path: '/estoque-v28/critico?unidade_id=U&busca=' },
];
const WRK_ROUTES = [
  { label: 'GET /me (peer: reads nothing)', path: '/me' },
  { label: 'GET /estoque-v28/critico', path: '/estoque-v28/critico?unidade_id=U&busca=' },
  { label: 'GET /patrimonio-v28', path: '/patrimonio-v28?unidade_id=U&busca=' },
  { label: `GET /produtos-v28 busca=${SEARCH_CODE}`, path: `/produtos-v28?unidade_id=U&busca=${SEARCH_CODE}&categoria=&mostrar_inativos=false` },
  { label: 'GET /estoque-v28/movimentos, one month', path: '/estoque-v28/movimentos?unidade_id=U&busca=&tipo=TODOS&origem=TODAS&data_ini=S&data_fim=E' },
];

const fill = (p, data) => p.replace('unidade_id=U', `unidade_id=${data.unit}`)
  .replace('data_ini=S', `data_ini=${data.span.monthStart}`).replace('data_fim=E', `data_fim=${data.span.monthEnd}`);

// One answer of the cloud, whole; an answer cut short is a result too (status 'cut'). A kept-alive
// connection the service closed as idle just when it was taken again fails at once: asked anew.
async function answer(data, p, again = true) {
  const t0 = performance.now();
  try {
    const res = await fetch(CLOUD + fill(p, data), { headers: { Authorization: 'Bearer ' + data.token } });
    const body = Buffer.from(await res.arrayBuffer());
    return { status: res.status, ms: performance.now() - t0, bytes: body.length, body };
  } catch (e) {
    if (again) return answer(data, p, false);
    return { status: 'cut', ms: performance.now() - t0, bytes: 0, error: String(e.cause?.message || e.message) };
  }
}

// The stock answers set against the journal summed by sqlite3.
async function checks(data) {
  const out = [];
  const valuation = await answer(data, '/patrimonio-v28?unidade_id=U&busca=');
  if (valuation.status === 200) {
    const rows = JSON.parse(valuation.body);
    const custo = rows.reduce((s, r) => s + Number(r.valor_custo), 0);
    out.push(`valuation at cost R$ ${custo.toFixed(2)}; the journal by sqlite3 R$ ${data.journal.custo.toFixed(2)}: ${Math.abs(custo - data.journal.custo) < 0.005 ? 'agree' : 'DIFFER'}`);
  }
  const critical = await answer(data, '/estoque-v28/critico?unidade_id=U&busca=');
  if (critical.status === 200) {
    const { linhas } = JSON.parse(critical.body);
    out.push(`critical products ${linhas.length}; below their minimum in the journal ${data.journal.abaixo}: ${linhas.length === data.journal.abaixo ? 'agree' : 'DIFFER'}`);
  }
  const month = await answer(data, '/estoque-v28/movimentos?unidade_id=U&busca=&tipo=TODOS&origem=TODAS&data_ini=S&data_fim=E');
  if (month.status === 200) {
    const n = JSON.parse(month.body).length;
    out.push(`movements of ${data.span.monthStart.slice(0, 7)} ${n}; in the journal ${data.journal.mes}: ${n === data.journal.mes ? 'agree' : 'DIFFER'}`);
  }
  return out;
}

function wrk(data, p) {
  const out = execFileSync('wrk', ['-t', WRK.threads, '-c', WRK.connections, '-d', WRK.duration, '--latency', '--timeout', '30s',
    '-H', 'Authorization: Bearer ' + data.token, CLOUD + fill(p, data)], { encoding: 'utf8' });
  return wrkFigures(out);
}

async function main() {
  const loadBefore = os.loadavg();
  const browser = await launchChromium();
  const context = await browser.newContext({ serviceWorkers: 'block', locale: 'pt-BR', timezoneId: 'America/Sao_Paulo' });
  await context.addInitScript(DRAWN_PROBE);
  let page = await context.newPage();
  const data = await prepare(page);

  const host = run.start(path.join(BUILD, 'desktop', 'lumora-desktop-testcloud'), [], { HOME: work, PATH: '/nonexistent' });
  await waitFor(ORIGIN + '/desktop/status');

  const times = {};    // screen id -> dataset -> [ms]
  const drawn = {};    // screen id -> dataset -> what the last run showed
  const answers = {};  // answer index -> dataset -> [{ status, ms, bytes }]
  const rates = {};    // wrk route index -> dataset -> figures
  const verdicts = {};
  for (const [phase, set] of PHASES.entries()) {
    const cloud = startCloud(data.dirs[set]);
    await waitFor(CLOUD + '/health');
    await page.close();
    page = await signedInPage(context, data.token);
    for (const s of process.env.BENCH_SCREENS === '0' ? [] : SCREENS) {
      const built = await page.evaluate((fn) => typeof window[fn] === 'function', s.draw);
      if (!built) {
        (drawn[s.id] ||= {})[set] = { missing: true };
        process.stderr.write(`${DATASETS[set]}: ${s.label}: not on this build\n`);
        continue;
      }
      if (s.once && phase !== PHASES.indexOf(set)) continue;
      const [warmups, runs] = s.once ? [0, 1] : [1, RUNS];
      try {
        if (s.setup) await s.setup(page);
        for (let i = 0; i < warmups + runs; i++) {
          const r = await s.measure(page, data.span);
          (drawn[s.id] ||= {})[set] = r;
          if (r.error || (s.heading && r.heading !== s.heading)) break;
          if (i >= warmups) ((times[s.id] ||= {})[set] ||= []).push(r.ms);
        }
      } catch (e) {
        // A page that gave up (out of memory, say) is a figure too; the next screen gets a new one.
        (drawn[s.id] ||= {})[set] = { error: String(e.message || e).split('\n')[0] };
        await page.close().catch(() => {});
        page = await signedInPage(context, data.token);
      }
      process.stderr.write(`${DATASETS[set]}: ${s.label} ${median(times[s.id]?.[set] || [NaN]).toFixed(0)} ms\n`);
    }
    for (const [i, a] of ANSWERS.entries()) {
      const r = await answer(data, a.path);
      ((answers[i] ||= {})[set] ||= []).push({ status: r.status, ms: r.ms, bytes: r.bytes });
    }
    if (phase === PHASES.indexOf(set)) {
      verdicts[set] = await checks(data);
      for (const [i, w] of WRK_ROUTES.entries()) {
        const probe = await answer(data, w.path);
        (rates[i] ||= {})[set] = probe.status === 200 ? wrk(data, w.path) : { status: probe.status };
      }
    }
    await run.stop(cloud);
  }
  await browser.close();
  await run.stop(host);
  report(data, { times, drawn, answers, rates, verdicts, loadBefore, loadAfter: os.loadavg() });
}

function report(data, r) {
  const kb = (n) => `${(n / 1024).toFixed(0)} KB`;
  const mb = (n) => `${(n / 1048576).toFixed(1)} MB`;
  const ms = (v) => (v === undefined || Number.isNaN(v) ? '       —' : `${v.toFixed(0).padStart(6)} ms`);
  const ratio = (a, b) => (a && b ? (b / a).toFixed(2) : '  —');
  const s = data.seeded;
  const sortedPhotos = [...data.photoBytes].sort((a, b) => a - b);
  console.log(`\nCatalogue unit: ${s.products} products and services (${s.services} services), ${s.photos} with a 1024 × 768 WebP photo`
    + ` (${BASE_PHOTOS} drawn, ${kb(sortedPhotos[0])} to ${kb(sortedPhotos.at(-1))}, median ${kb(median(sortedPhotos))}; `
    + `stored data URLs ${mb(data.stored[3])} in all), ${s.movements} stock movements from ${isoSaoPaulo(data.span.from).slice(0, 10)}`
    + ` in ${s.warehouses} warehouses, ${s.critical} products below their minimum; written in ${data.seconds.toFixed(1)} s`);
  console.log(`  company database ${mb(data.sizes.sem)} without photos, ${mb(data.sizes.com)} with; `
    + `products with a negative balance in the journal: ${data.journal.negativos}`);
  console.log(`Machine: ${os.cpus().length} CPUs, load average ${r.loadBefore[0].toFixed(1)} at the start, ${r.loadAfter[0].toFixed(1)} at the end`
    + ' (shared: compare the ratios, measured in alternating phases of one run)');

  if (Object.keys(r.drawn).length) {
    console.log(`\nIn Chromium through the host, median of ${RUNS} runs per phase, phases ${PHASES.map((p) => DATASETS[p]).join(', ')}`);
    console.log(`${''.padEnd(56)}${'no photos'.padStart(11)}${'photos'.padStart(11)}  ratio`);
  }
  for (const sc of SCREENS) {
    const d = r.drawn[sc.id];
    if (!d) continue;
    if (d.sem?.missing || d.com?.missing) {
      console.log(`  ${sc.label.padEnd(54)} not on this build (${sc.draw} is not defined)`);
      continue;
    }
    const a = median(r.times[sc.id]?.sem || [NaN]);
    const b = median(r.times[sc.id]?.com || [NaN]);
    const q = b / a;
    const target = sc.photos ? `  (target ≤ ${PHOTO_TARGET.toFixed(2)}: ${q <= PHOTO_TARGET ? 'met' : 'MISSED'})` : '';
    const shown = d.com && (d.com.error || d.com.pdv || d.com.count || `${d.com.rows} rows`);
    console.log(`  ${sc.label.padEnd(54)}${ms(a)}  ${ms(b)}  ${ratio(a, b)}${target}  [${shown}]`);
    for (const set of ['sem', 'com']) if (d[set]?.error) console.log(`      ${DATASETS[set]}: the screen showed "${d[set].error}"`);
    if (sc.id === 'pdv') console.log(`      (the counter benchmark measured ${COUNTER_BEFORE_MS} ms with 20,000 products without photos, before this catalogue)`);
  }

  console.log('\nThe cloud\'s answers (time to the whole body, median of the phases)');
  console.log(`${''.padEnd(56)}${'no photos'.padStart(20)}${'photos'.padStart(20)}`);
  for (const [i, a] of ANSWERS.entries()) {
    const cell = (set) => {
      const list = r.answers[i][set];
      const whole = list.filter((x) => x.status === 200);
      const cut = list.filter((x) => x.status === 'cut').length;
      if (!whole.length) return ` ${cut ? 'cut short' : 'HTTP ' + list[0].status}`.padStart(20);
      return `${cut ? `(${cut} cut) ` : ''}${mb(whole[0].bytes)}, ${median(whole.map((x) => x.ms)).toFixed(0)} ms`.padStart(20);
    };
    console.log(`  ${a.label.padEnd(54)}${cell('sem')}${cell('com')}`);
  }

  console.log(`\nLocal cloud alone, wrk -t${WRK.threads} -c${WRK.connections} -d${WRK.duration}: requests per second, p99`);
  console.log(`${''.padEnd(56)}${'no photos'.padStart(20)}${'photos'.padStart(20)}   ratio to GET /me (photos)`);
  const me = r.rates[0]?.com?.rps;
  for (const [i, w] of WRK_ROUTES.entries()) {
    const cell = (set) => {
      const f = r.rates[i][set];
      if (f.status) return ` ${f.status === 'cut' ? 'cut short' : 'HTTP ' + f.status}`.padStart(20);
      // Answers slower than the run leave too few requests for a rate.
      if (f.requests < Number(WRK.connections)) return ` ${f.requests} answered`.padStart(20);
      return ` ${f.rps.toFixed(1)}/s, ${f.p99}${f.errors ? ` ${f.errors} bad` : ''}`.padStart(20);
    };
    const f = r.rates[i].com;
    console.log(`  ${w.label.padEnd(54)}${cell('sem')}${cell('com')}   ${f.rps && me ? (f.rps / me).toFixed(4) : ''}`);
  }

  console.log('\nStock answers against the journal');
  for (const set of ['sem', 'com']) for (const line of r.verdicts[set] || []) console.log(`  ${DATASETS[set]}: ${line}`);
  if (!(r.verdicts.sem || []).length) console.log('  (no stock route on this build)');
}

try {
  await main();
} finally {
  await run.stopAll();
  if (!process.env.BENCH_KEEP) fs.rmSync(work, { recursive: true, force: true });
}
