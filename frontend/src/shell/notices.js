// The notices centre: what needs attention in the current unit (critical stock, due accounts,
// sales of this computer still waiting for the server) and the session's messages.

const LM_NOTICE_SUMMARY_MS = 15000;
const LM_NOTICE_GO = { critico: 'Estoque Crítico', pagar: 'Contas a Pagar', receber: 'Contas a Receber' };
const LM_NOTICE_OPEN_LABEL = { critico: 'estoque crítico', pagar: 'contas a pagar', receber: 'contas a receber' };
let lmNoticeReturnFocus = null;

function lmNoticeUnitName() {
  const u = unidades.find((x) => String(x.id) === String(unidadeId));
  return u ? u.nome : 'Unidade atual';
}

// The interface fixes this name.
function lmNoticeOpen() {
  if (!lmSignedIn()) return;
  lmNoticeEnsureScope();
  if (document.getElementById('lm-notice-dialog')) {
    lmNoticeRefresh();
    return;
  }
  lmNoticeReturnFocus = document.activeElement;
  const dlg = document.createElement('dialog');
  dlg.id = 'lm-notice-dialog';
  dlg.className = 'lm-notice-dialog';
  dlg.setAttribute('aria-labelledby', 'lm-notice-title');
  dlg.innerHTML = `
    <div class="lm-notice-head">
      <div><h2 id="lm-notice-title">Central de avisos</h2><div class="subtle">${esc(lmNoticeUnitName())}</div></div>
      <button type="button" class="btn" id="lm-notice-close">Fechar</button>
    </div>
    <div class="toolbar lm-notice-toolbar">
      <button type="button" class="btn primary" id="lm-notice-refresh">Atualizar avisos</button>
      <span class="subtle" id="lm-notice-stamp"></span>
    </div>
    <div id="lm-notice-content" class="lm-notice-content" aria-live="polite"></div>
    <details class="lm-notice-history" id="lm-notice-history"></details>`;
  document.body.appendChild(dlg);
  dlg.querySelector('#lm-notice-close').addEventListener('click', () => lmNoticeCloseDialog(true));
  dlg.querySelector('#lm-notice-refresh').addEventListener('click', () => lmNoticeRefresh());
  // Escape closes through the same path as the button, so the refresh in flight is dropped.
  dlg.addEventListener('cancel', (ev) => { ev.preventDefault(); lmNoticeCloseDialog(true); });
  dlg.showModal();
  dlg.querySelector('#lm-notice-close').focus();
  lmNoticeRenderHistory();
  lmNoticeRefresh();
}

function lmNoticeCloseDialog(restoreFocus) {
  const dlg = document.getElementById('lm-notice-dialog');
  if (!dlg) return;
  dlg.remove();
  lmNoticeSeq++;
  lmNoticeLoading = false;
  const back = lmNoticeReturnFocus;
  lmNoticeReturnFocus = null;
  if (restoreFocus && back && back.isConnected && typeof back.focus === 'function') back.focus();
}

function lmNoticeRenderHistory() {
  const box = document.getElementById('lm-notice-history');
  if (!box) return;
  const items = lmNoticeMessages.map((m) =>
    `<li class="lm-notice-msg lm-notice-msg-${m.tone}"><span class="subtle">${esc(lmIntl('timeLocal').format(new Date(m.time)))} · ${esc(LM_TONES[m.tone].label)}</span> ${esc(m.message)}</li>`);
  box.innerHTML = `<summary>Mensagens desta sessão (${lmNoticeMessages.length})</summary>`
    + '<p class="subtle">Últimos 30 avisos deste usuário nesta unidade. Fechar um aviso não resolve a pendência.</p>'
    + (items.length ? `<ul>${items.join('')}</ul>` : '<p class="empty">Nenhum aviso registrado nesta sessão.</p>');
}

// Read straight from the network, never through the offline read cache: an old copy would
// hide the fact that the stock and finance figures could not be checked.
async function lmNoticeServerSummary(unit) {
  if (navigator.onLine === false) throw new Error('Sem conexão. Estoque e financeiro não foram consultados.');
  const failed = 'Não foi possível consultar as pendências no servidor.';
  const data = await lmRequest('/notificacoes/resumo?unidade_id=' + encodeURIComponent(unit), {
    timeoutMs: LM_NOTICE_SUMMARY_MS, detail: false,
    messages: {
      timeout: 'O servidor demorou para responder. Tente atualizar os avisos.',
      notJson: 'Resposta inválida do servidor.',
      status: { 401: 'Sua sessão expirou. Entre novamente.', 403: 'Você não tem acesso a esta unidade.' },
      refused: failed,
    },
  });
  if (!data || typeof data !== 'object') throw new Error(failed);
  return data;
}

// Waiting sales of this computer for this user and unit. The outbox names each record's owner
// as company:user; that identity is what is compared, never a stored credential.
async function lmNoticeQueueSummary(user, unit) {
  const off = window.LMOffline;
  if (!off || typeof off.pending !== 'function') return null;
  const identity = (user.tenant_schema || 'public') + ':' + (user.id === null || user.id === undefined ? '' : String(user.id));
  const counts = { pending: 0, error: 0, blocked: 0 };
  for (const r of (await off.pending()) || []) {
    if (!r || r.owner !== identity || !r.body || String(r.body.unidade_id) !== String(unit)) continue;
    if (r.status === 'PENDENTE') counts.pending++;
    else if (r.status === 'ERRO') counts.error++;
    else if (r.status === 'BLOQUEADA') counts.blocked++;
  }
  return counts;
}

// The interface fixes this name.
async function lmNoticeRefresh() {
  if (lmNoticeLoading || !document.getElementById('lm-notice-dialog')) return;
  lmNoticeEnsureScope();
  const content = document.getElementById('lm-notice-content');
  const button = document.getElementById('lm-notice-refresh');
  if (!content || !button) return;  // the scope changed and the reset closed the centre
  const seq = ++lmNoticeSeq;
  const user = me, scope = lmNoticeScope, unit = unidadeId;
  lmNoticeLoading = true;
  button.disabled = true;
  button.textContent = 'Carregando…';
  content.setAttribute('aria-busy', 'true');
  content.innerHTML = '<p class="subtle">Consultando pendências da unidade…</p>';

  const [server, local] = await Promise.allSettled([lmNoticeServerSummary(unit), lmNoticeQueueSummary(user, unit)]);

  if (seq !== lmNoticeSeq || scope !== lmNoticeScope || scope !== lmNoticeCurrentScope()
      || document.getElementById('lm-notice-content') !== content) {
    if (seq === lmNoticeSeq) lmNoticeLoading = false;
    return;
  }
  lmNoticeData = server.status === 'fulfilled' ? server.value : null;
  lmNoticeApiError = server.status === 'fulfilled' ? '' : (server.reason && server.reason.message) || 'Dados indisponíveis.';
  lmNoticeSync = local.status === 'fulfilled' ? local.value : 'unavailable';
  lmNoticeLoading = false;
  button.disabled = false;
  button.textContent = 'Atualizar avisos';
  content.removeAttribute('aria-busy');
  lmNoticeDraw();
}

// The cards of the centre and how many categories need attention (the header button's count).
function lmNoticeCards(data, sync) {
  const cards = [];
  let categories = 0;
  const perm = (data && data.permissoes) || {};
  if (data && perm.estoque) {
    if (data.estoque) {
      const n = Number(data.estoque.quantidade) || 0;
      cards.push({ title: 'Estoque crítico', value: lmIntl('number').format(n), note: 'Posições de produtos por depósito no mínimo ou abaixo dele.', key: 'critico', tone: n ? 'warning' : 'info' });
      if (n > 0) categories++;
    } else {
      cards.push({ title: 'Estoque crítico', value: 'Indisponível', note: 'Não foi possível consultar o estoque.', tone: 'info' });
    }
  }
  if (data && perm.financeiro) {
    for (const side of ['pagar', 'receber']) {
      const label = side === 'pagar' ? 'a pagar' : 'a receber';
      const block = data[side];
      if (!block) {
        cards.push({ title: 'Contas ' + label, value: 'Indisponível', note: 'Não foi possível consultar estes vencimentos.', tone: 'info' });
        continue;
      }
      const due = Number(block.vencido) || 0, ahead = Number(block.a_vencer) || 0;
      cards.push({ title: 'Contas vencidas ' + label, value: moneyBR(due), note: 'Saldo pendente, considerando baixas parciais.', key: side, tone: due ? 'error' : 'info' });
      cards.push({ title: 'Hoje ou a vencer ' + label, value: moneyBR(ahead), note: 'Saldo com vencimento hoje ou em qualquer data futura.', key: side, tone: ahead ? 'warning' : 'info' });
      if (due > 0) categories++;
      if (ahead > 0) categories++;
    }
  }
  if (sync && typeof sync === 'object') {
    const total = sync.pending + sync.error + sync.blocked;
    const troubled = sync.error || sync.blocked;
    cards.push({
      title: 'Sincronização neste computador', value: total + ' venda(s)',
      note: troubled
        ? `Com erro: ${sync.error} · Aguardando autorização: ${sync.blocked} · Pendentes: ${sync.pending}. Confira a conexão e a sessão de acesso.`
        : `Pendentes: ${sync.pending}. A sincronização utiliza o mecanismo existente do sistema.`,
      tone: troubled ? 'error' : sync.pending ? 'warning' : 'info',
    });
    if (total > 0) categories++;
  } else {
    cards.push({ title: 'Sincronização neste computador', value: sync === 'unavailable' ? 'Indisponível' : 'Não disponível', note: 'Não foi possível obter o estado da fila local.', tone: 'info' });
  }
  return { cards, categories };
}

function lmNoticeDraw() {
  const content = document.getElementById('lm-notice-content');
  if (!content) return;
  const data = lmNoticeData;
  const { cards, categories } = lmNoticeCards(data, lmNoticeSync);
  let html = '';
  if (lmNoticeApiError) html += `<div class="notice lm-notice-warn">${esc(lmNoticeApiError)}</div>`;
  if (data && Array.isArray(data.indisponiveis) && data.indisponiveis.length) {
    html += `<div class="notice lm-notice-warn">Dados indisponíveis: ${esc(data.indisponiveis.join(', '))}. Atualize para tentar novamente.</div>`;
  }
  html += '<div class="lm-notice-grid">' + cards.map((c) => {
    const go = c.key && v28CanKey(c.key)
      ? `<button type="button" class="btn" onclick="lmNoticeGo('${c.key}')">Abrir ${LM_NOTICE_OPEN_LABEL[c.key] || 'módulo'}</button>` : '';
    return `<div class="lm-notice-card lm-tone-${c.tone}"><div class="lm-notice-card-title">${esc(c.title)}</div>`
      + `<div class="lm-notice-card-value">${esc(c.value)}</div><div class="subtle">${esc(c.note)}</div>${go}</div>`;
  }).join('') + '</div>';
  const perm = (data && data.permissoes) || {};
  if (data && !perm.estoque && !perm.financeiro) html += '<p class="subtle">Estoque e financeiro não são exibidos para este perfil.</p>';
  const examples = data && data.estoque && Array.isArray(data.estoque.exemplos) ? data.estoque.exemplos : [];
  if (examples.length) {
    html += '<details class="lm-notice-examples"><summary>Ver até 5 posições de estoque crítico</summary><ul>'
      + examples.slice(0, 5).map((r) => `<li><strong>${esc(r.nome || 'Produto')}</strong><br><span class="subtle">${esc(r.deposito || 'Depósito')}`
        + ` · Saldo ${esc(lmIntl('number').format(Number(r.quantidade) || 0))} · Mínimo ${esc(lmIntl('number').format(Number(r.estoque_minimo) || 0))}</span></li>`).join('')
      + '</ul></details>';
  }
  content.innerHTML = html;

  const stamp = document.getElementById('lm-notice-stamp');
  const at = data && data.atualizado_em ? new Date(data.atualizado_em) : null;
  if (stamp) {
    stamp.textContent = at && !Number.isNaN(at.getTime())
      ? `Dados do servidor às ${lmIntl('timeSP').format(at)} (Brasília)` : 'Dados do servidor indisponíveis';
  }
  const button = document.getElementById('lmNoticeButton');
  if (button) {
    button.textContent = categories ? `Avisos · ${categories}` : 'Avisos';
    button.setAttribute('aria-label', categories
      ? `Abrir central de avisos; ${categories} categorias com pendências` : 'Abrir central de avisos');
  }
}

// The interface fixes this name.
function lmNoticeGo(key) {
  if (!Object.hasOwn(LM_NOTICE_GO, key) || !v28CanKey(key)) return;
  lmNoticeCloseDialog(false);
  abrir(key, LM_NOTICE_GO[key]);
}
