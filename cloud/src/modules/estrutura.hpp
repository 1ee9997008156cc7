// Company structure: business units, warehouses and cash terminals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db.hpp"

namespace lumora::cloud {

SqlStatus insertUnit(Connection& db, const std::string& nome, const std::string& codigo,
                     bool ativo, std::int64_t& id);
SqlStatus insertWarehouse(Connection& db, const std::string& nome, const std::string& codigo,
                          std::optional<std::int64_t> unidadeId, bool principal, std::int64_t& id);
SqlStatus insertTerminal(Connection& db, const std::string& nome, const std::string& codigo,
                         std::int64_t unidadeId, std::int64_t& id);
// The name of a unit, or nothing when there is no such unit. Throws StorageError.
std::optional<std::string> unitName(Connection& db, std::int64_t id);

}  // namespace lumora::cloud
