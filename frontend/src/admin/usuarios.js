// Users and permissions: the staff list, the user form and the permission editor. Every rule
// beyond the filled-in form (names in use, hours, the company's last administrator, who may
// touch an administrator) is the cloud service's to enforce and explain.

// The interface fixes this name: the users last read, which the forms fill themselves from.
let _v28Usuarios = [];

// The interface fixes this name: the permission editor's groups, in order; the labels come from
// the catalogue the service publishes.
const V28_PERM_GROUPS = [
  ['Painéis e Relatórios', ['dashboard', 'relatorios_ver']],
  ['Produtos e Estoque', ['produtos_ver', 'produtos_cadastrar', 'produtos_editar', 'produtos_excluir', 'estoque_ajustar', 'estoque_transferir']],
  ['Clientes', ['clientes_ver', 'clientes_cadastrar', 'clientes_editar', 'clientes_excluir']],
  ['Fornecedores', ['fornecedores_ver', 'fornecedores_cadastrar', 'fornecedores_editar', 'fornecedores_excluir']],
  ['Compras', ['compras_ver', 'compras_criar', 'compras_cancelar']],
  ['Vendas / PDV', ['pdv_vender', 'vendas_ver', 'vendas_cancelar', 'vendas_desconto']],
  ['Caixa', ['caixa_ver', 'caixa_abrir', 'caixa_fechar', 'caixa_movimentar']],
  ['Financeiro', ['financeiro_ver', 'financeiro_cadastrar', 'financeiro_editar', 'financeiro_excluir']],
  ['Administração', ['empresa_editar', 'usuarios_administrar', 'atividades_ver', 'backup_administrar', 'configuracoes_editar']],
];

const lmUsr = {
  PROFILES: ['ADMIN', 'GERENTE', 'CAIXA', 'VENDEDOR', 'ESTOQUISTA', 'FINANCEIRO'],
  title: 'Usuários e Permissões',
  seq: 0,
  busy: false,

  // Ids become part of onclick handlers: only whole numbers are written there.
  id(value) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? String(n) : 'null';
  },

  find(id) {
    return id === undefined || id === null ? null : _v28Usuarios.find((u) => u && String(u.id) === String(id)) || null;
  },

  hours(u) {
    return u.hora_inicio && u.hora_fim ? `${u.hora_inicio}-${u.hora_fim}` : 'Livre';
  },

  draw(list) {
    _v28Usuarios = Array.isArray(list) ? list.filter((u) => u && typeof u === 'object') : [];
    return '<p class="screen-note">Controle por loja, perfil, horário e ação.</p>'
      + '<div class="toolbar"><button type="button" class="btn primary" onclick="usuarioForm()">Novo usuário</button></div>'
      + negTable(['ID', 'Nome', 'Usuário', 'Perfil', 'Unidade', 'Escopo', 'Horário', 'Ativo', 'Ações'], _v28Usuarios, (u) => {
        const n = lmUsr.id(u.id);
        return [Number(u.id), esc(u.nome), esc(u.usuario), esc(u.perfil), esc(lmTextOr(u.unidade, 'Todas / Geral')),
          u.acesso_todas_unidades ? 'TODAS' : '1 LOJA', esc(lmUsr.hours(u)), u.ativo ? 'SIM' : 'NÃO',
          `<button type="button" class="btn" onclick="usuarioForm(${n})">Editar usuário</button> `
          + `<button type="button" class="btn" onclick="gerenciarPermissoes(${n})">Permissões detalhadas</button> `
          + `<button type="button" class="btn" onclick="alternarUsuario(${n})">Ativar / Desativar</button>`];
      });
  },

  card(heading, body) {
    return `<div class="lm-setting-card lm-usr-card"><h4>${esc(heading)}</h4><div class="formgrid">${body}</div></div>`;
  },

  // A write of the screen; while the user is still here, the list is read again after it.
  write(path, method, body, after) {
    const left = lmLateCheck();
    return lmSubmit({
      state: lmUsr,
      button: 'lm-usr-save',
      call: async () => {
        await api(path, body === undefined ? { method } : { method, body: JSON.stringify(body) });
        if (left()) return;
        if (after) after();
        await usuarios();
      },
    });
  },
};

// The interface fixes the names of the functions below.

async function usuarios(t) {
  if (t) lmUsr.title = t;
  await lmLoadScreen({ title: lmUsr.title, state: lmUsr, load: () => api('/usuarios'), draw: lmUsr.draw });
}

function usuarioForm(id) {
  const u = lmUsr.find(id);
  const unit = u ? u.unidade_id : null;
  const profile = u ? u.perfil : 'VENDEDOR';
  const profiles = lmUsr.PROFILES.map((p) => `<option value="${p}"${p === profile ? ' selected' : ''}>${p}</option>`).join('');
  openModal(u ? 'Editar usuário' : 'Novo usuário',
    lmUsr.card('Dados de acesso', lmField('usr_nome', 'Nome', u && u.nome, { span: 2 })
      + lmField('usr_usuario', 'Usuário', u && u.usuario, { span: 2 })
      + lmField('usr_senha', u ? 'Nova senha (vazio mantém atual)' : 'Senha', '', { span: 2, attrs: ' type="password" autocomplete="new-password"' })
      + `<div class="field span2"><label for="usr_perfil">Perfil inicial</label><select id="usr_perfil">${profiles}</select></div>`)
    + lmUsr.card('Loja / Unidade', `<div class="field span2"><label for="usr_unidade">Unidade</label><select id="usr_unidade">${opt(unidades, unit)}</select></div>`
      + `<div class="field span2">${lmCheckField('usr_todas', 'Acesso a todas as lojas + visão Geral / Consolidado', Boolean(u && u.acesso_todas_unidades))}</div>`)
    + lmUsr.card('Horário permitido', lmField('usr_hora_inicio', 'De (HH:MM)', u && u.hora_inicio, { span: 2, attrs: ' placeholder="08:00"' })
      + lmField('usr_hora_fim', 'Até (HH:MM)', u && u.hora_fim, { span: 2, attrs: ' placeholder="18:00"' })
      + '<p class="screen-note span4">Vazio = livre.</p>')
    + '<p class="screen-note">Depois de salvar, use “Permissões detalhadas” para ajustar ação por ação.</p>',
    '<button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
    + `<button type="button" class="btn primary" id="lm-usr-save" onclick="salvarUsuario(${u ? lmUsr.id(u.id) : 'null'})">Salvar usuário</button>`);
}

function salvarUsuario(id) {
  const isNew = id === null || id === undefined;
  const senhaInput = document.getElementById('usr_senha');
  const body = {
    nome: lmValue('usr_nome'),
    usuario: lmValue('usr_usuario'),
    // Sent exactly as typed: a password may begin or end with spaces.
    senha: senhaInput ? senhaInput.value : '',
    perfil: lmValue('usr_perfil'),
    unidade_id: lmIdOrNull('usr_unidade'),
    acesso_todas_unidades: lmChecked('usr_todas'),
    hora_inicio: lmValue('usr_hora_inicio'),
    hora_fim: lmValue('usr_hora_fim'),
  };
  if (!body.nome || !body.usuario || (isNew && !body.senha)) {
    alert('Preencha nome, usuário e senha.');
    return;
  }
  return lmUsr.write(isNew ? '/usuarios' : '/usuarios/' + lmUsr.id(id), isNew ? 'POST' : 'PUT', body, lmCloseModal);
}

function alternarUsuario(id) {
  return lmUsr.write(`/usuarios/${lmUsr.id(id)}/alternar-status`, 'POST');
}

async function gerenciarPermissoes(id) {
  const n = lmUsr.id(id);
  const stale = lmLateCheck();
  let catalogue, granted;
  try {
    [catalogue, granted] = await Promise.all([api('/usuarios/permissoes-catalogo'), api(`/usuarios/${n}/permissoes`)]);
  } catch (e) {
    if (!stale()) lmNotify((e && e.message) || 'Erro', 'error');
    return;
  }
  if (stale()) return;
  const labels = new Map(), allowed = new Map();
  for (const c of Array.isArray(catalogue) ? catalogue : []) if (c && c.permissao) labels.set(String(c.permissao), c.descricao);
  for (const g of Array.isArray(granted) ? granted : []) if (g && g.permissao) allowed.set(String(g.permissao), Boolean(g.permitido));
  const u = lmUsr.find(id);
  const unitName = u && u.unidade ? u.unidade : (unidades.find((x) => String(x.id) === String(u && u.unidade_id)) || {}).nome;
  const scope = u && u.acesso_todas_unidades ? 'Todas as lojas' : lmTextOr(unitName, '');
  const groups = V28_PERM_GROUPS.map(([heading, keys]) => `<div class="lm-setting-card lm-usr-card"><h4>${esc(heading)}</h4>`
    + keys.filter((k) => labels.has(k)).map((k) => `<div>${lmCheckField('perm_' + k, esc(lmTextOr(labels.get(k), k)), allowed.get(k) === true)
      .replace('<input ', `<input data-lm-perm="${k}" `)}</div>`).join('')
    + '</div>').join('');
  openModal('Permissões — ' + lmTextOr(u && u.nome, String(n)),
    `<p>Escopo: ${esc(scope)}</p>`
    + '<div class="toolbar"><button type="button" class="btn" onclick="marcarPermissoes(true)">Marcar tudo</button>'
    + '<button type="button" class="btn" onclick="marcarPermissoes(false)">Desmarcar tudo</button></div>'
    + `<div class="lm-usr-perms">${groups}</div>`,
    '<button type="button" class="btn" onclick="lmCloseModal()">Cancelar</button>'
    + `<button type="button" class="btn primary" id="lm-usr-save" onclick="salvarPermissoesV28(${n})">Salvar permissões</button>`);
}

function marcarPermissoes(v) {
  for (const box of document.querySelectorAll('#lm-modal-v28 input[data-lm-perm]')) box.checked = Boolean(v);
}

function salvarPermissoesV28(id) {
  const body = [...document.querySelectorAll('#lm-modal-v28 input[data-lm-perm]')]
    .map((box) => ({ permissao: box.dataset.lmPerm, permitido: box.checked }));
  const left = lmLateCheck();
  return lmSubmit({
    state: lmUsr,
    button: 'lm-usr-save',
    call: async () => {
      await api(`/usuarios/${lmUsr.id(id)}/permissoes`, { method: 'PUT', body: JSON.stringify(body) });
      if (left()) return;
      lmCloseModal();
      alert('Permissões salvas com sucesso.');
    },
  });
}

lmScreen({ key: 'usuarios', perm: 'usuarios_administrar', icon: 'shield', draw: 'usuarios',
  places: [
    ['Cadastros', 'Cadastros', 'Usuários / Funcionários', 60],
    ['Administração', 'Configurações', 'Usuários e Permissões', 50],
  ] });
