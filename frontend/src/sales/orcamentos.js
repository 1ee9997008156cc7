// Quotes ("Orçamentos"): the unit's list, the form of a new quote, the printable quote, and
// turning a quote into a sales order or cancelling it. Quotes are never edited once saved; the
// cloud service works out the totals and refuses to convert a quote twice, a cancelled one or one
// past its validity.

const lmOrc = {
  seq: 0,
  busy: false,
  rows: [],
  produtos: [],
  clientes: [],
  vendedores: [],
  listed: [],        // products the search left in the selector
  attempt: null,     // the save's operation key (lmAttempt)
  PRINT_DELAY_MS: 150,
  VALIDITY_DAYS: 7,

  // A quote may still be converted or cancelled.
  isOpen(q) {
    return String(q && q.status || '').toUpperCase() !== 'CANCELADO' && !(q && q.convertido_pedido_id);
  },

  // The validity offered: the UTC calendar date seven days from now.
  defaultValidity(now = new Date()) {
    return new Date(now.getTime() + lmOrc.VALIDITY_DAYS * 86400000).toISOString().slice(0, 10);
  },

  // Whole cents and thousandths, as the service counts them: the subtotal is rounded once from
  // the exact sum of the lines, so the screen never shows a cent the saved quote does not have.
  cents(value) {
    const n = Number(value);
    return Number.isFinite(n) ? Math.round(n * 100) : 0;
  },
  lineCents(item) {
    return Math.round(Math.round(Number(item.quantidade) * 1000) * lmOrc.cents(item.preco) / 1000);
  },
  totals(itens, desconto) {
    let exact = 0;
    for (const i of itens) exact += Math.round(Number(i.quantidade) * 1000) * lmOrc.cents(i.preco);
    const subtotal = Math.round(exact / 1000);
    return { subtotal: subtotal / 100, total: Math.max(0, subtotal - Math.max(0, lmOrc.cents(desconto))) / 100 };
  },

  // Adds a line to the list: a product already listed takes the quantity on and the price typed
  // now. Returns the new list.
  addItem(itens, item) {
    const same = itens.findIndex((i) => String(i.produto_id) === String(item.produto_id));
    if (same < 0) return [...itens, { ...item }];
    return itens.map((i, n) => (n === same
      ? { ...i, quantidade: Math.round((Number(i.quantidade) + Number(item.quantidade)) * 1000) / 1000, preco: item.preco }
      : i));
  },

  // Products whose code, bar code or name holds the text, case aside.
  match(produtos, text) {
    const t = String(text ?? '').trim().toLowerCase();
    if (!t) return produtos.slice();
    return produtos.filter((p) => [p.codigo, p.codigo_barras, p.nome].some((v) => String(v ?? '').toLowerCase().includes(t)));
  },

  tabs(active) {
    const tab = (key, label, call) => `<button type="button" class="lm-tab${active === key ? ' active' : ''}"`
      + ` data-lm-tab="${key}" onclick="${call}">${label}</button>`;
    return '<div class="lm-tabs no-print" role="tablist">'
      + tab('lista', 'Orçamentos cadastrados', 'orcamentos()')
      + tab('novo', 'Novo orçamento', 'novoOrcamento()') + '</div>';
  },

  id(value) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? n : 0;
  },

  listActions(r) {
    const id = lmOrc.id(r.id);
    let html = `<button type="button" class="btn" onclick="verOrcamento(${id})">Detalhes</button> `
      + `<button type="button" class="btn" onclick="verOrcamento(${id}, true)">Imprimir orçamento</button>`;
    if (r.convertido_pedido_id) html += ` <span class="lm-orc-pedido">Pedido #${esc(r.convertido_pedido_id)}</span>`;
    else if (lmOrc.isOpen(r)) {
      html += ` <button type="button" class="btn" onclick="converterOrcamento(${id})">Transformar em Pedido</button>`
        + ` <button type="button" class="btn" onclick="cancelarOrcamento(${id})">Cancelar orçamento</button>`;
    }
    return html;
  },

  drawList(rows) {
    lmOrc.rows = Array.isArray(rows) ? rows.filter((r) => r && typeof r === 'object') : [];
    return lmOrc.tabs('lista')
      + '<div class="toolbar no-print"><button type="button" class="btn primary" onclick="novoOrcamento()">Novo orçamento</button></div>'
      + negTable(['Nº', 'Data', 'Validade', 'Cliente', 'Vendedor', 'Status', 'Total', 'Ações'], lmOrc.rows, (r) => [
        lmOrc.id(r.id), esc(lmDateBR(r.criado_em)), esc(lmDateBR(r.validade_ate)), esc(lmTextOr(r.cliente, 'Consumidor')),
        esc(lmTextOr(r.vendedor, '-')), esc(lmTextOr(r.status, '-')), esc(moneyBR(r.total)), lmOrc.listActions(r),
      ]);
  },

  productLabel(p) {
    return `${lmTextOr(p.codigo, '')} - ${lmTextOr(p.nome, '')} — ${moneyBR(p.preco)}`;
  },

  message(text) {
    const el = document.getElementById('orc_msg');
    if (el) el.textContent = text;
  },

  selected() {
    const el = document.getElementById('orc_produto');
    return el ? lmOrc.listed.find((p) => String(p.id) === el.value) : undefined;
  },

  // The quote's document lines, for verOrcamento.
  info(label, value) {
    return `<span><strong>${esc(label)}</strong> ${esc(value)}</span>`;
  },

  // A write of this screen: one at a time, a failure notified; after, what the caller does only
  // while the user is still where the write was started.
  async write(call, after) {
    const stale = lmLateCheck();
    let answer;
    const done = await lmSubmit({ state: lmOrc, call: async () => { answer = await call(); } });
    if (done) after(answer, stale());
  },
};

// Lines of the quote being made. The interface fixes this name.
let _orcItens = [];

// The interface fixes this name.
async function orcamentos(titulo = 'Orçamentos') {
  return lmLoadScreen({
    title: titulo,
    state: lmOrc,
    load: () => api('/orcamentos?unidade_id=' + encodeURIComponent(unidadeId)),
    draw: lmOrc.drawList,
  });
}

// The interface fixes this name.
async function novoOrcamento() {
  lmOrc.seq++;
  const stale = lmLateCheck({ counter: () => lmOrc.seq });
  const unit = encodeURIComponent(unidadeId);
  let lists;
  try {
    lists = await Promise.all([api('/produtos?unidade_id=' + unit), api('/clientes'), api('/vendedores?unidade_id=' + unit)]);
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (stale()) return;
  const list = (v) => (Array.isArray(v) ? v.filter((r) => r && typeof r === 'object') : []);
  [lmOrc.produtos, lmOrc.clientes, lmOrc.vendedores] = lists.map(list);
  _orcItens = [];
  lmOrc.attempt = null;
  const loja = unidades.find((u) => String(u.id) === String(unidadeId));
  document.getElementById('conteudo').innerHTML = head('Orçamentos') + lmOrc.tabs('novo') + `
    <div class="card lm-orc-form">
      <div class="formgrid">
        ${lmField('orc_loja', 'Loja', loja ? loja.nome : '', { span: 2, attrs: ' readonly' })}
        <div class="field span2"><label for="orc_cliente">Cliente</label><select id="orc_cliente">${opt(lmOrc.clientes, null, 'Consumidor')}</select></div>
        <div class="field span2"><label for="orc_vendedor">Vendedor</label><select id="orc_vendedor">${opt(lmOrc.vendedores, null, 'Nenhum')}</select></div>
        ${lmField('orc_validade', 'Validade até', lmOrc.defaultValidity(), { span: 2, attrs: ' type="date"' })}
      </div>
      <h3>Itens</h3>
      <div class="lm-orc-add">
        <input id="orc_busca" placeholder="Código, código de barras ou produto" oninput="orcFiltrar(this.value)" aria-label="Buscar produto">
        <select id="orc_produto" onchange="orcAtualizarPreco()" aria-label="Produto"></select>
        <input id="orc_qtd" type="number" value="1" min="0.001" step="0.001" aria-label="Quantidade">
        <input id="orc_preco" type="number" placeholder="Preço" step="0.01" aria-label="Preço">
        <button type="button" class="btn" onclick="orcAdicionarItem()">Adicionar</button>
      </div>
      <div id="orc_itens"></div>
      <div class="formgrid">
        ${lmField('orc_desconto', 'Desconto', '0', { span: 2, attrs: ' type="number" min="0" step="0.01" oninput="orcRenderItens()"' })}
        <div class="field span4"><label for="orc_obs">Observação</label><textarea id="orc_obs" rows="3"></textarea></div>
      </div>
      <div id="orc_resumo" class="lm-orc-summary"></div>
      <div class="actionbar">
        <button type="button" class="btn" onclick="orcamentos()">Cancelar</button>
        <button type="button" class="btn primary" id="orc_salvar" onclick="orcSalvar(false)">Salvar orçamento</button>
        <button type="button" class="btn" id="orc_salvar_imprimir" onclick="orcSalvar(true)">Salvar e imprimir</button>
      </div>
      <div id="orc_msg" class="lm-form-message" role="alert"></div>
    </div>`;
  orcFiltrar('');
  orcRenderItens();
}

// The interface fixes this name.
function orcFiltrar(text) {
  lmOrc.listed = lmOrc.match(lmOrc.produtos, text);
  const el = document.getElementById('orc_produto');
  if (!el) return;
  el.innerHTML = lmOrc.listed.map((p) => `<option value="${esc(p.id)}">${esc(lmOrc.productLabel(p))}</option>`).join('');
  orcAtualizarPreco();
}

// The interface fixes this name.
function orcAtualizarPreco() {
  const p = lmOrc.selected();
  const el = document.getElementById('orc_preco');
  if (el) el.value = p ? (Number(p.preco) || 0).toFixed(2) : '';
}

// The interface fixes this name.
function orcAdicionarItem() {
  const p = lmOrc.selected();
  const quantidade = Number(lmValue('orc_qtd'));
  const typed = lmValue('orc_preco');
  const preco = Number(typed);
  if (!p || !(quantidade > 0) || typed === '' || !Number.isFinite(preco) || preco < 0) {
    alert('Informe produto, quantidade e preço.');
    return;
  }
  _orcItens = lmOrc.addItem(_orcItens, { produto_id: p.id, nome: lmTextOr(p.nome, ''), quantidade, preco });
  orcRenderItens();
}

// The interface fixes this name.
function orcRemoverItem(index) {
  _orcItens = _orcItens.filter((_, i) => i !== index);
  orcRenderItens();
}

// The interface fixes this name.
function orcRenderItens() {
  const box = document.getElementById('orc_itens');
  if (!box) return;
  const rows = _orcItens.map((i, n) => `<tr><td>${esc(i.nome)}</td><td class="lm-number">${esc(lmSale.qty(i.quantidade))}</td>`
    + `<td class="lm-number">${esc(moneyBR(i.preco))}</td><td class="lm-number">${esc(moneyBR(lmOrc.lineCents(i) / 100))}</td>`
    + `<td><button type="button" class="btn" onclick="orcRemoverItem(${n})">Remover</button></td></tr>`).join('');
  box.innerHTML = '<table class="table lm-orc-items"><tr><th>Produto</th><th class="lm-number">Qtd.</th>'
    + '<th class="lm-number">Preço</th><th class="lm-number">Total</th><th></th></tr>'
    + (rows || '<tr><td colspan="5" class="subtle">Nenhum item adicionado.</td></tr>') + '</table>';
  const t = lmOrc.totals(_orcItens, lmValue('orc_desconto'));
  const summary = document.getElementById('orc_resumo');
  if (summary) {
    summary.innerHTML = `<div><span>Subtotal:</span> <strong>${esc(moneyBR(t.subtotal))}</strong></div>`
      + `<div class="lm-orc-grand"><span>Total:</span> <strong>${esc(moneyBR(t.total))}</strong></div>`;
  }
}

// The interface fixes this name.
async function orcSalvar(imprimir) {
  if (lmOrc.busy) return;
  if (!_orcItens.length) {
    lmOrc.message('Adicione pelo menos um item.');
    return;
  }
  const desconto = lmValue('orc_desconto');
  const obs = document.getElementById('orc_obs');
  const body = {
    unidade_id: unidadeId,
    cliente_id: lmIdOrNull('orc_cliente'),
    vendedor_id: lmIdOrNull('orc_vendedor'),
    validade_ate: lmValue('orc_validade'),
    desconto: desconto === '' ? 0 : Number(desconto),
    observacao: obs ? obs.value : '',
    itens: _orcItens.map((i) => ({ produto_id: i.produto_id, quantidade: i.quantidade, preco: i.preco, desconto: 0 })),
  };
  // A second press after a lost answer carries the same key: the service answers with the quote
  // it made instead of making another.
  lmOrc.attempt = lmAttempt(lmOrc.attempt, body);
  const stale = lmLateCheck();
  const buttons = ['orc_salvar', 'orc_salvar_imprimir'].map((id) => document.getElementById(id)).filter(Boolean);
  lmOrc.busy = true;
  buttons.forEach((b) => { b.disabled = true; });
  lmOrc.message('');
  let saved;
  try {
    saved = await api('/orcamentos', { method: 'POST', body: JSON.stringify({ ...body, chave: lmOrc.attempt.key }) });
  } catch (e) {
    if (!stale()) lmOrc.message((e && e.message) || 'Erro');
    return;
  } finally {
    lmOrc.busy = false;
    buttons.forEach((b) => { if (b.isConnected) b.disabled = false; });
  }
  if (stale()) return;
  await verOrcamento(saved && saved.id, Boolean(imprimir));
}

// The interface fixes this name.
async function verOrcamento(id, imprimir = false) {
  const stale = lmLateCheck();
  let data;
  try {
    data = await api('/orcamentos/' + encodeURIComponent(id));
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (stale()) return;
  const h = data && typeof data.cabecalho === 'object' && data.cabecalho ? data.cabecalho : {};
  const itens = Array.isArray(data && data.itens) ? data.itens.filter((i) => i && typeof i === 'object') : [];
  const n = lmOrc.id(id);
  const open = lmOrc.isOpen(h)
    ? `<button type="button" class="btn" onclick="converterOrcamento(${n})">Transformar em Pedido</button>`
      + `<button type="button" class="btn" onclick="cancelarOrcamento(${n})">Cancelar orçamento</button>`
    : '';
  const rows = itens.map((i) => `<tr><td>${esc(lmTextOr(i.codigo, '-'))}</td><td>${esc(lmTextOr(i.produto, ''))}</td>`
    + `<td class="lm-number">${esc(lmSale.qty(i.quantidade))}</td><td class="lm-number">${esc(moneyBR(i.preco_unitario))}</td>`
    + `<td class="lm-number">${esc(moneyBR(i.total))}</td></tr>`).join('');
  const note = lmTextOr(h.observacao, '') ? `<p class="lm-orc-note"><strong>Observação:</strong> ${esc(h.observacao)}</p>` : '';
  document.getElementById('conteudo').innerHTML = head('Orçamento #' + id) + `
    <div class="actionbar no-print">
      <button type="button" class="btn" onclick="abrir('orcamentos', 'Orçamentos', { fromHistory: true })">Voltar</button>
      <button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir orçamento</button>
      ${open}
    </div>
    <div class="print-sheet lm-orc-doc">
      <div class="print-head"><h2>LUMORA</h2><h3>ORÇAMENTO #${esc(id)}</h3></div>
      <div class="pedido-info lm-orc-info">
        <p>${lmOrc.info('Loja:', lmTextOr(h.unidade, '-'))} ${lmOrc.info('Cliente:', lmTextOr(h.cliente, 'Consumidor'))} ${lmOrc.info('Vendedor:', lmTextOr(h.vendedor, '-'))}</p>
        <p>${lmOrc.info('Data:', lmDateBR(h.criado_em))} ${lmOrc.info('Validade:', lmDateBR(h.validade_ate))} ${lmOrc.info('Status:', lmTextOr(h.status, '-'))}</p>
      </div>
      <table class="table lm-orc-items">
        <tr><th>Código</th><th>Produto</th><th class="lm-number">Qtd.</th><th class="lm-number">Valor unit.</th><th class="lm-number">Total</th></tr>
        ${rows}
      </table>
      <div class="docsummary lm-sale-totals">
        <div><span>Subtotal</span><strong>${esc(moneyBR(h.subtotal))}</strong></div>
        <div><span>Desconto</span><strong>${esc(moneyBR(h.desconto))}</strong></div>
        <div class="lm-sale-grand"><span>Total</span><strong>${esc(moneyBR(h.total))}</strong></div>
      </div>
      ${note}
    </div>`;
  if (imprimir) setTimeout(() => window.print(), lmOrc.PRINT_DELAY_MS);
}

// The interface fixes this name.
async function converterOrcamento(id) {
  if (lmOrc.busy || !confirm('Transformar este orçamento em Pedido de Venda?')) return;
  const sentToken = token;
  await lmOrc.write(() => api(`/orcamentos/${lmOrc.id(id)}/converter-pedido`, { method: 'POST', body: '{}' }), (pedido, left) => {
    if (token !== sentToken) return;
    // The order exists whatever the user did meanwhile; the sales centre opens only for a user
    // still on the quote.
    alert('Orçamento transformado no Pedido #' + (pedido && pedido.id) + '.');
    if (!left) abrir('pedidos', 'Pedidos de Venda');
  });
}

// The interface fixes this name.
async function cancelarOrcamento(id) {
  if (lmOrc.busy || !confirm('Cancelar este orçamento?')) return;
  await lmOrc.write(() => api(`/orcamentos/${lmOrc.id(id)}/cancelar`, { method: 'POST', body: '{}' }), (_, left) => {
    if (!left) orcamentos();
  });
}

lmScreen({ key: 'orcamentos', perm: 'vendas_ver', icon: 'doc', draw: 'orcamentos',
  places: [['Vendas', 'Gestão', 'Orçamentos', 50]] });
