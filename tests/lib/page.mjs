// The application page as the browser tests drive it: opened with or without a stored session,
// its dialogs answered, its menu clicked, its notices read.
import assert from 'node:assert/strict';
import { APP_URL } from './browser.mjs';
import { ORIGIN } from './host.mjs';

// Answers the page's dialogs and records them in page.lmDialogs as [type, message]. An answer
// queued in page.lmAnswers is used first (true/false for a confirm, a text or null for a
// prompt); otherwise page.lmAccept decides, which starts as dialogs === 'accept' and a test may
// change: 'collect' records and dismisses.
export function answerDialogs(page, dialogs = 'accept') {
  if (!['accept', 'collect'].includes(dialogs)) throw new Error(`dialogs: 'accept' or 'collect', not ${dialogs}`);
  page.lmDialogs = [];
  page.lmAnswers = [];
  page.lmAccept = dialogs === 'accept';
  page.on('dialog', (d) => {
    page.lmDialogs.push([d.type(), d.message()]);
    const answer = page.lmAnswers.length ? page.lmAnswers.shift() : page.lmAccept;
    if (answer === null || answer === false) return d.dismiss();
    return typeof answer === 'string' ? d.accept(answer) : d.accept();
  });
}

// Opens the application page in a new tab of the context; errors thrown in the page are kept in
// page.lmErrors. token/lastView: that session is stored first, as a previous sign-in in this
// browser would have left it. clock: true installs the page clock, 'paused' also makes time
// stand still from loading on (the test moves it). dialogs: see answerDialogs; collected
// unless told, as Chromium driven without a handler would dismiss them.
export async function openPage(context, { token, lastView, clock = false, dialogs = 'collect' } = {}) {
  const page = await context.newPage();
  page.lmErrors = [];
  page.on('pageerror', (e) => page.lmErrors.push(String(e)));
  answerDialogs(page, dialogs);
  if (token !== undefined || lastView !== undefined) {
    await page.goto(ORIGIN + '/__blank');
    await page.evaluate(([tk, v]) => {
      if (tk) localStorage.setItem('lm_token', tk);
      if (v) localStorage.setItem('lm_last_view', v);
    }, [token, lastView === undefined ? null : JSON.stringify(lastView)]);
  }
  if (clock) {
    const start = Date.now();
    await page.clock.install({ time: start });
    if (clock === 'paused') await page.clock.pauseAt(start + 1000);
  }
  await page.goto(APP_URL);
  return page;
}

export async function waitForScreen(page) {
  await page.waitForFunction(() => {
    const area = document.getElementById('conteudo');
    return !document.getElementById('app').classList.contains('hidden') && area && area.childNodes.length > 0;
  }, null, { polling: 20, timeout: 15000 });
}

// The menu as drawn: group name → link labels.
export function drawnMenu(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#nav .lm-nav-item')]
    .map((g) => [g.dataset.lmGroup, [...g.querySelectorAll('.lm-menu-link')].map((l) => l.textContent)])));
}

// Opens a group of the menu and clicks one of its links, as the user does.
export function clickMenu(page, group, label) {
  return page.evaluate(([g, l]) => {
    const item = document.querySelector(`#nav .lm-nav-item[data-lm-group="${g}"]`);
    if (!item) throw new Error(`no menu group ${g}`);
    item.querySelector('.lm-nav-btn').click();
    const link = [...item.querySelectorAll('.lm-menu-link')].find((b) => b.textContent === l);
    if (!link) throw new Error(`no menu link ${g} → ${l}`);
    link.click();
  }, [group, label]);
}

// Opens a screen from the menu and waits until it is drawn anew (what was on screen is marked
// first, so a screen already showing does not count).
export async function openFresh(page, group, label, selector) {
  await page.evaluate(() => { for (const el of document.getElementById('conteudo').children) el.dataset.lmOld = '1'; });
  await clickMenu(page, group, label);
  await page.waitForFunction((sel) => !document.querySelector('#conteudo > [data-lm-old]') && document.querySelector(sel), selector);
}

// The notices on screen (or those the selector picks), oldest first, as [tone, message].
export const toasts = (page, selector = '.lm-toast') => page.$$eval(selector, (ts) => ts.map((t) => [t.className.replace('lm-toast lm-toast-', ''), t.querySelector('.lm-toast-msg').textContent]));

// Only their messages.
export const toastTexts = async (page) => (await toasts(page)).map(([, message]) => message);

// The newest notice, once there is one.
export async function lastToast(page) {
  await page.waitForSelector('.lm-toast');
  return (await toasts(page)).at(-1);
}

// The notice that action() brings, even when others are still on screen (errors stay until
// closed): those are marked first, and the newest unmarked one is awaited.
export async function nextToast(page, action) {
  await page.evaluate(() => { for (const t of document.querySelectorAll('.lm-toast')) t.dataset.lmOld = '1'; });
  await action();
  await page.waitForSelector('.lm-toast:not([data-lm-old])');
  return (await toasts(page, '.lm-toast:not([data-lm-old])')).at(-1);
}

// Markup and script typed as data: each must show as text and never run.
export const PAYLOADS = [
  '<img src=x onerror=window.__pwned=1>',
  '"><script>window.__pwned=1</script><b data-lm-pwn>',
];

// Nothing of a payload ran or became markup on the page.
export async function assertInert(page, where) {
  const found = await page.evaluate(() => ({
    ran: window.__pwned ?? null,
    images: document.querySelectorAll('img[src="x"]').length,
    scripts: [...document.scripts].filter((s) => s.textContent.includes('__pwned')).length,
    marked: document.querySelectorAll('[data-lm-pwn]').length,
  }));
  assert.deepEqual(found, { ran: null, images: 0, scripts: 0, marked: 0 }, where);
}
