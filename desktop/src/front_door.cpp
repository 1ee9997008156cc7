/*
 * Answers the local requests that need no upstream. guard checks Host and Origin against the
 * configured local values, and chooseRoute sends a path already passed through decodePath to a
 * redirect, the embedded frontend, the status endpoint or pass-through. chooseRoute redirects
 * whenever cleaning changes the path, so the later branches see only clean paths. Frontend replies
 * view bytes compiled into the executable, and the status endpoint rereads the older queue file
 * from the data folder on each call.
 */
#include "front_door.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded.hpp"
#include "platform/data_dir.hpp"

namespace lumora {

namespace {

// Returns 0–15 for a hex digit of either case, or -1 so that decodePath can refuse a broken
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// substr from position 0 never throws, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The body stays empty; the caller's status chooses between a permanent 301 and a temporary 302.
Reply redirectTo(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

}  // namespace

// The appended newline makes "Invalid host" go out as 13 bytes; nosniff stops the browser from
// reading the error as another type.
Reply textReply(int status, std::string_view message) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body.assign(message);
  r.body += '\n';
  return r;
}

// Only %XX is decoded and '+' stays a plus; "a%2Fb" becomes "a/b", so an encoded slash turns into
// a real separator before cleaning.
std::optional<std::string> decodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // An escape needs two more characters: for a trailing "%4", i+2 equals the size and the whole
    // path is refused.
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hexValue(raw[i + 1]);
    int lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The decoded byte may be any value, including '/' or a zero byte.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Letters, digits and the listed punctuation pass through, and every other byte, including '%',
// '?' and '#', becomes upper-case %XX, so a location cannot turn into a query or fragment; a space
// becomes %20.
std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // unsigned char keeps c >> 4 within 0–15 for bytes above 127.
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) !=
                    std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Splits on '/', drops empty and "." elements, and lets ".." remove the last kept element without
// ever climbing above the root. "/a/./b/../c/" gives "/a/c/", "a//b" gives "/a/b", and "/.." gives
// "/".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(i, end - i);
    if (element == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    // At the last element end equals the size, so i moves past the end and the loop stops.
    i = end + 1;
  }
  std::string cleaned;
  for (auto element : kept) {
    cleaned += '/';
    cleaned += element;
  }
  // Checked first so that an all-removed path gives the root rather than an empty string.
  if (cleaned.empty()) return "/";
  if (path.back() == '/') cleaned += '/';
  return cleaned;
}

namespace {

// True when cleanPath would give path back unchanged. Most paths are; they skip the copy.
bool alreadyClean(std::string_view path) {
  // A relative path always needs cleanPath to add its leading slash.
  if (path.empty() || path.front() != '/') return false;
  for (std::size_t i = 1; i < path.size();) {
    // find returns npos for the last element, and min clamps it to the size.
    std::size_t end = std::min(path.find('/', i), path.size());
    std::string_view element = path.substr(i, end - i);
    // An empty element means a doubled slash; a single trailing slash ends the loop first, so
    // "/app/" counts as clean.
    if (element.empty() || element == "." || element == "..") return false;
    i = end + 1;
  }
  return true;
}

}  // namespace

// Any 301 location carries the raw query unchanged.
Routing chooseRoute(std::string_view decodedPath, std::string_view rawQuery) {
  auto withQuery = [rawQuery](std::string path) {
    if (!rawQuery.empty()) path.append("?").append(rawQuery);
    return path;
  };
  std::string cleaned;
  std::string_view clean = decodedPath;
  // cleaned owns the string that clean may view, so it is declared outside the branch and outlives
  // the comparisons below.
  if (!alreadyClean(decodedPath)) clean = cleaned = cleanPath(decodedPath);
  // Checked before the general redirect so that "/app/." (which cleans to "/app") reaches "/app/"
  // in one hop, and the browser resolves relative addresses under /app/.
  if (clean == "/app") return {Route::Redirect, redirectTo(301, withQuery("/app/"))};
  // "/app//x" cleans to "/app/x" and gets a 301 to that path, re-escaped, plus the query.
  if (clean != decodedPath) return {Route::Redirect, redirectTo(301, withQuery(escapePath(clean)))};
  if (decodedPath == "/desktop/status") return {Route::Status, {}};
  // /app/downloads/ goes upstream even though it lies under the frontend prefix.
  if (startsWith(decodedPath, "/app/")) {
    return {startsWith(decodedPath, "/app/downloads/") ? Route::PassThrough : Route::Frontend, {}};
  }
  // The root's redirect is a 302 and drops the query.
  if (decodedPath == "/") return {Route::Redirect, redirectTo(302, "/app/")};
  return {Route::PassThrough, {}};
}

// Host must equal the configured authority exactly, port and case included; a missing Origin
// passes, but a present one must match exactly.
std::optional<Reply> guard(std::string_view host, std::string_view origin,
                           const HandlerConfig& config) {
  if (host != config.localAuthority) return textReply(403, "Invalid host");
  if (!origin.empty() && origin != config.localOrigin) return textReply(403, "Invalid origin");
  return std::nullopt;
}

// Scans back from the end: "x.tar.gz" gives ".gz", "a.b/c" gives nothing, and ".hidden" gives the
// whole name.
std::string_view extensionOf(std::string_view name) {
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') break;
    if (name[i] == '.') return name.substr(i);
  }
  return {};
}

// Tries the extension as given, then lower-cased, so ".PNG" maps to image/png; either way the view
// returned points into the static table, never into the temporary lowered copy.
std::string_view mediaTypeOf(std::string_view extension) {
  struct Entry {
    std::string_view extension, type;
  };
  static constexpr std::array<Entry, 16> kTypes{{
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
  }};
  auto find = [](std::string_view ext) -> std::string_view {
    for (const auto& e : kTypes)
      if (e.extension == ext) return e.type;
    return {};
  };
  if (auto type = find(extension); !type.empty()) return type;
  std::string lower(extension);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return find(lower);
}

// "/app/" serves index.html and "/app/js/main.js" looks up "js/main.js".
FileReply frontendFile(std::string_view decodedPath) {
  std::string_view name = decodedPath;
  if (startsWith(name, "/app/")) name.remove_prefix(5);
  if (name.empty() || name == "/") name = "index.html";
  // Any name containing "..", even "a..b", is refused before the lookup.
  if (name.find("..") != std::string_view::npos) return {textReply(404, "404 page not found"), {}};
  auto file = embeddedFile(name);
  if (!file) return {textReply(404, "404 page not found"), {}};
  FileReply r;
  if (auto type = mediaTypeOf(extensionOf(name)); !type.empty())
    r.head.headers.emplace_back("Content-Type", std::string(type));
  // no-cache lets the browser keep the file but makes it revalidate before each use.
  r.head.headers.emplace_back("Cache-Control", "no-cache");
  // On the 404 returns above, bytes stays empty and the head holds the whole answer.
  r.bytes = *file;
  return r;
}

// For a missing file the bytes are empty and the text body stands alone.
Reply serveFrontend(std::string_view decodedPath) {
  FileReply file = frontendFile(decodedPath);
  file.head.body.append(file.bytes);
  return std::move(file.head);
}

// Reads queue.json whole and returns its top-level array length, so "[1,2,3]" gives 3. A missing
// file and a JSON null give 0, while a byte-order mark, bad JSON or any non-array gives -1.
long long legacyPending(const std::string& dataDir) {
  // The path is UTF-8; a narrow path would be read in the ANSI code page on Windows.
  std::string path = joinPath(dataDir, "queue.json");
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!in) return 0;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return 0;
  // The earlier edition's reader refused a byte-order mark; keep counting the way it did.
  if (startsWith(text, "\xEF\xBB\xBF")) return -1;
  // With exceptions off, bad text, including an empty file, comes back as a discarded value
  // instead of throwing.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return -1;
  if (parsed.is_null()) return 0;
  if (!parsed.is_array()) return -1;
  return static_cast<long long>(parsed.size());
}

// The JSON is built by hand and the count and version are inserted unescaped; for 3 it gives
// {"desktop":true,"legacy_pending":3,...}.
std::string statusDocument(long long legacyPendingCount) {
  return "{\"desktop\":true,\"legacy_pending\":" + std::to_string(legacyPendingCount) +
         ",\"queue_engine\":\"browser-indexeddb\",\"version\":\"" + std::string(kVersion) +
         "\"}\n";
}

// no-store, because the count is reread on every request and can change.
Reply desktopStatus(const HandlerConfig& config) {
  Reply r;
  r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  r.body = statusDocument(legacyPending(config.dataDir()));
  return r;
}

}  // namespace lumora
