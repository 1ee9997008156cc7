// The first-steps guide in Chromium through the real host and the local cloud service: a new
// company is guided from its first sign-in, checks are kept per store, "later" ends the guide.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, lastToast, toasts, clickMenu, openPage, signInThroughPage, waitForScreen } from '../lib/stack.mjs';

const env = useRealStack();

const cards = (page) => page.$$eval('.lm-ob-step', (cs) => cs.map((c) => {
  const mark = [...c.querySelectorAll('button')].find((b) => b.textContent !== 'Abrir cadastro');
  return [c.querySelector('h3').textContent, c.querySelector('.lm-ob-status').textContent,
    getComputedStyle(c.querySelector('.lm-ob-status')).color, mark.textContent, mark.disabled];
}));
const progressLine = (page) => page.textContent('.lm-ob-progress-label');
const backNotice = (page) => page.$$eval('#conteudo .lm-ob-back', (n) => n.map((x) => x.textContent));

async function clickStep(page, title, label) {
  const heading = page.locator('h3', { hasText: new RegExp(`^\\d+\\. ${title}$`) });
  await page.locator('.lm-ob-step').filter({ has: heading }).locator('button', { hasText: label }).click();
}

test('a new company is guided by the first steps from its first sign-in', async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Mercearia Primeira' });
  // No last view: the guide decides, and offers itself.
  await page.waitForSelector('.lm-ob-step');
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Primeiros passos');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))), { k: 'primeirospassos', titulo: 'Primeiros passos' });
  assert.match(await page.textContent('#lm-ob-root > p'), /^Loja: Loja Matriz\. Os dados de empresa/);
  assert.equal(await progressLine(page), '0 de 6 etapas conferidas · 0%');
  assert.deepEqual(await page.$eval('#lm-ob-progress', (p) => [p.value, p.max]), [0, 6]);
  const green = 'rgb(24, 112, 68)', amber = 'rgb(128, 85, 0)', red = 'rgb(180, 35, 24)';
  assert.deepEqual(await cards(page), [
    ['1. Dados da empresa', 'Pronto para revisar', amber, 'Conferi esta etapa', false],
    ['2. Segmento e módulos', 'Cadastro pendente', red, 'Conferi esta etapa', true],
    ['3. Loja, estoque e caixa', 'Pronto para revisar', amber, 'Conferi esta etapa', false],
    ['4. Produtos e serviços', 'Pronto para revisar', amber, 'Conferi esta etapa', false],  // the starter products
    ['5. Usuários e permissões', 'Cadastro pendente', red, 'Conferi esta etapa', true],
    ['6. Caixa', 'Pronto para revisar', amber, 'Conferi esta etapa', false],
  ]);
  // The guide's own screen carries no way back to itself.
  assert.deepEqual(await backNotice(page), []);

  // Checking a step: stored by the cloud service and drawn from its answer.
  await clickStep(page, 'Loja, estoque e caixa', 'Conferi esta etapa');
  await page.waitForFunction(() => document.querySelector('.lm-ob-progress-label').textContent.startsWith('1 de 6'));
  assert.equal(await progressLine(page), '1 de 6 etapas conferidas · 17%');
  assert.deepEqual((await cards(page))[2], ['3. Loja, estoque e caixa', 'Conferido', green, 'Revisar novamente', false]);
  const stored = await env.cloud.call('GET', '/primeiros-passos?unidade_id=1', { token: company.token });
  assert.equal(stored.json.concluidas, 1);

  // Opening a step's screen: the structure screen shows the way back above its title.
  await clickStep(page, 'Segmento e módulos', 'Abrir cadastro');
  await page.waitForSelector('#lm-segment-profile');
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Segmento da empresa');
  assert.deepEqual(await backNotice(page), ['Configuração inicial em andamento — Salve suas alterações nesta tela e volte para conferir o progresso. Voltar aos primeiros passos']);
  await page.click('#lm-segment-save');
  await page.waitForFunction(() => document.getElementById('lm-segment-feedback').textContent.startsWith('Configuração salva'));
  await page.click('.lm-ob-back button');
  await page.waitForSelector('.lm-ob-step');
  // Saving the profile made its step ready.
  assert.deepEqual((await cards(page))[1], ['2. Segmento e módulos', 'Pronto para revisar', amber, 'Conferi esta etapa', false]);
  await clickStep(page, 'Segmento e módulos', 'Conferi esta etapa');
  await page.waitForFunction(() => document.querySelector('.lm-ob-progress-label').textContent.startsWith('2 de 6'));
  // "Revisar novamente" takes the check back.
  await clickStep(page, 'Loja, estoque e caixa', 'Revisar novamente');
  await page.waitForFunction(() => document.querySelector('.lm-ob-progress-label').textContent.startsWith('1 de 6'));
  assert.equal(await progressLine(page), '1 de 6 etapas conferidas · 17%');

  // The back notice follows every screen while the guide is in progress.
  await clickMenu(page, 'Administração', 'Lojas, Estoques e Caixas');
  await page.waitForSelector('#lm-estr-body table');
  assert.equal((await backNotice(page)).length, 1);
  await page.click('.lm-ob-back button');
  await page.waitForSelector('.lm-ob-step');

  // "Continuar depois": the guide ends, the overview opens, no screen shows the way back.
  await page.click('text=Continuar depois');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('lm_last_view')).k === 'dashboard');
  assert.equal(await page.evaluate(() => head('Qualquer').includes('lm-ob-back')), false);
  await clickMenu(page, 'Administração', 'Lojas, Estoques e Caixas');
  await page.waitForSelector('#lm-estr-body table');
  assert.deepEqual(await backNotice(page), []);
  // Reopened from the menu, it is in progress again.
  await clickMenu(page, 'Administração', 'Primeiros passos');
  await page.waitForSelector('.lm-ob-step');
  await clickMenu(page, 'Administração', 'Lojas, Estoques e Caixas');
  await page.waitForSelector('#lm-estr-body table');
  assert.equal((await backNotice(page)).length, 1);

  // Deferred: the next start-up no longer offers the guide.
  await page.evaluate(() => localStorage.removeItem('lm_last_view'));
  await page.reload();
  await waitForScreen(page);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))).k, 'dashboard');
  assert.deepEqual(page.lmErrors, []);
});

test('switching the unit while the guide is open makes its checks do nothing', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await page.waitForSelector('.lm-ob-step');
  const posts = [];
  page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/primeiros-passos')) posts.push(r.postData()); });
  // Another window of the same session switched the unit meanwhile.
  await page.evaluate(() => { unidadeId = 2; });
  await clickStep(page, 'Dados da empresa', 'Conferi esta etapa');
  await page.click('text=Continuar depois');
  await page.waitForTimeout(300);
  assert.deepEqual(posts, []);
  assert.equal(await progressLine(page), '0 de 6 etapas conferidas · 0%');
  // Reopened for the new unit, it works there and leaves unit 1 alone.
  await page.evaluate(() => abrir('primeirospassos', 'Primeiros passos'));
  await page.waitForFunction(() => document.querySelector('#lm-ob-root > p')?.textContent.startsWith('Loja: Loja Filial'));
  await clickStep(page, 'Dados da empresa', 'Conferi esta etapa');
  await page.waitForFunction(() => document.querySelector('.lm-ob-progress-label').textContent.startsWith('1 de 6'));
  assert.equal(posts.length, 1);
  assert.deepEqual(JSON.parse(posts[0]), { unidade_id: 2, etapa: 'empresa', conferida: true });
  const unit1 = await env.cloud.call('GET', '/primeiros-passos?unidade_id=1', { token: company.token });
  assert.equal(unit1.json.concluidas, 0);
});

test('a step whose screen the segment profile hides is not opened', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await page.waitForSelector('.lm-ob-step');
  // Saved in another window: this page learns of it at its next start-up.
  await env.cloud.call('PUT', '/segmento-config', { token: company.token, body: { segmento: 'servicos', modulos: [] } });
  await page.reload();
  await waitForScreen(page);
  await page.waitForSelector('.lm-ob-step');
  await clickStep(page, 'Caixa', 'Abrir cadastro');
  assert.deepEqual(await lastToast(page), ['info', 'Este módulo está oculto. Revise o segmento da empresa antes de continuar.']);
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Primeiros passos');
  // Routes outside the guide's list are ignored.
  await page.evaluate(() => lmOBOpen('backup'));
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Primeiros passos');
});

test('the guide is the administrator\'s alone', async (t) => {
  const { page } = await signedInPage(env, t, {
    as: { perfil: 'GERENTE', acesso_todas_unidades: true }, perms: ['empresa_editar', 'dashboard', 'usuarios_administrar'],
  });
  // A manager's start-up goes to the overview, never to the guide.
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))).k, 'dashboard');
  assert.equal(await page.$$eval('#nav [data-lm-key="primeirospassos"]', (l) => l.length), 0);
  await page.evaluate(() => abrir('primeirospassos', 'Primeiros passos'));
  assert.deepEqual(await lastToast(page), ['error', 'Acesso restrito ao administrador.']);
  assert.equal(await page.evaluate(() => lmOBBack()), '');
});

test('a unit the service does not know shows the refusal with "Tentar novamente"', async (t) => {
  const { page } = await signedInPage(env, t);
  await page.waitForSelector('.lm-ob-step');
  await page.evaluate(() => { unidadeId = 999; abrir('primeirospassos', 'Primeiros passos'); });
  await page.waitForSelector('#lm-ob-root .notice');
  assert.equal(await page.textContent('#lm-ob-root .notice'), 'Unidade não encontrada.');
  assert.equal(await page.textContent('#lm-ob-root button'), 'Tentar novamente');
  await page.evaluate(() => { unidadeId = 1; });
  await page.click('#lm-ob-root button');
  await page.waitForSelector('.lm-ob-step');
});

test('a finished guide says so and leads to the cash register', async (t) => {
  const cashier = 'caixa-' + Date.now();
  const company = await env.cloud.company({ usuarios: [{ usuario: cashier, perfil: 'CAIXA', unidade_id: 1, permissoes: ['pdv_vender'] }] });
  const token = await env.cloud.signIn(company.admin);
  await env.cloud.call('PUT', '/segmento-config', { token, body: { segmento: 'varejo', modulos: ['estoque', 'compras', 'pdv'] } });
  for (const etapa of ['empresa', 'segmento', 'estrutura', 'produtos', 'usuarios', 'caixa']) {
    const r = await env.cloud.call('POST', '/primeiros-passos', { token, body: { unidade_id: 1, etapa, conferida: true } });
    assert.equal(r.status, 200, JSON.stringify(r.json));
  }
  const { page } = await signedInPage(env, t, { as: company.admin, company });
  // Finished: the start-up no longer offers it; reopened from the menu it shows the end.
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))).k, 'dashboard');
  await clickMenu(page, 'Administração', 'Primeiros passos');
  await page.waitForSelector('.lm-ob-step');
  assert.equal(await progressLine(page), '6 de 6 etapas conferidas · 100%');
  assert.equal(await page.textContent('.lm-ob-finished'), 'Roteiro inicial concluído. Antes da primeira venda, confira o estoque e abra o caixa. Emissão fiscal, certificado e integrações exigem configuração própria.');
  assert.ok((await cards(page)).every(([, status, , mark]) => status === 'Conferido' && mark === 'Revisar novamente'));
  await page.click('text=Ir para o caixa');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('lm_last_view')).k === 'caixa');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))), { k: 'caixa', titulo: 'Caixa' });
});

test('the start-up offer is dropped when the session or the unit changed while it was asked', { timeout: 60000 }, async (t) => {
  const company = await env.cloud.company();
  const { context } = await env.browser(t);
  for (const [what, change] of [
    ['another unit', () => lmTrocarUnidade(2)],
    ['signed out', () => sair()],
  ]) {
    let release, asked;
    const seen = new Promise((r) => { asked = r; });
    await context.route('**/primeiros-passos?*', async (route) => {
      asked();
      await new Promise((r) => { release = r; });
      await route.continue();
    });
    const page = await openPage(context, { token: await env.cloud.signIn(company.admin) });
    await seen;
    await page.evaluate(change);
    const answered = page.waitForResponse('**/primeiros-passos?*');
    release();
    await answered;
    await page.waitForTimeout(300);
    assert.equal(await page.$$eval('#lm-ob-root', (r) => r.length), 0, what);
    assert.deepEqual((await toasts(page)).filter(([tone]) => tone === 'error'), [], what);
    assert.equal(await page.evaluate(() => lmOBScope), '', what);
    await context.unroute('**/primeiros-passos?*');
    // The overview opened meanwhile would otherwise be restored by the next start-up.
    await page.evaluate(() => localStorage.removeItem('lm_last_view'));
    await page.close();
  }
  // Left alone, the same start-up offers the guide.
  const page = await openPage(context, { token: await env.cloud.signIn(company.admin) });
  await page.waitForSelector('.lm-ob-step');
});
