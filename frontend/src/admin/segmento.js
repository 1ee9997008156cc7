// The segment screen: the administrator states the line of business and switches the optional
// modules on or off. Choosing a profile only fills the form; nothing is sent until "Salvar".

// The screen's state and helpers.
const lmSeg = {
  PROFILE_TEXT: {
    geral: 'Exibe todos os módulos existentes. Você pode ajustar a seleção abaixo.',
    varejo: 'Prioriza produtos, compras, estoque e vendas no caixa.',
    atacado: 'Prioriza pedidos, compras, estoque, transferências e lotes.',
    servicos: 'Prioriza clientes, ordens de serviço, agenda, orçamentos e financeiro. Novos itens começam como Serviço.',
    oficina: 'Combina serviços com peças, compras e estoque. Inclui ordens de serviço, agenda, equipamentos e aprovação de orçamento.',
    alimentacao: 'Prioriza caixa, compras, estoque, lotes e validade. Inclui mesas, comandas, adicionais, cozinha e divisão de pagamento no módulo Restaurante.',
  },
  SAVE_LABEL: 'Salvar segmento e módulos',
  // The token the form on screen was drawn for: a save after a change of session is refused.
  formToken: '',

  profileText(profile) {
    return Object.hasOwn(lmSeg.PROFILE_TEXT, profile) ? lmSeg.PROFILE_TEXT[profile] : '';
  },

  feedback(text) {
    const line = document.getElementById('lm-segment-feedback');
    if (line) line.textContent = text;
  },

  boxes() {
    return Array.from(document.querySelectorAll('#lm-segment-grid input[data-lm-module]'));
  },

  form(cfg) {
    const profiles = cfg.perfis && typeof cfg.perfis === 'object' ? cfg.perfis : {};
    const enabled = Array.isArray(cfg.modulos) ? cfg.modulos : [];
    const options = Object.keys(profiles).map((key) => {
      const p = profiles[key] || {};
      return `<option value="${esc(key)}"${key === cfg.segmento ? ' selected' : ''}>${esc(p.nome || key)}</option>`;
    }).join('');
    const modules = LM_SEGMENT_MODULES.map((m) => '<label class="lm-segment-module">'
      + `<input type="checkbox" value="${esc(m.key)}" data-lm-module="${esc(m.key)}"${enabled.includes(m.key) ? ' checked' : ''}`
      + ' onchange="lmSegmentDependencies(this)">'
      + `<span><strong>${esc(m.nome)}</strong><br><span class="subtle">${esc(m.descricao)}</span></span></label>`).join('');
    return '<h2>Adapte o sistema ao seu ramo</h2>'
      + '<p>Esta configuração vale para todas as unidades desta empresa. Escolha um perfil e ajuste os módulos antes de salvar.</p>'
      + '<div class="field lm-segment-profile"><label for="lm-segment-profile">Ramo de atividade</label>'
      + `<select id="lm-segment-profile" onchange="lmSegmentPreset(this.value)">${options}</select></div>`
      + `<p id="lm-segment-desc" class="subtle">${esc(lmSeg.profileText(cfg.segmento))}</p>`
      + `<h3>Módulos exibidos</h3><div class="lm-segment-grid" id="lm-segment-grid">${modules}</div>`
      + '<p class="screen-note">Clientes, catálogo de produtos e serviços, orçamentos, pedidos e financeiro continuam disponíveis conforme as permissões de cada usuário. Desmarcar um módulo apenas simplifica a navegação: os registros são preservados e você pode reativá-lo aqui.</p>'
      + '<p class="screen-note">O perfil não altera permissões de usuários, tributação nem registros já cadastrados.</p>'
      + `<div class="actionbar"><button type="button" id="lm-segment-save" class="btn primary" onclick="lmSegmentSave()">${lmSeg.SAVE_LABEL}</button>`
      + '<button type="button" class="btn" onclick="lmSegmentScreen()">Descartar alterações</button></div>'
      + '<p id="lm-segment-feedback" class="lm-segment-feedback" role="status"></p>';
  },
};

// The interface fixes the names of the functions below.

async function lmSegmentScreen() {
  if (!lmIsAdmin()) {
    lmNotify('Somente o administrador pode configurar o segmento.', 'warning');
    return;
  }
  const area = document.getElementById('conteudo');
  area.innerHTML = head('Segmento da empresa') + '<div id="lm-segment-root" class="lm-panel lm-segment-root"><p class="subtle">Carregando configuração…</p></div>';
  const root = document.getElementById('lm-segment-root');
  const cfg = await lmSegmentLoad();
  // The user may have left for another screen, or opened this one anew, while the
  // configuration was on its way: only the root it was asked for is drawn into.
  if (!root.isConnected) return;
  if (!cfg) {
    root.innerHTML = `<div class="notice lm-error">${esc(lmSegmentLoadError || 'Não foi possível carregar.')}</div>`
      + '<button type="button" class="btn" onclick="lmSegmentScreen()">Tentar novamente</button>';
    return;
  }
  lmSeg.formToken = token;
  root.innerHTML = lmSeg.form(cfg);
}

function lmSegmentPreset(profile) {
  const cfg = lmSegmentCurrent();
  const preset = cfg && cfg.perfis && cfg.perfis[profile] && Array.isArray(cfg.perfis[profile].modulos) ? cfg.perfis[profile].modulos : [];
  for (const box of lmSeg.boxes()) box.checked = preset.includes(box.dataset.lmModule);
  const desc = document.getElementById('lm-segment-desc');
  if (desc) desc.textContent = lmSeg.profileText(profile);
  lmSeg.feedback('Perfil aplicado à seleção. Clique em Salvar para confirmar.');
}

// Lots are tracked in stock: lots without stock cannot be on, stock off takes lots with it.
function lmSegmentDependencies(changed) {
  const key = changed && changed.dataset ? changed.dataset.lmModule : changed;
  const box = (k) => lmSeg.boxes().find((b) => b.dataset.lmModule === k);
  const lots = box('lotes'), stock = box('estoque');
  if (key === 'lotes' && lots && lots.checked && stock) stock.checked = true;
  if (key === 'estoque' && stock && !stock.checked && lots) lots.checked = false;
}

async function lmSegmentSave() {
  const button = document.getElementById('lm-segment-save');
  if (!button || button.disabled) return;
  if (token !== lmSeg.formToken) {
    lmNotify('A sessão mudou. Abra a configuração novamente.', 'warning');
    return;
  }
  const body = {
    segmento: document.getElementById('lm-segment-profile').value,
    modulos: lmSeg.boxes().filter((b) => b.checked).map((b) => b.dataset.lmModule),
  };
  const controls = Array.from(document.querySelectorAll('#lm-segment-root input, #lm-segment-root select, #lm-segment-root button'));
  for (const c of controls) c.disabled = true;
  button.textContent = 'Salvando…';
  try {
    await lmSegmentRequest('PUT', body);
    montaMenu();
    lmNotify('Segmento e módulos atualizados para esta empresa.', 'success');
    lmSeg.feedback('Configuração salva. Os demais usuários recebem a atualização ao entrar novamente no sistema.');
  } catch (e) {
    lmNotify(e && e.name === 'AbortError'
      ? 'O servidor não confirmou a alteração. Recarregue a configuração antes de tentar novamente.'
      : (e && e.message) || 'Não foi possível salvar ou carregar o segmento.', 'error');
  } finally {
    for (const c of controls) c.disabled = false;
    button.textContent = lmSeg.SAVE_LABEL;
  }
}

// The product form's tabs of modules the company does not use.
function lmSegmentProductFields() {
  const tabs = { pbtn_est: 'estoque', pbtn_forn: 'compras', pbtn_fisc: 'fiscal' };
  for (const [id, module] of Object.entries(tabs)) {
    const tab = document.getElementById(id);
    if (tab) tab.hidden = !lmSegmentEnabled(module);
  }
}

lmScreen({ key: 'segmento', may: () => lmIsAdmin(), draw: 'lmSegmentScreen', args: () => [],
  places: [['Administração', 'Configurações', 'Segmento da empresa', 30]] });
