// Menu, permissions, history and the screen guards, in Chromium through the real host and the
// local cloud service.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, openPage, signedInPage, signInThroughPage, waitForScreen, drawnMenu, clickMenu, toastTexts } from '../lib/stack.mjs';

const env = useRealStack();

const route = (page) => page.evaluate(() => ({ state: history.state, lastView: JSON.parse(localStorage.getItem('lm_last_view')), marker: window.__sameDocument === true }));

test('a user with only financeiro_ver sees the finance entries and nothing else', async (t) => {
  const { page } = await signedInPage(env, t, { as: { perfil: 'FINANCEIRO' }, perms: ['financeiro_ver'] });
  assert.deepEqual(await drawnMenu(page), {
    Cadastros: ['Contas financeiras'],
    Vendas: ['Cobranças / Contas a receber'],
    Financeiro: ['Financeiro e gestão', 'Resumo financeiro', 'Contas a pagar', 'Contas a receber', 'Fluxo de caixa', 'Contas vencidas'],
  });
  // no dashboard right and no products: the start-up opens the finance summary
  assert.deepEqual((await route(page)).lastView, { k: 'financeiro', titulo: 'Visão Geral' });
  // the quick search knows only what the menu shows
  assert.deepEqual(await page.evaluate(() => lmQuickItems.map((i) => i.key)),
    ['financeiro', 'receber', 'gestaofinanceira', 'pagar', 'fluxo', 'vencidas']);
});

test('nfeout, nfeentrada and centralconfig are offered to the administrator only', async (t) => {
  const codes = ['dashboard', 'relatorios_ver', 'produtos_ver', 'vendas_ver', 'compras_ver', 'compras_criar', 'empresa_editar', 'configuracoes_editar', 'usuarios_administrar'];
  const keys = (page) => page.$$eval('#nav .lm-menu-link', (b) => b.map((x) => x.dataset.lmKey));

  const m = await signedInPage(env, t, { as: { perfil: 'GERENTE' }, perms: codes });
  const managerKeys = await keys(m.page);
  for (const key of ['nfeout', 'nfeentrada', 'centralconfig', 'segmento', 'primeirospassos']) assert.ok(!managerKeys.includes(key), key);
  assert.ok(managerKeys.includes('empresa') && managerKeys.includes('usuarios'));

  const a = await signedInPage(env, t, { company: m.company });
  const adminKeys = await keys(a.page);
  for (const key of ['nfeout', 'nfeentrada', 'centralconfig', 'segmento', 'primeirospassos']) assert.ok(adminKeys.includes(key), key);
});

test('Back and Forward move between screens and never leave the application', async (t) => {
  const { page } = await signedInPage(env, t);
  await page.evaluate(() => { window.__sameDocument = true; });
  const first = (await route(page)).state.lmRoute;

  await clickMenu(page, 'Financeiro', 'Contas a pagar');
  await clickMenu(page, 'Cadastros', 'Clientes');
  assert.deepEqual((await route(page)).state.lmRoute, { type: 'module', k: 'clientes', titulo: 'Clientes' });

  await page.goBack();
  let r = await route(page);
  assert.deepEqual(r.state.lmRoute, { type: 'module', k: 'pagar', titulo: 'Contas a pagar' });
  assert.deepEqual(r.lastView, { k: 'pagar', titulo: 'Contas a pagar' });
  assert.equal(r.marker, true, 'no reload');
  assert.equal(await page.getAttribute('#nav .lm-menu-link[aria-current="page"]', 'data-lm-key'), 'pagar');

  await page.goForward();
  assert.deepEqual((await route(page)).lastView, { k: 'clientes', titulo: 'Clientes' });
  await page.goBack();
  await page.goBack();
  r = await route(page);
  assert.deepEqual(r.state.lmRoute, first);
  // Back on the first screen stays on it, inside the page. Each press is answered by the
  // page's popstate handler putting the entry back; a second press that overtakes it (a test
  // on a loaded machine does) would leave before the page could answer.
  for (let i = 0; i < 2; i++) {
    await page.goBack();
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
  }
  r = await route(page);
  assert.equal(page.url(), 'http://127.0.0.1:48765/app/');
  assert.equal(r.marker, true);
  assert.deepEqual(r.state.lmRoute, first);
  assert.deepEqual(r.lastView, { k: first.k, titulo: first.titulo });
});

test('Back stays within the signed-in user\'s own screens: no earlier session, no withdrawn right', async (t) => {
  const user = 'fin-' + Date.now();
  const { page } = await signedInPage(env, t, { usuarios: [{ usuario: user, perfil: 'FINANCEIRO', permissoes: ['financeiro_ver'] }] });
  // The administrator's trail ends on a screen the next user may open too.
  await clickMenu(page, 'Administração', 'Usuários e Permissões');
  await clickMenu(page, 'Financeiro', 'Contas a pagar');
  await page.click('.lm-logout-btn');
  await signInThroughPage(page, user);
  await page.evaluate(() => { window.__sameDocument = true; });
  const own = (await route(page)).state.lmRoute;
  assert.equal(own.k, 'financeiro');
  const backTwice = async (what) => {
    for (let i = 0; i < 2; i++) {
      await page.goBack();
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
      const r = await route(page);
      assert.deepEqual(r.state.lmRoute, own, `${what}, Back ${i + 1}`);
      assert.deepEqual(r.lastView, { k: own.k, titulo: own.titulo }, `${what}, Back ${i + 1}: the screen shown`);
      assert.equal(r.marker, true);
    }
  };
  await backTwice('after the sign-out');

  // An entry this user may not open, as a right withdrawn since it was recorded leaves one.
  await page.evaluate((current) => {
    history.pushState({ lmApp: true, lmRoute: { type: 'module', k: 'usuarios', titulo: 'Usuários e Permissões' } }, '');
    history.pushState({ lmApp: true, lmRoute: current }, '');
  }, own);
  await backTwice('an entry of a screen not allowed');
  assert.equal(page.url(), 'http://127.0.0.1:48765/app/');
});

test('the last screen opened is restored after a reload', async (t) => {
  const { page } = await signedInPage(env, t);
  await clickMenu(page, 'Estoque', 'Lotes e Validade');
  await page.reload();
  await waitForScreen(page);
  const r = await route(page);
  assert.deepEqual(r.lastView, { k: 'lotes', titulo: 'Lotes e Validade' });
  assert.deepEqual(r.state.lmRoute, { type: 'module', k: 'lotes', titulo: 'Lotes e Validade' });
  assert.equal(await page.getAttribute('#nav .lm-menu-link[aria-current="page"]', 'data-lm-key'), 'lotes');
});

test('a stored last view the user may no longer open gives way to the default screen', async (t) => {
  const user = 'fin-' + Date.now();
  await env.cloud.company({ usuarios: [{ usuario: user, perfil: 'FINANCEIRO', permissoes: ['financeiro_ver'] }] });
  const { context } = await env.browser(t);
  const token = await env.cloud.signIn(user);
  const page = await openPage(context, { token, lastView: { k: 'usuarios', titulo: 'Usuários e Permissões' } });
  await waitForScreen(page);
  assert.deepEqual((await route(page)).lastView, { k: 'financeiro', titulo: 'Visão Geral' });
});

test('the point of sale guards: busy sale, items in the cart, pending search', async (t) => {
  const { page } = await signedInPage(env, t, { dialogs: 'collect' });
  await clickMenu(page, 'Vendas', 'Pedidos de Venda');
  const before = await page.evaluate(() => [history.length, localStorage.getItem('lm_last_view')]);

  // a sale being registered: blocking alert, nothing changes
  await page.evaluate(() => { lmPDVBusy = true; abrir('clientes', 'Clientes'); lmPDVBusy = false; });
  assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Aguarde o registro da venda antes de sair do caixa.']);
  assert.deepEqual(await page.evaluate(() => [history.length, localStorage.getItem('lm_last_view')]), before);

  // the point of sale on screen with items: declining keeps the sale, the history and the view
  await page.evaluate(() => {
    document.getElementById('conteudo').innerHTML = '<div id="lmPDVRoot"></div>';
    cart = [{ id: 1, quantidade: 1 }];
    lmPDVSearchTimer = setTimeout(() => { window.__searchRan = true; }, 300);
    abrir('clientes', 'Clientes');
  });
  assert.deepEqual(page.lmDialogs.at(-1), ['confirm', 'Há uma venda em andamento. Sair do caixa e descartar os itens?']);
  assert.deepEqual(await page.evaluate(() => [history.length, localStorage.getItem('lm_last_view')]), before);
  assert.equal(await page.evaluate(() => !!document.getElementById('lmPDVRoot') && cart.length), 1);

  // accepting leaves, and the pending product search is cancelled
  page.lmAccept = true;
  const seq = await page.evaluate(() => lmPDVSearchSeq);
  await page.evaluate(() => abrir('clientes', 'Clientes'));
  await page.waitForTimeout(400);
  assert.equal(await page.evaluate(() => [lmPDVSearchSeq, window.__searchRan === true, lmPDVSearchTimer].join()), `${seq + 1},false,`);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))), { k: 'clientes', titulo: 'Clientes' });

  // other screens with unfinished work
  await page.evaluate(() => { lmRBusy = true; abrir('pagar', 'Contas a pagar'); lmRBusy = false; lmOSBusy = true; abrir('pagar', 'Contas a pagar'); lmOSBusy = false; });
  assert.deepEqual((await toastTexts(page)).slice(-2),
    ['Aguarde a operação do restaurante.', 'Aguarde a gravação da ordem de serviço.']);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))), { k: 'clientes', titulo: 'Clientes' });
});

test('a key without a screen says so in the content area, escaped', async (t) => {
  const { page } = await signedInPage(env, t);
  await page.evaluate(() => abrir('semtela', '<b>Tela</b>'));
  assert.equal(await page.textContent('#conteudo .notice'), 'Módulo não mapeado: <b>Tela</b>');
});

test('menu keyboard: Arrow Down opens a panel, arrows wrap, Escape returns to the group', async (t) => {
  const { page } = await signedInPage(env, t);
  const focused = () => page.evaluate(() => document.activeElement.textContent);
  await page.focus('#nav .lm-nav-item[data-lm-group="Financeiro"] .lm-nav-btn');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Financeiro e gestão');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'Contas vencidas');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Financeiro e gestão');
  await page.keyboard.press('End');
  assert.equal(await focused(), 'Contas vencidas');
  await page.keyboard.press('Home');
  assert.equal(await focused(), 'Financeiro e gestão');
  await page.keyboard.press('Escape');
  assert.match(await focused(), /Financeiro/);
  assert.equal(await page.$$eval('#nav .lm-nav-item.open', (x) => x.length), 0);
});

test('quick search finds screens and keeps shortcuts per user', async (t) => {
  const other = 'outro-' + Date.now();
  const { page } = await signedInPage(env, t, { usuarios: [{ usuario: other, perfil: 'GERENTE', permissoes: ['relatorios_ver', 'vendas_ver'] }] });
  await page.fill('#lm-menu-search', 'relatorio venda');
  assert.equal(await page.textContent('.lm-quick-count'), '1 resultado');
  await page.click('.lm-quick-star');
  assert.equal(await page.textContent('#lm-quick-msg'), 'Atalho adicionado neste navegador.');
  assert.deepEqual(await page.$$eval('#lm-quick-favlist .lm-quick-chip-open', (b) => b.map((x) => x.textContent)), ['Ver relatórios de vendas']);
  await page.keyboard.press('Escape');
  await page.fill('#lm-menu-search', 'a');
  assert.match(await page.textContent('.lm-quick-count'), /^\d+ resultados • refine a busca para ver outros$/);
  assert.equal(await page.$$eval('.lm-quick-open', (b) => b.length), 10);
  await page.keyboard.press('Enter');
  await waitForScreen(page);
  const opened = JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view')));
  assert.equal(opened.titulo, await page.evaluate((k) => lmQuickItem(k).label, opened.k));

  // another user of the same company in the same browser has no shortcuts
  await page.click('.lm-logout-btn');
  await signInThroughPage(page, other);
  assert.equal(await page.textContent('#lm-quick-favlist'), 'Busque uma função e toque na estrela para criar um atalho.');
});

test('the segment profile of the company shapes the menu and the screens that open', async (t) => {
  const company = await env.cloud.company();
  const token = await env.cloud.signIn(company.admin);
  const saved = await env.cloud.call('PUT', '/segmento-config', { token, body: { segmento: 'servicos', modulos: ['pdv'] } });
  assert.equal(saved.status, 200);
  const { page } = await signedInPage(env, t, { company });
  const menuNow = await drawnMenu(page);
  assert.ok(!('Estoque' in menuNow), 'no Estoque group without stock, purchasing and invoices');
  assert.ok(!menuNow.Vendas.includes('Notas Fiscais de Saída'));
  assert.ok(menuNow.Vendas.includes('Frente de Caixa'));
  assert.ok(menuNow.Administração.includes('Segmento da empresa'));
  // the profile loaded, so no warning about it
  assert.equal(await page.evaluate(() => lmNoticeMessages.some((m) => m.message.startsWith('Não foi possível atualizar o perfil'))), false);
  // a hidden screen cannot be opened by other means either
  const before = await page.evaluate(() => localStorage.getItem('lm_last_view'));
  await page.evaluate(() => abrir('estoque', 'Movimentações de estoque'));
  assert.equal((await toastTexts(page)).at(-1),
    'Este módulo está oculto no perfil da empresa. O administrador pode reativá-lo em Segmento da empresa.');
  assert.equal(await page.evaluate(() => localStorage.getItem('lm_last_view')), before);
});
