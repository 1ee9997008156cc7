// Sellers in Chromium against the real host and local cloud: the register's list and its
// four-tab form (what it starts with, what it sends, the blank-name alert, a refusal keeping the
// form), the commission report with the cloud's figures and their total, and seller names that
// are markup staying text on every screen that shows them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, toasts } from '../lib/stack.mjs';
import { addProduct, companySql, openCash, openCounter, q } from './counter.mjs';

const env = useRealStack();
const nbsp = (text) => String(text).replace(/\u00a0/g, ' ');

async function openRegister(page) {
  await page.evaluate(() => { document.getElementById('conteudo').innerHTML = ''; abrir('vendedores', 'Vendedores'); });
  await page.waitForSelector('#conteudo .lm-vend-list');
}

function listRows(page) {
  return page.$$eval('#conteudo .lm-vend-list tbody tr:not(.lm-empty-row)', (rows) => rows.map((r) =>
    [...r.cells].map((c) => c.textContent.replace(/\u00a0/g, ' ').trim())));
}

function formValues(page) {
  return page.$$eval('.lm-v28-modal input[id^="vd_"], .lm-v28-modal select[id^="vd_"], .lm-v28-modal textarea[id^="vd_"]', (els) =>
    Object.fromEntries(els.map((e) => [e.id.slice(3), e.type === 'checkbox' ? e.checked : e.value])));
}

// Records the bodies the page sends to a path.
function sent(page, method, pathname) {
  const bodies = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (r.method() === method && url.pathname.startsWith(pathname)) bodies.push({ path: url.pathname + url.search, body: r.postDataJSON?.() ?? null });
  });
  return bodies;
}

test('a new seller: the form starts empty with its defaults, sends what was typed, and the list shows it', async (t) => {
  const { page } = await signedInPage(env, t);
  await openRegister(page);
  assert.equal(await page.locator('#conteudo .lm-vend-list tbody tr.lm-empty-row').count(), 1);
  const posts = sent(page, 'POST', '/vendedores');
  await page.click('#conteudo button:text-is("Novo vendedor")');
  await page.waitForSelector('.lm-v28-modal >> text=Cadastro de Vendedor');
  const start = await formValues(page);
  assert.equal(start.tipo_pessoa, 'FISICA');
  assert.equal(start.permite_venda_prazo, true);
  assert.equal(start.ativo, true);
  for (const n of ['comissao_pct', 'comissao_max_pct', 'desconto_max_pct', 'limite_venda_prazo', 'meta_mensal']) assert.equal(start[n], '0', n);
  assert.equal(start.unidade_id, '');
  assert.equal(await page.$eval('#vd_unidade_id', (s) => s.selectedOptions[0].textContent), 'Todas');
  // Only "Dados" shows; the tabs keep what was typed.
  assert.deepEqual(await page.$$eval('.lm-vend-tab', (ps) => ps.map((p) => !p.hidden)), [true, false, false, false]);
  await page.fill('#vd_nome', '  Ana Souza  ');
  await page.click('#vdbtn_endereco');
  await page.fill('#vd_uf', 'sp');
  await page.click('#vdbtn_comercial');
  await page.fill('#vd_comissao_pct', '2.5');
  await page.fill('#vd_comissao_max_pct', '');
  await page.fill('#vd_meta_mensal', '15000.5');
  await page.uncheck('#vd_permite_venda_prazo');
  await page.click('#vdbtn_dados');
  assert.equal(await page.inputValue('#vd_nome'), '  Ana Souza  ');
  await page.click('.modalfoot >> text=Salvar vendedor');
  await page.waitForSelector('.lm-v28-modal', { state: 'detached' });
  await page.waitForSelector('#conteudo .lm-vend-list >> text=Ana Souza');
  assert.equal(posts.length, 1);
  assert.deepEqual(posts[0].body, {
    codigo_interno: '', nome: 'Ana Souza', documento: '', rg_ie: '', telefone: '', celular: '', email: '', cep: '', logradouro: '',
    numero: '', complemento: '', bairro: '', cidade: '', uf: 'SP', lista_preco: '', observacao: '', tipo_pessoa: 'FISICA',
    comissao_pct: 2.5, comissao_max_pct: 0, desconto_max_pct: 0, limite_venda_prazo: 0, meta_mensal: 15000.5, unidade_id: null,
    permite_venda_prazo: false, ativo: true,
  });
  const [row] = await listRows(page);
  assert.deepEqual(row.slice(1), ['Ana Souza', 'Todas / Geral', '', '2.50%', '0.00%', 'R$ 0,00', 'R$ 15.000,50', 'SIM', 'Editar']);

  // Editing starts from the row; "Todas" stays chosen and is sent as null again.
  const puts = sent(page, 'PUT', '/vendedores/');
  await page.click('#conteudo .lm-vend-list button:text-is("Editar")');
  await page.waitForSelector('#vd_nome');
  const edit = await formValues(page);
  assert.deepEqual([edit.nome, edit.uf, edit.comissao_pct, edit.unidade_id, edit.permite_venda_prazo], ['Ana Souza', 'SP', '2.5', '', false]);
  await page.fill('#vd_telefone', '(11) 3333-4444');
  await page.click('.modalfoot >> text=Salvar vendedor');
  await page.waitForSelector('#conteudo .lm-vend-list >> text=(11) 3333-4444');
  assert.equal(puts.length, 1);
  assert.equal(puts[0].body.unidade_id, null);
  assert.equal(puts[0].body.telefone, '(11) 3333-4444');
});

test('a blank name is stopped before sending; a refusal keeps the form and says why; no sellers, no commissions', async (t) => {
  const { page } = await signedInPage(env, t, { dialogs: 'collect' });
  await openRegister(page);
  const posts = sent(page, 'POST', '/vendedores');
  await page.click('#conteudo button:text-is("Novo vendedor")');
  await page.fill('#vd_nome', '   ');
  await page.click('.modalfoot >> text=Salvar vendedor');
  assert.deepEqual(page.lmDialogs, [['alert', 'Informe o nome do vendedor.']]);
  assert.equal(posts.length, 0);
  // The cloud refuses a commission above its maximum: notified, the form still open with the input.
  await page.fill('#vd_nome', 'Bruno');
  await page.click('#vdbtn_comercial');
  await page.fill('#vd_comissao_pct', '8');
  await page.fill('#vd_comissao_max_pct', '5');
  await page.click('.modalfoot >> text=Salvar vendedor');
  await page.waitForFunction(() => document.querySelector('.lm-toast'));
  assert.deepEqual(await toasts(page), [['error', 'A comissão padrão não pode ser maior que a comissão máxima.']]);
  assert.equal(await page.inputValue('#vd_nome'), 'Bruno');
  assert.equal(posts.length, 1);
  assert.equal(await page.isEnabled('#lm-vend-save'), true);

  // Without sellers the report is an empty table and a total of zero.
  await page.click('.modalfoot >> text=Cancelar');
  await page.click('#conteudo button:text-is("Comissões")');
  await page.waitForSelector('#lm-vend-result .lm-vend-total');
  assert.equal(await page.locator('#lm-vend-result tbody tr:not(.lm-empty-row)').count(), 0);
  assert.equal(nbsp(await page.textContent('.lm-vend-total')), 'Total de comissões: R$ 0,00');
});

test('the commission report shows the cloud figures and their total, with the filters sent', async (t) => {
  const { company, page } = await signedInPage(env, t);
  companySql(env, company.tenant_schema, `INSERT INTO vendedores (id, nome, unidade_id, comissao_centesimos) VALUES (3, 'Ana', 1, 250), (4, 'Bruno', NULL, 1000), (5, 'Carla', 1, 100);`);
  await openCash(env, company.token);
  for (const [vendedor, itens] of [[3, [{ produto_id: 2, quantidade: 3, preco: 5.49 }]], [3, [{ produto_id: 6, quantidade: 0.5, preco: 42.9 }]], [4, [{ produto_id: 2, quantidade: 2, preco: 5.49 }]]]) {
    const r = await env.cloud.call('POST', '/vendas', { token: company.token, body: { client_operation_id: 'com-' + Math.random(), unidade_id: 1, deposito_id: 1,
      caixa_terminal_id: 1, vendedor_id: vendedor, forma_pagamento: 'PIX', valor_recebido: 100, itens } });
    assert.equal(r.status, 201, JSON.stringify(r.json));
  }
  await openRegister(page);
  const asked = sent(page, 'GET', '/vendedores/comissoes');
  await page.click('#conteudo button:text-is("Comissões")');
  await page.waitForSelector('#lm-vend-result .lm-vend-total');
  const table = () => page.$$eval('#lm-vend-result tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent.replace(/\u00a0/g, ' ').trim())));
  // Ana: 37.92 at 2.5 % = 0.95; Bruno: 10.98 at 10 % = 1.10; Carla nothing.
  assert.deepEqual(await table(), [
    ['Ana', '2', 'R$ 37,92', 'R$ 12,07', 'R$ 37,92', '2.50%', 'R$ 0,95'],
    ['Bruno', '1', 'R$ 10,98', 'R$ 3,38', 'R$ 10,98', '10.00%', 'R$ 1,10'],
    ['Carla', '0', 'R$ 0,00', 'R$ 0,00', 'R$ 0,00', '1.00%', 'R$ 0,00'],
  ]);
  assert.equal(nbsp(await page.textContent('.lm-vend-total')), 'Total de comissões: R$ 2,05');
  assert.equal(asked.at(-1).path, '/vendedores/comissoes?unidade_id=1&base=VENDAS&somente_quitadas=false&data_ini=&data_fim=');

  await page.selectOption('#vc_base', 'LUCRO');
  await page.check('#vc_quitadas');
  await page.fill('#vc_ini', '2020-01-01');
  await page.fill('#vc_fim', '2020-12-31');
  await page.evaluate(() => { document.querySelector('#lm-vend-result').dataset.lmOld = '1'; document.querySelector('#lm-vend-result').innerHTML = ''; });
  await page.click('button:text-is("Atualizar")');
  await page.waitForSelector('#lm-vend-result .lm-vend-total');
  assert.equal(asked.at(-1).path, '/vendedores/comissoes?unidade_id=1&base=LUCRO&somente_quitadas=true&data_ini=2020-01-01&data_fim=2020-12-31');
  assert.deepEqual((await table()).map((r) => r[0] + ' ' + r[6]), ['Ana R$ 0,00', 'Bruno R$ 0,00', 'Carla R$ 0,00']);
  assert.equal(nbsp(await page.textContent('.lm-vend-total')), 'Total de comissões: R$ 0,00');
  // A refusal is shown in the result panel.
  await page.fill('#vc_fim', '2019-12-31');
  await page.click('button:text-is("Atualizar")');
  await page.waitForSelector('#lm-vend-result >> text=A data final não pode ser anterior à data inicial.');
});

test('seller names that are markup stay text in the register, the form, the report and the choices', async (t) => {
  const payload = '<img src=x onerror=window.__pwned=1>"><b data-lm-pwn>';
  const { company, page } = await signedInPage(env, t);
  companySql(env, company.tenant_schema, `INSERT INTO vendedores (id, nome, unidade_id, observacao) VALUES (3, ${q(payload)}, 1, ${q(payload + 'obs')}),
    (4, ${q(payload + 'inativo')}, 1, '');
    UPDATE vendedores SET ativo = 0 WHERE id = 4;`);
  const inert = async (where) => assert.deepEqual(await page.evaluate(() => ({ ran: window.__pwned ?? null,
    images: document.querySelectorAll('img[src="x"]').length, marked: document.querySelectorAll('[data-lm-pwn]').length })),
  { ran: null, images: 0, marked: 0 }, where);
  await openRegister(page);
  assert.deepEqual((await listRows(page)).map((r) => [r[1], r[8]]), [[payload, 'SIM'], [payload + 'inativo', 'NÃO']]);
  await inert('list');
  await page.click('#conteudo .lm-vend-list tbody tr:first-child button:text-is("Editar")');
  assert.equal(await page.inputValue('#vd_nome'), payload);
  assert.equal(await page.inputValue('#vd_observacao'), payload + 'obs');
  await inert('form');
  await page.click('.modalfoot >> text=Cancelar');
  await page.click('#conteudo button:text-is("Comissões")');
  await page.waitForSelector('#lm-vend-result .lm-vend-total');
  assert.equal(await page.textContent('#lm-vend-result tbody tr:first-child td:first-child'), payload);
  await inert('report');
  // The counter offers the active seller by its name, not the switched-off one.
  await openCash(env, company.token);
  await openCounter(page);
  await addProduct(page, 'ACU1K');
  await page.click('text=Identificar cliente');
  assert.deepEqual(await page.$$eval('#pdv_vendedor option', (os) => os.map((o) => o.textContent)), ['Nenhum', payload]);
  await inert('counter');
});
