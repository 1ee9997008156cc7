// The figures of customers, suppliers and money owed with a unit of 50,000 accounts payable and
// receivable over three years (open, partly paid, paid and cancelled, with their settlements,
// many in installment series) and 5,000 contacts (3,500 customers, 1,500 suppliers):
//
//   scripts/netns node bench/finance/run.mjs [build-dir]    (needs `npm ci` in tests/, the build,
//                                                            sqlite3 and wrk)
//
// The unit is written straight into the company's database with the service stopped, then the
// cloud's answers are checked against what the seed wrote (summaries with and without a period,
// list sizes, a year of cash flow in both modes, the statement) before anything is timed.
//   - In Chromium, through the real host (the test build, forwarding to 127.0.0.1:48781) and the
//     local cloud, each the median of BENCH_RUNS runs (7) after one untimed: opening the finance
//     overview ("financeiro"), payables ("pagar") and receivables ("receber"); the overview
//     filtered by a period (the last three whole months); the cash flow loaded for a year,
//     realised (the twelve months up to today) and projected (the twelve months from today,
//     overdue balances included, as the screen starts); the statement of the customer with the
//     most accounts; besides, opening the cash flow as the menu does (every settlement), the
//     customer and supplier lists, and selecting a customer in the list. Target: each under
//     300 ms, printed with whether it is met. The account lists draw their first 500 rows, then
//     the whole list in their place: the figure is to the first rows drawn, and the time to the
//     whole list drawn is printed beside it.
//   - For each screen, where its time goes: the cloud's answers alone (the screen's requests at
//     once, straight to the service), the same through the host into the page, JSON.parse, the
//     offline layer's copy of the answers, and drawing (what is left); for a screen that misses
//     the target (every screen with BENCH_PROFILE=1), the page's functions by time of their own
//     in one run under Chromium's profiler.
//   - wrk against the cloud alone (BENCH_DURATION=5s BENCH_CONNECTIONS=16 BENCH_THREADS=2):
//     requests per second and p99 of the summary and a year of cash flow, next to GET /me.
// A screen or route not on this build is reported as such.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  BUILD, CLOUD, ORIGIN, WRK, call, launchChromium, median, programs, signedInPage, waitFor, wrkFigures,
} from '../lib.mjs';
import { addDays, dayOf, expected, seedFinance } from './seed.mjs';

const PASSWORD = 'bench-senha-0001';
const CUSTOMERS = 3500;
const SUPPLIERS = 1500;
const ACCOUNTS = 50000;
const YEARS = 3;
const RUNS = Number(process.env.BENCH_RUNS || 7);
const TARGET_MS = 300;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-bench-finance-'));
const run = programs();

function startCloud(dir) {
  return run.start(path.join(BUILD, 'cloud', 'lumora-cloud'), ['--listen', '127.0.0.1:48781', '--data-dir', dir],
    { HOME: work, PATH: '/nonexistent', LUMORA_DEMO_PASSWORD: PASSWORD });
}

// The periods the screens are filtered by, from the service's São Paulo day.
function periods(now) {
  const today = dayOf(now);
  const monthStart = (y, m) => new Date(Date.UTC(y, m, 1)).toISOString().slice(0, 10);
  const y = Number(today.slice(0, 4)), m = Number(today.slice(5, 7)) - 1;
  return {
    today,
    overview: { ini: monthStart(y, m - 3), fim: addDays(monthStart(y, m), -1) },
    realizado: { ini: addDays(today, -364), fim: today },
    projetado: { ini: today, fim: addDays(today, 364) },
  };
}

// The demo company signed in, its unit's accounts and contacts written in with the service
// stopped.
async function prepare() {
  const dir = path.join(work, 'cloud');
  const cloud = startCloud(dir);
  await waitFor(CLOUD + '/health');
  const { access_token: token } = await call(CLOUD, 'POST', '/auth/login', null, { usuario: 'admin', senha: PASSWORD });
  const me = await call(CLOUD, 'GET', '/me', token);
  await run.stop(cloud);
  const db = path.join(dir, 'empresas', me.tenant_schema + '.db');
  const t0 = Date.now();
  const now = Date.now();
  const seeded = seedFinance(db, {
    unit: 1, user: me.id, userName: me.nome || me.usuario, customers: CUSTOMERS, suppliers: SUPPLIERS,
    accounts: ACCOUNTS, years: YEARS, now, scratch: path.join(work, 'seed.sql'),
  });
  return { dir, token, unit: 1, seeded, seconds: (Date.now() - t0) / 1000, size: fs.statSync(db).size };
}

const q = (params) => Object.entries(params).map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');

// The requests each screen makes, as its code makes them (the offline layer keys its copies by
// the exact path).
function reads(data, p) {
  const u = data.unit;
  const lista = (tipo, f = {}) => `/financeiro-v28/contas?${q({ unidade_id: u, tipo, status: 'TODOS', busca: '', ...f })}`;
  const resumo = (tipo, f = {}) => `/financeiro-v28/resumo?${q({ unidade_id: u, tipo, ...f })}`;
  const period = { data_inicial: p.overview.ini, data_final: p.overview.fim };
  const newest = { ordem: 'id', limite: 500 };
  const fluxo = (modo, f) => `/fluxo-v28?${q({ unidade_id: u, data_ini: f.ini, data_fim: f.fim, modo, incluir_vencidos: 'true' })}`;
  return {
    // The long lists' first rows (the whole lists follow them: see "whole list drawn at").
    financeiro: [lista('RECEITA', newest), lista('DESPESA', newest), resumo('RECEITA'), resumo('DESPESA')],
    pagar: [`/financeiro-v28/contas?unidade_id=${u}&tipo=DESPESA&status=TODOS&busca=&limite=500`, `/financeiro-v28/resumo?unidade_id=${u}&tipo=DESPESA`],
    receber: [`/financeiro-v28/contas?unidade_id=${u}&tipo=RECEITA&status=TODOS&busca=&limite=500`, `/financeiro-v28/resumo?unidade_id=${u}&tipo=RECEITA`],
    periodo: [lista('RECEITA', { ...period, ...newest }), lista('DESPESA', { ...period, ...newest }), resumo('RECEITA', period), resumo('DESPESA', period)],
    realizado: [fluxo('REALIZADO', p.realizado)],
    projetado: [fluxo('PROJETADO', p.projetado)],
    fluxo: [fluxo('REALIZADO', { ini: '', fim: '' })],
    extrato: [`/clientes-v28/${data.seeded.big.id}/extrato?data_ini=&data_fim=`],
    clientes: ['/clientes-v28?mostrar_inativos=true'],
    selecao: [],
    fornecedores: ['/fornecedores-v28?mostrar_inativos=true'],
  };
}

// Runs in the page (added to every page): times a step to the next frame after it drew
// (layout included), and says what the content area shows.
const PROBE = () => {
  window.lmBenchTime = async (step) => {
    document.getElementById('lm-toast-stack')?.remove();
    // Long lists draw their first rows, then the whole list in their place (the state's `whole`).
    const states = () => [typeof lmContas === 'object' ? lmContas : null, typeof lmFo === 'object' ? lmFo : null].filter(Boolean);
    const before = states().map((st) => st.whole);
    const frame = () => new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); }));
    const t0 = performance.now();
    await step();
    await frame();
    const ms = performance.now() - t0;
    const pending = states().map((st, i) => st.whole).filter((w, i) => w && w !== before[i]);
    let wholeMs = ms;
    if (pending.length) {
      await Promise.all(pending);
      await frame();
      wholeMs = performance.now() - t0;
    }
    const area = document.getElementById('conteudo');
    const error = area.querySelector('.lm-error') || document.querySelector('.lm-toast-error .lm-toast-msg');
    const caption = area.querySelector('caption');
    return {
      ms,
      wholeMs,
      heading: area.querySelector('h1')?.textContent || '',
      error: error ? error.textContent : '',
      rows: area.querySelectorAll('tbody tr').length,
      count: caption ? (/^\d+ registros?/.exec(caption.textContent) || [''])[0] : '',
    };
  };
};

// Opens a screen as the menu does, from a screen that reads nothing of finance.
async function leave(page) {
  await page.evaluate(() => abrir('histcaixa', 'Histórico de caixas'));
  await page.waitForSelector('#hc_ini');
}

const open = (key, title) => async (page) => {
  await leave(page);
  return page.evaluate(([k, t]) => lmBenchTime(() => abrir(k, t)), [key, title]);
};

// A screen opened with its first load answered empty, so setting up a run does not cost the
// whole of it: the requests `whole` matches.
async function openLight(page, key, title, whole) {
  const empty = (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '[]' });
  await page.route(whole, empty);
  try {
    await open(key, title)(page);
  } finally {
    await page.unroute(whole, empty);
  }
}

const unfiltered = (name) => (url) => url.pathname.endsWith(name) && !url.searchParams.get('data_inicial') && !url.searchParams.get('data_ini');

function flowStep(modo, f) {
  return (page) => page.evaluate(([m, ini, fim]) => {
    const set = (id, v) => { document.getElementById(id).value = v; };
    if (!document.getElementById('fluxo_modo')) return { error: 'no cash flow filters on the screen' };
    set('fluxo_ini', ini);
    set('fluxo_fim', fim);
    set('fluxo_modo', m);
    document.getElementById('fluxo_vencidos').checked = true;
    return lmBenchTime(() => carregarFluxoV28());
  }, [modo, f.ini, f.fim]);
}

// The screens and how each is measured (after `setup`, untimed, when given); `draw` names the
// function a built screen defines. `extra` ones are reported without the target.
function screens(data, p) {
  const big = data.seeded.big;
  return [
    { id: 'financeiro', label: 'Finance overview, opening ("financeiro")', draw: 'financeiroResumoV28', heading: 'Financeiro',
      measure: open('financeiro', 'Resumo financeiro') },
    { id: 'pagar', label: 'Payables, opening ("pagar")', draw: 'contasV28', heading: 'Contas a Pagar',
      measure: open('pagar', 'Contas a pagar') },
    { id: 'receber', label: 'Receivables, opening ("receber")', draw: 'contasV28', heading: 'Contas a Receber',
      measure: open('receber', 'Contas a receber') },
    { id: 'periodo', label: `Overview filtered by ${p.overview.ini}..${p.overview.fim}`, draw: 'financeiroResumoV28', heading: 'Financeiro',
      setup: (page) => openLight(page, 'financeiro', 'Resumo financeiro', unfiltered('/financeiro-v28/contas')),
      measure: (page) => page.evaluate(([ini, fim]) => {
        if (!document.getElementById('fo_ini')) return { error: 'no period fields on the overview' };
        document.getElementById('fo_ini').value = ini;
        document.getElementById('fo_fim').value = fim;
        return lmBenchTime(() => financeiroResumoV28());
      }, [p.overview.ini, p.overview.fim]) },
    { id: 'realizado', label: `Cash flow, REALIZADO ${p.realizado.ini}..${p.realizado.fim}`, draw: 'carregarFluxoV28', heading: 'Fluxo de Caixa',
      setup: (page) => openLight(page, 'fluxo', 'Fluxo de caixa', unfiltered('/fluxo-v28')),
      measure: flowStep('REALIZADO', p.realizado) },
    { id: 'projetado', label: `Cash flow, PROJETADO ${p.projetado.ini}..${p.projetado.fim}`, draw: 'carregarFluxoV28', heading: 'Fluxo de Caixa',
      setup: (page) => openLight(page, 'fluxo', 'Fluxo de caixa', unfiltered('/fluxo-v28')),
      measure: flowStep('PROJETADO', p.projetado) },
    { id: 'extrato', label: `Statement of the customer with most accounts (${big.accounts})`, draw: 'contatoExtratoV28',
      heading: 'Extrato comercial e financeiro: ' + big.nome,
      setup: open('clientes', 'Clientes'),
      measure: (page) => page.evaluate((who) => lmBenchTime(() => contatoExtratoV28('clientes', who)), { id: big.id, nome: big.nome }) },
    { id: 'fluxo', label: 'Cash flow, opening (no period: every settlement)', draw: 'fluxoCaixa', heading: 'Fluxo de Caixa', extra: true,
      measure: open('fluxo', 'Fluxo de caixa') },
    { id: 'clientes', label: `Customers, opening (${CUSTOMERS})`, draw: 'clientes', heading: 'Clientes', extra: true,
      measure: open('clientes', 'Clientes') },
    { id: 'selecao', label: `Customers, selecting a row (${CUSTOMERS} listed)`, draw: 'contatoSelecionarV28', heading: 'Clientes', extra: true,
      setup: open('clientes', 'Clientes'),
      measure: (page) => page.evaluate(() => lmBenchTime(() => contatoSelecionarV28('clientes', 2 + Math.floor(Math.random() * 100)))) },
    { id: 'fornecedores', label: `Suppliers, opening (${SUPPLIERS})`, draw: 'fornecedores', heading: 'Fornecedores', extra: true,
      measure: open('fornecedores', 'Fornecedores') },
  ];
}

// One answer of the cloud, whole.
async function answer(token, p) {
  const t0 = performance.now();
  const res = await fetch(CLOUD + p, { headers: { Authorization: 'Bearer ' + token } });
  const body = Buffer.from(await res.arrayBuffer());
  return { status: res.status, ms: performance.now() - t0, bytes: body.length, body };
}

const reais = (cents) => (cents / 100).toFixed(2);
const num = (v) => Math.round(Number(v) * 100);

// The cloud's answers set against what the seed wrote.
async function checks(data, p) {
  const e = expected(data.seeded, p.today);
  const out = [];
  const get = async (path) => {
    const r = await answer(data.token, path);
    if (r.status !== 200) throw new Error(`${path}: HTTP ${r.status} ${r.body.toString().slice(0, 200)}`);
    return JSON.parse(r.body);
  };
  const agree = (label, got, want) => {
    const ok = JSON.stringify(got) === JSON.stringify(want);
    out.push({ ok, text: `${label}: ${ok ? 'agree' : `DIFFER (cloud ${JSON.stringify(got)}, seed ${JSON.stringify(want)})`}` });
  };
  const u = data.unit;
  for (const tipo of ['RECEITA', 'DESPESA']) {
    for (const [ini, fim] of [['', ''], [p.overview.ini, p.overview.fim]]) {
      const f = ini ? `&data_inicial=${ini}&data_final=${fim}` : '';
      const r = await get(`/financeiro-v28/resumo?unidade_id=${u}&tipo=${tipo}${f}`);
      const w = e.resumo(tipo, ini, fim);
      agree(`resumo ${tipo}${ini ? ` ${ini}..${fim}` : ''} ${JSON.stringify(Object.fromEntries(Object.entries(w).map(([k, v]) => [k, reais(v)])))}`,
        ['aberto', 'vencido', 'a_vencer', 'pago'].map((k) => num(r[k])), ['aberto', 'vencido', 'a_vencer', 'pago'].map((k) => w[k]));
    }
    const all = await get(`/financeiro-v28/contas?unidade_id=${u}&tipo=${tipo}&status=TODOS&busca=`);
    agree(`list ${tipo}, ${e.count(tipo)} accounts`, all.length, e.count(tipo));
    const inPeriod = await get(`/financeiro-v28/contas?unidade_id=${u}&tipo=${tipo}&status=TODOS&busca=&data_inicial=${p.overview.ini}&data_final=${p.overview.fim}`);
    agree(`list ${tipo} due ${p.overview.ini}..${p.overview.fim}, ${e.countIn(tipo, p.overview.ini, p.overview.fim)} accounts`,
      inPeriod.length, e.countIn(tipo, p.overview.ini, p.overview.fim));
  }
  for (const [modo, f] of [['REALIZADO', p.realizado], ['PROJETADO', p.projetado]]) {
    const rows = await get(`/fluxo-v28?unidade_id=${u}&data_ini=${f.ini}&data_fim=${f.fim}&modo=${modo}&incluir_vencidos=true`);
    const sum = (tipo) => rows.filter((r) => r.tipo === tipo).reduce((s, r) => s + num(r.valor), 0);
    const w = e.fluxo(modo, f.ini, f.fim, true);
    agree(`cash flow ${modo} ${f.ini}..${f.fim}, ${w.rows} rows, in ${reais(w.RECEITA)} out ${reais(w.DESPESA)}`,
      [rows.length, sum('RECEITA'), sum('DESPESA')], [w.rows, w.RECEITA, w.DESPESA]);
  }
  const big = data.seeded.big;
  const st = await get(`/clientes-v28/${big.id}/extrato?data_ini=&data_fim=`);
  const w = e.extrato(big.id);
  agree(`statement of customer #${big.id}, ${w.linhas} accounts, open ${reais(w.aberto)} overdue ${reais(w.vencido)} paid ${reais(w.pago)}`,
    [st.linhas.length, num(st.resumo.aberto), num(st.resumo.vencido), num(st.resumo.pago)], [w.linhas, w.aberto, w.vencido, w.pago]);
  return out;
}

// Where a screen's time goes, measured in the page with the same requests at once: through the
// host to the whole text, JSON.parse of each, and the app's own call (api(): the offline layer
// keeps a copy of every answer read).
async function breakdown(page, paths) {
  return page.evaluate(async (list) => {
    const headers = { Authorization: 'Bearer ' + localStorage.getItem('lm_token') };
    let t0 = performance.now();
    const texts = await Promise.all(list.map((p) => fetch(p, { headers }).then((r) => r.text())));
    const fetchMs = performance.now() - t0;
    let parseMs = 0;
    for (const t of texts) {
      t0 = performance.now();
      JSON.parse(t);
      parseMs += performance.now() - t0;
    }
    t0 = performance.now();
    await Promise.all(list.map((p) => api(p)));
    const apiMs = performance.now() - t0;
    return { fetchMs, parseMs, apiMs, bytes: texts.reduce((s, t) => s + new Blob([t]).size, 0) };
  }, paths);
}

// One more run under Chromium's sampling profiler: the functions of the page that took the most
// time of their own (idle is the page waiting: for the network or the disk).
async function profiled(page, step) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
    const got = await step();
    const { profile } = await cdp.send('Profiler.stop');
    const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
    const self = new Map();
    profile.samples.forEach((id, i) => {
      const f = byNode.get(id).callFrame;
      const name = f.functionName || (f.url ? '(anonymous)' : f.functionName || '(root)');
      const where = f.url ? `${f.url.split('/').pop() || 'index'}:${f.lineNumber + 1}` : '';
      const key = where ? `${name} ${where}` : name;
      self.set(key, (self.get(key) || 0) + (profile.timeDeltas[i] || 0) / 1000);
    });
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 10);
    return { ms: got.ms, top };
  } finally {
    await cdp.detach().catch(() => {});
  }
}

function wrk(token, p) {
  const out = execFileSync('wrk', ['-t', WRK.threads, '-c', WRK.connections, '-d', WRK.duration, '--latency', '--timeout', '30s',
    '-H', 'Authorization: Bearer ' + token, CLOUD + p], { encoding: 'utf8' });
  return wrkFigures(out);
}

// Each screen's runs in Chromium through the host, and where its time goes.
async function screenFigures(data, p, req, results) {
  const host = run.start(path.join(BUILD, 'desktop', 'lumora-desktop-testcloud'), [], { HOME: work, PATH: '/nonexistent' });
  await waitFor(ORIGIN + '/desktop/status');
  const browser = await launchChromium();
  const context = await browser.newContext({ serviceWorkers: 'block', locale: 'pt-BR', timezoneId: 'America/Sao_Paulo' });
  await context.addInitScript(PROBE);
  let page = await signedInPage(context, data.token);
  for (const s of screens(data, p)) {
    const r = (results[s.id] = { times: [], whole: [], parts: [], cloud: [] });
    if (!(await page.evaluate((fn) => typeof window[fn] === 'function', s.draw))) {
      r.missing = true;
      process.stderr.write(`${s.label}: not on this build\n`);
      continue;
    }
    try {
      if (s.setup) await s.setup(page);
      for (let i = 0; i < 1 + RUNS; i++) {
        const got = await s.measure(page);
        r.drawn = got;
        if (got.error || (s.heading && got.heading !== s.heading)) break;
        if (i > 0) r.times.push(got.ms);
        if (i > 0) r.whole.push(got.wholeMs);
      }
      if (median(r.times) >= TARGET_MS || process.env.BENCH_PROFILE === '1') r.profile = await profiled(page, () => s.measure(page));
      for (let i = 0; i < (req[s.id].length ? 3 : 0); i++) {
        const t0 = performance.now();
        const answers = await Promise.all(req[s.id].map((x) => answer(data.token, x)));
        r.cloud.push({ ms: performance.now() - t0, each: answers.map((a) => a.ms), status: answers.map((a) => a.status) });
        r.parts.push(await breakdown(page, req[s.id]));
      }
    } catch (e) {
      r.drawn = { error: String(e.message || e).split('\n')[0] };
      await page.close().catch(() => {});
      page = await signedInPage(context, data.token);
    }
    process.stderr.write(`${s.label} ${median(r.times.length ? r.times : [NaN]).toFixed(0)} ms\n`);
  }
  await browser.close();
  await run.stop(host);
}

async function main() {
  const loadBefore = os.loadavg();
  const data = await prepare();
  const cloud = startCloud(data.dir);
  await waitFor(CLOUD + '/health');
  const p = periods(Date.now());
  const req = reads(data, p);

  let verdicts;
  try {
    verdicts = await checks(data, p);
  } catch (e) {
    verdicts = [{ ok: false, text: `the cloud could not be checked: ${e.message}` }];
  }

  const results = {};
  if (process.env.BENCH_SCREENS !== '0') await screenFigures(data, p, req, results);

  const WRK_ROUTES = [
    { label: 'GET /me (peer: reads nothing)', path: '/me' },
    { label: 'GET /financeiro-v28/resumo RECEITA', path: `/financeiro-v28/resumo?unidade_id=${data.unit}&tipo=RECEITA` },
    { label: 'GET /financeiro-v28/resumo DESPESA, a quarter', path: req.periodo[3] },
    { label: `GET /fluxo-v28 REALIZADO, a year`, path: req.realizado[0] },
    { label: `GET /fluxo-v28 PROJETADO, a year + overdue`, path: req.projetado[0] },
  ];
  const rates = [];
  for (const w of WRK_ROUTES) {
    const probe = await answer(data.token, w.path);
    rates.push(probe.status === 200 ? { ...wrk(data.token, w.path), bytes: probe.bytes } : { status: probe.status });
  }
  await run.stop(cloud);
  report(data, p, { results, verdicts, rates, WRK_ROUTES, req, loadBefore, loadAfter: os.loadavg() });
  // Figures of data the cloud reads otherwise than the seed wrote them measure nothing.
  if (verdicts.some((v) => !v.ok)) process.exitCode = 1;
}

function report(data, p, r) {
  const s = data.seeded;
  const mb = (n) => `${(n / 1048576).toFixed(1)} MB`;
  const statuses = Object.entries(s.byStatus).map(([k, v]) => `${k} ${v}`).join(', ');
  console.log(`\nFinance unit: ${s.contas.length} accounts (${statuses}; ${s.installments} installments, ${s.noDue} without due date)`
    + ` emitted ${s.from}..${p.today}, ${s.baixas.length} settlements; ${s.clientes.length} customers, ${s.fornecedores.length} suppliers;`
    + ` written in ${data.seconds.toFixed(1)} s, company database ${mb(data.size)}`);
  console.log(`Machine: ${os.cpus().length} CPUs, load average ${r.loadBefore[0].toFixed(1)} at the start, ${r.loadAfter[0].toFixed(1)} at the end (shared)`);

  console.log('\nThe cloud against the seed');
  for (const v of r.verdicts) console.log(`  ${v.text}`);

  if (Object.keys(r.results).length) printScreens(data, p, r);
  printRates(r);
}

function printScreens(data, p, r) {
  const mb = (n) => `${(n / 1048576).toFixed(1)} MB`;
  const ms = (v) => (v === undefined || Number.isNaN(v) ? '     —' : `${v.toFixed(0).padStart(6)}`);
  console.log(`\nIn Chromium through the host, median of ${RUNS} runs (ms); target < ${TARGET_MS} ms`);
  console.log(`${''.padEnd(62)}${'median'.padStart(7)}${'min'.padStart(7)}${'max'.padStart(7)}  target`);
  for (const sc of screens(data, p)) {
    const x = r.results[sc.id];
    if (!x) continue;
    if (x.missing) {
      console.log(`  ${sc.label.padEnd(60)} not on this build (${sc.draw} is not defined)`);
      continue;
    }
    const t = x.times.length ? x.times : [NaN];
    const m = median(t);
    const verdict = sc.extra ? '(not a target)' : Number.isNaN(m) ? '' : m < TARGET_MS ? 'met' : 'MISSED';
    const shown = x.drawn && (x.drawn.error || `${x.drawn.count || x.drawn.rows + ' rows'}`);
    // The first rows are what the target is about; how long the whole list takes to follow them
    // is printed beside it, so neither hides the other.
    const whole = median(x.whole.length ? x.whole : [NaN]);
    const after = whole > m + 1 ? `  whole list drawn at ${whole.toFixed(0)} ms` : '';
    console.log(`  ${sc.label.padEnd(60)}${ms(m)} ${ms(Math.min(...t))} ${ms(Math.max(...t))}  ${verdict}  [${shown}]${after}`);
  }

  console.log('\nWhere the time goes (medians, ms): the screen\'s requests at once');
  console.log(`${''.padEnd(38)}${'answers'.padStart(9)}${'cloud'.padStart(8)}${'via host'.padStart(10)}${'parse'.padStart(8)}`
    + `${'offline copy'.padStart(14)}${'drawing'.padStart(9)}`);
  for (const sc of screens(data, p)) {
    const x = r.results[sc.id];
    if (!x || x.missing || !x.parts.length) continue;
    const pick = (f) => median(x.parts.map(f));
    const screen = median(x.times.length ? x.times : [NaN]);
    const apiMs = pick((v) => v.apiMs);
    const fetchMs = pick((v) => v.fetchMs), parseMs = pick((v) => v.parseMs);
    const cloudMs = median(x.cloud.map((c) => c.ms));
    console.log(`  ${sc.id.padEnd(36)}${mb(x.parts[0].bytes).padStart(9)}${ms(cloudMs).padStart(8)}${ms(fetchMs).padStart(10)}`
      + `${ms(parseMs).padStart(8)}${ms(Math.max(0, apiMs - fetchMs - parseMs)).padStart(14)}${ms(Math.max(0, screen - apiMs)).padStart(9)}`);
  }
  console.log('  (cloud: straight to the service, to the whole body; via host: fetch to the whole text in the page; offline copy:'
    + ' the app\'s api() less fetch and parse; drawing: the screen less api())');

  const profiles = screens(data, p).filter((sc) => r.results[sc.id]?.profile);
  if (profiles.length) console.log('\nIn the page, the functions that took the most time of their own (one profiled run, ms)');
  for (const sc of profiles) {
    const pr = r.results[sc.id].profile;
    console.log(`  ${sc.id} (${pr.ms.toFixed(0)} ms with the profiler on):`);
    console.log('    ' + pr.top.map(([k, v]) => `${k} ${v.toFixed(0)}`).join('; '));
  }

}

function printRates(r) {
  console.log(`\nLocal cloud alone, wrk -t${WRK.threads} -c${WRK.connections} -d${WRK.duration}: requests per second, p99`);
  const me = r.rates[0]?.rps;
  for (const [i, w] of r.WRK_ROUTES.entries()) {
    const f = r.rates[i];
    if (f.status) {
      console.log(`  ${w.label.padEnd(52)} HTTP ${f.status}`);
      continue;
    }
    const cell = f.requests < Number(WRK.connections) ? `${f.requests} answered` : `${f.rps.toFixed(1)}/s, p99 ${f.p99}${f.errors ? ` ${f.errors} bad` : ''}`;
    console.log(`  ${w.label.padEnd(52)}${cell.padStart(26)}  ${(f.bytes / 1024).toFixed(0).padStart(6)} KB   ${me ? (f.rps / me).toFixed(3) : ''} of /me`);
  }
}

try {
  await main();
} finally {
  await run.stopAll();
  if (!process.env.BENCH_KEEP) fs.rmSync(work, { recursive: true, force: true });
}
