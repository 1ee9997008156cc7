// Sales orders and the sales centre. An order is typed (or converted from a quote) while ABERTO,
// and finalising it records its sale exactly as the counter records one (vendas.hpp): the stock
// leaves the chosen warehouse through the journal, a paid form lands in the open cash session of
// the chosen terminal, a sale on terms leaves its receivable. The status moves from ABERTO to
// FINALIZADO inside the same transaction and only from ABERTO, so a repeated or concurrent
// finalise finds it done and records nothing. Figures are whole cents, worked out here.
#include "modules/pedidos.hpp"

#include <sqlite3.h>

#include "modules.hpp"
#include "modules/catalogo.hpp"
#include "modules/valores.hpp"
#include "modules/vendas.hpp"
#include "operations.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// Cap on the number of entries in "itens"; readOrder refuses a request with 1001 items before any
// total is worked out.
constexpr std::size_t kMaxItems = 1000;
// Ceiling for each line's gross value and for the whole subtotal in orderTotals, where it is
// scaled by 1000 to compare in thousandths of a cent.
constexpr std::int64_t kMaxOrderCents = kMaxCents;

// Used both when the path id cannot be read and when no row has it, so the two cases read the same
// to the caller.
constexpr std::string_view kOrderNotFound = "Pedido não encontrado.";
// One message for every item fault readOrder finds (not an object, no product id, quantity of zero
// or less, bad price or discount), so the reply does not say which item failed.
constexpr std::string_view kItemsInvalid = "Revise as quantidades, os preços e os descontos dos produtos.";
constexpr std::string_view kTooMuch = "Valor do pedido acima do permitido.";
// refuseLocked throws this with 409 from substituir and reabrir; cancelar and finalizar do not
// check the NF-e status.
constexpr std::string_view kNfeLocked = "Pedido com NF-e autorizada não pode ser alterado.";
// Passed to addAdminRoute for the PUT and reabrir routes as well as thrown by requireAdmin inside
// those handlers.
constexpr std::string_view kAdminOnly = "Somente o administrador da conta pode editar pedidos fechados.";

// Prefix of the 409 messages, e.g. "O pedido #42" followed by " está CANCELADO e não pode ser
// alterado.".
std::string orderLabel(std::int64_t id) { return "O pedido #" + std::to_string(id); }

// Only the header fields the write handlers need to decide a transition; ler reads the full header
// with its own joined query.
struct StoredOrder {
  std::int64_t id = 0, unidadeId = 0;
  // Null columns stay empty optionals; vendaId is set by finalizar and cleared again by reabrir.
  std::optional<std::int64_t> clienteId, vendedorId, vendaId;
  std::string forma, status, nfeStatus;
  std::int64_t subtotalCents = 0, totalCents = 0;
};

// Returns empty when no row matches; id is the primary key, so the callback runs at most once.
std::optional<StoredOrder> storedOrder(Connection& db, std::int64_t id) {
  std::optional<StoredOrder> found;
  exec(db,
       "SELECT id, unidade_id, cliente_id, vendedor_id, venda_id, forma_pagamento, status, nfe_status, "
       "subtotal_centavos, total_centavos FROM pedidos_venda WHERE id = ?",
       {id}, [&](const Row& r) {
         found = StoredOrder{.id = r.integer(0),
                             .unidadeId = r.integer(1),
                             .clienteId = r.optionalInteger(2),
                             .vendedorId = r.optionalInteger(3),
                             .vendaId = r.optionalInteger(4),
                             .forma = r.text(5),
                             .status = r.text(6),
                             .nfeStatus = r.text(7),
                             .subtotalCents = r.integer(8),
                             .totalCents = r.integer(9)};
       });
  return found;
}

// The order the path names, in a unit the user works in.
StoredOrder orderOfPath(Call& call, Connection& db) {
  // An unreadable id and an unknown id both end in kOrderNotFound, the second with a 404.
  std::int64_t id = pathId(call, kOrderNotFound);
  auto order = storedOrder(db, id);
  if (!order) throw Refusal(404, kOrderNotFound);
  // usableUnit is given the unit stored on the order, not one from the request, so the access
  // check follows where the order actually lives.
  usableUnit(call, db, order->unidadeId);
  return *order;
}

// substituir and reabrir call this first, so a non-administrator gets a 403 before the body is
// parsed or anything is written.
void requireAdmin(const Call& call) {
  if (!isAdmin(call.session->user)) throw Refusal(403, kAdminOnly);
}

// One history row per transition, written in the same runWrite callback as the change it records
// and with the same timestamp string.
void logEvent(Connection& db, std::int64_t pedidoId, std::string_view evento, std::string_view detalhe,
              std::int64_t usuarioId, const std::string& when) {
  exec(db, "INSERT INTO pedido_venda_historico (pedido_id, evento, detalhe, usuario_id, em) VALUES (?, ?, ?, ?, ?)",
       {pedidoId, evento, detalhe, usuarioId, when});
}

// Product fields copied onto each item row, so the stored order keeps the code, name and unit read
// when it was saved.
struct ItemRef {
  std::string codigo, nome, unidade;
};

// Checks the references of the order and returns what each item keeps of its product.
std::vector<ItemRef> checkReferences(Connection& db, const OrderInput& order) {
  // Only references that are present are checked; a null customer or seller is accepted, and
  // centralVendas shows a null customer as "Consumidor".
  if (order.clienteId && !exists(db, "SELECT 1 FROM clientes WHERE id = ?", {*order.clienteId}))
    throw Refusal(422, "Cliente não encontrado.");
  if (order.vendedorId && !exists(db, "SELECT 1 FROM vendedores WHERE id = ?", {*order.vendedorId}))
    throw Refusal(422, "Vendedor não encontrado.");
  std::vector<ItemRef> refs;
  refs.reserve(order.itens.size());
  // One query per item, in item order, so refs[i] belongs to order.itens[i]; writeItems depends on
  // that pairing. A product listed twice yields two entries.
  for (const OrderItem& it : order.itens) {
    std::optional<ItemRef> ref;
    exec(db, "SELECT codigo, nome, unidade FROM produtos WHERE id = ?", {it.produtoId},
         [&](const Row& r) { ref = ItemRef{r.text(0), r.text(1), r.text(2)}; });
    // The first missing product stops the whole order and the message names its id.
    if (!ref) throw Refusal(422, "Produto não encontrado: #" + std::to_string(it.produtoId) + ".");
    refs.push_back(std::move(*ref));
  }
  return refs;
}

// Expects refs and totals.linhasCents to hold one entry per item in the same order, as
// checkReferences and orderTotals build them from the same OrderInput; the stored line total is
// net of the item discount.
void writeItems(Connection& db, std::int64_t pedidoId, const OrderInput& order, const OrderTotals& totals,
                const std::vector<ItemRef>& refs) {
  for (std::size_t i = 0; i < order.itens.size(); ++i) {
    const OrderItem& it = order.itens[i];
    exec(db,
         "INSERT INTO pedido_venda_itens (pedido_id, produto_id, codigo, produto, unidade, quantidade_mil, "
         "preco_centavos, desconto_centavos, total_centavos) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {pedidoId, it.produtoId, refs[i].codigo, refs[i].nome, refs[i].unidade, it.quantidadeMil, it.precoCents,
          it.descontoCents, totals.linhasCents[i]});
  }
}

}  // namespace

// Parses and range-checks the body without touching the database; the unit, customer, seller and
// products are checked later by createOrder or substituir.
OrderInput readOrder(const json& body) {
  OrderInput order;
  order.unidadeId = id(body, "unidade_id", kUnitRequired);
  order.clienteId = optionalId(body, "cliente_id", "Cliente inválido.");
  order.vendedorId = optionalId(body, "vendedor_id", "Vendedor inválido.");
  order.forma = text(body, {.member = "forma_pagamento", .name = "forma de pagamento", .limit = 20});
  // A missing or empty form becomes DINHEIRO before the known-form check, so only a non-empty
  // unknown form is refused.
  if (order.forma.empty()) order.forma = "DINHEIRO";
  if (!knownPaymentForm(order.forma)) throw Refusal(422, kPaymentFormInvalid);
  // The form sends an empty general discount as "".
  auto desconto = body.find("desconto");
  // A missing key or "" leaves the general discount at 0; any other value goes through
  // optionalCents, and a null result from it also becomes 0.
  if (desconto != body.end() && !(desconto->is_string() && desconto->get_ref<const std::string&>().empty()))
    order.descontoCents = optionalCents(body, "desconto", "Desconto inválido.").value_or(0);
  // Both notes are capped at 2000 by text(); the internal note is stored and returned by ler like
  // the public one.
  order.observacao = text(body, {.member = "observacao", .name = "observação", .limit = 2000});
  order.observacaoInterna = text(body, {.member = "observacao_interna", .name = "observação interna", .limit = 2000});

  auto itens = body.find("itens");
  // A missing key, a non-array value and an empty array all get the same message.
  if (itens == body.end() || !itens->is_array() || itens->empty())
    throw Refusal(422, "Adicione pelo menos um produto.");
  if (itens->size() > kMaxItems) throw Refusal(422, "O pedido tem itens demais.");
  for (const json& item : *itens) {
    if (!item.is_object()) throw Refusal(422, kItemsInvalid);
    OrderItem it;
    it.produtoId = id(item, "produto_id", kItemsInvalid);
    // A missing or unreadable quantity becomes 0 and is refused on the next line, so every item
    // needs a quantity above zero.
    it.quantidadeMil = item.contains("quantidade") ? thousandthsOf(item["quantidade"]).value_or(0) : 0;
    if (it.quantidadeMil <= 0) throw Refusal(422, kItemsInvalid);
    // The price is required per item; the item discount is optional and defaults to 0.
    it.precoCents = cents(item, "preco", kItemsInvalid);
    it.descontoCents = optionalCents(item, "desconto", kItemsInvalid).value_or(0);
    order.itens.push_back(it);
  }
  return order;
}

// Works in thousandths of a cent with 128-bit integers, so quantity times price cannot overflow
// before the limit check.
OrderTotals orderTotals(const OrderInput& order) {
  OrderTotals t;
  constexpr __int128 kLimit = static_cast<__int128>(kMaxOrderCents) * 1000;
  __int128 exact = 0;  // thousandths of a cent
  for (const OrderItem& it : order.itens) {
    // Example: quantidadeMil 1500 and precoCents 333 give 499500 thousandths of a cent, which
    // rounds to a gross of (499500 + 500) / 1000 = 500 cents.
    __int128 line = static_cast<__int128>(it.quantidadeMil) * it.precoCents;
    // Each line is checked alone before it is added and the sum is checked after the loop; with at
    // most 1000 lines each within the limit, the 128-bit sum cannot overflow.
    if (line > kLimit) throw Refusal(422, kTooMuch);
    exact += line;
    // Adding 500 before dividing by 1000 rounds to the nearest cent with halves going up.
    auto gross = static_cast<std::int64_t>((line + 500) / 1000);
    // The item discount is compared with the rounded line, so a line can be discounted to exactly
    // 0 but not below.
    if (it.descontoCents > gross) throw Refusal(422, "O desconto de um item não pode ser maior que o valor do item.");
    t.descontosItensCents += it.descontoCents;
    t.linhasCents.push_back(gross - it.descontoCents);
  }
  if (exact > kLimit) throw Refusal(422, kTooMuch);
  // The subtotal rounds the exact sum once rather than adding rounded lines: two lines of 499500
  // give 999000, a subtotal of 999 cents, while each line alone rounds to 500.
  t.subtotalCents = static_cast<std::int64_t>((exact + 500) / 1000);
  // Clamped at 0, so discounts beyond the subtotal give a free order instead of a negative total
  // that the schema's CHECK would reject; e.g. subtotal 1000, item discounts 300, general 800
  // gives 0.
  t.totalCents = std::max<std::int64_t>(0, t.subtotalCents - t.descontosItensCents - order.descontoCents);
  return t;
}

// Unit access, totals, references and the quote check all run before the first insert, so a
// refusal leaves no order row behind.
std::int64_t createOrder(Call& call, Connection& db, const OrderInput& order, const OrderOrigin& origin) {
  usableUnit(call, db, order.unidadeId);
  OrderTotals totals = orderTotals(order);
  auto refs = checkReferences(db, order);
  // The partial unique index pedidos_venda_orcamento also rejects a second order for one quote at
  // insert; this check turns that case into a readable 409.
  if (origin.orcamentoId &&
      exists(db, "SELECT 1 FROM pedidos_venda WHERE orcamento_id = ?", {*origin.orcamentoId}))
    throw Refusal(409, "Este orçamento já foi convertido em pedido.");
  // One timestamp serves criado_em, atualizado_em and the history row.
  std::string when = isoSaoPaulo(call.service.now());
  std::int64_t userId = call.session->user.id;
  exec(db,
       "INSERT INTO pedidos_venda (unidade_id, cliente_id, vendedor_id, usuario_id, forma_pagamento, status, "
       "origem, orcamento_id, subtotal_centavos, desconto_centavos, descontos_itens_centavos, total_centavos, "
       "observacao, observacao_interna, criado_em, atualizado_em) "
       "VALUES (?, ?, ?, ?, ?, 'ABERTO', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {order.unidadeId, order.clienteId, order.vendedorId, userId, order.forma, origin.origem, origin.orcamentoId,
        totals.subtotalCents, order.descontoCents, totals.descontosItensCents, totals.totalCents, order.observacao,
        order.observacaoInterna, when, when});
  // Read right after the order insert, before writeItems inserts item rows and moves the last
  // insert id on.
  std::int64_t pedidoId = lastInsertId(db);
  writeItems(db, pedidoId, order, totals, refs);
  // The detail names the source quote when there is one and is empty otherwise.
  logEvent(db, pedidoId, "CRIADO",
           origin.orcamentoId ? "Orçamento #" + std::to_string(*origin.orcamentoId) : std::string(), userId, when);
  return pedidoId;
}

std::int64_t createOrderFromBody(Call& call, Connection& db, const json& body, const OrderOrigin& origin) {
  // Parsing refusals from readOrder happen before createOrder touches the database.
  return createOrder(call, db, readOrder(body), origin);
}

namespace {

// POST /pedidos-venda → 201 {id}; optional chave.
Reply criar(Call& call) {
  // The body is parsed and checked before runWrite is called, so a malformed order is refused
  // before the write starts.
  json body = bodyOf(call.request);
  OrderInput order = readOrder(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    // Called without an origin, so the default from the header applies.
    std::int64_t pedidoId = createOrder(call, db, order);
    return jsonReply(201, {{"id", pedidoId}, {"status", "ABERTO"}});
  });
}

// GET /pedidos-venda/:id → {cabecalho, itens}
Reply ler(Call& call) {
  // Read-only access; orderOfPath has already refused unknown ids and unusable units, so the
  // header query below finds its row.
  CompanyDatabase db(call);
  StoredOrder order = orderOfPath(call, *db);
  json head;
  // LEFT JOINs with COALESCE keep the order readable when its unit, customer, seller or user row
  // is missing, showing an empty name instead.
  exec(*db,
       "SELECT p.id, p.status, p.unidade_id, COALESCE(u.nome, ''), p.cliente_id, COALESCE(k.nome, ''), "
       "p.vendedor_id, COALESCE(s.nome, ''), p.forma_pagamento, p.desconto_centavos, p.subtotal_centavos, "
       "p.total_centavos, p.observacao, p.observacao_interna, p.criado_em, p.venda_id, p.origem, p.orcamento_id, "
       "p.descontos_itens_centavos, p.finalizado_em, p.nfe_status, p.versao, COALESCE(o.nome, '') "
       "FROM pedidos_venda p LEFT JOIN unidades u ON u.id = p.unidade_id "
       "LEFT JOIN clientes k ON k.id = p.cliente_id LEFT JOIN vendedores s ON s.id = p.vendedor_id "
       "LEFT JOIN usuarios o ON o.id = p.usuario_id WHERE p.id = ?",
       {order.id}, [&](const Row& r) {
         // Nullable id columns go out as JSON null rather than 0.
         auto optional = [&](int c) { return r.isNull(c) ? json(nullptr) : json(r.integer(c)); };
         head = {{"id", r.integer(0)},
                 {"status", r.text(1)},
                 {"unidade_id", r.integer(2)},
                 {"unidade", r.text(3)},
                 {"cliente_id", optional(4)},
                 {"cliente", r.text(5)},
                 {"vendedor_id", optional(6)},
                 {"vendedor", r.text(7)},
                 {"forma_pagamento", r.text(8)},
                 {"desconto", reais(r.integer(9))},
                 {"subtotal", reais(r.integer(10))},
                 {"total", reais(r.integer(11))},
                 {"observacao", r.text(12)},
                 {"observacao_interna", r.text(13)},
                 {"criado_em", r.text(14)},
                 {"venda_id", optional(15)},
                 {"origem", r.text(16)},
                 {"orcamento_id", optional(17)},
                 {"desconto_itens", reais(r.integer(18))},
                 {"finalizado_em", r.text(19)},
                 {"nfe_status", r.text(20)},
                 {"versao", r.integer(21)},
                 {"usuario", r.text(22)}};
       });
  json itens = json::array();
  // Ordered by the item row id, which follows the order in which writeItems inserted them.
  exec(*db,
       "SELECT produto_id, produto, codigo, unidade, quantidade_mil, preco_centavos, desconto_centavos, "
       "total_centavos FROM pedido_venda_itens WHERE pedido_id = ? ORDER BY id",
       {order.id}, [&](const Row& r) {
         itens.push_back({{"produto_id", r.integer(0)},
                          {"produto", r.text(1)},
                          {"codigo", r.text(2)},
                          {"unidade", r.text(3)},
                          {"quantidade", quantity(r.integer(4))},
                          {"preco_unitario", reais(r.integer(5))},
                          {"desconto", reais(r.integer(6))},
                          {"total", reais(r.integer(7))}});
       });
  return jsonReply(200, {{"cabecalho", head}, {"itens", itens}});
}

// Only an authorised NF-e blocks; any other nfe_status, including the empty default, lets the
// change through.
void refuseLocked(const StoredOrder& order) {
  if (order.nfeStatus == "AUTORIZADA") throw Refusal(409, kNfeLocked);
}

// PUT /pedidos-venda/:id — the administrator replaces an open order.
Reply substituir(Call& call) {
  requireAdmin(call);
  json body = bodyOf(call.request);
  OrderInput input = readOrder(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    StoredOrder order = orderOfPath(call, db);
    refuseLocked(order);
    // Only open orders are replaced; a finalised order must first go back to ABERTO through
    // reabrir.
    if (order.status != "ABERTO")
      throw Refusal(409, orderLabel(order.id) + " está " + order.status + " e não pode ser alterado.");
    // The body must carry unidade_id because readOrder requires it, and it must equal the stored
    // unit.
    if (input.unidadeId != order.unidadeId) throw Refusal(422, "O pedido não pode mudar de unidade.");
    OrderTotals totals = orderTotals(input);
    auto refs = checkReferences(db, input);
    std::string when = isoSaoPaulo(call.service.now());
    // versao grows by one on every change, here and in reabrir, cancelar and finalizar.
    exec(db,
         "UPDATE pedidos_venda SET cliente_id = ?, vendedor_id = ?, forma_pagamento = ?, subtotal_centavos = ?, "
         "desconto_centavos = ?, descontos_itens_centavos = ?, total_centavos = ?, observacao = ?, "
         "observacao_interna = ?, atualizado_em = ?, versao = versao + 1 WHERE id = ?",
         {input.clienteId, input.vendedorId, input.forma, totals.subtotalCents, input.descontoCents,
          totals.descontosItensCents, totals.totalCents, input.observacao, input.observacaoInterna, when, order.id});
    // Items are replaced wholesale: all old rows are deleted and the new list inserted, so item
    // row ids change on each edit.
    exec(db, "DELETE FROM pedido_venda_itens WHERE pedido_id = ?", {order.id});
    writeItems(db, order.id, input, totals, refs);
    // The detail keeps the old and new totals in cents, e.g. "Total 1000 → 950 centavos".
    logEvent(db, order.id, "EDITADO", "Total " + std::to_string(order.totalCents) + " → " +
                                          std::to_string(totals.totalCents) + " centavos", call.session->user.id, when);
    return jsonReply(200, {{"id", order.id}, {"status", "ABERTO"}, {"total", reais(totals.totalCents)}});
  });
}

// POST /pedidos-venda/:id/reabrir — the administrator takes a finalised order back to ABERTO: its
// sale is cancelled, its stock comes back to the warehouse it left and its receivables are
// cancelled. Refused when that cannot be undone cleanly: a receivable already settled, or a cash
// session already closed with the money in its report.
Reply reabrir(Call& call) {
  requireAdmin(call);
  // An empty body is treated as an empty object, so the optional chave can be left out entirely.
  json body = call.request.body.empty() ? json::object() : bodyOf(call.request);
  return runWrite(call, body, "chave", [&](Connection& db) {
    StoredOrder order = orderOfPath(call, db);
    refuseLocked(order);
    // An order that is already open is answered with 200 and nothing is written, so a repeated
    // reopen changes nothing.
    if (order.status == "ABERTO") return jsonReply(200, {{"id", order.id}, {"status", "ABERTO"}});
    // CANCELADO and any other status besides FINALIZADO are refused.
    if (order.status != "FINALIZADO")
      throw Refusal(409, orderLabel(order.id) + " está " + order.status + " e não pode ser reaberto.");
    std::string when = isoSaoPaulo(call.service.now());
    std::int64_t userId = call.session->user.id;
    // Without a recorded sale only the order row itself changes.
    if (order.vendaId) {
      std::int64_t vendaId = *order.vendaId;
      // A closed cash session blocks reopening even when no receivable was settled; a sale whose
      // session row does not join is not caught by this check.
      if (exists(db,
                 "SELECT 1 FROM vendas v JOIN caixa_sessoes s ON s.id = v.caixa_sessao_id "
                 "WHERE v.id = ? AND s.status <> 'ABERTO'",
                 {vendaId}))
        throw Refusal(409, "O caixa em que o pedido foi recebido já foi fechado. O pedido não pode ser reaberto.");
      // Any settlement, even partial, blocks; only untouched receivables are cancelled below.
      if (exists(db, "SELECT 1 FROM financeiro_contas WHERE venda_id = ? AND baixado_centavos > 0", {vendaId}))
        throw Refusal(409, "O pedido tem recebimentos registrados no financeiro e não pode ser reaberto.");
      // Only ABERTO receivables become CANCELADO; rows in other statuses keep theirs.
      exec(db, "UPDATE financeiro_contas SET status = 'CANCELADO' WHERE venda_id = ? AND status = 'ABERTO'", {vendaId});
      // Stock goes back to the warehouse the sale took it from, not to one named in the request.
      std::int64_t depositoId = integerOf(db, "SELECT deposito_id FROM vendas WHERE id = ?", {vendaId});
      std::vector<std::pair<std::int64_t, std::int64_t>> back;
      // Service products are skipped. The rows are collected first so moveStock runs after this
      // SELECT has finished, not inside its callback.
      exec(db,
           "SELECT i.produto_id, i.quantidade_mil FROM venda_itens i JOIN produtos p ON p.id = i.produto_id "
           "WHERE i.venda_id = ? AND p.tipo_cadastro <> 'SERVICO' ORDER BY i.id",
           {vendaId}, [&](const Row& r) { back.emplace_back(r.integer(0), r.integer(1)); });
      // Each product line becomes one ESTORNO DE VENDA movement tied to the sale id, with the
      // order number in its note.
      for (auto [produto, quantidade] : back)
        ensure(moveStock(db, produto, depositoId, quantidade, "ESTORNO DE VENDA", vendaId, when, userId,
                         "Pedido #" + std::to_string(order.id) + " reaberto"));
      // The sale stays in vendas as CANCELADA; the order's link to it is cleared below, which
      // frees the venda_id unique index for the next finalise.
      exec(db, "UPDATE vendas SET status = 'CANCELADA' WHERE id = ?", {vendaId});
    }
    // Clears every column finalizar set, so the order is open again as if just typed, apart from
    // versao and its history.
    exec(db,
         "UPDATE pedidos_venda SET status = 'ABERTO', venda_id = NULL, deposito_id = NULL, caixa_terminal_id = NULL, "
         "finalizado_em = '', atualizado_em = ?, versao = versao + 1 WHERE id = ?",
         {when, order.id});
    logEvent(db, order.id, "REABERTO", order.vendaId ? "Venda #" + std::to_string(*order.vendaId) + " cancelada" : "",
             userId, when);
    return jsonReply(200, {{"id", order.id}, {"status", "ABERTO"}});
  });
}

// POST /pedidos-venda/:id/cancelar — an open order given up; it can no longer be edited or finalised.
Reply cancelar(Call& call) {
  // Same optional body as reabrir.
  json body = call.request.body.empty() ? json::object() : bodyOf(call.request);
  return runWrite(call, body, "chave", [&](Connection& db) {
    StoredOrder order = orderOfPath(call, db);
    // Only open orders can be cancelled: a finalised one must be reopened first, and a second
    // cancel is refused with 409.
    if (order.status != "ABERTO")
      throw Refusal(409, orderLabel(order.id) + " já está " + order.status + ".");
    std::string when = isoSaoPaulo(call.service.now());
    // Items and header stay untouched; only the status changes, so ler still shows the cancelled
    // order in full.
    exec(db, "UPDATE pedidos_venda SET status = 'CANCELADO', atualizado_em = ?, versao = versao + 1 WHERE id = ?",
         {when, order.id});
    logEvent(db, order.id, "CANCELADO", "", call.session->user.id, when);
    return jsonReply(200, {{"id", order.id}, {"status", "CANCELADO"}});
  });
}

// POST /pedidos-venda/:id/finalizar {deposito_id, caixa_terminal_id, valor_recebido, chave?}
Reply finalizar(Call& call) {
  json body = bodyOf(call.request);
  // The warehouse is required for every form; whether the terminal is required is decided once the
  // order's form is known.
  std::int64_t depositoId = id(body, "deposito_id", "Informe o depósito para baixa do estoque.");
  std::optional<std::int64_t> terminalId = optionalId(body, "caixa_terminal_id", "Terminal de caixa inválido.");
  // The form sends an untouched "Valor recebido" as 0 (or empty): the exact amount, no change.
  std::int64_t recebido = 0;
  auto valor = body.find("valor_recebido");
  // A numeric 0 also leaves recebido at 0, which, like a missing value, means the exact total was
  // received.
  if (valor != body.end() && !(valor->is_string() && valor->get_ref<const std::string&>().empty()))
    recebido = optionalCents(body, "valor_recebido", "Valor recebido inválido.").value_or(0);
  return runWrite(call, body, "chave", [&](Connection& db) {
    StoredOrder order = orderOfPath(call, db);
    // An early refusal only; the guarded UPDATE below is the check that settles a concurrent
    // finalise.
    if (order.status != "ABERTO") throw Refusal(409, orderLabel(order.id) + " já está " + order.status + ".");
    // Only PRAZO may go without a terminal, and then the sale gets terminal 0.
    if (order.forma != "PRAZO" && !terminalId)
      throw Refusal(422, "Para DINHEIRO, PIX e CARTÃO o terminal é obrigatório.");

    Sale sale;
    sale.unidadeId = order.unidadeId;
    sale.depositoId = depositoId;
    sale.terminalId = terminalId.value_or(0);
    sale.clienteId = order.clienteId;
    sale.vendedorId = order.vendedorId;
    sale.forma = order.forma;
    sale.origem = "PEDIDO";
    sale.observacao = "Pedido #" + std::to_string(order.id);
    // The sale carries the order's item and general discounts as one discount, so its total is
    // the order's total to the cent.
    sale.descontoCents = order.subtotalCents - order.totalCents;
    // The sale is built from the stored items at their stored prices; item discounts reach it only
    // through the single discount above.
    exec(db,
         "SELECT produto_id, quantidade_mil, preco_centavos FROM pedido_venda_itens WHERE pedido_id = ? ORDER BY id",
         {order.id}, [&](const Row& r) {
           SaleItem it;
           it.produtoId = r.integer(0);
           it.quantidadeMil = r.integer(1);
           it.precoCents = r.integer(2);
           sale.itens.push_back(std::move(it));
         });
    // Only cash takes the typed amount: a total of 850 with 1000 received records 1000 and the
    // change comes back in done.trocoCents. Every other form records exactly the total.
    sale.recebidoCents = order.forma == "DINHEIRO" && recebido > 0 ? recebido : order.totalCents;
    RecordedSale done = recordSale(call, db, sale, "");
    // recordSale works out its own total from the items and discount; when it differs from the
    // stored total to the cent, the finalise is refused.
    if (done.totalCents != order.totalCents) throw Refusal(409, "O total do pedido mudou. Abra o pedido novamente.");

    // The sale's timestamp is reused so finalizado_em matches the moment the sale was recorded.
    std::string when = done.when;
    // caixa_terminal_id stores the optional, so a PRAZO order keeps NULL here while its sale got
    // terminal 0.
    exec(db,
         "UPDATE pedidos_venda SET status = 'FINALIZADO', venda_id = ?, deposito_id = ?, caixa_terminal_id = ?, "
         "finalizado_em = ?, atualizado_em = ?, versao = versao + 1 WHERE id = ? AND status = 'ABERTO'",
         {done.vendaId, depositoId, terminalId, when, when, order.id});
    // sqlite3_changes counts the rows changed by the latest statement on this connection; anything
    // other than 1 means the order left ABERTO after it was read above.
    if (sqlite3_changes(db.handle) != 1) throw Refusal(409, orderLabel(order.id) + " já foi finalizado.");
    logEvent(db, order.id, "FINALIZADO", "Venda #" + std::to_string(done.vendaId), call.session->user.id, when);
    // caixa_id is null when recordSale reports no cash session for the sale.
    return jsonReply(200, {{"id", order.id},
                           {"status", "FINALIZADO"},
                           {"venda_id", done.vendaId},
                           {"total", reais(done.totalCents)},
                           {"troco", reais(done.trocoCents)},
                           {"caixa_id", done.caixaId ? json(*done.caixaId) : json(nullptr)}});
  });
}


// GET /central-vendas?unidade_id=&busca= — the unit's sales and orders in one list, newest first.
// The search matches the customer, the number (with or without #) and the status, case and
// accents aside; the date range is the screen's. Thousands of rows: the JSON is written directly.
Reply centralVendas(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  // Compared below with fields folded by searchFoldInto, so it is used as the already folded
  // search text.
  std::string folded = searchOfQuery(call);
  std::string number = folded;
  // The leading # is dropped only for the number match: "#15" finds id 15, while customer and
  // status are searched with the text as typed.
  if (!number.empty() && number[0] == '#') number.erase(0, 1);
  std::string out = "[";
  // Reused across rows and fields so each comparison does not allocate a new string.
  std::string buffer;
  // ?1 binds the one unit value into both halves. Rows sort by the date text (sale date or order
  // creation), then by id, both descending, so sales and orders interleave in one list.
  exec(*db,
       "SELECT 'VENDA', v.id, v.vendido_em, v.origem, v.cliente_id, COALESCE(k.nome, ''), COALESCE(s.nome, ''), "
       "COALESCE(u.nome, ''), v.forma_pagamento, v.total_centavos, v.status FROM vendas v "
       "LEFT JOIN clientes k ON k.id = v.cliente_id LEFT JOIN vendedores s ON s.id = v.vendedor_id "
       "LEFT JOIN unidades u ON u.id = v.unidade_id WHERE v.unidade_id = ?1 "
       "UNION ALL "
       "SELECT 'PEDIDO', p.id, p.criado_em, p.origem, p.cliente_id, COALESCE(k.nome, ''), COALESCE(s.nome, ''), "
       "COALESCE(u.nome, ''), p.forma_pagamento, p.total_centavos, p.status FROM pedidos_venda p "
       "LEFT JOIN clientes k ON k.id = p.cliente_id LEFT JOIN vendedores s ON s.id = p.vendedor_id "
       "LEFT JOIN unidades u ON u.id = p.unidade_id WHERE p.unidade_id = ?1 "
       "ORDER BY 3 DESC, 2 DESC",
       {unit}, [&](const Row& r) {
         // A null customer id reads as "Consumidor", and that word is what the search matches for
         // such rows.
         std::string cliente = r.isNull(4) ? std::string("Consumidor") : r.text(5);
         std::string id = std::to_string(r.integer(1));
         std::string status = r.text(10);
         if (!folded.empty()) {
           // The number must match exactly, so "1" does not find order 12; customer and status
           // match as substrings.
           bool hit = id == number;
           for (const std::string* field : {&cliente, &status}) {
             if (hit) break;
             buffer.clear();
             searchFoldInto(buffer, *field);
             hit = buffer.find(folded) != std::string::npos;
           }
           // Returning from the callback drops the row from the list.
           if (!hit) return;
         }
         // A comma goes before every entry but the first, since out starts as "[".
         if (out.size() > 1) out += ',';
         out += "{\"tipo\":";
         appendJsonText(out, r.text(0));
         // id and total are written as bare numbers; every text field goes through appendJsonText.
         out += ",\"id\":" + id + ",\"data\":";
         appendJsonText(out, r.text(2));
         out += ",\"origem\":";
         appendJsonText(out, r.text(3));
         out += ",\"cliente\":";
         appendJsonText(out, cliente);
         out += ",\"vendedor\":";
         appendJsonText(out, r.text(6));
         out += ",\"unidade\":";
         appendJsonText(out, r.text(7));
         out += ",\"pagamento\":";
         appendJsonText(out, r.text(8));
         out += ",\"total\":";
         // The total is converted from cents by appendReais, like reais() in the other replies.
         appendReais(out, r.integer(9));
         out += ",\"status\":";
         appendJsonText(out, status);
         out += '}';
       });
  out += ']';
  return Reply{200, std::move(out)};
}

}  // namespace

// Declares this module's tenant tables under version 1 and its routes.
Module pedidosModule() {
  Module m;
  m.name = "pedidos";
  // The partial unique indexes allow one order per quote and one order per sale, while any number
  // of orders may leave either column NULL.
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE pedidos_venda (
          id INTEGER PRIMARY KEY,
          unidade_id INTEGER NOT NULL REFERENCES unidades (id),
          cliente_id INTEGER REFERENCES clientes (id),
          vendedor_id INTEGER REFERENCES vendedores (id),
          usuario_id INTEGER,
          forma_pagamento TEXT NOT NULL,
          status TEXT NOT NULL DEFAULT 'ABERTO',
          origem TEXT NOT NULL DEFAULT 'PEDIDO',
          orcamento_id INTEGER,
          subtotal_centavos INTEGER NOT NULL,
          desconto_centavos INTEGER NOT NULL DEFAULT 0,
          descontos_itens_centavos INTEGER NOT NULL DEFAULT 0,
          total_centavos INTEGER NOT NULL CHECK (total_centavos >= 0),
          observacao TEXT NOT NULL DEFAULT '',
          observacao_interna TEXT NOT NULL DEFAULT '',
          criado_em TEXT NOT NULL,
          atualizado_em TEXT NOT NULL DEFAULT '',
          finalizado_em TEXT NOT NULL DEFAULT '',
          venda_id INTEGER REFERENCES vendas (id),
          deposito_id INTEGER REFERENCES depositos (id),
          caixa_terminal_id INTEGER REFERENCES caixas (id),
          nfe_status TEXT NOT NULL DEFAULT '',
          versao INTEGER NOT NULL DEFAULT 1
        );
        CREATE INDEX pedidos_venda_unidade ON pedidos_venda (unidade_id, id);
        CREATE UNIQUE INDEX pedidos_venda_orcamento ON pedidos_venda (orcamento_id) WHERE orcamento_id IS NOT NULL;
        CREATE UNIQUE INDEX pedidos_venda_venda ON pedidos_venda (venda_id) WHERE venda_id IS NOT NULL;
        CREATE TABLE pedido_venda_itens (
          id INTEGER PRIMARY KEY,
          pedido_id INTEGER NOT NULL REFERENCES pedidos_venda (id),
          produto_id INTEGER NOT NULL REFERENCES produtos (id),
          codigo TEXT NOT NULL DEFAULT '',
          produto TEXT NOT NULL DEFAULT '',
          unidade TEXT NOT NULL DEFAULT 'UN',
          quantidade_mil INTEGER NOT NULL,
          preco_centavos INTEGER NOT NULL,
          desconto_centavos INTEGER NOT NULL DEFAULT 0,
          total_centavos INTEGER NOT NULL
        );
        CREATE INDEX pedido_venda_itens_pedido ON pedido_venda_itens (pedido_id);
        CREATE TABLE pedido_venda_historico (
          id INTEGER PRIMARY KEY,
          pedido_id INTEGER NOT NULL REFERENCES pedidos_venda (id),
          evento TEXT NOT NULL,
          detalhe TEXT NOT NULL DEFAULT '',
          usuario_id INTEGER,
          em TEXT NOT NULL
        );
        CREATE INDEX pedido_venda_historico_pedido ON pedido_venda_historico (pedido_id);
      )sql"},
  };
  // PUT and reabrir go through addAdminRoute with kAdminOnly; cancelling needs vendas_cancelar,
  // while creating, reading, finalising and the sales centre need vendas_ver.
  m.addRoutes = [](Routes& r) {
    addRoute(r, "POST", "/pedidos-venda", Access::Session, "vendas_ver", criar);
    addRoute(r, "GET", "/pedidos-venda/:id", Access::Session, "vendas_ver", ler);
    addAdminRoute(r, "PUT", "/pedidos-venda/:id", kAdminOnly, substituir);
    addAdminRoute(r, "POST", "/pedidos-venda/:id/reabrir", kAdminOnly, reabrir);
    addRoute(r, "POST", "/pedidos-venda/:id/finalizar", Access::Session, "vendas_ver", finalizar);
    addRoute(r, "POST", "/pedidos-venda/:id/cancelar", Access::Session, "vendas_cancelar", cancelar);
    addRoute(r, "GET", "/central-vendas", Access::Session, "vendas_ver", centralVendas);
  };
  return m;
}

}  // namespace lumora::cloud
