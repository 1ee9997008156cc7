// The screen kit: the one request function for calls that go straight to the network, the one
// late-answer check, and the shapes every screen repeats (loading under the title bar,
// submitting a form, form fields).

// Straight to the cloud service: no read cache, no outbox, no operation indicator. JSON in and
// out, the bearer token always sent, the request aborted after timeoutMs (0: never).
//   scope: 'unit'    the answer is refused when the session or the current unit changed meanwhile
//          'session' ... when the session changed; null: no check
//   messages (each optional):
//     network    a lost connection (default: the browser's own error)
//     timeout    the time limit passed (default: the browser's AbortError)
//     notJson    the answer is not JSON: a text, or a function of the response
//     status     { 401: text, ... } for statuses that say more than the detail
//     refused    a refusal without a usable detail; with detail: false, every refusal
//     changed    the scope moved on
// A refusal carries the HTTP status as httpStatus; a change of scope, scopeChanged and the answer.
async function lmRequest(path, { method = 'GET', body, timeoutMs = 20000, scope = null, detail = true, messages = {} } = {}) {
  const sentToken = token, sentUnit = unidadeId;
  const ctl = new AbortController();
  const timer = timeoutMs ? setTimeout(() => ctl.abort(), timeoutMs) : null;
  try {
    const init = {
      method, cache: 'no-store', signal: ctl.signal,
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    };
    if (body !== undefined && body !== null) init.body = JSON.stringify(body);
    let res, text;
    try {
      res = await fetch(path, init);
      text = await res.text();
    } catch (e) {
      if (e && e.name === 'AbortError' && messages.timeout) throw new Error(messages.timeout);
      if (!(e && e.name === 'AbortError') && messages.network) throw new Error(messages.network);
      throw e;
    }
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      const notJson = typeof messages.notJson === 'function' ? messages.notJson(res) : messages.notJson;
      throw Object.assign(new Error(notJson || 'Resposta inválida do servidor.'), { httpStatus: res.status });
    }
    if (!res.ok) {
      const given = detail && data && typeof data.detail === 'string' && data.detail ? data.detail : '';
      const message = (messages.status && messages.status[res.status]) || given || messages.refused || 'Erro';
      const refusal = Object.assign(new Error(message), { httpStatus: res.status });
      lmSessionRefused(Object.assign(new Error(given || message), { httpStatus: res.status }), sentToken);
      throw refusal;
    }
    const changed = scope === 'unit' ? token !== sentToken || unidadeId !== sentUnit : scope === 'session' ? token !== sentToken : false;
    // The answer goes with the error: a write the service did record (a sale) is still the
    // caller's to report as recorded.
    if (changed) throw Object.assign(new Error(messages.changed || 'A empresa ou unidade mudou. Abra a tela novamente.'), { scopeChanged: true, answer: data });
    return data;
  } finally {
    clearTimeout(timer);
  }
}

// The late-answer check, the one way screens drop answers that no longer belong on screen.
// Taken when a load or a write starts; the function it returns is true (stale) once
//   - another screen was opened (unless screen: false, for work that outlives its screen),
//   - the session changed, or the current unit (unless unit: false, for work that itself may
//     move the unit, such as a change of the company's structure),
//   - counter is given and the number it returns moved on (a newer load of the same screen),
//   - element is given and that element is no longer on the page.
function lmLateCheck({ screen = true, unit = true, counter, element } = {}) {
  const opened = lmOpenSeq, sentToken = token, sentUnit = unidadeId;
  const seq = counter ? counter() : null;
  return () => (screen && lmOpenSeq !== opened) || token !== sentToken || (unit && unidadeId !== sentUnit)
    || (counter !== undefined && counter() !== seq) || (element !== undefined && !document.getElementById(element));
}

// A new div with its id, class and attributes, put in place by attach; returns it.
function lmElement(id, className, attributes, attach) {
  const el = document.createElement('div');
  el.id = id;
  el.className = className;
  for (const [name, value] of Object.entries(attributes)) el.setAttribute(name, value);
  attach(el);
  return el;
}

// The notice box of a failure, in the content area or in a panel.
function lmErrorNotice(error) {
  return `<div class="notice lm-error">${esc((error && error.message) || error || 'Erro')}</div>`;
}

// Loads a screen: the load, then the title bar and what draw makes of the answer; a failed load
// leaves the title bar and the failure notice. Nothing is drawn when the answer comes late (see
// lmLateCheck); state.seq, when the screen's state has one, is advanced so that an older load of
// the same screen counts as late too. True when the screen was drawn.
async function lmLoadScreen({ title, state, load, draw }) {
  if (state) state.seq = (state.seq || 0) + 1;
  const stale = lmLateCheck(state ? { counter: () => state.seq } : {});
  const area = document.getElementById('conteudo');
  let data;
  try {
    data = await load();
  } catch (e) {
    if (!stale()) area.innerHTML = head(title) + lmErrorNotice(e);
    return false;
  }
  if (stale()) return false;
  area.innerHTML = head(title) + draw(data);
  return true;
}

// Runs one write of a screen. state.busy keeps a second press (or another write of the screen)
// out and is what navigation and tests read; the button, when given, is disabled meanwhile and
// given back if still on the page. A failure is notified, unless the session changed meanwhile
// (nobody is left to read it). True when call succeeded.
async function lmSubmit({ state, button, call }) {
  if (state.busy) return false;
  const sentToken = token;
  const control = typeof button === 'string' ? document.getElementById(button) : button;
  state.busy = true;
  if (control) control.disabled = true;
  try {
    await call();
    return true;
  } catch (e) {
    if (token === sentToken) lmNotify((e && e.message) || 'Erro', 'error');
    return false;
  } finally {
    state.busy = false;
    if (control && control.isConnected) control.disabled = false;
  }
}

// The operation key of one attempt of a write: the previous attempt is kept while the same
// session sends the same data again (a retry after a lost answer is then recorded once by the
// cloud service); anything else gets a new key. Returns { signature, key }.
function lmAttempt(previous, data) {
  const signature = token + '|' + JSON.stringify(data);
  return previous && previous.signature === signature ? previous : { signature, key: crypto.randomUUID() };
}

// Form fields: markup of a labelled input in the form grid, and reading inputs back.
//   lmField(id, label, value, { span: 2 | 4, attrs: ' type="number"' })
function lmField(id, label, value, { span = 4, attrs = '' } = {}) {
  return `<div class="field span${span}"><label for="${id}">${label}</label><input id="${id}" value="${esc(value ?? '')}"${attrs}></div>`;
}

function lmCheckField(id, label, checked) {
  return `<label class="lm-check" for="${id}"><input type="checkbox" id="${id}"${checked ? ' checked' : ''}> ${label}</label>`;
}

// The trimmed text of an input ('' when it is not on the page).
function lmValue(id) {
  const el = document.getElementById(id);
  return el ? String(el.value).trim() : '';
}

function lmChecked(id) {
  const el = document.getElementById(id);
  return Boolean(el && el.checked);
}

// The id of a select whose empty option means "none": null, else the number.
function lmIdOrNull(id) {
  const value = lmValue(id);
  return value === '' ? null : Number(value);
}
