// The reads the application shell makes at start-up and in the notices centre: the notices
// summary per unit and the company's segment profile.
#include <gtest/gtest.h>

#include "support.hpp"

namespace lumora::cloud::test {
namespace {

// Four users of one provisioned company ask for the unit 1 summary: the administrator gets both
// kinds of block, the holder of financeiro_ver only the money blocks, the holder of produtos_ver
// only the stock block, and the holder of pdv_vender neither.
TEST(NoticesSummary, NamesTheBlocksEachUserMaySee) {
  TestCloud cloud(withProvisioning());
  cloud.provision(companyRequest("dona@n", {userRequest("fin@n", {"financeiro_ver"}), userRequest("est@n", {"produtos_ver"}),
                                     userRequest("pdv@n", {"pdv_vender"})}));
  // One row per user: which blocks its answer must carry, and the expected indisponiveis list,
  // which is empty for all four.
  struct Case {
    std::string who;
    bool estoque, financeiro;
    json indisponiveis;
  } cases[] = {
      {"dona@n", true, true, json::array()},
      {"fin@n", false, true, json::array()},
      {"est@n", true, false, json::array()},
      {"pdv@n", false, false, json::array()},
  };
  for (const Case& c : cases) {
    // Every provisioned user signs in with "senha-" followed by its own name, as userRequest and
    // companyRequest build it.
    std::string token = cloud.login(c.who, "senha-" + c.who);
    Answer a = cloud.call("GET", "/notificacoes/resumo?unidade_id=1", std::nullopt, token);
    ASSERT_EQ(a.status, 200) << c.who << ": " << a.raw;
    // The permissoes flags must equal the two booleans of the case, so the answer itself tells the
    // shell which blocks follow.
    EXPECT_EQ(a.body["permissoes"], json({{"estoque", c.estoque}, {"financeiro", c.financeiro}})) << c.who;
    EXPECT_EQ(a.body["indisponiveis"], c.indisponiveis) << c.who;
    EXPECT_EQ(a.body["unidade_id"], 1);
    // Each block is sent only to those who may see it (the starting catalogue has no minimums,
    // so nothing is critical; a new company owes and is owed nothing).
    for (const char* block : {"pagar", "receber"}) {
      if (c.financeiro)
        EXPECT_EQ(a.body[block], json::parse(R"({"vencido":0,"a_vencer":0})")) << c.who << " " << block;
      else
        EXPECT_FALSE(a.body.contains(block)) << c.who << " " << block;
    }
    // A block the user may not see is marked by the member being absent, not by an empty value.
    if (c.estoque)
      EXPECT_EQ(a.body["estoque"], json::parse(R"({"quantidade":0,"exemplos":[]})")) << c.who;
    else
      EXPECT_FALSE(a.body.contains("estoque")) << c.who;
  }
}

// The service clock is moved to a fixed instant, and atualizado_em must be that instant in ISO
// form with a Z suffix.
TEST(NoticesSummary, StampsTheTimeOfTheServiceInUtc) {
  TestCloud cloud;
  std::string token = cloud.login("admin", kDemoPassword);
  // advanceClock adds to the offset and now() already includes it, so adding the target minus
  // now() lands the clock on the target, give or take the time between the two calls.
  cloud.advanceClock(1790000000 - cloud.now());  // 2026-09-21T14:13:20Z
  Answer a = cloud.call("GET", "/notificacoes/resumo?unidade_id=2", std::nullopt, token);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["atualizado_em"], "2026-09-21T14:13:20Z");
}

// The cashier is pinned to unit 2 without acesso_todas_unidades; the roaming user is also on unit
// 2 but has that flag, so unit 1 opens for it.
TEST(NoticesSummary, RefusesOtherUnitsToARestrictedUserAndBadRequests) {
  TestCloud cloud(withProvisioning());
  cloud.provision(companyRequest("dona@r", {userRequest("caixa@r", {"financeiro_ver"}, {{"perfil", "CAIXA"}, {"unidade_id", 2}}),
                                     userRequest("todas@r", {"financeiro_ver"}, {{"unidade_id", 2}, {"acesso_todas_unidades", true}})}));
  std::string cashier = cloud.login("caixa@r", "senha-caixa@r");
  std::string roaming = cloud.login("todas@r", "senha-todas@r");
  std::string owner = cloud.login("dona@r", "senha-dona@r");

  // Unit 1 is refused to the cashier with 403 and this exact wording, while its own unit 2 answers
  // 200 below.
  Answer other = cloud.call("GET", "/notificacoes/resumo?unidade_id=1", std::nullopt, cashier);
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.detail(), "Você não tem acesso a esta unidade.");
  EXPECT_EQ(cloud.call("GET", "/notificacoes/resumo?unidade_id=2", std::nullopt, cashier).status, 200);
  EXPECT_EQ(cloud.call("GET", "/notificacoes/resumo?unidade_id=1", std::nullopt, roaming).status, 200);

  // These are owner requests. A missing, empty, non-numeric, zero, negative or fractional
  // unidade_id, or one with trailing text, gives 422, while a well-formed id of a unit that does
  // not exist gives 404.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/notificacoes/resumo", 422},
      {"/notificacoes/resumo?unidade_id=", 422},
      {"/notificacoes/resumo?unidade_id=abc", 422},
      {"/notificacoes/resumo?unidade_id=0", 422},
      {"/notificacoes/resumo?unidade_id=-1", 422},
      {"/notificacoes/resumo?unidade_id=1.5", 422},
      {"/notificacoes/resumo?unidade_id=1%20OR%201", 422},
      {"/notificacoes/resumo?unidade_id=99", 404},
  };
  for (const Case& c : cases) {
    Answer a = cloud.call("GET", c.target, std::nullopt, owner);
    EXPECT_EQ(a.status, c.status) << c.target << ": " << a.raw;
    // Each refusal must carry a non-empty detail message, whatever its status.
    EXPECT_FALSE(a.detail().empty()) << c.target;
  }
  // Without a token, even a well-formed query is refused with 401.
  EXPECT_EQ(cloud.call("GET", "/notificacoes/resumo?unidade_id=1").status, 401);
}

// A fresh service that holds only the demo company and was never configured answers with the
// default profile.
TEST(SegmentConfig, StartsAsTheGeneralProfileWithEveryModule) {
  TestCloud cloud;
  std::string token = cloud.login("admin", kDemoPassword);
  Answer a = cloud.call("GET", "/segmento-config", std::nullopt, token);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["segmento"], "geral");
  // Module order is part of the expected answer, not just the set of modules.
  EXPECT_EQ(a.body["modulos"], json({"estoque", "compras", "lotes", "fiscal", "pdv"}));
  EXPECT_EQ(a.body["tipo_padrao"], "PRODUTO");
  std::vector<std::string> keys;
  // Every entry of perfis needs a non-empty string nome and an array of modules; the keys are
  // gathered for the check below.
  for (const auto& [key, profile] : a.body["perfis"].items()) {
    keys.push_back(key);
    EXPECT_TRUE(profile["nome"].is_string() && !profile["nome"].get<std::string>().empty()) << key;
    EXPECT_TRUE(profile["modulos"].is_array()) << key;
  }
  // Sorting makes the comparison independent of the order in which the keys are iterated.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"alimentacao", "atacado", "geral", "oficina", "servicos", "varejo"}));
}

// dona@s has a manager holding empresa_editar and configuracoes_editar, while dona@t stays
// untouched to show that the setting belongs to each company.
TEST(SegmentConfig, TheAdministratorSavesItForTheWholeCompanyOnly) {
  TestCloud cloud(withProvisioning());
  cloud.provision(companyRequest("dona@s", {userRequest("gerente@s", {"empresa_editar", "configuracoes_editar"})}));
  cloud.provision(companyRequest("dona@t"));
  std::string owner = cloud.login("dona@s", "senha-dona@s");
  std::string manager = cloud.login("gerente@s", "senha-gerente@s");

  // Kept in the page's order, each module once.
  Answer saved = cloud.call("PUT", "/segmento-config",
                            json{{"segmento", "servicos"}, {"modulos", {"pdv", "estoque", "pdv"}}}, owner);
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.body["segmento"], "servicos");
  // The list pdv, estoque, pdv comes back as estoque, pdv: the duplicate is dropped and the order
  // follows the page rather than the request.
  EXPECT_EQ(saved.body["modulos"], json({"estoque", "pdv"}));
  // tipo_padrao follows the chosen segment: SERVICO for servicos here, against PRODUTO for the
  // default geral.
  EXPECT_EQ(saved.body["tipo_padrao"], "SERVICO");
  // Every user of the company reads it; another company keeps its own.
  EXPECT_EQ(cloud.call("GET", "/segmento-config", std::nullopt, manager).body["modulos"], json({"estoque", "pdv"}));
  std::string other = cloud.login("dona@t", "senha-dona@t");
  EXPECT_EQ(cloud.call("GET", "/segmento-config", std::nullopt, other).body["segmento"], "geral");
  // Survives a restart.
  cloud.restart();
  // A new token is taken after the restart before the stored profile is read again.
  owner = cloud.login("dona@s", "senha-dona@s");
  EXPECT_EQ(cloud.call("GET", "/segmento-config", std::nullopt, owner).body["segmento"], "servicos");

  // Holding both edit codes is not enough: saving is refused to anyone but the administrator, with
  // this exact message.
  Answer refused = cloud.call("PUT", "/segmento-config", json{{"segmento", "geral"}, {"modulos", json::array()}}, manager);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.detail(), "Somente o administrador pode configurar o segmento.");
  // An empty module list is accepted and stored as empty.
  Answer empty = cloud.call("PUT", "/segmento-config", json{{"segmento", "geral"}, {"modulos", json::array()}}, owner);
  EXPECT_EQ(empty.body["modulos"], json::array());
}

// A valid varejo profile is stored first, so each refused body can be shown to leave it in place.
TEST(SegmentConfig, RefusesUnknownProfilesAndModulesAndKeepsTheStoredOne) {
  TestCloud cloud;
  std::string token = cloud.login("admin", kDemoPassword);
  ASSERT_EQ(cloud.call("PUT", "/segmento-config", json{{"segmento", "varejo"}, {"modulos", {"pdv"}}}, token).status, 200);
  // Each of these gives 422: an unknown segment, a missing segmento, a missing modulos, modulos
  // that is not an array, an unknown module in the list, or a non-string module. A body that is
  // not an object at all gives 400.
  struct Case {
    json body;
    int status;
  } cases[] = {
      {json{{"segmento", "padaria"}, {"modulos", {"pdv"}}}, 422},
      {json{{"modulos", {"pdv"}}}, 422},
      {json{{"segmento", "geral"}}, 422},
      {json{{"segmento", "geral"}, {"modulos", "pdv"}}, 422},
      {json{{"segmento", "geral"}, {"modulos", {"pdv", "voar"}}}, 422},
      {json{{"segmento", "geral"}, {"modulos", {1}}}, 422},
      {json::array({"geral"}), 400},
  };
  for (const Case& c : cases) {
    Answer a = cloud.call("PUT", "/segmento-config", c.body, token);
    EXPECT_EQ(a.status, c.status) << c.body.dump() << ": " << a.raw;
    EXPECT_FALSE(a.detail().empty());
  }
  // After every refusal, the stored profile is still varejo with pdv only.
  Answer kept = cloud.call("GET", "/segmento-config", std::nullopt, token);
  EXPECT_EQ(kept.body["segmento"], "varejo");
  EXPECT_EQ(kept.body["modulos"], json({"pdv"}));
}

}  // namespace
}  // namespace lumora::cloud::test
