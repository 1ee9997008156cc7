// Printed documents: the company's identity loaded once per session, the identity header of
// commercial documents, and the report header and stamp every other printed screen gets.

// The documents' state and helpers, shared by the logo panel, the receipt and the hooks.
const lmDoc = {
  MS: 6000,
  LOGO: /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/,
  COMMERCIAL: '.print-sheet, .print-doc',

  // { token, identity, failed }: an identity belongs to the token it was loaded with and is never
  // shown under another. A failed load leaves an empty identity that the next plain call retries.
  cache: null,
  seq: 0,

  identity() {
    return lmDoc.cache && lmDoc.cache.token === token ? lmDoc.cache.identity : {};
  },

  validLogo(value) {
    return typeof value === 'string' && lmDoc.LOGO.test(value);
  },

  text(value) {
    return value === null || value === undefined ? '' : String(value).trim();
  },

  // Pieces of the header, as plain texts; markup is built from them in one place below.
  parts(unitName) {
    const id = lmDoc.identity() || {};
    const current = unidades.find((u) => String(u.id) === String(unidadeId));
    const unit = lmDoc.text(unitName) || lmDoc.text(current && current.nome);
    const legal = lmDoc.text(id.razao_social);
    const shown = lmDoc.text(id.nome_fantasia) || legal || unit || 'Empresa';
    const letters = Array.from(shown).filter((ch) => /\p{L}|\p{N}/u.test(ch));
    const initials = (letters.length ? letters : Array.from(shown)).slice(0, 2).join('').toLocaleUpperCase('pt-BR');
    return {
      shown, unit, initials,
      legal: legal && legal !== shown ? legal : '',
      contacts: [id.documento, id.telefone, id.email].map(lmDoc.text).filter(Boolean).join(' · '),
      address: lmDoc.text(id.endereco),
      logo: lmDoc.validLogo(id.logo_png) ? id.logo_png : '',
    };
  },

  // "16/12/2025 14:05", the clock of Brasília.
  now(now = new Date()) {
    return `${lmIntl('dateSP').format(now)} ${lmIntl('timeSP').format(now)}`;
  },

  element(html) {
    const holder = document.createElement('div');
    holder.innerHTML = html;
    return holder.firstElementChild;
  },

  actionHeader(text) {
    const h = lmPlainText(text).trim().toLowerCase();
    return h === 'acoes';
  },

  // Marks the cells of "Ações" columns, which paper does not need.
  markActions(area) {
    for (const table of area.querySelectorAll('table')) {
      const headRow = table.tHead ? table.tHead.rows[0] : table.rows[0];
      if (!headRow) continue;
      const columns = Array.from(headRow.cells).filter((c) => c.tagName === 'TH' && lmDoc.actionHeader(c.textContent)).map((c) => c.cellIndex);
      if (!columns.length) continue;
      for (const row of table.rows) {
        for (const i of columns) if (row.cells[i]) row.cells[i].classList.add('lm-print-action');
      }
    }
  },

  reportTitle(area) {
    const text = (el) => (el ? el.textContent.trim() : '');
    return text(area.querySelector('.lm-titlebar h1, .neg-title')) || text(area.querySelector('h1')) || text(area.querySelector('h2')) || 'Relatório';
  },

  afterPrint() {
    document.body.classList.remove('lm-document-printing');
    for (const el of document.querySelectorAll('.lm-print-report-header')) el.remove();
  },
};

// The interface fixes the names below.

let lmDocumentSkipPrint = false;  // label printing sets it

async function lmDocumentLoad(force) {
  if (!token) return null;
  if (!force && lmDoc.cache && lmDoc.cache.token === token && !lmDoc.cache.failed) return lmDoc.cache.identity;
  const sentToken = token;
  const seq = ++lmDoc.seq;
  try {
    const data = await lmRequest('/documentos/identidade', { timeoutMs: lmDoc.MS, scope: 'session' });
    const identity = data && typeof data === 'object' && !Array.isArray(data) ? data : {};
    // An older load that answers late must not replace what a newer one stored.
    if (seq === lmDoc.seq) lmDoc.cache = { token: sentToken, identity, failed: false };
    return identity;
  } catch {
    if (token === sentToken && seq === lmDoc.seq) lmDoc.cache = { token: sentToken, identity: {}, failed: true };
    return null;
  }
}

function lmDocumentHeader(title, unitName) {
  const p = lmDoc.parts(unitName);
  const mark = p.logo
    ? `<div class="lm-document-logo"><img src="${esc(p.logo)}" alt="Logotipo da empresa"></div>`
    : `<div class="lm-document-initials" aria-hidden="true">${esc(p.initials)}</div>`;
  const heading = lmDoc.text(title);
  return '<div class="lm-document-header"><div class="lm-document-brand">' + mark
    + '<div class="lm-document-identity">'
    + `<h2 class="lm-document-name">${esc(p.shown)}</h2>`
    + (p.legal ? `<div class="lm-document-legal">${esc(p.legal)}</div>` : '')
    + (p.contacts ? `<div class="lm-document-line">${esc(p.contacts)}</div>` : '')
    + (p.address ? `<div class="lm-document-line">${esc(p.address)}</div>` : '')
    + '</div></div><div class="lm-document-context">'
    + (heading ? `<h3 class="lm-document-title">${esc(heading)}</h3>` : '')
    + `<span class="lm-document-unit">Unidade: ${esc(p.unit)}</span></div></div>`;
}

function lmDocumentDecorate(title) {
  const area = document.getElementById('conteudo');
  const root = area && area.querySelector(lmDoc.COMMERCIAL);
  if (!root) return;
  root.classList.add('lm-commercial-document');
  if (root.querySelector('.lm-document-header')) return;

  const old = root.querySelector('.print-head, .pedido-head');
  const textOf = (el) => (el ? el.textContent.trim() : '');
  const bar = area.querySelector('.lm-titlebar h1');
  const docTitle = (old && textOf(old.querySelector('h3, h4, h5, h6')))
    || textOf(bar)
    || (old && old.classList.contains('print-head') && textOf(old.querySelector('h1, h2')))
    || lmDoc.text(title);
  const header = lmDoc.element(lmDocumentHeader(docTitle));
  if (old) old.replaceWith(header);
  else root.prepend(header);

  for (const el of Array.from(root.children)) {
    if (el.classList.contains('pedido-titulo') || (root.classList.contains('print-doc') && /^H[1-6]$/.test(el.tagName))) el.remove();
  }

  // Header rows of item tables become table heads, which the browser repeats on every page.
  const tables = new Set();
  for (const el of root.querySelectorAll('.table, .pedido-itens')) {
    if (el.tagName === 'TABLE') tables.add(el);
    else for (const t of el.querySelectorAll('table')) tables.add(t);
  }
  for (const table of tables) {
    if (table.tHead) continue;
    const first = table.rows[0];
    if (!first || !first.cells.length || !Array.from(first.cells).every((c) => c.tagName === 'TH')) continue;
    table.createTHead().appendChild(first);
  }

  if (!root.querySelector('.lm-document-footer')) {
    const footer = document.createElement('footer');
    footer.className = 'lm-document-footer';
    footer.textContent = `Documento comercial · Gerado em ${lmDoc.now()} (Brasília)`;
    root.appendChild(footer);
  }
}

function lmDocumentPreparePrint() {
  if (lmDocumentSkipPrint || !token || !me) return;
  const area = document.getElementById('conteudo');
  if (!area) return;
  document.body.classList.add('lm-document-printing');
  lmDoc.markActions(area);
  if (area.querySelector(lmDoc.COMMERCIAL)) {
    lmDocumentDecorate();
    return;
  }
  if (area.querySelector('.lm-print-report-header')) return;
  const header = lmDoc.element('<div class="lm-print-report-header">' + lmDocumentHeader(lmDoc.reportTitle(area))
    + `<div class="lm-print-stamp">Emitido em ${esc(lmDoc.now())} (Brasília) · Registros exibidos nesta consulta</div></div>`);
  area.prepend(header);
}

window.addEventListener('beforeprint', lmDocumentPreparePrint);
window.addEventListener('afterprint', lmDoc.afterPrint);
