// Opening a screen by key, and the title bar every screen starts with.

let lmOpenSeq = 0;

// The interface fixes this name. Runs the guards and the bookkeeping synchronously, so a caller
// (the Back handler) knows on return whether the screen was accepted; the screen itself loads in
// the returned promise.
function abrir(key, title, options) {
  const fromHistory = Boolean(options && options.fromHistory);
  // Nothing is left for a screen the company does not use; then every screen with unfinished
  // work may keep the user (lmScreen's leave).
  if (!lmSegmentVisible(key)) {
    lmNotify('Este módulo está oculto no perfil da empresa. O administrador pode reativá-lo em Segmento da empresa.', 'info');
    return Promise.resolve(false);
  }
  if (!lmScreensMayLeave(key)) return Promise.resolve(false);
  // What the caller may change only once the user has left (the unit selector's new unit).
  if (options && typeof options.onLeave === 'function') options.onLeave();

  lmMarkNavigation(key);
  const route = { type: 'module', k: key, titulo: title };
  if (fromHistory) lmCurrentRoute = route;
  else _lmRegisterRoute(route);
  fechaMenus();
  lmStorageSet('lm_last_view', JSON.stringify({ k: key, titulo: title }));
  return lmDispatch(key, title);
}

async function lmDispatch(key, title) {
  const seq = ++lmOpenSeq;
  try {
    const call = lmScreenCall(key, title);
    const screen = call ? window[call[0]] : undefined;
    if (typeof screen !== 'function') throw new Error('Módulo não mapeado: ' + title);
    await screen(...call.slice(1));
    return true;
  } catch (e) {
    // A screen the user has already left must not overwrite the one now open.
    if (seq === lmOpenSeq) {
      document.getElementById('conteudo').innerHTML = `<div class="notice lm-error">${esc((e && e.message) || e)}</div>`;
    }
    return true;
  }
}

// The interface fixes this name.
function head(title) {
  const unit = unidades.find((u) => String(u.id) === String(unidadeId));
  return (title === 'Primeiros passos' ? '' : lmOBBack())
    + `<div class="lm-titlebar"><h1>${esc(title)}</h1><div class="lm-titlebar-unit">Unidade: ${esc(unit ? unit.nome : '')}</div></div>`;
}
