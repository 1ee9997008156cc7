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

namespace boost::asio {
class io_context;
}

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

// ownHttp false sends every exchange through the general client, even those a plain-http
// cloud without a proxy would get on the loops' own connections; the tests run both ways.
// Windows has one client only and ignores it.
std::shared_ptr<UpstreamClient> makeUpstreamClient(bool ownHttp = true);
// One exchange, waited for in the calling thread.
UpstreamResult exchange(const std::shared_ptr<UpstreamClient>& client,
                        const UpstreamRequest& request, UpstreamSink& sink);

// Exchanges driven by an event loop. The server keeps one UpstreamLoop per thread that runs an
// io_context; every exchange started on it calls back on that thread only, so a connection and
// its exchange never run at once and need no lock between them.
struct UpstreamLoop;
struct UpstreamCall;  // one exchange under way

std::shared_ptr<UpstreamLoop> makeUpstreamLoop(std::shared_ptr<UpstreamClient> client,
                                               boost::asio::io_context& ioc);
// Ends every exchange still under way and lets go of the loop's sockets and timers, so that
// the io_context can run out of work. Called on the loop's thread.
void closeUpstreamLoop(UpstreamLoop& loop);

// The receiving end of one exchange, called on the loop's thread.
struct UpstreamStream {
  // Once, with the final answer's status and headers, before any body byte.
  std::function<void(int status, const HeaderList& headers)> head;
  // A piece of the body. False when it is not taken now: the exchange pauses and offers the
  // same bytes again after resumeExchange, so a slow browser holds the cloud back instead of
  // making the host buffer the answer.
  std::function<bool(std::string_view bytes)> body;
  // Once, at the end; never after cancelExchange.
  std::function<void(UpstreamResult result)> end;
  // Held with the callbacks, so they can reach what they call back without holding it each.
  std::shared_ptr<void> owner;
};

std::shared_ptr<UpstreamCall> startExchange(UpstreamLoop& loop, UpstreamRequest request,
                                            UpstreamStream stream);
void resumeExchange(UpstreamCall& call);
// The browser has gone: the exchange ends at once, and nothing more is called.
void cancelExchange(UpstreamCall& call);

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
