// Opening a screen by key, and the title bar every screen starts with.

let lmOpenSeq = 0;

// Runs the guards and the bookkeeping synchronously, so a caller (the Back handler) knows on
// return whether the screen was accepted; the screen itself loads in the returned promise.
function abrir(key, title, options) {
  const fromHistory = Boolean(options && options.fromHistory);
  if (lmRBusy) {
    lmNotify('Aguarde a operação do restaurante.', 'info');
    return Promise.resolve(false);
  }
  if (typeof lmRStop === 'function') lmRStop();
  if (lmOSBusy) {
    lmNotify('Aguarde a gravação da ordem de serviço.', 'info');
    return Promise.resolve(false);
  }
  if (document.getElementById('lm-os-save') && !confirm('Sair do formulário da OS e descartar alterações não salvas?')) return Promise.resolve(false);
  lmOSSeq++;
  if (!lmSegmentVisible(key)) {
    lmNotify('Este módulo está oculto no perfil da empresa. O administrador pode reativá-lo em Segmento da empresa.', 'info');
    return Promise.resolve(false);
  }
  if (lmPDVBusy) {
    alert('Aguarde o registro da venda antes de sair do caixa.');
    return Promise.resolve(false);
  }
  const pdvOnScreen = Boolean(document.getElementById('lmPDVRoot'));
  if (pdvOnScreen && Array.isArray(cart) && cart.length
      && !confirm('Há uma venda em andamento. Sair do caixa e descartar os itens?')) return Promise.resolve(false);
  if (pdvOnScreen) {
    clearTimeout(lmPDVSearchTimer);
    lmPDVSearchTimer = null;
    lmPDVSearchSeq++;
  }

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

function head(title) {
  const unit = unidades.find((u) => String(u.id) === String(unidadeId));
  return (title === 'Primeiros passos' ? '' : lmOBBack())
    + `<div class="lm-titlebar"><h1>${esc(title)}</h1><div class="lm-titlebar-unit">Unidade: ${esc(unit ? unit.nome : '')}</div></div>`;
}
