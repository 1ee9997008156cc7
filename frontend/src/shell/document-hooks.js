// Printed documents reach into other screens: documents load the identity first and are
// decorated after drawing, labels print bare, the menu and the company data screen refresh the
// identity. Each named function is wrapped once, keeping its name and arguments; it runs after
// every screen module, so functions of any module are found. Missing functions are skipped.

Object.assign(lmDoc, {
  wrap(name, make) {
    const original = window[name];
    if (typeof original !== 'function' || original.lmDocumentWrapped) return;
    const wrapped = make(original);
    // Callers and tools that read a function's name or declared arguments see the original's.
    Object.defineProperty(wrapped, 'name', { value: original.name });
    Object.defineProperty(wrapped, 'length', { value: original.length });
    wrapped.lmDocumentWrapped = true;
    window[name] = wrapped;
  },

  hooks() {
    for (const name of ['verVenda', 'verDocumento', 'verOrcamento']) {
      lmDoc.wrap(name, (original) => async function (...args) {
        await lmDocumentLoad();
        const result = await original.apply(this, args);
        lmDocumentDecorate();
        return result;
      });
    }
    for (const name of ['imprimirEtiquetaV28', 'imprimirEtiquetasLoteV28']) {
      lmDoc.wrap(name, (original) => async function (...args) {
        lmDocumentSkipPrint = true;
        try {
          return await original.apply(this, args);
        } finally {
          lmDocumentSkipPrint = false;
        }
      });
    }
    lmDoc.wrap('montaMenu', (original) => function (...args) {
      const result = original.apply(this, args);
      lmDocumentLoad(true);
      return result;
    });
    lmDoc.wrap('empresa', (original) => async function (...args) {
      const result = await original.apply(this, args);
      // Only when the company data form is really on screen (not its error notice).
      if (document.getElementById('emp_nf')) {
        if (lmIsAdmin()) lmDoc.logoPanel();
        lmDocumentLoad(true).then(lmDoc.logoPreview);
      }
      return result;
    });
  },
});

lmDoc.hooks();
