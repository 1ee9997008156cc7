// Sales orders, as other areas reach them: a quote converted into an order creates it here, with
// the same checks and totals as an order typed in the sales centre.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"
#include "router.hpp"

namespace lumora::cloud {

struct OrderItem {
  std::int64_t produtoId = 0;
  std::int64_t quantidadeMil = 0;
  std::int64_t precoCents = 0;     // unit price
  std::int64_t descontoCents = 0;  // the line's discount in reais, at most its gross amount
};

// An order body: unidade_id, cliente_id (null: "Consumidor"), vendedor_id (null: none),
// forma_pagamento (DINHEIRO, PIX, CARTAO, PRAZO), desconto (general, reais), observacao,
// observacao_interna, itens [{produto_id, quantidade, preco, desconto}].
struct OrderInput {
  std::int64_t unidadeId = 0;
  std::optional<std::int64_t> clienteId, vendedorId;
  std::string forma;
  std::int64_t descontoCents = 0;
  std::string observacao, observacaoInterna;
  std::vector<OrderItem> itens;
};

// Where an order came from: typed in the sales centre, or a converted quote (one order per
// quote: a second order naming the same quote is refused by the table itself).
struct OrderOrigin {
  std::string_view origem = "PEDIDO";
  std::optional<std::int64_t> orcamentoId;
};

// Figures of an order, all in whole cents: the subtotal is rounded once from the exact sum of
// quantity × price; each line's total is its rounded gross amount less its discount; the total
// is the subtotal less the item discounts and the general discount, never below zero.
struct OrderTotals {
  std::int64_t subtotalCents = 0;
  std::int64_t descontosItensCents = 0;
  std::int64_t totalCents = 0;
  std::vector<std::int64_t> linhasCents;  // each item's total
};

// Reads and checks what needs no database; throws Refusal (422) naming what is wrong.
OrderInput readOrder(const json& body);

// Works out the figures; throws Refusal (422) for a discount above its line or amounts too large.
OrderTotals orderTotals(const OrderInput& order);

// Creates the order (status ABERTO) inside the caller's write transaction, checking the unit
// (one the user works in), customer, seller and products; returns its id. Throws Refusal or
// StorageError, after which the caller's transaction must roll back.
std::int64_t createOrder(Call& call, Connection& db, const OrderInput& order, const OrderOrigin& origin = {});

// readOrder and createOrder together.
std::int64_t createOrderFromBody(Call& call, Connection& db, const json& body, const OrderOrigin& origin = {});

}  // namespace lumora::cloud
