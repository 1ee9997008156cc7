// The catalogue screen "Produtos e Estoque": the list of the unit's products and services with
// its filters, switching a product on and off, and the manual stock entry or exit. The form is
// in produtos-form.js, labels and the stock position in produtos-print.js. Stock arithmetic is
// the cloud service's: the list shows its figure, the adjustment sends a movement.

// The interface fixes this name: the rows of the last list, where the form, the copy, the
// adjustment and the labels find a product by id.
let _v28Produtos = [];

// The screen's state and helpers, shared by the three catalogue files.
const lmProd = {
  TITLE: 'Produtos e Estoque',
  filters: { busca: '', categoria: '', inativos: false },
  categorias: [],
  depositos: [],  // of the adjustment dialog
  seq: 0,        // advanced by every load, so an older load answering late is dropped
  busy: false,   // a status change or an adjustment is under way

  // Ids become part of onclick handlers: only whole numbers are written there.
  id(value) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? String(n) : 'null';
  },

  find(id) {
    return _v28Produtos.find((p) => String(p.id) === String(id)) || null;
  },

  number(value) {
    const n = Number(value);
    return lmIntl('number').format(Number.isFinite(n) ? n : 0);
  },

  // The filters on screen, when the list is showing; else those of the last load.
  readFilters() {
    if (!document.getElementById('lm-prod-busca')) return lmProd.filters;
    return { busca: lmValue('lm-prod-busca'), categoria: lmValue('lm-prod-categoria'), inativos: lmChecked('lm-prod-inativos') };
  },

  query(f) {
    return `/produtos-v28?unidade_id=${encodeURIComponent(unidadeId ?? '')}&busca=${encodeURIComponent(f.busca)}`
      + `&categoria=${encodeURIComponent(f.categoria)}&mostrar_inativos=${f.inativos ? 'true' : 'false'}`;
  },

  async load(f) {
    const [rows, categorias] = await Promise.all([api(lmProd.query(f)), api('/produtos-v28/categorias')]);
    return { rows, categorias };
  },

  draw({ rows, categorias }) {
    _v28Produtos = Array.isArray(rows) ? rows.filter((p) => p && typeof p === 'object') : [];
    lmProd.categorias = Array.isArray(categorias) ? categorias.filter((c) => typeof c === 'string') : [];
    const f = lmProd.filters;
    const cats = lmProd.categorias.includes(f.categoria) || !f.categoria ? lmProd.categorias : [f.categoria, ...lmProd.categorias];
    const transfer = v28CanKey('transferencia') && lmSegmentVisible('transferencia')
      ? '<button type="button" class="btn" onclick="abrir(\'transferencia\', \'Transferência entre Depósitos\')">Transferência entre depósitos</button>' : '';
    return '<div class="toolbar lm-prod-filters">'
      + `<input id="lm-prod-busca" type="search" aria-label="Buscar produtos" placeholder="Digite iniciais, nome, código ou código de barras" value="${esc(f.busca)}" onkeydown="if (event.key === 'Enter') produtos()">`
      + '<button type="button" class="btn" onclick="produtos()">Buscar</button>'
      + '<select id="lm-prod-categoria" aria-label="Categoria" onchange="produtos()"><option value="">Todas</option>'
      + cats.map((c) => `<option value="${esc(c)}"${c === f.categoria ? ' selected' : ''}>${esc(c)}</option>`).join('') + '</select>'
      + `<label class="lm-check" for="lm-prod-inativos"><input type="checkbox" id="lm-prod-inativos" onchange="produtos()"${f.inativos ? ' checked' : ''}> Mostrar inativos</label>`
      + '</div><div class="toolbar">'
      + '<button type="button" class="btn primary" onclick="novoProduto()">Novo produto</button>' + transfer
      + '<button type="button" class="btn" onclick="imprimirPosicaoEstoqueV28()">Imprimir posição de estoque</button>'
      + '<button type="button" class="btn" onclick="imprimirEtiquetasLoteV28()">Etiquetas em lote</button>'
      + `</div><div class="lm-prod-list">${lmProd.table(_v28Produtos)}</div>`
      + `<datalist id="lm-prod-categorias">${lmProd.categorias.map((c) => `<option value="${esc(c)}"></option>`).join('')}</datalist>`;
  },

  table(rows) {
    const copy = lmCanDuplicate('produtos');
    return negTable(['ID', 'Código', 'Produto', 'Marca', 'Categoria', 'Un.', 'Custo', 'Preço', 'Estoque', 'Mín.', 'Localização', 'Fornecedor', 'Status', 'Ações'],
      rows.map((p) => {
        const n = lmProd.id(p.id);
        const ativo = p.ativo !== false && p.ativo !== 0;
        const photo = typeof lmProductPhoto === 'function' ? lmProductPhoto(p) : '';
        return [Number(p.id), esc(p.codigo), `<span class="lm-prod-name">${photo}<span>${esc(p.nome)}</span></span>`, esc(p.marca),
          esc(p.categoria), esc(p.unidade || 'UN'), moneyBR(p.custo), moneyBR(p.preco), lmProd.number(p.estoque_nuvem),
          lmProd.number(p.estoque_minimo), esc(p.localizacao), esc(p.fornecedor_principal), ativo ? 'ATIVO' : 'INATIVO',
          `<button type="button" class="btn" onclick="editarProdutoV28(${n})">Editar</button>`
          + (copy ? `<button type="button" class="btn" onclick="lmDuplicateProduct(${n})">Duplicar</button>` : '')
          + `<button type="button" class="btn" onclick="ajustarProdutoV28(${n})">Ajustar estoque</button>`
          + `<button type="button" class="btn" onclick="imprimirEtiquetaV28(${n})">Imprimir etiqueta</button>`
          + `<button type="button" class="btn" onclick="statusProdutoV28(${n}, ${ativo})">${ativo ? 'Inativar' : 'Reativar'}</button>`];
      }));
  },

  // A write of the list (status, adjustment): one at a time, failures notified; the list is
  // loaded again only while the user is still on it.
  write(call, after) {
    const left = lmLateCheck();
    return lmSubmit({
      state: lmProd,
      button: after && after.button,
      call: async () => {
        await call();
        if (after && after.close && !left()) lmCloseModal();
        if (!left()) await produtos();
      },
    });
  },
};

// The interface fixes the names of the functions below.

// Called with the menu's title: a fresh list with empty filters. Called without (reloads after a
// filter, a save, a status change or an adjustment): the filters on screen stay in force.
async function produtos(titulo) {
  lmProd.filters = titulo === undefined ? lmProd.readFilters() : { busca: '', categoria: '', inativos: false };
  const f = lmProd.filters;
  return lmLoadScreen({ title: lmProd.TITLE, state: lmProd, load: () => lmProd.load(f), draw: lmProd.draw });
}

// The row's state as shown is passed; the product is switched to the opposite.
async function statusProdutoV28(id, ativo) {
  return lmProd.write(() => api(`/produtos/${lmProd.id(id)}/status`, { method: 'POST', body: JSON.stringify({ ativo: !ativo }) }));
}

async function ajustarProdutoV28(id) {
  const stale = lmLateCheck();
  let depositos;
  try {
    depositos = await api(`/depositos?unidade_id=${encodeURIComponent(unidadeId ?? '')}`);
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (stale()) return;
  const p = lmProd.find(id);
  if (!p) return;
  lmProd.depositos = Array.isArray(depositos) ? depositos.filter((d) => d && typeof d === 'object') : [];
  openModal('Ajustar estoque — ' + (p.nome ?? ''), '<div class="formgrid">'
    + `<div class="field span2"><label for="aj_deposito">Depósito</label><select id="aj_deposito">${opt(lmProd.depositos)}</select></div>`
    + '<div class="field span2"><label for="aj_tipo">Tipo</label><select id="aj_tipo"><option value="ENTRADA">ENTRADA</option><option value="SAIDA">SAIDA</option></select></div>'
    + lmField('aj_quantidade', 'Quantidade', 1, { span: 2, attrs: ' type="number" min="0.001" step="0.001"' })
    + lmField('aj_observacao', 'Observação', 'Ajuste manual de estoque', { span: 4 }) + '</div>',
  '<button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
    + `<button type="button" class="btn primary" id="lm-prod-ajuste" onclick="salvarAjusteProdutoV28(${lmProd.id(p.id)})">Confirmar ajuste</button>`);
}

async function salvarAjusteProdutoV28(id) {
  const quantidade = lmValue('aj_quantidade');
  const body = {
    unidade_id: unidadeId, deposito_id: lmIdOrNull('aj_deposito'), produto_id: Number(id),
    quantidade: quantidade === '' ? 0 : Number(quantidade), tipo: lmValue('aj_tipo'), observacao: lmValue('aj_observacao'),
  };
  return lmProd.write(() => api('/estoque/ajuste', { method: 'POST', body: JSON.stringify(body) }), { button: 'lm-prod-ajuste', close: true });
}

lmScreen({ key: 'produtos', perm: 'produtos_ver', icon: 'box', draw: 'produtos',
  places: [
    ['Cadastros', 'Cadastros', 'Produtos', 10],
    ['Vendas', 'Logística', 'Produtos / Estoque', 20],
    ['Estoque', 'Estoque', 'Produtos / Estoque', 10],
  ] });
