// Point of sale, steps 2 and 3: who buys, and how the sale is paid (exchange credit included).

const LM_PDV_METHOD_LABELS = { DINHEIRO: 'Dinheiro', PIX: 'PIX', CARTAO: 'Cartão', PRAZO: 'A prazo' };

function lmPDVCustomerName() {
  if (lmPDVCliente === null) return 'Consumidor';
  const c = lmPDVClientes.find((x) => x && String(x.id) === String(lmPDVCliente));
  return c ? lmRecordLabel(c) : 'Consumidor';
}

function lmPDVPickCustomer(value) {
  lmPDVCliente = value === '' || value === null || value === undefined ? null : value;
}

function lmPDVPickSeller(value) {
  lmPDVVendedor = value === '' || value === null || value === undefined ? null : value;
}

function pdvCliente() {
  const stage = document.getElementById('lmPDVStage');
  if (!stage) return;
  stage.innerHTML = `<div class="lm-pdv-panel">
    <h3 class="lm-pdv-subtitle">Cliente e vendedor</h3>
    <p class="subtle">Para venda a prazo, identifique o cliente.</p>
    <div class="lm-pdv-form">
      <div class="field"><label for="pdv_cliente">Cliente</label>
        <select id="pdv_cliente" onchange="lmPDVPickCustomer(this.value)">${opt(lmPDVClientes, lmPDVCliente, 'Consumidor')}</select></div>
      <div class="field"><label for="pdv_vendedor">Vendedor</label>
        <select id="pdv_vendedor" onchange="lmPDVPickSeller(this.value)">${opt(lmPDVVendedores, lmPDVVendedor, 'Nenhum')}</select></div>
    </div>
    <p class="lm-pdv-total-line">Total: ${esc(moneyBR(pdvTotal()))}</p>
    <div class="actionbar">
      <button type="button" class="btn" onclick="pdvStep(1)">Voltar aos produtos</button>
      <button type="button" class="btn primary" onclick="pdvStep(3)">Ir para pagamento · F8</button>
    </div>
  </div>`;
  lmPDVSummary();
}

// A remembered choice is used only while it is still offered.
function lmPDVRemembered(list, value) {
  return value !== undefined && value !== null && list.some((x) => x && String(x.id) === String(value)) ? value : null;
}

function pdvPagamento() {
  const stage = document.getElementById('lmPDVStage');
  if (!stage) return;
  if (!cart.length) {
    pdvStep(1);
    return;
  }
  const memory = lmPDVPayment || {};
  const deposito = lmPDVRemembered(lmPDVDepositos, memory.deposito);
  const caixaId = lmPDVRemembered(lmPDVCaixas, memory.caixa);
  const forma = LM_PDV_METHODS.includes(memory.forma) ? memory.forma : 'DINHEIRO';
  const methods = LM_PDV_METHODS.map((m) => `<option value="${m}"${m === forma ? ' selected' : ''}>${esc(LM_PDV_METHOD_LABELS[m])}</option>`).join('');
  const received = memory.recebido !== undefined && memory.recebido !== null ? memory.recebido : '0';
  stage.innerHTML = `<div class="lm-pdv-panel">
    <h3 class="lm-pdv-subtitle">Concluir pagamento</h3>
    <p>Cliente: <strong>${esc(lmPDVCustomerName())}</strong></p>
    <div class="lm-pdv-form">
      <div class="field"><label for="pdv_deposito">Depósito</label><select id="pdv_deposito">${opt(lmPDVDepositos, deposito)}</select></div>
      <div class="field"><label for="pdv_caixa">Caixa</label><select id="pdv_caixa">${opt(lmPDVCaixas, caixaId)}</select></div>
      <div class="field"><label for="pdv_forma">Forma de pagamento</label>
        <select id="pdv_forma" onchange="pdvAtualizaPagamento()">${methods}</select></div>
      <div class="field"><label for="pdv_desconto">Desconto geral (R$)</label>
        <input id="pdv_desconto" type="number" min="0" step="0.01" inputmode="decimal" value="${esc(pdvDescontoGeral.toFixed(2))}"
          oninput="pdvDefineDesconto(this.value)" onchange="this.value = pdvDescontoGeral.toFixed(2)"></div>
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
  lmPDVSummary();
  pdvAtualizaPagamento();
}

function pdvDefineDesconto(value) {
  pdvDescontoGeral = lmPDVDiscount(value);
  pdvAtualizaPagamento();
}

function lmRetailCreditRender() {
  const line = document.getElementById('pdv_credito');
  if (!line) return;
  if (!lmRetailCreditApplies()) {
    line.textContent = 'Nenhum crédito aplicado.';
    return;
  }
  const applied = lmRetailCreditAmount();
  line.textContent = 'Crédito #' + lmRetailCredit.id + ': ' + moneyBR(applied)
    + ' · restante a receber: ' + moneyBR(Math.max(0, pdvTotal() - applied));
}

function pdvAtualizaPagamento() {
  lmRetailCreditRender();
  const forma = document.getElementById('pdv_forma')?.value || 'DINHEIRO';
  const toPay = lmPDVToPay();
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
  set('pdv_desc', pdvDescontoGeral);
  set('pdv_total', toPay);
  set('pdv_troco', lmPDVChange(forma, received ? received.value : 0));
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
  if (lmPDVCliente === null) {
    lmNotify('Identifique o cliente antes de usar crédito de troca.', 'warning');
    return;
  }
  const answer = prompt('Número da devolução que gerou o crédito:');
  if (answer === null || !answer.trim()) return;
  const number = answer.trim();
  const customer = lmPDVCliente, unit = unidadeId, scope = token + '|' + unidadeId;
  try {
    // Only a number names a credit; anything else would change the path asked for.
    if (!/^\d{1,15}$/.test(number)) throw new Error('Crédito de troca não encontrado.');
    const credit = await lmRetailRequest('/loja/creditos/' + number);
    if (!credit || String(credit.cliente_id) !== String(customer) || String(credit.unidade_id) !== String(unit)) {
      throw new Error('Este crédito não pertence ao cliente e à unidade selecionados.');
    }
    if (!(Number(credit.saldo) > 0)) throw new Error('Este crédito já foi utilizado.');
    lmRetailCredit = { ...credit, scope };
    pdvAtualizaPagamento();
  } catch (e) {
    lmNotify(e.message, 'error');
  }
}

function lmRetailCreditClear() {
  if (lmPDVBusy) return;
  lmRetailCredit = null;
  pdvAtualizaPagamento();
}
