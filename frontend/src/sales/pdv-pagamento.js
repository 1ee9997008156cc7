// Point of sale, steps 2 and 3: who buys, and how the sale is paid (exchange credit included).

Object.assign(lmPDV, {
  METHOD_LABELS: { DINHEIRO: 'Dinheiro', PIX: 'PIX', CARTAO: 'Cartão', PRAZO: 'A prazo' },

  customerName() {
    if (lmPDV.cliente === null) return 'Consumidor';
    const c = lmPDV.clientes.find((x) => x && String(x.id) === String(lmPDV.cliente));
    return c ? lmRecordLabel(c) : 'Consumidor';
  },

  pickCustomer(value) {
    lmPDV.cliente = value === '' || value === null || value === undefined ? null : value;
  },

  pickSeller(value) {
    lmPDV.vendedor = value === '' || value === null || value === undefined ? null : value;
  },

  // A remembered choice is used only while it is still offered.
  remembered(list, value) {
    return value !== undefined && value !== null && list.some((x) => x && String(x.id) === String(value)) ? value : null;
  },
});

// The interface fixes the names below.

function pdvCliente() {
  const stage = document.getElementById('lmPDVStage');
  if (!stage) return;
  stage.innerHTML = `<div class="lm-pdv-panel">
    <h3 class="lm-pdv-subtitle">Cliente e vendedor</h3>
    <p class="subtle">Para venda a prazo, identifique o cliente.</p>
    <div class="lm-pdv-form">
      <div class="field"><label for="pdv_cliente">Cliente</label>
        <select id="pdv_cliente" onchange="lmPDV.pickCustomer(this.value)">${opt(lmPDV.clientes, lmPDV.cliente, 'Consumidor')}</select></div>
      <div class="field"><label for="pdv_vendedor">Vendedor</label>
        <select id="pdv_vendedor" onchange="lmPDV.pickSeller(this.value)">${opt(lmPDV.vendedores, lmPDV.vendedor, 'Nenhum')}</select></div>
    </div>
    <p class="lm-pdv-total-line">Total: ${esc(moneyBR(pdvTotal()))}</p>
    <div class="actionbar">
      <button type="button" class="btn" onclick="pdvStep(1)">Voltar aos produtos</button>
      <button type="button" class="btn primary" onclick="pdvStep(3)">Ir para pagamento · F8</button>
    </div>
  </div>`;
  lmPDV.summary();
}

function pdvPagamento() {
  const stage = document.getElementById('lmPDVStage');
  if (!stage) return;
  if (!cart.length) {
    pdvStep(1);
    return;
  }
  const memory = lmPDV.lmPDVPayment || {};
  const deposito = lmPDV.remembered(lmPDV.depositos, memory.deposito);
  const caixaId = lmPDV.remembered(lmPDV.caixas, memory.caixa);
  const forma = lmPDV.METHODS.includes(memory.forma) ? memory.forma : 'DINHEIRO';
  const methods = lmPDV.METHODS.map((m) => `<option value="${m}"${m === forma ? ' selected' : ''}>${esc(lmPDV.METHOD_LABELS[m])}</option>`).join('');
  const received = memory.recebido !== undefined && memory.recebido !== null ? memory.recebido : '0';
  stage.innerHTML = `<div class="lm-pdv-panel">
    <h3 class="lm-pdv-subtitle">Concluir pagamento</h3>
    <p>Cliente: <strong>${esc(lmPDV.customerName())}</strong></p>
    <div class="lm-pdv-form">
      <div class="field"><label for="pdv_deposito">Depósito</label><select id="pdv_deposito">${opt(lmPDV.depositos, deposito)}</select></div>
      <div class="field"><label for="pdv_caixa">Caixa</label><select id="pdv_caixa">${opt(lmPDV.caixas, caixaId)}</select></div>
      <div class="field"><label for="pdv_forma">Forma de pagamento</label>
        <select id="pdv_forma" onchange="pdvAtualizaPagamento()">${methods}</select></div>
      <div class="field"><label for="pdv_desconto">Desconto geral (R$)</label>
        <input id="pdv_desconto" type="number" min="0" step="0.01" inputmode="decimal" value="${esc(lmPDV.pdvDescontoGeral.toFixed(2))}"
          oninput="pdvDefineDesconto(this.value)" onchange="this.value = lmPDV.pdvDescontoGeral.toFixed(2)"></div>
      <div class="field"><label for="pdv_recebido">Valor recebido (R$)</label>
        <input id="pdv_recebido" type="number" min="0" step="0.01" inputmode="decimal" value="${esc(received)}" oninput="pdvAtualizaPagamento()"></div>
    </div>
    <div class="actionbar">
      <button type="button" class="btn" onclick="lmRetailCreditChoose()">Usar crédito de troca</button>
      <button type="button" class="btn" onclick="lmRetailCreditClear()">Remover crédito</button>
    </div>
    <div id="pdv_credito" class="lm-pdv-credit"></div>
    <div id="pdv_msg" class="lm-pdv-msg" role="alert"></div>
    <div class="actionbar">
      <button type="button" class="btn" onclick="pdvStep(1)">Revisar produtos</button>
      <button type="button" class="btn" onclick="pdvStep(2)">Alterar cliente</button>
    </div>
  </div>`;
  lmPDV.summary();
  pdvAtualizaPagamento();
}

function pdvDefineDesconto(value) {
  lmPDV.pdvDescontoGeral = lmPDV.discount(value);
  pdvAtualizaPagamento();
}

function lmRetailCreditRender() {
  const line = document.getElementById('pdv_credito');
  if (!line) return;
  if (!lmPDV.creditApplies()) {
    line.textContent = 'Nenhum crédito aplicado.';
    return;
  }
  const applied = lmRetailCreditAmount();
  line.textContent = 'Crédito #' + lmPDV.lmRetailCredit.id + ': ' + moneyBR(applied)
    + ' · restante a receber: ' + moneyBR(Math.max(0, pdvTotal() - applied));
}

function pdvAtualizaPagamento() {
  lmRetailCreditRender();
  const forma = document.getElementById('pdv_forma')?.value || 'DINHEIRO';
  const toPay = lmPDV.toPay();
  const received = document.getElementById('pdv_recebido');
  if (received) {
    if (forma !== 'DINHEIRO') {
      received.value = toPay.toFixed(2);
      received.readOnly = true;
    } else {
      received.readOnly = false;
    }
  }
  const set = (id, value) => {
    const el = document.getElementById(id);
    if (el) el.textContent = moneyBR(value);
  };
  set('pdv_sub', pdvBruto());
  set('pdv_desc', lmPDV.pdvDescontoGeral);
  set('pdv_total', toPay);
  set('pdv_troco', lmPDV.change(forma, received ? received.value : 0));
  const status = document.getElementById('pdv_status');
  if (status) {
    const owed = forma === 'DINHEIRO' ? toPay - Number(received ? received.value : 0) : 0;
    if (forma === 'DINHEIRO' && Math.round(owed * 100) > 0) status.textContent = 'Falta receber ' + moneyBR(owed);
    else if (forma === 'PRAZO') status.textContent = 'A venda será registrada a prazo.';
    else status.textContent = '';
  }
}

async function lmRetailCreditChoose() {
  if (lmPDVBusy) return;
  if (lmPDV.cliente === null) {
    lmNotify('Identifique o cliente antes de usar crédito de troca.', 'warning');
    return;
  }
  const answer = prompt('Número da devolução que gerou o crédito:');
  if (answer === null || !answer.trim()) return;
  const number = answer.trim();
  const customer = lmPDV.cliente, unit = unidadeId, scope = token + '|' + unidadeId;
  try {
    // Only a number names a credit; anything else would change the path asked for.
    if (!/^\d{1,15}$/.test(number)) throw new Error('Crédito de troca não encontrado.');
    const credit = await lmRetailRequest('/loja/creditos/' + number);
    if (!credit || String(credit.cliente_id) !== String(customer) || String(credit.unidade_id) !== String(unit)) {
      throw new Error('Este crédito não pertence ao cliente e à unidade selecionados.');
    }
    if (!(Number(credit.saldo) > 0)) throw new Error('Este crédito já foi utilizado.');
    lmPDV.lmRetailCredit = { ...credit, scope };
    pdvAtualizaPagamento();
  } catch (e) {
    lmNotify(e.message, 'error');
  }
}

function lmRetailCreditClear() {
  if (lmPDVBusy) return;
  lmPDV.lmRetailCredit = null;
  pdvAtualizaPagamento();
}
