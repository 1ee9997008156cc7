// The sales centre ("Pedidos de Venda"): the unit's counter sales and detailed sales orders in one
// list, the actions on the selected row, and the finalisation of an open order, which the cloud
// service turns into a sale in the chosen cash register. The order form is in pedidos-form.js.

// The interface fixes these names: the rows shown and the selected row ({ tipo, id }: a sale
// and an order may share a number).
let _pvCentralRows = [];
let _pvCentralSel = null;

const lmPV = {
  TITLE: 'Pedidos de Venda',
  HEADERS: ['', 'Tipo', 'Nº', 'Data', 'Origem', 'Cliente', 'Vendedor', 'Loja', 'Pagamento', 'Total', 'Status'],
  seq: 0,          // advanced by every load of the centre
  busy: false,     // a finalisation, a cancellation or an order being saved
  finAttempt: null, // the operation key of the finalisation being confirmed (lmAttempt)

  // Ids become part of onclick handlers and paths: only whole numbers pass.
  id(value) {
    const n = Number(value);
    return Number.isSafeInteger(n) && n > 0 ? n : null;
  },

  rows(list) {
    return Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
  },

  // The rows whose date (the first ten characters of `data`) lies within the period typed,
  // both ends included, each end only when filled.
  inPeriod(rows, ini, fim) {
    return rows.filter((r) => {
      const day = String(r.data ?? '').slice(0, 10);
      return (!ini || day >= ini) && (!fim || day <= fim);
    });
  },

  selected() {
    const sel = _pvCentralSel;
    if (!sel) return null;
    return _pvCentralRows.find((r) => r.tipo === sel.tipo && String(r.id) === String(sel.id)) || null;
  },

  cells(r) {
    const sel = _pvCentralSel;
    const on = Boolean(sel) && sel.tipo === r.tipo && String(sel.id) === String(r.id);
    return [on ? '●' : '○', esc(r.tipo), esc(r.id), lmDateBR(r.data), esc(lmTextOr(r.origem, '-')), esc(lmTextOr(r.cliente, '-')),
      esc(lmTextOr(r.vendedor, '-')), esc(lmTextOr(r.unidade, '-')), esc(lmTextOr(r.pagamento, '-')), esc(moneyBR(r.total)),
      esc(lmTextOr(r.status, '-'))];
  },

  // The selected row shows "●" on a light background, every other row "○"; rows are told apart
  // by their Tipo and Nº cells. Rows drawn later (the next slice, sorting, printing) are marked
  // as they arrive.
  mark() {
    const sel = _pvCentralSel;
    for (const tr of document.querySelectorAll('#pv_tabela tbody tr:not(.lm-empty-row)')) {
      if (!tr.cells[2]) continue;
      const on = Boolean(sel) && tr.cells[1].textContent.trim() === sel.tipo && tr.cells[2].textContent.trim() === String(sel.id);
      const mark = on ? '●' : '○';
      if (tr.cells[0].textContent !== mark) tr.cells[0].textContent = mark;
      tr.classList.toggle('lm-pv-sel', on);
    }
  },

  click(event) {
    const tr = event.target.closest('tbody tr');
    if (!tr || tr.classList.contains('lm-empty-row') || !tr.cells[2]) return;
    const tipo = tr.cells[1].textContent.trim();
    const id = lmPV.id(tr.cells[2].textContent.trim());
    if (id === null || (tipo !== 'VENDA' && tipo !== 'PEDIDO')) return;
    _pvCentralSel = { tipo, id };
    pvCentralRender();
  },

  // The centre again: reloaded in place when it is showing, opened otherwise.
  back() {
    if (document.getElementById('pv_tabela')) return pvCentralLoad();
    return abrir('pedidos', lmPV.TITLE);
  },

  // A row chosen for an order action: alerts and gives null when there is none or it is a sale.
  orderRow(noneMessage, saleMessage) {
    const sel = _pvCentralSel;
    if (!sel) { alert(noneMessage); return null; }
    if (sel.tipo !== 'PEDIDO') { alert(saleMessage); return null; }
    return sel;
  },

  // "Cancelar pedido": an open order given up; it can no longer be edited or finalised.
  async cancelar() {
    const sel = lmPV.orderRow('Selecione um pedido.', 'Selecione um pedido de venda, não uma venda.');
    if (!sel) return;
    const row = lmPV.selected();
    if (!row) { alert('Pedido não encontrado.'); return; }
    const status = String(row.status ?? '').toUpperCase();
    if (status !== 'ABERTO') { alert('O pedido #' + sel.id + ' já está ' + status + '.'); return; }
    if (!confirm('Cancelar o pedido #' + sel.id + '? Ele não poderá mais ser editado nem finalizado.')) return;
    const stale = lmLateCheck();
    const done = await lmSubmit({
      state: lmPV, button: 'pv_cancelar',
      call: () => api('/pedidos-venda/' + sel.id + '/cancelar', { method: 'POST', body: JSON.stringify({}) }),
    });
    if (!done) return;
    lmNotify('Pedido #' + sel.id + ' cancelado.', 'success');
    if (!stale()) pvCentralLoad();
  },
};

// ---- the sales centre ------------------------------------------------------------------------

// The interface fixes this name.
function pedidosVenda(titulo) {
  const title = titulo || lmPV.TITLE;
  _pvCentralSel = null;
  _pvCentralRows = [];
  document.getElementById('conteudo').innerHTML = head(title)
    + '<p class="subtle">Central administrativa das vendas e criação de pedidos detalhados.</p>'
    + '<div class="lm-tabs" role="tablist">'
    + '<button type="button" class="lm-tab active" role="tab" aria-selected="true">Todos os pedidos / vendas</button>'
    + '<button type="button" class="lm-tab" role="tab" aria-selected="false" onclick="novoPedidoVenda()">Novo pedido detalhado</button>'
    + '</div><div class="toolbar lm-pv-filters">'
    + '<label class="lm-inline-field" for="pv_ini">Data inicial <input id="pv_ini" type="date"></label>'
    + '<label class="lm-inline-field" for="pv_fim">Data final <input id="pv_fim" type="date"></label>'
    + '<input id="pv_busca" type="search" placeholder="Buscar por cliente, número ou status" aria-label="Buscar"'
    + ' onkeydown="if (event.key === \'Enter\') pvCentralLoad()">'
    + '<button type="button" class="btn" onclick="pvCentralLoad()">Buscar</button>'
    + '<button type="button" class="btn" onclick="pvCentralLoad()">Atualizar</button>'
    + '</div><div class="toolbar lm-pv-actions">'
    + '<button type="button" class="btn" onclick="pvCentralDetails()">Detalhes</button>'
    + '<button type="button" class="btn primary" onclick="pvCentralFinalizarSelecionado()">Finalizar / Receber</button>'
    + '<button type="button" class="btn" onclick="pvCentralEmitirNFeSelecionado()">Emitir NF-e</button>'
    + '<button type="button" class="btn" onclick="editarPedidoSelecionadoAdmin()">Editar pedido</button>'
    + '<button type="button" class="btn" id="pv_cancelar" onclick="lmPV.cancelar()">Cancelar pedido</button>'
    + '<button type="button" class="btn" onclick="pvCentralPrintList()">Imprimir lista</button>'
    + '</div><div id="pv_tabela" class="lm-pv-table" onclick="lmPV.click(event)"><div class="subtle">Carregando…</div></div>';
  return pvCentralLoad();
}

// The interface fixes this name.
async function pvCentralLoad() {
  lmPV.seq += 1;
  const stale = lmLateCheck({ counter: () => lmPV.seq, element: 'pv_tabela' });
  const busca = lmValue('pv_busca');
  let list;
  try {
    list = await api('/central-vendas?unidade_id=' + encodeURIComponent(unidadeId) + '&busca=' + encodeURIComponent(busca));
  } catch (e) {
    if (stale()) return;
    _pvCentralRows = [];
    document.getElementById('pv_tabela').innerHTML = lmErrorNotice(e);
    return;
  }
  if (stale()) return;
  _pvCentralRows = lmPV.inPeriod(lmPV.rows(list), lmValue('pv_ini'), lmValue('pv_fim'));
  pvCentralRender();
}

// The interface fixes this name. Draws the rows kept, marking the selection, without reloading.
function pvCentralRender() {
  const box = document.getElementById('pv_tabela');
  if (!box) return;
  const table = box.querySelector('table.neg-table');
  // A selection change on a table already drawn only moves the mark.
  if (table && box.dataset.rows === String(lmPV.seq)) {
    lmPV.mark();
    return;
  }
  box.innerHTML = negTable(lmPV.HEADERS, _pvCentralRows, lmPV.cells);
  box.dataset.rows = String(lmPV.seq);
  const body = box.querySelector('tbody');
  if (body) new MutationObserver(() => lmPV.mark()).observe(body, { childList: true });
  lmPV.mark();
}

// The interface fixes this name.
async function pvCentralDetails() {
  const sel = _pvCentralSel;
  if (!sel) { alert('Selecione um pedido ou venda.'); return; }
  try {
    if (sel.tipo === 'VENDA') await verVenda(sel.id, false, 'pedidos');
    else if (typeof verDocumento === 'function') await verDocumento('pedido', sel.id);
    else lmNotify('A visualização de pedidos ainda não está disponível nesta instalação.', 'info');
  } catch (e) {
    lmNotify((e && e.message) || 'Erro', 'error');
  }
}

// The interface fixes this name.
function pvCentralFinalizarSelecionado() {
  const sel = _pvCentralSel;
  if (!sel) { alert('Selecione um pedido para finalizar.'); return; }
  if (sel.tipo !== 'PEDIDO') { alert('Esta operação é somente para pedidos em aberto.'); return; }
  const row = lmPV.selected();
  if (!row) { alert('Pedido não encontrado.'); return; }
  const status = String(row.status ?? '').toUpperCase();
  if (status !== 'ABERTO') { alert('O pedido #' + sel.id + ' já está ' + status + '.'); return; }
  return abrirFinalizacaoPedido(sel.id, String(row.pagamento || 'DINHEIRO'));
}

// The interface fixes this name. Invoices are issued by the fiscal module; until it is on the
// page an administrator who gets past the checks is told so.
function pvCentralEmitirNFeSelecionado() {
  const sel = _pvCentralSel;
  if (!sel) { alert('Selecione um pedido de venda para emitir a NF-e.'); return; }
  if (!lmIsAdmin()) { alert('Somente o administrador pode emitir NF-e.'); return; }
  if (sel.tipo !== 'PEDIDO') { alert('Selecione um PEDIDO de venda. Para vendas do PDV, abra os detalhes da venda.'); return; }
  const row = lmPV.selected();
  if (!row) { alert('Pedido não encontrado.'); return; }
  const status = String(row.status ?? '').toUpperCase();
  if (status !== 'FINALIZADO') { alert('Finalize o pedido antes de emitir a NF-e. Status atual: ' + (status || '-') + '.'); return; }
  if (typeof emitirNFePedido === 'function') return emitirNFePedido(sel.id);
  lmNotify('A emissão de NF-e ainda não está disponível nesta instalação.', 'info');
}

// The interface fixes this name.
function editarPedidoSelecionadoAdmin() {
  const sel = lmPV.orderRow('Selecione um pedido.', 'Selecione um pedido de venda, não uma venda.');
  if (!sel) return;
  if (!lmIsAdmin()) { alert('Somente o administrador da conta pode editar pedidos fechados.'); return; }
  return editarPedidoVendaAdmin(sel.id);
}

// The interface fixes this name. The page is replaced by the list as a print sheet while the
// print dialog is open, then put back as it was (typed filters, selection and all).
function pvCentralPrintList() {
  const area = document.getElementById('conteudo');
  let cents = 0;
  const rows = _pvCentralRows.map((r) => {
    cents += Math.round(Number(r.total || 0) * 100);
    return `<tr><td>${esc(r.tipo)}</td><td>${esc(r.id)}</td><td>${esc(lmDateBR(r.data))}</td><td>${esc(lmTextOr(r.origem, '-'))}</td>`
      + `<td>${esc(lmTextOr(r.cliente, '-'))}</td><td>${esc(lmTextOr(r.vendedor, '-'))}</td><td>${esc(lmTextOr(r.unidade, '-'))}</td>`
      + `<td>${esc(lmTextOr(r.pagamento, '-'))}</td><td class="lm-number">${esc(moneyBR(r.total))}</td><td>${esc(lmTextOr(r.status, '-'))}</td></tr>`;
  }).join('');
  const sheet = document.createElement('div');
  sheet.className = 'print-sheet lm-pv-list-sheet';
  sheet.innerHTML = '<div class="print-head"><h2>LUMORA - PEDIDOS E VENDAS</h2></div>'
    + '<table class="table"><tr><th>Tipo</th><th>Nº</th><th>Data</th><th>Origem</th><th>Cliente</th><th>Vendedor</th>'
    + '<th>Loja</th><th>Pagamento</th><th class="lm-number">Total</th><th>Status</th></tr>' + rows + '</table>'
    + `<p class="lm-pv-list-total"><strong>TOTAL: ${esc(moneyBR(cents / 100))}</strong></p>`;
  const kept = [...area.childNodes];
  area.replaceChildren(sheet);
  try {
    window.print();
  } finally {
    area.replaceChildren(...kept);
  }
}

// ---- finalisation --------------------------------------------------------------------------

// The interface fixes this name.
async function abrirFinalizacaoPedido(id, forma) {
  id = lmPV.id(id);
  if (id === null) return;
  const stale = lmLateCheck();
  let depositos, terminais;
  try {
    [depositos, terminais] = await Promise.all([
      api('/depositos?unidade_id=' + encodeURIComponent(unidadeId)),
      api('/caixas-terminais?unidade_id=' + encodeURIComponent(unidadeId)),
    ]);
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (stale()) return;
  depositos = lmPV.rows(depositos);
  terminais = lmPV.rows(terminais);
  if (!depositos.length) { alert('Cadastre um depósito antes de finalizar o pedido.'); return; }
  const pagamento = String(forma || 'DINHEIRO').toUpperCase();
  const pago = pagamento !== 'PRAZO';
  if (pago && !terminais.length) { alert('Cadastre e abra um caixa nesta unidade antes de finalizar esta venda.'); return; }
  lmPV.finAttempt = null;
  openModal('Finalizar Pedido #' + id,
    '<div class="formgrid">'
    + `<div class="field span4"><label for="pv_fin_deposito">Depósito para baixa do estoque</label><select id="pv_fin_deposito">${opt(depositos)}</select></div>`
    + `<div class="field span4"><label for="pv_fin_terminal">Terminal de caixa</label><select id="pv_fin_terminal">${opt(terminais, null, pago ? null : 'Sem terminal')}</select></div>`
    + lmField('pv_fin_forma', 'Forma de pagamento', pagamento, { span: 2, attrs: ' readonly' })
    + lmField('pv_fin_recebido', 'Valor recebido', '0', { span: 2, attrs: ` type="number" step="0.01" min="0"${pagamento === 'DINHEIRO' ? '' : ' disabled'}` })
    + '</div><div class="notice"><strong>Finalização operacional.</strong> O sistema cria a venda, baixa o estoque, lança o financeiro'
    + ' e registra o valor no caixa selecionado. Para DINHEIRO, PIX e CARTÃO o terminal é obrigatório.</div>',
    '<button type="button" class="btn" onclick="closeModal()">Cancelar</button>'
    + `<button type="button" class="btn primary" id="pv_fin_ok" onclick="finalizarPedidoVenda(${id})">Finalizar pedido e lançar no caixa</button>`);
}

// The interface fixes this name. One press at a time (the button is the busy flag's); a retry of
// the same data after a lost answer carries the same key, and the cloud service finalises an
// order only once whatever arrives, so a second window is refused with the order's status.
async function finalizarPedidoVenda(id) {
  id = lmPV.id(id);
  if (id === null) return;
  const terminal = lmValue('pv_fin_terminal');
  const recebido = lmValue('pv_fin_recebido');
  const data = {
    deposito_id: Number(lmValue('pv_fin_deposito')),
    caixa_terminal_id: terminal === '' ? null : Number(terminal),
    valor_recebido: recebido === '' ? 0 : Number(recebido),
  };
  lmPV.finAttempt = lmAttempt(lmPV.finAttempt, { id, data });
  const body = { ...data, chave: lmPV.finAttempt.key };
  let answer;
  await lmSubmit({
    state: lmPV, button: 'pv_fin_ok',
    call: async () => {
      answer = await api('/pedidos-venda/' + id + '/finalizar', { method: 'POST', body: JSON.stringify(body) });
    },
  });
  if (!answer) return;
  lmPV.finAttempt = null;
  closeModal();
  alert('Pedido finalizado. Venda #' + answer.venda_id + ' criada.');
  return lmPV.back();
}

lmScreen({ key: 'pedidos', perm: 'vendas_ver', icon: 'doc', draw: 'pedidosVenda',
  places: [['Vendas', 'Gestão', 'Pedidos de Venda', 10]] });
