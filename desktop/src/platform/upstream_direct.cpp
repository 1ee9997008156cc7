#include "upstream_direct.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>

#include "../loop_types.hpp"
#include "../plain_head.hpp"

namespace lumora {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// curl's bound on an answer's head is far below this; nothing the cloud sends comes near.
constexpr std::size_t kHeadLimit = 1 << 20;
// The most a read hands over at once, as curl's buffer does.
constexpr std::size_t kPiece = 64 * 1024;
// A head still not whole after this many bytes is no plain one: the parser takes it over.
constexpr std::size_t kPlainHeadMost = 16 * 1024;
// Kept-alive connections a loop holds for later, and how long one may wait unused: a server
// closes idle connections after a while, and a request sent on one that it has just closed
// must be sent again.
constexpr std::size_t kMostIdle = 256;
constexpr auto kIdleAge = std::chrono::seconds(60);

// The cloud's answer as Beast reads it, with its fields put straight into the list handed on:
// Beast's own field container would keep an ordered index of them, used by nothing here.
class AnswerParser : public http::basic_parser<false> {
 public:
  AnswerParser() { headers.reserve(16); }  // room for a usual answer's fields in one go
  int status = 0;
  HeaderList headers;
  char* room = nullptr;  // where the next body bytes go
  std::size_t left = 0;  // and how many fit there

 private:
  void on_request_impl(http::verb, beast::string_view, beast::string_view, int, error_code&) override {}
  void on_response_impl(int code, beast::string_view, int, error_code&) override { status = code; }
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, error_code&) override {
    headers.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override { return take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  // With no room left the read stops there, and the rest waits in the read buffer.
  std::size_t take(beast::string_view body, error_code& ec) {
    std::size_t n = std::min(body.size(), left);
    if (n > 0) std::memcpy(room, body.data(), n);
    room += n;
    left -= n;
    if (n < body.size()) ec = http::error::need_buffer;
    return n;
  }
};

bool sendsBody(const UpstreamRequest& r) {
  const std::string& m = r.method;
  return !r.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
}

}  // namespace

namespace {

// The origin part of a plain-http address and what follows it.
std::optional<std::pair<std::string_view, std::string_view>> splitHttp(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size() || asciiLower(url.substr(0, scheme.size())) != scheme)
    return std::nullopt;
  url.remove_prefix(scheme.size());
  auto end = std::min(url.find_first_of("/?#"), url.size());
  return std::pair{url.substr(0, end), url.substr(end)};
}

}  // namespace

std::optional<std::string_view> directPath(std::string_view url) {
  auto parts = splitHttp(url);
  if (!parts) return std::nullopt;
  for (unsigned char c : parts->second)
    if (c <= 0x20 || c >= 0x7f || c == '#') return std::nullopt;
  return parts->second;
}

std::optional<DirectTarget> directTarget(std::string_view url) {
  auto parts = splitHttp(url);
  if (!parts) return std::nullopt;
  std::string_view authority = parts->first;
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  DirectTarget t;
  std::string_view host = authority, port;
  bool bracketed = authority.front() == '[';
  if (bracketed) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || port.size() > 5) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  if (!port.empty() && (std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535))
    return std::nullopt;
  t.host = std::string(host);
  t.port = port.empty() ? "80" : std::string(port);
  t.authority = bracketed ? "[" + t.host + "]" : t.host;
  // curl leaves the scheme's own port out of the Host header.
  if (t.port != "80") t.authority += ":" + t.port;
  t.key = t.host + " " + t.port;
  return t;
}

struct DirectPool : std::enable_shared_from_this<DirectPool> {
  explicit DirectPool(net::io_context& i) : ioc(i) {}
  net::io_context& ioc;
  // By host and port; the most recently used at the back.
  std::unordered_map<std::string, std::vector<std::shared_ptr<DirectConn>>> idle;
  std::size_t idleCount = 0;
  std::unordered_map<DirectConn*, std::weak_ptr<DirectConn>> all;
  bool closed = false;

  std::shared_ptr<DirectConn> take(const std::string& key);
  void put(const std::shared_ptr<DirectConn>& conn);
};

struct DirectConn : std::enable_shared_from_this<DirectConn> {
  explicit DirectConn(std::shared_ptr<DirectPool> p)
      : pool(std::move(p)), socket(pool->ioc), timer(pool->ioc), piece(new char[kPiece]) {
    // Beast reads no more than the buffer's free room at a time, 512 bytes when it has none.
    buffer.reserve(kPiece);
  }
  ~DirectConn() { pool->all.erase(this); }

  std::shared_ptr<DirectPool> pool;
  LoopSocket socket;
  std::optional<tcp::resolver> resolver;
  LoopTimer timer;
  std::string key, host, port;
  beast::flat_buffer buffer;
  std::optional<AnswerParser> parser;
  // A plain answer is read without the parser: its head in one pass, its body by its length.
  bool plain = false;
  std::uint64_t bodyLeft = 0;
  PlainHead plainHead;
  HeaderList fields;
  std::unique_ptr<char[]> piece;
  std::string_view held;  // bytes the receiver did not take yet

  // The hop under way; none while the connection waits in the pool.
  std::shared_ptr<DirectReceiver> receiver;
  const UpstreamRequest* request = nullptr;
  std::string head;
  Clock::time_point deadline;
  Clock::time_point idleSince;
  bool reused = false;    // the request went on a connection that served before
  bool answered = false;  // some of the answer has arrived
  bool headSeen = false;
  bool paused = false;
  bool timerSet = false;
  bool timedOut = false;
  bool headOnly = false;

  void begin(const DirectTarget& t, std::string_view path, const UpstreamRequest& r,
             std::shared_ptr<DirectReceiver> rx, Clock::time_point until) {
    receiver = std::move(rx);
    request = &r;
    deadline = until;
    answered = headSeen = paused = timedOut = false;
    headOnly = r.method == "HEAD";
    host = t.host;
    port = t.port;
    head.clear();
    head += r.method;
    head += ' ';
    if (path.empty() || path.front() == '?') head += '/';
    head += path;
    head += " HTTP/1.1\r\nHost: ";
    head += t.authority;
    head += "\r\n";
    for (const auto& [name, value] : r.headers) {
      head += name;
      head += value.empty() ? ":" : ": ";
      head += value;
      head += "\r\n";
    }
    if (!headOnly && sendsBody(r)) {
      head += "Content-Length: ";
      head += std::to_string(r.body.size());
      head += "\r\n";
    }
    head += "\r\n";
    armTimer();
    if (reused) return send();
    connect();
  }

  // Moving a timer costs system calls, so the deadline moves and the timer follows it only
  // when it fires: a later exchange on the connection finds it set for an earlier one.
  void armTimer() {
    if (timerSet) return;
    timerSet = true;
    timer.expires_at(deadline);
    timer.async_wait([self = shared_from_this()](error_code ec) {
      self->timerSet = false;
      if (ec || !self->receiver) return;
      if (Clock::now() < self->deadline) return self->armTimer();
      self->timedOut = true;
      // A hop held back by its receiver has no operation under way to end it.
      if (self->paused) return self->fail(net::error::timed_out);
      if (self->resolver) self->resolver->cancel();
      error_code ignored;
      self->socket.close(ignored);  // the operation under way ends, and with it the hop
    });
  }

  void connect() {
    error_code ec;
    auto address = net::ip::make_address(host, ec);
    if (!ec) {
      tcp::endpoint endpoint(address, static_cast<unsigned short>(std::stoul(port)));
      return socket.async_connect(endpoint, [self = shared_from_this()](error_code ec) {
        self->connected(ec);
      });
    }
    if (!resolver) resolver.emplace(pool->ioc);
    resolver->async_resolve(host, port, [self = shared_from_this()](error_code ec,
                                                                    tcp::resolver::results_type found) {
      if (!self->receiver) return;
      if (ec) return self->fail(ec);
      net::async_connect(self->socket, found,
                         [self](error_code ec, const tcp::endpoint&) { self->connected(ec); });
    });
  }

  void connected(error_code ec) {
    if (!receiver) return;
    if (ec) return fail(ec);
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);  // requests are written at once when there is room
    send();
  }

  void send() {
    std::array<net::const_buffer, 2> bytes{net::buffer(head), net::buffer(request->body)};
    if (headOnly || !sendsBody(*request)) bytes[1] = net::const_buffer();
    // A request that fits in the socket's send buffer needs no completion to come round the
    // loop; an error is left for the asynchronous write to report.
    error_code ec;
    std::size_t total = net::buffer_size(bytes);
    std::size_t n = socket.write_some(bytes, ec);
    if (!ec && n == total) return read();
    if (!ec) {
      std::size_t first = std::min(n, bytes[0].size());
      bytes[0] += first;
      bytes[1] += n - first;
    }
    net::async_write(socket, bytes, [self = shared_from_this()](error_code ec, std::size_t) {
      if (!self->receiver) return;
      if (ec) return self->fail(ec);
      self->read();
    });
  }

  void read() {
    if (plain) return readBody();
    if (!parser) {
      if (!headOnly) return readHead();
      makeParser();
    }
    parser->room = piece.get();
    parser->left = kPiece;
    http::async_read_some(socket, buffer, *parser,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
  }

  void makeParser() {
    parser.emplace();
    parser->header_limit(kHeadLimit);
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The body that came in the same read as the head is taken at once: otherwise a second
    // read would find it in the buffer and have its completion posted round the loop.
    parser->eager(true);
    if (headOnly) parser->skip(true);
  }

  // The head is read as it comes until it is whole. One that is not plain, or that grows past
  // what a plain head needs, goes to the parser with every byte read so far.
  void readHead() {
    if (buffer.size() > 0 && tryPlainHead()) return;
    if (buffer.size() >= kPlainHeadMost) return startParser();
    socket.async_read_some(buffer.prepare(kPiece), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (!self->receiver) return;
      // The parser's own errors, so that the hop ends as it would through the parser.
      if (ec == net::error::eof)
        ec = self->buffer.size() > 0 ? http::error::partial_message : http::error::end_of_stream;
      if (ec) return self->fail(ec);
      self->answered = true;
      self->buffer.commit(n);
      self->readHead();
    });
  }

  // True when the head has been dealt with, either way.
  bool tryPlainHead() {
    if (fields.capacity() == 0) fields.reserve(16);
    auto bytes = buffer.data();
    std::string_view text(static_cast<const char*>(bytes.data()), bytes.size());
    switch (readPlainAnswerHead(text, kHeadLimit, plainHead, fields)) {
      case HeadRead::NeedMore:
        return false;
      case HeadRead::NotPlain:
        startParser();
        return true;
      case HeadRead::Plain:
        break;
    }
    buffer.consume(plainHead.length);
    plain = true;
    bodyLeft = plainHead.contentLength;
    headSeen = true;
    receiver->onHead(plainHead.status, std::move(fields));
    takeBuffered();
    return true;
  }

  void startParser() {
    fields.clear();
    makeParser();
    read();
  }

  // Body bytes that came with the head, or after it in the same read.
  void takeBuffered() {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft, buffer.size()));
    n = std::min(n, kPiece);
    if (n > 0) {
      std::memcpy(piece.get(), buffer.data().data(), n);
      buffer.consume(n);
      bodyLeft -= n;
      if (!offer(std::string_view(piece.get(), n))) return;
    }
    next();
  }

  void readBody() {
    if (buffer.size() > 0) return takeBuffered();
    std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft, kPiece));
    socket.async_read_some(net::buffer(piece.get(), most), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (!self->receiver) return;
      if (ec) return self->fail(ec == net::error::eof ? http::error::partial_message : ec);
      self->bodyLeft -= n;
      if (!self->offer(std::string_view(self->piece.get(), n))) return;
      self->next();
    });
  }

  void onRead(error_code ec) {
    if (!receiver) return;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return fail(ec);
    answered = true;
    if (!headSeen && parser->is_header_done()) {
      int status = parser->status;
      if (status >= 100 && status < 200 && status != 101) {
        parser.reset();  // an interim answer; the final one follows
        return read();
      }
      headSeen = true;
      receiver->onHead(status, std::move(parser->headers));
    }
    std::size_t n = kPiece - parser->left;
    if (n > 0 && !offer(std::string_view(piece.get(), n))) return;
    next();
  }

  bool offer(std::string_view bytes) {
    if (receiver->onBody(bytes)) return true;
    held = bytes;
    paused = true;
    return false;
  }

  void next() {
    if (plain ? bodyLeft > 0 : !parser->is_done()) return read();
    // The answer is whole: the connection can carry another if nothing else came on it.
    bool keepAlive = plain ? !plainHead.close : parser->keep_alive();
    bool reusable = keepAlive && buffer.size() == 0 && !pool->closed;
    parser.reset();
    plain = false;
    auto rx = std::move(receiver);
    request = nullptr;
    if (reusable) pool->put(shared_from_this());
    else close();
    rx->onEnd(true, {});
  }

  void resume() {
    if (!paused || !receiver) return;
    paused = false;
    if (!offer(std::exchange(held, {}))) return;
    next();
  }

  void fail(error_code ec) {
    // A kept-alive connection the server closed as the request went out: the request goes
    // again on a fresh one.
    if (reused && !answered && !timedOut && !pool->closed) {
      reused = false;
      error_code ignored;
      socket.close(ignored);
      buffer.clear();
      parser.reset();
      plain = false;
      return connect();
    }
    auto rx = std::move(receiver);
    request = nullptr;
    close();
    rx->onEnd(false, timedOut ? "timed out" : ec.message());
  }

  void close() {
    receiver.reset();
    request = nullptr;
    error_code ignored;
    socket.close(ignored);
    timer.cancel();
  }
};

std::shared_ptr<DirectConn> DirectPool::take(const std::string& wanted) {
  auto found = idle.find(wanted);
  if (found == idle.end()) return nullptr;
  auto& list = found->second;
  while (!list.empty()) {
    auto conn = std::move(list.back());
    list.pop_back();
    --idleCount;
    if (Clock::now() - conn->idleSince < kIdleAge) return conn;
    conn->close();
  }
  return nullptr;
}

void DirectPool::put(const std::shared_ptr<DirectConn>& conn) {
  if (idleCount >= kMostIdle) return conn->close();
  conn->idleSince = Clock::now();
  conn->reused = true;
  auto& list = idle[conn->key];
  // The least recently used goes once it is too old, so that connections a burst opened do
  // not stay open forever after it.
  if (!list.empty() && conn->idleSince - list.front()->idleSince >= kIdleAge) {
    list.front()->close();
    list.erase(list.begin());
    --idleCount;
  }
  list.push_back(conn);
  ++idleCount;
}

std::shared_ptr<DirectPool> makeDirectPool(net::io_context& ioc) {
  return std::make_shared<DirectPool>(ioc);
}

void closeDirectPool(DirectPool& pool) {
  pool.closed = true;
  for (auto& [key, list] : pool.idle)
    for (auto& conn : list) conn->close();
  pool.idle.clear();
  pool.idleCount = 0;
  std::vector<std::shared_ptr<DirectConn>> busy;
  for (auto& [raw, weak] : pool.all)
    if (auto conn = weak.lock()) busy.push_back(std::move(conn));
  for (auto& conn : busy) conn->close();
}

std::shared_ptr<DirectConn> startDirect(const std::shared_ptr<DirectPool>& pool,
                                        const DirectTarget& target, std::string_view path,
                                        const UpstreamRequest& request,
                                        std::shared_ptr<DirectReceiver> receiver,
                                        Clock::time_point deadline) {
  auto conn = pool->take(target.key);
  if (!conn) {
    conn = std::make_shared<DirectConn>(pool);
    conn->key = target.key;
    pool->all.emplace(conn.get(), conn);
  }
  conn->begin(target, path, request, std::move(receiver), deadline);
  return conn;
}

void resumeDirect(DirectConn& conn) { conn.resume(); }

void cancelDirect(DirectConn& conn) { conn.close(); }

}  // namespace lumora
