// Inventory count ("Inventário / Conferência de Estoque"): the counted quantities are typed here
// per warehouse and product; finalising sends the counted quantities of the chosen warehouse that
// differ from the system, and the cloud service applies the differences.

const lmInv = {
  seq: 0,
  busy: false,
  titulo: 'Inventário / Conferência de Estoque',
  depositos: [],

  key(depositoId, produtoId) {
    return depositoId + '_' + produtoId;
  },

  deposit() {
    return lmValue('inv_deposito');
  },

  counted(row) {
    return _invV28Counts[lmInv.key(row.deposito_id, row.id)];
  },

  // counted − system in thousandths; null when the row is not counted.
  difference(row) {
    const c = lmInv.counted(row);
    return c === undefined ? null : lmStock.thousandths(c) - lmStock.thousandths(row.quantidade);
  },

  draw(rows, depositos) {
    _invV28All = lmStock.rows(rows);
    lmInv.depositos = lmStock.rows(depositos);
    const first = lmInv.depositos.length ? lmInv.depositos[0].id : '';
    return `<p class="screen-note">Compare o saldo do sistema com a contagem física e aplique somente as diferenças.</p>
      <div class="toolbar lm-stock-toolbar">
        <select id="inv_deposito" aria-label="Depósito" onchange="renderInventarioV28()">${opt(lmInv.depositos, first)}</select>
        <input id="inv_busca" placeholder="Buscar produto ou código" aria-label="Buscar produto ou código" oninput="renderInventarioV28()">
        <button type="button" class="btn" onclick="renderInventarioV28()">Buscar</button>
        <button type="button" class="btn" onclick="imprimirFolhaInventarioV28()">Imprimir folha de conferência</button>
        <button type="button" class="btn" onclick="informarContagemInventarioV28()">Informar contagem</button>
        <button type="button" class="btn" onclick="usarSaldoInventarioV28()">Usar saldo do sistema como contagem</button>
        <button type="button" class="btn" onclick="limparContagensInventarioV28()">Limpar contagens</button>
        <button type="button" class="btn primary" id="inv_finalizar" onclick="finalizarInventarioV28()">FINALIZAR INVENTÁRIO</button>
      </div>
      <div id="inv_tabela"></div>`;
  },

  table(shown) {
    return negTable(['Sel.', 'ID', 'Código', 'Produto', 'Saldo sistema', 'Contado', 'Diferença', 'Mínimo'], shown.map((r) => {
      const c = lmInv.counted(r);
      const d = lmInv.difference(r);
      const selected = String(r.id) === String(_invSel);
      return [
        `<span class="lm-inv-mark" data-inv-id="${esc(r.id)}" aria-label="${selected ? 'Selecionado' : 'Não selecionado'}">${selected ? '●' : '○'}</span>`,
        lmStock.number(r.id), esc(r.codigo), esc(r.nome), lmStock.number(r.quantidade),
        c === undefined ? '' : c, d === null ? '' : (d > 0 ? '+' : '') + (d / 1000).toFixed(3),
        lmStock.number(r.estoque_minimo),
      ];
    }));
  },

  // The sheet replaces the page while it prints; the screen is drawn back from its state.
  sheet(nome) {
    const rows = _invV28Rows.map((r) => `<tr><td>${esc(r.id)}</td><td>${esc(r.codigo)}</td><td>${esc(r.nome)}</td>`
      + `<td>${esc(lmStock.number(r.quantidade))}</td><td>__________</td><td>__________</td></tr>`).join('');
    return `<div class="print-sheet lm-inv-sheet"><div class="print-head"><h2>FOLHA DE CONFERÊNCIA DE ESTOQUE</h2></div>
      <p class="lm-inv-sheet-deposit">Depósito: ${esc(nome)}</p>
      <table class="table"><tr><th>ID</th><th>Código</th><th>Produto</th><th>Saldo sistema</th><th>Contagem física</th><th>Diferença</th></tr>${rows}</table></div>`;
  },
};

// The interface fixes this name: every count row of the unit.
let _invV28All = [];
// The interface fixes this name: the rows of the chosen warehouse.
let _invV28Rows = [];
// The interface fixes this name: counted quantities keyed by warehouse id, "_" and product id.
let _invV28Counts = {};
// The interface fixes this name: the selected product id.
let _invSel = null;

// The interface fixes this name. Opening (again) discards every count.
async function inventario(titulo) {
  lmInv.titulo = titulo || lmInv.titulo;
  _invV28Counts = {};
  _invSel = null;
  await carregarInventarioV28();
}

// The interface fixes this name.
async function carregarInventarioV28() {
  const drawn = await lmLoadScreen({
    title: 'Inventário / Conferência de Estoque', state: lmInv,
    load: () => Promise.all([api('/inventario' + lmStock.query({})), lmStock.depositos()]),
    draw: ([rows, depositos]) => lmInv.draw(rows, depositos),
  });
  if (drawn) renderInventarioV28();
}

// The interface fixes this name.
function renderInventarioV28() {
  const area = document.getElementById('inv_tabela');
  if (!area) return;
  const deposito = lmInv.deposit();
  _invV28Rows = _invV28All.filter((r) => String(r.deposito_id) === deposito);
  if (!_invV28Rows.some((r) => String(r.id) === String(_invSel))) _invSel = null;
  const wanted = lmValue('inv_busca').toLocaleLowerCase('pt-BR');
  const shown = _invV28Rows.filter((r) => !wanted || String(r.nome ?? '').toLocaleLowerCase('pt-BR').includes(wanted)
    || String(r.codigo ?? '').toLocaleLowerCase('pt-BR').includes(wanted));
  area.innerHTML = lmInv.table(shown);
  for (const mark of area.querySelectorAll('[data-inv-id]')) {
    const row = mark.closest('tr');
    const id = mark.getAttribute('data-inv-id');
    if (String(id) === String(_invSel)) row.classList.add('lm-selected');
    row.classList.add('lm-clickable');
    row.addEventListener('click', () => invSelecionarV28(id));
  }
}

// The interface fixes this name.
function invSelecionarV28(id) {
  const row = _invV28Rows.find((r) => String(r.id) === String(id));
  _invSel = row ? row.id : null;
  renderInventarioV28();
}

// The interface fixes this name.
function informarContagemInventarioV28() {
  const row = _invV28Rows.find((r) => String(r.id) === String(_invSel));
  if (_invSel === null || !row) {
    alert('Selecione um produto.');
    return;
  }
  const present = lmInv.counted(row);
  const typed = prompt('Quantidade física contada:', present === undefined ? '' : String(present));
  if (typed === null) return;
  const text = String(typed).trim().replace(',', '.');
  const value = Number(text);
  // Quantities carry at most three decimals, as the service keeps them.
  if (!text || !Number.isFinite(value) || value < 0 || Math.abs(value * 1000 - Math.round(value * 1000)) > 1e-6) {
    alert('Quantidade inválida.');
    return;
  }
  _invV28Counts[lmInv.key(row.deposito_id, row.id)] = value;
  renderInventarioV28();
}

// The interface fixes this name. Every row of the chosen warehouse, also those the search hides.
function usarSaldoInventarioV28() {
  for (const r of _invV28Rows) _invV28Counts[lmInv.key(r.deposito_id, r.id)] = lmStock.number(r.quantidade);
  renderInventarioV28();
}

// The interface fixes this name. Counts of the other warehouses stay.
function limparContagensInventarioV28() {
  for (const r of _invV28Rows) delete _invV28Counts[lmInv.key(r.deposito_id, r.id)];
  renderInventarioV28();
}

// The interface fixes this name.
async function imprimirFolhaInventarioV28() {
  const area = document.getElementById('conteudo');
  if (!document.getElementById('inv_tabela')) return;
  const depositoId = lmInv.deposit();
  const busca = document.getElementById('inv_busca').value;
  const deposit = lmInv.depositos.find((d) => String(d.id) === depositoId);
  await lmDocumentLoad();  // the sheet's identity header
  if (!document.getElementById('inv_tabela')) return;
  const screen = area.innerHTML;
  area.innerHTML = lmInv.sheet(deposit ? deposit.nome : '');
  try {
    window.print();
  } finally {
    area.innerHTML = screen;
    document.getElementById('inv_deposito').value = depositoId;
    document.getElementById('inv_busca').value = busca;
    renderInventarioV28();
  }
}

// The interface fixes this name. Only the chosen warehouse's differences are sent, as counted
// quantities; the service compares them with the balances when it applies them.
async function finalizarInventarioV28() {
  const itens = _invV28Rows.filter((r) => {
    const d = lmInv.difference(r);
    return d !== null && Math.abs(d / 1000) > 1e-9;
  }).map((r) => ({ produto_id: r.id, deposito_id: r.deposito_id, quantidade_contada: lmInv.counted(r) }));
  if (!itens.length) {
    alert('Nenhuma diferença de contagem foi informada.');
    return;
  }
  if (lmInv.busy || !confirm('Finalizar o inventário e aplicar ' + itens.length + ' ajuste(s)?')) return;
  const stale = lmLateCheck();
  await lmSubmit({
    state: lmInv, button: 'inv_finalizar',
    call: async () => {
      const answer = await api('/inventario/aplicar', {
        method: 'POST',
        body: JSON.stringify({ unidade_id: unidadeId, observacao: 'Inventário / Conferência', itens }),
      });
      alert((answer && answer.quantidade_alterada !== undefined ? answer.quantidade_alterada : 0) + ' item(ns) ajustado(s).');
      if (!stale()) await inventario(lmInv.titulo);
    },
  });
}

lmScreen({ key: 'inventario', perm: 'estoque_ajustar', icon: 'box', module: 'estoque', draw: 'inventario',
  places: [['Estoque', 'Estoque', 'Inventário / Conferência', 30]] });
