#include "http_server.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <condition_variable>
#include <set>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace lumora::cloud {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

struct Server {
  Service& service;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread acceptThread;

  std::mutex mutex;
  std::condition_variable allClosed;
  bool stopping = false;
  bool stopped = false;
  std::set<std::shared_ptr<net::io_context>> connections;

  explicit Server(Service& s) : service(s) {}
};

namespace {

using Parser = http::request_parser<http::string_body>;

constexpr std::chrono::milliseconds kLingerTimeout{2'000};
constexpr std::size_t kLingerLimit = 4 * 1024 * 1024;

// Runs the connection's own context until its one operation completes. False when the server
// is stopping, in which case the operation is abandoned.
bool runOne(Server& server, net::io_context& ctx, const bool& done) {
  {
    std::lock_guard lock(server.mutex);
    if (server.stopping) return false;
    ctx.restart();
  }
  ctx.run();
  return done;
}

// Takes the reply whole: a list of thousands of rows is megabytes, moved rather than copied.
bool writeReply(beast::tcp_stream& stream, Reply reply, unsigned version, bool keepAlive) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  res.set(http::field::content_type, reply.contentType);
  if (!reply.disposition.empty()) res.set(http::field::content_disposition, reply.disposition);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(keepAlive);
  res.body() = std::move(reply.body);
  res.prepare_payload();
  error_code ec;
  http::write(stream.socket(), res, ec);
  return !ec;
}

Request toRequest(http::request<http::string_body>& req) {
  Request out;
  out.method = std::string(req.method_string());
  std::string_view target = req.target();
  auto queryAt = target.find('?');
  out.path = std::string(target.substr(0, queryAt));
  if (queryAt != std::string_view::npos) out.query = std::string(target.substr(queryAt + 1));
  for (const auto& field : req)
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(req.body());
  return out;
}

void logRequest(Service& service, std::string_view method, std::string_view target, int status,
                std::chrono::steady_clock::time_point started) {
  // The path only: a query may carry anything a caller put there.
  std::string_view path = target.substr(0, target.find('?'));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f", ms);
  service.log(std::string(method) + " " + std::string(path) + " " + std::to_string(status) + " " +
              took + "ms");
}

// After refusing a body that is still on its way, reads and drops what keeps arriving for a
// moment before closing: closing a socket with unread data sends a reset, which can destroy the
// refusal before the client has read it.
void lingeringClose(Server& server, net::io_context& ctx, beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  std::size_t dropped = 0;
  std::array<char, 16 * 1024> scratch;
  stream.expires_after(kLingerTimeout);
  while (!ec && dropped < kLingerLimit) {
    bool done = false;
    std::size_t n = 0;
    stream.async_read_some(net::buffer(scratch), [&](error_code e, std::size_t got) {
      ec = e;
      n = got;
      done = true;
    });
    if (!runOne(server, ctx, done)) break;
    dropped += n;
  }
}

void serveConnection(Server& server, net::io_context& ctx, tcp::socket socket) {
  Service& service = server.service;
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    // The declared length is judged below, once the header is in, so that it gets its own answer.
    // (Not boost::none: Boost 1.74 compares the length against the empty limit and refuses every
    // body.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    bool done = false;
    // Covers the wait for the next request on a kept-alive connection too.
    stream.expires_after(kReadHeaderTimeout);
    http::async_read_header(stream, buffer, parser, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!runOne(server, ctx, done)) break;
    auto started = std::chrono::steady_clock::now();
    if (ec) {
      // end_of_stream: the client closed between requests; timeout: it went quiet. Both are the
      // normal end of a connection. Anything else is a request we cannot read.
      if (ec == http::error::header_limit)
        writeReply(stream, refuse(431, "Cabeçalhos grandes demais."), 11, false);
      else if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
               ec.category() == http::make_error_code(http::error::bad_target).category())
        writeReply(stream, refuse(400, "Requisição malformada."), 11, false);
      break;
    }
    auto& req = parser.get();
    unsigned version = req.version();
    bool keepAlive = req.keep_alive();
    std::string method(req.method_string());
    std::string target(req.target());
    std::optional<Reply> early;
    if (auto length = parser.content_length(); length && *length > service.config.bodyLimit) {
      early = refuse(413, kTooLarge);
    } else if (!parser.is_done()) {
      if (beast::iequals(req[http::field::expect], "100-continue")) {
        error_code wec;
        net::write(stream.socket(), net::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), wec);
        if (wec) break;
      }
      parser.body_limit(service.config.bodyLimit);
      done = false;
      stream.expires_after(kReadBodyTimeout);
      http::async_read(stream, buffer, parser, [&](error_code e, std::size_t) {
        ec = e;
        done = true;
      });
      if (!runOne(server, ctx, done)) break;
      if (ec == http::error::body_limit) early = refuse(413, kTooLarge);
      else if (ec) break;
    }
    stream.expires_never();
    // A refused body is left unread, so the connection cannot carry another request.
    if (early) keepAlive = false;
    Reply reply = early ? *early : handleRequest(service, toRequest(req));
    int status = reply.status;
    bool written = writeReply(stream, std::move(reply), version, keepAlive);
    logRequest(service, method, target, status, started);
    if (early && written) lingeringClose(server, ctx, stream);
    if (!written || !keepAlive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

bool isTemporary(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

void acceptNext(Server& server) {
  auto ctx = std::make_shared<net::io_context>(1);
  server.acceptor.async_accept(*ctx, [&server, ctx](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      server.service.log("Aceitar conexão: " + ec.message());
      if (isTemporary(ec)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      acceptNext(server);
      return;
    }
    {
      std::lock_guard lock(server.mutex);
      if (server.stopping) return;
      server.connections.insert(ctx);
    }
    std::thread([&server, ctx, s = std::move(socket)]() mutable {
      serveConnection(server, *ctx, std::move(s));
      // Notified under the lock: once it is released the server may be gone.
      std::lock_guard lock(server.mutex);
      server.connections.erase(ctx);
      server.allClosed.notify_all();
    }).detach();
    acceptNext(server);
  });
}

void destroyServer(Server* server) {
  if (!server) return;
  stopServer(*server);
  delete server;
}

}  // namespace

StartedServer startServer(Service& service, const std::string& address, unsigned short port) {
  StartedServer out;
  auto* server = new Server(service);
  out.server = std::unique_ptr<Server, void (*)(Server*)>(server, destroyServer);
  error_code ec;
  tcp::endpoint endpoint(net::ip::make_address(address, ec), port);
  if (!ec) server->acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted service bind past connections of the previous one still in TIME_WAIT; a
  // running service keeps the port to itself all the same.
  if (!ec) server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) server->acceptor.bind(endpoint, ec);
  if (!ec) server->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    out.error = address + ":" + std::to_string(port) + ": " + ec.message();
    server->stopped = true;
    return out;
  }
  out.port = server->acceptor.local_endpoint().port();
  acceptNext(*server);
  server->acceptThread = std::thread([server] { server->ioc.run(); });
  return out;
}

void stopServer(Server& server) {
  {
    std::lock_guard lock(server.mutex);
    if (server.stopped) return;
    server.stopped = true;
  }
  net::post(server.ioc, [&server] {
    error_code ignored;
    server.acceptor.close(ignored);
  });
  if (server.acceptThread.joinable()) server.acceptThread.join();
  std::unique_lock lock(server.mutex);
  server.stopping = true;
  for (const auto& ctx : server.connections) ctx->stop();
  server.allClosed.wait(lock, [&] { return server.connections.empty(); });
}

}  // namespace lumora::cloud
