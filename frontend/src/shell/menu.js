// The menu bar: group buttons with drop-down panels, marking of the open screen, and keyboard.

let lmLastGroup = '';

// The interface fixes this name.
function montaMenu() {
  const visible = lmVisibleMenu();
  const nav = document.getElementById('nav');
  nav.innerHTML = visible.map((g, i) => {
    const columns = g.colunas.map((c) => '<div class="lm-menu-col">'
      + `<div class="lm-menu-head">${esc(c.titulo)}</div>`
      + c.links.map(([label, key]) => `<button type="button" class="lm-menu-link" data-lm-key="${esc(key)}" data-lm-label="${esc(label)}"`
        + ` onclick="lmMenuGo(this)">${lmMenuIcon(key)}<span>${esc(label)}</span></button>`).join('')
      + '</div>').join('');
    return `<div class="lm-nav-item" id="nav${i}" data-lm-group="${esc(g.nome)}">`
      + `<button type="button" class="lm-nav-btn" aria-expanded="false" aria-controls="lm-dropdown-${i}" onclick="toggleNav(${i}, event)">`
      + `${lmMenuIcon(g.nome)}<span>${esc(g.nome)}</span><span class="lm-chev" aria-hidden="true">▾</span></button>`
      + `<div class="lm-dropdown" id="lm-dropdown-${i}" style="--lm-menu-cols:${g.colunas.length}">${columns}</div></div>`;
  }).join('');
  if (lmCurrentRoute && lmCurrentRoute.type === 'module') lmMarkNavigation(lmCurrentRoute.k);
  lmQuickSetup(visible);
  lmNoticeEnsureScope();
}

function lmMenuGo(button) {
  const item = button.closest('[data-lm-group]');
  lmMarkNavigation(button.dataset.lmKey, item ? item.dataset.lmGroup : '');
  abrir(button.dataset.lmKey, button.dataset.lmLabel);
  fechaMenus();
}

// The interface fixes this name.
function fechaMenus() {
  for (const item of document.querySelectorAll('#nav .lm-nav-item.open')) item.classList.remove('open');
  for (const b of document.querySelectorAll('#nav .lm-nav-btn[aria-expanded="true"]')) b.setAttribute('aria-expanded', 'false');
}

// The interface fixes this name.
function toggleNav(index, event) {
  if (event) event.stopPropagation();
  const item = document.getElementById('nav' + index);
  if (!item) return;
  const wasOpen = item.classList.contains('open');
  fechaMenus();
  if (wasOpen) return;
  item.classList.add('open');
  item.querySelector('.lm-nav-btn').setAttribute('aria-expanded', 'true');
  // Panels are fixed to the window: placed under the bar and kept inside the right edge.
  const panel = document.getElementById('lm-dropdown-' + index);
  const bar = document.getElementById('nav').getBoundingClientRect();
  const left = Math.max(10, Math.min(item.getBoundingClientRect().left, window.innerWidth - panel.offsetWidth - 16));
  panel.style.setProperty('--lm-menu-top', Math.max(8, bar.bottom + 8) + 'px');
  panel.style.setProperty('--lm-menu-left', left + 'px');
}

// The interface fixes this name.
function lmMarkNavigation(key, group) {
  const links = Array.from(document.querySelectorAll('#nav .lm-menu-link')).filter((b) => b.dataset.lmKey === key);
  const wanted = group || lmLastGroup;
  const chosen = links.find((b) => b.closest('[data-lm-group]').dataset.lmGroup === wanted) || links[0];
  for (const b of document.querySelectorAll('#nav [aria-current]')) b.removeAttribute('aria-current');
  for (const g of document.querySelectorAll('#nav .lm-section-active')) g.classList.remove('lm-section-active');
  if (!chosen) return;
  const item = chosen.closest('[data-lm-group]');
  chosen.setAttribute('aria-current', 'page');
  item.classList.add('lm-section-active');
  lmLastGroup = item.dataset.lmGroup;
}

function lmNavKey(event) {
  const target = event.target;
  const item = target.closest && target.closest('.lm-nav-item');
  if (!item) return;
  const groupButton = item.querySelector('.lm-nav-btn');
  if (event.key === 'Escape') {
    fechaMenus();
    groupButton.focus();
    event.preventDefault();
    return;
  }
  if (target === groupButton) {
    if (event.key !== 'ArrowDown') return;
    if (!item.classList.contains('open')) toggleNav(Number(item.id.slice(3)));
    const first = item.querySelector('.lm-menu-link');
    if (first) first.focus();
    event.preventDefault();
    return;
  }
  if (!target.classList.contains('lm-menu-link')) return;
  const links = Array.from(item.querySelectorAll('.lm-menu-link'));
  const at = links.indexOf(target);
  const next = { ArrowDown: (at + 1) % links.length, ArrowUp: (at - 1 + links.length) % links.length, Home: 0, End: links.length - 1 }[event.key];
  if (next === undefined) return;
  links[next].focus();
  event.preventDefault();
}

document.addEventListener('click', fechaMenus);
window.addEventListener('resize', fechaMenus);
document.getElementById('nav').addEventListener('keydown', lmNavKey);
