// The host's pure rules, case by case.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <boost/beast/http.hpp>

#include "embedded.hpp"
#include "front_door.hpp"
#include "log.hpp"
#include "pass_through.hpp"
#include "platform/data_dir.hpp"
#include "platform/launcher.hpp"
#include "plain_head.hpp"

#ifdef _WIN32
#include "platform/windows_text.hpp"

#include <shellapi.h>  // after windows.h
#endif

namespace lumora {
namespace {

std::string header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "<none>";
}

// cleanPath collapses repeated slashes, resolves dot segments and never climbs above the root, so
// /../../etc/passwd becomes /etc/passwd. An empty path becomes /. A trailing slash is kept, but a
// trailing /. drops it: /a/. gives /a, while /a/./ gives /a/.
TEST(PathCleaning, Cases) {
  struct Case {
    std::string path, cleaned;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/app/", "/app/"},
      {"//app//index.html", "/app/index.html"},
      {"/app/./sw.js", "/app/sw.js"},
      {"/app/x/../sw.js", "/app/sw.js"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/app/..", "/"},
      {"/a/b/", "/a/b/"},
      {"/a/b//", "/a/b/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path), c.cleaned) << c.path;
}

// The root redirects with 302 and drops its query. Any other path that is not clean redirects with
// 301 to its cleaned form, with the query kept after a question mark; /app alone also gets 301 to
// /app/. Cleaning works on the decoded path, and Location is escaped again: /a b/../c d becomes /c
// d, then /c%20d. Only the exact /desktop/status is Status. Anything below /app/downloads/ passes
// through, while /app/downloads itself is frontend.
TEST(Routes, Table) {
  struct Case {
    std::string path, query;
    Route route;
    int status = 0;
    std::string location;
  } cases[] = {
      {"/", "", Route::Redirect, 302, "/app/"},
      {"/", "x=1", Route::Redirect, 302, "/app/"},
      {"/app", "", Route::Redirect, 301, "/app/"},
      {"/app", "a=1&b=2", Route::Redirect, 301, "/app/?a=1&b=2"},
      {"/app//sw.js", "v=2", Route::Redirect, 301, "/app/sw.js?v=2"},
      {"/app/../me", "", Route::Redirect, 301, "/me"},
      {"/x/./y", "", Route::Redirect, 301, "/x/y"},
      {"/app/.", "q", Route::Redirect, 301, "/app/?q"},
      {"/me//", "", Route::Redirect, 301, "/me/"},
      {"/me/..", "", Route::Redirect, 301, "/"},
      {"/a b/../c d", "", Route::Redirect, 301, "/c%20d"},
      {"/app/", "", Route::Frontend},
      {"/app/index.html", "", Route::Frontend},
      {"/app/offline-bootstrap.js", "v=offline-20260929", Route::Frontend},
      {"/app/downloads/Lumora-Desktop-Setup.exe", "", Route::PassThrough},
      {"/app/downloads", "", Route::Frontend},
      {"/desktop/status", "", Route::Status},
      {"/desktop/status/", "", Route::PassThrough},
      {"/desktop", "", Route::PassThrough},
      {"/me", "", Route::PassThrough},
      {"/public/x", "", Route::PassThrough},
      {"/auth/login", "", Route::PassThrough},
  };
  for (const auto& c : cases) {
    Routing r = chooseRoute(c.path, c.query);
    EXPECT_EQ(r.route, c.route) << c.path;
    // Status and Location are compared only for redirect cases; other routes leave them unchecked.
    if (c.route == Route::Redirect) {
      EXPECT_EQ(r.redirect.status, c.status) << c.path;
      EXPECT_EQ(header(r.redirect.headers, "Location"), c.location) << c.path;
    }
  }
}

// decodePath gives an empty optional for a percent sign not followed by two hex digits. Hex digits
// match in either case. An escaped dot becomes a real dot, so %2e%2E yields .. for the cleaner to
// resolve.
TEST(PathDecoding, EscapesAndErrors) {
  EXPECT_EQ(decodePath("/a%20b/%C3%A9"), "/a b/\xC3\xA9");
  EXPECT_EQ(decodePath("/%2e%2E/x"), "/../x");
  EXPECT_EQ(decodePath("/plain"), "/plain");
  for (std::string bad : {"/%", "/%2", "/%zz", "/a%2g"}) EXPECT_FALSE(decodePath(bad)) << bad;
  // escapePath escapes space, question mark, hash and exclamation mark and bytes above ASCII.
  // Unreserved characters, slash and the sub-delimiters in the next case pass through unchanged.
  EXPECT_EQ(escapePath("/a b/\xC3\xA9?#!"), "/a%20b/%C3%A9%3F%23%21");
  EXPECT_EQ(escapePath("/a-_.~$&+,:;=@/"), "/a-_.~$&+,:;=@/");
}

TEST(Guard, HostAndOrigin) {
  HandlerConfig config;
  struct Case {
    std::string host, origin;
    int status;  // 0: passes
    std::string body;
  } cases[] = {
      {"127.0.0.1:48765", "", 0},
      {"127.0.0.1:48765", "http://127.0.0.1:48765", 0},
      {"localhost:48765", "", 403, "Invalid host\n"},
      {"127.0.0.1", "", 403, "Invalid host\n"},
      {"127.0.0.1:48765 ", "", 403, "Invalid host\n"},
      {"", "", 403, "Invalid host\n"},
      {"evil.example:48765", "http://127.0.0.1:48765", 403, "Invalid host\n"},
      {"127.0.0.1:48765", "http://localhost:48765", 403, "Invalid origin\n"},
      {"127.0.0.1:48765", "https://127.0.0.1:48765", 403, "Invalid origin\n"},
      {"127.0.0.1:48765", "null", 403, "Invalid origin\n"},
      {"localhost:48765", "http://evil.example", 403, "Invalid host\n"},
  };
  for (const auto& c : cases) {
    auto refusal = guard(c.host, c.origin, config);
    if (c.status == 0) {
      EXPECT_FALSE(refusal) << c.host << " / " << c.origin;
      continue;
    }
    ASSERT_TRUE(refusal) << c.host << " / " << c.origin;
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_EQ(refusal->body, c.body);
    // Every refusal, for host or origin, carries the same plain-text type and nosniff header.
    EXPECT_EQ(header(refusal->headers, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(refusal->headers, "X-Content-Type-Options"), "nosniff");
  }
}

// extensionOf takes the text from the last dot in the final path part and keeps its case. Both
// slash and backslash end a part, so dir.d\noext has no extension. A name that starts with its
// only dot is all extension. mediaTypeOf ignores case (.PNG gives image/png) and gives an empty
// type for anything unknown, .gz included.
TEST(MediaTypes, ExtensionsAndTypes) {
  struct Case {
    std::string name, extension, type;
  } cases[] = {
      {"index.html", ".html", "text/html; charset=utf-8"},
      {"offline-bootstrap.js", ".js", "text/javascript; charset=utf-8"},
      {"manifest.json", ".json", "application/json"},
      {"icon-192.png", ".png", "image/png"},
      {"ICON.PNG", ".PNG", "image/png"},
      {"archive.tar.gz", ".gz", ""},
      {"noext", "", ""},
      {"dir.d/noext", "", ""},
      {"dir.d\\noext", "", ""},
      {".hidden", ".hidden", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extensionOf(c.name), c.extension) << c.name;
    EXPECT_EQ(mediaTypeOf(extensionOf(c.name)), c.type) << c.name;
  }
}

// serveFrontend looks up the name after /app/ exactly, without cleaning. Dot segments, doubled
// slashes, subfolders and unknown names all get 404 with the plain not-found body. The manifest is
// checked byte for byte against the embedded copy and sent with no-cache.
TEST(Frontend, ServesEmbeddedFilesAndRefusesTheRest) {
  ASSERT_TRUE(embeddedFile("manifest.json"));
  Reply manifest = serveFrontend("/app/manifest.json");
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.body, *embeddedFile("manifest.json"));
  EXPECT_EQ(header(manifest.headers, "Content-Type"), "application/json");
  EXPECT_EQ(header(manifest.headers, "Cache-Control"), "no-cache");

  for (std::string missing : {"/app/nothing.css", "/app/..manifest.json", "/app/a/../manifest.json",
                              "/app//manifest.json", "/app/frontend/manifest.json"}) {
    Reply r = serveFrontend(missing);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(r.body, "404 page not found\n") << missing;
  }
  // The folder itself stands for the page, present or not.
  Reply root = serveFrontend("/app/");
  Reply index = serveFrontend("/app/index.html");
  EXPECT_EQ(root.status, index.status);
  EXPECT_EQ(root.body, index.body);
}

// Each test gets its own folder under the temp directory, named after the random seed and the test
// name. Any folder left from an earlier run is removed before the test, and the folder is removed
// again after it.
class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("lumora-unit-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& text) {
    // The default ofstream mode truncates, so each call replaces queue.json whole. Binary mode
    // writes the bytes unchanged.
    std::ofstream(dir / "queue.json", std::ios::binary) << text;
  }
  std::filesystem::path dir;
};

// A missing file, null and an empty array all count 0. An array counts its elements whatever their
// type, and whitespace around it is allowed. Anything else gives -1: an object, a scalar, an empty
// file, text after the array, or bytes before it.
TEST_F(DataFolder, LegacyCount) {
  EXPECT_EQ(legacyPending(dir.string()), 0) << "missing file";
  struct Case {
    std::string content;
    long long count;
  } cases[] = {
      {"[{},{},{}]", 3}, {"[]", 0},        {"null", 0},      {" [1, \"a\", null] \n", 3},
      {"{}", -1},        {"", -1},         {"[1,", -1},      {"\"x\"", -1},
      {"7", -1},         {"[] []", -1},    {"\xEF\xBB\xBF[]", -1},
  };
  for (const auto& c : cases) {
    write(c.content);
    EXPECT_EQ(legacyPending(dir.string()), c.count) << c.content;
  }
}

TEST_F(DataFolder, StatusDocumentBytes) {
  HandlerConfig config;
  // dataDir is a callable that is asked on every status request, not a stored path.
  config.dataDir = [&] { return dir.string(); };
  Reply r = desktopStatus(config);
  EXPECT_EQ(r.status, 200);
  // The keys appear in alphabetical order and the document ends with a newline. Since queue.json
  // is missing here, legacy_pending is 0.
  EXPECT_EQ(r.body,
            "{\"desktop\":true,\"legacy_pending\":0,\"queue_engine\":\"browser-indexeddb\","
            "\"version\":\"1.1.0\"}\n");
  EXPECT_EQ(header(r.headers, "Content-Type"), "application/json");
  EXPECT_EQ(header(r.headers, "Cache-Control"), "no-store");
  write("{}");
  EXPECT_NE(desktopStatus(config).body.find("\"legacy_pending\":-1,"), std::string::npos)
      << "read anew on every request";
}

// Each dash-separated word gets an upper-case first letter and lower-case rest. Underscores do not
// split words. A name with a space comes back unchanged, and an empty name stays empty.
TEST(Headers, CanonicalNames) {
  std::map<std::string, std::string> cases{
      {"content-type", "Content-Type"}, {"X-LUMORA-OFFLINE", "X-Lumora-Offline"},
      {"accept", "Accept"},             {"www-authenticate", "Www-Authenticate"},
      {"a-b-c", "A-B-C"},               {"bad header", "bad header"},
      {"x_under", "X_under"},           {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonicalHeaderKey(in), out) << in;
}

// Host, Connection, Content-Length and Transfer-Encoding are dropped. The rest are appended after
// what the destination already holds, in source order and under canonical names. Every Set-Cookie
// is therefore kept, and an empty value survives.
TEST(Headers, CopyDropsHopByHopAndKeepsWhatIsThere) {
  HeaderList destination{{"Set-Cookie", "a=1"}};
  HeaderList source{{"set-cookie", "b=2"},       {"HOST", "x"},
                    {"connection", "close"},     {"Content-Length", "5"},
                    {"transfer-encoding", "chunked"}, {"authorization", "Bearer t"},
                    {"set-cookie", "c=3"},       {"x-empty", ""}};
  copyHeaders(destination, source);
  HeaderList expected{{"Set-Cookie", "a=1"},
                      {"Set-Cookie", "b=2"},
                      {"Authorization", "Bearer t"},
                      {"Set-Cookie", "c=3"},
                      {"X-Empty", ""}};
  EXPECT_EQ(destination, expected);
}

// Every head the quick reader takes must read the same through Beast's parser: the same
// status, length, keep-alive and fields in order.
TEST(PlainHead, ReadsWhatBeastReadsTheSame) {
  // These heads cover lower-case names, a close token in capitals, an empty reason, a non-ASCII
  // value with trailing blanks, empty and blank values, and a length beyond 32 bits.
  const char* heads[] = {
      "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: application/json\r\n"
      "Content-Length: 27\r\nConnection: keep-alive\r\n\r\n",
      "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nConnection: CLOSE\r\n\r\n",
      "HTTP/1.1 200 \r\nX-Nome: Caf\xC3\xA9 \t \r\nX-Empty:\r\nX-Blank:   \r\nContent-Length: 5\r\n\r\n",
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 18446744073\r\n\r\n",
  };
  for (std::string_view text : heads) {
    PlainHead head;
    // The list starts out longer than any head's fields, which shows that the reader replaces it
    // rather than appending to it.
    HeaderList fields{{"stale", "left from the last answer"}, {"a", "b"}, {"c", "d"}, {"e", "f"},
                      {"g", "h"}, {"i", "j"}};
    // Body bytes follow the head, so head.length must stop exactly after the blank line.
    ASSERT_EQ(readPlainAnswerHead(std::string(text) + "body", 1 << 20, head, fields),
              HeadRead::Plain) << text;
    EXPECT_EQ(head.length, text.size()) << text;

    namespace http = boost::beast::http;
    http::response_parser<http::empty_body> beast;
    beast.body_limit(std::numeric_limits<std::uint64_t>::max());  // as the host's own
    boost::system::error_code ec;
    beast.put(boost::asio::buffer(text.data(), text.size()), ec);
    ASSERT_FALSE(ec) << ec.message() << "\n" << text;
    ASSERT_TRUE(beast.is_header_done()) << text;
    EXPECT_EQ(head.status, beast.get().result_int()) << text;
    // ~0ull stands for no length from Beast; every head here has one, so the values must match.
    EXPECT_EQ(head.contentLength, beast.content_length().value_or(~0ull)) << text;
    EXPECT_EQ(head.close, !beast.keep_alive()) << text;
    HeaderList expected;
    for (const auto& f : beast.get())
      expected.emplace_back(std::string(f.name_string()), std::string(f.value()));
    EXPECT_EQ(fields, expected) << text;
  }
}

// Whatever the quick reader does not handle comes back as NotPlain, leaving the general parser to
// decide. That covers HTTP/1.0, 1xx, 204 and 304, malformed status lines, framing without a length
// or by chunks, a repeated, listed, signed, empty or 19-digit length, a space before the colon,
// folded lines, bare LF or stray CR, control bytes, Upgrade and an empty name.
TEST(PlainHead, LeavesEveryOtherHeadToBeast) {
  const char* heads[] = {
      "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\n",
      "HTTP/1.1 204 No Content\r\n\r\n",
      "HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\n",
      "HTTP/1.1 20 OK\r\nContent-Length: 1\r\n\r\n",
      "HTTP/1.1 200OK\r\nContent-Length: 1\r\n\r\n",
      "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",  // framed by the connection's end
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX-A: b\r\n c\r\nContent-Length: 1\r\n\r\n",
      "HTTP/1.1 200 OK\nContent-Length: 1\n\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 1\r\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX-A: a\x01" "b\r\nContent-Length: 1\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX-A: a\rb\r\nContent-Length: 1\r\n\r\n",
      "HTTP/1.1 200 OK\r\nConnection: keep-alive, Upgrade\r\nContent-Length: 1\r\n\r\n",
      "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nContent-Length: 1\r\n\r\n",
      "HTTP/1.1 200 OK\r\n: empty name\r\nContent-Length: 1\r\n\r\n",
  };
  for (std::string_view text : heads) {
    PlainHead head;
    HeaderList fields;
    EXPECT_EQ(readPlainAnswerHead(text, 1 << 20, head, fields), HeadRead::NotPlain) << text;
  }
}

// Long lines are read sixteen bytes at a time: a byte that is no visible character must be
// caught wherever it falls in them, and the line's own CR and LF, read along with it, must not.
TEST(PlainHead, FindsAStrayControlByteAnywhereInALongLine) {
  struct Case {
    char byte;
    HeadRead expected;
  };
  const Case cases[] = {{'\x01', HeadRead::NotPlain}, {'\0', HeadRead::NotPlain},
                        {'\n', HeadRead::NotPlain},   {'\x7F', HeadRead::NotPlain},
                        {'\t', HeadRead::Plain},      {'\x80', HeadRead::Plain},
                        {'\xFF', HeadRead::Plain},    {'~', HeadRead::Plain}};
  for (const Case& c : cases) {
    // Each byte is put at every position from 0 to 39 of a 40-byte text, once in a header value
    // and once in the reason phrase. NUL, LF, DEL and other controls are refused; tab, printable
    // bytes and bytes of 0x80 or above are accepted.
    for (std::size_t at = 0; at < 40; ++at) {
      std::string value(40, 'v');
      value[at] = c.byte;
      for (bool inReason : {false, true}) {
        std::string text = inReason ? "HTTP/1.1 200 " + value + "\r\nContent-Length: 0\r\n\r\n"
                                    : "HTTP/1.1 200 OK\r\nX-Long: " + value +
                                          "\r\nContent-Length: 0\r\n\r\n";
        PlainHead head;
        HeaderList fields;
        SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(c.byte))
                                        << " at " << at << (inReason ? " in the reason" : ""));
        ASSERT_EQ(readPlainAnswerHead(text, 1 << 20, head, fields), c.expected);
        // Only header values are compared, with tabs at either end trimmed: a tab at position 0
        // leaves 39 v characters.
        if (c.expected == HeadRead::Plain && !inReason) {
          std::string kept = value;  // blanks around the value are not part of it
          kept.erase(0, kept.find_first_not_of('\t'));
          kept.erase(kept.find_last_not_of('\t') + 1);
          EXPECT_EQ(fields.at(0).second, kept);
          EXPECT_EQ(head.length, text.size());
        }
      }
    }
  }
}

// Every strict prefix, down to zero bytes, asks for more. The head is longer than 20 bytes, so a
// limit of 20 refuses it. A limit equal to its full size, final blank line included, accepts it.
TEST(PlainHead, WaitsForTheWholeHeadUpToTheLimit) {
  std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n";
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    PlainHead head;
    HeaderList fields;
    EXPECT_EQ(readPlainAnswerHead(std::string_view(text).substr(0, cut), 1 << 20, head, fields),
              HeadRead::NeedMore) << cut;
  }
  PlainHead head;
  HeaderList fields;
  // A head that does not end within the limit is the general parser's to refuse.
  EXPECT_EQ(readPlainAnswerHead(text, 20, head, fields), HeadRead::NotPlain);
  EXPECT_EQ(readPlainAnswerHead(text, text.size(), head, fields), HeadRead::Plain);
}

// buildUpstreamRequest appends path and query to the cloud origin as received, so %2F and %20 stay
// escaped. It drops Host and replaces Accept-Encoding with identity. answerHeaders keeps
// Content-Type and turns every Cache-Control the cloud sent into a single no-store, placed after
// the rest.
TEST(Headers, UpstreamRequestAndAnswer) {
  HandlerConfig config;
  config.cloudOrigin = "https://cloud.example";
  UpstreamRequest up = buildUpstreamRequest(
      "PATCH", "/vendas/1%2F2?a=1&b=%20", {{"accept-encoding", "gzip, br"}, {"Host", "h"}},
      "{}", config);
  EXPECT_EQ(up.method, "PATCH");
  EXPECT_EQ(up.url, "https://cloud.example/vendas/1%2F2?a=1&b=%20");
  EXPECT_EQ(up.headers, (HeaderList{{"Accept-Encoding", "identity"}}));
  EXPECT_EQ(up.body, "{}");
  EXPECT_EQ(up.timeout, kExchangeTimeout);

  HeaderList answer = answerHeaders({{"cache-control", "max-age=3600"},
                                     {"Cache-Control", "public"},
                                     {"content-type", "application/json"}});
  EXPECT_EQ(answer, (HeaderList{{"Content-Type", "application/json"},
                                {"Cache-Control", "no-store"}}));
}

TEST(Headers, OfflineBodyIsTheFixed89Bytes) {
  // Only the length and the opening and closing bytes are checked, not the text between them.
  EXPECT_EQ(kOfflineBody.size(), 89u);
  EXPECT_EQ(kOfflineBody.substr(0, 11), "{\"detail\":\"");
  EXPECT_EQ(kOfflineBody.back(), '}');
}

TEST(Proxy, FromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url, proxy;
  } cases[] = {
      {{}, "https://cloud.example/me", ""},
      {{{"HTTPS_PROXY", "proxy:3128"}}, "https://cloud.example/me", "http://proxy:3128"},
      {{{"https_proxy", "http://p:1"}}, "https://cloud.example/me", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "https://cloud.example/me", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http://cloud.example:8080/me", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}, "http://c.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://localhost:9/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://127.0.0.1:9/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://cloud.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "ample"}}, "https://cloud.example/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example"}}, "https://cloud.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a.test, cloud.example"}}, "https://cloud.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example"}}, "https://example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example"}}, "https://api.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example"}}, "https://example/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "cloud.example"}}, "https://api.cloud.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "cloud.example:8443"}}, "https://cloud.example/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "cloud.example:443"}}, "https://cloud.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.2.3.4/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.2.3.4/", "http://p:1"},
  };
  for (const auto& c : cases) {
    auto getenv = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(proxyFor(c.url, getenv), c.proxy) << c.url;
  }
}

// The config folder joined with Lumora comes first. If it is empty or absent, the home folder
// joined with .lumora is used, and the current folder when both are missing or empty. Paths are
// cleaned: doubled and trailing separators collapse, dot segments resolve, and a relative config
// folder stays relative. On Windows, forward slashes become backslashes.
TEST(DataDir, Choice) {
#ifdef _WIN32
  EXPECT_EQ(chooseDataDir("C:\\Users\\ana\\AppData\\Roaming", "C:\\Users\\ana"),
            "C:\\Users\\ana\\AppData\\Roaming\\Lumora");
  EXPECT_EQ(chooseDataDir("", "C:\\Users\\ana"), "C:\\Users\\ana\\.lumora");
  EXPECT_EQ(chooseDataDir(std::nullopt, "C:/Users/ana/"), "C:\\Users\\ana\\.lumora");
#else
  EXPECT_EQ(chooseDataDir("/home/ana/.config", "/home/ana"), "/home/ana/.config/Lumora");
  EXPECT_EQ(chooseDataDir("", "/home/ana"), "/home/ana/.lumora");
  EXPECT_EQ(chooseDataDir(std::nullopt, "/home//ana/"), "/home/ana/.lumora");
  EXPECT_EQ(chooseDataDir("rel/./x/..", std::nullopt), "rel/Lumora");
#endif
  EXPECT_EQ(chooseDataDir(std::nullopt, std::nullopt), ".");
  EXPECT_EQ(chooseDataDir("", ""), ".");
}

// tm_year counts from 1900 and tm_mon from 0. The line is the date with slashes, the zero-padded
// time, a space, the message and a newline.
TEST(Log, LineFormat) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(formatLogLine(t, "Lumora Desktop 1.1.0"), "2026/01/05 07:03:09 Lumora Desktop 1.1.0\n");
}

TEST(Launcher, AppWindowSwitches) {
  // The switches come in a fixed order, with the profile folder first and the page to open second.
  EXPECT_EQ(appWindowSwitches("/d/EdgeProfileV2"),
            (std::vector<std::string>{"--user-data-dir=/d/EdgeProfileV2",
                                      "--app=http://127.0.0.1:48765/app/", "--start-maximized",
                                      "--no-first-run"}));
}

// A program that cannot start gives a non-empty message that begins with its path and a colon.
TEST(Launcher, StartReportsAProgramThatCannotStart) {
#ifdef _WIN32
  std::string missing = "C:\\nowhere\\lumora-missing.exe";
#else
  std::string missing = "/nonexistent/lumora-missing";
#endif
  std::string error = startDetached({missing, {"x"}});
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(error.starts_with(missing + ": ")) << error;
}

#ifdef _WIN32
TEST(WindowsPaths, JoinCleansLikeThePlatform) {
  struct Case {
    std::string base, name, joined;
  } cases[] = {
      {"C:\\Users\\ana\\AppData\\Roaming", "Lumora", "C:\\Users\\ana\\AppData\\Roaming\\Lumora"},
      {"C:\\Users\\ana\\", "Lumora", "C:\\Users\\ana\\Lumora"},
      {"C:/Users//ana/./x/..", ".lumora", "C:\\Users\\ana\\.lumora"},
      {"C:\\", "\\Lumora", "C:\\Lumora"},
      {"C:", "Lumora", "C:Lumora"},
      {"C:\\..\\..", "a", "C:\\a"},
      {"\\\\server\\share", "Lumora", "\\\\server\\share\\Lumora"},
      {"//server/share/x/../y", "z", "\\\\server\\share\\y\\z"},
      {"rel\\dir", "..\\..\\..\\x", "..\\x"},
      {".", "Lumora", "Lumora"},
      {"", "Lumora", "Lumora"},
      {"C:\\a", "", "C:\\a"},
      {"a\\..", "c:", ".\\c:"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.base, c.name), c.joined) << c.base << " + " << c.name;
}

TEST(WindowsLauncher, EdgeCandidatesInOrder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::string> candidates;
  } cases[] = {
      {{{"PROGRAMFILES(X86)", "C:\\Program Files (x86)"}, {"PROGRAMFILES", "D:\\Apps\\"}},
       {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
        "D:\\Apps\\Microsoft\\Edge\\Application\\msedge.exe",
        "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
        "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"}},
      {{{"PROGRAMFILES(X86)", ""}, {"PROGRAMFILES", "E:/PF"}},
       {"E:\\PF\\Microsoft\\Edge\\Application\\msedge.exe",
        "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
        "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"}},
      {{},
       {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
        "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"}},
  };
  // Candidates from PROGRAMFILES(X86) and then PROGRAMFILES come first, followed by the two fixed
  // default folders, with duplicates kept. An empty variable adds nothing, and trailing or forward
  // slashes are normalised.
  for (const auto& c : cases) {
    auto getenv = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(edgeCandidates(getenv), c.candidates);
  }
}

// The arguments as the started program's C runtime will see them.
std::vector<std::string> parsedBack(const std::string& commandLine) {
  int argc = 0;
  // CommandLineToArgvW returns one block holding all the strings, freed below with a single
  // LocalFree.
  wchar_t** argv = ::CommandLineToArgvW(widen(commandLine).c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  return out;
}

TEST(WindowsLauncher, QuotingSurvivesTheCommandLineParser) {
  struct Case {
    std::string argument, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"--app=http://127.0.0.1:48765/app/", "--app=http://127.0.0.1:48765/app/"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\no\\spaces\\", "C:\\no\\spaces\\"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\\"quote", "\"back\\\\\\\"quote\""},
      {"\\\\server\\share", "\\\\server\\share"},
      {"--user-data-dir=C:\\Users\\Jo\xC3\xA3o Silva\\AppData\\Roaming\\Lumora\\EdgeProfileV2",
       "\"--user-data-dir=C:\\Users\\Jo\xC3\xA3o Silva\\AppData\\Roaming\\Lumora\\EdgeProfileV2\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteArgument(c.argument), c.quoted) << c.argument;
    // Surrounding words on both sides check that the quoted argument neither swallows nor splits
    // into its neighbours.
    auto back = parsedBack("prog.exe " + quoteArgument(c.argument) + " next");
    EXPECT_EQ(back, (std::vector<std::string>{"prog.exe", c.argument, "next"})) << c.argument;
  }
}

TEST(WindowsLauncher, CommandLinesOfEveryAttempt) {
  Launch edge{"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
              appWindowSwitches("C:\\Users\\Ana Maria\\AppData\\Roaming\\Lumora\\EdgeProfileV2")};
  // The program path is quoted like any argument. Five parsed parts show that the profile path
  // with a space stays one argument.
  EXPECT_EQ(commandLine(edge),
            "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
            "\"--user-data-dir=C:\\Users\\Ana Maria\\AppData\\Roaming\\Lumora\\EdgeProfileV2\" "
            "--app=http://127.0.0.1:48765/app/ --start-maximized --no-first-run");
  EXPECT_EQ(parsedBack(commandLine(edge)).size(), 5u);

  // The two fallbacks open the page through cmd's start with an empty title, then through
  // rundll32's URL handler, both taken from the given system folder.
  auto fallbacks = defaultBrowserLaunches("C:\\Windows\\system32", "http://127.0.0.1:48765/app/");
  ASSERT_EQ(fallbacks.size(), 2u);
  EXPECT_EQ(fallbacks[0].program, "C:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(commandLine(fallbacks[0]),
            "C:\\Windows\\system32\\cmd.exe /c start \"\" http://127.0.0.1:48765/app/");
  EXPECT_EQ(fallbacks[1].program, "C:\\Windows\\system32\\rundll32.exe");
  EXPECT_EQ(commandLine(fallbacks[1]),
            "C:\\Windows\\system32\\rundll32.exe url.dll,FileProtocolHandler "
            "http://127.0.0.1:48765/app/");
}

TEST_F(DataFolder, WindowsFoldersAndAppendOnlyLog) {
  // A user folder name outside ASCII and with a space, as many are.
  std::string base = narrow((dir / L"Jo\u00e3o Silva").wstring());
  std::string data = joinPath(joinPath(base, "AppData\\Roaming"), "Lumora");
  // Missing parent folders are created as well.
  ASSERT_TRUE(makePrivateDirs(data));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(widen(data))));
  EXPECT_TRUE(makePrivateDirs(data)) << "an existing folder is fine";

  std::string log = joinPath(data, "startup.log");
  for (const char* line : {"one\n", "two\n"}) {
    // Each open appends after what is already there, and closing flushes the line.
    std::FILE* f = openAppendPrivate(log);
    ASSERT_TRUE(f);
    std::fputs(line, f);
    std::fclose(f);
  }
  std::ifstream in(std::filesystem::path(widen(log)), std::ios::binary);
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(content, "one\ntwo\n") << "appended, with bare line feeds";

  // A second writer (a second instance) may append while the first keeps the log open.
  std::FILE* first = openAppendPrivate(log);
  std::FILE* second = openAppendPrivate(log);
  ASSERT_TRUE(first && second);
  std::fputs("a\n", first);
  std::fflush(first);
  std::fputs("b\n", second);
  std::fflush(second);
  std::fclose(first);
  std::fclose(second);
  std::ifstream again(std::filesystem::path(widen(log)), std::ios::binary);
  content.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "one\ntwo\na\nb\n");

  // A file where a folder should be: refused, not mistaken for a folder.
  EXPECT_FALSE(makePrivateDirs(joinPath(log, "sub")));
  // Opening does not create missing folders, so a path through folders that don't exist fails.
  EXPECT_FALSE(openAppendPrivate(joinPath(data, "no\\such\\folder.log")));

  // The status reads the legacy file through the same non-ASCII path.
  std::ofstream(std::filesystem::path(widen(joinPath(data, "queue.json"))), std::ios::binary) << "[1,2]";
  EXPECT_EQ(legacyPending(data), 2);
}
#endif

}  // namespace
}  // namespace lumora
