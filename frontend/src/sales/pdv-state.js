// Point of sale: the state of the sale on the counter and the rules that need no screen
// (matching, totals, the sale body). The cart itself (`cart`) is the session's.

// The point of sale's state and the helpers of its five files (one point of sale per page).
// Names the interface gives to the screen's state are kept as members (pdvDescontoGeral,
// lmPDVPayment, lmPDVStep, lmRetailCredit, lmRetailSaleAttempt).
const lmPDV = {
  produtos: [],
  depositos: [],
  caixas: [],
  clientes: [],
  vendedores: [],
  unit: null,  // the unit the lists above belong to
  pdvDescontoGeral: 0,  // reais, kept between 0 and the gross total
  cliente: null,  // selected customer id, null = "Consumidor"
  vendedor: null,  // selected seller id
  lmPDVPayment: {},  // last warehouse, terminal, method and amount received
  lmPDVStep: 1,
  lmRetailCredit: null,  // exchange credit in use, with its scope
  lmRetailSaleAttempt: null,  // { signature, key } of the latest finishing attempt
  METHODS: ['DINHEIRO', 'PIX', 'CARTAO', 'PRAZO'],

  // Matching text of each product, worked out once per product object: with thousands of
  // products the cashier's every keystroke filters the whole list.
  folded: new WeakMap(),

  haystack(p) {
    let h = lmPDV.folded.get(p);
    if (h === undefined) {
      h = [p.codigo, p.codigo_barras, p.gtin_ean, p.nome].map(lmPDVNorm).join('\n');
      lmPDV.folded.set(p, h);
    }
    return h;
  },

  // Works out the matching text of the loaded products a slice at a time while the browser is
  // idle after the screen opened, so that the first keystroke does not pay for all of them.
  warm(list, from = 0) {
    if (list !== lmPDV.produtos || from >= list.length) return;
    const end = Math.min(list.length, from + 2000);
    for (let i = from; i < end; i++) if (list[i]) lmPDV.haystack(list[i]);
    const next = () => lmPDV.warm(list, end);
    if (typeof requestIdleCallback === 'function') requestIdleCallback(next, { timeout: 500 });
    else setTimeout(next, 0);
  },

  product(id) {
    return lmPDV.produtos.find((p) => p && String(p.id) === String(id)) || null;
  },

  // At least 0.001 and no more than three decimals (floating point aside).
  validQuantity(q) {
    return Number.isFinite(q) && q >= 0.001 && Math.abs(q * 1000 - Math.round(q * 1000)) <= 0.000001;
  },

  // Half a cent goes up; the twelve significant digits drop the binary noise of 1.005 * 100.
  roundCents(value) {
    return Math.round(Number((value * 100).toPrecision(12))) / 100;
  },

  // The credit applies only in the session, unit and customer it was read for.
  creditApplies() {
    return Boolean(lmPDV.lmRetailCredit) && lmPDV.lmRetailCredit.scope === token + '|' + unidadeId
      && lmPDV.cliente !== null && String(lmPDV.lmRetailCredit.cliente_id) === String(lmPDV.cliente);
  },

  // Whole cents: the cloud service refuses an amount with a fraction of a cent, and a sale of
  // weighed goods (0.333 kg at 42.90) would otherwise send 14.2857 for PIX, card or credit terms,
  // refused at once online and, worse, only on delivery for a sale kept on this computer.
  toPay() {
    return lmPDV.roundCents(Math.max(0, pdvTotal() - lmRetailCreditAmount()));
  },

  wholeCents(value) {
    return Number.isFinite(value) && Math.abs(value * 100 - Math.round(value * 100)) <= 1e-4;
  },

  // The general discount in whole cents, between 0 and the gross total as the cloud service
  // rounds it (once, from the exact sum of the lines).
  discount(value) {
    const n = Number(value);
    return Math.min(lmPDV.roundCents(Math.max(Number.isFinite(n) ? n : 0, 0)), lmPDV.roundCents(pdvBruto()));
  },

  change(method, received) {
    if (method !== 'DINHEIRO') return 0;
    const r = Number(received);
    return Math.max(0, (Number.isFinite(r) ? r : 0) - lmPDV.toPay());
  },

  // The sale body with its members in the order the outbox compares them in.
  saleBody({ deposito, caixa, forma, recebido, key = null }) {
    const credit = lmRetailCreditAmount();
    return {
      credito_id: credit > 0 ? lmPDV.lmRetailCredit.id : null,
      credito_valor: credit,
      client_operation_id: key,
      unidade_id: unidadeId,
      deposito_id: Number(deposito),
      caixa_terminal_id: Number(caixa),
      cliente_id: lmPDV.cliente === null ? null : Number(lmPDV.cliente),
      vendedor_id: lmPDV.vendedor === null ? null : Number(lmPDV.vendedor),
      forma_pagamento: forma,
      desconto: lmPDV.pdvDescontoGeral,
      valor_recebido: recebido,
      itens: cart.map((item) => ({ produto_id: item.produto_id, quantidade: item.quantidade, preco: item.preco })),
    };
  },

  // The same sale pressed again after a failure keeps its identifier, so the cloud service
  // records it once; any change to the sale (or another session) makes a new one.
  attemptKey(body) {
    lmPDV.lmRetailSaleAttempt = lmAttempt(lmPDV.lmRetailSaleAttempt, { ...body, client_operation_id: null });
    return lmPDV.lmRetailSaleAttempt.key;
  },
};

// The interface fixes these three names: navigation reads them through the screen's leave-guard.
var lmPDVBusy = false;        // a sale is being registered
var lmPDVSearchTimer = null;  // the pending product search
var lmPDVSearchSeq = 0;       // advanced to drop late answers of the product search

// The interface fixes the names below: the rules the screen's operations and other parts call.

function lmPDVNorm(value) {
  return String(value ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().trim();
}

// Products whose code, bar code, GTIN or name contains the text, case and accents aside. Each
// field is matched on its own: the joining line break cannot be part of a typed text.
function lmPDVMatches(text) {
  const t = lmPDVNorm(text);
  if (!t) return lmPDV.produtos.slice();
  return lmPDV.produtos.filter((p) => p && lmPDV.haystack(p).includes(t));
}

// A code read by the scanner must match exactly, character for character.
function lmPDVExact(text) {
  const t = String(text ?? '').trim();
  if (!t) return [];
  return lmPDV.produtos.filter((p) => p && [p.codigo, p.codigo_barras, p.gtin_ean]
    .some((code) => code !== null && code !== undefined && String(code).trim() === t));
}

function pdvBruto() {
  return cart.reduce((sum, item) => sum + Number(item.quantidade) * Number(item.preco), 0);
}

function pdvTotal() {
  return Math.max(0, pdvBruto() - lmPDV.pdvDescontoGeral);
}

function lmRetailCreditAmount() {
  if (!lmPDV.creditApplies()) return 0;
  const saldo = Number(lmPDV.lmRetailCredit.saldo);
  return lmPDV.roundCents(Math.min(Number.isFinite(saldo) ? saldo : 0, pdvTotal()));
}

