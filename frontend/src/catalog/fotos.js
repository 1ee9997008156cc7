// Product photos: the photo a user chooses in the product form is checked, decoded, scaled to
// 1024 pixels and encoded as WebP in the browser, held until the form is saved, and shown in the
// form's Imagens tab. Every screen shows a product through its thumbnail and the photo viewer.
//
// The product lists do not carry stored photos: a row with one names its version
// (`imagem_foto`) and the photo is read on its own, `GET /produtos/:id/foto`, when its thumbnail
// comes into view or when the product form opens (lmFoto.load). Reads go through `api`, so the
// offline layer keeps them for this user like any other read.

const lmFoto = {
  TYPES: ['image/jpeg', 'image/png', 'image/webp'],
  MAX_BYTES: 5 * 1024 * 1024,
  MAX_PIXELS: 40000000,
  SIDE: 1024,
  QUALITY: 0.82,
  MAX_DATA_URL: 1500000,
  RULE: /^data:image\/(jpeg|png|webp);base64,[A-Za-z0-9+/=\r\n]+$/,

  // Photos read in this page, by session, product and version: a list drawn again (the counter
  // redraws its cart on every change) shows them at once. Bounded, as each is up to 1.5 MB.
  KEEP: 200,
  loaded: new Map(),
  reading: new Map(),

  // Thumbnails of stored photos waiting to come into view.
  observer: null,
  watcher: null,

  // The element that had the focus before the viewer opened.
  viewerReturn: null,

  nameOf(product) {
    return product && product.nome !== undefined && product.nome !== null ? String(product.nome) : '';
  },

  // Whether the row names a stored photo that it does not carry.
  marked(product) {
    return Boolean(product && typeof product.imagem_foto === 'string' && product.imagem_foto
      && (product.imagem_path === undefined || product.imagem_path === null));
  },

  // Whether the product has a photo to show, or one that is still to be read.
  has(product) {
    return Boolean(lmProductPhotoSrc(product && product.imagem_path)) || lmFoto.marked(product);
  },

  key(id, version) {
    return token + '|' + id + '|' + version;
  },

  // The stored photo's whole value: kept from an earlier read, or read now.
  read(id, version) {
    const key = lmFoto.key(id, version);
    if (lmFoto.loaded.has(key)) return Promise.resolve(lmFoto.loaded.get(key));
    let pending = lmFoto.reading.get(key);
    if (!pending) {
      const path = '/produtos/' + encodeURIComponent(id) + '/foto?unidade_id=' + encodeURIComponent(unidadeId)
        + '&versao=' + encodeURIComponent(version);
      pending = api(path).then((answer) => {
        const value = answer && typeof answer.imagem_path === 'string' ? answer.imagem_path : '';
        lmFoto.loaded.set(key, value);
        if (lmFoto.loaded.size > lmFoto.KEEP) lmFoto.loaded.delete(lmFoto.loaded.keys().next().value);
        return value;
      }).finally(() => lmFoto.reading.delete(key));
      lmFoto.reading.set(key, pending);
    }
    return pending;
  },

  // The product record's whole `imagem_path` (what the product form edits and saves back).
  load(row) {
    if (!lmFoto.marked(row)) return Promise.resolve(row && typeof row.imagem_path === 'string' ? row.imagem_path : '');
    return lmFoto.read(row.id, row.imagem_foto);
  },

  // Body of the product form's Imagens tab; the form draws it and then calls lmProductPhotoEditRender.
  tabMarkup() {
    return `<div class="lm-product-photo-area">
      <img id="pp_img" class="lm-product-photo-edit hidden" alt="Foto do produto" tabindex="0" role="button"
        aria-label="Ampliar foto" onclick="lmFoto.openEdited()" onkeydown="lmFoto.editKey(event)">
      <div id="pp_sem" class="lm-product-photo-empty"></div>
    </div>
    <input id="lmProductPhotoFile" class="hidden" type="file" accept="image/jpeg,image/png,image/webp" onchange="previewProdutoV28(this)">
    <div class="actionbar">
      <button type="button" class="btn" onclick="document.getElementById('lmProductPhotoFile').click()">Selecionar foto</button>
      <button type="button" class="btn" id="lmRemoveProductPhoto" onclick="lmRemoveProductPhoto()">Remover foto</button>
    </div>
    <p class="screen-note">JPG, PNG ou WEBP, até 5 MB. A foto será otimizada para o catálogo. Clique na imagem para ampliar.</p>
    <div id="lmProductPhotoStatus" class="lm-product-photo-status" role="status" aria-live="polite"></div>`;
  },

  status(element, text) {
    if (element) element.textContent = text;
  },

  clearChooser() {
    const input = document.getElementById('lmProductPhotoFile');
    if (input) input.value = '';
  },

  // The form's photo acts as a button: the viewer is titled with the name as typed now.
  openEdited() {
    const name = document.getElementById('pp_nome');
    lmProductPhotoOpen(_v28ProductImageData, name ? name.value : '');
  },

  editKey(event) {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    lmFoto.openEdited();
  },

  // A thumbnail's click opens the viewer and stops there: rows around thumbnails have clicks of their own.
  zoom(event, button) {
    event.stopPropagation();
    const img = button.querySelector('img');
    if (img) lmProductPhotoOpen(img.getAttribute('src'), button.dataset.lmNome);
  },

  // The image behind a temporary address, decoded; a file that is no image is refused.
  async decode(address) {
    const image = new Image();
    image.decoding = 'async';
    image.src = address;
    try {
      await image.decode();
    } catch {
      throw new Error('Arquivo inválido. Selecione outra foto.');
    }
    return image;
  },

  encode(image) {
    const width = image.naturalWidth, height = image.naturalHeight;
    if (!width || !height || width * height > lmFoto.MAX_PIXELS) {
      throw new Error('Foto muito grande. Use uma imagem com até 40 megapixels.');
    }
    const size = lmProductPhotoSize(width, height, lmFoto.SIDE);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    canvas.getContext('2d').drawImage(image, 0, 0, size.width, size.height);
    const data = canvas.toDataURL('image/webp', lmFoto.QUALITY);
    canvas.width = canvas.height = 0;
    if (data.length > lmFoto.MAX_DATA_URL) throw new Error('Não foi possível reduzir a foto. Selecione uma imagem menor.');
    return data;
  },

  // Stored photos are read once their thumbnail comes near the view. Thumbnails are drawn as
  // markup by many screens, so new ones are found as they enter the page.
  watch() {
    if (lmFoto.watcher) return;
    lmFoto.observer = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        lmFoto.observer.unobserve(entry.target);
        lmFoto.fill(entry.target);
      }
    }, { rootMargin: '200px' });
    lmFoto.watcher = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType !== 1) continue;
          if (node.matches('[data-lm-foto]')) lmFoto.observer.observe(node);
          for (const el of node.querySelectorAll('[data-lm-foto]')) lmFoto.observer.observe(el);
        }
      }
    });
    lmFoto.watcher.observe(document.documentElement, { childList: true, subtree: true });
  },

  // Replaces a waiting thumbnail by the thumbnail of the photo read, or by "Foto indisponível".
  async fill(el) {
    const { lmFoto: id, lmVersao: version, lmNome: name } = el.dataset;
    let html;
    try {
      const value = await lmFoto.read(id, version);
      html = lmProductPhoto({ id, nome: name, imagem_path: value });
    } catch {
      html = lmFoto.unavailable();
    }
    if (el.isConnected) el.outerHTML = html;
  },

  unavailable() {
    return `<button type="button" class="lm-product-photo lm-product-no-photo" disabled aria-label="Foto indisponível" title="Foto indisponível">${lmProductPhotoIcon()}</button>`;
  },

  // Viewer.
  closeViewer(restore = true) {
    const dialog = document.getElementById('lm-product-photo-dialog');
    const back = lmFoto.viewerReturn;
    if (dialog) {
      if (dialog.open) dialog.close();
      dialog.remove();
    }
    lmFoto.viewerReturn = null;
    if (restore && back && back.isConnected && typeof back.focus === 'function') back.focus();
  },

  backdropClick(event) {
    const dialog = event.currentTarget;
    if (event.target !== dialog) return;
    const box = dialog.getBoundingClientRect();
    const inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
    if (!inside) lmFoto.closeViewer();
  },
};

// Photo being edited in the open product form, and the state of its preparation.
// The interface fixes this name.
let _v28ProductImageData = '';
// The interface fixes this name.
let lmProductImageJob = 0;
// The interface fixes this name.
let lmProductImageBusy = false;

// The interface fixes this name.
function lmProductPhotoSrc(value) {
  return typeof value === 'string' && lmFoto.RULE.test(value) ? value : '';
}

// The interface fixes this name.
function lmProductPhotoIcon() {
  return lmIconSvg('box', 24);
}

// The interface fixes this name.
function lmProductPhoto(product) {
  const name = lmFoto.nameOf(product);
  let src = lmProductPhotoSrc(product && product.imagem_path);
  if (!src && lmFoto.marked(product)) {
    const key = lmFoto.key(product.id, product.imagem_foto);
    if (!lmFoto.loaded.has(key)) {
      lmFoto.watch();
      return `<span class="lm-product-photo lm-product-photo-wait" role="img" aria-label="Carregando foto" title="Carregando foto"`
        + ` data-lm-foto="${esc(product.id)}" data-lm-versao="${esc(product.imagem_foto)}" data-lm-nome="${esc(name)}">${lmProductPhotoIcon()}</span>`;
    }
    src = lmProductPhotoSrc(lmFoto.loaded.get(key));
  }
  if (!src) {
    return `<span class="lm-product-photo lm-product-no-photo" role="img" aria-label="Produto sem foto" title="Produto sem foto">${lmProductPhotoIcon()}</span>`;
  }
  return `<button type="button" class="lm-product-photo" aria-label="${esc('Ampliar foto de ' + (name || 'produto'))}" data-lm-nome="${esc(name)}"`
    + ` onclick="lmFoto.zoom(event, this)"><img src="${esc(src)}" alt="${esc(name || 'Produto')}" loading="lazy" decoding="async"`
    + ' onerror="lmProductPhotoFail(this)"></button>';
}

// The interface fixes this name.
function lmProductPhotoFail(img) {
  const button = img && img.closest('.lm-product-photo');
  if (!button) return;
  button.disabled = true;
  button.classList.add('lm-product-no-photo');
  button.setAttribute('aria-label', 'Foto indisponível');
  button.title = 'Foto indisponível';
  button.innerHTML = lmProductPhotoIcon();
}

// The interface fixes this name.
function lmProductPhotoOpen(src, name) {
  const photo = lmProductPhotoSrc(src);
  if (!photo) return;
  // A viewer already open gives way; the focus goes back to where it was before the first one.
  const back = document.getElementById('lm-product-photo-dialog') ? lmFoto.viewerReturn : document.activeElement;
  lmFoto.closeViewer(false);
  lmFoto.viewerReturn = back;
  const label = name === undefined || name === null ? '' : String(name);
  const dialog = document.createElement('dialog');
  dialog.id = 'lm-product-photo-dialog';
  dialog.className = 'lm-product-photo-viewer';
  dialog.setAttribute('aria-labelledby', 'lm-product-photo-title');
  dialog.innerHTML = `<div class="lm-product-photo-bar"><h3 id="lm-product-photo-title">${esc(label || 'Foto do produto')}</h3>`
    + '<button type="button" class="btn" onclick="lmFoto.closeViewer()">Fechar</button></div>'
    + `<img src="${esc(photo)}" alt="${esc(label || 'Produto')}">`;
  dialog.addEventListener('click', lmFoto.backdropClick);
  // Escape closes the dialog natively; it is then removed like any other closing.
  dialog.addEventListener('close', () => {
    if (dialog.isConnected) lmFoto.closeViewer();
  });
  document.body.appendChild(dialog);
  dialog.showModal();
  dialog.querySelector('button').focus();
}

// Scaled size within max pixels on the longer side, never enlarged.
// The interface fixes this name.
function lmProductPhotoSize(width, height, max = 1024) {
  const ratio = Math.min(1, max / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * ratio)), height: Math.max(1, Math.round(height * ratio)) };
}

// Prepares the file chosen in the product form. Only the latest preparation of the form that is
// still shown takes effect: a newer file, a removal or another form drops an older one silently.
// The interface fixes this name.
async function previewProdutoV28(fileInput) {
  const file = fileInput && fileInput.files && fileInput.files[0];
  if (!file) return;
  const status = document.getElementById('lmProductPhotoStatus');
  const img = document.getElementById('pp_img');
  const job = ++lmProductImageJob;
  lmProductImageBusy = false;
  const current = () => job === lmProductImageJob;
  const shown = () => current() && img !== null && img.isConnected && document.getElementById('pp_img') === img;
  if (!lmFoto.TYPES.includes(file.type)) {
    lmFoto.status(status, 'Selecione uma foto JPG, PNG ou WEBP.');
    fileInput.value = '';
    return;
  }
  if (file.size > lmFoto.MAX_BYTES) {
    lmFoto.status(status, 'A foto deve ter no máximo 5 MB.');
    fileInput.value = '';
    return;
  }
  lmProductImageBusy = true;
  lmFoto.status(status, 'Preparando foto…');
  const address = URL.createObjectURL(file);
  try {
    const data = lmFoto.encode(await lmFoto.decode(address));
    if (!shown()) return;
    _v28ProductImageData = data;
    lmProductPhotoEditRender();
    lmFoto.status(status, 'Foto pronta (' + Math.ceil(data.length * 0.75 / 1024) + ' KB). Salve o cadastro para confirmar.');
  } catch (e) {
    if (!shown()) return;
    lmFoto.status(status, (e && e.message) || 'Não foi possível preparar a foto.');
    fileInput.value = '';
  } finally {
    URL.revokeObjectURL(address);
    if (current()) lmProductImageBusy = false;
  }
}

// The interface fixes this name.
function lmRemoveProductPhoto() {
  lmProductImageJob++;
  lmProductImageBusy = false;
  _v28ProductImageData = '';
  lmFoto.clearChooser();
  lmFoto.status(document.getElementById('lmProductPhotoStatus'), 'Foto removida da edição. Salve o cadastro para confirmar.');
  lmProductPhotoEditRender();
}

// The interface fixes this name.
function lmProductPhotoEditRender() {
  const src = lmProductPhotoSrc(_v28ProductImageData);
  const img = document.getElementById('pp_img');
  const empty = document.getElementById('pp_sem');
  const remove = document.getElementById('lmRemoveProductPhoto');
  if (img) {
    if (src) img.src = src;
    else img.removeAttribute('src');
    img.classList.toggle('hidden', !src);
  }
  if (empty) {
    empty.classList.toggle('hidden', Boolean(src));
    const text = _v28ProductImageData && !src
      ? 'Imagem antiga indisponível neste navegador. Selecione uma nova foto.' : 'Produto sem foto';
    empty.innerHTML = `${lmProductPhotoIcon()}<span>${esc(text)}</span>`;
  }
  if (remove) remove.disabled = !_v28ProductImageData;
}
