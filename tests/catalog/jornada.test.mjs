// A product's road through the joined-up screens, in Chromium through the real host and the
// real local cloud: made and photographed in the real "Produtos e Estoque" form (real PNG and
// JPEG files through its file chooser), its stored photo shown by the list's thumbnail, the
// form and the counter, switched off and on, adjusted and counted, and the list, the journal,
// critical stock and the valuation agreeing afterwards. What each screen does alone is in
// produtos.test.mjs, fotos.test.mjs and estoque.test.mjs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, signedInPage, nextToast } from '../lib/stack.mjs';
import { companySql, q, openCounter } from '../sales/counter.mjs';
import { pngBytes } from '../setup/helpers.mjs';
import { catalogue, rowOf, clickRow, openForm, fill, save, sentBodies } from './produtos-kit.mjs';
import { photoOf, tempDir, jpegBytes, formState, choose, dimensions, search, ready, viewer } from './fotos-kit.mjs';
import { open, tableRows, redrawn, stockOf, nbsp, countRow, informCount } from './estoque-kit.mjs';

const env = useRealStack();

const CODE = 'JOR-01';
const NAME = 'Caneca Esmaltada';
const OLD_PATH = '/uploads/produtos/antiga.jpg';
const OLD_BOX = 'Imagem antiga indisponível neste navegador. Selecione uma nova foto.';
const COFFEE = 1;  // "Café Torrado e Moído 500 g", CAF500

// The stored photo as the cloud service gives it, and the list row's mark of it.
async function stored(company, id) {
  const foto = await env.cloud.call('GET', `/produtos/${id}/foto?unidade_id=1`, { token: company.token });
  assert.equal(foto.status, 200, JSON.stringify(foto.json));
  return foto.json;
}

async function listed(company, code) {
  const rows = (await env.cloud.call('GET', `/produtos-v28?unidade_id=1&busca=${encodeURIComponent(code)}`, { token: company.token })).json;
  assert.equal(JSON.stringify(rows).includes('base64'), false, 'the list carries no photo');
  return rows.filter((r) => r.codigo === code);
}

// The thumbnail in the list row of the code, brought into view: the photo shown once read, or
// its label.
async function listThumb(page, code) {
  await rowOf(page, code);
  await page.evaluate((c) => [...document.querySelectorAll('.lm-prod-list tbody tr')]
    .find((r) => r.cells[1].textContent === c).scrollIntoView(), code);
  const handle = await page.waitForFunction((c) => {
    const row = [...document.querySelectorAll('.lm-prod-list tbody tr')].find((r) => r.cells[1].textContent === c);
    const thumb = row && row.cells[2].querySelector('.lm-product-photo');
    if (!thumb || thumb.dataset.lmFoto) return null;  // still waiting for its photo
    const img = thumb.querySelector('img');
    return { src: img ? img.getAttribute('src') : null, label: thumb.getAttribute('aria-label') };
  }, code);
  return handle.jsonValue();
}

// Runs action and waits until the list is drawn again.
async function relisted(page, action) {
  await page.evaluate(() => { document.querySelector('.lm-prod-list').dataset.lmOld = '1'; });
  await action();
  await page.waitForFunction(() => document.querySelector('.lm-prod-list:not([data-lm-old])'));
}

// Opens the form of the listed product on its Imagens tab.
async function editPhoto(page, code) {
  await openForm(page, () => clickRow(page, code, 'Editar'));
  await page.click('#pbtn_img');
}

test('a product made in the form, photographed with a real PNG and JPEG, keeps its photo through list, form, unchanged save and counter, then loses it', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const file = tempDir(t);
  await catalogue(page);
  const sent = sentBodies(page);
  const reads = [];
  page.on('request', (r) => { if (/^\/produtos\/\d+\/foto$/.test(new URL(r.url()).pathname)) reads.push(r.url()); });

  await openForm(page, () => page.click('text=Novo produto'));
  await fill(page, { pp_codigo: CODE, pp_nome: NAME, pp_custo: '12.5', pp_preco: '29.9', pp_estoque_minimo: '8', pp_estoque_inicial: '12' });
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.equal(sent[0].body.imagem_path, '');
  const [made] = await listed(company, CODE);
  assert.deepEqual([made.imagem_path, 'imagem_foto' in made, made.estoque_nuvem], ['', false, 12]);
  assert.deepEqual(await listThumb(page, CODE), { src: null, label: 'Produto sem foto' });

  // Photographed: a PNG, then a JPEG chosen in its place; the JPEG's photo is what is saved.
  await editPhoto(page, CODE);
  assert.deepEqual(await formState(page), {
    value: '', status: '', busy: false, chosen: 0, shown: false, box: 'Produto sem foto', boxIcon: true, removable: false,
  });
  const png = await choose(page, file('caneca.png', pngBytes(1600, 1200)));
  assert.equal(png.status, ready(png.value));
  assert.deepEqual(await dimensions(page, png.value), [1024, 768]);
  const jpeg = await choose(page, file('caneca.jpg', await jpegBytes(page, 900, 1500)));
  const photo = jpeg.value;
  assert.match(photo, /^data:image\/webp;base64,/);
  assert.notEqual(photo, png.value);
  assert.deepEqual(await dimensions(page, photo), [614, 1024]);
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.deepEqual([sent.length, sent[1].method, sent[1].body.imagem_path], [2, 'PUT', photo]);
  assert.equal((await stored(company, made.id)).imagem_path, photo);
  const [withPhoto] = await listed(company, CODE);
  assert.match(withPhoto.imagem_foto, /^\d+$/);

  // The list shows it through its thumbnail, read on its own; the thumbnail opens the viewer.
  assert.deepEqual(await listThumb(page, CODE), { src: photo, label: 'Ampliar foto de ' + NAME });
  assert.equal((await rowOf(page, CODE))[2], NAME, 'the name cell reads as the name alone');
  assert.equal(reads.length, 1);
  await page.click('.lm-prod-list tbody tr:has-text("JOR-01") button.lm-product-photo');
  assert.deepEqual(await viewer(page), { open: true, modal: true, title: NAME, src: photo, alt: NAME, focus: 'Fechar', count: 1 });
  await page.click('#lm-product-photo-dialog >> text=Fechar');

  // Another photo chosen and the form closed unsaved: reopened, the form shows the stored photo;
  // saved untouched it keeps it, under the same mark.
  await editPhoto(page, CODE);
  assert.notEqual((await choose(page, file('outra.png', pngBytes(300, 200)))).value, photo);
  await page.click('.modalfoot >> text=Cancelar');
  await editPhoto(page, CODE);
  assert.deepEqual(await formState(page), {
    value: photo, status: '', busy: false, chosen: 0, shown: true, box: null, boxIcon: true, removable: true,
  });
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.equal(sent.at(-1).body.imagem_path, photo);
  assert.equal((await stored(company, made.id)).imagem_path, photo);
  assert.equal((await listed(company, CODE))[0].imagem_foto, withPhoto.imagem_foto);

  // Off and on again.
  await relisted(page, () => clickRow(page, CODE, 'Inativar'));
  assert.equal(await page.textContent('.lm-prod-list').then((text) => text.includes(CODE)), false);
  await relisted(page, () => page.check('#lm-prod-inativos'));
  assert.equal((await rowOf(page, CODE))[12], 'INATIVO');
  await relisted(page, () => clickRow(page, CODE, 'Reativar'));
  assert.equal((await rowOf(page, CODE))[12], 'ATIVO');
  await relisted(page, () => page.uncheck('#lm-prod-inativos'));

  // 3 taken out by hand: 9 left, above the minimum of 8.
  await clickRow(page, CODE, 'Ajustar estoque');
  await page.waitForSelector('#aj_quantidade');
  await page.selectOption('#aj_tipo', 'SAIDA');
  await page.fill('#aj_quantidade', '3');
  await relisted(page, () => page.click('#lm-prod-ajuste'));
  assert.equal((await rowOf(page, CODE))[8], '9');

  // Counted 6,5 in the count: only that difference is applied.
  await open(page, 'inventario', 'Inventário / Conferência', '#inv_tabela table');
  assert.deepEqual((await countRow(page, made.id)).slice(2, 5), [CODE, NAME, '9']);
  await page.click(`#inv_tabela [data-inv-id="${made.id}"]`);
  await informCount(page, '6,5');
  page.lmDialogs.length = 0;
  await redrawn(page, '#inv_tabela', () => page.click('text=FINALIZAR INVENTÁRIO'));
  assert.deepEqual(page.lmDialogs, [['confirm', 'Finalizar o inventário e aplicar 1 ajuste(s)?'], ['alert', '1 item(ns) ajustado(s).']]);
  assert.equal((await countRow(page, made.id))[4], '6.5');

  // Every screen tells the same balance, made of the same movements.
  assert.equal(await stockOf(env, company.token, made.id), 6.5);
  await catalogue(page);
  const row = await rowOf(page, CODE);
  assert.deepEqual([row[8], row[9], row[12]], ['6,5', '8', 'ATIVO']);
  await open(page, 'estoque', 'Movimentações de estoque', '#mov_lista table');
  const moves = (await tableRows(page, '#mov_lista')).filter((r) => r[3] === CODE);
  assert.deepEqual(moves.map((r) => [r[2], r[4], r[5], r[6]]),
    [[NAME, 'SAIDA', '2.5', 'INVENTÁRIO'], [NAME, 'SAIDA', '3', 'AJUSTE MANUAL'], [NAME, 'ENTRADA', '12', 'SALDO INICIAL']]);
  await open(page, 'critico', 'Estoque Crítico', '#crit_lista table');
  const critical = (await tableRows(page, '#crit_lista')).filter((r) => r[1] === CODE).map((r) => r.map(nbsp));
  assert.deepEqual(critical.map((r) => r.slice(2)), [[NAME, '6.5', '8', '1.5', 'R$ 12,50', 'R$ 29,90']]);
  await open(page, 'patrimonio', 'Patrimônio em Estoque', '#pat_lista table');
  const valued = (await tableRows(page, '#pat_lista')).filter((r) => r[0] === CODE).map((r) => r.map(nbsp));
  assert.deepEqual(valued, [[CODE, NAME, '6.5', 'R$ 12,50', 'R$ 29,90', 'R$ 81,25', 'R$ 194,35']]);

  // The counter finds it with the photo saved through the form, and its viewer opens it.
  await openCounter(page);
  await search(page, CODE);
  await page.waitForSelector('#pdv_foto button.lm-product-photo img');
  assert.equal(await page.getAttribute('#pdv_foto img', 'src'), photo);
  assert.match(await page.textContent('#pdv_foto'), / · Clique na foto para ampliar$/);
  await page.click('#pdv_foto button');
  assert.deepEqual(await viewer(page), { open: true, modal: true, title: NAME, src: photo, alt: NAME, focus: 'Fechar', count: 1 });
  await page.click('#lm-product-photo-dialog >> text=Fechar');

  // "Remover foto" and save: the record holds no photo any more, anywhere.
  await catalogue(page);
  await editPhoto(page, CODE);
  await page.click('#lmRemoveProductPhoto');
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.equal(sent.at(-1).body.imagem_path, '');
  assert.deepEqual(await stored(company, made.id), { imagem_path: '', imagem_foto: '' });
  const [bare] = await listed(company, CODE);
  assert.deepEqual([bare.imagem_path, 'imagem_foto' in bare], ['', false]);
  assert.deepEqual(await listThumb(page, CODE), { src: null, label: 'Produto sem foto' });
  assert.equal(await stockOf(env, company.token, made.id), 6.5, 'the photo\'s saves leave the stock alone');
  await openCounter(page);
  await search(page, CODE);
  assert.match(await page.textContent('#pdv_foto'), / · Produto sem foto$/);
  assert.equal(await page.$('#pdv_foto img'), null, 'the photo read before is not shown again');
  assert.deepEqual(page.lmErrors, []);
});

test('a new product saved while its photo is still being prepared is refused; once ready, it is made with the photo', async (t) => {
  const { company, page } = await signedInPage(env, t);
  await catalogue(page);
  const sent = sentBodies(page);
  await openForm(page, () => page.click('text=Novo produto'));
  await fill(page, { pp_codigo: 'JOR-02', pp_nome: 'Jarra de Vidro' });
  await page.click('#pbtn_img');
  // A large real PNG chosen and "Salvar cadastro" pressed at once, while it is being prepared.
  const large = pngBytes(6000, 4000, 'blank').toString('base64');
  const pressed = await page.evaluate((b64) => {
    const input = document.getElementById('lmProductPhotoFile');
    const list = new DataTransfer();
    list.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'grande.png', { type: 'image/png' }));
    input.files = list.files;
    input.dispatchEvent(new Event('change'));
    const busy = lmProductImageBusy;
    document.getElementById('lm-prod-save').click();
    return { busy, feedback: document.getElementById('lm-form-feedback').textContent };
  }, large);
  assert.deepEqual(pressed, { busy: true, feedback: 'Aguarde a preparação da foto antes de salvar.' });
  await page.waitForFunction(() => !lmProductImageBusy && document.getElementById('lmProductPhotoStatus').textContent.startsWith('Foto pronta'),
    null, { timeout: 60000 });
  assert.equal(sent.length, 0);
  const state = await formState(page);
  assert.deepEqual(await dimensions(page, state.value), [1024, 683]);
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.deepEqual(sent.map((s) => [s.method, s.body.imagem_path]), [['POST', state.value]]);
  const [made] = await listed(company, 'JOR-02');
  assert.match(made.imagem_foto, /^\d+$/);
  assert.equal((await stored(company, made.id)).imagem_path, state.value);
  assert.deepEqual(await listThumb(page, 'JOR-02'), { src: state.value, label: 'Ampliar foto de Jarra de Vidro' });
  assert.deepEqual(page.lmErrors, []);
});

test('an older path value shows the old-image box, is kept by a save and by a copy', async (t) => {
  const { company, page } = await signedInPage(env, t);
  companySql(env, company.tenant_schema, `UPDATE produtos SET imagem_path = ${q(OLD_PATH)} WHERE id = ${COFFEE};`);
  await catalogue(page);
  const sent = sentBodies(page);
  assert.deepEqual(await listThumb(page, 'CAF500'), { src: null, label: 'Produto sem foto' });

  await editPhoto(page, 'CAF500');
  assert.deepEqual(await formState(page), {
    value: OLD_PATH, status: '', busy: false, chosen: 0, shown: false, box: OLD_BOX, boxIcon: true, removable: true,
  });
  await page.click('#pbtn_car');
  await page.fill('#pp_preco', '21.5');
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.deepEqual([sent[0].body.imagem_path, sent[0].body.preco], [OLD_PATH, 21.5]);
  assert.equal((await stored(company, COFFEE)).imagem_path, OLD_PATH);

  // The copy shows the same box and is saved as a new product holding the same value.
  await openForm(page, () => clickRow(page, 'CAF500', 'Duplicar'));
  await page.click('#pbtn_img');
  assert.equal((await formState(page)).box, OLD_BOX);
  await page.click('#pbtn_car');
  await page.fill('#pp_codigo', 'CAF-COPIA');
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.deepEqual([sent[1].method, sent[1].body.imagem_path], ['POST', OLD_PATH]);
  const [copy] = await listed(company, 'CAF-COPIA');
  assert.equal((await stored(company, copy.id)).imagem_path, OLD_PATH);
  assert.deepEqual(page.lmErrors, []);
});

test('"Duplicar" of a product with a photo opens the copy with the photo and saves a new product holding it', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const photo = photoOf(pngBytes(64, 48));
  companySql(env, company.tenant_schema, `UPDATE produtos SET imagem_path = ${q(photo)} WHERE id = ${COFFEE};`);
  await catalogue(page);
  const sent = sentBodies(page);
  const [source] = await listed(company, 'CAF500');

  await openForm(page, () => clickRow(page, 'CAF500', 'Duplicar'));
  assert.equal(await page.textContent('#lm-data-form-title'), 'Duplicar produto ou serviço');
  await page.click('#pbtn_img');
  assert.deepEqual(await formState(page), {
    value: photo, status: '', busy: false, chosen: 0, shown: true, box: null, boxIcon: true, removable: true,
  });
  await page.click('#pp_img');
  assert.equal((await viewer(page)).title, 'Café Torrado e Moído 500 g (cópia)');
  await page.click('#lm-product-photo-dialog >> text=Fechar');
  await page.click('#pbtn_car');
  await page.fill('#pp_codigo', 'CAF-FOTO');
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.deepEqual(sent.map((s) => [s.method, s.body.imagem_path]), [['POST', photo]]);

  const [copy] = await listed(company, 'CAF-FOTO');
  assert.notEqual(copy.id, source.id);
  assert.match(copy.imagem_foto, /^\d+$/);
  assert.notEqual(copy.imagem_foto, source.imagem_foto);
  assert.equal((await stored(company, copy.id)).imagem_path, photo);
  assert.equal((await stored(company, source.id)).imagem_path, photo, 'the source keeps its photo');
  assert.deepEqual(await listThumb(page, 'CAF-FOTO'), { src: photo, label: 'Ampliar foto de Café Torrado e Moído 500 g (cópia)' });
  assert.deepEqual(await listThumb(page, 'CAF500'), { src: photo, label: 'Ampliar foto de Café Torrado e Moído 500 g' });
  assert.deepEqual(page.lmErrors, []);
});

test('a stored photo that cannot be read opens no form and no copy, so no save can blank it', async (t) => {
  const { company, page } = await signedInPage(env, t);
  const photo = photoOf(pngBytes(64, 48));
  companySql(env, company.tenant_schema, `UPDATE produtos SET imagem_path = ${q(photo)} WHERE id = ${COFFEE};`);
  await page.route((url) => /^\/produtos\/\d+\/foto$/.test(url.pathname), (route) => route.fulfill({
    status: 403, contentType: 'application/json', body: JSON.stringify({ detail: 'Você não tem acesso a esta unidade.' }),
  }));
  await catalogue(page);
  const sent = sentBodies(page);
  for (const action of ['Editar', 'Duplicar']) {
    assert.deepEqual(await nextToast(page, () => clickRow(page, 'CAF500', action)), ['error', 'Você não tem acesso a esta unidade.'], action);
    assert.equal(await page.$('#lm-modal-v28'), null, action);
  }
  assert.deepEqual(await listThumb(page, 'CAF500'), { src: null, label: 'Foto indisponível' });

  // Readable again: the form opens with the photo and an untouched save keeps it.
  await page.unrouteAll();
  await editPhoto(page, 'CAF500');
  assert.equal((await formState(page)).value, photo);
  assert.deepEqual(await save(page), ['success', 'Cadastro do produto salvo.']);
  assert.equal(sent.at(-1).body.imagem_path, photo);
  assert.equal((await stored(company, COFFEE)).imagem_path, photo);
  assert.equal(sent.length, 1);
});
