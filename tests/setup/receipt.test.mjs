// The receipt of a finance account's latest settlement, in Chromium through the real host. The
// accounts area of the cloud service is not part of the local service yet, so the scriptable
// cloud answers as the contract describes it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useHostAndCloud, openApp, makeToken, until, TENANT_A } from '../lib/harness.mjs';
import { nextToast } from '../lib/page.mjs';
import { printFirstPage } from './helpers.mjs';

const env = useHostAndCloud();

function scriptCompany(cloud, account) {
  cloud.on('GET', '/me', { json: { id: 7, nome: 'Ana', usuario: 'ana', perfil: 'ADMIN', unidade_id: 1, acesso_todas_unidades: true, tenant_schema: TENANT_A } });
  cloud.on('GET', '/unidades', { json: [{ id: 1, nome: 'Loja Matriz' }, { id: 2, nome: 'Loja Filial' }] });
  cloud.on('GET', '/me/permissoes', { json: { financeiro_ver: true } });
  cloud.on('GET', '/segmento-config', { json: { segmento: 'geral', modulos: ['estoque', 'compras', 'lotes', 'fiscal', 'pdv'], perfis: {} } });
  cloud.on('GET', '/primeiros-passos', { json: { sugerir_inicio: false } });
  cloud.on('GET', '/documentos/identidade', { json: { nome_fantasia: 'Casa das Tintas', razao_social: 'Tintas Brasil Ltda', documento: '12.345.678/0001-90', telefone: '(11) 5555-0000', email: 'contato@tintas.example', endereco: 'Rua das Cores, 10', logo_png: '' } });
  cloud.on('GET', '/financeiro-v28/contas/41', { json: account });
}

async function openReceipt(t, account, { clock = false } = {}) {
  scriptCompany(env.cloud, account);
  const { context } = await env.browser(t, { fixture: false });
  const page = await openApp(context, { token: makeToken({ tenant: TENANT_A, sub: '7' }), clock });
  await page.waitForFunction(() => document.getElementById('conteudo').childNodes.length > 0);
  await page.evaluate(() => { window.__prints = 0; window.print = () => { window.__prints++; }; });
  await page.evaluate(() => imprimirReciboFinanceiroV28(41));
  return page;
}

const payable = {
  conta: { id: 41, tipo: 'PAGAR', unidade_id: 2, contraparte: 'Distribuidora Sul', descricao: 'Compra de solventes', numero_documento: 'NF 889', parcela: '2/3' },
  baixas: [
    { id: 902, pago_em: '2025-03-10T14:30:00', usuario_nome: 'Bruno', principal_baixado: 100, juros: 2.5, desconto: 1, valor_pago: 101.5, observacao: 'pago no PIX' },
    { id: 901, pago_em: '2025-02-10T10:00:00', usuario_nome: 'Carla', principal_baixado: 100, juros: 0, desconto: 0, valor_pago: 100, observacao: '' },
  ],
};

test('a payable with two settlements prints the receipt of the newest one', async (t) => {
  const page = await openReceipt(t, payable);
  await page.waitForSelector('.print-sheet.lm-receipt');
  await page.waitForFunction(() => window.__prints === 1);
  const text = (await page.textContent('.print-sheet')).replace(/\u00a0/g, ' ');
  for (const part of ['Casa das Tintas', 'Tintas Brasil Ltda', '12.345.678/0001-90 · (11) 5555-0000 · contato@tintas.example', 'Rua das Cores, 10',
    'Recibo de pagamento #41', 'Unidade: Loja Filial', 'Pagamento a Distribuidora Sul, referente à conta #41', 'Compra de solventes',
    'NF 889 / 2/3', '10/03/2025 14:30', 'Bruno', 'Valor pago', 'R$ 101,50', 'R$ 2,50', 'R$ 1,00',
    'Este recibo corresponde à última baixa registrada (#902).', 'Observação: pago no PIX', 'Assinatura do recebedor',
    'Documento comercial · Confira os dados antes de assinar.']) {
    assert.ok(text.includes(part), part);
  }
  assert.ok(!text.includes('Carla') && !text.includes('#901'), 'the older settlement stays out');
  assert.deepEqual(await page.$$eval('.actionbar.no-print button', (b) => b.map((x) => x.textContent)), ['Imprimir recibo', 'Voltar']);
  // On paper: the document, without its buttons, and once decorated it stays as it is.
  const printed = await printFirstPage(page);
  assert.match(printed.all, /Recibo de pagamento #41/);
  assert.ok(!printed.all.includes('Imprimir recibo'));
  assert.equal(await page.$$eval('.lm-document-header', (h) => h.length), 1);
  assert.equal(await page.$$eval('.lm-document-footer', (h) => h.length), 1);
});

test('a receivable without a counterpart, note or settlement id; and an account never settled', async (t) => {
  const page = await openReceipt(t, {
    conta: { id: 41, tipo: 'receber', unidade_id: 1, contraparte: '', descricao: '', numero_documento: '', parcela: null },
    baixas: [{ pago_em: '2025-04-01', usuario_nome: '', principal_baixado: 50, juros: 0, desconto: 0, valor_pago: 50 }],
  });
  await page.waitForSelector('.print-sheet.lm-receipt');
  const text = (await page.textContent('.print-sheet')).replace(/\u00a0/g, ' ');
  for (const part of ['Recibo de recebimento #41', 'Unidade: Loja Matriz', 'Recebimento de Contraparte não informada, referente à conta #41',
    '— / —', '01/04/2025', 'Valor recebido', 'Este recibo corresponde à última baixa registrada.']) {
    assert.ok(text.includes(part), part);
  }
  assert.ok(!text.includes('Observação'));

  env.cloud.on('GET', '/financeiro-v28/contas/41', { json: { conta: { id: 41, tipo: 'DESPESA' }, baixas: [] } });
  const receipt = () => page.evaluate(() => imprimirReciboFinanceiroV28(41));
  assert.deepEqual(await nextToast(page, receipt), ['warning', 'Esta conta ainda não possui uma baixa para emitir recibo.']);
  env.cloud.on('GET', '/financeiro-v28/contas/41', { status: 404, json: { detail: 'Conta não encontrada.' } });
  assert.deepEqual(await nextToast(page, receipt), ['error', 'Conta não encontrada.']);
});

test('a receipt whose account answers after the user left the screen or signed out is dropped', async (t) => {
  const cases = [
    // The dashboard is titled "Visão Geral" whatever title it is opened with.
    { name: 'another screen opened', leave: () => abrir('dashboard', 'Painel'), shows: (text) => text.includes('Visão Geral') },
    { name: 'signed out', leave: () => sair(), shows: (text) => text === '' },
  ];
  for (const c of cases) {
    const page = await openReceipt(t, payable, { clock: true });
    await page.waitForSelector('.print-sheet.lm-receipt');
    await page.clock.runFor(1000);
    await page.evaluate(() => { window.__prints = 0; abrir('dashboard', 'Painel'); });
    // The next answer for the account waits until the user has moved on.
    let release;
    const gate = new Promise((r) => { release = r; });
    env.cloud.once('GET', '/financeiro-v28/contas/41', () => gate.then(() => ({ json: payable })));
    const asked = env.cloud.received('GET', '/financeiro-v28/contas/41').length;
    const receipt = page.evaluate(() => imprimirReciboFinanceiroV28(41));
    await until(() => env.cloud.received('GET', '/financeiro-v28/contas/41').length > asked, { what: 'the account read' });
    await page.evaluate(c.leave);
    release();
    await receipt;
    await page.clock.runFor(1000);
    const text = await page.textContent('#conteudo');
    assert.ok(c.shows(text), `${c.name}: the screen now open stays (${text.slice(0, 80)})`);
    assert.equal(await page.$$eval('.lm-receipt', (r) => r.length), 0, c.name);
    assert.equal(await page.evaluate(() => window.__prints), 0, c.name + ': nothing printed');
  }
});
