// "Configurações", the settings centre: the company's named preferences in ten sections, each
// value kept for the whole company or per unit by the cloud service, which applies them in its
// own operations. The sections and their fields are one table below, drawn by one renderer; the
// fiscal section hands its body to the fiscal panel. Values from the service are always shown as
// text: they pass through esc into input values and options, never into markup.

// The yes/no choice of most preferences.
const LM_CFG_SIM_NAO = ['SIM', 'NAO'];

// The screen's state and helpers.
const lmCfg = {
  TITLE: 'Configurações',
  seq: 0,              // advanced by every load, so a load answering late is dropped
  busy: false,         // a save is under way
  section: 'EMPRESA',  // the section shown, kept while the page lives
  values: null,        // { effective, global_values } of the scope on screen; null until read
  empresa: null,       // the company record, or null when it could not be read

  // The preset sizes of the product label, width and height in millimetres.
  PRESETS: { '50x30': [50, 30], '40x25': [40, 25], '33x22': [33, 22], '50x25': [50, 25], '60x40': [60, 40], '100x50': [100, 50] },

  // In EMPRESA these fields show the company record's data where it has some.
  COMPANY_FIELDS: {
    loja_nome_exibicao: 'nome_fantasia', loja_telefone: 'telefone', loja_email: 'email',
    loja_documento: 'documento', loja_endereco: 'endereco',
  },

  // Sections: [code, menu label, title, subtitle, groups]; groups: [heading, fields, addition];
  // fields: [key, label, default, choices (null: free text), scope ('unit' or 'company')].
  // A key shown twice in a section is saved once, from its first field (see fieldsToSave).
  SECTIONS: [
    ['EMPRESA', 'Empresa', 'Empresa e Lojas', 'Dados institucionais e preferências por unidade.', [
      ['Identificação', [
        ['sistema_nome', 'Nome exibido do sistema', 'Lumora', null, 'company'],
        ['loja_nome_exibicao', 'Nome fantasia da unidade', 'Lumora', null, 'unit'],
        ['loja_telefone', 'Telefone', '', null, 'unit'],
        ['loja_email', 'E-mail', '', null, 'unit'],
        ['loja_documento', 'CNPJ / CPF', '', null, 'unit'],
        ['loja_endereco', 'Endereço resumido', '', null, 'unit'],
      ]],
    ]],
    ['SISTEMA', 'Sistema', 'Sistema', 'Comportamento geral do Lumora.', [
      ['Preferências', [
        ['moeda', 'Moeda', 'BRL', ['BRL'], 'unit'],
        ['tema', 'Tema', 'CLARO', ['CLARO'], 'unit'],
        ['tela_inicial', 'Tela inicial', 'DASHBOARD', ['DASHBOARD', 'NEGOCIOS', 'PDV', 'ESTOQUE', 'FINANCEIRO'], 'unit'],
        ['confirmar_exclusao', 'Confirmar exclusões?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['auditoria_ativa', 'Registrar auditoria?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
      ]],
    ]],
    ['CADASTROS', 'Cadastros', 'Cadastros', 'Padrões usados ao cadastrar produtos, clientes e fornecedores.', [
      ['Produtos', [
        ['produto_unidade_padrao', 'Unidade padrão', 'UN', ['UN', 'CX', 'PC', 'KG', 'G', 'L', 'ML', 'M', 'PAR', 'KIT'], 'unit'],
        ['margem_minima_alerta', 'Margem mínima de alerta (%)', '10', null, 'unit'],
        ['codigo_automatico', 'Código interno automático?', 'NAO', LM_CFG_SIM_NAO, 'unit'],
      ]],
      ['Clientes e fornecedores', [
        ['cliente_exigir_telefone', 'Exigir telefone do cliente?', 'NAO', LM_CFG_SIM_NAO, 'unit'],
        ['cadastro_exigir_documento', 'Exigir documento?', 'NAO', LM_CFG_SIM_NAO, 'unit'],
      ]],
      ['Produtos — regras gerais', [
        ['produto_codigo_modo', 'Geração do código do produto', 'MANUAL', ['MANUAL', 'SEQUENCIAL', 'SEQUENCIAL_EAN'], 'unit'],
        ['produto_sequencia_inicial', 'Sequência inicial (Sequencial)', '0', null, 'unit'],
        ['produto_ean_sequencia_inicial', 'Base inicial EAN interno (12 dígitos)', '100000000000', null, 'unit'],
        ['produto_unidade_padrao', 'Unidade padrão do produto', 'UN', ['UN', 'PC', 'CX', 'KG', 'G', 'L', 'ML', 'M'], 'unit'],
        ['produto_condicao_padrao', 'Condição padrão', 'NOVO', ['NOVO', 'USADO', 'RECONDICIONADO', 'NAO_ESPECIFICADO'], 'unit'],
        ['produto_origem_padrao', 'Origem fiscal padrão', '0', null, 'unit'],
        ['produto_controlar_minmax', 'Controlar estoque mínimo/máximo', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['produto_alerta_minimo', 'Alertar estoque mínimo', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['estoque_negativo', 'Permitir estoque negativo', 'NAO', LM_CFG_SIM_NAO, 'unit'],
        ['pdv_leitor_codigo', 'Busca rápida por leitor no PDV', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['produto_busca_sku_gtin', 'Buscar por SKU e GTIN/EAN', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['produto_imagem_modo', 'Imagem do produto', 'ARQUIVO_LOCAL', ['ARQUIVO_LOCAL', 'URL_EXTERNA'], 'unit'],
      ]],
    ]],
    ['SUPRIMENTOS', 'Suprimentos', 'Suprimentos', 'Regras de estoque e compras da loja selecionada.', [
      ['Estoque', [
        ['estoque_negativo', 'Permitir estoque negativo?', 'NAO', LM_CFG_SIM_NAO, 'unit'],
        ['avisar_estoque_minimo', 'Avisar estoque mínimo?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['estoque_seguranca_pct', 'Estoque de segurança (%)', '20', null, 'unit'],
        ['produto_sem_movimento_dias', 'Dias sem movimento para alerta', '30', null, 'unit'],
      ]],
      ['Compras', [
        ['compra_atualiza_custo', 'Atualizar custo na compra?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['compra_recalcula_preco_margem', 'Recalcular preço de venda mantendo a margem?', 'NAO', LM_CFG_SIM_NAO, 'unit'],
        ['compra_gera_financeiro', 'Gerar conta a pagar automaticamente?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
      ]],
    ]],
    ['VENDAS', 'Vendas e Caixa', 'Vendas e Caixa', 'Configurações do PDV e do caixa por loja.', [
      ['Frente de Caixa / PDV', [
        ['pagamento_padrao', 'Forma de pagamento padrão', 'DINHEIRO', ['DINHEIRO', 'PIX', 'CARTAO', 'PRAZO'], 'unit'],
        ['desconto_maximo_pct', 'Desconto máximo (%)', '10', null, 'unit'],
        ['exigir_caixa_aberto', 'Exigir caixa aberto para vender?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['venda_baixa_estoque', 'Baixar estoque ao finalizar venda?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['venda_gera_financeiro', 'Gerar financeiro automático?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
      ]],
      ['Caixa', [
        ['caixa_abertura_sugerida', 'Valor sugerido de abertura', '100', null, 'unit'],
        ['caixa_permitir_sangria', 'Permitir sangria?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['caixa_permitir_suprimento', 'Permitir suprimento?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
      ]],
    ]],
    ['FINANCAS', 'Finanças', 'Finanças', 'Regras de contas a pagar, receber e fluxo de caixa.', [
      ['Contas', [
        ['fin_categoria_vendas', 'Categoria padrão de vendas', 'VENDAS', null, 'unit'],
        ['fin_categoria_compras', 'Categoria padrão de compras', 'FORNECEDOR', null, 'unit'],
        ['fin_alerta_vencidas', 'Avisar contas vencidas?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['fin_alerta_dias', 'Dias de antecedência do alerta', '3', null, 'unit'],
        ['fin_baixa_retroativa', 'Permitir baixa retroativa?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
      ]],
    ]],
    ['FISCAL', 'Fiscal / NF-e', 'Fiscal / NF-e', 'Configuração da Nota Fiscal Eletrônica da empresa.', []],
    ['USUARIOS', 'Usuários', 'Usuários', 'Políticas de acesso e segurança.', [
      ['Segurança', [
        ['usuario_horario_ativo', 'Exigir horário de acesso?', 'SIM', LM_CFG_SIM_NAO, 'company'],
        ['usuario_tentativas', 'Bloquear após tentativas inválidas', '5', null, 'company'],
        ['usuario_sessao_min', 'Tempo de sessão (minutos)', '480', null, 'company'],
        ['senha_periodica', 'Exigir troca periódica de senha?', 'NAO', LM_CFG_SIM_NAO, 'company'],
      ], 'hintUsuarios'],
    ]],
    ['IMPRESSAO', 'Impressão e Etiquetas', 'Impressão e Etiquetas', 'Preferências de impressão de vendas, recibos, relatórios e etiquetas.', [
      ['Impressão de venda', [
        ['impressora_comprovante', 'Impressora da venda', 'Usar padrão do navegador', null, 'unit'],
        ['comprovante_mm', 'Largura da impressão da venda', '80', ['58', '80'], 'unit'],
        ['imprimir_auto', 'Imprimir automaticamente?', 'NAO', LM_CFG_SIM_NAO, 'unit'],
        ['comprovante_vias', 'Número de vias da venda', '1', null, 'unit'],
        ['comprovante_cabecalho', 'Cabeçalho', 'Lumora', null, 'unit'],
        ['comprovante_rodape', 'Rodapé', 'Obrigado pela preferência!', null, 'unit'],
      ], 'testeVenda'],
      ['Etiqueta de produto', [
        ['etiqueta_preset', 'Padrão da etiqueta', '50x30', ['50x30', '40x25', '33x22', '50x25', '60x40', '100x50', 'PERSONALIZADA'], 'unit'],
        ['etiqueta_modo', 'Modo de impressão', 'INDIVIDUAL', ['INDIVIDUAL', 'FOLHA_A4'], 'unit'],
        ['impressora_etiqueta', 'Impressora de etiquetas', 'Usar padrão do navegador', null, 'unit'],
        ['etiqueta_largura', 'Largura da etiqueta (mm)', '50', null, 'unit'],
        ['etiqueta_altura', 'Altura da etiqueta (mm)', '30', null, 'unit'],
        ['etiqueta_colunas', 'Colunas por página (somente A4)', '3', null, 'unit'],
        ['etiqueta_nome', 'Mostrar nome do produto?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['etiqueta_preco', 'Mostrar preço?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['etiqueta_codigo', 'Mostrar código / SKU?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['etiqueta_barras', 'Mostrar código de barras?', 'SIM', LM_CFG_SIM_NAO, 'unit'],
        ['etiqueta_qtd_padrao', 'Quantidade padrão de etiquetas', '1', null, 'unit'],
      ], 'etiqueta'],
    ]],
    ['BACKUP', 'Backup e Exportação', 'Backup e Exportação', 'Proteção e portabilidade dos dados.', []],
  ].map(([code, menu, title, sub, groups]) => ({
    code, menu, title, sub,
    groups: groups.map(([heading, fields, addition]) => ({
      heading, addition,
      fields: fields.map(([key, label, def, choices, scope]) => ({ key, label, def, choices, scope })),
    })),
  })),

  // The value a field of the section shown holds before anything is typed.
  stored(key) {
    const field = lmCfg.fieldsOf(lmCfg.sectionOf(lmCfg.section)).find((f) => f.key === key);
    return field ? cfgV28Value(field) : '';
  },

  sectionOf(code) { return lmCfg.SECTIONS.find((s) => s.code === code) || lmCfg.SECTIONS[0]; },
  fieldsOf(section) { return section.groups.flatMap((g) => g.fields); },

  // Each field on screen gets its own id; the key travels in data-lm-key.
  fieldId(index) { return 'cfg_f' + index; },

  // The first field of each key is the one saved; a later field of the same key (CADASTROS shows
  // produto_unidade_padrao twice) follows it on screen through sync. The first has the wider
  // choice list, so no value it can hold is lost to the narrower one.
  fieldsToSave(section) {
    const seen = new Set();
    return lmCfg.fieldsOf(section).map((field, index) => ({ field, index }))
      .filter(({ field }) => !seen.has(field.key) && seen.add(field.key));
  },

  control(field, index) {
    const id = lmCfg.fieldId(index), value = cfgV28Value(field);
    const twin = lmCfg.fieldsOf(lmCfg.sectionOf(lmCfg.section)).filter((f) => f.key === field.key).length > 1;
    const attrs = ` id="${id}" data-lm-key="${esc(field.key)}"${twin ? ' onchange="lmCfg.sync(this)"' : ''}`;
    const input = field.choices
      ? `<select${attrs}>${field.choices.map((c) => `<option value="${esc(c)}"${c === value ? ' selected' : ''}>${esc(c)}</option>`).join('')}</select>`
      : `<input${attrs} value="${esc(value)}">`;
    return `<div class="field span2"><label for="${id}">${esc(field.label)}</label>${input}</div>`;
  },

  // A change of one field of a key shown twice moves the other where its choices allow.
  sync(changed) {
    document.querySelectorAll('#cfgV28Body [data-lm-key]').forEach((el) => {
      if (el === changed || el.dataset.lmKey !== changed.dataset.lmKey) return;
      if (el.tagName !== 'SELECT' || [...el.options].some((o) => o.value === changed.value)) el.value = changed.value;
    });
  },

  ADDITIONS: {
    hintUsuarios: () => '<p class="screen-note">As permissões detalhadas continuam em Administração → Usuários e Permissões.</p>',
    testeVenda: () => '<div class="actionbar"><button type="button" class="btn" onclick="cfgV28TesteImpressao(\'COMPROVANTE\')">Impressão de teste - venda</button></div>',
    etiqueta: () => '<div class="actionbar">'
      + '<button type="button" class="btn" onclick="cfgV28Preset()">Aplicar padrão da etiqueta</button>'
      + '<button type="button" class="btn" onclick="cfgV28TesteImpressao(\'ETIQUETA\')">Impressão de teste - etiqueta</button>'
      + '<button type="button" class="btn" onclick="cfgV28PreviewEtiqueta()">Atualizar prévia</button></div>'
      + `<div id="cfgV28Preview" class="lm-cfg-preview">${lmCfg.previewHtml(lmCfg.stored('etiqueta_largura'), lmCfg.stored('etiqueta_altura'))}</div>`,
  },

  // A label size in millimetres as typed, or null when it is not a plausible size.
  mm(text) {
    const n = Number(String(text ?? '').replace(',', '.'));
    return Number.isFinite(n) && n >= 10 && n <= 300 ? n : null;
  },

  // The sample label, drawn at the given size when both are plausible.
  previewHtml(width, height) {
    const w = lmCfg.mm(width), h = lmCfg.mm(height);
    const size = w && h ? ` style="width:${w}mm;min-height:${h}mm"` : '';
    const bars = [2, 1, 3, 1, 1, 2, 1, 3, 2, 1, 1, 2, 3, 1, 2, 1, 1, 3, 1, 2, 2, 1, 3, 1]
      .map((bar) => `<span style="width:${bar}px"></span>`).join('');
    return `<div class="lm-cfg-label"${size}><strong>CABO USB-C EXEMPLO</strong><div>SKU: 000123</div>`
      + `<div class="lm-cfg-label-price"><strong>${esc(moneyBR(29.9))}</strong></div><div class="lm-cfg-bars" aria-hidden="true">${bars}</div></div>`;
  },

  // The on-screen field of a key in the section shown.
  input(key) { return document.querySelector(`#cfgV28Body [data-lm-key="${key}"]`); },

  scopeUnit() {
    const select = document.getElementById('cfgV28Scope');
    return select && select.value ? Number(select.value) : null;
  },

  frame() {
    const units = (unidades || []).map((u) => `<option value="${esc(u.id)}">${esc(u.nome)}</option>`).join('');
    const menuButtons = lmCfg.SECTIONS.map((s) => `<button type="button" class="btn lm-cfg-tab" data-lm-cfg="${s.code}" onclick="cfgV28Show('${s.code}')">${esc(s.menu)}</button>`).join('');
    return head(lmCfg.TITLE)
      + `<div class="toolbar lm-cfg-scope"><label for="cfgV28Scope">Escopo:</label><select id="cfgV28Scope" onchange="cfgV28Reload()"><option value="">Geral</option>${units}</select></div>`
      + '<div class="lm-cfg-layout"><nav class="lm-panel lm-cfg-menu" aria-label="Seções das configurações"><h3>Preferências / Empresa</h3>'
      + menuButtons + '</nav><section class="lm-cfg-body" id="cfgV28Body"></section></div>';
  },

  sectionHtml(section) {
    const head2 = `<h2>${esc(section.title)}</h2><p class="subtle">${esc(section.sub)}</p>`;
    if (section.code === 'BACKUP') {
      return head2 + '<div class="lm-setting-card"><h3>Backup</h3>'
        + '<p>Use a área Backup e Segurança para criar cópia completa do banco e exportar CSV.</p>'
        + '<button type="button" class="btn primary" onclick="abrir(\'backupseg\', \'Backup e Segurança\')">Abrir instruções de backup</button></div>';
    }
    let index = 0;
    const groups = section.groups.map((g) => {
      const fields = g.fields.map((f) => lmCfg.control(f, index++)).join('');
      return `<div class="lm-setting-card"><h3>${esc(g.heading)}</h3><div class="formgrid">${fields}</div>`
        + (g.addition ? lmCfg.ADDITIONS[g.addition]() : '') + '</div>';
    }).join('');
    return head2 + groups
      + '<div class="actionbar"><button type="button" class="btn primary" id="cfgV28SaveBtn" onclick="cfgV28Save()">Salvar configurações</button></div>';
  },

  // The company record as EMPRESA saves it: the typed trade name, else the company's; the
  // company's legal name, else the typed trade name; the contacts as typed.
  companyBody(read) {
    const e = lmCfg.empresa || {};
    const nome = read('loja_nome_exibicao').trim();
    return {
      nome_fantasia: nome || e.nome_fantasia || '',
      razao_social: e.razao_social || nome || '',
      documento: read('loja_documento').trim(), telefone: read('loja_telefone').trim(),
      email: read('loja_email').trim(), endereco: read('loja_endereco').trim(),
    };
  },
};

// The interface fixes the names of the screen and of its operations.

async function centralConfiguracoes(t) {
  document.getElementById('conteudo').innerHTML = lmCfg.frame();
  await cfgV28Reload();
}

async function cfgV28Reload() {
  lmCfg.seq++;
  const stale = lmLateCheck({ counter: () => lmCfg.seq, element: 'cfgV28Body' });
  const unit = lmCfg.scopeUnit();
  // The fields on screen belong to the scope read before: saved now, they would be stored
  // under the scope just chosen.
  lmCfg.values = null;
  const body = document.getElementById('cfgV28Body');
  if (body) body.innerHTML = '';
  let values, empresa = null;
  try {
    values = await api('/configuracoes-v28' + (unit ? '?unidade_id=' + encodeURIComponent(unit) : ''));
  } catch (e) {
    if (stale()) return;
    lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  try {
    empresa = await api('/empresa');
  } catch {
    empresa = null;   // the centre works without it; EMPRESA reads it again before saving
  }
  if (stale()) return;
  lmCfg.values = {
    effective: (values && values.effective) || {}, global_values: (values && values.global_values) || {},
  };
  lmCfg.empresa = empresa && typeof empresa === 'object' ? empresa : null;
  cfgV28Show(lmCfg.section);
}

function cfgV28Show(key) {
  const section = lmCfg.sectionOf(key);
  lmCfg.section = section.code;
  document.querySelectorAll('.lm-cfg-menu [data-lm-cfg]').forEach((b) => {
    const on = b.dataset.lmCfg === section.code;
    b.classList.toggle('active', on);
    if (on) b.setAttribute('aria-current', 'true'); else b.removeAttribute('aria-current');
  });
  const body = document.getElementById('cfgV28Body');
  if (!body) return;
  if (section.code === 'FISCAL') {
    body.innerHTML = '<div id="cfgV28Fiscal"><h2>Fiscal / NF-e</h2><p class="subtle">Carregando configuração fiscal...</p></div>';
    fiscalConfigTela(document.getElementById('cfgV28Fiscal'));
    return;
  }
  // Fields are drawn only over values that were read: defaults drawn in their place would be
  // saved over the stored ones.
  if (section.code !== 'BACKUP' && !lmCfg.values) {
    cfgV28Reload();
    return;
  }
  body.innerHTML = lmCfg.sectionHtml(section);
}

// The value a field shows: in EMPRESA the company record's data first; then the unit's
// effective value or the company-wide one by the field's scope; the default when empty.
function cfgV28Value(field, sectionCode = lmCfg.section) {
  const fromCompany = lmCfg.COMPANY_FIELDS[field.key];
  if (sectionCode === 'EMPRESA' && fromCompany && lmCfg.empresa) {
    const v = lmCfg.empresa[fromCompany];
    if (v !== undefined && v !== null && String(v) !== '') return String(v);
  }
  const values = lmCfg.values || { effective: {}, global_values: {} };
  const map = field.scope === 'company' ? values.global_values : values.effective;
  const v = map ? map[field.key] : undefined;
  return v === undefined || v === null || String(v) === '' ? field.def : String(v);
}

async function cfgV28Save() {
  if (lmCfg.busy) return;
  const section = lmCfg.sectionOf(lmCfg.section);
  const unit = lmCfg.scopeUnit();
  const scoped = {}, global_values = {}, typed = {};
  for (const { field, index } of lmCfg.fieldsToSave(section)) {
    const el = document.getElementById(lmCfg.fieldId(index));
    const value = el ? String(el.value) : '';
    typed[field.key] = value;
    (field.scope === 'company' ? global_values : scoped)[field.key] = value;
  }
  const left = lmLateCheck({ counter: () => lmCfg.seq });
  const button = document.getElementById('cfgV28SaveBtn');
  lmCfg.busy = true;
  if (button) button.disabled = true;
  try {
    if (section.code === 'EMPRESA') {
      // Without the company's current record its legal name would be overwritten by the trade name.
      if (!lmCfg.empresa) lmCfg.empresa = await api('/empresa');
      const company = lmCfg.companyBody((key) => typed[key] || '');
      await api('/empresa', { method: 'PUT', body: JSON.stringify(company) });
      if (typeof lmDocumentLoad === 'function') lmDocumentLoad(true);
    }
    await api('/configuracoes-v28', { method: 'PUT', body: JSON.stringify({ unidade_id: unit, scoped, global_values }) });
  } catch (e) {
    if (!left()) alert('Não foi possível salvar: ' + ((e && e.message) || 'Erro'));
    else lmNotify('Não foi possível salvar: ' + ((e && e.message) || 'Erro'), 'error');
    return;
  } finally {
    lmCfg.busy = false;
    if (button && button.isConnected) button.disabled = false;
  }
  if (left()) {
    // The user has moved on: no dialog over the other screen.
    lmNotify('Configurações salvas com sucesso.', 'success');
    return;
  }
  alert('Configurações salvas com sucesso.');
  await cfgV28Reload();
}

// The chosen label preset fills the size fields on screen; nothing is saved until "Salvar".
function cfgV28Preset() {
  const preset = lmCfg.input('etiqueta_preset');
  const size = preset && lmCfg.PRESETS[preset.value];
  if (!size) return;
  const width = lmCfg.input('etiqueta_largura'), height = lmCfg.input('etiqueta_altura');
  if (width) width.value = String(size[0]);
  if (height) height.value = String(size[1]);
  cfgV28PreviewEtiqueta();
}

function cfgV28PreviewEtiqueta() {
  const box = document.getElementById('cfgV28Preview');
  const width = lmCfg.input('etiqueta_largura'), height = lmCfg.input('etiqueta_altura');
  if (box) box.innerHTML = lmCfg.previewHtml(width && width.value, height && height.value);
}

// A test page through the browser's print dialogue. The screen's own nodes are set aside, not
// copied, so what was typed and not saved yet is still there when the dialogue returns.
function cfgV28TesteImpressao(tipo) {
  const area = document.getElementById('conteudo');
  const kept = document.createDocumentFragment();
  while (area.firstChild) kept.appendChild(area.firstChild);
  const unit = (unidades || []).find((u) => String(u.id) === String(unidadeId));
  area.innerHTML = '<div class="lm-cfg-test-sheet"><h1>LUMORA</h1>'
    + `<h2>TESTE DE IMPRESSÃO - ${esc(tipo)}</h2><p>Unidade: ${esc(unit ? unit.nome : '')}</p>`
    + '<p>Se você está lendo isto, a impressão do navegador foi acionada corretamente.</p></div>';
  try {
    window.print();
  } finally {
    area.replaceChildren(kept);
  }
}

lmScreen({ key: 'centralconfig', icon: 'settings', draw: 'centralConfiguracoes',
  places: [['Administração', 'Configurações', 'Central de Configurações', 20]] });
