// The segment profile over real HTTP: what a new company gets, what the administrator saves,
// and what is refused.
#include <gtest/gtest.h>

#include "support.hpp"

namespace lumora::cloud::test {
namespace {

// This is also the order in which saved module lists are returned, whatever order they were sent
// in.
const json kAllModules = {"estoque", "compras", "lotes", "fiscal", "pdv"};

TEST(Segment, ANewCompanyShowsEveryModuleAndListsTheProfiles) {
  TestCloud cloud(withProvisioning());
  // An administrator and one plain user with no listed permissions.
  cloud.provision({{"usuario_admin", "dona@g"}, {"senha_admin", "senha-dona"},
                   {"usuarios", {{{"usuario", "vend@g"}, {"senha", "senha-vend"}}}}});
  // Every user reads it: the menu of each depends on it.
  Answer a = cloud.call("GET", "/segmento-config", std::nullopt, cloud.login("vend@g", "senha-vend"));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["segmento"], "geral");
  EXPECT_EQ(a.body["modulos"], kAllModules);
  EXPECT_EQ(a.body["tipo_padrao"], "PRODUTO");
  // Profiles come in a fixed order, the general one first.
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order received, while plain json sorts object keys and would
  // hide the order under test.
  auto ordered = nlohmann::ordered_json::parse(a.raw);
  for (const auto& [key, profile] : ordered["perfis"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"geral", "varejo", "atacado", "servicos", "oficina", "alimentacao"}));
  for (const char* key : {"geral", "varejo", "atacado", "servicos", "oficina", "alimentacao"}) {
    ASSERT_TRUE(a.body["perfis"].contains(key)) << key;
    EXPECT_FALSE(a.body["perfis"][key]["nome"].get<std::string>().empty()) << key;
    EXPECT_TRUE(a.body["perfis"][key]["modulos"].is_array()) << key;
  }
  EXPECT_EQ(a.body["perfis"]["geral"]["modulos"], kAllModules);
  // The services profile enables no module at all.
  EXPECT_EQ(a.body["perfis"]["servicos"]["modulos"], json::array());
}

TEST(Segment, TheAdministratorSavesProfileAndModules) {
  TestCloud cloud(withProvisioning());
  cloud.provision({{"usuario_admin", "dona@s"}, {"senha_admin", "senha-dona"}});
  std::string admin = cloud.login("dona@s", "senha-dona");
  // Sent in any order and with repeats, stored once each in the order of the module list.
  Answer saved = cloud.call("PUT", "/segmento-config",
                            json{{"segmento", "servicos"}, {"modulos", {"pdv", "lotes", "estoque", "pdv"}}}, admin);
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.body["modulos"], json({"estoque", "lotes", "pdv"}));
  EXPECT_EQ(saved.body["tipo_padrao"], "SERVICO");
  Answer read = cloud.call("GET", "/segmento-config", std::nullopt, admin);
  EXPECT_EQ(read.body, saved.body);
  // Survives a restart of the service.
  cloud.restart();
  EXPECT_EQ(cloud.call("GET", "/segmento-config", std::nullopt, admin).body, saved.body);
  // Nothing enabled is a valid choice.
  Answer none = cloud.call("PUT", "/segmento-config", json{{"segmento", "geral"}, {"modulos", json::array()}}, admin);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body["modulos"], json::array());
}

TEST(Segment, RefusalsKeepTheStoredConfiguration) {
  TestCloud cloud(withProvisioning());
  cloud.provision({{"usuario_admin", "dona@r"}, {"senha_admin", "senha-dona"},
                   {"usuarios", {{{"usuario", "ger@r"}, {"senha", "senha-ger"}, {"perfil", "GERENTE"},
                                  {"permissoes", {"empresa_editar", "configuracoes_editar"}}}}}});
  std::string admin = cloud.login("dona@r", "senha-dona");
  std::string manager = cloud.login("ger@r", "senha-ger");
  // A known, non-default configuration is stored first, so the refusals below can be checked
  // against it.
  ASSERT_EQ(cloud.call("PUT", "/segmento-config", json{{"segmento", "varejo"}, {"modulos", {"estoque", "pdv"}}}, admin).status, 200);
  json stored = cloud.call("GET", "/segmento-config", std::nullopt, admin).body;

  // The manager holds empresa_editar and configuracoes_editar and is still refused: only the
  // administrator may save. A missing segmento is treated as unknown. Lotes without estoque is
  // refused, and an array body is a 400.
  struct Case {
    std::string token;
    std::string body;
    int status;
    std::string detail;
  } cases[] = {
      {manager, R"({"segmento":"geral","modulos":[]})", 403, "Somente o administrador pode configurar o segmento."},
      {admin, R"({"segmento":"padaria","modulos":[]})", 422, "Ramo de atividade desconhecido."},
      {admin, R"({"modulos":[]})", 422, "Ramo de atividade desconhecido."},
      {admin, R"({"segmento":"geral","modulos":"estoque"})", 422, "Envie modulos como uma lista de módulos."},
      {admin, R"({"segmento":"geral"})", 422, "Envie modulos como uma lista de módulos."},
      {admin, R"({"segmento":"geral","modulos":["estoque","restaurante"]})", 422, "Módulo desconhecido: \"restaurante\"."},
      {admin, R"({"segmento":"geral","modulos":[1]})", 422, "Módulo desconhecido: 1."},
      {admin, R"({"segmento":"geral","modulos":["lotes","pdv"]})", 422,
       "O módulo Lotes e validade requer o módulo Estoque e logística."},
      {admin, "[]", 400, "Corpo da requisição inválido: envie um objeto JSON."},
  };
  for (const Case& k : cases) {
    // Bodies go out as raw text, so malformed shapes reach the service as they are. The detail is
    // compared whole here, not as a prefix.
    Answer a = httpCall(cloud.port(), "PUT", "/segmento-config", k.body, {{"Authorization", "Bearer " + k.token}});
    EXPECT_EQ(a.status, k.status) << k.body;
    EXPECT_EQ(a.detail(), k.detail) << k.body;
  }
  EXPECT_EQ(cloud.call("GET", "/segmento-config", std::nullopt, admin).body, stored);
  // Even reading needs a session.
  EXPECT_EQ(cloud.call("GET", "/segmento-config").status, 401);
}

}  // namespace
}  // namespace lumora::cloud::test
