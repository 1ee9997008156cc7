// The host end to end over real sockets: a browser-like client, the host's server, and a
// scripted upstream standing in for the cloud.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "embedded.hpp"
#include "log.hpp"
#include "pass_through.hpp"
#include "test_server.hpp"

#ifdef _WIN32
#include "platform/windows_text.hpp"

#include <wincrypt.h>  // after windows.h
#endif

namespace lumora::test {
namespace {

#ifdef _WIN32
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}
#endif

}  // namespace
}  // namespace lumora::test

namespace lumora::test {
namespace {

using namespace std::chrono_literals;

std::string get(std::string_view target, std::string_view authority, std::string extra = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(authority) + "\r\n" +
         extra + "\r\n";
}

unsigned char patternByte(std::size_t i) { return static_cast<unsigned char>(i % 251); }

// Sets environment variables for one test and puts the previous values back afterwards. The
// host reads its proxy settings from the environment on every request.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) set(name, value);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) put(name, value);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = get(name);
    put(name, value);
  }

 private:
#ifdef _WIN32
  // The host reads the process environment of Windows, not the C runtime's copy.
  static std::optional<std::string> get(const std::string& name) {
    return environmentVariable(name.c_str());
  }
  static void put(const std::string& name, const std::optional<std::string>& value) {
    ::SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
  }
#else
  static std::optional<std::string> get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
#endif
  std::map<std::string, std::optional<std::string>> saved_;
};

// What the scripted cloud saw and answers, by path.
struct Cloud {
  std::mutex m;
  std::vector<http::request<http::string_body>> seen;
  std::promise<void> hangClosed;
  std::atomic<bool> hangClosedSet{false};
  std::barrier<> crowd{8};
  std::atomic<int> connections{0};
  std::string elsewhere;  // origin that /away redirects to
  std::atomic<std::size_t> bigSent{0};  // bytes of /big/ answers written so far
  std::atomic<int> bigCut{0};           // /big/ answers whose connection went away mid-way
  std::condition_variable together;
  int dripping = 0;                     // /drip answers half-way through their body
  std::atomic<int> dripsAlone{0};       // ... that waited in vain for the others

  // Waits, at most ten seconds, until n answers have reached this point.
  void meet(int n) {
    std::unique_lock lock(m);
    ++dripping;
    together.notify_all();
    if (!together.wait_for(lock, 10s, [&] { return dripping >= n; })) ++dripsAlone;
  }

  std::size_t count() {
    std::lock_guard lock(m);
    return seen.size();
  }
  http::request<http::string_body> last() {
    std::lock_guard lock(m);
    return seen.back();
  }

  void serve(tcp::socket& s) {
    ++connections;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    while (readRequest(s, buffer, req)) {
      {
        std::lock_guard lock(m);
        seen.push_back(req);
      }
      std::string target(req.target());
      http::response<http::string_body> res{http::status::ok, 11};
      res.set(http::field::content_type, "application/json");
      if (target.starts_with("/big/")) {
        // /big/N, or /big/N/chunked, or /big/N/padded for a head of 20 KiB.
        std::size_t n = std::stoull(target.substr(5));
        bool chunked = target.ends_with("/chunked");
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        if (target.ends_with("/padded")) head += "X-Pad: " + std::string(20 * 1024, 'p') + "\r\n";
        head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                        : "Content-Length: " + std::to_string(n) + "\r\n\r\n";
        boost::system::error_code ec;
        net::write(s, net::buffer(head), ec);
        std::string piece(64 * 1024, '\0');
        for (std::size_t sent = 0; sent < n && !ec; sent += piece.size()) {
          piece.resize(std::min(piece.size(), n - sent));
          for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = char(patternByte(sent + i));
          if (chunked) {
            std::ostringstream size;
            size << std::hex << piece.size() << "\r\n";
            std::string lead = size.str();
            net::write(s, std::array<net::const_buffer, 3>{net::buffer(lead), net::buffer(piece), net::buffer("\r\n", 2)}, ec);
          } else {
            net::write(s, net::buffer(piece), ec);
          }
          if (!ec) bigSent += piece.size();
        }
        if (chunked && !ec) net::write(s, net::buffer("0\r\n\r\n", 5), ec);
        if (ec) {
          ++bigCut;
          return;
        }
        continue;
      }
      if (target.starts_with("/drip/")) {
        // Half the body, then a wait until as many answers are half-way, then the rest.
        int n = std::stoi(target.substr(6));
        std::string body = "drip " + target + " " + std::string(2000, 'd');
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        boost::system::error_code ec;
        net::write(s, net::buffer(head + body.substr(0, 1000)), ec);
        meet(n);
        std::this_thread::sleep_for(50ms);
        net::write(s, net::buffer(body.substr(1000)), ec);
        continue;
      }
      if (target.starts_with("/echo/")) {
        res.body() = target + ":" + req.body();
        writeResponse(s, std::move(res));
        continue;
      }
      if (target.starts_with("/framed/")) {
        // One answer framed each way a server may frame it; the connection then goes on, or
        // closes where the framing or the test says so.
        std::string how = target.substr(8);
        std::string raw;
        if (how == "length-then-close" || how == "length")
          raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        else if (how == "interim")
          raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        else if (how == "chunked")
          raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "2\r\nhe\r\n3;x=y\r\nllo\r\n0\r\nX-Trailer: t\r\n\r\n";
        else if (how == "until-close")
          raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";
        boost::system::error_code ec;
        net::write(s, net::buffer(raw), ec);
        if (how == "length-then-close" || how == "until-close") return;
        continue;
      }
      if (target == "/slow-head") {
        std::this_thread::sleep_for(1500ms);
      } else if (target == "/slow-body") {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
        boost::system::error_code ec;
        net::write(s, net::buffer(head), ec);
        std::this_thread::sleep_for(1500ms);
        net::write(s, net::buffer(std::string(90, 'x')), ec);
        return;
      } else if (target == "/hang") {
        char byte;
        boost::system::error_code ec;
        s.read_some(net::buffer(&byte, 1), ec);  // returns when the host lets go
        if (!hangClosedSet.exchange(true)) hangClosed.set_value();
        return;
      } else if (target == "/crowd") {
        crowd.arrive_and_wait();
      } else if (target == "/unauthorized") {
        res.result(http::status::unauthorized);
        res.body() = "{\"detail\":\"Sess\xC3\xA3o expirada.\"}";
      } else if (target == "/cached") {
        res.set(http::field::cache_control, "max-age=3600");
        res.insert(http::field::set_cookie, "a=1");
        res.insert(http::field::set_cookie, "b=2");
        res.set("X-Trace", "abc");
        res.set(http::field::content_disposition, "attachment; filename=\"relat\xC3\xB3rio \xE2\x82\xAC.pdf\"");
        res.body() = "cached";
      } else if (target == "/nocontent") {
        res.result(http::status::no_content);
        res.erase(http::field::content_type);
      } else if (target == "/see-other" || target == "/moved" || target == "/temporary" ||
                 target == "/permanent") {
        res.result(target == "/see-other" ? http::status::see_other
                   : target == "/moved"   ? http::status::found
                   : target == "/temporary" ? http::status::temporary_redirect
                                            : http::status::permanent_redirect);
        res.set(http::field::location, "/landed");
      } else if (target.starts_with("/redirect-with/")) {
        res.result(static_cast<http::status>(std::stoi(target.substr(15))));
        res.set(http::field::location, "/landed");
        res.body() = "redirect body";
      } else if (target == "/rel/a/b") {
        res.result(http::status::moved_permanently);
        res.set(http::field::location, "../c?q=1#frag");
      } else if (target == "/away") {
        res.result(http::status::found);
        res.set(http::field::location, elsewhere + "/landed?from=away");
      } else if (target.starts_with("/redirect/")) {
        int n = std::stoi(target.substr(10));
        if (n > 0) {
          res.result(http::status::found);
          res.set(http::field::location, "/redirect/" + std::to_string(n - 1));
        } else {
          res.body() = "arrived";
        }
      } else {
        res.body() = "{\"ok\":true}";
      }
      if (req.method() == http::verb::head) {
        // The head of the answer a GET would get, and no body.
        res.prepare_payload();
        std::string length(res[http::field::content_length]);
        res.body().clear();
        res.set(http::field::content_length, length);
        boost::system::error_code ec;
        http::write(s, res, ec);
        continue;
      }
      writeResponse(s, std::move(res));
    }
  }
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud = std::make_unique<Cloud>();
    upstream = std::make_unique<ScriptedServer>([this](tcp::socket& s) { cloud->serve(s); });
  }
  void TearDown() override {
    host.reset();
    upstream.reset();
  }
  HostUnderTest& start(HandlerConfig config = {}) {
    if (config.cloudOrigin.empty()) config.cloudOrigin = upstream->origin();
    host = std::make_unique<HostUnderTest>(std::move(config));
    return *host;
  }
  RawResponse send(const std::string& raw) { return roundTrip(host->port(), raw); }
  RawResponse sendGet(std::string_view target, std::string extra = {}) {
    return send(get(target, host->authority(), std::move(extra)));
  }

  std::unique_ptr<Cloud> cloud;
  std::unique_ptr<ScriptedServer> upstream;
  std::unique_ptr<HostUnderTest> host;
};

TEST_F(HostTest, AnswersLocalRoutesItself) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "lumora-host-status";
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / "queue.json");
  HandlerConfig config;
  config.dataDir = [dir] { return dir.string(); };
  start(config);

  auto status = sendGet("/desktop/status");
  ASSERT_FALSE(status.ec) << status.ec.message();
  EXPECT_EQ(status.message.result_int(), 200);
  EXPECT_EQ(status.message.body(),
            "{\"desktop\":true,\"legacy_pending\":0,\"queue_engine\":\"browser-indexeddb\","
            "\"version\":\"1.1.0\"}\n");
  EXPECT_EQ(status.message[http::field::cache_control], "no-store");

  auto manifest = sendGet("/app/manifest.json?v=1");
  EXPECT_EQ(manifest.message.result_int(), 200);
  EXPECT_EQ(manifest.message[http::field::content_type], "application/json");
  EXPECT_EQ(manifest.message[http::field::cache_control], "no-cache");
  EXPECT_NE(manifest.message.body().find("\"name\": \"Lumora\""), std::string::npos);
  EXPECT_EQ(manifest.message.body(), *embeddedFile("manifest.json"));
  auto page = sendGet("/app/");
  ASSERT_FALSE(page.ec) << page.ec.message();
  EXPECT_EQ(page.message.body(), *embeddedFile("index.html")) << "the page whole, byte for byte";

  auto missing = sendGet("/app/nothing.css");
  EXPECT_EQ(missing.message.result_int(), 404);
  EXPECT_EQ(missing.message.body(), "404 page not found\n");

  auto root = sendGet("/?x=1");
  EXPECT_EQ(root.message.result_int(), 302);
  EXPECT_EQ(root.message[http::field::location], "/app/");
  auto app = sendGet("/app?x=1");
  EXPECT_EQ(app.message.result_int(), 301);
  EXPECT_EQ(app.message[http::field::location], "/app/?x=1");
  auto dotted = sendGet("/app/x/..//manifest.json?v=2");
  EXPECT_EQ(dotted.message.result_int(), 301);
  EXPECT_EQ(dotted.message[http::field::location], "/app/manifest.json?v=2");

  auto head = send("HEAD /app/manifest.json HTTP/1.1\r\nHost: " + host->authority() + "\r\n\r\n");
  EXPECT_EQ(head.message.result_int(), 200);
  EXPECT_EQ(head.message[http::field::content_length], manifest.message[http::field::content_length]);

  EXPECT_EQ(cloud->count(), 0u) << "nothing local reaches the cloud";
  std::filesystem::remove_all(dir);
}

TEST_F(HostTest, GuardRefusesForeignHostsAndOriginsBeforeAnyRoute) {
  start();
  for (std::string target : {"/desktop/status", "/app/manifest.json", "/me", "/"}) {
    auto r = send(get(target, "localhost:" + std::to_string(host->port())));
    EXPECT_EQ(r.message.result_int(), 403) << target;
    EXPECT_EQ(r.message.body(), "Invalid host\n") << target;
  }
  auto noPort = send(get("/me", "127.0.0.1"));
  EXPECT_EQ(noPort.message.body(), "Invalid host\n");
  auto absolute = send("GET http://localhost:" + std::to_string(host->port()) +
                       "/me HTTP/1.1\r\nHost: " + host->authority() + "\r\n\r\n");
  EXPECT_EQ(absolute.message.body(), "Invalid host\n") << "the absolute target's authority counts";

  std::string body = "{\"x\":1}";
  auto foreign = send("POST /vendas HTTP/1.1\r\nHost: " + host->authority() +
                      "\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(foreign.message.result_int(), 403);
  EXPECT_EQ(foreign.message.body(), "Invalid origin\n");
  EXPECT_EQ(cloud->count(), 0u);

  auto own = send("POST /vendas HTTP/1.1\r\nHost: " + host->authority() + "\r\nOrigin: http://" +
                  host->authority() + "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
  EXPECT_EQ(own.message.result_int(), 200);
  EXPECT_EQ(cloud->count(), 1u);
}

TEST_F(HostTest, ForwardsTargetMethodBodyAndHeadersUnchanged) {
  start();
  std::string target = "/produtos/a%2Fb%20c/%C3%A9?x=1&y=%C3%A9&z&x=2";
  std::string body = "{\"nome\":\"Caf\xC3\xA9\"}";
  auto r = send("PUT " + target + " HTTP/1.1\r\nHost: " + host->authority() +
                "\r\nAuthorization: Bearer a.b.c\r\nContent-Type: application/json\r\n"
                "Accept-Encoding: gzip, deflate, br\r\nCookie: s=1\r\nx-multi: one\r\n"
                "X-Nome: Jo\xC3\xA3o \xE2\x82\xAC\r\n"
                "X-Multi: two\r\nConnection: keep-alive\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_EQ(r.message.result_int(), 200);
  auto seen = cloud->last();
  EXPECT_EQ(seen.method_string(), "PUT");
  EXPECT_EQ(seen.target(), target);
  EXPECT_EQ(seen.body(), body);
  EXPECT_EQ(seen[http::field::authorization], "Bearer a.b.c");
  EXPECT_EQ(seen[http::field::content_type], "application/json");
  EXPECT_EQ(seen[http::field::accept_encoding], "identity");
  EXPECT_EQ(seen[http::field::cookie], "s=1");
  EXPECT_EQ(seen.count("X-Multi"), 2u);
  EXPECT_EQ(seen["X-Nome"], "Jo\xC3\xA3o \xE2\x82\xAC") << "header bytes outside ASCII pass unchanged";
  EXPECT_EQ(seen[http::field::host], upstream->origin().substr(7));
  EXPECT_EQ(seen[http::field::content_length], std::to_string(body.size()));
  // Nothing of the client library's own.
  EXPECT_EQ(seen.count(http::field::accept), 0u);
  EXPECT_EQ(seen.count(http::field::expect), 0u);
  EXPECT_EQ(seen.count(http::field::user_agent), 0u);

  auto plainGet = sendGet("/me");
  EXPECT_EQ(cloud->last().count(http::field::content_type), 0u);
  EXPECT_EQ(cloud->last().count(http::field::content_length), 0u);
  EXPECT_EQ(plainGet.message.body(), "{\"ok\":true}");

  auto emptyPost = send("POST /auth/logout HTTP/1.1\r\nHost: " + host->authority() +
                        "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(emptyPost.message.result_int(), 200);
  EXPECT_EQ(cloud->last()[http::field::content_length], "0");
  EXPECT_EQ(cloud->last().method_string(), "POST");
}

// A client that waits to be told to go on before sending a body (curl does, for large uploads)
// gets the interim answer, and the body then reaches the cloud whole. HTTP/1.0 has no interim
// answers: there the body simply follows.
TEST_F(HostTest, AnExpectedContinueIsAnsweredBeforeTheBodyIsRead) {
  start();
  std::string body = "{\"itens\":[1,2,3]}";
  for (std::string version : {"1.1", "1.0"}) {
    net::io_context ioc;
    auto s = connectTo(ioc, host->port());
    net::write(s, net::buffer("POST /upload HTTP/" + version + "\r\nHost: " + host->authority() +
                              "\r\nExpect: 100-continue\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
    if (version == "1.1") {
      // Read with a bound: a host that never says to go on must fail the test, not hang it.
      std::string interim(std::string_view("HTTP/1.1 100 Continue\r\n\r\n").size(), '\0');
      bool read = false;
      net::async_read(s, net::buffer(interim), [&](boost::system::error_code ec, std::size_t) { read = !ec; });
      ioc.run_for(5s);
      ASSERT_TRUE(read) << "no interim answer";
      EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    beast::flat_buffer buffer;
    net::write(s, net::buffer(body));
    http::response<http::string_body> answer;
    http::read(s, buffer, answer);
    EXPECT_EQ(answer.result_int(), 200) << version;
    EXPECT_EQ(cloud->last().body(), body) << version;
  }
}

TEST_F(HostTest, AnswersComeBackWithTheirStatusAndNoStore) {
  start();
  auto denied = sendGet("/unauthorized");
  EXPECT_EQ(denied.message.result_int(), 401);
  EXPECT_EQ(denied.message.body(), "{\"detail\":\"Sess\xC3\xA3o expirada.\"}");
  EXPECT_EQ(denied.message[http::field::cache_control], "no-store");

  auto cached = sendGet("/cached");
  EXPECT_EQ(cached.message.body(), "cached");
  EXPECT_EQ(cached.message.count(http::field::cache_control), 1u);
  EXPECT_EQ(cached.message[http::field::cache_control], "no-store");
  EXPECT_EQ(cached.message.count(http::field::set_cookie), 2u);
  EXPECT_EQ(cached.message["X-Trace"], "abc");
  EXPECT_EQ(cached.message[http::field::content_disposition],
            "attachment; filename=\"relat\xC3\xB3rio \xE2\x82\xAC.pdf\"")
      << "header bytes outside ASCII pass unchanged";
  sendGet("/me");
  EXPECT_EQ(cloud->last().count(http::field::cookie), 0u)
      << "the client keeps no cookies of its own: the browser's headers carry them";

  auto empty = sendGet("/nocontent");
  EXPECT_EQ(empty.message.result_int(), 204);
  EXPECT_EQ(empty.message.body(), "");

  auto download = sendGet("/app/downloads/Lumora-Desktop-Setup.exe");
  EXPECT_EQ(download.message.result_int(), 200);
  EXPECT_EQ(cloud->last().target(), "/app/downloads/Lumora-Desktop-Setup.exe");
}

TEST_F(HostTest, BodyLimitBoundary) {
  start();
  auto post = [&](std::size_t size, bool chunked) {
    std::string body(size, 'b');
    std::string head = "POST /upload HTTP/1.1\r\nHost: " + host->authority() + "\r\n";
    if (!chunked) return send(head + "Content-Length: " + std::to_string(size) + "\r\n\r\n" + body);
    std::ostringstream hex;
    hex << std::hex << size;
    return send(head + "Transfer-Encoding: chunked\r\n\r\n" + hex.str() + "\r\n" + body +
                "\r\n0\r\n\r\n");
  };
  for (bool chunked : {false, true}) {
    auto exact = post(kRequestBodyLimit, chunked);
    EXPECT_EQ(exact.message.result_int(), 200) << chunked;
    EXPECT_EQ(cloud->last().body().size(), kRequestBodyLimit) << chunked;
    std::size_t before = cloud->count();
    auto over = post(kRequestBodyLimit + 1, chunked);
    EXPECT_EQ(over.message.result_int(), 413) << chunked;
    EXPECT_EQ(over.message.body(), "Request too large\n") << chunked;
    EXPECT_EQ(cloud->count(), before) << "an oversized body never reaches the cloud";
  }
}

TEST_F(HostTest, UnreachableCloudGivesTheOfflineReply) {
  HandlerConfig config;
  config.cloudOrigin = "http://127.0.0.1:" + std::to_string(closedPort());
  start(config);
  for (std::string method : {"GET", "POST"}) {
    auto r = send(method + " /me?x=1 HTTP/1.1\r\nHost: " + host->authority() +
                  "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(r.message.result_int(), 503) << method;
    EXPECT_EQ(r.message["X-Lumora-Offline"], "1");
    EXPECT_EQ(r.message[http::field::content_type], "application/json");
    EXPECT_EQ(r.message[http::field::cache_control], "no-store");
    EXPECT_EQ(r.message.body(), kOfflineBody);
    EXPECT_EQ(r.message.body().size(), 89u);
  }
}

TEST_F(HostTest, ExchangeBoundCutsSlowAnswers) {
  HandlerConfig config;
  config.exchangeTimeout = 500ms;
  start(config);
  auto slowHead = sendGet("/slow-head");
  EXPECT_EQ(slowHead.message.result_int(), 503) << "no head within the bound: offline";
  EXPECT_EQ(slowHead.message.body(), kOfflineBody);

  // The head came in time, the body did not: the browser must see a broken answer, never a
  // short one that passes for whole.
  auto slowBody = sendGet("/slow-body");
  EXPECT_TRUE(slowBody.ec) << "a cut answer must not read as complete";
  EXPECT_EQ(slowBody.message.result_int(), 200);
  EXPECT_LT(slowBody.message.body().size(), 100u);
}

// However the cloud frames an answer, and whether or not it keeps the connection afterwards
// (closing a kept-alive one unannounced, as servers do when it has been idle), the browser gets
// it whole and the next request reaches the cloud.
TEST_F(HostTest, AnswersFramedEveryWayArriveWholeAndTheNextRequestGoesThrough) {
  start();
  std::vector<std::string> framings{"length", "length-then-close", "interim", "chunked", "until-close"};
#ifdef _WIN32
  // wine's WinHTTP takes an unasked-for interim answer for the final one and fails the request;
  // the Windows client is held to the others there.
  if (underWine()) std::erase(framings, "interim");
#endif
  for (const std::string& how : framings) {
    for (int round = 0; round < 2; ++round) {
      auto r = sendGet("/framed/" + how);
      ASSERT_FALSE(r.ec) << how << " " << round << ": " << r.ec.message();
      EXPECT_EQ(r.message.result_int(), 200) << how << " " << round;
      EXPECT_EQ(r.message.body(), "hello") << how << " " << round;
      std::this_thread::sleep_for(20ms);  // the closing cloud's end reaches the host first
      std::size_t before = cloud->count();
      auto next = sendGet("/me");
      EXPECT_EQ(next.message.result_int(), 200) << "after " << how << " " << round;
      EXPECT_EQ(next.message.body(), "{\"ok\":true}") << "after " << how << " " << round;
      EXPECT_EQ(cloud->count(), before + 1) << "asked once, after " << how;
    }
  }
}

// Answers of more than a few megabytes, framed by their length or in chunks, and with a head
// longer than most: none of it is held to a smaller limit on the way.
TEST_F(HostTest, StreamsALargeAnswerWhole) {
  start();
  const std::pair<const char*, std::size_t> answers[] = {
      {"", 64u << 20}, {"/chunked", 12u << 20}, {"/padded", 12u << 20}};
  for (const auto& [framing, size] : answers) {
    auto r = sendGet("/big/" + std::to_string(size) + framing);
    ASSERT_FALSE(r.ec) << framing << ": " << r.ec.message();
    ASSERT_EQ(r.message.body().size(), size) << framing;
    EXPECT_TRUE(r.message.chunked()) << "streamed, not held to learn its length";
    const std::string& body = r.message.body();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i) wrong += body[i] != char(patternByte(i));
    EXPECT_EQ(wrong, 0u) << framing;
  }
}

// The client alone: an exchange waiting on a silent cloud ends as soon as the browser is
// found gone, long before the exchange's own bound.
TEST_F(HostTest, ExchangeStopsWaitingOnceTheBrowserHasGone) {
  auto client = testUpstreamClient();
  UpstreamRequest request{"GET", upstream->origin() + "/hang", {}, {}, kExchangeTimeout};
  auto started = std::chrono::steady_clock::now();
  UpstreamSink sink;
  sink.head = [](int, const HeaderList&) { return true; };
  sink.body = [](std::string_view) { return true; };
  sink.stillWanted = [&] { return std::chrono::steady_clock::now() - started < 300ms; };
  UpstreamResult result = exchange(client, request, sink);
  EXPECT_EQ(result.end, UpstreamEnd::Abandoned) << result.error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(HostTest, BrowserLeavingCancelsTheCloudExchange) {
  start();
  auto closed = cloud->hangClosed.get_future();
  {
    net::io_context ioc;
    auto s = connectTo(ioc, host->port());
    net::write(s, net::buffer(get("/hang", host->authority())));
    std::this_thread::sleep_for(300ms);
  }  // the browser goes away
  bool cloudSeesTheEnd = true;
#ifdef _WIN32
  // WinHTTP cancels the request at once, but wine's WinHTTP keeps the socket of a request that
  // was closed while waiting until its own receive time-out (the exchange bound) runs out, so
  // the cloud cannot see the end here. The host's side is checked by the test above.
  cloudSeesTheEnd = !underWine();
#endif
  if (cloudSeesTheEnd) {
    EXPECT_EQ(closed.wait_for(10s), std::future_status::ready)
        << "the upstream exchange must end when the browser leaves";
  }

  // A browser that leaves in the middle of a large answer does not disturb the next one.
  {
    net::io_context ioc;
    auto s = connectTo(ioc, host->port());
    net::write(s, net::buffer(get("/big/" + std::to_string(256u << 20), host->authority())));
    std::string some(1 << 20, '\0');
    net::read(s, net::buffer(some));
  }
  auto after = sendGet("/me");
  EXPECT_EQ(after.message.result_int(), 200);
}

// Browsers cancel downloads and close tabs mid-request: the connection is reset while the answer
// streams, or while the body is still coming. Each reset ends that connection only; the host
// answers the next one, also after a thousand in a row.
TEST_F(HostTest, ConnectionsResetMidStreamLeaveTheHostServing) {
  start();
  auto reset = [](tcp::socket& s) {
    boost::system::error_code ec;
    s.set_option(net::socket_base::linger(true, 0), ec);
    s.close(ec);
  };
  ASSERT_EQ(sendGet("/desktop/status").message.result_int(), 200);
  constexpr int kResets = 1000;
  for (int i = 0; i < kResets; ++i) {
    net::io_context ioc;
    boost::system::error_code ec;
    auto s = connectTo(ioc, host->port());
    if (i % 2 == 0) {
      net::write(s, net::buffer(get("/big/50000000", host->authority())), ec);
      std::string some(1000, '\0');
      net::read(s, net::buffer(some), ec);
      ASSERT_FALSE(ec) << "reset " << i << ": " << ec.message();
    } else {
      net::write(s, net::buffer("POST /x HTTP/1.1\r\nHost: " + host->authority() +
                                "\r\nContent-Length: 100000\r\n\r\nabc"), ec);
      ASSERT_FALSE(ec) << "reset " << i << ": " << ec.message();
    }
    reset(s);
  }
  // Connections reset in a burst, before the host has taken them from the listener's queue.
  for (int burst = 0; burst < 20; ++burst) {
    net::io_context ioc;
    std::vector<tcp::socket> sockets;
    for (int i = 0; i < 25; ++i) sockets.push_back(connectTo(ioc, host->port()));
    for (auto& s : sockets) reset(s);
  }
  auto after = roundTrip(host->port(), get("/desktop/status", host->authority()), 20s);
  ASSERT_FALSE(after.ec) << "after " << kResets << " resets: " << after.ec.message();
  EXPECT_EQ(after.message.result_int(), 200);
  EXPECT_EQ(sendGet("/me").message.result_int(), 200) << "and the cloud is reached as before";
}

TEST_F(HostTest, FollowsAtMostTenRedirects) {
  start();
  auto ten = sendGet("/redirect/10");
  EXPECT_EQ(ten.message.result_int(), 200);
  EXPECT_EQ(ten.message.body(), "arrived");
  auto eleven = sendGet("/redirect/11");
  EXPECT_EQ(eleven.message.result_int(), 503);
  EXPECT_EQ(eleven.message["X-Lumora-Offline"], "1");
}

TEST_F(HostTest, RedirectsKeepOrChangeTheMethodByStatus) {
  start();
  // 301, 302 and 303 turn every method but GET and HEAD into a GET without a body; 307 and 308
  // repeat the request as it was.
  for (std::string method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
    for (int code : {301, 302, 303, 307, 308}) {
      std::string target = "/redirect-with/" + std::to_string(code);
      std::string body = method == "GET" || method == "HEAD" ? "" : "{\"n\":\"" + method + "\"}";
      bool keeps = code == 307 || code == 308 || method == "GET" || method == "HEAD";
      std::size_t before = cloud->count();
      auto r = send(method + " " + target + " HTTP/1.1\r\nHost: " + host->authority() +
                    "\r\nContent-Type: application/json\r\n" +
                    (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                    "\r\n" + body);
      std::string what = method + " " + std::to_string(code);
      EXPECT_EQ(r.message.result_int(), 200) << what;
      if (method != "HEAD") {
        EXPECT_EQ(r.message.body(), "{\"ok\":true}") << what;
      }
      ASSERT_EQ(cloud->count(), before + 2) << what << ": the request, then the redirect's";
      std::lock_guard lock(cloud->m);
      const auto& first = cloud->seen[before];
      const auto& landed = cloud->seen[before + 1];
      EXPECT_EQ(first.method_string(), method) << what;
      EXPECT_EQ(first.body(), body) << what;
      EXPECT_EQ(landed.target(), "/landed") << what;
      EXPECT_EQ(landed.method_string(), keeps ? method : "GET") << what;
      EXPECT_EQ(landed.body(), keeps ? body : "") << what;
      if (!keeps) {
        EXPECT_TRUE(landed.count(http::field::content_length) == 0 ||
                    landed[http::field::content_length] == "0")
            << what << ": no body announced";
      }
    }
  }
  auto relative = sendGet("/rel/a/b");
  EXPECT_EQ(relative.message.result_int(), 200);
  EXPECT_EQ(cloud->last().target(), "/rel/c?q=1") << "a relative address, resolved";
}

TEST_F(HostTest, CredentialsStayWithTheCloudAcrossRedirects) {
  std::mutex m;
  http::request<http::string_body> landed;
  ScriptedServer other([&](tcp::socket& s) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    while (readRequest(s, buffer, req)) {
      {
        std::lock_guard lock(m);
        landed = req;
      }
      http::response<http::string_body> res{http::status::ok, 11};
      res.body() = "landed";
      writeResponse(s, std::move(res));
    }
  });
  cloud->elsewhere = "http://localhost:" + std::to_string(other.port());
  start();
  std::string credentials = "Authorization: Bearer a.b.c\r\nCookie: s=1\r\nX-Other: kept\r\n";

  auto same = sendGet("/redirect/1", credentials);
  EXPECT_EQ(same.message.body(), "arrived");
  EXPECT_EQ(cloud->last()[http::field::authorization], "Bearer a.b.c") << "same host: kept";
  EXPECT_EQ(cloud->last()[http::field::cookie], "s=1");

  auto away = sendGet("/away", credentials);
  EXPECT_EQ(away.message.result_int(), 200);
  EXPECT_EQ(away.message.body(), "landed");
  std::lock_guard lock(m);
  EXPECT_EQ(landed.target(), "/landed?from=away");
  EXPECT_EQ(landed.count(http::field::authorization), 0u) << "another host never gets the token";
  EXPECT_EQ(landed.count(http::field::cookie), 0u);
  EXPECT_EQ(landed["X-Other"], "kept");
}

TEST_F(HostTest, ForwardsThroughTheProxyNamedInTheEnvironment) {
  // A proxy that wants the credentials from its address, then answers in the cloud's place.
  std::mutex m;
  std::vector<std::string> targets, credentials;
  ScriptedServer proxy([&](tcp::socket& s) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    while (readRequest(s, buffer, req)) {
      std::string auth(req[http::field::proxy_authorization]);
      {
        std::lock_guard lock(m);
        targets.emplace_back(req.target());
        credentials.push_back(auth);
      }
      http::response<http::string_body> res{http::status::ok, 11};
      if (auth != "Basic YW5hOnBAc3Mgdw==") {  // ana:p@ss w
        res.result(http::status::proxy_authentication_required);
        res.set(http::field::proxy_authenticate, "Basic realm=\"office\"");
      } else {
        res.body() = "via proxy";
      }
      writeResponse(s, std::move(res));
    }
  });
  ScopedEnvironment env({{"HTTP_PROXY", "http://ana:p%40ss%20w@127.0.0.1:" + std::to_string(proxy.port())},
                         {"NO_PROXY", "other.invalid, 10.0.0.0/8"},
                         {"REQUEST_METHOD", std::nullopt}});
#ifndef _WIN32
  // Names differ by case only outside Windows.
  env.set("http_proxy", std::nullopt);
  env.set("no_proxy", std::nullopt);
#endif
  HandlerConfig config;
  config.cloudOrigin = "http://cloud.invalid";  // never resolved: the proxy is asked for it
  start(config);
  auto r = sendGet("/produtos?busca=caf%C3%A9&x=1");
  EXPECT_EQ(r.message.result_int(), 200);
  EXPECT_EQ(r.message.body(), "via proxy");
  std::lock_guard lock(m);
  ASSERT_FALSE(targets.empty());
  // The absolute address, the default port written out or not (WinHTTP writes it).
  std::string target = targets.back();
  if (auto port = target.find(":80/"); port != std::string::npos) target.erase(port, 3);
  EXPECT_EQ(target, "http://cloud.invalid/produtos?busca=caf%C3%A9&x=1");
  EXPECT_EQ(credentials.back(), "Basic YW5hOnBAc3Mgdw==");
  EXPECT_EQ(cloud->count(), 0u);
}

// A proxy named in a form the platform's client cannot use is reported once in the log, and
// requests go direct: never an offline that nothing explains. (The cloud is named 127.1, which
// reaches this computer but is no loopback name that the proxy rule leaves out.)
TEST_F(HostTest, AProxyFormTheClientCannotUseIsLoggedOnceAndRequestsGoDirect) {
  std::string port = std::to_string(closedPort());
  std::vector<std::string> forms{"ftp://127.0.0.1:" + port};
#ifdef _WIN32
  // WinHTTP speaks plain HTTP to a proxy: no TLS to the proxy, no SOCKS.
  for (std::string scheme : {"https", "socks5", "socks5h", "socks4", "HTTPS"})
    forms.push_back(scheme + "://127.0.0.1:" + port);
#endif
  HandlerConfig config;
  config.cloudOrigin = "http://127.1:" + std::to_string(upstream->port());
  start(config);
  for (const auto& form : forms) {
    std::string withCredentials = form.substr(0, form.find("://") + 3) + "ana:segredo@" +
                                  form.substr(form.find("://") + 3);
    ScopedEnvironment env({{"HTTP_PROXY", withCredentials}, {"NO_PROXY", std::nullopt},
                           {"REQUEST_METHOD", std::nullopt}});
#ifndef _WIN32
    env.set("http_proxy", std::nullopt);
    env.set("no_proxy", std::nullopt);
#endif
    std::FILE* log = std::tmpfile();
    ASSERT_TRUE(log);
    setLogDestination(log);
    auto first = sendGet("/me");
    auto second = sendGet("/me");
    setLogDestination(nullptr);
    std::rewind(log);
    std::string lines;
    for (int c; (c = std::fgetc(log)) != EOF;) lines += static_cast<char>(c);
    std::fclose(log);

    EXPECT_EQ(first.message.result_int(), 200) << form;
    EXPECT_EQ(second.message.result_int(), 200) << form;
    EXPECT_EQ(cloud->last().target(), "/me") << form << ": asked directly, not through a proxy";
    std::string expected = " Proxy n\xC3\xA3o suportado, conex\xC3\xA3o direta: " + form + "\n";
    EXPECT_NE(lines.find(expected), std::string::npos) << form << ": " << lines;
    EXPECT_EQ(lines.find('\n'), lines.size() - 1) << form << ": one line, however many requests: " << lines;
    EXPECT_EQ(lines.find("segredo"), std::string::npos) << "no password in the log";
  }
}

TEST_F(HostTest, ReusesTheConnectionToTheCloud) {
  start();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sendGet("/me").message.result_int(), 200);
    // The browser may read the last byte before the host has put the connection back in
    // the pool; requests in a row come a moment apart.
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(cloud->count(), 4u);
  EXPECT_EQ(cloud->connections.load(), 1) << "one pooled connection for requests in a row, "
                                             "each on a browser connection of its own";
}

#ifdef _WIN32
// Adds a certificate to this user's trusted roots for the length of a test.
struct TrustedRoot {
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT added = nullptr;
  explicit TrustedRoot(const std::string& pem) {
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                nullptr))
      return;
    std::vector<BYTE> der(size);
    ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                           nullptr);
    store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) return;
    ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                       CERT_STORE_ADD_REPLACE_EXISTING, &added);
    // Written out now, for the stores that WinHTTP opens meanwhile.
    ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~TrustedRoot() {
    if (added) ::CertDeleteCertificateFromStore(added);  // frees the context too
    if (store) {
      ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
      ::CertCloseStore(store, 0);
    }
  }
};

// The cloud over TLS, its certificate checked against the system's store. scripts/test-windows
// runs the stand-ins on loopback: one with a certificate for localhost from a test root of its
// own, one whose certificate signs itself. (wine reads the trusted roots once per process, so
// the root goes in before the first TLS connection and stays until the test ends.)
TEST_F(HostTest, TlsIsVerifiedAgainstTheSystemStore) {
  auto origin = environmentVariable("LUMORA_TEST_TLS_ORIGIN");
  auto untrustedOrigin = environmentVariable("LUMORA_TEST_TLS_UNTRUSTED_ORIGIN");
  auto rootFile = environmentVariable("LUMORA_TEST_TLS_ROOT");
  if (!origin || !untrustedOrigin || !rootFile)
    GTEST_SKIP() << "no TLS cloud here (scripts/test-windows starts one)";
  if (!underWine()) GTEST_SKIP() << "would change this computer's trusted roots";
  std::ifstream in(std::filesystem::path(widen(*rootFile)), std::ios::binary);
  std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(pem.empty()) << *rootFile;
  TrustedRoot root(pem);
  ASSERT_TRUE(root.added);

  struct Case {
    std::string origin, why;
    int status;
  } cases[] = {
      {*origin, "a certificate from a trusted root", 200},
      {*untrustedOrigin, "a certificate that no trusted root vouches for", 503},
      {"https://127.0.0.1:" + origin->substr(origin->rfind(':') + 1),
       "a certificate for localhost, asked for as 127.0.0.1", 503},
  };
  ScopedEnvironment direct({{"HTTPS_PROXY", std::nullopt}});
  for (const auto& c : cases) {
    HandlerConfig config;
    config.cloudOrigin = c.origin;
    start(config);
    auto r = sendGet("/tls?x=1");
    EXPECT_EQ(r.message.result_int(), c.status) << c.why;
    if (c.status == 200) EXPECT_EQ(r.message.body(), "over tls: /tls?x=1") << c.why;
    else EXPECT_EQ(r.message["X-Lumora-Offline"], "1") << c.why;
  }

  // Through the proxy named in the environment: a tunnel to the cloud, TLS end to end.
  std::atomic<int> tunnels{0};
  ScriptedServer proxy([&](tcp::socket& browserSide) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    if (!readRequest(browserSide, buffer, req) || req.method() != http::verb::connect) return;
    std::string target(req.target());  // cloud.invalid:PORT, served on loopback
    net::io_context ioc;
    tcp::socket cloudSide(ioc);
    boost::system::error_code ec;
    cloudSide.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                    static_cast<unsigned short>(std::stoi(target.substr(target.rfind(':') + 1)))),
                      ec);
    if (ec) return;
    ++tunnels;
    net::write(browserSide, net::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    auto pump = [](tcp::socket& from, tcp::socket& to) {
      std::array<char, 16 * 1024> chunk;
      boost::system::error_code e;
      for (std::size_t n; (n = from.read_some(net::buffer(chunk), e)) > 0 && !e;)
        if (net::write(to, net::buffer(chunk.data(), n), e); e) break;
      to.shutdown(tcp::socket::shutdown_send, e);
    };
    std::thread up([&] { pump(browserSide, cloudSide); });
    pump(cloudSide, browserSide);
    up.join();
  });
  ScopedEnvironment viaProxy({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                              {"NO_PROXY", std::nullopt}});
  HandlerConfig config;
  config.cloudOrigin = "https://cloud.invalid:" + origin->substr(origin->rfind(':') + 1);
  start(config);
  auto proxied = sendGet("/tls?via=proxy");
  EXPECT_EQ(proxied.message.result_int(), 200);
  // wine's WinHTTP writes the absolute address inside the tunnel too; the same request.
  std::string seen = proxied.message.body();
  if (auto at = seen.find(config.cloudOrigin); at != std::string::npos)
    seen.erase(at, config.cloudOrigin.size());
  EXPECT_EQ(seen, "over tls: /tls?via=proxy");
  EXPECT_EQ(tunnels.load(), 1);
  host.reset();  // before the proxy's connections close
}
#endif

TEST_F(HostTest, KeepsConnectionsAliveAndServesThemConcurrently) {
  start();
  // Two requests written at once on one connection, answered in order.
  net::io_context ioc;
  auto s = connectTo(ioc, host->port());
  net::write(s, net::buffer(get("/one", host->authority()) + get("/desktop/status", host->authority())));
  beast::flat_buffer buffer;
  http::response<http::string_body> first, second;
  http::read(s, buffer, first);
  http::read(s, buffer, second);
  EXPECT_EQ(first.body(), "{\"ok\":true}");
  EXPECT_NE(second.body().find("\"desktop\":true"), std::string::npos);

  // Eight requests that the cloud answers only once all eight have arrived: a host that
  // served one connection at a time would never get there.
  std::vector<std::future<RawResponse>> crowd;
  for (int i = 0; i < 8; ++i)
    crowd.push_back(std::async(std::launch::async, [&] { return sendGet("/crowd"); }));
  for (auto& f : crowd) EXPECT_EQ(f.get().message.result_int(), 200);
}

TEST_F(HostTest, ReadHeaderLimitClosesIdleAndSlowConnections) {
  HandlerConfig config;
  config.readHeaderTimeout = 300ms;
  start(config);
  net::io_context ioc;
  auto s = connectTo(ioc, host->port());
  net::write(s, net::buffer(std::string("GET /me HTTP/1.1\r\nHost: ")));
  char byte;
  boost::system::error_code ec;
  auto started = std::chrono::steady_clock::now();
  s.read_some(net::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, net::error::eof) << "the host closes a header that does not finish";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HostTest, MalformedRequestsGetAClearRefusal) {
  start();
  auto badEscape = sendGet("/me%zz");
  EXPECT_EQ(badEscape.message.result_int(), 400);
  auto garbage = send("NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(garbage.message.result_int(), 400);
  EXPECT_EQ(cloud->count(), 0u);

  // Framing that two readers could take two ways: one 400, then the connection closes, so that
  // no byte of it is ever read as a request of its own.
  std::string h = "Host: " + host->authority() + "\r\n";
  std::string next = "GET /smuggled HTTP/1.1\r\n" + h + "\r\n";
  struct Case {
    std::string why, request;
  } cases[] = {
      {"a coding other than chunked, with a length",
       "POST /me HTTP/1.1\r\n" + h + "Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\nhello" + next},
      {"a coding other than chunked, without a length",
       "POST /me HTTP/1.1\r\n" + h + "Transfer-Encoding: xchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + next},
      {"chunked not the final coding",
       "POST /me HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked, gzip\r\nContent-Length: 5\r\n\r\nhello" + next},
      {"chunked with a length",
       "POST /me HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + next},
      {"two Host headers, the right one first",
       "GET /me HTTP/1.1\r\n" + h + "Host: elsewhere.example\r\n\r\n" + next},
      {"two Host headers, the right one last",
       "GET /me HTTP/1.1\r\nHost: elsewhere.example\r\n" + h + "\r\n" + next},
  };
  for (const auto& c : cases) {
    net::io_context ioc;
    auto socket = connectTo(ioc, host->port());
    net::write(socket, net::buffer(c.request));
    std::string all;
    boost::system::error_code ec;
    net::read(socket, net::dynamic_buffer(all), ec);  // until the host closes
    EXPECT_EQ(ec, net::error::eof) << c.why;
    EXPECT_TRUE(all.starts_with("HTTP/1.1 400 ")) << c.why << ": " << all;
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << c.why << ": one answer only: " << all;
    EXPECT_NE(all.find("\r\nConnection: close\r\n"), std::string::npos) << c.why;
  }
  EXPECT_EQ(cloud->count(), 0u) << "nothing of an ambiguous request reaches the cloud";
}


// Many answers that trickle in at once: the host relays them side by side, none waits for
// another to finish (each cloud answer stops half-way until all of them have got there).
TEST_F(HostTest, ManySlowStreamsFlowSideBySide) {
  start();
  constexpr int kStreams = 24;
  std::vector<std::future<RawResponse>> streams;
  for (int i = 0; i < kStreams; ++i)
    streams.push_back(std::async(std::launch::async, [&] {
      return sendGet("/drip/" + std::to_string(kStreams));
    }));
  for (auto& f : streams) {
    auto r = f.get();
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.message.result_int(), 200);
    EXPECT_EQ(r.message.body(), "drip /drip/" + std::to_string(kStreams) + " " + std::string(2000, 'd'));
  }
  EXPECT_EQ(cloud->dripsAlone.load(), 0) << "every answer was under way at the same time";
}

// Waits until the cloud has stopped writing /big/ bytes for a while; returns what it wrote.
std::size_t cloudSettles(Cloud& cloud) {
  std::size_t last = cloud.bigSent.load();
  for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 100; ++rounds) {
    std::this_thread::sleep_for(100ms);
    std::size_t now = cloud.bigSent.load();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

// A browser that stops reading holds the cloud back: the host keeps only a bounded part of the
// answer, and once the browser reads again the whole answer arrives intact.
TEST_F(HostTest, ABrowserThatStopsReadingHoldsTheCloudBack) {
  start();
  constexpr std::size_t kSize = 256u << 20;
  net::io_context ioc;
  auto s = connectTo(ioc, host->port());
  net::write(s, net::buffer(get("/big/" + std::to_string(kSize), host->authority())));
  beast::flat_buffer buffer;
  buffer.reserve(64 * 1024);
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  http::read_header(s, buffer, parser);
  std::size_t held = cloudSettles(*cloud);
  EXPECT_LT(held, kSize / 4) << "a stalled browser must not make the host take the whole answer";
  http::read(s, buffer, parser);
  const std::string& body = parser.get().body();
  ASSERT_EQ(body.size(), kSize);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kSize; ++i) wrong += body[i] != char(patternByte(i));
  EXPECT_EQ(wrong, 0u) << "nothing lost or repeated while the cloud was held back";
}

// A browser that leaves while the cloud is held back ends the cloud's exchange too, instead of
// leaving it paused until the exchange bound.
TEST_F(HostTest, ABrowserLeavingAHeldBackAnswerEndsTheCloudExchange) {
  start();
  {
    net::io_context ioc;
    auto s = connectTo(ioc, host->port());
    net::write(s, net::buffer(get("/big/" + std::to_string(1ull << 30), host->authority())));
    std::string some(1 << 20, '\0');
    net::read(s, net::buffer(some));
    cloudSettles(*cloud);
  }  // the browser goes away
  for (int i = 0; i < 100 && cloud->bigCut.load() == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cloud->bigCut.load(), 1) << "the cloud's connection must close when the browser leaves";
  EXPECT_EQ(sendGet("/me").message.result_int(), 200);
}

// Requests written back to back on one connection, forwarded and local ones mixed, with and
// without bodies: each answer comes whole and in the order asked.
TEST_F(HostTest, PipelinedRequestsAreAnsweredInOrder) {
  start();
  std::string h = "Host: " + host->authority() + "\r\n";
  std::string all;
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        all += "GET /echo/" + n + "?q=" + n + " HTTP/1.1\r\n" + h + "\r\n";
        expected.push_back("/echo/" + n + "?q=" + n + ":");
        break;
      case 1:
        all += "GET /desktop/status HTTP/1.1\r\n" + h + "\r\n";
        expected.push_back("status");
        break;
      case 2:
        all += "POST /echo/" + n + " HTTP/1.1\r\n" + h + "Content-Length: 5\r\n\r\nbody" + n.back();
        expected.push_back("/echo/" + n + ":body" + n.back());
        break;
      case 3:
        all += "GET /app/nothing-" + n + ".css HTTP/1.1\r\n" + h + "\r\n";
        expected.push_back("404 page not found\n");
        break;
    }
  }
  net::io_context ioc;
  auto s = connectTo(ioc, host->port());
  net::write(s, net::buffer(all));
  beast::flat_buffer buffer;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    http::response<http::string_body> r;
    boost::system::error_code ec;
    http::read(s, buffer, r, ec);
    ASSERT_FALSE(ec) << "answer " << i << ": " << ec.message();
    if (expected[i] == "status") EXPECT_NE(r.body().find("\"desktop\":true"), std::string::npos) << i;
    else EXPECT_EQ(r.body(), expected[i]) << i;
    EXPECT_TRUE(r.keep_alive()) << i;
  }
}

}  // namespace
}  // namespace lumora::test
