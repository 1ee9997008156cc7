// The forms of payables and receivables: one account, a series of installments, a partial and a
// full settlement. Each opening of a form takes one operation key, sent with every attempt of
// that form: a save retried after its answer was lost is then recorded once by the service.

Object.assign(lmContas, {
  chave: '',      // the operation key of the form now open
  formSeq: 0,     // advanced by every opening, so only the last form asked for opens

  numberOf(id) {
    const v = lmValue(id);
    const n = v === '' ? 0 : Number(v);
    return Number.isFinite(n) ? n : 0;
  },

  // The people of the current type, for the account and installment forms.
  people() {
    return lmContas.receivable(_finV28Tipo) ? _finClientes : _finFornecedores;
  },

  async loadPeople() {
    const [clientes, fornecedores] = await Promise.all([api('/clientes'), api('/fornecedores')]);
    const list = (v) => (Array.isArray(v) ? v.filter((p) => p && typeof p === 'object') : []);
    _finClientes = list(clientes);
    _finFornecedores = list(fornecedores);
  },

  // Loads the people for the form being opened (call it right after counting the opening); false
  // when the load failed (told) or another opening, screen, unit or session came meanwhile.
  async peopleForOpening() {
    const stale = lmLateCheck({ counter: () => lmContas.formSeq });
    try {
      await lmContas.loadPeople();
    } catch (e) {
      if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
      return false;
    }
    return !stale();
  },

  // The fields the account and installment forms share, filled from the row.
  accountFields(r) {
    const rec = lmContas.receivable(_finV28Tipo);
    const label = rec ? 'Cliente' : 'Fornecedor';
    const text = (id, l, v, span = 2, attrs = '') => lmField(id, l, v ?? '', { span, attrs });
    const date = (id, l, v) => lmField(id, l, lmContas.date10(v), { span: 1, attrs: ' type="date"' });
    const num = (id, l, v, attrs) => lmField(id, l, v ?? '', { span: 1, attrs: ` type="number"${attrs}` });
    return `<div class="field span2"><label for="cv_pessoa">${label}</label><select id="cv_pessoa">`
      + opt(lmContas.people(), rec ? r.cliente_id : r.fornecedor_id, 'Selecione ' + label.toLowerCase()) + '</select></div>'
      + text('cv_descricao', 'Descrição', r.descricao, 2, ' placeholder="Ex.: compra de mercadoria, aluguel, venda a prazo"')
      + text('cv_categoria', 'Categoria', r.categoria, 1)
      + num('cv_valor', 'Valor (R$)', r.valor, ' min="0.01" step="0.01"')
      + date('cv_emissao', 'Emissão', r.emissao) + date('cv_competencia', 'Competência', r.competencia) + date('cv_vencimento', 'Vencimento', r.vencimento)
      + text('cv_documento', 'Nº documento', r.numero_documento, 1)
      + text('cv_forma', 'Forma de pagamento', r.forma_pagamento, 1, ' placeholder="Pix, boleto, dinheiro..."')
      + text('cv_cobranca', 'Tipo de cobrança', r.tipo_cobranca, 1)
      + num('cv_juros', 'Juros ao dia (%)', r.taxa_juros_dia, ' min="0" step="0.001"')
      + num('cv_multa', 'Multa (%)', r.multa_percentual, ' min="0" step="0.01"')
      + `<div class="field span4"><label for="cv_obs">Observação</label><textarea id="cv_obs" rows="3">${esc(r.observacao ?? '')}</textarea></div>`;
  },

  // The account body: every field always present, blank dates as empty text.
  accountBody() {
    const rec = lmContas.receivable(_finV28Tipo);
    const pessoa = lmIdOrNull('cv_pessoa');
    return {
      unidade_id: unidadeId, tipo: _finV28Tipo, descricao: lmValue('cv_descricao'), categoria: lmValue('cv_categoria'),
      valor: lmContas.numberOf('cv_valor'), emissao: lmValue('cv_emissao'), competencia: lmValue('cv_competencia'),
      vencimento: lmValue('cv_vencimento'), numero_documento: lmValue('cv_documento'), tipo_cobranca: lmValue('cv_cobranca'),
      forma_pagamento: lmValue('cv_forma'), taxa_juros_dia: lmContas.numberOf('cv_juros'), multa_percentual: lmContas.numberOf('cv_multa'),
      observacao: lmValue('cv_obs'), cliente_id: rec ? pessoa : null, fornecedor_id: rec ? null : pessoa,
    };
  },

  // The notice and cards at the top of both settlement forms.
  settlementHead(c, cards) {
    const pessoa = lmContas.pessoa(c);
    return `<div class="notice lm-fin-who"><strong>${esc(pessoa || 'Sem vínculo')}</strong> — ${esc(c.descricao)}</div>` + negCards(cards);
  },

  detailParts(d) {
    const c = d && typeof d.conta === 'object' && d.conta ? d.conta : {};
    return { c, saldo: Number(d && d.saldo) || 0 };
  },

  obsField() {
    return '<div class="field span4"><label for="bx_obs">Observação da baixa</label>'
      + '<input id="bx_obs" placeholder="Forma de pagamento, comprovante ou observação"></div>';
  },

  footer(label, buttonId, action) {
    return '<button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
      + `<button type="button" class="btn primary" id="${buttonId}" onclick="${action}">${label}</button>`;
  },

  // A form opens with a fresh operation key.
  open(title, body, footer) {
    lmContas.chave = crypto.randomUUID();
    openModal(title, body, footer);
  },

  // The installment body, checked by the service alone. The person, dates, method and fine the
  // form shows go with it: a choice made on screen is not dropped.
  salvarParcelas() {
    if (lmContas.busy) return;
    const a = lmContas.accountBody();
    const parcelas = lmValue('cv_parcelas'), periodo = lmValue('cv_periodo');
    const body = {
      unidade_id: a.unidade_id, tipo: a.tipo, descricao: a.descricao, categoria: a.categoria, valor: a.valor, vencimento: a.vencimento,
      numero_documento: a.numero_documento, taxa_juros_dia: a.taxa_juros_dia, tipo_cobranca: a.tipo_cobranca, observacao: a.observacao,
      parcelas: parcelas === '' ? 1 : Number(parcelas), periodicidade_dias: periodo === '' ? 30 : Number(periodo),
      cliente_id: a.cliente_id, fornecedor_id: a.fornecedor_id, emissao: a.emissao, competencia: a.competencia,
      forma_pagamento: a.forma_pagamento, multa_percentual: a.multa_percentual, chave: lmContas.chave,
    };
    return lmContas.write({
      button: 'lm-fin-save',
      call: () => api('/financeiro-v28/parcelado', { method: 'POST', body: JSON.stringify(body) }),
      after: (answer) => {
        lmCloseModal();
        alert(`${answer && answer.quantidade} parcela(s) criada(s) com sucesso.`);
        return lmContas.reload();
      },
    });
  },
});

// The interface fixes the names of the functions below.

async function contaFormV28(id) {
  ++lmContas.formSeq;
  if (!(await lmContas.peopleForOpening())) return;
  const editing = id !== null && id !== undefined;
  const r = editing ? lmContas.find(id) || {} : {};
  lmContas.open(editing ? 'Editar Conta' : 'Nova Conta', `<div class="formgrid lm-fin-form">${lmContas.accountFields(r)}</div>`,
    lmContas.footer('Salvar', 'lm-fin-save', `salvarContaV28(${editing ? lmContas.id(id) : 'null'})`));
}

async function salvarContaV28(id) {
  if (lmContas.busy) return;
  const body = lmContas.accountBody();
  if (!body.descricao || !(body.valor > 0)) {
    alert('Informe descrição e valor.');
    return;
  }
  const editing = id !== null && id !== undefined;
  const call = editing
    ? () => api('/financeiro-v28/contas/' + lmContas.id(id), { method: 'PUT', body: JSON.stringify(body) })
    : () => api('/financeiro-v28/contas', { method: 'POST', body: JSON.stringify({ ...body, chave: lmContas.chave }) });
  return lmContas.write({
    button: 'lm-fin-save',
    call,
    after: () => {
      lmCloseModal();
      return abrir('financeiro', 'Financeiro');
    },
  });
}

async function contaParceladaFormV28() {
  ++lmContas.formSeq;
  // Nothing loaded yet this session: the person select would offer nobody.
  if (!_finClientes.length && !_finFornecedores.length && !(await lmContas.peopleForOpening())) return;
  lmContas.open('Nova conta parcelada', '<div class="formgrid lm-fin-form">' + lmContas.accountFields({})
    + lmField('cv_parcelas', 'Nº de parcelas', 2, { span: 1, attrs: ' type="number" min="1"' })
    + lmField('cv_periodo', 'Periodicidade (dias)', 30, { span: 1, attrs: ' type="number" min="1"' }) + '</div>',
  lmContas.footer('Salvar parcelas', 'lm-fin-save', 'lmContas.salvarParcelas()'));
}

function baixaParcialFormV28(id, d) {
  const { c, saldo } = lmContas.detailParts(d);
  const valor = Number(c.valor) || 0;
  lmContas.open('Baixa parcial', lmContas.settlementHead(c, [['Valor original', esc(moneyBR(valor))],
    ['Já baixado', esc(moneyBR(Math.round((valor - saldo) * 100) / 100))], ['Saldo atual', esc(moneyBR(saldo))]])
    + '<div class="formgrid lm-fin-form">'
    + lmField('bx_valor', 'Valor desta baixa', saldo.toFixed(2), { span: 1, attrs: ` type="number" min="0.01" max="${esc(saldo.toFixed(2))}" step="0.01"` })
    + lmField('bx_juros', 'Juros', 0, { span: 1, attrs: ' type="number" min="0" step="0.01"' })
    + lmField('bx_desconto', 'Desconto', 0, { span: 1, attrs: ' type="number" min="0" step="0.01"' })
    + lmField('bx_data', 'Data da baixa', lmTodaySP(), { span: 1, attrs: ' type="date" disabled' })
    + lmContas.obsField() + '</div>',
  lmContas.footer('Registrar baixa parcial', 'lm-fin-baixa', `salvarBaixaParcialV28(${lmContas.id(id)})`));
}

async function salvarBaixaParcialV28(id) {
  const body = {
    principal: lmContas.numberOf('bx_valor'), juros: lmContas.numberOf('bx_juros'), desconto: lmContas.numberOf('bx_desconto'),
    observacao: lmValue('bx_obs'), chave: lmContas.chave,
  };
  return lmContas.write({
    button: 'lm-fin-baixa',
    call: () => api(`/financeiro-v28/contas/${lmContas.id(id)}/baixa-parcial`, { method: 'POST', body: JSON.stringify(body) }),
    after: (answer) => {
      lmCloseModal();
      alert('Baixa registrada: ' + moneyBR(answer && answer.valor_pago) + ' | Saldo principal: ' + moneyBR(answer && answer.saldo));
      return lmContas.reload();
    },
  });
}

function quitarContaFormV28(id, d) {
  const { c, saldo } = lmContas.detailParts(d);
  const juros = Number(d && d.juros_calculado) || 0;
  lmContas.open('Baixa total', lmContas.settlementHead(c, [['Valor original', esc(moneyBR(c.valor))], ['Saldo', esc(moneyBR(saldo))],
    ['Dias em atraso', esc(lmTextOr(d && d.dias_atraso, '0'))], ['Juros calculado', esc(moneyBR(juros))]])
    + '<div class="formgrid lm-fin-form">'
    + lmField('bx_juros', 'Juros', juros.toFixed(2), { span: 1, attrs: ' type="number" min="0" step="0.01"' })
    + lmField('bx_desconto', 'Desconto', 0, { span: 1, attrs: ' type="number" min="0" step="0.01"' })
    + lmContas.obsField() + '</div>',
  lmContas.footer('Confirmar baixa total', 'lm-fin-baixa', `salvarQuitacaoV28(${lmContas.id(id)})`));
}

async function salvarQuitacaoV28(id) {
  // valor_pago is a flag the service ignores: it settles the whole remaining principal.
  const body = { valor_pago: 1, juros: lmContas.numberOf('bx_juros'), desconto: lmContas.numberOf('bx_desconto'), observacao: lmValue('bx_obs'), chave: lmContas.chave };
  return lmContas.write({
    button: 'lm-fin-baixa',
    call: () => api(`/financeiro-v28/contas/${lmContas.id(id)}/quitar`, { method: 'POST', body: JSON.stringify(body) }),
    after: (answer) => {
      lmCloseModal();
      if (confirm('Conta quitada. Valor pago: ' + moneyBR(answer && answer.valor_pago) + '\n\nDeseja imprimir o recibo agora?')) {
        return imprimirReciboFinanceiroV28(id);
      }
      return contasV28(_finV28Tipo, lmContas.titleOf(_finV28Tipo));
    },
  });
}
