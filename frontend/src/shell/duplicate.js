// Copies of records: the ordinary creation form, filled from a reviewed subset of an existing
// record, with its identifying fields cleared. Nothing is sent until the user saves, and a copy
// made under one company and unit is never saved under another. Products, customers and
// suppliers, each with its kind below and its own start function.

const lmDuplicate = {
  PRODUCT_NOTICE: 'Cópia para revisão. Informe os códigos do novo item e confira preço, foto e dados fiscais. O estoque inicial começa em zero; movimentações não são copiadas.',
  CONTACT_NOTICE: 'Cópia para revisão. CPF/CNPJ e RG/IE ficam em branco e o crédito começa sem limite liberado. Confira contatos e endereço. Compras, vendas e contas não são copiadas.',
  CONTACT_FIELDS: ['tipo_pessoa', 'telefone', 'telefone2', 'celular', 'email', 'cep', 'logradouro', 'numero', 'complemento',
    'bairro', 'cidade', 'uf', 'codigo_municipio', 'condicao_pagamento', 'categoria_financeira', 'vendedor_id', 'observacao'],
  // Per kind: the create permission, the heading's noun, the notice, what is copied, what is
  // set afterwards, and the form's name field.
  KINDS: {
    produtos: {
      perm: 'produtos_cadastrar', noun: 'produto ou serviço', notice: 'PRODUCT_NOTICE', name: 'pp_nome',
      fields: ['tipo_cadastro', 'marca', 'categoria', 'unidade', 'custo', 'preco', 'condicao', 'peso_liquido', 'peso_bruto',
        'largura', 'altura', 'profundidade', 'descricao_curta', 'imagem_path', 'estoque_minimo', 'estoque_maximo', 'localizacao',
        'fornecedor_principal_id', 'descricao_fornecedor', 'origem_fiscal', 'ncm', 'cest', 'ind_escala', 'csosn', 'cst_icms',
        'cst_pis', 'cst_cofins', 'cfop_interno', 'cfop_interestadual', 'aliquota_icms', 'aliquota_pis', 'aliquota_cofins'],
      reset: { codigo: '', codigo_barras: '', gtin_ean: '', codigo_fornecedor: '', estoque_inicial: 0 },
    },
    clientes: {
      perm: 'clientes_cadastrar', noun: 'cliente', notice: 'CONTACT_NOTICE', name: 'ct_nome', fields: 'CONTACT_FIELDS',
      reset: { documento: '', rg_ie: '', limite_credito: 0, credito_ilimitado: false, ativo: true },
    },
    fornecedores: {
      perm: 'fornecedores_cadastrar', noun: 'fornecedor', notice: 'CONTACT_NOTICE', name: 'ct_nome', fields: 'CONTACT_FIELDS',
      reset: { documento: '', rg_ie: '', limite_credito: 0, credito_ilimitado: false, ativo: true },
    },
  },
  // The copy scope of each open copy form, keyed by its modal element: it goes with the modal.
  scopes: new WeakMap(),

  kind(kind) {
    return Object.prototype.hasOwnProperty.call(lmDuplicate.KINDS, kind) ? lmDuplicate.KINDS[kind] : null;
  },

  // The session and the current unit, as one text.
  scope() {
    return String(token ?? '') + '|' + String(unidadeId ?? '');
  },

  seed(kind, source) {
    const k = lmDuplicate.kind(kind);
    const fields = typeof k.fields === 'string' ? lmDuplicate[k.fields] : k.fields;
    const seed = {};
    for (const f of fields) if (source[f] !== undefined) seed[f] = source[f];
    return Object.assign(seed, { nome: String(source.nome ?? '') + ' (cópia)' }, k.reset);
  },

  // The open form becomes visibly a copy, tied to the scope it was made in.
  adapt(kind, scope) {
    const k = lmDuplicate.kind(kind);
    const modal = document.getElementById('lm-modal-v28');
    if (!modal) return;
    lmDuplicate.scopes.set(modal, scope);
    const heading = modal.querySelector('.lm-v28-modal h1, .lm-v28-modal h2, .lm-v28-modal h3');
    if (heading) {
      heading.textContent = 'Duplicar ' + k.noun;
      const notice = document.createElement('div');
      notice.className = 'notice lm-duplicate-notice';
      notice.setAttribute('role', 'status');
      notice.textContent = lmDuplicate[k.notice];
      heading.insertAdjacentElement('afterend', notice);
    }
    const save = modal.querySelector('.modalfoot .btn.primary');
    if (save) save.textContent = 'Salvar novo cadastro';
    const name = document.getElementById(k.name);
    if (name) {
      name.focus();
      name.select();
    }
  },
};

// The interface fixes the names below.

function lmCanDuplicate(kind) {
  const k = lmDuplicate.kind(kind);
  return Boolean(k) && (lmIsAdmin() || Boolean(perms && perms[k.perm]));
}

// The stored photo comes with the copy: when the list carries only a mark of it, it is read
// before the form opens, under the same scope check as the form itself.
async function lmDuplicateProduct(id) {
  if (!lmCanDuplicate('produtos')) {
    lmNotify('Seu perfil não permite cadastrar produtos.', 'warning');
    return;
  }
  const source = _v28Produtos.find((p) => p && String(p.id) === String(id));
  if (!source) {
    lmNotify('Atualize a lista e selecione o produto novamente.', 'warning');
    return;
  }
  const scope = lmDuplicate.scope();
  const seed = lmDuplicate.seed('produtos', source);
  if (typeof lmFoto !== 'undefined' && typeof lmFoto.load === 'function') {
    try {
      seed.imagem_path = await lmFoto.load(source);
    } catch (e) {
      if (lmDuplicate.scope() === scope) lmNotify((e && e.message) || 'Erro', 'error');
      return;
    }
    if (lmDuplicate.scope() !== scope) return;
  }
  const opened = await produtoFormIntegralV28(null, seed);
  if (opened && lmDuplicate.scope() === scope) lmDuplicate.adapt('produtos', scope);
}

// The selected row of the kind's list is copied; the form reads the unit's sellers first and
// notifies its own failure to open.
async function lmDuplicateContact(kind) {
  if ((kind !== 'clientes' && kind !== 'fornecedores') || !lmCanDuplicate(kind)) {
    lmNotify('Seu perfil não permite criar este cadastro.', 'warning');
    return;
  }
  const source = contatoEscolhidoV28(kind);
  if (!source) {
    lmNotify('Selecione um ' + lmDuplicate.KINDS[kind].noun + ' na lista para duplicar.', 'warning');
    return;
  }
  const scope = lmDuplicate.scope();
  let opened;
  try {
    opened = await contatoFormV28(kind, null, lmDuplicate.seed(kind, source));
  } catch (e) {
    if (lmDuplicate.scope() === scope) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (opened && lmDuplicate.scope() === scope) lmDuplicate.adapt(kind, scope);
}

function lmDuplicateSaveAllowed() {
  const modal = document.getElementById('lm-modal-v28');
  const scope = modal ? lmDuplicate.scopes.get(modal) : undefined;
  if (scope === undefined || scope === lmDuplicate.scope()) return true;
  lmNotify('A empresa ou unidade mudou. Feche esta cópia e abra o cadastro novamente.', 'warning');
  return false;
}
