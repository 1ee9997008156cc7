// Closing a cash session in two steps: the check compares what the operator counted with what the
// cloud service expects; the close records the check the operator saw. Both go straight to the
// cloud service (never queued); the close first passes the offline layer's cash-clear guard.

// The closing check's constants and helpers, with the cash register's state (lmCx).
Object.assign(lmCx, {
  CF_FIELDS: [
    ['cf_dinheiro', 'valor_fechamento', 'Dinheiro contado na gaveta'],
    ['cf_pix', 'pix_conferido', 'Pix recebido neste caixa'],
    ['cf_cartao', 'cartao_conferido', 'Cartão confirmado na maquininha'],
  ],
  CF_METHODS: [['DINHEIRO', 'Dinheiro'], ['PIX', 'Pix'], ['CARTAO', 'Cartão (crédito e débito)']],
  CF_MIN_NOTE: 5,

  // The value of a counted field, or null when it is blank or outside its own limits. Zero must
  // be typed: a blank field is never taken as zero.
  amount(id) {
    const input = document.getElementById(id);
    if (!input || input.value.trim() === '' || !input.checkValidity()) return null;
    const n = Number(input.value);
    return Number.isFinite(n) ? n : null;
  },

  chars(text) {
    return [...String(text ?? '')].length;
  },

  cents(value) {
    const n = Number(value);
    return Number.isFinite(n) ? Math.round(n * 100) : 0;
  },

  // Sum of every member of an object, each rounded to the cent first.
  sum(obj) {
    return Object.values(obj && typeof obj === 'object' ? obj : {}).reduce((sum, v) => sum + lmCx.cents(v), 0) / 100;
  },

  difference(value) {
    const cents = lmCx.cents(value);
    const amount = moneyBR(Math.abs(cents) / 100);
    if (cents < 0) return `<span class="lm-cf-short">${esc('Falta ' + amount)}</span>`;
    if (cents > 0) return `<span class="lm-cf-over">${esc('Sobra ' + amount)}</span>`;
    return `<span class="lm-cf-ok">${esc('Conferido ' + amount)}</span>`;
  },

  signed(value) {
    return (value > 0 ? '+' : '') + moneyBR(value);
  },

  // Sends the check and shows its report; the close may then be confirmed against it.
  async check(request, button) {
    const scope = token + '|' + unidadeId;
    await lmSubmit({ state: lmCx, button, call: async () => {
      const report = await lmRetailRequest('/caixa/conferir', 'POST', request);
      lmCx._lmCFPending = { request, report, scope };
      const mayClose = !report.divergente || lmCx.chars(request.observacao) >= lmCx.CF_MIN_NOTE;
      const warning = mayClose ? ''
        : '<div class="notice lm-error">Volte e preencha uma observação com pelo menos 5 caracteres para explicar a diferença.</div>';
      lmModal(`<h3>${esc('Conferência do caixa #' + request.caixa_id)}</h3>${lmCFReport(report)}${warning}
        <div class="modalfoot">
          <button type="button" class="btn" onclick="lmCloseModal()">Voltar e ajustar</button>
          <button type="button" id="lm-cf-confirm" class="btn primary" onclick="lmCFConfirm(this)"${mayClose ? '' : ' disabled'}>Confirmar fechamento</button>
        </div>`);
    } });
  },

  // The close was refused because the session moved on since this check (another check, a sale
  // or a movement): this check can no longer be confirmed. The service's reason stays in the
  // panel, and in place of the confirmation the new check of the same counts is offered.
  refused(button, text) {
    const foot = button.closest('.modalfoot');
    if (!foot) return false;
    foot.insertAdjacentHTML('beforebegin', `<div class="notice lm-error lm-cf-refused" role="alert">${esc(text)}</div>`);
    button.outerHTML = '<button type="button" id="lm-cf-recheck" class="btn primary" onclick="lmCx.recheck(this)">Conferir novamente</button>';
    return true;
  },

  recheck(button) {
    const pending = lmCx._lmCFPending;
    if (!pending || pending.scope !== token + '|' + unidadeId) {
      lmNotify('A empresa ou unidade mudou. Confira o caixa novamente.', 'error');
      return Promise.resolve();
    }
    return lmCx.check(pending.request, button);
  },
});

// The interface fixes the names of the functions below.

function lmCFForm() {
  const fields = lmCx.CF_FIELDS.map(([id, , label]) => `<div class="field"><label for="${id}">${esc(label)}</label>
      <input id="${id}" type="number" min="0" max="1000000000" step="0.01" inputmode="decimal" placeholder="0,00" autocomplete="off"></div>`).join('');
  return `<section class="lm-panel lm-cf-form">
    <h3>Conferir antes de fechar</h3>
    <p class="subtle">Conte o dinheiro e confira as vendas deste caixa no extrato Pix e no relatório da maquininha. Informe zero quando não houver recebimentos.</p>
    <div class="lm-cf-fields">${fields}</div>
    <p class="subtle">Dinheiro inclui abertura, vendas, suprimentos e sangrias. Pix e cartão usam o valor bruto das vendas, sem descontar taxas. Crédito e débito estão agrupados em Cartão. Vendas a prazo e crédito de devolução não são dinheiro recebido.</p>
    <div class="field"><label for="cf_obs">Observação da conferência</label>
      <textarea id="cf_obs" maxlength="1000" placeholder="Explique faltas, sobras ou outros ajustes. Obrigatória se houver diferença."></textarea></div>
    <p class="subtle">Sincronize vendas offline antes de conferir. A conferência e o fechamento exigem conexão.</p>
    <button type="button" class="btn primary" onclick="fecharCaixaV28(this)">Conferir valores</button>
  </section>`;
}

async function fecharCaixaV28(button) {
  if (!lmCx.open()) return;
  const amounts = lmCx.CF_FIELDS.map(([id]) => lmCx.amount(id));
  if (amounts.some((v) => v === null)) {
    lmNotify('Informe valores válidos nos três campos, inclusive zero.', 'error');
    return;
  }
  const request = {
    caixa_id: Number(lmCx._cxResumo.caixa.id),
    valor_fechamento: amounts[0],
    pix_conferido: amounts[1],
    cartao_conferido: amounts[2],
    observacao: (document.getElementById('cf_obs')?.value || '').trim(),
  };
  await lmCx.check(request, button);
}

async function lmCFConfirm(button) {
  const pending = lmCx._lmCFPending;
  if (!pending || pending.scope !== token + '|' + unidadeId) {
    lmNotify('A empresa ou unidade mudou. Confira o caixa novamente.', 'error');
    return;
  }
  button.disabled = true;
  button.textContent = 'Confirmando…';
  try {
    const answer = await lmRetailRequest('/caixa/fechar', 'POST', {
      ...pending.request, conferencia_versao: pending.report.versao, conferencia_confirmada: true,
    });
    lmCx._lmCFPending = null;
    lmCloseModal();
    lmNotify('Caixa fechado com conferência registrada.', 'success');
    lmCFShow(answer && answer.conferencia);
  } catch (e) {
    lmNotify(e.message, 'error');
    if (e.httpStatus === 409 && lmCx.refused(button, e.message)) return;
    button.disabled = false;
    button.textContent = 'Confirmar fechamento';
  }
}

function lmCFReport(report) {
  const r = report && typeof report === 'object' ? report : {};
  const pick = (obj, key) => (obj && typeof obj === 'object' ? obj[key] : 0);
  const head = r.divergente
    ? '<div class="notice lm-cf-diverges"><strong>Há diferenças na conferência</strong><p>As diferenças serão registradas no fechamento. Elas não alteram as vendas nem geram lançamentos financeiros automaticamente.</p></div>'
    : '<div class="notice lm-cf-matches"><strong>Valores conferidos sem diferenças</strong><p>Confira os valores abaixo antes de confirmar.</p></div>';
  const rows = lmCx.CF_METHODS.map(([key, label]) => `<tr><td>${esc(label)}</td>
      <td class="lm-number">${esc(moneyBR(pick(r.esperados, key)))}</td>
      <td class="lm-number">${esc(moneyBR(pick(r.contados, key)))}</td>
      <td class="lm-number">${lmCx.difference(pick(r.diferencas, key))}</td></tr>`).join('');
  const totals = `<tr class="lm-cf-total"><td>Total</td><td class="lm-number">${esc(moneyBR(lmCx.sum(r.esperados)))}</td>
      <td class="lm-number">${esc(moneyBR(lmCx.sum(r.contados)))}</td><td class="lm-number">${esc(lmCx.signed(lmCx.sum(r.diferencas)))}</td></tr>`;
  const vendas = r.vendas && typeof r.vendas === 'object' ? r.vendas : {};
  const closed = r.fechado_em
    ? `<p><strong>Fechado em:</strong> ${esc(r.fechado_em)}</p><p><strong>Responsável:</strong> ${esc(lmTextOr(r.usuario_nome, '-'))}</p>` : '';
  return `<div class="lm-cf-report">${head}
    <table class="table lm-cf-table"><tr><th>Forma</th><th class="lm-number">Apurado pelo sistema</th>
      <th class="lm-number">Conferido pelo operador</th><th class="lm-number">Diferença</th></tr>${rows}${totals}</table>
    <p class="subtle">Uma falta em uma forma de pagamento não é compensada automaticamente pela sobra em outra.</p>
    <div class="lm-cf-extra">
      ${lmCx.row('Abertura', moneyBR(r.abertura))}${lmCx.row('Suprimentos', moneyBR(r.suprimentos))}${lmCx.row('Sangrias', moneyBR(r.sangrias))}
    </div>
    <p>${esc('Vendas a prazo: ' + moneyBR(vendas.PRAZO) + ' · Crédito de devolução utilizado: ' + moneyBR(r.creditos_utilizados))}</p>
    <p><strong>Observação:</strong> ${esc(r.observacao ? r.observacao : 'Sem observação')}</p>
    ${closed}
  </div>`;
}

function lmCFShow(report) {
  const r = report && typeof report === 'object' ? report : {};
  document.getElementById('conteudo').innerHTML = head('Conferência de fechamento — Caixa #' + lmTextOr(r.caixa_id, ''))
    + `<div class="actionbar no-print">
        <button type="button" class="btn" onclick="abrir('caixa', 'Caixa')">Voltar ao caixa</button>
        <button type="button" class="btn" onclick="abrir('histcaixa', 'Histórico de caixas')">Histórico de caixas</button>
        <button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir conferência</button>
      </div>` + lmCFReport(r);
}

async function lmCFHistory(sessionId) {
  const left = lmLateCheck();
  try {
    const stored = await lmRetailRequest('/caixa/conferencia/' + encodeURIComponent(Number(sessionId)));
    if (left()) return;  // the user has moved on to another screen
    if (!stored || !stored.conferencia || stored.status !== 'FECHADO') {
      lmNotify('Este caixa não possui uma conferência de fechamento registrada.', 'info');
      return;
    }
    lmCFShow(stored.conferencia);
  } catch (e) {
    lmNotify(e.message, 'error');
  }
}
