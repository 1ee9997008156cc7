// Markup and script in names never run: a payload given as the company, unit, warehouse and
// terminal names (and codes and notes) and typed as the company's trade name appears as text on
// every set-up screen, in the service's refusals and on paper.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast, openFresh } from '../lib/stack.mjs';
import { openCompany, saveCompanyData, unitOptions, printFirstPage, asPrinted } from './helpers.mjs';

const env = useRealStack();

const PAYLOADS = [
  '<img src=x onerror=window.__xss=1>',
  '"><script>window.__xss=1</script>',
];

async function assertInert(page, where) {
  const found = await page.evaluate(() => ({
    ran: window.__xss ?? null,
    images: document.querySelectorAll('img[src="x"]').length,
    scripts: [...document.scripts].filter((s) => s.textContent.includes('__xss')).length,
  }));
  assert.deepEqual(found, { ran: null, images: 0, scripts: 0 }, where);
}

const squash = (text) => text.replace(/\s+/g, ' ');

for (const [i, payload] of PAYLOADS.entries()) {
  test(`payload ${i + 1} stays text on the set-up screens and on paper`, async (t) => {
    const { company, page } = await signedInPage(env, t, { nome: payload });
    const call = (method, path, body) => env.cloud.call(method, path, { token: company.token, body });
    const unit = await call('POST', '/estrutura/unidades', { nome: payload, codigo: payload });
    assert.equal(unit.status, 201, JSON.stringify(unit.json));
    const u = unit.json.id;
    assert.equal((await call('POST', '/estrutura/depositos', { nome: payload, codigo: payload, unidade_id: u, principal: true, observacao: payload })).status, 201);
    assert.equal((await call('POST', '/estrutura/caixas', { nome: payload, codigo: payload, unidade_id: u, descricao: payload })).status, 201);
    await page.waitForSelector('.lm-ob-step');

    // The unit selector and the title bar.
    await page.reload();
    await page.waitForSelector('.lm-ob-step');
    assert.ok((await unitOptions(page)).some(([value, text]) => value === String(u) && text === payload));
    await page.selectOption('#unitSel', String(u));
    await page.waitForFunction((id) => unidadeId === id, u);
    await assertInert(page, 'unit selector');

    // First steps for that store.
    await openFresh(page, 'Administração', 'Primeiros passos', '.lm-ob-step');
    assert.equal(await page.textContent('#lm-ob-root > p strong'), payload);
    assert.equal(await page.textContent('#conteudo .lm-titlebar-unit'), 'Unidade: ' + payload);
    await assertInert(page, 'first steps');

    // The structure screen: every tab and every form.
    await openFresh(page, 'Administração', 'Lojas, Estoques e Caixas', '#lm-estr-body table');
    assert.equal(await page.textContent('.lm-ob-back strong'), 'Configuração inicial em andamento');
    for (const [tab, form, fields] of [
      ['Unidades / Lojas', 'estruturaUnidadeForm', ['#estr_u_nome', '#estr_u_codigo']],
      ['Estoques / Depósitos', 'estruturaDepositoForm', ['#estr_d_nome', '#estr_d_codigo', '#estr_d_obs']],
      ['Caixas / Terminais', 'estruturaCaixaForm', ['#estr_c_nome', '#estr_c_codigo', '#estr_c_descricao']],
    ]) {
      await page.click(`.lm-tab:text-is("${tab}")`);
      const cells = await page.$$eval('#lm-estr-body tbody td', (c) => c.map((x) => x.textContent));
      assert.ok(cells.includes(payload), tab);
      await page.evaluate(([f, id]) => window[f](id), [form, 3]);
      for (const field of fields) assert.equal(await page.inputValue(field), payload, field);
      const options = await page.$$eval('#lm-modal-v28 select option', (o) => o.map((x) => x.textContent));
      if (tab !== 'Unidades / Lojas') assert.ok(options.includes(payload), tab + ' unit choice');
      await page.click('#lm-modal-v28 >> text=Cancelar');
      await assertInert(page, tab);
    }

    // The service's refusals quote the names back; shown as text.
    await page.click('.lm-tab:text-is("Unidades / Lojas")');
    await page.click('text=+ Nova Loja / Unidade');
    await page.fill('#estr_u_nome', 'Outra');
    await page.fill('#estr_u_codigo', payload);
    assert.deepEqual(await nextToast(page, () => page.click('#lm-estr-save')), ['error', `O código ${payload} já é usado pela unidade ${payload}.`]);
    await page.click('#lm-modal-v28 >> text=Cancelar');
    const remove = page.locator('#lm-estr-body tbody tr', { hasText: payload }).first().locator('button', { hasText: 'Excluir' });
    assert.match((await nextToast(page, () => remove.click()))[1], /^Não é possível excluir esta unidade/);
    await assertInert(page, 'refusals');

    // The company data screen: the registered name, then the trade name typed and saved, as the
    // inputs' values; from here on documents name the company by that trade name.
    await openCompany(page);
    assert.equal(await page.inputValue('#emp_rs'), payload);
    assert.deepEqual(await saveCompanyData(page, [payload, 'Sociedade Limitada', '', '', '', '']), ['alert', 'Dados salvos com sucesso.']);
    assert.equal(await page.inputValue('#emp_nf'), payload);
    assert.equal(await page.textContent('#conteudo .lm-titlebar-unit'), 'Unidade: ' + payload);
    await page.waitForFunction((p) => lmDoc.identity().nome_fantasia === p, payload);
    await assertInert(page, 'company data');

    // The segment screen and the identity header of a commercial document.
    await openFresh(page, 'Administração', 'Segmento da empresa', '#lm-segment-profile');
    assert.equal(await page.textContent('#conteudo .lm-titlebar-unit'), 'Unidade: ' + payload);
    assert.equal(await page.textContent('.lm-ob-back strong'), 'Configuração inicial em andamento');
    await assertInert(page, 'segment');
    await openFresh(page, 'Administração', 'Lojas, Estoques e Caixas', '#lm-estr-body table');
    const printed = await printFirstPage(page);
    assert.ok(squash(printed.all).includes(payload), 'company and unit names on paper: ' + printed.all.slice(0, 300));
    assert.equal(squash(printed.all).split(payload).length - 1 >= 2, true, 'both the company and the unit');
    assert.ok(printed.all.includes('Sociedade Limitada'), 'the legal name under the trade name');
    // Warehouse and terminal lists on paper: the names (and codes) as text, under the header.
    // Narrow table cells wrap anywhere, at places the machine's fonts decide, so the printed
    // page is read in two ways that do not depend on them: as the page lays itself out for
    // print, and as the PDF's text in the order the browser drew it, without its blanks.
    const bare = (text) => text.replace(/\s+/g, '');
    const times = (text, part) => text.split(part).length - 1;
    for (const tab of ['Estoques / Depósitos', 'Caixas / Terminais']) {
      await page.click(`.lm-tab:text-is("${tab}")`);
      const shown = await asPrinted(page, () => document.getElementById('conteudo').innerText);
      assert.ok(times(shown, payload) >= 5, `${tab} as printed: ${shown}`);
      const list = bare((await printFirstPage(page)).raw);
      assert.ok(times(list, bare(payload)) >= 5, `${tab} on paper: ${list}`);
      await assertInert(page, tab + ' printed');
    }
    await page.evaluate((p) => {
      document.getElementById('conteudo').innerHTML = '<div class="print-doc"><h2>Orçamento</h2><p>corpo</p></div>';
      lmDocumentDecorate(p);
    }, payload);
    assert.equal(await page.textContent('.lm-document-name'), payload);
    assert.equal(await page.textContent('.lm-document-title'), payload);
    assert.equal(await page.textContent('.lm-document-unit'), 'Unidade: ' + payload);
    await assertInert(page, 'documents');
    assert.deepEqual(page.lmErrors, []);
  });
}
