// The company structure screen in Chromium through the real host and the local cloud service:
// units, warehouses and terminals created, edited and deleted, the unit selector following,
// the simple set-up, and the service's refusals shown with the input kept.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, lastToast, nextToast, openFresh } from '../lib/stack.mjs';
import { unitOptions } from './helpers.mjs';

const env = useRealStack();

function openStructure(page) {
  return openFresh(page, 'Administração', 'Lojas, Estoques e Caixas', '#lm-estr-body table');
}

// The rows of the table on screen, as texts.
const rows = (page) => page.$$eval('#lm-estr-body tbody tr:not(.lm-empty-row)', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent.trim())));
const heads = (page) => page.$$eval('#lm-estr-body thead th', (hs) => hs.map((h) => h.textContent.replace('↕', '').trim()));
const activeTab = (page) => page.$eval('.lm-tab.active', (b) => b.textContent);

async function tab(page, label) {
  await page.click(`.lm-tab:text-is("${label}")`);
}

async function rowAction(page, name, action) {
  await page.locator('#lm-estr-body tbody tr', { hasText: name }).locator('button', { hasText: action }).click();
}

// Waits for the screen drawn anew after the action: the old body is marked first.
async function redrawnAfter(page, action) {
  await page.evaluate(() => { document.getElementById('lm-estr-body').dataset.old = '1'; });
  await action();
  await page.waitForSelector('#lm-estr-body:not([data-old]) table');
}

async function save(page) {
  await redrawnAfter(page, () => page.click('#lm-estr-save'));
  assert.equal(await page.$$eval('#lm-modal-v28', (m) => m.length), 0);
}

test('the screen shows units, warehouses and terminals in three tabs', async (t) => {
  const { company, page } = await signedInPage(env, t);
  // Every new company starts with some stock; the balance is shown in Brazilian form.
  const saldo = (await env.cloud.call('GET', '/estrutura/completa', { token: company.token })).json.depositos
    .map((d) => new Intl.NumberFormat('pt-BR').format(d.saldo_total));
  await openStructure(page);
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Lojas, Estoques e Caixas');
  assert.equal(await page.textContent('#conteudo .toolbar button'), '+ Criar estrutura simples');
  assert.equal(await page.textContent('#conteudo .screen-note'), 'Cadastre livremente lojas/unidades, estoques/depósitos e caixas/terminais. Uma loja pode ter vários estoques e vários caixas simultâneos.');
  assert.deepEqual(await page.$$eval('.lm-tab', (b) => b.map((x) => x.textContent)), ['Unidades / Lojas', 'Estoques / Depósitos', 'Caixas / Terminais']);
  assert.equal(await activeTab(page), 'Unidades / Lojas');
  assert.deepEqual(await heads(page), ['ID', 'Nome da unidade/loja', 'Código', 'Ativo', 'Ações']);
  assert.deepEqual(await rows(page), [['1', 'Loja Matriz', 'MATRIZ', 'SIM', 'Editar Excluir'], ['2', 'Loja Filial', 'FILIAL', 'SIM', 'Editar Excluir']]);
  assert.equal(await page.$eval('#lm-estr-body .lm-status', (s) => s.className), 'lm-status lm-status-good');
  await tab(page, 'Estoques / Depósitos');
  assert.equal(await page.textContent('#lm-estr-body .toolbar button'), '+ Novo Estoque / Depósito');
  assert.deepEqual(await heads(page), ['ID', 'Estoque/Depósito', 'Unidade', 'Código', 'Saldo', 'Principal', 'Ativo', 'Ações']);
  assert.deepEqual(await rows(page), [['1', 'Estoque Matriz', 'Loja Matriz', 'EST-MATRIZ', saldo[0], 'SIM', 'SIM', 'Editar Excluir'],
    ['2', 'Estoque Filial', 'Loja Filial', 'EST-FILIAL', saldo[1], 'SIM', 'SIM', 'Editar Excluir']]);
  await tab(page, 'Caixas / Terminais');
  assert.equal(await page.textContent('#lm-estr-body .toolbar button'), '+ Novo Caixa / Terminal');
  assert.deepEqual(await heads(page), ['ID', 'Caixa/Terminal', 'Unidade', 'Código', 'Ativo', 'Ações']);
  assert.deepEqual(await rows(page), [['1', 'Caixa 1 Matriz', 'Loja Matriz', 'CX1-MATRIZ', 'SIM', 'Editar Excluir'],
    ['2', 'Caixa 1 Filial', 'Loja Filial', 'CX1-FILIAL', 'SIM', 'Editar Excluir']]);
});

test('units, warehouses and terminals are created, edited and deleted; the unit selector follows', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openStructure(page);

  // A new unit: listed, and offered by the unit selector at once.
  await page.click('text=+ Nova Loja / Unidade');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Unidade / Loja');
  assert.equal(await page.isChecked('#estr_u_ativo'), true);
  await page.fill('#estr_u_nome', '  Loja Norte ');
  await page.fill('#estr_u_codigo', 'NORTE');
  await save(page);
  assert.deepEqual((await rows(page)).at(-1), ['3', 'Loja Norte', 'NORTE', 'SIM', 'Editar Excluir']);
  assert.deepEqual(await unitOptions(page), [['1', 'Loja Matriz'], ['2', 'Loja Filial'], ['3', 'Loja Norte']]);

  // Renamed: the selector shows the new name.
  await rowAction(page, 'Loja Norte', 'Editar');
  assert.equal(await page.inputValue('#estr_u_nome'), 'Loja Norte');
  assert.equal(await page.inputValue('#estr_u_codigo'), 'NORTE');
  await page.fill('#estr_u_nome', 'Loja Norte Shopping');
  await save(page);
  assert.deepEqual((await unitOptions(page)).at(-1), ['3', 'Loja Norte Shopping']);

  // A warehouse without a unit; saving returns to the units tab.
  await tab(page, 'Estoques / Depósitos');
  await page.click('text=+ Novo Estoque / Depósito');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Estoque / Depósito');
  assert.deepEqual(await page.$$eval('#estr_d_unidade option', (o) => o.map((x) => [x.value, x.textContent])),
    [['', 'Sem vínculo'], ['1', 'Loja Matriz'], ['2', 'Loja Filial'], ['3', 'Loja Norte Shopping']]);
  await page.fill('#estr_d_nome', 'Depósito Avulso');
  await page.fill('#estr_d_obs', 'galpão dos fundos');
  await save(page);
  assert.equal(await activeTab(page), 'Unidades / Lojas');
  await tab(page, 'Estoques / Depósitos');
  assert.deepEqual((await rows(page)).at(-1), ['3', 'Depósito Avulso', 'Sem unidade', '', '0', 'NÃO', 'SIM', 'Editar Excluir']);
  // ... then given to the new unit as its main warehouse.
  await rowAction(page, 'Depósito Avulso', 'Editar');
  assert.equal(await page.inputValue('#estr_d_obs'), 'galpão dos fundos');
  await page.selectOption('#estr_d_unidade', '3');
  await page.check('#estr_d_principal');
  await save(page);
  await tab(page, 'Estoques / Depósitos');
  assert.deepEqual((await rows(page)).at(-1), ['3', 'Depósito Avulso', 'Loja Norte Shopping', '', '0', 'SIM', 'SIM', 'Editar Excluir']);

  // A terminal: the first unit is preselected; deactivated, it opens with the box clear.
  await tab(page, 'Caixas / Terminais');
  await page.click('text=+ Novo Caixa / Terminal');
  assert.equal(await page.inputValue('#estr_c_unidade'), '1');
  await page.fill('#estr_c_nome', 'Caixa Norte');
  await page.selectOption('#estr_c_unidade', '3');
  await page.fill('#estr_c_descricao', 'balcão');
  await page.uncheck('#estr_c_ativo');
  await save(page);
  await tab(page, 'Caixas / Terminais');
  assert.deepEqual((await rows(page)).at(-1), ['3', 'Caixa Norte', 'Loja Norte Shopping', '', 'NÃO', 'Editar Excluir']);
  await rowAction(page, 'Caixa Norte', 'Editar');
  assert.equal(await page.isChecked('#estr_c_ativo'), false);
  assert.equal(await page.inputValue('#estr_c_unidade'), '3');
  await page.click('#lm-modal-v28 >> text=Cancelar');

  // The unit still holds records: the service's reason is shown and nothing changes.
  await page.selectOption('#unitSel', '3');
  await page.waitForFunction(() => unidadeId === 3);
  await openStructure(page);
  const refusal = await nextToast(page, () => rowAction(page, 'Loja Norte Shopping', 'Excluir'));
  assert.deepEqual(page.lmDialogs.at(-1), ['confirm', 'Excluir esta unidade?']);
  assert.deepEqual(refusal, ['error', 'Não é possível excluir esta unidade: ela ainda tem 1 estoque/depósito e 1 caixa/terminal. Exclua ou transfira esses cadastros antes.']);
  assert.equal((await rows(page)).length, 3);

  // Declining the question sends nothing.
  await tab(page, 'Caixas / Terminais');
  page.lmAnswers.push(false);
  await rowAction(page, 'Caixa Norte', 'Excluir');
  assert.deepEqual(page.lmDialogs.at(-1), ['confirm', 'Excluir este caixa/terminal?']);
  assert.equal((await rows(page)).length, 3);
  await redrawnAfter(page, () => rowAction(page, 'Caixa Norte', 'Excluir'));
  assert.equal(await activeTab(page), 'Unidades / Lojas');
  await tab(page, 'Estoques / Depósitos');
  await redrawnAfter(page, () => rowAction(page, 'Depósito Avulso', 'Excluir'));
  assert.deepEqual(page.lmDialogs.at(-1), ['confirm', 'Excluir este estoque/depósito?']);

  // Deleting the unit in use switches to the first unit left, in the selector too.
  await redrawnAfter(page, () => rowAction(page, 'Loja Norte Shopping', 'Excluir'));
  assert.equal(await page.evaluate(() => unidadeId), 1);
  assert.deepEqual(await unitOptions(page), [['1', 'Loja Matriz'], ['2', 'Loja Filial']]);
  assert.equal(await page.inputValue('#unitSel'), '1');
  assert.match(await page.textContent('#conteudo .lm-titlebar-unit'), /Unidade: Loja Matriz/);
  const snapshot = (await env.cloud.call('GET', '/estrutura/completa', { token: company.token })).json;
  assert.deepEqual([snapshot.unidades.length, snapshot.depositos.length, snapshot.caixas.length], [2, 2, 2]);
  assert.deepEqual(page.lmErrors, []);
});

test('a refused save keeps the form open with its input', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openStructure(page);
  await page.click('text=+ Nova Loja / Unidade');
  await page.fill('#estr_u_nome', '   ');
  await page.fill('#estr_u_codigo', 'meu código');
  await page.click('#lm-estr-save');
  assert.deepEqual(await lastToast(page), ['error', 'Informe o nome da unidade.']);
  assert.equal(await page.inputValue('#estr_u_codigo'), 'meu código');
  // A second main warehouse for a unit is the service's to refuse.
  await page.click('#lm-modal-v28 >> text=Cancelar');
  await tab(page, 'Estoques / Depósitos');
  await page.click('text=+ Novo Estoque / Depósito');
  await page.fill('#estr_d_nome', 'Outro principal');
  await page.selectOption('#estr_d_unidade', '1');
  await page.check('#estr_d_principal');
  await page.click('#lm-estr-save');
  await page.waitForFunction(() => document.querySelectorAll('.lm-toast').length === 2);
  assert.deepEqual(await lastToast(page), ['error', 'A unidade já tem um estoque principal: Estoque Matriz. Desmarque-o antes de escolher outro.']);
  assert.equal(await page.inputValue('#estr_d_nome'), 'Outro principal');
  assert.equal(await page.$eval('#lm-estr-save', (b) => b.disabled), false);
  const snapshot = (await env.cloud.call('GET', '/estrutura/completa', { token: company.token })).json;
  assert.equal(snapshot.depositos.length, 2);
});

test('the simple set-up creates a unit with its main warehouse and a terminal', async (t) => {
  const { page } = await signedInPage(env, t);
  await openStructure(page);
  await page.click('text=+ Criar estrutura simples');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Configuração simplificada');
  assert.equal(await page.textContent('#lm-modal-v28 p'), 'Cria automaticamente 1 unidade, 1 estoque principal e 1 caixa.');
  assert.equal(await page.textContent('label[for="estr_s_nome"]'), 'Nome da empresa/unidade');
  await page.fill('#estr_s_nome', ' Quiosque da Praça ');
  assert.equal(await page.textContent('#lm-estr-save'), 'Criar estrutura');
  await save(page);
  assert.deepEqual((await rows(page)).at(-1).slice(0, 2), ['3', 'Quiosque da Praça']);
  assert.deepEqual((await unitOptions(page)).at(-1), ['3', 'Quiosque da Praça']);
  await tab(page, 'Estoques / Depósitos');
  assert.deepEqual((await rows(page)).at(-1).slice(1, 7), ['Estoque principal', 'Quiosque da Praça', '', '0', 'SIM', 'SIM']);
  await tab(page, 'Caixas / Terminais');
  assert.deepEqual((await rows(page)).at(-1).slice(1, 3), ['Caixa 1', 'Quiosque da Praça']);
});

test('a record the service returns inactive opens with its box clear', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await env.cloud.call('PUT', '/estrutura/depositos/2', { token: company.token, body: { nome: 'Estoque Filial', unidade_id: 2, principal: true, ativo: false } });
  await openStructure(page);
  await tab(page, 'Estoques / Depósitos');
  assert.deepEqual((await rows(page))[1].slice(5, 7), ['SIM', 'NÃO']);
  await rowAction(page, 'Estoque Filial', 'Editar');
  assert.equal(await page.isChecked('#estr_d_ativo'), false);
  assert.equal(await page.isChecked('#estr_d_principal'), true);
  await page.click('#lm-modal-v28 >> text=Cancelar');
  await rowAction(page, 'Estoque Matriz', 'Editar');
  assert.equal(await page.isChecked('#estr_d_ativo'), true);
});

test('without empresa_editar the structure read fails under the title bar', async (t) => {
  const { page } = await signedInPage(env, t, { perms: ['produtos_ver'] });
  assert.equal(await page.$$eval('#nav [data-lm-key="estrutura"]', (l) => l.length), 0);
  await page.evaluate(() => abrir('estrutura', 'Lojas, Estoques e Caixas'));
  await page.waitForSelector('#conteudo .notice');
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Lojas, Estoques e Caixas');
  assert.equal(await page.textContent('#conteudo .notice'), 'Você não tem permissão para esta operação.');
});

test('a write answered after the user left the screen does not draw over the new one', async (t) => {
  const { company, context, page } = await signedInPage(env, t);
  await openStructure(page);
  // The delete and the save are held on the way until the user has opened another screen.
  let release;
  const held = [];
  await context.route(/\/estrutura\/(caixas|unidades)(\/\d+)?$/, async (route) => {
    if (route.request().method() === 'GET') return route.continue();
    held.push(route.request().method());
    await new Promise((r) => { release = r; });
    await route.continue();
  });
  const leaveAndRelease = async (count) => {
    await page.waitForFunction(() => lmEstr.busy);
    await openFresh(page, 'Administração', 'Segmento da empresa', '#lm-segment-profile');
    assert.equal(held.length, count);
    release();
    await page.waitForFunction(() => !lmEstr.busy);
  };

  await tab(page, 'Caixas / Terminais');
  await rowAction(page, 'Caixa 1 Filial', 'Excluir');
  await leaveAndRelease(1);
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Segmento da empresa');
  assert.equal(await page.$$eval('#lm-estr-body', (b) => b.length), 0);
  const snapshot = (await env.cloud.call('GET', '/estrutura/completa', { token: company.token })).json;
  assert.deepEqual(snapshot.caixas.map((c) => c.nome), ['Caixa 1 Matriz']);

  // A unit saved from its form: the unit selector follows even though the screen was left.
  await openStructure(page);
  await page.click('text=+ Nova Loja / Unidade');
  await page.fill('#estr_u_nome', 'Loja Tardia');
  await page.click('#lm-estr-save');
  await page.click('#lm-modal-v28 .lm-v28-x');
  await leaveAndRelease(2);
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Segmento da empresa');
  assert.deepEqual((await unitOptions(page)).at(-1), ['3', 'Loja Tardia']);
  assert.deepEqual(page.lmErrors, []);
});
