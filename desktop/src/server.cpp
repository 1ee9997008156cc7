#include "server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "front_door.hpp"
#include "log.hpp"
#include "loop_types.hpp"
#include "pass_through.hpp"

namespace lumora {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Browsers send large cookie headers at times; this matches what common servers accept.
constexpr std::size_t kHeaderLimit = (1u << 20) + 4096;
// A body the host does not need (a refused or local request) is read and dropped up to this
// size so that the connection can go on; beyond it the connection is closed instead.
constexpr std::size_t kDrainLimit = 256 * 1024;
// Answer bytes a connection holds for a browser that reads slower than the cloud sends; beyond
// this the exchange pauses until the browser has taken them.
constexpr std::size_t kRelayRoom = 256 * 1024;
// Threads that run connections: about one per core, as many as there are to keep busy.
constexpr unsigned kMostWorkers = 16;
// How long an exchange runs before the host starts watching for its browser to leave.
constexpr auto kWatchAfter = std::chrono::milliseconds(200);

// The browser's request as Beast reads it. Its request line and fields are kept in text the
// connection reuses from one request to the next: Beast's own field container would allocate
// each field and keep an ordered index of them, used by nothing here.
class RequestParser : public http::basic_parser<true> {
 public:
  struct Field {
    http::field name;
    std::size_t at, nameSize, valueSize;  // the name at at in text, the value right after it
  };
  RequestParser(std::string& t, std::vector<Field>& f) : text(t), fields(f) {
    text.clear();
    fields.clear();
  }

  http::verb method = http::verb::unknown;
  unsigned version = 11;
  std::string body;

  std::string_view methodString() const { return piece(0, methodSize); }
  std::string_view target() const { return piece(methodSize, targetSize); }
  const std::vector<Field>& all() const { return fields; }
  std::string_view name(const Field& f) const { return piece(f.at, f.nameSize); }
  std::string_view value(const Field& f) const { return piece(f.at + f.nameSize, f.valueSize); }
  std::size_t count(http::field wanted) const {
    return std::count_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == wanted; });
  }
  // The first value of a field; empty when the request has none.
  std::string_view first(http::field wanted) const {
    for (const Field& f : fields)
      if (f.name == wanted) return value(f);
    return {};
  }

 private:
  std::string& text;
  std::vector<Field>& fields;
  std::size_t methodSize = 0, targetSize = 0;

  std::string_view piece(std::size_t at, std::size_t n) const { return std::string_view(text).substr(at, n); }

  void on_request_impl(http::verb m, beast::string_view ms, beast::string_view t, int v, error_code&) override {
    method = m;
    version = static_cast<unsigned>(v);
    methodSize = ms.size();
    targetSize = t.size();
    text.append(ms.data(), ms.size()).append(t.data(), t.size());
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field f, beast::string_view n, beast::string_view v, error_code&) override {
    fields.push_back({f, text.size(), n.size(), v.size()});
    text.append(n.data(), n.size()).append(v.data(), v.size());
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    // A declared length over the route's limit is refused before the body is read.
    if (length) body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view bytes, error_code&) override {
    body.append(bytes.data(), bytes.size());
    return bytes.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view bytes, error_code&) override {
    body.append(bytes.data(), bytes.size());
    return bytes.size();
  }
  void on_finish_impl(error_code&) override {}
};

struct Session;

// One thread with its own io_context: the connections given to it and their exchanges with the
// cloud run there from start to end, so nothing of a connection is ever touched by two threads.
struct Worker {
  net::io_context* ioc = nullptr;
  std::unique_ptr<net::io_context> owned;  // every worker's but the first, which is serve's
  std::shared_ptr<UpstreamLoop> upstream;
  std::atomic<int> connections{0};
  std::array<char, 64 * 1024> dropped;  // where bytes read only to be dropped go
  // Exchanges whose browser is not watched yet. Most end long before a browser could leave,
  // and a watch costs system calls to set up and to take down; the ones still running when
  // the timer comes round are watched from then on.
  std::vector<std::pair<std::weak_ptr<Session>, unsigned>> unwatched;
  std::optional<LoopTimer> sweep;
  // Keeps the loop running between connections, until serving ends.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  std::thread thread;
};

void watchLater(Worker& worker, const std::shared_ptr<Session>& session);

// The connections being served, so that the end of serving can reach them and wait for them.
struct Live {
  std::mutex m;
  std::map<Session*, std::weak_ptr<Session>> open;
  bool stopping = false;
  bool finished = false;
  std::function<void()> finish;  // once, when serving stops and the last connection has gone

  void finishIfDone(std::unique_lock<std::mutex>& lock) {
    if (!stopping || finished || !open.empty()) return;
    finished = true;
    lock.unlock();
    finish();
  }
};

// Appends an answer's head to out, where it is written from.
void appendHead(std::string& out, int status, const HeaderList& headers, unsigned version,
                bool keepAlive, std::string_view framing) {
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  char digits[16];
  auto [end, err] = std::to_chars(digits, digits + sizeof digits, status);
  out.append(digits, end);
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
}

std::string headText(int status, const HeaderList& headers, unsigned version, bool keepAlive,
                     std::string_view framing) {
  std::string out;
  appendHead(out, status, headers, version, keepAlive, framing);
  return out;
}

bool bodyless(int status, bool headOnly) {
  return headOnly || status == 204 || status == 304 || (status >= 100 && status < 200);
}

// tail: more of the body, after r.body, that the caller writes itself.
std::string replyText(const Reply& r, unsigned version, bool keepAlive, bool headOnly,
                      std::string_view tail = {}) {
  std::string framing;
  if (!bodyless(r.status, false))
    framing = "Content-Length: " + std::to_string(r.body.size() + tail.size()) + "\r\n";
  std::string out = headText(r.status, r.headers, version, keepAlive, framing);
  if (!bodyless(r.status, headOnly)) out += r.body;
  return out;
}

Reply offlineReply() {
  Reply r;
  r.status = 503;
  r.headers = {{"Content-Type", "application/json"},
               {"Cache-Control", "no-store"},
               {"X-Lumora-Offline", "1"}};
  r.body.assign(kOfflineBody);
  return r;
}

void appendChunk(std::string& out, std::string_view bytes) {
  char hex[24];
  auto [end, err] = std::to_chars(hex, hex + sizeof hex, bytes.size(), 16);
  out.append(hex, end);
  out += "\r\n";
  out += bytes;
  out += "\r\n";
}

// One browser connection, from its first byte to its close. Every step is an asynchronous
// operation on the worker's io_context; whichever step is under way holds the session.
struct Session : std::enable_shared_from_this<Session> {
  Session(LoopSocket s, Worker& w, const HostContext& h, Live& l)
      : socket(std::move(s)), worker(w), host(h), live(l), timer(*w.ioc), lingerTimer(*w.ioc) {}
  ~Session() {
    --worker.connections;
    std::unique_lock lock(live.m);
    live.open.erase(this);
    live.finishIfDone(lock);
  }

  LoopSocket socket;
  Worker& worker;
  const HostContext& host;
  Live& live;
  beast::flat_buffer buffer;
  std::string requestText;  // the parser's, kept from one request to the next
  std::vector<RequestParser::Field> requestFields;
  std::optional<RequestParser> parser;
  HeaderViews incoming;  // the request's fields as handed on, its room kept for the next

  // The header deadline. Moving a timer costs system calls, so each request only moves the
  // deadline, and the timer, when it fires early, sets itself again for the deadline of now.
  LoopTimer timer;
  Clock::time_point headerDeadline;
  bool awaitingHeader = false;
  bool timerSet = false;
  bool timedOut = false;

  // The request being answered.
  unsigned version = 11;
  bool keepAlive = false;
  bool headOnly = false;

  // Bytes on their way to the browser: one write at a time, the rest waits behind it. A file's
  // bytes go straight from where they lie in the executable, after pending.
  std::string writing, pending;
  std::string_view fixedTail;
  bool writeBusy = false;
  bool broken = false;  // a write failed: the browser is gone
  std::function<void(bool written)> afterFlush;

  // The cloud's answer being relayed.
  std::shared_ptr<UpstreamCall> call;
  int status = 0;
  HeaderList headers;
  std::optional<std::uint64_t> declared;  // the cloud's Content-Length, when it gave one
  bool headWritten = false;
  bool chunked = false;
  bool waitingForRoom = false;
  bool watching = false;
  char peeked = 0;
  unsigned watchGen = 0;
  unsigned exchanges = 0;  // tells this connection's exchanges apart

  LoopTimer lingerTimer;
  Clock::time_point lingerUntil;

  void start() {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);  // a write is tried at once; one that finds no room waits
    // Beast reads at most the buffer's free room at a time, 512 bytes when it has none: give a
    // 16 MiB upload room for 64 KiB reads.
    buffer.reserve(64 * 1024);
    readNext();
  }

  // ---- requests ----

  void readNext() {
    stopWatching();
    parser.reset();
    parser.emplace(requestText, requestFields);
    parser->header_limit(kHeaderLimit);
    // Limits depend on the route, known only once the header is in. (An empty optional would
    // compare below every declared length in this Beast version, so use the maximum.)
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The only deadline the server keeps: the header of each request, the wait for the next
    // one on a kept-alive connection included.
    awaitingHeader = true;
    headerDeadline = Clock::now() + host.config.readHeaderTimeout;
    if (!timerSet) setTimer();
    http::async_read_header(socket, buffer, *parser,
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              self->onHeader(ec);
                            });
  }

  void setTimer() {
    timerSet = true;
    timer.expires_at(headerDeadline);
    timer.async_wait([self = shared_from_this()](error_code ec) {
      self->timerSet = false;
      if (ec || !self->awaitingHeader) return;
      if (Clock::now() < self->headerDeadline) {
        self->setTimer();
        return;
      }
      self->timedOut = true;
      error_code ignored;
      self->socket.cancel(ignored);
    });
  }

  void onHeader(error_code ec) {
    awaitingHeader = false;
    if (ec) {
      if (timedOut) return finish();
      if (ec == http::error::header_limit)
        return send(replyText(textReply(431, "Request Header Fields Too Large"), 11, false, false),
                    false);
      if (ec.category() == make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message)
        return send(replyText(textReply(400, "Bad Request"), 11, false, false), false);
      return finish();
    }
    try {
      handleRequest();
    } catch (const std::exception& e) {
      // Whatever fails while serving one connection ends that connection only.
      logLine("Conex\xC3\xA3o encerrada: " + std::string(e.what()));
      finish();
    }
  }

  // One request whose header has been read.
  void handleRequest() {
    const RequestParser& req = *parser;
    version = req.version;
    keepAlive = req.keep_alive();
    headOnly = req.method == http::verb::head;

    // Framing or addressing that two readers could take two ways (a proxy in front, the host
    // behind) is refused, and the connection closed: a body length that one reads from
    // Content-Length and the other from the transfer coding lets the rest of the bytes pass for
    // a request of their own. Only a final chunked coding frames a request body, and never
    // together with a length.
    bool codings = req.count(http::field::transfer_encoding) > 0;
    if ((codings && (!parser->chunked() || req.count(http::field::content_length) > 0)) ||
        req.count(http::field::host) > 1) {
      keepAlive = false;
      return answer(textReply(400, "Bad Request"));
    }

    std::string_view target = req.target();
    std::string_view hostName = req.first(http::field::host);
    // An absolute target names the host itself and wins over the Host header.
    for (std::string_view scheme : {"http://", "https://"}) {
      if (target.size() < scheme.size() || !beast::iequals(target.substr(0, scheme.size()), scheme))
        continue;
      std::string_view rest = target.substr(scheme.size());
      auto slash = rest.find_first_of("/?");
      hostName = rest.substr(0, slash);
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

    if (auto refusal = guard(hostName, req.first(http::field::origin), host.config)) return answer(*refusal);
    if (path->empty() || path->front() != '/') {
      keepAlive = false;
      return answer(textReply(400, "Bad Request"));
    }

    Routing routing = chooseRoute(*path, rawQuery);
    switch (routing.route) {
      case Route::Redirect:
        return answer(routing.redirect);
      case Route::Status:
        return answer(desktopStatus(host.config));
      case Route::Frontend:
      {
        FileReply file = frontendFile(*path);
        return answer(file.head, file.bytes);
      }
      case Route::PassThrough:
        return passThrough(target);
    }
  }

  // A complete answer, its body followed by tail (bytes that live as long as the program). What
  // is left of the request's body is read and dropped first, so that the connection can carry
  // the next request.
  void answer(const Reply& r, std::string_view tail = {}) {
    if (!keepAlive || parser->is_done()) return sendWhole(r, tail, keepAlive);
    if (auto length = parser->content_length(); length && *length > kDrainLimit) {
      keepAlive = false;
      return sendWhole(r, tail, false);
    }
    parser->body_limit(kDrainLimit);
    http::async_read(socket, buffer, *parser,
                     [self = shared_from_this(), r, tail](error_code ec, std::size_t) {
                       self->sendWhole(r, tail, !ec);
                     });
  }

  void sendWhole(const Reply& r, std::string_view tail, bool carryOn) {
    std::string text = replyText(r, version, carryOn, headOnly, tail);
    if (!bodyless(r.status, headOnly)) fixedTail = tail;
    send(std::move(text), carryOn);
  }

  // Writes bytes, then reads the next request or ends the connection.
  void send(std::string bytes, bool carryOn) {
    pending += bytes;
    // Whoever called holds the session until the flush is over: the caller itself when the
    // bytes go at once, the write under way otherwise.
    flushThen([this, carryOn](bool written) {
      if (written && carryOn) readNext();
      else finish();
    });
  }

  // ---- writing ----

  void flushThen(std::function<void(bool)> next) {
    afterFlush = std::move(next);
    write();
  }

  void write() {
    if (writeBusy) return;
    if (broken || (pending.empty() && fixedTail.empty())) {
      if (broken) {
        pending.clear();
        fixedTail = {};
      }
      if (afterFlush) std::exchange(afterFlush, nullptr)(!broken);
      return;
    }
    writeBusy = true;
    std::swap(writing, pending);
    std::array<net::const_buffer, 2> bytes{net::buffer(writing), net::buffer(fixedTail)};
    fixedTail = {};
#ifndef _WIN32
    // Most answers fit in the socket's send buffer: written at once, they need no completion
    // to come round the loop. An error is left for the asynchronous write to report.
    error_code ec;
    std::size_t total = net::buffer_size(bytes);
    std::size_t n = socket.write_some(bytes, ec);
    if (!ec && n == total) return wrote({});
    if (!ec) {
      std::size_t first = std::min(n, bytes[0].size());
      bytes[0] += first;
      bytes[1] += n - first;
    }
#endif
    net::async_write(socket, bytes,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->wrote(ec); });
  }

  void wrote(error_code ec) {
    writeBusy = false;
    writing.clear();
    if (ec) {
      broken = true;
      pending.clear();
      if (call) return abandon();
    }
    if (waitingForRoom && call && pending.size() < kRelayRoom) {
      waitingForRoom = false;
      resumeExchange(*call);  // may hand over more bytes at once
    }
    write();
  }

  // ---- the pass-through ----

  // The target is a view into the request's own text, which stays until the next request.
  void passThrough(std::string_view target) {
    const HandlerConfig& config = host.config;
    if (auto length = parser->content_length(); length && *length > config.bodyLimit) return tooLarge();
    if (parser->is_done()) return forward(target);
    if (version != 10 && beast::iequals(parser->first(http::field::expect), "100-continue"))
      pending += "HTTP/1.1 100 Continue\r\n\r\n";
    write();
    parser->body_limit(config.bodyLimit);
    http::async_read(socket, buffer, *parser,
                     [self = shared_from_this(), target](error_code ec, std::size_t) {
                       if (ec || self->broken) return self->tooLarge();
                       self->forward(target);
                     });
  }

  void tooLarge() {
    keepAlive = false;
    send(replyText(textReply(413, "Request too large"), version, false, false), false);
  }

  void forward(std::string_view target) {
    RequestParser& req = *parser;
    incoming.clear();
    for (const auto& field : req.all()) incoming.emplace_back(req.name(field), req.value(field));
    UpstreamRequest up = buildUpstreamRequest(std::string(req.methodString()), target, incoming,
                                              std::move(req.body), host.config);
    status = 0;
    declared.reset();
    headWritten = chunked = waitingForRoom = false;
    UpstreamStream stream;
    auto self = shared_from_this();
    // A bare pointer fits in the callback itself, where a shared one would be allocated for
    // each of the three; the stream's owner keeps the session for all of them.
    stream.owner = self;
    stream.head = [this](int s, const HeaderList& h) { takeHead(s, h); };
    stream.body = [this](std::string_view bytes) { return relayBody(bytes); };
    stream.end = [this](UpstreamResult result) { relayEnd(std::move(result)); };
    call = startExchange(*worker.upstream, std::move(up), std::move(stream));
    ++exchanges;
    watchLater(worker, self);
  }

  // A browser that closes its connection has given up on the answer: the exchange stops. Bytes
  // of a next request mean it is still there.
  void watchBrowser() {
    if (watching || !call) return;
    watching = true;
#ifdef _WIN32
    socket.async_wait(tcp::socket::wait_read, [self = shared_from_this(), g = watchGen](error_code ec) {
      if (g != self->watchGen) return;
      self->watching = false;
      if (!self->call || ec == net::error::operation_aborted) return;
      if (ec || !self->browserStillThere()) self->abandon();
    });
#else
    // A peek takes nothing from what the next request will read. Unlike a wait, a read costs
    // the reactor no system call to set up, and it sees the end as the end of stream.
    socket.async_receive(net::buffer(&peeked, 1), tcp::socket::message_peek,
                         [self = shared_from_this(), g = watchGen](error_code ec, std::size_t n) {
                           if (g != self->watchGen) return;
                           self->watching = false;
                           if (!self->call || ec == net::error::operation_aborted) return;
                           if (ec || n == 0) self->abandon();
                         });
#endif
  }

  // A peek still waiting when the exchange is over goes before any other read: at the end of
  // stream it would take the one event the end brings (a peek that reads nothing counts as the
  // socket drained), and the read queued behind it would wait for an event that never comes.
  // Called with no write under way, which a cancel would end too.
  void stopWatching() {
#ifndef _WIN32
    if (!watching) return;
    watching = false;
    ++watchGen;  // the cancelled peek's news is for nobody
    error_code ignored;
    socket.cancel(ignored);
#endif
  }

  // A closed or reset socket reads as end of stream or an error, an open one as "would block"
  // (or as the bytes of a next request).
  bool browserStillThere() {
    error_code ec;
    socket.non_blocking(true, ec);
    char byte;
    std::size_t n = socket.receive(net::buffer(&byte, 1), tcp::socket::message_peek, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) return true;
    return !ec && n > 0;
  }

  void abandon() {
    if (!call) return;
    cancelExchange(*call);
    call.reset();
    flushThen([self = shared_from_this()](bool) { self->finish(); });
  }

  void takeHead(int s, const HeaderList& upstream) {
    status = s;
    answerHeaders(headers, upstream);
    for (const auto& [name, value] : upstream) {
      if (name.size() != 14 || !beast::iequals(name, "Content-Length")) continue;
      std::uint64_t n = 0;
      auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (err == std::errc() && end == value.data() + value.size()) declared = n;
    }
  }

  // The cloud's answer as it arrives: the head once, then the body, never held whole.
  bool relayBody(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (broken) {
      // Not from inside the exchange's own call: it ends once this returns.
      net::post(*worker.ioc, [self = shared_from_this()] { self->abandon(); });
      return false;
    }
    if (pending.size() >= kRelayRoom) {
      waitingForRoom = true;
      return false;
    }
    if (!headWritten) {
      headWritten = true;
      // A whole answer in the first piece goes out with its length in one write.
      if (declared && *declared == bytes.size()) {
        char framing[48] = "Content-Length: ";
        auto [end, err] = std::to_chars(framing + 16, framing + sizeof framing - 2, bytes.size());
        *end++ = '\r';
        *end++ = '\n';
        appendHead(pending, status, headers, version, keepAlive, std::string_view(framing, end));
        pending += bytes;
        write();
        return true;
      }
      chunked = version != 10;
      if (!chunked) keepAlive = false;  // HTTP/1.0 ends the body by closing
      appendHead(pending, status, headers, version, keepAlive,
                 chunked ? "Transfer-Encoding: chunked\r\n" : "");
    }
    if (chunked) appendChunk(pending, bytes);
    else pending += bytes;
    write();
    return true;
  }

  void relayEnd(UpstreamResult result) {
    call.reset();
    switch (result.end) {
      case UpstreamEnd::Complete:
        return relayFinish();
      case UpstreamEnd::Unreachable:
        return send(replyText(offlineReply(), version, keepAlive, headOnly), keepAlive);
      case UpstreamEnd::Invalid:
        return send(replyText(textReply(400, "Invalid request"), version, keepAlive, false), keepAlive);
      case UpstreamEnd::CutShort:
        // The exchange failed after the head arrived. The browser must see a broken answer,
        // not a short one that looks whole, so the body is never terminated.
        if (!headWritten) {
          headWritten = true;
          pending += headText(status, headers, version, false,
                              version == 10 ? "" : "Transfer-Encoding: chunked\r\n");
        }
        return flushThen([self = shared_from_this()](bool) { self->finish(); });
      case UpstreamEnd::Abandoned:
        return flushThen([self = shared_from_this()](bool) { self->finish(); });
    }
  }

  // The answer ended normally: finish the framing.
  void relayFinish() {
    if (!headWritten) {
      headWritten = true;
      std::string framing = bodyless(status, headOnly) ? "" : "Content-Length: 0\r\n";
      return send(headText(status, headers, version, keepAlive, framing), keepAlive);
    }
    send(chunked ? "0\r\n\r\n" : "", keepAlive);
  }

  // ---- the end ----

  // Closing a socket with unread bytes makes the system reset the connection, and a reset can
  // destroy the last answer before the browser reads it (a 413 while the body is still
  // coming). So read and drop what still arrives, for a short while, before closing.
  void finish() {
    stopWatching();
    error_code ignored;
    timer.cancel(ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    lingerUntil = Clock::now() + std::chrono::seconds(5);
    linger();
  }

  void linger() {
    auto wait = std::min<Clock::duration>(lingerUntil - Clock::now(), std::chrono::milliseconds(500));
    lingerTimer.expires_after(wait);
    lingerTimer.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      error_code ignored;
      self->socket.cancel(ignored);
    });
    socket.async_read_some(net::buffer(worker.dropped),
                           [self = shared_from_this()](error_code ec, std::size_t) {
                             error_code ignored;
                             self->lingerTimer.cancel(ignored);
                             if (!ec && Clock::now() < self->lingerUntil) return self->linger();
                             self->socket.close(ignored);
                           });
  }

  // Serving ends: idle kept-alive connections would otherwise wait out their header deadline;
  // answers being written still finish.
  void stopReading() {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_receive, ignored);
    if (awaitingHeader) socket.cancel(ignored);
  }
};

void watchLater(Worker& worker, const std::shared_ptr<Session>& session) {
  worker.unwatched.emplace_back(session, session->exchanges);
  if (worker.unwatched.size() > 1) return;  // the timer is set
  worker.sweep->expires_after(kWatchAfter);
  worker.sweep->async_wait([&worker](error_code ec) {
    if (ec) return;
    auto due = std::move(worker.unwatched);
    worker.unwatched.clear();
    for (auto& [weak, exchange] : due)
      if (auto s = weak.lock(); s && s->call && s->exchanges == exchange) s->watchBrowser();
  });
}

// A connection that cannot be served: a 503 that closes it, sent from the accept loop itself.
// The request is read and dropped for a moment, so that closing does not reset the connection
// before the browser has read the answer; the browser closes first.
void refuseConnection(LoopSocket& socket) {
  error_code ignored;
  Reply r = textReply(503, "Service Unavailable");
  std::string answer = replyText(r, 11, false, false);
  net::write(socket, net::buffer(answer), ignored);  // a new socket's send buffer takes it whole
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  auto until = Clock::now() + std::chrono::milliseconds(250);
  std::array<char, 4096> sink;
  socket.non_blocking(true, ignored);
  while (Clock::now() < until) {
    error_code ec;
    socket.read_some(net::buffer(sink), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (ec) break;
  }
  socket.close(ignored);
}

bool isTemporary(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

bool outOfDescriptors(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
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

// A descriptor held in reserve: when the process has none left, letting this one go makes room
// to take the waiting connection and refuse it, instead of leaving it in the queue unanswered.
struct SpareDescriptor {
#ifndef _WIN32
  int fd = -1;
  SpareDescriptor() { take(); }
  ~SpareDescriptor() { release(); }
  void take() {
    if (fd < 0) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  bool release() {
    if (fd < 0) return false;
    ::close(fd);
    fd = -1;
    return true;
  }
#else
  void take() {}
  bool release() { return false; }
#endif
};

struct Acceptor {
  Acceptor(tcp::acceptor& a, std::shared_ptr<const HostContext> h,
           std::vector<std::unique_ptr<Worker>>& w, Live& l, net::io_context& ioc)
      : acceptor(a), host(std::move(h)), workers(w), live(l), backoffTimer(ioc) {}
  tcp::acceptor& acceptor;
  std::shared_ptr<const HostContext> host;
  std::vector<std::unique_ptr<Worker>>& workers;
  Live& live;
  net::steady_timer backoffTimer;
  std::chrono::milliseconds backoff{0};
  bool refusing = false;  // the latest connection could not be served
  SpareDescriptor spare;
  error_code result;

  Worker& leastBusy() {
    Worker* best = workers.front().get();
    for (auto& w : workers)
      if (w->connections.load() < best->connections.load()) best = w.get();
    return *best;
  }

  Worker& moveToLeastBusy(Worker& current, [[maybe_unused]] LoopSocket& socket) {
#ifdef _WIN32
    return current;
#else
    Worker& best = leastBusy();
    if (&best == &current) return current;
    error_code ec;
    auto protocol = acceptor.local_endpoint(ec).protocol();
    if (ec) return current;
    LoopSocket::native_handle_type fd = socket.release(ec);
    if (ec) return current;
    LoopSocket moved(*best.ioc);
    if (moved.assign(protocol, fd, ec)) {
      ::close(fd);
      return current;  // closed: the session's first read ends it
    }
    socket = std::move(moved);
    return best;
#endif
  }

  void refuseWaiting() {
#ifndef _WIN32
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    LoopSocket waiting(*workers.front()->ioc);
    error_code ec;
    if (waiting.assign(acceptor.local_endpoint(ec).protocol(), fd, ec)) {
      ::close(fd);
      return;
    }
    refuseConnection(waiting);
#endif
  }

  void refuse(const std::string& why) {
    // Logged once until a connection is served again, or a long shortage would fill the log.
    if (!refusing) logLine("Conex\xC3\xA3o n\xC3\xA3o atendida: " + why);
    refusing = true;
  }

  // A connection goes to the worker with the fewest, chosen once it has come: requests in a row
  // on fresh connections then share one worker, and with it one pooled connection to the
  // cloud. (Windows cannot move a socket to another context: there the choice is made before,
  // and its client pools connections for the whole process anyway.)
  void next() {
#ifdef _WIN32
    Worker& chosen = leastBusy();
#else
    Worker& chosen = *workers.front();
#endif
    // Taken back before every accept, not only after a refusal: the descriptor a refusal frees
    // can go to another thread first, and a host without its spare would leave the connections
    // beyond the limit waiting in the queue, unanswered, until some other one ends.
    spare.take();
    acceptor.async_accept(*chosen.ioc, [this, &chosen](error_code ec, LoopSocket socket) {
      if (ec && lostBeforeAccept(ec)) return next();
      if (ec && outOfDescriptors(ec) && spare.release()) {
        // Room for one: the waiting connection is answered and closed, the spare taken back.
        refuse(ec.message());
        refuseWaiting();
        return next();
      }
      if (ec) {
        if (ec != net::error::operation_aborted && isTemporary(ec)) {
          backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                             std::chrono::milliseconds(1000));
          backoffTimer.expires_after(backoff);
          backoffTimer.async_wait([this](error_code) { next(); });
          return;
        }
        result = ec;
        // The sessions are let go of only with the lock released: a session's worker can stop
        // and drop it before the loop here has let go of its copy, and the last owner's
        // release ends the session, which takes the lock itself.
        std::vector<std::shared_ptr<Session>> sessions;
        {
          std::lock_guard lock(live.m);
          live.stopping = true;
          for (auto& [raw, weak] : live.open)
            if (auto s = weak.lock()) sessions.push_back(std::move(s));
        }
        for (auto& s : sessions) net::post(*s->worker.ioc, [s] { s->stopReading(); });
        sessions.clear();
        std::unique_lock lock(live.m);
        live.finishIfDone(lock);
        return;
      }
      backoff = std::chrono::milliseconds(0);
      Worker& worker = moveToLeastBusy(chosen, socket);
      try {
        auto session = std::make_shared<Session>(std::move(socket), worker, *host, live);
        ++worker.connections;
        {
          std::lock_guard lock(live.m);
          live.open.emplace(session.get(), session);
        }
        net::post(*worker.ioc, [session] { session->start(); });
        refusing = false;
      } catch (const std::exception& e) {
        // Out of memory: this connection is refused, the host serves on.
        refuse(e.what());
        if (socket.is_open()) refuseConnection(socket);
      }
      next();
    });
  }
};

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
  unsigned wanted = std::clamp(std::thread::hardware_concurrency(), 1u, kMostWorkers);
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned i = 0; i < wanted; ++i) {
    auto w = std::make_unique<Worker>();
    if (i == 0) {
      w->ioc = &ioc;
    } else {
      w->owned = std::make_unique<net::io_context>(1);
      w->ioc = w->owned.get();
    }
    w->upstream = makeUpstreamLoop(host->client, *w->ioc);
    w->sweep.emplace(*w->ioc);
    w->guard.emplace(w->ioc->get_executor());
    if (w->owned) {
      try {
        w->thread = std::thread([ioc = w->ioc] { ioc->run(); });
      } catch (const std::exception&) {
        // Fewer threads than cores still serve: the worker without one is left out.
        w->guard.reset();
        w->upstream.reset();
        continue;
      }
    }
    workers.push_back(std::move(w));
  }

  Live live;
  live.finish = [&] {
    // Every connection has ended: each worker lets go of its exchanges and runs out of work.
    for (auto& w : workers)
      net::post(*w->ioc, [w = w.get()] {
        closeUpstreamLoop(*w->upstream);
        w->guard.reset();
      });
  };
  Acceptor accepting(acceptor, host, workers, live, ioc);
  accepting.next();
  ioc.run();
  for (auto& w : workers)
    if (w->thread.joinable()) w->thread.join();
  workers.clear();
  return accepting.result;
}

}  // namespace lumora
