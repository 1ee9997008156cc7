/*
 * Thin POSIX wrappers for the data folder. Each opens with close-on-exec, retries reads and writes
 * interrupted by a signal, and reports failure as false or nothing rather than throwing. Files and
 * folders get owner-only modes only when they are created; existing ones keep theirs unless
 * keepPrivate narrows them.
 */
#include "files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::cloud {

namespace {

// Loops because write may take fewer bytes than asked. EINTR retries, and a zero return counts as
// failure so the loop cannot spin forever.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string joinPath(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

bool makePrivateDirs(const std::string& path) {
  std::size_t i = 0;
  // Creates each prefix in turn. For "/a/b" the empty first prefix is skipped, then "/a" and
  // "/a/b" follow. EEXIST is accepted, so existing folders are left as they are.
  while (i <= path.size()) {
    auto end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string partial = path.substr(0, end);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    i = end + 1;
  }
  // The final stat catches a path that already exists as a file, which mkdir also reports as
  // EEXIST.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool writeNewPrivateFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
  // close runs even after a failed write. On any failure the file is unlinked so no partial file
  // remains.
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool keepPrivate(const std::string& path) { return ::chmod(path.c_str(), 0600) == 0; }

bool appendPrivateLine(const std::string& path, std::string_view line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string whole(line);
  whole += '\n';
  // One write per line, so that a reader never sees half a message.
  bool ok = writeAll(fd, whole);
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool fileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace lumora::cloud
