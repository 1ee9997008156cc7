// The users and permissions screen in Chromium through the real host and the local cloud
// service: the list, the user form and what it sends, the switch, the permission editor, the
// service's refusals shown, and payloads in names and sign-in names staying text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast, setCloudClock } from '../lib/stack.mjs';
import { openUsers, heads, rows, rowOf, press, redrawnAfter, fillUser, editorState, recordWrites, saoPauloToday } from './users-kit.mjs';

const env = useRealStack();

test('the list shows each user with unit, scope, hours and state', async (t) => {
  const { company, page } = await signedInPage(env, t, { usuarios: [
    { usuario: 'ana-' + Date.now(), nome: 'Ana Caixa', perfil: 'CAIXA', unidade_id: 2 },
    { usuario: 'rui-' + Date.now(), nome: 'Rui Gerente', perfil: 'GERENTE', unidade_id: null, acesso_todas_unidades: true },
  ] });
  const [ana, rui] = company.usuarios.slice(1);
  // Hours set on the service: both ends, and the start alone.
  const call = (method, path, body) => env.cloud.call(method, path, { token: company.token, body });
  const form = (u, extra) => ({ nome: u.nome, usuario: u.usuario, senha: '', perfil: u.perfil, acesso_todas_unidades: false, ...extra });
  assert.equal((await call('PUT', `/usuarios/${ana.id}`, form(ana, { unidade_id: 2, hora_inicio: '08:00', hora_fim: '18:00' }))).status, 200);
  assert.equal((await call('PUT', `/usuarios/${rui.id}`, form(rui, { unidade_id: null, acesso_todas_unidades: true, hora_inicio: '07:30', hora_fim: '' }))).status, 200);
  assert.equal((await call('POST', `/usuarios/${ana.id}/alternar-status`)).status, 200);

  await openUsers(page);
  assert.equal(await page.textContent('#conteudo .lm-titlebar h1'), 'Usuários e Permissões');
  assert.equal(await page.textContent('#conteudo .screen-note'), 'Controle por loja, perfil, horário e ação.');
  assert.equal(await page.textContent('#conteudo .toolbar button'), 'Novo usuário');
  assert.deepEqual(await heads(page), ['ID', 'Nome', 'Usuário', 'Perfil', 'Unidade', 'Escopo', 'Horário', 'Ativo', 'Ações']);
  const actions = 'Editar usuário Permissões detalhadas Ativar / Desativar';
  assert.deepEqual(await rows(page), [
    ['1', 'Administrador', company.admin, 'ADMIN', 'Loja Matriz', 'TODAS', 'Livre', 'SIM', actions],
    [String(ana.id), 'Ana Caixa', ana.usuario, 'CAIXA', 'Loja Filial', '1 LOJA', '08:00-18:00', 'NÃO', actions],
    [String(rui.id), 'Rui Gerente', rui.usuario, 'GERENTE', 'Todas / Geral', 'TODAS', 'Livre', 'SIM', actions],
  ]);
  // Switched back on from the screen, at once and without a question.
  await redrawnAfter(page, () => press(page, ana.usuario, 'Ativar / Desativar'));
  assert.equal((await rowOf(page, ana.usuario))[7], 'SIM');
  assert.deepEqual(page.lmDialogs, []);
});

test('the form creates and edits users, sending the password exactly as typed', async (t) => {
  // Inside the hours the user will be given.
  setCloudClock(saoPauloToday('10:00'));
  const { company, page } = await signedInPage(env, t);
  const writes = recordWrites(page, '/usuarios');
  await openUsers(page);

  // Nothing is sent without a name, a sign-in name and, for a new user, a password.
  await page.click('text=Novo usuário');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Novo usuário');
  assert.deepEqual(await page.$$eval('#lm-modal-v28 h4', (h) => h.map((x) => x.textContent)), ['Dados de acesso', 'Loja / Unidade', 'Horário permitido']);
  assert.deepEqual(await page.$$eval('#lm-modal-v28 label', (ls) => ls.map((l) => l.textContent.trim())),
    ['Nome', 'Usuário', 'Senha', 'Perfil inicial', 'Unidade', 'Acesso a todas as lojas + visão Geral / Consolidado', 'De (HH:MM)', 'Até (HH:MM)']);
  assert.equal(await page.$eval('#usr_perfil', (s) => s.value), 'VENDEDOR');
  assert.deepEqual(await page.$$eval('#usr_perfil option', (o) => o.map((x) => x.value)), ['ADMIN', 'GERENTE', 'CAIXA', 'VENDEDOR', 'ESTOQUISTA', 'FINANCEIRO']);
  assert.deepEqual(await page.$$eval('#usr_unidade option', (o) => o.map((x) => [x.value, x.textContent])), [['1', 'Loja Matriz'], ['2', 'Loja Filial']]);
  assert.equal(await page.getAttribute('#usr_hora_inicio', 'placeholder'), '08:00');
  const usuario = 'bia-' + Date.now();
  await fillUser(page, { nome: 'Bia', usuario });
  await page.click('#lm-usr-save');
  assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Preencha nome, usuário e senha.']);
  assert.deepEqual(writes, []);

  // A malformed hour is the service's to refuse; the form stays with what was typed.
  await fillUser(page, { senha: '  senha com espaços ', perfil: 'CAIXA', unidade: 2, inicio: '8h', fim: '18:00' });
  assert.deepEqual(await nextToast(page, () => page.click('#lm-usr-save')), ['error', 'Horário inválido em De (HH:MM): use HH:MM, como 08:00.']);
  assert.equal(await page.inputValue('#usr_nome'), 'Bia');

  await fillUser(page, { usuario: '  ' + usuario + ' ', inicio: '08:00' });
  await redrawnAfter(page, () => page.click('#lm-usr-save'));
  assert.equal(await page.$$eval('#lm-modal-v28', (m) => m.length), 0);
  assert.deepEqual(writes.at(-1), ['POST', '/usuarios', { nome: 'Bia', usuario, senha: '  senha com espaços ', perfil: 'CAIXA',
    unidade_id: 2, acesso_todas_unidades: false, hora_inicio: '08:00', hora_fim: '18:00' }]);
  const row = await rowOf(page, usuario);
  assert.deepEqual(row.slice(1, 8), ['Bia', usuario, 'CAIXA', 'Loja Filial', '1 LOJA', '08:00-18:00', 'SIM']);
  await env.cloud.signIn(usuario, '  senha com espaços ');

  // Editing: the form is filled from the list, the password left empty keeps the old one.
  await press(page, usuario, 'Editar usuário');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Editar usuário');
  assert.equal(await page.textContent('label[for="usr_senha"]'), 'Nova senha (vazio mantém atual)');
  assert.deepEqual(await page.evaluate(() => ['usr_nome', 'usr_usuario', 'usr_senha', 'usr_perfil', 'usr_unidade', 'usr_hora_inicio', 'usr_hora_fim']
    .map((id) => document.getElementById(id).value)), ['Bia', usuario, '', 'CAIXA', '2', '08:00', '18:00']);
  await fillUser(page, { nome: 'Bia Souza', todas: true, inicio: '', fim: '' });
  await redrawnAfter(page, () => page.click('#lm-usr-save'));
  assert.equal(writes.at(-1)[0], 'PUT');
  assert.equal(writes.at(-1)[2].senha, '');
  assert.deepEqual((await rowOf(page, usuario)).slice(1, 7), ['Bia Souza', usuario, 'CAIXA', 'Loja Filial', 'TODAS', 'Livre']);
  await env.cloud.signIn(usuario, '  senha com espaços ');

  // The administrator cannot switch themselves off: the service's word, the list unchanged.
  const toast = await nextToast(page, () => press(page, company.admin, 'Ativar / Desativar'));
  assert.deepEqual(toast, ['error', 'Você não pode desativar o seu próprio usuário.']);
  assert.equal((await rowOf(page, company.admin))[7], 'SIM');
  assert.deepEqual(page.lmErrors, []);
});

test('the permission editor shows the catalogue by group and saves every box shown', async (t) => {
  const usuario = 'caio-' + Date.now();
  const { company, page } = await signedInPage(env, t, { usuarios: [
    { usuario, nome: 'Caio', perfil: 'VENDEDOR', acesso_todas_unidades: true, permissoes: ['pdv_vender', 'os_ver'] },
  ] });
  const id = company.usuarios[1].id;
  const writes = recordWrites(page, '/usuarios');
  await openUsers(page);
  await press(page, usuario, 'Permissões detalhadas');
  await page.waitForSelector('#lm-modal-v28 .lm-usr-perms');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Permissões — Caio');
  assert.equal(await page.textContent('#lm-modal-v28 h3 + p'), 'Escopo: Todas as lojas');
  const state = await editorState(page);
  assert.deepEqual(state.map(([g]) => g), ['Painéis e Relatórios', 'Produtos e Estoque', 'Clientes', 'Fornecedores', 'Compras', 'Vendas / PDV', 'Caixa', 'Financeiro', 'Administração']);
  const catalogue = (await env.cloud.call('GET', '/usuarios/permissoes-catalogo', { token: company.token })).json;
  const label = Object.fromEntries(catalogue.map((c) => [c.permissao, c.descricao]));
  const boxes = state.flatMap(([, b]) => b);
  assert.equal(boxes.length, 36);
  for (const [key, text] of boxes) assert.equal(text, label[key], key);
  assert.deepEqual(boxes.filter(([, , on]) => on).map(([key]) => key), ['pdv_vender']);

  // Everything cleared and saved: every shown key goes out false; the restaurant's and the
  // service orders' keys, not shown, are not sent and stay as they were.
  await page.click('text=Desmarcar tudo');
  await page.click('#lm-usr-save');
  await page.waitForFunction(() => !document.getElementById('lm-modal-v28'));
  assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Permissões salvas com sucesso.']);
  const [method, path, body] = writes.at(-1);
  assert.deepEqual([method, path], ['PUT', `/usuarios/${id}/permissoes`]);
  assert.deepEqual(body, boxes.map(([key]) => ({ permissao: key, permitido: false })));
  const after = (await env.cloud.call('GET', `/usuarios/${id}/permissoes`, { token: company.token })).json;
  assert.deepEqual(after.filter((p) => p.permitido).map((p) => p.permissao), ['os_ver']);

  // "Marcar tudo" ticks every box.
  await press(page, usuario, 'Permissões detalhadas');
  await page.waitForSelector('#lm-modal-v28 .lm-usr-perms');
  await page.click('text=Marcar tudo');
  assert.ok((await editorState(page)).flatMap(([, b]) => b).every(([, , on]) => on));
});

const PAYLOADS = ['<img src=x onerror=window.__xss=1>', '"><script>window.__xss=1</script>'];

for (const [i, payload] of PAYLOADS.entries()) {
  test(`payload ${i + 1} as a user's name and sign-in name stays text`, async (t) => {
    const login = payload + '-' + Date.now();
    const { company, page } = await signedInPage(env, t, { usuarios: [{ usuario: login, nome: payload, perfil: 'CAIXA', unidade_id: 1 }] });
    const assertInert = async (where) => assert.deepEqual(await page.evaluate(() => ({
      ran: window.__xss ?? null, images: document.querySelectorAll('img[src="x"]').length,
      scripts: [...document.scripts].filter((s) => s.textContent.includes('__xss')).length,
    })), { ran: null, images: 0, scripts: 0 }, where);
    await openUsers(page);
    assert.deepEqual((await rowOf(page, login)).slice(1, 3), [payload, login]);
    await assertInert('list');
    await press(page, login, 'Editar usuário');
    assert.deepEqual([await page.inputValue('#usr_nome'), await page.inputValue('#usr_usuario')], [payload, login]);
    await assertInert('form');
    await page.click('#lm-modal-v28 >> text=Cancelar');
    await press(page, login, 'Permissões detalhadas');
    await page.waitForSelector('#lm-modal-v28 .lm-usr-perms');
    assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Permissões — ' + payload);
    await assertInert('permission editor');
    await page.click('#lm-modal-v28 >> text=Cancelar');

    // Signed in as that user: the user box shows the name as text.
    const { page: theirs } = await signedInPage(env, t, { company, as: login });
    assert.equal(await theirs.textContent('#who'), payload);
    assert.deepEqual(await theirs.evaluate(() => [window.__xss ?? null, document.querySelectorAll('img[src="x"]').length]), [null, 0]);
  });
}
