// Products and their stock per warehouse, as the selling areas need them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db.hpp"
#include "router.hpp"

namespace lumora::cloud {

// The origin of a product's first stock: a new company's catalogue, or the opening stock typed
// when a product is created.
inline constexpr std::string_view kOpeningOrigin = "SALDO INICIAL";
inline constexpr std::string_view kServiceHasNoStock =
    "Este cadastro é um serviço. Serviços não possuem saldo, entrada, saída ou transferência de estoque.";

struct ProductRef {
  std::int64_t id = 0;
  std::string codigo;
  std::string nome;
  bool servico = false;  // services are sold but never have stock
};

// A product, active or not (a sale made offline may name one deactivated since); nothing when
// there is none. Throws StorageError.
std::optional<ProductRef> findProduct(Connection& db, std::int64_t id);

// Records a movement of delta (thousandths, negative to take out) of the product in the
// warehouse; the balance is the sum of these movements. `origem` names what caused it and
// `referenciaId` the record behind it (a sale, a count). Stock may go below zero here: a sale
// made while the cloud was out of reach has already happened at the counter and must still be
// recorded. Callers never move a service.
SqlStatus moveStock(Connection& db, std::int64_t produtoId, std::int64_t depositoId,
                    std::int64_t deltaThousandths, std::string_view origem, std::int64_t referenciaId,
                    const std::string& when, std::int64_t usuarioId, std::string_view observacao = "");

// The product's balance in the warehouse, in thousandths. Throws StorageError.
std::int64_t stockBalance(Connection& db, std::int64_t produtoId, std::int64_t depositoId);

// The query's search text (busca) folded as searchFold does; empty when none. A text longer
// than a search needs is refused (422).
std::string searchOfQuery(const Call& call);

// Lower case without accents, for matching what the cashier types against names and codes.
std::string searchFold(std::string_view text);
// The same, appended to out: a search over thousands of rows folds into one reused buffer.
void searchFoldInto(std::string& out, std::string_view text);

}  // namespace lumora::cloud
