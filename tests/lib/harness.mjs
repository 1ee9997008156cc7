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

// Per test file: start(env) puts the processes into env before the first test, stop(env) ends
// them after the last; env.browser(t, options) launches Chromium with a fresh profile (options
// over the given defaults), closed when the test ends.
export function useProcesses({ start, stop, beforeEachTest, browser: defaults = {} }) {
  const env = {
    cloud: null,
    host: null,
    async browser(t, options = {}) {
      const b = await launchBrowser({ ...defaults, ...options });
      t.after(() => b.close());
      return b;
    },
  };
  before(() => start(env));
  if (beforeEachTest) beforeEach(() => beforeEachTest(env));
  after(async () => {
    await closeChromium();
    await stop(env);
  });
  return env;
}

export function useHostAndCloud() {
  return useProcesses({
    async start(env) {
      env.cloud = await startCloud();
      env.host = await startHost();
    },
    // Every test starts with a reachable cloud that has seen nothing.
    async beforeEachTest(env) {
      await env.cloud.start();
      env.cloud.reset();
    },
    async stop(env) {
      if (env.host) await env.host.stop();
      if (env.cloud) await env.cloud.stop();
    },
  });
}
