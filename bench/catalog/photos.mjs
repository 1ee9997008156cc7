// Product photos as the product form makes them: 1024 × 768 drawings encoded by Chromium's
// canvas as WebP at quality 0.82. A noisy drawing stands in for a photograph, so the files have
// the size real ones have (about 60 to 150 KB); encoding two thousand of them would take
// minutes, so a few are drawn and each product gets its own copy, told apart by a metadata
// chunk naming it (the pixels stay the same, every data URL differs).

const WIDTH = 1024;
const HEIGHT = 768;

// Runs in the page: draws and encodes photo k. The noise level sets the file's size.
function drawPhoto({ k, width, height }) {
  let seed = 1234567 + k * 7919;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  const sky = g.createLinearGradient(0, 0, width, height);
  sky.addColorStop(0, `hsl(${rnd() * 360},40%,${60 + rnd() * 30}%)`);
  sky.addColorStop(1, `hsl(${rnd() * 360},30%,${30 + rnd() * 30}%)`);
  g.fillStyle = sky;
  g.fillRect(0, 0, width, height);
  for (let i = 0; i < 60; i++) {
    g.fillStyle = `hsla(${rnd() * 360},${30 + rnd() * 50}%,${30 + rnd() * 50}%,${0.3 + rnd() * 0.6})`;
    g.beginPath();
    if (rnd() < 0.5) g.arc(rnd() * width, rnd() * height, 10 + rnd() * 140, 0, Math.PI * 2);
    else g.rect(rnd() * width, rnd() * height, 20 + rnd() * 300, 20 + rnd() * 200);
    g.fill();
  }
  g.font = 'bold 72px sans-serif';
  g.fillStyle = '#fff';
  g.fillText('Foto ' + (k + 1), 80, 400);
  const pixels = g.getImageData(0, 0, width, height);
  const noise = 12 + (k % 9);
  for (let i = 0; i < pixels.data.length; i += 4) {
    const v = (rnd() - 0.5) * noise;
    pixels.data[i] += v;
    pixels.data[i + 1] += v;
    pixels.data[i + 2] += v;
  }
  g.putImageData(pixels, 0, 0);
  return canvas.toDataURL('image/webp', 0.82);
}

function chunk(fourcc, data) {
  const out = Buffer.alloc(8 + data.length + (data.length & 1));
  out.write(fourcc, 0, 'latin1');
  out.writeUInt32LE(data.length, 4);
  data.copy(out, 8);
  return out;
}

// The same WebP in the extended layout with an XMP chunk naming the product: still a valid
// image for every decoder, with bytes of its own.
function namedCopy(webp, name) {
  const chunks = [];
  for (let at = 12; at + 8 <= webp.length;) {
    const size = webp.readUInt32LE(at + 4);
    chunks.push({ id: webp.toString('latin1', at, at + 4), data: webp.subarray(at + 8, at + 8 + size) });
    at += 8 + size + (size & 1);
  }
  const header = Buffer.alloc(10);
  const extended = chunks.find((c) => c.id === 'VP8X');
  if (extended) extended.data.copy(header);
  else {
    header.writeUIntLE(WIDTH - 1, 4, 3);
    header.writeUIntLE(HEIGHT - 1, 7, 3);
  }
  header[0] |= 0x04;  // carries XMP metadata
  const xmp = '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
    + `<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" dc:identifier="${name}"/></rdf:RDF></x:xmpmeta>`;
  const body = Buffer.concat([Buffer.from('WEBP'), chunk('VP8X', header),
    ...chunks.filter((c) => c.id !== 'VP8X' && c.id !== 'XMP ').map((c) => chunk(c.id, c.data)),
    chunk('XMP ', Buffer.from(xmp))]);
  const riff = Buffer.alloc(8);
  riff.write('RIFF', 0, 'latin1');
  riff.writeUInt32LE(body.length, 4);
  return Buffer.concat([riff, body]);
}

// Draws `count` photos in the browser's page and returns photoFor(i, name): the data URL of a
// copy of photo i % count named after the product. Every base photo's named copy is decoded
// back in the page, so a broken file stops the benchmark rather than measure nothing.
export async function makePhotos(page, count) {
  const bases = [];
  for (let k = 0; k < count; k++) {
    const url = await page.evaluate(drawPhoto, { k, width: WIDTH, height: HEIGHT });
    if (!url.startsWith('data:image/webp;base64,')) throw new Error('this Chromium does not encode WebP');
    bases.push(Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
  }
  const photoFor = (i, name) => 'data:image/webp;base64,' + namedCopy(bases[i % count], name).toString('base64');
  for (let k = 0; k < count; k++) {
    const size = await page.evaluate(async (url) => {
      const bitmap = await createImageBitmap(await (await fetch(url)).blob());
      return [bitmap.width, bitmap.height];
    }, photoFor(k, 'check'));
    if (size[0] !== WIDTH || size[1] !== HEIGHT) throw new Error(`photo ${k} decodes as ${size.join(' × ')}`);
  }
  return { photoFor, bytes: bases.map((b) => b.length) };
}
