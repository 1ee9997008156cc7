// Toasts, the session's message history and the write-in-progress indicator. All of it belongs
// to one scope (company, user, unit) and is wiped the moment that scope changes, so nothing of
// one company, user or unit is ever shown in another.

let lmNoticeScope = '';
let lmNoticeMessages = [];
let lmNoticeNextId = 0;
let lmNoticeOperations = 0;
let lmNoticeSeq = 0;
let lmNoticeLoading = false;
let lmNoticeData = null;
let lmNoticeApiError = '';
let lmNoticeSync = null;

const LM_TOAST_MS = 9000;
const LM_TOAST_MAX = 4;
const LM_HISTORY_MAX = 30;
const LM_TONES = {
  success: { title: 'Concluído', label: 'Concluído', role: 'status', auto: true },
  error: { title: 'Não foi possível concluir', label: 'Erro', role: 'alert', auto: false },
  warning: { title: 'Atenção', label: 'Atenção', role: 'status', auto: false },
  info: { title: 'Aviso', label: 'Aviso', role: 'status', auto: true },
};

function lmSignedIn() {
  return Boolean(token && me);
}

function lmNoticeCurrentScope() {
  if (!lmSignedIn()) return '';
  return JSON.stringify([me.tenant_schema || 'public', me.id === null || me.id === undefined ? '' : String(me.id), String(unidadeId)]);
}

// The interface fixes this name.
function lmNoticeEnsureScope() {
  if (lmNoticeCurrentScope() !== lmNoticeScope) lmNoticeReset();
}

// The interface fixes this name.
function lmNoticeReset() {
  lmNoticeScope = lmNoticeCurrentScope();
  lmNoticeMessages = [];
  lmNoticeData = null;
  lmNoticeSync = null;
  lmNoticeApiError = '';
  lmNoticeLoading = false;
  lmNoticeOperations = 0;
  lmNoticeSeq++;
  document.getElementById('lm-toast-stack')?.remove();
  document.getElementById('lm-operation-status')?.remove();
  lmNoticeCloseDialog(false);
  const button = document.getElementById('lmNoticeButton');
  if (button) {
    button.textContent = 'Avisos';
    button.setAttribute('aria-label', 'Abrir central de avisos');
  }
}

// The interface fixes this name.
function lmNotify(message, tone) {
  lmNoticeEnsureScope();
  const kind = Object.hasOwn(LM_TONES, tone) ? tone : 'info';
  const conf = LM_TONES[kind];
  const text = message === null || message === undefined || String(message) === ''
    ? 'Não foi possível concluir a operação.' : String(message);
  const entry = { id: ++lmNoticeNextId, message: text, tone: kind, time: new Date().toISOString() };
  if (lmSignedIn()) {
    lmNoticeMessages.unshift(entry);
    lmNoticeMessages.length = Math.min(lmNoticeMessages.length, LM_HISTORY_MAX);
  }

  let stack = document.getElementById('lm-toast-stack');
  if (!stack) {
    stack = document.createElement('div');
    stack.id = 'lm-toast-stack';
    stack.className = 'lm-toast-stack';
    document.body.appendChild(stack);
  }
  while (stack.children.length >= LM_TOAST_MAX) stack.firstElementChild.remove();

  const toast = document.createElement('div');
  toast.className = `lm-toast lm-toast-${kind}`;
  toast.setAttribute('role', conf.role);
  const title = document.createElement('strong');
  title.className = 'lm-toast-title';
  title.textContent = conf.title;
  const body = document.createElement('div');
  body.className = 'lm-toast-msg';
  body.textContent = text;  // never markup: messages often quote what the user typed
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'lm-toast-x';
  close.setAttribute('aria-label', 'Fechar aviso');
  close.textContent = '×';
  close.addEventListener('click', () => toast.remove());
  toast.append(title, body, close);
  stack.appendChild(toast);

  if (conf.auto) {
    // A user reading the toast (pointer on it, or focus inside) keeps it for good.
    const timer = setTimeout(() => toast.remove(), LM_TOAST_MS);
    const keep = () => clearTimeout(timer);
    toast.addEventListener('pointerenter', keep, { once: true });
    toast.addEventListener('focusin', keep, { once: true });
  }
  if (document.getElementById('lm-notice-dialog')) lmNoticeRenderHistory();
  return entry.id;
}

// The interface fixes this name.
function lmOperationStart() {
  lmNoticeEnsureScope();
  lmNoticeOperations++;
  if (!document.getElementById('lm-operation-status')) {
    const el = document.createElement('div');
    el.id = 'lm-operation-status';
    el.className = 'lm-operation-status';
    el.setAttribute('role', 'status');
    el.textContent = 'Processando operação…';
    document.body.appendChild(el);
  }
  return lmNoticeScope;
}

// A call that began before a reset belongs to a scope that no longer exists: its end must not
// touch the count or the indicator of the new one.
// The interface fixes this name.
function lmOperationEnd(scope) {
  if (scope !== lmNoticeScope) return;
  lmNoticeOperations = Math.max(0, lmNoticeOperations - 1);
  if (lmNoticeOperations === 0) document.getElementById('lm-operation-status')?.remove();
}

function lmConnectionNotice(online) {
  if (lmSignedIn()) {
    if (online) lmNotify('A conexão de rede voltou. Consulte os avisos para conferir as vendas pendentes.', 'info');
    else lmNotify('Sem conexão com a internet. Algumas operações exigem acesso ao servidor.', 'warning');
  }
  if (document.getElementById('lm-notice-dialog')) lmNoticeRefresh();
}

window.addEventListener('offline', () => lmConnectionNotice(false));
window.addEventListener('online', () => lmConnectionNotice(true));
