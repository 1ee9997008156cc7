// Point of sale, step 1: finding products by typing or with the barcode reader, and the cart.

Object.assign(lmPDV, {
  SEARCH_DELAY_MS: 250,

  // The choice lists at most this many products; the count line tells how many match. A list of
  // thousands of options takes seconds to draw and cannot be read anyway: the cashier types on.
  OPTION_LIMIT: 200,

  // Option markup of each product, made once: at thousands of products formatting prices on
  // every keystroke would cost more than the matching itself.
  optionHtml: new WeakMap(),

  byId(id) {
    return document.getElementById(id);
  },

  enterAdds(event) {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    if (!event.repeat) addItem();
  },

  option(p) {
    let html = lmPDV.optionHtml.get(p);
    if (html === undefined) {
      html = `<option value="${esc(p.id)}">${esc(p.codigo || '-')} · ${esc(p.nome)} — ${esc(moneyBR(p.preco))}</option>`;
      lmPDV.optionHtml.set(p, html);
    }
    return html;
  },

  choose(product) {
    const select = lmPDV.byId('pdv_produto');
    if (!select || !product) return;
    if (![...select.options].some((o) => o.value === String(product.id))) lmPDVOptions([product]);
    select.value = String(product.id);
    lmPDVSelectedPhoto();
  },

  cancelSearch() {
    clearTimeout(lmPDVSearchTimer);
    lmPDVSearchTimer = null;
    return ++lmPDVSearchSeq;
  },

  // A discount never exceeds what is being sold.
  clampDiscount() {
    lmPDV.pdvDescontoGeral = lmPDV.discount(lmPDV.pdvDescontoGeral);
  },
});

// The interface fixes the names below.

function lmPDVNotice(text, error) {
  const line = lmPDV.byId('pdv_notice');
  if (!line) return;
  line.textContent = text || '';
  line.classList.toggle('lm-pdv-error', Boolean(error));
}

function pdvProduto() {
  const stage = lmPDV.byId('lmPDVStage');
  if (!stage) return;
  stage.innerHTML = `<div class="lm-pdv-panel">
    <div class="field"><label for="pdv_busca">Nome, código ou código de barras · F2</label>
      <input id="pdv_busca" type="search" autocomplete="off" spellcheck="false" placeholder="Busque ou use o leitor de código de barras"
        oninput="pdvFiltraProdutos(this.value)" onkeydown="lmPDVScanKey(event)"></div>
    <div class="field"><label for="pdv_produto">Produto encontrado</label>
      <select id="pdv_produto" onchange="lmPDVSelectedPhoto()" onkeydown="lmPDV.enterAdds(event)"></select>
      <div id="pdv_count" class="subtle"></div>
      <div id="pdv_foto" class="lm-pdv-chosen"></div></div>
    <div class="lm-pdv-addrow">
      <div class="field"><label for="pdv_qtd">Quantidade · F4</label>
        <input id="pdv_qtd" type="number" min="0.001" step="0.001" value="1" inputmode="decimal" onkeydown="lmPDV.enterAdds(event)"></div>
      <button type="button" class="btn primary" onclick="addItem()">Adicionar produto</button>
    </div>
    <div id="pdv_notice" class="lm-pdv-notice" role="status" aria-live="polite"></div>
    <h3 class="lm-pdv-subtitle">Itens da venda</h3>
    <div id="pdv_cart" class="lm-pdv-cart"></div>
  </div>`;
  lmPDVOptions(lmPDV.produtos);
  renderCart();
}

function lmPDVOptions(list) {
  const select = lmPDV.byId('pdv_produto');
  if (!select) return;
  const items = Array.isArray(list) ? list.filter(Boolean) : [];
  if (!items.length) {
    select.innerHTML = '<option value="">Nenhum produto encontrado</option>';
    select.disabled = true;
  } else {
    select.innerHTML = items.slice(0, lmPDV.OPTION_LIMIT).map(lmPDV.option).join('');
    select.disabled = false;
    select.selectedIndex = 0;
  }
  const count = lmPDV.byId('pdv_count');
  if (count) count.textContent = items.length + ' produto(s) encontrado(s).';
  lmPDVSelectedPhoto();
}

function lmPDVSelectedPhoto() {
  const box = lmPDV.byId('pdv_foto');
  const select = lmPDV.byId('pdv_produto');
  if (!box) return;
  const p = select && select.value ? lmPDV.product(select.value) : null;
  if (!p) {
    box.innerHTML = '';
    return;
  }
  const hint = lmFoto.has(p) ? ' · Clique na foto para ampliar' : ' · Produto sem foto';
  box.innerHTML = `${lmProductPhoto(p)}<div><strong>${esc(p.nome)}</strong><div class="subtle">${esc(moneyBR(p.preco))}${esc(hint)}</div></div>`;
}

function pdvFiltraProdutos(text) {
  const seq = lmPDV.cancelSearch();
  lmPDVOptions(lmPDVMatches(text));
  if (String(text ?? '').trim().length >= 2) {
    lmPDVSearchTimer = setTimeout(() => {
      lmPDVSearchTimer = null;
      lmPDVRemote(text, seq);
    }, lmPDV.SEARCH_DELAY_MS);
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
    if (seq !== lmPDVSearchSeq || unit !== unidadeId || unit !== lmPDV.unit || !lmPDV.byId('pdv_busca')) return;
    const index = new Map(lmPDV.produtos.map((p, i) => [String(p && p.id), i]));
    for (const p of Array.isArray(found) ? found : []) {
      if (!p || typeof p !== 'object') continue;
      const at = index.get(String(p.id));
      if (at === undefined) {
        index.set(String(p.id), lmPDV.produtos.length);
        lmPDV.produtos.push(p);
      } else {
        lmPDV.produtos[at] = p;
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
  const seq = lmPDV.cancelSearch();
  let exact = lmPDVExact(text);
  if (!exact.length) {
    await lmPDVRemote(text, seq);
    if (seq !== lmPDVSearchSeq) return;
    exact = lmPDVExact(text);
  }
  if (exact.length === 1) {
    lmPDV.choose(exact[0]);
    addItem();
    return;
  }
  const local = exact.length ? [] : lmPDVMatches(text);
  if (!exact.length && local.length === 1) {
    lmPDV.choose(local[0]);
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
  lmPDV.byId('pdv_produto')?.focus();
}

function addItem() {
  if (lmPDVBusy) return;
  const select = lmPDV.byId('pdv_produto');
  const qtyField = lmPDV.byId('pdv_qtd');
  const product = select && select.value ? lmPDV.product(select.value) : null;
  const q = Number(qtyField ? qtyField.value : NaN);
  const price = product ? Number(product.preco) : NaN;
  if (!product || !lmPDV.validQuantity(q) || !Number.isFinite(price) || price < 0) {
    lmPDVNotice('Selecione um produto e informe uma quantidade válida maior que zero.', true);
    qtyField?.focus();
    return;
  }
  const line = cart.find((item) => String(item.produto_id) === String(product.id));
  if (line) line.quantidade = Math.round((line.quantidade + q) * 1000) / 1000;
  else cart.push({ produto_id: product.id, nome: product.nome, quantidade: q, preco: price });
  lmPDV.cancelSearch();
  renderCart();
  qtyField.value = '1';
  const search = lmPDV.byId('pdv_busca');
  if (search) search.value = '';
  lmPDVOptions(lmPDV.produtos);
  search?.focus();
  lmPDVNotice(product.nome + ' adicionado à venda.');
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
  lmPDV.clampDiscount();
  renderCart();
}

function removerCart(index) {
  if (lmPDVBusy || !cart[index]) return;
  cart.splice(index, 1);
  lmPDV.clampDiscount();
  renderCart();
}

function lmPDVClear() {
  if (lmPDVBusy || !cart.length) return;
  if (!confirm('Remover todos os itens desta venda?')) return;
  cart = [];
  lmPDV.pdvDescontoGeral = 0;
  renderCart();
  lmPDV.byId('pdv_busca')?.focus();
}

function renderCart() {
  const box = lmPDV.byId('pdv_cart');
  if (box) {
    if (!cart.length) {
      box.innerHTML = '<div class="lm-pdv-empty"><strong>Sua venda está vazia.</strong>'
        + '<span>Busque um produto ou leia seu código de barras para começar.</span></div>';
    } else {
      box.innerHTML = cart.map((item, i) => {
        const p = lmPDV.product(item.produto_id) || { id: item.produto_id, nome: item.nome };
        return `<div class="lm-pdv-line">
          <div class="lm-pdv-line-name">${lmProductPhoto(p)}<div><strong>${esc(item.nome)}</strong>
            <div class="subtle">${esc(moneyBR(item.preco))} por unidade</div></div></div>
          <input class="lm-pdv-line-qty" type="number" min="0.001" step="0.001" inputmode="decimal" value="${esc(item.quantidade)}"
            aria-label="${esc('Quantidade de ' + item.nome)}" onchange="lmPDVQuantity(${i}, this.value)">
          <div class="lm-pdv-line-total"><span class="subtle">Total do item</span><strong>${esc(moneyBR(item.quantidade * item.preco))}</strong></div>
          <button type="button" class="btn lm-pdv-remove" onclick="removerCart(${i})">Remover</button>
        </div>`;
      }).join('');
    }
  }
  lmPDV.summary();
}
