// Markup and script typed as an account's description, category and document and as the name
// of its customer or supplier: shown as text by the overview (and the settlement form it opens),
// the overdue list and the cash flow, on screen and on paper, and never run.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage } from '../lib/stack.mjs';
import { printFirstPage } from '../setup/helpers.mjs';
import { conta, baixaParcial, open, openOverview, overviewRows, selectRow, press, tableRows } from './overview-kit.mjs';

const env = useRealStack();

const PAYLOADS = [
  '<img src=x onerror="window.__pwned=1" data-lm-pwn>',
  '<script>window.__pwned=1</script><b data-lm-pwn>x</b>',
  '"><svg onload=window.__pwned=1 data-lm-pwn>&amp;\'',
];

async function assertInert(page, where) {
  const found = await page.evaluate(() => ({ ran: window.__pwned || 0, nodes: document.querySelectorAll('[data-lm-pwn]').length }));
  assert.deepEqual(found, { ran: 0, nodes: 0 }, where);
}

for (const [i, payload] of PAYLOADS.entries()) {
  test(`payload ${i + 1} stays text in the overview, the overdue list, the cash flow and on paper`, async (t) => {
    const { company, page } = await signedInPage(env, t);
    const tk = company.token;
    const cliente = await env.cloud.call('POST', '/clientes-v28', { token: tk, body: { nome: 'Cliente ' + payload } });
    assert.equal(cliente.status, 201, JSON.stringify(cliente.json));
    const fornecedor = await env.cloud.call('POST', '/fornecedores-v28', { token: tk, body: { nome: 'Fornecedor ' + payload } });
    assert.equal(fornecedor.status, 201, JSON.stringify(fornecedor.json));
    const receita = await conta(env, tk, { descricao: payload, categoria: 'Cat ' + payload, numero_documento: 'Doc ' + payload,
      valor: 10, vencimento: '2026-01-05', cliente_id: cliente.json.id });
    await baixaParcial(env, tk, receita, 4);
    const despesa = await conta(env, tk, { tipo: 'DESPESA', descricao: 'Despesa ' + payload, valor: 3, vencimento: '2026-01-06', fornecedor_id: fornecedor.json.id });
    await baixaParcial(env, tk, despesa, 1);

    await openOverview(page);
    const rows = await overviewRows(page);
    assert.deepEqual(rows.map((r) => [r[3], r[4]]), [['Despesa ' + payload, ''], [payload, 'Cat ' + payload]]);
    await assertInert(page, 'overview');
    let printed = await printFirstPage(page);
    assert.ok(printed.raw.includes('window.__pwned=1'), 'the overview prints the description as text');
    await assertInert(page, 'overview printed');

    // the settlement form the overview opens names the customer
    await selectRow(page, receita);
    await press(page, 'Marcar como pago');
    await page.waitForSelector('#lm-modal-v28 >> text=Confirmar baixa total');
    const who = await page.textContent('#lm-modal-v28 .lm-fin-who');
    assert.ok(who.includes('Cliente ' + payload) && who.includes(payload), who);
    await assertInert(page, 'settlement form');
    await page.click('#lm-modal-v28 .lm-v28-x');

    await open(page, 'vencidas', 'Contas vencidas', '#venc_lista');
    assert.deepEqual((await tableRows(page, '#venc_lista')).map((r) => r[1]), [payload, 'Despesa ' + payload]);
    await assertInert(page, 'overdue list');
    printed = await printFirstPage(page);
    assert.ok(printed.raw.includes('window.__pwned=1'), 'the overdue list prints the description as text');
    await assertInert(page, 'overdue list printed');

    await open(page, 'fluxo', 'Fluxo de caixa', '#fluxo_total');
    const flow = (await tableRows(page, '#fluxo_resultado')).map((r) => r[2]);
    assert.equal(flow.length, 2);
    assert.ok(flow[0].includes(payload) && flow[1].includes('Despesa ' + payload), JSON.stringify(flow));
    await assertInert(page, 'cash flow');
    printed = await printFirstPage(page);
    assert.ok(printed.raw.includes('window.__pwned=1'), 'the cash flow prints the description as text');
    await assertInert(page, 'cash flow printed');
    assert.deepEqual(page.lmErrors, []);
  });
}
