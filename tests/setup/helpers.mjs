// What the company set-up tests share besides the kit of tests/lib: the company data screen,
// images made on the spot, and printing to PDF with its first page read back as text and as
// pixels.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { openFresh } from '../lib/stack.mjs';

// The company data screen: its six inputs in order, and a save through its button that waits
// for the alert and for the screen drawn again from the saved record.
export const COMPANY_FIELDS = ['#emp_nf', '#emp_rs', '#emp_doc', '#emp_tel', '#emp_email', '#emp_end'];

export function openCompany(page) {
  return openFresh(page, 'Administração', 'Dados da Empresa', '#emp_nf');
}

export async function fillCompanyData(page, texts) {
  for (const [i, text] of texts.entries()) await page.fill(COMPANY_FIELDS[i], text);
}

export async function saveCompanyData(page, texts) {
  if (texts) await fillCompanyData(page, texts);
  await page.evaluate(() => { document.getElementById('emp_nf').dataset.lmOld = '1'; });
  const dialog = page.waitForEvent('dialog');
  await page.click('#lm-emp-save');
  const d = await dialog;
  await page.waitForFunction(() => { const f = document.getElementById('emp_nf'); return f && !f.dataset.lmOld; });
  return [d.type(), d.message()];
}

export const unitOptions = (page) => page.$$eval('#unitSel option', (o) => o.map((x) => [x.value, x.textContent]));

// ---- images ---------------------------------------------------------------------------------

// One PNG chunk: length, type, data and checksum.
export function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const out = Buffer.alloc(8 + data.length + 4);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(zlib.crc32(body), 8 + data.length);
  return out;
}

// A PNG: 'stripes' is red with white vertical stripes (RGB); 'blank' is a 1-bit grey image,
// tiny on disk whatever its size; 'noise' is random RGB, which no encoder makes smaller.
export function pngBytes(width, height, kind = 'stripes') {
  const grey = kind === 'blank';
  const rowBytes = grey ? Math.ceil(width / 8) : width * 3;
  const raw = Buffer.alloc((rowBytes + 1) * height);
  if (kind === 'noise') {
    for (let y = 0; y < height; y++) randomBytes(rowBytes).copy(raw, y * (rowBytes + 1) + 1);
  } else if (!grey) {
    const row = Buffer.alloc(rowBytes + 1);
    for (let x = 0; x < width; x++) {
      const white = Math.floor(x / Math.max(1, Math.floor(width / 12))) % 2 === 1;
      row.set(white ? [255, 255, 255] : [220, 20, 30], 1 + x * 3);
    }
    for (let y = 0; y < height; y++) row.copy(raw, y * (rowBytes + 1));
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([grey ? 1 : 8, grey ? 0 : 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk('IHDR', header),
    pngChunk('IDAT', zlib.deflateSync(raw, { level: 9 })), pngChunk('IEND', Buffer.alloc(0))]);
}

// Width and height of a PNG data address.
export function pngSize(dataUrl) {
  const bytes = Buffer.from(dataUrl.slice('data:image/png;base64,'.length), 'base64');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// 8-bit RGB or RGBA PNG (what pdftoppm writes) → { width, height, channels, pixels }.
export function decodePng(bytes) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < bytes.length) {
    const len = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8) throw new Error('only 8-bit PNGs are read here');
      channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[data[9]];
    } else if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y ? pixels[(y - 1) * stride + x - channels] : 0;
      let p;
      if (filter === 0) p = 0;
      else if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else {
        const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = (v + p) & 255;
    }
  }
  return { width, height, channels, pixels };
}

// Pixels whose colour passes match(r, g, b) inside a part of the image (fractions of width and
// height).
function countPixels(image, { x0 = 0, x1 = 1, y0 = 0, y1 = 1 }, match) {
  let n = 0;
  const { width, height, channels, pixels } = image;
  for (let y = Math.floor(y0 * height); y < Math.floor(y1 * height); y++) {
    for (let x = Math.floor(x0 * width); x < Math.floor(x1 * width); x++) {
      const i = (y * width + x) * channels;
      if (match(pixels[i], pixels[i + 1], pixels[i + 2])) n++;
    }
  }
  return n;
}

// The test logo's red.
export const redPixels = (image, area = {}) => countPixels(image, area, (r, g, b) => r > 170 && g < 90 && b < 90);
// Near-black text, such as the company name.
export const inkPixels = (image, area = {}) => countPixels(image, area, (r, g, b) => r < 80 && g < 80 && b < 80);
// The blue of the identity header's rule (#344fbb), with the anti-aliasing around it.
export const rulePixels = (image, area = {}) => countPixels(image, area, (r, g, b) => b > 150 && r < 120 && g < 140 && b - r > 60);

// What the page shows when printed, read from the page itself: print media and the browser's
// before- and after-print events around read(), a function run in the page. Unlike the text
// read back from the PDF, this does not depend on where the machine's fonts wrap lines.
export async function asPrinted(page, read) {
  await page.emulateMedia({ media: 'print' });
  await page.evaluate(() => dispatchEvent(new Event('beforeprint')));
  try {
    return await page.evaluate(read);
  } finally {
    await page.evaluate(() => dispatchEvent(new Event('afterprint')));
    await page.emulateMedia({ media: null });
  }
}

// Prints the page to PDF as the browser's print function would, and reads its first page back:
// the text (pdftotext) and the picture (pdftoppm, PNG at 72 dpi). all is the text of every page
// in reading order; raw, in the order the browser drew it, which keeps a wrapped table cell's
// lines together whatever the fonts.
export async function printFirstPage(page) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-print-'));
  try {
    const pdf = path.join(dir, 'doc.pdf');
    fs.writeFileSync(pdf, await page.pdf({ format: 'A4', printBackground: true, preferCSSPageSize: true }));
    const text = execFileSync('pdftotext', ['-f', '1', '-l', '1', '-layout', pdf, '-'], { encoding: 'utf8' });
    const all = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' });
    const raw = execFileSync('pdftotext', ['-raw', pdf, '-'], { encoding: 'utf8' });
    execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-r', '72', '-png', '-singlefile', pdf, path.join(dir, 'page')]);
    const image = decodePng(fs.readFileSync(path.join(dir, 'page.png')));
    return { text, all, raw, image };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
