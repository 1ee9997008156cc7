// One place to set up a browser test file: the test cloud and the real host are started once
// per file and shared by its tests; each test gets a fresh browser profile.
//
//   const env = useHostAndCloud();
//   test('…', async (t) => { const browser = await env.browser(t); const page = await openApp(browser.context, …) });
import { after, before, beforeEach } from 'node:test';
import { closeChromium, launchBrowser } from './browser.mjs';
import { startCloud } from './cloud.mjs';
import { startHost } from './host.mjs';

export * from './browser.mjs';
export * from './cloud.mjs';
export * from './host.mjs';
export * from './offline.mjs';
export * from './tokens.mjs';

export function useHostAndCloud() {
  const env = {
    cloud: null,
    host: null,
    // Launches Chromium with a fresh profile, closed when the test ends.
    async browser(t, options) {
      const b = await launchBrowser(options);
      t.after(() => b.close());
      return b;
    },
  };
  before(async () => {
    env.cloud = await startCloud();
    env.host = await startHost();
  });
  beforeEach(async () => {
    // Every test starts with a reachable cloud that has seen nothing.
    await env.cloud.start();
    env.cloud.reset();
  });
  after(async () => {
    await closeChromium();
    if (env.host) await env.host.stop();
    if (env.cloud) await env.cloud.stop();
  });
  return env;
}
