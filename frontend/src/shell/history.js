// Screens in the browser history. The address never changes; each entry carries its route, so
// Back and Forward move between screens and never leave the application.

let lmCurrentRoute = null;
let lmRouteRestoring = false;
let lmRouteRecorded = false;

function lmRouteState(route) {
  return { lmApp: true, lmRoute: route };
}

// The interface fixes this name.
function _lmRegisterRoute(route) {
  if (lmRouteRestoring) return;
  if (!lmRouteRecorded) {
    // Two entries for the first screen, so the first Back lands on the application, not on
    // whatever the window showed before it.
    history.replaceState(lmRouteState(route), '');
    history.pushState(lmRouteState(route), '');
    lmRouteRecorded = true;
  } else if (JSON.stringify(route) !== JSON.stringify(lmCurrentRoute)) {
    history.pushState(lmRouteState(route), '');
  }
  lmCurrentRoute = route;
}

function lmRestoreRoute(event) {
  if (!token || !me) return;
  const state = event.state;
  const route = state && state.lmApp && state.lmRoute;
  if (!route || JSON.stringify(route) === JSON.stringify(lmCurrentRoute)) {
    if (lmCurrentRoute) history.pushState(lmRouteState(lmCurrentRoute), '');
    return;
  }
  lmRouteRestoring = true;
  try {
    if (route.type === 'report') {
      lmCurrentRoute = route;
      if (typeof abrirRelatorioV28 === 'function') abrirRelatorioV28(route.tipo, true);
    } else if (route.type === 'module') {
      abrir(route.k, route.titulo, { fromHistory: true });
      // A guard kept the current screen (unfinished sale, busy restaurant): put its entry back.
      if (lmCurrentRoute !== null && JSON.stringify(lmCurrentRoute) !== JSON.stringify(route)) {
        history.pushState(lmRouteState(lmCurrentRoute), '');
      }
    }
  } finally {
    lmRouteRestoring = false;
  }
}

window.addEventListener('popstate', lmRestoreRoute);
