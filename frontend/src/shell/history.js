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

// At sign-out: the next session records its own first screen over the last one of this session,
// so Back from there never walks into the screens of the user who left.
function lmForgetRoutes() {
  lmCurrentRoute = null;
  lmRouteRecorded = false;
}

function lmRestoreRoute(event) {
  if (!token || !me) return;
  const state = event.state;
  const route = state && state.lmApp && state.lmRoute;
  // An entry of a screen this user may not open (left by an earlier session, or recorded before
  // a right was withdrawn) is refused like the current one: the screen on display stays.
  const refused = route && route.type === 'module' && !v28CanKey(route.k);
  if (!route || refused || JSON.stringify(route) === JSON.stringify(lmCurrentRoute)) {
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
