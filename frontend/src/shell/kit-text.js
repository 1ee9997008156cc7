// Text helpers every screen uses to turn values into markup: escaping, money, dates, options.

const LM_ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Every text from the user or the cloud service passes through here before it becomes HTML.
// All five characters, so the result is safe in element content and in quoted attributes alike.
// The interface fixes this name.
function esc(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => LM_ESC[c]);
}

// Building an Intl object costs tens of milliseconds the first time (locale and time-zone
// data), so none is built while the page loads: each is made on first use, or while the browser
// is idle after loading (boot.js), and then kept.
const LM_INTL_RECIPES = {
  money: () => new Intl.NumberFormat('pt-BR', { style: 'currency', currency: 'BRL' }),
  number: () => new Intl.NumberFormat('pt-BR'),
  dateSP: () => new Intl.DateTimeFormat('pt-BR', { timeZone: 'America/Sao_Paulo' }),
  isoDaySP: () => new Intl.DateTimeFormat('en-CA', { timeZone: 'America/Sao_Paulo', year: 'numeric', month: '2-digit', day: '2-digit' }),
  timeSP: () => new Intl.DateTimeFormat('pt-BR', { timeZone: 'America/Sao_Paulo', hour: '2-digit', minute: '2-digit' }),
  timeLocal: () => new Intl.DateTimeFormat('pt-BR', { hour: '2-digit', minute: '2-digit', second: '2-digit' }),
  collator: () => new Intl.Collator('pt-BR', { numeric: true, sensitivity: 'base' }),
};
const lmIntlMade = {};

function lmIntl(name) {
  return lmIntlMade[name] || (lmIntlMade[name] = LM_INTL_RECIPES[name]());
}

// Reais in pt-BR form ("R$ 1.234,56"). Empty, missing or unreadable amounts show as zero.
// The interface fixes this name.
function moneyBR(value) {
  const n = Number(value ?? 0);
  return lmIntl('money').format(Number.isFinite(n) ? n : 0);
}

// Cloud dates are ISO texts; the day and the time are shown as written, never shifted between
// time zones, so a sale recorded at 14:30 in the shop reads 14:30 wherever it is viewed.
// The interface fixes this name.
function lmDateBR(value) {
  if (value === null || value === undefined || value === '') return '-';
  const text = String(value);
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (m) {
    const day = `${m[3]}/${m[2]}/${m[1]}`;
    return text.includes('T') ? `${day} ${esc(text.slice(11, 16))}` : day;
  }
  const date = value instanceof Date ? value : new Date(value);
  if (!Number.isNaN(date.getTime())) return lmIntl('dateSP').format(date);
  return esc(text);
}

// Today in Brazil as yyyy-mm-dd, the form in which the cloud service writes dates.
function lmTodaySP(now = new Date()) {
  const parts = {};
  for (const p of lmIntl('isoDaySP').formatToParts(now)) parts[p.type] = p.value;
  return `${parts.year}-${parts.month}-${parts.day}`;
}

// The value as text, or the fallback when it is missing or empty.
function lmTextOr(value, fallback) {
  return value === null || value === undefined || String(value) === '' ? fallback : String(value);
}

function lmRecordLabel(record) {
  for (const field of ['nome', 'razao_social', 'descricao', 'usuario']) {
    const v = record[field];
    if (v !== null && v !== undefined && String(v) !== '') return String(v);
  }
  return 'ID ' + record.id;
}

// <option> list of records; ids are compared as texts so "3" selects the record with id 3.
// The interface fixes this name.
function opt(list, selected, emptyLabel) {
  let html = '';
  if (emptyLabel !== undefined && emptyLabel !== null) html += `<option value="">${esc(emptyLabel)}</option>`;
  const wanted = selected === null || selected === undefined ? null : String(selected);
  for (const r of Array.isArray(list) ? list : []) {
    if (!r) continue;
    const sel = wanted !== null && String(r.id) === wanted ? ' selected' : '';
    html += `<option value="${esc(r.id)}"${sel}>${esc(lmRecordLabel(r))}</option>`;
  }
  return html;
}
