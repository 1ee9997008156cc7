// Point of sale, step 1: finding products by typing or with the barcode reader, and the cart.

const LM_PDV_SEARCH_DELAY_MS = 250;
// The choice lists at most this many products; the count line tells how many match. A list of
// thousands of options takes seconds to draw and cannot be read anyway: the cashier types on.
const LM_PDV_OPTION_LIMIT = 200;
const LM_PHOTO_RULE = /^data:image\/(jpeg|png|webp);base64,[A-Za-z0-9+/=\r\n]+$/;

function lmPDVById(id) {
  return document.getElementById(id);
}

function lmPDVNotice(text, error) {
  const line = lmPDVById('pdv_notice');
  if (!line) return;
  line.textContent = text || '';
  line.classList.toggle('lm-pdv-error', Boolean(error));
}

function lmPDVPhotoSrc(product) {
  const src = product && typeof product.imagem_path === 'string' ? product.imagem_path : '';
  return LM_PHOTO_RULE.test(src) ? src : '';
}

// Thumbnail of a product; the catalogue's photo kit draws it when it is on the page.
function lmPDVThumb(product, size) {
  if (typeof lmProductPhoto === 'function') return lmProductPhoto(product);
  const src = lmPDVPhotoSrc(product);
  const name = product && product.nome ? String(product.nome) : 'Produto';
  if (!src) {
    return `<span class="lm-pdv-photo lm-pdv-nophoto" role="img" aria-label="Produto sem foto" title="Produto sem foto">${lmIconSvg('box', 24)}</span>`;
  }
  return `<button type="button" class="lm-pdv-photo" aria-label="Ampliar foto de ${esc(name)}" onclick="lmPDVPhotoOpen(${esc(JSON.stringify(String(product.id)))})">`
    + `<img src="${esc(src)}" alt="${esc(name)}" width="${size}" height="${size}" loading="lazy" decoding="async"></button>`;
}

function lmPDVPhotoOpen(id) {
  const p = lmPDVProduct(id);
  const src = lmPDVPhotoSrc(p);
  if (!src) return;
  if (typeof lmProductPhotoOpen === 'function') {
    lmProductPhotoOpen(src, p.nome);
    return;
  }
  openModal(p.nome || 'Foto do produto', `<img class="lm-pdv-photo-large" src="${esc(src)}" alt="${esc(p.nome || 'Produto')}">`,
    '<button type="button" class="btn" onclick="closeModal()">Fechar</button>');
}

function pdvProduto() {
  const stage = lmPDVById('lmPDVStage');
  if (!stage) return;
  stage.innerHTML = `<div class="lm-pdv-panel">
    <div class="field"><label for="pdv_busca">Nome, código ou código de barras · F2</label>
      <input id="pdv_busca" type="search" autocomplete="off" spellcheck="false" placeholder="Busque ou use o leitor de código de barras"
        oninput="pdvFiltraProdutos(this.value)" onkeydown="lmPDVScanKey(event)"></div>
    <div class="field"><label for="pdv_produto">Produto encontrado</label>
      <select id="pdv_produto" onchange="lmPDVSelectedPhoto()" onkeydown="lmPDVEnterAdds(event)"></select>
      <div id="pdv_count" class="subtle"></div>
      <div id="pdv_foto" class="lm-pdv-chosen"></div></div>
    <div class="lm-pdv-addrow">
      <div class="field"><label for="pdv_qtd">Quantidade · F4</label>
        <input id="pdv_qtd" type="number" min="0.001" step="0.001" value="1" inputmode="decimal" onkeydown="lmPDVEnterAdds(event)"></div>
      <button type="button" class="btn primary" onclick="addItem()">Adicionar produto</button>
    </div>
    <div id="pdv_notice" class="lm-pdv-notice" role="status" aria-live="polite"></div>
    <h3 class="lm-pdv-subtitle">Itens da venda</h3>
    <div id="pdv_cart" class="lm-pdv-cart"></div>
  </div>`;
  lmPDVOptions(lmPDVProdutos);
  renderCart();
}

function lmPDVEnterAdds(event) {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  if (!event.repeat) addItem();
}

// Option markup of each product, made once: at thousands of products formatting prices on
// every keystroke would cost more than the matching itself.
const lmPDVOptionHtml = new WeakMap();

function lmPDVOption(p) {
  let html = lmPDVOptionHtml.get(p);
  if (html === undefined) {
    html = `<option value="${esc(p.id)}">${esc(p.codigo || '-')} · ${esc(p.nome)} — ${esc(moneyBR(p.preco))}</option>`;
    lmPDVOptionHtml.set(p, html);
  }
  return html;
}

function lmPDVOptions(list) {
  const select = lmPDVById('pdv_produto');
  if (!select) return;
  const items = Array.isArray(list) ? list.filter(Boolean) : [];
  if (!items.length) {
    select.innerHTML = '<option value="">Nenhum produto encontrado</option>';
    select.disabled = true;
  } else {
    select.innerHTML = items.slice(0, LM_PDV_OPTION_LIMIT).map(lmPDVOption).join('');
    select.disabled = false;
    select.selectedIndex = 0;
  }
  const count = lmPDVById('pdv_count');
  if (count) count.textContent = items.length + ' produto(s) encontrado(s).';
  lmPDVSelectedPhoto();
}

function lmPDVChoose(product) {
  const select = lmPDVById('pdv_produto');
  if (!select || !product) return;
  if (![...select.options].some((o) => o.value === String(product.id))) lmPDVOptions([product]);
  select.value = String(product.id);
  lmPDVSelectedPhoto();
}

function lmPDVSelectedPhoto() {
  const box = lmPDVById('pdv_foto');
  const select = lmPDVById('pdv_produto');
  if (!box) return;
  const p = select && select.value ? lmPDVProduct(select.value) : null;
  if (!p) {
    box.innerHTML = '';
    return;
  }
  const hint = lmPDVPhotoSrc(p) ? ' · Clique na foto para ampliar' : ' · Produto sem foto';
  box.innerHTML = `${lmPDVThumb(p, 64)}<div><strong>${esc(p.nome)}</strong><div class="subtle">${esc(moneyBR(p.preco))}${esc(hint)}</div></div>`;
}

function lmPDVCancelSearch() {
  clearTimeout(lmPDVSearchTimer);
  lmPDVSearchTimer = null;
  return ++lmPDVSearchSeq;
}

function pdvFiltraProdutos(text) {
  const seq = lmPDVCancelSearch();
  lmPDVOptions(lmPDVMatches(text));
  if (String(text ?? '').trim().length >= 2) {
    lmPDVSearchTimer = setTimeout(() => {
      lmPDVSearchTimer = null;
      lmPDVRemote(text, seq);
    }, LM_PDV_SEARCH_DELAY_MS);
  }
}

// Products the loaded list does not hold yet (another unit's product list was read, or the
// catalogue grew since). Answers replace loaded products of the same id in place.
async function lmPDVRemote(text, seq) {
  const unit = unidadeId;
  const wanted = String(text ?? '').trim();
  lmPDVNotice('Buscando no catálogo…');
  try {
    const found = await api('/produtos?unidade_id=' + encodeURIComponent(unit) + '&busca=' + encodeURIComponent(wanted));
    if (seq !== lmPDVSearchSeq || unit !== unidadeId || unit !== lmPDVUnit || !lmPDVById('pdv_busca')) return;
    const index = new Map(lmPDVProdutos.map((p, i) => [String(p && p.id), i]));
    for (const p of Array.isArray(found) ? found : []) {
      if (!p || typeof p !== 'object') continue;
      const at = index.get(String(p.id));
      if (at === undefined) {
        index.set(String(p.id), lmPDVProdutos.length);
        lmPDVProdutos.push(p);
      } else {
        lmPDVProdutos[at] = p;
      }
    }
    lmPDVOptions(lmPDVMatches(text));
    lmPDVNotice('');
  } catch {
    if (seq === lmPDVSearchSeq) lmPDVNotice('Busca online indisponível. Exibindo os produtos já carregados.', true);
  }
}

// Enter in the search field: a barcode reader types the code and presses Enter.
async function lmPDVScanKey(event) {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  if (event.repeat) return;
  const text = String(event.target.value ?? '').trim();
  if (!text) return;
  const seq = lmPDVCancelSearch();
  let exact = lmPDVExact(text);
  if (!exact.length) {
    await lmPDVRemote(text, seq);
    if (seq !== lmPDVSearchSeq) return;
    exact = lmPDVExact(text);
  }
  if (exact.length === 1) {
    lmPDVChoose(exact[0]);
    addItem();
    return;
  }
  const local = exact.length ? [] : lmPDVMatches(text);
  if (!exact.length && local.length === 1) {
    lmPDVChoose(local[0]);
    addItem();
    return;
  }
  if (exact.length > 1) {
    lmPDVOptions(exact);
    lmPDVNotice('Este código identifica mais de um produto. Selecione o correto.', true);
  } else if (local.length) {
    lmPDVOptions(local);
    lmPDVNotice('Selecione o produto desejado na lista.', true);
  } else {
    lmPDVNotice('Produto não encontrado. Confira o código.', true);
  }
  lmPDVById('pdv_produto')?.focus();
}

function addItem() {
  if (lmPDVBusy) return;
  const select = lmPDVById('pdv_produto');
  const qtyField = lmPDVById('pdv_qtd');
  const product = select && select.value ? lmPDVProduct(select.value) : null;
  const q = Number(qtyField ? qtyField.value : NaN);
  const price = product ? Number(product.preco) : NaN;
  if (!product || !lmPDVValidQuantity(q) || !Number.isFinite(price) || price < 0) {
    lmPDVNotice('Selecione um produto e informe uma quantidade válida maior que zero.', true);
    qtyField?.focus();
    return;
  }
  const line = cart.find((item) => String(item.produto_id) === String(product.id));
  if (line) line.quantidade = Math.round((line.quantidade + q) * 1000) / 1000;
  else cart.push({ produto_id: product.id, nome: product.nome, quantidade: q, preco: price });
  lmPDVCancelSearch();
  renderCart();
  qtyField.value = '1';
  const search = lmPDVById('pdv_busca');
  if (search) search.value = '';
  lmPDVOptions(lmPDVProdutos);
  search?.focus();
  lmPDVNotice(product.nome + ' adicionado à venda.');
}

// A discount never exceeds what is being sold.
function lmPDVClampDiscount() {
  pdvDescontoGeral = lmPDVDiscount(pdvDescontoGeral);
}

function lmPDVQuantity(index, value) {
  const item = cart[index];
  if (!item || lmPDVBusy) return;
  const q = Number(value);
  if (!Number.isFinite(q) || q <= 0) {
    lmPDVNotice('A quantidade deve ser maior que zero.', true);
    renderCart();
    return;
  }
  item.quantidade = q;
  lmPDVClampDiscount();
  renderCart();
}

function removerCart(index) {
  if (lmPDVBusy || !cart[index]) return;
  cart.splice(index, 1);
  lmPDVClampDiscount();
  renderCart();
}

function lmPDVClear() {
  if (lmPDVBusy || !cart.length) return;
  if (!confirm('Remover todos os itens desta venda?')) return;
  cart = [];
  pdvDescontoGeral = 0;
  renderCart();
  lmPDVById('pdv_busca')?.focus();
}

function renderCart() {
  const box = lmPDVById('pdv_cart');
  if (box) {
    if (!cart.length) {
      box.innerHTML = '<div class="lm-pdv-empty"><strong>Sua venda está vazia.</strong>'
        + '<span>Busque um produto ou leia seu código de barras para começar.</span></div>';
    } else {
      box.innerHTML = cart.map((item, i) => {
        const p = lmPDVProduct(item.produto_id) || { id: item.produto_id, nome: item.nome };
        return `<div class="lm-pdv-line">
          <div class="lm-pdv-line-name">${lmPDVThumb(p, 48)}<div><strong>${esc(item.nome)}</strong>
            <div class="subtle">${esc(moneyBR(item.preco))} por unidade</div></div></div>
          <input class="lm-pdv-line-qty" type="number" min="0.001" step="0.001" inputmode="decimal" value="${esc(item.quantidade)}"
            aria-label="${esc('Quantidade de ' + item.nome)}" onchange="lmPDVQuantity(${i}, this.value)">
          <div class="lm-pdv-line-total"><span class="subtle">Total do item</span><strong>${esc(moneyBR(item.quantidade * item.preco))}</strong></div>
          <button type="button" class="btn lm-pdv-remove" onclick="removerCart(${i})">Remover</button>
        </div>`;
      }).join('');
    }
  }
  lmPDVSummary();
}
