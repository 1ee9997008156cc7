// Markup in names never runs: a payload as product, customer, seller, warehouse, terminal and
// user name, as a movement description and as a closing note, shows as text on every screen of
// the counter, the cash register and the sale document.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, toastTexts } from '../lib/stack.mjs';
import { until } from '../lib/offline.mjs';
import { counterCompany, counterPage, companySql, q, scan } from './counter.mjs';

const env = useRealStack();

// A 1 × 1 PNG: the product's photo carries its name in attributes and in the enlarged view.
const PHOTO = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const PAYLOADS = [
  '<img src=x onerror="window.__xss=(window.__xss||0)+1" data-lm-pwn>',
  `"'><svg onload="window.__xss=(window.__xss||0)+1" data-lm-pwn></select><b data-lm-pwn>`,
];

async function assertInert(page, where) {
  const found = await page.evaluate(() => ({ ran: window.__xss || 0, nodes: document.querySelectorAll('[data-lm-pwn]').length }));
  assert.deepEqual(found, { ran: 0, nodes: 0 }, where);
}

async function shows(page, selector, text, where) {
  const all = await page.$$eval(selector, (els) => els.map((e) => e.textContent));
  assert.ok(all.some((t) => t.includes(text)), `${where}: ${JSON.stringify(all).slice(0, 300)}`);
  await assertInert(page, where);
}

for (const [i, payload] of PAYLOADS.entries()) {
  test(`payload ${i + 1} stays text on the counter, the cash register and the sale document`, async (t) => {
    const user = `xss-${i}-${Date.now()}`;
    const co = await counterCompany(env, {
      usuarios: [{ usuario: user, nome: payload, perfil: 'GERENTE', acesso_todas_unidades: true,
        permissoes: ['pdv_vender', 'vendas_ver', 'caixa_ver', 'caixa_abrir', 'caixa_movimentar', 'caixa_fechar'] }],
    });
    companySql(env, co.tenant, `UPDATE produtos SET nome = ${q(payload)}, codigo = ${q(payload)}, imagem_path = ${q(PHOTO)} WHERE id = 2;
      UPDATE caixas SET nome = ${q(payload)} WHERE id = 1;
      UPDATE depositos SET nome = ${q(payload)} WHERE id = 1;
      INSERT INTO clientes (id, nome) VALUES (7, ${q(payload)});
      INSERT INTO vendedores (id, nome, unidade_id) VALUES (3, ${q(payload)}, 1);`);
    const token = await env.cloud.signIn(user);
    const page = await counterPage(env, t, { token, lastView: { k: 'caixa', titulo: 'Caixa' } });

    // Cash register, closed: the terminal's name in the choice, the heading and the button.
    await page.waitForSelector('#cx_abertura');
    await shows(page, '#cx_terminal option', payload, 'terminal choice');
    await shows(page, '#lmCxBody h3', payload + ' está fechado.', 'closed heading');
    await shows(page, '#cx_abrir', 'Abrir ' + payload, 'open button');
    await page.click('#cx_abrir');
    await page.waitForSelector('#cf_dinheiro');
    await shows(page, '#lmCxBody .lm-panel h3', payload + ' — Caixa #', 'open card');

    // Point of sale: product choice, chosen line, notice and cart; customer, seller, warehouse, terminal.
    await page.evaluate(() => abrir('pdv', 'Frente de Caixa'));
    await page.waitForSelector('#pdv_busca');
    await shows(page, '#pdv_produto option', `${payload} · ${payload} — R$`, 'product choice');
    await page.fill('#pdv_busca', '7896005800026');
    await shows(page, '#pdv_foto', payload, 'chosen product');
    assert.equal(await page.getAttribute('#pdv_foto img', 'alt'), payload);
    assert.equal(await page.getAttribute('#pdv_foto button', 'aria-label'), 'Ampliar foto de ' + payload);
    await page.click('#pdv_foto button');
    await shows(page, '#lm-product-photo-dialog h3', payload, 'enlarged photo');
    assert.equal(await page.getAttribute('#lm-product-photo-dialog img', 'alt'), payload);
    await page.click('#lm-product-photo-dialog >> text=Fechar');
    await scan(page, '7896005800026');
    await shows(page, '#pdv_notice', payload + ' adicionado à venda.', 'added notice');
    await shows(page, '.lm-pdv-line strong', payload, 'cart line');
    assert.equal(await page.getAttribute('.lm-pdv-line img', 'alt'), payload);
    assert.equal(await page.getAttribute('.lm-pdv-line-qty', 'aria-label'), 'Quantidade de ' + payload);
    await page.click('text=Identificar cliente');
    await shows(page, '#pdv_cliente option', payload, 'customer choice');
    await shows(page, '#pdv_vendedor option', payload, 'seller choice');
    await page.selectOption('#pdv_cliente', '7');
    await page.selectOption('#pdv_vendedor', '3');
    await page.keyboard.press('F8');
    await shows(page, '#lmPDVStage p', 'Cliente: ' + payload, 'customer line');
    await shows(page, '#pdv_deposito option', payload, 'warehouse choice');
    await shows(page, '#pdv_caixa option', payload, 'terminal choice at payment');
    await page.fill('#pdv_recebido', '20');
    await page.click('#pdv_finalizar');

    // The sale document.
    await page.waitForSelector('.lm-sale-doc');
    for (const [label, value] of [['Cliente', payload], ['Vendedor', payload], ['Depósito', payload]]) {
      await shows(page, '.lm-sale-info div', label + payload, 'document ' + label);
    }
    await shows(page, '.lm-sale-items td', payload, 'document items');

    // Back at the register: a movement, the check and its report, the history.
    await page.evaluate(() => abrir('caixa', 'Caixa'));
    await page.waitForSelector('#cf_dinheiro');
    await page.click('text=Registrar suprimento');
    await page.fill('#cx_mov_desc', payload);
    await page.fill('#cx_mov_valor', '5');
    await page.click('#cx_mov_ok');
    await page.waitForSelector('#lm-modal-v28', { state: 'detached' });
    await until(async () => (await page.$$eval('#lmCxBody .neg-table td', (c) => c.map((x) => x.textContent))).includes(payload), { what: 'the movement' });
    await shows(page, '#lmCxBody .neg-table td', payload, 'movement user and description');
    await page.fill('#cf_dinheiro', '0');
    await page.fill('#cf_pix', '0');
    await page.fill('#cf_cartao', '0');
    await page.fill('#cf_obs', payload);
    await page.click('text=Conferir valores');
    await page.waitForSelector('#lm-cf-confirm:not([disabled])');
    await shows(page, '#lm-modal-v28 p', 'Observação: ' + payload, 'check note');
    await page.click('#lm-cf-confirm');
    await page.waitForSelector('text=Conferência de fechamento');
    await shows(page, '#conteudo p', 'Responsável: ' + payload, 'report user');
    await page.click('.actionbar >> text=Histórico de caixas');
    await page.waitForSelector('#hc_ini');
    await shows(page, '.neg-table td', payload, 'history user');
    assert.ok((await toastTexts(page)).length > 0);
    await assertInert(page, 'at the end');
    assert.deepEqual(page.lmErrors, []);
  });
}
