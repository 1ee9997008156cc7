// Companies: provisioning, isolation between them, and permissions within one.
#include <gtest/gtest.h>

#include "support.hpp"

namespace lumora::cloud::test {
namespace {

// Expects a /unidades answer that is an array of objects, each with a string nome, and keeps the
// names in order.
std::vector<std::string> unitNames(const Answer& a) {
  std::vector<std::string> out;
  for (const auto& u : a.body) out.push_back(u["nome"]);
  return out;
}

// The service is started without provisionKey, so the route answers 404 like an unknown path,
// whether the header is empty or carries the test key.
TEST(Provisioning, IsAbsentWithoutAConfiguredKey) {
  TestCloud cloud;
  for (const std::string& key : {std::string(""), std::string(kProvisionKey)}) {
    Answer a = cloud.call("POST", "/operador/empresas", companyRequest("x@y"), "",
                          {{"X-Lumora-Provision-Key", key}});
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.detail(), "Rota não encontrada.");
  }
}

// Near misses of the configured key all get 403: none at all (an empty string means the header is
// left out), one character short, one character extra, and the same text in upper case.
TEST(Provisioning, NeedsTheRightKey) {
  TestCloud cloud(withProvisioning());
  std::string key = kProvisionKey;
  for (const std::string& given : {std::string(""), key.substr(0, key.size() - 1), key + "x",
                                   std::string("CHAVE-DE-PROVISIONAMENTO-TESTE-0123456789")}) {
    Headers h;
    if (!given.empty()) h.emplace_back("X-Lumora-Provision-Key", given);
    Answer a = cloud.call("POST", "/operador/empresas", companyRequest("x@y"), "", h);
    EXPECT_EQ(a.status, 403) << given;
    EXPECT_EQ(a.detail(), "Chave de provisionamento inválida.");
  }
  // None of the refused requests created the x@y administrator.
  EXPECT_EQ(cloud.call("POST", "/auth/login", json{{"usuario", "x@y"}, {"senha", "senha-x@y"}}).status, 401);
}

// Besides the administrator there is one extra user: a cashier pinned to unit 2 with three codes.
TEST(Provisioning, CreatesACompanyWithTheDemoStructureAndTheGivenUsers) {
  TestCloud cloud(withProvisioning());
  json made = cloud.provision(companyRequest(
      "gerente@a", {{{"usuario", "caixa@a"},
                     {"senha", "senha-caixa"},
                     {"nome", "Caixa da Filial"},
                     {"perfil", "CAIXA"},
                     {"unidade_id", 2},
                     {"permissoes", {"pdv_vender", "caixa_ver", "caixa_abrir"}}}}));
  ASSERT_TRUE(made.contains("tenant_schema"));
  // The new company gets a schema of its own, distinct from the demo one.
  EXPECT_NE(made["tenant_schema"], cloud.demo().tenantSchema);
  EXPECT_EQ(made["usuario_admin"], "gerente@a");
  // The counts match the demo structure: two units, two deposits and two cash registers, while
  // usuarios holds the administrator and the cashier.
  EXPECT_EQ(made["unidades"].size(), 2u);
  EXPECT_EQ(made["depositos"].size(), 2u);
  EXPECT_EQ(made["caixas"].size(), 2u);
  ASSERT_EQ(made["usuarios"].size(), 2u);

  std::string admin = cloud.login("gerente@a", "senha-gerente@a");
  Answer me = cloud.call("GET", "/me", std::nullopt, admin);
  // The usuario_admin of the request becomes an ADMIN inside the new schema.
  EXPECT_EQ(me.body["perfil"], "ADMIN");
  EXPECT_EQ(me.body["tenant_schema"], made["tenant_schema"]);

  std::string cashier = cloud.login("caixa@a", "senha-caixa");
  me = cloud.call("GET", "/me", std::nullopt, cashier);
  EXPECT_EQ(me.body["nome"], "Caixa da Filial");
  EXPECT_EQ(me.body["perfil"], "CAIXA");
  EXPECT_EQ(me.body["unidade_id"], 2);
  EXPECT_EQ(me.body["acesso_todas_unidades"], false);
  Answer perms = cloud.call("GET", "/me/permissoes", std::nullopt, cashier);
  // The cashier holds exactly the three codes sent, each true, and no others.
  EXPECT_EQ(perms.body, json({{"pdv_vender", true}, {"caixa_ver", true}, {"caixa_abrir", true}}));
  // Restricted to one unit, the cashier sees only that one.
  Answer units = cloud.call("GET", "/unidades", std::nullopt, cashier);
  ASSERT_EQ(units.body.size(), 1u);
  EXPECT_EQ(units.body[0]["id"], 2);
}

TEST(Provisioning, RefusesBadRequestsAndCreatesNothing) {
  TestCloud cloud(withProvisioning());
  // User names clash across companies, so reusing the demo administrator's name, as administrator
  // or as extra user, gives 409. A name repeated inside the request, a short password, an unknown
  // code, profile or unit, or spaces around the name give 422.
  struct Case {
    json body;
    int status;
    const char* why;
  } cases[] = {
      {companyRequest("admin"), 409, "name of the demo administrator"},
      {companyRequest("novo@x", {{{"usuario", "admin"}, {"senha", "12345678"}}}), 409, "extra user's name taken"},
      {companyRequest("novo@x", {{{"usuario", "novo@x"}, {"senha", "12345678"}}}), 422, "same name twice"},
      {{{"usuario_admin", "novo@x"}, {"senha_admin", "curta"}}, 422, "short admin password"},
      {companyRequest("novo@x", {{{"usuario", "b@x"}, {"senha", "12345678"}, {"permissoes", {"voar"}}}}), 422,
       "unknown permission"},
      {companyRequest("novo@x", {{{"usuario", "b@x"}, {"senha", "12345678"}, {"perfil", "DONO"}}}), 422,
       "unknown profile"},
      {companyRequest("novo@x", {{{"usuario", "b@x"}, {"senha", "12345678"}, {"unidade_id", 3}}}), 422,
       "no such unit"},
      {companyRequest(" novo@x"), 422, "spaces around the name"},
  };
  for (const Case& c : cases) {
    Answer a = cloud.call("POST", "/operador/empresas", c.body, "",
                          {{"X-Lumora-Provision-Key", kProvisionKey}});
    EXPECT_EQ(a.status, c.status) << c.why << ": " << a.raw;
    EXPECT_FALSE(a.detail().empty()) << c.why;
  }
  // No half-made company: none of those names can sign in, and the demo admin is untouched.
  for (const char* name : {"novo@x", "b@x"})
    EXPECT_EQ(cloud.call("POST", "/auth/login", json{{"usuario", name}, {"senha", "senha-novo@x"}}).status, 401);
  // The demo administrator still signs in with its own password.
  EXPECT_FALSE(cloud.login("admin", kDemoPassword).empty());
}

// Each of two fresh companies creates a unit with the same chave.
TEST(Isolation, OneCompanyNeverSeesAnothersRecords) {
  TestCloud cloud(withProvisioning());
  json a = cloud.provision(companyRequest("dona@a"));
  json b = cloud.provision(companyRequest("dona@b"));
  std::string tokenA = cloud.login("dona@a", "senha-dona@a");
  std::string tokenB = cloud.login("dona@b", "senha-dona@b");

  Answer madeA = cloud.call("POST", "/estrutura/unidades", json{{"nome", "Só da A"}, {"chave", "mesma-chave"}}, tokenA);
  ASSERT_EQ(madeA.status, 201);
  // The same identifier in another company is another operation.
  Answer madeB = cloud.call("POST", "/estrutura/unidades", json{{"nome", "Só da B"}, {"chave", "mesma-chave"}}, tokenB);
  // The shared chave does not make the second request count as a repeat of the first.
  ASSERT_EQ(madeB.status, 201) << madeB.raw;
  // Both companies number their records on their own.
  EXPECT_EQ(madeA.body["id"], madeB.body["id"]);

  // Each company's unit list holds its own new unit and not the other's.
  auto namesA = unitNames(cloud.call("GET", "/unidades", std::nullopt, tokenA));
  auto namesB = unitNames(cloud.call("GET", "/unidades", std::nullopt, tokenB));
  EXPECT_NE(std::find(namesA.begin(), namesA.end(), "Só da A"), namesA.end());
  EXPECT_EQ(std::find(namesA.begin(), namesA.end(), "Só da B"), namesA.end());
  EXPECT_NE(std::find(namesB.begin(), namesB.end(), "Só da B"), namesB.end());
  EXPECT_EQ(std::find(namesB.begin(), namesB.end(), "Só da A"), namesB.end());
  Answer full = cloud.call("GET", "/estrutura/completa", std::nullopt, tokenB);
  // Company B's whole structure, dumped as text, never mentions A's unit name.
  EXPECT_EQ(full.body.dump().find("Só da A"), std::string::npos);

  // Same user number, different companies: each token reads its own user.
  Answer meA = cloud.call("GET", "/me", std::nullopt, tokenA);
  Answer meB = cloud.call("GET", "/me", std::nullopt, tokenB);
  EXPECT_EQ(meA.body["id"], meB.body["id"]);
  EXPECT_EQ(meA.body["usuario"], "dona@a");
  EXPECT_EQ(meB.body["usuario"], "dona@b");
  // The schema reported by /me matches the one the provisioning answer gave.
  EXPECT_EQ(meA.body["tenant_schema"], a["tenant_schema"]);
  EXPECT_EQ(meB.body["tenant_schema"], b["tenant_schema"]);

  // And the demo company saw none of it.
  std::string demo = cloud.login("admin", kDemoPassword);
  auto namesDemo = unitNames(cloud.call("GET", "/unidades", std::nullopt, demo));
  // The demo company still lists only its two original units.
  EXPECT_EQ(namesDemo.size(), 2u);
}

// A reset code sent for dona@b must not work for dona@a.
TEST(Isolation, PasswordResetReachesOnlyTheNamedCompany) {
  TestCloud cloud(withProvisioning());
  cloud.provision(companyRequest("dona@a"));
  json b = cloud.provision(companyRequest("dona@b"));
  // The answer is not checked; the mail drop shows which company the code went to.
  cloud.call("POST", "/auth/esqueci-senha", json{{"usuario", "dona@b"}});
  auto mail = cloud.mailDrop();
  // There is exactly one message, so the code used below is B's.
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0]["tenant_schema"], b["tenant_schema"]);
  json reset = {{"usuario", "dona@a"}, {"codigo", mail[0]["codigo"]}, {"nova_senha", "tomada-de-conta"}};
  // B's code presented with A's name is refused with 400, and A's original password still works.
  EXPECT_EQ(cloud.call("POST", "/auth/redefinir-senha", reset).status, 400);
  EXPECT_FALSE(cloud.login("dona@a", "senha-dona@a").empty());
}

TEST(Permissions, RoutesRefuseUsersWithoutTheirCode) {
  // vendedor@p holds only produtos_ver and pdv_vender, while gerente@p holds empresa_editar.
  TestCloud cloud(withProvisioning());
  cloud.provision(companyRequest("dona@p", {{{"usuario", "vendedor@p"}, {"senha", "senha-vendedor"},
                                      {"permissoes", {"produtos_ver", "pdv_vender"}}},
                                     {{"usuario", "gerente@p"}, {"senha", "senha-gerente"}, {"perfil", "GERENTE"},
                                      {"permissoes", {"empresa_editar"}}}}));
  std::string seller = cloud.login("vendedor@p", "senha-vendedor");
  std::string manager = cloud.login("gerente@p", "senha-gerente");
  std::string owner = cloud.login("dona@p", "senha-dona@p");

  // These routes need a code the seller lacks; one is a create that carries a chave.
  struct Case {
    std::string method, path;
    std::optional<json> body;
  } guarded[] = {
      {"GET", "/estrutura/completa", std::nullopt},
      {"POST", "/estrutura/unidades", json{{"nome", "Proibida"}}},
      {"POST", "/estrutura/unidades", json{{"nome", "Proibida"}, {"chave", "k-proibida"}}},
  };
  for (const Case& c : guarded) {
    Answer a = cloud.call(c.method, c.path, c.body, seller);
    EXPECT_EQ(a.status, 403) << c.method << " " << c.path;
    EXPECT_EQ(a.detail(), "Você não tem permissão para esta operação.");
  }
  auto names = unitNames(cloud.call("GET", "/unidades", std::nullopt, owner));
  // None of the refused creates left a unit behind.
  EXPECT_EQ(std::find(names.begin(), names.end(), "Proibida"), names.end());
  // The refusal kept nothing: the identifier is still free for someone allowed.
  Answer allowed = cloud.call("POST", "/estrutura/unidades", json{{"nome", "Proibida"}, {"chave", "k-proibida"}}, manager);
  EXPECT_EQ(allowed.status, 201) << allowed.raw;
  // empresa_editar is enough for the full structure read, and the owner passes as administrator.
  EXPECT_EQ(cloud.call("GET", "/estrutura/completa", std::nullopt, manager).status, 200);
  EXPECT_EQ(cloud.call("GET", "/estrutura/completa", std::nullopt, owner).status, 200);
  // Reads every signed-in user may make.
  EXPECT_EQ(cloud.call("GET", "/unidades", std::nullopt, seller).status, 200);
  // A user's permission map lists only the codes it was granted, each true.
  EXPECT_EQ(cloud.call("GET", "/me/permissoes", std::nullopt, seller).body,
            json({{"produtos_ver", true}, {"pdv_vender", true}}));
  // The administrator holds every code.
  Answer all = cloud.call("GET", "/me/permissoes", std::nullopt, owner);
  for (const char* code : {"dashboard", "empresa_editar", "usuarios_administrar", "rest_ver", "os_ver"})
    EXPECT_EQ(all.body[code], true) << code;
}

// Every route that reads one unit's records, asked by a cashier of unit 2: their own unit
// answers, the other unit is refused in the same words everywhere.
TEST(Permissions, UnitScopedRoutesRefuseAUnitTheUserMayNotUse) {
  TestCloud cloud(withProvisioning());
  cloud.provision(companyRequest("dona@u", {userRequest("caixa@u", {"pdv_vender", "caixa_ver"},
                                                         {{"perfil", "CAIXA"}, {"unidade_id", 2}})}));
  std::string cashier = cloud.login("caixa@u", "senha-caixa@u");
  // U stands for a unit id; routes with two U put the same number in both places.
  const std::vector<std::string> routes = {
      "/depositos?unidade_id=U",
      "/caixas-terminais?unidade_id=U",
      "/produtos?unidade_id=U",
      "/vendedores?unidade_id=U",
      "/caixa/status?unidade_id=U&caixa_terminal_id=U",
      "/caixa/resumo?unidade_id=U&caixa_terminal_id=U",
      "/caixas/historico?unidade_id=U",
      "/notificacoes/resumo?unidade_id=U",
  };
  // Replaces each U in turn, resuming the search at the replaced position, which no longer holds
  // U. With '2', "/caixa/status?unidade_id=U&caixa_terminal_id=U" becomes
  // "/caixa/status?unidade_id=2&caixa_terminal_id=2".
  auto forUnit = [](std::string route, char unit) {
    for (auto at = route.find('U'); at != std::string::npos; at = route.find('U', at)) route[at] = unit;
    return route;
  };
  for (const std::string& route : routes) {
    Answer mine = cloud.call("GET", forUnit(route, '2'), std::nullopt, cashier);
    EXPECT_EQ(mine.status, 200) << route << ": " << mine.raw;
    Answer other = cloud.call("GET", forUnit(route, '1'), std::nullopt, cashier);
    // Unit 1 is another unit of the same company, and it is refused with 403 and the same words on
    // every route.
    EXPECT_EQ(other.status, 403) << route << ": " << other.raw;
    EXPECT_EQ(other.detail(), "Você não tem acesso a esta unidade.") << route;
    // The path with its whole query removed lacks unidade_id and must give 422.
    Answer none = cloud.call("GET", route.substr(0, route.find('?')), std::nullopt, cashier);
    EXPECT_EQ(none.status, 422) << route << ": " << none.raw;
  }
}

}  // namespace
}  // namespace lumora::cloud::test
