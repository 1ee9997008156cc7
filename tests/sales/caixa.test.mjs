// Cash register, closing check and history of cash sessions, in Chromium against the real host
// and local cloud.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, toastTexts, lastToast } from '../lib/stack.mjs';
import { until } from '../lib/offline.mjs';
import { counterCompany, counterPage, companySql, openCash, cloudCall, cashHistory, stopCloud, holdNextAnswer } from './counter.mjs';

const env = useRealStack();
const CAIXA = { k: 'caixa', titulo: 'Caixa' };
const HIST = { k: 'histcaixa', titulo: 'Histórico de caixas' };
const INVALID = 'Informe valores válidos nos três campos, inclusive zero.';

async function cashPage(t, co, view = CAIXA) {
  const page = await counterPage(env, t, { token: co.token, lastView: view });
  if (view === HIST) await page.waitForSelector('#hc_ini');
  // The screen first shows a loading notice of the same kind as its answers, so wait past it.
  else await page.waitForFunction(() => {
    const notice = document.querySelector('#lmCxRoot .notice');
    return document.querySelector('#lmCxBody > *') || (notice && !notice.textContent.startsWith('Carregando'));
  });
  return page;
}

async function sale(co, forma, total) {
  // Bread costs 0.90; the quantity gives the total.
  const r = await cloudCall(env, 'POST', '/vendas', co.token, {
    client_operation_id: 'op-' + Math.random(), unidade_id: 1, deposito_id: 1, caixa_terminal_id: 1,
    forma_pagamento: forma, valor_recebido: total, itens: [{ produto_id: 7, quantidade: total / 0.9, preco: 0.9 }],
  });
  assert.equal(r.status, 201, JSON.stringify(r.json));
}

async function count(page, dinheiro, pix, cartao, obs) {
  await page.fill('#cf_dinheiro', dinheiro);
  await page.fill('#cf_pix', pix);
  await page.fill('#cf_cartao', cartao);
  if (obs !== undefined) await page.fill('#cf_obs', obs);
  await page.click('text=Conferir valores');
}

test('no terminal in the unit says where to register one', async (t) => {
  const co = await counterCompany(env);
  companySql(env, co.tenant, 'UPDATE caixas SET ativo = 0');
  const page = await cashPage(t, co);
  assert.equal(await page.textContent('#lmCxRoot .notice'),
    'Nenhum caixa/terminal cadastrado nesta loja.Cadastre um terminal em Administração → Lojas, Estoques e Caixas.');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Caixa');
});

test('opening a session, supplies and withdrawals, and the summary; the chosen terminal is kept', async (t) => {
  const co = await counterCompany(env);
  companySql(env, co.tenant, "INSERT INTO caixas (nome, codigo, unidade_id) VALUES ('Caixa 2 Matriz', 'CX2', 1)");
  const page = await cashPage(t, co);
  assert.equal(await page.textContent('#lmCxBody h3'), 'Caixa 1 Matriz está fechado.');
  await page.fill('#cx_abertura', '100');
  await page.click('text=Abrir Caixa 1 Matriz');
  await page.waitForSelector('text=Vendas por pagamento');
  assert.match((await page.textContent('#lmCxBody .lm-panel >> nth=0')).replace(/[ \n]+/g, ' '), /^Caixa 1 Matriz — Caixa #\d+ ABERTO Abertura\d{4}-\d{2}-\d{2}T.*Valor inicialR\$\u00a0100,00$/);
  await sale(co, 'DINHEIRO', 9);
  await sale(co, 'PIX', 4.5);

  await page.click('text=Registrar suprimento');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Registrar suprimento');
  await page.fill('#cx_mov_desc', '  Troco inicial  ');
  await page.fill('#cx_mov_valor', '30');
  await page.click('#cx_mov_ok');
  await page.waitForSelector('#lm-modal-v28', { state: 'detached' });
  await page.waitForSelector('text=Troco inicial');
  // A withdrawal without an amount is refused by the cloud; the panel stays for correction.
  await page.click('text=Registrar sangria');
  await page.fill('#cx_mov_desc', 'Depósito bancário');
  await page.click('#cx_mov_ok');
  await until(async () => (await toastTexts(page)).at(-1) === 'Informe um valor maior que zero.', { what: 'the refusal' });
  assert.ok(await page.$('#lm-modal-v28'));
  await page.fill('#cx_mov_valor', '50.25');
  await page.click('#cx_mov_ok');
  await page.waitForSelector('#lm-modal-v28', { state: 'detached' });
  await page.waitForSelector('text=Depósito bancário');

  const cards = await page.$$eval('#lmCxBody .lm-panel', (p) => p.slice(1, 3).map((x) =>
    [x.querySelector('h3').textContent, ...[...x.querySelectorAll('.lm-cx-row')].map((r) => r.textContent)]));
  assert.deepEqual(cards, [
    ['Vendas por pagamento', 'DinheiroR$\u00a09,00', 'PIXR$\u00a04,50', 'CartãoR$\u00a00,00', 'PrazoR$\u00a00,00', 'TotalR$\u00a013,50'],
    ['Movimentos', 'SuprimentosR$\u00a030,00', 'SangriasR$\u00a050,25', 'Dinheiro esperadoR$\u00a088,75'],
  ]);
  const rows = await page.$$eval('#lmCxBody .neg-table tbody tr', (r) => r.map((x) => [...x.cells].map((c) => c.textContent)));
  assert.deepEqual(rows.map((r) => [r[0], r[1], r[2], r[4]]), [
    ['SUPRIMENTO', 'Troco inicial', 'R$\u00a030,00', 'Administrador'],
    ['SANGRIA', 'Depósito bancário', 'R$\u00a050,25', 'Administrador'],
  ]);

  // The other terminal, chosen here, is still chosen when the screen is opened again.
  const second = await page.$eval('#cx_terminal option:nth-child(2)', (o) => o.value);
  await page.selectOption('#cx_terminal', second);
  await page.waitForSelector('text=Caixa 2 Matriz está fechado.');
  await page.evaluate(() => abrir('histcaixa', 'Histórico de caixas'));
  await page.waitForSelector('#hc_ini');
  await page.evaluate(() => abrir('caixa', 'Caixa'));
  await page.waitForSelector('text=Caixa 2 Matriz está fechado.');
  assert.equal(await page.inputValue('#cx_terminal'), second);
  assert.deepEqual(page.lmErrors, []);
});

test('counts that match close without a note; the report, the history and the stored check', async (t) => {
  const co = await counterCompany(env);
  const caixaId = await openCash(env, co.token, { valor: 100 });
  await sale(co, 'DINHEIRO', 9);
  await sale(co, 'PIX', 4.5);
  const page = await cashPage(t, co);
  await page.waitForSelector('#cf_dinheiro');

  for (const values of [['', '0', '0'], ['109', '0.001', '0'], ['-1', '4.5', '0'], ['109', '4.5', '1000000000.01']]) {
    await count(page, ...values);
    assert.deepEqual(await lastToast(page), ['error', INVALID], values.join(' '));
    await page.evaluate(() => document.getElementById('lm-toast-stack')?.remove());
  }
  assert.equal(await page.$('#lm-modal-v28'), null);

  await count(page, '109', '4.5', '0');
  await page.waitForSelector('#lm-modal-v28');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), `Conferência do caixa #${caixaId}`);
  const report = await page.textContent('#lm-modal-v28 .lm-cf-report');
  assert.match(report, /Valores conferidos sem diferençasConfira os valores abaixo antes de confirmar\./);
  const rows = await page.$$eval('.lm-cf-table tr', (r) => r.slice(1).map((x) => [...x.cells].map((c) => c.textContent.trim())));
  assert.deepEqual(rows, [
    ['Dinheiro', 'R$\u00a0109,00', 'R$\u00a0109,00', 'Conferido R$\u00a00,00'],
    ['Pix', 'R$\u00a04,50', 'R$\u00a04,50', 'Conferido R$\u00a00,00'],
    ['Cartão (crédito e débito)', 'R$\u00a00,00', 'R$\u00a00,00', 'Conferido R$\u00a00,00'],
    ['Total', 'R$\u00a0113,50', 'R$\u00a0113,50', 'R$\u00a00,00'],
  ]);
  assert.equal(await page.$eval('.lm-cf-ok', (e) => getComputedStyle(e).color), 'rgb(22, 115, 74)');
  assert.match(report, /Observação: Sem observação/);
  assert.match(report, /Uma falta em uma forma de pagamento não é compensada automaticamente pela sobra em outra\./);
  await page.click('#lm-cf-confirm');
  await page.waitForSelector(`text=Conferência de fechamento — Caixa #${caixaId}`);
  assert.deepEqual(await lastToast(page), ['success', 'Caixa fechado com conferência registrada.']);
  assert.match(await page.textContent('#conteudo'), /Fechado em: \d{4}-\d{2}-\d{2}T.*Responsável: Administrador/);

  await page.click('.actionbar >> text=Histórico de caixas');
  await page.waitForSelector('#hc_ini');
  assert.equal(await page.textContent('#hc_periodo'), 'Todos os registros • 1 registro(s)');
  const row = await page.$$eval('.neg-table tbody tr td', (c) => c.map((x) => x.textContent));
  assert.deepEqual([row[0], row[3], row[4], row[5], row[6], row[7], row[10], row[11], row[12]],
    [String(caixaId), 'R$\u00a0100,00', 'R$\u00a0109,00', 'R$\u00a013,50', 'R$\u00a09,00', 'R$\u00a04,50', 'FECHADO', 'Administrador', 'Ver conferência']);
  await page.click('text=Ver conferência');
  await page.waitForSelector(`text=Conferência de fechamento — Caixa #${caixaId}`);
  assert.match(await page.textContent('#conteudo'), /Responsável: Administrador/);
  assert.deepEqual(page.lmErrors, []);
});

test('a difference needs a note of five characters before the close may be confirmed', async (t) => {
  const co = await counterCompany(env);
  await openCash(env, co.token, { valor: 100 });
  await sale(co, 'PIX', 9);
  const page = await cashPage(t, co);
  await page.waitForSelector('#cf_dinheiro');
  // 10 short in the drawer, 10 over in Pix.
  await count(page, '90', '19', '0', 'abcd');
  await page.waitForSelector('#lm-modal-v28');
  const report = await page.textContent('#lm-modal-v28');
  assert.match(report, /Há diferenças na conferênciaAs diferenças serão registradas no fechamento\./);
  assert.match(report, /Volte e preencha uma observação com pelo menos 5 caracteres para explicar a diferença\./);
  assert.equal(await page.textContent('.lm-cf-short'), 'Falta R$\u00a010,00');
  assert.equal(await page.textContent('.lm-cf-over'), 'Sobra R$\u00a010,00');
  assert.equal(await page.$eval('.lm-cf-short', (e) => getComputedStyle(e).color), 'rgb(180, 35, 24)');
  assert.equal(await page.$eval('.lm-cf-over', (e) => getComputedStyle(e).color), 'rgb(145, 92, 0)');
  assert.equal(await page.textContent('.lm-cf-total td:last-child'), 'R$\u00a00,00');
  assert.equal(await page.isDisabled('#lm-cf-confirm'), true);

  await page.click('text=Voltar e ajustar');
  await page.fill('#cf_obs', 'abcde');
  await page.click('text=Conferir valores');
  await page.waitForSelector('#lm-cf-confirm:not([disabled])');
  await page.click('#lm-cf-confirm');
  await page.waitForSelector('text=Conferência de fechamento');
  assert.match(await page.textContent('#conteudo'), /Observação: abcde/);
});

test('a change of unit between the check and the confirmation asks for a new check', async (t) => {
  const co = await counterCompany(env);
  await openCash(env, co.token);
  const page = await cashPage(t, co);
  await page.waitForSelector('#cf_dinheiro');
  await count(page, '0', '0', '0');
  await page.waitForSelector('#lm-cf-confirm');
  await page.evaluate(() => { unidadeId = 2; });
  await page.click('#lm-cf-confirm');
  assert.deepEqual(await lastToast(page), ['error', 'A empresa ou unidade mudou. Confira o caixa novamente.']);
  assert.equal((await cashHistory(env, co.token))[0].status, 'ABERTO');
});

// What the cloud expects in the drawer of the session, and the movements it holds.
async function cloudSummary(co) {
  const r = await cloudCall(env, 'GET', '/caixa/resumo?unidade_id=1&caixa_terminal_id=1', co.token);
  assert.equal(r.status, 200);
  return r.json;
}

test('a close refused because the session moved on since the check shows why and offers the new check', async (t) => {
  // Each case moves the session on between the check on screen and its confirmation; the cash
  // expected afterwards.
  const cases = [
    ['another check made elsewhere', (co, id) => cloudCall(env, 'POST', '/caixa/conferir', co.token,
      { caixa_id: id, valor_fechamento: 100, pix_conferido: 0, cartao_conferido: 0, observacao: '' }), 100],
    ['a sale recorded since the check', (co) => sale(co, 'DINHEIRO', 9), 109],
    ['a supply recorded since the check', (co, id) => cloudCall(env, 'POST', '/caixa/movimento', co.token,
      { caixa_id: id, tipo: 'SUPRIMENTO', descricao: 'Troco', valor: 20 }), 120],
  ];
  for (const [name, moveOn, expected] of cases) {
    const co = await counterCompany(env);
    const caixaId = await openCash(env, co.token, { valor: 100 });
    const page = await cashPage(t, co);
    await page.waitForSelector('#cf_dinheiro');
    await count(page, '100', '0', '0');
    await page.waitForSelector('#lm-cf-confirm:not([disabled])');
    await moveOn(co, caixaId);

    const refusals = [];
    page.on('response', async (r) => {
      if (new URL(r.url()).pathname === '/caixa/fechar') refusals.push([r.status(), (await r.json().catch(() => ({}))).detail]);
    });
    await page.click('#lm-cf-confirm');
    await until(() => refusals.length > 0, { what: 'the answer to the close' });
    const [status, detail] = refusals[0];
    assert.equal(status, 409, name);
    await page.waitForSelector('#lm-cf-recheck');
    assert.equal(await page.textContent('#lm-modal-v28 .lm-cf-refused'), detail, name);
    assert.deepEqual(await lastToast(page), ['error', detail], name);
    assert.equal(await page.$('#lm-cf-confirm'), null, name);
    assert.equal((await cashHistory(env, co.token))[0].status, 'ABERTO', name);

    // The new check shows what the session holds now; with the counts adjusted it closes.
    await page.click('#lm-cf-recheck');
    await page.waitForSelector('#lm-cf-confirm');
    assert.equal(await page.textContent('.lm-cf-table tr:nth-child(2) td:nth-child(2)'), 'R$\u00a0' + expected + ',00', name);
    await page.click('text=Voltar e ajustar');
    await count(page, String(expected), '0', '0');
    await page.waitForSelector('#lm-cf-confirm:not([disabled])');
    await page.click('#lm-cf-confirm');
    await page.waitForSelector(`text=Conferência de fechamento — Caixa #${caixaId}`);
    const stored = await cloudCall(env, 'GET', '/caixa/conferencia/' + caixaId, co.token);
    assert.equal(stored.json.conferencia.esperados.DINHEIRO, expected, name);
    assert.equal(stored.json.conferencia.divergente, false, name);
    assert.deepEqual(page.lmErrors, [], name);
    await page.close();
  }
});

test('a supply or withdrawal whose answer was lost is recorded once when confirmed again; a new one is recorded anew', async (t) => {
  const co = await counterCompany(env);
  await openCash(env, co.token, { valor: 100 });
  const page = await cashPage(t, co);
  await page.waitForSelector('#cf_dinheiro');
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/caixa/movimento') sent.push(r.postDataJSON());
  });
  const movement = async (button, description, value, { lose = false } = {}) => {
    await page.click('text=' + button);
    await page.fill('#cx_mov_desc', description);
    await page.fill('#cx_mov_valor', value);
    if (lose) {
      const held = await holdNextAnswer(page, '/caixa/movimento');
      await page.click('#cx_mov_ok');
      assert.equal((await held.reached).status, 201);
      held.release(true);
      await until(async () => (await lastToast(page))[1] === 'Esta operação exige conexão com o servidor. Confira se ela foi concluída antes de repetir.',
        { what: 'the lost answer' });
      assert.ok(await page.$('#lm-modal-v28'), 'the movement stays for another try');
    }
    await page.click('#cx_mov_ok');
    await page.waitForSelector('#lm-modal-v28', { state: 'detached' });
  };
  await movement('Registrar suprimento', 'Troco', '30', { lose: true });
  await movement('Registrar sangria', 'Depósito', '25', { lose: true });
  // The same supply again, as a new movement: recorded again.
  await movement('Registrar suprimento', 'Troco', '30');

  const summary = await cloudSummary(co);
  assert.deepEqual([summary.suprimentos, summary.sangrias], [60, 25]);
  assert.deepEqual(summary.movimentos.map((m) => [m.tipo, m.valor]), [['SUPRIMENTO', 30], ['SANGRIA', 25], ['SUPRIMENTO', 30]]);
  const keys = sent.map((b) => b.chave);
  assert.equal(keys.length, 5);
  assert.ok(keys.every((k) => typeof k === 'string' && k.length > 0), JSON.stringify(keys));
  assert.equal(keys[1], keys[0]);
  assert.equal(keys[3], keys[2]);
  assert.equal(new Set(keys).size, 3);
  await until(() => page.$$eval('#lmCxBody .neg-table tbody tr', (r) => r.length === 3), { what: 'the three movements on screen' });
  assert.deepEqual(page.lmErrors, []);
});

test('history: filtered by the day each session opened; bad periods and a history that cannot be read', async (t) => {
  const co = await counterCompany(env);
  companySql(env, co.tenant, `INSERT INTO caixa_sessoes (unidade_id, caixa_terminal_id, status, aberto_em, abertura_centavos, fechado_em, fechamento_centavos)
    VALUES (1, 1, 'FECHADO', '2025-03-31T23:50:00-03:00', 1000, '2025-04-01T00:30:00-03:00', 1000),
           (1, 1, 'FECHADO', '2025-04-01T00:10:00-03:00', 2000, '2025-04-01T08:00:00-03:00', 2000),
           (1, 1, 'FECHADO', '2025-02-28T10:00:00-03:00', 3000, '2025-02-28T18:00:00-03:00', 3000);`);
  const page = await cashPage(t, co, HIST);
  assert.equal(await page.textContent('#hc_periodo'), 'Todos os registros • 3 registro(s)');
  assert.deepEqual(await page.$$eval('.neg-table tbody tr td:nth-child(2)', (c) => c.map((x) => x.textContent)),
    ['01/04/2025 00:10', '31/03/2025 23:50', '28/02/2025 10:00']);
  assert.equal(await page.textContent('.neg-table tbody tr td:last-child'), '—');

  await page.fill('#hc_ini', '2025-03-01');
  await page.fill('#hc_fim', '2025-03-31');
  await page.click('text=Filtrar');
  await until(async () => (await page.textContent('#hc_periodo')) === 'Período: 2025-03-01 até 2025-03-31 • 1 registro(s)', { what: 'the filter' });
  assert.equal(await page.textContent('.neg-table tbody tr td:nth-child(2)'), '31/03/2025 23:50');
  await page.fill('#hc_fim', '');
  await page.click('text=Filtrar');
  await until(async () => (await page.textContent('#hc_periodo')) === 'Período: 2025-03-01 até hoje • 2 registro(s)', { what: 'the open end' });

  await page.fill('#hc_fim', '2025-02-01');
  await page.click('text=Filtrar');
  assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'A data inicial não pode ser maior que a data final.']);
  await page.click('text=Limpar');
  await until(async () => (await page.textContent('#hc_periodo')) === 'Todos os registros • 3 registro(s)', { what: 'the cleared filter' });
  assert.equal(await page.inputValue('#hc_ini'), '');

  // A sign-in that never read the history cannot show it without the cloud.
  const fresh = await env.cloud.signIn(co.admin);
  const other = await counterPage(env, t, { token: fresh, lastView: CAIXA });
  await other.waitForSelector('#lmCxBody > *');
  await stopCloud(env, t);
  await other.evaluate(() => abrir('histcaixa', 'Histórico de caixas'));
  await other.waitForSelector('#conteudo .notice.lm-error');
  assert.equal(await other.textContent('#conteudo .notice.lm-error'),
    'Sem acesso ao servidor e sem cópia local deste conteúdo. Abra esta tela com conexão antes de utilizá-la offline.');
  assert.deepEqual(page.lmErrors, []);
});
