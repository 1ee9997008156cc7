// Sign-in, start-up, sign-out, password reset and the unit selector, in Chromium through the
// real host and the local cloud service.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeToken, TENANT_A, until } from '../lib/harness.mjs';
import { useRealStack, openPage, signedInPage, signInThroughPage, waitForScreen, PASSWORD } from '../lib/stack.mjs';

const env = useRealStack();

function session(page) {
  return page.evaluate(() => ({
    token: localStorage.getItem('lm_token'),
    lastView: localStorage.getItem('lm_last_view'),
    landing: !document.getElementById('marketingBox').classList.contains('hidden'),
    app: !document.getElementById('app').classList.contains('hidden'),
    overlay: !document.getElementById('authOverlay').classList.contains('hidden'),
    loginMsg: document.getElementById('loginMsg').textContent,
  }));
}

test('signing in shows the app frame with the user, the units and a first screen', async (t) => {
  const company = await env.cloud.company();
  const { context } = await env.browser(t);
  const page = await openPage(context);
  assert.deepEqual((await session(page)).landing, true);

  await signInThroughPage(page, company.admin);
  const s = await session(page);
  assert.equal(s.landing, false);
  assert.equal(s.app, true);
  assert.equal(s.overlay, false);
  assert.ok(s.token && s.token.split('.').length === 3);
  assert.equal(await page.textContent('#who'), 'Administrador');
  assert.equal(await page.textContent('#perfil'), 'ADMIN');
  assert.deepEqual(await page.$$eval('#unitSel option', (o) => o.map((x) => [x.value, x.textContent])), [['1', 'Loja Matriz'], ['2', 'Loja Filial']]);
  assert.equal(await page.inputValue('#unitSel'), '1');
  assert.equal(await page.isVisible('#unitBox'), true);
  // A new company's administrator is taken to the first-steps guide.
  assert.equal(JSON.parse(s.lastView).titulo, 'Primeiros passos');
  assert.deepEqual(page.lmErrors, []);
});

test('a wrong password shows the cloud service message and keeps the visitor signed out', async (t) => {
  const company = await env.cloud.company();
  const { context } = await env.browser(t);
  const page = await openPage(context);
  await page.click('.mk-actions >> text=Acessar sistema');
  await page.fill('#usuario', company.admin);
  await page.fill('#senha', 'nao-e-a-senha');
  await page.click('#loginBtn');
  await until(async () => (await session(page)).loginMsg, { what: 'the login message' });
  const s = await session(page);
  assert.equal(s.loginMsg, 'Usuário ou senha inválidos.');
  assert.equal(s.token, null);
  assert.equal(s.overlay, true);
  assert.equal(s.app, false);
});

test('without the cloud service the sign-in says a connection is needed', async (t) => {
  const company = await env.cloud.company();
  const { context } = await env.browser(t);
  const page = await openPage(context);
  await env.cloud.stop();
  t.after(() => env.cloud.start());
  await page.click('.mk-actions >> text=Acessar sistema');
  await page.fill('#usuario', company.admin);
  await page.fill('#senha', PASSWORD);
  await page.click('#loginBtn');
  await until(async () => (await session(page)).loginMsg, { what: 'the login message' });
  assert.equal((await session(page)).loginMsg, 'Esta operação exige conexão com o servidor. Confira se ela foi concluída antes de repetir.');
});

test('a stored token the cloud service refuses signs out at start-up', async (t) => {
  const { context } = await env.browser(t);
  // Well formed and unexpired, but not signed by this cloud service.
  const forged = makeToken({ tenant: TENANT_A, sub: '1' });
  const page = await openPage(context, { token: forged, lastView: { k: 'pagar', titulo: 'Contas a pagar' } });
  await until(async () => (await session(page)).token === null, { what: 'the sign-out' });
  const s = await session(page);
  assert.equal(s.lastView, null);
  assert.equal(s.landing, true);
  assert.equal(s.app, false);
  assert.equal(s.overlay, false);
  assert.ok(s.loginMsg.length > 0);
  assert.equal(await page.evaluate(() => [token, me]).then(JSON.stringify), JSON.stringify(['', null]));
});

test('a stored valid session starts without showing the landing page, and Sair shows it again', async (t) => {
  const company = await env.cloud.company();
  const token = await env.cloud.signIn(company.admin);
  const { context } = await env.browser(t);
  const page = await openPage(context, { token });
  await waitForScreen(page);
  assert.equal((await session(page)).landing, false);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click('.lm-logout-btn');
  const s = await session(page);
  assert.deepEqual([s.token, s.lastView, s.landing, s.app, s.overlay], [null, null, true, false, false]);
  assert.equal(await page.evaluate(() => [document.getElementById('conteudo').innerHTML, document.getElementById('nav').innerHTML].join('')), '');
  assert.equal(await page.evaluate(() => window.scrollY), 0);
});

test('password reset end to end with the code from the mail drop', async (t) => {
  const user = 'ana-' + Date.now();
  await env.cloud.company({ usuarios: [{ usuario: user, nome: 'Ana', perfil: 'VENDEDOR', permissoes: ['produtos_ver'] }] });
  const { context } = await env.browser(t);
  const page = await openPage(context);
  const calls = [];
  page.on('request', (r) => { if (r.url().includes('/auth/')) calls.push(r.url().replace(/^.*\/auth\//, '')); });

  await page.click('.mk-actions >> text=Acessar sistema');
  await page.fill('#usuario', '  ' + user + ' ');
  await page.click('text=Esqueci minha senha');
  assert.equal(await page.isVisible('#resetBox'), true);
  assert.equal(await page.isVisible('#loginBox'), false);
  assert.equal(await page.inputValue('#reset_usuario'), '  ' + user + ' ');
  assert.equal(await page.isVisible('#resetConfirmArea'), false);

  await page.click('text=Enviar código');
  await page.waitForSelector('#resetConfirmArea', { state: 'visible' });
  const answer = await env.cloud.call('POST', '/auth/esqueci-senha', { body: { usuario: 'ninguem-' + Date.now() } });
  assert.equal(await page.textContent('#resetMsg'), answer.json.mensagem);
  const mail = env.cloud.mail().filter((m) => m.para === user).at(-1);
  assert.match(mail.codigo, /^\d{6}$/);

  const refusals = [
    [['', 'novasenha1', 'novasenha1'], 'Informe o usuário e o código recebido.'],
    [[mail.codigo, 'curta12', 'curta12'], 'A nova senha deve ter pelo menos 8 caracteres.'],
    [[mail.codigo, 'novasenha1', 'novasenha2'], 'As senhas não conferem.'],
  ];
  for (const [[code, nova, nova2], message] of refusals) {
    await page.fill('#reset_codigo', code);
    await page.fill('#reset_nova', nova);
    await page.fill('#reset_nova2', nova2);
    await page.click('text=Salvar nova senha');
    assert.equal(await page.textContent('#resetMsg'), message);
  }
  assert.deepEqual(calls, ['esqueci-senha'], 'refused before any call');

  await page.fill('#reset_codigo', mail.codigo);
  await page.fill('#reset_nova', 'novasenha1');
  await page.fill('#reset_nova2', 'novasenha1');
  await page.click('text=Salvar nova senha');
  await until(async () => (await page.isVisible('#loginBox')) || (await page.textContent('#resetMsg')), { what: 'the answer' });
  assert.equal(await page.textContent('#resetMsg'), '');
  assert.equal(await page.textContent('#loginMsg'), 'Senha redefinida. Entre com a nova senha.');
  assert.equal(await page.inputValue('#usuario'), user);
  assert.equal(await page.inputValue('#senha'), '');

  assert.equal((await env.cloud.call('POST', '/auth/login', { body: { usuario: user, senha: PASSWORD } })).status, 401);
  await page.fill('#senha', 'novasenha1');
  await page.click('#loginBtn');
  await waitForScreen(page);
  assert.equal(await page.textContent('#who'), 'Ana');
});

test('the unit selector switches the unit, wipes the notices and opens the overview', async (t) => {
  const { page } = await signedInPage(env, t);
  await page.evaluate(() => { lmNotify('mensagem da matriz', 'error'); lmOperationStart(); });
  assert.equal(await page.evaluate(() => lmNoticeMessages.length >= 1 && !!document.getElementById('lm-operation-status')), true);

  await page.selectOption('#unitSel', '2');
  const after = await page.evaluate(() => ({
    unit: unidadeId,
    messages: lmNoticeMessages.length,
    toasts: document.querySelectorAll('.lm-toast').length,
    indicator: !!document.getElementById('lm-operation-status'),
    lastView: JSON.parse(localStorage.getItem('lm_last_view')),
    head: head('Teste'),
  }));
  assert.equal(after.unit, 2);
  assert.equal(after.messages, 0);
  assert.equal(after.toasts, 0);
  assert.equal(after.indicator, false);
  assert.deepEqual(after.lastView, { k: 'dashboard', titulo: 'Visão Geral' });
  assert.match(after.head, /Unidade: Loja Filial/);
});

test('a restricted user never sees the unit selector', async (t) => {
  const { page } = await signedInPage(env, t, { as: { perfil: 'CAIXA', unidade_id: 2, acesso_todas_unidades: false }, perms: ['pdv_vender'] });
  assert.equal(await page.isVisible('#unitBox'), false);
  assert.equal(await page.evaluate(() => unidadeId), 2);
});
