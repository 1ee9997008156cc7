// Line icons of the menu: 24-unit squares, drawn in the text colour.

const LM_ICON_SHAPES = {
  chart: '<path d="M4 4v16h16"/><path d="M8 16v-4"/><path d="M12 16V8"/><path d="M16 16v-6"/>',
  users: '<circle cx="9" cy="8" r="3"/><path d="M3.5 19a5.5 5.5 0 0 1 11 0"/><circle cx="17" cy="9" r="2.4"/><path d="M15.5 14.2A4.5 4.5 0 0 1 21 18.5"/>',
  cart: '<path d="M3 4h2l2.2 10.2a1.5 1.5 0 0 0 1.5 1.2h8.6a1.5 1.5 0 0 0 1.5-1.1L20.5 8H6"/><circle cx="9.5" cy="19.5" r="1.3"/><circle cx="17" cy="19.5" r="1.3"/>',
  box: '<path d="M12 3 20 7.5v9L12 21l-8-4.5v-9z"/><path d="m4 7.5 8 4.5 8-4.5"/><path d="M12 12v9"/>',
  wallet: '<path d="M4 7.5A2.5 2.5 0 0 1 6.5 5H18v3"/><rect x="4" y="8" width="16" height="11" rx="2"/><path d="M16 13.5h2"/>',
  settings: '<circle cx="12" cy="12" r="3"/><path d="M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7"/><circle cx="12" cy="12" r="6.5"/>',
  doc: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/><path d="M9 12h6M9 16h6"/>',
  store: '<path d="M4 10v10h16V10"/><path d="M3 10 5 4h14l2 6z"/><path d="M3 10a3 3 0 0 0 6 0 3 3 0 0 0 6 0 3 3 0 0 0 6 0"/><path d="M10 20v-5h4v5"/>',
  transfer: '<path d="M4 8h14"/><path d="m15 5 3 3-3 3"/><path d="M20 16H6"/><path d="m9 13-3 3 3 3"/>',
  shield: '<path d="M12 3 19 6v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z"/><path d="m9 12 2 2 4-4"/>',
  clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  tag: '<path d="M3 12V4h8l10 10-8 8z"/><circle cx="7.5" cy="8.5" r="1.4"/>',
  alert: '<path d="M12 4 21.5 20h-19z"/><path d="M12 10v4.5"/><path d="M12 17.5h.01"/>',
  disk: '<path d="M5 4h11l3 3v13H5z"/><path d="M8 4v5h7V4"/><rect x="8" y="13" width="8" height="7"/>',
  home: '<path d="m3 11 9-7 9 7"/><path d="M5.5 9.5V20h13V9.5"/><path d="M10 20v-5h4v5"/>',
};

// Icon of each menu group; the screens' registrations add theirs (lmScreen, shell/screens.js).
const LM_ICON_OF = {
  'Negócios': 'chart', Cadastros: 'users', Vendas: 'cart', Estoque: 'box', Financeiro: 'wallet', 'Administração': 'settings',
};

function lmIconSvg(shape, size) {
  return `<svg class="lm-icon" viewBox="0 0 24 24" width="${size}" height="${size}" fill="none" stroke="currentColor"`
    + ` stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${LM_ICON_SHAPES[shape]}</svg>`;
}

// Inline icon for a group name or a screen key; any other key gets the page icon.
// The interface fixes this name.
function lmMenuIcon(key) {
  return lmIconSvg(Object.hasOwn(LM_ICON_OF, key) ? LM_ICON_OF[key] : 'doc', 18);
}

// The landing page's feature symbols are the same line icons (data-lm-icon names a shape).
for (const el of document.querySelectorAll('[data-lm-icon]')) {
  if (Object.hasOwn(LM_ICON_SHAPES, el.dataset.lmIcon)) el.innerHTML = lmIconSvg(el.dataset.lmIcon, 28);
}
