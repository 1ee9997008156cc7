// The sale document: one sale shown as a printable sheet, opened by the point of sale after each
// sale and by the sales centre. A failed read is the caller's to report, so it is thrown.

// The sale document's helpers.
const lmSale = {
  PRINT_DELAY_MS: 120,
  NFE_MISSING: 'A emissão de NF-e ainda não está disponível nesta instalação.',

  qty(value) {
    const n = Number(value);
    return Number.isFinite(n) ? lmIntl('number').format(n) : '';
  },

  // Invoices are issued by the fiscal module; until it is on the page the button says so.
  nfe(id) {
    if (typeof emitirNFeVenda === 'function') emitirNFeVenda(id);
    else lmNotify(lmSale.NFE_MISSING, 'info');
  },
};

// The interface fixes this name.

async function verVenda(id, imprimir = false, origem = 'pedidos') {
  // A screen opened, or another session started, while the sale was read keeps the page.
  const left = lmLateCheck();
  const data = await api('/vendas/' + encodeURIComponent(id));
  if (left()) return;
  const h = (data && typeof data === 'object' && data.cabecalho && typeof data.cabecalho === 'object') ? data.cabecalho : {};
  const itens = Array.isArray(data && data.itens) ? data.itens.filter((i) => i && typeof i === 'object') : [];
  const back = origem === 'pdv'
    ? `<button type="button" class="btn" onclick="abrir('pdv', 'Frente de Caixa', { fromHistory: true })">Voltar ao caixa</button>`
    : `<button type="button" class="btn" onclick="abrir('pedidos', 'Pedidos e Vendas', { fromHistory: true })">Voltar aos pedidos</button>`;
  const info = [
    ['Data', lmDateBR(h.vendido_em)],
    ['Cliente', lmTextOr(h.cliente, 'Consumidor')],
    ['Vendedor', lmTextOr(h.vendedor, '-')],
    ['Loja', lmTextOr(h.unidade, '-')],
    ['Depósito', lmTextOr(h.deposito, '-')],
    ['Origem', lmTextOr(h.origem, 'PDV')],
    ['Pagamento', lmTextOr(h.forma_pagamento, '-')],
    ['Status', lmTextOr(h.status, '-')],
  ].map(([label, value]) => `<div><span class="lm-sale-label">${esc(label)}</span><strong>${esc(value)}</strong></div>`).join('');
  const rows = itens.map((i) => `<tr><td>${esc(lmTextOr(i.codigo, '-'))}</td><td>${esc(lmTextOr(i.produto, ''))}</td>`
    + `<td class="lm-number">${esc(lmSale.qty(i.quantidade))}</td><td class="lm-number">${esc(moneyBR(i.preco_unitario))}</td>`
    + `<td class="lm-number">${esc(moneyBR(i.total))}</td></tr>`).join('');
  const note = h.observacao ? `<p class="lm-sale-note"><strong>Observação:</strong> ${esc(h.observacao)}</p>` : '';
  document.getElementById('conteudo').innerHTML = head('Venda #' + id) + `
    <div class="actionbar no-print">
      ${back}
      <button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir venda</button>
      <button type="button" class="btn" onclick="lmSale.nfe(${esc(JSON.stringify(String(id)))})">Emitir NF-e</button>
    </div>
    <div class="print-sheet lm-sale-doc">
      <div class="print-head"><h2>LUMORA</h2><h3>Venda #${esc(id)}</h3></div>
      <div class="pedido-info lm-sale-info">${info}</div>
      <table class="table lm-sale-items">
        <tr><th>Código</th><th>Produto</th><th class="lm-number">Qtd.</th><th class="lm-number">Preço</th><th class="lm-number">Total</th></tr>
        ${rows}
      </table>
      <div class="docsummary lm-sale-totals">
        <div><span>Subtotal</span><strong>${esc(moneyBR(h.subtotal))}</strong></div>
        <div><span>Desconto</span><strong>${esc(moneyBR(h.desconto))}</strong></div>
        <div class="lm-sale-grand"><span>TOTAL</span><strong>${esc(moneyBR(h.total))}</strong></div>
      </div>
      ${note}
    </div>`;
  if (imprimir) setTimeout(() => window.print(), lmSale.PRINT_DELAY_MS);
}

