// Frames shared by several screens: the business-centre layout and the print button.

// The interface fixes this name.
function negWrap(active, title, sub, inner) {
  const side = typeof negMenuHtml === 'function' ? negMenuHtml(active) : '';
  const subtitle = sub ? `<p class="subtle">${esc(sub)}</p>` : '';
  document.getElementById('conteudo').innerHTML =
    `<div class="neg-layout"><aside class="neg-side">${side}</aside>`
    + `<section class="neg-main"><h2 class="neg-title">${esc(title)}</h2>${subtitle}${inner ?? ''}</section></div>`;
}

// The interface fixes this name.
function imprimirRelatorio() {
  window.print();
}
