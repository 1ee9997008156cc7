#include "password.hpp"

#include <sodium.h>

#include <algorithm>
#include <semaphore>
#include <thread>

namespace lumora::cloud {

namespace {

// Each hash holds its memory cost for its duration; a burst of sign-ins must not multiply it by
// the number of connections.
std::counting_semaphore<64>& hashSlots() {
  static std::counting_semaphore<64> slots(
      static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)));
  return slots;
}

struct Slot {
  Slot() { hashSlots().acquire(); }
  ~Slot() { hashSlots().release(); }
};

}  // namespace

HashCost interactiveHashCost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost minimalHashCost() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::optional<std::string> hashPassword(std::string_view password, HashCost cost) {
  char out[crypto_pwhash_STRBYTES];
  Slot slot;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.operations, cost.memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  return std::string(out);
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  Slot slot;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace lumora::cloud
