// Starts the real desktop host built against the test cloud (lumora-desktop-testcloud) on the
// local origin, with a home folder of its own and no browser to launch.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ORIGIN = 'http://127.0.0.1:48765';
const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function buildDir() {
  return process.env.LUMORA_BUILD || path.join(REPO, 'build');
}

function portTaken(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

async function statusAnswers() {
  try {
    const res = await fetch(ORIGIN + '/desktop/status');
    return res.ok;
  } catch {
    return false;
  }
}

export async function startHost({ program = 'lumora-desktop-testcloud' } = {}) {
  const bin = path.join(buildDir(), 'desktop', program);
  if (!fs.existsSync(bin)) throw new Error(`host not built: ${bin} (run cmake --build)`);
  // A second host would only open a window and exit, leaving us talking to a stale one.
  if (await portTaken(48765)) throw new Error('127.0.0.1:48765 is already in use; stop the other host first');

  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-host-'));
  // PATH without a browser: the host's launch task then finds nothing to open.
  // setpriv ties the host's life to this process, so a test run that is killed leaves no host
  // holding the port.
  const [cmd, args] = fs.existsSync('/usr/bin/setpriv')
    ? ['/usr/bin/setpriv', ['--pdeathsig', 'KILL', bin]]
    : [bin, []];
  const proc = spawn(cmd, args, {
    env: { HOME: home, PATH: '/nonexistent', LANG: 'C.UTF-8' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  let exited = null;
  proc.on('exit', (code, signal) => { exited = { code, signal }; });

  const deadline = Date.now() + 10000;
  while (!(await statusAnswers())) {
    if (exited) throw new Error(`host exited early (${JSON.stringify(exited)}): ${stderr}`);
    if (Date.now() > deadline) {
      proc.kill('SIGKILL');
      throw new Error('host did not answer on ' + ORIGIN);
    }
    await new Promise((r) => setTimeout(r, 50));
  }

  const dataDir = path.join(home, '.lumora');
  return {
    proc,
    home,
    dataDir,
    // The host reads queue.json anew on every status request.
    writeLegacyQueue(text) {
      fs.mkdirSync(dataDir, { recursive: true });
      fs.writeFileSync(path.join(dataDir, 'queue.json'), text);
    },
    async stop() {
      if (!exited) {
        const gone = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 3000);
        await gone;
        clearTimeout(timer);
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}
