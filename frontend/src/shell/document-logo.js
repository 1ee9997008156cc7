// The logo panel of the company data screen: the picked image is scaled down in the page to at
// most 600 × 240 pixels, re-encoded as PNG and stored at once.

Object.assign(lmDoc, {
  LOGO_FILE_MAX: 5242880,
  LOGO_PIXELS_MAX: 40000000,
  LOGO_TEXT_MAX: 400000,
  LOGO_W: 600,
  LOGO_H: 240,

  logoPreview() {
    const box = document.getElementById('lm-document-logo-preview');
    if (!box) return;
    const logo = lmDoc.identity().logo_png;
    box.innerHTML = lmDoc.validLogo(logo)
      ? `<img src="${esc(logo)}" alt="Logotipo atual">`
      : '<span class="subtle">Sem logotipo. Os documentos usarão as iniciais da empresa.</span>';
  },

  logoPanel() {
    const area = document.getElementById('conteudo');
    if (!area || document.getElementById('lm-document-logo-settings')) return;
    area.insertAdjacentHTML('beforeend', '<section id="lm-document-logo-settings" class="lm-panel lm-document-logo-settings">'
      + '<h3>Logotipo nos documentos</h3>'
      + '<p>Será usado em orçamentos, pedidos, vendas, recibos e relatórios desta empresa.</p>'
      + '<div id="lm-document-logo-preview" class="lm-document-logo-preview"></div>'
      + '<div class="actionbar"><label class="field" for="lm-document-logo-file">Selecionar imagem PNG ou JPG (até 5 MB)'
      + '<input type="file" id="lm-document-logo-file" accept="image/png,image/jpeg" onchange="lmDocumentSaveLogo(this)"></label>'
      + '<button type="button" id="lm-document-logo-remove" class="btn" onclick="lmDocumentRemoveLogo()">Remover logotipo</button></div>'
      + '<p class="screen-note">O logotipo é salvo ao selecionar a imagem. Os dados acima usam o botão Salvar dados da empresa.</p>'
      + '</section>');
    lmDoc.logoPreview();
  },

  // The image's size is known once it has loaded; its pixels are decoded only when drawn, so a
  // huge picture is refused before it takes the memory a full decode would.
  readImage(file) {
    return new Promise((resolve, reject) => {
      const url = URL.createObjectURL(file);
      const img = new Image();
      img.onload = () => resolve({ img, url });
      img.onerror = () => {
        URL.revokeObjectURL(url);
        reject(new Error('Selecione uma imagem PNG ou JPG de até 5 MB.'));
      };
      img.src = url;
    });
  },

  async logoData(file) {
    if (!file || !['image/png', 'image/jpeg'].includes(file.type) || file.size > lmDoc.LOGO_FILE_MAX) {
      throw new Error('Selecione uma imagem PNG ou JPG de até 5 MB.');
    }
    const { img, url } = await lmDoc.readImage(file);
    try {
      const w = img.naturalWidth, h = img.naturalHeight;
      if (w * h > lmDoc.LOGO_PIXELS_MAX) throw new Error('A imagem tem dimensões muito grandes.');
      if (!w || !h) throw new Error('Selecione uma imagem PNG ou JPG de até 5 MB.');
      const scale = Math.min(1, lmDoc.LOGO_W / w, lmDoc.LOGO_H / h);
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, Math.round(w * scale));
      canvas.height = Math.max(1, Math.round(h * scale));
      canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
      const data = canvas.toDataURL('image/png');
      if (data.length > lmDoc.LOGO_TEXT_MAX) throw new Error('Use uma imagem mais simples para o logotipo.');
      return data;
    } finally {
      URL.revokeObjectURL(url);
    }
  },

  // Stores the logo (empty text removes it). False when the session changed meanwhile.
  async storeLogo(data, sentToken) {
    if (token !== sentToken) return false;
    // Without a connection the browser's own text is not for the user.
    const failed = 'Não foi possível salvar o logotipo.';
    await lmRequest('/documentos/logotipo', {
      method: 'PUT', body: { logo_png: data }, timeoutMs: 0, messages: { network: failed, notJson: failed, refused: failed },
    });
    if (token !== sentToken) return false;
    await lmDocumentLoad(true);
    lmDoc.logoPreview();
    lmNotify('Logotipo atualizado.', 'success');
    return true;
  },
});

// The interface fixes the names below.

async function lmDocumentSaveLogo(fileInput) {
  if (!fileInput || !fileInput.files || !fileInput.files.length) return;
  const sentToken = token;
  fileInput.disabled = true;
  try {
    const data = await lmDoc.logoData(fileInput.files[0]);
    await lmDoc.storeLogo(data, sentToken);
  } catch (e) {
    lmNotify((e && e.message) || 'Não foi possível salvar o logotipo.', 'error');
  } finally {
    fileInput.disabled = false;
    fileInput.value = '';
  }
}

async function lmDocumentRemoveLogo() {
  const button = document.getElementById('lm-document-logo-remove');
  if (button) button.disabled = true;
  try {
    await lmDoc.storeLogo('', token);
  } catch (e) {
    lmNotify((e && e.message) || 'Não foi possível salvar o logotipo.', 'error');
  } finally {
    if (button) button.disabled = false;
  }
}
