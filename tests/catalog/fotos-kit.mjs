// What the photo tests share: real image files written for the file chooser, the product form's
// photo area read back, the photo viewer read back, and the counter's search awaited.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { until } from '../lib/offline.mjs';

export const photoOf = (bytes) => 'data:image/png;base64,' + Buffer.from(bytes).toString('base64');

// A folder of files for the file chooser, removed when the test ends; gives file(name, bytes) → path.
export function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lm-fotos-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return (name, bytes) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    return file;
  };
}

// A real JPEG, encoded by the browser's canvas.
export async function jpegBytes(page, width, height) {
  const b64 = await page.evaluate(async ([w, h]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    g.fillStyle = '#2a6';
    g.fillRect(0, 0, w, h);
    g.fillStyle = '#c22';
    g.fillRect(0, 0, w / 2, h / 3);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
    let text = '';
    for (const b of new Uint8Array(await blob.arrayBuffer())) text += String.fromCharCode(b);
    return btoa(text);
  }, [width, height]);
  const bytes = Buffer.from(b64, 'base64');
  assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  return bytes;
}

// The product form's photo area as shown.
export async function formState(page) {
  return page.evaluate(() => {
    const img = document.getElementById('pp_img'), box = document.getElementById('pp_sem');
    return {
      value: _v28ProductImageData,
      status: document.getElementById('lmProductPhotoStatus').textContent,
      busy: lmProductImageBusy,
      chosen: document.getElementById('lmProductPhotoFile').files.length,
      shown: !img.classList.contains('hidden') && img.getAttribute('src') === _v28ProductImageData,
      box: box.classList.contains('hidden') ? null : box.textContent,
      boxIcon: Boolean(box.querySelector('svg')),
      removable: !document.getElementById('lmRemoveProductPhoto').disabled,
    };
  });
}

// Chooses a file through the file chooser and waits for the preparation to end.
export async function choose(page, file) {
  await page.evaluate(() => { document.getElementById('lmProductPhotoStatus').textContent = ''; });
  await page.setInputFiles('#lmProductPhotoFile', file);
  await page.waitForFunction(() => {
    const s = document.getElementById('lmProductPhotoStatus').textContent;
    return !lmProductImageBusy && s && s !== 'Preparando foto…';
  }, null, { timeout: 60000 });
  return formState(page);
}

export const dimensions = (page, src) => page.evaluate(async (s) => {
  const i = new Image();
  i.src = s;
  await i.decode();
  return [i.naturalWidth, i.naturalHeight];
}, src);

// Types into the counter's search and waits for the catalogue search it starts.
export async function search(page, text) {
  await page.fill('#pdv_busca', text);
  await until(() => page.evaluate(() => lmPDVSearchTimer === null
    && document.getElementById('pdv_notice').textContent !== 'Buscando no catálogo…'), { what: 'the catalogue search' });
}

export const ready = (value) => `Foto pronta (${Math.ceil(value.length * 0.75 / 1024)} KB). Salve o cadastro para confirmar.`;

// The photo viewer as open, or null.
export async function viewer(page) {
  return page.evaluate(() => {
    const d = document.getElementById('lm-product-photo-dialog');
    if (!d) return null;
    return {
      open: d.open, modal: d.matches(':modal'), title: d.querySelector('h3').textContent,
      src: d.querySelector('img').getAttribute('src'), alt: d.querySelector('img').getAttribute('alt'),
      focus: document.activeElement && document.activeElement.textContent, count: document.querySelectorAll('dialog').length,
    };
  });
}
