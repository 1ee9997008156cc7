// The pass-through's HTTP client on POSIX systems: libcurl, run inside the server's event loop.
// Each loop has a multi handle whose sockets and timer are handed to Asio
// (CURLMOPT_SOCKETFUNCTION, CURLMOPT_TIMERFUNCTION, curl_multi_socket_action), so one thread
// serves many exchanges and waits for all of them at once. The multi handle keeps the loop's
// connections to the cloud; one share handle for the process keeps DNS answers and TLS
// sessions for every loop. A cloud on plain http that no proxy applies to is reached by the
// loop's own HTTP/1.1 client instead (upstream_direct.hpp): there curl's cost per request
// buys nothing. Redirects, the time bound and the meaning of each ending are decided here,
// the same whichever client carried a hop.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "../redirects.hpp"
#include "upstream.hpp"
#include "upstream_direct.hpp"

namespace lumora {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

struct UpstreamClient {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ProxyReports proxyReports;
  bool ownHttp = true;
  ~UpstreamClient() { curl_share_cleanup(share); }
};

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<UpstreamClient*>(user)->locks[data].lock();
}
void unlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<UpstreamClient*>(user)->locks[data].unlock();
}

// One of curl's sockets as the loop watches it: a duplicate of curl's descriptor, so that Asio
// can wait on it while curl keeps reading, writing and closing its own.
// The sockets of connections to the cloud are opened by the loop itself
// (CURLOPT_OPENSOCKETFUNCTION) and watched as they are, from the connection's first request to
// its close (CURLOPT_CLOSESOCKETFUNCTION), whatever exchanges ride it between. Any other
// descriptor curl wants watched (a resolver's) is watched through a duplicate while it wants.
struct Watch {
  Watch(net::io_context& ioc, curl_socket_t s, bool own)
      : fd(s), owned(own), descriptor(ioc, own ? s : ::fcntl(s, F_DUPFD_CLOEXEC, 0)) {}
  curl_socket_t fd;
  bool owned;
  net::posix::stream_descriptor descriptor;
  int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
  bool reading = false, writing = false, gone = false;
};

// Collects one answer's header block; curl hands over every block it sees (interim 1xx
// answers, redirects, a proxy's CONNECT answer), so a status line starts a fresh one.
struct Exchange {
  int status = 0;
  HeaderList headers;
  bool blockComplete = false;
  std::optional<std::string> location;
  bool redirect = false;  // the block is a redirect the exchange follows: no answer of its own
  bool headDelivered = false;
};

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.first.size() == name.size() && curl_strnequal(h.first.data(), name.data(), name.size()))
      return true;
  return false;
}

}  // namespace

// How requests to one origin go out. The environment the proxy comes from does not change
// while the host runs, so it is read once per origin instead of once per request.
struct Way {
  std::string origin;  // the address up to its path, as written
  std::string proxy;   // empty for none
  std::optional<DirectTarget> direct;  // set when the loop's own client takes the origin
};

struct UpstreamLoop : std::enable_shared_from_this<UpstreamLoop> {
  UpstreamLoop(std::shared_ptr<UpstreamClient> c, net::io_context& i)
      : client(std::move(c)), ioc(i), timer(i) {}
  ~UpstreamLoop() { close(); }

  std::shared_ptr<UpstreamClient> client;
  net::io_context& ioc;
  CURLM* multi = nullptr;
  net::steady_timer timer;
  bool timerSet = false;
  bool soonPosted = false;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
  std::unordered_set<curl_socket_t> opened;  // connection sockets the loop opened for curl
  std::unordered_map<CURL*, std::shared_ptr<UpstreamCall>> running;
  std::vector<CURL*> idle;  // easy handles not in use
  std::shared_ptr<DirectPool> direct;
  std::vector<Way> ways;  // the origins seen lately, for wayTo
  void act(curl_socket_t s, int events);
  void collect();
  void close();
};

namespace {
struct HopEnd {
  bool ok = false;
  bool invalid = false;  // the request could not be built
  std::string error;
};
void settle(UpstreamLoop& loop, const std::shared_ptr<UpstreamCall>& call, HopEnd end);
}  // namespace

struct UpstreamCall : std::enable_shared_from_this<UpstreamCall>, DirectReceiver {
  UpstreamLoop* loop = nullptr;
  UpstreamStream stream;
  UpstreamRequest request;   // as the browser asked
  UpstreamRequest followed;  // the request after the latest redirect
  const UpstreamRequest* hop = &request;
  int redirects = 0;
  Clock::time_point deadline;
  CURL* h = nullptr;
  curl_slist* list = nullptr;
  std::shared_ptr<DirectConn> conn;  // the hop under way on the loop's own client
  Exchange ex;
  bool paused = false;
  bool over = false;

  void deliverHead() {
    ex.headDelivered = true;
    stream.head(ex.status, ex.headers);
  }

  // A piece of the body of the hop under way, from either client.
  bool takeBody(std::string_view bytes) {
    if (ex.redirect) return true;  // read and dropped, so the connection can go on
    if (!ex.headDelivered) deliverHead();
    if (!stream.body(bytes)) {
      paused = true;
      return false;
    }
    return true;
  }

  void onHead(int status, HeaderList headers) override {
    ex.status = status;
    ex.headers = std::move(headers);
    ex.blockComplete = true;
    for (const auto& [name, value] : ex.headers)
      if (name.size() == 8 && asciiLower(name) == "location") ex.location = value;
    ex.redirect = isRedirect(status) && ex.location;
  }
  bool onBody(std::string_view bytes) override { return takeBody(bytes); }
  void onEnd(bool whole, std::string error) override {
    conn.reset();  // back in the pool, or closed
    settle(*loop, shared_from_this(), {whole, false, std::move(error)});
  }
};

namespace {

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address);
int onCloseSocket(void* user, curl_socket_t fd);

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& ex = static_cast<UpstreamCall*>(user)->ex;
  std::string_view line(data, size * count);
  std::string_view content = trimOws(line);
  if (line.starts_with("HTTP/")) {
    ex.headers.clear();
    ex.blockComplete = false;
    ex.location.reset();
    ex.redirect = false;
    auto space = line.find(' ');
    ex.status = space == std::string_view::npos ? 0 : std::atoi(line.data() + space + 1);
  } else if (content.empty()) {
    ex.blockComplete = true;
    ex.redirect = isRedirect(ex.status) && ex.location;
  } else if (auto colon = content.find(':'); colon != std::string_view::npos) {
    std::string_view name = content.substr(0, colon);
    ex.headers.emplace_back(std::string(name), std::string(trimOws(content.substr(colon + 1))));
    if (name.size() == 8 && curl_strnequal(name.data(), "location", 8))
      ex.location = ex.headers.back().second;
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* call = static_cast<UpstreamCall*>(user);
  // When refused, curl keeps these bytes and offers them again once resumed.
  return call->takeBody(std::string_view(data, size * count)) ? size * count : CURL_WRITEFUNC_PAUSE;
}

// One request of an exchange on h, without following redirects: those are followed by the
// exchange itself, by the same rules on every platform.
void configure(UpstreamClient& client, UpstreamCall& call, std::chrono::milliseconds timeout,
               const std::string& proxy) {
  CURL* h = call.h;
  const UpstreamRequest& request = *call.hop;
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_SHARE, client.share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The target is passed on as the browser wrote it; curl must not squash "/../" itself.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(timeout.count())));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
  // Set even when empty: an empty proxy stops curl from applying its own environment rules.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  const std::string& m = request.method;
  bool sendsBody = !request.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
  if (m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // curl adds headers of its own unless told not to; the cloud must get the browser's only.
  curl_slist_free_all(call.list);
  call.list = nullptr;
  for (const auto& [name, value] : request.headers)
    call.list = curl_slist_append(call.list, (name + (value.empty() ? ";" : ": " + value)).c_str());
  for (const char* own : {"Accept", "Expect", "Content-Type"})
    if (!hasHeader(request.headers, own))
      call.list = curl_slist_append(call.list, (std::string(own) + ":").c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, call.list);

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &call);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &call);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, call.loop);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, call.loop);
}

const Way& wayTo(UpstreamLoop& loop, const std::string& url) {
  auto sep = url.find("://");
  std::string_view origin = url;
  if (sep != std::string::npos) origin = origin.substr(0, url.find_first_of("/?#", sep + 3));
  for (const Way& way : loop.ways)
    if (way.origin == origin) return way;
  // Redirects can lead anywhere: only the latest few origins are kept.
  if (loop.ways.size() >= 8) loop.ways.erase(loop.ways.begin());
  auto getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  Way way;
  way.origin = std::string(origin);
  way.proxy = usableProxyFor(url, getenv,
                             {"http", "https", "socks4", "socks4a", "socks5", "socks5h"},
                             loop.client->proxyReports);
  if (loop.client->ownHttp && way.proxy.empty()) way.direct = directTarget(url);
  loop.ways.push_back(std::move(way));
  return loop.ways.back();
}

// Sends the exchange's current hop. False when the time is up before it could start.
bool launch(UpstreamLoop& loop, const std::shared_ptr<UpstreamCall>& call) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(call->deadline - Clock::now());
  if (left.count() <= 0) return false;
  call->ex = Exchange{};
  const std::string& url = call->hop->url;
  const Way& way = wayTo(loop, url);
  if (way.direct) {
    if (auto path = directPath(url)) {
      call->conn = startDirect(loop.direct, *way.direct, *path, *call->hop, call, call->deadline);
      return true;
    }
  }
  const std::string& proxy = way.proxy;
  if (loop.idle.empty()) {
    call->h = curl_easy_init();
  } else {
    call->h = loop.idle.back();
    loop.idle.pop_back();
  }
  configure(*loop.client, *call, left, proxy);
  loop.running.emplace(call->h, call);
  curl_multi_add_handle(loop.multi, call->h);
  return true;
}

// Lets go of the hop's connection or easy handle. Never from inside one of curl's callbacks.
void release(UpstreamLoop& loop, UpstreamCall& call) {
  if (call.conn) {
    // Still under way only when the exchange is cancelled: the connection cannot carry another.
    cancelDirect(*call.conn);
    call.conn.reset();
  }
  if (!call.h) return;
  curl_multi_remove_handle(loop.multi, call.h);
  curl_easy_setopt(call.h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(call.list);
  call.list = nullptr;
  loop.idle.push_back(call.h);
  loop.running.erase(call.h);  // may let go of the call: the caller holds it
  call.h = nullptr;
}

void finish(UpstreamCall& call, UpstreamResult result) {
  if (call.over) return;
  call.over = true;
  call.stream.end(std::move(result));
}

// What a finished hop means: another hop after a redirect, or the exchange's end.
void settle(UpstreamLoop& loop, const std::shared_ptr<UpstreamCall>& call, HopEnd end) {
  Exchange ex = std::move(call->ex);
  release(loop, *call);
  if (call->over) return;
  if (end.ok && ex.redirect) {
    if (call->redirects == kMaxRedirects)
      return finish(*call, {UpstreamEnd::Unreachable,
                            "stopped after " + std::to_string(kMaxRedirects) + " redirects"});
    auto next = resolveLocation(call->hop->url, *ex.location);
    if (!next) return finish(*call, {UpstreamEnd::Invalid, "redirect to " + *ex.location});
    UpstreamRequest after = redirected(*call->hop, ex.status, std::move(*next), call->request.url);
    call->followed = std::move(after);
    call->hop = &call->followed;
    ++call->redirects;
    if (!launch(loop, call)) finish(*call, {UpstreamEnd::Unreachable, "timed out"});
    return;
  }
  if (end.ok) {
    if (!ex.headDelivered) {
      call->ex = ex;
      call->deliverHead();
    }
    return finish(*call, {UpstreamEnd::Complete, {}});
  }
  std::string& error = end.error;
  if (end.invalid) return finish(*call, {UpstreamEnd::Invalid, error});
  if (ex.headDelivered) return finish(*call, {UpstreamEnd::CutShort, error});
  // The final answer's head arrived but its body did not: the browser gets the head, then the
  // cut. A redirect that was about to be followed is no answer at all.
  if (ex.blockComplete && ex.status >= 200 && !ex.redirect) {
    call->ex = ex;
    call->deliverHead();
    return finish(*call, {UpstreamEnd::CutShort, error});
  }
  finish(*call, {UpstreamEnd::Unreachable, error});
}

void armWatch(UpstreamLoop& loop, const std::shared_ptr<Watch>& w);

void onReady(UpstreamLoop& loop, const std::shared_ptr<Watch>& w, bool read,
             boost::system::error_code ec) {
  (read ? w->reading : w->writing) = false;
  if (w->gone || ec == net::error::operation_aborted) return;
  loop.act(w->fd, ec ? CURL_CSELECT_ERR : read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
  if (!w->gone) armWatch(loop, w);
}

void armWatch(UpstreamLoop& loop, const std::shared_ptr<Watch>& w) {
  auto self = loop.shared_from_this();
  if ((w->wanted & CURL_POLL_IN) && !w->reading) {
    w->reading = true;
    w->descriptor.async_wait(net::posix::descriptor_base::wait_read,
                             [self, w](boost::system::error_code ec) { onReady(*self, w, true, ec); });
  }
  if ((w->wanted & CURL_POLL_OUT) && !w->writing) {
    w->writing = true;
    w->descriptor.async_wait(net::posix::descriptor_base::wait_write,
                             [self, w](boost::system::error_code ec) { onReady(*self, w, false, ec); });
  }
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& loop = *static_cast<UpstreamLoop*>(user);
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  loop.opened.insert(fd);
  return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) {
  auto& loop = *static_cast<UpstreamLoop*>(user);
  loop.opened.erase(fd);
  auto found = loop.watches.find(fd);
  if (found == loop.watches.end() || !found->second->owned) return ::close(fd);
  auto w = found->second;
  loop.watches.erase(found);
  w->gone = true;
  boost::system::error_code ec;
  w->descriptor.close(ec);  // curl's socket itself
  return ec ? -1 : 0;
}

int onSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
  auto& loop = *static_cast<UpstreamLoop*>(user);
  auto found = loop.watches.find(s);
  if (what == CURL_POLL_REMOVE) {
    if (found == loop.watches.end()) return 0;
    if (found->second->owned) {
      // Idle between exchanges; the watch stays until the socket closes.
      found->second->wanted = 0;
      return 0;
    }
    auto w = found->second;
    loop.watches.erase(found);
    w->gone = true;
    boost::system::error_code ignored;
    w->descriptor.close(ignored);  // the duplicate only; curl closes its own
    return 0;
  }
  if (found == loop.watches.end()) {
    try {
      found = loop.watches.emplace(s, std::make_shared<Watch>(loop.ioc, s, loop.opened.count(s) > 0)).first;
    } catch (const std::exception&) {
      return -1;  // out of descriptors: curl ends this exchange with an error
    }
  }
  found->second->wanted = what;
  // A wait for a direction curl no longer wants ends harmlessly: the handler acts for it
  // only while it is wanted, and curl ignores news it did not ask for.
  armWatch(loop, found->second);
  return 0;
}

// curl moves its timer several times an exchange. Moving an Asio timer costs system calls, so
// the timer only moves earlier: one that fires before curl's time has come costs a look that
// finds nothing due, after which curl sets its time again. "At once" needs no timer at all.
int onTimer(CURLM*, long ms, void* user) {
  auto& loop = *static_cast<UpstreamLoop*>(user);
  if (ms < 0) return 0;
  if (ms == 0) {
    if (loop.soonPosted) return 0;
    loop.soonPosted = true;
    net::post(loop.ioc, [self = loop.shared_from_this()] {
      self->soonPosted = false;
      self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  auto when = Clock::now() + std::chrono::milliseconds(ms);
  if (loop.timerSet && loop.timer.expiry() <= when) return 0;
  loop.timerSet = true;
  loop.timer.expires_at(when);
  loop.timer.async_wait([self = loop.shared_from_this()](boost::system::error_code ec) {
    if (ec) return;
    self->timerSet = false;
    self->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

}  // namespace

void UpstreamLoop::act(curl_socket_t s, int events) {
  if (!multi) return;
  int stillRunning = 0;
  curl_multi_socket_action(multi, s, events, &stillRunning);
  collect();
}

void UpstreamLoop::collect() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto found = running.find(msg->easy_handle);
    if (found == running.end()) continue;
    std::shared_ptr<UpstreamCall> call = found->second;
    CURLcode rc = msg->data.result;
    settle(*this, call,
           {rc == CURLE_OK, rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL,
            curl_easy_strerror(rc)});
  }
}

void UpstreamLoop::close() {
  if (!multi) return;
  closeDirectPool(*direct);
  while (!running.empty()) {
    std::shared_ptr<UpstreamCall> call = running.begin()->second;
    release(*this, *call);
    call->over = true;
  }
  curl_multi_cleanup(multi);  // removes every socket it still watched
  multi = nullptr;
  for (auto& [fd, w] : watches) {
    w->gone = true;
    boost::system::error_code ignored;
    w->descriptor.close(ignored);
  }
  watches.clear();
  timer.cancel();
  for (CURL* h : idle) curl_easy_cleanup(h);
  idle.clear();
}

std::shared_ptr<UpstreamClient> makeUpstreamClient(bool ownHttp) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto client = std::make_shared<UpstreamClient>();
  client->ownHttp = ownHttp;
  client->share = curl_share_init();
  curl_share_setopt(client->share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(client->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(client->share, CURLSHOPT_USERDATA, client.get());
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return client;
}

std::shared_ptr<UpstreamLoop> makeUpstreamLoop(std::shared_ptr<UpstreamClient> client,
                                               net::io_context& ioc) {
  auto loop = std::make_shared<UpstreamLoop>(std::move(client), ioc);
  loop->direct = makeDirectPool(ioc);
  loop->multi = curl_multi_init();
  curl_multi_setopt(loop->multi, CURLMOPT_SOCKETFUNCTION, onSocket);
  curl_multi_setopt(loop->multi, CURLMOPT_SOCKETDATA, loop.get());
  curl_multi_setopt(loop->multi, CURLMOPT_TIMERFUNCTION, onTimer);
  curl_multi_setopt(loop->multi, CURLMOPT_TIMERDATA, loop.get());
  // Connections to the cloud kept for reuse; curl's own measure follows the exchanges under
  // way at each moment and would close connections that a burst opened a moment ago.
  curl_multi_setopt(loop->multi, CURLMOPT_MAXCONNECTS, 256L);
  return loop;
}

void closeUpstreamLoop(UpstreamLoop& loop) { loop.close(); }

std::shared_ptr<UpstreamCall> startExchange(UpstreamLoop& loop, UpstreamRequest request,
                                            UpstreamStream stream) {
  auto call = std::make_shared<UpstreamCall>();
  call->loop = &loop;
  call->stream = std::move(stream);
  call->request = std::move(request);
  call->deadline = Clock::now() + call->request.timeout;
  if (!loop.multi) {
    net::post(loop.ioc, [call] { finish(*call, {UpstreamEnd::Unreachable, "closed"}); });
    return call;
  }
  if (!launch(loop, call)) {
    // Not from inside the caller: it has no hold of the call yet.
    net::post(loop.ioc, [call] { finish(*call, {UpstreamEnd::Unreachable, "timed out"}); });
  }
  return call;
}

void resumeExchange(UpstreamCall& call) {
  if (!call.paused || call.over) return;
  auto keep = call.shared_from_this();  // the end may come inside, and let go of it
  if (call.conn) {
    call.paused = false;
    return resumeDirect(*call.conn);
  }
  if (!call.h) return;
  call.paused = false;
  // Hands the held bytes over at once, and may pause again.
  curl_easy_pause(call.h, CURLPAUSE_CONT);
  call.loop->collect();
}

void cancelExchange(UpstreamCall& call) {
  if (call.over) return;
  call.over = true;
  auto keep = call.shared_from_this();
  if (call.conn || (call.h && call.loop->running.count(call.h))) release(*call.loop, call);
}

// The blocking exchange: an event loop of its own for the length of one exchange.
UpstreamResult exchange(const std::shared_ptr<UpstreamClient>& client,
                        const UpstreamRequest& request, UpstreamSink& sink) {
  net::io_context ioc(1);
  auto loop = makeUpstreamLoop(client, ioc);
  std::optional<UpstreamResult> result;
  std::shared_ptr<UpstreamCall> call;
  auto giveUp = [&] {
    if (result) return;
    result = UpstreamResult{UpstreamEnd::Abandoned, "browser went away"};
    cancelExchange(*call);
  };
  UpstreamStream stream;
  stream.head = [&](int status, const HeaderList& headers) {
    if (!sink.head(status, headers)) net::post(ioc, giveUp);
  };
  stream.body = [&](std::string_view bytes) {
    if (result || sink.body(bytes)) return true;
    net::post(ioc, giveUp);
    return false;
  };
  stream.end = [&](UpstreamResult r) {
    if (!result) result = std::move(r);
  };
  call = startExchange(*loop, request, std::move(stream));
  // The browser is looked at a few times a second while the exchange runs.
  net::steady_timer poll(ioc);
  std::function<void()> watch = [&] {
    poll.expires_after(std::chrono::milliseconds(200));
    poll.async_wait([&](boost::system::error_code ec) {
      if (ec || result) return;
      if (!sink.stillWanted()) return giveUp();
      watch();
    });
  };
  watch();
  while (!result && ioc.run_one()) {
  }
  poll.cancel();
  closeUpstreamLoop(*loop);
  call.reset();
  ioc.run();
  return *result;
}

}  // namespace lumora
