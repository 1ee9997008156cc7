// The data folder and its files on POSIX systems.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../host.hpp"
#include "data_dir.hpp"

namespace lumora {

// Joins with "/" and resolves "." and ".." on the text alone, without touching the file system;
// "a/../../b" gives "../b", and "/.." gives "/".
std::string joinPath(const std::string& base, const std::string& name) {
  std::string joined = base.empty() ? name : name.empty() ? base : base + "/" + name;
  if (joined.empty()) return "";
  bool rooted = joined.front() == '/';
  std::vector<std::string> kept;
  std::size_t i = 0;
  while (i <= joined.size()) {
    auto end = joined.find('/', i);
    if (end == std::string::npos) end = joined.size();
    std::string element = joined.substr(i, end - i);
    if (element == "..") {
      // A ".." cancels only a real element; in a relative path an unmatched one is kept, at the
      // root it is dropped.
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!rooted) kept.push_back(element);
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    i = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) out += (k ? "/" : "") + kept[k];
  // When everything cancels, as in "a/..", the result is the current folder.
  return out.empty() ? "." : out;
}

std::string chooseDataDir(const std::optional<std::string>& appData,
                          const std::optional<std::string>& home) {
  if (appData && !appData->empty()) return joinPath(*appData, "Lumora");
  if (home && !home->empty()) return joinPath(*home, ".lumora");
  return ".";
}

std::string appDataDir() {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  return chooseDataDir(env("APPDATA"), env("HOME"));
}

// Tries to create every prefix that ends at a slash, shortest first, ignoring EEXIST.
bool makePrivateDirs(const std::string& path) {
  std::string partial;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    partial = path.substr(0, end);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    i = end + 1;
  }
  struct stat st{};
  // EEXIST also comes from a file of that name, so the whole path is checked to be a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* openAppendPrivate(const std::string& path) {
  // Mode 0600 applies only on creation; an existing file keeps its permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) ::close(fd);
  return f;
}

}  // namespace lumora
