// Passwords kept only as argon2id hashes (libsodium's crypto_pwhash_str), whose text carries the
// cost it was made with, so a hash made under another cost still verifies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::cloud {

struct HashCost {
  unsigned long long operations;
  std::size_t memory;  // bytes
};

// libsodium's interactive limits: the shipped cost.
HashCost interactiveHashCost();
// The least libsodium allows. For tests only, where every hash would otherwise take 64 MiB.
HashCost minimalHashCost();

std::optional<std::string> hashPassword(std::string_view password, HashCost cost);
bool verifyPassword(const std::string& hash, std::string_view password);

}  // namespace lumora::cloud
