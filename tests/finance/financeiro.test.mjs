// The finance overview in Chromium through the real host and the real local cloud: its five
// totals against the accounts lists and the cash flow, the filters and the requests they send,
// the selection across reloads and slices, and the actions on the selected row.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, toasts, nextToast } from '../lib/stack.mjs';
import { holdNextAnswer } from '../sales/counter.mjs';
import {
  conta, parcelado, baixaParcial, quitar, detalhe, setClocks, open, openOverview, reloaded, cards, overviewRows, ids,
  selectRow, press, dialogsAfter, requestLog, nbsp,
} from './overview-kit.mjs';

const env = useRealStack();
const NOON = '2026-02-20T15:00:00Z';  // 12:00 in São Paulo

test('the five cards, the receivables list and the cash flow agree to the cent, with and without a period', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await setClocks(page, NOON);
  const tk = company.token;
  const [p1, p2, p3] = await parcelado(env, tk, { descricao: 'Venda parcelada', valor: 100, parcelas: 3, vencimento: '2026-01-10' });
  assert.deepEqual(await Promise.all([p1, p2, p3].map(async (id) => (await detalhe(env, tk, id)).conta.valor)), [33.33, 33.33, 33.34]);
  await baixaParcial(env, tk, p1, 10);
  await quitar(env, tk, p2, { juros: 1.5 });
  const aluguel = await conta(env, tk, { tipo: 'DESPESA', descricao: 'Aluguel', valor: 70, vencimento: '2026-01-15' });
  await baixaParcial(env, tk, aluguel, 20);

  await openOverview(page);
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Financeiro');
  assert.deepEqual(await cards(page), {
    'Receitas pagas': ['R$ 44,83', 'lm-fin-green'],
    'A receber': ['R$ 56,67', 'lm-fin-blue'],
    'Despesas pagas': ['R$ 20,00', 'lm-fin-red'],
    'A pagar': ['R$ 50,00', 'lm-fin-orange'],
    'Saldo realizado': ['R$ 24,83', 'lm-fin-green'],
  });
  assert.deepEqual((await overviewRows(page)).map((r) => [Number(r[1]), r[5], r[9]]),
    [[aluguel, 'R$ 70,00', 'PARCIAL'], [p3, 'R$ 33,34', 'ABERTO'], [p2, 'R$ 33,33', 'PAGO'], [p1, 'R$ 33,33', 'PARCIAL']]);

  // the receivables list's totals
  await open(page, 'receber', 'Contas a Receber', '.lm-fin-list');
  const listed = await cards(page);
  assert.equal(listed['Em aberto'][0], 'R$ 56,67');
  assert.equal(listed['Pago/Recebido'][0], 'R$ 44,83');

  // the cash flow, realised and projected, unbounded
  await open(page, 'fluxo', 'Fluxo de caixa', '#fluxo_total');
  assert.equal(nbsp(await page.textContent('#fluxo_total')), 'REALIZADO — Entradas: R$ 44,83 | Saídas: R$ 20,00 | Saldo: R$ 24,83');
  await page.selectOption('#fluxo_modo', 'PROJETADO');
  await reloadedFlow(page);
  assert.equal(nbsp(await page.textContent('#fluxo_total')), 'PROJETADO — Entradas: R$ 56,67 | Saídas: R$ 50,00 | Saldo: R$ 6,67');

  // A period: the paid cards count the settlements made in it, as the realised cash flow does.
  for (const [ini, fim, pagos] of [['2026-02-01', '2026-02-28', ['R$ 44,83', 'R$ 20,00', 'R$ 24,83']], ['2026-03-01', '2026-03-31', ['R$ 0,00', 'R$ 0,00', 'R$ 0,00']]]) {
    await openOverview(page);
    await page.fill('#fo_ini', ini);
    await page.fill('#fo_fim', fim);
    await reloaded(page, () => page.click('#conteudo .toolbar >> text=Filtrar período'));
    const c = await cards(page);
    assert.deepEqual([c['Receitas pagas'][0], c['Despesas pagas'][0], c['Saldo realizado'][0]], pagos, ini);
    await open(page, 'fluxo', 'Fluxo de caixa', '#fluxo_total');
    await page.fill('#fluxo_ini', ini);
    await page.fill('#fluxo_fim', fim);
    await reloadedFlow(page);
    assert.equal(nbsp(await page.textContent('#fluxo_total')), `REALIZADO — Entradas: ${pagos[0]} | Saídas: ${pagos[1]} | Saldo: ${pagos[2]}`, ini);
  }
  assert.deepEqual(page.lmErrors, []);
});

async function reloadedFlow(page) {
  await page.evaluate(() => { document.getElementById('fluxo_total').dataset.lmOld = '1'; });
  await page.click('#conteudo .toolbar >> text=Aplicar');
  await page.waitForFunction(() => { const el = document.getElementById('fluxo_total'); return el && !el.dataset.lmOld; });
}

test('TODOS merges both types by id, newest first; type, status and search go to the service', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const tk = company.token;
  const r1 = await conta(env, tk, { descricao: 'Mensalidade março', valor: 80, categoria: 'Mensal', emissao: '2026-02-05', vencimento: '2026-03-10' });
  const d1 = await conta(env, tk, { tipo: 'DESPESA', descricao: 'Conta de luz', valor: 45.9 });
  const r2 = await conta(env, tk, { descricao: 'Mensalidade abril', valor: 80, vencimento: '2026-04-10' });
  const d2 = await conta(env, tk, { tipo: 'DESPESA', descricao: 'Internet', valor: 99.9 });
  await baixaParcial(env, tk, r2, 30);
  await env.cloud.call('POST', `/financeiro-v28/contas/${d2}/cancelar`, { token: tk });

  const sent = requestLog(page, '/financeiro-v28/');
  await openOverview(page);
  assert.deepEqual(sent.sort(), [
    'GET /financeiro-v28/contas?unidade_id=1&tipo=DESPESA&status=TODOS&busca=&ordem=id&limite=500',
    'GET /financeiro-v28/contas?unidade_id=1&tipo=RECEITA&status=TODOS&busca=&ordem=id&limite=500',
    'GET /financeiro-v28/resumo?unidade_id=1&tipo=DESPESA',
    'GET /financeiro-v28/resumo?unidade_id=1&tipo=RECEITA',
  ]);
  assert.deepEqual(await ids(page), [d2, r2, d1, r1]);
  assert.deepEqual(await page.$$eval('#fo_tabela th', (h) => h.map((x) => x.textContent.replace(' ↕', '').trim())),
    ['', 'ID', 'Tipo', 'Descrição', 'Categoria', 'Valor', 'Emissão', 'Vencimento', 'Pagamento/Baixa', 'Status']);
  const rows = await overviewRows(page);
  assert.deepEqual(rows[3], ['○', String(r1), 'RECEITA', 'Mensalidade março', 'Mensal', 'R$ 80,00', '05/02/2026', '10/03/2026', '-', 'ABERTO']);
  // without an issue date the creation time stands in
  assert.match(rows[2][6], /^\d{2}\/\d{2}\/\d{4}( \d{2}:\d{2})?$/);
  assert.deepEqual([rows[0][2], rows[0][9]], ['DESPESA', 'CANCELADO']);
  assert.deepEqual(await page.$$eval('#fo_tipo option', (o) => o.map((x) => x.value)), ['TODOS', 'RECEITA', 'DESPESA']);
  assert.deepEqual(await page.$$eval('#fo_status option', (o) => o.map((x) => x.value)), ['TODOS', 'ABERTO', 'PARCIAL', 'PAGO', 'CANCELADO']);
  assert.equal(await page.getAttribute('#fo_busca', 'placeholder'), 'Buscar');
  assert.deepEqual(await page.$$eval('#conteudo .lm-fo-actions button', (b) => b.map((x) => x.textContent)),
    ['Nova conta', 'Marcar como pago', 'Editar', 'Excluir', 'Vencidos', 'Nova recorrência', 'Gerar recorrências', 'Imprimir relatório']);

  // Each filter reloads, one change at a time: the selects on change, the search through "Buscar".
  const cases = [
    [{ tipo: 'RECEITA' }, [r2, r1], 'tipo=RECEITA&status=TODOS&busca=&ordem=id&limite=500'],
    [{ tipo: 'DESPESA' }, [d2, d1], 'tipo=DESPESA&status=TODOS&busca=&ordem=id&limite=500'],
    [{ status: 'CANCELADO' }, [d2], 'tipo=DESPESA&status=CANCELADO&busca=&ordem=id&limite=500'],
    [{ tipo: 'TODOS' }, [d2], 'tipo=RECEITA&status=CANCELADO&busca=&ordem=id&limite=500'],
    [{ status: 'PARCIAL' }, [r2], 'tipo=RECEITA&status=PARCIAL&busca=&ordem=id&limite=500'],
    [{ status: 'TODOS' }, [d2, r2, d1, r1], 'tipo=DESPESA&status=TODOS&busca=&ordem=id&limite=500'],
    [{ busca: 'mensalidade' }, [r2, r1], 'tipo=RECEITA&status=TODOS&busca=mensalidade&ordem=id&limite=500'],
  ];
  for (const [change, expected, query] of cases) {
    sent.length = 0;
    await reloaded(page, async () => {
      if (change.tipo) await page.selectOption('#fo_tipo', change.tipo);
      if (change.status) await page.selectOption('#fo_status', change.status);
      if (change.busca) {
        await page.fill('#fo_busca', change.busca);
        await page.click('#conteudo .lm-fo-filters >> text=Buscar');
      }
    });
    assert.deepEqual(await ids(page), expected, JSON.stringify(change));
    assert.ok(sent.includes('GET /financeiro-v28/contas?unidade_id=1&' + query), `${JSON.stringify(change)}: ${sent}`);
  }
  assert.deepEqual(page.lmErrors, []);
});

test('the period: a reversed one is refused before sending; "Limpar período" keeps search, type and status', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await conta(env, company.token, { descricao: 'Mensalidade', valor: 10, vencimento: '2026-03-10' });
  await openOverview(page);
  const sent = requestLog(page, '/financeiro-v28/');
  await page.fill('#fo_busca', 'mensal');
  await page.fill('#fo_ini', '2026-03-31');
  await page.fill('#fo_fim', '2026-03-01');
  for (const refused of [() => page.click('text=Filtrar período'), () => page.selectOption('#fo_status', 'ABERTO'), () => page.click('#conteudo .lm-fo-filters >> text=Buscar')]) {
    const before = page.lmDialogs.length;
    await refused();
    assert.deepEqual(await dialogsAfter(page, before), [['alert', 'A data inicial não pode ser maior que a data final.']]);
  }
  assert.deepEqual(sent, []);
  assert.deepEqual(await page.$$eval('#fo_ini, #fo_fim', (i) => i.map((x) => x.value)), ['2026-03-31', '2026-03-01']);

  await page.fill('#fo_ini', '2026-03-01');
  await page.fill('#fo_fim', '2026-03-31');
  await reloaded(page, () => page.click('text=Filtrar período'));
  assert.deepEqual(sent.filter((s) => s.includes('tipo=RECEITA')).sort(), [
    'GET /financeiro-v28/contas?unidade_id=1&tipo=RECEITA&status=ABERTO&busca=mensal&data_inicial=2026-03-01&data_final=2026-03-31&ordem=id&limite=500',
    'GET /financeiro-v28/resumo?unidade_id=1&tipo=RECEITA&data_inicial=2026-03-01&data_final=2026-03-31',
  ]);

  await reloaded(page, () => page.selectOption('#fo_tipo', 'RECEITA'));
  sent.length = 0;
  await reloaded(page, () => page.click('text=Limpar período'));
  assert.deepEqual(sent.filter((s) => s.includes('tipo=RECEITA')).sort(), [
    'GET /financeiro-v28/contas?unidade_id=1&tipo=RECEITA&status=ABERTO&busca=mensal&ordem=id&limite=500',
    'GET /financeiro-v28/resumo?unidade_id=1&tipo=RECEITA',
  ]);
  assert.deepEqual(await page.$$eval('#fo_busca, #fo_tipo, #fo_status, #fo_ini, #fo_fim', (i) => i.map((x) => x.value)),
    ['mensal', 'RECEITA', 'ABERTO', '', '']);
  assert.equal((await ids(page)).length, 1);
});

test('the realised balance is red below zero and green at zero or more', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const tk = company.token;
  const receita = await conta(env, tk, { descricao: 'Serviço', valor: 50 });
  const despesa = await conta(env, tk, { tipo: 'DESPESA', descricao: 'Material', valor: 50 });
  const steps = [
    [null, 'R$ 0,00', 'lm-fin-green'],
    [() => baixaParcial(env, tk, despesa, 10), '-R$ 10,00', 'lm-fin-red'],
    [() => baixaParcial(env, tk, receita, 9.99), '-R$ 0,01', 'lm-fin-red'],
    [() => baixaParcial(env, tk, receita, 0.01), 'R$ 0,00', 'lm-fin-green'],
    [() => baixaParcial(env, tk, receita, 0.01), 'R$ 0,01', 'lm-fin-green'],
  ];
  await openOverview(page);
  for (const [step, shown, tone] of steps) {
    if (step) {
      await step();
      await reloaded(page, () => page.click('#conteudo .lm-fo-filters >> text=Buscar'));
    }
    assert.deepEqual((await cards(page))['Saldo realizado'], [shown, tone]);
  }
});

test('the selection: one row marked, kept by reloads and by the next slice, gone when the row is not listed', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const tk = company.token;
  // 1,080 accounts: more than a table draws at once
  const receitas = [...await parcelado(env, tk, { descricao: 'Lote A', valor: 3600, parcelas: 360 }), ...await parcelado(env, tk, { descricao: 'Lote B', valor: 3600, parcelas: 360 })];
  const despesas = await parcelado(env, tk, { tipo: 'DESPESA', descricao: 'Lote C', valor: 3600, parcelas: 360 });
  // The receivables are read whole only after the newest accounts of both types are drawn; the
  // payables' first answer held them all and is not asked for again.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const sent = requestLog(page, '/financeiro-v28/contas');
  const whole = (url) => url.pathname === '/financeiro-v28/contas' && !url.searchParams.has('limite');
  await page.route(whole, async (route) => { await held; await route.fallback(); });
  await openOverview(page);
  const marks = () => page.$$eval('#fo_tabela tbody tr', (rs) => rs.map((r) => [r.cells[0].textContent, Number(r.cells[1].textContent), r.classList.contains('lm-fo-sel')]));
  const newest = [...receitas, ...despesas].sort((a, b) => b - a).slice(0, 500);
  assert.deepEqual((await marks()).map(([, id]) => id), newest);
  assert.equal(await page.textContent('#fo_tabela caption'), 'Primeiros 500 registros • carregando os demais…');
  release();
  await page.waitForSelector('#fo_tabela .lm-table-more');
  await page.unroute(whole);
  assert.deepEqual(sent.filter((s) => !s.includes('limite=')), ['GET /financeiro-v28/contas?unidade_id=1&tipo=RECEITA&status=TODOS&busca=']);
  assert.deepEqual((await marks()).map(([, id]) => id), newest);

  let before = page.lmDialogs.length;
  await press(page, 'Editar');
  assert.deepEqual(await dialogsAfter(page, before), [['alert', 'Selecione um lançamento.']]);

  let drawn = await marks();
  assert.equal(drawn.length, 500);
  assert.equal(await page.textContent('#fo_tabela .lm-table-more span'), 'Mostrando 500 de 1080 registros');
  const chosen = despesas[200];  // the highest ids come first: it is in the first slice
  await selectRow(page, chosen);
  drawn = await marks();
  assert.deepEqual(drawn.filter(([m]) => m === '●'), [['●', chosen, true]]);
  assert.ok(drawn.filter(([, id]) => id !== chosen).every(([m, , sel]) => m === '○' && !sel));
  const background = await page.$eval('#fo_tabela tr.lm-fo-sel td', (td) => getComputedStyle(td).backgroundColor);
  assert.notEqual(background, 'rgba(0, 0, 0, 0)');

  // a later choice in the next slice, after a reload
  await reloaded(page, () => page.click('#conteudo .lm-fo-filters >> text=Buscar'));
  assert.deepEqual((await marks()).filter(([m]) => m === '●'), [['●', chosen, true]]);
  await page.click('#fo_tabela .lm-table-more button');
  drawn = await marks();
  assert.equal(drawn.length, 1000);
  assert.deepEqual(drawn.filter(([m]) => m === '●'), [['●', chosen, true]]);
  const later = receitas[100];
  assert.ok(drawn.slice(500).some(([, id]) => id === later));
  await selectRow(page, later);
  await page.click('#fo_tabela .lm-table-more button');
  drawn = await marks();
  assert.equal(drawn.length, 1080);
  assert.deepEqual(drawn.filter(([m]) => m === '●'), [['●', later, true]]);

  // Filtered out, the row is no longer selected, and stays unselected when listed again.
  await reloaded(page, () => page.selectOption('#fo_tipo', 'DESPESA'));
  assert.equal(await page.evaluate(() => _foSel), null);
  before = page.lmDialogs.length;
  await press(page, 'Excluir');
  assert.deepEqual(await dialogsAfter(page, before), [['alert', 'Selecione um lançamento.']]);
  await reloaded(page, () => page.selectOption('#fo_tipo', 'TODOS'));
  assert.deepEqual((await marks()).filter(([m]) => m === '●'), []);
  assert.deepEqual(page.lmErrors, []);
});

test('"Marcar como pago": nothing for a paid row; a partly settled row opens the full settlement of the rest', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const tk = company.token;
  const pago = await conta(env, tk, { descricao: 'Já paga', valor: 20 });
  await quitar(env, tk, pago);
  const parcial = await conta(env, tk, { tipo: 'DESPESA', descricao: 'Fornecedor de papel', valor: 100 });
  await baixaParcial(env, tk, parcial, 35.5);
  await openOverview(page);
  const sent = requestLog(page, '/financeiro-v28/');

  await selectRow(page, pago);
  await press(page, 'Marcar como pago');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  assert.deepEqual(sent, []);
  assert.equal(await page.$('#lm-modal-v28'), null);

  await selectRow(page, parcial);
  await press(page, 'Marcar como pago');
  await page.waitForSelector('#lm-modal-v28 >> text=Confirmar baixa total');
  assert.deepEqual(sent, [`GET /financeiro-v28/contas/${parcial}`]);
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Baixa total');
  const modal = nbsp(await page.textContent('#lm-modal-v28'));
  assert.ok(modal.includes('Fornecedor de papel') && modal.includes('R$ 64,50'), modal);
  assert.deepEqual(await page.evaluate(() => [_finV28Tipo, _finV28Rows === _finOverviewRows]), ['DESPESA', true]);

  page.lmAnswers.push(false);  // no receipt: the payables list follows
  await page.click('#lm-modal-v28 >> text=Confirmar baixa total');
  await page.waitForSelector('.lm-fin-list');
  assert.match(page.lmDialogs.at(-1)[1], /^Conta quitada\. Valor pago: R\$\s64,50\n\nDeseja imprimir o recibo agora\?$/);
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Contas a Pagar');
  const d = await detalhe(env, tk, parcial);
  assert.deepEqual([d.conta.status, d.saldo, d.baixas.length], ['PAGO', 0, 2]);
  assert.deepEqual(page.lmErrors, []);
});

test('"Excluir" asks first, deletes and clears the selection; a refusal is shown and keeps the row', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const tk = company.token;
  const livre = await conta(env, tk, { descricao: 'Lançada por engano', valor: 12 });
  const comBaixa = await conta(env, tk, { descricao: 'Com baixa', valor: 12 });
  await baixaParcial(env, tk, comBaixa, 2);
  await openOverview(page);
  const sent = requestLog(page, '/financeiro-v28/contas/');

  await selectRow(page, livre);
  page.lmAnswers.push(false);
  let before = page.lmDialogs.length;
  await press(page, 'Excluir');
  assert.deepEqual(await dialogsAfter(page, before), [['confirm', 'Excluir este lançamento financeiro?']]);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  assert.deepEqual(sent, []);
  assert.deepEqual(await ids(page), [comBaixa, livre]);

  await reloaded(page, () => press(page, 'Excluir'));
  assert.deepEqual(sent, [`DELETE /financeiro-v28/contas/${livre}`]);
  assert.deepEqual(await ids(page), [comBaixa]);
  assert.equal(await page.evaluate(() => _foSel), null);
  assert.equal((await env.cloud.call('GET', `/financeiro-v28/contas/${livre}`, { token: tk })).status, 404);

  await selectRow(page, comBaixa);
  const [tone, message] = await nextToast(page, () => press(page, 'Excluir'));
  assert.deepEqual([tone, message], ['error', 'Esta conta tem baixas registradas e não pode ser excluída.']);
  assert.deepEqual(await ids(page), [comBaixa]);
  assert.equal(await page.evaluate(() => _foSel), comBaixa);
  assert.equal(await page.$eval('#fo_excluir', (b) => b.disabled), false);
});

test('"Nova conta" opens a new payable and "Editar" the selected row; saving shows the overview again', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const tk = company.token;
  const receita = await conta(env, tk, { descricao: 'Consultoria', valor: 300, categoria: 'Serviços' });
  await openOverview(page);
  await reloaded(page, () => page.selectOption('#fo_tipo', 'RECEITA'));

  await press(page, 'Nova conta');
  await page.waitForSelector('#cv_descricao');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Nova Conta');
  assert.equal(await page.textContent('label[for="cv_pessoa"]'), 'Fornecedor');
  await page.fill('#cv_descricao', 'Compra de embalagens');
  await page.fill('#cv_valor', '42.5');
  await reloaded(page, () => page.click('#lm-fin-save'));
  assert.equal(await page.$('#lm-modal-v28'), null);
  assert.equal(await page.$eval('#fo_tipo', (s) => s.value), 'RECEITA', 'the filters on screen stay');
  await reloaded(page, () => page.selectOption('#fo_tipo', 'DESPESA'));
  const [nova] = await overviewRows(page);
  assert.deepEqual([nova[2], nova[3], nova[5]], ['DESPESA', 'Compra de embalagens', 'R$ 42,50']);

  await reloaded(page, () => page.selectOption('#fo_tipo', 'TODOS'));
  await selectRow(page, receita);
  await press(page, 'Editar');
  await page.waitForSelector('#cv_descricao');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Editar Conta');
  assert.equal(await page.textContent('label[for="cv_pessoa"]'), 'Cliente');
  assert.equal(await page.inputValue('#cv_descricao'), 'Consultoria');
  await page.fill('#cv_descricao', 'Consultoria mensal');
  await reloaded(page, () => page.click('#lm-fin-save'));
  const edited = (await overviewRows(page)).find((r) => Number(r[1]) === receita);
  assert.deepEqual([edited[2], edited[3], edited[0]], ['RECEITA', 'Consultoria mensal', '●']);
  assert.equal((await detalhe(env, tk, receita)).conta.tipo, 'RECEITA');
  assert.deepEqual(page.lmErrors, []);
});

test('recurring accounts: defined in "Nova conta recorrente", generated up to the date answered, never twice', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await setClocks(page, NOON);
  await openOverview(page);
  const sent = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (r.method() === 'POST' && url.pathname.startsWith('/financeiro-v28/')) sent.push([url.pathname + url.search, r.postDataJSON()]);
  });

  await press(page, 'Nova recorrência');
  await page.waitForSelector('#rec_descricao');
  assert.equal(await page.textContent('#lm-modal-v28 h3'), 'Nova conta recorrente');
  assert.deepEqual(await page.$$eval('#lm-modal-v28 label', (l) => l.map((x) => x.textContent.trim())),
    ['Tipo', 'Descrição', 'Valor', 'Primeira competência', 'Dia do vencimento', 'Repetir a cada N meses', 'Categoria', 'Documento', 'Juros ao dia (%)', 'Tipo de cobrança', 'Observação']);
  assert.deepEqual(await page.$$eval('#rec_tipo, #rec_competencia, #rec_dia, #rec_periodo', (i) => i.map((x) => x.value)), ['DESPESA', '2026-02-01', '10', '1']);
  await page.fill('#rec_descricao', 'Aluguel da loja');
  // the service's refusal leaves the form open with its input
  assert.deepEqual(await nextToast(page, () => page.click('text=Salvar recorrência')), ['error', 'Informe um valor maior que zero, com até duas casas decimais.']);
  assert.equal(await page.inputValue('#rec_descricao'), 'Aluguel da loja');
  sent.length = 0;
  await page.fill('#rec_valor', '1500');
  await page.fill('#rec_dia', '5');
  await page.fill('#rec_categoria', 'Ocupação');
  let before = page.lmDialogs.length;
  await page.click('text=Salvar recorrência');
  assert.deepEqual(await dialogsAfter(page, before), [['alert', 'Recorrência salva com sucesso.']]);
  await page.waitForSelector('#lm-modal-v28', { state: 'detached' });
  assert.equal(sent.length, 1);
  const [path, { chave, ...body }] = sent[0];
  assert.equal(path, '/financeiro-v28/recorrente');
  assert.match(chave, /^[0-9a-f-]{36}$/);
  assert.deepEqual(body, {
    unidade_id: 1, tipo: 'DESPESA', descricao: 'Aluguel da loja', valor: 1500, primeira_competencia: '2026-02-01', vencimento: '',
    dia_vencimento: 5, periodicidade_meses: 1, categoria: 'Ocupação', numero_documento: '', taxa_juros_dia: 0, tipo_cobranca: '', observacao: '',
  });
  sent.length = 0;

  // Cancelled or emptied, the prompt sends nothing; it offers today in São Paulo.
  for (const answer of [null, '', '   ']) {
    before = page.lmDialogs.length;
    page.lmAnswers.push(answer);
    await press(page, 'Gerar recorrências');
    assert.deepEqual(await dialogsAfter(page, before), [['prompt', 'Gerar lançamentos até (AAAA-MM-DD):']]);
  }
  assert.equal(await page.evaluate(() => new Promise((resolve) => {
    const original = window.prompt;
    window.prompt = (message, value) => { window.prompt = original; resolve(value); return null; };
    financeiroGerarRecorrenciasV28();
  })), '2026-02-20');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  assert.deepEqual(sent, []);

  for (const [limit, count] of [['2026-04-30', 3], ['2026-04-30', 0], ['2026-05-31', 1]]) {
    before = page.lmDialogs.length;
    page.lmAnswers.push(limit);
    await reloaded(page, () => press(page, 'Gerar recorrências'));
    assert.deepEqual((await dialogsAfter(page, before, 2))[1], ['alert', `${count} lançamento(s) recorrente(s) gerado(s).`], limit);
    assert.deepEqual(sent.at(-1), ['/financeiro-v28/recorrencias/gerar?unidade_id=1&data_limite=' + limit, null]);
  }
  const rows = await overviewRows(page);
  assert.deepEqual(rows.map((r) => [r[2], r[3], r[5], r[7]]), [
    ['DESPESA', 'Aluguel da loja', 'R$ 1.500,00', '05/05/2026'],
    ['DESPESA', 'Aluguel da loja', 'R$ 1.500,00', '05/04/2026'],
    ['DESPESA', 'Aluguel da loja', 'R$ 1.500,00', '05/03/2026'],
    ['DESPESA', 'Aluguel da loja', 'R$ 1.500,00', '05/02/2026'],
  ]);
  assert.deepEqual(await toasts(page).then((ts) => ts.filter(([tone]) => tone === 'error')),
    [['error', 'Informe um valor maior que zero, com até duas casas decimais.']], 'no error but the refusal above');
  assert.deepEqual(page.lmErrors, []);
});

test('one write at a time, and an overview answer overtaken by a newer load is dropped', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const tk = company.token;
  const receita = await conta(env, tk, { descricao: 'Receita', valor: 5 });
  const despesa = await conta(env, tk, { tipo: 'DESPESA', descricao: 'Despesa', valor: 5 });
  await openOverview(page);
  const deletes = requestLog(page, '/financeiro-v28/');

  // While the delete's answer is held, neither a second delete nor a generation asks or sends.
  const deleting = await holdNextAnswer(page, `/financeiro-v28/contas/${despesa}`, 'DELETE');
  await selectRow(page, despesa);
  await press(page, 'Excluir');
  await deleting.reached;
  assert.equal(await page.$eval('#fo_excluir', (b) => b.disabled), true);
  const before = page.lmDialogs.length;
  await page.evaluate(() => Promise.all([financeiroOverviewAcao('excluir'), financeiroGerarRecorrenciasV28()]));
  assert.equal(page.lmDialogs.length, before);
  await reloaded(page, () => deleting.release());
  assert.deepEqual(deletes.filter((r) => !r.startsWith('GET')), [`DELETE /financeiro-v28/contas/${despesa}`]);
  assert.deepEqual(await ids(page), [receita]);

  // A reload whose answer comes after a newer one's draws nothing.
  const slow = await holdNextAnswer(page, '/financeiro-v28/contas', 'GET');
  await page.selectOption('#fo_tipo', 'DESPESA');
  await slow.reached;
  await reloaded(page, () => page.selectOption('#fo_tipo', 'RECEITA'));
  slow.release();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  assert.deepEqual([await page.$eval('#fo_tipo', (s) => s.value), await ids(page)], ['RECEITA', [receita]]);
  assert.deepEqual(page.lmErrors, []);
});
