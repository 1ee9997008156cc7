// Product photos in Chromium against the real host and local cloud: files chosen in the product
// form's photo area are checked, decoded, scaled and encoded as WebP; refusals keep the photo
// there was; thumbnails and the viewer everywhere, the point of sale included, with stored
// photos read on their own when they come into view (and kept by the offline layer). The photo
// area is drawn here alone, as the product form draws it (openForm); the whole product form with
// its photo is driven in jornada.test.mjs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useRealStack, toastTexts } from '../lib/stack.mjs';
import { until } from '../lib/offline.mjs';
import {
  counterCompany, counterPage, companySql, q, stopCloud, addProduct, openCash, cloudStock, scan, pay, SAVED,
} from '../sales/counter.mjs';
import { pngBytes, pngChunk } from '../setup/helpers.mjs';
import { photoOf, tempDir, jpegBytes, formState, choose, dimensions, search, ready, viewer } from './fotos-kit.mjs';

const env = useRealStack();

const MIB = 1024 * 1024;
const SUGAR = 2;
const SUGAR_CODE = '7896005800026';
const SUGAR_NAME = 'Açúcar Cristal 1 kg';
// A real 64 × 48 PNG, the stored photo of the tests.
const PHOTO = photoOf(pngBytes(64, 48));
const OLD_PATH = '/uploads/produtos/antiga.jpg';
const OLD_BOX = 'Imagem antiga indisponível neste navegador. Selecione uma nova foto.';
// A real 1 × 1 GIF.
const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

const PAYLOAD = `<img src=x onerror="window.__xss=(window.__xss||0)+1" data-lm-pwn>"'&`;

// A real PNG grown to exactly `total` bytes by a private chunk that decoders skip.
function pngOfSize(total) {
  const png = pngBytes(40, 30);
  const end = png.length - 12;  // the IEND chunk
  return Buffer.concat([png.subarray(0, end), pngChunk('lmPd', Buffer.alloc(total - png.length - 12)), png.subarray(end)]);
}


// The product form's photo area as the product form draws it: the name field, the Imagens tab,
// the photo being edited set from the record, a new preparation job, then the photo area drawn.
async function openForm(page, { value = '', name = 'Caneta Azul', newJob = true } = {}) {
  await page.evaluate(([v, n, bump]) => {
    if (bump) lmProductImageJob++;
    lmProductImageBusy = false;
    _v28ProductImageData = v;
    openModal('Editar Produto', '<div class="field"><label for="pp_nome">Nome do produto</label><input id="pp_nome"></div>'
      + lmFoto.tabMarkup());
    document.getElementById('pp_nome').value = n;
    lmProductPhotoEditRender();
  }, [value, name, newJob]);
}






async function assertInert(page) {
  assert.deepEqual(await page.evaluate(() => [window.__xss || 0, document.querySelectorAll('[data-lm-pwn]').length]), [0, 0]);
}


test('a real PNG and a real JPEG are prepared as WebP within 1024 pixels, shown, viewed and removed', async (t) => {
  const co = await counterCompany(env);
  const page = await counterPage(env, t, { token: co.token });
  const file = tempDir(t);
  await openForm(page);
  assert.deepEqual(await formState(page), {
    value: '', status: '', busy: false, chosen: 0, shown: false, box: 'Produto sem foto', boxIcon: true, removable: false,
  });
  assert.equal(await page.getAttribute('#lmProductPhotoFile', 'accept'), 'image/jpeg,image/png,image/webp');
  assert.equal(await page.getAttribute('#lmProductPhotoStatus', 'aria-live'), 'polite');
  assert.match(await page.textContent('#lm-modal-v28'),
    /Selecionar foto.*Remover foto.*JPG, PNG ou WEBP, até 5 MB\. A foto será otimizada para o catálogo\. Clique na imagem para ampliar\./s);

  const cases = [
    ['paisagem.png', pngBytes(1600, 1200), [1024, 768]],
    ['retrato.jpg', await jpegBytes(page, 900, 1500), [614, 1024]],
    ['pequena.jpg', await jpegBytes(page, 800, 600), [800, 600]],  // never enlarged
  ];
  for (const [name, bytes, size] of cases) {
    const state = await choose(page, file(name, bytes));
    assert.match(state.value, /^data:image\/webp;base64,/, name);
    assert.equal(Buffer.from(state.value.split(',')[1], 'base64').subarray(8, 12).toString('latin1'), 'WEBP', name);
    assert.deepEqual(await dimensions(page, state.value), size, name);
    assert.deepEqual(state, { value: state.value, status: ready(state.value), busy: false, chosen: 1, shown: true, box: null, boxIcon: true, removable: true }, name);
  }

  // The photo acts as a button: Enter opens the viewer titled with the name as typed now.
  await page.fill('#pp_nome', 'Caneta Vermelha');
  await page.focus('#pp_img');
  await page.keyboard.press('Enter');
  const shown = await viewer(page);
  assert.equal(shown.title, 'Caneta Vermelha');
  assert.equal(shown.src, await page.evaluate(() => _v28ProductImageData));
  assert.equal(shown.focus, 'Fechar');
  await page.click('#lm-product-photo-dialog >> text=Fechar');
  assert.equal(await viewer(page), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pp_img');

  await page.click('#lmRemoveProductPhoto');
  assert.deepEqual(await formState(page), {
    value: '', status: 'Foto removida da edição. Salve o cadastro para confirmar.', busy: false, chosen: 0,
    shown: false, box: 'Produto sem foto', boxIcon: true, removable: false,
  });

  // An older value (a path) is no photo: the box says so, the value stays until replaced or removed.
  await openForm(page, { value: OLD_PATH });
  assert.deepEqual(await formState(page), {
    value: OLD_PATH, status: '', busy: false, chosen: 0, shown: false, box: OLD_BOX, boxIcon: true, removable: true,
  });
  await page.evaluate(() => lmFoto.openEdited());
  assert.equal(await viewer(page), null);
  assert.deepEqual(page.lmErrors, []);
});

test('too large, not an image or not a photo type: refused with its message, the photo there was stays', async (t) => {
  const co = await counterCompany(env);
  const page = await counterPage(env, t, { token: co.token });
  const file = tempDir(t);
  await openForm(page, { value: PHOTO });
  const refusals = [
    ['grande.png', pngOfSize(5 * MIB + 1), 'A foto deve ter no máximo 5 MB.'],
    ['animada.gif', GIF, 'Selecione uma foto JPG, PNG ou WEBP.'],
    ['desenho.bmp', Buffer.from('BM fake bitmap'), 'Selecione uma foto JPG, PNG ou WEBP.'],
    ['nota.txt', Buffer.from('não é uma foto'), 'Selecione uma foto JPG, PNG ou WEBP.'],
    ['quebrada.png', Buffer.from('not really a png at all'), 'Arquivo inválido. Selecione outra foto.'],
    ['vazia.jpg', Buffer.alloc(0), 'Arquivo inválido. Selecione outra foto.'],
  ];
  for (const [name, bytes, message] of refusals) {
    const state = await choose(page, file(name, bytes));
    assert.deepEqual(state, { value: PHOTO, status: message, busy: false, chosen: 0, shown: true, box: null, boxIcon: true, removable: true }, name);
  }
  // Exactly 5 MiB is within the limit.
  const exact = pngOfSize(5 * MIB);
  assert.equal(exact.length, 5 * MIB);
  const state = await choose(page, file('exata.png', exact));
  assert.equal(state.status, ready(state.value));
  assert.deepEqual(await dimensions(page, state.value), [40, 30]);
  assert.deepEqual(page.lmErrors, []);
});

test('the scaled size keeps the proportions within the longer side; 40 megapixels at most', async (t) => {
  const co = await counterCompany(env);
  const page = await counterPage(env, t, { token: co.token });
  const file = tempDir(t);
  const table = [
    // width, height, max → width, height
    [6000, 4000, undefined, 1024, 683],
    [800, 600, undefined, 800, 600],
    [1, 5000, undefined, 1, 1024],
    [5000, 1, undefined, 1024, 1],
    [1024, 1024, undefined, 1024, 1024],
    [1025, 1025, undefined, 1024, 1024],
    [2048, 1001, undefined, 1024, 501],
    [600, 400, 300, 300, 200],
    [300, 100, 300, 300, 100],
  ];
  const got = await page.evaluate((rows) => rows.map(([w, h, max]) => {
    const s = max === null ? lmProductPhotoSize(w, h) : lmProductPhotoSize(w, h, max);
    return [s.width, s.height];
  }), table.map(([w, h, max]) => [w, h, max ?? null]));
  assert.deepEqual(got, table.map((r) => [r[3], r[4]]));

  await openForm(page);
  const large = await choose(page, file('grande-angular.png', pngBytes(6000, 4000, 'blank')));
  assert.equal(large.status, ready(large.value));
  assert.deepEqual(await dimensions(page, large.value), [1024, 683]);
  // Exactly 40,000,000 pixels are prepared; one row more is refused before drawing.
  const limit = await choose(page, file('limite.png', pngBytes(8000, 5000, 'blank')));
  assert.equal(limit.status, ready(limit.value));
  assert.deepEqual(await dimensions(page, limit.value), [1024, 640]);
  const over = await choose(page, file('acima.png', pngBytes(8000, 5001, 'blank')));
  assert.deepEqual([over.status, over.value, over.chosen], ['Foto muito grande. Use uma imagem com até 40 megapixels.', limit.value, 0]);
  assert.deepEqual(page.lmErrors, []);
});

test('a newer file, a removal or a closed form drop a preparation under way', async (t) => {
  const co = await counterCompany(env);
  const page = await counterPage(env, t, { token: co.token });
  const first = pngBytes(1800, 1200).toString('base64');
  const second = pngBytes(300, 200).toString('base64');
  // Chooses files one after the other within one turn of the page, so the first is certainly
  // still being prepared when the next comes; `then` runs right after, in the same turn. Records
  // every text of the status line and every photo the form showed.
  const run = (steps) => page.evaluate(async ([a, b, what]) => {
    const seen = { status: [], photos: [] };
    const watch = () => {
      const status = document.getElementById('lmProductPhotoStatus'), img = document.getElementById('pp_img');
      new MutationObserver(() => seen.status.push(status.textContent)).observe(status, { childList: true, characterData: true, subtree: true });
      new MutationObserver(() => seen.photos.push(img.getAttribute('src'))).observe(img, { attributeFilter: ['src'] });
    };
    watch();
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const pick = (data, name) => {
      const input = document.getElementById('lmProductPhotoFile');
      const list = new DataTransfer();
      list.items.add(new File([bytes(data)], name, { type: 'image/png' }));
      input.files = list.files;
      input.dispatchEvent(new Event('change'));
    };
    const before = _v28ProductImageData;
    pick(a, 'primeira.png');
    const busy = lmProductImageBusy;
    if (what === 'second') pick(b, 'segunda.png');
    if (what === 'remove') lmRemoveProductPhoto();
    if (what === 'close') lmCloseModal();
    if (what === 'reopen') {
      lmCloseModal();
      openModal('Editar Produto', '<input id="pp_nome" value="Outra">' + lmFoto.tabMarkup());
      lmProductPhotoEditRender();
      watch();
    }
    await new Promise((resolve) => {
      const wait = () => (lmProductImageBusy ? setTimeout(wait, 20) : resolve());
      wait();
    });
    await new Promise((resolve) => setTimeout(resolve, 300));  // nothing late may follow either
    return { busy, before, after: _v28ProductImageData, ...seen };
  }, [first, second, steps]);

  await openForm(page, { value: PHOTO });
  const two = await run('second');
  assert.equal(two.busy, true);
  assert.notEqual(two.after, PHOTO);
  assert.deepEqual(await dimensions(page, two.after), [300, 200]);
  assert.deepEqual(two.photos, [two.after]);
  assert.deepEqual(two.status.filter((s) => s.startsWith('Foto pronta')), [ready(two.after)]);
  assert.equal(await page.textContent('#lmProductPhotoStatus'), ready(two.after));

  await openForm(page, { value: PHOTO });
  const removed = await run('remove');
  assert.deepEqual([removed.after, removed.photos.filter(Boolean)], ['', []]);
  assert.equal(await page.textContent('#lmProductPhotoStatus'), 'Foto removida da edição. Salve o cadastro para confirmar.');

  await openForm(page, { value: PHOTO });
  const closed = await run('close');
  assert.deepEqual([closed.after, closed.photos, closed.status.slice(1)], [PHOTO, [], []]);

  // Reopened without a new job (the photo element alone tells the forms apart): the new form
  // stays as drawn.
  await openForm(page, { value: PHOTO });
  const reopened = await run('reopen');
  assert.deepEqual([reopened.after, reopened.photos, reopened.status], [PHOTO, [], ['Preparando foto…']]);
  assert.equal(await page.textContent('#lmProductPhotoStatus'), '');
  assert.deepEqual(page.lmErrors, []);
});

test('thumbnails and the viewer: focus, backdrop, keyboard, a photo that fails, values that are no photo', async (t) => {
  const co = await counterCompany(env);
  const page = await counterPage(env, t, { token: co.token });
  await page.evaluate(([photo, old]) => {
    document.getElementById('conteudo').innerHTML = `<div id="linha" onclick="window.__rows=(window.__rows||0)+1">
      <span id="com">${lmProductPhoto({ id: 1, nome: 'Caneta Azul', imagem_path: photo })}</span>
      <span id="anonima">${lmProductPhoto({ id: 2, imagem_path: photo })}</span>
      <span id="sem">${lmProductPhoto({ id: 3, nome: 'Lápis', imagem_path: '' })}</span>
      <span id="antiga">${lmProductPhoto({ id: 4, nome: 'Borracha', imagem_path: old })}</span>
      <span id="quebrada">${lmProductPhoto({ id: 5, nome: 'Régua', imagem_path: 'data:image/png;base64,AAAAAAAA' })}</span>
      <span id="gif">${lmProductPhoto({ id: 6, nome: 'Cola', imagem_path: 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP' })}</span>
    </div>`;
  }, [PHOTO, OLD_PATH]);
  const thumb = (id) => page.evaluate((sel) => {
    const el = document.querySelector(sel + ' .lm-product-photo');
    const img = el.querySelector('img');
    const box = el.getBoundingClientRect();
    return {
      tag: el.tagName, cls: el.className, label: el.getAttribute('aria-label'), role: el.getAttribute('role'),
      title: el.getAttribute('title'), disabled: el.disabled === true, icon: Boolean(el.querySelector('svg')),
      img: img && [img.getAttribute('alt'), img.getAttribute('loading'), img.getAttribute('decoding'), img.getAttribute('src') !== null],
      size: [box.width, box.height],
    };
  }, id);
  assert.deepEqual(await thumb('#com'), {
    tag: 'BUTTON', cls: 'lm-product-photo', label: 'Ampliar foto de Caneta Azul', role: null, title: null, disabled: false,
    icon: false, img: ['Caneta Azul', 'lazy', 'async', true], size: [48, 48],
  });
  assert.equal((await thumb('#anonima')).label, 'Ampliar foto de produto');
  assert.equal((await thumb('#anonima')).img[0], 'Produto');
  const none = {
    tag: 'SPAN', cls: 'lm-product-photo lm-product-no-photo', label: 'Produto sem foto', role: 'img', title: 'Produto sem foto',
    disabled: false, icon: true, img: null, size: [48, 48],
  };
  for (const id of ['#sem', '#antiga', '#gif']) assert.deepEqual(await thumb(id), none, id);
  await until(async () => (await thumb('#quebrada')).disabled, { what: 'the broken photo' });
  assert.deepEqual(await thumb('#quebrada'), {
    tag: 'BUTTON', cls: 'lm-product-photo lm-product-no-photo', label: 'Foto indisponível', role: null, title: 'Foto indisponível',
    disabled: true, icon: true, img: null, size: [48, 48],
  });
  // Printed, thumbnails are 30 pixels.
  await page.emulateMedia({ media: 'print' });
  assert.deepEqual((await thumb('#com')).size, [30, 30]);
  await page.emulateMedia({ media: 'screen' });

  // A click opens the viewer and not the row's own click; the focus goes to "Fechar".
  await page.click('#com button');
  assert.deepEqual(await viewer(page), {
    open: true, modal: true, title: 'Caneta Azul', src: PHOTO, alt: 'Caneta Azul', focus: 'Fechar', count: 1,
  });
  assert.equal(await page.evaluate(() => window.__rows || 0), 0);
  // Inside the box nothing happens; on the backdrop it closes and the focus comes back.
  await page.click('#lm-product-photo-dialog img');
  assert.equal((await viewer(page)).open, true);
  await page.mouse.click(3, 3);
  assert.equal(await viewer(page), null);
  assert.equal(await page.evaluate(() => document.activeElement.closest('#com') !== null), true);
  // Escape closes it as well; a second viewer replaces the first, the focus still returns home.
  await page.keyboard.press('Enter');
  assert.equal((await viewer(page)).title, 'Caneta Azul');
  await page.evaluate((photo) => lmProductPhotoOpen(photo), PHOTO);
  assert.deepEqual([(await viewer(page)).title, (await viewer(page)).alt, (await viewer(page)).count], ['Foto do produto', 'Produto', 1]);
  await page.keyboard.press('Escape');
  await until(async () => (await viewer(page)) === null, { what: 'the viewer to close' });
  assert.equal(await page.evaluate(() => document.activeElement.closest('#com') !== null), true);
  // Never printed.
  await page.click('#com button');
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('lm-product-photo-dialog')).display), 'none');
  await page.emulateMedia({ media: 'screen' });
  await page.click('#lm-product-photo-dialog >> text=Fechar');
  // A value that is no displayable photo never reaches the viewer.
  for (const value of [OLD_PATH, 'data:image/gif;base64,R0lGODlh', '', null, 'data:image/png;base64,AAAA<script>']) {
    await page.evaluate((v) => lmProductPhotoOpen(v, 'x'), value);
    assert.equal(await viewer(page), null, String(value));
  }
  assert.deepEqual(page.lmErrors, []);
});

test('lists carry no photo: thumbnails read it when they come into view, lmFoto.load gives the whole value', async (t) => {
  const co = await counterCompany(env);
  const values = Array.from({ length: 11 }, (_, i) => photoOf(pngBytes(20 + i, 10)));
  companySql(env, co.tenant, values.map((v, i) => `UPDATE produtos SET imagem_path = ${q(v)} WHERE id = ${i + 1};`).join('\n')
    + `UPDATE produtos SET imagem_path = ${q(OLD_PATH)} WHERE id = 12;`);
  const page = await counterPage(env, t, { token: co.token });
  const reads = [];
  page.on('request', (r) => {
    const m = new URL(r.url()).pathname.match(/^\/produtos\/(\d+)\/foto$/);
    if (m) reads.push(Number(m[1]));
  });
  const rows = await page.evaluate(() => api('/produtos?unidade_id=' + unidadeId));
  assert.equal(JSON.stringify(rows).includes('base64'), false);
  assert.deepEqual(rows.filter((r) => r.imagem_foto).map((r) => r.id).sort((a, b) => a - b), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
  assert.equal(rows.find((r) => r.id === 12).imagem_path, OLD_PATH);

  // Eleven stored photos in a tall column: only those near the view are read.
  await page.evaluate((list) => {
    const sorted = [...list].sort((a, b) => a.id - b.id);
    document.getElementById('conteudo').innerHTML = sorted
      .map((p) => `<div class="alta" id="p${p.id}" style="height:600px">${lmProductPhoto(p)}</div>`).join('')
      + `<div id="falha">${lmProductPhoto({ id: 999999, nome: 'Sumida', imagem_foto: '77' })}</div>`;
    window.scrollTo(0, 0);
  }, rows);
  await page.waitForSelector('#p1 img');
  assert.equal(await page.getAttribute('#p1 img', 'src'), values[0]);
  assert.equal(await page.getAttribute('#p11 .lm-product-photo', 'aria-label'), 'Carregando foto');
  assert.equal(reads.includes(11), false);
  await page.evaluate(() => document.getElementById('p11').scrollIntoView());
  await page.waitForSelector('#p11 img');
  assert.equal(await page.getAttribute('#p11 img', 'src'), values[10]);
  assert.ok(!reads.includes(6), JSON.stringify(reads));  // passed over in one jump, never in view
  // A photo that cannot be read: "Foto indisponível".
  await page.evaluate(() => document.getElementById('falha').scrollIntoView());
  await page.waitForSelector('#falha .lm-product-photo[disabled]');
  assert.equal(await page.getAttribute('#falha .lm-product-photo', 'aria-label'), 'Foto indisponível');

  // What the product form awaits before it opens: the record's whole value, read or carried.
  const loaded = await page.evaluate((list) => Promise.all([list.find((r) => r.id === 1), list.find((r) => r.id === 12),
    { id: 3, imagem_path: '' }].map((row) => lmFoto.load(row))), rows);
  assert.deepEqual(loaded, [values[0], OLD_PATH, '']);
  assert.equal(await page.evaluate(() => lmFoto.load({ id: 999999, imagem_foto: '5' }).then(() => 'lido', (e) => e.message)),
    'Produto não encontrado.');
  assert.deepEqual(page.lmErrors, []);
});

test('the point of sale shows the stored photo in the search and the cart, also offline once read', async (t) => {
  const co = await counterCompany(env);
  companySql(env, co.tenant, `UPDATE produtos SET imagem_path = ${q(PHOTO)} WHERE id = ${SUGAR};`);
  await openCash(env, co.token);
  const stock = await cloudStock(env, co.token, SUGAR);
  const page = await counterPage(env, t, { token: co.token });
  const reads = [];
  page.on('request', (r) => { if (/\/foto$/.test(new URL(r.url()).pathname)) reads.push(r.url()); });
  const row = await page.evaluate((id) => lmPDV.produtos.find((p) => p.id === id), SUGAR);
  assert.equal(row.imagem_path, undefined);
  assert.match(row.imagem_foto, /^\d+$/);

  await search(page, SUGAR_CODE);
  await page.waitForSelector('#pdv_foto button.lm-product-photo img');
  assert.equal(await page.getAttribute('#pdv_foto img', 'src'), PHOTO);
  assert.equal(await page.getAttribute('#pdv_foto img', 'alt'), SUGAR_NAME);
  assert.match(await page.textContent('#pdv_foto'), / · Clique na foto para ampliar$/);
  assert.deepEqual(await page.$eval('#pdv_foto .lm-product-photo', (e) => [e.offsetWidth, e.offsetHeight]), [64, 64]);
  await page.click('#pdv_foto button');
  assert.deepEqual(await viewer(page), { open: true, modal: true, title: SUGAR_NAME, src: PHOTO, alt: SUGAR_NAME, focus: 'Fechar', count: 1 });
  await page.click('#lm-product-photo-dialog >> text=Fechar');
  assert.equal(await page.evaluate(() => document.activeElement.closest('#pdv_foto') !== null), true);

  // In the cart, 48 pixels; the photo is read once for every drawing.
  await addProduct(page, SUGAR_CODE, 2);
  await page.waitForSelector('.lm-pdv-line img');
  assert.equal(await page.getAttribute('.lm-pdv-line img', 'src'), PHOTO);
  assert.deepEqual(await page.$eval('.lm-pdv-line .lm-product-photo', (e) => [e.offsetWidth, e.offsetHeight]), [48, 48]);
  await search(page, 'cafe');
  assert.match(await page.textContent('#pdv_foto'), / · Produto sem foto$/);
  assert.equal(await page.getAttribute('#pdv_foto .lm-product-photo', 'aria-label'), 'Produto sem foto');
  assert.equal(reads.length, 1);

  // With the cloud out of reach the page opened again shows the photo from this user's read copy,
  // and a sale kept on this computer lowers the stock of the row that names the photo.
  await page.evaluate(() => api('/caixa/status?unidade_id=1&caixa_terminal_id=1'));  // the shift, as the cashier consults it
  await stopCloud(env, t);
  page.lmAccept = true;
  await page.reload();
  await page.waitForSelector('#lmPDVRoot #pdv_busca', { timeout: 20000 });
  await page.fill('#pdv_busca', SUGAR_CODE);
  await page.waitForSelector('#pdv_foto img');
  assert.equal(await page.getAttribute('#pdv_foto img', 'src'), PHOTO);
  await scan(page, SUGAR_CODE);
  await pay(page, { recebido: 10 });
  await until(async () => (await toastTexts(page)).includes(SAVED), { what: 'the sale kept here' });
  const offline = await page.evaluate((id) => api('/produtos?unidade_id=1').then((list) => list.find((p) => p.id === id)), SUGAR);
  assert.deepEqual([offline.estoque_nuvem, offline.imagem_foto, 'imagem_path' in offline], [stock - 1, row.imagem_foto, false]);
  await page.waitForSelector('#lmPDVRoot #pdv_busca');
  await page.fill('#pdv_busca', SUGAR_CODE);
  await page.waitForSelector('#pdv_foto img');
  assert.deepEqual(page.lmErrors, []);
});

test('a name with markup stays text in the thumbnail, the viewer and their attributes', async (t) => {
  const co = await counterCompany(env);
  companySql(env, co.tenant, `UPDATE produtos SET nome = ${q(PAYLOAD)}, imagem_path = ${q(PHOTO)} WHERE id = ${SUGAR};`);
  const page = await counterPage(env, t, { token: co.token });
  await search(page, SUGAR_CODE);
  await page.waitForSelector('#pdv_foto button img');
  assert.equal(await page.getAttribute('#pdv_foto button', 'aria-label'), 'Ampliar foto de ' + PAYLOAD);
  assert.equal(await page.getAttribute('#pdv_foto button', 'data-lm-nome'), PAYLOAD);
  assert.equal(await page.getAttribute('#pdv_foto img', 'alt'), PAYLOAD);
  await page.click('#pdv_foto button');
  const shown = await viewer(page);
  assert.deepEqual([shown.title, shown.alt], [PAYLOAD, PAYLOAD]);
  await assertInert(page);
  await page.click('#lm-product-photo-dialog >> text=Fechar');
  // The waiting thumbnail carries the name the same way, and so does the form's viewer.
  assert.equal(await page.evaluate((p) => {
    document.getElementById('conteudo').insertAdjacentHTML('beforeend', `<div id="espera">${lmProductPhoto({ id: 999999, nome: p, imagem_foto: '1' })}</div>`);
    return document.querySelector('#espera .lm-product-photo').dataset.lmNome;
  }, PAYLOAD), PAYLOAD);
  await page.waitForSelector('#espera .lm-product-photo[disabled]');
  await assertInert(page);
  await openForm(page, { value: PHOTO, name: PAYLOAD });
  await page.click('#pp_img');
  assert.equal((await viewer(page)).title, PAYLOAD);
  await assertInert(page);
  assert.deepEqual(page.lmErrors, []);
});
