// The first-steps guide on screen: the store's steps, checking them one by one, and leaving the
// guide for later. Answers are kept only while they belong to the company and unit on screen.

// The screen's constants and helpers; its progress state (lmOBScope, lmOBUnit, lmOBBusy,
// lmOBSeq) is the shell's, in first-steps.js, since head() and the start-up read it too.
const lmOB = {
  ROUTES: {
    empresa: 'Dados da Empresa',
    segmento: 'Segmento da empresa',
    estrutura: 'Lojas, Estoques e Caixas',
    produtos: 'Produtos',
    usuarios: 'Usuários e Permissões',
    caixa: 'Caixa',
  },
  STATUS: {
    checked: ['Conferido', '#187044'],
    ready: ['Pronto para revisar', '#805500'],
    pending: ['Cadastro pendente', '#b42318'],
  },

  root() {
    return document.getElementById('lm-ob-root');
  },

  stepCard(step, index) {
    const checked = step.conferida === true;
    const available = step.disponivel === true;
    const [label, colour] = lmOB.STATUS[checked ? 'checked' : available ? 'ready' : 'pending'];
    const id = esc(step.id);
    const mark = checked
      ? `<button type="button" class="btn" data-lm-step="${id}" onclick="lmOBMark(this.dataset.lmStep, false)">Revisar novamente</button>`
      : `<button type="button" class="btn primary" data-lm-step="${id}" onclick="lmOBMark(this.dataset.lmStep, true)"${available ? '' : ' disabled'}>Conferi esta etapa</button>`;
    return `<article class="lm-ob-step${checked ? ' lm-ob-done' : ''}">`
      + `<h3>${index + 1}. ${esc(step.titulo)}</h3>`
      + `<div class="lm-ob-status" style="color:${colour}">${label}</div>`
      + `<p class="subtle">${esc(step.orientacao)}</p>`
      + '<div class="lm-ob-actions">'
      + `<button type="button" class="btn" data-lm-route="${esc(step.rota)}" onclick="lmOBOpen(this.dataset.lmRoute)">Abrir cadastro</button>`
      + mark + '</div></article>';
  },

  draw(progress) {
    const root = lmOB.root();
    if (!root) return;
    const p = progress && typeof progress === 'object' ? progress : {};
    const done = Number(p.concluidas) || 0, total = Number(p.total) || 0;
    const steps = Array.isArray(p.etapas) ? p.etapas.filter((s) => s && typeof s === 'object') : [];
    const finished = p.concluido === true;
    root.innerHTML = '<h2>Prepare sua loja para começar</h2>'
      + `<p>Loja: <strong>${esc(p.loja)}</strong>. Os dados de empresa, segmento, produtos e usuários são compartilhados pela empresa; depósitos e terminais pertencem à loja selecionada.</p>`
      + `<label class="lm-ob-progress-label" for="lm-ob-progress">${esc(done)} de ${esc(total)} etapas conferidas · ${esc(Number(p.percentual) || 0)}%</label>`
      + `<progress id="lm-ob-progress" class="lm-ob-progress" value="${esc(done)}" max="${esc(total)}"></progress>`
      + '<p class="screen-note">Abra cada cadastro, salve os ajustes e retorne para confirmar a revisão. Cadastros existentes não são alterados pelo assistente.</p>'
      + (finished ? '<div class="notice lm-ob-finished"><strong>Roteiro inicial concluído.</strong> Antes da primeira venda, confira o estoque e abra o caixa. Emissão fiscal, certificado e integrações exigem configuração própria.</div>' : '')
      + `<div class="lm-ob-grid">${steps.map(lmOB.stepCard).join('')}</div>`
      + '<div class="actionbar">'
      + '<button type="button" class="btn" onclick="lmOBScreen()">Atualizar progresso</button>'
      + '<button type="button" class="btn" onclick="lmOBDefer()">Continuar depois</button>'
      + (finished ? '<button type="button" class="btn primary" onclick="lmOBOpen(\'caixa\')">Ir para o caixa</button>' : '')
      + '</div>'
      + '<p class="screen-note">O progresso fica salvo por loja. Reabra em Administração → Primeiros passos. Ter 100% das etapas conferidas não substitui a configuração fiscal nem verifica conexão bancária.</p>';
  },

  // Both writes go straight to the cloud service and fail when the company or the unit changed
  // on the way, so a check never lands on another store's guide.
  async send(body) {
    const sentUnit = unidadeId, left = lmLateCheck({ screen: false });
    lmOBBusy = true;
    try {
      const answer = await lmRetailRequest('/primeiros-passos', 'POST', { unidade_id: sentUnit, ...body });
      return left() ? null : answer;
    } finally {
      lmOBBusy = false;
    }
  },
};

// The interface fixes the names of the functions below.

async function lmOBScreen() {
  if (!lmOBAllowed()) {
    lmNotify('Acesso restrito ao administrador.', 'error');
    return;
  }
  lmOBSeq++;
  const sentUnit = unidadeId;
  // The guide may be redrawn without leaving the screen ("Atualizar progresso"): its own sequence
  // number and root element tell a late answer, not the opening of screens.
  const stale = lmLateCheck({ screen: false, counter: () => lmOBSeq, element: 'lm-ob-root' });
  lmOBScope = token;
  lmOBUnit = unidadeId;
  document.getElementById('conteudo').innerHTML = head('Primeiros passos')
    + '<div id="lm-ob-root" class="lm-panel lm-ob-root"><p class="subtle">Carregando configuração da loja…</p></div>';
  try {
    const progress = await api('/primeiros-passos?unidade_id=' + encodeURIComponent(sentUnit));
    if (stale()) return;
    lmOB.draw(progress);
  } catch (e) {
    if (stale()) return;
    lmOB.root().innerHTML = lmErrorNotice((e && e.message) || 'Não foi possível carregar.')
      + '<button type="button" class="btn" onclick="lmOBScreen()">Tentar novamente</button>';
  }
}

function lmOBOpen(route) {
  if (lmOBBusy || !Object.hasOwn(lmOB.ROUTES, route)) return;
  if (!lmSegmentVisible(route)) {
    lmNotify('Este módulo está oculto. Revise o segmento da empresa antes de continuar.', 'info');
    return;
  }
  abrir(route, lmOB.ROUTES[route]);
}

async function lmOBMark(step, checked) {
  if (lmOBBusy || !lmOBInProgress()) return;
  try {
    const progress = await lmOB.send({ etapa: step, conferida: Boolean(checked) });
    if (progress) lmOB.draw(progress);
  } catch (e) {
    lmNotify((e && e.message) || 'Não foi possível registrar a etapa.', 'error');
  }
}

async function lmOBDefer() {
  if (lmOBBusy || !lmOBInProgress()) return;
  try {
    const answer = await lmOB.send({ adiar: true });
    if (!answer) return;
    lmOBScope = '';
    lmOBUnit = null;
    abrir('dashboard', 'Visão Geral');
  } catch (e) {
    lmNotify((e && e.message) || 'Não foi possível adiar o roteiro.', 'error');
  }
}

lmScreen({ key: 'primeirospassos', may: () => lmOBAllowed(), draw: 'lmOBScreen', args: () => [],
  places: [['Administração', 'Configurações', 'Primeiros passos', 10]] });
