// Cash sessions of the cash terminals: what the sales area needs of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db.hpp"

namespace lumora::cloud {

struct CashTerminal {
  std::int64_t id = 0;
  std::string nome;
  std::int64_t unidadeId = 0;
  bool ativo = false;
};

struct CashSession {
  std::int64_t id = 0;
  std::int64_t unidadeId = 0;
  std::int64_t terminalId = 0;
  bool aberto = false;
  std::string abertoEm;
  std::int64_t aberturaCents = 0;
};

// These throw StorageError when the database fails.
std::optional<CashTerminal> cashTerminal(Connection& db, std::int64_t id);
std::optional<CashSession> cashSession(Connection& db, std::int64_t id);
// The session open on the terminal, if any.
std::optional<CashSession> openSessionOf(Connection& db, std::int64_t terminalId);

}  // namespace lumora::cloud
