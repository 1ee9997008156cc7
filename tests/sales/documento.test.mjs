// The document viewer's edge cases, in Chromium through the real host. Purchases and purchase
// orders are not kept by the local cloud service yet, and an order with every fallback (no trade
// name, no customer, no unit of measure) or a header carrying a password hash cannot be made
// through its routes, so the scriptable cloud answers as the contract describes them. The viewer
// against the local service is in orcamentos.test.mjs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useHostAndCloud, openApp, makeToken, TENANT_A } from '../lib/harness.mjs';
import { nextToast } from '../lib/page.mjs';
import { printFirstPage } from '../setup/helpers.mjs';

const env = useHostAndCloud();

const PAYLOAD = '<img src=x onerror=window.__pwned=1>';

function scriptCompany(cloud, { perfil = 'ADMIN', empresa } = {}) {
  cloud.on('GET', '/me', { json: { id: 7, nome: 'Ana', usuario: 'ana', perfil, unidade_id: 1, acesso_todas_unidades: true, tenant_schema: TENANT_A } });
  cloud.on('GET', '/unidades', { json: [{ id: 1, nome: 'Loja Matriz' }] });
  cloud.on('GET', '/me/permissoes', { json: { vendas_ver: true, compras_ver: true } });
  cloud.on('GET', '/segmento-config', { json: { segmento: 'geral', modulos: ['estoque', 'compras', 'lotes', 'fiscal', 'pdv'], perfis: {} } });
  cloud.on('GET', '/primeiros-passos', { json: { sugerir_inicio: false } });
  cloud.on('GET', '/documentos/identidade', { json: { nome_fantasia: '', razao_social: 'Ferragens Silva Ltda', documento: '', telefone: '', email: '', endereco: '', logo_png: '' } });
  cloud.on('GET', '/empresa', empresa || { status: 403, json: { detail: 'Você não tem permissão para esta operação.' } });
}

async function viewer(t, options) {
  scriptCompany(env.cloud, options);
  const { context } = await env.browser(t, { fixture: false });
  const page = await openApp(context, { token: makeToken({ tenant: TENANT_A, sub: '7' }), clock: false });
  await page.waitForFunction(() => document.getElementById('conteudo').childNodes.length > 0);
  await page.evaluate(() => { window.__prints = 0; window.print = () => { window.__prints++; }; });
  return page;
}

const order = (status, extra = {}) => ({
  cabecalho: { status, unidade_id: 1, unidade: 'Loja Matriz', cliente_id: null, cliente: '', vendedor_id: null, vendedor: '',
    forma_pagamento: '', desconto: 1.5, subtotal: 31.5, total: 30, observacao: '', observacao_interna: 'só para a equipe', criado_em: '2026-03-10T14:30:00-03:00', ...extra },
  itens: [
    { produto_id: 2, produto: 'Parafuso 4 mm', codigo: 'PAR4', unidade: '', quantidade: 1.5, preco_unitario: 3, desconto: 0, total: 4.5 },
    { produto_id: 3, produto: 'Martelo', codigo: 'MAR', unidade: 'PC', quantidade: 1, preco: 27, desconto: 0, total: 27 },
  ],
});

const buttons = (page) => page.$$eval('#conteudo .actionbar.no-print button', (b) => b.map((x) => x.textContent));
const shown = async (page, sel) => (await page.textContent(sel)).replace(/\u00a0/g, ' ');

test('an open order prints with every fallback, the legal name when there is no trade name, and offers finalising to everyone', async (t) => {
  for (const perfil of ['ADMIN', 'VENDEDOR']) {
    env.cloud.on('GET', '/pedidos-venda/15', { json: order('ABERTO') });
    const page = await viewer(t, { perfil, empresa: { json: { nome_fantasia: '', razao_social: 'ferragens Silva Ltda', documento: '12.345.678/0001-90', telefone: '', email: 'vendas@silva.example', endereco: 'Rua A, 1' } } });
    await page.evaluate(() => verDocumento('pedido', 15, true));
    await page.waitForSelector('.print-doc.lm-pv-doc');
    await page.waitForFunction(() => window.__prints === 1);
    assert.deepEqual(await buttons(page), ['Imprimir pedido', 'Finalizar pedido / lançar no caixa'], perfil);
    assert.equal(await page.textContent('.lm-titlebar h1'), 'Pedido de Venda #15');
    const info = await page.$$eval('.lm-pv-info > div', (cells) => cells.map((c) => [c.querySelector('span').textContent, c.querySelector('strong').textContent]));
    assert.deepEqual(info, [['Cliente', 'Consumidor Final'], ['Data', '10/03/2026 14:30'], ['Vendedor', '-'], ['Loja', 'Loja Matriz'], ['Pagamento', '-'], ['Status', 'ABERTO']]);
    const rows = await page.$$eval('.lm-pv-items tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.replace(/\u00a0/g, ' '))));
    assert.deepEqual(rows, [
      ['Código', 'Descrição do produto/serviço', 'Un.', 'Qtd.', 'Valor unitário', 'Valor total'],
      ['PAR4', 'Parafuso 4 mm', 'UN', '1,5', 'R$ 3,00', 'R$ 4,50'],
      ['MAR', 'Martelo', 'PC', '1', 'R$ 27,00', 'R$ 27,00'],
    ]);
    const totals = await shown(page, '.lm-pv-totals');
    for (const part of ['Subtotal', 'R$ 31,50', 'Desconto', 'R$ 1,50', 'Total do pedido', 'R$ 30,00']) assert.ok(totals.includes(part), part);
    assert.equal(await page.$$eval('.lm-pv-obs', (o) => o.length), 0, 'no observation box without an observation');
    assert.ok(!(await shown(page, '#conteudo')).includes('só para a equipe'), 'the internal note stays off the order');
    // Decorated with the identity header: the legal name, and its first two letters in the mark.
    assert.equal(await page.textContent('.lm-document-name'), 'Ferragens Silva Ltda');
    assert.equal(await page.textContent('.lm-document-initials'), 'FE');

    // Finalising belongs to the sales orders screen; the order it is handed is this one, cash by default.
    await page.evaluate(() => { window.abrirFinalizacaoPedido = (...a) => { window.__finalizar = a; }; });
    await page.click('text=Finalizar pedido / lançar no caixa');
    assert.deepEqual(await page.evaluate(() => window.__finalizar), ['15', 'DINHEIRO']);
  }
});

test('the printed order falls back to LUMORA when the company data cannot be read, and keeps its own company block otherwise', async (t) => {
  env.cloud.on('GET', '/pedidos-venda/16', { json: order('FINALIZADO', { cliente: 'Maria', forma_pagamento: 'PIX', observacao: 'Entregar à tarde' }) });
  const page = await viewer(t, { perfil: 'ADMIN' });
  await page.evaluate(() => lmVerDoc.order(16, {}, [], {})).then((html) => assert.ok(html.includes('>LUMORA<') && html.includes('>LU<')));
  await page.evaluate(() => verDocumento('pedido', 16));
  await page.waitForSelector('.print-doc.lm-pv-doc');
  assert.deepEqual(await buttons(page), ['Imprimir pedido', 'Emitir NF-e']);
  assert.equal(await page.evaluate(() => window.__prints), 0, 'printing only when asked');
  assert.ok((await shown(page, '.lm-pv-obs')).includes('Entregar à tarde'));
  // "Emitir NF-e" hands the order to the emission, which starts with its preflight.
  env.cloud.on('GET', '/fiscal/config', { json: { ambiente: 'HOMOLOGACAO' } });
  env.cloud.on('GET', '/fiscal/pedidos/16/preflight', { json: { ok: false, erros: ['Instale o certificado A1.'] } });
  const said = new Promise((resolve) => page.once('dialog', (d) => { resolve([d.type(), d.message()]); d.dismiss().catch(() => {}); }));
  await page.click('text=Emitir NF-e');
  assert.deepEqual(await said, ['alert', 'NF-e ainda bloqueada:\n\nInstale o certificado A1.']);
  const printed = await printFirstPage(page);
  for (const part of ['Ferragens Silva Ltda', 'Maria', 'PIX', 'FINALIZADO', 'Parafuso 4 mm', 'Total do pedido', 'Observações', 'Entregar à tarde']) {
    assert.ok(printed.all.includes(part), `${part} on paper: ${printed.all}`);
  }
  assert.ok(!printed.all.includes('Emitir NF-e') && !printed.all.includes('Imprimir pedido'), 'buttons stay off paper');
});

test('a finalised order offers the invoice to the administrator only', async (t) => {
  env.cloud.on('GET', '/pedidos-venda/17', { json: order('FINALIZADO') });
  const page = await viewer(t, { perfil: 'GERENTE' });
  await page.evaluate(() => verDocumento('pedido', 17));
  await page.waitForSelector('.print-doc.lm-pv-doc');
  assert.deepEqual(await buttons(page), ['Imprimir pedido']);
});

test('other documents list every header field but secrets, and their items; an unknown type draws nothing', async (t) => {
  env.cloud.on('GET', '/pedidos-compra/8', { json: {
    pedido: { id: 8, fornecedor_nome: PAYLOAD, senha_hash: '$argon2id$v=19$m=65536', status: 'ENVIADO', total_geral: 80, api_token: 'abc123' },
    itens: [
      { produto_id: 4, nome: 'Tinta branca', quantidade: 2, custo_unitario: 30, total: 60 },
      { produto_id: 5, quantidade: 1, preco: 20, total: 20 },
    ],
  } });
  const page = await viewer(t, { perfil: 'ADMIN' });
  await page.evaluate(() => verDocumento('pedcompra', 8, true));
  await page.waitForSelector('.print-sheet.lm-doc-fields');
  await page.waitForFunction(() => window.__prints === 1);
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Pedido de Compra #8');
  assert.deepEqual(await buttons(page), ['Imprimir']);
  const fields = await page.$$eval('.lm-doc-list > div', (d) => d.map((x) => x.textContent));
  assert.deepEqual(fields, ['id: 8', `fornecedor nome: ${PAYLOAD}`, 'status: ENVIADO', 'total geral: 80']);
  const rows = await page.$$eval('.lm-doc-items tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.replace(/\u00a0/g, ' '))));
  assert.deepEqual(rows, [['Produto', 'Qtd.', 'Preço/Custo', 'Total'], ['Tinta branca', '2', 'R$ 30,00', 'R$ 60,00'], ['5', '1', 'R$ 20,00', 'R$ 20,00']]);
  const printed = await printFirstPage(page);
  const squash = (text) => text.replace(/\s+/g, ' ');
  // A long cell may wrap on paper wherever the fonts decide.
  assert.ok(squash(printed.raw).includes(squash(PAYLOAD)), printed.raw);
  for (const secret of ['argon2id', 'abc123', 'senha']) assert.ok(!printed.all.includes(secret), secret);
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  assert.equal(await page.$$eval('img[src="x"]', (i) => i.length), 0);

  // A purchase, a sale: their headings; a failed read: its detail, and the page stays.
  env.cloud.on('GET', '/compras/3', { json: { compra: { id: 3 }, itens: [] } });
  await page.evaluate(() => verDocumento('compra', 3));
  await page.waitForFunction(() => document.querySelector('.lm-titlebar h1').textContent === 'Compra #3');
  assert.equal(await page.$$eval('.lm-doc-items', (x) => x.length), 0, 'no item table without items');
  env.cloud.on('GET', '/compras/4', { status: 404, json: { detail: 'Compra não encontrada.' } });
  assert.deepEqual(await nextToast(page, () => page.evaluate(() => verDocumento('compra', 4))), ['error', 'Compra não encontrada.']);
  assert.equal(await page.textContent('.lm-titlebar h1'), 'Compra #3');
  for (const tipo of ['nota', 'PEDIDO', 'constructor', '']) {
    assert.deepEqual(await nextToast(page, () => page.evaluate((k) => verDocumento(k, 3), tipo)), ['error', 'Tipo de documento inválido.'], tipo);
    assert.equal(await page.textContent('.lm-titlebar h1'), 'Compra #3');
  }
  assert.ok(!env.cloud.requests.some((r) => /^\/(nota|PEDIDO|constructor)\//.test(r.path)), 'nothing asked for an unknown type');
});
