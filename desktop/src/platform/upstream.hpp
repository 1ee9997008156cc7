// The HTTP client the pass-through forwards with. One implementation per platform; the rest of
// the host sees only this.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>

#include "../host.hpp"

namespace lumora {

struct UpstreamRequest {
  std::string method;
  std::string url;      // cloud origin followed by the browser's request target, unchanged
  HeaderList headers;   // already filtered; sent as they stand, nothing added
  std::string body;     // sent with a definite length
  std::chrono::milliseconds timeout;  // the whole exchange, body included
};

// The answer is handed over as it arrives. Returning false from any callback abandons the
// exchange: the browser has gone, or can no longer be written to.
struct UpstreamSink {
  // Once, with the final answer's status and headers, before any body byte.
  std::function<bool(int status, const HeaderList& headers)> head;
  std::function<bool(std::string_view bytes)> body;
  // Polled while the exchange waits; false cancels it.
  std::function<bool()> stillWanted;
};

enum class UpstreamEnd {
  Complete,     // the whole answer was handed over
  Unreachable,  // nothing was handed over: no connection, TLS, time-out or redirects failed
  CutShort,     // the head was handed over, then the exchange failed or ran out of time
  Abandoned,    // a sink callback asked to stop
  Invalid,      // the request could not be built (a target the client cannot send)
};

struct UpstreamResult {
  UpstreamEnd end;
  std::string error;  // what went wrong, for the log; empty when Complete
};

struct UpstreamClient;  // one per process, safe for concurrent use

std::shared_ptr<UpstreamClient> makeUpstreamClient();
UpstreamResult exchange(const std::shared_ptr<UpstreamClient>& client,
                        const UpstreamRequest& request, UpstreamSink& sink);

// s with the ASCII capitals in lower case; names in URLs and headers compare so.
std::string asciiLower(std::string_view s);

// The scheme, host and port of an http(s) address: scheme and host in lower case, host without
// brackets, the port written out (the scheme's default when the address gives none).
struct Origin {
  std::string scheme, host, port;
};
std::optional<Origin> originOf(std::string_view url);

// The proxy to use for url, from HTTPS_PROXY / HTTP_PROXY (upper or lower case) and NO_PROXY.
// Empty for none. getenv is passed in so the rule is testable.
std::string proxyFor(std::string_view url,
                     const std::function<std::optional<std::string>(const char*)>& getenv);

// Proxy forms already reported in the log, so that each is reported once.
struct ProxyReports {
  std::mutex m;
  std::set<std::string> seen;
};

// proxyFor, when the client can use a proxy of that scheme (schemes in lower case). Otherwise
// the form is reported in the log, once, without its credentials, and the request goes direct:
// empty.
std::string usableProxyFor(std::string_view url,
                           const std::function<std::optional<std::string>(const char*)>& getenv,
                           std::initializer_list<std::string_view> schemes, ProxyReports& reports);

}  // namespace lumora
