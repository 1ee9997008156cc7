// A scriptable stand-in for the cloud service, listening where the test build of the host
// forwards (127.0.0.1:48781). It records every request, answers each path as a test scripts
// it, and keeps sales the way the real service promises to: one sale per client_operation_id,
// a repeated identical request answered with the sale already recorded.
//
// A reply is an object or a function of the request that returns one (or a promise of one):
//   { status, json, body, headers }   an answer (json is serialised; body is sent raw)
//   { delay: ms }                      answer only after ms (real time)
//   { drop: true }                     close the connection without any answer
//   { cut: true }                      send the headers and part of a body, then close
//   { stall: true }                    send the headers and part of a body, then nothing more
//                                      (the connection stays open until reset or stop)
//   { record: true, ...fault }         record the sale first (POST /vendas), then the fault
//                                      (with cut or stall: the sale's own answer, cut short or
//                                      stalled)
//   { sale: true }                     the sale model's own answer (the default for /vendas)
import http from 'node:http';

export const CLOUD_PORT = 48781;

export function startCloud({ port = CLOUD_PORT } = {}) {
  const cloud = new TestCloud(port);
  return cloud.start().then(() => cloud);
}

class TestCloud {
  constructor(port) {
    this.port = port;
    this.server = null;
    this.sockets = new Set();
    this.stalled = new Set();  // answers left hanging by { stall: true }
    this.requests = [];
    this.rules = [];          // { method, path, reply, times }
    this.sales = new Map();   // client_operation_id -> { venda_id, text, answer, body }
    this.nextVenda = 1000;
    this.counts = { recorded: 0, repeated: 0, conflicts: 0 };
  }

  // ---- life -------------------------------------------------------------------------------

  start() {
    if (this.server) return Promise.resolve();
    const server = http.createServer((req, res) => this.handle(req, res));
    server.keepAliveTimeout = 2000;
    server.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
    this.server = server;
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(this.port, '127.0.0.1', () => {
        server.off('error', reject);
        resolve();
      });
    });
  }

  // Makes the cloud unreachable: the port is closed and open connections are cut, so the host
  // answers its offline reply.
  stop() {
    const server = this.server;
    if (!server) return Promise.resolve();
    this.server = null;
    for (const s of this.sockets) s.destroy();
    this.sockets.clear();
    return new Promise((resolve) => server.close(() => resolve()));
  }

  // ---- scripting ----------------------------------------------------------------------------

  // Answers METHOD path with reply; path without a query matches any query. times limits how
  // often the rule applies (default: until reset). The newest matching rule wins.
  on(method, path, reply, { times = Infinity } = {}) {
    this.rules.unshift({ method: method.toUpperCase(), path, reply, times });
    return this;
  }

  once(method, path, reply) {
    return this.on(method, path, reply, { times: 1 });
  }

  reset() {
    for (const res of this.stalled) res.socket && res.socket.destroy();
    this.stalled.clear();
    this.rules = [];
    this.requests = [];
    this.sales.clear();
    this.counts = { recorded: 0, repeated: 0, conflicts: 0 };
  }

  // Requests received, optionally only those of one method and path (query ignored unless given).
  received(method, path) {
    return this.requests.filter((r) => (!method || r.method === method.toUpperCase()) &&
      (!path || pathMatches(path, r.path)));
  }

  // ---- handling -----------------------------------------------------------------------------

  handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let json;
      try { json = text ? JSON.parse(text) : undefined; } catch { json = undefined; }
      const entry = { method: req.method, path: req.url, headers: req.headers, body: text, json, at: Date.now() };
      this.requests.push(entry);
      let reply;
      try {
        reply = await this.replyFor(entry);
      } catch (e) {
        reply = { status: 500, json: { detail: 'falha do serviço de teste: ' + e.message } };
      }
      await this.send(entry, res, reply);
    });
  }

  async replyFor(entry) {
    const rule = this.rules.find((r) => r.method === entry.method && pathMatches(r.path, entry.path));
    let reply;
    if (rule) {
      if (--rule.times <= 0) this.rules.splice(this.rules.indexOf(rule), 1);
      reply = typeof rule.reply === 'function' ? await rule.reply(entry, this) : rule.reply;
    } else if (entry.method === 'GET' && pathOnly(entry.path) === '/health') {
      reply = { json: { status: 'ok' } };
    } else if (entry.method === 'POST' && pathOnly(entry.path) === '/vendas') {
      reply = { sale: true };
    } else {
      reply = { status: 404, json: { detail: 'Rota desconhecida no serviço de teste.' } };
    }
    reply = reply || { sale: true };
    if (reply.sale || reply.record) {
      const answer = this.recordSale(entry);
      if (reply.sale) return { ...reply, ...answer };
      // Recorded, then the answer is lost on the way (cut short or dropped).
      if ((reply.cut || reply.stall) && reply.json === undefined && reply.body === undefined) return { ...reply, json: answer.json };
    }
    return reply;
  }

  // The service's sale rule: a new identifier records a sale; the same identifier with the same
  // body is answered with that sale again; with another body it is refused.
  recordSale(entry) {
    const body = entry.json;
    const id = body && body.client_operation_id;
    if (!id) return { status: 422, json: { detail: 'client_operation_id é obrigatório.' } };
    const text = JSON.stringify(body);
    const known = this.sales.get(id);
    if (known) {
      if (known.text !== text) {
        this.counts.conflicts++;
        return { status: 409, json: { detail: 'Identificador já usado com outros dados.' } };
      }
      this.counts.repeated++;
      known.deliveries++;
      return { status: 200, json: known.answer };
    }
    const total = saleTotal(body);
    const paid = Number(body.valor_recebido) || total;
    const answer = {
      venda_id: this.nextVenda++,
      total,
      troco: body.forma_pagamento === 'DINHEIRO' ? Math.max(0, Math.round((paid - total) * 100) / 100) : 0,
      client_operation_id: id,
    };
    this.sales.set(id, { text, body, answer, deliveries: 1, authorization: entry.headers.authorization });
    this.counts.recorded++;
    return { status: 200, json: answer };
  }

  async send(entry, res, reply) {
    if (reply.delay) await new Promise((r) => setTimeout(r, reply.delay));
    if (reply.drop) {
      res.socket.destroy();
      return;
    }
    const status = reply.status || 200;
    const headers = { ...(reply.headers || {}) };
    let body = '';
    if (reply.body !== undefined) body = reply.body;
    else if (reply.json !== undefined) {
      body = JSON.stringify(reply.json);
      if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) headers['Content-Type'] = 'application/json';
    }
    if (reply.cut || reply.stall) {
      // Declared length longer than what is sent: the reader sees the stream end early, or,
      // stalled, waits for the rest for as long as it is willing to.
      res.writeHead(status, { ...headers, 'Content-Length': String(Buffer.byteLength(body) + 64) });
      res.write(body.slice(0, Math.max(1, Math.floor(body.length / 2))));
      if (reply.stall) this.stalled.add(res);
      else setTimeout(() => res.socket && res.socket.destroy(), 20);
      return;
    }
    if (res.socket && res.socket.destroyed) return;
    res.writeHead(status, headers);
    res.end(body);
  }
}

function pathOnly(p) {
  const q = p.indexOf('?');
  return q < 0 ? p : p.slice(0, q);
}

function pathMatches(rulePath, requestPath) {
  return rulePath.includes('?') ? rulePath === requestPath : rulePath === pathOnly(requestPath);
}

function saleTotal(body) {
  const cents = (body.itens || []).reduce((sum, it) =>
    sum + Math.round((Number(it.quantidade) || 0) * (Number(it.preco) || 0) * 100), 0);
  return Math.max(0, cents - Math.round((Number(body.desconto) || 0) * 100)) / 100;
}
