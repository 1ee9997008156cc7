/*
 * Resolves a redirect's Location against the address that answered, and builds the request that
 * follows it. splitUrl takes both addresses apart, resolveLocation merges them by RFC 3986
 * reference resolution with removeDotSegments normalising the path, and redirected uses originOf
 * to decide whether credentials travel on.
 */
#include "redirects.hpp"

#include <algorithm>
#include <cctype>

namespace lumora {

namespace {

// An address taken apart as RFC 3986 does: scheme, authority, path, query; no fragment.
struct UrlParts {
  std::string scheme, authority, path, query;
  bool hasScheme = false, hasAuthority = false, hasQuery = false;
};

UrlParts splitUrl(std::string_view s) {
  UrlParts u;
  s = s.substr(0, s.find('#'));
  auto colon = s.find(':');
  // A scheme counts only if a colon comes before any '/' or '?' and the first character is a
  // letter, so "/a:b" stays a relative path.
  if (colon != std::string_view::npos && colon > 0 && s.find_first_of("/?") > colon &&
      (std::isalpha(static_cast<unsigned char>(s[0])) != 0)) {
    u.hasScheme = true;
    u.scheme = asciiLower(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.starts_with("//")) {
    u.hasAuthority = true;
    s.remove_prefix(2);
    auto end = s.find_first_of("/?");
    u.authority = std::string(s.substr(0, end));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  auto q = s.find('?');
  u.path = std::string(s.substr(0, q));
  if (q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = std::string(s.substr(q + 1));
  }
  return u;
}

// Example "/a/b/../c/./d": "/a" and "/b" are copied, "/../" removes "/b", "/./" is skipped, giving
// "/a/c/d".
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) in.remove_prefix(3);
    else if (in.starts_with("./")) in.remove_prefix(2);
    else if (in.starts_with("/./")) in.remove_prefix(2);
    else if (in == "/.") in = "/";
    else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops the last copied segment; with none left, out is emptied, so ".." cannot climb above
      // the root.
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      auto next = in.find('/', 1);
      out += in.substr(0, next);
      in.remove_prefix(next == std::string_view::npos ? in.size() : next);
    }
  }
  return out;
}

bool sameName(std::string_view a, std::string_view b) { return asciiLower(a) == asciiLower(b); }

}  // namespace

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> resolveLocation(std::string_view base, std::string_view location) {
  UrlParts b = splitUrl(base), r = splitUrl(location), t;
  if (r.hasScheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    t.scheme = b.scheme;
    if (r.hasAuthority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
      t.hasQuery = r.hasQuery;
    } else {
      t.authority = b.authority;
      // An empty reference path keeps the base path, and the base query unless the reference
      // brings one: "?y=2" from "/p?x=1" gives "/p?y=2".
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.hasQuery ? r.query : b.query;
        t.hasQuery = r.hasQuery || b.hasQuery;
      } else {
        // A relative path replaces the base's last segment: "../login" from "/app/page" merges to
        // "/app/../login" and resolves to "/login".
        std::string merged = r.path.front() == '/' ? r.path
                             : b.path.empty()     ? "/" + r.path
                                                  : b.path.substr(0, b.path.rfind('/') + 1) + r.path;
        t.path = removeDotSegments(merged);
        t.query = r.query;
        t.hasQuery = r.hasQuery;
      }
    }
  }
  // An address that resolves outside http and https, or has no host, such as "mailto:x", gets
  // nullopt.
  if ((t.scheme != "http" && t.scheme != "https") || t.authority.empty()) return std::nullopt;
  std::string url = t.scheme + "://" + t.authority + (t.path.empty() ? "/" : t.path);
  if (t.hasQuery) url += "?" + t.query;
  return url;
}

UpstreamRequest redirected(const UpstreamRequest& from, int status, std::string url,
                           std::string_view firstUrl) {
  UpstreamRequest next;
  next.method = from.method;
  next.url = std::move(url);
  next.headers = from.headers;
  next.timeout = from.timeout;
  bool becomesGet = (status == 301 || status == 302 || status == 303) && from.method != "GET" &&
                    from.method != "HEAD";
  if (becomesGet) next.method = "GET";
  else next.body = from.body;
  // Headers come from the previous hop, so once stripped they stay stripped even when a later
  // redirect returns to the first origin; an address originOf cannot read strips them too.
  auto to = originOf(next.url), first = originOf(firstUrl);
  if (!to || !first || to->scheme != first->scheme || to->host != first->host ||
      to->port != first->port)
    std::erase_if(next.headers, [](const auto& h) {
      return sameName(h.first, "Authorization") || sameName(h.first, "Cookie");
    });
  return next;
}

}  // namespace lumora
