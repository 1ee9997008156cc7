// Products and their stock per warehouse, as the selling areas need them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db.hpp"

namespace lumora::cloud {

struct ProductRef {
  std::int64_t id = 0;
  std::string codigo;
  std::string nome;
  bool servico = false;  // services are sold but never have stock
};

// A product, active or not (a sale made offline may name one deactivated since); nothing when
// there is none. Throws StorageError.
std::optional<ProductRef> findProduct(Connection& db, std::int64_t id);

// Adds delta (thousandths, negative to take out) to the product's stock in the warehouse and
// records the movement. Stock may go below zero: a sale made while the cloud was out of reach
// has already happened at the counter and must still be recorded.
SqlStatus moveStock(Connection& db, std::int64_t produtoId, std::int64_t depositoId,
                    std::int64_t deltaThousandths, std::string_view tipo, std::int64_t origemId,
                    const std::string& when, std::int64_t usuarioId);

// Lower case without accents, for matching what the cashier types against names and codes.
std::string searchFold(std::string_view text);

}  // namespace lumora::cloud
