// Toasts, the operation indicator and the notices centre, in Chromium through the real host and
// the local cloud service.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { seedOutbox, outboxEntry, saleBody } from '../lib/harness.mjs';
import { useRealStack, openPage, signedInPage, toasts } from '../lib/stack.mjs';

const env = useRealStack();

test('five quick notices leave the last four on screen and all five in the history', async (t) => {
  const { page } = await signedInPage(env, t);
  await page.evaluate(() => { lmNoticeReset(); for (let i = 1; i <= 5; i++) lmNotify('aviso ' + i, ['info', 'error', 'warning', 'success', 'bogus'][i - 1]); });
  assert.deepEqual(await toasts(page), [['error', 'aviso 2'], ['warning', 'aviso 3'], ['success', 'aviso 4'], ['info', 'aviso 5']]);
  assert.deepEqual(await page.evaluate(() => lmNoticeMessages.map((m) => m.message)), ['aviso 5', 'aviso 4', 'aviso 3', 'aviso 2', 'aviso 1']);
  assert.deepEqual(await page.$$eval('.lm-toast', (ts) => ts.map((t) => [t.getAttribute('role'), t.querySelector('.lm-toast-title').textContent])),
    [['alert', 'Não foi possível concluir'], ['status', 'Atenção'], ['status', 'Concluído'], ['status', 'Aviso']]);
  assert.equal(await page.evaluate(() => lmNotify('')), await page.evaluate(() => lmNoticeNextId));
  assert.equal((await toasts(page)).at(-1)[1], 'Não foi possível concluir a operação.');
});

test('success and info close after 9 seconds unless the pointer rests on them; errors stay', async (t) => {
  const { page } = await signedInPage(env, t, { clock: true });
  await page.evaluate(() => { lmNoticeReset(); lmNotify('erro', 'error'); lmNotify('lido', 'success'); lmNotify('ok', 'success'); });
  await page.hover('.lm-toast:nth-child(2)');
  // The installed clock also keeps moving in real time, so leave a margin on both sides of 9 s.
  await page.clock.runFor(8000);
  assert.equal((await toasts(page)).length, 3);
  await page.clock.runFor(1500);
  assert.deepEqual(await toasts(page), [['error', 'erro'], ['success', 'lido']]);
  await page.mouse.move(0, 700);
  await page.clock.runFor(20000);
  assert.deepEqual(await toasts(page), [['error', 'erro'], ['success', 'lido']]);
  await page.click('.lm-toast:first-child .lm-toast-x');
  assert.deepEqual(await toasts(page), [['success', 'lido']]);
});

test('a notice while signed out is shown but not kept', async (t) => {
  const { context } = await env.browser(t);
  const page = await openPage(context);
  await page.evaluate(() => lmNotify('visitante', 'warning'));
  assert.deepEqual(await toasts(page), [['warning', 'visitante']]);
  assert.equal(await page.evaluate(() => lmNoticeMessages.length), 0);
});

test('the operation indicator follows every write made with api and survives no reset', async (t) => {
  const { page } = await signedInPage(env, t);
  const shown = () => page.evaluate(() => !!document.getElementById('lm-operation-status'));
  // A real write: the indicator is up while the call runs and gone when it ends, even on refusal.
  const during = await page.evaluate(() => {
    const p = api('/auth/esqueci-senha', { method: 'POST', body: JSON.stringify({ usuario: '' }) }).catch((e) => e.message);
    const up = document.getElementById('lm-operation-status')?.textContent;
    return p.then((message) => [up, message, !!document.getElementById('lm-operation-status')]);
  });
  assert.deepEqual(during, ['Processando operação…', 'Informe seu e-mail ou usuário.', false]);
  // Reads show nothing.
  assert.equal(await page.evaluate(() => { const p = api('/me'); const up = !!document.getElementById('lm-operation-status'); return p.then(() => up); }), false);
  // Two overlapping writes: up until the second ends.
  await page.evaluate(() => { window.__a = lmOperationStart(); window.__b = lmOperationStart(); lmOperationEnd(window.__a); });
  assert.equal(await shown(), true);
  await page.evaluate(() => lmOperationEnd(window.__b));
  assert.equal(await shown(), false);
  // A unit switch during a call removes it; the late end neither brings it back nor counts below zero.
  await page.evaluate(() => { window.__c = lmOperationStart(); lmTrocarUnidade('2'); });
  assert.equal(await shown(), false);
  await page.evaluate(() => lmOperationEnd(window.__c));
  assert.deepEqual(await page.evaluate(() => [lmNoticeOperations, !!document.getElementById('lm-operation-status')]), [0, false]);
  await page.evaluate(() => { const s = lmOperationStart(); lmOperationEnd(s); lmOperationEnd(s); });
  assert.equal(await page.evaluate(() => lmNoticeOperations), 0);
});

test('the centre counts this user\'s waiting sales of the current unit only, also offline', async (t) => {
  const { context, page } = await signedInPage(env, t);
  const me = await page.evaluate(() => me);
  const owner = `${me.tenant_schema}:${me.id}`;
  const other = `${me.tenant_schema}:${Number(me.id) + 1000}`;
  await seedOutbox(page, [
    outboxEntry({ id: 'a1', owner, body: saleBody({ client_operation_id: 'a1', unidade_id: 1 }) }),
    outboxEntry({ id: 'a2', owner, status: 'ERRO', body: saleBody({ client_operation_id: 'a2', unidade_id: 1 }) }),
    outboxEntry({ id: 'a3', owner, status: 'TRANSMITINDO', body: saleBody({ client_operation_id: 'a3', unidade_id: 1 }) }),
    outboxEntry({ id: 'b1', owner, body: saleBody({ client_operation_id: 'b1', unidade_id: 2 }) }),
    outboxEntry({ id: 'c1', owner: other, body: saleBody({ client_operation_id: 'c1', unidade_id: 1 }) }),
  ]);
  await context.setOffline(true);
  await page.click('#lmNoticeButton');
  await page.waitForSelector('#lm-notice-refresh:not([disabled])');
  const cards = await page.$$eval('.lm-notice-card', (cs) => cs.map((c) => [...c.children].slice(0, 3).map((x) => x.textContent)));
  assert.equal(await page.textContent('#lm-notice-content .lm-notice-warn'), 'Sem conexão. Estoque e financeiro não foram consultados.');
  assert.deepEqual(cards, [['Sincronização neste computador', '2 venda(s)',
    'Com erro: 1 · Aguardando autorização: 0 · Pendentes: 1. Confira a conexão e a sessão de acesso.']]);
  assert.equal(await page.textContent('#lmNoticeButton'), 'Avisos · 1');
  assert.equal(await page.getAttribute('#lmNoticeButton', 'aria-label'), 'Abrir central de avisos; 1 categorias com pendências');
  assert.equal(await page.textContent('#lm-notice-stamp'), 'Dados do servidor indisponíveis');
  assert.match(await page.textContent('#lm-notice-dialog'), /Loja Matriz/);

  // Escape closes and gives the focus back to the button.
  await page.keyboard.press('Escape');
  assert.equal(await page.$$eval('#lm-notice-dialog', (d) => d.length), 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lmNoticeButton');

  // another unit counts its own sale (still offline, so nothing is delivered meanwhile)
  await page.evaluate(() => lmTrocarUnidade('2'));
  assert.equal(await page.textContent('#lmNoticeButton'), 'Avisos');
  await page.click('#lmNoticeButton');
  await page.waitForSelector('#lm-notice-refresh:not([disabled])');
  assert.match(await page.textContent('#lm-notice-content'), /Sincronização neste computador1 venda\(s\)Pendentes: 1\./);
  assert.equal(await page.textContent('#lm-notice-dialog .subtle'), 'Loja Filial');
});

test('online, the centre shows the summary of the cloud service with what is overdue and what is still to come', async (t) => {
  const { company, page } = await signedInPage(env, t);
  // Open balances as the finance service keeps them: a payable overdue in part, a receivable due later.
  const post = async (path, body) => {
    const r = await env.cloud.call('POST', path, { token: company.token, body });
    assert.ok(r.status === 200 || r.status === 201, JSON.stringify(r.json));
    return r.json;
  };
  const account = (tipo, valor, vencimento) => post('/financeiro-v28/contas', {
    unidade_id: 1, tipo, descricao: 'Conta', valor, vencimento, categoria: '', emissao: '', competencia: '',
    numero_documento: '', forma_pagamento: '', tipo_cobranca: '', observacao: '', taxa_juros_dia: 0, multa_percentual: 0,
    cliente_id: null, fornecedor_id: null,
  });
  const overdue = await account('DESPESA', 100, '2020-01-10');
  await post(`/financeiro-v28/contas/${overdue.id}/baixa-parcial`, { principal: 40, juros: 0, desconto: 0, observacao: '' });
  await account('RECEITA', 12.5, '2099-12-31');

  await page.click('#lmNoticeButton');
  await page.waitForSelector('#lm-notice-refresh:not([disabled])');
  assert.equal(await page.$$eval('#lm-notice-content .lm-notice-warn', (w) => w.length), 0);
  const cards = await page.$$eval('.lm-notice-card', (cs) => cs.map((c) => [...c.children].slice(0, 2).map((x) => x.textContent.replace(/\u00a0/g, ' '))));
  // the starting catalogue has no minimums: nothing is critical
  assert.deepEqual(cards, [['Estoque crítico', '0'],
    ['Contas vencidas a pagar', 'R$ 60,00'], ['Hoje ou a vencer a pagar', 'R$ 0,00'],
    ['Contas vencidas a receber', 'R$ 0,00'], ['Hoje ou a vencer a receber', 'R$ 12,50'],
    ['Sincronização neste computador', '0 venda(s)']]);
  assert.match(await page.textContent('#lm-notice-stamp'), /^Dados do servidor às \d{2}:\d{2} \(Brasília\)$/);
  assert.equal(await page.textContent('#lmNoticeButton'), 'Avisos · 2');
});

test('a user who may see neither block is told so', async (t) => {
  const { page } = await signedInPage(env, t, { as: { perfil: 'CAIXA' }, perms: ['pdv_vender'] });
  await page.click('#lmNoticeButton');
  await page.waitForSelector('#lm-notice-refresh:not([disabled])');
  assert.match(await page.textContent('#lm-notice-content'), /Estoque e financeiro não são exibidos para este perfil\./);
  assert.equal(await page.$$eval('.lm-notice-warn', (w) => w.length), 0);
});
