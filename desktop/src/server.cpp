#include "server.hpp"

#include <array>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/write.hpp>
#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#endif
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "front_door.hpp"
#include "log.hpp"
#include "pass_through.hpp"

namespace lumora {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Browsers send large cookie headers at times; this matches what common servers accept.
constexpr std::size_t kHeaderLimit = (1u << 20) + 4096;
// A body the host does not need (a refused or local request) is read and dropped up to this
// size so that the connection can go on; beyond it the connection is closed instead.
constexpr std::size_t kDrainLimit = 256 * 1024;

using Parser = http::request_parser<http::string_body>;

struct Connection {
  tcp::socket socket;  // blocking; only the header read has a deadline (HeaderReader)
  beast::flat_buffer buffer;
  const HostContext& host;
};

// Waits until the socket has bytes (or news of its end) to read, at most until the deadline.
bool waitReadable(tcp::socket& socket, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) return false;
#ifdef _WIN32
  WSAPOLLFD p{socket.native_handle(), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, static_cast<int>(left.count()) + 1) > 0;
#else
  pollfd p{socket.native_handle(), POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, static_cast<int>(left.count()) + 1)) < 0 && errno == EINTR) {
  }
  return r > 0;
#endif
}

// The socket as a synchronous read stream that gives up at a deadline. Waiting in poll and
// then reading costs two system calls a request; an io_context with a timer took five.
struct HeaderReader {
  tcp::socket& socket;
  std::chrono::steady_clock::time_point deadline;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    if (!waitReadable(socket, deadline)) {
      ec = beast::error::timeout;
      return 0;
    }
    return socket.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

std::string headText(int status, const HeaderList& headers, unsigned version, bool keepAlive,
                     std::string_view framing) {
  std::string out = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += http::obsolete_reason(static_cast<http::status>(status));
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (!framing.empty()) out += framing;
  if (version == 10 && keepAlive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keepAlive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

bool bodyless(int status, bool headOnly) {
  return headOnly || status == 204 || status == 304 || (status >= 100 && status < 200);
}

bool writeAll(Connection& c, std::string_view head, std::string_view body = {}) {
  error_code ec;
  std::array<net::const_buffer, 2> parts{net::buffer(head.data(), head.size()),
                                         net::buffer(body.data(), body.size())};
  net::write(c.socket, parts, ec);
  return !ec;
}

bool writeReply(Connection& c, const Reply& r, unsigned version, bool keepAlive, bool headOnly) {
  std::string framing;
  if (!bodyless(r.status, false)) framing = "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  std::string head = headText(r.status, r.headers, version, keepAlive, framing);
  return writeAll(c, head, bodyless(r.status, headOnly) ? std::string_view{} : r.body);
}

// Reads and drops what is left of a body the host does not use. False when the connection
// cannot carry another request.
bool drainBody(Connection& c, Parser& parser) {
  if (parser.is_done()) return true;
  if (auto length = parser.content_length(); length && *length > kDrainLimit) return false;
  parser.body_limit(kDrainLimit);
  error_code ec;
  http::read(c.socket, c.buffer, parser, ec);
  return !ec;
}

// Whether the browser is still connected: a closed or reset socket reads as end of stream
// or an error, an open one as "would block" (or as the bytes of a next request).
bool browserStillThere(Connection& c) {
  auto& socket = c.socket;
  error_code ec;
  socket.non_blocking(true, ec);
  char byte;
  std::size_t n = socket.receive(net::buffer(&byte, 1), tcp::socket::message_peek, ec);
  error_code ignored;
  socket.non_blocking(false, ignored);
  if (ec == net::error::would_block || ec == net::error::try_again) return true;
  return !ec && n > 0;
}

// Relays the cloud's answer to the browser as it arrives: the head once, then the body in
// chunks through curl's fixed buffer, never held whole.
struct Relay {
  Connection& c;
  unsigned version;
  bool keepAlive;
  bool headOnly;
  int status = 0;
  HeaderList headers;
  std::optional<std::uint64_t> declared;  // the cloud's Content-Length, when it gave one
  bool headWritten = false;
  bool chunked = false;

  void takeHead(int s, const HeaderList& upstream) {
    status = s;
    headers = answerHeaders(upstream);
    for (const auto& [name, value] : upstream) {
      if (name.size() != 14 || !beast::iequals(name, "Content-Length")) continue;
      std::uint64_t n = 0;
      auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (err == std::errc() && end == value.data() + value.size()) declared = n;
    }
  }

  std::string chunkPrefix(std::size_t size) {
    char hex[24];
    auto [end, err] = std::to_chars(hex, hex + sizeof hex, size, 16);
    return std::string(hex, end) + "\r\n";
  }

  bool body(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (!headWritten) {
      headWritten = true;
      // A whole answer in the first piece goes out with its length in one write.
      if (declared && *declared == bytes.size()) {
        std::string framing = "Content-Length: " + std::to_string(bytes.size()) + "\r\n";
        return writeAll(c, headText(status, headers, version, keepAlive, framing), bytes);
      }
      chunked = version != 10;
      if (!chunked) keepAlive = false;  // HTTP/1.0 ends the body by closing
      std::string head = headText(status, headers, version, keepAlive,
                                  chunked ? "Transfer-Encoding: chunked\r\n" : "");
      if (!chunked) return writeAll(c, head, bytes);
      head += chunkPrefix(bytes.size());
      std::array<net::const_buffer, 3> parts{net::buffer(head), net::buffer(bytes.data(), bytes.size()),
                                             net::buffer("\r\n", 2)};
      error_code ec;
      net::write(c.socket, parts, ec);
      return !ec;
    }
    if (!chunked) return writeAll(c, bytes);
    std::string prefix = chunkPrefix(bytes.size());
    std::array<net::const_buffer, 3> parts{net::buffer(prefix), net::buffer(bytes.data(), bytes.size()),
                                           net::buffer("\r\n", 2)};
    error_code ec;
    net::write(c.socket, parts, ec);
    return !ec;
  }

  // The answer ended normally: finish the framing. False when the connection must close.
  bool finish() {
    if (!headWritten) {
      headWritten = true;
      std::string framing = bodyless(status, headOnly) ? "" : "Content-Length: 0\r\n";
      return writeAll(c, headText(status, headers, version, keepAlive, framing)) && keepAlive;
    }
    if (chunked) return writeAll(c, "0\r\n\r\n") && keepAlive;
    return keepAlive;
  }

  // The exchange failed after the head arrived. The browser must see a broken answer, not a
  // short one that looks whole, so the body is never terminated.
  void cut() {
    if (headWritten) return;
    headWritten = true;
    writeAll(c, headText(status, headers, version, false,
                         version == 10 ? "" : "Transfer-Encoding: chunked\r\n"));
  }
};

Reply offlineReply() {
  Reply r;
  r.status = 503;
  r.headers = {{"Content-Type", "application/json"},
               {"Cache-Control", "no-store"},
               {"X-Lumora-Offline", "1"}};
  r.body.assign(kOfflineBody);
  return r;
}

bool passThrough(Connection& c, Parser& parser, std::string_view target) {
  const HandlerConfig& config = c.host.config;
  auto& req = parser.get();
  unsigned version = req.version();
  bool keepAlive = req.keep_alive();
  auto tooLarge = [&] {
    writeReply(c, textReply(413, "Request too large"), version, false, false);
    return false;
  };
  if (auto length = parser.content_length(); length && *length > config.bodyLimit) return tooLarge();
  if (!parser.is_done()) {
    if (beast::iequals(req[http::field::expect], "100-continue") &&
        !writeAll(c, version == 10 ? "" : "HTTP/1.1 100 Continue\r\n\r\n"))
      return false;
    parser.body_limit(config.bodyLimit);
    error_code ec;
    http::read(c.socket, c.buffer, parser, ec);
    if (ec) return tooLarge();
  }

  HeaderList incoming;
  for (const auto& field : req)
    incoming.emplace_back(std::string(field.name_string()), std::string(field.value()));
  UpstreamRequest up = buildUpstreamRequest(std::string(req.method_string()), target, incoming,
                                            std::move(req.body()), config);

  Relay relay{c, version, keepAlive, req.method() == http::verb::head, 0, {}, {}};
  UpstreamSink sink;
  sink.head = [&](int status, const HeaderList& headers) {
    relay.takeHead(status, headers);
    return true;
  };
  sink.body = [&](std::string_view bytes) { return relay.body(bytes); };
  sink.stillWanted = [&] { return browserStillThere(c); };

  UpstreamResult result = exchange(c.host.client, up, sink);
  switch (result.end) {
    case UpstreamEnd::Complete:
      return relay.finish();
    case UpstreamEnd::Unreachable:
      return writeReply(c, offlineReply(), version, keepAlive, relay.headOnly) && keepAlive;
    case UpstreamEnd::Invalid:
      return writeReply(c, textReply(400, "Invalid request"), version, keepAlive, false) &&
             keepAlive;
    case UpstreamEnd::CutShort:
      relay.cut();
      return false;
    case UpstreamEnd::Abandoned:
      return false;
  }
  return false;
}

// One request whose header has been read. Returns whether the connection carries on.
bool handleRequest(Connection& c, Parser& parser) {
  auto& req = parser.get();
  unsigned version = req.version();
  bool keepAlive = req.keep_alive();
  bool headOnly = req.method() == http::verb::head;
  auto answer = [&](const Reply& r) {
    bool carryOn = keepAlive && drainBody(c, parser);
    return writeReply(c, r, version, carryOn, headOnly) && carryOn;
  };

  // Framing or addressing that two readers could take two ways (a proxy in front, the host
  // behind) is refused, and the connection closed: a body length that one reads from
  // Content-Length and the other from the transfer coding lets the rest of the bytes pass for a
  // request of their own. Only a final chunked coding frames a request body, and never together
  // with a length.
  bool codings = req.count(http::field::transfer_encoding) > 0;
  if ((codings && (!parser.chunked() || req.count(http::field::content_length) > 0)) ||
      req.count(http::field::host) > 1) {
    keepAlive = false;
    return answer(textReply(400, "Bad Request"));
  }

  std::string_view target = req.target();
  std::string_view host = req[http::field::host];
  // An absolute target names the host itself and wins over the Host header.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() || !beast::iequals(target.substr(0, scheme.size()), scheme))
      continue;
    std::string_view rest = target.substr(scheme.size());
    auto slash = rest.find_first_of("/?");
    host = rest.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    break;
  }
  auto queryAt = target.find('?');
  std::string_view rawPath = target.substr(0, queryAt);
  std::string_view rawQuery =
      queryAt == std::string_view::npos ? std::string_view{} : target.substr(queryAt + 1);
  auto path = decodePath(rawPath);
  if (!path) {
    keepAlive = false;
    return answer(textReply(400, "Bad Request"));
  }

  if (auto refusal = guard(host, req[http::field::origin], c.host.config)) return answer(*refusal);
  if (path->empty() || path->front() != '/') {
    keepAlive = false;
    return answer(textReply(400, "Bad Request"));
  }

  Routing routing = chooseRoute(*path, rawQuery);
  switch (routing.route) {
    case Route::Redirect:
      return answer(routing.redirect);
    case Route::Status:
      return answer(desktopStatus(c.host.config));
    case Route::Frontend:
      return answer(serveFrontend(*path));
    case Route::PassThrough:
      return passThrough(c, parser, target);
  }
  return false;
}

// Closing a socket with unread bytes makes the system reset the connection, and a reset can
// destroy the last answer before the browser reads it (a 413 while the body is still coming).
// So read and drop what still arrives, for a short while, before closing.
void lingerAndClose(Connection& c) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  static thread_local std::array<char, 64 * 1024> sink;
  error_code ec;
  while (!ec) {
    auto deadline = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    if (!waitReadable(c.socket, deadline)) break;
    c.socket.read_some(net::buffer(sink), ec);
  }
  error_code ignored;
  c.socket.close(ignored);
}

void serveRequests(Connection& c) {
  const HostContext& host = c.host;
  for (;;) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    // Limits depend on the route, known only once the header is in. (An empty optional
    // would compare below every declared length in this Beast version, so use the maximum.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The only deadline the server keeps: the header of each request, the wait for the next
    // one on a kept-alive connection included.
    error_code ec;
    HeaderReader reader{c.socket, std::chrono::steady_clock::now() + host.config.readHeaderTimeout};
    http::read_header(reader, c.buffer, parser, ec);
    if (ec) {
      if (ec == http::error::header_limit)
        writeReply(c, textReply(431, "Request Header Fields Too Large"), 11, false, false);
      else if (ec.category() == make_error_code(http::error::bad_target).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message)
        writeReply(c, textReply(400, "Bad Request"), 11, false, false);
      break;
    }
    if (!handleRequest(c, parser)) break;
  }
}

void serveConnection(tcp::socket socket, const HostContext& host,
                     const std::function<void()>& beforeClose) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  Connection c{std::move(socket), {}, host};
  // Beast reads at most the buffer's free room at a time, 512 bytes when it has none: give a
  // 16 MiB upload room for 64 KiB reads.
  c.buffer.reserve(64 * 1024);
  try {
    serveRequests(c);
  } catch (const std::exception& e) {
    // Whatever fails while serving one connection ends that connection only.
    logLine("Conex\xC3\xA3o encerrada: " + std::string(e.what()));
  }
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Once closed, the descriptor's number can be reused by another connection at once.
  beforeClose();
  lingerAndClose(c);
}

// A connection that cannot be served (no thread for it): a 503 that closes it, sent from the
// accept loop itself. The request is read and dropped for a moment, so that closing does not
// reset the connection before the browser has read the answer; the browser closes first.
void refuseConnection(tcp::socket& socket) {
  error_code ignored;
  Reply r = textReply(503, "Service Unavailable");
  std::string head = headText(r.status, r.headers, 11, false,
                              "Content-Length: " + std::to_string(r.body.size()) + "\r\n");
  std::array<net::const_buffer, 2> parts{net::buffer(head), net::buffer(r.body)};
  net::write(socket, parts, ignored);  // a new socket's send buffer takes it whole at once
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  std::array<char, 4096> sink;
  error_code ec;
  while (!ec && waitReadable(socket, until)) socket.read_some(net::buffer(sink), ec);
  socket.close(ignored);
}

#ifdef _WIN32
constexpr int kShutdownReceive = SD_RECEIVE;
#else
constexpr int kShutdownReceive = SHUT_RD;
#endif

struct LiveConnections {
  std::mutex m;
  std::condition_variable idle;
  std::set<tcp::socket::native_handle_type> open;  // not yet closed
  int running = 0;                                 // threads not yet ended
};

bool isTemporary(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

// A connection that went away (a browser's reset) while it waited in the listener's queue: the
// listener is fine, the next connection is taken at once. Windows reports it as
// ERROR_NETNAME_DELETED, which Asio retries by itself; wine reports ERROR_UNEXP_NET_ERR, which
// would otherwise end the accept loop.
bool lostBeforeAccept(const error_code& ec) {
  if (ec == net::error::connection_aborted || ec == net::error::connection_reset) return true;
#ifdef _WIN32
  if (ec.category() == boost::system::system_category() &&
      (ec.value() == ERROR_UNEXP_NET_ERR || ec.value() == ERROR_NETNAME_DELETED))
    return true;
#endif
  return false;
}

}  // namespace

error_code openListener(tcp::acceptor& acceptor, const char* address, unsigned short port) {
  error_code ec;
  tcp::endpoint endpoint(net::ip::make_address(address, ec), port);
  if (ec) return ec;
  if (acceptor.open(endpoint.protocol(), ec)) return ec;
#ifndef _WIN32
  // Programs the host starts (the app window) must not inherit the listener: one that outlives
  // the host would keep the port taken with nobody answering on it.
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  // On POSIX this only lets a restarted host bind past old TIME_WAIT connections; a running
  // host still holds the port exclusively. On Windows the same option would let a second
  // instance steal the port, so it is left off there.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (acceptor.bind(endpoint, ec)) return ec;
  if (acceptor.listen(net::socket_base::max_listen_connections, ec)) return ec;
  return {};
}

error_code serve(net::io_context& ioc, tcp::acceptor& acceptor,
                 std::shared_ptr<const HostContext> host) {
  error_code result;
  auto backoff = std::chrono::milliseconds(0);
  bool refusing = false;  // the latest connection could not be served
  // Connection threads use the io_context's socket service until their socket is closed, so
  // serve does not return while one still runs: whoever destroys the io_context afterwards
  // would pull it from under them.
  LiveConnections live;
  // Connection sockets are used with blocking calls only, but asio registers every socket with
  // its context's reactor, and the accept loop's reactor would then wake on each request that
  // arrives on any connection. They belong to a context nobody runs instead.
  net::io_context parked;
  std::function<void()> acceptNext = [&] {
    acceptor.async_accept(parked, [&](error_code ec, tcp::socket socket) {
      if (ec && lostBeforeAccept(ec)) {
        acceptNext();
        return;
      }
      if (ec) {
        if (ec != net::error::operation_aborted && isTemporary(ec)) {
          backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                             std::chrono::milliseconds(1000));
          std::this_thread::sleep_for(backoff);
          acceptNext();
          return;
        }
        result = ec;
        return;
      }
      backoff = std::chrono::milliseconds(0);
      auto handle = socket.native_handle();
      bool counted = false;
      // The socket stays here until its thread runs, so that a connection without one can
      // still be answered.
      auto owned = std::make_shared<tcp::socket>(std::move(socket));
      try {
        {
          std::lock_guard lock(live.m);
          live.open.insert(handle);
          ++live.running;
          counted = true;
        }
        std::thread([host, &live, handle, owned] {
          serveConnection(std::move(*owned), *host, [&live, handle] {
            std::lock_guard lock(live.m);
            live.open.erase(handle);
          });
          std::lock_guard lock(live.m);
          if (--live.running == 0) live.idle.notify_all();
        }).detach();
        refusing = false;
      } catch (const std::exception& e) {
        // Out of threads or memory: this connection is refused, the host serves on. Logged
        // once until a connection is served again, or a long shortage would fill the log.
        if (counted) {
          std::lock_guard lock(live.m);
          live.open.erase(handle);
          --live.running;
        }
        if (!refusing) logLine("Conex\xC3\xA3o n\xC3\xA3o atendida: " + std::string(e.what()));
        refusing = true;
        refuseConnection(*owned);
      }
      acceptNext();
    });
  };
  acceptNext();
  ioc.run();
  std::unique_lock lock(live.m);
  // Idle kept-alive connections would otherwise wait out their header deadline; answers
  // being written still finish.
  for (auto handle : live.open) ::shutdown(handle, kShutdownReceive);
  live.idle.wait(lock, [&] { return live.running == 0; });
  return result;
}

}  // namespace lumora
