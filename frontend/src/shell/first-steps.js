// What the shell needs of the first-steps guide: who may use it, the way back to it shown above
// every screen while it is in progress, and the offer to open it at start-up.

// The interface fixes lmOBScope and lmOBUnit: the guide's company and unit while in progress.
let lmOBScope = '';
let lmOBUnit = null;
let lmOBBusy = false;
let lmOBSeq = 0;

// The interface fixes this name.
function lmOBAllowed() {
  return lmIsAdmin();
}

function lmOBInProgress() {
  return lmOBAllowed() && Boolean(token) && lmOBScope === token && lmOBUnit === unidadeId;
}

// The interface fixes this name.
function lmOBBack() {
  if (!lmOBInProgress()) return '';
  return '<div class="notice lm-ob-back"><strong>Configuração inicial em andamento</strong>'
    + ' — Salve suas alterações nesta tela e volte para conferir o progresso. '
    + '<button type="button" class="btn" onclick="abrir(\'primeirospassos\', \'Primeiros passos\')">Voltar aos primeiros passos</button></div>';
}

// The interface fixes this name.
async function lmOBInitial() {
  if (!lmOBAllowed() || !me.tenant_schema || me.tenant_schema === 'public') return false;
  const sentUnit = unidadeId, left = lmLateCheck({ screen: false });
  try {
    const progress = await api('/primeiros-passos?unidade_id=' + encodeURIComponent(sentUnit));
    // An offer for a session or store the user has left meanwhile is not made.
    if (left()) return false;
    if (!progress || progress.sugerir_inicio !== true) return false;
    abrir('primeirospassos', 'Primeiros passos');
    return true;
  } catch {
    return false;
  }
}
