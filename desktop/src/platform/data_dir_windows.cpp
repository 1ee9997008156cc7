// The data folder and its files on Windows. Paths are UTF-8 inside the host and UTF-16 at
// every call into Windows.
#include <fcntl.h>
#include <io.h>

#include "../host.hpp"
#include "data_dir.hpp"
#include "windows_text.hpp"

namespace lumora {

namespace {

bool isSlash(char c) { return c == '\\' || c == '/'; }

bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = path[i], b = prefix[i];
    if (isSlash(a) && isSlash(b)) continue;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a) != lower(b)) return false;
  }
  return path.size() == prefix.size() || isSlash(path[prefix.size()]);
}

// Up to the second separator after prefixLen: \\host\share.
std::size_t uncLength(std::string_view path, std::size_t prefixLen) {
  int count = 0;
  for (std::size_t i = prefixLen; i < path.size(); ++i)
    if (isSlash(path[i]) && ++count == 2) return i;
  return path.size();
}

// The leading volume: "C:", "\\host\share", "\\.\device", "\\?\C:"; 0 when there is none.
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !isSlash(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return uncLength(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    if (path.size() == 3) return 3;
    for (std::size_t i = 4; i < path.size(); ++i)
      if (isSlash(path[i])) return i;
    return path.size();
  }
  if (path.size() >= 2 && isSlash(path[1])) return uncLength(path, 2);
  return 0;
}

std::string fromSlash(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Lexical cleaning: one separator per step, "." dropped, ".." resolved where it can be, the
// volume kept. A relative result that would read as a volume ("c:") is kept relative.
std::string cleanPath(const std::string& original) {
  std::size_t volLen = volumeLength(original);
  std::string_view path = std::string_view(original).substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && isSlash(original[0]) && isSlash(original[1])) return fromSlash(original);
    return original + ".";
  }
  bool rooted = isSlash(path[0]);
  std::size_t n = path.size();
  std::string out;
  bool changed = false;  // whether out is still a prefix of path, character for character
  auto append = [&](char c) {
    if (!changed && (out.size() >= n || path[out.size()] != c)) changed = true;
    out += c;
  };
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    append('\\');
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSlash(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSlash(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSlash(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        // Back to the separator before the last element, which goes too.
        std::size_t w = out.size() - 1;
        while (w > dotdot && !isSlash(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) append('\\');
        append('.');
        append('.');
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) append('\\');
      for (; r < n && !isSlash(path[r]); ++r) append(path[r]);
    }
  }
  if (out.empty()) append('.');
  if (volLen == 0 && changed) {
    for (char c : out) {
      if (isSlash(c)) break;
      if (c == ':') {
        out.insert(0, ".\\");
        break;
      }
    }
    if (out.size() >= 3 && isSlash(out[0]) && out[1] == '?' && out[2] == '?') out.insert(0, "\\.");
  }
  return fromSlash(std::string(original.substr(0, volLen)) + out);
}

bool isDirectory(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string joinPath(const std::string& base, const std::string& name) {
  std::string joined;
  char last = 0;
  for (const std::string* element : {&base, &name}) {
    std::string_view e = *element;
    if (joined.empty()) {
      // the first non-empty element is taken as it is
    } else if (isSlash(last)) {
      // Leading separators of the next element would turn "C:\" + "\x" into a UNC path.
      while (!e.empty() && isSlash(e.front())) e.remove_prefix(1);
    } else if (last == ':') {
      // "C:" + "x" stays relative to the drive's current folder: "C:x".
    } else {
      joined += '\\';
      last = '\\';
    }
    if (!e.empty()) {
      joined += e;
      last = e.back();
    }
  }
  if (joined.empty()) return "";
  return cleanPath(joined);
}

std::string chooseDataDir(const std::optional<std::string>& appData,
                          const std::optional<std::string>& home) {
  if (appData && !appData->empty()) return joinPath(*appData, "Lumora");
  if (home && !home->empty()) return joinPath(*home, ".lumora");
  return ".";
}

std::string appDataDir() {
  return chooseDataDir(environmentVariable("APPDATA"), environmentVariable("USERPROFILE"));
}

// Folders are created with the default security of their parent: under APPDATA (or the user's
// profile) that is the user's own, which is what owner-only means on Windows.
bool makePrivateDirs(const std::string& path) {
  std::wstring wide = widen(path);
  std::size_t start = volumeLength(path);
  for (std::size_t i = start; i <= wide.size(); ++i) {
    if (i < wide.size() && wide[i] != L'\\' && wide[i] != L'/') continue;
    if (i == start || (i > 0 && (wide[i - 1] == L'\\' || wide[i - 1] == L'/'))) continue;
    std::wstring partial = wide.substr(0, i);
    if (!::CreateDirectoryW(partial.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS &&
        !isDirectory(partial))
      return false;
  }
  return isDirectory(wide);
}

std::FILE* openAppendPrivate(const std::string& path) {
  // Append-only access makes every write land at the end, also when a second instance writes
  // its lines into the same log at the same time; both keep it open, hence the sharing.
  HANDLE h = ::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  // Binary: a line ends in a line feed alone, as on every platform.
  std::FILE* f = ::_fdopen(fd, "ab");
  if (!f) ::_close(fd);
  return f;
}

}  // namespace lumora
