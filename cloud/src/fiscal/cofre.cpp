/*
 * Keeps the secretbox key in a file and seals and opens bytes with it. chaveDoCofre reads the key,
 * or creates it through a temporary file that is written, synced and renamed into place. selar
 * prefixes a fresh random nonce to the ciphertext. abrirSelado splits that layout back apart and
 * lets secretbox reject altered bytes or a wrong key.
 */
#include "fiscal/cofre.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace lumora::fiscal {

std::optional<std::string> chaveDoCofre(const std::string& path) {
  // Two first emissions at once must not each make a key and seal under different ones.
  static std::mutex making;
  // The mutex is a function-local static, so it serialises callers only within this process.
  std::lock_guard lock(making);
  // sodium_init must succeed before randombytes_buf and the secretbox calls are used.
  if (sodium_init() < 0) return std::nullopt;
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, key.data(), key.size());
    char extra;
    ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    // A short read, a read error, or any byte past the key makes the file count as not holding a
    // key.
    if (n != static_cast<ssize_t>(key.size()) || more != 0) return std::nullopt;
    return key;
  }
  // Reached whenever the file cannot be opened for reading. The key is written to path + ".new"
  // and renamed, so the path never holds a partial key.
  randombytes_buf(key.data(), key.size());
  std::string temp = path + ".new";
  fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                 ::fsync(fd) == 0;
  ::close(fd);
  // On any failure the temporary file is removed and no key is returned.
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  return key;
}

std::string selar(std::string_view key, std::string_view plain) {
  // Layout: nonce, then MAC and ciphertext as crypto_secretbox_easy writes them. A 5-byte plain
  // text gives 24 + 16 + 5 bytes.
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), bytes,
                        reinterpret_cast<const unsigned char*>(key.data()));
  return out;
}

std::optional<std::string> abrirSelado(std::string_view key, std::string_view sealed) {
  // Anything shorter than nonce plus MAC cannot be a sealed value, and a key of the wrong size is
  // refused before libsodium reads it.
  if (key.size() != crypto_secretbox_KEYBYTES ||
      sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 bytes + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, bytes,
                                 reinterpret_cast<const unsigned char*>(key.data())) != 0)
    return std::nullopt;
  return plain;
}

}  // namespace lumora::fiscal
