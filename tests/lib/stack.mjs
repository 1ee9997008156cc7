// The real stack for the browser tests: the local cloud service (lumora-cloud) listening where
// the test build of the host forwards (127.0.0.1:48781), and the real host in front of it. Both
// are started once per test file; every test works in a company of its own, created through the
// cloud's operator route, and usually in a page signed in to it (signedInPage).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildDir, startHost, useProcesses, ORIGIN, APP_URL } from './harness.mjs';
import { openPage, waitForScreen } from './page.mjs';

export { ORIGIN, APP_URL };
export * from './page.mjs';
export const CLOUD_URL = 'http://127.0.0.1:48781';
export const PASSWORD = 'senha-teste-123';

async function answers(url) {
  try {
    return (await fetch(url)).ok;
  } catch {
    return false;
  }
}

// The clock file of the local cloud started last: while it holds an ISO instant, that instant
// is the cloud's "now" (sales, accounts, the shop's day); sign-in sessions keep the real clock.
let cloudClockFile = null;

// Moves the local cloud's clock to an ISO instant with its zone ('2026-03-10T23:30:00-03:00',
// or a Date's toISOString()), or back to the real clock with null. The file is replaced whole,
// so the cloud never reads half of it.
export function setCloudClock(isoOrNull) {
  if (!cloudClockFile) throw new Error('setCloudClock: no local cloud running');
  if (isoOrNull === null || isoOrNull === undefined) {
    fs.rmSync(cloudClockFile, { force: true });
    return;
  }
  const text = isoOrNull instanceof Date ? isoOrNull.toISOString() : String(isoOrNull);
  const scratch = cloudClockFile + '.' + process.pid + '.tmp';
  fs.writeFileSync(scratch, text + '\n');
  fs.renameSync(scratch, cloudClockFile);
}

// The fault file of the local cloud started last: each line "METHOD /path" makes that request
// fail as the service itself failing (500), until the line is gone.
let cloudFaultFile = null;

// Makes the local cloud fail the requests given as 'GET /path' (method and path, no query), or
// none with an empty list. The file is replaced whole, like the clock file.
export function setCloudFaults(requests) {
  if (!cloudFaultFile) throw new Error('setCloudFaults: no local cloud running');
  const scratch = cloudFaultFile + '.' + process.pid + '.tmp';
  fs.writeFileSync(scratch, requests.map((r) => r + '\n').join(''));
  fs.renameSync(scratch, cloudFaultFile);
}

export async function startLocalCloud() {
  const bin = path.join(buildDir(), 'cloud', 'lumora-cloud');
  if (!fs.existsSync(bin)) throw new Error(`local cloud not built: ${bin}`);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-cloud-'));
  // Beside the data folder, not in it: the data folder is the cloud's own.
  const clockFile = dataDir + '.clock';
  cloudClockFile = clockFile;
  const faultFile = dataDir + '.faults';
  cloudFaultFile = faultFile;
  const key = randomBytes(24).toString('hex');
  const [cmd, args] = fs.existsSync('/usr/bin/setpriv') ? ['/usr/bin/setpriv', ['--pdeathsig', 'KILL', bin]] : [bin, []];
  let proc = null, exited = null, stderr = '';

  async function start() {
    proc = spawn(cmd, [...args, '--listen', '127.0.0.1:48781', '--data-dir', dataDir, '--clock-file', clockFile, '--fault-file', faultFile], {
      env: { HOME: dataDir, PATH: '/nonexistent', LANG: 'C.UTF-8', LUMORA_PROVISION_KEY: key, LUMORA_DEMO_PASSWORD: PASSWORD },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    exited = null;
    proc.stderr.on('data', (d) => { stderr += d; });
    proc.on('exit', (code, signal) => { exited = { code, signal }; });
    const deadline = Date.now() + 10000;
    while (!(await answers(CLOUD_URL + '/health'))) {
      if (exited) throw new Error(`lumora-cloud exited (${JSON.stringify(exited)}): ${stderr}`);
      if (Date.now() > deadline) throw new Error('lumora-cloud did not answer');
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async function stop() {
    if (!proc || exited) return;
    const gone = new Promise((r) => proc.once('exit', r));
    proc.kill('SIGTERM');
    const timer = setTimeout(() => proc.kill('SIGKILL'), 3000);
    await gone;
    clearTimeout(timer);
  }

  await start();
  return {
    dataDir,
    clockFile,
    start,
    stop,
    async remove() {
      await stop();
      fs.rmSync(dataDir, { recursive: true, force: true });
      fs.rmSync(clockFile, { force: true });
      fs.rmSync(faultFile, { force: true });
      if (cloudClockFile === clockFile) cloudClockFile = null;
      if (cloudFaultFile === faultFile) cloudFaultFile = null;
    },
    // A new company with its administrator and the given extra users (operator route).
    async company({ nome = 'Empresa de teste', usuarios = [] } = {}) {
      const admin = 'admin-' + randomBytes(4).toString('hex');
      const res = await fetch(CLOUD_URL + '/operador/empresas', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Lumora-Provision-Key': key },
        body: JSON.stringify({ nome, usuario_admin: admin, senha_admin: PASSWORD, usuarios: usuarios.map((u) => ({ senha: PASSWORD, ...u })) }),
      });
      const answer = await res.json();
      if (res.status !== 201) throw new Error(`company not created (${res.status}): ${JSON.stringify(answer)}`);
      return { ...answer, admin };
    },
    // Messages the cloud would have e-mailed, newest last.
    mail() {
      const file = path.join(dataDir, 'mail-drop.jsonl');
      if (!fs.existsSync(file)) return [];
      return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    // A direct call to the cloud, as a signed-in user would make it through the host.
    async call(method, p, { token, body } = {}) {
      const res = await fetch(CLOUD_URL + p, {
        method,
        headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: 'Bearer ' + token } : {}) },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, json: await res.json().catch(() => null) };
    },
    async signIn(usuario, senha = PASSWORD) {
      const r = await this.call('POST', '/auth/login', { body: { usuario, senha } });
      if (r.status !== 200) throw new Error(`sign-in of ${usuario} refused: ${JSON.stringify(r.json)}`);
      return r.json.access_token;
    },
  };
}

export function useRealStack() {
  return useProcesses({
    browser: { fixture: false },
    async start(env) {
      env.cloud = await startLocalCloud();
      env.host = await startHost();
    },
    // The cloud is shared by the file: every test starts on the real clock, with no faults.
    beforeEachTest() {
      setCloudClock(null);
      setCloudFaults([]);
    },
    async stop(env) {
      if (env.host) await env.host.stop();
      if (env.cloud) await env.cloud.remove();
    },
  });
}

// Signs in through the sign-in overlay and waits until the first screen is drawn.
export async function signInThroughPage(page, usuario, senha = PASSWORD) {
  await page.click('.mk-actions >> text=Acessar sistema');
  await page.fill('#usuario', usuario);
  await page.fill('#senha', senha);
  await page.click('#loginBtn');
  await waitForScreen(page);
}

// A page signed in through the sign-in overlay, in a company of its own (created with nome and
// usuarios) or in the one given. Signs in as the administrator, or as:
//   as: 'name'  a user of the company;
//   perms: [...]  a user made for the test with those permissions, named by as if as is a
//   name; as may instead be an object of that user's other fields ({perfil, unidade_id,
//   acesso_todas_unidades}; without perfil the cloud makes a VENDEDOR).
// dialogs: 'accept' (unless told) or 'collect', see answerDialogs; clock: see openPage.
// Gives the company (with company.token, the administrator's session for direct calls), the
// browser context, the page and the user name signed in.
export async function signedInPage(env, t, { as, perms, dialogs = 'accept', clock, company, nome, usuarios = [] } = {}) {
  const named = typeof as === 'string';
  let usuario = named ? as : null;
  if (perms || (as && !named)) {
    if (company) throw new Error('signedInPage: a user with perms is made with a company of its own');
    usuario ||= 'user-' + randomBytes(4).toString('hex');
    usuarios = [...usuarios, { usuario, permissoes: perms || [], ...(named ? {} : as) }];
  }
  company ||= await env.cloud.company({ nome, usuarios });
  usuario ||= company.admin;
  const { context } = await env.browser(t);
  const page = await openPage(context, { dialogs, clock });
  await signInThroughPage(page, usuario);
  company.token ||= await env.cloud.signIn(company.admin);
  return { company, context, page, usuario };
}
