// The quotes list with a unit of 20,000 quotes (three lines each, open, expired, cancelled and
// converted) over two years:
//
//   scripts/netns node bench/quotes/run.mjs [build-dir]    (needs `npm ci` in tests/, the build
//                                                          and sqlite3)
//
// The quotes are written straight into the company's database with the service stopped; the
// list's size and its statuses are checked against the seed before anything is timed. Then, each
// the median of BENCH_RUNS runs (7) after one untimed:
//   - the cloud's answer to GET /orcamentos alone (to the whole body), and through the host into
//     the page;
//   - in Chromium through the real host and the local cloud: opening "Orçamentos" as the menu
//     does, to the next frame after drawing; opening one quote's document (verOrcamento), and
//     the same quote in the document viewer (verDocumento).
// Target: each screen under 300 ms, printed with whether it is met.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BUILD, CLOUD, ORIGIN, call, launchChromium, median, programs, signedInPage, sqlite, waitFor, isoSaoPaulo } from '../lib.mjs';

const PASSWORD = 'bench-senha-0001';
const QUOTES = Number(process.env.BENCH_QUOTES || 20000);
const RUNS = Number(process.env.BENCH_RUNS || 7);
const TARGET_MS = 300;
const DAY = 86400000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-bench-quotes-'));
const run = programs();

function startCloud(dir) {
  return run.start(path.join(BUILD, 'cloud', 'lumora-cloud'), ['--listen', '127.0.0.1:48781', '--data-dir', dir],
    { HOME: work, PATH: '/nonexistent', LUMORA_DEMO_PASSWORD: PASSWORD });
}

// 20,000 quotes of unit 1, oldest first, a customer on most; what the list must then say.
function seed(db, now) {
  const statuses = { ABERTO: 0, VENCIDO: 0, CANCELADO: 0, CONVERTIDO: 0 };
  const lines = ['BEGIN;', "INSERT INTO clientes (id, nome) SELECT value + 1000, 'Cliente ' || value FROM generate_series(1, 200);"];
  const today = isoSaoPaulo(now).slice(0, 10);
  for (let i = 0; i < QUOTES; i++) {
    const made = now - Math.floor(((QUOTES - i) / QUOTES) * 730 * DAY);
    const validade = isoSaoPaulo(made + 7 * DAY).slice(0, 10);
    const kind = i % 10 === 0 ? 'CANCELADO' : i % 10 === 1 ? 'CONVERTIDO' : 'ABERTO';
    statuses[kind === 'ABERTO' && validade < today ? 'VENCIDO' : kind]++;
    const cliente = i % 5 ? 1001 + (i % 200) : 'NULL';
    // Three lines of 1, 2 and 3 units at 10.00, 20.00 and 30.00: 140.00, less 5.00.
    lines.push(`INSERT INTO orcamentos (id, unidade_id, cliente_id, validade_ate, status, subtotal_centavos, desconto_centavos, total_centavos, observacao, criado_em, convertido_pedido_id)
      VALUES (${i + 1}, 1, ${cliente}, '${validade}', '${kind === 'CONVERTIDO' ? 'CONVERTIDO' : kind}', 14000, 500, 13500, '', '${isoSaoPaulo(made)}', ${kind === 'CONVERTIDO' ? 100000 + i : 'NULL'});`);
    for (let n = 1; n <= 3; n++) {
      lines.push(`INSERT INTO orcamento_itens (orcamento_id, produto_id, codigo, produto, quantidade_mil, preco_centavos, total_centavos)
        VALUES (${i + 1}, ${n}, 'P${n}', 'Produto ${n}', ${n * 1000}, ${n * 1000}, ${n * n * 1000});`);
    }
  }
  lines.push('COMMIT;');
  const file = path.join(work, 'seed.sql');
  fs.writeFileSync(file, lines.join('\n'));
  sqlite(db, `.read ${file}`);
  return statuses;
}

async function answerMs(token, p) {
  const t0 = performance.now();
  const res = await fetch(CLOUD + p, { headers: { Authorization: 'Bearer ' + token } });
  const body = await res.text();
  return { ms: performance.now() - t0, status: res.status, body };
}

// Runs in the page: a step timed to the next frame after it drew.
const PROBE = () => {
  window.lmBenchTime = async (step) => {
    const t0 = performance.now();
    await step();
    await new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); }));
    const area = document.getElementById('conteudo');
    return { ms: performance.now() - t0, heading: area.querySelector('h1')?.textContent || '', error: area.querySelector('.lm-error')?.textContent || '' };
  };
};

async function main() {
  const dir = path.join(work, 'cloud');
  let cloud = startCloud(dir);
  await waitFor(CLOUD + '/health');
  let { access_token: token } = await call(CLOUD, 'POST', '/auth/login', null, { usuario: 'admin', senha: PASSWORD });
  const me = await call(CLOUD, 'GET', '/me', token);
  await run.stop(cloud);
  const t0 = Date.now();
  const statuses = seed(path.join(dir, 'empresas', me.tenant_schema + '.db'), Date.now());
  console.log(`Seeded ${QUOTES} quotes in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  cloud = startCloud(dir);
  await waitFor(CLOUD + '/health');
  ({ access_token: token } = await call(CLOUD, 'POST', '/auth/login', null, { usuario: 'admin', senha: PASSWORD }));

  const list = await answerMs(token, '/orcamentos?unidade_id=1');
  const rows = JSON.parse(list.body);
  const counted = { ABERTO: 0, VENCIDO: 0, CANCELADO: 0, CONVERTIDO: 0 };
  for (const r of rows) counted[r.status]++;
  const agree = rows.length === QUOTES && JSON.stringify(counted) === JSON.stringify(statuses);
  console.log(`List: ${rows.length} rows ${JSON.stringify(counted)}: ${agree ? 'agrees with the seed' : `DIFFERS from the seed ${JSON.stringify(statuses)}`}`);

  const cloudTimes = [];
  for (let i = 0; i <= RUNS; i++) {
    const a = await answerMs(token, '/orcamentos?unidade_id=1');
    if (i) cloudTimes.push(a.ms);
  }

  const host = run.start(path.join(BUILD, 'desktop', 'lumora-desktop-testcloud'), [], { HOME: work, PATH: '/nonexistent' });
  await waitFor(ORIGIN + '/desktop/status');
  const browser = await launchChromium();
  const figures = [];
  try {
    const context = await browser.newContext({ locale: 'pt-BR', timezoneId: 'America/Sao_Paulo', viewport: { width: 1366, height: 900 } });
    await context.addInitScript(PROBE);
    const page = await signedInPage(context, token);
    const id = Math.floor(QUOTES / 2);
    const steps = [
      ['GET /orcamentos through the host, fetch to text in the page', () => page.evaluate(async () => {
        const t0 = performance.now();
        const res = await fetch('/orcamentos?unidade_id=1', { headers: { Authorization: 'Bearer ' + token }, cache: 'no-store' });
        await res.text();
        return { ms: performance.now() - t0 };
      })],
      ['GET /orcamentos through api() (offline layer, parse, cache copy)', () => page.evaluate(async () => {
        const t0 = performance.now();
        await api('/orcamentos?unidade_id=' + unidadeId);
        return { ms: performance.now() - t0 };
      })],
      ['GET the list markup from its 20,000 rows (lmOrc.drawList)', () => page.evaluate(async () => {
        const rows = await api('/orcamentos?unidade_id=' + unidadeId);
        const t0 = performance.now();
        window.lmBenchHtml = lmOrc.drawList(rows);
        return { ms: performance.now() - t0 };
      })],
      ['GET that markup put on the page and laid out', () => page.evaluate(async () => {
        const t0 = performance.now();
        document.getElementById('conteudo').innerHTML = window.lmBenchHtml;
        await new Promise((r) => requestAnimationFrame(() => { document.body.offsetHeight; r(); }));
        return { ms: performance.now() - t0 };
      })],
      ['Quotes list, opening ("orcamentos")', () => page.evaluate(() => lmBenchTime(() => abrir('orcamentos', 'Orçamentos')))],
      [`Quote #${id}, its document (verOrcamento)`, () => page.evaluate((n) => lmBenchTime(() => verOrcamento(n)), id)],
      [`Quote #${id} in the document viewer (verDocumento)`, () => page.evaluate((n) => lmBenchTime(() => verDocumento('orcamento', n)), id)],
    ];
    for (const [label, step] of steps) {
      const times = [];
      for (let i = 0; i <= RUNS; i++) {
        await page.evaluate(() => abrir('histcaixa', 'Histórico de caixas'));
        await page.waitForSelector('#hc_ini');
        const r = await step();
        if (r.error) throw new Error(`${label}: ${r.error}`);
        if (i) times.push(r.ms);
      }
      figures.push([label, median(times)]);
    }
  } finally {
    await browser.close();
    await run.stop(host);
  }
  console.log(`\nMedian of ${RUNS} runs (ms); target < ${TARGET_MS} ms for the screens`);
  console.log(`${`Cloud alone: GET /orcamentos (${(list.body.length / 1e6).toFixed(1)} MB)`.padEnd(64)}${median(cloudTimes).toFixed(0).padStart(6)}`);
  for (const [label, ms] of figures) {
    const screen = !label.startsWith('GET ');
    console.log(`${label.padEnd(64)}${ms.toFixed(0).padStart(6)}${screen ? `  ${ms < TARGET_MS ? 'met' : 'NOT met'}` : ''}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
}).finally(async () => {
  await run.stopAll();
  fs.rmSync(work, { recursive: true, force: true });
});
