// Price quotes. A quote is never edited after it is saved: it stays open until it is cancelled,
// its validity runs out, or it is turned into a sales order, which happens at most once (the
// order and the quote's mark are written in the same transaction, and a quote already marked is
// refused). Totals are worked out in whole cents, from the exact sum of the lines.
#include "calendar.hpp"
#include "modules.hpp"
#include "modules/catalogo.hpp"
#include "modules/financeiro.hpp"
#include "modules/pedidos.hpp"
#include "modules/valores.hpp"
#include "operations.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// Caps the items readQuote accepts, checked before any database work: 1000 items pass and 1001 are
// refused.
constexpr std::size_t kMaxItems = 1000;
// Serves both pathId and the 404 in quoteOfPath, so a malformed id and an unknown one read alike.
constexpr std::string_view kQuoteNotFound = "Orçamento não encontrado.";
// One message for every item fault, so the answer only sends the user back to the item lines.
constexpr std::string_view kItemsInvalid = "Revise as quantidades e os preços dos itens do orçamento.";

struct QuoteItem {
  std::int64_t produtoId = 0;
  std::int64_t quantidadeMil = 0;
  std::int64_t precoCents = 0;
  std::int64_t descontoCents = 0;
  // Empty until record() finds the product; its code and name are copied into the item rows.
  ProductRef product;
};

struct Quote {
  std::optional<std::int64_t> clienteId, vendedorId;
  std::string validade;
  std::int64_t descontoCents = 0;
  std::string observacao;
  std::vector<QuoteItem> itens;
};

// The parts of the body that need no database.
Quote readQuote(const json& body) {
  // Only shape and format are checked here. Whether the customer, seller and products exist is
  // checked later, inside the write.
  Quote q;
  q.clienteId = optionalId(body, "cliente_id", "Cliente inválido.");
  q.vendedorId = optionalId(body, "vendedor_id", "Vendedor inválido.");
  q.validade = text(body, {.member = "validade_ate", .name = "validade", .limit = 10,
                           .required = "a validade do orçamento"});
  // An ISO date also sorts as text, which is what lets shownStatus and converter compare
  // validities with today as strings.
  if (!isIsoDate(q.validade)) throw Refusal(422, "Validade inválida: informe uma data no formato AAAA-MM-DD.");
  // A missing discount counts as zero.
  q.descontoCents = optionalCents(body, "desconto", "Desconto inválido.").value_or(0);
  q.observacao = text(body, {.member = "observacao", .name = "observação", .limit = 2000});

  // A missing `itens`, one that is not an array, and an empty array all get the same refusal.
  auto itens = body.find("itens");
  if (itens == body.end() || !itens->is_array() || itens->empty())
    throw Refusal(422, "Adicione pelo menos um item.");
  if (itens->size() > kMaxItems) throw Refusal(422, "O orçamento tem itens demais.");
  for (const json& item : *itens) {
    if (!item.is_object()) throw Refusal(422, kItemsInvalid);
    QuoteItem it;
    it.produtoId = id(item, "produto_id", kItemsInvalid);
    // A missing or unreadable quantity becomes 0, which the check below refuses, so it falls under
    // kItemsInvalid too.
    it.quantidadeMil = item.contains("quantidade") ? thousandthsOf(item["quantidade"]).value_or(0) : 0;
    it.precoCents = cents(item, "preco", kItemsInvalid);
    it.descontoCents = optionalCents(item, "desconto", kItemsInvalid).value_or(0);
    // Zero and negative quantities are refused. Prices and discounts are only parsed here.
    if (it.quantidadeMil <= 0) throw Refusal(422, kItemsInvalid);
    q.itens.push_back(it);
  }
  return q;
}

// The order a quote stands for: paid in cash unless changed on the order.
OrderInput asOrder(std::int64_t unidadeId, const Quote& q) {
  // The cash payment is fixed here, so a converted quote also starts as a cash order.
  OrderInput order{.unidadeId = unidadeId, .clienteId = q.clienteId, .vendedorId = q.vendedorId, .forma = "DINHEIRO",
                   .descontoCents = q.descontoCents, .observacao = q.observacao};
  // Items keep their order, so order.itens[i] is q.itens[i]. record() relies on this to pick each
  // line's total.
  for (const QuoteItem& it : q.itens)
    order.itens.push_back({.produtoId = it.produtoId, .quantidadeMil = it.quantidadeMil, .precoCents = it.precoCents,
                           .descontoCents = it.descontoCents});
  return order;
}

Reply record(Call& call, Connection& db, std::int64_t unidadeId, Quote& q) {
  // Customer and seller are optional; only a given id must exist.
  if (q.clienteId && !exists(db, "SELECT 1 FROM clientes WHERE id = ?", {*q.clienteId}))
    throw Refusal(422, "Cliente não encontrado.");
  if (q.vendedorId && !exists(db, "SELECT 1 FROM vendedores WHERE id = ?", {*q.vendedorId}))
    throw Refusal(422, "Vendedor não encontrado.");

  for (QuoteItem& it : q.itens) {
    auto product = findProduct(db, it.produtoId);
    // The first unknown product refuses the whole quote and names its id.
    if (!product) throw Refusal(422, "Produto não encontrado: #" + std::to_string(it.produtoId) + ".");
    it.product = *product;
  }
  // A quote is worked out as the order it may become, so converting it never changes a figure.
  OrderTotals totals = orderTotals(asOrder(unidadeId, q));
  // The quote's header, its items and a later converted order all take their figures from this one
  // orderTotals result.
  std::int64_t subtotal = totals.subtotalCents, total = totals.totalCents;

  // The header is stored ABERTO, with the saving user and the current time from isoSaoPaulo.
  exec(db,
       "INSERT INTO orcamentos (unidade_id, cliente_id, vendedor_id, usuario_id, validade_ate, status, "
       "subtotal_centavos, desconto_centavos, total_centavos, observacao, criado_em) "
       "VALUES (?, ?, ?, ?, ?, 'ABERTO', ?, ?, ?, ?, ?)",
       {unidadeId, q.clienteId, q.vendedorId, call.session->user.id, q.validade, subtotal,
        q.descontoCents, total, q.observacao, isoSaoPaulo(call.service.now())});
  // Read right after the header insert, before the item inserts change the last inserted id.
  std::int64_t orcamentoId = lastInsertId(db);
  for (const QuoteItem& it : q.itens)
    exec(db,
         "INSERT INTO orcamento_itens (orcamento_id, produto_id, codigo, produto, quantidade_mil, "
         "preco_centavos, desconto_centavos, total_centavos) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         {orcamentoId, it.produtoId, it.product.codigo, it.product.nome, it.quantidadeMil, it.precoCents,
          it.descontoCents, totals.linhasCents[&it - q.itens.data()]});
  return jsonReply(201, {{"id", orcamentoId},
                         {"subtotal", reais(subtotal)},
                         {"desconto", reais(q.descontoCents)},
                         {"total", reais(total)},
                         {"status", "ABERTO"}});
}

// POST /orcamentos — an optional chave makes a repeated save answer with the quote it made.
Reply criar(Call& call) {
  // The body is read and checked before runWrite, so a malformed quote is refused without the
  // write ever starting.
  json body = bodyOf(call.request);
  Quote q = readQuote(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    // The unit comes from the body and is settled inside the write, together with the checks in
    // record().
    std::int64_t unidadeId = unitOfBody(call, db, body);
    return record(call, db, unidadeId, q);
  });
}

// What is told of a quote's state: an open quote whose validity has passed is VENCIDO, so the
// list says why it cannot become an order before anyone tries.
std::string shownStatus(const std::string& stored, const std::string& validade, const std::string& today) {
  // Only an open quote changes, and only when its validity is before today; a validity equal to
  // today still shows ABERTO. VENCIDO is never stored, and CANCELADO and CONVERTIDO show as
  // stored.
  return stored == "ABERTO" && validade < today ? std::string("VENCIDO") : stored;
}

// GET /orcamentos?unidade_id= — the unit's quotes, newest first. Written as text: a unit may
// hold tens of thousands of them.
Reply listar(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unidadeId = unitOfQuery(call, *db);
  std::string today = todaySaoPaulo(call.service);
  // The array is built as text row by row. `first` decides whether a comma goes before the object.
  std::string out = "[";
  bool first = true;
  exec(*db,
       "SELECT o.id, o.criado_em, o.validade_ate, COALESCE(c.nome, ''), COALESCE(v.nome, ''), o.status, "
       "o.total_centavos, o.convertido_pedido_id FROM orcamentos o "
       "LEFT JOIN clientes c ON c.id = o.cliente_id LEFT JOIN vendedores v ON v.id = o.vendedor_id "
       "WHERE o.unidade_id = ? ORDER BY o.id DESC",
       {unidadeId}, [&](const Row& r) {
         out += first ? "{\"id\":" : ",{\"id\":";
         first = false;
         out += std::to_string(r.integer(0));
         out += ",\"criado_em\":";
         appendJsonText(out, r.text(1));
         out += ",\"validade_ate\":";
         appendJsonText(out, r.text(2));
         out += ",\"cliente\":";
         appendJsonText(out, r.text(3));
         out += ",\"vendedor\":";
         appendJsonText(out, r.text(4));
         out += ",\"status\":";
         // Expiry is worked out per row against the same `today`, as ler does.
         appendJsonText(out, shownStatus(r.text(5), r.text(2), today));
         out += ",\"total\":";
         appendReais(out, r.integer(6));
         out += ",\"convertido_pedido_id\":";
         // null until the quote is converted.
         out += r.isNull(7) ? std::string("null") : std::to_string(r.integer(7));
         out += '}';
       });
  out += ']';
  // The body is already JSON text, so it is passed on as is.
  return Reply{200, std::move(out)};
}

struct StoredQuote {
  std::int64_t id = 0, unidadeId = 0;
  // pedidoId is convertido_pedido_id: present once the quote has become an order.
  std::optional<std::int64_t> clienteId, vendedorId, pedidoId;
  std::string status, validade, observacao;
  std::int64_t descontoCents = 0;
};

std::optional<StoredQuote> storedQuote(Connection& db, std::int64_t id) {
  std::optional<StoredQuote> q;
  exec(db,
       "SELECT id, unidade_id, cliente_id, vendedor_id, convertido_pedido_id, status, validade_ate, "
       "observacao, desconto_centavos FROM orcamentos WHERE id = ?",
       {id}, [&](const Row& r) {
         // Maps a NULL column to nullopt and any other to its integer.
         auto optional = [&](int i) { return r.isNull(i) ? std::nullopt : std::optional<std::int64_t>(r.integer(i)); };
         q = StoredQuote{.id = r.integer(0), .unidadeId = r.integer(1), .clienteId = optional(2),
                         .vendedorId = optional(3), .pedidoId = optional(4), .status = r.text(5),
                         .validade = r.text(6), .observacao = r.text(7), .descontoCents = r.integer(8)};
       });
  // nullopt when no quote has the id.
  return q;
}

// The quote named by the path, in a unit the user works in.
StoredQuote quoteOfPath(Call& call, Connection& db) {
  std::int64_t orcamentoId = pathId(call, kQuoteNotFound);
  auto q = storedQuote(db, orcamentoId);
  if (!q) throw Refusal(404, kQuoteNotFound);
  // The quote's unit is known only after the lookup, so the unit check follows it.
  usableUnit(call, db, q->unidadeId);
  return *q;
}

// Shared by cancelar and converter, which add their own endings.
std::string convertedDetail(std::int64_t pedidoId) {
  return "Este orçamento já foi transformado no Pedido #" + std::to_string(pedidoId) + ".";
}

// GET /orcamentos/:id — the quote as its document shows it.
Reply ler(Call& call) {
  CompanyDatabase db(call);
  // The quote is found and its unit checked before the detailed read.
  StoredQuote q = quoteOfPath(call, *db);
  std::string today = todaySaoPaulo(call.service);
  json head;
  // LEFT JOINs keep the header when a name row is missing or usuario_id is NULL, and COALESCE
  // turns such names into empty text.
  exec(*db,
       "SELECT o.id, o.unidade_id, COALESCE(u.nome, ''), o.cliente_id, COALESCE(c.nome, ''), o.vendedor_id, "
       "COALESCE(v.nome, ''), o.criado_em, o.validade_ate, o.status, o.subtotal_centavos, o.desconto_centavos, "
       "o.total_centavos, o.observacao, o.convertido_pedido_id, COALESCE(s.nome, ''), o.cancelado_em "
       "FROM orcamentos o LEFT JOIN unidades u ON u.id = o.unidade_id "
       "LEFT JOIN clientes c ON c.id = o.cliente_id LEFT JOIN vendedores v ON v.id = o.vendedor_id "
       "LEFT JOIN usuarios s ON s.id = o.usuario_id WHERE o.id = ?",
       {q.id}, [&](const Row& r) {
         auto optional = [&](int i) { return r.isNull(i) ? json(nullptr) : json(r.integer(i)); };
         head = {{"id", r.integer(0)},
                 {"unidade_id", r.integer(1)},
                 {"unidade", r.text(2)},
                 {"cliente_id", optional(3)},
                 {"cliente", r.text(4)},
                 {"vendedor_id", optional(5)},
                 {"vendedor", r.text(6)},
                 {"criado_em", r.text(7)},
                 {"validade_ate", r.text(8)},
                 {"status", shownStatus(r.text(9), r.text(8), today)},
                 {"subtotal", reais(r.integer(10))},
                 {"desconto", reais(r.integer(11))},
                 {"total", reais(r.integer(12))},
                 {"observacao", r.text(13)},
                 {"convertido_pedido_id", optional(14)},
                 {"criado_por", r.text(15)},
                 {"cancelado_em", r.isNull(16) ? json(nullptr) : json(r.text(16))}};
       });
  json itens = json::array();
  // Items come in saving order, with the code and name as they were when saved, not as the
  // catalogue has them now.
  exec(*db,
       "SELECT produto_id, codigo, produto, quantidade_mil, preco_centavos, desconto_centavos, total_centavos "
       "FROM orcamento_itens WHERE orcamento_id = ? ORDER BY id",
       {q.id}, [&](const Row& r) {
         itens.push_back({{"produto_id", r.integer(0)},
                          {"codigo", r.text(1)},
                          {"produto", r.text(2)},
                          {"quantidade", quantity(r.integer(3))},
                          {"preco_unitario", reais(r.integer(4))},
                          {"desconto", reais(r.integer(5))},
                          {"total", reais(r.integer(6))}});
       });
  return jsonReply(200, {{"cabecalho", head}, {"itens", itens}});
}

// POST /orcamentos/:id/cancelar
Reply cancelar(Call& call) {
  return runWrite(call, json::object(), "chave", [&](Connection& db) {
    // The quote is read inside the write, so the checks below and the update see the same state.
    StoredQuote q = quoteOfPath(call, db);
    // A converted quote cannot be cancelled here; its order must be dealt with instead. An expired
    // open quote still passes, since VENCIDO is never stored.
    if (q.pedidoId) throw Refusal(409, convertedDetail(*q.pedidoId) + " Cancele o pedido, se for o caso.");
    if (q.status == "CANCELADO") throw Refusal(409, "Este orçamento já está cancelado.");
    exec(db, "UPDATE orcamentos SET status = 'CANCELADO', cancelado_em = ? WHERE id = ?",
         {isoSaoPaulo(call.service.now()), q.id});
    return jsonReply(200, {{"id", q.id}, {"status", "CANCELADO"}});
  });
}

// POST /orcamentos/:id/converter-pedido — one order per quote: the check and the mark are in
// the transaction that creates the order, so a second request, also one sent at the same
// moment, finds the mark and is refused.
Reply converter(Call& call) {
  // Checks run in a fixed order: converted, then cancelled, then expired. So a converted quote
  // always reports its order.
  return runWrite(call, json::object(), "chave", [&](Connection& db) {
    StoredQuote q = quoteOfPath(call, db);
    if (q.pedidoId) throw Refusal(409, convertedDetail(*q.pedidoId));
    if (q.status == "CANCELADO") throw Refusal(409, "Orçamento cancelado não pode ser transformado em pedido.");
    std::string today = todaySaoPaulo(call.service);
    // Refused only when the validity is before today, so a quote converts on its last valid day.
    if (q.validade < today)
      throw Refusal(409, "Orçamento vencido em " + brazilianDate(q.validade) +
                             " não pode ser transformado em pedido. Faça um novo orçamento.");
    // The order takes the quantities, prices and discounts as quoted, whatever the prices are now.
    Quote saved{.clienteId = q.clienteId, .vendedorId = q.vendedorId, .descontoCents = q.descontoCents, .observacao = q.observacao};
    // The lines come from the stored items, so current catalogue prices play no part.
    exec(db,
         "SELECT produto_id, quantidade_mil, preco_centavos, desconto_centavos FROM orcamento_itens "
         "WHERE orcamento_id = ? ORDER BY id",
         {q.id}, [&](const Row& r) {
           saved.itens.push_back({.produtoId = r.integer(0), .quantidadeMil = r.integer(1), .precoCents = r.integer(2),
                                  .descontoCents = r.integer(3)});
         });
    // The same asOrder that record() used builds the order, so the order's figures match the
    // quote's.
    OrderInput order = asOrder(q.unidadeId, saved);
    order.observacaoInterna = "Pedido gerado do orçamento #" + std::to_string(q.id) + ".";
    std::int64_t pedidoId = createOrder(call, db, order, {.origem = "ORCAMENTO", .orcamentoId = q.id});
    // The mark is written after createOrder, in the same write. convertido_pedido_id is UNIQUE, so
    // no two quotes can name the same order.
    exec(db, "UPDATE orcamentos SET status = 'CONVERTIDO', convertido_pedido_id = ?, convertido_em = ? WHERE id = ?",
         {pedidoId, isoSaoPaulo(call.service.now()), q.id});
    return jsonReply(201, {{"id", pedidoId}, {"orcamento_id", q.id}});
  });
}

}  // namespace

Module orcamentosModule() {
  Module m;
  m.name = "orcamentos";
  // The (unidade_id, id) index serves the list's filter and its newest-first order. The item index
  // serves ler and converter, which read a quote's lines.
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE orcamentos (
          id INTEGER PRIMARY KEY,
          unidade_id INTEGER NOT NULL REFERENCES unidades (id),
          cliente_id INTEGER REFERENCES clientes (id),
          vendedor_id INTEGER REFERENCES vendedores (id),
          usuario_id INTEGER,
          validade_ate TEXT NOT NULL,
          status TEXT NOT NULL DEFAULT 'ABERTO',
          subtotal_centavos INTEGER NOT NULL,
          desconto_centavos INTEGER NOT NULL DEFAULT 0,
          total_centavos INTEGER NOT NULL,
          observacao TEXT NOT NULL DEFAULT '',
          criado_em TEXT NOT NULL,
          convertido_pedido_id INTEGER UNIQUE,
          convertido_em TEXT,
          cancelado_em TEXT
        );
        CREATE INDEX orcamentos_unidade ON orcamentos (unidade_id, id);
        CREATE TABLE orcamento_itens (
          id INTEGER PRIMARY KEY,
          orcamento_id INTEGER NOT NULL REFERENCES orcamentos (id),
          produto_id INTEGER NOT NULL REFERENCES produtos (id),
          codigo TEXT NOT NULL DEFAULT '',
          produto TEXT NOT NULL DEFAULT '',
          quantidade_mil INTEGER NOT NULL,
          preco_centavos INTEGER NOT NULL,
          desconto_centavos INTEGER NOT NULL DEFAULT 0,
          total_centavos INTEGER NOT NULL
        );
        CREATE INDEX orcamento_itens_orcamento ON orcamento_itens (orcamento_id);
      )sql"},
  };
  // All five routes, writes included, need the same vendas_ver permission.
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/orcamentos", Access::Session, "vendas_ver", listar);
    addRoute(r, "POST", "/orcamentos", Access::Session, "vendas_ver", criar);
    addRoute(r, "GET", "/orcamentos/:id", Access::Session, "vendas_ver", ler);
    addRoute(r, "POST", "/orcamentos/:id/cancelar", Access::Session, "vendas_ver", cancelar);
    addRoute(r, "POST", "/orcamentos/:id/converter-pedido", Access::Session, "vendas_ver", converter);
  };
  return m;
}

}  // namespace lumora::cloud
