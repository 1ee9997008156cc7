// Printed documents: the company's identity loaded once per session, the identity header of
// commercial documents, and the report header and stamp every other printed screen gets.

const LM_DOC_MS = 6000;
const LM_DOC_LOGO = /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/;
const LM_DOC_COMMERCIAL = '.print-sheet, .print-doc';

// { token, identity, failed }: an identity belongs to the token it was loaded with and is never
// shown under another. A failed load leaves an empty identity that the next plain call retries.
let lmDocumentCache = null;
let lmDocumentSeq = 0;
let lmDocumentSkipPrint = false;

async function lmDocumentLoad(force) {
  if (!token) return null;
  if (!force && lmDocumentCache && lmDocumentCache.token === token && !lmDocumentCache.failed) return lmDocumentCache.identity;
  const sentToken = token;
  const seq = ++lmDocumentSeq;
  try {
    const data = await lmRequest('/documentos/identidade', { timeoutMs: LM_DOC_MS, scope: 'session' });
    const identity = data && typeof data === 'object' && !Array.isArray(data) ? data : {};
    // An older load that answers late must not replace what a newer one stored.
    if (seq === lmDocumentSeq) lmDocumentCache = { token: sentToken, identity, failed: false };
    return identity;
  } catch {
    if (token === sentToken && seq === lmDocumentSeq) lmDocumentCache = { token: sentToken, identity: {}, failed: true };
    return null;
  }
}

function lmDocumentIdentity() {
  return lmDocumentCache && lmDocumentCache.token === token ? lmDocumentCache.identity : {};
}

function lmDocumentValidLogo(value) {
  return typeof value === 'string' && LM_DOC_LOGO.test(value);
}

function lmDocumentText(value) {
  return value === null || value === undefined ? '' : String(value).trim();
}

// Pieces of the header, as plain texts; markup is built from them in one place below.
function lmDocumentParts(unitName) {
  const id = lmDocumentIdentity() || {};
  const current = unidades.find((u) => String(u.id) === String(unidadeId));
  const unit = lmDocumentText(unitName) || lmDocumentText(current && current.nome);
  const legal = lmDocumentText(id.razao_social);
  const shown = lmDocumentText(id.nome_fantasia) || legal || unit || 'Empresa';
  const letters = Array.from(shown).filter((ch) => /\p{L}|\p{N}/u.test(ch));
  const initials = (letters.length ? letters : Array.from(shown)).slice(0, 2).join('').toLocaleUpperCase('pt-BR');
  return {
    shown, unit, initials,
    legal: legal && legal !== shown ? legal : '',
    contacts: [id.documento, id.telefone, id.email].map(lmDocumentText).filter(Boolean).join(' · '),
    address: lmDocumentText(id.endereco),
    logo: lmDocumentValidLogo(id.logo_png) ? id.logo_png : '',
  };
}

function lmDocumentHeader(title, unitName) {
  const p = lmDocumentParts(unitName);
  const mark = p.logo
    ? `<div class="lm-document-logo"><img src="${esc(p.logo)}" alt="Logotipo da empresa"></div>`
    : `<div class="lm-document-initials" aria-hidden="true">${esc(p.initials)}</div>`;
  const heading = lmDocumentText(title);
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

// "16/12/2025 14:05", the clock of Brasília.
function lmDocumentNow(now = new Date()) {
  return `${lmIntl('dateSP').format(now)} ${lmIntl('timeSP').format(now)}`;
}

function lmDocumentElement(html) {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder.firstElementChild;
}

function lmDocumentDecorate(title) {
  const area = document.getElementById('conteudo');
  const root = area && area.querySelector(LM_DOC_COMMERCIAL);
  if (!root) return;
  root.classList.add('lm-commercial-document');
  if (root.querySelector('.lm-document-header')) return;

  const old = root.querySelector('.print-head, .pedido-head');
  const textOf = (el) => (el ? el.textContent.trim() : '');
  const bar = area.querySelector('.lm-titlebar h1');
  const docTitle = (old && textOf(old.querySelector('h3, h4, h5, h6')))
    || textOf(bar)
    || (old && old.classList.contains('print-head') && textOf(old.querySelector('h1, h2')))
    || lmDocumentText(title);
  const header = lmDocumentElement(lmDocumentHeader(docTitle));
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
    footer.textContent = `Documento comercial · Gerado em ${lmDocumentNow()} (Brasília)`;
    root.appendChild(footer);
  }
}

function lmDocumentActionHeader(text) {
  const h = lmPlainText(text).trim().toLowerCase();
  return h === 'acoes';
}

// Marks the cells of "Ações" columns, which paper does not need.
function lmDocumentMarkActions(area) {
  for (const table of area.querySelectorAll('table')) {
    const headRow = table.tHead ? table.tHead.rows[0] : table.rows[0];
    if (!headRow) continue;
    const columns = Array.from(headRow.cells).filter((c) => c.tagName === 'TH' && lmDocumentActionHeader(c.textContent)).map((c) => c.cellIndex);
    if (!columns.length) continue;
    for (const row of table.rows) {
      for (const i of columns) if (row.cells[i]) row.cells[i].classList.add('lm-print-action');
    }
  }
}

function lmDocumentReportTitle(area) {
  const text = (el) => (el ? el.textContent.trim() : '');
  return text(area.querySelector('.lm-titlebar h1, .neg-title')) || text(area.querySelector('h1')) || text(area.querySelector('h2')) || 'Relatório';
}

function lmDocumentPreparePrint() {
  if (lmDocumentSkipPrint || !token || !me) return;
  const area = document.getElementById('conteudo');
  if (!area) return;
  document.body.classList.add('lm-document-printing');
  lmDocumentMarkActions(area);
  if (area.querySelector(LM_DOC_COMMERCIAL)) {
    lmDocumentDecorate();
    return;
  }
  if (area.querySelector('.lm-print-report-header')) return;
  const header = lmDocumentElement('<div class="lm-print-report-header">' + lmDocumentHeader(lmDocumentReportTitle(area))
    + `<div class="lm-print-stamp">Emitido em ${esc(lmDocumentNow())} (Brasília) · Registros exibidos nesta consulta</div></div>`);
  area.prepend(header);
}

function lmDocumentAfterPrint() {
  document.body.classList.remove('lm-document-printing');
  for (const el of document.querySelectorAll('.lm-print-report-header')) el.remove();
}

window.addEventListener('beforeprint', lmDocumentPreparePrint);
window.addEventListener('afterprint', lmDocumentAfterPrint);
