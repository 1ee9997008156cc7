// Quick search of the menu and personal shortcuts. Works only on the menu the user can see.

const LM_QUICK_MAX_FAVORITES = 8;
const LM_QUICK_MAX_RESULTS = 10;
let lmQuickItems = [];
let lmQuickFavorites = [];
// Shortcut lists the browser refused to store, by storage key: they last as long as the page, so
// the next menu build does not take them away again.
const lmQuickSessionOnly = new Map();

function lmQuickNormal(text) {
  return lmPlainText(text).toLowerCase().trim();
}

function lmQuickStorageKey() {
  const user = [me && me.id, me && me.usuario, me && me.nome].find((v) => v !== null && v !== undefined && v !== '');
  return 'lm_favorites_v1:' + JSON.stringify([(me && me.tenant_schema) || 'public', user ?? '']);
}

function lmQuickItem(key) {
  return lmQuickItems.find((i) => i.key === key);
}

// Entries whose label and group name together contain every word of the query.
function lmQuickMatches(query) {
  const words = lmQuickNormal(query).split(/\s+/).filter(Boolean);
  if (!words.length) return [];
  return lmQuickItems.filter((i) => {
    const text = lmQuickNormal(i.label + ' ' + i.group);
    return words.every((w) => text.includes(w));
  });
}

function lmQuickLoadFavorites() {
  const storageKey = lmQuickStorageKey();
  let stored;
  try {
    stored = lmQuickSessionOnly.has(storageKey) ? lmQuickSessionOnly.get(storageKey) : JSON.parse(lmStorageGet(storageKey));
  } catch {
    stored = null;
  }
  const keep = [];
  for (const key of Array.isArray(stored) ? stored : []) {
    if (typeof key === 'string' && !keep.includes(key) && lmQuickItem(key)) keep.push(key);
  }
  return keep.slice(0, LM_QUICK_MAX_FAVORITES);
}

// The interface fixes this name.
function lmQuickSetup(visible) {
  lmQuickItems = [];
  for (const g of visible) {
    for (const c of g.colunas) {
      for (const [label, key] of c.links) {
        if (!lmQuickItem(key)) lmQuickItems.push({ key, label, group: g.nome });
      }
    }
  }
  lmQuickFavorites = lmQuickLoadFavorites();
  const bar = document.getElementById('lm-quick-nav') || lmElement('lm-quick-nav', 'lm-quick-nav',
    { role: 'region', 'aria-label': 'Acesso rápido' }, (el) => document.getElementById('nav').insertAdjacentElement('afterend', el));
  bar.innerHTML = `
    <div class="lm-quick-search">
      <label for="lm-menu-search">Encontrar uma função</label>
      <div class="lm-quick-field">
        <input id="lm-menu-search" type="search" autocomplete="off" placeholder="Buscar menu: produtos, caixa, estoque…"
          oninput="lmQuickRenderResults()" onfocus="lmQuickRenderResults()" onkeydown="lmQuickKey(event)">
        <button type="button" class="lm-quick-clear" aria-label="Limpar busca de menus" onclick="lmQuickClear()">×</button>
      </div>
      <div id="lm-quick-results" class="lm-quick-results hidden"></div>
    </div>
    <div class="lm-quick-favs">
      <div class="lm-quick-favs-title">Meus atalhos</div>
      <div id="lm-quick-favlist" class="lm-quick-favlist"></div>
      <div id="lm-quick-msg" class="subtle lm-quick-msg" aria-live="polite"></div>
    </div>`;
  lmQuickRenderFavorites();
}

// The interface fixes this name.
function lmQuickRenderResults() {
  const box = document.getElementById('lm-quick-results');
  const input = document.getElementById('lm-menu-search');
  if (!box || !input) return;
  if (!input.value.trim()) {
    box.classList.add('hidden');
    box.innerHTML = '';
    return;
  }
  const found = lmQuickMatches(input.value);
  let html;
  if (!found.length) {
    html = '<p class="lm-quick-none">Nenhuma função encontrada. Tente outro nome.</p>';
  } else {
    html = `<p class="lm-quick-count">${found.length} resultado${found.length === 1 ? '' : 's'}`
      + `${found.length > LM_QUICK_MAX_RESULTS ? ' • refine a busca para ver outros' : ''}</p>`;
    html += found.slice(0, LM_QUICK_MAX_RESULTS).map((i) => {
      const pinned = lmQuickFavorites.includes(i.key);
      const star = pinned ? `Remover ${i.label} dos atalhos` : `Adicionar ${i.label} aos atalhos`;
      return `<div class="lm-quick-row"><button type="button" class="lm-quick-open" data-lm-key="${esc(i.key)}" onclick="lmQuickOpen('${esc(i.key)}')">`
        + `${lmMenuIcon(i.key)}<span>${esc(i.label)}</span><small>${esc(i.group)}</small></button>`
        + `<button type="button" class="lm-quick-star${pinned ? ' on' : ''}" aria-pressed="${pinned}" aria-label="${esc(star)}"`
        + ` onclick="lmQuickToggle('${esc(i.key)}')">${pinned ? '★' : '☆'}</button></div>`;
    }).join('');
  }
  box.innerHTML = html;
  box.classList.remove('hidden');
}

// The interface fixes this name.
function lmQuickRenderFavorites() {
  const list = document.getElementById('lm-quick-favlist');
  if (!list) return;
  if (!lmQuickFavorites.length) {
    list.innerHTML = '<span class="subtle">Busque uma função e toque na estrela para criar um atalho.</span>';
    return;
  }
  list.innerHTML = lmQuickFavorites.map((key) => {
    const i = lmQuickItem(key);
    return `<span class="lm-quick-chip"><button type="button" class="lm-quick-chip-open" onclick="lmQuickOpen('${esc(key)}')">`
      + `${lmMenuIcon(key)}<span>${esc(i.label)}</span></button>`
      + `<button type="button" class="lm-quick-chip-x" aria-label="${esc(`Remover ${i.label} dos atalhos`)}" onclick="lmQuickToggle('${esc(key)}')">×</button></span>`;
  }).join('');
}

// The interface fixes this name.
function lmQuickToggle(key) {
  if (!lmQuickItem(key)) return;
  const msg = document.getElementById('lm-quick-msg');
  const pinned = lmQuickFavorites.includes(key);
  if (!pinned && lmQuickFavorites.length >= LM_QUICK_MAX_FAVORITES) {
    if (msg) msg.textContent = 'Você pode fixar até 8 atalhos. Remova um para adicionar outro.';
    return;
  }
  lmQuickFavorites = pinned ? lmQuickFavorites.filter((k) => k !== key) : [...lmQuickFavorites, key];
  const storageKey = lmQuickStorageKey();
  const saved = lmStorageSet(storageKey, JSON.stringify(lmQuickFavorites));
  if (saved) lmQuickSessionOnly.delete(storageKey);
  else lmQuickSessionOnly.set(storageKey, lmQuickFavorites.slice());
  lmQuickRenderFavorites();
  lmQuickRenderResults();
  document.getElementById('lm-menu-search')?.focus();
  if (msg) {
    msg.textContent = !saved ? 'Atalho disponível nesta sessão. O navegador não permitiu salvar a preferência.'
      : pinned ? 'Atalho removido.' : 'Atalho adicionado neste navegador.';
  }
}

// The interface fixes this name.
function lmQuickOpen(key) {
  const item = lmQuickItem(key);
  if (!item || !v28CanKey(key)) return;
  lmQuickClear();
  fechaMenus();
  lmMarkNavigation(key, item.group);
  abrir(key, item.label);
}

// The interface fixes this name.
function lmQuickClear() {
  const input = document.getElementById('lm-menu-search');
  if (input) input.value = '';
  lmQuickRenderResults();
}

// The interface fixes this name.
function lmQuickKey(event) {
  const box = document.getElementById('lm-quick-results');
  const shown = box && !box.classList.contains('hidden');
  if (event.key === 'Escape') {
    lmQuickClear();
    event.preventDefault();
  } else if (shown && event.key === 'ArrowDown') {
    const first = box.querySelector('.lm-quick-open');
    if (first) first.focus();
    event.preventDefault();
  } else if (shown && event.key === 'Enter') {
    const first = box.querySelector('.lm-quick-open');
    if (first) lmQuickOpen(first.dataset.lmKey);
    event.preventDefault();
  }
}

document.addEventListener('click', (event) => {
  const bar = document.getElementById('lm-quick-nav');
  if (bar && !bar.contains(event.target)) document.getElementById('lm-quick-results')?.classList.add('hidden');
});
