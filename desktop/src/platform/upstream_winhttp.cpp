// The pass-through's HTTP client on Windows: WinHTTP. One session for the process pools
// connections and TLS sessions across requests. Each exchange runs asynchronously, so that the
// waiting thread can keep an eye on the clock and on the browser, and close the request the
// moment either runs out; closing a WinHTTP handle cancels whatever it has under way.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "../redirects.hpp"
#include "upstream.hpp"
#include "windows_text.hpp"

#include <winhttp.h>  // after windows.h, which it needs

namespace lumora {

// One WinHTTP session pools connections. The proxy is a setting of the session, so a request
// that the environment sends through a proxy uses a session made for that proxy; in practice
// the environment names one, and the process has one session.
struct UpstreamClient {
  std::mutex m;
  std::map<std::wstring, HINTERNET> sessions;  // by proxy server, "" for direct
  ProxyReports proxyReports;
  ~UpstreamClient() {
    for (auto& [proxy, session] : sessions) ::WinHttpCloseHandle(session);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// The browser is looked at this often while the cloud keeps the exchange waiting.
constexpr auto kPollInterval = std::chrono::milliseconds(200);
constexpr DWORD kReadBufferSize = 64 * 1024;

enum class Step { None, Sent, Headers, Read, Failed };

// What WinHTTP's callbacks report to the waiting thread. WinHTTP holds a reference until it
// announces the request handle's closing, so the buffers here stay valid for any operation
// still under way when the exchange gives up on it.
struct State {
  std::mutex m;
  std::condition_variable cv;
  Step step = Step::None;
  DWORD bytes = 0;
  DWORD error = 0;
  DWORD secureFailure = 0;
  std::string body;
  std::array<char, kReadBufferSize> buffer;

  void arm() {
    std::lock_guard lock(m);
    step = Step::None;
  }
  void report(Step s, DWORD n = 0, DWORD e = 0) {
    std::lock_guard lock(m);
    step = s;
    bytes = n;
    error = e;
    cv.notify_all();
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (!context) return;
  auto* holder = reinterpret_cast<std::shared_ptr<State>*>(context);
  State& s = **holder;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      s.report(Step::Sent);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      s.report(Step::Headers);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      s.report(Step::Read, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      s.report(Step::Failed, 0, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard lock(s.m);
      s.secureFailure = info ? *static_cast<DWORD*>(info) : 0;
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete holder;  // the last notification of the handle
      break;
    default:
      break;
  }
}

enum class Wait { Done, Failed, Expired, Gone };

// Waits for the operation just started, watching the deadline and the browser meanwhile.
Wait waitFor(State& s, Clock::time_point deadline, UpstreamSink& sink) {
  for (;;) {
    {
      std::unique_lock lock(s.m);
      auto until = std::min(deadline, Clock::now() + kPollInterval);
      s.cv.wait_until(lock, until, [&] { return s.step != Step::None; });
      if (s.step == Step::Failed) return Wait::Failed;
      if (s.step != Step::None) return Wait::Done;
    }
    if (Clock::now() >= deadline) return Wait::Expired;
    if (!sink.stillWanted()) return Wait::Gone;
  }
}

std::string winhttpMessage(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code < WINHTTP_ERROR_BASE + 1000)
    return systemMessage(code, ::GetModuleHandleW(L"winhttp.dll"));
  return systemMessage(code);
}

// Header text crosses WinHTTP as UTF-16. Browsers send ASCII headers, which every conversion
// keeps; for anything else, WinHTTP writes request headers out as UTF-8 and reads answers in
// the system's code page, so convert the same way to keep the bytes. Bytes that are not UTF-8
// are taken one character each.
std::wstring headerText(std::string_view bytes) {
  if (bytes.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::wstring(bytes.begin(), bytes.end());
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::string headerBytes(std::wstring_view text) {
  bool narrowOnly = true;
  for (wchar_t c : text) narrowOnly = narrowOnly && c <= 0xFF;
  if (narrowOnly) return std::string(text.begin(), text.end());
  int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The header lines of the final answer, without its status line.
HeaderList responseHeaders(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  raw.resize(size / sizeof(wchar_t));
  std::string text = headerBytes(raw);
  HeaderList headers;
  std::size_t at = text.find("\r\n");  // past the status line
  while (at != std::string::npos) {
    std::size_t start = at + 2;
    at = text.find("\r\n", start);
    std::string_view line = std::string_view(text).substr(start, at == std::string::npos ? std::string::npos : at - start);
    auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(trimOws(line.substr(colon + 1))));
  }
  return headers;
}

DWORD queryStatus(HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query, exactly as the browser sent them
};

// The cloud origin followed by the browser's target. The target is never re-parsed or
// re-escaped: WinHTTP gets it as it stands.
std::optional<Target> splitTarget(const std::string& url) {
  Target t;
  std::string_view rest = url;
  if (rest.starts_with("https://")) {
    t.secure = true;
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  std::string_view object = slash == std::string_view::npos ? "/" : rest.substr(slash);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  unsigned value = t.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!port.empty()) {
    value = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || value > 65535) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
  }
  t.host = widen(host);
  t.port = static_cast<INTERNET_PORT>(value);
  t.object = widen(object.front() == '?' ? "/" + std::string(object) : std::string(object));
  return t;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The outgoing proxy as WinHTTP takes it: "host:port", and the credentials from its address.
struct Proxy {
  std::wstring server;
  std::wstring user, password;
};

// address is an http:// proxy address, as usableProxyFor gives it.
Proxy parseProxy(std::string_view address) {
  address.remove_prefix(address.find("://") + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  Proxy p;
  if (auto at = address.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = address.substr(0, at);
    auto colon = userinfo.find(':');
    p.user = widen(percentDecode(userinfo.substr(0, colon)));
    if (colon != std::string_view::npos) p.password = widen(percentDecode(userinfo.substr(colon + 1)));
    address.remove_prefix(at + 1);
  }
  p.server = widen(address);
  return p;
}

std::string secureFailureText(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "certificate not trusted";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "certificate name mismatch";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "certificate expired";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate revoked";
  return "TLS failure";
}

// How an exchange ends when a wait did not bring what it waited for.
UpstreamResult waitError(State& s, Wait w, bool headDelivered) {
  if (w == Wait::Gone) return {UpstreamEnd::Abandoned, "browser went away"};
  UpstreamEnd failed = headDelivered ? UpstreamEnd::CutShort : UpstreamEnd::Unreachable;
  if (w == Wait::Expired) return {failed, "timed out"};
  std::lock_guard lock(s.m);
  if (s.error == ERROR_WINHTTP_SECURE_FAILURE) return {failed, secureFailureText(s.secureFailure)};
  return {failed, winhttpMessage(s.error)};
}

// The session for requests through proxy ("" for none), made on first use.
HINTERNET sessionFor(UpstreamClient& client, const std::wstring& proxy) {
  std::lock_guard lock(client.m);
  if (auto it = client.sessions.find(proxy); it != client.sessions.end()) return it->second;
  // No user agent: the cloud gets the browser's headers and nothing of the client's own. No
  // automatic proxy discovery: the environment alone decides.
  HINTERNET session =
      proxy.empty()
          ? ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
          : ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session) return nullptr;
  // HTTP/2 where the system has it and the cloud offers it; older systems refuse the option.
  DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
  ::WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
  client.sessions.emplace(proxy, session);
  return session;
}

// Closes the request, then its connection, on every way out of an exchange.
struct Handles {
  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;
  ~Handles() {
    if (request) ::WinHttpCloseHandle(request);
    if (connect) ::WinHttpCloseHandle(connect);
  }
};

bool sameName(std::string_view a, std::string_view b) { return asciiLower(a) == asciiLower(b); }

// A request under way: its handles, the state its callbacks report to, and its answer's status.
struct Attempt {
  Handles h;
  std::shared_ptr<State> state = std::make_shared<State>();
  DWORD_PTR context = 0;
  DWORD status = 0;
};

// Sends one request and waits for the head of its answer. nullopt once the head is in;
// otherwise how the exchange ends.
std::optional<UpstreamResult> sendAndReceive(UpstreamClient& client, const UpstreamRequest& hop,
                                             std::chrono::milliseconds timeout,
                                             Clock::time_point deadline, UpstreamSink& sink,
                                             Attempt& a) {
  auto target = splitTarget(hop.url);
  if (!target) return UpstreamResult{UpstreamEnd::Invalid, "not an http(s) address: " + hop.url};

  std::optional<Proxy> proxy;
  // WinHTTP speaks plain HTTP to its proxy only: no TLS to the proxy, no SOCKS.
  if (std::string address = usableProxyFor(hop.url, environmentVariable, {"http"}, client.proxyReports);
      !address.empty())
    proxy = parseProxy(address);
  HINTERNET session = sessionFor(client, proxy ? proxy->server : L"");
  if (!session)
    return UpstreamResult{UpstreamEnd::Unreachable, "WinHTTP: " + winhttpMessage(::GetLastError())};

  a.h.connect = ::WinHttpConnect(session, target->host.c_str(), target->port, 0);
  if (!a.h.connect) return UpstreamResult{UpstreamEnd::Invalid, winhttpMessage(::GetLastError())};
  std::wstring method = widen(hop.method);
  // No accept types (no Accept header of its own); the target goes out exactly as given.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (target->secure ? WINHTTP_FLAG_SECURE : 0);
  a.h.request = ::WinHttpOpenRequest(a.h.connect, method.c_str(), target->object.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!a.h.request) return UpstreamResult{UpstreamEnd::Invalid, winhttpMessage(::GetLastError())};

  a.state->body = hop.body;
  auto* holder = new std::shared_ptr<State>(a.state);
  a.context = reinterpret_cast<DWORD_PTR>(holder);
  if (::WinHttpSetStatusCallback(a.h.request, onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
      !::WinHttpSetOption(a.h.request, WINHTTP_OPTION_CONTEXT_VALUE, &a.context, sizeof a.context)) {
    DWORD error = ::GetLastError();
    delete holder;  // no notification will ever carry it
    return UpstreamResult{UpstreamEnd::Unreachable, winhttpMessage(error)};
  }

  // Cookies travel only as the browser's own headers; redirects are followed by the exchange
  // itself, which keeps the browser's credentials from other hosts; the user's Windows logon
  // is never offered to the cloud or a proxy.
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(a.h.request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(a.h.request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  // The exchange's own deadline governs; these only keep WinHTTP from waiting longer.
  int ms = static_cast<int>(timeout.count());
  ::WinHttpSetTimeouts(a.h.request, ms, ms, ms, ms);

  // Credentials from the proxy's address go with the first request, as Basic.
  if (proxy && !proxy->user.empty())
    ::WinHttpSetCredentials(a.h.request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                            proxy->user.c_str(), proxy->password.c_str(), nullptr);

  if (!hop.headers.empty()) {
    std::wstring lines;
    for (const auto& [name, value] : hop.headers) {
      lines += headerText(name);
      lines += L": ";
      lines += headerText(value);
      lines += L"\r\n";
    }
    if (!::WinHttpAddRequestHeaders(a.h.request, lines.c_str(), static_cast<DWORD>(lines.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD))
      return UpstreamResult{UpstreamEnd::Invalid, "headers: " + winhttpMessage(::GetLastError())};
  }

  for (bool proxyAuthTried = false;;) {
    a.state->arm();
    void* body = a.state->body.empty() ? WINHTTP_NO_REQUEST_DATA : a.state->body.data();
    DWORD length = static_cast<DWORD>(a.state->body.size());
    if (!::WinHttpSendRequest(a.h.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length,
                              a.context))
      return UpstreamResult{UpstreamEnd::Unreachable, winhttpMessage(::GetLastError())};
    if (Wait w = waitFor(*a.state, deadline, sink); w != Wait::Done)
      return waitError(*a.state, w, false);

    a.state->arm();
    if (!::WinHttpReceiveResponse(a.h.request, nullptr))
      return UpstreamResult{UpstreamEnd::Unreachable, winhttpMessage(::GetLastError())};
    if (Wait w = waitFor(*a.state, deadline, sink); w != Wait::Done)
      return waitError(*a.state, w, false);

    a.status = queryStatus(a.h.request);
    // A proxy that did not take the credentials up front gets them once on its challenge.
    if (a.status == 407 && proxy && !proxy->user.empty() && !proxyAuthTried) {
      proxyAuthTried = true;
      DWORD supported = 0, first = 0, authTarget = 0;
      if (::WinHttpQueryAuthSchemes(a.h.request, &supported, &first, &authTarget) &&
          (supported & WINHTTP_AUTH_SCHEME_BASIC) &&
          ::WinHttpSetCredentials(a.h.request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                  proxy->user.c_str(), proxy->password.c_str(), nullptr))
        continue;
    }
    return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<UpstreamClient> makeUpstreamClient(bool) {
  auto client = std::make_shared<UpstreamClient>();
  sessionFor(*client, L"");
  return client;
}

UpstreamResult exchange(const std::shared_ptr<UpstreamClient>& client,
                        const UpstreamRequest& request, UpstreamSink& sink) {
  Clock::time_point deadline = Clock::now() + request.timeout;
  if (!splitTarget(request.url)) return {UpstreamEnd::Invalid, "not an http(s) address: " + request.url};

  UpstreamRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    Attempt a;
    if (auto ended = sendAndReceive(*client, hop, request.timeout, deadline, sink, a))
      return *ended;
    HeaderList headers = responseHeaders(a.h.request);

    if (isRedirect(static_cast<int>(a.status))) {
      auto location = std::find_if(headers.begin(), headers.end(),
                                   [](const auto& h) { return sameName(h.first, "Location"); });
      if (location != headers.end()) {
        if (redirects == kMaxRedirects)
          return {UpstreamEnd::Unreachable, "stopped after " + std::to_string(kMaxRedirects) + " redirects"};
        auto next = resolveLocation(hop.url, location->second);
        if (!next) return {UpstreamEnd::Invalid, "redirect to " + location->second};
        hop = redirected(hop, static_cast<int>(a.status), std::move(*next), request.url);
        continue;
      }
    }

    if (!sink.head(static_cast<int>(a.status), headers))
      return {UpstreamEnd::Abandoned, "browser went away"};
    // The answer goes on through one fixed buffer, never held whole.
    for (;;) {
      a.state->arm();
      if (!::WinHttpReadData(a.h.request, a.state->buffer.data(), kReadBufferSize, nullptr))
        return {UpstreamEnd::CutShort, winhttpMessage(::GetLastError())};
      if (Wait w = waitFor(*a.state, deadline, sink); w != Wait::Done)
        return waitError(*a.state, w, true);
      DWORD n;
      {
        std::lock_guard lock(a.state->m);
        n = a.state->bytes;
      }
      if (n == 0) return {UpstreamEnd::Complete, {}};
      if (!sink.body(std::string_view(a.state->buffer.data(), n)))
        return {UpstreamEnd::Abandoned, "browser went away"};
    }
  }
}

}  // namespace lumora
