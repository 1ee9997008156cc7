// Retail tools: the exchange credit a return leaves to a customer, spent at the counter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db.hpp"

namespace lumora::cloud {

struct ExchangeCredit {
  std::int64_t id = 0;
  std::int64_t clienteId = 0;
  std::int64_t unidadeId = 0;
  std::int64_t saldoCents = 0;
};

// Both throw StorageError when the database fails.
std::optional<ExchangeCredit> exchangeCredit(Connection& db, std::int64_t id);
// Takes cents from the credit for the sale; false (and nothing taken) when the balance is short.
bool spendCredit(Connection& db, std::int64_t creditId, std::int64_t vendaId, std::int64_t cents,
                 const std::string& when);

}  // namespace lumora::cloud
