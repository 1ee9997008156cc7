// The data table every list uses: typed columns, status pills and sorting in the page.

const LM_NUMBER_HEADER = /^(id|qtd\.?|quantidade|custo|preco|valor|total|saldo|estoque|min\.?|max\.?|limite|entrada|saida|entradas|saidas|margem|percentual|ticket medio)( |$)/;
const LM_DATE_HEADER = /^(data|vencimento|lancamento|validade)( |$)/;
const LM_STATUS_HEADERS = ['status', 'situação', 'ativo'];
const LM_STATUS_TONES = {
  good: ['ATIVO', 'ATIVA', 'SIM', 'PAGO', 'PAGA', 'QUITADO', 'QUITADA', 'CONCLUIDO', 'FINALIZADO', 'AUTORIZADA'],
  warn: ['PENDENTE', 'ABERTO', 'ABERTA', 'EM_ABERTO', 'PARCIAL'],
  danger: ['VENCIDO', 'VENCIDA', 'REJEITADA'],
  neutral: ['INATIVO', 'INATIVA', 'NAO', 'CANCELADO', 'CANCELADA'],
};

function lmPlainText(value) {
  return String(value ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '');
}

// The interface fixes this name.
function lmColumnType(header) {
  const h = lmPlainText(header).toLowerCase().trim();
  if (LM_NUMBER_HEADER.test(h)) return 'number';
  if (LM_DATE_HEADER.test(h)) return 'date';
  return 'text';
}

function lmIsActionHeader(header) {
  const h = String(header ?? '').trim().toLowerCase();
  return h === 'ação' || h === 'ações';
}

// The interface fixes this name.
function lmStatusBadge(value) {
  const text = String(value ?? '').trim();
  if (text.includes('<') || text.includes('&')) return value;  // already markup
  const key = lmPlainText(text).toUpperCase().replace(/\s+/g, '_');
  for (const [tone, keys] of Object.entries(LM_STATUS_TONES)) {
    if (keys.includes(key)) return `<span class="lm-status lm-status-${tone}">${esc(text)}</span>`;
  }
  return value;
}

// Tables longer than LM_TABLE_LARGE rows draw LM_TABLE_SLICE rows at a time ("Mostrar mais"):
// tens of thousands of rows laid out at once take the page seconds and gigabytes. Their rows stay
// here, by table, so sorting orders all of them and printing draws them all.
const LM_TABLE_LARGE = 1000;
const LM_TABLE_SLICE = 500;
const lmTables = new Map();
let lmTableSeq = 0;

function lmTableRowHtml(row, kinds, status) {
  let html = '<tr>';
  kinds.forEach((kind, i) => {
    let v = Array.isArray(row) ? row[i] : undefined;
    const sortNumber = typeof v === 'number' && Number.isFinite(v) ? ` data-lm-sort-number="${v}"` : '';
    if (status[i]) v = lmStatusBadge(v);
    const cls = kind === 'number' ? ' class="lm-number"' : kind === 'action' ? ' class="lm-actions"' : '';
    html += `<td${cls}${sortNumber}>${v ?? ''}</td>`;
  });
  return html + '</tr>';
}

// The text a cell's markup shows, for sorting rows not drawn: tags dropped, the entities esc
// writes read back.
const LM_ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", nbsp: '\u00a0' };
function lmCellText(value) {
  const s = String(value ?? '');
  if (!s.includes('<') && !s.includes('&')) return s;
  return s.replace(/<[^>]*>/g, '').replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (_, e) => LM_ENTITIES[e]);
}

function lmTableMoreText(st) {
  return `Mostrando ${st.shown} de ${st.rows.length} registros`;
}

// The cells of a large table's row i, made from its record the first time they are asked for.
function lmTableCells(st, i) {
  if (!st.cells) return st.rows[i];
  if (st.made[i] === undefined) st.made[i] = st.cells(st.rows[i]);
  return st.made[i];
}

// The interface fixes this name. `cells`, when given, makes one row's cells from its record:
// a large table then formats only the rows it draws instead of every record before the first
// slice (sorting one still needs them all, made once and kept).
function negTable(headers, rows, cells) {
  headers = Array.isArray(headers) ? headers : [];
  rows = Array.isArray(rows) ? rows : [];
  if (typeof cells !== 'function') cells = null;
  else if (rows.length <= LM_TABLE_LARGE) { rows = rows.map(cells); cells = null; }
  const kinds = headers.map((h) => (lmIsActionHeader(h) ? 'action' : lmColumnType(h)));
  const status = headers.map((h) => LM_STATUS_HEADERS.includes(String(h ?? '').trim().toLowerCase()));
  const n = rows.length;
  // Cells are made only for the rows drawn (and once for all when sorting).
  const st = n > LM_TABLE_LARGE
    ? lmTableSliced(rows, (row, i) => lmTableRowHtml(lmTableCells(st, i), kinds, status), cells) : null;
  let html = '<div class="lm-tablewrap lm-data-table" tabindex="0" role="region" aria-label="Tabela de dados com rolagem horizontal">'
    + `<table class="neg-table"${st ? ` data-lm-table="${st.id}"` : ''}>`
    + `<caption>${n} registro${n === 1 ? '' : 's'} • Clique no título da coluna para ordenar</caption><thead><tr>`;
  headers.forEach((h, i) => {
    if (kinds[i] === 'action') {
      html += `<th scope="col" class="lm-actions">${esc(h)}</th>`;
      return;
    }
    const cls = kinds[i] === 'number' ? ' class="lm-number"' : '';
    html += `<th scope="col" aria-sort="none"${cls}><button type="button" class="lm-sort" title="Ordenar por ${esc(h)}"`
      + ` onclick="lmSortTable(this, ${i}, '${kinds[i]}')">${esc(h)} <span class="lm-sort-arrow" aria-hidden="true">↕</span></button></th>`;
  });
  html += '</tr></thead><tbody>';
  if (!n) {
    html += `<tr class="lm-empty-row"><td colspan="${Math.max(headers.length, 1)}"><strong>Nenhum registro encontrado</strong>`
      + '<br><span class="subtle">Revise os filtros ou cadastre o primeiro registro.</span></td></tr>';
  }
  const drawn = st ? Math.min(n, st.shown) : n;
  for (let i = 0; i < drawn; i++) html += lmTableRowHtml(st ? lmTableCells(st, i) : rows[i], kinds, status);
  html += '</tbody></table></div>';
  return html + lmTableMoreHtml(st);
}

// Keeps the rows of a table drawn LM_TABLE_SLICE at a time; rowHtml(row, i) is the markup of one
// row; cells(row), when given, makes a row's cells on first need (lmTableCells). The table
// carries data-lm-table="<the state's id>" and lmTableMoreHtml follows it. Tables no longer on
// the page let go of their rows.
function lmTableSliced(rows, rowHtml, cells = null) {
  if (typeof document !== 'undefined' && document.querySelector) {
    for (const id of lmTables.keys()) if (!document.querySelector(`table[data-lm-table="${id}"]`)) lmTables.delete(id);
  }
  const st = { id: 'lm-table-' + (++lmTableSeq), rows, rowHtml, cells, made: [], order: rows.map((_, i) => i), els: [], shown: LM_TABLE_SLICE };
  lmTables.set(st.id, st);
  return st;
}

// Lists the service may make long are read in two answers: the first LM_TABLE_SLICE rows
// (limite), drawn at once, then the whole list, drawn in their place. Reading and laying out
// tens of thousands of rows before anything shows would keep the screen blank for most of a
// second. lmListCut tells whether a first answer may have left rows out.
function lmListCut(rows) {
  return Array.isArray(rows) && rows.length >= LM_TABLE_SLICE;
}

// The rest of a list cut at LM_TABLE_SLICE, for the table inside the element of id where: its
// caption says the rest is on its way; read() gives the whole list, which place(rows) draws
// unless stale() (the screen moved on). A failed read leaves the first rows and says why.
async function lmListRest(where, stale, read, place) {
  const caption = (text) => {
    const c = document.querySelector(`#${where} caption`);
    if (c) c.textContent = `Primeiros ${LM_TABLE_SLICE} registros • ${text}`;
  };
  caption('carregando os demais…');
  let rows;
  try {
    rows = await read();
  } catch (e) {
    if (!stale()) caption((e && e.message) || 'Erro');
    return;
  }
  if (!stale()) place(rows);
}

// The "Mostrar mais" line under a sliced table (nothing without one, or once all rows are drawn).
function lmTableMoreHtml(st) {
  if (!st || st.shown >= st.rows.length) return '';
  return `<div class="lm-table-more" data-lm-more="${st.id}"><span class="subtle">${lmTableMoreText(st)}</span>`
    + ` <button type="button" class="btn" onclick="lmTableMore('${st.id}')">Mostrar mais</button></div>`;
}

// The row elements of positions from..to of a large table's order: those drawn before are
// reused (a thumbnail already read stays), the others made from their cells.
function lmTableRows(st, from, to) {
  const make = [];
  for (let k = from; k < to; k++) if (!st.els[st.order[k]]) make.push(st.order[k]);
  if (make.length) {
    const t = document.createElement('template');
    t.innerHTML = '<table><tbody>' + make.map((i) => st.rowHtml(st.rows[i], i)).join('') + '</tbody></table>';
    Array.from(t.content.querySelector('tbody').rows).forEach((tr, j) => { st.els[make[j]] = tr; });
  }
  const out = [];
  for (let k = from; k < to; k++) out.push(st.els[st.order[k]]);
  return out;
}

function lmTableMoreShow(st) {
  const more = document.querySelector(`[data-lm-more="${st.id}"]`);
  if (!more) return;
  if (st.shown >= st.rows.length) more.remove();
  else more.querySelector('span').textContent = lmTableMoreText(st);
}

// Draws the next slice of a large table; all the rest when `all`.
function lmTableMore(id, all = false) {
  const st = lmTables.get(id);
  const table = document.querySelector(`table[data-lm-table="${id}"]`);
  if (!st || !table) return;
  const from = Math.min(table.tBodies[0].rows.length, st.shown);
  st.shown = all ? st.rows.length : Math.min(st.rows.length, st.shown + LM_TABLE_SLICE);
  table.tBodies[0].append(...lmTableRows(st, from, st.shown));
  lmTableMoreShow(st);
}

// Paper carries every row of a large table, not only the slices drawn.
if (typeof window !== 'undefined' && window.addEventListener) {
  window.addEventListener('beforeprint', () => {
    for (const table of document.querySelectorAll('table[data-lm-table]')) lmTableMore(table.dataset.lmTable, true);
  });
}

// The sort key of one cell as it was given: a number as such, markup by the text it shows.
function lmCellSortKey(value, type) {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  return lmSortKey(lmCellText(value), type);
}

// Sort key of a cell's text: a number, a yyyymmdd number, a text, or null (sorts last).
function lmSortKey(text, type) {
  const t = String(text ?? '').trim();
  if (!t) return null;
  if (type === 'number') {
    const s = t.replace(/R\$\s*/g, '').replace(/%/g, '').replace(/[\s\u00a0]/g, '');
    if (/^-?[\d.]+,\d+$/.test(s)) return Number(s.replace(/\./g, '').replace(',', '.'));
    if (/^-?\d{1,3}(\.\d{3})+$/.test(s)) return Number(s.replace(/\./g, ''));
    if (/^-?\d+(\.\d+)?$/.test(s)) return Number(s);
  } else if (type === 'date') {
    let m = /^(\d{2})\/(\d{2})\/(\d{4})/.exec(t);
    if (m) return Number(m[3] + m[2] + m[1]);
    m = /^(\d{4})-(\d{2})-(\d{2})/.exec(t);
    if (m) return Number(m[1] + m[2] + m[3]);
  }
  return t;
}

function lmCompareKeys(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return lmIntl('collator').compare(String(a), String(b));
}

// Order of rows for the given keys; direction 1 ascending, -1 descending. Missing keys go last
// either way, and equal keys keep their order (Array sort is stable).
function lmSortOrder(keys, direction) {
  const idx = keys.map((_, i) => i);
  return idx.sort((i, j) => {
    const a = keys[i], b = keys[j];
    if (a === null && b === null) return 0;
    if (a === null) return 1;
    if (b === null) return -1;
    return direction * lmCompareKeys(a, b);
  });
}

// The interface fixes this name.
function lmSortTable(button, column, type) {
  const th = button.closest('th');
  const table = th && th.closest('table');
  if (!table || !table.tBodies[0]) return;
  const direction = th.getAttribute('aria-sort') === 'ascending' ? -1 : 1;
  const body = table.tBodies[0];
  const st = lmTables.get(table.dataset.lmTable);
  if (st) {
    // A large table orders all its rows, ties in their current order, and shows as many as before.
    const keys = st.order.map((i) => {
      const row = lmTableCells(st, i);
      return lmCellSortKey(Array.isArray(row) ? row[column] : undefined, type);
    });
    Array.from(body.rows).forEach((tr, k) => { st.els[st.order[k]] = tr; });
    st.order = Array.from(lmSortOrder(keys, direction), (k) => st.order[k]);
    body.replaceChildren(...lmTableRows(st, 0, st.shown));
  }
  const rows = st ? [] : Array.from(body.rows).filter((r) => !r.classList.contains('lm-empty-row'));
  const keys = rows.map((r) => {
    const cell = r.cells[column];
    if (!cell) return null;
    const stored = cell.getAttribute('data-lm-sort-number');
    if (stored !== null && stored !== '' && Number.isFinite(Number(stored))) return Number(stored);
    return lmSortKey(cell.textContent, type);
  });
  for (const i of lmSortOrder(keys, direction)) body.appendChild(rows[i]);
  for (const other of table.querySelectorAll('thead th[aria-sort]')) {
    other.setAttribute('aria-sort', 'none');
    const arrow = other.querySelector('.lm-sort-arrow');
    if (arrow) arrow.textContent = '↕';
  }
  th.setAttribute('aria-sort', direction === 1 ? 'ascending' : 'descending');
  const arrow = th.querySelector('.lm-sort-arrow');
  if (arrow) arrow.textContent = direction === 1 ? '↑' : '↓';
}

// The interface fixes this name.
function negCards(cards) {
  const items = (Array.isArray(cards) ? cards : []).map(([label, value]) =>
    `<div class="neg-card"><div class="lab">${esc(label)}</div><div class="val">${value ?? ''}</div></div>`);
  return `<div class="neg-cards">${items.join('')}</div>`;
}
