// Printed documents in Chromium through the real host and the local cloud service: the report
// header and stamp of a printed list, a decorated commercial document, the company data and the
// logo set on the company data screen and drawn on paper (the PDF's first page read back as text
// and pixels), and the logo's refusals.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, lastToast, openFresh, openPage, signInThroughPage } from '../lib/stack.mjs';
import { openCompany, saveCompanyData, pngBytes, pngSize, printFirstPage, redPixels, inkPixels, rulePixels } from './helpers.mjs';

const env = useRealStack();

// Where the identity header's mark sits on the first page: top left, inside the margins.
const MARK_AREA = { x0: 0, x1: 0.4, y0: 0, y1: 0.2 };

function openStructure(page) {
  return openFresh(page, 'Administração', 'Lojas, Estoques e Caixas', '#lm-estr-body table');
}

// Chooses a file in the logo panel of the company data screen on show.
async function chooseLogo(page, file) {
  // Every notice takes the next number; the toast stack itself keeps only the last four.
  const before = await page.evaluate(() => lmNoticeNextId);
  await page.setInputFiles('#lm-document-logo-file', file);
  await page.waitForFunction((n) => lmNoticeNextId > n, before);
  await page.waitForFunction(() => !document.getElementById('lm-document-logo-file').disabled);
  return lastToast(page);
}

const storedLogo = async (company) => (await env.cloud.call('GET', '/documentos/identidade', { token: company.token })).json.logo_png;

test('a printed list carries the identity header, its stamp and, once set, the company data and logo', async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Papelaria Horizonte' });
  await openStructure(page);

  let printed = await printFirstPage(page);
  assert.match(printed.text, /Papelaria Horizonte/);
  assert.match(printed.text, /Lojas, Estoques e Caixas/);
  assert.match(printed.text, /Unidade: Loja Matriz/);
  assert.match(printed.text, /Emitido em \d{2}\/\d{2}\/\d{4} \d{2}:\d{2} \(Brasília\) · Registros exibidos nesta consulta/);
  assert.match(printed.text, /\bPA\b/, 'the initials stand in for the missing logo');
  // On paper: no buttons, no action column, one header.
  for (const gone of ['Ações', 'Editar', 'Excluir', '+ Criar estrutura simples', 'Unidades / Lojas', 'Configuração inicial em andamento']) assert.ok(!printed.all.includes(gone), gone);
  assert.equal(printed.all.match(/Papelaria Horizonte/g).length, 1);
  assert.equal(redPixels(printed.image, MARK_AREA), 0);
  // After printing nothing of it stays on screen; a second print adds one header again.
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('.lm-print-report-header').length, document.body.classList.contains('lm-document-printing')]), [0, false]);
  await page.evaluate(() => { dispatchEvent(new Event('beforeprint')); dispatchEvent(new Event('beforeprint')); });
  assert.equal(await page.$$eval('.lm-print-report-header', (h) => h.length), 1);
  await page.evaluate(() => dispatchEvent(new Event('afterprint')));
  assert.equal(await page.$$eval('.lm-print-report-header', (h) => h.length), 0);

  // The administrator fills in the company data and, on the same screen, sets the logo:
  // 1,200 × 300 pixels are stored as 600 × 150.
  await openCompany(page);
  assert.deepEqual(await saveCompanyData(page, ['Horizonte Papéis', 'Papelaria Horizonte Ltda', '12.345.678/0001-90',
    '(11) 3333-4444', 'contato@horizonte.com.br', 'Rua das Flores, 10 - Centro']), ['alert', 'Dados salvos com sucesso.']);
  assert.deepEqual(await chooseLogo(page, { name: 'logo.png', mimeType: 'image/png', buffer: pngBytes(1200, 300) }), ['success', 'Logotipo atualizado.']);
  assert.deepEqual(pngSize(await storedLogo(company)), [600, 150]);
  assert.equal(await page.getAttribute('#lm-document-logo-preview img', 'alt'), 'Logotipo atual');
  assert.equal(await page.inputValue('#lm-document-logo-file'), '');

  await openStructure(page);
  printed = await printFirstPage(page);
  // The trade name as the document's name, the legal name below it, then tax number, phone and
  // e-mail on one line, and the address.
  const lines = printed.text.split('\n').map((l) => l.trim().replace(/\s+/g, ' ')).filter(Boolean);
  const at = lines.indexOf('Horizonte Papéis');
  assert.ok(at >= 0, printed.text);
  assert.deepEqual(lines.slice(at + 1, at + 4), ['Papelaria Horizonte Ltda',
    '12.345.678/0001-90 · (11) 3333-4444 · contato@horizonte.com.br', 'Rua das Flores, 10 - Centro']);
  assert.ok(!/\b(PA|HO)\b/.test(printed.text), 'no initials beside a logo');
  assert.ok(redPixels(printed.image, MARK_AREA) > 300, `logo drawn: ${redPixels(printed.image, MARK_AREA)} red pixels`);
  assert.ok(redPixels(printed.image, { x0: 0.5, x1: 1, y0: 0, y1: 1 }) === 0, 'nowhere else');
  // The header as drawn on the page: the name in ink beside the logo, and the header's blue rule
  // across the printable width below them.
  const { width } = printed.image;
  assert.ok(inkPixels(printed.image, { x0: 0.2, x1: 0.6, y0: 0.04, y1: 0.1 }) > 100, 'company name drawn beside the logo');
  assert.ok(rulePixels(printed.image, { y0: 0.1, y1: 0.2 }) > 0.8 * width, `header rule: ${rulePixels(printed.image, { y0: 0.1, y1: 0.2 })} blue pixels`);
  assert.equal(rulePixels(printed.image, { y0: 0.2, y1: 1 }), 0, 'one rule, under the header');
  assert.deepEqual(page.lmErrors, []);
});

test('a commercial document is decorated once: identity header, table head, footer', async (t) => {
  const { company, page } = await signedInPage(env, t, { nome: 'Oficina Dois Irmãos' });
  await env.cloud.call('PUT', '/documentos/logotipo', { token: company.token, body: { logo_png: 'data:image/png;base64,' + pngBytes(300, 120).toString('base64') } });
  await page.evaluate(() => lmDocumentLoad(true));
  // Drawn the way the sales screens draw their documents.
  await page.evaluate(() => {
    document.getElementById('conteudo').innerHTML = head('Pedido de venda')
      + '<div class="print-sheet"><div class="pedido-head"><h2>Pedido</h2><h3>Pedido #15</h3></div>'
      + '<div class="pedido-titulo">PEDIDO DE VENDA</div>'
      + '<table class="pedido-itens"><tr><th>Item</th><th>Qtd</th><th>Ações</th></tr>'
      + '<tr><td>Filtro de óleo</td><td>2</td><td><button>Remover</button></td></tr></table>'
      + '<div class="pedido-total"><div><span>Total</span><strong>R$ 80,00</strong></div></div></div>';
    lmDocumentDecorate('Documento');
    lmDocumentDecorate('Documento');
  });
  const shape = await page.evaluate(() => {
    const root = document.querySelector('.print-sheet');
    return {
      classes: root.className,
      headers: root.querySelectorAll('.lm-document-header').length,
      old: root.querySelectorAll('.pedido-head, .pedido-titulo').length,
      title: root.querySelector('.lm-document-title').textContent,
      first: root.firstElementChild.className,
      thead: root.querySelector('table').tHead.textContent,
      footers: [...root.querySelectorAll('.lm-document-footer')].map((f) => f.textContent),
      logo: root.querySelector('.lm-document-logo img').alt,
    };
  });
  assert.equal(shape.classes, 'print-sheet lm-commercial-document');
  assert.deepEqual([shape.headers, shape.old, shape.title, shape.first, shape.thead], [1, 0, 'Pedido #15', 'lm-document-header', 'ItemQtdAções']);
  assert.equal(shape.footers.length, 1);
  assert.match(shape.footers[0], /^Documento comercial · Gerado em \d{2}\/\d{2}\/\d{4} \d{2}:\d{2} \(Brasília\)$/);
  assert.equal(shape.logo, 'Logotipo da empresa');
  // The wrapped functions of other screens keep their names and declared arguments.
  assert.deepEqual(await page.evaluate(() => [verVenda, montaMenu].map((f) => [f.name, f.length, f.lmDocumentWrapped])),
    [['verVenda', 1, true], ['montaMenu', 0, true]]);

  const printed = await printFirstPage(page);
  assert.match(printed.text, /Oficina Dois Irmãos/);
  assert.match(printed.text, /Pedido #15/);
  assert.match(printed.text, /Filtro de óleo/);
  assert.match(printed.text, /Documento comercial · Gerado em/);
  for (const gone of ['Ações', 'Remover', 'PEDIDO DE VENDA']) assert.ok(!printed.all.includes(gone), gone);
  assert.ok(redPixels(printed.image, MARK_AREA) > 300, 'logo drawn');
  // Decorated documents get no report header on top.
  assert.equal(printed.all.includes('Registros exibidos nesta consulta'), false);
});

test('the logo is refused for its type, size, dimensions or weight, and removed on request', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await openCompany(page);
  const cases = [
    ['a GIF', { name: 'logo.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') }, 'Selecione uma imagem PNG ou JPG de até 5 MB.'],
    ['over 5 MB', { name: 'grande.png', mimeType: 'image/png', buffer: Buffer.concat([pngBytes(10, 10), Buffer.alloc(5242881 - pngBytes(10, 10).length)]) },
      'Selecione uma imagem PNG ou JPG de até 5 MB.'],
    ['not an image', { name: 'falso.png', mimeType: 'image/png', buffer: Buffer.from('não é imagem') }, 'Selecione uma imagem PNG ou JPG de até 5 MB.'],
    ['8,000 × 6,000 pixels', { name: 'enorme.png', mimeType: 'image/png', buffer: pngBytes(8000, 6000, 'blank') }, 'A imagem tem dimensões muito grandes.'],
    ['noise that no PNG compresses', { name: 'ruido.png', mimeType: 'image/png', buffer: pngBytes(600, 240, 'noise') }, 'Use uma imagem mais simples para o logotipo.'],
  ];
  assert.ok(cases[3][1].buffer.length < 5242880);
  for (const [what, file, message] of cases) {
    assert.deepEqual(await chooseLogo(page, file), ['error', message], what);
    assert.equal(await page.inputValue('#lm-document-logo-file'), '', what);
  }
  assert.equal(await storedLogo(company), '');
  assert.equal(await page.textContent('#lm-document-logo-preview'), 'Sem logotipo. Os documentos usarão as iniciais da empresa.');

  // A JPEG is accepted and stored as PNG.
  const jpeg = Buffer.from(await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 320; c.height = 80;
    const g = c.getContext('2d');
    g.fillStyle = '#d01020';
    g.fillRect(0, 0, 320, 80);
    return c.toDataURL('image/jpeg').split(',')[1];
  }), 'base64');
  assert.deepEqual(await chooseLogo(page, { name: 'logo.jpg', mimeType: 'image/jpeg', buffer: jpeg }), ['success', 'Logotipo atualizado.']);
  assert.deepEqual(pngSize(await storedLogo(company)), [320, 80]);

  await page.click('#lm-document-logo-remove');
  await page.waitForFunction(() => document.getElementById('lm-document-logo-preview').textContent.startsWith('Sem logotipo'));
  assert.equal(await storedLogo(company), '');
  assert.deepEqual(await lastToast(page), ['success', 'Logotipo atualizado.']);
  assert.equal(await page.evaluate(() => lmDoc.identity().logo_png), '');
});

test('an identity answer of the previous company never reaches the next session', async (t) => {
  const first = await env.cloud.company({ nome: 'Primeira Empresa' });
  const second = await env.cloud.company({ nome: 'Segunda Empresa' });
  const { context } = await env.browser(t);
  let release;
  const held = new Promise((r) => { release = r; });
  let heldOne = false;
  // The first identity request of the first company is kept on the way until the second has signed in.
  await context.route('**/documentos/identidade', async (route) => {
    if (!heldOne) {
      heldOne = true;
      await held;
    }
    await route.continue();
  });
  const page = await openPage(context);
  await signInThroughPage(page, first.admin);
  await page.click('.lm-logout-btn');
  await signInThroughPage(page, second.admin);
  await page.waitForFunction(() => lmDoc.identity().razao_social === 'Segunda Empresa');
  release();
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => lmDoc.identity().razao_social), 'Segunda Empresa');
  assert.match(await page.evaluate(() => lmDocumentHeader('Teste')), /Segunda Empresa/);
  assert.doesNotMatch(await page.evaluate(() => lmDocumentHeader('Teste')), /Primeira Empresa/);
});
