// The pass-through's HTTP client on POSIX systems: libcurl. One share handle for the process
// keeps DNS answers and TLS sessions for every request. Connections to the cloud live in the
// easy handles, which the process keeps in one pool: a request borrows the handle used last and
// gives it back, so requests in a row ride one connection whichever browser connection they
// came on. (curl's shared connection cache serialises every transfer on one lock and is capped
// below the browser's connections; measured, it cost a third of the throughput.)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "../redirects.hpp"
#include "upstream.hpp"

namespace lumora {

struct UpstreamClient {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex poolMutex;
  std::vector<CURL*> idle;  // handles not in use, the most recently used last
  ProxyReports proxyReports;
  ~UpstreamClient() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_share_cleanup(share);
  }
};

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<UpstreamClient*>(user)->locks[data].lock();
}
void unlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<UpstreamClient*>(user)->locks[data].unlock();
}

// Collects one answer's header block; curl hands over every block it sees (interim 1xx
// answers, redirects, a proxy's CONNECT answer), so a status line starts a fresh one.
struct Exchange {
  UpstreamSink* sink = nullptr;
  int status = 0;
  HeaderList headers;
  bool blockComplete = false;
  std::optional<std::string> location;
  bool redirect = false;  // the block is a redirect the exchange follows: no answer of its own
  bool headDelivered = false;
  bool sinkRefused = false;
  std::chrono::steady_clock::time_point lastCheck{};

  bool deliverHead() {
    headDelivered = true;
    if (!sink->head(status, headers)) sinkRefused = true;
    return !sinkRefused;
  }
};

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  std::string_view content = trimOws(line);
  if (line.starts_with("HTTP/")) {
    ex->headers.clear();
    ex->blockComplete = false;
    ex->location.reset();
    ex->redirect = false;
    auto space = line.find(' ');
    ex->status = space == std::string_view::npos ? 0 : std::atoi(line.data() + space + 1);
  } else if (content.empty()) {
    ex->blockComplete = true;
    ex->redirect = isRedirect(ex->status) && ex->location;
  } else if (auto colon = content.find(':'); colon != std::string_view::npos) {
    std::string_view name = content.substr(0, colon);
    ex->headers.emplace_back(std::string(name), std::string(trimOws(content.substr(colon + 1))));
    if (name.size() == 8 && curl_strnequal(name.data(), "location", 8))
      ex->location = ex->headers.back().second;
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->redirect) return size * count;  // read and dropped, so the connection can go on
  if (!ex->headDelivered && !ex->deliverHead()) return 0;
  if (!ex->sink->body(std::string_view(data, size * count))) {
    ex->sinkRefused = true;
    return 0;
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  // curl calls this many times a second while data flows; looking at the browser's socket a
  // few times a second is enough to notice that it left.
  auto now = std::chrono::steady_clock::now();
  if (now - ex->lastCheck < std::chrono::milliseconds(200)) return 0;
  ex->lastCheck = now;
  if (ex->sink->stillWanted()) return 0;
  ex->sinkRefused = true;
  return 1;
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.first.size() == name.size() && curl_strnequal(h.first.data(), name.data(), name.size()))
      return true;
  return false;
}

CURL* borrowHandle(UpstreamClient& client) {
  {
    std::lock_guard lock(client.poolMutex);
    if (!client.idle.empty()) {
      CURL* h = client.idle.back();
      client.idle.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void returnHandle(UpstreamClient& client, CURL* h) {
  std::lock_guard lock(client.poolMutex);
  client.idle.push_back(h);
}

}  // namespace

std::shared_ptr<UpstreamClient> makeUpstreamClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto client = std::make_shared<UpstreamClient>();
  client->share = curl_share_init();
  curl_share_setopt(client->share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(client->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(client->share, CURLSHOPT_USERDATA, client.get());
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return client;
}

namespace {

// One request of an exchange on h, without following redirects: those are followed by the
// exchange itself, by the same rules on every platform.
CURLcode perform(UpstreamClient& client, CURL* h, const UpstreamRequest& request,
                 std::chrono::milliseconds timeout, Exchange& ex) {
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_SHARE, client.share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The target is passed on as the browser wrote it; curl must not squash "/../" itself.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(timeout.count())));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
  auto getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  std::string proxy = usableProxyFor(request.url, getenv,
                                     {"http", "https", "socks4", "socks4a", "socks5", "socks5h"},
                                     client.proxyReports);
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
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers)
    list = curl_slist_append(list, (name + (value.empty() ? ";" : ": " + value)).c_str());
  for (const char* own : {"Accept", "Expect", "Content-Type"})
    if (!hasHeader(request.headers, own)) list = curl_slist_append(list, (std::string(own) + ":").c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  return rc;
}

}  // namespace

UpstreamResult exchange(const std::shared_ptr<UpstreamClient>& client,
                        const UpstreamRequest& request, UpstreamSink& sink) {
  CURL* h = borrowHandle(*client);
  struct GiveBack {
    UpstreamClient& client;
    CURL* h;
    ~GiveBack() { returnHandle(client, h); }
  } giveBack{*client, h};

  auto deadline = std::chrono::steady_clock::now() + request.timeout;
  const UpstreamRequest* hop = &request;
  UpstreamRequest followed;  // the request after the latest redirect
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {UpstreamEnd::Unreachable, "timed out"};
    Exchange ex;
    ex.sink = &sink;
    ex.lastCheck = std::chrono::steady_clock::now();
    CURLcode rc = perform(*client, h, *hop, left, ex);

    if (ex.sinkRefused) return {UpstreamEnd::Abandoned, "browser went away"};
    if (rc == CURLE_OK && ex.redirect) {
      if (redirects == kMaxRedirects)
        return {UpstreamEnd::Unreachable, "stopped after " + std::to_string(kMaxRedirects) + " redirects"};
      auto next = resolveLocation(hop->url, *ex.location);
      if (!next) return {UpstreamEnd::Invalid, "redirect to " + *ex.location};
      UpstreamRequest after = redirected(*hop, ex.status, std::move(*next), request.url);
      followed = std::move(after);
      hop = &followed;
      continue;
    }
    if (rc == CURLE_OK) {
      if (!ex.headDelivered && !ex.deliverHead()) return {UpstreamEnd::Abandoned, "browser went away"};
      return {UpstreamEnd::Complete, {}};
    }
    std::string error = curl_easy_strerror(rc);
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
      return {UpstreamEnd::Invalid, error};
    if (ex.headDelivered) return {UpstreamEnd::CutShort, error};
    // The final answer's head arrived but its body did not: the browser gets the head, then the
    // cut. A redirect that was about to be followed is no answer at all.
    if (ex.blockComplete && ex.status >= 200 && !ex.redirect) {
      if (!ex.deliverHead()) return {UpstreamEnd::Abandoned, "browser went away"};
      return {UpstreamEnd::CutShort, error};
    }
    return {UpstreamEnd::Unreachable, error};
  }
}

}  // namespace lumora
