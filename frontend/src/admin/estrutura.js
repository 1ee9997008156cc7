// Company structure: units (stores), warehouses and cash terminals. The screen keeps the last
// snapshot of the whole structure; forms fill themselves from it. Rules (names, codes, main
// warehouses, deletions of records in use) are the cloud service's to enforce and explain.

const LM_ESTR_TITLE = 'Lojas, Estoques e Caixas';
const LM_ESTR_KINDS = ['unidades', 'depositos', 'caixas'];

let _estruturaV28 = { unidades: [], depositos: [], caixas: [] };
let lmEstrTitle = LM_ESTR_TITLE;
let lmEstrSeq = 0;
let lmEstrBusy = false;

function lmEstrList(kind) {
  const list = _estruturaV28 && Array.isArray(_estruturaV28[kind]) ? _estruturaV28[kind] : [];
  return list.filter((r) => r && typeof r === 'object');
}

function lmEstrFind(kind, id) {
  return lmEstrList(kind).find((r) => String(r.id) === String(id)) || null;
}

// Ids become part of onclick handlers: only whole numbers are written there.
function lmEstrId(value) {
  const n = Number(value);
  return Number.isSafeInteger(n) ? String(n) : 'null';
}

function lmEstrYesNo(flag) {
  return flag ? 'SIM' : 'NÃO';
}

async function estrutura(t) {
  if (t) lmEstrTitle = t;
  const title = lmEstrTitle;
  const seq = ++lmEstrSeq;
  const sentToken = token, sentUnit = unidadeId, sentScreen = lmOpenSeq;
  // Dropped when a newer load, another screen, or a change of company or unit came meanwhile.
  const stale = () => seq !== lmEstrSeq || lmOpenSeq !== sentScreen || token !== sentToken || unidadeId !== sentUnit;
  const area = document.getElementById('conteudo');
  let snapshot;
  try {
    snapshot = await api('/estrutura/completa');
  } catch (e) {
    if (stale()) return;
    area.innerHTML = head(title) + `<div class="notice lm-error">${esc((e && e.message) || 'Erro')}</div>`;
    return;
  }
  if (stale()) return;
  _estruturaV28 = snapshot && typeof snapshot === 'object' ? snapshot : {};
  area.innerHTML = head(title)
    + '<div class="toolbar"><button type="button" class="btn" onclick="estruturaSimplesForm()">+ Criar estrutura simples</button></div>'
    + '<p class="screen-note">Cadastre livremente lojas/unidades, estoques/depósitos e caixas/terminais. Uma loja pode ter vários estoques e vários caixas simultâneos.</p>'
    + '<div class="lm-tabs" role="tablist">'
    + '<button type="button" class="lm-tab" data-lm-tab="U" onclick="estrTab(\'U\')">Unidades / Lojas</button>'
    + '<button type="button" class="lm-tab" data-lm-tab="D" onclick="estrTab(\'D\')">Estoques / Depósitos</button>'
    + '<button type="button" class="lm-tab" data-lm-tab="C" onclick="estrTab(\'C\')">Caixas / Terminais</button>'
    + '</div><div id="lm-estr-body"></div>';
  estrTab('U');
}

function lmEstrActions(kind, id, question, form) {
  const n = lmEstrId(id);
  return `<button type="button" class="btn" onclick="${form}(${n})">Editar</button> `
    + `<button type="button" class="btn" onclick="estruturaExcluir('${kind}', ${n}, '${question}')">Excluir</button>`;
}

function estrTab(k) {
  const body = document.getElementById('lm-estr-body');
  if (!body) return;
  for (const tab of document.querySelectorAll('[data-lm-tab]')) {
    const on = tab.dataset.lmTab === k;
    tab.classList.toggle('active', on);
    tab.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  if (k === 'D') {
    body.innerHTML = '<div class="toolbar"><button type="button" class="btn primary" onclick="estruturaDepositoForm()">+ Novo Estoque / Depósito</button></div>'
      + negTable(['ID', 'Estoque/Depósito', 'Unidade', 'Código', 'Saldo', 'Principal', 'Ativo', 'Ações'],
        lmEstrList('depositos').map((d) => [Number(d.id), esc(d.nome), esc(d.unidade_nome || 'Sem unidade'), esc(d.codigo),
          esc(lmIntl('number').format(Number(d.saldo_total) || 0)), lmEstrYesNo(d.principal), lmEstrYesNo(d.ativo !== 0),
          lmEstrActions('depositos', d.id, 'Excluir este estoque/depósito?', 'estruturaDepositoForm')]));
  } else if (k === 'C') {
    body.innerHTML = '<div class="toolbar"><button type="button" class="btn primary" onclick="estruturaCaixaForm()">+ Novo Caixa / Terminal</button></div>'
      + negTable(['ID', 'Caixa/Terminal', 'Unidade', 'Código', 'Ativo', 'Ações'],
        lmEstrList('caixas').map((c) => [Number(c.id), esc(c.nome), esc(c.unidade_nome), esc(c.codigo), lmEstrYesNo(c.ativo !== 0),
          lmEstrActions('caixas', c.id, 'Excluir este caixa/terminal?', 'estruturaCaixaForm')]));
  } else {
    body.innerHTML = '<div class="toolbar"><button type="button" class="btn primary" onclick="estruturaUnidadeForm()">+ Nova Loja / Unidade</button></div>'
      + negTable(['ID', 'Nome da unidade/loja', 'Código', 'Ativo', 'Ações'],
        lmEstrList('unidades').map((u) => [Number(u.id), esc(u.nome), esc(u.codigo), lmEstrYesNo(u.ativo !== 0),
          lmEstrActions('unidades', u.id, 'Excluir esta unidade?', 'estruturaUnidadeForm')]));
  }
}

function lmEstrField(id, label, value, extra = '') {
  return `<div class="field span4"><label for="${id}">${label}</label><input id="${id}" value="${esc(value ?? '')}"${extra}></div>`;
}

function lmEstrCheck(id, label, checked) {
  return `<label class="lm-estr-check" for="${id}"><input type="checkbox" id="${id}"${checked ? ' checked' : ''}> ${label}</label>`;
}

function lmEstrFoot(save) {
  return '<button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
    + `<button type="button" class="btn primary" id="lm-estr-save" onclick="${save}">Salvar</button>`;
}

function estruturaUnidadeForm(id) {
  const u = id === undefined || id === null ? null : lmEstrFind('unidades', id);
  openModal('Unidade / Loja', '<div class="formgrid">'
    + lmEstrField('estr_u_nome', 'Nome da unidade/loja', u && u.nome)
    + lmEstrField('estr_u_codigo', 'Código interno (opcional)', u && u.codigo)
    + `<div class="field span4">${lmEstrCheck('estr_u_ativo', 'Ativa', !u || u.ativo !== 0)}</div></div>`,
  lmEstrFoot(`lmEstrSalvarUnidade(${u ? lmEstrId(u.id) : 'null'})`));
}

function estruturaDepositoForm(id) {
  const d = id === undefined || id === null ? null : lmEstrFind('depositos', id);
  openModal('Estoque / Depósito', '<div class="formgrid">'
    + lmEstrField('estr_d_nome', 'Nome', d && d.nome)
    + lmEstrField('estr_d_codigo', 'Código', d && d.codigo)
    + '<div class="field span4"><label for="estr_d_unidade">Unidade / Loja</label>'
    + `<select id="estr_d_unidade">${opt(lmEstrList('unidades'), d ? d.unidade_id : null, 'Sem vínculo')}</select></div>`
    + `<div class="field span4">${lmEstrCheck('estr_d_principal', 'Estoque principal da unidade', Boolean(d && d.principal))}`
    + `${lmEstrCheck('estr_d_ativo', 'Ativo', !d || d.ativo !== 0)}</div>`
    + `<div class="field span4"><label for="estr_d_obs">Observação</label><textarea id="estr_d_obs" rows="5">${esc((d && d.observacao) || '')}</textarea></div>`
    + '</div>',
  lmEstrFoot(`lmEstrSalvarDeposito(${d ? lmEstrId(d.id) : 'null'})`));
}

function estruturaCaixaForm(id) {
  const c = id === undefined || id === null ? null : lmEstrFind('caixas', id);
  openModal('Caixa / Terminal', '<div class="formgrid">'
    + lmEstrField('estr_c_nome', 'Nome', c && c.nome)
    + lmEstrField('estr_c_codigo', 'Código', c && c.codigo)
    + '<div class="field span4"><label for="estr_c_unidade">Unidade / Loja</label>'
    + `<select id="estr_c_unidade">${opt(lmEstrList('unidades'), c ? c.unidade_id : null)}</select></div>`
    + lmEstrField('estr_c_descricao', 'Descrição', c && c.descricao)
    + `<div class="field span4">${lmEstrCheck('estr_c_ativo', 'Ativo', !c || c.ativo !== 0)}</div>`
    + '</div>',
  lmEstrFoot(`lmEstrSalvarCaixa(${c ? lmEstrId(c.id) : 'null'})`));
}

function lmEstrValue(id) {
  const el = document.getElementById(id);
  return el ? String(el.value).trim() : '';
}

function lmEstrChecked(id) {
  const el = document.getElementById(id);
  return Boolean(el && el.checked);
}

// POST for a new record, PUT for an existing one. The modal stays open with its input when the
// service refuses; the save button is held while the write is under way.
function lmEstrSave(kind, id, body, refreshUnits) {
  const isNew = id === null || id === undefined;
  return lmEstrWrite(`/estrutura/${kind}${isNew ? '' : '/' + lmEstrId(id)}`, isNew ? 'POST' : 'PUT', body, refreshUnits);
}

async function lmEstrWrite(path, method, body, refreshUnits) {
  if (lmEstrBusy) return;
  const button = document.getElementById('lm-estr-save');
  const screen = lmOpenSeq;
  lmEstrBusy = true;
  if (button) button.disabled = true;
  try {
    await api(path, { method, body: JSON.stringify(body) });
    await lmEstrAfterWrite(screen, refreshUnits, true);
  } catch (e) {
    lmNotify((e && e.message) || 'Erro', 'error');
  } finally {
    lmEstrBusy = false;
    if (button) button.disabled = false;
  }
}

// After a write the unit list follows at once, but the form is closed and the screen drawn
// again only while the user is still on it: a write answered late must not draw over the
// screen opened meanwhile, nor close that screen's own form.
async function lmEstrAfterWrite(screen, refreshUnits, closeForm) {
  const stillHere = () => lmOpenSeq === screen;
  if (closeForm && stillHere()) lmCloseModal();
  if (refreshUnits) await recarregarUnidades();
  if (stillHere()) await estrutura();
}

function lmEstrSalvarUnidade(id) {
  return lmEstrSave('unidades', id, {
    nome: lmEstrValue('estr_u_nome'), codigo: lmEstrValue('estr_u_codigo'), ativo: lmEstrChecked('estr_u_ativo'),
  }, true);
}

function lmEstrSalvarDeposito(id) {
  const unit = lmEstrValue('estr_d_unidade');
  return lmEstrSave('depositos', id, {
    nome: lmEstrValue('estr_d_nome'), codigo: lmEstrValue('estr_d_codigo'), unidade_id: unit === '' ? null : Number(unit),
    principal: lmEstrChecked('estr_d_principal'), ativo: lmEstrChecked('estr_d_ativo'), observacao: lmEstrValue('estr_d_obs'),
  }, false);
}

function lmEstrSalvarCaixa(id) {
  const unit = lmEstrValue('estr_c_unidade');
  return lmEstrSave('caixas', id, {
    nome: lmEstrValue('estr_c_nome'), codigo: lmEstrValue('estr_c_codigo'), unidade_id: unit === '' ? null : Number(unit),
    descricao: lmEstrValue('estr_c_descricao'), ativo: lmEstrChecked('estr_c_ativo'),
  }, false);
}

function estruturaSimplesForm() {
  openModal('Configuração simplificada', '<p>Cria automaticamente 1 unidade, 1 estoque principal e 1 caixa.</p>'
    + '<div class="formgrid">' + lmEstrField('estr_s_nome', 'Nome da empresa/unidade', '') + '</div>',
  '<button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
    + '<button type="button" class="btn primary" id="lm-estr-save" onclick="lmEstrCriarSimples()">Criar estrutura</button>');
}

function lmEstrCriarSimples() {
  return lmEstrWrite('/estrutura/simples', 'POST', { nome: lmEstrValue('estr_s_nome') }, true);
}

async function estruturaExcluir(tipo, id, msg) {
  if (!LM_ESTR_KINDS.includes(tipo) || lmEstrBusy) return;
  if (!confirm(msg)) return;
  const screen = lmOpenSeq;
  lmEstrBusy = true;
  try {
    await api(`/estrutura/${tipo}/${lmEstrId(id)}`, { method: 'DELETE' });
    await lmEstrAfterWrite(screen, true, false);
  } catch (e) {
    lmNotify((e && e.message) || 'Erro', 'error');
  } finally {
    lmEstrBusy = false;
  }
}

// The application's unit list after a change of structure. The current unit stays when it is
// still listed; otherwise the first unit takes its place. A failed read keeps the old list.
async function recarregarUnidades() {
  const sentToken = token;
  let list;
  try {
    list = await api('/unidades');
  } catch {
    return;
  }
  if (token !== sentToken || !Array.isArray(list)) return;
  unidades = list.filter((u) => u && typeof u === 'object');
  if (!unidades.some((u) => String(u.id) === String(unidadeId)) && unidades.length) unidadeId = Number(unidades[0].id);
  lmDrawUnitSelector();
}
