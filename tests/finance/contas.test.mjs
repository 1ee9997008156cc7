// Payables and receivables in Chromium through the real host and the local cloud service: an
// installment series split to the cent and settled in part and in full under agreeing totals;
// what the account form refuses before sending and what the service refuses; the situation
// labels; selection; cancelling; a long list drawn in slices.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast, clickMenu } from '../lib/stack.mjs';
import { stopCloud } from '../sales/counter.mjs';
import {
  plain, daySP, br, openList, redrawn, rows, rowOf, cards, tick, toolbar, act, fill, dialogOf, dialogsOf, modalCards, sentWrites,
  cloud, account, detail, settle, payOff, cancel,
} from './contas-kit.mjs';

const env = useRealStack();

test('three installments of R$ 100,00 split to the cent, settled in part and in full, with the four cards agreeing', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openList(page, 'DESPESA');
  const sent = sentWrites(page);
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Contas a Pagar');
  assert.equal(await page.textContent('.lm-fin-sub'), 'Controle profissional de fornecedores e pagamentos, vencimentos, parcelas e baixas.');
  assert.deepEqual(await cards(page), { 'Em aberto': 'R$ 0,00', Vencido: 'R$ 0,00', 'A vencer': 'R$ 0,00', 'Pago/Recebido': 'R$ 0,00' });
  assert.deepEqual(await page.$$eval('.lm-fin-actions button', (b) => b.map((x) => x.textContent)),
    ['Nova conta', 'Nova parcelada', 'Baixa total', 'Baixa parcial', 'Cancelar conta', 'Editar', 'Detalhes / Baixas', 'Quitar selecionadas', 'Imprimir relatório']);
  assert.deepEqual(await page.$$eval('#fv_status option', (o) => o.map((x) => x.value)), ['TODOS', 'ABERTO', 'PARCIAL', 'PAGO', 'CANCELADO']);
  assert.equal(await page.getAttribute('#fv_busca', 'placeholder'), 'Buscar por fornecedor, descrição, documento ou vencimento');

  await toolbar(page, 'Nova parcelada');
  await page.waitForSelector('#cv_parcelas');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Nova conta parcelada');
  assert.deepEqual([await page.inputValue('#cv_parcelas'), await page.inputValue('#cv_periodo')], ['2', '30']);
  const first = daySP(10);
  await fill(page, { cv_descricao: 'Reforma da loja', cv_valor: '100', cv_vencimento: first, cv_documento: 'NF 77', cv_parcelas: '3' });
  let said;
  await redrawn(page, async () => { said = await dialogOf(page, () => page.click('#lm-fin-save')); });
  assert.deepEqual(said, ['alert', '3 parcela(s) criada(s) com sucesso.']);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].path, '/financeiro-v28/parcelado');
  assert.deepEqual({ ...sent[0].body, chave: typeof sent[0].body.chave }, {
    ...sent[0].body, unidade_id: 1, tipo: 'DESPESA', descricao: 'Reforma da loja', valor: 100, vencimento: first, numero_documento: 'NF 77',
    parcelas: 3, periodicidade_dias: 30, chave: 'string',
  });

  const due = [first, daySP(40), daySP(70)];
  assert.deepEqual((await rows(page)).map((r) => [r[2], r[3], r[4], r[6], r[9]]), [
    ['NF 77', 'Reforma da loja', 'R$ 33,33', br(due[0]), 'Em aberto'],
    ['NF 77', 'Reforma da loja', 'R$ 33,33', br(due[1]), 'Em aberto'],
    ['NF 77', 'Reforma da loja', 'R$ 33,34', br(due[2]), 'Em aberto'],
  ]);
  assert.deepEqual(await page.evaluate(() => _finV28Rows.map((r) => r.parcela)), ['1/3', '2/3', '3/3']);
  const ids = await page.evaluate(() => _finV28Rows.map((r) => r.id));
  assert.deepEqual(await cards(page), { 'Em aberto': 'R$ 100,00', Vencido: 'R$ 0,00', 'A vencer': 'R$ 100,00', 'Pago/Recebido': 'R$ 0,00' });

  // Part of the last installment, with interest and a discount.
  await act(page, ids[2], 'Baixa parcial');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Baixa parcial');
  assert.equal(plain(await page.textContent('.lm-fin-who')), 'Sem vínculo — Reforma da loja');
  assert.deepEqual(await modalCards(page), { 'Valor original': 'R$ 33,34', 'Já baixado': 'R$ 0,00', 'Saldo atual': 'R$ 33,34' });
  assert.deepEqual([await page.inputValue('#bx_valor'), await page.getAttribute('#bx_valor', 'max'), await page.inputValue('#bx_data'), await page.isDisabled('#bx_data')],
    ['33.34', '33.34', daySP(0), true]);
  await fill(page, { bx_valor: '20', bx_juros: '1.5', bx_desconto: '0.5', bx_obs: 'Pix' });
  await redrawn(page, async () => { said = await dialogOf(page, () => page.click('#lm-fin-baixa')); });
  assert.deepEqual(said.map(plain), ['alert', 'Baixa registrada: R$ 21,00 | Saldo principal: R$ 13,34']);
  assert.equal((await rowOf(page, ids[2])).Situação, 'Baixa parcial');
  assert.deepEqual(await cards(page), { 'Em aberto': 'R$ 80,00', Vencido: 'R$ 0,00', 'A vencer': 'R$ 80,00', 'Pago/Recebido': 'R$ 21,00' });

  // The partial form again: what is settled so far, and the amount left as it starts settles the
  // whole balance through the partial route.
  await act(page, ids[2], 'Baixa parcial');
  assert.deepEqual(await modalCards(page), { 'Valor original': 'R$ 33,34', 'Já baixado': 'R$ 20,00', 'Saldo atual': 'R$ 13,34' });
  assert.equal(await page.inputValue('#bx_valor'), '13.34');
  await redrawn(page, async () => { said = await dialogOf(page, () => page.click('#lm-fin-baixa')); });
  assert.deepEqual(said.map(plain), ['alert', 'Baixa registrada: R$ 13,34 | Saldo principal: R$ 0,00']);
  assert.equal((await rowOf(page, ids[2])).Situação, 'Paga');

  // The first installment in full: the amount paid comes from the answer.
  await tick(page, ids[2], false);
  await act(page, ids[0], 'Baixa total');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Baixa total');
  assert.deepEqual(await modalCards(page), { 'Valor original': 'R$ 33,33', Saldo: 'R$ 33,33', 'Dias em atraso': '0', 'Juros calculado': 'R$ 0,00' });
  assert.equal(await page.inputValue('#bx_juros'), '0.00');
  page.lmAnswers.push(false);
  await redrawn(page, async () => { said = await dialogOf(page, () => page.click('#lm-fin-baixa')); });
  assert.deepEqual(said.map(plain), ['confirm', 'Conta quitada. Valor pago: R$ 33,33\n\nDeseja imprimir o recibo agora?']);
  const quitar = sent.find((s) => s.path.endsWith('/quitar'));
  assert.deepEqual({ ...quitar.body, chave: typeof quitar.body.chave }, { valor_pago: 1, juros: 0, desconto: 0, observacao: '', chave: 'string' });
  assert.deepEqual((await rows(page)).map((r) => r[9]), ['Paga', 'Em aberto', 'Paga']);
  assert.deepEqual(await cards(page), { 'Em aberto': 'R$ 33,33', Vencido: 'R$ 0,00', 'A vencer': 'R$ 33,33', 'Pago/Recebido': 'R$ 67,67' });
  // Each form opening had a key of its own.
  const keys = sent.map((s) => s.body.chave);
  assert.equal(new Set(keys).size, keys.length);

  // The cards are the service's summary of the same accounts.
  const open = (await Promise.all(ids.map((id) => detail(env, company, id)))).reduce((sum, d) => sum + Math.round(d.saldo * 100), 0);
  assert.equal(open, 3333);
  assert.deepEqual(page.lmErrors, []);
});

test('the account form refuses a missing description or value before sending; 0.01 passes and the overview shows', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const supplier = await cloud(env, company, 'POST', '/fornecedores-v28', { nome: 'Distribuidora Sul' });
  await openList(page, 'DESPESA');
  const sent = sentWrites(page);
  await toolbar(page, 'Nova conta');
  await page.waitForSelector('#cv_descricao');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Nova Conta');
  assert.deepEqual(await page.$$eval('#cv_pessoa option', (o) => o.map((x) => x.textContent)), ['Selecione fornecedor', 'Distribuidora Sul']);
  assert.deepEqual(await page.$$eval('#lm-modal-v28 label', (l) => l.map((x) => x.textContent)), ['Fornecedor', 'Descrição', 'Categoria', 'Valor (R$)',
    'Emissão', 'Competência', 'Vencimento', 'Nº documento', 'Forma de pagamento', 'Tipo de cobrança', 'Juros ao dia (%)', 'Multa (%)', 'Observação']);
  for (const [descricao, valor] of [['', '10'], ['   ', '10'], ['Aluguel', ''], ['Aluguel', '0'], ['Aluguel', '-5']]) {
    await fill(page, { cv_descricao: descricao, cv_valor: valor });
    assert.deepEqual(await dialogOf(page, () => page.click('#lm-fin-save')), ['alert', 'Informe descrição e valor.'], `${descricao}/${valor}`);
    assert.equal(await page.isVisible('#cv_descricao'), true);
  }
  assert.equal(sent.length, 0);

  await fill(page, { cv_descricao: ' Aluguel ', cv_valor: '0.01', cv_categoria: 'Ocupação', cv_juros: '0.033' });
  await page.selectOption('#cv_pessoa', String(supplier.id));
  await page.click('#lm-fin-save');
  await page.waitForSelector('.lm-titlebar h1:text-is("Financeiro")');
  assert.equal(await page.$('#lm-modal-v28'), null);
  assert.equal(sent.length, 1);
  assert.deepEqual(Object.keys(sent[0].body), ['unidade_id', 'tipo', 'descricao', 'categoria', 'valor', 'emissao', 'competencia', 'vencimento',
    'numero_documento', 'tipo_cobranca', 'forma_pagamento', 'taxa_juros_dia', 'multa_percentual', 'observacao', 'cliente_id', 'fornecedor_id', 'chave']);
  assert.deepEqual({ ...sent[0].body, chave: undefined }, {
    unidade_id: 1, tipo: 'DESPESA', descricao: 'Aluguel', categoria: 'Ocupação', valor: 0.01, emissao: '', competencia: '', vencimento: '',
    numero_documento: '', tipo_cobranca: '', forma_pagamento: '', taxa_juros_dia: 0.033, multa_percentual: 0, observacao: '',
    cliente_id: null, fornecedor_id: supplier.id, chave: undefined,
  });
  const [made] = await cloud(env, company, 'GET', '/financeiro-v28/contas?unidade_id=1&tipo=DESPESA&status=TODOS&busca=');
  assert.deepEqual([made.descricao, made.valor, made.contraparte, made.status], ['Aluguel', 0.01, 'Distribuidora Sul', 'ABERTO']);

  // Edited from the list: the form fills from the row, the update carries no key and every field.
  await openList(page, 'DESPESA');
  await act(page, made.id, 'Editar');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Editar Conta');
  assert.deepEqual(await page.evaluate(() => ['cv_pessoa', 'cv_descricao', 'cv_valor', 'cv_categoria', 'cv_juros'].map((id) => document.getElementById(id).value)),
    [String(supplier.id), 'Aluguel', '0.01', 'Ocupação', '0.033']);
  await fill(page, { cv_valor: '1500', cv_vencimento: daySP(5) });
  await page.click('#lm-fin-save');
  await page.waitForSelector('.lm-titlebar h1:text-is("Financeiro")');
  assert.equal(sent[1].method, 'PUT');
  assert.equal(sent[1].path, '/financeiro-v28/contas/' + made.id);
  assert.equal('chave' in sent[1].body, false);
  assert.deepEqual([sent[1].body.valor, sent[1].body.vencimento, sent[1].body.fornecedor_id], [1500, daySP(5), supplier.id]);
  assert.equal((await detail(env, company, made.id)).conta.valor, 1500);
});

test('the service refuses: its reason as an error notice, the form left open with what was typed', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const partly = await account(env, company, { descricao: 'Energia', valor: 50 });
  await settle(env, company, partly, 10);
  const paid = await account(env, company, { descricao: 'Internet', valor: 90 });
  await payOff(env, company, paid);
  await openList(page, 'DESPESA');

  // A settlement above the balance: the service's words, the typed amount still there.
  await act(page, partly, 'Baixa parcial');
  await fill(page, { bx_valor: '45', bx_obs: 'boleto' });
  const direct = await env.cloud.call('POST', `/financeiro-v28/contas/${partly}/baixa-parcial`, { token: company.token, body: { principal: 45, juros: 0, desconto: 0, observacao: '' } });
  assert.equal(direct.status, 422);
  assert.deepEqual(await nextToast(page, () => page.click('#lm-fin-baixa')), ['error', direct.json.detail]);
  assert.deepEqual([await page.inputValue('#bx_valor'), await page.inputValue('#bx_obs'), await page.isEnabled('#lm-fin-baixa')], ['45', 'boleto', true]);
  await page.click('.modalfoot >> text=Cancelar');

  // A paid account is not edited.
  await tick(page, partly, false);
  await act(page, paid, 'Editar');
  await fill(page, { cv_descricao: 'Internet fibra' });
  const [tone, message] = await nextToast(page, () => page.click('#lm-fin-save'));
  assert.equal(tone, 'error');
  assert.ok(message.length > 0);
  assert.equal(await page.inputValue('#cv_descricao'), 'Internet fibra');
  await page.click('.modalfoot >> text=Cancelar');

  // A partly settled account is not cancelled; the list stays as it was.
  await tick(page, paid, false);
  await tick(page, partly);
  page.lmAnswers.push(true);
  assert.deepEqual(await nextToast(page, () => toolbar(page, 'Cancelar conta')), ['error', 'Esta conta tem baixas registradas e não pode ser cancelada.']);
  assert.equal((await detail(env, company, partly)).conta.status, 'PARCIAL');
  assert.equal((await rowOf(page, partly)).Situação, 'Baixa parcial');
});

test('the situation label follows status and due date; Editar takes the upper ticked row; none ticked is refused', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const cases = [
    // [type, due in days (null: none), what happened, label]
    ['DESPESA', -1, null, 'Atrasada'],
    ['DESPESA', -1, 'parcial', 'Baixa parcial'],
    ['DESPESA', -1, 'cancelar', 'Cancelada'],
    ['DESPESA', 5, 'cancelar', 'Cancelada'],
    ['DESPESA', -1, 'quitar', 'Paga'],
    ['DESPESA', 0, null, 'Em aberto'],
    ['DESPESA', 3, null, 'Em aberto'],
    ['DESPESA', null, null, 'Em aberto'],
    ['RECEITA', -3, 'quitar', 'Recebida'],
    ['RECEITA', -3, null, 'Atrasada'],
    ['RECEITA', 2, 'parcial', 'Baixa parcial'],
  ];
  const made = [];
  for (const [i, [tipo, days, move]] of cases.entries()) {
    const id = await account(env, company, { tipo, descricao: 'Caso ' + i, valor: 40, vencimento: days === null ? '' : daySP(days) });
    if (move === 'parcial') await settle(env, company, id, 15);
    if (move === 'quitar') await payOff(env, company, id);
    if (move === 'cancelar') await cancel(env, company, id);
    made.push(id);
  }
  for (const tipo of ['DESPESA', 'RECEITA']) {
    await openList(page, tipo);
    for (const [i, c] of cases.entries()) {
      if (c[0] !== tipo) continue;
      assert.equal((await rowOf(page, made[i])).Situação, c[3], `case ${i}: ${JSON.stringify(c)}`);
    }
  }
  assert.equal(await page.getAttribute('#fv_busca', 'placeholder'), 'Buscar por cliente, descrição, documento ou vencimento');

  // Nothing ticked: refused, nothing opens.
  assert.deepEqual(await dialogOf(page, () => toolbar(page, 'Editar')), ['alert', 'Selecione uma conta.']);
  assert.equal(await page.$('#lm-modal-v28'), null);
  // Two ticked: the upper one in the list's order, whichever was ticked first.
  const listed = await page.evaluate(() => _finV28Rows.map((r) => r.id));
  await tick(page, listed[2]);
  await tick(page, listed[1]);
  await toolbar(page, 'Editar');
  await page.waitForSelector('#cv_descricao');
  assert.equal(await page.inputValue('#cv_descricao'), await page.evaluate((id) => _finV28Rows.find((r) => r.id === id).descricao, listed[1]));
  assert.deepEqual(await page.$$eval('#cv_pessoa option', (o) => o.map((x) => x.textContent)), ['Selecione cliente']);
});

test('a cancelled account stays listed as CANCELADO under the status filter', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const keep = await account(env, company, { descricao: 'Frete', valor: 70, vencimento: daySP(3) });
  const drop = await account(env, company, { descricao: 'Assinatura', valor: 25, vencimento: daySP(4) });
  await openList(page, 'DESPESA');
  const sent = sentWrites(page);

  // Declined: nothing sent.
  await tick(page, drop);
  page.lmAnswers.push(false);
  assert.deepEqual(await dialogOf(page, () => toolbar(page, 'Cancelar conta')), ['confirm', 'Cancelar esta conta? O lançamento ficará no histórico como CANCELADO.']);
  assert.equal(sent.length, 0);

  await redrawn(page, () => dialogOf(page, () => toolbar(page, 'Cancelar conta')));
  assert.deepEqual(sent.map((s) => [s.method, s.path]), [['POST', `/financeiro-v28/contas/${drop}/cancelar`]]);
  assert.equal((await rowOf(page, drop)).Situação, 'Cancelada');
  assert.deepEqual(await cards(page), { 'Em aberto': 'R$ 70,00', Vencido: 'R$ 0,00', 'A vencer': 'R$ 70,00', 'Pago/Recebido': 'R$ 0,00' });

  for (const [status, shown] of [['CANCELADO', [drop]], ['ABERTO', [keep]], ['TODOS', [keep, drop]]]) {
    await redrawn(page, () => page.selectOption('#fv_status', status));
    assert.deepEqual(await page.evaluate(() => _finV28Rows.map((r) => r.id)), shown, status);
    assert.equal(await page.inputValue('#fv_status'), status);
  }
  assert.equal((await detail(env, company, drop)).conta.status, 'CANCELADO');

  // The search is the service's, kept in its box.
  await page.fill('#fv_busca', 'frete');
  await redrawn(page, () => page.press('#fv_busca', 'Enter'));
  assert.deepEqual((await rows(page)).map((r) => r[3]), ['Frete']);
  assert.equal(await page.inputValue('#fv_busca'), 'frete');
});

test('a long list shows its first 500 rows, then the whole list 500 rows at a time, and the actions find rows not drawn yet', async (t) => {
  const { company, page } = await signedInPage(env, t);
  for (let i = 0; i < 4; i++) {
    await cloud(env, company, 'POST', '/financeiro-v28/parcelado', { unidade_id: 1, tipo: 'RECEITA', descricao: 'Mensalidade ' + i, valor: 3600, vencimento: daySP(1), parcelas: 300, periodicidade_dias: 1 });
  }
  // The whole list is held back: the first rows are there meanwhile, and a row ticked among
  // them is still ticked once the whole list has taken their place.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const whole = (url) => url.pathname === '/financeiro-v28/contas' && !url.searchParams.has('limite');
  await page.route(whole, async (route) => { await held; await route.fallback(); });
  await openList(page, 'RECEITA');
  const count = () => page.$$eval('.lm-fin-list tbody tr', (r) => r.length);
  assert.equal(await count(), 500);
  assert.equal(await page.textContent('.lm-fin-list caption'), 'Primeiros 500 registros • carregando os demais…');
  const first = await page.evaluate(() => _finV28Rows.map((r) => r.id));
  await tick(page, first[3]);
  release();
  await page.waitForSelector('.lm-table-more');
  await page.unroute(whole);
  assert.match(await page.textContent('.lm-fin-list caption'), /^1200 registros/);
  assert.deepEqual((await page.evaluate(() => _finV28Rows.map((r) => r.id))).slice(0, 500), first);
  assert.equal(await page.isChecked(`.lm-fin-list input[aria-label="Selecionar conta #${first[3]}"]`), true);
  await tick(page, first[3], false);
  assert.equal(await count(), 500);
  assert.match(await page.textContent('.lm-table-more'), /Mostrando 500 de 1200 registros/);
  assert.deepEqual(await cards(page), { 'Em aberto': 'R$ 14.400,00', Vencido: 'R$ 0,00', 'A vencer': 'R$ 14.400,00', 'Pago/Recebido': 'R$ 0,00' });
  await page.click('.lm-table-more button');
  assert.equal(await count(), 1000);
  await page.click('.lm-table-more button');
  assert.equal(await count(), 1200);
  assert.equal(await page.$('.lm-table-more'), null);
  const last = await page.evaluate(() => _finV28Rows.at(-1).id);
  await act(page, last, 'Baixa total');
  assert.deepEqual(await modalCards(page), { 'Valor original': 'R$ 12,00', Saldo: 'R$ 12,00', 'Dias em atraso': '0', 'Juros calculado': 'R$ 0,00' });
});

test('the ticked accounts are settled together, all or none', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const ids = [];
  for (const [i, valor] of [10, 20.5, 30].entries()) ids.push(await account(env, company, { tipo: 'RECEITA', descricao: 'Mensal ' + i, valor, vencimento: daySP(i) }));
  await openList(page, 'RECEITA');
  const button = () => page.click('#lm-fin-multi');
  assert.deepEqual(await dialogOf(page, button), ['alert', 'Selecione uma ou mais contas.']);

  await tick(page, ids[2]);
  await tick(page, ids[0]);
  let said;
  await redrawn(page, async () => { said = await dialogsOf(page, button, 2); });
  assert.deepEqual(said, [['confirm', 'Quitar 2 conta(s) selecionada(s)?'], ['alert', '2 conta(s) quitada(s).']]);
  assert.deepEqual((await rows(page)).map((r) => r[9]), ['Recebida', 'Em aberto', 'Recebida']);
  assert.deepEqual(await cards(page), { 'Em aberto': 'R$ 20,50', Vencido: 'R$ 0,00', 'A vencer': 'R$ 20,50', 'Pago/Recebido': 'R$ 40,00' });

  // One of them already paid: the service refuses the lot and the open one stays open.
  await tick(page, ids[0]);
  await tick(page, ids[1]);
  const [tone] = await nextToast(page, button);
  assert.equal(tone, 'error');
  assert.equal((await detail(env, company, ids[1])).conta.status, 'ABERTO');
});

test('failed reads: an account gone before its settlement form opens, and a list the service cannot give', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const gone = await account(env, company, { descricao: 'Apagada por outro usuário', valor: 30 });
  await openList(page, 'DESPESA');
  await cloud(env, company, 'DELETE', '/financeiro-v28/contas/' + gone);
  for (const action of ['Baixa parcial', 'Baixa total']) {
    await tick(page, gone);
    assert.deepEqual(await nextToast(page, () => toolbar(page, action)), ['error', 'Conta não encontrada.'], action);
    assert.equal(await page.$('#lm-modal-v28'), null, action);
    await tick(page, gone, false);
  }

  // The receivables were never read on this computer: with the service unreachable the screen is
  // the title bar and the reason.
  await stopCloud(env, t);
  await clickMenu(page, 'Financeiro', 'Contas a receber');
  await page.waitForSelector('.lm-titlebar h1:text-is("Contas a Receber")');
  await page.waitForSelector('#conteudo .notice.lm-error');
  assert.equal(await page.$('.lm-fin-list'), null);
  assert.equal(await page.textContent('#conteudo .notice.lm-error'),
    'Sem acesso ao servidor e sem cópia local deste conteúdo. Abra esta tela com conexão antes de utilizá-la offline.');
});
