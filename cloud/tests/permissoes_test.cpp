// Every route of the service's own table, walked with users holding nothing, one permission at a
// time, or bound to one store: the menu hides what a user may not open, but only these refusals
// protect the records. A route added later is walked too, and one added without naming its
// permission fails the first test until it is named or listed below as open.
#include <gtest/gtest.h>

#include <set>

#include "permissions.hpp"
#include "support.hpp"

namespace lumora::cloud::test {
namespace {

// What any signed-in user may call: the session's own reads, and the shared lists that the
// counter and the forms need whatever the user's permissions.
const std::set<std::string> kOpenToEveryone = {
    "GET /me",           "GET /me/permissoes",  "GET /unidades",        "GET /depositos",
    "GET /caixas-terminais", "GET /documentos/identidade", "GET /segmento-config", "GET /produtos",
    "GET /produtos/:id/foto", "GET /caixa/status",   "GET /clientes",
    "GET /fornecedores", "GET /estoque",        "GET /notificacoes/resumo",
};

std::string nameOf(const Route& route) {
  std::string path;
  for (const auto& s : route.segments) path += "/" + s;
  return route.method + " " + path;
}

// A request that reaches the route: path parameters name a record that does not exist, the
// query names the unit (and the other ids unit-scoped reads ask for), writes send an empty object.
Answer callRoute(TestCloud& cloud, const Route& route, const std::string& token, int unit) {
  std::string path;
  for (const auto& s : route.segments) path += "/" + (s.starts_with(":") ? std::string("999999") : s);
  path += "?unidade_id=" + std::to_string(unit) + "&caixa_terminal_id=1&deposito_id=1&tipo=PAGAR";
  std::optional<json> body;
  if (route.method != "GET" && route.method != "DELETE") body = json::object();
  return cloud.call(route.method, path, body, token);
}

bool passedTheGate(const Answer& a) { return a.status != 401 && a.status != 403 && a.status < 500; }

std::vector<const Route*> routesOf(TestCloud& cloud, std::initializer_list<Access> kinds) {
  std::vector<const Route*> out;
  for (const Route& r : cloud.service().routes.list)
    for (Access k : kinds)
      if (r.access == k) out.push_back(&r);
  return out;
}

// Users of the walk: one without permissions, one per permission, one holding them all but
// bound to the first store.
json walkUsers() {
  json users = json::array({userRequest("nada@walk", json::array(), {{"perfil", "VENDEDOR"}})});
  for (auto code : kPermissionCodes)
    users.push_back(userRequest(std::string(code) + "@walk", {std::string(code)}, {{"perfil", "VENDEDOR"}}));
  json all = json::array();
  for (auto code : kPermissionCodes) all.push_back(std::string(code));
  users.push_back(userRequest("loja1@walk", all, {{"unidade_id", 1}, {"acesso_todas_unidades", false}}));
  return users;
}

class PermissionWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloud_ = new TestCloud(withProvisioning());
    cloud_->provision(companyRequest("dona@walk", walkUsers()));
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  static std::string tokenOf(const std::string& usuario) { return cloud_->login(usuario, "senha-" + usuario); }
  static TestCloud* cloud_;
};
TestCloud* PermissionWalk::cloud_ = nullptr;

TEST_F(PermissionWalk, EveryRouteNamesItsPermissionOrIsKnownToBeOpen) {
  std::set<std::string> names;
  for (const Route& r : cloud_->service().routes.list) {
    names.insert(nameOf(r));
    for (const auto& code : r.permissions) EXPECT_TRUE(knownPermission(code)) << nameOf(r) << ": " << code;
    if (r.access == Access::Session && r.permissions.empty())
      EXPECT_TRUE(kOpenToEveryone.contains(nameOf(r))) << nameOf(r) << " is open to every signed-in user";
  }
  for (const auto& open : kOpenToEveryone) EXPECT_TRUE(names.contains(open)) << open << " is not a route";
  // The walk below must have something to walk.
  EXPECT_GT(routesOf(*cloud_, {Access::Session}).size(), 60u);
  EXPECT_TRUE(names.contains("PUT /usuarios/:id/permissoes"));
}

TEST_F(PermissionWalk, WithoutATokenOnlyThePublicRoutesAnswer) {
  for (const Route& r : cloud_->service().routes.list) {
    Answer a = callRoute(*cloud_, r, "", 1);
    switch (r.access) {
      case Access::Public:
        // Answered by the route itself (an empty sign-in is told it failed, with 401).
        EXPECT_TRUE(a.status != 403 && a.status < 500) << nameOf(r) << " " << a.status << " " << a.raw;
        break;
      case Access::Operator:
        EXPECT_EQ(a.status, 403) << nameOf(r);
        break;
      default:
        EXPECT_EQ(a.status, 401) << nameOf(r) << " " << a.raw;
        EXPECT_EQ(a.detail(), kInvalidSession) << nameOf(r);
    }
  }
}

TEST_F(PermissionWalk, AUserWithoutPermissionsReachesOnlyTheOpenRoutes) {
  std::string token = tokenOf("nada@walk");
  for (const Route* r : routesOf(*cloud_, {Access::Session, Access::Admin})) {
    Answer a = callRoute(*cloud_, *r, token, 1);
    if (r->access == Access::Session && r->permissions.empty()) {
      EXPECT_TRUE(passedTheGate(a)) << nameOf(*r) << " " << a.status << " " << a.raw;
    } else {
      EXPECT_EQ(a.status, 403) << nameOf(*r) << " " << a.raw;
      EXPECT_EQ(a.detail(), r->forbidden) << nameOf(*r);
    }
  }
}

TEST_F(PermissionWalk, EachPermissionOpensItsRoutesAndNoOther) {
  auto guarded = routesOf(*cloud_, {Access::Session, Access::Admin});
  for (auto code : kPermissionCodes) {
    std::string token = tokenOf(std::string(code) + "@walk");
    for (const Route* r : guarded) {
      if (r->access == Access::Session && r->permissions.empty()) continue;  // walked above
      bool opens = r->access == Access::Session &&
                   std::find(r->permissions.begin(), r->permissions.end(), code) != r->permissions.end();
      Answer a = callRoute(*cloud_, *r, token, 1);
      if (opens) {
        EXPECT_TRUE(passedTheGate(a)) << code << " → " << nameOf(*r) << " " << a.status << " " << a.raw;
      } else {
        EXPECT_EQ(a.status, 403) << code << " → " << nameOf(*r) << " " << a.raw;
        EXPECT_EQ(a.detail(), r->forbidden) << code << " → " << nameOf(*r);
      }
    }
  }
}

TEST_F(PermissionWalk, AStoreBoundUserIsRefusedTheOtherStoreOnEveryRoute) {
  std::string token = tokenOf("loja1@walk");
  for (const Route* r : routesOf(*cloud_, {Access::Session})) {
    Answer other = callRoute(*cloud_, *r, token, 2);
    EXPECT_EQ(other.status, 403) << nameOf(*r) << " " << other.raw;
    EXPECT_EQ(other.detail(), "Você não tem acesso a esta unidade.") << nameOf(*r);
    Answer own = callRoute(*cloud_, *r, token, 1);
    EXPECT_TRUE(passedTheGate(own)) << nameOf(*r) << " " << own.status << " " << own.raw;
  }
  // The administrator works in every store.
  std::string admin = tokenOf("dona@walk");
  for (const Route* r : routesOf(*cloud_, {Access::Session, Access::Admin})) {
    Answer a = callRoute(*cloud_, *r, admin, 2);
    EXPECT_TRUE(passedTheGate(a)) << nameOf(*r) << " " << a.status << " " << a.raw;
  }
}

}  // namespace
}  // namespace lumora::cloud::test
