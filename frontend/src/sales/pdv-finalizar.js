// Point of sale: finishing the sale. Without exchange credit the sale goes through the request
// function and so through the offline layer's outbox: confirmed at once when the cloud service
// answers, kept on this computer when it cannot be reached.

Object.assign(lmPDV, {
  SAVED_HERE: 'Venda salva neste computador, aguardando confirmação no servidor. Clique no indicador de conexão para acompanhar.',

  message(text) {
    const line = document.getElementById('pdv_msg');
    if (line) line.textContent = text || '';
  },

  // Disables every control of the screen and gives back a function that restores, on the
  // controls still on screen, the state each had before.
  freeze() {
    const root = document.getElementById('lmPDVRoot');
    const controls = root ? [...root.querySelectorAll('button, input, select, textarea')] : [];
    const before = controls.map((c) => c.disabled);
    for (const c of controls) c.disabled = true;
    root?.classList.add('lm-pdv-busy');
    return () => {
      controls.forEach((c, i) => {
        if (c.isConnected) c.disabled = before[i];
      });
      root?.classList.remove('lm-pdv-busy');
    };
  },

  // A credit sale goes straight to the cloud service. One it recorded stays recorded when the
  // session or the unit changed while its answer was on the way: it is reported as recorded and
  // the change apart (changed), never as a failure that keeps its cart for a second press.
  async creditSale(body) {
    try {
      return { answer: await lmRetailRequest('/vendas', 'POST', body), changed: null };
    } catch (e) {
      if (e && e.scopeChanged && e.answer && e.answer.venda_id) return { answer: e.answer, changed: e.message };
      throw e;
    }
  },

  check(forma, received, toPay) {
    const deposito = document.getElementById('pdv_deposito')?.value;
    const caixaId = document.getElementById('pdv_caixa')?.value;
    if (!deposito || !caixaId) return ['Selecione um depósito e um caixa para concluir.'];
    if (forma === 'PRAZO' && lmPDV.cliente === null) return ['Identifique o cliente antes de registrar uma venda a prazo.'];
    // Compared in cents: 0.1 + 0.2 of goods is paid by 0.30 received. A fraction of a cent
    // received cannot be recorded.
    if (!lmPDV.wholeCents(received) || Math.round(received * 100) < Math.round(toPay * 100)) {
      return ['Valor recebido menor que o total ou inválido.', 'pdv_recebido'];
    }
    // A line quantity is taken as typed; one the cloud service cannot record (a fourth decimal)
    // stops here rather than being kept on this computer and refused on delivery.
    const bad = cart.some((item) => !lmPDV.validQuantity(item.quantidade)
      || !(Number.isFinite(item.preco) && item.preco >= 0 && lmPDV.wholeCents(item.preco)));
    if (bad) return ['Revise as quantidades e os preços dos produtos.'];
    return null;
  },
});

// The interface fixes this name.

async function finalizar() {
  if (lmPDVBusy || !cart.length) return;
  const forma = document.getElementById('pdv_forma')?.value || 'DINHEIRO';
  const toPay = lmPDV.toPay();
  const typed = document.getElementById('pdv_recebido')?.value;
  const received = forma === 'DINHEIRO' ? (typed === '' || typed === undefined ? NaN : Number(typed)) : toPay;
  const refusal = lmPDV.check(forma, received, toPay);
  if (refusal) {
    lmPDV.message(refusal[0]);
    if (refusal[1]) document.getElementById(refusal[1])?.focus();
    return;
  }

  lmPDVBusy = true;
  const thaw = lmPDV.freeze();
  lmPDV.message('Registrando venda. Aguarde…');
  let answer = null, changed = null;
  try {
    const credit = lmRetailCreditAmount();
    if (credit > 0 && navigator.onLine === false) throw new Error('Crédito de troca exige conexão com o servidor.');
    const body = lmPDV.saleBody({
      deposito: document.getElementById('pdv_deposito').value,
      caixa: document.getElementById('pdv_caixa').value,
      forma,
      recebido: received,
    });
    body.client_operation_id = lmPDV.attemptKey(body);
    if (credit > 0) ({ answer, changed } = await lmPDV.creditSale(body));
    else answer = await api('/vendas', { method: 'POST', body: JSON.stringify(body) });
    if (!(answer && (answer.offline === true || answer.venda_id))) {
      answer = null;
      throw new Error('Resposta inesperada. Confira o histórico de vendas antes de tentar novamente.');
    }
    lmPDV.lmRetailCredit = null;
    lmPDV.lmRetailSaleAttempt = null;
    cart = [];
    lmPDV.cliente = null;
    lmPDV.vendedor = null;
    lmPDV.lmPDVPayment = {};
    lmPDV.pdvDescontoGeral = 0;
  } catch (e) {
    answer = null;
    lmPDV.message((e && e.message) || String(e));
  } finally {
    lmPDVBusy = false;
    thaw();
  }
  if (!answer) return;

  if (answer.offline === true) {
    lmNotify(lmPDV.SAVED_HERE, 'warning');
    await pdv('Frente de Caixa');
    return;
  }
  const id = answer.venda_id;
  lmNotify('Venda #' + id + ' registrada.', 'success');
  if (changed) {
    // Its document belongs to the session and unit that are gone; the counter starts afresh.
    lmNotify(changed, 'warning');
    if (document.getElementById('lmPDVRoot')) {
      pdvStep(1);
      lmPDVNotice('Venda #' + id + ' registrada.');
    }
    return;
  }
  try {
    await verVenda(id, false, 'pdv');
  } catch {
    lmPDV.message('Venda #' + id + ' registrada. Não foi possível abrir o comprovante. Consulte o histórico de vendas.');
  }
}
