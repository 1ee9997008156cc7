// Helpers for pages that run the offline layer: calls through window.LMOffline the way the
// application's request function makes them, direct reads and writes of the browser database,
// the badge as the user sees it, and polling.

// Calls LMOffline.request with the headers the application's api() sends: the JSON content type
// and the bearer token now in lm_token (or the token given). Never throws: answers
// { value } or { error, httpStatus }.
export function gateway(page, path, { method = 'GET', body, token } = {}) {
  return page.evaluate(async ({ path, method, body, token }) => {
    const t = token === undefined ? localStorage.getItem('lm_token') : token;
    const headers = { 'Content-Type': 'application/json' };
    if (t) headers.Authorization = 'Bearer ' + t;
    const options = { method, headers };
    if (body !== undefined) options.body = typeof body === 'string' ? body : JSON.stringify(body);
    try {
      return { value: await window.LMOffline.request(path, options) };
    } catch (e) {
      return { error: e.message, httpStatus: e.httpStatus };
    }
  }, { path, method, body, token });
}

export function sell(page, body, opts = {}) {
  return gateway(page, '/vendas', { ...opts, method: 'POST', body });
}

let seq = 0;
// A sale body with the point of sale's members in its order.
export function saleBody(overrides = {}) {
  seq += 1;
  return {
    credito_id: null,
    credito_valor: 0,
    client_operation_id: `op-${process.pid}-${Date.now()}-${seq}`,
    unidade_id: 1,
    deposito_id: 1,
    caixa_terminal_id: null,
    cliente_id: null,
    vendedor_id: null,
    forma_pagamento: 'DINHEIRO',
    desconto: 0,
    valor_recebido: 50,
    itens: [{ produto_id: 10, quantidade: 2, preco: 12.5 }],
    ...overrides,
  };
}

export function signIn(page, token) {
  return page.evaluate((t) => localStorage.setItem('lm_token', t), token);
}

export function signOut(page) {
  return page.evaluate(() => localStorage.removeItem('lm_token'));
}

// Opens the layer's database directly. Creates it as the layer does when it does not exist yet
// (withIndex false creates it the way an earlier layer did, without the status index).
function openDb(withIndex) {
  return `new Promise((resolve, reject) => {
    const req = indexedDB.open('lumora_offline_v1', 1);
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains('api_cache')) db.createObjectStore('api_cache', { keyPath: 'key' });
      if (!db.objectStoreNames.contains('sync_queue')) {
        const s = db.createObjectStore('sync_queue', { keyPath: 'id' });
        if (${withIndex}) s.createIndex('status', 'status');
      }
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  })`;
}

export function readStore(page, store) {
  return page.evaluate(`(async () => {
    const db = await ${openDb(true)};
    const rows = await new Promise((resolve, reject) => {
      const r = db.transaction(${JSON.stringify(store)}).objectStore(${JSON.stringify(store)}).getAll();
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    db.close();
    return rows;
  })()`);
}

export function outbox(page) {
  return readStore(page, 'sync_queue');
}

export async function outboxRecord(page, id) {
  return (await outbox(page)).find((r) => r.id === id);
}

export function writeRecords(page, store, records, { withIndex = true } = {}) {
  return page.evaluate(`(async () => {
    const db = await ${openDb(withIndex)};
    await new Promise((resolve, reject) => {
      const tx = db.transaction(${JSON.stringify(store)}, 'readwrite');
      for (const r of ${JSON.stringify(records)}) tx.objectStore(${JSON.stringify(store)}).put(r);
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
  })()`);
}

export function clearOutbox(page) {
  return page.evaluate(`(async () => {
    const db = await ${openDb(true)};
    await new Promise((resolve, reject) => {
      const tx = db.transaction('sync_queue', 'readwrite');
      tx.objectStore('sync_queue').clear();
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
  })()`);
}

export function seedOutbox(page, records, opts) {
  return writeRecords(page, 'sync_queue', records, opts);
}

// A stored outbox record as the layer writes it, for seeding.
export function outboxEntry({ id, owner, body, status = 'PENDENTE', created_at, ...rest }) {
  return {
    id,
    owner,
    url: '/vendas',
    method: 'POST',
    body: body || saleBody({ client_operation_id: id }),
    headers: { 'Content-Type': 'application/json' },
    created_at: created_at ?? Date.now(),
    status,
    attempts: 0,
    ...rest,
  };
}

function hexColour(rgb) {
  const m = /rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(rgb || '');
  if (!m) return rgb;
  return '#' + m.slice(1, 4).map((n) => Number(n).toString(16).padStart(2, '0')).join('');
}

// Redraws the badge and reads it as shown.
export async function badge(page) {
  const b = await page.evaluate(async () => {
    await window.LMOffline.updateBadge();
    const el = document.getElementById('lmOfflineBadge');
    return { text: el.textContent, background: getComputedStyle(el).backgroundColor };
  });
  return { text: b.text, background: hexColour(b.background) };
}

// How many status reports the offline layer has made since the page loaded.
export function probesAnswered(page) {
  return page.evaluate(() => window.lmStatusReports);
}

// Polls fn (async) until it returns a truthy value; returns that value.
export async function until(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Waits until the first probe after loading has answered and no sync run is under way.
export async function settled(page) {
  await until(() => page.evaluate(() => {
    const text = document.getElementById('lmOfflineBadge').textContent;
    return text !== '' && !text.startsWith('Verificando conexão');
  }),
    { what: 'the first probe' });
  await lockFree(page);
  await new Promise((r) => setTimeout(r, 30));
  await lockFree(page);
}

// Waits until the page has no sync run or attempt under way (the Web Lock is free).
export function lockFree(page) {
  return until(() => page.evaluate(async () => {
    const state = await navigator.locks.query();
    return !state.held.concat(state.pending).some((l) => l.name === 'lumora-sync-v3');
  }), { what: 'the sync lock to be free' });
}
