// The finance overview ("Financeiro"): receivables and payables of the unit together under five
// totals, with the everyday actions on the selected row; the overdue list ("Contas vencidas");
// recurring accounts, defined here and generated on demand. The account forms and settlements
// are those of the payables and receivables screens (contas.js, contas-forms.js): the overview
// hands them its rows. Every figure is the cloud service's; the screens only add up the two
// paid totals into the realised balance, in whole cents.

// The interface fixes these names: the rows the overview shows, and the id of the row selected
// there, which stays selected across reloads while the row is listed.
let _finOverviewRows = [];
let _foSel = null;

const lmFo = {
  TITLE: 'Financeiro',
  TIPOS: ['TODOS', 'RECEITA', 'DESPESA'],
  STATUS: ['TODOS', 'ABERTO', 'PARCIAL', 'PAGO', 'CANCELADO'],
  seq: 0,        // advanced by every load of the overview
  whole: null,   // the promise of every account after the newest ones (lmListRest)
  busy: false,   // a delete, a generation of recurring accounts or a recurrence being saved
  chave: '',     // the operation key of the recurrence form now open: a save retried after its
                 // answer was lost records one definition

  // Ids become part of onclick handlers and requests: only whole numbers pass.
  id(value) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? n : null;
  },

  cents(value) {
    const n = Number(value);
    return Number.isFinite(n) ? Math.round(n * 100) : 0;
  },

  rows(list) {
    return Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
  },

  // A query string of the current unit and the parameters given; undefined ones are left out,
  // every value URL-encoded.
  query(params) {
    return '?' + [['unidade_id', unidadeId], ...Object.entries(params)]
      .filter(([, v]) => v !== undefined)
      .map(([k, v]) => k + '=' + encodeURIComponent(v ?? '')).join('&');
  },

  // The filters on screen, when the overview is showing; else the defaults.
  readFilters() {
    if (!document.getElementById('fo_busca')) return { busca: '', tipo: 'TODOS', status: 'TODOS', ini: '', fim: '' };
    return {
      busca: lmValue('fo_busca'), tipo: lmValue('fo_tipo') || 'TODOS', status: lmValue('fo_status') || 'TODOS',
      ini: lmValue('fo_ini'), fim: lmValue('fo_fim'),
    };
  },

  period(f) {
    return { data_inicial: f.ini || undefined, data_final: f.fim || undefined };
  },

  // One type's accounts; first: only the newest LM_TABLE_SLICE of them, in the overview's order.
  list(f, tipo, first) {
    const shape = first ? { ordem: 'id', limite: LM_TABLE_SLICE } : {};
    return api('/financeiro-v28/contas' + lmFo.query({ tipo, status: f.status, busca: f.busca, ...lmFo.period(f), ...shape }));
  },

  async load(f) {
    const resumo = (tipo) => api('/financeiro-v28/resumo' + lmFo.query({ tipo, ...lmFo.period(f) }));
    const [receitas, despesas, resumoR, resumoD] = await Promise.all([lmFo.list(f, 'RECEITA', true), lmFo.list(f, 'DESPESA', true), resumo('RECEITA'), resumo('DESPESA')]);
    return { receitas, despesas, resumoR, resumoD };
  },

  // The rows of the types the filter shows, newest first.
  combine(f, receitas, despesas) {
    const r = lmFo.rows(receitas), d = lmFo.rows(despesas);
    const rows = f.tipo === 'RECEITA' ? r : f.tipo === 'DESPESA' ? d : r.concat(d);
    return rows.sort((a, b) => Number(b.id) - Number(a.id));
  },

  // The types shown whose first answer may have left accounts out.
  cutTypes(f, { receitas, despesas }) {
    return [['RECEITA', receitas], ['DESPESA', despesas]]
      .filter(([tipo, rows]) => (f.tipo === 'TODOS' || f.tipo === tipo) && lmListCut(rows)).map(([tipo]) => tipo);
  },

  // Every account in place of the newest ones: the types that were cut are read whole.
  rest(f, first) {
    const cut = lmFo.cutTypes(f, first);
    const stale = lmLateCheck({ counter: () => lmFo.seq, element: 'fo_tabela' });
    const read = async () => {
      const [receitas, despesas] = await Promise.all(['RECEITA', 'DESPESA']
        .map((tipo) => (cut.includes(tipo) ? lmFo.list(f, tipo, false) : first[tipo === 'RECEITA' ? 'receitas' : 'despesas'])));
      return lmFo.combine(f, receitas, despesas);
    };
    return lmListRest('fo_tabela', stale, read, (rows) => {
      _finOverviewRows = rows;
      document.getElementById('fo_tabela').innerHTML = lmFo.table(rows);
      lmFo.watch();
    });
  },

  options(values, current) {
    return values.map((v) => `<option value="${v}"${v === current ? ' selected' : ''}>${v}</option>`).join('');
  },

  draw(f, { receitas, despesas, resumoR, resumoD }) {
    let rows = lmFo.combine(f, receitas, despesas);
    // The newest accounts of each type hold the newest of both, but not beyond that.
    if (lmFo.cutTypes(f, { receitas, despesas }).length) rows = rows.slice(0, LM_TABLE_SLICE);
    _finOverviewRows = rows;
    if (_foSel !== null && !rows.some((x) => String(x.id) === String(_foSel))) _foSel = null;
    const sr = resumoR || {}, sd = resumoD || {};
    const saldo = lmFo.cents(sr.pago) - lmFo.cents(sd.pago);
    return negCards([
      ['Receitas pagas', lmContas.card(sr.pago, 'green')],
      ['A receber', lmContas.card(sr.aberto, 'blue')],
      ['Despesas pagas', lmContas.card(sd.pago, 'red')],
      ['A pagar', lmContas.card(sd.aberto, 'orange')],
      ['Saldo realizado', `<span id="fo_saldo" class="lm-fin-${saldo < 0 ? 'red' : 'green'}">${esc(moneyBR(saldo / 100))}</span>`],
    ])
      + '<div class="toolbar lm-fo-filters">'
      + `<input id="fo_busca" type="search" placeholder="Buscar" aria-label="Buscar" value="${esc(f.busca)}" onkeydown="if (event.key === 'Enter') financeiroResumoV28()">`
      + '<button type="button" class="btn" onclick="financeiroResumoV28()">Buscar</button>'
      + `<select id="fo_tipo" aria-label="Tipo" onchange="financeiroResumoV28()">${lmFo.options(lmFo.TIPOS, f.tipo)}</select>`
      + `<select id="fo_status" aria-label="Status" onchange="financeiroResumoV28()">${lmFo.options(lmFo.STATUS, f.status)}</select>`
      + `<label class="lm-inline-field" for="fo_ini">Data inicial <input id="fo_ini" type="date" value="${esc(f.ini)}"></label>`
      + `<label class="lm-inline-field" for="fo_fim">Data final <input id="fo_fim" type="date" value="${esc(f.fim)}"></label>`
      + '<button type="button" class="btn" onclick="financeiroResumoV28()">Filtrar período</button>'
      + '<button type="button" class="btn" onclick="lmFo.clearPeriod()">Limpar período</button>'
      + '</div><div class="toolbar lm-fo-actions">'
      + '<button type="button" class="btn primary" onclick="lmFo.novaConta()">Nova conta</button>'
      + '<button type="button" class="btn" onclick="financeiroOverviewAcao(\'pagar\')">Marcar como pago</button>'
      + '<button type="button" class="btn" onclick="financeiroOverviewAcao(\'editar\')">Editar</button>'
      + '<button type="button" class="btn" id="fo_excluir" onclick="financeiroOverviewAcao(\'excluir\')">Excluir</button>'
      + '<button type="button" class="btn" onclick="abrir(\'vencidas\', \'Contas vencidas\')">Vencidos</button>'
      + '<button type="button" class="btn" onclick="lmFo.recorrenteForm()">Nova recorrência</button>'
      + '<button type="button" class="btn" id="fo_gerar" onclick="financeiroGerarRecorrenciasV28()">Gerar recorrências</button>'
      + '<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório</button>'
      + `</div><div id="fo_tabela" class="lm-fo-table" onclick="lmFo.click(event)">${lmFo.table(rows)}</div>`;
  },

  table(rows) {
    const sel = String(_foSel);
    return negTable(['', 'ID', 'Tipo', 'Descrição', 'Categoria', 'Valor', 'Emissão', 'Vencimento', 'Pagamento/Baixa', 'Status'],
      rows, (c) => [String(c.id) === sel ? '●' : '○', Number(c.id), esc(c.tipo), esc(c.descricao), esc(c.categoria),
        esc(moneyBR(c.valor)), lmDateBR(lmTextOr(c.emissao, c.criado_em)), lmDateBR(c.vencimento), lmDateBR(c.data_pagamento),
        esc(c.status)]);
  },

  // The selected row shows "●" on a light blue background, every other row "○"; rows are told
  // apart by their "ID" cell. Rows drawn later (the next slice, sorting, printing) are marked as
  // they arrive.
  mark() {
    const sel = _foSel === null ? null : String(_foSel);
    for (const tr of document.querySelectorAll('#fo_tabela tbody tr:not(.lm-empty-row)')) {
      if (!tr.cells[1]) continue;
      const on = tr.cells[1].textContent.trim() === sel;
      const mark = on ? '●' : '○';
      if (tr.cells[0].textContent !== mark) tr.cells[0].textContent = mark;
      tr.classList.toggle('lm-fo-sel', on);
    }
  },

  watch() {
    const body = document.querySelector('#fo_tabela tbody');
    if (body) new MutationObserver(() => lmFo.mark()).observe(body, { childList: true });
    lmFo.mark();
  },

  click(event) {
    const tr = event.target.closest('tbody tr');
    if (!tr || tr.classList.contains('lm-empty-row') || !tr.cells[1]) return;
    const id = lmFo.id(tr.cells[1].textContent.trim());
    if (id === null) return;
    _foSel = id;
    lmFo.mark();
  },

  clearPeriod() {
    for (const id of ['fo_ini', 'fo_fim']) {
      const el = document.getElementById(id);
      if (el) el.value = '';
    }
    return financeiroResumoV28();
  },

  // A new account is a payable; saving it shows the overview again.
  novaConta() {
    _finV28Tipo = 'DESPESA';
    return contaFormV28(null);
  },

  // ---- recurring accounts ------------------------------------------------------------------

  // The form asks which side the recurrence is on; it starts on the type filtered, else on
  // payables, like "Nova conta".
  recorrenteForm() {
    lmFo.chave = crypto.randomUUID();
    const tipo = lmValue('fo_tipo') === 'RECEITA' ? 'RECEITA' : 'DESPESA';
    const competencia = lmTodaySP().slice(0, 8) + '01';
    openModal('Nova conta recorrente', '<div class="formgrid">'
      + `<div class="field span2"><label for="rec_tipo">Tipo</label><select id="rec_tipo">`
      + `<option value="DESPESA"${tipo === 'DESPESA' ? ' selected' : ''}>DESPESA (a pagar)</option>`
      + `<option value="RECEITA"${tipo === 'RECEITA' ? ' selected' : ''}>RECEITA (a receber)</option></select></div>`
      + lmField('rec_descricao', 'Descrição', '', { span: 2 })
      + lmField('rec_valor', 'Valor', '', { span: 2, attrs: ' type="number" min="0.01" step="0.01"' })
      + lmField('rec_competencia', 'Primeira competência', competencia, { span: 2, attrs: ' type="date"' })
      + lmField('rec_dia', 'Dia do vencimento', 10, { span: 2, attrs: ' type="number" min="1" max="28" step="1"' })
      + lmField('rec_periodo', 'Repetir a cada N meses', 1, { span: 2, attrs: ' type="number" min="1" step="1"' })
      + lmField('rec_categoria', 'Categoria', '', { span: 2 })
      + lmField('rec_documento', 'Documento', '', { span: 2 })
      + lmField('rec_juros', 'Juros ao dia (%)', 0, { span: 2, attrs: ' type="number" min="0" step="0.001"' })
      + lmField('rec_cobranca', 'Tipo de cobrança', '', { span: 2 })
      + '<div class="field span4"><label for="rec_observacao">Observação</label><textarea id="rec_observacao"></textarea></div>'
      + '</div>',
    '<button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
      + '<button type="button" class="btn primary" id="rec_salvar" onclick="lmFo.salvarRecorrente()">Salvar recorrência</button>');
  },

  number(id, empty) {
    const v = lmValue(id);
    return v === '' ? empty : Number(v);
  },

  recorrenteBody() {
    return {
      unidade_id: unidadeId, tipo: lmValue('rec_tipo'), descricao: lmValue('rec_descricao'), valor: lmFo.number('rec_valor', 0),
      primeira_competencia: lmValue('rec_competencia'), vencimento: '', dia_vencimento: lmFo.number('rec_dia', 10),
      periodicidade_meses: lmFo.number('rec_periodo', 1), categoria: lmValue('rec_categoria'),
      numero_documento: lmValue('rec_documento'), taxa_juros_dia: lmFo.number('rec_juros', 0),
      tipo_cobranca: lmValue('rec_cobranca'), observacao: lmValue('rec_observacao'), chave: lmFo.chave,
    };
  },

  // The service checks the definition; a refusal leaves the form open with its input.
  salvarRecorrente() {
    const body = lmFo.recorrenteBody();
    const left = lmLateCheck({ screen: false });
    return lmSubmit({
      state: lmFo, button: 'rec_salvar',
      call: async () => {
        await api('/financeiro-v28/recorrente', { method: 'POST', body: JSON.stringify(body) });
        if (left()) return;
        lmCloseModal();
        alert('Recorrência salva com sucesso.');
      },
    });
  },
};

// The interface fixes the names of the functions below.

// The finance keys of the menu: payables, receivables, the overdue list, else the overview. The
// title given is not used: each screen has its own.
async function financeiro(t, k) {
  if (k === 'pagar') return contasV28('DESPESA', 'Contas a Pagar');
  if (k === 'receber') return contasV28('RECEITA', 'Contas a Receber');
  if (k === 'vencidas') return financeiroVencidosV28();
  return financeiroResumoV28();
}

// The overview, with the filters on screen (the defaults when it is not showing). An initial
// date after the final one is refused before anything is sent, the screen left as it is.
async function financeiroResumoV28() {
  const f = lmFo.readFilters();
  if (f.ini && f.fim && f.ini > f.fim) {
    alert('A data inicial não pode ser maior que a data final.');
    return false;
  }
  let first = null;
  const drawn = await lmLoadScreen({ title: lmFo.TITLE, state: lmFo, load: () => lmFo.load(f),
    draw: (data) => { first = data; return lmFo.draw(f, data); } });
  if (drawn) lmFo.watch();
  // Not awaited: the screen is usable with the newest accounts while the rest is on its way.
  lmFo.whole = drawn && lmFo.cutTypes(f, first).length ? lmFo.rest(f, first) : Promise.resolve();
  return drawn;
}

// The actions on the selected row: 'pagar' (full settlement), 'editar', 'excluir'. The forms of
// the accounts screens find the row among their rows and act on its type.
async function financeiroOverviewAcao(a) {
  const row = _foSel === null ? null : _finOverviewRows.find((r) => String(r.id) === String(_foSel));
  if (!row) {
    alert('Selecione um lançamento.');
    return;
  }
  const id = lmFo.id(row.id);
  _finV28Tipo = _tipoNormFront(row.tipo);
  _finV28Rows = _finOverviewRows;
  if (a === 'pagar') {
    if (row.status === 'PAGO') return;
    const stale = lmLateCheck();
    let detail;
    try {
      detail = await api('/financeiro-v28/contas/' + id);
    } catch (e) {
      if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
      return;
    }
    if (!stale()) quitarContaFormV28(id, detail);
  } else if (a === 'editar') {
    await contaFormV28(id);
  } else if (a === 'excluir') {
    if (lmFo.busy || !confirm('Excluir este lançamento financeiro?')) return;
    const left = lmLateCheck();
    await lmSubmit({
      state: lmFo, button: 'fo_excluir',
      call: async () => {
        await api('/financeiro-v28/contas/' + id, { method: 'DELETE' });
        if (String(_foSel) === String(id)) _foSel = null;
        if (!left()) await financeiroResumoV28();
      },
    });
  }
}

// Generates the accounts of the unit's recurring definitions up to the date answered (today in
// Brazil, unless changed); an empty answer or cancelling sends nothing.
async function financeiroGerarRecorrenciasV28() {
  if (lmFo.busy) return;
  const answer = prompt('Gerar lançamentos até (AAAA-MM-DD):', lmTodaySP());
  const limite = answer === null ? '' : String(answer).trim();
  if (!limite) return;
  const left = lmLateCheck();
  await lmSubmit({
    state: lmFo, button: 'fo_gerar',
    call: async () => {
      const r = await api('/financeiro-v28/recorrencias/gerar' + lmFo.query({ data_limite: limite }), { method: 'POST' });
      const n = Number(r && r.quantidade);
      alert(`${Number.isFinite(n) ? n : 0} lançamento(s) recorrente(s) gerado(s).`);
      if (!left()) await financeiroResumoV28();
    },
  });
}

// ---- overdue list --------------------------------------------------------------------------

const lmVenc = {
  TITLE: 'Contas vencidas',
  seq: 0,

  // Open or partly settled, with a due date before today in Brazil. An account without a due
  // date is never overdue.
  overdue(rows, today) {
    return lmFo.rows(rows).filter((c) => (c.status === 'ABERTO' || c.status === 'PARCIAL')
      && lmTextOr(c.vencimento, '') !== '' && String(c.vencimento).slice(0, 10) < today);
  },

  draw(rows) {
    return head(lmVenc.TITLE)
      + '<div class="toolbar lm-venc-actions">'
      + '<button type="button" class="btn" onclick="abrir(\'financeiro\', \'Resumo financeiro\')">Voltar ao Financeiro</button>'
      + '<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório</button>'
      + `</div><div id="venc_lista">${negTable(['Tipo', 'Descrição', 'Valor', 'Vencimento'],
        rows.map((c) => [esc(c.tipo), esc(c.descricao), esc(moneyBR(c.valor)), esc(c.vencimento)]))}</div>`;
  },
};

// The overdue accounts of the unit, receivables first. A failed read leaves the screen as it was.
async function financeiroVencidosV28() {
  lmVenc.seq++;
  const stale = lmLateCheck({ counter: () => lmVenc.seq });
  const list = (tipo) => api('/financeiro-v28/contas' + lmFo.query({ tipo }));
  let receitas, despesas;
  try {
    [receitas, despesas] = await Promise.all([list('RECEITA'), list('DESPESA')]);
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return false;
  }
  if (stale()) return false;
  const today = lmTodaySP();
  document.getElementById('conteudo').innerHTML = lmVenc.draw(lmVenc.overdue(receitas, today).concat(lmVenc.overdue(despesas, today)));
  return true;
}

lmScreen({ key: 'financeiro', perm: 'financeiro_ver', icon: 'wallet', draw: 'financeiro', args: (title, key) => [title, key],
  places: [
    ['Cadastros', 'Ferramentas', 'Contas financeiras', 20],
    ['Financeiro', 'Gestão Financeira', 'Resumo financeiro', 20],
  ] });
lmScreen({ key: 'receber', perm: 'financeiro_ver', icon: 'wallet', draw: 'financeiro', args: (title, key) => [title, key],
  places: [
    ['Vendas', 'Serviços', 'Cobranças / Contas a receber', 30],
    ['Financeiro', 'Gestão Financeira', 'Contas a receber', 40],
  ] });
lmScreen({ key: 'pagar', perm: 'financeiro_ver', icon: 'wallet', draw: 'financeiro', args: (title, key) => [title, key],
  places: [['Financeiro', 'Gestão Financeira', 'Contas a pagar', 30]] });
lmScreen({ key: 'vencidas', perm: 'financeiro_ver', icon: 'alert', draw: 'financeiro', args: (title, key) => [title, key],
  places: [['Financeiro', 'Ferramentas Financeiras', 'Contas vencidas', 10]] });
