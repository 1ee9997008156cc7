// Runs the JavaScript test files side by side, each in a network namespace of its own, so that
// the fixed ports of the host (48765) and of the test cloud (48781) never meet another file's.
// Where namespaces cannot be made (neither root nor user namespaces) the files run one at a time.
//
//   node scripts/test-js.mjs BUILD_DIR [FILE|FOLDER...]     JOBS: how many at once (default: cores)
//
// Each file's report is printed whole when it ends, and the totals at the end in the form of
// node's own summary (# tests, # pass, # fail, ...). The run fails when any file fails.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const [buildArg = 'build', ...named] = process.argv.slice(2);
const build = path.resolve(buildArg);
const COUNTS = ['tests', 'suites', 'pass', 'fail', 'cancelled', 'skipped', 'todo'];

function allTestFiles(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory() && entry.name !== 'node_modules') found.push(...allTestFiles(p));
    else if (entry.isFile() && entry.name.endsWith('.test.mjs')) found.push(p);
  }
  return found;
}

function chooseFiles() {
  if (!named.length) return allTestFiles(path.join(root, 'tests')).map((f) => path.relative(root, f)).sort();
  const missing = named.filter((f) => !fs.existsSync(path.resolve(root, f)));
  if (missing.length) {
    console.error(`test-js: no such test file: ${missing.join(', ')}`);
    process.exit(2);
  }
  // A folder stands for the test files in it, each run on its own like any other.
  const expanded = named.flatMap((f) => {
    const p = path.resolve(root, f);
    return fs.statSync(p).isDirectory() ? allTestFiles(p).sort() : [p];
  });
  return [...new Set(expanded.map((p) => path.relative(root, p)))];
}

// A namespace of its own (scripts/netns) needs unshare and ip, and the right to use them.
const NETNS = path.join(root, 'scripts', 'netns');
function isolationWorks() {
  return spawnSync(NETNS, ['true'], { stdio: 'ignore' }).status === 0;
}

// Durations of the last run, so that the longest files start first and the run ends sooner.
const timesFile = path.join(build, 'test-js-times.json');
function lastTimes() {
  try {
    return JSON.parse(fs.readFileSync(timesFile, 'utf8'));
  } catch {
    return {};
  }
}

function runFile(file, isolated, reporter) {
  const node = [process.execPath, '--test', ...(reporter ? [`--test-reporter=${reporter}`] : []), file];
  const [cmd, args] = isolated ? [NETNS, node] : [node[0], node.slice(1)];
  const started = Date.now();
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { cwd: root, env: { ...process.env, LUMORA_BUILD: build }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('close', (code, signal) => resolve({ file, code, signal, output, seconds: (Date.now() - started) / 1000 }));
  });
}

// The summary node prints at the end of a file's report, in either reporter's form.
function summary(output) {
  const counts = {};
  for (const m of output.matchAll(/^(?:# |ℹ )(\w+) ([\d.]+)$/gm)) {
    if (COUNTS.includes(m[1])) counts[m[1]] = Number(m[2]);
  }
  return counts;
}

async function main() {
  if (!fs.existsSync(path.join(root, 'tests', 'package.json'))) {
    console.log('test-js: no JavaScript tests yet');
    return 0;
  }
  const files = chooseFiles();
  if (!files.length) {
    console.log('test-js: no JavaScript tests yet');
    return 0;
  }
  const isolated = isolationWorks();
  const jobs = isolated ? Math.max(1, Number(process.env.JOBS) || os.availableParallelism()) : 1;
  if (!isolated) console.log('test-js: cannot give each file a network namespace of its own (scripts/netns failed); one file at a time');
  // Children write to a pipe, where node would choose TAP; a person at a terminal gets the
  // readable form.
  const reporter = process.stdout.isTTY ? 'spec' : null;
  const marker = reporter ? 'ℹ ' : '# ';

  const times = lastTimes();
  const queue = [...files].sort((a, b) => (times[b] ?? Infinity) - (times[a] ?? Infinity));
  const started = Date.now();
  const results = [];
  async function worker() {
    while (queue.length) {
      const r = await runFile(queue.shift(), isolated, reporter);
      results.push(r);
      process.stdout.write(`\n${marker}file ${r.file} (${r.seconds.toFixed(1)} s)\n${r.output}`);
    }
  }
  await Promise.all(Array.from({ length: Math.min(jobs, files.length) }, worker));

  const totals = Object.fromEntries(COUNTS.map((k) => [k, 0]));
  const failed = [];
  for (const r of results) {
    const counts = summary(r.output);
    for (const k of COUNTS) totals[k] += counts[k] || 0;
    // A file that ended badly without reporting a failing test (crashed, killed) still fails.
    if (r.code !== 0 || (counts.fail || 0) > 0) {
      failed.push(r.file);
      if (!counts.fail) totals.fail += 1;
    }
    times[r.file] = r.seconds;
  }
  try {
    fs.writeFileSync(timesFile, JSON.stringify(times, null, 1) + '\n');
  } catch {
    // Only an ordering hint; a build folder that cannot be written costs nothing else.
  }

  console.log(`\n${marker}files ${files.length}, ${Math.min(jobs, files.length)} at a time${isolated ? ', each in its own network namespace' : ''}`);
  for (const f of failed) console.log(`${marker}failed file ${f}`);
  for (const k of COUNTS) console.log(`${marker}${k} ${totals[k]}`);
  console.log(`${marker}duration_ms ${Date.now() - started}`);
  return failed.length ? 1 : 0;
}

process.exitCode = await main();
