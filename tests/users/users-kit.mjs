// The users screen as the tests drive it: opened from the menu, its rows read by header, a row's
// buttons pressed, the user form filled and the permission editor read.
import { openFresh, waitForScreen } from '../lib/stack.mjs';

export function openUsers(page) {
  return openFresh(page, 'Administração', 'Usuários e Permissões', '#conteudo table');
}

export const heads = (page) => page.$$eval('#conteudo thead th', (hs) => hs.map((h) => h.textContent.replace('↕', '').trim()));
export const rows = (page) => page.$$eval('#conteudo tbody tr:not(.lm-empty-row)', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent.trim())));

export async function rowOf(page, usuario) {
  return (await rows(page)).find((r) => r[2] === usuario);
}

// Presses a row's button and waits for the list drawn anew (for the writes) or the panel.
export async function press(page, usuario, label) {
  const index = await page.$$eval('#conteudo tbody tr', (rs, u) => rs.findIndex((r) => r.cells[2] && r.cells[2].textContent.trim() === u), usuario);
  if (index < 0) throw new Error('no row of ' + usuario);
  await page.locator('#conteudo tbody tr').nth(index).locator('button', { hasText: label }).click();
}

export async function redrawnAfter(page, action) {
  await page.evaluate(() => { document.querySelector('#conteudo table').dataset.lmOld = '1'; });
  await action();
  await page.waitForSelector('#conteudo table:not([data-lm-old])');
}

// Fills the user form that is open; fields not given are left as they are.
export async function fillUser(page, fields) {
  const ids = { nome: '#usr_nome', usuario: '#usr_usuario', senha: '#usr_senha', inicio: '#usr_hora_inicio', fim: '#usr_hora_fim' };
  for (const [name, id] of Object.entries(ids)) if (fields[name] !== undefined) await page.fill(id, fields[name]);
  if (fields.perfil) await page.selectOption('#usr_perfil', fields.perfil);
  if (fields.unidade) await page.selectOption('#usr_unidade', String(fields.unidade));
  if (fields.todas !== undefined) await page.setChecked('#usr_todas', fields.todas);
}

// The permission editor: its groups and, per box, key, label and state.
export function editorState(page) {
  return page.$$eval('#lm-modal-v28 .lm-usr-perms .lm-usr-card', (cards) => cards.map((c) => [c.querySelector('h4').textContent,
    [...c.querySelectorAll('input[data-lm-perm]')].map((b) => [b.dataset.lmPerm, b.closest('label').textContent.trim(), b.checked])]));
}

// The bodies of the writes the page sends to paths starting with prefix.
export function recordWrites(page, prefix) {
  const sent = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (r.method() !== 'GET' && url.pathname.startsWith(prefix)) sent.push([r.method(), url.pathname, r.postData() ? r.postDataJSON() : null]);
  });
  return sent;
}

// The sign-in box shown again, with its message.
export async function signedOut(page) {
  await page.waitForFunction(() => document.getElementById('app').classList.contains('hidden')
    && !document.getElementById('loginBox').classList.contains('hidden') && document.getElementById('loginMsg').textContent !== '');
  return page.evaluate(() => ({ message: document.getElementById('loginMsg').textContent, token: localStorage.getItem('lm_token') }));
}

export async function signInAgain(page, usuario, senha) {
  await page.fill('#usuario', usuario);
  await page.fill('#senha', senha);
  await page.click('#loginBtn');
}

// Today in São Paulo at that time (HH:MM), whatever the machine's zone: for the local cloud's clock.
export function saoPauloToday(hhmm) {
  const day = new Intl.DateTimeFormat('en-CA', { timeZone: 'America/Sao_Paulo' }).format(new Date());
  return `${day}T${hhmm}:00-03:00`;
}

export { waitForScreen };
