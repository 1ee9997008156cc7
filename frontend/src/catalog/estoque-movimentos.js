// Movement journal ("Movimentações de Estoque"): the unit's stock movements as the cloud service
// records them, filtered there. The file also holds what the four stock screens share (lmStock).

// Shared by the stock screens: the unit's warehouses, query texts, quantities and money in cents.
const lmStock = {
  // The unit's warehouses for the selectors.
  depositos() {
    return api('/depositos?unidade_id=' + encodeURIComponent(unidadeId));
  },

  // A query string of the current unit and the given parameters, every value URL-encoded.
  query(params) {
    const parts = [['unidade_id', unidadeId], ...Object.entries(params)]
      .filter(([, v]) => v !== undefined)
      .map(([k, v]) => k + '=' + encodeURIComponent(v ?? ''));
    return '?' + parts.join('&');
  },

  // A quantity or an amount as the service sends it; anything else counts as 0.
  number(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  },

  // Money summed in whole cents, so a column of amounts adds up as it reads.
  cents(value) {
    return Math.round(lmStock.number(value) * 100);
  },

  // Quantities carry up to three decimals: they are compared and subtracted in thousandths.
  thousandths(value) {
    return Math.round(lmStock.number(value) * 1000);
  },

  rows(list) {
    return Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
  },

  // The search box, warehouse selector ("Todos os depósitos" = all), "Buscar" and "Imprimir
  // relatório" of the critical stock and valuation screens; ids start with prefix.
  toolbar(prefix, depositos, reload) {
    return `<div class="toolbar lm-stock-toolbar">
        <input id="${prefix}_busca" placeholder="Buscar produto ou código" aria-label="Buscar produto ou código">
        <select id="${prefix}_deposito" aria-label="Depósito">${opt(lmStock.rows(depositos), '', 'Todos os depósitos')}</select>
        <button type="button" class="btn primary" onclick="${reload}()">Buscar</button>
        <button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório</button>
      </div>
      <div id="${prefix}_lista"></div>`;
  },

  // Reloads a stock list into the element listId with the screen's filters; the warehouse goes
  // only when one is chosen. A reload that failed keeps the table already shown and notifies
  // why; an answer that comes after a newer reload, or after the user left, is dropped.
  async reload({ state, listId, path, params, deposito, render }) {
    if (!document.getElementById(listId)) return;
    if (deposito) params.deposito_id = deposito;
    state.loadSeq++;
    const stale = lmLateCheck({ counter: () => state.loadSeq, element: listId });
    let answer;
    try {
      answer = await api(path + lmStock.query(params));
    } catch (e) {
      if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
      return;
    }
    if (!stale()) document.getElementById(listId).innerHTML = render(answer);
  },
};

const lmMov = {
  seq: 0,       // screen loads
  loadSeq: 0,   // journal reloads
  depositos: [],
  origens: [],

  draw(depositos, origens) {
    lmMov.depositos = lmStock.rows(depositos);
    lmMov.origens = (Array.isArray(origens) ? origens : []).filter((o) => typeof o === 'string');
    const origins = ['TODAS', ...lmMov.origens].map((o) => `<option value="${esc(o)}">${esc(o)}</option>`).join('');
    return `<div class="toolbar lm-stock-toolbar">
        <input id="mov_busca" placeholder="Buscar produto, código ou origem" aria-label="Buscar produto, código ou origem">
        <select id="mov_tipo" aria-label="Tipo"><option>TODOS</option><option>ENTRADA</option><option>SAIDA</option></select>
        <select id="mov_origem" aria-label="Origem">${origins}</select>
        <select id="mov_deposito" aria-label="Depósito">${opt(lmMov.depositos, '', 'Todos os depósitos')}</select>
        <label class="lm-inline-field" for="mov_ini">De <input id="mov_ini" type="date"></label>
        <label class="lm-inline-field" for="mov_fim">Até <input id="mov_fim" type="date"></label>
        <button type="button" class="btn primary" onclick="carregarMovEstoqueV28()">Buscar</button>
        <button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório</button>
      </div>
      <div id="mov_lista"></div>`;
  },

  table(list) {
    const rows = lmStock.rows(list);
    return `<p class="subtle lm-stock-count" id="mov_total">${esc(rows.length + ' movimentação(ões)')}</p>`
      + negTable(['ID', 'Data', 'Produto', 'Código', 'Tipo', 'Qtd.', 'Origem', 'Depósito', 'Ref.'], rows.map((r) => [
        lmStock.number(r.id), esc(r.criado_em), esc(r.produto), esc(r.codigo), esc(r.tipo), lmStock.number(r.quantidade),
        esc(r.origem), esc(r.deposito_nome), r.referencia_id === null || r.referencia_id === undefined ? '' : esc(r.referencia_id),
      ]));
  },
};

// The interface fixes this name.
async function estoque(titulo) {
  const drawn = await lmLoadScreen({
    title: 'Movimentações de Estoque', state: lmMov,
    load: () => Promise.all([lmStock.depositos(), api('/estoque-v28/origens' + lmStock.query({}))]),
    draw: ([depositos, origens]) => lmMov.draw(depositos, origens),
  });
  if (drawn) await carregarMovEstoqueV28();
}

// The interface fixes this name. Sends the filters as they stand: TODOS and TODAS are values the
// service reads, empty dates mean no bound, and the warehouse goes only when one is chosen.
async function carregarMovEstoqueV28() {
  if (!document.getElementById('mov_lista')) return;  // the filters below are read from the screen
  await lmStock.reload({
    state: lmMov, listId: 'mov_lista', path: '/estoque-v28/movimentos', deposito: lmValue('mov_deposito'),
    params: {
      busca: lmValue('mov_busca'), tipo: lmValue('mov_tipo'), origem: document.getElementById('mov_origem').value,
      data_ini: lmValue('mov_ini'), data_fim: lmValue('mov_fim'),
    },
    render: lmMov.table,
  });
}

lmScreen({ key: 'estoque', perm: 'produtos_ver', icon: 'transfer', module: 'estoque', draw: 'estoque',
  places: [
    ['Cadastros', 'Ferramentas', 'Movimentações de estoque', 10],
    ['Vendas', 'Logística', 'Movimentações de estoque', 10],
    ['Estoque', 'Estoque', 'Lançamentos / Movimentações de estoque', 20],
  ] });
