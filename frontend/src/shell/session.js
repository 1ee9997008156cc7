// The signed-in session and the two request functions every screen uses.

function lmStorageGet(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;  // storage refused by the browser: behave as if nothing was stored
  }
}

function lmStorageSet(key, value) {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function lmStorageRemove(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    // nothing stored can be left behind when storage itself is refused
  }
}

// The interface fixes these six names: the page's session state every screen reads.
let token = lmStorageGet('lm_token') || '';
let me = null;
let unidades = [];
let unidadeId = 1;
let perms = {};
let cart = [];

const LM_STRICT_MS = 20000;

function lmIsAdmin() {
  return Boolean(me) && String(me.perfil ?? '').toUpperCase() === 'ADMIN';
}

// The interface fixes this name.
function lmRetailCan(code) {
  return lmIsAdmin() || Boolean(perms && perms[code]);
}

// Plain copy of fetch headers (object or Headers), dropping any of the given names in any case.
function lmHeaderObject(headers, drop) {
  const out = {};
  const entries = !headers ? [] : typeof headers.forEach === 'function' && !Array.isArray(headers)
    ? (() => { const list = []; headers.forEach((v, k) => list.push([k, v])); return list; })()
    : Array.isArray(headers) ? headers : Object.entries(headers);
  for (const [name, value] of entries) {
    if (!drop.includes(String(name).toLowerCase())) out[name] = value;
  }
  return out;
}

// A session the cloud service no longer accepts (the user was switched off, their hours are
// over, the sign-in expired) ends at the request that learns it: the window signs out and the
// sign-in box says why. During the start-up (no user loaded yet) the start-up itself signs out.
function lmSessionRefused(error, sentToken) {
  if (!error || error.httpStatus !== 401 || !sentToken || token !== sentToken || !me) return;
  sair();
  lmShowLoginBox();
  lmSetText('loginMsg', error.message);
}

// The interface fixes this name.
async function api(path, options = {}) {
  const method = String(options.method || 'GET').toUpperCase();
  const scope = method !== 'GET' ? lmOperationStart() : null;
  const sentToken = token;
  try {
    const headers = lmHeaderObject(options.headers, token ? ['content-type', 'authorization'] : ['content-type']);
    headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = 'Bearer ' + token;
    const opts = { ...options, headers };
    if (window.LMOffline) return lmRetailFreshPrices(path, await window.LMOffline.request(path, opts));
    const res = await fetch(path, opts);
    let data;
    try {
      data = await res.json();
    } catch {
      data = { detail: 'Erro de resposta' };
    }
    if (!res.ok) {
      const err = new Error(data && typeof data.detail === 'string' && data.detail ? data.detail : 'Erro');
      err.httpStatus = res.status;
      throw err;
    }
    return lmRetailFreshPrices(path, data);
  } catch (e) {
    lmSessionRefused(e, sentToken);
    throw e;
  } finally {
    if (scope !== null) lmOperationEnd(scope);
  }
}

// The interface fixes this name. For calls that must reach the cloud service now and whose
// answer must belong to the company and unit on screen: no read cache, no outbox, no indicator.
async function lmRetailRequest(path, method, body) {
  if (path === '/caixa/fechar' && window.LMOffline) await window.LMOffline.assertCashClear(body && body.caixa_id);
  return lmRequest(path, {
    method: method || 'GET', body, timeoutMs: LM_STRICT_MS, scope: 'unit',
    messages: {
      notJson: 'O servidor não confirmou a operação. Consulte a lista antes de tentar novamente.',
      refused: 'Revise os campos informados.',
    },
  });
}

// Product lists may carry a promotion that ended yesterday while the cloud service has not yet
// put the normal price back; the page shows the normal price from the day after the end.
// The interface fixes this name.
function lmRetailFreshPrices(path, data) {
  const p = String(path);
  if (!(p === '/produtos' || p.startsWith('/produtos?')) || !Array.isArray(data)) return data;
  const today = lmTodaySP();
  return data.map((item) => (item && item.promocao_fim && item.preco_normal !== null && item.preco_normal !== undefined
    && String(item.promocao_fim) < today ? { ...item, preco: item.preco_normal } : item));
}
