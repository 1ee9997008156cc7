// The document viewer: the printable sales order, and a plain field-by-field view of the other
// documents (quotes, purchases, purchase orders, sales) as the cloud service sends them.

const lmVerDoc = {
  PRINT_DELAY_MS: 150,
  PATHS: { pedido: '/pedidos-venda/', orcamento: '/orcamentos/', compra: '/compras/', pedcompra: '/pedidos-compra/', venda: '/vendas/' },
  LABELS: { orcamento: 'Orçamento', pedcompra: 'Pedido de Compra', compra: 'Compra', venda: 'Venda' },
  // Fields never listed, whoever sends them: passwords, their hashes, keys and tokens.
  SECRET: /senha|password|passwd|secret|segredo|token|hash|private|privad|pfx|pkcs/i,

  // The header of an answer: the first present of its usual wrappers, else the answer itself.
  header(data) {
    if (!data || typeof data !== 'object') return {};
    for (const key of ['cabecalho', 'compra', 'pedido', 'venda']) {
      if (data[key] && typeof data[key] === 'object') return data[key];
    }
    return data;
  },

  items(data) {
    return Array.isArray(data && data.itens) ? data.itens.filter((i) => i && typeof i === 'object') : [];
  },

  // The header fields to list, in the order received, as [label, text].
  fields(header) {
    const out = [];
    for (const [key, value] of Object.entries(header)) {
      if (lmVerDoc.SECRET.test(key) || key === 'itens') continue;
      const text = value === null || value === undefined ? '' : typeof value === 'object' ? JSON.stringify(value) : String(value);
      out.push([key.replace(/_/g, ' '), text]);
    }
    return out;
  },

  first(...values) {
    for (const v of values) if (v !== null && v !== undefined && v !== '') return v;
    return 0;
  },

  // The company block of the printed order.
  company(e) {
    const name = lmTextOr(e.nome_fantasia, '') || lmTextOr(e.razao_social, '') || 'LUMORA';
    const line = [e.documento, e.telefone, e.email].map((v) => lmTextOr(v, '')).filter(Boolean).join(' • ');
    return `<div class="lm-pv-mark" aria-hidden="true">${esc(name.slice(0, 2).toUpperCase())}</div>`
      + `<div class="lm-pv-company"><strong>${esc(name)}</strong>`
      + (lmTextOr(e.razao_social, '') ? `<div>${esc(e.razao_social)}</div>` : '')
      + (line ? `<div>${esc(line)}</div>` : '')
      + (lmTextOr(e.endereco, '') ? `<div>${esc(e.endereco)}</div>` : '') + '</div>';
  },

  // Invoices are issued by the fiscal module; until it is on the page the button says so.
  nfe(id) {
    if (typeof emitirNFePedido === 'function') emitirNFePedido(id);
    else lmNotify(lmSale.NFE_MISSING, 'info');
  },

  finalizar(id, forma) {
    if (typeof abrirFinalizacaoPedido === 'function') abrirFinalizacaoPedido(id, forma);
    else lmNotify('A finalização de pedidos ainda não está disponível nesta instalação.', 'info');
  },

  order(id, h, itens, empresa) {
    const n = JSON.stringify(String(id));
    const status = lmTextOr(h.status, 'ABERTO').toUpperCase();
    const forma = lmTextOr(h.forma_pagamento, 'DINHEIRO').toUpperCase();
    const buttons = '<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir pedido</button>'
      + (status === 'ABERTO'
        ? `<button type="button" class="btn primary" onclick="lmVerDoc.finalizar(${esc(n)}, ${esc(JSON.stringify(forma))})">Finalizar pedido / lançar no caixa</button>` : '')
      + (status === 'FINALIZADO' && lmIsAdmin()
        ? `<button type="button" class="btn" onclick="lmVerDoc.nfe(${esc(n)})">Emitir NF-e</button>` : '');
    const cell = (label, value) => `<div><span>${esc(label)}</span><strong>${esc(value)}</strong></div>`;
    const rows = itens.map((i) => `<tr><td>${esc(lmTextOr(i.codigo, '-'))}</td><td>${esc(lmTextOr(i.produto, lmTextOr(i.nome, '')))}</td>`
      + `<td>${esc(lmTextOr(i.unidade, 'UN'))}</td><td class="lm-number">${esc(lmSale.qty(i.quantidade))}</td>`
      + `<td class="lm-number">${esc(moneyBR(lmVerDoc.first(i.preco_unitario, i.preco)))}</td>`
      + `<td class="lm-number">${esc(moneyBR(i.total))}</td></tr>`).join('');
    const note = lmTextOr(h.observacao, '')
      ? `<div class="lm-pv-obs"><strong>Observações</strong><div>${esc(h.observacao)}</div></div>` : '';
    return head('Pedido de Venda #' + id) + `<div class="actionbar no-print">${buttons}</div>
      <div class="print-doc lm-pv-doc">
        <div class="pedido-head lm-pv-head">${lmVerDoc.company(empresa)}</div>
        <h2 class="pedido-titulo lm-pv-title">Pedido ${esc(id)}</h2>
        <div class="pedido-info lm-pv-info">
          ${cell('Cliente', lmTextOr(h.cliente, 'Consumidor Final'))}${cell('Data', lmDateBR(h.criado_em))}
          ${cell('Vendedor', lmTextOr(h.vendedor, '-'))}${cell('Loja', lmTextOr(h.unidade, '-'))}
          ${cell('Pagamento', lmTextOr(h.forma_pagamento, '-'))}${cell('Status', status)}
        </div>
        <table class="pedido-itens lm-pv-items">
          <tr><th>Código</th><th>Descrição do produto/serviço</th><th>Un.</th><th class="lm-number">Qtd.</th>
            <th class="lm-number">Valor unitário</th><th class="lm-number">Valor total</th></tr>
          ${rows}
        </table>
        <div class="pedido-total lm-pv-totals">
          <div><span>Subtotal</span><strong>${esc(moneyBR(h.subtotal))}</strong></div>
          <div><span>Desconto</span><strong>${esc(moneyBR(h.desconto))}</strong></div>
          <div class="lm-pv-grand"><span>Total do pedido</span><strong>${esc(moneyBR(h.total))}</strong></div>
        </div>
        ${note}
      </div>`;
  },

  plain(tipo, id, h, itens) {
    const list = lmVerDoc.fields(h).map(([k, v]) => `<div><strong>${esc(k)}:</strong> ${esc(v)}</div>`).join('');
    const rows = itens.map((i) => `<tr><td>${esc(lmTextOr(i.produto, lmTextOr(i.nome, lmTextOr(i.produto_id, ''))))}</td>`
      + `<td class="lm-number">${esc(lmSale.qty(i.quantidade))}</td>`
      + `<td class="lm-number">${esc(moneyBR(lmVerDoc.first(i.preco_unitario, i.custo_unitario, i.preco)))}</td>`
      + `<td class="lm-number">${esc(moneyBR(i.total))}</td></tr>`).join('');
    const table = itens.length
      ? '<h3>Itens</h3><table class="table lm-doc-items"><tr><th>Produto</th><th class="lm-number">Qtd.</th>'
        + `<th class="lm-number">Preço/Custo</th><th class="lm-number">Total</th></tr>${rows}</table>` : '';
    return head(`${lmVerDoc.LABELS[tipo]} #${id}`)
      + '<div class="actionbar no-print"><button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir</button></div>'
      + `<div class="print-sheet lm-doc-fields"><div class="lm-doc-list">${list}</div>${table}</div>`;
  },
};

// The interface fixes this name.
async function verDocumento(tipo, id, imprimir = false) {
  if (!Object.prototype.hasOwnProperty.call(lmVerDoc.PATHS, tipo)) {
    lmNotify('Tipo de documento inválido.', 'error');
    return;
  }
  const stale = lmLateCheck();
  let data, empresa = {};
  try {
    const path = lmVerDoc.PATHS[tipo] + encodeURIComponent(id);
    // The company's data only decorates the printed order: without it the order still prints.
    [data, empresa] = await Promise.all([api(path), tipo === 'pedido' ? api('/empresa').catch(() => ({})) : {}]);
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (stale()) return;
  const h = lmVerDoc.header(data);
  const itens = lmVerDoc.items(data);
  document.getElementById('conteudo').innerHTML = tipo === 'pedido'
    ? lmVerDoc.order(id, h, itens, empresa && typeof empresa === 'object' ? empresa : {})
    : lmVerDoc.plain(tipo, id, h, itens);
  if (imprimir) setTimeout(() => window.print(), lmVerDoc.PRINT_DELAY_MS);
}
