// Start-up after sign-in and on every page load with a stored token.

function lmReadLastView() {
  try {
    const v = JSON.parse(lmStorageGet('lm_last_view'));
    return v && typeof v === 'object' && typeof v.k === 'string' && v.k ? v : null;
  } catch {
    return null;
  }
}

function lmDrawUnitSelector() {
  const sel = lmById('unitSel');
  sel.innerHTML = unidades.map((u) => `<option value="${esc(u.id)}">${esc(u.nome)}</option>`).join('');
  sel.value = String(unidadeId);
  // Restricted users work in their own unit only; the selector is not even offered.
  lmShow('unitBox', Boolean(me.acesso_todas_unidades) || lmIsAdmin());
}

// A sign-out (or another sign-in) while a load is under way ends this start-up where it stands.
function lmStartupStale(startedWith) {
  return token !== startedWith;
}

// The interface fixes this name.
async function iniciar() {
  const startedWith = token;
  // The user, units, permissions and segment profile do not depend on one another: asked for
  // together they cost one round trip instead of three. They are still used in order below.
  const reads = {
    me: me ? Promise.resolve(me) : api('/me'),
    units: api('/unidades'),
    granted: api('/me/permissoes'),
    profile: lmSegmentLoad(),
  };
  // A failure of /me ends the start-up before the others are awaited; their own failures then
  // have nobody left to tell.
  for (const p of Object.values(reads)) p.catch(() => {});
  try {
    lmShow('marketingBox', false);
    lmShow('authOverlay', false);
    if (!me) {
      const user = await reads.me;
      if (lmStartupStale(startedWith)) return;
      me = user;
    }
    if (!me || typeof me !== 'object') throw new Error('Resposta inválida do servidor.');
    lmShow('loginBox', false);
    lmShow('app', true);
    lmSetText('who', me.nome || me.usuario || '');
    lmSetText('perfil', me.perfil || '');

    const [units, granted] = await Promise.all([reads.units, reads.granted]);
    if (lmStartupStale(startedWith)) return;
    unidades = Array.isArray(units) ? units.filter((u) => u && typeof u === 'object') : [];
    perms = granted && typeof granted === 'object' && !Array.isArray(granted) ? granted : {};
    unidadeId = Number(me.unidade_id) || (unidades.length ? Number(unidades[0].id) : 0) || 1;
    lmDrawUnitSelector();

    const profile = await reads.profile;
    if (lmStartupStale(startedWith)) return;
    montaMenu();
    if (!profile) lmNotify('Não foi possível atualizar o perfil da empresa. A navegação geral está disponível nesta sessão.', 'warning');

    const last = lmReadLastView();
    const restore = last && v28CanKey(last.k) && lmSegmentVisible(last.k);
    if (!restore && await lmOBInitial()) return;
    if (lmStartupStale(startedWith)) return;
    if (restore) {
      await abrir(last.k, last.titulo || 'Lumora');
      return;
    }
    const first = perms.dashboard ? 'dashboard' : v28CanKey('produtos') ? 'produtos' : 'financeiro';
    await abrir(first, 'Visão Geral');
  } catch (e) {
    if (lmStartupStale(startedWith)) return;
    sair();
    lmSetText('loginMsg', e.message);
  }
}

// The unit moves only once every screen has let the user go: a point of sale that keeps its sale
// (declined, or being registered) keeps the unit its warehouse and terminal belong to, and the
// selector shows that unit again.
function lmTrocarUnidade(value) {
  let left = false;
  const opened = abrir('dashboard', 'Visão Geral', {
    onLeave() {
      left = true;
      unidadeId = Number(value);
      lmNoticeReset();
    },
  });
  const sel = lmById('unitSel');
  if (!left && sel) sel.value = String(unidadeId);
  return opened;
}
