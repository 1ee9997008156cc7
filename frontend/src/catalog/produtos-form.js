// The product form: five tabs in the single modal, the record type, and the save. The photo
// area, its state and its preparation belong to the photo module (fotos.js, lmFoto); this form
// only hands it the record's photo on opening, asks it whether a preparation is running, and
// sends back the value it holds.

Object.assign(lmProd, {
  TABS: [['car', 'Características'], ['img', 'Imagens'], ['est', 'Estoque'], ['forn', 'Fornecedores'], ['fisc', 'Dados Fiscais / NF-e']],
  UNIDADES: ['UN', 'CX', 'PC', 'KG', 'G', 'L', 'ML', 'M', 'PAR', 'KIT'],
  CONDICOES: [['NOVO', 'Novo'], ['USADO', 'Usado'], ['RECONDICIONADO', 'Recondicionado']],
  ORIGENS: [['', 'Selecione'], ['0', '0 - Nacional'], ['1', '1 - Estrangeira, importação direta'],
    ['2', '2 - Estrangeira, mercado interno'], ['3', '3 - Nacional, conteúdo import. >40% e ≤70%'],
    ['4', '4 - Nacional, processos produtivos básicos'], ['5', '5 - Nacional, conteúdo import. ≤40%'],
    ['6', '6 - Estrangeira, sem similar nacional'], ['7', '7 - Estrangeira mercado interno, sem similar'],
    ['8', '8 - Nacional, conteúdo import. >70%']],
  ESCALA: [['', 'Não informado'], ['S', 'S - Sim'], ['N', 'N - Não']],
  SERVICE_NOTICE: 'Este cadastro é um serviço. Serviços não possuem saldo, entrada, saída ou transferência de estoque.',
  formSeq: 0,   // advanced by every opening, so only the last form asked for opens
  photo: '',    // the record's photo while the photo module is not on the page

  // The photo module's state, when it is on the page; the form works without it.
  photoStart() {
    if (typeof lmProductImageJob !== 'undefined') {
      lmProductImageJob++;
      lmProductImageBusy = false;
    }
  },
  photoLoad(record) {
    if (typeof lmFoto !== 'undefined' && typeof lmFoto.load === 'function') return lmFoto.load(record);
    return record.imagem_path ?? '';
  },
  photoSet(value) {
    if (typeof _v28ProductImageData !== 'undefined') _v28ProductImageData = value ?? '';
    else lmProd.photo = value ?? '';
  },
  photoValue() {
    return (typeof _v28ProductImageData !== 'undefined' ? _v28ProductImageData : lmProd.photo) || '';
  },
  photoBusy() {
    return typeof lmProductImageBusy !== 'undefined' && Boolean(lmProductImageBusy);
  },

  options(list, selected) {
    return list.map(([value, label]) => `<option value="${esc(value)}"${String(selected ?? '') === value ? ' selected' : ''}>${esc(label)}</option>`).join('');
  },

  select(id, label, list, selected, span = 1, attrs = '') {
    return `<div class="field span${span}"><label for="${id}">${label}</label><select id="${id}"${attrs}>${lmProd.options(list, selected)}</select></div>`;
  },

  numberField(id, label, value, step, span = 1, min = ' min="0"') {
    return lmField(id, label, value ?? 0, { span, attrs: ` type="number" step="${step}"${min}` });
  },

  // The active suppliers, plus the record's own when it is no longer active: choosing nothing
  // else must keep it, not turn it into "Nenhum".
  suppliers(list, record) {
    const rows = Array.isArray(list) ? list.filter((s) => s && typeof s === 'object') : [];
    const own = record.fornecedor_principal_id;
    if (own !== null && own !== undefined && own !== '' && !rows.some((s) => String(s.id) === String(own))) {
      rows.push({ id: own, nome: record.fornecedor_principal || 'ID ' + own });
    }
    return rows;
  },

  formMarkup(id, r, fornecedores) {
    const editing = id !== null;
    const tabs = lmProd.TABS.map(([k, label], i) => `<button type="button" class="lm-tab${i ? '' : ' active'}" id="pbtn_${k}" role="tab"`
      + ` aria-selected="${i ? 'false' : 'true'}" aria-controls="ptab_${k}" onclick="prodTabV28('${k}')">${label}</button>`).join('');
    const pane = (k, inner) => `<div class="lm-prod-tab" id="ptab_${k}" role="tabpanel"${k === 'car' ? '' : ' hidden'}>${inner}</div>`;
    const text = (member, label, span = 1, attrs = '') => lmField('pp_' + member, label, r[member] ?? '', { span, attrs });
    const num = (member, label, step, span = 1) => lmProd.numberField('pp_' + member, label, r[member], step, span);
    const photo = typeof lmFoto !== 'undefined' && typeof lmFoto.tabMarkup === 'function' ? lmFoto.tabMarkup() : '';
    return `<h3>${editing ? 'Editar Produto' : 'Novo Produto'}</h3><div class="lm-tabs" role="tablist">${tabs}</div>`
      + pane('car', '<div class="formgrid">'
        + lmProd.select('pp_tipo_cadastro', 'Tipo do cadastro', [['PRODUTO', 'Produto'], ['SERVICO', 'Serviço']], r.tipo_cadastro || 'PRODUTO', 2, ' onchange="produtoTipoV28()"')
        + '<p class="screen-note span2">Serviço pode ser vendido normalmente, mas não movimenta estoque.</p>'
        + text('codigo', 'Código interno / SKU') + text('codigo_barras', 'Código de barras') + text('nome', 'Nome do produto', 2)
        + text('marca', 'Marca') + text('categoria', 'Categoria', 1, ' list="lm-prod-categorias"')
        + lmProd.select('pp_unidade', 'Unidade', lmProd.UNIDADES.map((u) => [u, u]), r.unidade || 'UN')
        + num('custo', 'Custo', '0.01') + num('preco', 'Preço de venda', '0.01') + text('gtin_ean', 'GTIN / EAN')
        + lmProd.select('pp_condicao', 'Condição', lmProd.CONDICOES, r.condicao || 'NOVO')
        + num('peso_liquido', 'Peso líquido (kg)', '0.001') + num('peso_bruto', 'Peso bruto (kg)', '0.001')
        + num('largura', 'Largura (cm)', '0.01') + num('altura', 'Altura (cm)', '0.01') + num('profundidade', 'Profundidade (cm)', '0.01')
        + `<div class="field span4"><label for="pp_descricao_curta">Descrição curta</label><textarea id="pp_descricao_curta" rows="5">${esc(r.descricao_curta ?? '')}</textarea></div>`
        + '</div>')
      + pane('img', photo)
      + pane('est', `<div class="notice" id="pp_servico_aviso" hidden>${esc(lmProd.SERVICE_NOTICE)}</div>`
        + '<div class="formgrid" id="pp_estoque_campos">'
        + num('estoque_minimo', 'Estoque mínimo', '0.001') + num('estoque_maximo', 'Estoque máximo', '0.001')
        + text('localizacao', 'Localização / Prateleira', 2)
        + lmField('pp_estoque_inicial', 'Estoque inicial', 0, { span: 2, attrs: ` type="number" step="0.001" min="0"${editing ? ' disabled' : ''}` })
        + (editing ? '<p class="screen-note span2">O saldo atual é controlado pelo módulo Estoque.</p>' : '')
        + '</div>')
      + pane('forn', '<div class="formgrid">'
        + `<div class="field span2"><label for="pp_fornecedor_principal_id">Fornecedor principal</label><select id="pp_fornecedor_principal_id">`
        + `${opt(lmProd.suppliers(fornecedores, r), r.fornecedor_principal_id, 'Nenhum')}</select></div>`
        + text('descricao_fornecedor', 'Descrição no fornecedor', 2) + text('codigo_fornecedor', 'Código no fornecedor')
        + lmField('pp_custo_atual', 'Preço de custo atual', moneyBR(r.custo), { attrs: ' readonly' })
        + '</div>')
      + pane('fisc', '<h4>Dados fiscais do produto</h4><p class="screen-note">O NCM existente foi preservado. Os códigos tributários devem refletir a tributação definida para a empresa/operação; o sistema não preenche códigos fiscais por suposição.</p>'
        + '<div class="formgrid">'
        + lmProd.select('pp_origem_fiscal', 'Origem da mercadoria', lmProd.ORIGENS, r.origem_fiscal, 2)
        + text('ncm', 'NCM') + text('cest', 'CEST')
        + lmProd.select('pp_ind_escala', 'Produção em escala relevante', lmProd.ESCALA, r.ind_escala)
        + text('csosn', 'CSOSN (Simples Nacional)', 1, ' placeholder="Ex.: 102"')
        + text('cst_icms', 'CST ICMS (regime normal)') + text('cst_pis', 'CST PIS') + text('cst_cofins', 'CST COFINS')
        + text('cfop_interno', 'CFOP dentro do estado', 1, ' placeholder="Usar padrão da empresa se vazio"')
        + text('cfop_interestadual', 'CFOP interestadual', 1, ' placeholder="Usar padrão da empresa se vazio"')
        + num('aliquota_icms', 'Alíquota ICMS (%)', '0.01') + num('aliquota_pis', 'Alíquota PIS (%)', '0.01')
        + num('aliquota_cofins', 'Alíquota COFINS (%)', '0.01')
        + '</div>')
      + '<div class="modalfoot"><button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
      + `<button type="button" class="btn primary" id="lm-prod-save" onclick="salvarProdutoIntegralV28(${editing ? lmProd.id(id) : 'null'})">Salvar cadastro</button></div>`;
  },

  // A number input: empty (or unreadable) is 0.
  numberOf(id) {
    const v = lmValue(id);
    const n = v === '' ? 0 : Number(v);
    return Number.isFinite(n) ? n : 0;
  },

  digits(id) {
    return lmValue(id).replace(/\D/g, '');
  },

  // The record as the cloud service takes it, in the order it lists the members.
  body(isNew) {
    const t = (m) => lmValue('pp_' + m), n = (m) => lmProd.numberOf('pp_' + m);
    return {
      unidade_id: unidadeId, tipo_cadastro: t('tipo_cadastro'), codigo: t('codigo'), codigo_barras: t('codigo_barras'),
      nome: t('nome'), marca: t('marca'), categoria: t('categoria'), unidade: t('unidade'), custo: n('custo'), preco: n('preco'),
      gtin_ean: t('gtin_ean'), condicao: t('condicao'), peso_liquido: n('peso_liquido'), peso_bruto: n('peso_bruto'),
      largura: n('largura'), altura: n('altura'), profundidade: n('profundidade'), descricao_curta: t('descricao_curta'),
      imagem_path: lmProd.photoValue(), estoque_minimo: n('estoque_minimo'), estoque_maximo: n('estoque_maximo'),
      localizacao: t('localizacao'), estoque_inicial: isNew ? n('estoque_inicial') : 0,
      fornecedor_principal_id: lmIdOrNull('pp_fornecedor_principal_id'), descricao_fornecedor: t('descricao_fornecedor'),
      codigo_fornecedor: t('codigo_fornecedor'), origem_fiscal: t('origem_fiscal'), ncm: lmProd.digits('pp_ncm'),
      cest: lmProd.digits('pp_cest'), ind_escala: t('ind_escala'), csosn: t('csosn'), cst_icms: t('cst_icms'),
      cst_pis: t('cst_pis'), cst_cofins: t('cst_cofins'), cfop_interno: t('cfop_interno'), cfop_interestadual: t('cfop_interestadual'),
      aliquota_icms: n('aliquota_icms'), aliquota_pis: n('aliquota_pis'), aliquota_cofins: n('aliquota_cofins'),
      observacao: '', ativo: true,
    };
  },
});

// The interface fixes the names below.

function novoProduto() {
  return produtoFormIntegralV28(null);
}

function editarProdutoV28(id) {
  return produtoFormIntegralV28(id);
}

// Opens the form: for a copy (seed) the record given, for an edit the listed row, otherwise a
// blank record of the company's default kind. Suppliers (and a stored photo the list does not
// carry) are read first; a failure opens nothing, so a save can never blank what was not loaded.
// True when the form was opened.
async function produtoFormIntegralV28(id, seed) {
  const editing = !seed && id !== null && id !== undefined && id !== '';
  // Dropped when another form was asked for meanwhile, the user left the screen, or the
  // company or unit changed (a copy belongs to the company and unit it was made in).
  lmProd.formSeq++;
  const stale = lmLateCheck({ counter: () => lmProd.formSeq });
  lmProd.photoStart();
  let record;
  if (seed) record = seed;
  else if (editing) record = lmProd.find(id);
  else {
    const segment = lmSegmentCurrent();
    record = { tipo_cadastro: (segment && segment.tipo_padrao) || 'PRODUTO' };
  }
  if (!record) {
    lmNotify('Atualize a lista e selecione o produto novamente.', 'warning');
    return false;
  }
  let fornecedores, photo;
  try {
    [fornecedores, photo] = await Promise.all([api('/fornecedores-v28?mostrar_inativos=false'), lmProd.photoLoad(record)]);
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return false;
  }
  if (stale()) return false;
  lmProd.photoSet(photo);
  lmModal(lmProd.formMarkup(editing ? id : null, record, fornecedores));
  if (typeof lmProductPhotoEditRender === 'function') lmProductPhotoEditRender();
  lmSegmentProductFields();
  setTimeout(produtoTipoV28, 0);
  return true;
}

function prodTabV28(key) {
  lmShowTab(lmProd.TABS.map(([k]) => k), 'pbtn_', 'ptab_', key);
}

// Services never hold stock: their stock fields are hidden (their typed values stay, should the
// type be switched back) and are sent as zero.
function produtoTipoV28() {
  const tipo = document.getElementById('pp_tipo_cadastro');
  if (!tipo) return;
  const servico = tipo.value === 'SERVICO';
  const fields = document.getElementById('pp_estoque_campos');
  const notice = document.getElementById('pp_servico_aviso');
  const tab = document.getElementById('pbtn_est');
  if (fields) fields.hidden = servico;
  if (notice) notice.hidden = !servico;
  if (tab) tab.textContent = servico ? 'Estoque (não se aplica)' : 'Estoque';
}

async function salvarProdutoIntegralV28(id) {
  if (!lmDuplicateSaveAllowed()) return;
  if (lmProd.photoBusy()) {
    lmContactFeedback('Aguarde a preparação da foto antes de salvar.');
    return;
  }
  const button = document.getElementById('lm-prod-save');
  if (!button || button.disabled) return;
  lmContactFeedback('');
  const isNew = id === null || id === undefined;
  const body = lmProd.body(isNew);
  if (!body.nome) {
    prodTabV28('car');
    lmContactFeedback('Informe o nome do produto ou serviço para salvar.', 'pp_nome');
    return;
  }
  if (body.tipo_cadastro === 'SERVICO') Object.assign(body, { estoque_inicial: 0, estoque_minimo: 0, estoque_maximo: 0 });
  await lmFormSave({
    button, notice: 'Cadastro do produto salvo.', reload: () => produtos(),
    call: () => api(isNew ? '/produtos-v28' : `/produtos-v28/${lmProd.id(id)}`, { method: isNew ? 'POST' : 'PUT', body: JSON.stringify(body) }),
  });
}
