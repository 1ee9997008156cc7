// The stock screens in Chromium through the real host and the real local cloud: the movement
// journal, the inventory count, critical stock and the valuation, and how their figures agree
// with the journal after sales at the counter, online and delivered from the outbox.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, toasts, toastTexts } from '../lib/stack.mjs';
import { until, badge } from '../lib/offline.mjs';
import { counterCompany, counterPage, companySql, q, openCash, scan, pay, stopCloud, cloudCall } from '../sales/counter.mjs';
import { printFirstPage } from '../setup/helpers.mjs';
import { open, recordRequests, tableRows, redrawn, clickForDialogs, stockOf, nbsp, countRow, informCount } from './estoque-kit.mjs';

const env = useRealStack();
const SUGAR = 2;           // "Açúcar Cristal 1 kg", ACU1K, 60 in each unit's warehouse, cost 3.80, price 5.49
const SUGAR_CODE = '7896005800026';
const RICE = 3;            // "Arroz Agulhinha Tipo 1 5 kg", ARR5K, 25, cost 21.50
const COFFEE = 1;          // "Café Torrado e Moído 500 g", CAF500, 40

test('the journal sends its filters literally and lists an adjustment and a counter sale', async (t) => {
  const co = await counterCompany(env);
  await openCash(env, co.token, { valor: 50 });
  const adj = await cloudCall(env, 'POST', '/estoque/ajuste', co.token,
    { unidade_id: 1, deposito_id: 1, produto_id: SUGAR, quantidade: 4.5, tipo: 'ENTRADA', observacao: 'Chegada' });
  assert.equal(adj.status, 201);
  const page = await counterPage(env, t, { token: co.token });
  await scan(page, SUGAR_CODE);
  await pay(page, { recebido: 10 });
  await page.waitForSelector('.lm-sale-doc');
  const saleId = (await page.textContent('.lm-titlebar h1')).replace('Venda #', '');

  const sent = recordRequests(page, '/estoque-v28/movimentos');
  await open(page, 'estoque', 'Movimentações de estoque', '#mov_lista table');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Movimentações de Estoque');
  assert.equal(await page.getAttribute('#mov_busca', 'placeholder'), 'Buscar produto, código ou origem');
  assert.deepEqual(await page.$$eval('#mov_tipo option', (o) => o.map((x) => x.textContent)), ['TODOS', 'ENTRADA', 'SAIDA']);
  assert.deepEqual(await page.$$eval('#mov_origem option', (o) => o.map((x) => x.textContent)), ['TODAS', 'AJUSTE MANUAL', 'SALDO INICIAL', 'VENDA']);
  assert.equal(await page.$eval('#mov_deposito option', (o) => o.textContent), 'Todos os depósitos');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].toString(), 'unidade_id=1&busca=&tipo=TODOS&origem=TODAS&data_ini=&data_fim=');

  const rows = await tableRows(page, '#mov_lista');
  assert.equal(await page.textContent('#mov_total'), `${rows.length} movimentação(ões)`);
  assert.equal(rows.length, 12 + 2);  // the opening stock of the twelve products, the entry and the sale
  assert.deepEqual(await page.$$eval('#mov_lista th', (h) => h.map((x) => x.textContent.replace(' ↕', ''))),
    ['ID', 'Data', 'Produto', 'Código', 'Tipo', 'Qtd.', 'Origem', 'Depósito', 'Ref.']);
  const [sale, entry] = rows;  // newest first
  assert.deepEqual(sale.slice(2, 7), ['Açúcar Cristal 1 kg', 'ACU1K', 'SAIDA', '1', 'VENDA']);
  assert.equal(sale[8], saleId);
  assert.deepEqual(entry.slice(2, 7), ['Açúcar Cristal 1 kg', 'ACU1K', 'ENTRADA', '4.5', 'AJUSTE MANUAL']);
  assert.match(entry[1], /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}-03:00$/);  // as the service sends it

  // Typing does not reload; "Buscar" sends what stands, the warehouse only when chosen.
  await page.fill('#mov_busca', 'açúcar');
  await page.selectOption('#mov_tipo', 'SAIDA');
  await page.selectOption('#mov_origem', 'VENDA');
  await page.selectOption('#mov_deposito', '1');
  await page.fill('#mov_ini', '2020-01-01');
  assert.equal(sent.length, 1);
  await redrawn(page, '#mov_lista', () => page.click('#conteudo .toolbar >> text=Buscar'));
  assert.equal(sent[1].toString(), 'unidade_id=1&busca=a%C3%A7%C3%BAcar&tipo=SAIDA&origem=VENDA&data_ini=2020-01-01&data_fim=&deposito_id=1');
  assert.deepEqual((await tableRows(page, '#mov_lista')).map((r) => r[0]), [sale[0]]);
  assert.equal(await page.textContent('#mov_total'), '1 movimentação(ões)');

  // A refused reload keeps the table and says why.
  await page.fill('#mov_fim', '2019-01-01');
  await page.evaluate(() => { document.getElementById('mov_fim').type = 'text'; document.getElementById('mov_fim').value = '01/01/2019'; });
  await page.click('#conteudo .toolbar >> text=Buscar');
  await until(async () => (await toastTexts(page)).includes('Data inválida: use o formato AAAA-MM-DD.'), { what: 'the refusal' });
  assert.equal(await page.textContent('#mov_total'), '1 movimentação(ões)');
  assert.deepEqual(page.lmErrors, []);
});

test('the count: comma decimals, counts per warehouse, only differences sent, balances agree, the sheet printed', async (t) => {
  const { company: co, page } = await signedInPage(env, t);
  const tenant = co.tenant_schema;
  companySql(env, tenant, "INSERT INTO depositos (nome, unidade_id) VALUES ('Depósito B', 1);");
  const warehouseB = Number(companySql(env, tenant, "SELECT id FROM depositos WHERE nome = 'Depósito B'").trim());
  const sent = recordRequests(page, '/inventario/aplicar');
  await open(page, 'inventario', 'Inventário / Conferência', '#inv_tabela table');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Inventário / Conferência de Estoque');
  assert.match(await page.textContent('#conteudo'), /Compare o saldo do sistema com a contagem física e aplique somente as diferenças\./);
  assert.equal(await page.$eval('#inv_deposito', (s) => s.value), '1');
  assert.equal((await tableRows(page, '#inv_tabela')).length, 12);

  const row = (id) => countRow(page, id);
  const select = (id) => page.click(`#inv_tabela [data-inv-id="${id}"]`);
  const inform = (answer, dialogs) => informCount(page, answer, dialogs);

  page.lmDialogs.length = 0;
  await inform('1');
  assert.deepEqual(page.lmDialogs, [['alert', 'Selecione um produto.']]);

  await select(SUGAR);
  assert.equal((await row(SUGAR))[0], '●');
  assert.equal((await row(RICE))[0], '○');
  await inform('55,5');
  assert.deepEqual((await row(SUGAR)).slice(4), ['60', '55.5', '-4.500', '0']);
  assert.deepEqual(page.lmDialogs.at(-1), ['prompt', 'Quantidade física contada:']);
  for (const bad of ['abc', '-1', '', '1,0005']) {
    await inform(bad, 2);
    assert.deepEqual(page.lmDialogs.at(-1), ['alert', 'Quantidade inválida.'], bad);
  }
  assert.equal((await row(SUGAR))[5], '55.5');
  await inform(null);  // cancelled: nothing changes
  assert.equal((await row(SUGAR))[5], '55.5');
  await select(RICE);
  await inform('0');
  await select(COFFEE);
  await inform('40');
  assert.deepEqual((await row(RICE)).slice(4, 7), ['25', '0', '-25.000']);
  assert.deepEqual((await row(COFFEE)).slice(4, 7), ['40', '40', '0.000']);

  // The search filters while typing, by name or code, case aside.
  await page.fill('#inv_busca', 'arr5');
  assert.deepEqual((await tableRows(page, '#inv_tabela')).map((r) => r[1]), [String(RICE)]);
  await page.fill('#inv_busca', '');

  // Warehouse B keeps its own counts; A's stay on screen when A is chosen again.
  await page.selectOption('#inv_deposito', String(warehouseB));
  assert.deepEqual((await row(SUGAR)).slice(4, 7), ['0', '', '']);
  await select(SUGAR);
  await inform('2,25');
  await page.selectOption('#inv_deposito', '1');
  assert.equal((await row(SUGAR))[5], '55.5');
  await page.selectOption('#inv_deposito', String(warehouseB));

  // The sheet of B, printed: the page comes back as it was.
  await page.evaluate(() => { window.__sheets = []; window.print = () => window.__sheets.push(document.getElementById('conteudo').innerHTML); });
  await page.click('text=Imprimir folha de conferência');
  await page.waitForFunction(() => window.__sheets.length === 1);
  assert.equal(await page.$eval('#inv_deposito', (s) => s.value), String(warehouseB));
  assert.equal((await row(SUGAR))[5], '2.25');

  // Finalising B sends only B's difference, as a counted quantity.
  page.lmDialogs.length = 0;
  await redrawn(page, '#inv_tabela', () => page.click('text=FINALIZAR INVENTÁRIO'));
  assert.deepEqual(page.lmDialogs, [['confirm', 'Finalizar o inventário e aplicar 1 ajuste(s)?'], ['alert', '1 item(ns) ajustado(s).']]);
  assert.deepEqual(sent, [{ unidade_id: 1, observacao: 'Inventário / Conferência',
    itens: [{ produto_id: SUGAR, deposito_id: warehouseB, quantidade_contada: 2.25 }] }]);
  assert.equal(await stockOf(env, co.token, SUGAR, warehouseB), 2.25);
  assert.equal(await stockOf(env, co.token, SUGAR, 1), 60);
  // opened afresh: every count gone
  assert.equal(await page.$eval('#inv_deposito', (s) => s.value), '1');
  assert.equal((await row(SUGAR))[5], '');

  // In A: a count of 0 against 25 is sent, a count equal to the balance is not.
  for (const [id, typed] of [[SUGAR, '55,5'], [RICE, '0'], [COFFEE, '40']]) {
    await select(id);
    await inform(typed);
  }
  page.lmDialogs.length = 0;
  await redrawn(page, '#inv_tabela', () => page.click('text=FINALIZAR INVENTÁRIO'));
  assert.deepEqual(page.lmDialogs, [['confirm', 'Finalizar o inventário e aplicar 2 ajuste(s)?'], ['alert', '2 item(ns) ajustado(s).']]);
  assert.deepEqual(sent[1].itens.sort((a, b) => a.produto_id - b.produto_id), [{ produto_id: SUGAR, deposito_id: 1, quantidade_contada: 55.5 },
    { produto_id: RICE, deposito_id: 1, quantidade_contada: 0 }]);
  assert.equal(await stockOf(env, co.token, SUGAR), 55.5);
  assert.equal(await stockOf(env, co.token, RICE), 0);
  assert.deepEqual((await row(SUGAR)).slice(4, 6), ['55.5', '']);
  const journal = await cloudCall(env, 'GET', '/estoque-v28/movimentos?unidade_id=1&origem=INVENT%C3%81RIO', co.token);
  assert.deepEqual(journal.json.map((m) => [m.codigo, m.tipo, m.quantidade]).sort(),
    [['ACU1K', 'ENTRADA', 2.25], ['ACU1K', 'SAIDA', 4.5], ['ARR5K', 'SAIDA', 25]]);

  // "Usar saldo do sistema como contagem" leaves no difference; "Limpar contagens" clears them.
  page.lmDialogs.length = 0;
  await page.click('text=Usar saldo do sistema como contagem');
  assert.equal((await row(COFFEE))[5], '40');
  await clickForDialogs(page, 'text=FINALIZAR INVENTÁRIO');
  assert.deepEqual(page.lmDialogs, [['alert', 'Nenhuma diferença de contagem foi informada.']]);
  await page.click('text=Limpar contagens');
  assert.deepEqual((await tableRows(page, '#inv_tabela')).map((r) => r[5]), Array(12).fill(''));
  assert.equal(sent.length, 2);

  // The sheet printed to PDF and read back: its header, warehouse and blank lines.
  const [sheet] = await page.evaluate(() => window.__sheets);
  await page.evaluate((html) => { document.getElementById('conteudo').innerHTML = html; }, sheet);
  const printed = await printFirstPage(page);
  const text = nbsp(printed.raw);
  assert.match(text, /FOLHA DE CONFERÊNCIA DE ESTOQUE/);
  assert.match(text, /Depósito: Depósito B/);
  assert.match(text, /Contagem física/);
  assert.match(text, /Açúcar Cristal 1 kg/);
  assert.match(text, /__________/);
  assert.match(text, new RegExp(co.nome));  // the company's identity header
  assert.deepEqual(page.lmErrors, []);
});

test('a unit without warehouses shows an empty count and finalising finds no difference', async (t) => {
  const { company: co, page } = await signedInPage(env, t);
  companySql(env, co.tenant_schema, 'UPDATE depositos SET ativo = 0 WHERE unidade_id = 1;');
  await open(page, 'inventario', 'Inventário / Conferência', '#inv_tabela table');
  assert.deepEqual(await tableRows(page, '#inv_tabela'), []);
  page.lmDialogs.length = 0;
  await clickForDialogs(page, 'text=FINALIZAR INVENTÁRIO');
  assert.deepEqual(page.lmDialogs, [['alert', 'Nenhuma diferença de contagem foi informada.']]);
});

test('a finalisation that fails keeps the counts and says why; sent again it applies once', async (t) => {
  const { company: co, page } = await signedInPage(env, t);
  await open(page, 'inventario', 'Inventário / Conferência', '#inv_tabela table');
  await page.click(`#inv_tabela [data-inv-id="${SUGAR}"]`);
  page.lmAnswers.push('57');
  await clickForDialogs(page, 'text=Informar contagem');
  const startCloud = await stopCloud(env, t);
  page.lmDialogs.length = 0;
  await page.click('text=FINALIZAR INVENTÁRIO');
  await until(async () => (await toastTexts(page)).length > 0, { what: 'the failure notice' });
  assert.deepEqual(await toasts(page), [['error', 'Esta operação exige conexão com o servidor. Confira se ela foi concluída antes de repetir.']]);
  assert.deepEqual(page.lmDialogs, [['confirm', 'Finalizar o inventário e aplicar 1 ajuste(s)?']]);
  assert.equal(await page.$eval(`#inv_tabela [data-inv-id="${SUGAR}"]`, (m) => m.closest('tr').cells[5].textContent), '57');
  await startCloud();
  assert.equal(await stockOf(env, co.token, SUGAR), 60);
  await redrawn(page, '#inv_tabela', () => page.click('text=FINALIZAR INVENTÁRIO'));
  assert.deepEqual(page.lmDialogs.slice(1), [['confirm', 'Finalizar o inventário e aplicar 1 ajuste(s)?'], ['alert', '1 item(ns) ajustado(s).']]);
  assert.equal(await stockOf(env, co.token, SUGAR), 57);
});

test('critical stock: the shortfall is never negative and the totals line sums at cost', async (t) => {
  const { company: co, page } = await signedInPage(env, t);
  // sugar 60 of 70, rice 25 of 25, coffee 40 above its 1
  companySql(env, co.tenant_schema, 'UPDATE produtos SET estoque_minimo_mil = CASE id WHEN 2 THEN 70000 WHEN 3 THEN 25000 ELSE 1000 END WHERE id IN (1, 2, 3);');
  const sent = recordRequests(page, '/estoque-v28/critico');
  await open(page, 'critico', 'Estoque Crítico', '#crit_lista table');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Estoque Crítico');
  assert.equal(sent[0].toString(), 'unidade_id=1&busca=');
  assert.deepEqual(await page.$$eval('#crit_lista th', (h) => h.map((x) => x.textContent.replace(' ↕', ''))),
    ['ID', 'Código', 'Produto', 'Estoque', 'Mínimo', 'Falta p/ mínimo', 'Custo', 'Preço']);
  const rows = (await tableRows(page, '#crit_lista')).map((r) => r.map(nbsp)).sort((a, b) => a[0] - b[0]);
  assert.deepEqual(rows, [
    ['2', 'ACU1K', 'Açúcar Cristal 1 kg', '60', '70', '10', 'R$ 3,80', 'R$ 5,49'],
    ['3', 'ARR5K', 'Arroz Agulhinha Tipo 1 5 kg', '25', '25', '0', 'R$ 21,50', 'R$ 29,90'],
  ]);
  assert.equal(nbsp(await page.textContent('#crit_total')), '2 produto(s) crítico(s) | Patrimônio a custo: R$ 765,50');

  // A sale below zero: the balance is negative, the shortfall its distance to the minimum.
  await cloudCall(env, 'POST', '/estoque/ajuste', co.token, { unidade_id: 1, deposito_id: 1, produto_id: SUGAR, quantidade: 59.9, tipo: 'SAIDA', observacao: '' });
  await page.fill('#crit_busca', 'acu1k');
  await redrawn(page, '#crit_lista', () => page.click('#conteudo .toolbar >> text=Buscar'));
  assert.equal(sent[1].toString(), 'unidade_id=1&busca=acu1k');
  assert.deepEqual((await tableRows(page, '#crit_lista')).map((r) => r.slice(3, 6)), [['0.1', '70', '69.9']]);
  await page.selectOption('#crit_deposito', '1');
  await redrawn(page, '#crit_lista', () => page.click('#conteudo .toolbar >> text=Buscar'));
  assert.equal(sent[2].toString(), 'unidade_id=1&busca=acu1k&deposito_id=1');
  for (const r of await tableRows(page, '#crit_lista')) assert.ok(Number(r[5]) >= 0);
});

test('valuation: rows as the service values them and the sums line over the rows shown', async (t) => {
  const { company: co, page } = await signedInPage(env, t);
  await cloudCall(env, 'POST', '/estoque/ajuste', co.token, { unidade_id: 1, deposito_id: 1, produto_id: 6, quantidade: 0.25, tipo: 'SAIDA', observacao: '' });
  await open(page, 'patrimonio', 'Patrimônio em Estoque', '#pat_lista table');
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Patrimônio em Estoque');
  assert.match(await page.textContent('#conteudo'), /Valoração detalhada do estoque atual\./);
  const answer = (await cloudCall(env, 'GET', '/patrimonio-v28?unidade_id=1&busca=', co.token)).json;
  const rows = await tableRows(page, '#pat_lista');
  assert.equal(rows.length, 12);
  const cheese = rows.find((r) => r[0] === 'QMI-KG').map(nbsp);
  assert.deepEqual(cheese, ['QMI-KG', 'Queijo Minas Frescal (kg)', '8.25', 'R$ 28,90', 'R$ 42,90', 'R$ 238,43', 'R$ 353,93']);
  const cents = (field) => answer.reduce((s, r) => s + Math.round(r[field] * 100), 0);
  const money = (c) => new Intl.NumberFormat('pt-BR', { style: 'currency', currency: 'BRL' }).format(c / 100).replace(/\u00a0/g, ' ');
  const custo = cents('valor_custo'), venda = cents('valor_venda');
  assert.equal(nbsp(await page.textContent('#pat_total')),
    `Patrimônio a custo: ${money(custo)} | Potencial a venda: ${money(venda)} | Margem bruta potencial: ${money(venda - custo)}`);
  assert.equal(await page.$eval('#pat_total', (p) => getComputedStyle(p).textAlign), 'right');
  await page.fill('#pat_busca', 'queijo');
  await redrawn(page, '#pat_lista', () => page.click('#conteudo .toolbar >> text=Buscar'));
  assert.equal(nbsp(await page.textContent('#pat_total')), 'Patrimônio a custo: R$ 238,43 | Potencial a venda: R$ 353,93 | Margem bruta potencial: R$ 115,50');
});

// The figures of the four screens after a counter sale online and one delivered from the outbox.
test('balance, journal, count, critical flag and valuation agree after an online and a delivered sale', async (t) => {
  const co = await counterCompany(env);
  companySql(env, co.tenant, 'UPDATE produtos SET estoque_minimo_mil = 58000 WHERE id = 2;');
  await openCash(env, co.token, { valor: 50 });
  const page = await counterPage(env, t, { token: co.token, clock: true });
  await scan(page, SUGAR_CODE);
  await pay(page, { recebido: 10 });
  await page.waitForSelector('.lm-sale-doc');
  await page.click('text=Voltar ao caixa');
  await page.waitForSelector('#pdv_busca');

  const critical = async () => {
    await open(page, 'critico', 'Estoque Crítico', '#crit_lista table');
    return (await tableRows(page, '#crit_lista')).filter((r) => r[1] === 'ACU1K').map((r) => r[3]);
  };
  assert.deepEqual(await critical(), []);  // 59 is above 58

  await page.evaluate(() => abrir('pdv', 'Frente de Caixa'));
  await page.waitForSelector('#lmPDVRoot #pdv_busca');
  const startCloud = await stopCloud(env, t);
  await scan(page, SUGAR_CODE);
  await scan(page, SUGAR_CODE);
  await pay(page, { recebido: 20 });
  await until(async () => /pendente/.test((await badge(page)).text), { what: 'the sale kept here' });
  await startCloud();
  await page.clock.fastForward(30000);
  await until(async () => !/pendente/.test((await badge(page)).text), { what: 'the delivery' });

  assert.equal(await stockOf(env, co.token, SUGAR), 57);
  await open(page, 'estoque', 'Movimentações de estoque', '#mov_lista table');
  const sales = (await tableRows(page, '#mov_lista')).filter((r) => r[3] === 'ACU1K');
  assert.deepEqual(sales.map((r) => [r[4], r[5], r[6]]), [['SAIDA', '2', 'VENDA'], ['SAIDA', '1', 'VENDA'], ['ENTRADA', '60', 'SALDO INICIAL']]);
  assert.deepEqual(await critical(), ['57']);
  await open(page, 'inventario', 'Inventário / Conferência', '#inv_tabela table');
  assert.equal(await page.$eval(`#inv_tabela [data-inv-id="${SUGAR}"]`, (m) => m.closest('tr').cells[4].textContent), '57');
  await open(page, 'patrimonio', 'Patrimônio em Estoque', '#pat_lista table');
  const valued = (await tableRows(page, '#pat_lista')).find((r) => r[0] === 'ACU1K').map(nbsp);
  assert.deepEqual(valued.slice(2), ['57', 'R$ 3,80', 'R$ 5,49', 'R$ 216,60', 'R$ 312,93']);
  // The notices centre counts the same position.
  await page.click('#lmNoticeButton');
  await page.waitForSelector('#lm-notice-refresh:not([disabled])');
  const card = await page.$eval('.lm-notice-card', (c) => [...c.children].slice(0, 2).map((x) => x.textContent));
  assert.deepEqual(card, ['Estoque crítico', '1']);
  assert.equal(await page.textContent('.lm-notice-examples li strong'), 'Açúcar Cristal 1 kg');
  assert.match(await page.textContent('.lm-notice-examples li .subtle'), / · Saldo 57 · Mínimo 58$/);
  assert.deepEqual(page.lmErrors, []);
});

const PAYLOAD = '<img src=x onerror="window.__xss=(window.__xss||0)+1" data-lm-pwn>';
const CODE = `"'><script data-lm-pwn>window.__xss=(window.__xss||0)+1</script>`;

async function assertInert(page, where) {
  const found = await page.evaluate(() => ({ ran: window.__xss || 0, nodes: document.querySelectorAll('[data-lm-pwn]').length }));
  assert.deepEqual(found, { ran: 0, nodes: 0 }, where);
}

test('markup as product name, code and warehouse name shows as text on the four screens, the sheet and the report', async (t) => {
  const { company: co, page } = await signedInPage(env, t);
  companySql(env, co.tenant_schema, `UPDATE produtos SET nome = ${q(PAYLOAD)}, codigo = ${q(CODE)}, estoque_minimo_mil = 90000 WHERE id = 2;
    UPDATE depositos SET nome = ${q(CODE)} WHERE id = 1;`);
  await cloudCall(env, 'POST', '/estoque/ajuste', co.token, { unidade_id: 1, deposito_id: 1, produto_id: SUGAR, quantidade: 1, tipo: 'SAIDA', observacao: '' });
  const screens = [['estoque', 'Movimentações de estoque', '#mov_lista'], ['inventario', 'Inventário / Conferência', '#inv_tabela'],
    ['critico', 'Estoque Crítico', '#crit_lista'], ['patrimonio', 'Patrimônio em Estoque', '#pat_lista']];
  for (const [key, title, list] of screens) {
    await open(page, key, title, `${list} table`);
    const text = await page.textContent(list);
    assert.ok(text.includes(PAYLOAD) && text.includes(CODE), key);
    const options = await page.$$eval('#conteudo select[id$="_deposito"] option', (o) => o.map((x) => x.textContent));
    assert.ok(options.includes(CODE), `${key}: the warehouse named as text`);
    await assertInert(page, key);
  }
  // the critical report as printed
  await open(page, 'critico', 'Estoque Crítico', '#crit_lista table');
  const report = await printFirstPage(page);
  assert.ok(report.raw.includes('onerror='), 'the name is printed as text');
  await assertInert(page, 'printed report');
  // the count sheet
  await open(page, 'inventario', 'Inventário / Conferência', '#inv_tabela table');
  await page.evaluate(() => { window.__sheets = []; window.print = () => window.__sheets.push(document.getElementById('conteudo').innerHTML); });
  await page.click('text=Imprimir folha de conferência');
  await page.waitForFunction(() => window.__sheets.length === 1);
  await page.evaluate(() => { document.getElementById('conteudo').innerHTML = window.__sheets[0]; });
  assert.ok((await page.textContent('.lm-inv-sheet')).includes(PAYLOAD));
  assert.ok((await page.textContent('.lm-inv-sheet-deposit')).includes('Depósito: ' + CODE));
  await assertInert(page, 'sheet');
  const sheet = await printFirstPage(page);
  assert.ok(sheet.raw.includes('onerror='), 'the sheet prints the name as text');
  await assertInert(page, 'printed sheet');
  assert.deepEqual(page.lmErrors, []);
});
