// Customers and suppliers: one pair of screens drawn by the same code for both kinds of contact.
// The list (all contacts of the kind, inactive ones too) with its search and single selection,
// the contact's sales or purchases and its commercial and financial statement. The four-tab
// form and its save are in contatos-form.js; copies start in shell/duplicate.js.
// The kind travels as the text 'clientes' or 'fornecedores', the first segment of its paths.

// The interface fixes these names: the rows last listed for each kind; the selected row carries
// the flag _sel (at most one per list).
let _v28Clientes = [];
let _v28Fornecedores = [];

// The screens' state and helpers, shared with contatos-form.js.
const lmContato = {
  KINDS: {
    clientes: {
      title: 'Clientes', noun: 'cliente', column: 'Cliente', novo: 'Novo cliente', search: 'clientesBuscarV28',
      placeholder: 'Digite nome, iniciais, CPF/CNPJ ou telefone',
      history: { button: 'Vendas', heading: 'Vendas - ', path: 'vendas', report: 'vendas', date: 'vendido_em' },
    },
    fornecedores: {
      title: 'Fornecedores', noun: 'fornecedor', column: 'Fornecedor', novo: 'Novo fornecedor', search: 'fornecedoresBuscarV28',
      placeholder: 'Digite nome, iniciais, CNPJ ou telefone',
      history: { button: 'Compras', heading: 'Compras - ', path: 'compras', report: 'compras', date: 'comprado_em' },
    },
  },
  seq: 0,        // advanced by every load of a list, search, history or statement
  extratoSeq: 0, // advanced by every statement load, so an older one answering late is dropped

  kind(kind) {
    return Object.prototype.hasOwnProperty.call(lmContato.KINDS, kind) ? lmContato.KINDS[kind] : null;
  },

  rows(kind) {
    return kind === 'fornecedores' ? _v28Fornecedores : _v28Clientes;
  },

  setRows(kind, rows) {
    const list = Array.isArray(rows) ? rows.filter((r) => r && typeof r === 'object') : [];
    if (kind === 'fornecedores') _v28Fornecedores = list;
    else _v28Clientes = list;
    return list;
  },

  // Ids become part of onclick handlers and paths: only whole numbers are written there.
  id(value) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? String(n) : 'null';
  },

  listPath(kind, busca) {
    return `/${kind}-v28?mostrar_inativos=true` + (busca ? '&busca=' + encodeURIComponent(busca) : '');
  },

  // A record number as a table cell: a number sorts as one.
  idCell(value) {
    const n = Number(value);
    return value !== null && value !== '' && Number.isSafeInteger(n) ? n : esc(value);
  },

  // A whole-cent sum of amounts in reais.
  cents(value) {
    const n = Number(value);
    return Number.isFinite(n) ? Math.round(n * 100) : 0;
  },

  // The list screen: toolbar, then the table in its own box so a search redraws only the table.
  draw(kind, rows) {
    const k = lmContato.kind(kind);
    lmContato.setRows(kind, rows);
    const act = (action, label) => `<button type="button" class="btn" onclick="contatoAcaoSelecionadoV28('${kind}', '${action}')">${label}</button>`;
    return '<div class="toolbar lm-ct-toolbar">'
      + `<input id="lm-ct-busca" type="search" aria-label="Buscar ${esc(k.title.toLowerCase())}" placeholder="${esc(k.placeholder)}"`
      + ` onkeydown="if (event.key === 'Enter') ${k.search}()">`
      + `<button type="button" class="btn" onclick="${k.search}()">Buscar</button>`
      + `<button type="button" class="btn primary" onclick="contatoFormV28('${kind}', null)">${k.novo}</button>`
      + act('edit', 'Editar')
      + (lmCanDuplicate(kind) ? `<button type="button" class="btn" onclick="lmDuplicateContact('${kind}')">Duplicar cadastro</button>` : '')
      + act('hist', k.history.button) + act('extrato', 'Extrato')
      + '<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir lista</button>'
      + `</div><div id="lm-ct-lista" class="lm-ct-list" data-lm-kind="${kind}">${contatoTabelaV28(kind, lmContato.rows(kind))}</div>`;
  },

  // The row of list position i as drawn, if it is: its mark, highlight and state for readers.
  mark(kind, i, on) {
    const box = document.getElementById('lm-ct-lista');
    const tr = box && box.dataset.lmKind === kind ? box.querySelector(`tbody tr[data-lm-row="${i}"]`) : null;
    if (!tr) return;
    tr.cells[0].textContent = on ? '●' : '○';
    tr.classList.toggle('lm-selected', on);
    tr.setAttribute('aria-selected', on ? 'true' : 'false');
  },

  redraw(kind) {
    const box = document.getElementById('lm-ct-lista');
    if (box && box.dataset.lmKind === kind) box.innerHTML = contatoTabelaV28(kind, lmContato.rows(kind));
  },

  open(kind) {
    const k = lmContato.kind(kind);
    return lmLoadScreen({
      title: k.title, state: lmContato,
      load: () => api(lmContato.listPath(kind, '')),
      draw: (rows) => lmContato.draw(kind, rows),
    });
  },

  // The search replaces the table; the selection goes with the rows it was on. A failed search
  // leaves the table as it was.
  async search(kind) {
    const box = document.getElementById('lm-ct-lista');
    if (!box || box.dataset.lmKind !== kind) return;
    lmContato.seq++;
    const stale = lmLateCheck({ counter: () => lmContato.seq, element: 'lm-ct-lista' });
    let rows;
    try {
      rows = await api(lmContato.listPath(kind, lmValue('lm-ct-busca')));
    } catch (e) {
      if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
      return;
    }
    if (stale()) return;
    lmContato.setRows(kind, rows);
    lmContato.redraw(kind);
  },

  // A screen of the selected contact (history, statement) leads back to a fresh list.
  back(kind) {
    return window[kind]();
  },

  backButton(kind) {
    return `<button type="button" class="btn" onclick="lmContato.back('${kind}')">Voltar</button>`;
  },

  historyRow(kind, r) {
    const h = lmContato.kind(kind).history;
    const cells = [lmContato.idCell(r.id), lmDateBR(r[h.date])];
    if (kind === 'fornecedores') cells.push(esc(r.documento));
    return cells.concat([moneyBR(r.total), esc(r.forma_pagamento), esc(r.status), esc(r.unidade)]);
  },

  statementTable(answer) {
    const linhas = answer && Array.isArray(answer.linhas) ? answer.linhas.filter((r) => r && typeof r === 'object') : [];
    const resumo = (answer && answer.resumo) || {};
    return negTable(['ID', 'Lançamento', 'Documento', 'Parcela', 'Descrição', 'Valor', 'Vencimento', 'Status', 'Loja'],
      linhas.map((r) => [lmContato.idCell(r.id), esc(String(r.criado_em ?? '').slice(0, 10)),
        esc(r.numero_documento), esc(r.parcela), esc(r.descricao), moneyBR(r.valor), lmDateBR(r.vencimento), esc(r.status), esc(r.unidade)]))
      + `<p class="lm-ct-total">Em aberto: ${moneyBR(resumo.aberto)} | Vencido: ${moneyBR(resumo.vencido)} | Quitado: ${moneyBR(resumo.pago)}</p>`;
  },

  statementPath(kind, id, de, ate) {
    return `/${kind}-v28/${lmContato.id(id)}/extrato?data_ini=${encodeURIComponent(de)}&data_fim=${encodeURIComponent(ate)}`;
  },
};

// The interface fixes the names of the functions below.

// The title given by the menu is not shown: the heading is always the kind's own word.
function clientes(titulo) {
  return lmContato.open('clientes');
}

function fornecedores(titulo) {
  return lmContato.open('fornecedores');
}

function clientesBuscarV28() {
  return lmContato.search('clientes');
}

function fornecedoresBuscarV28() {
  return lmContato.search('fornecedores');
}

// The list's table: a compact one, every row a selection target. A long list draws a slice at a
// time (the kit's "Mostrar mais"); rows drawn later show the selection as it stands then.
function contatoTabelaV28(kind, rows) {
  const k = lmContato.kind(kind);
  const list = Array.isArray(rows) ? rows : [];
  const headers = ['', 'ID', k.column, 'Documento', 'Telefone', 'Celular', 'E-mail', 'Cidade']
    .concat(kind === 'clientes' ? ['Limite', 'Vendedor'] : ['Pagamento'], ['Ativo']);
  const number = (h) => h === 'ID' || h === 'Limite';
  const rowHtml = (r, i) => {
    const cells = [r._sel ? '●' : '○', esc(r.id), esc(r.nome), esc(r.documento), esc(r.telefone), esc(r.celular), esc(r.email), esc(r.cidade)];
    if (kind === 'clientes') cells.push(r.credito_ilimitado ? 'Ilimitado' : moneyBR(r.limite_credito), esc(r.vendedor));
    else cells.push(esc(r.condicao_pagamento));
    cells.push(lmStatusBadge(r.ativo === false || r.ativo === 0 ? 'NÃO' : 'SIM'));
    return `<tr class="lm-clickable${r._sel ? ' lm-selected' : ''}" aria-selected="${r._sel ? 'true' : 'false'}" data-lm-row="${i}"`
      + ` onclick="contatoSelecionarV28('${kind}', ${i})">`
      + cells.map((c, j) => `<td${j === 0 ? ' class="lm-ct-mark"' : number(headers[j]) ? ' class="lm-number"' : ''}>${c}</td>`).join('') + '</tr>';
  };
  const st = list.length > LM_TABLE_SLICE ? lmTableSliced(list, rowHtml) : null;
  const drawn = st ? list.slice(0, st.shown) : list;
  return '<div class="lm-tablewrap lm-data-table" tabindex="0" role="region" aria-label="Tabela de dados com rolagem horizontal">'
    + `<table class="neg-table lm-ct-table"${st ? ` data-lm-table="${st.id}"` : ''}><caption>${list.length} registros</caption><thead><tr>`
    + headers.map((h, j) => `<th scope="col"${j === 0 ? ' aria-label="Seleção"' : number(h) ? ' class="lm-number"' : ''}>${esc(h)}</th>`).join('')
    + `</tr></thead><tbody>${drawn.map(rowHtml).join('')}</tbody></table></div>` + lmTableMoreHtml(st);
}

// Only the rows whose mark changes are touched: redrawing thousands of rows per click takes the
// page a second.
function contatoSelecionarV28(kind, index) {
  const n = Number(index);
  lmContato.rows(kind).forEach((r, i) => {
    const on = i === n;
    if (Boolean(r._sel) !== on) lmContato.mark(kind, i, on);
    r._sel = on;
  });
}

function contatoEscolhidoV28(kind) {
  return lmContato.rows(kind).find((r) => r._sel) || null;
}

function contatoAcaoSelecionadoV28(kind, action) {
  const k = lmContato.kind(kind);
  const record = contatoEscolhidoV28(kind);
  if (!record) {
    alert('Selecione um ' + k.noun + '.');
    return;
  }
  if (action === 'edit') return contatoFormV28(kind, record.id);
  if (action === 'hist') return contatoHistoricoV28(kind, record);
  if (action === 'extrato') return contatoExtratoV28(kind, record);
}

// Sales of a customer or purchases from a supplier. A failed load leaves the list on screen.
async function contatoHistoricoV28(kind, record) {
  const k = lmContato.kind(kind);
  const h = k.history;
  lmContato.seq++;
  const stale = lmLateCheck({ counter: () => lmContato.seq });
  let rows;
  try {
    rows = await api(`/${kind}-v28/${lmContato.id(record.id)}/${h.path}`);
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (stale()) return;
  rows = Array.isArray(rows) ? rows.filter((r) => r && typeof r === 'object') : [];
  const total = rows.reduce((sum, r) => sum + lmContato.cents(r.total), 0) / 100;
  const headers = kind === 'clientes' ? ['Venda', 'Data', 'Total', 'Pagamento', 'Status', 'Loja']
    : ['Compra', 'Data', 'Documento', 'Total', 'Pagamento', 'Status', 'Loja'];
  document.getElementById('conteudo').innerHTML = head(h.heading + (record.nome ?? ''))
    + `<div class="toolbar">${lmContato.backButton(kind)}`
    + `<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório de ${h.report}</button></div>`
    + `<div class="lm-ct-history">${negTable(headers, rows.map((r) => lmContato.historyRow(kind, r)))}`
    + `<p class="lm-ct-total">TOTAL COMPRADO: ${moneyBR(total)}</p></div>`;
}

// The statement screen, drawn once its first load (both dates empty) has answered; a failed
// first load leaves the list on screen.
async function contatoExtratoV28(kind, record) {
  lmContato.seq++;
  lmContato.extratoSeq++;
  const stale = lmLateCheck({ counter: () => lmContato.seq });
  let answer;
  try {
    answer = await api(lmContato.statementPath(kind, record.id, '', ''));
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (stale()) return;
  const id = lmContato.id(record.id);
  document.getElementById('conteudo').innerHTML = head('Extrato comercial e financeiro: ' + (record.nome ?? ''))
    + '<div class="toolbar lm-ct-toolbar">'
    + '<label class="lm-inline-field" for="lm-ct-de">De <input type="date" id="lm-ct-de"></label>'
    + '<label class="lm-inline-field" for="lm-ct-ate">Até <input type="date" id="lm-ct-ate"></label>'
    + `<button type="button" class="btn primary" onclick="carregarExtratoContatoV28('${kind}', ${id})">Atualizar</button>`
    + '<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir extrato</button>'
    + lmContato.backButton(kind) + '</div>'
    + `<div id="lm-ct-extrato" class="lm-ct-history">${lmContato.statementTable(answer)}</div>`;
}

// Loads the statement again with the dates as they stand (an empty field is sent empty). A
// failed load leaves the table as it was.
async function carregarExtratoContatoV28(kind, id) {
  if (!document.getElementById('lm-ct-extrato')) return;
  lmContato.extratoSeq++;
  const stale = lmLateCheck({ counter: () => lmContato.extratoSeq, element: 'lm-ct-extrato' });
  let answer;
  try {
    answer = await api(lmContato.statementPath(kind, id, lmValue('lm-ct-de'), lmValue('lm-ct-ate')));
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (stale()) return;
  document.getElementById('lm-ct-extrato').innerHTML = lmContato.statementTable(answer);
}

lmScreen({ key: 'clientes', perm: 'clientes_ver', icon: 'users', draw: 'clientes',
  places: [
    ['Cadastros', 'Cadastros', 'Clientes', 20],
    ['Vendas', 'Serviços', 'Clientes', 20],
  ] });
lmScreen({ key: 'fornecedores', perm: 'fornecedores_ver', icon: 'store', draw: 'fornecedores',
  places: [
    ['Cadastros', 'Cadastros', 'Fornecedores', 40],
    ['Estoque', 'Compras', 'Fornecedores', 50],
  ] });
