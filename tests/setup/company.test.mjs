// The company data screen in Chromium through the real host and the local cloud service: opened
// from the menu and from the first steps, saved and shown again, refused by the service with
// what was typed kept, the logo panel for the administrator only, and answers that come after
// the user left.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { useRealStack, signedInPage, lastToast, clickMenu, openFresh } from '../lib/stack.mjs';
import { openCompany, fillCompanyData, saveCompanyData, COMPANY_FIELDS } from './helpers.mjs';

const env = useRealStack();

const KEYS = ['nome_fantasia', 'razao_social', 'documento', 'telefone', 'email', 'endereco'];

const values = (page) => page.$$eval(COMPANY_FIELDS.join(','), (inputs) => inputs.map((i) => i.value));
const stored = async (company) => (await env.cloud.call('GET', '/empresa', { token: company.token })).json;
const title = (page) => page.textContent('#conteudo .lm-titlebar h1');
const logoPanels = (page) => page.$$eval('#lm-document-logo-settings', (p) => p.length);
const uniqueName = (prefix) => prefix + '-' + randomBytes(4).toString('hex');

test('the administrator saves the company data from the menu and sees them again', async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Papelaria Horizonte' });
  await openCompany(page);
  assert.equal(await title(page), 'Dados da Empresa');
  assert.deepEqual(await page.$$eval('#conteudo .lm-emp-form label', (ls) => ls.map((l) => [l.textContent, l.htmlFor])),
    [['Nome fantasia', 'emp_nf'], ['Razão social', 'emp_rs'], ['CNPJ/CPF', 'emp_doc'], ['Telefone', 'emp_tel'], ['E-mail', 'emp_email'], ['Endereço', 'emp_end']]);
  // Until saved, the company shows the name it was registered with.
  assert.deepEqual(await values(page), ['', 'Papelaria Horizonte', '', '', '', '']);
  assert.equal(await page.textContent('#lm-emp-save'), 'Salvar dados da empresa');
  // The logo panel follows the form, once.
  assert.deepEqual(await page.$$eval('#conteudo > *', (els) => els.map((e) => e.className).slice(-2)),
    ['lm-panel lm-emp-form', 'lm-panel lm-document-logo-settings']);

  const sent = [];
  page.on('request', (r) => { if (r.method() === 'PUT' && r.url().endsWith('/empresa')) sent.push(JSON.parse(r.postData())); });
  const typed = ['  Horizonte  ', '\tPapelaria Horizonte Ltda ', ' 12.345.678/0001-90', '(11) 3333-4444 ', ' contato@horizonte.com.br', ' Rua das Flores, 10 - Centro, São Paulo/SP '];
  assert.deepEqual(await saveCompanyData(page, typed), ['alert', 'Dados salvos com sucesso.']);
  const saved = ['Horizonte', 'Papelaria Horizonte Ltda', '12.345.678/0001-90', '(11) 3333-4444', 'contato@horizonte.com.br', 'Rua das Flores, 10 - Centro, São Paulo/SP'];
  assert.deepEqual(await values(page), saved);
  // Sent trimmed, all six at once, and stored as sent.
  assert.deepEqual(sent, [Object.fromEntries(KEYS.map((k, i) => [k, saved[i]]))]);
  assert.deepEqual(await stored(company), sent[0]);
  assert.equal(await logoPanels(page), 1);
  // Drawing the screen again reloaded the identity that documents print.
  await page.waitForFunction(() => lmDoc.identity().nome_fantasia === 'Horizonte');
  assert.equal(await page.evaluate(() => lmDoc.identity().documento), '12.345.678/0001-90');

  // The entry of the Cadastros group opens the same screen under its own label.
  await openFresh(page, 'Cadastros', 'Empresa', '#emp_nf');
  assert.equal(await title(page), 'Empresa');
  assert.deepEqual(await values(page), saved);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))), { k: 'empresa', titulo: 'Empresa' });
  assert.deepEqual(page.lmErrors, []);
});

test('a user who may edit the company but is not the administrator gets the form without the logo panel', async (t) => {
  const { company, page } = await signedInPage(env, t, { as: { perfil: 'GERENTE' }, perms: ['empresa_editar'] });
  await openCompany(page);
  assert.equal(await logoPanels(page), 0);
  assert.deepEqual(await saveCompanyData(page, ['Loja do Gerente', 'Loja do Gerente Ltda', '', '', '', '']), ['alert', 'Dados salvos com sucesso.']);
  assert.equal((await stored(company)).nome_fantasia, 'Loja do Gerente');
  assert.equal(await logoPanels(page), 0);
  assert.deepEqual(page.lmErrors, []);
});

test('a refused save shows the service\'s reason and keeps what was typed; a refused read shows it under the title', async (t) => {
  const seller = uniqueName('vend');
  const { company, page } = await signedInPage(env, t, {
    nome: 'Mercado Central', usuarios: [{ usuario: seller, perfil: 'VENDEDOR', permissoes: ['clientes_ver'] }],
  });
  await openCompany(page);
  const typed = ['', '   ', '98.765.432/0001-10', '(21) 9999-0000', 'vendas@central.com.br', 'Av. Brasil, 500'];
  await fillCompanyData(page, typed);
  await page.click('#lm-emp-save');
  assert.deepEqual(await lastToast(page), ['error', 'Informe o nome fantasia ou a razão social.']);
  await page.waitForFunction(() => !document.getElementById('lm-emp-save').disabled);
  assert.deepEqual(await values(page), typed);
  assert.deepEqual(page.lmDialogs, []);
  assert.deepEqual(await stored(company), { nome_fantasia: '', razao_social: 'Mercado Central', documento: '', telefone: '', email: '', endereco: '' });

  // A seller may not read the company data: the screen, opened anyway, shows the service's reason.
  const other = await signedInPage(env, t, { company, as: seller });
  await other.page.evaluate(() => abrir('empresa', 'Dados da Empresa'));
  assert.equal(await title(other.page), 'Dados da Empresa');
  assert.equal(await other.page.textContent('#conteudo .notice.lm-error'), 'Você não tem permissão para esta operação.');
  assert.deepEqual(await other.page.$$eval('#emp_nf, #lm-document-logo-settings', (els) => els.length), 0);
});

test('the first steps open the company data screen', async (t) => {
  const { page } = await signedInPage(env, t, { nome: 'Bazar Estrela' });
  await page.waitForSelector('.lm-ob-step');
  const heading = page.locator('h3', { hasText: /^1\. Dados da empresa$/ });
  await page.locator('.lm-ob-step').filter({ has: heading }).locator('button', { hasText: 'Abrir cadastro' }).click();
  await page.waitForSelector('#emp_nf');
  assert.equal(await title(page), 'Dados da Empresa');
  assert.deepEqual(await values(page), ['', 'Bazar Estrela', '', '', '', '']);
  assert.match(await page.textContent('#conteudo .lm-ob-back'), /^Configuração inicial em andamento/);
  assert.equal(await logoPanels(page), 1);
  await page.click('.lm-ob-back button');
  await page.waitForSelector('.lm-ob-step');
  assert.deepEqual(page.lmErrors, []);
});

test('answers that arrive after the user left the screen draw nothing', async (t) => {
  const { company, page, context } = await signedInPage(env, t);
  await page.waitForSelector('.lm-ob-step');
  let release;
  const held = new Promise((r) => { release = r; });
  await context.route('**/empresa', async (route) => {
    await held;
    await route.continue();
  });
  // A read held on the way while the user moves to the structure screen.
  await clickMenu(page, 'Administração', 'Dados da Empresa');
  await openFresh(page, 'Administração', 'Lojas, Estoques e Caixas', '#lm-estr-body table');
  const answered = page.waitForResponse('**/empresa');
  release();
  await answered;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  assert.equal(await title(page), 'Lojas, Estoques e Caixas');
  assert.deepEqual(await page.$$eval('#emp_nf, #lm-document-logo-settings', (els) => els.length), 0);

  // A save answered after the user left: saved, told by a notice, nothing drawn over the screen.
  await context.unroute('**/empresa');
  await openCompany(page);
  let releaseSave;
  const heldSave = new Promise((r) => { releaseSave = r; });
  await context.route('**/empresa', async (route) => {
    if (route.request().method() === 'PUT') await heldSave;
    await route.continue();
  });
  await page.fill('#emp_nf', 'Salvo Depois');
  await page.click('#lm-emp-save');
  await openFresh(page, 'Administração', 'Lojas, Estoques e Caixas', '#lm-estr-body table');
  releaseSave();
  assert.deepEqual(await lastToast(page), ['success', 'Dados salvos com sucesso.']);
  assert.equal(await title(page), 'Lojas, Estoques e Caixas');
  assert.deepEqual(page.lmDialogs, []);
  assert.equal((await stored(company)).nome_fantasia, 'Salvo Depois');
  await page.waitForFunction(() => lmDoc.identity().nome_fantasia === 'Salvo Depois');
  assert.deepEqual(page.lmErrors, []);
});
