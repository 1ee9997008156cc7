// Markup and script in orders never run: a payload as the customer, seller, product, warehouse,
// cash terminal and observation of an order appears as text in the sales centre, the order form
// and its edit, the finalisation modal and the printed list, and nothing of it executes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, PAYLOADS, assertInert } from '../lib/stack.mjs';
import { printFirstPage } from '../setup/helpers.mjs';
import { companySql, q, openCash } from './counter.mjs';
import { SUGAR, makeOrder, openCentre, centreRows, selectRow, press, openFinalisation } from './pedidos-kit.mjs';

const env = useRealStack();

const squash = (text) => text.replace(/\s+/g, '');

for (const [i, payload] of PAYLOADS.entries()) {
  test(`payload ${i + 1} stays text on the order screens and on paper`, async (t) => {
    const { company, page } = await signedInPage(env, t);
    const token = company.token;
    const p = (n) => q(payload + n);
    companySql(env, company.tenant_schema, `INSERT INTO vendedores (id, nome, unidade_id) VALUES (3, ${p('V')}, 1);
      INSERT INTO clientes (id, nome) VALUES (7, ${p('C')});
      UPDATE produtos SET nome = ${p('P')} WHERE id = ${SUGAR};
      UPDATE depositos SET nome = ${p('D')} WHERE id = 1;
      UPDATE caixas SET nome = ${p('T')} WHERE id = 1;`);
    await openCash(env, token);
    const id = await makeOrder(env, token, { cliente_id: 7, vendedor_id: 3, observacao: payload + 'O', observacao_interna: payload + 'I' });

    // The centre.
    await openCentre(page);
    const row = (await centreRows(page)).find((r) => r[1] === 'PEDIDO' && r[2] === String(id));
    assert.deepEqual([row[5], row[6]], [payload + 'C', payload + 'V']);
    await assertInert(page, 'the centre');

    // The finalisation modal names the warehouse and the terminal as text.
    await selectRow(page, 'PEDIDO', id);
    await openFinalisation(page);
    const options = await page.$$eval('#pv_fin_deposito option, #pv_fin_terminal option', (os) => os.map((o) => o.textContent));
    assert.deepEqual(options, [payload + 'D', payload + 'T']);
    await assertInert(page, 'the finalisation');
    await page.click('#lm-modal-v28 button:text-is("Cancelar")');

    // The administrator's edit: customer, seller, product and both notes.
    await press(page, 'Editar pedido');
    await page.waitForSelector('#pv_salvar:text-is("Salvar alterações")');
    const form = await page.evaluate(() => {
      const chosen = (id) => { const s = document.getElementById(id); return s.options[s.selectedIndex].textContent; };
      return {
        cliente: chosen('pv_cliente'), vendedor: chosen('pv_vendedor'),
        item: document.querySelector('#pv_itens tr td').textContent,
        produto: [...document.getElementById('pv_produto').options].map((o) => o.textContent).find((t) => t.includes('P —')),
        obs: document.getElementById('pv_obs').value, interna: document.getElementById('pv_obs_int').value,
      };
    });
    assert.equal(form.cliente, payload + 'C');
    assert.equal(form.vendedor, payload + 'V');
    assert.equal(form.item, payload + 'P');
    assert.ok(form.produto.includes(payload + 'P'), form.produto);
    assert.equal(form.obs, payload + 'O');
    assert.equal(form.interna, payload + 'I');
    // The product search lists it by its text.
    await page.fill('#pv_busca_prod', payload.slice(0, 8));
    assert.ok((await page.$$eval('#pv_produto option', (os) => os.map((o) => o.textContent))).some((t) => t.includes(payload + 'P')));
    await assertInert(page, 'the edit');

    // A new order's form lists them the same way.
    await openCentre(page);
    await page.click('button.lm-tab:text-is("Novo pedido detalhado")');
    await page.waitForSelector('#pv_produto option', { state: 'attached' });
    const lists = await page.evaluate(() => [...document.querySelectorAll('#pv_cliente option, #pv_vendedor option')].map((o) => o.textContent));
    assert.ok(lists.includes(payload + 'C') && lists.includes(payload + 'V'), JSON.stringify(lists));
    await assertInert(page, 'the new order');

    // The printed list: the page's sheet as the print function saw it, on paper.
    await openCentre(page);
    await page.evaluate(() => { window.print = () => { window.__sheet = document.getElementById('conteudo').innerHTML; }; });
    await press(page, 'Imprimir lista');
    assert.ok(await page.$('#pv_tabela'), 'the centre is back after printing');
    await page.evaluate(() => { document.getElementById('conteudo').innerHTML = window.__sheet; });
    await assertInert(page, 'the printed list');
    const paper = squash((await printFirstPage(page)).raw);
    assert.ok(paper.includes('LUMORA-PEDIDOSEVENDAS'));
    assert.ok(paper.includes(squash(payload + 'C')), 'the customer on paper');
    assert.ok(paper.includes(squash(payload + 'V')), 'the seller on paper');
    assert.ok(paper.includes('TOTAL:R$26,97'), 'the total on paper');
    assert.deepEqual(page.lmErrors, []);
  });
}
