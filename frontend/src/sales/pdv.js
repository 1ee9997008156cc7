// Point of sale ("Frente de Caixa"): opening the screen, its three steps, the summary column,
// the keyboard and the leave-page guard.

Object.assign(lmPDV, {
  STEPS: [[1, '1 · Produtos'], [2, '2 · Cliente'], [3, '3 · Pagamento']],

  // Keeps what was chosen on the step being left, so that coming back shows it again.
  saveChoices() {
    const value = (id) => document.getElementById(id)?.value;
    if (document.getElementById('pdv_cliente')) lmPDV.pickCustomer(value('pdv_cliente'));
    if (document.getElementById('pdv_vendedor')) lmPDV.pickSeller(value('pdv_vendedor'));
    if (document.getElementById('pdv_forma')) {
      lmPDV.lmPDVPayment = { deposito: value('pdv_deposito'), caixa: value('pdv_caixa'), forma: value('pdv_forma'), recebido: value('pdv_recebido') };
    }
  },

  units() {
    const total = cart.reduce((sum, item) => sum + Number(item.quantidade), 0);
    return lmIntl('number').format(Math.round(total * 1000) / 1000);  // up to three decimals
  },

  // The column beside the step: what is in the cart and, on the payment step, the bill.
  summary() {
    const side = document.getElementById('lmPDV.summary');
    if (!side) return;
    if (lmPDV.lmPDVStep === 3) {
      side.innerHTML = `<h3>Resumo da venda</h3>
        <dl class="lm-pdv-bill">
          <dt>Subtotal</dt><dd id="pdv_sub"></dd>
          <dt>Desconto</dt><dd id="pdv_desc"></dd>
          <dt>Total a pagar</dt><dd id="pdv_total" class="lm-pdv-amount"></dd>
          <dt>Troco</dt><dd id="pdv_troco"></dd>
        </dl>
        <div id="pdv_status" class="lm-pdv-status" role="status"></div>
        <button type="button" id="pdv_finalizar" class="btn primary lm-pdv-finish" onclick="finalizar()">Finalizar venda</button>
        <p class="subtle">Em PIX ou cartão, confirme o recebimento antes de finalizar.</p>`;
      return;
    }
    const count = cart.length + ' produto(s) · ' + lmPDV.units() + ' unidade(s)';
    const actions = lmPDV.lmPDVStep === 1 ? `
        <button type="button" class="btn" onclick="pdvStep(2)">Identificar cliente</button>
        <button type="button" class="btn" onclick="lmPDVClear()">Limpar venda</button>` : '';
    side.innerHTML = `<h3>Subtotal da venda</h3>
      <div id="pdv_subtotal" class="lm-pdv-amount">${esc(moneyBR(pdvBruto()))}</div>
      <div id="pdv_itens" class="subtle">${esc(count)}</div>
      <div class="lm-pdv-side-actions">
        <button type="button" class="btn primary" onclick="pdvStep(3)"${cart.length ? '' : ' disabled'}>Ir para pagamento · F8</button>${actions}
      </div>
      <p class="subtle">Confira os itens antes de concluir. O desconto é informado no pagamento.</p>`;
  },

  key(event) {
    if (!['F2', 'F4', 'F8'].includes(event.key) || !document.getElementById('lmPDVRoot')) return;
    if (document.querySelector('#lm-modal-v28, dialog[open]')) return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.repeat || lmPDVBusy) return;
    event.preventDefault();
    if (event.key === 'F8') {
      pdvStep(3);
      return;
    }
    if (lmPDV.lmPDVStep !== 1) pdvStep(1);
    const field = document.getElementById(event.key === 'F2' ? 'pdv_busca' : 'pdv_qtd');
    if (!field) return;
    field.focus();
    if (event.key === 'F4') field.select();
  },
});

// The interface fixes the names below.

async function pdv(title) {
  if (lmPDVBusy) return;
  title = title || 'Frente de Caixa';
  const unit = unidadeId;
  lmPDV.cancelSearch();
  // Another screen, another opening or another unit since: the answers are not for it. The
  // search sequence moves on with every opening, so it tells a newer one.
  const stale = lmLateCheck({ screen: false, counter: () => lmPDVSearchSeq, element: 'lmPDVLoading' });
  const area = document.getElementById('conteudo');
  area.innerHTML = head(title) + '<div id="lmPDVLoading" class="notice">Carregando frente de caixa…</div>';
  const u = encodeURIComponent(unit);
  const lists = await Promise.allSettled([
    api('/produtos?unidade_id=' + u),
    api('/depositos?unidade_id=' + u),
    api('/caixas-terminais?unidade_id=' + u),
    api('/clientes'),
    api('/vendedores?unidade_id=' + u),
  ]);
  if (stale()) return;
  const [produtos, depositos, caixas, clientes, vendedores] = lists.map((r) =>
    (r.status === 'fulfilled' && Array.isArray(r.value) ? r.value.filter((x) => x && typeof x === 'object') : []));
  const failed = lists.find((r) => r.status === 'rejected');

  lmPDV.produtos = produtos;
  lmPDV.depositos = depositos;
  lmPDV.caixas = caixas;
  lmPDV.clientes = clientes;
  // The register lists switched-off sellers too; a sale is credited to an active one.
  lmPDV.vendedores = vendedores.filter((v) => v.ativo !== false);
  lmPDV.unit = unit;
  cart = [];
  lmPDV.pdvDescontoGeral = 0;
  lmPDV.lmPDVPayment = {};
  lmPDV.cliente = null;
  lmPDV.vendedor = null;
  lmPDV.lmRetailCredit = null;

  const error = failed ? `<div class="notice lm-error">${esc((failed.reason && failed.reason.message) || failed.reason)}</div>` : '';
  const tabs = lmPDV.STEPS.map(([n, label]) =>
    `<button type="button" class="lm-pdv-tab" data-lm-step="${n}" onclick="pdvStep(${n})">${esc(label)}</button>`).join('');
  area.innerHTML = head(title) + error + `<div id="lmPDVRoot" class="lm-pdv">
    <p class="lm-pdv-hint">F2: buscar produto · F4: quantidade · F8: pagamento. No campo de busca, leia o código e pressione Enter.</p>
    <div class="lm-pdv-tabs" role="group" aria-label="Etapas da venda">${tabs}</div>
    <div class="lm-pdv-layout">
      <section id="lmPDVStage" class="lm-pdv-stage"></section>
      <aside id="lmPDV.summary" class="lm-pdv-summary" aria-label="Resumo da venda"></aside>
    </div>
  </div>`;
  pdvStep(1);
  document.getElementById('pdv_busca')?.focus();
  lmPDV.warm(lmPDV.produtos);
}

function pdvStep(n) {
  if (lmPDVBusy || !document.getElementById('lmPDVRoot')) return;
  // A line quantity still being typed (F8 pressed in the field) is committed first: removed
  // while focused, the field would fire its change in the middle of drawing the next step.
  const typing = document.activeElement;
  if (typing && document.getElementById('lmPDVStage')?.contains(typing)) typing.blur();
  lmPDV.saveChoices();
  lmPDV.cancelSearch();
  if (n === 3 && !cart.length) n = 1;
  lmPDV.lmPDVStep = n;
  for (const tab of document.querySelectorAll('#lmPDVRoot .lm-pdv-tab')) {
    const on = Number(tab.dataset.lmStep) === n;
    tab.classList.toggle('active', on);
    if (on) tab.setAttribute('aria-current', 'step');
    else tab.removeAttribute('aria-current');
  }
  if (n === 1) pdvProduto();
  else if (n === 2) pdvCliente();
  else pdvPagamento();
}

document.addEventListener('keydown', lmPDV.key);

// Closing the window or reloading with a sale on the counter asks first.
window.addEventListener('beforeunload', (event) => {
  if (!document.getElementById('lmPDVRoot') || (!cart.length && !lmPDVBusy)) return;
  event.preventDefault();
  event.returnValue = '';
});

lmScreen({ key: 'pdv', perm: 'pdv_vender', icon: 'cart', module: 'pdv', draw: 'pdv',
  places: [['Vendas', 'Gestão', 'Frente de Caixa', 60]],
  // A sale being registered keeps the cashier here; a sale on the counter is given up only when
  // the cashier says so; the pending product search ends with the screen.
  leave() {
    if (lmPDVBusy) {
      alert('Aguarde o registro da venda antes de sair do caixa.');
      return false;
    }
    if (!document.getElementById('lmPDVRoot')) return true;
    if (Array.isArray(cart) && cart.length && !confirm('Há uma venda em andamento. Sair do caixa e descartar os itens?')) return false;
    lmPDV.cancelSearch();
    return true;
  } });
