// The detailed sales order form: a new order, and the administrator's edit of a stored one
// (reopened first when it is no longer open). The figures shown are worked out in whole cents;
// the cloud service works them out again and keeps its own.

// The interface fixes these names: the lists of the form and the items being edited.
let _pvProdutos = [];
let _pvClientes = [];
let _pvVendedores = [];
let _pvItens = [];

Object.assign(lmPV, {
  FORMAS: ['DINHEIRO', 'PIX', 'CARTAO', 'PRAZO'],
  formSeq: 0,        // advanced by every opening of the form
  attempt: null,     // the operation key of the new order being saved (lmAttempt)

  // Whole cents of a number of reais (0 for anything that is not a number).
  cents(value) {
    const n = Number(value);
    return Number.isFinite(n) ? Math.round(n * 100) : 0;
  },

  // An item's figures in cents: gross = quantity × price; the discount is the stored one in reais
  // while the item keeps it (read from a stored order, its percentage untouched), else gross ×
  // percentage / 100; the line total is gross less discount.
  itemCents(it) {
    const gross = Math.round(Number(it.quantidade) * Number(it.preco) * 100);
    const desconto = it.desconto !== undefined ? lmPV.cents(it.desconto) : Math.round(Number(it.quantidade) * Number(it.preco) * Number(it.desconto_pct));
    return { gross, desconto, total: gross - desconto };
  },

  // What the order sends as each item's discount in reais, rounded to the cent.
  itemDiscount(it) {
    return lmPV.itemCents(it).desconto / 100;
  },

  productOption(p) {
    return `<option value="${esc(p.id)}">${esc(lmTextOr(p.codigo, ''))} - ${esc(lmTextOr(p.nome, ''))} — ${esc(moneyBR(p.preco))}</option>`;
  },

  // The form's lists for the unit: products, every customer, the unit's sellers.
  async loadLists(unit) {
    const [produtos, clientes, vendedores] = await Promise.all([
      api('/produtos?unidade_id=' + encodeURIComponent(unit)),
      api('/clientes'),
      api('/vendedores?unidade_id=' + encodeURIComponent(unit)),
    ]);
    _pvProdutos = lmPV.rows(produtos);
    _pvClientes = lmPV.rows(clientes);
    _pvVendedores = lmPV.rows(vendedores);
  },

  // The form: edit, when given, holds the stored order's header and the save button's call.
  form(title, notice, h, saveButton) {
    const formas = lmPV.FORMAS.map((f) => `<option value="${f}"${f === h.forma_pagamento ? ' selected' : ''}>${f}</option>`).join('');
    return head(title) + notice
      + '<div class="card lm-pv-form"><div class="formgrid">'
      + `<div class="field span2"><label for="pv_cliente">Cliente</label><select id="pv_cliente">${opt(_pvClientes, h.cliente_id, 'Consumidor')}</select></div>`
      + `<div class="field"><label for="pv_vendedor">Vendedor</label><select id="pv_vendedor">${opt(_pvVendedores, h.vendedor_id, 'Nenhum')}</select></div>`
      + `<div class="field"><label for="pv_pagamento">Pagamento</label><select id="pv_pagamento">${formas}</select></div>`
      + '</div><h3>Produtos</h3><div class="toolbar lm-pv-add">'
      + '<input id="pv_busca_prod" type="search" placeholder="Código, código de barras ou produto" aria-label="Buscar produto" oninput="pvFiltrar(this.value)">'
      + `<select id="pv_produto" aria-label="Produto" onchange="pvCarregarPreco()">${_pvProdutos.map(lmPV.productOption).join('')}</select>`
      + '<input id="pv_qtd" type="number" value="1" min="0.001" step="0.001" aria-label="Quantidade">'
      + '<input id="pv_preco" type="number" placeholder="Preço" step="0.01" aria-label="Preço">'
      + '<button type="button" class="btn" onclick="pvAdicionar()">Adicionar</button></div>'
      + '<div class="lm-tablewrap"><table class="table lm-pv-items"><thead><tr><th>Produto</th><th class="lm-number">Qtd.</th>'
      + '<th class="lm-number">Preço</th><th>Desconto (%)</th><th class="lm-number">Desconto (R$)</th><th class="lm-number">Total</th><th></th></tr></thead>'
      + '<tbody id="pv_itens"></tbody></table></div>'
      + '<div class="formgrid">'
      + lmField('pv_desconto', h.descontoLabel, h.desconto ?? '', { span: 2, attrs: ' type="number" step="0.01" min="0" oninput="pvRender()"' })
      + lmField('pv_obs', 'Observação', h.observacao ?? '', { span: 2 })
      + lmField('pv_obs_int', 'Observação interna', h.observacao_interna ?? '', { span: 4 })
      + '</div><div class="docsummary lm-pv-summary">'
      + `<div><span>Subtotal:</span><strong id="pv_subtotal">${esc(moneyBR(h.subtotal ?? 0))}</strong></div>`
      + `<div class="lm-pv-grand"><span>TOTAL:</span><strong id="pv_total">${esc(moneyBR(h.total ?? 0))}</strong></div></div>`
      + '<div class="actionbar"><button type="button" class="btn" onclick="abrir(\'pedidos\', lmPV.TITLE)">Cancelar</button>'
      + saveButton + '</div><div id="pv_msg" class="lm-pv-msg" role="alert"></div></div>';
  },

  // The order as the form holds it; unit is the current one for a new order, the order's own
  // for an edit.
  body(unit) {
    const desconto = lmValue('pv_desconto');
    return {
      unidade_id: Number(unit),
      cliente_id: lmIdOrNull('pv_cliente'),
      vendedor_id: lmIdOrNull('pv_vendedor'),
      forma_pagamento: lmValue('pv_pagamento') || 'DINHEIRO',
      desconto: desconto === '' ? 0 : Number(desconto),
      observacao: lmValue('pv_obs'),
      observacao_interna: lmValue('pv_obs_int'),
      itens: _pvItens.map((it) => ({
        produto_id: Number(it.produto_id), quantidade: Number(it.quantidade), preco: Number(it.preco), desconto: lmPV.itemDiscount(it),
      })),
    };
  },

  message(text) {
    const line = document.getElementById('pv_msg');
    if (line) line.textContent = text;
    else if (text) lmNotify(text, 'error');
  },

  // Saves through call(body) with the save button as the busy flag; a refusal stays in the
  // message line with everything typed.
  async save(button, unit, call) {
    if (!_pvItens.length) { lmPV.message('Adicione pelo menos um produto.'); return null; }
    if (lmPV.busy) return null;
    const control = document.getElementById(button);
    const body = lmPV.body(unit);
    lmPV.busy = true;
    if (control) control.disabled = true;
    lmPV.message('');
    try {
      return await call(body);
    } catch (e) {
      lmPV.message((e && e.message) || 'Erro');
      return null;
    } finally {
      lmPV.busy = false;
      if (control && control.isConnected) control.disabled = false;
    }
  },
});

// ---- the new order ---------------------------------------------------------------------------

// The interface fixes this name.
async function novoPedidoVenda() {
  lmPV.formSeq += 1;
  const stale = lmLateCheck({ counter: () => lmPV.formSeq });
  const title = 'Novo pedido de venda';
  try {
    await lmPV.loadLists(unidadeId);
  } catch (e) {
    if (!stale()) document.getElementById('conteudo').innerHTML = head(title) + lmErrorNotice(e);
    return;
  }
  if (stale()) return;
  _pvItens = [];
  lmPV.attempt = null;
  document.getElementById('conteudo').innerHTML = lmPV.form(title, '',
    { forma_pagamento: 'DINHEIRO', descontoLabel: 'Desconto' },
    '<button type="button" class="btn primary" id="pv_salvar" onclick="pvSalvar()">Salvar pedido</button>');
  pvCarregarPreco();
  pvRender();
}

// The interface fixes this name. The price field takes the chosen product's price.
function pvCarregarPreco() {
  const id = lmValue('pv_produto');
  const p = _pvProdutos.find((x) => String(x.id) === id);
  const field = document.getElementById('pv_preco');
  if (field) field.value = p ? Number(p.preco || 0).toFixed(2) : '';
}

// The interface fixes this name. Lists the products whose code, bar code or name holds the text
// (case aside), then takes the first one's price.
function pvFiltrar(text) {
  const wanted = String(text ?? '').trim().toLowerCase();
  const list = wanted
    ? _pvProdutos.filter((p) => [p.codigo, p.codigo_barras, p.nome].some((v) => String(v ?? '').toLowerCase().includes(wanted)))
    : _pvProdutos;
  const select = document.getElementById('pv_produto');
  if (select) select.innerHTML = list.map(lmPV.productOption).join('');
  pvCarregarPreco();
}

// The interface fixes this name.
function pvAdicionar() {
  const id = lmValue('pv_produto');
  const p = _pvProdutos.find((x) => String(x.id) === id);
  const qtd = Number(lmValue('pv_qtd'));
  const precoText = lmValue('pv_preco');
  const preco = Number(precoText);
  if (!p || !(qtd > 0) || precoText === '' || !Number.isFinite(preco) || preco < 0) {
    alert('Informe produto, quantidade e preço.');
    return;
  }
  // Thousandths and cents, as the cloud service keeps them.
  const quantidade = Math.round(qtd * 1000) / 1000;
  const precoCents = Math.round(preco * 100);
  const same = _pvItens.find((it) => String(it.produto_id) === String(p.id) && Math.round(Number(it.preco) * 100) === precoCents);
  if (same) same.quantidade = Math.round((Number(same.quantidade) + quantidade) * 1000) / 1000;
  else _pvItens.push({ produto_id: p.id, nome: p.nome, quantidade, preco: precoCents / 100, desconto_pct: 0 });
  pvRender();
}

// The interface fixes this name.
function pvRemover(index) {
  _pvItens.splice(Number(index), 1);
  pvRender();
}

// The interface fixes this name. The percentage is kept within 0..100 (not a number: 0); an item
// read from a stored order leaves its stored discount in reais once a percentage is typed.
function pvSetDesconto(index, value) {
  const it = _pvItens[Number(index)];
  if (!it) return;
  let pct = Number(value);
  if (!Number.isFinite(pct) || String(value ?? '').trim() === '') pct = 0;
  it.desconto_pct = Math.min(100, Math.max(0, pct));
  delete it.desconto;
  pvRender();
}

// The interface fixes this name.
function pvRender() {
  const body = document.getElementById('pv_itens');
  if (!body) return;
  let subtotal = 0, descontos = 0;
  body.innerHTML = _pvItens.map((it, i) => {
    const c = lmPV.itemCents(it);
    subtotal += c.gross;
    descontos += c.desconto;
    return `<tr><td>${esc(lmTextOr(it.nome, '#' + it.produto_id))}</td><td class="lm-number">${esc(lmSale.qty(it.quantidade))}</td>`
      + `<td class="lm-number">${esc(moneyBR(it.preco))}</td>`
      + `<td><input type="number" min="0" max="100" step="0.01" value="${esc(it.desconto_pct)}" aria-label="Desconto (%)" onchange="pvSetDesconto(${i}, this.value)"></td>`
      + `<td class="lm-number">${esc(moneyBR(c.desconto / 100))}</td><td class="lm-number">${esc(moneyBR(c.total / 100))}</td>`
      + `<td><button type="button" class="btn" onclick="pvRemover(${i})">Remover</button></td></tr>`;
  }).join('');
  const geral = lmPV.cents(lmValue('pv_desconto'));
  const total = Math.max(0, subtotal - descontos - geral);
  document.getElementById('pv_subtotal').textContent = moneyBR(subtotal / 100);
  document.getElementById('pv_total').textContent = moneyBR(total / 100);
}

// The interface fixes this name.
async function pvSalvar() {
  const stale = lmLateCheck();
  const answer = await lmPV.save('pv_salvar', unidadeId, (body) => {
    lmPV.attempt = lmAttempt(lmPV.attempt, body);
    return api('/pedidos-venda', { method: 'POST', body: JSON.stringify({ ...body, chave: lmPV.attempt.key }) });
  });
  if (!answer || stale()) return;
  lmPV.attempt = null;
  await abrir('pedidos', lmPV.TITLE);
  if (typeof verDocumento === 'function') {
    try {
      await verDocumento('pedido', answer.id);
    } catch (e) {
      lmNotify((e && e.message) || 'Erro', 'error');
    }
  } else {
    lmNotify('Pedido #' + answer.id + ' salvo.', 'success');
  }
}

// ---- the administrator's edit ----------------------------------------------------------------

// The interface fixes this name.
async function editarPedidoVendaAdmin(id) {
  id = lmPV.id(id);
  if (id === null) return;
  lmPV.formSeq += 1;
  const stale = lmLateCheck({ counter: () => lmPV.formSeq });
  try {
    let data = await api('/pedidos-venda/' + id);
    if (stale()) return;
    const status = String((data && data.cabecalho && data.cabecalho.status) || '').toUpperCase();
    if (status !== 'ABERTO') {
      if (!confirm('O pedido #' + id + ' está ' + status + '. Para editar, o sistema precisa reabri-lo e estornar automaticamente'
        + ' estoque/financeiro quando aplicável. Continuar?')) return;
      await api('/pedidos-venda/' + id + '/reabrir', { method: 'POST', body: JSON.stringify({}) });
      if (stale()) return;
      data = await api('/pedidos-venda/' + id);
      if (stale()) return;
    }
    const h = (data && data.cabecalho) || {};
    const uid = lmPV.id(h.unidade_id) ?? unidadeId;
    await lmPV.loadLists(uid);
    if (stale()) return;
    _pvItens = lmPV.rows(data.itens).map((i) => ({
      produto_id: i.produto_id, nome: i.produto, quantidade: Number(i.quantidade), preco: Number(i.preco_unitario),
      desconto_pct: 0, desconto: Number(i.desconto || 0),
    }));
    document.getElementById('conteudo').innerHTML = lmPV.form('Editar pedido #' + id,
      '<div class="notice lm-pv-admin-notice"><strong>Edição administrativa.</strong> Alterações ficam registradas no histórico.'
      + ' Pedido com NF-e autorizada não pode ser alterado.</div>',
      { ...h, forma_pagamento: lmTextOr(h.forma_pagamento, 'DINHEIRO'), descontoLabel: 'Desconto geral (R$)' },
      `<button type="button" class="btn primary" id="pv_salvar" onclick="pvSalvarEdicao(${id}, ${uid})">Salvar alterações</button>`);
    const price = document.getElementById('pv_preco');
    if (price) price.value = '';
    pvRender();
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
  }
}

// The interface fixes this name.
async function pvSalvarEdicao(id, uid) {
  id = lmPV.id(id);
  if (id === null) return;
  const stale = lmLateCheck();
  const answer = await lmPV.save('pv_salvar', uid, (body) =>
    api('/pedidos-venda/' + id, { method: 'PUT', body: JSON.stringify(body) }));
  if (!answer) return;
  alert('Pedido #' + id + ' atualizado pelo administrador.');
  if (!stale()) return abrir('pedidos', lmPV.TITLE);
}
