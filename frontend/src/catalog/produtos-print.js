// Labels and the stock position of the catalogue. Labels are laid over the page in a layer of
// their own while printing (the screen underneath is left as it was, so nothing of it is lost)
// and print bare: the printed-documents hooks switch the report header off for as long as the
// label functions run, which is until the browser reports the end of printing.

Object.assign(lmProd, {
  labelDone: null,  // ends the label print on show

  barcode(p) {
    return p.codigo_barras || p.gtin_ean || '';
  },

  // Shows the labels, prints, and resolves once printing is over: the browser's afterprint, or
  // the "Voltar à lista" button should a browser never report it.
  printLabels(className, html) {
    if (lmProd.labelDone) lmProd.labelDone();
    return new Promise((resolve) => {
      const layer = lmElement('lm-prod-labels', 'lm-prod-labels ' + className, {}, (el) => document.body.appendChild(el));
      layer.innerHTML = html + '<div class="no-print lm-prod-labels-back"><button type="button" class="btn" onclick="lmProd.labelDone && lmProd.labelDone()">Voltar à lista</button></div>';
      document.body.classList.add('lm-prod-label-printing');
      const done = () => {
        window.removeEventListener('afterprint', done);
        if (lmProd.labelDone === done) lmProd.labelDone = null;
        layer.remove();
        if (!document.getElementById('lm-prod-labels')) document.body.classList.remove('lm-prod-label-printing');
        resolve();
      };
      lmProd.labelDone = done;
      window.addEventListener('afterprint', done);
      try {
        window.print();
      } catch {
        done();
      }
    });
  },
});

// The interface fixes the names below.

function imprimirEtiquetaV28(id) {
  const p = lmProd.find(id);
  if (!p) return undefined;
  return lmProd.printLabels('lm-prod-label-single', '<div class="lm-prod-label">'
    + `<h2>${esc(p.nome)}</h2><div class="lm-prod-label-code">${esc(p.codigo)}</div>`
    + `<div class="lm-prod-label-price">${esc(moneyBR(p.preco))}</div><div class="lm-prod-label-barcode">${esc(lmProd.barcode(p))}</div></div>`);
}

function imprimirEtiquetasLoteV28() {
  const ativos = _v28Produtos.filter((p) => p.ativo !== false && p.ativo !== 0);
  if (!ativos.length) {
    alert('Nenhum produto ativo para imprimir.');
    return undefined;
  }
  return lmProd.printLabels('lm-prod-label-batch', '<div class="lm-prod-label-grid">'
    + ativos.map((p) => '<div class="lm-prod-label-card">'
      + `<strong>${esc(p.nome)}</strong><div>${esc(p.codigo)}</div><div class="lm-prod-label-price">${esc(moneyBR(p.preco))}</div>`
      + `<div class="lm-prod-label-barcode">${esc(lmProd.barcode(p))}</div></div>`).join('')
    + '</div>');
}

// The list as shown, with the report header and without its actions (printed documents).
function imprimirPosicaoEstoqueV28() {
  imprimirRelatorio();
}
