// The service as a whole: health, the answer contract, limits, first start and restart.
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "support.hpp"

namespace lumora::cloud::test {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Sends bytes as they are and returns everything the service answers before closing.
std::string rawExchange(unsigned short port, const std::string& bytes) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  // Connects straight to loopback, since the raw bytes bypass the HTTP helpers.
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  boost::system::error_code ec;
  net::write(socket, net::buffer(bytes), ec);
  std::string out;
  std::array<char, 4096> chunk;
  for (;;) {
    // Reads until any error, which includes end of stream once the service closes. Bytes from the
    // final read are appended before the break, so the tail is kept.
    std::size_t n = socket.read_some(net::buffer(chunk), ec);
    out.append(chunk.data(), n);
    if (ec) break;
  }
  return out;
}

int modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Keeps only the nine permission bits. A path that cannot be stat'ed gives -1, so a missing file
  // never matches 0600.
  return st.st_mode & 0777;
}

Module publicModule() {
  Module m;
  m.name = "teste_publico";
  // The route declares Session access and a permission, yet must answer without any token.
  m.addRoutes = [](Routes& r) {
    // Asks for a session on purpose: paths under /public/ never need one.
    addRoute(r, "GET", "/public/eco", Access::Session, "empresa_editar",
             [](Call& call) { return jsonReply(200, {{"sessao", call.session.has_value()}}); });
  };
  return m;
}

TEST(Service, HealthAnswersANonEmptyObjectWithoutAToken) {
  TestCloud cloud;
  Answer a = cloud.call("GET", "/health");
  EXPECT_EQ(a.status, 200);
  ASSERT_TRUE(a.body.is_object());
  EXPECT_FALSE(a.body.empty());
  EXPECT_EQ(a.body["status"], "ok");
}

// "/me/" and "//me" are not matched to /me. The route /me exists, so DELETE on it is 405, not 404.
TEST(Service, RefusalsAreJsonWithAPortugueseDetail) {
  TestCloud cloud;
  std::string token = cloud.login("admin", kDemoPassword);
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* detail;
  } cases[] = {
      {"GET", "/nada", "", 404, "Rota não encontrada."},
      {"GET", "/me/", "", 404, "Rota não encontrada."},
      {"GET", "//me", "", 404, "Rota não encontrada."},
      {"DELETE", "/me", "", 405, "Método não permitido para esta rota."},
      {"POST", "/estrutura/unidades", "{nao json", 400,
       "Corpo da requisição inválido: envie um objeto JSON."},
      {"POST", "/estrutura/unidades", "[1,2]", 400,
       "Corpo da requisição inválido: envie um objeto JSON."},
      {"POST", "/estrutura/unidades", "{\"nome\":\"  \"}", 422, "Informe o nome da unidade."},
      {"POST", "/estrutura/unidades", "{\"nome\":\"X\",\"ativo\":\"sim\"}", 422,
       "O campo ativo deve ser verdadeiro ou falso."},
  };
  for (const Case& c : cases) {
    Answer a = httpCall(cloud.port(), c.method, c.target, c.body,
                        {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a.detail(), c.detail) << c.method << " " << c.target;
    bool json = false;
    for (const auto& [name, value] : a.headers)
      if (name == "Content-Type") json = value.starts_with("application/json");
    EXPECT_TRUE(json) << c.target;
  }
}

TEST(Service, PublicPathsNeedNoTokenAndOthersDo) {
  CloudOptions options;
  options.extraModules.push_back(publicModule());
  TestCloud cloud(options);
  Answer open = cloud.call("GET", "/public/eco");
  EXPECT_EQ(open.status, 200);
  // No session is attached on a public path.
  EXPECT_EQ(open.body["sessao"], false);
  // An unregistered public path is still 404 and not 401.
  EXPECT_EQ(cloud.call("GET", "/public/outra").status, 404);
  Answer closed = cloud.call("GET", "/me");
  EXPECT_EQ(closed.status, 401);
  EXPECT_EQ(closed.detail(), "Sessão inválida ou expirada. Entre novamente.");
}

TEST(Service, DeclaredBodyOverTheLimitIsRefusedWith413) {
  CloudOptions options;
  options.bodyLimit = 4096;
  TestCloud cloud(options);
  // The JSON wrapper adds 30 bytes, so 5000 filler bytes make 5030, over the 4096 limit, declared
  // up front by Content-Length.
  std::string body = "{\"usuario\":\"admin\",\"senha\":\"" + std::string(5000, 'x') + "\"}";
  Answer a = httpCall(cloud.port(), "POST", "/auth/login", body);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.detail(), "Requisição grande demais.");
  // Just under the limit is read and judged on its content.
  std::string fits = "{\"usuario\":\"admin\",\"senha\":\"" + std::string(4000, 'x') + "\"}";
  // 4030 bytes fit under the limit, so the body is parsed and the login fails on the wrong
  // password.
  EXPECT_EQ(httpCall(cloud.port(), "POST", "/auth/login", fits).status, 401);
}

TEST(Service, ChunkedBodyOverTheLimitIsRefusedWith413) {
  CloudOptions options;
  options.bodyLimit = 4096;
  TestCloud cloud(options);
  std::string chunk(6000, 'x');
  char size[16];
  // 6000 bytes give the hex chunk size "1770". The limit is applied to the decoded body, since no
  // Content-Length announces it.
  std::snprintf(size, sizeof size, "%zx", chunk.size());
  std::string request = "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                        "Content-Type: application/json\r\n\r\n" +
                        std::string(size) + "\r\n" + chunk + "\r\n0\r\n\r\n";
  std::string answer = rawExchange(cloud.port(), request);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 80);
  EXPECT_NE(answer.find("Requisição grande demais."), std::string::npos);
}

TEST(Service, KeptAliveConnectionCarriesSeveralRequests) {
  TestCloud cloud;
  std::string one = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string last = "GET /nada HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // Three requests pipelined in one write. Only the last asks to close, which ends rawExchange's
  // read loop.
  std::string answer = rawExchange(cloud.port(), one + one + last);
  std::size_t count = 0;
  // Starting the next search at at + 1 moves past the status line just counted.
  for (auto at = answer.find("HTTP/1.1 "); at != std::string::npos; at = answer.find("HTTP/1.1 ", at + 1))
    ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_NE(answer.find("HTTP/1.1 404"), std::string::npos);
}

TEST(Service, FirstStartCreatesTheDemoCompany) {
  TestCloud cloud;
  ASSERT_TRUE(cloud.demo().created);
  // created is set because the data folder was empty. generated is false because a demo password
  // was configured.
  EXPECT_FALSE(cloud.demo().generated);
  std::string token = cloud.login("admin", kDemoPassword);
  Answer me = cloud.call("GET", "/me", std::nullopt, token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["usuario"], "admin");
  EXPECT_EQ(me.body["perfil"], "ADMIN");
  EXPECT_EQ(me.body["acesso_todas_unidades"], true);
  EXPECT_EQ(me.body["tenant_schema"], cloud.demo().tenantSchema);

  Answer structure = cloud.call("GET", "/estrutura/completa", std::nullopt, token);
  ASSERT_EQ(structure.status, 200);
  ASSERT_EQ(structure.body["unidades"].size(), 2u);
  // Each of the two units must have exactly one principal warehouse and exactly one terminal.
  for (const auto& unit : structure.body["unidades"]) {
    int warehouses = 0, terminals = 0;
    for (const auto& d : structure.body["depositos"])
      if (d["unidade_id"] == unit["id"] && d["principal"] == 1) ++warehouses;
    for (const auto& c : structure.body["caixas"])
      if (c["unidade_id"] == unit["id"]) ++terminals;
    EXPECT_EQ(warehouses, 1) << unit.dump();
    EXPECT_EQ(terminals, 1) << unit.dump();
  }
  Answer units = cloud.call("GET", "/unidades", std::nullopt, token);
  ASSERT_EQ(units.status, 200);
  EXPECT_EQ(units.body.size(), 2u);
}

TEST(Service, WithoutAConfiguredPasswordTheDemoPasswordIsMadeUp) {
  CloudOptions options;
  // Without a configured password the service must invent one.
  options.demoPassword.reset();
  TestCloud cloud(options);
  ASSERT_TRUE(cloud.demo().generated);
  std::string password = cloud.demo().password;
  EXPECT_GE(password.size(), 12u);
  EXPECT_FALSE(cloud.login("admin", password).empty());
  // The invented password must not appear in any log line.
  for (const auto& line : cloud.logLines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
  // A second service on another empty folder makes up another one.
  TestCloud other(options);
  EXPECT_NE(other.demo().password, password);
}

TEST(Service, RestartKeepsCompaniesSessionsAndRecords) {
  TestCloud cloud;
  std::string tenant = cloud.demo().tenantSchema;
  std::string token = cloud.login("admin", kDemoPassword);
  // The key "op-reinicio" is the operation identifier, so repeating the same body is recognised as
  // the same operation.
  json unit = {{"nome", "Loja Nova"}, {"chave", "op-reinicio"}};
  Answer created = cloud.call("POST", "/estrutura/unidades", unit, token);
  ASSERT_EQ(created.status, 201);

  cloud.restart();
  EXPECT_FALSE(cloud.lastStart().created);
  // The signing key survived: the old session still works.
  Answer me = cloud.call("GET", "/me", std::nullopt, token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["tenant_schema"], tenant);
  EXPECT_FALSE(cloud.login("admin", kDemoPassword).empty());
  // The record and its operation identifier survived: a repeat is answered, not redone.
  Answer again = cloud.call("POST", "/estrutura/unidades", unit, token);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, created.body);
  Answer units = cloud.call("GET", "/unidades", std::nullopt, token);
  // Three units: the two demo units plus the one created before the restart, not a second copy.
  EXPECT_EQ(units.body.size(), 3u);
}

TEST(Service, RestartCreatesNoSecondDemoCompany) {
  TestCloud cloud;
  std::string tenant = cloud.demo().tenantSchema;
  cloud.restart();
  std::string token = cloud.login("admin", kDemoPassword);
  Answer me = cloud.call("GET", "/me", std::nullopt, token);
  EXPECT_EQ(me.body["tenant_schema"], tenant);
}

TEST(Service, SecretsInTheDataFolderAreReadableByTheOwnerOnly) {
  TestCloud cloud;
  // The forgot-password call comes first so that mail-drop.jsonl exists before its mode is
  // checked.
  cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "admin"}});
  // The folder is owner-only (0700), and the secrets inside are owner read and write only (0600).
  EXPECT_EQ(modeOf(cloud.dataDir()), 0700);
  EXPECT_EQ(modeOf(cloud.dataDir() + "/signing.key"), 0600);
  EXPECT_EQ(modeOf(cloud.dataDir() + "/mail-drop.jsonl"), 0600);
}

TEST(Service, EveryRequestIsLoggedWithMethodPathStatusAndTime) {
  TestCloud cloud;
  // The query carries a marker word, and the check below makes sure it never reaches the log.
  cloud.call("GET", "/health?x=segredo");
  cloud.call("GET", "/nada");
  // A line is written once its answer is out; stopping waits for both.
  cloud.stop();
  std::vector<std::string> lines = cloud.logLines();
  // Each connection logs on its own thread after its answer is out, so the two lines may
  // come in either order.
  auto lineFor = [&](std::string_view start) -> std::string {
    for (const auto& line : lines)
      if (line.starts_with(start)) return line;
    return {};
  };
  EXPECT_NE(lineFor("GET /health 200 "), "") << ::testing::PrintToString(lines);
  std::string missing = lineFor("GET /nada 404 ");
  // Each line ends with the elapsed time in milliseconds.
  EXPECT_TRUE(missing.ends_with("ms")) << ::testing::PrintToString(lines);
  // The query string is dropped from every logged path.
  for (const auto& line : lines) EXPECT_EQ(line.find("segredo"), std::string::npos);
}

}  // namespace
}  // namespace lumora::cloud::test
