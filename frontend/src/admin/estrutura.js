// Company structure: units (stores), warehouses and cash terminals. The screen keeps the last
// snapshot of the whole structure; forms fill themselves from it. Rules (names, codes, main
// warehouses, deletions of records in use) are the cloud service's to enforce and explain.

// The screen's state and helpers. The markup calls the save functions through this object.
const lmEstr = {
  KINDS: ['unidades', 'depositos', 'caixas'],
  title: 'Lojas, Estoques e Caixas',
  _estruturaV28: { unidades: [], depositos: [], caixas: [] },  // the last snapshot
  seq: 0,        // advanced by every load, so an older load answering late is dropped
  busy: false,   // a write is under way

  list(kind) {
    const snapshot = lmEstr._estruturaV28;
    const list = snapshot && Array.isArray(snapshot[kind]) ? snapshot[kind] : [];
    return list.filter((r) => r && typeof r === 'object');
  },

  find(kind, id) {
    return id === undefined || id === null ? null : lmEstr.list(kind).find((r) => String(r.id) === String(id)) || null;
  },

  // Ids become part of onclick handlers: only whole numbers are written there.
  id(value) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? String(n) : 'null';
  },

  yesNo(flag) {
    return flag ? 'SIM' : 'NÃO';
  },

  draw(snapshot) {
    lmEstr._estruturaV28 = snapshot && typeof snapshot === 'object' ? snapshot : {};
    return '<div class="toolbar"><button type="button" class="btn" onclick="estruturaSimplesForm()">+ Criar estrutura simples</button></div>'
      + '<p class="screen-note">Cadastre livremente lojas/unidades, estoques/depósitos e caixas/terminais. Uma loja pode ter vários estoques e vários caixas simultâneos.</p>'
      + '<div class="lm-tabs" role="tablist">'
      + '<button type="button" class="lm-tab" data-lm-tab="U" onclick="estrTab(\'U\')">Unidades / Lojas</button>'
      + '<button type="button" class="lm-tab" data-lm-tab="D" onclick="estrTab(\'D\')">Estoques / Depósitos</button>'
      + '<button type="button" class="lm-tab" data-lm-tab="C" onclick="estrTab(\'C\')">Caixas / Terminais</button>'
      + '</div><div id="lm-estr-body"></div>';
  },

  actions(kind, id, question, form) {
    const n = lmEstr.id(id);
    return `<button type="button" class="btn" onclick="${form}(${n})">Editar</button> `
      + `<button type="button" class="btn" onclick="estruturaExcluir('${kind}', ${n}, '${question}')">Excluir</button>`;
  },

  // A record's form: its fields, and the save button calling lmEstr[save] with the record's id.
  form(title, fields, save, record) {
    openModal(title, `<div class="formgrid">${fields}</div>`,
      '<button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
      + `<button type="button" class="btn primary" id="lm-estr-save" onclick="lmEstr.${save}(${record ? lmEstr.id(record.id) : 'null'})">Salvar</button>`);
  },

  // POST for a new record, PUT for an existing one. The modal stays open with its input when the
  // service refuses; the save button is held while the write is under way.
  save(kind, id, body, refreshUnits) {
    const isNew = id === null || id === undefined;
    return lmEstr.write(`/estrutura/${kind}${isNew ? '' : '/' + lmEstr.id(id)}`, isNew ? 'POST' : 'PUT', body, refreshUnits, true);
  },

  // After a write the unit list follows at once, but the form is closed and the screen drawn
  // again only while the user is still on it: a write answered late must not draw over the
  // screen opened meanwhile, nor close that screen's own form.
  write(path, method, body, refreshUnits, closeForm) {
    // The write itself may take away the unit in use: only leaving the screen counts here.
    const left = lmLateCheck({ unit: false });
    return lmSubmit({
      state: lmEstr,
      button: closeForm ? 'lm-estr-save' : null,
      call: async () => {
        await api(path, body === undefined ? { method } : { method, body: JSON.stringify(body) });
        if (closeForm && !left()) lmCloseModal();
        if (refreshUnits) await recarregarUnidades();
        if (!left()) await estrutura();
      },
    });
  },

  salvarUnidade(id) {
    return lmEstr.save('unidades', id, {
      nome: lmValue('estr_u_nome'), codigo: lmValue('estr_u_codigo'), ativo: lmChecked('estr_u_ativo'),
    }, true);
  },

  salvarDeposito(id) {
    return lmEstr.save('depositos', id, {
      nome: lmValue('estr_d_nome'), codigo: lmValue('estr_d_codigo'), unidade_id: lmIdOrNull('estr_d_unidade'),
      principal: lmChecked('estr_d_principal'), ativo: lmChecked('estr_d_ativo'), observacao: lmValue('estr_d_obs'),
    }, false);
  },

  salvarCaixa(id) {
    return lmEstr.save('caixas', id, {
      nome: lmValue('estr_c_nome'), codigo: lmValue('estr_c_codigo'), unidade_id: lmIdOrNull('estr_c_unidade'),
      descricao: lmValue('estr_c_descricao'), ativo: lmChecked('estr_c_ativo'),
    }, false);
  },

  criarSimples() {
    return lmEstr.write('/estrutura/simples', 'POST', { nome: lmValue('estr_s_nome') }, true, true);
  },
};

// The interface fixes the names of the functions below (the screen, its tabs and forms).

async function estrutura(t) {
  if (t) lmEstr.title = t;
  await lmLoadScreen({
    title: lmEstr.title,
    state: lmEstr,
    load: () => api('/estrutura/completa'),
    draw: lmEstr.draw,
  }) && estrTab('U');
}

function estrTab(k) {
  const body = document.getElementById('lm-estr-body');
  if (!body) return;
  for (const tab of document.querySelectorAll('[data-lm-tab]')) {
    const on = tab.dataset.lmTab === k;
    tab.classList.toggle('active', on);
    tab.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  const { list, yesNo, actions } = lmEstr;
  if (k === 'D') {
    body.innerHTML = '<div class="toolbar"><button type="button" class="btn primary" onclick="estruturaDepositoForm()">+ Novo Estoque / Depósito</button></div>'
      + negTable(['ID', 'Estoque/Depósito', 'Unidade', 'Código', 'Saldo', 'Principal', 'Ativo', 'Ações'],
        list('depositos').map((d) => [Number(d.id), esc(d.nome), esc(d.unidade_nome || 'Sem unidade'), esc(d.codigo),
          esc(lmIntl('number').format(Number(d.saldo_total) || 0)), yesNo(d.principal), yesNo(d.ativo !== 0),
          actions('depositos', d.id, 'Excluir este estoque/depósito?', 'estruturaDepositoForm')]));
  } else if (k === 'C') {
    body.innerHTML = '<div class="toolbar"><button type="button" class="btn primary" onclick="estruturaCaixaForm()">+ Novo Caixa / Terminal</button></div>'
      + negTable(['ID', 'Caixa/Terminal', 'Unidade', 'Código', 'Ativo', 'Ações'],
        list('caixas').map((c) => [Number(c.id), esc(c.nome), esc(c.unidade_nome), esc(c.codigo), yesNo(c.ativo !== 0),
          actions('caixas', c.id, 'Excluir este caixa/terminal?', 'estruturaCaixaForm')]));
  } else {
    body.innerHTML = '<div class="toolbar"><button type="button" class="btn primary" onclick="estruturaUnidadeForm()">+ Nova Loja / Unidade</button></div>'
      + negTable(['ID', 'Nome da unidade/loja', 'Código', 'Ativo', 'Ações'],
        list('unidades').map((u) => [Number(u.id), esc(u.nome), esc(u.codigo), yesNo(u.ativo !== 0),
          actions('unidades', u.id, 'Excluir esta unidade?', 'estruturaUnidadeForm')]));
  }
}

function estruturaUnidadeForm(id) {
  const u = lmEstr.find('unidades', id);
  lmEstr.form('Unidade / Loja', lmField('estr_u_nome', 'Nome da unidade/loja', u && u.nome)
    + lmField('estr_u_codigo', 'Código interno (opcional)', u && u.codigo)
    + `<div class="field span4">${lmCheckField('estr_u_ativo', 'Ativa', !u || u.ativo !== 0)}</div>`, 'salvarUnidade', u);
}

function estruturaDepositoForm(id) {
  const d = lmEstr.find('depositos', id);
  lmEstr.form('Estoque / Depósito', lmField('estr_d_nome', 'Nome', d && d.nome)
    + lmField('estr_d_codigo', 'Código', d && d.codigo)
    + '<div class="field span4"><label for="estr_d_unidade">Unidade / Loja</label>'
    + `<select id="estr_d_unidade">${opt(lmEstr.list('unidades'), d ? d.unidade_id : null, 'Sem vínculo')}</select></div>`
    + `<div class="field span4">${lmCheckField('estr_d_principal', 'Estoque principal da unidade', Boolean(d && d.principal))}`
    + `${lmCheckField('estr_d_ativo', 'Ativo', !d || d.ativo !== 0)}</div>`
    + `<div class="field span4"><label for="estr_d_obs">Observação</label><textarea id="estr_d_obs" rows="5">${esc((d && d.observacao) || '')}</textarea></div>`,
  'salvarDeposito', d);
}

function estruturaCaixaForm(id) {
  const c = lmEstr.find('caixas', id);
  lmEstr.form('Caixa / Terminal', lmField('estr_c_nome', 'Nome', c && c.nome)
    + lmField('estr_c_codigo', 'Código', c && c.codigo)
    + '<div class="field span4"><label for="estr_c_unidade">Unidade / Loja</label>'
    + `<select id="estr_c_unidade">${opt(lmEstr.list('unidades'), c ? c.unidade_id : null)}</select></div>`
    + lmField('estr_c_descricao', 'Descrição', c && c.descricao)
    + `<div class="field span4">${lmCheckField('estr_c_ativo', 'Ativo', !c || c.ativo !== 0)}</div>`,
  'salvarCaixa', c);
}

function estruturaSimplesForm() {
  openModal('Configuração simplificada', '<p>Cria automaticamente 1 unidade, 1 estoque principal e 1 caixa.</p>'
    + '<div class="formgrid">' + lmField('estr_s_nome', 'Nome da empresa/unidade', '') + '</div>',
  '<button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
    + '<button type="button" class="btn primary" id="lm-estr-save" onclick="lmEstr.criarSimples()">Criar estrutura</button>');
}

async function estruturaExcluir(tipo, id, msg) {
  if (!lmEstr.KINDS.includes(tipo) || lmEstr.busy) return;
  if (!confirm(msg)) return;
  await lmEstr.write(`/estrutura/${tipo}/${lmEstr.id(id)}`, 'DELETE', undefined, true, false);
}

// The application's unit list after a change of structure. The current unit stays when it is
// still listed; otherwise the first unit takes its place. A failed read keeps the old list.
async function recarregarUnidades() {
  const sessionLeft = lmLateCheck({ screen: false, unit: false });
  let list;
  try {
    list = await api('/unidades');
  } catch {
    return;
  }
  if (sessionLeft() || !Array.isArray(list)) return;
  unidades = list.filter((u) => u && typeof u === 'object');
  if (!unidades.some((u) => String(u.id) === String(unidadeId)) && unidades.length) unidadeId = Number(unidades[0].id);
  lmDrawUnitSelector();
}

lmScreen({ key: 'estrutura', perm: 'empresa_editar', icon: 'store', draw: 'estrutura',
  places: [['Administração', 'Configurações', 'Lojas, Estoques e Caixas', 60]] });
