// Copies of customers and suppliers: the creation form filled from the selected row with the
// identity documents and the credit cleared, its heading, notice and button; nothing sent until
// it is saved; no copy without the create permission; none saved under another unit.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast } from '../lib/stack.mjs';
import { companySql, switchUnitDuring } from '../sales/counter.mjs';
import { KINDS, CPF, CNPJ, openList, rowOf, selectRow, press, openForm, formValues, save, makeContact, sentBodies } from './contatos-kit.mjs';

const env = useRealStack();

const NOTICE = 'Cópia para revisão. CPF/CNPJ e RG/IE ficam em branco e o crédito começa sem limite liberado. Confira contatos e endereço. Compras, vendas e contas não são copiadas.';
// Copied as they are.
const KEPT = {
  tipo_pessoa: 'JURIDICA', telefone: '(11) 3333-4444', telefone2: '(11) 3333-5555', celular: '(11) 98888-7777', email: 'compras@example.com',
  cep: '13010-000', logradouro: 'Rua Barão de Jaguara', numero: '900', complemento: 'loja 3', bairro: 'Centro', cidade: 'Campinas',
  uf: 'SP', codigo_municipio: '3509502', condicao_pagamento: '30 DIAS', categoria_financeira: 'Atacado', vendedor_id: 4, observacao: 'Entrega às terças.',
};

for (const kind of ['clientes', 'fornecedores']) {
  const k = KINDS[kind];

  test(`${k.title}: a copy opens the creation form pre-filled and is saved as a new record`, async (t) => {
    const { company, page } = await signedInPage(env, t);
    // The seller belongs to the other store: the copy keeps it all the same.
    companySql(env, company.tenant_schema, "INSERT INTO vendedores (id, nome, unidade_id) VALUES (3, 'João Vendedor', 1), (4, 'Outra Loja', 2);");
    const source = { nome: 'Comercial Lima', documento: kind === 'clientes' ? CPF[1] : CNPJ[0], rg_ie: '987.654.321.000', limite_credito: 800,
      credito_ilimitado: true, ativo: false, ...KEPT };
    await makeContact(env, company.token, kind, source);
    await openList(page, kind);
    const sent = sentBodies(page, `/${kind}-v28`);

    await selectRow(page, 'Comercial Lima');
    await openForm(page, () => press(page, 'Duplicar cadastro'));
    assert.equal(await page.textContent('#lm-data-form-title'), 'Duplicar ' + k.noun);
    assert.equal(await page.textContent('.lm-duplicate-notice'), NOTICE);
    assert.equal(await page.textContent('#lm-ct-save'), 'Salvar novo cadastro');
    assert.deepEqual(await page.evaluate(() => { const n = document.getElementById('ct_nome'); return [document.activeElement === n, n.value.slice(n.selectionStart, n.selectionEnd)]; }),
      [true, 'Comercial Lima (cópia)']);
    const shown = await formValues(page);
    assert.deepEqual([shown.ct_documento, shown.ct_rg_ie, shown.ct_limite_credito, shown.ct_credito_ilimitado, shown.ct_ativo], ['', '', '0', false, true]);
    for (const [member, value] of Object.entries(KEPT)) assert.equal(shown['ct_' + member], String(value), member);
    assert.equal(await page.$eval('#ct_vendedor_id', (s) => s.selectedOptions[0].textContent), 'Outra Loja');
    assert.equal(sent.length, 0, 'nothing is sent before saving');

    assert.deepEqual(await save(page), ['success', 'Cadastro salvo.']);
    assert.equal(sent.length, 1);
    assert.deepEqual([sent[0].method, sent[0].path], ['POST', `/${kind}-v28`]);
    assert.deepEqual(sent[0].body, { ...sent[0].body, ...KEPT, nome: 'Comercial Lima (cópia)', documento: '', rg_ie: '', limite_credito: 0,
      credito_ilimitado: false, ativo: true });
    const copy = await rowOf(page, 'Comercial Lima (cópia)');
    assert.equal(copy.at(-1), 'SIM');
    if (kind === 'clientes') assert.equal(copy[8], 'R$ 0,00');
    assert.equal((await rowOf(page, 'Comercial Lima')).at(-1), 'NÃO', 'the source is untouched');

    // The unit switched while the copy was being opened: nothing opens.
    await selectRow(page, 'Comercial Lima');
    await switchUnitDuring(page, '/vendedores', () => page.evaluate((kd) => lmDuplicateContact(kd), kind));
    assert.equal(await page.$('#lm-modal-v28'), null);

    // Switching the unit while the copy is open: the save warns and sends nothing.
    await page.evaluate(() => lmTrocarUnidade('1'));
    await openList(page, kind);
    await selectRow(page, 'Comercial Lima');
    await openForm(page, () => press(page, 'Duplicar cadastro'));
    await page.evaluate(() => lmTrocarUnidade('2'));
    await page.waitForFunction(() => unidadeId === 2);
    assert.deepEqual(await nextToast(page, () => page.click('#lm-ct-save')),
      ['warning', 'A empresa ou unidade mudou. Feche esta cópia e abra o cadastro novamente.']);
    assert.equal(sent.length, 1);
    assert.deepEqual([await page.isVisible('#lm-ct-save'), await page.textContent('#lm-ct-save')], [true, 'Salvar novo cadastro']);
    assert.deepEqual(page.lmErrors, []);
  });
}

test('without the create permission there is no copy, and calling it anyway is refused', async (t) => {
  const { company, page } = await signedInPage(env, t, { perms: ['clientes_ver', 'fornecedores_ver', 'fornecedores_cadastrar'] });
  await makeContact(env, company.token, 'clientes', { nome: 'Maria Souza' });
  await makeContact(env, company.token, 'fornecedores', { nome: 'Atacado Norte' });
  await openList(page, 'clientes');
  assert.deepEqual(await page.$$eval('#conteudo .toolbar button', (b) => b.map((x) => x.textContent)),
    ['Buscar', 'Novo cliente', 'Editar', 'Vendas', 'Extrato', 'Imprimir lista']);
  await selectRow(page, 'Maria Souza');
  const sent = sentBodies(page, '/clientes-v28');
  // [kind asked for, refusal]: customers are not this user's to create; products and unknown
  // kinds are no contacts.
  for (const kind of ['clientes', 'produtos', 'outros']) {
    assert.deepEqual(await nextToast(page, () => page.evaluate((kd) => lmDuplicateContact(kd), kind)),
      ['warning', 'Seu perfil não permite criar este cadastro.'], kind);
  }
  assert.equal(await page.$('#lm-modal-v28'), null);
  assert.equal(sent.length, 0);
  // Suppliers are: the button is there. A copy whose form cannot be opened says why.
  await openList(page, 'fornecedores');
  assert.ok((await page.$$eval('#conteudo .toolbar button', (b) => b.map((x) => x.textContent))).includes('Duplicar cadastro'));
  await selectRow(page, 'Atacado Norte');
  await page.route((url) => url.pathname === '/vendedores', (route) => route.fulfill({ status: 403, contentType: 'application/json',
    body: JSON.stringify({ detail: 'Você não tem acesso a esta unidade.' }) }));
  assert.deepEqual(await nextToast(page, () => press(page, 'Duplicar cadastro')), ['error', 'Você não tem acesso a esta unidade.']);
  assert.equal(await page.$('#lm-modal-v28'), null);
});
