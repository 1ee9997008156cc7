// The segment profile in Chromium through the real host and the local cloud service: the form,
// presets and dependencies, saving, and what the menu, the quick search and abrir then show.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, drawnMenu, signedInPage, lastToast, toasts, clickMenu, openPage, waitForScreen } from '../lib/stack.mjs';

const env = useRealStack();

const boxes = (page) => page.$$eval('#lm-segment-grid input', (b) => b.map((x) => [x.value, x.checked]));
const ticked = async (page) => (await boxes(page)).filter(([, on]) => on).map(([k]) => k);
const setBox = (page, key, on) => page.evaluate(([k, v]) => {
  const box = document.querySelector(`#lm-segment-grid input[value="${k}"]`);
  if (box.checked !== v) box.click();
}, [key, on]);
const menuKeys = (page) => page.$$eval('#nav .lm-menu-link', (b) => [...new Set(b.map((x) => x.dataset.lmKey))]);

async function openSegment(page) {
  await page.evaluate(() => localStorage.removeItem('lm_last_view'));
  await clickMenu(page, 'Administração', 'Segmento da empresa');
  await page.waitForSelector('#lm-segment-profile');
}

test('the segment form shows the profile, its description and every module', async (t) => {
  const { page } = await signedInPage(env, t);
  await openSegment(page);
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Segmento da empresa');
  assert.equal(await page.textContent('#lm-segment-root h2'), 'Adapte o sistema ao seu ramo');
  assert.deepEqual(await page.$$eval('#lm-segment-profile option', (o) => o.map((x) => x.value)),
    ['geral', 'varejo', 'atacado', 'servicos', 'oficina', 'alimentacao']);
  assert.equal(await page.inputValue('#lm-segment-profile'), 'geral');
  assert.equal(await page.textContent('#lm-segment-desc'), 'Exibe todos os módulos existentes. Você pode ajustar a seleção abaixo.');
  assert.deepEqual(await page.$$eval('.lm-segment-module strong', (s) => s.map((x) => x.textContent)),
    ['Estoque e logística', 'Compras de mercadorias', 'Lotes e validade', 'NF-e de mercadorias', 'Frente de caixa']);
  assert.deepEqual(await ticked(page), ['estoque', 'compras', 'lotes', 'fiscal', 'pdv']);
  assert.deepEqual(await page.$$eval('#lm-segment-root .actionbar button', (b) => b.map((x) => x.textContent)),
    ['Salvar segmento e módulos', 'Descartar alterações']);
});

test('a profile ticks exactly its preset modules and nothing is saved until "Salvar"', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openSegment(page);
  const cloudProfiles = (await env.cloud.call('GET', '/segmento-config', { token: company.token })).json.perfis;
  for (const profile of ['servicos', 'varejo', 'alimentacao']) {
    await page.selectOption('#lm-segment-profile', profile);
    assert.deepEqual(await ticked(page), cloudProfiles[profile].modulos, profile);
  }
  await page.selectOption('#lm-segment-profile', 'servicos');
  assert.equal(await page.textContent('#lm-segment-desc'), 'Prioriza clientes, ordens de serviço, agenda, orçamentos e financeiro. Novos itens começam como Serviço.');
  assert.equal(await page.textContent('#lm-segment-feedback'), 'Perfil aplicado à seleção. Clique em Salvar para confirmar.');
  const stored = (await env.cloud.call('GET', '/segmento-config', { token: company.token })).json;
  assert.equal(stored.segmento, 'geral');
  assert.deepEqual(stored.modulos, ['estoque', 'compras', 'lotes', 'fiscal', 'pdv']);
  // "Descartar alterações" draws the stored configuration again.
  await page.click('text=Descartar alterações');
  await page.waitForFunction(() => document.getElementById('lm-segment-profile')?.value === 'geral');
  assert.deepEqual(await ticked(page), ['estoque', 'compras', 'lotes', 'fiscal', 'pdv']);
});

test('lots need stock: ticking lots ticks stock, unticking stock unticks lots', async (t) => {
  const { page } = await signedInPage(env, t);
  await openSegment(page);
  await setBox(page, 'estoque', false);
  assert.deepEqual(await ticked(page), ['compras', 'fiscal', 'pdv']);
  await setBox(page, 'lotes', true);
  assert.deepEqual(await ticked(page), ['estoque', 'compras', 'lotes', 'fiscal', 'pdv']);
  await setBox(page, 'lotes', false);
  assert.deepEqual(await ticked(page), ['estoque', 'compras', 'fiscal', 'pdv']);
});

test('saving hides modules from the menu, the quick search and abrir; records stay', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openSegment(page);
  await setBox(page, 'estoque', false);
  await setBox(page, 'pdv', false);
  await page.click('#lm-segment-save');
  await page.waitForFunction(() => document.getElementById('lm-segment-feedback').textContent.startsWith('Configuração salva'));
  assert.equal(await page.textContent('#lm-segment-feedback'), 'Configuração salva. Os demais usuários recebem a atualização ao entrar novamente no sistema.');
  assert.ok((await toasts(page)).some(([tone, m]) => tone === 'success' && m === 'Segmento e módulos atualizados para esta empresa.'));
  assert.equal(await page.textContent('#lm-segment-save'), 'Salvar segmento e módulos');
  assert.equal(await page.$eval('#lm-segment-save', (b) => b.disabled), false);
  const stored = (await env.cloud.call('GET', '/segmento-config', { token: company.token })).json;
  assert.deepEqual([stored.segmento, stored.modulos], ['geral', ['compras', 'fiscal']]);

  const keys = await menuKeys(page);
  for (const hidden of ['estoque', 'inventario', 'critico', 'patrimonio', 'transferencia', 'relestoque', 'lotes', 'controllotes', 'pdv', 'caixa', 'histcaixa']) {
    assert.ok(!keys.includes(hidden), hidden);
  }
  for (const shown of ['pedcompra', 'compras', 'histcompras', 'nfeentrada', 'nfeout', 'produtos', 'segmento']) assert.ok(keys.includes(shown), shown);
  // Purchasing and goods invoices keep the "Estoque" group alive.
  const menu = await drawnMenu(page);
  assert.deepEqual(menu.Estoque, ['Notas Fiscais de Entrada', 'Pedidos de Compra', 'Entrada de Mercadoria', 'Histórico de compras', 'Fornecedores', 'Produtos / Estoque']);
  assert.equal(await page.evaluate(() => lmQuickItems.some((i) => ['pdv', 'inventario', 'lotes'].includes(i.key))), false);
  // abrir refuses a hidden key and leaves everything as it was.
  const before = await page.evaluate(() => [history.length, localStorage.getItem('lm_last_view'), document.getElementById('conteudo').innerHTML]);
  await page.evaluate(() => abrir('inventario', 'Inventário / Conferência'));
  assert.deepEqual(await lastToast(page), ['info', 'Este módulo está oculto no perfil da empresa. O administrador pode reativá-lo em Segmento da empresa.']);
  assert.deepEqual(await page.evaluate(() => [history.length, localStorage.getItem('lm_last_view'), document.getElementById('conteudo').innerHTML]), before);
  // Records of a hidden module are untouched: the cash terminals are still in the structure.
  const structure = await env.cloud.call('GET', '/estrutura/completa', { token: company.token });
  assert.equal(structure.json.caixas.length, 2);

  // With purchasing and goods invoices off as well, the whole group goes.
  await setBox(page, 'compras', false);
  await setBox(page, 'fiscal', false);
  await page.click('#lm-segment-save');
  await page.waitForFunction(() => !document.querySelector('#nav [data-lm-group="Estoque"]'));
  assert.equal((await drawnMenu(page)).Estoque, undefined);
  // A hidden last view is not restored after a reload.
  await page.evaluate(() => localStorage.setItem('lm_last_view', JSON.stringify({ k: 'pdv', titulo: 'Frente de Caixa' })));
  await page.reload();
  await waitForScreen(page);
  assert.notEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lm_last_view'))).k, 'pdv');
  assert.deepEqual(page.lmErrors, []);
});

test('another window keeps its menu until it starts again', async (t) => {
  const { company, context, page } = await signedInPage(env, t);
  const other = await openPage(context);
  await waitForScreen(other);
  await openSegment(page);
  await setBox(page, 'pdv', false);
  await page.click('#lm-segment-save');
  await page.waitForFunction(() => document.getElementById('lm-segment-feedback').textContent.startsWith('Configuração salva'));
  assert.ok(!(await menuKeys(page)).includes('pdv'));
  assert.ok((await menuKeys(other)).includes('pdv'), 'the other window still shows the point of sale');
  await other.reload();
  await waitForScreen(other);
  assert.ok(!(await menuKeys(other)).includes('pdv'));
  void company;
});

test('a non-administrator never sees the segment screen and is warned when it is opened', async (t) => {
  const { page } = await signedInPage(env, t, { as: { perfil: 'GERENTE' }, perms: ['empresa_editar', 'configuracoes_editar', 'dashboard'] });
  assert.ok(!(await menuKeys(page)).includes('segmento'));
  assert.equal(await page.evaluate(() => lmQuickItems.some((i) => i.key === 'segmento')), false);
  await page.evaluate(() => lmSegmentScreen());
  assert.deepEqual(await lastToast(page), ['warning', 'Somente o administrador pode configurar o segmento.']);
  assert.equal(await page.$$eval('#lm-segment-root', (r) => r.length), 0);
});

test('without the segment configuration at start-up every module shows and one warning says so', async (t) => {
  const company = await env.cloud.company();
  await env.cloud.call('PUT', '/segmento-config', { token: await env.cloud.signIn(company.admin), body: { segmento: 'servicos', modulos: [] } });
  const { context } = await env.browser(t);
  // The configuration's requests are lost on the way; everything else reaches the service.
  await context.route('**/segmento-config', (route) => route.abort('connectionreset'));
  const token = await env.cloud.signIn(company.admin);
  const page = await openPage(context, { token, lastView: { k: 'clientes', titulo: 'Clientes' } });
  await waitForScreen(page);
  await page.waitForSelector('.lm-toast');
  const keys = await menuKeys(page);
  for (const key of ['pdv', 'inventario', 'lotes', 'nfeout', 'compras']) assert.ok(keys.includes(key), key);
  assert.deepEqual(await toasts(page), [['warning', 'Não foi possível atualizar o perfil da empresa. A navegação geral está disponível nesta sessão.']]);
  // The screen shows the failure and offers to try again.
  await page.evaluate(() => abrir('segmento', 'Segmento da empresa'));
  await page.waitForSelector('#lm-segment-root .notice');
  assert.equal(await page.textContent('#lm-segment-root button'), 'Tentar novamente');
  await context.unroute('**/segmento-config');
  await page.click('#lm-segment-root button');
  await page.waitForSelector('#lm-segment-profile');
  assert.equal(await page.inputValue('#lm-segment-profile'), 'servicos');
});

test('a save the service does not confirm keeps the choices on screen and says why', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openSegment(page);
  await setBox(page, 'pdv', false);
  const cases = [
    ['a refusal', { status: 422, contentType: 'application/json', body: JSON.stringify({ detail: 'Módulo desconhecido: "x".' }) }, 'Módulo desconhecido: "x".'],
    ['a refusal without detail', { status: 409, contentType: 'application/json', body: '{}' }, 'Não foi possível salvar ou carregar o segmento.'],
    ['a failure page', { status: 502, contentType: 'text/html', body: '<h1>Bad gateway</h1>' },
      'O servidor não conseguiu concluir a operação (HTTP 502). Suas escolhas continuam na tela; tente novamente.'],
    ['a success that is not JSON', { status: 200, contentType: 'text/plain', body: 'ok' }, 'O servidor retornou uma resposta inesperada. Recarregue a configuração.'],
  ];
  for (const [what, answer, message] of cases) {
    // The answer is replaced on the way back; the request never reaches the service.
    await page.route('**/segmento-config', (route) => (route.request().method() === 'PUT' ? route.fulfill(answer) : route.continue()));
    const before = await page.evaluate(() => lmNoticeNextId);
    await page.click('#lm-segment-save');
    await page.waitForFunction((n) => lmNoticeNextId > n, before);
    await page.waitForFunction(() => !document.getElementById('lm-segment-save').disabled);
    assert.deepEqual(await lastToast(page), ['error', message], what);
    assert.deepEqual(await ticked(page), ['estoque', 'compras', 'lotes', 'fiscal'], what);
    assert.equal(await page.textContent('#lm-segment-save'), 'Salvar segmento e módulos', what);
    assert.deepEqual(await page.$$eval('#lm-segment-root input, #lm-segment-root select, #lm-segment-root button', (c) => c.filter((x) => x.disabled).length), 0, what);
    assert.ok((await menuKeys(page)).includes('pdv'), what);
    await page.unroute('**/segmento-config');
  }
  assert.deepEqual((await env.cloud.call('GET', '/segmento-config', { token: company.token })).json.modulos, ['estoque', 'compras', 'lotes', 'fiscal', 'pdv']);

  // A form drawn for another session is not sent at all.
  const puts = [];
  page.on('request', (r) => { if (r.method() === 'PUT') puts.push(r.url()); });
  await page.evaluate(() => { lmSeg.formToken = 'sessao-anterior'; });
  await page.click('#lm-segment-save');
  assert.deepEqual(await lastToast(page), ['warning', 'A sessão mudou. Abra a configuração novamente.']);
  assert.deepEqual(puts, []);
});
