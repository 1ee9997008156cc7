/*
 * Issues and checks access tokens made of three dot-joined base64url parts: a header, a JSON
 * payload and an HMAC-SHA256 of the first two. signToken encodes the header and payload, MACs the
 * joined text with the key and appends the encoded MAC. verifyToken reverses this in a fixed
 * order: it checks the shape, then the header's alg, then the MAC in constant time. Only after
 * that does it parse and check the payload fields, the tenant schema's form, a numeric subject and
 * an expiry that is still ahead. The two base64url helpers wrap libsodium's URL-safe unpadded
 * variant, and the unnamed-namespace helpers serve only this file.
 */
#include "token.hpp"

#include <sodium.h>

#include <charconv>
#include <nlohmann/json.hpp>

namespace lumora::cloud {

namespace {

using json = nlohmann::json;

// Runs HMAC-SHA256 through libsodium's init/update/final state, so a key of any length works, and
// returns the 32 raw MAC bytes.
std::string mac(std::string_view key, std::string_view message) {
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  crypto_auth_hmacsha256_final(&state, out);
  // The explicit length keeps any zero bytes inside the binary MAC, which a C-string constructor
  // would cut off.
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Returns nothing if the text is not base64url, is not JSON, or is JSON but not an object, such as
// an array or a number. Callers can then use contains and at without first checking the type.
std::optional<json> decodeObject(std::string_view part) {
  auto bytes = fromBase64url(part);
  if (!bytes) return std::nullopt;
  // With exceptions off, a parse failure yields a discarded value instead of throwing.
  json value = json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Accepts 1 to 18 ASCII digits only, so signs, spaces, dots and empty text are refused. The
// largest value, 999999999999999999, fits in int64, so from_chars cannot overflow. Leading zeros
// pass: "007" gives 7.
std::optional<std::int64_t> digitsToNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char ch : text)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::int64_t n = 0;
  // The result is not checked because the loop above already guarantees a full, in-range parse.
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

}  // namespace

// The length sodium reports counts a terminating NUL, so the buffer is filled and then cut at that
// NUL.
std::string base64url(std::string_view bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// The buffer of n*3/4+3 bytes is an upper bound on the decoded size. For example, 4 characters get
// 6 bytes of room and decode to 3. No characters are ignored.
std::optional<std::string> fromBase64url(std::string_view text) {
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  // Decoding that stopped before the end of the text, for example at a '*' or '=', makes the whole
  // input invalid rather than a shorter value.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

// The total length must be 7 + 16 = 23, and the hex digits must be lower case, so "tenant_"
// followed by upper-case "A" is refused.
bool validTenantSchema(std::string_view text) {
  constexpr std::string_view prefix = "tenant_";
  if (text.size() != prefix.size() + 16 || text.substr(0, prefix.size()) != prefix) return false;
  for (char ch : text.substr(prefix.size()))
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

// sub is written as a decimal string (user 1 becomes "1"), the form verifyToken requires.
// verifyToken never reads back iat or typ.
std::string signToken(std::string_view key, const TokenClaims& claims, std::int64_t issuedAt) {
  json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  json payload = {{"tenant_schema", claims.tenantSchema},
                  {"sub", std::to_string(claims.userId)},
                  {"iat", issuedAt},
                  {"exp", claims.expires}};
  // The MAC covers exactly the encoded text that is sent, so the verifier can recompute it over
  // the received bytes without decoding them first.
  std::string signedPart = base64url(header.dump()) + "." + base64url(payload.dump());
  return signedPart + "." + base64url(mac(key, signedPart));
}

std::optional<TokenClaims> verifyToken(std::string_view key, std::string_view token,
                                       std::int64_t now) {
  // The token must contain exactly two dots: "a.b" and "a.b.c.d" are refused. An empty part passes
  // this step but fails to decode later.
  auto firstDot = token.find('.');
  if (firstDot == std::string_view::npos) return std::nullopt;
  auto secondDot = token.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos)
    return std::nullopt;
  // This is the byte-exact "header.payload" prefix that signToken MACed.
  std::string_view signedPart = token.substr(0, secondDot);

  // The algorithm is ours to choose, never the token's: anything but HS256 ("none" above all)
  // is refused before the signature is even looked at.
  auto header = decodeObject(token.substr(0, firstDot));
  // A missing alg or a non-string alg never compares equal to "HS256", so both are refused.
  if (!header || !header->contains("alg") || header->at("alg") != "HS256") return std::nullopt;

  auto signature = fromBase64url(token.substr(secondDot + 1));
  // The comparison below reads 32 bytes from both buffers, so the decoded signature must be
  // exactly that long first.
  if (!signature || signature->size() != crypto_auth_hmacsha256_BYTES) return std::nullopt;
  std::string expected = mac(key, signedPart);
  // sodium_memcmp takes the same time wherever the bytes differ and returns 0 only when they are
  // equal.
  if (sodium_memcmp(expected.data(), signature->data(), expected.size()) != 0) return std::nullopt;

  // The payload is parsed only after its MAC has matched.
  auto payload = decodeObject(token.substr(firstDot + 1, secondDot - firstDot - 1));
  if (!payload) return std::nullopt;
  const json& p = *payload;
  // Types are checked before get<> because nlohmann's get throws on a mismatch. An exp of 1.5e9
  // written as a float is refused.
  if (!p.contains("tenant_schema") || !p["tenant_schema"].is_string() || !p.contains("sub") ||
      !p["sub"].is_string() || !p.contains("exp") || !p["exp"].is_number_integer())
    return std::nullopt;
  TokenClaims claims;
  claims.tenantSchema = p["tenant_schema"].get<std::string>();
  // The schema's form is checked even though the token is signed.
  if (!validTenantSchema(claims.tenantSchema)) return std::nullopt;
  // "0012" gives 12, while "-1", "1.0" and "" are refused.
  auto user = digitsToNumber(p["sub"].get<std::string>());
  if (!user) return std::nullopt;
  claims.userId = *user;
  claims.expires = p["exp"].get<std::int64_t>();
  // The expiry must be strictly later than now: with exp 1000 and now 1000 the token is already
  // refused.
  if (claims.expires <= now) return std::nullopt;
  return claims;
}

}  // namespace lumora::cloud
