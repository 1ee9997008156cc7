// Secrets kept at rest (the A1 file and its password): sealed with libsodium's secretbox under
// a key that lives in the service's data folder, never next to the sealed bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::fiscal {

// The key in that file, made (32 random bytes, mode 0600) when the file does not exist yet.
// Nothing when the file cannot be read or written, or holds anything but a key.
std::optional<std::string> chaveDoCofre(const std::string& path);

// Nonce followed by the sealed bytes.
std::string selar(std::string_view key, std::string_view plain);
// The plain bytes, or nothing when the sealed bytes were altered or sealed under another key.
std::optional<std::string> abrirSelado(std::string_view key, std::string_view sealed);

}  // namespace lumora::fiscal
