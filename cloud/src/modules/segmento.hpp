// The company's segment profile, as other areas need it.
#pragma once

#include <string>
#include <vector>

#include "db.hpp"

namespace lumora::cloud {

struct SegmentConfig {
  std::string segmento;
  std::vector<std::string> modulos;  // enabled optional modules
  bool saved = false;                // false: never saved, the general profile applies
};

// Throws StorageError when the database fails.
SegmentConfig segmentConfig(Connection& db);

}  // namespace lumora::cloud
