/*
 * Runs the real cloud service inside a test. TestCloud makes a temporary folder and opens the
 * service on its dados subfolder, with a clock the test can move and a log it captures. It serves
 * the service on a local port the system picks. Every request goes through httpCall on a fresh
 * connection: call adds the bearer token, and login and provision build on call using the
 * userRequest and companyRequest conventions. stop releases the server before the service, and
 * restart reopens on the same data folder, so stored state survives while the port may change. The
 * destructor stops everything and deletes the whole temporary folder.
 */
#include "support.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "files.hpp"
#include "token.hpp"

namespace lumora::cloud::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

Answer httpCall(unsigned short port, const std::string& method, const std::string& target,
                const std::string& body, const Headers& headers) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // The JSON content type is set on every request, even one without a body; caller headers are set
  // after it, so they can replace it or the host.
  req.set(http::field::content_type, "application/json");
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // prepare_payload fills in Content-Length from the body, which is zero when the body is empty.
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Lifts the parser's default cap on body size, so large answers are read whole.
  parser.body_limit(boost::none);
  http::read(socket, buffer, parser);
  auto& res = parser.get();
  Answer out;
  out.status = res.result_int();
  out.raw = res.body();
  // Parsing with exceptions off yields a discarded value for a non-JSON body instead of throwing,
  // so raw is then the only record of the answer.
  out.body = json::parse(out.raw, nullptr, false);
  // Every response header is copied in the order received, repeats included.
  for (const auto& field : res)
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  beast::error_code ignored;
  // Shutdown errors are ignored, because the answer has already been read and the socket closes
  // when it goes out of scope.
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  return out;
}

// Splits on dots. getline drops a trailing empty part, which is put back, so "a.b." gives a, b and
// an empty third part; "a..b" already gives a, an empty part and b, and an empty token gives no
// parts.
std::vector<std::string> splitToken(const std::string& token) {
  std::vector<std::string> parts;
  std::stringstream in(token);
  std::string part;
  while (std::getline(in, part, '.')) parts.push_back(part);
  if (!token.empty() && token.back() == '.') parts.push_back("");
  return parts;
}

std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumora-cloud-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside the buffer, so the returned pointer is pattern's own
  // storage; it is copied into the result string before pattern is destroyed.
  char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return made;
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  // Errors are swallowed, so a missing or half-removed tree never throws, which matters because
  // the destructor calls this.
  std::filesystem::remove_all(path, ignored);
}

TestCloud::TestCloud(CloudOptions options) : options_(std::move(options)) {
  // The destructor removes the parent of this path, which is exactly the folder made here, so the
  // service's files and anything beside them go together.
  dataDir_ = makeTempDir() + "/dados";
  start();
}

TestCloud::~TestCloud() {
  stop();
  removeTree(std::filesystem::path(dataDir_).parent_path().string());
}

void TestCloud::start() {
  Config config;
  config.dataDir = dataDir_;
  config.bodyLimit = options_.bodyLimit;
  config.hashCost = minimalHashCost();
  config.demoPassword = options_.demoPassword;
  config.provisionKey = options_.provisionKey;
  // The service reads time through this lambda, so advanceClock moves the service's clock too.
  // Because the lambda captures this, the service is released in stop, which the destructor calls
  // before the object goes away.
  config.now = [this] { return now(); };
  // Lines are appended under logMutex_, the same lock logLines takes when it copies them out.
  config.log = [this](std::string_view line) {
    std::lock_guard lock(logMutex_);
    log_.emplace_back(line);
  };
  config.extraModules = options_.extraModules;
  config.clockFile = options_.clockFile;
  config.sefazFile = options_.sefazFile;
  config.nfeSchemas = options_.nfeSchemas;
  config.faultFile = options_.faultFile;
  OpenedService opened = openService(std::move(config));
  if (!opened.service) throw std::runtime_error("service did not open: " + opened.error);
  service_ = std::move(opened.service);
  // demo_ is set only when this start created the demo company. After a restart it keeps the first
  // start's record, while lastStart_ is overwritten every time.
  if (opened.demo.created) demo_ = opened.demo;
  lastStart_ = opened.demo;
  // Port 0 lets the system pick a free port, which is read back into port_; a restart can
  // therefore listen on a different port.
  server_ = startServer(*service_, "127.0.0.1", 0);
  if (!server_.server) throw std::runtime_error("service did not listen: " + server_.error);
  port_ = server_.port;
}

void TestCloud::stop() {
  // The server, which was started on *service_, is released first and the service after it.
  server_ = StartedServer{};
  service_.reset();
}

void TestCloud::restart() {
  stop();
  start();
}

Answer TestCloud::call(const std::string& method, const std::string& target,
                       const std::optional<json>& body, const std::string& token,
                       const Headers& headers) {
  Headers all = headers;
  // The bearer header is added after the caller's headers. An empty token adds none, which is how
  // the unauthenticated calls are made.
  if (!token.empty()) all.emplace_back("Authorization", "Bearer " + token);
  // A missing body is sent as an empty string, not as the JSON text null.
  return httpCall(port_, method, target, body ? body->dump() : "", all);
}

std::string TestCloud::login(const std::string& usuario, const std::string& senha) {
  Answer a = call("POST", "/auth/login", json{{"usuario", usuario}, {"senha", senha}});
  // A refused sign-in fails the test without stopping it and returns an empty token, so later
  // calls with that token go out unauthenticated.
  EXPECT_EQ(a.status, 200) << usuario << ": " << a.raw;
  if (a.status != 200 || !a.body.contains("access_token")) return "";
  return a.body["access_token"].get<std::string>();
}

json TestCloud::provision(const json& request) {
  // Without a configured key, the header is still sent, but empty.
  Answer a = call("POST", "/operador/empresas", request, "",
                  {{"X-Lumora-Provision-Key", options_.provisionKey.value_or("")}});
  EXPECT_EQ(a.status, 201) << a.raw;
  return a.body;
}

CloudOptions withProvisioning() {
  CloudOptions o;
  o.provisionKey = kProvisionKey;
  return o;
}

json userRequest(const std::string& usuario, json permissoes, json extra) {
  json u = {{"usuario", usuario}, {"senha", "senha-" + usuario}, {"perfil", "GERENTE"}, {"permissoes", permissoes}};
  // update overwrites defaults with any member of extra, so the GERENTE profile or the password
  // can be replaced.
  u.update(extra);
  return u;
}

json companyRequest(const std::string& admin, json users) {
  return {{"nome", "Empresa " + admin}, {"usuario_admin", admin}, {"senha_admin", "senha-" + admin},
          {"usuarios", users}};
}

Provisioned provisionCompany(TestCloud& cloud, const std::string& admin, json users) {
  json made = cloud.provision(companyRequest(admin, std::move(users)));
  // The schema is empty when the answer has no tenant_schema; the administrator then signs in with
  // "senha-" plus its name.
  return {made.value("tenant_schema", ""), cloud.login(admin, "senha-" + admin)};
}

std::vector<std::string> TestCloud::logLines() {
  std::lock_guard lock(logMutex_);
  return log_;
}

std::vector<json> TestCloud::mailDrop() const {
  std::vector<json> out;
  // No mail file yet means an empty result. Each line of the file is one JSON object, and a line
  // that is not JSON throws.
  auto text = readWholeFile(dataDir_ + "/" + std::string(kMailDropFile));
  if (!text) return out;
  std::stringstream in(*text);
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line));
  return out;
}

}  // namespace lumora::cloud::test
