// Sellers: the register (list and the four-tab form) and the commission report. The cloud
// service computes the commissions; the report only adds them up, in whole cents.

const lmVend = {
  TITLE: 'Vendedores',
  TABS: [['dados', 'Dados'], ['endereco', 'Endereço'], ['comercial', 'Comercial'], ['obs', 'Observações']],
  TEXTS: ['codigo_interno', 'nome', 'documento', 'rg_ie', 'telefone', 'celular', 'email', 'cep', 'logradouro', 'numero',
    'complemento', 'bairro', 'cidade', 'uf', 'lista_preco', 'observacao'],
  NUMBERS: ['comissao_pct', 'comissao_max_pct', 'desconto_max_pct', 'limite_venda_prazo', 'meta_mensal'],
  rows: [],      // the list as loaded, for the form
  seq: 0,        // advanced by every load of the list
  reportSeq: 0,  // ... and of the report
  busy: false,   // a save under way

  id(value) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? n : null;
  },

  percent(value) {
    const n = Number(value);
    return (Number.isFinite(n) ? n : 0).toFixed(2) + '%';
  },

  cents(value) {
    const n = Number(value);
    return Number.isFinite(n) ? Math.round(n * 100) : 0;
  },

  unitQuery() {
    return '?unidade_id=' + encodeURIComponent(unidadeId ?? '');
  },

  drawList(list) {
    lmVend.rows = Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
    const table = negTable(['ID', 'Nome', 'Unidade', 'Telefone', 'Comissão', 'Desconto máx.', 'Limite prazo', 'Meta mensal', 'Ativo', 'Ações'],
      lmVend.rows, (r) => [
        lmVend.id(r.id), esc(r.nome ?? ''), esc(r.unidade_nome || r.unidade || 'Todas / Geral'), esc(r.telefone || r.celular || ''),
        lmVend.percent(r.comissao_pct), lmVend.percent(r.desconto_max_pct), moneyBR(r.limite_venda_prazo), moneyBR(r.meta_mensal),
        r.ativo === false ? 'NÃO' : 'SIM',
        `<button type="button" class="btn small" onclick="vendedorFormV28(${lmVend.id(r.id)})">Editar</button>`,
      ]);
    return '<div class="print-sheet"><p>Cadastro comercial para vínculo com clientes e comissões.</p>'
      + '<div class="toolbar no-print"><button type="button" class="btn primary" onclick="vendedorFormV28()">Novo vendedor</button>'
      + '<button type="button" class="btn" onclick="abrirComissoesV28()">Comissões</button>'
      + '<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir lista</button></div>'
      + `<div class="lm-vend-list">${table}</div></div>`;
  },

  formMarkup(id, r) {
    const tabs = lmVend.TABS.map(([key, label], i) => `<button type="button" class="lm-tab${i ? '' : ' active'}" id="vdbtn_${key}" role="tab"`
      + ` aria-selected="${i ? 'false' : 'true'}" aria-controls="vdtab_${key}" onclick="vendTabV28('${key}')">${label}</button>`).join('');
    const pane = (key, inner) => `<div class="lm-vend-tab" id="vdtab_${key}" role="tabpanel"${key === 'dados' ? '' : ' hidden'}><div class="formgrid">${inner}</div></div>`;
    const text = (member, label, span = 1, attrs = '') => lmField('vd_' + member, label, r[member] ?? '', { span, attrs });
    const number = (member, label) => lmField('vd_' + member, label, r[member] ?? 0, { span: 1, attrs: ' type="number" step="0.01" min="0"' });
    const tipo = r.tipo_pessoa === 'JURIDICA' ? 'JURIDICA' : 'FISICA';
    const unit = r.unidade_id === null || r.unidade_id === undefined ? null : r.unidade_id;
    return `<h3>Cadastro de Vendedor</h3><div class="lm-tabs" role="tablist">${tabs}</div>`
      + pane('dados', text('codigo_interno', 'Código interno') + text('nome', 'Nome', 2)
        + '<div class="field"><label for="vd_tipo_pessoa">Tipo de pessoa</label><select id="vd_tipo_pessoa">'
        + ['FISICA', 'JURIDICA'].map((t) => `<option value="${t}"${t === tipo ? ' selected' : ''}>${t}</option>`).join('') + '</select></div>'
        + text('documento', 'CPF / CNPJ') + text('rg_ie', 'RG / IE') + text('telefone', 'Telefone', 1, ' type="tel"')
        + text('celular', 'Celular / WhatsApp', 1, ' type="tel"') + text('email', 'E-mail', 2, ' type="email"'))
      + pane('endereco', text('cep', 'CEP') + text('logradouro', 'Logradouro', 2) + text('numero', 'Número')
        + text('complemento', 'Complemento') + text('bairro', 'Bairro') + text('cidade', 'Cidade') + text('uf', 'UF', 1, ' maxlength="2"'))
      + pane('comercial', number('comissao_pct', 'Comissão padrão (%)') + number('comissao_max_pct', 'Comissão máxima (%)')
        + number('desconto_max_pct', 'Desconto máximo permitido (%)') + number('limite_venda_prazo', 'Limite de venda a prazo (R$)')
        + number('meta_mensal', 'Meta mensal (R$)') + text('lista_preco', 'Lista de preço padrão')
        + `<div class="field"><label for="vd_unidade_id">Loja / Unidade</label><select id="vd_unidade_id">${opt(unidades, unit, 'Todas')}</select></div>`
        + `<div class="field span2">${lmCheckField('vd_permite_venda_prazo', 'Pode realizar venda a prazo', r.permite_venda_prazo !== false)}`
        + `${lmCheckField('vd_ativo', 'Vendedor ativo', r.ativo !== false)}</div>`)
      + pane('obs', '<div class="field span4"><label for="vd_observacao">Observações</label>'
        + `<textarea id="vd_observacao" rows="10">${esc(r.observacao ?? '')}</textarea></div>`)
      + '<div class="modalfoot"><button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
      + `<button type="button" class="btn primary" id="lm-vend-save" onclick="salvarVendedorV28(${id === null ? '' : id})">Salvar vendedor</button></div>`;
  },

  body() {
    const body = {};
    for (const member of lmVend.TEXTS) body[member] = lmValue('vd_' + member);
    body.uf = body.uf.toUpperCase();
    body.tipo_pessoa = lmValue('vd_tipo_pessoa') || 'FISICA';
    for (const member of lmVend.NUMBERS) {
      const n = Number(lmValue('vd_' + member));
      body[member] = Number.isFinite(n) ? n : 0;
    }
    body.unidade_id = lmIdOrNull('vd_unidade_id');
    body.permite_venda_prazo = lmChecked('vd_permite_venda_prazo');
    body.ativo = lmChecked('vd_ativo');
    return body;
  },

  reportQuery() {
    return lmVend.unitQuery() + '&base=' + encodeURIComponent(lmValue('vc_base') || 'VENDAS')
      + '&somente_quitadas=' + (lmChecked('vc_quitadas') ? 'true' : 'false')
      + '&data_ini=' + encodeURIComponent(lmValue('vc_ini')) + '&data_fim=' + encodeURIComponent(lmValue('vc_fim'));
  },

  drawReport(list) {
    const rows = Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
    const total = rows.reduce((sum, r) => sum + lmVend.cents(r.comissao), 0);
    return negTable(['Vendedor', 'Vendas', 'Faturamento', 'Lucro', 'Base', '%', 'Comissão'], rows, (r) => [
      esc(r.nome ?? ''), Number(r.vendas) || 0, moneyBR(r.faturamento), moneyBR(r.lucro), moneyBR(r.valor_base),
      lmVend.percent(r.comissao_pct), moneyBR(r.comissao),
    ]) + `<div class="lm-vend-total">Total de comissões: ${moneyBR(total / 100)}</div>`;
  },
};

// The interface fixes this name.
async function vendedores(title) {
  return lmLoadScreen({
    title: title || lmVend.TITLE, state: lmVend,
    load: () => api('/vendedores' + lmVend.unitQuery()),
    draw: (list) => lmVend.drawList(list),
  });
}

// The interface fixes this name.
function vendedorFormV28(id) {
  const editing = id !== undefined && id !== null && id !== '';
  const record = editing ? lmVend.rows.find((r) => String(r.id) === String(id)) : {};
  if (!record) {
    lmNotify('Atualize a lista e selecione o vendedor novamente.', 'warning');
    return;
  }
  lmModal(lmVend.formMarkup(editing ? lmVend.id(id) : null, record));
}

// The interface fixes this name.
function vendTabV28(tab) {
  lmShowTab(lmVend.TABS.map(([k]) => k), 'vdbtn_', 'vdtab_', tab);
}

// The interface fixes this name.
async function salvarVendedorV28(id) {
  const body = lmVend.body();
  if (!body.nome) {
    alert('Informe o nome do vendedor.');
    return;
  }
  const editing = id !== undefined && id !== null && id !== '';
  const left = lmLateCheck();
  const saved = await lmSubmit({
    state: lmVend, button: 'lm-vend-save',
    call: () => api(editing ? '/vendedores/' + lmVend.id(id) : '/vendedores', { method: editing ? 'PUT' : 'POST', body: JSON.stringify(body) }),
  });
  if (!saved) return;
  lmCloseModal();
  if (!left()) await vendedores(lmVend.TITLE);
}

// The interface fixes this name.
function abrirComissoesV28() {
  lmOpenSeq++;
  document.getElementById('conteudo').innerHTML = head('Comissões de vendedores')
    + '<div class="toolbar lm-vend-report no-print">'
    + '<label class="lm-inline-field">Base <select id="vc_base"><option value="VENDAS">VENDAS</option><option value="LUCRO">LUCRO</option></select></label>'
    + lmCheckField('vc_quitadas', 'Somente vendas quitadas', false)
    + '<label class="lm-inline-field">De <input type="date" id="vc_ini"></label>'
    + '<label class="lm-inline-field">Até <input type="date" id="vc_fim"></label>'
    + '<button type="button" class="btn primary" onclick="carregarComissoesV28()">Atualizar</button>'
    + '<button type="button" class="btn" onclick="imprimirRelatorio()">Imprimir relatório</button></div>'
    + '<div id="lm-vend-result" class="print-sheet"></div>';
  return carregarComissoesV28();
}

// The interface fixes this name.
async function carregarComissoesV28() {
  const panel = document.getElementById('lm-vend-result');
  if (!panel) return;
  lmVend.reportSeq++;
  const stale = lmLateCheck({ counter: () => lmVend.reportSeq, element: 'lm-vend-result' });
  try {
    const list = await api('/vendedores/comissoes' + lmVend.reportQuery());
    if (!stale()) panel.innerHTML = lmVend.drawReport(list);
  } catch (e) {
    if (!stale()) panel.innerHTML = lmErrorNotice(e);
  }
}

lmScreen({ key: 'vendedores', perm: 'clientes_ver', icon: 'users', draw: 'vendedores',
  places: [['Cadastros', 'Cadastros', 'Vendedores', 30]] });
