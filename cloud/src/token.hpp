// Access tokens: three base64url parts (header, claims, signature), signed with HMAC-SHA256
// under the service's own key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::cloud {

inline constexpr std::size_t kSigningKeyBytes = 32;

std::string base64url(std::string_view bytes);
// Strict decoding: no padding, no stray characters, no unused bits set.
std::optional<std::string> fromBase64url(std::string_view text);

// "tenant_" followed by 16 lower-case hexadecimal characters.
bool validTenantSchema(std::string_view text);

struct TokenClaims {
  std::string tenantSchema;
  std::int64_t userId = 0;
  std::int64_t expires = 0;  // seconds since the epoch
};

std::string signToken(std::string_view key, const TokenClaims& claims, std::int64_t issuedAt);

// The claims of a token signed with key whose algorithm is HS256 and which has not expired at
// now; nothing otherwise. Says nothing about whether the company or the user still exist.
std::optional<TokenClaims> verifyToken(std::string_view key, std::string_view token,
                                       std::int64_t now);

}  // namespace lumora::cloud
