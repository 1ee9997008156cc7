/* Lumora offline layer.
 *
 * Loaded before every other script of the page. Keeps read answers per user in IndexedDB,
 * keeps sales in a local outbox until the cloud service confirms them, delivers them from one
 * window at a time, and shows the connection badge and the sync panel. Everything here is
 * private; the page reaches it only through window.LMOffline.
 *
 * The session token is never written to storage: outbox records carry the owner's identity
 * (tenant:user) and are sent with the token signed in at send time, and read-cache keys carry a
 * SHA-256 digest of the token instead of the token itself.
 */
(function () {
  'use strict';

  // ---- Constants and fixed texts ---------------------------------------------------------

  var DB_NAME = 'lumora_offline_v1';
  var DB_VERSION = 1;
  var CACHE = 'api_cache';
  var QUEUE = 'sync_queue';
  var STATUS_INDEX = 'status';
  var LOCK_NAME = 'lumora-sync-v3';
  var TOKEN_KEY = 'lm_token';
  var OFFLINE_HEADER = 'X-Lumora-Offline';
  var REQUEST_LIMIT_MS = 25000;
  var PROBE_EVERY_MS = 30000;
  var CACHE_VERSION = 3;

  var PENDENTE = 'PENDENTE';
  var TRANSMITINDO = 'TRANSMITINDO';
  var SINCRONIZADA = 'SINCRONIZADA';
  var ERRO = 'ERRO';
  var BLOQUEADA = 'BLOQUEADA';

  var STATE_LABELS = {
    PENDENTE: 'Aguardando envio',
    TRANSMITINDO: 'Enviando / aguardando confirmação',
    BLOQUEADA: 'Acesso precisa ser revisado',
    ERRO: 'Conflito: precisa de conferência',
    SINCRONIZADA: 'Confirmada no servidor'
  };

  var TEXT = {
    blocked: 'Feche outras janelas do sistema para liberar o armazenamento local.',
    interrupted: 'Armazenamento interrompido',
    cacheWrite: 'Não foi possível atualizar a cópia local. Verifique o espaço disponível.',
    noCopy: 'Sem acesso ao servidor e sem cópia local deste conteúdo. Abra esta tela com conexão antes de utilizá-la offline.',
    needsConnection: 'Esta operação exige conexão com o servidor. Confira se ela foi concluída antes de repetir.',
    cashSignIn: 'Entre novamente antes de conferir as pendências do caixa.',
    cashPending: 'Existem vendas locais pendentes deste caixa. Entre na conta que as registrou e confira a sincronização antes de fechar.',
    wrongAccount: 'Entre na conta correta antes de registrar uma venda.',
    badSale: 'Dados da venda inválidos.',
    credit: 'Crédito de troca exige o fluxo online.',
    cashUnknown: 'Abra e consulte o caixa com conexão antes de registrar vendas neste terminal.',
    idReused: 'Identificador de venda já utilizado com outros dados.',
    saveFailed: 'Falha ao salvar a venda neste computador. Ela não foi enviada.',
    legacy: 'Venda de versão anterior sem identificação do turno de caixa. Foi preservada e exige conferência antes da recuperação.',
    serverDown: 'Servidor indisponível',
    unconfirmedAnswer: 'Resposta do servidor não confirmada',
    unconfirmedSend: 'Envio sem confirmação. A mesma identificação será usada na próxima tentativa.',
    connectionLost: 'Conexão interrompida',
    storageUnreadable: 'Armazenamento local indisponível — conferir',
    persistGranted: 'Proteção de armazenamento concedida pelo navegador.',
    persistRefused: 'O navegador não concedeu a proteção. Mantenha uma cópia exportada das pendências.'
  };

  var BADGE_RED = '#fef2f2';
  var BADGE_ORANGE = '#fff7ed';
  var BADGE_GREEN = '#ecfdf5';

  var TENANT_RULE = /^(public|tenant_[0-9a-f]{16})$/;
  var USER_RULE = /^[0-9]+$/;
  var IDENTITY_RULE = /^(public|tenant_[0-9a-f]{16}):[0-9]+$/;

  // ---- Layer state -------------------------------------------------------------------------

  var reachable = null;     // null: not known yet
  var lastContact = 0;
  var storageError = '';
  var desktopLegacy = 0;
  var syncing = false;
  var dbPromise = null;
  var dbConn = null;        // the open connection, once there is one: a copy put through it is taken at once
  var cacheWrites = new Map();  // cache key -> copy of an answer still being written
  var dbBlocked = false;
  var badgeSeq = 0;
  var lastDigest = { token: null, hex: null };

  // ---- Small helpers -----------------------------------------------------------------------

  function online() {
    return navigator.onLine !== false;
  }

  function messageOf(err) {
    return (err && err.message) || String(err || '');
  }

  function failure(message, httpStatus) {
    var err = new Error(message);
    if (httpStatus) err.httpStatus = httpStatus;
    return err;
  }

  function esc(value) {
    return String(value == null ? '' : value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  function dateBR(ms) {
    try {
      return new Date(ms).toLocaleString('pt-BR');
    } catch (e) {
      return new Date(ms).toISOString();
    }
  }

  function parseJSON(text) {
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch (e) {
      return { ok: false };
    }
  }

  function storedToken() {
    try {
      return localStorage.getItem(TOKEN_KEY) || '';
    } catch (e) {
      return '';
    }
  }

  // ---- Database ----------------------------------------------------------------------------

  function db() {
    if (dbPromise) return dbPromise;
    var mine = new Promise(function (resolve, reject) {
      var req;
      try {
        req = indexedDB.open(DB_NAME, DB_VERSION);
      } catch (e) {
        if (dbPromise === mine) dbPromise = null;
        reject(e);
        return;
      }
      req.onupgradeneeded = function () {
        var conn = req.result;
        if (!conn.objectStoreNames.contains(CACHE)) conn.createObjectStore(CACHE, { keyPath: 'key' });
        if (!conn.objectStoreNames.contains(QUEUE)) {
          // The status index lets the badge and the stock view read only the unconfirmed
          // records; confirmed ones stay in the store for good and would otherwise be read along.
          var queue = conn.createObjectStore(QUEUE, { keyPath: 'id' });
          queue.createIndex(STATUS_INDEX, 'status');
        }
      };
      req.onsuccess = function () {
        var conn = req.result;
        dbBlocked = false;
        // A newer layer in another window asks for a new version: let go, reopen on next use.
        conn.onversionchange = function () {
          conn.close();
          if (dbPromise === mine) dbPromise = null;
          if (dbConn === conn) dbConn = null;
        };
        dbConn = conn;
        resolve(conn);
      };
      req.onerror = function () {
        dbBlocked = false;
        if (dbPromise === mine) dbPromise = null;
        reject(req.error);
      };
      req.onblocked = function () {
        dbBlocked = true;
        storageError = TEXT.blocked;
        updateBadge();
      };
    });
    dbPromise = mine;
    return mine;
  }

  // With the connection already open the value is cloned before put returns, so its owner may
  // change it afterwards without touching the copy.
  function put(store, value) {
    if (dbConn) return putInto(dbConn, store, value);
    return db().then(function (conn) { return putInto(conn, store, value); });
  }

  function putInto(conn, store, value) {
    return new Promise(function (resolve, reject) {
      var tx = conn.transaction(store, 'readwrite');
      var fail = function () { reject(tx.error || new Error(TEXT.interrupted)); };
      tx.oncomplete = function () { resolve(value); };
      tx.onerror = fail;
      tx.onabort = fail;
      tx.objectStore(store).put(value);
    });
  }

  function get(store, key) {
    return db().then(function (conn) {
      return new Promise(function (resolve, reject) {
        var req = conn.transaction(store, 'readonly').objectStore(store).get(key);
        req.onsuccess = function () { resolve(req.result); };
        req.onerror = function () { reject(req.error); };
      });
    });
  }

  function all(store) {
    return db().then(function (conn) {
      return new Promise(function (resolve, reject) {
        var req = conn.transaction(store, 'readonly').objectStore(store).getAll();
        req.onsuccess = function () { resolve(req.result || []); };
        req.onerror = function () { reject(req.error); };
      });
    });
  }

  // Deletes the outbox record of a refused first attempt, in one transaction and only while it is
  // still as that attempt left it; answers nothing when it was deleted, or else the record as it
  // now stands (a browser without Web Locks lets another window deliver it meanwhile).
  function dropRefused(seen) {
    return db().then(function (conn) {
      return new Promise(function (resolve, reject) {
        var tx = conn.transaction(QUEUE, 'readwrite');
        var store = tx.objectStore(QUEUE);
        var left;
        var fail = function () { reject(tx.error || new Error(TEXT.interrupted)); };
        tx.oncomplete = function () { resolve(left); };
        tx.onerror = fail;
        tx.onabort = fail;
        var req = store.get(seen.id);
        req.onsuccess = function () {
          left = req.result;
          if (left && left.status === seen.status && left.attempts === seen.attempts &&
              left.last_attempt === seen.last_attempt) {
            store.delete(seen.id);
            left = undefined;
          }
        };
      });
    });
  }

  // Every outbox record not yet confirmed, of any owner. Uses the status index when the store
  // has one (a store created by an earlier layer may not) and reads the whole store otherwise.
  function unconfirmed() {
    return db().then(function (conn) {
      return new Promise(function (resolve, reject) {
        var store = conn.transaction(QUEUE, 'readonly').objectStore(QUEUE);
        if (!store.indexNames.contains(STATUS_INDEX)) {
          var whole = store.getAll();
          whole.onsuccess = function () {
            resolve((whole.result || []).filter(function (r) { return r.status !== SINCRONIZADA; }));
          };
          whole.onerror = function () { reject(whole.error); };
          return;
        }
        var index = store.index(STATUS_INDEX);
        var below = index.getAll(IDBKeyRange.upperBound(SINCRONIZADA, true));
        var above = index.getAll(IDBKeyRange.lowerBound(SINCRONIZADA, true));
        above.onsuccess = function () { resolve((below.result || []).concat(above.result || [])); };
        below.onerror = function () { reject(below.error); };
        above.onerror = function () { reject(above.error); };
      });
    });
  }

  // ---- Identity ----------------------------------------------------------------------------

  function cloneHeaders(h) {
    var out = {};
    if (!h) return out;
    if (typeof Headers !== 'undefined' && h instanceof Headers) {
      h.forEach(function (value, name) { out[name] = value; });
      return out;
    }
    for (var name in h) {
      if (Object.prototype.hasOwnProperty.call(h, name)) out[name] = h[name];
    }
    return out;
  }

  // The headers kept with a stored sale: everything but the bearer token.
  function storableHeaders(h) {
    var out = cloneHeaders(h);
    Object.keys(out).forEach(function (name) {
      if (name.toLowerCase() === 'authorization') delete out[name];
    });
    return out;
  }

  function authToken(headers) {
    var plain = cloneHeaders(headers);
    var names = Object.keys(plain);
    for (var i = 0; i < names.length; i++) {
      if (names[i].toLowerCase() === 'authorization') {
        return String(plain[names[i]] == null ? '' : plain[names[i]]).replace(/^bearer\s*/i, '');
      }
    }
    return '';
  }

  function tokenClaims(token) {
    var part = String(token || '').split('.')[1];
    if (!part) return null;
    var b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    var binary = atob(b64);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return JSON.parse(new TextDecoder().decode(bytes));
  }

  function tokenIdentity(token, fresh) {
    try {
      var claims = tokenClaims(token);
      if (!claims || typeof claims !== 'object') return '';
      var tenant = claims.tenant_schema == null ? '' : String(claims.tenant_schema);
      var user = claims.sub == null ? '' : String(claims.sub);
      if (!TENANT_RULE.test(tenant) || !USER_RULE.test(user)) return '';
      if (fresh) {
        var exp = Number(claims.exp);
        if (!claims.exp || !(exp * 1000 > Date.now())) return '';
      }
      return tenant + ':' + user;
    } catch (e) {
      return '';
    }
  }

  function currentIdentity() {
    return tokenIdentity(storedToken(), true);
  }

  // A record stored with a token (earlier layers did that) is judged by its token, and its
  // owner must agree; a record stored without one is judged by its owner alone.
  function queueIdentity(record) {
    if (!record) return '';
    var token = authToken(record.headers);
    if (token) {
      var identity = tokenIdentity(token, false);
      if (!identity) return '';
      return !record.owner || record.owner === identity ? identity : '';
    }
    return typeof record.owner === 'string' && IDENTITY_RULE.test(record.owner) ? record.owner : '';
  }

  function belongsToCurrent(record) {
    var current = currentIdentity();
    return current !== '' && current === queueIdentity(record);
  }

  function sha256Hex(text) {
    if (lastDigest.token === text) return Promise.resolve(lastDigest.hex);
    return crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)).then(function (buf) {
      var hex = Array.prototype.map.call(new Uint8Array(buf), function (b) {
        return (b < 16 ? '0' : '') + b.toString(16);
      }).join('');
      lastDigest = { token: text, hex: hex };
      return hex;
    });
  }

  // Resolves to the cache key, or null when the answer must be neither cached nor looked up.
  function cacheKey(path, headers) {
    var token = authToken(headers);
    var identity = tokenIdentity(token, true);
    if (!identity) {
      return Promise.resolve(String(path).indexOf('/public/') === 0 ? location.origin + '::public::' + path : null);
    }
    if (!(window.crypto && crypto.subtle)) return Promise.resolve(null);
    return sha256Hex(token).then(function (digest) {
      return location.origin + '::scoped-v2::' + identity + '::' + digest + '::' + path;
    }, function () {
      return null;
    });
  }

  function uuid() {
    if (window.crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
    return 'lm-' + Date.now() + '-' + Math.random().toString(16).slice(2);
  }

  function byCreation(a, b) {
    return (Number(a.created_at) || 0) - (Number(b.created_at) || 0);
  }

  function records() {
    if (!currentIdentity()) return Promise.resolve([]);
    return all(QUEUE).then(function (list) {
      return list.filter(belongsToCurrent).sort(byCreation);
    });
  }

  function pending() {
    if (!currentIdentity()) return Promise.resolve([]);
    return unconfirmed().then(function (list) {
      return list.filter(belongsToCurrent).sort(byCreation);
    });
  }

  // ---- Request gateway ---------------------------------------------------------------------

  function methodOf(options) {
    return String((options && options.method) || 'GET').toUpperCase();
  }

  function saleURL(path, options) {
    return methodOf(options) === 'POST' && (path === '/vendas' || String(path).indexOf('/vendas?') === 0);
  }

  // One exchange with the server, answered as { res, text } once the whole body is in. The
  // limit covers the body too: an answer whose headers came but whose body never ends would
  // otherwise hold its caller, and with it the sync lock, for the life of the page.
  function network(path, options) {
    var opts = options || {};
    var whole = function (res) {
      return res.text().then(function (text) { return { res: res, text: text }; });
    };
    if (opts.signal) return fetch(path, opts).then(whole);
    var ctl = new AbortController();
    var timer = setTimeout(function () { ctl.abort(); }, REQUEST_LIMIT_MS);
    var own = {};
    for (var k in opts) own[k] = opts[k];
    own.signal = ctl.signal;
    return fetch(path, own).then(whole).finally(function () { clearTimeout(timer); });
  }

  function contacted(ok) {
    reachable = !!ok;
    if (ok) lastContact = Date.now();
    try {
      window.dispatchEvent(new CustomEvent('lm-offline-status', {
        detail: { online: online(), serverAvailable: reachable, lastContact: lastContact }
      }));
    } catch (e) { /* a listener's failure is not ours */ }
  }

  function safeError(answer, status) {
    if (answer && typeof answer.detail === 'string') return answer.detail;
    return 'Não foi possível concluir (HTTP ' + status + ').';
  }

  function queryParam(path, name) {
    var q = String(path).indexOf('?');
    if (q < 0) return null;
    return new URLSearchParams(String(path).slice(q + 1)).get(name);
  }

  function stockView(path, data) {
    if (String(path).indexOf('/produtos?') !== 0 || !Array.isArray(data)) return Promise.resolve(data);
    var unitParam = queryParam(path, 'unidade_id');
    var unit = unitParam == null ? 0 : Number(unitParam);
    return pending().then(function (rows) {
      var held = new Map();
      rows.forEach(function (r) {
        var body = r.body || {};
        if (Number(body.unidade_id) !== unit || !Array.isArray(body.itens)) return;
        body.itens.forEach(function (it) {
          if (!it) return;
          var id = Number(it.produto_id);
          held.set(id, (held.get(id) || 0) + (Number(it.quantidade) || 0));
        });
      });
      return data.map(function (p) {
        if (!p || typeof p !== 'object') return p;
        var copy = {};
        for (var k in p) copy[k] = p[k];
        copy.estoque_nuvem = (p.estoque_nuvem == null ? 0 : Number(p.estoque_nuvem)) - (held.get(Number(p.id)) || 0);
        return copy;
      });
    });
  }

  function assertCashClear(caixaId) {
    var identity = currentIdentity();
    if (!identity) return Promise.reject(failure(TEXT.cashSignIn));
    var tenant = identity.split(':')[0];
    return unconfirmed().then(function (list) {
      var blocking = list.some(function (r) {
        var owner = queueIdentity(r);
        if (!owner || owner.split(':')[0] !== tenant) return false;
        var bound = r.body ? r.body.offline_caixa_id : undefined;
        return bound == null || bound === '' || Number(bound) === Number(caixaId);
      });
      if (blocking) throw failure(TEXT.cashPending);
    });
  }

  function request(path, options) {
    options = options || {};
    if (saleURL(path, options)) return sale(path, options);
    var method = methodOf(options);
    var guard = Promise.resolve();
    if (path === '/caixa/fechar' && method === 'POST') {
      var parsed = parseJSON(options.body);
      var caixaId = parsed.ok && parsed.value ? parsed.value.caixa_id : undefined;
      guard = assertCashClear(caixaId);
    }
    return guard.then(function () {
      return gatewayExchange(path, options, method).finally(function () { updateBadge(); });
    });
  }

  async function gatewayExchange(path, options, method) {
    var key = await cacheKey(path, options.headers);
    if (online()) {
      var outcome = await tryServer(path, options);
      if (outcome.reached) {
        if (!outcome.ok) throw failure(safeError(outcome.answer, outcome.status), outcome.status);
        if (method === 'GET' && key) {
          // The answer goes back without waiting for its copy (a large list takes IndexedDB
          // longer than the screen takes to draw it); an offline read of the key waits for it.
          var cloned = dbConn !== null;
          var copy = put(CACHE, { key: key, data: outcome.answer, updated_at: Date.now(), version: CACHE_VERSION })
            .catch(function () {
              storageError = TEXT.cacheWrite;
              updateBadge();
            })
            .finally(function () { if (cacheWrites.get(key) === copy) cacheWrites.delete(key); });
          cacheWrites.set(key, copy);
          // Before the first connection opens the answer would be cloned only later, after the
          // caller may have changed it.
          if (!cloned) await copy;
        }
        return method === 'GET' ? stockView(path, outcome.answer) : outcome.answer;
      }
    }
    contacted(false);
    if (method !== 'GET') throw failure(TEXT.needsConnection);
    if (key && cacheWrites.has(key)) await cacheWrites.get(key);
    var cached = key ? await get(CACHE, key) : undefined;
    if (!cached) throw failure(TEXT.noCopy);
    return cached.version === CACHE_VERSION ? stockView(path, cached.data) : cached.data;
  }

  // One exchange with the server. reached=false stands for every way of not getting a usable
  // answer: network error, time-out, the host's offline reply, a body that is not JSON, a 5xx.
  async function tryServer(path, options) {
    var res, text;
    try {
      var got = await network(path, options);
      res = got.res;
      text = got.text;
    } catch (e) {
      return { reached: false };
    }
    if (res.headers.get(OFFLINE_HEADER) === '1') return { reached: false };
    var parsed = parseJSON(text);
    if (!parsed.ok || res.status >= 500) return { reached: false };
    contacted(true);
    return { reached: true, ok: res.ok, status: res.status, answer: parsed.value };
  }

  // ---- Sale outbox -------------------------------------------------------------------------

  function backoff(attempts) {
    return Math.min(300000, 15000 * Math.pow(2, Math.min(Math.max(attempts, 1) - 1, 4)));
  }

  // Answers that say "not now" rather than "no": the sale is kept and sent again later.
  var BUSY_STATUSES = [408, 425, 429];

  // The time the server asked us to wait until (Retry-After in seconds or as an HTTP date), in
  // milliseconds; 0 when it asked nothing usable.
  function retryAfter(res, now) {
    var value = String(res.headers.get('Retry-After') || '').trim();
    if (/^[0-9]+$/.test(value)) return now + Number(value) * 1000;
    var at = value ? Date.parse(value) : NaN;
    return isNaN(at) ? 0 : at;
  }

  async function sale(path, options) {
    var token = authToken(options.headers);
    var owner = tokenIdentity(token, true);
    if (!owner || owner !== currentIdentity()) throw failure(TEXT.wrongAccount);

    var body = {};
    if (options.body != null && options.body !== '') {
      var parsed = parseJSON(options.body);
      if (!parsed.ok || !parsed.value || typeof parsed.value !== 'object' || Array.isArray(parsed.value)) {
        throw failure(TEXT.badSale);
      }
      body = parsed.value;
    }
    if (Number(body.credito_valor) > 0) throw failure(TEXT.credit);
    if (body.client_operation_id == null || body.client_operation_id === '') body.client_operation_id = uuid();

    if (body.caixa_terminal_id != null && body.caixa_terminal_id !== '' && body.offline_caixa_id == null) {
      var status = null;
      try {
        status = await request('/caixa/status?unidade_id=' + body.unidade_id +
          '&caixa_terminal_id=' + body.caixa_terminal_id, { headers: options.headers });
      } catch (e) {
        status = null;
      }
      if (!status || status.status !== 'ABERTO' || !status.caixa || status.caixa.id == null || status.caixa.id === '') {
        throw failure(TEXT.cashUnknown);
      }
      body.offline_caixa_id = Number(status.caixa.id);
    }

    var id = body.client_operation_id;
    var target = await get(QUEUE, id);
    if (target) {
      if (!belongsToCurrent(target) || JSON.stringify(target.body) !== JSON.stringify(body)) {
        throw failure(TEXT.idReused);
      }
      if (target.status === SINCRONIZADA) return target.result;
    } else {
      target = {
        id: id,
        owner: owner,
        url: path,
        method: 'POST',
        body: body,
        headers: storableHeaders(options.headers),
        created_at: Date.now(),
        status: PENDENTE,
        attempts: 0
      };
      try {
        await put(QUEUE, target);
      } catch (e) {
        storageError = TEXT.saveFailed;
        updateBadge();
        throw failure(TEXT.saveFailed);
      }
    }

    if (online() && !syncing) {
      // A refused record is removed while the lock is still held, so no other window can pick it
      // up in between and have it confirmed only for it to be deleted here afterwards.
      var outcome = await withSyncLock(async function () {
        var sent = await sendOne(target, true);
        if (!sent || !sent.rejected) return sent;
        var left = await dropRefused(sent.record);
        if (!left) return sent;
        return left.status === SINCRONIZADA ? { confirmed: true, data: left.result } : undefined;
      });
      if (outcome && outcome.confirmed) return outcome.data;
      if (outcome && outcome.rejected) throw failure(outcome.message, outcome.httpStatus);
    }
    updateBadge();
    return { offline: true, queued: true, local_id: id };
  }

  async function sendOne(record, initial) {
    var token = storedToken();
    if (!belongsToCurrent(record) || tokenIdentity(token, true) !== queueIdentity(record)) return undefined;

    // The copy in hand may be stale: another window may have delivered the sale since it was
    // read. Work from the stored record so a confirmation is never overwritten.
    var stored = await get(QUEUE, record.id);
    if (!stored || !belongsToCurrent(stored) || queueIdentity(stored) !== queueIdentity(record)) return undefined;
    if (stored.status === SINCRONIZADA) return initial ? { confirmed: true, data: stored.result } : undefined;
    record = stored;

    var body = record.body || {};
    if (body.caixa_terminal_id != null && body.caixa_terminal_id !== '' && body.offline_caixa_id == null) {
      record.status = ERRO;
      record.erro = TEXT.legacy;
      await put(QUEUE, record);
      return undefined;
    }

    record.attempts = (Number(record.attempts) || 0) + 1;
    record.last_attempt = Date.now();
    record.status = TRANSMITINDO;
    await put(QUEUE, record);

    var res, text;
    var failed = '';
    try {
      var got = await network(record.url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Authorization': 'Bearer ' + token },
        body: JSON.stringify(record.body)
      });
      res = got.res;
      text = got.text;
    } catch (e) {
      failed = (e && e.message) || TEXT.connectionLost;
    }

    var answer;
    var busy = !failed && BUSY_STATUSES.indexOf(res.status) >= 0;
    if (!failed) {
      var parsed = parseJSON(text);
      if (res.headers.get(OFFLINE_HEADER) === '1') failed = TEXT.serverDown;
      else if (!parsed.ok) failed = TEXT.unconfirmedAnswer;
      else answer = parsed.value;
    }

    if (!failed && res.ok) {
      var venda = answer && typeof answer === 'object' ? answer.venda_id : undefined;
      if (venda != null && venda !== 0 && venda !== '' && answer.offline !== true) {
        contacted(true);
        record.status = SINCRONIZADA;
        record.result = { venda_id: answer.venda_id, total: answer.total, troco: answer.troco };
        record.synced_at = Date.now();
        record.erro = '';
        await put(QUEUE, record);
        return { confirmed: true, data: answer };
      }
      failed = TEXT.unconfirmedSend;
    } else if (!failed && (res.status >= 500 || busy)) {
      failed = TEXT.unconfirmedSend;
    }

    if (!failed) {
      contacted(true);
      record.status = res.status === 401 || res.status === 403 ? BLOQUEADA : ERRO;
      record.erro = safeError(answer, res.status);
      record.http_status = res.status;
      await put(QUEUE, record);
      return { rejected: !!initial, message: record.erro, httpStatus: res.status, record: record };
    }

    contacted(false);
    var now = Date.now();
    record.status = PENDENTE;
    record.erro = failed;
    record.next_attempt = Math.max(now + backoff(record.attempts), busy ? retryAfter(res, now) : 0);
    await put(QUEUE, record);
    return undefined;
  }

  // ---- Synchroniser ------------------------------------------------------------------------

  async function withSyncLock(work) {
    if (syncing) return undefined;
    syncing = true;
    try {
      if (navigator.locks && typeof navigator.locks.request === 'function') {
        return await navigator.locks.request(LOCK_NAME, { ifAvailable: true }, function (lock) {
          return lock ? work() : undefined;
        });
      }
      return await work();
    } finally {
      syncing = false;
      updateBadge();
    }
  }

  async function sync(manual) {
    if (!online() || !currentIdentity()) return;
    await withSyncLock(async function () {
      var list = await pending();
      for (var i = 0; i < list.length; i++) {
        var record = list[i];
        if (!belongsToCurrent(record)) return;
        if (!manual) {
          if (record.status !== PENDENTE && record.status !== TRANSMITINDO) continue;
          if ((Number(record.next_attempt) || 0) > Date.now()) continue;
        }
        await sendOne(record, false);
        if (reachable === false) return;
      }
    });
  }

  async function probe() {
    if (!online()) {
      contacted(false);
      updateBadge();
      return false;
    }
    var ok = false;
    try {
      var got = await network('/health', { cache: 'no-store' });
      if (got.res.ok && got.res.headers.get(OFFLINE_HEADER) !== '1') {
        var parsed = parseJSON(got.text);
        ok = parsed.ok && !!parsed.value;
      }
    } catch (e) {
      ok = false;
    }
    contacted(ok);
    updateBadge();
    return ok;
  }

  // Background triggers never surface failures: the badge and the panel show the outcome.
  function autoSync() {
    return sync(false).catch(function () {});
  }

  function probeThenSync() {
    return probe().then(function (ok) { if (ok) autoSync(); });
  }

  // ---- Connection badge --------------------------------------------------------------------

  var badge = null;

  function badgeElement() {
    if (badge) return badge;
    badge = document.createElement('button');
    badge.type = 'button';
    badge.id = 'lmOfflineBadge';
    badge.title = 'Abrir conexão e sincronização';
    badge.style.cssText = [
      'position:fixed', 'right:12px', 'bottom:12px', 'z-index:99990', 'padding:9px 12px',
      'border-radius:999px', 'border:1px solid #cbd5e1', 'box-shadow:0 2px 10px rgba(0,0,0,.13)',
      'font:600 12px system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif',
      'color:#0f172a', 'max-width:90%', 'cursor:pointer', 'background:' + BADGE_ORANGE
    ].join(';');
    badge.addEventListener('click', function () { openPanel(); });
    document.body.appendChild(badge);
    return badge;
  }

  function connectionText() {
    if (!online()) return 'Sem internet';
    if (reachable === false) return 'Servidor indisponível';
    if (reachable === null) return 'Verificando conexão';
    return 'Conectado';
  }

  async function updateBadge() {
    if (!document.body) return;
    var el = badgeElement();
    var seq = ++badgeSeq;
    var text, background;
    try {
      // While another window blocks the database, draw what is known instead of waiting.
      var rows = dbBlocked ? [] : await pending();
      var errors = rows.filter(function (r) { return r.status === ERRO || r.status === BLOQUEADA; }).length;
      text = connectionText();
      if (rows.length) text += ' · ' + rows.length + ' venda(s) pendente(s)';
      if (errors) text += ' · ' + errors + ' para revisar';
      if (storageError) text += ' · Falha local';
      if (desktopLegacy) text += ' · Pendências do Windows antigo';
      if (storageError || errors) background = BADGE_RED;
      else if (rows.length || reachable !== true) background = BADGE_ORANGE;
      else background = BADGE_GREEN;
    } catch (e) {
      text = TEXT.storageUnreadable;
      background = BADGE_RED;
    }
    // Redraws overlap; only the latest one may paint.
    if (seq !== badgeSeq) return;
    el.textContent = text;
    el.style.background = background;
  }

  // ---- Sync panel --------------------------------------------------------------------------

  var dialog = null;

  function dialogElement() {
    if (dialog) return dialog;
    dialog = document.createElement('dialog');
    dialog.id = 'lmSyncDialog';
    dialog.style.cssText = [
      'width:min(850px,94vw)', 'max-height:85vh', 'overflow:auto', 'border:1px solid #cbd5e1',
      'border-radius:18px', 'padding:24px', 'color:#0f172a',
      'font:14px system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif'
    ].join(';');
    document.body.appendChild(dialog);
    return dialog;
  }

  function stateLabel(status) {
    return Object.prototype.hasOwnProperty.call(STATE_LABELS, status) ? STATE_LABELS[status] : String(status);
  }

  function legacyLine() {
    var lead = desktopLegacy === -1
      ? '<b>Arquivo de pendências antigo precisa de revisão</b>'
      : esc(desktopLegacy + ' registro(s) da versão antiga do Windows.');
    return lead + esc(' Foram preservados em %APPDATA%\\Lumora\\queue.json. Precisam de conferência da empresa e do usuário antes de serem recuperados; não serão enviados automaticamente.');
  }

  function pendingCard(r) {
    var body = r.body || {};
    var place = dateBR(r.created_at) + ' · Loja ' + (body.unidade_id || 0) + ' · Terminal ' +
      (body.caixa_terminal_id || 0) + ' · ' + (body.forma_pagamento == null ? '' : body.forma_pagamento);
    return '<div style="border:1px solid #e2e8f0;border-radius:10px;padding:10px 12px;margin:8px 0">' +
      '<div><b>' + esc(stateLabel(r.status)) + '</b></div>' +
      '<div>' + esc(place) + '</div>' +
      '<div style="font-size:12px;word-break:break-all">Identificação: ' + esc(r.id) +
        ' · Tentativas: ' + esc(Number(r.attempts) || 0) + '</div>' +
      '<div>' + esc(r.erro || 'Aguardando conexão e envio.') + '</div>' +
      '<div style="color:#475569">Em conflito de estoque ou caixa, confira a operação antes de tentar novamente. Não refaça a venda para substituir este registro.</div>' +
      '</div>';
  }

  function alertLine(html) {
    return '<div role="alert" style="background:#fef2f2;border:1px solid #fecaca;border-radius:10px;padding:8px 12px;margin:8px 0">' + html + '</div>';
  }

  async function fillPanel() {
    var dlg = dialogElement();
    var list = [];
    try {
      list = await records();
    } catch (e) {
      list = [];
    }
    var waiting = list.filter(function (r) { return r.status !== SINCRONIZADA; });
    var confirmed = list.filter(function (r) { return r.status === SINCRONIZADA; }).slice(-15).reverse();

    var status = reachable === true ? 'Servidor acessível'
      : !online() ? 'Sem internet' : 'Conexão com o servidor não confirmada';
    status += ' · Último contato: ' + (lastContact ? dateBR(lastContact) : 'ainda não verificado');

    var html = '<h2 style="margin:0 0 8px">Conexão e sincronização</h2>' +
      '<p>' + esc(status) + '</p>' +
      '<p>As vendas pendentes estão salvas neste navegador e só são enviadas pela conta que as registrou. Não limpe os dados do navegador nem remova o perfil enquanto houver pendências.</p>';
    if (!currentIdentity()) html += alertLine('Entre novamente na conta original para consultar e enviar as vendas salvas.');
    if (storageError) html += alertLine(esc(storageError));
    if (desktopLegacy) html += alertLine(legacyLine());
    html += '<div style="display:flex;flex-wrap:wrap;gap:8px;margin:12px 0">' +
      '<button type="button" id="lmSyncNow">Conferir conexão e tentar novamente</button>' +
      '<button type="button" id="lmSyncExport">Exportar cópia das pendências</button>' +
      '<button type="button" id="lmSyncPersist">Proteger armazenamento local</button>' +
      '<button type="button" id="lmSyncClose">Fechar</button>' +
      '</div><div id="lmSyncMessage" role="status" aria-live="polite"></div>';
    html += '<h3>Pendentes (' + waiting.length + ')</h3>';
    html += waiting.length ? waiting.map(pendingCard).join('') : '<p>Nenhuma venda pendente nesta conta.</p>';
    html += '<h3>Últimas confirmações neste computador</h3>';
    html += confirmed.length
      ? confirmed.map(function (r) {
        var venda = r.result && r.result.venda_id ? r.result.venda_id : 0;
        return '<div>' + esc('✓ Venda #' + venda + ' — ' + dateBR(r.synced_at)) + '</div>';
      }).join('')
      : '<p>Nenhuma confirmação registrada nesta versão.</p>';

    dlg.innerHTML = html;
    dlg.querySelector('#lmSyncNow').addEventListener('click', function (ev) { retryFromPanel(ev.currentTarget); });
    dlg.querySelector('#lmSyncExport').addEventListener('click', function () { exportPending(); });
    dlg.querySelector('#lmSyncPersist').addEventListener('click', function () { protectStorage(); });
    dlg.querySelector('#lmSyncClose').addEventListener('click', function () { dlg.close(); });
  }

  function panelMessage(text) {
    var line = dialog && dialog.querySelector('#lmSyncMessage');
    if (line) line.textContent = text;
  }

  async function retryFromPanel(button) {
    button.disabled = true;
    var problem = '';
    try {
      if (await probe()) await sync(true);
    } catch (e) {
      problem = messageOf(e);
    }
    try {
      await fillPanel();
    } catch (e) {
      problem = problem || messageOf(e);
    }
    if (problem) panelMessage(problem);
    var again = dialog && dialog.querySelector('#lmSyncNow');
    if (again) again.disabled = false;
    button.disabled = false;
  }

  async function exportPending() {
    try {
      var rows = await pending();
      var file = {
        format: 'lumora-pendencias-v1',
        exported_at: new Date().toISOString(),
        items: rows.map(function (r) {
          var item = {};
          ['id', 'owner', 'body', 'created_at', 'status', 'erro', 'attempts'].forEach(function (name) {
            if (r[name] !== undefined && r[name] !== null) item[name] = r[name];
          });
          return item;
        })
      };
      var blob = new Blob([JSON.stringify(file, null, 2)], { type: 'application/json' });
      var href = URL.createObjectURL(blob);
      var link = document.createElement('a');
      link.href = href;
      link.download = 'lumora-pendencias-' + Date.now() + '.json';
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(function () { URL.revokeObjectURL(href); }, 1000);
    } catch (e) {
      panelMessage(messageOf(e));
    }
  }

  async function protectStorage() {
    var granted = false;
    try {
      if (navigator.storage && typeof navigator.storage.persist === 'function') {
        granted = await navigator.storage.persist();
      }
    } catch (e) {
      granted = false;
    }
    panelMessage(granted ? TEXT.persistGranted : TEXT.persistRefused);
  }

  async function openPanel() {
    await fillPanel();
    if (!dialog.open) dialog.showModal();
  }

  // ---- Start-up wiring ---------------------------------------------------------------------

  async function readDesktopStatus() {
    try {
      var res = await fetch('/desktop/status');
      var doc = await res.json();
      desktopLegacy = Number((doc && (doc.legacy_pending || doc.pendentes)) || 0) || 0;
    } catch (e) {
      desktopLegacy = 0;
    }
  }

  async function onLoad() {
    updateBadge();
    if (location.hostname === '127.0.0.1') await readDesktopStatus();
    var ok = await probe();
    if (ok) autoSync();
    try {
      if (navigator.serviceWorker) navigator.serviceWorker.register('./sw.js').catch(function () {});
    } catch (e) { /* no worker: the page still runs */ }
    setInterval(probeThenSync, PROBE_EVERY_MS);
  }

  window.addEventListener('online', function () { probeThenSync(); });
  window.addEventListener('offline', function () {
    contacted(false);
    updateBadge();
  });
  window.addEventListener('storage', function () {
    updateBadge();
    if (online()) autoSync();
  });
  window.addEventListener('load', function () { onLoad(); });

  window.LMOffline = Object.freeze({
    assertCashClear: assertCashClear,
    request: request,
    sync: function () { return sync(true); },
    updateBadge: updateBadge,
    pending: pending,
    openPanel: openPanel,
    probe: probe
  });
})();
