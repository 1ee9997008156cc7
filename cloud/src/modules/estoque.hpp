// What other areas read of the stock views.
#pragma once

#include <cstdint>

#include "db.hpp"
#include "router.hpp"

namespace lumora::cloud {

// The notices centre's stock block for a unit: `quantidade`, the product positions per warehouse
// at or below their minimum, and `exemplos`, up to five of them (`nome`, `deposito`,
// `quantidade`, `estoque_minimo`), the furthest below first. Throws StorageError.
json criticalPositions(Connection& db, std::int64_t unidadeId);

}  // namespace lumora::cloud
