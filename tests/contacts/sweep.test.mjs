// Markup and script in contacts never run: a payload as the contact's name, document, address,
// city, telephone and seller, and as the description and document of its account, appears as
// text in the list, the form, a copy, the history, the statement and on paper, and nothing of
// it executes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, PAYLOADS, assertInert } from '../lib/stack.mjs';
import { printFirstPage } from '../setup/helpers.mjs';
import { companySql, q } from '../sales/counter.mjs';
import { KINDS, rowOf, selectRow, press, openList, openForm, formValues, squash } from './contatos-kit.mjs';

const env = useRealStack();

async function printed(page) {
  await page.evaluate(() => { window.print = () => {}; });
  return squash((await printFirstPage(page)).raw);
}

async function openSelected(page, label, selector) {
  await page.evaluate(() => { for (const el of document.getElementById('conteudo').children) el.dataset.lmOld = '1'; });
  await press(page, label);
  await page.waitForFunction((sel) => !document.querySelector('#conteudo > [data-lm-old]') && document.querySelector(sel), selector);
}

for (const [i, payload] of PAYLOADS.entries()) {
  test(`payload ${i + 1} stays text on the customer and supplier screens and on paper`, async (t) => {
    const { company, page } = await signedInPage(env, t);
    const p = (n) => q(payload + n);
    companySql(env, company.tenant_schema, `INSERT INTO vendedores (id, nome, unidade_id) VALUES (3, ${p('')}, 1);
      INSERT INTO clientes (id, nome, documento, telefone, email, logradouro, cidade, vendedor_id, observacao)
        VALUES (7, ${p('')}, ${p(1)}, ${p(2)}, ${p(3)}, ${p(4)}, ${p(5)}, 3, ${p(6)});
      INSERT INTO fornecedores (id, nome, documento, telefone, email, logradouro, cidade, condicao_pagamento, observacao)
        VALUES (8, ${p('')}, ${p(1)}, ${p(2)}, ${p(3)}, ${p(4)}, ${p(5)}, ${p(7)}, ${p(6)});`);
    // An account of each, its description and document the payload too.
    for (const [tipo, person] of [['RECEITA', { cliente_id: 7 }], ['DESPESA', { fornecedor_id: 8 }]]) {
      const r = await env.cloud.call('POST', '/financeiro-v28/contas', { token: company.token,
        body: { tipo, unidade_id: 1, ...person, descricao: payload + 8, numero_documento: payload + 9, valor: 10, vencimento: '2026-05-05' } });
      assert.equal(r.status, 201, JSON.stringify(r.json));
    }

    for (const kind of ['clientes', 'fornecedores']) {
      const k = KINDS[kind];
      // The list, and the list on paper.
      await openList(page, kind);
      const row = await rowOf(page, payload);
      assert.deepEqual([row[3], row[4], row[6], row[7], row[9]], [payload + 1, payload + 2, payload + 3, payload + 5, kind === 'clientes' ? payload : 'SIM']);
      if (kind === 'fornecedores') assert.equal(row[8], payload + 7);
      await assertInert(page, `${kind}: list`);
      const list = await printed(page);
      for (const part of [payload, payload + 1, payload + 5]) assert.ok(list.includes(squash(part)), `${kind} list on paper: ${list}`);

      // The form and a copy: the values as stored, the seller chosen by its name.
      await selectRow(page, payload);
      await openForm(page, () => press(page, 'Editar'));
      const shown = await formValues(page);
      assert.deepEqual([shown.ct_nome, shown.ct_documento, shown.ct_telefone, shown.ct_email, shown.ct_logradouro, shown.ct_cidade, shown.ct_observacao],
        [payload, payload + 1, payload + 2, payload + 3, payload + 4, payload + 5, payload + 6]);
      if (kind === 'clientes') assert.equal(await page.$eval('#ct_vendedor_id', (s) => s.selectedOptions[0].textContent), payload);
      else assert.equal(await page.$eval('#ct_condicao_pagamento', (s) => s.selectedOptions[0].textContent), payload + 7);
      await assertInert(page, `${kind}: form`);
      await page.click('.modalfoot >> text=Cancelar');
      await openForm(page, () => press(page, 'Duplicar cadastro'));
      assert.equal(await page.inputValue('#ct_nome'), payload + ' (cópia)');
      await assertInert(page, `${kind}: copy`);
      await page.click('.modalfoot >> text=Cancelar');

      // The history and the statement, on screen and on paper.
      await openSelected(page, k.history, '.lm-ct-history table');
      assert.equal(await page.textContent('#conteudo h1'), `${k.history} - ${payload}`);
      await assertInert(page, `${kind}: history`);
      assert.ok((await printed(page)).includes(squash(`${k.history} - ${payload}`)), `${kind} history on paper`);
      await openSelected(page, 'Voltar', '#lm-ct-lista table');
      await selectRow(page, payload);
      await openSelected(page, 'Extrato', '#lm-ct-extrato table');
      assert.equal(await page.textContent('#conteudo h1'), 'Extrato comercial e financeiro: ' + payload);
      assert.deepEqual(await page.$$eval('#lm-ct-extrato tbody td', (c) => [c[2].textContent, c[4].textContent]), [payload + 9, payload + 8]);
      await assertInert(page, `${kind}: statement`);
      const statement = await printed(page);
      for (const part of ['Extrato comercial e financeiro: ' + payload, payload + 9, payload + 8]) {
        assert.ok(statement.includes(squash(part)), `${kind} statement on paper: ${statement}`);
      }
    }
    assert.deepEqual(page.lmErrors, []);
  });
}
