// The overview dashboard in Chromium against the real host and local cloud: the landing screen
// after sign-in; its figures follow a sale, a new receivable and a stock drop made elsewhere; a
// source the cloud fails (500, for real) leaves the others drawn; each block only when allowed;
// the period and a unit change; a product name that is markup stays text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, setCloudFaults } from '../lib/stack.mjs';
import { companySql, openCash, q } from '../sales/counter.mjs';
import { conta } from '../finance/overview-kit.mjs';

const env = useRealStack();
const nbsp = (text) => String(text).replace(/\u00a0/g, ' ');

// Waits until the dashboard is drawn (the load whose view is on screen has settled).
async function drawn(page) {
  await page.waitForSelector('#lm-dashboard-view[aria-busy="false"]');
}

// Opens the dashboard as the header's "⌂ Central" does (a new company's administrator lands on
// the first-steps guide) and waits for it to be drawn.
async function openDashboard(page) {
  await page.click('.lm-home-btn');
  await drawn(page);
}

// Presses "Atualizar painel" and waits for the new drawing.
async function refresh(page) {
  await page.evaluate(() => { document.getElementById('lm-dashboard-view').dataset.lmOld = '1'; });
  await page.click('#conteudo button:text-is("Atualizar painel")');
  await page.waitForFunction(() => {
    const v = document.getElementById('lm-dashboard-view');
    return v && !v.dataset.lmOld && v.getAttribute('aria-busy') === 'false';
  });
}

// What the dashboard shows: its cards (label → [value, note]), the warning, the overdue line,
// the headings and the actions.
function read(page) {
  return page.evaluate(() => {
    const view = document.getElementById('lm-dashboard-view');
    const text = (el) => (el ? el.textContent.replace(/\u00a0/g, ' ').trim() : null);
    return {
      cards: Object.fromEntries([...view.querySelectorAll('.lm-dash-card')].map((c) =>
        [text(c.querySelector('.lm-dash-label')), [text(c.querySelector('.lm-dash-value')), text(c.querySelector('.lm-dash-note'))]])),
      warning: text(view.querySelector('.lm-dash-failed')),
      overdue: text(view.querySelector('.lm-dash-overdue')),
      headings: [...view.querySelectorAll('h1, h2')].map(text),
      period: Boolean(view.querySelector('#lm_dash_days')),
      quick: [...view.querySelectorAll('.lm-dash-quick .lm-dash-action')].map(text),
      bars: view.querySelectorAll('.lm-dash-bar').length,
      top: [...view.querySelectorAll('.lm-dash-top li')].map(text),
      notice: text(view.querySelector(':scope > .notice:not(.lm-dash-failed)')),
    };
  });
}

async function sell(token, itens) {
  const r = await env.cloud.call('POST', '/vendas', { token, body: {
    client_operation_id: 'dash-' + Math.random().toString(36).slice(2), unidade_id: 1, deposito_id: 1, caixa_terminal_id: 1,
    forma_pagamento: 'PIX', valor_recebido: 1000, itens,
  } });
  assert.equal(r.status, 201, JSON.stringify(r.json));
  return r.json;
}

test('the dashboard follows a sale, a new receivable and a stock drop made elsewhere', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openDashboard(page);
  const before = await read(page);
  assert.deepEqual(before.headings.slice(0, 1), ['Visão Geral']);
  assert.equal(before.warning, null);
  assert.deepEqual(before.cards['Faturamento hoje'], ['R$ 0,00', '0 vendas concluídas']);
  assert.deepEqual(before.cards['Caixas em operação'], ['0', 'Terminais abertos nesta unidade']);
  assert.equal(before.bars, 7);
  assert.deepEqual(before.top, []);
  assert.deepEqual(before.quick, ['Abrir frente de caixa→', 'Ver orçamentos→', 'Ver caixa→', 'Ver clientes→']);
  const critical = Number(before.cards['Estoque crítico'][0]);

  // Elsewhere: the shift opens, two sales, a receivable (due long ago: overdue), sugar drops to
  // its minimum.
  const token = company.token;
  await openCash(env, token);
  await sell(token, [{ produto_id: 2, quantidade: 3, preco: 5.49 }]);
  await sell(token, [{ produto_id: 6, quantidade: 0.5, preco: 42.9 }, { produto_id: 1, quantidade: 1, preco: 19.9 }]);
  await conta(env, token, { tipo: 'RECEITA', valor: 250.75, vencimento: '2020-01-10' });
  await conta(env, token, { tipo: 'DESPESA', valor: 80, vencimento: '2099-01-10' });
  companySql(env, company.tenant_schema, 'UPDATE produtos SET estoque_minimo_mil = 10000 WHERE id = 2');
  const drop = await env.cloud.call('POST', '/estoque/ajuste', { token, body: { unidade_id: 1, deposito_id: 1, produto_id: 2, tipo: 'SAIDA', quantidade: 47 } });
  assert.equal(drop.status, 201, JSON.stringify(drop.json));

  await refresh(page);
  const after = await read(page);
  assert.equal(after.warning, null);
  // 16.47 + 21.45 + 19.90 = 57.82 in two sales.
  assert.deepEqual(after.cards['Faturamento hoje'], ['R$ 57,82', '2 vendas concluídas']);
  assert.deepEqual(after.cards['Faturamento no período'], ['R$ 57,82', 'Últimos 7 dias']);
  assert.deepEqual(after.cards['Vendas concluídas'], ['2', 'No período selecionado']);
  assert.deepEqual(after.cards['Ticket médio'], ['R$ 28,91', 'Faturamento ÷ vendas concluídas']);
  assert.deepEqual(after.cards['Contas a receber'], ['R$ 250,75', 'Saldo em aberto, incluindo pagamentos parciais']);
  assert.deepEqual(after.cards['Contas a pagar'], ['R$ 80,00', 'Saldo em aberto, incluindo pagamentos parciais']);
  assert.deepEqual(after.cards['Estoque crítico'], [String(critical + 1), 'Posições de produtos por depósito abaixo ou no mínimo']);
  assert.deepEqual(after.cards['Caixas em operação'], ['1', 'Terminais abertos nesta unidade']);
  assert.equal(after.overdue, 'Recebimentos vencidos: R$ 250,75Pagamentos vencidos: R$ 0,00');
  assert.deepEqual(after.top, ['1Açúcar Cristal 1 kg3 un', '2Café Torrado e Moído 500 g1 un', '3Queijo Minas Frescal (kg)0,5 un']);

  // The same figures the finance summary gives the other screens.
  const resumo = await env.cloud.call('GET', '/financeiro-v28/resumo?unidade_id=1&tipo=RECEITA', { token });
  assert.equal(resumo.json.aberto, 250.75);
  // The chart's total and today's bar at full height.
  const chart = await page.evaluate(() => ({
    total: document.querySelector('.lm-dash-total').textContent.replace(/\u00a0/g, ' '),
    last: document.querySelector('.lm-dash-bar:last-child .lm-dash-bar-fill').style.height,
  }));
  assert.deepEqual(chart, { total: 'R$ 57,82', last: '140px' });
});

test('a source the cloud fails leaves the others drawn; the cash figure is all or nothing', async (t) => {
  const cases = [
    { faults: ['GET /financeiro-v28/resumo'], labels: 'Contas a receber, Contas a pagar', gone: ['Contas a receber', 'Contas a pagar'] },
    { faults: ['GET /caixa/status'], labels: 'Caixas em operação', gone: ['Caixas em operação'] },
    { faults: ['GET /negocios/dashboard-diario', 'GET /estoque-v28/critico'], labels: 'Vendas, Estoque crítico',
      gone: ['Faturamento hoje', 'Faturamento no período', 'Vendas concluídas', 'Ticket médio', 'Estoque crítico'] },
  ];
  for (const c of cases) {
    // Before sign-in: no earlier answer is kept in this browser to stand in for the failed one.
    setCloudFaults(c.faults);
    const { page } = await signedInPage(env, t);
    await openDashboard(page);
    const shown = await read(page);
    assert.equal(shown.warning, `Alguns indicadores não carregaram: ${c.labels}. Os demais continuam disponíveis. Tente atualizar o painel.`);
    for (const [label, [value, note]] of Object.entries(shown.cards)) {
      const unavailable = label === 'Faturamento hoje' || !label.startsWith('Faturamento') && !['Vendas concluídas', 'Ticket médio'].includes(label);
      if (c.gone.includes(label)) {
        assert.equal(value, '—', `${c.labels}: ${label}`);
        if (unavailable) assert.equal(note, 'Dados indisponíveis', `${c.labels}: ${label}`);
      } else {
        assert.notEqual(value, '—', `${c.labels}: ${label} stays drawn`);
        assert.notEqual(note, 'Dados indisponíveis', `${c.labels}: ${label}`);
      }
    }
    if (c.faults.includes('GET /negocios/dashboard-diario')) {
      assert.ok(await page.isVisible('text=Não foi possível carregar as vendas. Use Atualizar painel para tentar novamente.'));
      assert.equal(shown.bars, 0);
    }
    if (c.faults.includes('GET /financeiro-v28/resumo')) assert.equal(shown.overdue, 'Recebimentos vencidos: —Pagamentos vencidos: —');
    // No notice toasts: the user retries with the button, and then it is all there.
    assert.equal(await page.locator('.lm-toast').count(), 0);
    setCloudFaults([]);
    await refresh(page);
    const back = await read(page);
    assert.equal(back.warning, null, c.labels);
    assert.ok(Object.values(back.cards).every(([value]) => value !== '—'), c.labels);
  }
});

test('each block only when its module is allowed', async (t) => {
  const cases = [
    { perms: ['dashboard', 'financeiro_ver'], cards: ['Contas a receber', 'Contas a pagar'], period: false, quick: [], overdue: true },
    { perms: ['dashboard', 'vendas_ver'], cards: ['Faturamento hoje', 'Faturamento no período', 'Vendas concluídas', 'Ticket médio'],
      period: true, quick: ['Ver orçamentos→'], overdue: false },
    { perms: ['dashboard', 'produtos_ver', 'caixa_ver', 'pdv_vender'], cards: ['Estoque crítico', 'Caixas em operação'], period: false,
      quick: ['Abrir frente de caixa→', 'Ver caixa→'], overdue: false },
    { perms: ['dashboard'], cards: [], period: false, quick: [], overdue: false,
      notice: 'Não há indicadores disponíveis para as permissões deste perfil.' },
  ];
  for (const c of cases) {
    const { page } = await signedInPage(env, t, { as: { perfil: 'GERENTE', unidade_id: 1 }, perms: c.perms });
    await drawn(page);
    const shown = await read(page);
    assert.deepEqual(Object.keys(shown.cards), c.cards, c.perms.join());
    assert.equal(shown.period, c.period, c.perms.join());
    assert.deepEqual(shown.quick, c.quick, c.perms.join());
    assert.equal(shown.overdue !== null, c.overdue, c.perms.join());
    assert.equal(shown.warning, null, c.perms.join());
    assert.equal(shown.notice, c.notice ?? null, c.perms.join());
  }
  // Without the dashboard right the landing screen is another; opened anyway, it says why.
  const { page } = await signedInPage(env, t, { as: { perfil: 'GERENTE', unidade_id: 1 }, perms: ['financeiro_ver'] });
  await page.evaluate(() => abrir('dashboard', 'Visão Geral'));
  await page.waitForSelector('#conteudo >> text=Seu perfil não possui acesso ao painel.');
});

test('the period select reloads with its days and is remembered; a unit change shows that unit', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openDashboard(page);
  const asked = [];
  page.on('request', (r) => { if (r.url().includes('/negocios/dashboard-diario')) asked.push(new URL(r.url()).searchParams.get('dias')); });
  await page.evaluate(() => { document.getElementById('lm-dashboard-view').dataset.lmOld = '1'; });
  await page.selectOption('#lm_dash_days', '30');
  await page.waitForFunction(() => !document.getElementById('lm-dashboard-view').dataset.lmOld
    && document.getElementById('lm-dashboard-view').getAttribute('aria-busy') === 'false');
  let shown = await read(page);
  assert.equal(shown.bars, 30);
  assert.deepEqual(shown.cards['Faturamento no período'], ['R$ 0,00', 'Últimos 30 dias']);
  await refresh(page);
  assert.equal((await read(page)).bars, 30);
  assert.deepEqual(asked, ['31', '31']);
  // Anything else is a week.
  await page.evaluate(() => dashboard(10));
  await drawn(page);
  assert.equal((await read(page)).bars, 7);

  // A sale in the second unit: switching there draws its figures under its name.
  const token = company.token;
  await openCash(env, token, { unit: 2, terminal: 2 });
  const r = await env.cloud.call('POST', '/vendas', { token, body: { client_operation_id: 'dash-u2', unidade_id: 2, deposito_id: 2,
    caixa_terminal_id: 2, forma_pagamento: 'PIX', valor_recebido: 20, itens: [{ produto_id: 2, quantidade: 2, preco: 5.49 }] } });
  assert.equal(r.status, 201, JSON.stringify(r.json));
  await page.evaluate(() => { document.getElementById('lm-dashboard-view').dataset.lmOld = '1'; });
  await page.selectOption('#unitSel', '2');
  await page.waitForFunction(() => { const v = document.getElementById('lm-dashboard-view');
    return v && !v.dataset.lmOld && v.getAttribute('aria-busy') === 'false'; });
  shown = await read(page);
  assert.deepEqual(shown.cards['Faturamento hoje'], ['R$ 10,98', '1 vendas concluídas']);
  assert.deepEqual(shown.cards['Caixas em operação'], ['1', 'Terminais abertos nesta unidade']);
  assert.match(await page.textContent('.lm-dash-sub'), /^Loja Filial • \d{2}\/\d{2}\/\d{4}$/);

  // Back to the first unit while the second unit's sales answer is held: only the first unit's
  // figures are drawn, also once the held answer arrives.
  let release, continued;
  const gate = new Promise((r) => { release = r; });
  const done = new Promise((r) => { continued = r; });
  const held = (url) => url.pathname === '/negocios/dashboard-diario' && url.searchParams.get('unidade_id') === '2';
  await page.route(held, async (route) => { await gate; await route.continue(); continued(); }, { times: 1 });
  await page.click('button:text-is("Atualizar painel")');
  await page.waitForSelector('#lm-dashboard-view[aria-busy="true"]');
  await page.selectOption('#unitSel', '1');
  await page.waitForFunction(() => document.querySelector('.lm-dash-sub')?.textContent.startsWith('Loja Matriz'));
  const answered = page.waitForResponse((r) => held(new URL(r.url())));
  release();
  await done;
  await (await answered).finished();
  // The held load settles on the next turns of the page's event loop.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  shown = await read(page);
  assert.match(await page.textContent('.lm-dash-sub'), /^Loja Matriz/);
  assert.deepEqual(shown.cards['Faturamento hoje'], ['R$ 0,00', '0 vendas concluídas']);
  assert.deepEqual(shown.cards['Caixas em operação'], ['0', 'Terminais abertos nesta unidade']);
});

test('a product name that is markup stays text in the best sellers', async (t) => {
  const payload = '<img src=x onerror=window.__pwned=1>"><b data-lm-pwn>';
  const { company, page } = await signedInPage(env, t);
  companySql(env, company.tenant_schema, `UPDATE produtos SET nome = ${q(payload)} WHERE id = 2`);
  await openCash(env, company.token);
  await sell(company.token, [{ produto_id: 2, quantidade: 1, preco: 5.49 }]);
  await openDashboard(page);
  const shown = await read(page);
  assert.deepEqual(shown.top, ['1' + payload + '1 un']);
  assert.equal(await page.getAttribute('.lm-dash-name', 'title'), payload);
  const found = await page.evaluate(() => ({ ran: window.__pwned ?? null, images: document.querySelectorAll('img[src="x"]').length,
    marked: document.querySelectorAll('[data-lm-pwn]').length }));
  assert.deepEqual(found, { ran: null, images: 0, marked: 0 });
});
