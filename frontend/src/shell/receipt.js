// The receipt of a finance account's latest settlement, printed as a commercial document.

// Receivable or payable by the finance screens' type normalisation (_tipoNormFront, finance/contas.js).
Object.assign(lmDoc, {
  receiptHtml(id, conta, baixa) {
    const receivable = _tipoNormFront(conta.tipo) === 'RECEITA';
    const unit = unidades.find((u) => String(u.id) === String(conta.unidade_id));
    const dash = (v) => (v === null || v === undefined || String(v).trim() === '' ? '—' : String(v));
    const counterpart = lmDoc.text(conta.contraparte);
    const note = lmDoc.text(baixa.observacao);
    const settlement = baixa.id === null || baixa.id === undefined || baixa.id === '' ? '' : ` (#${esc(baixa.id)})`;
    return '<div class="print-sheet lm-receipt">'
      + lmDocumentHeader(`Recibo de ${receivable ? 'recebimento' : 'pagamento'} #${id}`, unit ? unit.nome : '')
      + `<p class="lm-receipt-line">${receivable ? 'Recebimento de' : 'Pagamento a'} `
      + (counterpart ? `<strong>${esc(counterpart)}</strong>` : 'Contraparte não informada')
      + `, referente à conta #${esc(id)}</p>`
      + '<div class="pedido-info">'
      + `<div><span class="subtle">Descrição</span><br>${esc(dash(conta.descricao))}</div>`
      + `<div><span class="subtle">Documento / Parcela</span><br>${esc(dash(conta.numero_documento))} / ${esc(dash(conta.parcela))}</div>`
      + `<div><span class="subtle">Data da baixa</span><br>${esc(lmDateBR(baixa.pago_em))}</div>`
      + `<div><span class="subtle">Operador</span><br>${esc(dash(baixa.usuario_nome))}</div>`
      + '</div><div class="pedido-total">'
      + `<div><span>Principal baixado</span><strong>${esc(moneyBR(baixa.principal_baixado))}</strong></div>`
      + `<div><span>Juros</span><strong>${esc(moneyBR(baixa.juros))}</strong></div>`
      + `<div><span>Desconto</span><strong>${esc(moneyBR(baixa.desconto))}</strong></div>`
      + `<div class="lm-grand-total"><span>${receivable ? 'Valor recebido' : 'Valor pago'}</span><strong>${esc(moneyBR(baixa.valor_pago))}</strong></div>`
      + '</div>'
      + `<p>Este recibo corresponde à última baixa registrada${settlement}.</p>`
      + (note ? `<p>Observação: ${esc(note)}</p>` : '')
      + '<div class="lm-signature">Assinatura do recebedor</div>'
      + '<footer class="lm-document-footer">Documento comercial · Confira os dados antes de assinar.</footer>'
      + '</div>'
      + '<div class="actionbar no-print">'
      + '<button type="button" class="btn primary" onclick="window.print()">Imprimir recibo</button>'
      + (receivable
        ? '<button type="button" class="btn" onclick="abrir(\'receber\', \'Contas a Receber\')">Voltar</button>'
        : '<button type="button" class="btn" onclick="abrir(\'pagar\', \'Contas a Pagar\')">Voltar</button>')
      + '</div>';
  },
});

// The interface fixes this name.

async function imprimirReciboFinanceiroV28(id) {
  // An answer that comes after another receipt was asked for, another screen was opened or the
  // session changed belongs to nobody any more: it must not draw or print over what is open now.
  const seq = lmDoc.receiptSeq = (lmDoc.receiptSeq || 0) + 1, screen = lmOpenSeq, session = token;
  const current = () => seq === lmDoc.receiptSeq && screen === lmOpenSeq && session === token;
  try {
    const accountId = Number(id);
    if (!Number.isInteger(accountId) || accountId <= 0) throw new Error('Conta inválida.');
    await lmDocumentLoad();
    if (!current()) return;
    const data = await api('/financeiro-v28/contas/' + accountId);
    if (!current()) return;
    const conta = data && typeof data.conta === 'object' && data.conta ? data.conta : {};
    const baixas = data && Array.isArray(data.baixas) ? data.baixas.filter((b) => b && typeof b === 'object') : [];
    if (!baixas.length) {
      lmNotify('Esta conta ainda não possui uma baixa para emitir recibo.', 'warning');
      return;
    }
    document.getElementById('conteudo').innerHTML = lmDoc.receiptHtml(accountId, conta, baixas[0]);
    setTimeout(() => { if (current()) window.print(); }, 150);
  } catch (e) {
    if (current()) lmNotify((e && e.message) || 'Não foi possível emitir o recibo.', 'error');
  }
}
