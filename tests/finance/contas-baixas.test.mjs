// Settlements, the account's detail and the receipt in Chromium through the real host and the
// local cloud service: a settlement whose answer is lost and is sent again is recorded once; the
// detail and the receipt of the latest settlement on screen and on paper; an account of the older
// receivable type; the São Paulo day deciding "Atrasada"; an HTML payload shown as text everywhere.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast, setCloudClock } from '../lib/stack.mjs';
import { printFirstPage } from '../setup/helpers.mjs';
import { holdNextAnswer, companySql, q } from '../sales/counter.mjs';
import {
  plain, daySP, br, openList, redrawn, rowOf, cards, tick, toolbar, act, fill, dialogOf, modalCards, sentWrites,
  cloud, account, detail, settle, payOff, setClocks,
} from './contas-kit.mjs';

const env = useRealStack();

const squash = (text) => plain(text).replace(/\s+/g, '');

// The detail view of an account opened from the list.
async function openDetail(page, id) {
  await tick(page, id);
  await toolbar(page, 'Detalhes / Baixas');
  await page.waitForSelector(`.lm-titlebar h1:text-is("Conta #${id}")`);
}

const facts = (page) => page.$$eval('.lm-fin-facts > div', (ds) => ds.map((d) => d.textContent.replace(/\u00a0/g, ' ')));
const settlements = (page) => page.$$eval('#conteudo .neg-table tbody tr:not(.lm-empty-row)', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.replace(/\u00a0/g, ' '))));

function stubPrint(page) {
  return page.evaluate(() => { window.lmPrints = 0; window.print = () => { window.lmPrints++; }; });
}

test('a settlement whose answer was lost is sent again with the same key and recorded once', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const cases = [
    { action: 'Baixa parcial', route: 'baixa-parcial', typed: { bx_valor: '30', bx_obs: 'Pix' }, says: ['alert', 'Baixa registrada: R$ 30,00 | Saldo principal: R$ 50,00'], saldo: 50 },
    { action: 'Baixa total', route: 'quitar', typed: { bx_obs: 'Dinheiro' }, says: ['confirm', 'Conta quitada. Valor pago: R$ 80,00\n\nDeseja imprimir o recibo agora?'], saldo: 0 },
  ];
  for (const c of cases) {
    const id = await account(env, company, { descricao: c.action, valor: 80, vencimento: daySP(2) });
    await openList(page, 'DESPESA');
    const sent = sentWrites(page);
    await act(page, id, c.action);
    await fill(page, c.typed);
    const held = await holdNextAnswer(page, `/financeiro-v28/contas/${id}/${c.route}`);
    const notice = await nextToast(page, async () => {
      await page.click('#lm-fin-baixa');
      const reached = await held.reached;
      assert.ok(reached.status < 300, JSON.stringify(reached));
      held.release(true);
    });
    assert.deepEqual(notice, ['error', 'Esta operação exige conexão com o servidor. Confira se ela foi concluída antes de repetir.'], c.action);
    assert.equal(await page.isEnabled('#lm-fin-baixa'), true, 'the form stays open for another try');
    assert.equal(await page.inputValue('#bx_obs'), c.typed.bx_obs);

    page.lmAnswers.push(false);
    let said;
    await redrawn(page, async () => { said = await dialogOf(page, () => page.click('#lm-fin-baixa')); });
    assert.deepEqual(said.map(plain), c.says);
    assert.equal(sent.length, 2);
    assert.equal(sent[0].body.chave, sent[1].body.chave);
    const d = await detail(env, company, id);
    assert.equal(d.baixas.length, 1, c.action);
    assert.equal(d.saldo, c.saldo);
    await openDetail(page, id);
    assert.equal((await settlements(page)).length, 1, c.action);
  }
});

test('the detail view and the receipt of the latest settlement, on screen and on paper', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const supplier = await cloud(env, company, 'POST', '/fornecedores-v28', { nome: 'Distribuidora Sul' });
  const id = await account(env, company, {
    descricao: 'Compra de solventes', valor: 200, vencimento: daySP(-2), emissao: daySP(-30), competencia: daySP(-30).slice(0, 8) + '01',
    numero_documento: 'NF 889', fornecedor_id: supplier.id, categoria: 'Insumos', forma_pagamento: 'Boleto', tipo_cobranca: 'Bancária',
    taxa_juros_dia: 0.033, multa_percentual: 2, observacao: 'Entrega em duas vezes',
  });
  await settle(env, company, id, 120, { observacao: 'primeira parte' });
  await openList(page, 'DESPESA');
  assert.equal((await rowOf(page, id)).Fornecedor, 'Distribuidora Sul');
  await openDetail(page, id);
  assert.equal(await page.textContent('.lm-fin-detail h2'), 'Compra de solventes');
  assert.deepEqual(await facts(page), ['Fornecedor: Distribuidora Sul', 'Documento: NF 889', 'Emissão: ' + br(daySP(-30)),
    'Competência: ' + br(daySP(-30).slice(0, 8) + '01'), 'Vencimento: ' + br(daySP(-2)), 'Valor: R$ 200,00', 'Status: PARCIAL', 'Forma: Boleto',
    'Cobrança: Bancária', 'Categoria: Insumos', 'Juros/dia: 0.033%', 'Multa: 2.00%', 'Observação: Entrega em duas vezes']);
  assert.deepEqual(await page.$$eval('#conteudo .neg-table thead th', (h) => h.map((x) => x.textContent.replace(/\s*↕$/, ''))),
    ['Data baixa', 'Principal', 'Juros', 'Desconto', 'Pago', 'Usuário']);
  assert.deepEqual((await settlements(page)).map((r) => r.slice(1)), [['R$ 120,00', 'R$ 0,00', 'R$ 0,00', 'R$ 120,00', await page.evaluate(() => me.nome)]]);
  assert.deepEqual(await page.$$eval('#conteudo .actionbar button', (b) => b.map((x) => x.textContent)), ['Voltar', 'Imprimir recibo']);
  await page.click('#conteudo .actionbar >> text=Voltar');
  await page.waitForSelector('.lm-fin-list table');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Contas a Pagar');

  // Settled in full two days late: the service's interest and fine, a discount; yes to the receipt.
  await act(page, id, 'Baixa total');
  assert.deepEqual(await modalCards(page), { 'Valor original': 'R$ 200,00', Saldo: 'R$ 80,00', 'Dias em atraso': '2', 'Juros calculado': 'R$ 1,65' });
  assert.equal(plain(await page.textContent('.lm-fin-who')), 'Distribuidora Sul — Compra de solventes');
  assert.equal(await page.inputValue('#bx_juros'), '1.65');
  await fill(page, { bx_desconto: '0.65', bx_obs: 'pago no PIX' });
  await stubPrint(page);
  page.lmAnswers.push(true);
  await page.click('#lm-fin-baixa');
  await page.waitForSelector('.print-sheet.lm-receipt');
  await page.waitForFunction(() => window.lmPrints === 1);
  const shown = plain(await page.textContent('.print-sheet'));
  for (const part of [`Recibo de pagamento #${id}`, `Pagamento a Distribuidora Sul, referente à conta #${id}`, 'Compra de solventes', 'NF 889 / —',
    'Principal baixadoR$ 80,00', 'JurosR$ 1,65', 'DescontoR$ 0,65', 'Valor pagoR$ 81,00', 'Observação: pago no PIX']) {
    assert.ok(shown.includes(part), part);
  }
  assert.ok(!shown.includes('primeira parte'), 'the older settlement stays out');
  const printed = await printFirstPage(page);
  for (const part of [`Recibodepagamento#${id}`, 'PagamentoaDistribuidoraSul', 'R$81,00', 'pagonoPIX', 'Assinaturadorecebedor']) {
    assert.ok(squash(printed.raw).includes(part), part);
  }
  assert.ok(!printed.raw.includes('Imprimir recibo'));

  // The receipt's way back, then the detail with both settlements, newest first.
  await page.click('.actionbar.no-print >> text=Voltar');
  await page.waitForSelector('.lm-fin-list table');
  assert.equal((await rowOf(page, id)).Situação, 'Paga');
  await openDetail(page, id);
  assert.deepEqual((await settlements(page)).map((r) => r.slice(1, 5)), [['R$ 80,00', 'R$ 1,65', 'R$ 0,65', 'R$ 81,00'], ['R$ 120,00', 'R$ 0,00', 'R$ 0,00', 'R$ 120,00']]);
  await stubPrint(page);
  await page.click('#conteudo .actionbar >> text=Imprimir recibo');
  await page.waitForSelector('.print-sheet.lm-receipt');
  assert.ok(plain(await page.textContent('.print-sheet')).includes('Valor pagoR$ 81,00'));
  assert.deepEqual(page.lmErrors, []);
});

test('an HTML payload as supplier, description, document and notes shows as text on every screen and on paper', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const P = `<img src=x onerror=window.__pwned=1><script>window.__pwned=2</script>"'&`;
  // Document number and payment method hold 60 characters.
  const S = `<img src=x onerror=window.__pwned=3>"'&`;
  const supplier = await cloud(env, company, 'POST', '/fornecedores-v28', { nome: 'Forn ' + P });
  const id = await account(env, company, {
    descricao: 'Desc ' + P, numero_documento: 'Doc ' + S, fornecedor_id: supplier.id, categoria: 'Cat ' + P, forma_pagamento: 'Forma ' + S,
    observacao: 'Obs ' + P, valor: 60, vencimento: daySP(1),
  });
  await settle(env, company, id, 20, { observacao: 'Baixa ' + P });
  await openList(page, 'DESPESA');
  const row = await rowOf(page, id);
  assert.deepEqual([row.Fornecedor, row.Documento, row.Descrição, row.Categoria, row.Pagamento],
    ['Forn ' + P, 'Doc ' + S, 'Desc ' + P, 'Cat ' + P, 'Forma ' + S]);
  assert.ok(squash((await printFirstPage(page)).raw).includes(squash('Desc ' + P)), 'the list on paper');

  await act(page, id, 'Editar');
  assert.deepEqual(await page.evaluate(() => ['cv_descricao', 'cv_documento', 'cv_categoria', 'cv_forma', 'cv_obs'].map((f) => document.getElementById(f).value)),
    ['Desc ' + P, 'Doc ' + S, 'Cat ' + P, 'Forma ' + S, 'Obs ' + P]);
  assert.equal(await page.$eval('#cv_pessoa', (s) => s.selectedOptions[0].textContent), 'Forn ' + P);
  await page.click('.modalfoot >> text=Cancelar');
  for (const action of ['Baixa parcial', 'Baixa total']) {
    await act(page, id, action);
    assert.equal(plain(await page.textContent('.lm-fin-who')), `Forn ${P} — Desc ${P}`, action);
    await page.click('.modalfoot >> text=Cancelar');
    await tick(page, id, false);
  }

  await openDetail(page, id);
  assert.equal(await page.textContent('.lm-fin-detail h2'), 'Desc ' + P);
  const shown = await facts(page);
  for (const fact of ['Fornecedor: Forn ' + P, 'Documento: Doc ' + S, 'Observação: Obs ' + P]) assert.ok(shown.includes(fact), fact);
  assert.ok(squash((await printFirstPage(page)).raw).includes(squash('Desc ' + P)), 'the detail on paper');

  await stubPrint(page);
  await page.click('#conteudo .actionbar >> text=Imprimir recibo');
  await page.waitForSelector('.print-sheet.lm-receipt');
  const receipt = plain(await page.textContent('.print-sheet'));
  for (const part of [`Pagamento a Forn ${P}, referente`, 'Desc ' + P, `Doc ${S} / —`, 'Observação: Baixa ' + P]) assert.ok(receipt.includes(part), part);
  const paper = squash((await printFirstPage(page)).raw);
  for (const part of ['Forn ' + P, 'Baixa ' + P]) assert.ok(paper.includes(squash(part)), 'receipt on paper: ' + part);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$$eval('#conteudo img[src="x"], #conteudo script, #lm-modal-v28 img', (e) => e.length), 0);
  assert.deepEqual(page.lmErrors, []);
});

test('an account due on a São Paulo day is "Atrasada" from 00:00 there, not from 21:00 when the UTC date turns', async (t) => {
  const { company, page } = await signedInPage(env, t, { clock: true });
  t.after(() => setCloudClock(null));
  const due = daySP(-1);
  const id = await account(env, company, { descricao: 'Aluguel', valor: 900, vencimento: due });
  const cases = [
    [`${due}T23:30:00-03:00`, 'Em aberto', 'R$ 0,00', 'R$ 900,00'],
    [`${daySP(0)}T00:30:00-03:00`, 'Atrasada', 'R$ 900,00', 'R$ 0,00'],
  ];
  for (const [at, label, vencido, aVencer] of cases) {
    await setClocks(page, at);
    await openList(page, 'DESPESA');
    assert.equal((await rowOf(page, id)).Situação, label, at);
    const shown = await cards(page);
    assert.deepEqual([shown.Vencido, shown['A vencer']], [vencido, aVencer], at);
  }
});

test('an account stored with the older type RECEBER reads as a receivable in the detail and on the receipt', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const customer = await cloud(env, company, 'POST', '/clientes-v28', { nome: 'Maria Souza' });
  const id = await account(env, company, { tipo: 'RECEITA', cliente_id: customer.id, descricao: 'Serviço de 2023', valor: 45 });
  await payOff(env, company, id);
  // The service writes only RECEITA and DESPESA now; an older record is written as it was.
  companySql(env, company.tenant_schema, `PRAGMA ignore_check_constraints = ON; UPDATE financeiro_contas SET tipo = ${q('RECEBER')} WHERE id = ${id};`);
  assert.equal((await detail(env, company, id)).conta.tipo, 'RECEBER');

  await openList(page, 'DESPESA');
  await page.evaluate((n) => detalhesContaV28(n), id);
  await page.waitForSelector(`.lm-titlebar h1:text-is("Conta #${id}")`);
  assert.equal((await facts(page))[0], 'Cliente: Maria Souza');
  await stubPrint(page);
  await page.click('#conteudo .actionbar >> text=Imprimir recibo');
  await page.waitForSelector('.print-sheet.lm-receipt');
  const receipt = plain(await page.textContent('.print-sheet'));
  for (const part of [`Recibo de recebimento #${id}`, `Recebimento de Maria Souza, referente à conta #${id}`, 'Valor recebidoR$ 45,00']) {
    assert.ok(receipt.includes(part), part);
  }
  // Back to the receivables, the list of its type.
  await page.click('.actionbar.no-print >> text=Voltar');
  await page.waitForSelector('.lm-titlebar h1:text-is("Contas a Receber")');
});

test('a second press while a settlement is sent sends nothing; a list answering after the user left draws nothing', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const id = await account(env, company, { descricao: 'Telefone', valor: 120, vencimento: daySP(3) });
  await openList(page, 'DESPESA');
  const sent = sentWrites(page);
  await act(page, id, 'Baixa parcial');
  await fill(page, { bx_valor: '50' });
  const held = await holdNextAnswer(page, `/financeiro-v28/contas/${id}/baixa-parcial`);
  await page.click('#lm-fin-baixa');
  await held.reached;
  assert.equal(await page.evaluate(() => lmContas.busy), true);
  assert.equal(await page.isDisabled('#lm-fin-baixa'), true);
  await page.evaluate((n) => salvarBaixaParcialV28(n), id);
  let said;
  await redrawn(page, async () => { said = await dialogOf(page, () => held.release()); });
  assert.deepEqual(said.map(plain), ['alert', 'Baixa registrada: R$ 50,00 | Saldo principal: R$ 70,00']);
  assert.equal(sent.length, 1);
  assert.equal((await detail(env, company, id)).baixas.length, 1);

  // The list asked for again answers once the overview is open: the overview stays.
  const late = await holdNextAnswer(page, '/financeiro-v28/contas', 'GET');
  const reload = page.evaluate(() => contasV28('DESPESA', 'Contas a Pagar'));
  await late.reached;
  await page.evaluate(() => abrir('financeiro', 'Resumo financeiro'));
  await page.waitForSelector('.lm-titlebar h1:text-is("Financeiro")');
  late.release();
  await reload;
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Financeiro');
  assert.equal(await page.$('.lm-fin-list'), null);
});
