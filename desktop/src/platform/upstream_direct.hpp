// The pass-through's own HTTP/1.1 client, for the one case where curl adds nothing but its cost
// per request: a cloud on plain http that no proxy applies to. Each event loop keeps its own
// kept-alive connections; everything else (https, proxies, HTTP/2) stays with curl. Redirects,
// the time bound and what an ending means are decided by the caller, the same for both.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "upstream.hpp"

namespace lumora {

// Where a plain-http address leads, when this client can take it as it stands: no user
// information in it.
struct DirectTarget {
  std::string host;       // without brackets
  std::string port;
  std::string authority;  // the Host header
  std::string key;        // how the loop's kept-alive connections are told apart
};
std::optional<DirectTarget> directTarget(std::string_view url);
// What follows the origin in url (path and query), when curl would send it byte for byte; the
// empty path is sent as "/".
std::optional<std::string_view> directPath(std::string_view url);

// One hop's receiving end, called on the loop's thread.
struct DirectReceiver {
  // The final answer's head; interim 1xx answers are skipped.
  virtual void onHead(int status, HeaderList headers) = 0;
  // False when the bytes are not taken now: reading stops, and resumeDirect offers them again.
  virtual bool onBody(std::string_view bytes) = 0;
  // Once, at the end of the hop: whole (error empty) or failed.
  virtual void onEnd(bool whole, std::string error) = 0;

 protected:
  ~DirectReceiver() = default;
};

struct DirectPool;
struct DirectConn;

std::shared_ptr<DirectPool> makeDirectPool(boost::asio::io_context& ioc);
// Closes every connection; receivers still waiting hear nothing more.
void closeDirectPool(DirectPool& pool);

// Sends request (kept alive by the receiver until its end) to target with the path directPath
// gave for its address, on a kept-alive connection when there is one. The hop fails with
// "timed out" at deadline.
std::shared_ptr<DirectConn> startDirect(const std::shared_ptr<DirectPool>& pool,
                                        const DirectTarget& target, std::string_view path,
                                        const UpstreamRequest& request,
                                        std::shared_ptr<DirectReceiver> receiver,
                                        std::chrono::steady_clock::time_point deadline);
void resumeDirect(DirectConn& conn);
// The hop ends at once and its connection is closed; the receiver hears nothing more.
void cancelDirect(DirectConn& conn);

}  // namespace lumora
