// Which outgoing proxy a forwarded request takes, from the environment. Both platform clients
// use this one rule so that the host behaves the same everywhere.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log.hpp"
#include "platform/upstream.hpp"

namespace lumora {

namespace {

// Strips only spaces and tabs from both ends; an all-blank piece becomes empty, which proxyFor
// then skips.
std::string trim(std::string_view s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(" \t");
  return std::string(s.substr(begin, end - begin + 1));
}

std::optional<std::uint32_t> parseIPv4(std::string_view s) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    std::uint32_t part = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3)
      part = part * 10 + static_cast<std::uint32_t>(s[i++] - '0');
    if (i == start || part > 255) return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return value;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  auto ip = parseIPv4(host);
  return ip && (*ip >> 24) == 127;
}

// One NO_PROXY entry: "*", an IP, a CIDR block, or a domain ("example.com" and its
// subdomains; ".example.com" or "*.example.com" subdomains only), each with an optional port.
bool excludedBy(std::string entry, const Origin& a) {
  if (entry == "*") return true;
  auto hostIp = parseIPv4(a.host);
  if (auto slash = entry.find('/'); slash != std::string::npos) {
    auto net = parseIPv4(entry.substr(0, slash));
    int bits = -1;
    try {
      bits = std::stoi(entry.substr(slash + 1));
    } catch (...) {
      return false;
    }
    if (!net || !hostIp || bits < 0 || bits > 32) return false;
    // Zero bits is special-cased because shifting a 32-bit value by 32 is undefined; "/0" then
    // matches every IPv4 host.
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*net & mask) == (*hostIp & mask);
  }
  std::string port;
  // A bracketed entry may carry a port after "]:"; an unbracketed one has a port only with exactly
  // one colon, so "::1" stays a bare host.
  if (entry.front() == '[') {
    auto close = entry.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    entry = entry.substr(1, close - 1);
  } else if (auto colon = entry.rfind(':');
             colon != std::string::npos && entry.find(':') == colon) {
    port = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  // An entry with a port matches only that port; a.port already holds the scheme default when the
  // URL named none.
  if (!port.empty() && port != a.port) return false;
  if (entry.starts_with("*.")) entry.erase(0, 1);
  if (entry.starts_with(".")) return a.host.size() > entry.size() && a.host.ends_with(entry);
  if (a.host == entry) return true;
  // A bare domain covers subdomains only at a dot boundary: "example.com" matches "a.example.com",
  // not "badexample.com"; an IP entry matches only itself.
  return !parseIPv4(entry) && a.host.size() > entry.size() && a.host.ends_with("." + entry);
}

}  // namespace

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<Origin> originOf(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Origin a;
  a.scheme = asciiLower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = asciiLower(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      a.port = std::string(authority.substr(close + 2));
  } else {
    auto colon = authority.rfind(':');
    a.host = asciiLower(authority.substr(0, colon));
    if (colon != std::string_view::npos) a.port = std::string(authority.substr(colon + 1));
  }
  if (a.port.empty()) a.port = a.scheme == "https" ? "443" : "80";
  return a;
}

std::string proxyFor(std::string_view url,
                     const std::function<std::optional<std::string>(const char*)>& getenv) {
  // Tries the upper-case name first; a variable set to empty counts as unset.
  auto any = [&](const char* upper, const char* lowerName) -> std::string {
    for (const char* name : {upper, lowerName})
      if (auto v = getenv(name); v && !v->empty()) return *v;
    return {};
  };
  auto a = originOf(url);
  if (!a) return {};
  std::string proxy;
  // Only http and https addresses can get a proxy; any other scheme returns empty, meaning a
  // direct connection.
  if (a->scheme == "https") {
    proxy = any("HTTPS_PROXY", "https_proxy");
  } else if (a->scheme == "http") {
    // Under CGI a client can set the "Proxy:" header, which arrives as HTTP_PROXY.
    if (auto cgi = getenv("REQUEST_METHOD"); !cgi || cgi->empty())
      proxy = any("HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty() || isLoopback(a->host)) return {};
  std::string noProxy = any("NO_PROXY", "no_proxy");
  std::size_t start = 0;
  // Using <= visits the piece after the last comma; an empty NO_PROXY yields one empty piece,
  // which is skipped.
  while (start <= noProxy.size()) {
    auto comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    std::string entry = asciiLower(trim(std::string_view(noProxy).substr(start, comma - start)));
    if (!entry.empty() && excludedBy(entry, *a)) return {};
    start = comma + 1;
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

// Returns the proxy only when its scheme is in schemes; otherwise the request goes direct and the
// address is logged once, with reports.seen guarded by its mutex across threads.
std::string usableProxyFor(std::string_view url,
                           const std::function<std::optional<std::string>(const char*)>& getenv,
                           std::initializer_list<std::string_view> schemes, ProxyReports& reports) {
  std::string proxy = proxyFor(url, getenv);
  if (proxy.empty()) return {};
  auto sep = proxy.find("://");
  std::string scheme = asciiLower(std::string_view(proxy).substr(0, sep));
  if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) return proxy;
  std::string shown = proxy;
  auto authorityEnd = shown.find_first_of("/?#", sep + 3);
  if (auto at = shown.rfind('@', authorityEnd); at != std::string::npos && at > sep)
    shown.erase(sep + 3, at - sep - 2);
  std::lock_guard lock(reports.m);
  if (reports.seen.insert(shown).second)
    logLine("Proxy n\xC3\xA3o suportado, conex\xC3\xA3o direta: " + shown);
  return {};
}

}  // namespace lumora
