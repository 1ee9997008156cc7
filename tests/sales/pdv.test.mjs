// Point of sale, step 1, in Chromium against the real host and local cloud: the keyboard, the
// barcode reader, matching, the catalogue search, quantities and the cart.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack } from '../lib/stack.mjs';
import { until } from '../lib/offline.mjs';
import {
  counterCompany, counterPage, companySql, stopCloud, q, scan, notice, cartLines, addProduct,
} from './counter.mjs';

const env = useRealStack();
const SUGAR_CODE = '7896005800026';

async function focused(page) {
  return page.evaluate(() => document.activeElement && document.activeElement.id);
}

async function step(page) {
  return page.evaluate(() => [lmPDV.lmPDVStep, document.querySelector('.lm-pdv-tab[aria-current="step"]')?.textContent]);
}

test('the keyboard drives the sale: F2, F4, F8 and a barcode read ending in Enter', async (t) => {
  const co = await counterCompany(env);
  const page = await counterPage(env, t, { token: co.token });
  assert.equal(await page.textContent('.lm-pdv-hint'),
    'F2: buscar produto · F4: quantidade · F8: pagamento. No campo de busca, leia o código e pressione Enter.');
  assert.deepEqual(await page.$$eval('.lm-pdv-tabs button', (b) => b.map((x) => x.textContent)), ['1 · Produtos', '2 · Cliente', '3 · Pagamento']);
  assert.equal(await page.getAttribute('.lm-pdv-tabs', 'aria-label'), 'Etapas da venda');
  assert.equal(await page.textContent('#pdv_count'), '12 produto(s) encontrado(s).');
  assert.match(await page.textContent('#pdv_cart'), /Sua venda está vazia\.Busque um produto ou leia seu código de barras para começar\./);

  // F8 with an empty cart stays on the products.
  await page.keyboard.press('F8');
  assert.deepEqual(await step(page), [1, '1 · Produtos']);

  // The reader types the code and Enter; the same code twice is one line of two.
  await page.click('h3.lm-pdv-subtitle');
  await page.keyboard.press('F2');
  assert.equal(await focused(page), 'pdv_busca');
  await page.keyboard.type(SUGAR_CODE);
  await page.keyboard.press('Enter');
  assert.equal(await notice(page), 'Açúcar Cristal 1 kg adicionado à venda.');
  assert.equal(await focused(page), 'pdv_busca');
  assert.equal(await page.inputValue('#pdv_busca'), '');
  await scan(page, SUGAR_CODE);
  assert.deepEqual(await cartLines(page), [['Açúcar Cristal 1 kg', 2]]);

  // F4 selects the quantity; Enter there adds the chosen product.
  await page.fill('#pdv_busca', 'cafe');
  await page.keyboard.press('F4');
  assert.equal(await focused(page), 'pdv_qtd');
  await page.keyboard.type('3');  // replaces the selected 1
  await page.keyboard.press('Enter');
  assert.deepEqual(await cartLines(page), [['Açúcar Cristal 1 kg', 2], ['Café Torrado e Moído 500 g', 3]]);
  assert.equal(await page.textContent('#pdv_itens'), '2 produto(s) · 5 unidade(s)');
  assert.equal(await page.textContent('#pdv_subtotal'), 'R$\u00a070,68');

  // F8 goes to payment; F2 comes back to the search.
  await page.keyboard.press('F8');
  assert.deepEqual(await step(page), [3, '3 · Pagamento']);
  assert.equal(await page.textContent('#pdv_total'), 'R$\u00a070,68');
  await page.keyboard.press('F2');
  assert.deepEqual(await step(page), [1, '1 · Produtos']);
  assert.equal(await focused(page), 'pdv_busca');

  // Keys with Ctrl, or while a dialog is open, are left alone.
  await page.keyboard.press('Control+F8');
  assert.deepEqual(await step(page), [1, '1 · Produtos']);
  await page.evaluate(() => openModal('Aviso', '<p>x</p>'));
  await page.keyboard.press('F8');
  assert.deepEqual(await step(page), [1, '1 · Produtos']);
  await page.evaluate(() => closeModal());
  await page.keyboard.press('F8');
  assert.deepEqual(await step(page), [3, '3 · Pagamento']);
  assert.deepEqual(page.lmErrors, []);
});

test('codes match exactly, names without case or accents; the catalogue is searched for what is not loaded', async (t) => {
  const co = await counterCompany(env);
  companySql(env, co.tenant, `INSERT INTO produtos (codigo, codigo_barras, nome, preco_centavos) VALUES
    ('CAN-A', '555000', 'Caneta Azul', 250), ('CAN-P', '', 'Caneta Preta', 250);
    UPDATE produtos SET gtin_ean = '555000' WHERE codigo = 'CAN-P';`);
  const page = await counterPage(env, t, { token: co.token });

  await scan(page, '555000');
  assert.equal(await notice(page), 'Este código identifica mais de um produto. Selecione o correto.');
  assert.equal(await page.getAttribute('#pdv_notice', 'class'), 'lm-pdv-notice lm-pdv-error');
  assert.equal(await focused(page), 'pdv_produto');
  assert.deepEqual(await page.$$eval('#pdv_produto option', (o) => o.map((x) => x.textContent)),
    ['CAN-A · Caneta Azul — R$\u00a02,50', 'CAN-P · Caneta Preta — R$\u00a02,50']);
  await scan(page, 'caneta');
  assert.equal(await notice(page), 'Selecione o produto desejado na lista.');
  await scan(page, '000111222');
  assert.equal(await notice(page), 'Produto não encontrado. Confira o código.');
  // A code must match as a whole: a prefix of several bar codes is only a name-and-code search.
  await scan(page, '78960058000');
  assert.equal(await notice(page), 'Selecione o produto desejado na lista.');
  assert.deepEqual(await cartLines(page), []);
  // One local match by name, typed without accents or capitals, is added.
  await scan(page, 'acucar');
  await scan(page, ` ${SUGAR_CODE} `);
  assert.deepEqual(await cartLines(page), [['Açúcar Cristal 1 kg', 2]]);

  // Registered after the screen opened: found by the catalogue search, by name and by code.
  companySql(env, co.tenant, `INSERT INTO produtos (codigo, codigo_barras, nome, preco_centavos) VALUES ('VIN', '7800000000011', ${q('Vinho Tinto Seco')}, 3990)`);
  await page.fill('#pdv_busca', 'vinho');
  await until(async () => (await page.textContent('#pdv_count')) === '1 produto(s) encontrado(s).', { what: 'the catalogue search' });
  assert.equal(await notice(page), '');
  await scan(page, '7800000000011');
  assert.deepEqual(await cartLines(page), [['Açúcar Cristal 1 kg', 2], ['Vinho Tinto Seco', 1]]);

  // Without the cloud the search says so and keeps the loaded products.
  await stopCloud(env, t);
  await page.fill('#pdv_busca', 'queijo');
  await until(async () => (await notice(page)) === 'Busca online indisponível. Exibindo os produtos já carregados.', { what: 'the search failure' });
  assert.equal(await page.textContent('#pdv_count'), '1 produto(s) encontrado(s).');
  assert.deepEqual(page.lmErrors, []);
});

test('quantities: three decimals at most, sums in thousandths, line edits, removal and clearing', async (t) => {
  const co = await counterCompany(env);
  const page = await counterPage(env, t, { token: co.token });
  await addProduct(page, 'queijo', '0.3333');
  assert.equal(await notice(page), 'Selecione um produto e informe uma quantidade válida maior que zero.');
  assert.equal(await focused(page), 'pdv_qtd');
  await addProduct(page, 'queijo', '0');
  assert.deepEqual(await cartLines(page), []);
  await addProduct(page, 'queijo', '0.333');
  await addProduct(page, 'pão', '0.1');
  await addProduct(page, 'pão', '0.2');
  assert.deepEqual(await cartLines(page), [['Queijo Minas Frescal (kg)', 0.333], ['Pão Francês', 0.3]]);
  assert.equal(await page.textContent('#pdv_itens'), '2 produto(s) · 0,633 unidade(s)');

  // A line quantity that is not above zero is refused and the old one shown again.
  const qty = page.locator('.lm-pdv-line-qty').nth(1);
  assert.equal(await qty.getAttribute('aria-label'), 'Quantidade de Pão Francês');
  await qty.fill('0');
  await qty.dispatchEvent('change');
  assert.equal(await notice(page), 'A quantidade deve ser maior que zero.');
  assert.equal(await page.locator('.lm-pdv-line-qty').nth(1).inputValue(), '0.3');

  // A discount above what remains is lowered with it.
  await page.keyboard.press('F8');
  await page.fill('#pdv_desconto', '14');
  await page.dispatchEvent('#pdv_desconto', 'change');
  assert.equal(await page.inputValue('#pdv_desconto'), '14.00');
  await page.keyboard.press('F2');
  await page.locator('.lm-pdv-line-qty').nth(0).fill('0.1');
  await page.locator('.lm-pdv-line-qty').nth(0).dispatchEvent('change');
  assert.equal(await page.evaluate(() => lmPDV.pdvDescontoGeral.toFixed(2)), (0.1 * 42.9 + 0.3 * 0.9).toFixed(2));
  await page.click('.lm-pdv-remove >> nth=0');
  assert.equal(await page.evaluate(() => lmPDV.pdvDescontoGeral.toFixed(2)), '0.27');
  assert.deepEqual(await cartLines(page), [['Pão Francês', 0.3]]);

  // "Limpar venda" asks first.
  page.lmAnswers.push(false);
  await page.click('text=Limpar venda');
  assert.deepEqual(page.lmDialogs.at(-1), ['confirm', 'Remover todos os itens desta venda?']);
  assert.equal((await cartLines(page)).length, 1);
  await page.click('text=Limpar venda');
  assert.deepEqual(await cartLines(page), []);
  assert.equal(await page.evaluate(() => lmPDV.pdvDescontoGeral), 0);
  assert.equal(await focused(page), 'pdv_busca');
  assert.equal(await page.isDisabled('text=Ir para pagamento · F8'), true);
  assert.deepEqual(page.lmErrors, []);
});

test('without the cloud and without a local copy the lists say so; a sale on the counter guards the window', async (t) => {
  const co = await counterCompany(env);
  const page = await counterPage(env, t, { token: co.token, lastView: { k: 'histcaixa', titulo: 'Histórico de caixas' } });
  await page.waitForSelector('#hc_ini');
  await stopCloud(env, t);
  await page.evaluate(() => abrir('pdv', 'Frente de Caixa'));
  await page.waitForSelector('#lmPDVRoot');
  assert.equal(await page.textContent('#conteudo .notice.lm-error'),
    'Sem acesso ao servidor e sem cópia local deste conteúdo. Abra esta tela com conexão antes de utilizá-la offline.');
  assert.equal(await page.textContent('#pdv_count'), '0 produto(s) encontrado(s).');
  assert.equal(await page.textContent('#pdv_produto option'), 'Nenhum produto encontrado');
  assert.equal(await page.isDisabled('#pdv_produto'), true);

  // Leaving the page with items in the cart asks the browser's leave-page question (the browser
  // asks only on a page the user has interacted with).
  await page.evaluate(() => { cart.push({ produto_id: 1, nome: 'x', quantidade: 1, preco: 1 }); });
  await page.click('#pdv_busca');
  await page.close({ runBeforeUnload: true });
  await until(() => page.lmDialogs.some(([type]) => type === 'beforeunload'), { what: 'the leave-page question' });
});
