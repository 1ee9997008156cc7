// The customer and supplier form: four tabs in the single modal, for a new record, an edit of a
// listed row or a copy (a seed from shell/duplicate.js), and its save.

Object.assign(lmContato, {
  TABS: [['dados', 'Dados'], ['endereco', 'Endereço'], ['financeiro', 'Financeiro'], ['obs', 'Observações']],
  CONDICOES: ['', 'À VISTA', '7 DIAS', '15 DIAS', '30 DIAS', '30/60', 'PERSONALIZADO'],
  TEXTS: ['nome', 'tipo_pessoa', 'documento', 'rg_ie', 'telefone', 'telefone2', 'celular', 'email', 'cep', 'logradouro',
    'numero', 'complemento', 'bairro', 'cidade'],
  formSeq: 0,   // advanced by every opening, so only the last form asked for opens

  // The unit's sellers, plus the record's own when it is not among them (inactive, or of another
  // unit): saving the form untouched must keep it, not turn it into "Nenhum".
  sellers(list, kind, record) {
    const own = record.vendedor_id;
    const rows = Array.isArray(list) ? list.filter((s) => s && typeof s === 'object'
      && (s.ativo !== false || String(s.id) === String(own))) : [];
    if (own !== null && own !== undefined && own !== '' && !rows.some((s) => String(s.id) === String(own))) {
      const listed = lmContato.rows(kind).find((r) => String(r.vendedor_id) === String(own) && r.vendedor);
      rows.push({ id: own, nome: record.vendedor || (listed && listed.vendedor) || 'ID ' + own });
    }
    return rows;
  },

  formMarkup(kind, id, r, vendedores) {
    const k = lmContato.kind(kind);
    const tabs = lmContato.TABS.map(([key, label], i) => `<button type="button" class="lm-tab${i ? '' : ' active'}" id="ctbtn_${key}" role="tab"`
      + ` aria-selected="${i ? 'false' : 'true'}" aria-controls="cttab_${key}" onclick="contatoTabV28('${key}')">${label}</button>`).join('');
    const pane = (key, inner) => `<div class="lm-ct-tab" id="cttab_${key}" role="tabpanel"${key === 'dados' ? '' : ' hidden'}>${inner}</div>`;
    const text = (member, label, span = 1, attrs = '') => lmField('ct_' + member, label, r[member] ?? '', { span, attrs });
    const tipo = r.tipo_pessoa === 'JURIDICA' ? 'JURIDICA' : 'FISICA';
    const condicao = String(r.condicao_pagamento ?? '');
    const condicoes = lmContato.CONDICOES.includes(condicao) ? lmContato.CONDICOES : [...lmContato.CONDICOES, condicao];
    return `<h3>${id === null ? 'Novo ' : 'Editar '}${k.noun}</h3><div class="lm-tabs" role="tablist">${tabs}</div>`
      + pane('dados', '<div class="formgrid">'
        + text('nome', 'Nome / Razão social', 2)
        + '<div class="field"><label for="ct_tipo_pessoa">Tipo de pessoa</label><select id="ct_tipo_pessoa">'
        + `<option value="FISICA"${tipo === 'FISICA' ? ' selected' : ''}>Pessoa física</option>`
        + `<option value="JURIDICA"${tipo === 'JURIDICA' ? ' selected' : ''}>Pessoa jurídica</option></select></div>`
        + text('documento', 'CPF / CNPJ') + text('rg_ie', 'RG / Inscrição Estadual')
        + text('telefone', 'Telefone principal', 1, ' type="tel"') + text('telefone2', 'Telefone 2', 1, ' type="tel"')
        + text('celular', 'Celular / WhatsApp', 1, ' type="tel"') + text('email', 'E-mail', 2, ' type="email"')
        + '</div>')
      + pane('endereco', '<div class="formgrid">'
        + text('cep', 'CEP') + text('logradouro', 'Logradouro', 2) + text('numero', 'Número')
        + text('complemento', 'Complemento') + text('bairro', 'Bairro') + text('cidade', 'Cidade')
        + text('uf', 'UF', 1, ' maxlength="2"')
        + text('codigo_municipio', 'Código IBGE do município', 1, ' maxlength="7" inputmode="numeric"')
        + '</div>')
      + pane('financeiro', '<div class="formgrid">'
        + lmField('ct_limite_credito', 'Limite de crédito', r.limite_credito ?? '', { span: 1, attrs: ' type="number" step="0.01" min="0"' })
        + `<div class="field">${lmCheckField('ct_credito_ilimitado', 'Crédito ilimitado', r.credito_ilimitado === true || r.credito_ilimitado === 1)}</div>`
        + '<div class="field span2"><label for="ct_condicao_pagamento">Condição de pagamento padrão</label><select id="ct_condicao_pagamento">'
        + condicoes.map((c) => `<option value="${esc(c)}"${c === condicao ? ' selected' : ''}>${esc(c)}</option>`).join('') + '</select></div>'
        + text('categoria_financeira', 'Categoria financeira', 2)
        + `<div class="field"><label for="ct_vendedor_id">Vendedor vinculado</label><select id="ct_vendedor_id">`
        + `${opt(lmContato.sellers(vendedores, kind, r), r.vendedor_id, 'Nenhum')}</select></div>`
        + `<div class="field">${lmCheckField('ct_ativo', 'Ativo', !(r.ativo === false || r.ativo === 0))}</div>`
        + '</div>')
      + pane('obs', '<div class="formgrid"><div class="field span4"><label for="ct_observacao">Observações</label>'
        + `<textarea id="ct_observacao" rows="12">${esc(r.observacao ?? '')}</textarea></div></div>`)
      + '<div class="modalfoot"><button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
      + `<button type="button" class="btn primary" id="lm-ct-save" onclick="salvarContatoV28('${kind}', ${id === null ? 'null' : lmContato.id(id)})">Salvar</button></div>`;
  },

  // The record as the cloud service takes it, in the order it lists the members.
  body() {
    const body = {};
    for (const member of lmContato.TEXTS) body[member] = lmValue('ct_' + member);
    const limite = lmValue('ct_limite_credito');
    const n = limite === '' ? 0 : Number(limite);
    return Object.assign(body, {
      uf: lmValue('ct_uf').toUpperCase(),
      codigo_municipio: lmValue('ct_codigo_municipio').replace(/\D/g, '').slice(0, 7),
      limite_credito: Number.isFinite(n) ? n : 0,
      credito_ilimitado: lmChecked('ct_credito_ilimitado'),
      condicao_pagamento: lmValue('ct_condicao_pagamento'),
      categoria_financeira: lmValue('ct_categoria_financeira'),
      vendedor_id: lmIdOrNull('ct_vendedor_id'),
      observacao: lmValue('ct_observacao'),
      ativo: lmChecked('ct_ativo'),
    });
  },
});

// The interface fixes the names below.

// Opens the form: for a copy the seed, for an edit the listed row, otherwise a blank record; the
// unit's sellers are read first, and a failure opens nothing (so a save can never blank a seller
// that was not loaded). An id that is not listed opens nothing either: a blank form saved over
// that record would erase it. True when the form was opened.
async function contatoFormV28(kind, id, seed) {
  const k = lmContato.kind(kind);
  if (!k) return false;
  const editing = !seed && id !== null && id !== undefined && id !== '';
  // Dropped when another form was asked for meanwhile, the user left the screen, or the company
  // or unit changed (a copy belongs to the company and unit it was made in).
  lmContato.formSeq++;
  const stale = lmLateCheck({ counter: () => lmContato.formSeq });
  const record = seed || (editing ? lmContato.rows(kind).find((r) => String(r.id) === String(id)) : {});
  if (!record) {
    lmNotify('Atualize a lista e selecione o ' + k.noun + ' novamente.', 'warning');
    return false;
  }
  let vendedores;
  try {
    vendedores = await api(`/vendedores?unidade_id=${encodeURIComponent(unidadeId ?? '')}`);
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return false;
  }
  if (stale()) return false;
  lmModal(lmContato.formMarkup(kind, editing ? id : null, record, vendedores));
  return true;
}

function contatoTabV28(key) {
  lmShowTab(lmContato.TABS.map(([k]) => k), 'ctbtn_', 'cttab_', key);
}

async function salvarContatoV28(kind, id) {
  if (!lmDuplicateSaveAllowed()) return;
  const button = document.getElementById('lm-ct-save');
  if (!button || button.disabled) return;
  lmContactFeedback('');
  const body = lmContato.body();
  if (!body.nome) {
    contatoTabV28('dados');
    lmContactFeedback('Informe o nome / razão social para salvar.', 'ct_nome');
    return;
  }
  const isNew = id === null || id === undefined;
  await lmFormSave({
    button, notice: 'Cadastro salvo.', reload: () => window[kind](),
    call: () => api(isNew ? `/${kind}-v28` : `/${kind}-v28/${lmContato.id(id)}`, { method: isNew ? 'POST' : 'PUT', body: JSON.stringify(body) }),
  });
}
