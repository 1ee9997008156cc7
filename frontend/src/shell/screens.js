// One registration per screen. Each screen file calls lmScreen once per key it answers to; from
// those calls the shell builds the menu tree (menu), the permission table (V28_KEY_PERM), the
// icons (LM_ICON_OF), the segment modules' screen lists, the dispatch and the leave-guards.
// Keys whose screens are not built yet are registered, without a function of their own, in
// shell/planned-screens.js: building one means moving its registration into its own file.
//
//   lmScreen({
//     key: 'pdv',                                     screen key, short lower-case Portuguese word
//     places: [['Vendas', 'Gestão', 'Frente de Caixa', 60]],   menu group, column, label, position
//     perm: 'pdv_vender',                             permission code; none: administrator only
//     may: () => boolean,                             a rule of its own instead of perm
//     icon: 'cart',                                   menu icon shape; none: the page icon
//     module: 'pdv',                                  segment module that shows or hides the key
//     draw: 'pdv',                                    the global function that draws the screen
//     args: (title, key) => [title],                  its arguments (default: the title)
//     leave: (key) => boolean,                        asked on every navigation; false stays
//   });
//
// `draw` names the function instead of holding it: the interface fixes those names, the printed
// documents wrap some of them in place, and a key whose function is not on the page yet opens as
// "Módulo não mapeado".

const lmScreenRegistry = {
  byKey: new Map(),
  leaving: [],              // registrations with a leave-guard, in registration order
  position: new WeakMap(),  // menu link → its position within the column
};

// The column of a place, checked: it exists and the position in it is free.
function lmScreenPlace(key, [group, column, label, at]) {
  const g = menu.find((x) => x.nome === group);
  const c = g && g.colunas.find((x) => x.titulo === column);
  if (!c) throw new Error(`lmScreen ${key}: no menu column ${group} / ${column}`);
  if (typeof label !== 'string' || !label || !Number.isFinite(at)) throw new Error(`lmScreen ${key}: a place needs a label and a position`);
  if (c.links.some((l) => lmScreenRegistry.position.get(l) === at)) {
    throw new Error(`lmScreen ${key}: position ${at} of ${group} / ${column} is taken`);
  }
  return c;
}

// The interface fixes this name as the one way a screen joins the application.
function lmScreen(entry) {
  const { key } = entry;
  if (typeof key !== 'string' || !/^[a-z]+$/.test(key)) throw new Error(`lmScreen: bad key ${JSON.stringify(key)}`);
  if (lmScreenRegistry.byKey.has(key)) throw new Error(`lmScreen ${key}: registered twice`);
  if (entry.perm !== undefined && entry.may !== undefined) throw new Error(`lmScreen ${key}: perm or may, not both`);
  if (typeof entry.draw !== 'string' || !entry.draw) throw new Error(`lmScreen ${key}: draw names the screen function`);
  if (entry.icon !== undefined && !Object.hasOwn(LM_ICON_SHAPES, entry.icon)) throw new Error(`lmScreen ${key}: unknown icon ${entry.icon}`);
  let module = null;
  if (entry.module !== undefined) {
    module = LM_SEGMENT_MODULES.find((m) => m.key === entry.module);
    if (!module) throw new Error(`lmScreen ${key}: unknown segment module ${entry.module}`);
  }
  // Every place is checked before any is taken, so a refused registration leaves nothing behind.
  const places = entry.places || [];
  const columns = places.map((place) => lmScreenPlace(key, place));
  places.forEach(([, , label, at], i) => {
    const links = columns[i].links;
    const link = [label, key];
    lmScreenRegistry.position.set(link, at);
    const before = links.findIndex((l) => lmScreenRegistry.position.get(l) > at);
    links.splice(before < 0 ? links.length : before, 0, link);
  });
  if (entry.perm !== undefined) V28_KEY_PERM[key] = entry.perm;
  if (entry.icon !== undefined) LM_ICON_OF[key] = entry.icon;
  if (module) module.telas.push(key);
  const screen = { ...entry };
  lmScreenRegistry.byKey.set(key, screen);
  if (typeof entry.leave === 'function') lmScreenRegistry.leaving.push(screen);
}

function lmScreenOf(key) {
  return lmScreenRegistry.byKey.get(key) || null;
}

// [function name, ...arguments] for a key, or null for a key no screen answers to.
function lmScreenCall(key, title) {
  const screen = lmScreenOf(key);
  if (!screen) return null;
  return [screen.draw, ...(screen.args ? screen.args(title, key) : [title])];
}

// Every screen's leave-guard, in registration order; the first that says no keeps the page as
// it is. A guard that lets the user go also stops what its screen still had running.
function lmScreensMayLeave(key) {
  return lmScreenRegistry.leaving.every((screen) => screen.leave(key) !== false);
}
