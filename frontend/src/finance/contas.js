// Payables and receivables: the list of one type under its four totals, the row actions, and the
// account with its settlements. Balances, interest, installments and every status move are the
// cloud service's; the screens show two values of their own, the situation label and the amount
// already settled. The forms are in contas-forms.js.

// The interface fixes the four state names below; the finance overview sets the first two before
// it opens this screen's forms for its own rows.
let _finV28Tipo = 'RECEITA';  // the current type: RECEITA (receivables) or DESPESA (payables)
let _finV28Rows = [];         // the rows of the last list loaded, where the forms find an account
let _finClientes = [];        // loaded when the account form opens
let _finFornecedores = [];

// The interface fixes this name. Older accounts carry RECEBER and PAGAR for RECEITA and DESPESA.
function _tipoNormFront(t) {
  const tipo = String(t ?? '').toUpperCase();
  return tipo === 'RECEBER' ? 'RECEITA' : tipo === 'PAGAR' ? 'DESPESA' : tipo;
}

const lmContas = {
  STATUS: ['TODOS', 'ABERTO', 'PARCIAL', 'PAGO', 'CANCELADO'],
  ACTIONS: [['quitar', 'Baixa total'], ['parcial', 'Baixa parcial'], ['cancelar', 'Cancelar conta'], ['edit', 'Editar'], ['det', 'Detalhes / Baixas']],
  titulo: '',       // the title the list was last shown under
  ticked: new Set(),  // ids (as text) of the ticked rows of the list on screen
  seq: 0,           // advanced by every load of the list or the detail, so older answers are dropped
  busy: false,      // a write of these screens is under way
  whole: null,      // the promise of the whole list after its first rows (lmListRest)

  receivable(tipo) {
    return _tipoNormFront(tipo) === 'RECEITA';
  },

  titleOf(tipo) {
    return lmContas.receivable(tipo) ? 'Contas a Receber' : 'Contas a Pagar';
  },

  // Ids become part of onclick handlers: only whole numbers are written there.
  id(value) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? String(n) : 'null';
  },

  find(id) {
    return _finV28Rows.find((r) => String(r.id) === String(id)) || null;
  },

  date10(value) {
    return value === null || value === undefined ? '' : String(value).slice(0, 10);
  },

  // The list's "Situação": the first rule that matches wins. Today is the São Paulo calendar
  // day: the UTC date is already tomorrow from 21:00 in Brazil, which would show an account due
  // today as late every evening.
  situacao(row, today = lmTodaySP()) {
    const status = String(row.status ?? '').toUpperCase();
    if (status === 'CANCELADO') return 'Cancelada';
    if (status === 'PAGO') return lmContas.receivable(row.tipo ?? _finV28Tipo) ? 'Recebida' : 'Paga';
    if (status === 'PARCIAL') return 'Baixa parcial';
    const due = lmContas.date10(row.vencimento);
    if (due && due < today) return 'Atrasada';
    return 'Em aberto';
  },

  // The counterpart of a row or an account: the linked contact's name, else the stored names.
  pessoa(conta) {
    return conta.contraparte || conta.fornecedor_nome || conta.cliente_nome || '';
  },

  // The filters on screen, when the list is showing.
  filters() {
    const status = document.getElementById('fv_status');
    return { busca: lmValue('fv_busca'), status: status ? status.value : 'TODOS' };
  },

  listPath(tipo, f) {
    return `/financeiro-v28/contas?unidade_id=${encodeURIComponent(unidadeId ?? '')}&tipo=${encodeURIComponent(tipo)}`
      + `&status=${encodeURIComponent(f.status)}&busca=${encodeURIComponent(f.busca)}`;
  },

  // The first rows only: the whole list follows (rest).
  async load(tipo, f) {
    const [rows, resumo] = await Promise.all([
      api(lmContas.listPath(tipo, f) + '&limite=' + LM_TABLE_SLICE),
      api(`/financeiro-v28/resumo?unidade_id=${encodeURIComponent(unidadeId ?? '')}&tipo=${encodeURIComponent(tipo)}`),
    ]);
    return { rows, resumo: resumo && typeof resumo === 'object' ? resumo : {} };
  },

  // The whole list in place of its first rows, the ticked ones still ticked.
  rest(tipo, f) {
    const rec = lmContas.receivable(tipo);
    const stale = lmLateCheck({ counter: () => lmContas.seq, element: 'fv_lista' });
    return lmListRest('fv_lista', stale, () => api(lmContas.listPath(tipo, f)), (rows) => {
      _finV28Rows = Array.isArray(rows) ? rows.filter((r) => r && typeof r === 'object') : [];
      document.getElementById('fv_lista').innerHTML = lmContas.table(rec, lmTodaySP());
    });
  },

  card(value, tone) {
    return `<span class="lm-fin-${tone}">${esc(moneyBR(value))}</span>`;
  },

  draw(tipo, f, { rows, resumo }) {
    _finV28Rows = Array.isArray(rows) ? rows.filter((r) => r && typeof r === 'object') : [];
    lmContas.ticked = new Set();
    const rec = lmContas.receivable(tipo);
    const today = lmTodaySP();
    const status = lmContas.STATUS.includes(f.status) ? f.status : 'TODOS';
    return `<p class="screen-note lm-fin-sub">Controle profissional de ${rec ? 'clientes e recebimentos' : 'fornecedores e pagamentos'}, vencimentos, parcelas e baixas.</p>`
      + negCards([['Em aberto', lmContas.card(resumo.aberto, 'blue')], ['Vencido', lmContas.card(resumo.vencido, 'red')],
        ['A vencer', lmContas.card(resumo.a_vencer, 'orange')], ['Pago/Recebido', lmContas.card(resumo.pago, 'green')]])
      + '<div class="toolbar lm-fin-filters">'
      + `<input id="fv_busca" type="search" aria-label="Buscar contas" placeholder="Buscar por ${rec ? 'cliente' : 'fornecedor'}, descrição, documento ou vencimento"`
      + ` value="${esc(f.busca)}" onkeydown="if (event.key === 'Enter') lmContas.reload()">`
      + '<button type="button" class="btn" onclick="lmContas.reload()">Buscar</button>'
      + '<select id="fv_status" aria-label="Status" onchange="lmContas.reload()">'
      + lmContas.STATUS.map((s) => `<option value="${s}"${s === status ? ' selected' : ''}>${s}</option>`).join('') + '</select>'
      + '</div><div class="toolbar lm-fin-actions">'
      + '<button type="button" class="btn primary" onclick="contaFormV28(null)">Nova conta</button>'
      + '<button type="button" class="btn" onclick="contaParceladaFormV28()">Nova parcelada</button>'
      + lmContas.ACTIONS.map(([a, label]) => `<button type="button" class="btn" onclick="contaAcaoV28('${a}')">${label}</button>`).join('')
      + '<button type="button" class="btn" id="lm-fin-multi" onclick="lmContas.quitarSelecionadas()">Quitar selecionadas</button>'
      + '<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório</button>'
      + `</div><div class="lm-fin-list" id="fv_lista">${lmContas.table(rec, today)}</div>`;
  },

  table(rec, today) {
    return negTable(['', 'ID', rec ? 'Cliente' : 'Fornecedor', 'Documento', 'Descrição', 'Valor', 'Emissão', 'Vencimento', 'Categoria', 'Pagamento', 'Situação'],
      _finV28Rows, (r) => {
        const n = lmContas.id(r.id);
        const pessoa = r.contraparte ? `<strong>${esc(r.contraparte)}</strong>` : '-';
        const ticked = lmContas.ticked.has(n) ? ' checked' : '';
        return [`<input type="checkbox" class="lm-fin-tick" aria-label="Selecionar conta #${n}"${ticked} onchange="lmContas.tick(${n}, this.checked)">`,
          Number(r.id), pessoa, esc(r.numero_documento), esc(r.descricao), moneyBR(r.valor), lmDateBR(r.emissao), lmDateBR(r.vencimento),
          esc(r.categoria), esc(r.forma_pagamento || r.tipo_cobranca), `<strong>${esc(lmContas.situacao(r, today))}</strong>`];
      });
  },

  tick(id, on) {
    if (on) lmContas.ticked.add(String(id));
    else lmContas.ticked.delete(String(id));
  },

  // The first ticked row in the order the service listed them.
  selected() {
    return _finV28Rows.find((r) => lmContas.ticked.has(String(r.id))) || null;
  },

  // Every ticked account settled in full, without interest or discount, all or none. No key
  // is needed: once settled, a repeated request is refused for accounts already paid.
  quitarSelecionadas() {
    const ids = _finV28Rows.filter((r) => lmContas.ticked.has(String(r.id))).map((r) => Number(r.id));
    if (!ids.length) {
      alert('Selecione uma ou mais contas.');
      return;
    }
    if (lmContas.busy || !confirm('Quitar ' + ids.length + ' conta(s) selecionada(s)?')) return;
    return lmContas.write({
      button: 'lm-fin-multi',
      call: () => api('/financeiro-v28/quitar-multiplas', { method: 'POST', body: JSON.stringify({ ids }) }),
      after: (answer) => {
        alert(`${answer && answer.quantidade} conta(s) quitada(s).`);
        return lmContas.reload();
      },
    });
  },

  // The list again with the filters on screen, under the title it was shown with.
  reload() {
    return contasV28(_finV28Tipo, lmContas.titulo);
  },

  // The account detail, read before a settlement form opens and by the detail view.
  readDetail(id) {
    return api('/financeiro-v28/contas/' + lmContas.id(id));
  },

  // A write of these screens: one at a time, failures notified with the form left open. after(answer)
  // runs only while the user is still where the write started.
  write({ button, call, after }) {
    const left = lmLateCheck();
    return lmSubmit({
      state: lmContas,
      button,
      call: async () => {
        const answer = await call();
        if (!left()) await after(answer);
      },
    });
  },

  detailHtml(id, d) {
    const c = d && typeof d.conta === 'object' && d.conta ? d.conta : {};
    const baixas = d && Array.isArray(d.baixas) ? d.baixas.filter((b) => b && typeof b === 'object') : [];
    const rec = lmContas.receivable(c.tipo);
    const text = (v) => esc(lmTextOr(v, '-'));
    const pct = (v, places) => esc(Number(v || 0).toFixed(places)) + '%';
    const item = (label, value) => `<div><span class="subtle">${label}</span> ${value}</div>`;
    return '<div class="actionbar no-print">'
      + `<button type="button" class="btn" onclick="contasV28('${rec ? 'RECEITA' : 'DESPESA'}', '${lmContas.titleOf(c.tipo)}')">Voltar</button>`
      + (baixas.length ? `<button type="button" class="btn primary" onclick="imprimirReciboFinanceiroV28(${lmContas.id(id)})">Imprimir recibo</button>` : '')
      + '</div><div class="lm-panel lm-fin-detail">'
      + `<h2>${esc(c.descricao)}</h2>`
      + '<div class="lm-fin-facts">'
      + item(rec ? 'Cliente:' : 'Fornecedor:', text(c.contraparte)) + item('Documento:', text(c.numero_documento))
      + item('Emissão:', lmDateBR(c.emissao)) + item('Competência:', lmDateBR(c.competencia)) + item('Vencimento:', lmDateBR(c.vencimento))
      + item('Valor:', esc(moneyBR(c.valor))) + item('Status:', text(c.status)) + item('Forma:', text(c.forma_pagamento))
      + item('Cobrança:', text(c.tipo_cobranca)) + item('Categoria:', text(c.categoria)) + item('Juros/dia:', pct(c.taxa_juros_dia, 3))
      + item('Multa:', pct(c.multa_percentual, 2)) + item('Observação:', text(c.observacao))
      + '</div></div><h3>Baixas</h3>'
      + negTable(['Data baixa', 'Principal', 'Juros', 'Desconto', 'Pago', 'Usuário'],
        baixas.map((b) => [lmDateBR(b.pago_em), moneyBR(b.principal_baixado), moneyBR(b.juros), moneyBR(b.desconto), moneyBR(b.valor_pago), esc(b.usuario_nome)]));
  },
};

// The interface fixes the names of the functions below.

async function contasV28(tipo, titulo) {
  _finV28Tipo = _tipoNormFront(tipo);
  const t = _finV28Tipo;
  lmContas.titulo = titulo || lmContas.titleOf(t);
  const f = document.getElementById('fv_busca') ? lmContas.filters() : { busca: '', status: 'TODOS' };
  let cut = false;
  const drawn = await lmLoadScreen({ title: lmContas.titulo, state: lmContas, load: () => lmContas.load(t, f),
    draw: (data) => { cut = lmListCut(data.rows); return lmContas.draw(t, f, data); } });
  // Not awaited: the screen is usable with its first rows while the rest is on its way.
  lmContas.whole = drawn && cut ? lmContas.rest(t, f) : Promise.resolve();
  return drawn;
}

async function contaAcaoV28(a) {
  const row = lmContas.selected();
  if (!row) {
    alert('Selecione uma conta.');
    return;
  }
  const id = row.id;
  if (a === 'edit') return contaFormV28(id);
  if (a === 'det') return detalhesContaV28(id);
  if (a === 'cancelar') {
    if (lmContas.busy || !confirm('Cancelar esta conta? O lançamento ficará no histórico como CANCELADO.')) return;
    return lmContas.write({
      call: () => api(`/financeiro-v28/contas/${lmContas.id(id)}/cancelar`, { method: 'POST' }),
      after: () => lmContas.reload(),
    });
  }
  if (a === 'parcial' || a === 'quitar') {
    const stale = lmLateCheck();
    let d;
    try {
      d = await lmContas.readDetail(id);
    } catch (e) {
      if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
      return;
    }
    if (stale()) return;
    return a === 'parcial' ? baixaParcialFormV28(id, d) : quitarContaFormV28(id, d);
  }
}

async function detalhesContaV28(id) {
  return lmLoadScreen({ title: 'Conta #' + lmContas.id(id), state: lmContas, load: () => lmContas.readDetail(id), draw: (d) => lmContas.detailHtml(id, d) });
}

// The keys pagar and receber open these lists through the finance dispatcher (financeiro.js).
