// The first-steps guide over real HTTP: steps and their availability, checks kept per unit,
// "later", the end of the guide, and who may use it.
#include <gtest/gtest.h>

#include "support.hpp"

namespace lumora::cloud::test {
namespace {

// Each test builds its own provisioned cloud through this helper, so no state is shared between
// tests. The constructor creates a company whose administrator is dona@pp, plus any extra users
// passed in, then keeps the tenant schema and the administrator's token for the calls below.
struct Guide {
  TestCloud cloud{withProvisioning()};
  std::string schema, admin;

  explicit Guide(json users = json::array()) {
    json made = cloud.provision({{"nome", "Mercado Bom Preço"}, {"usuario_admin", "dona@pp"},
                                 {"senha_admin", "senha-dona"}, {"usuarios", users}});
    // If the provisioning answer lacks tenant_schema the schema stays empty, and sql() then fails
    // its assertion on the tenant database.
    schema = made.value("tenant_schema", "");
    admin = cloud.login("dona@pp", "senha-dona");
  }
  Answer get(int unit) {
    return cloud.call("GET", "/primeiros-passos?unidade_id=" + std::to_string(unit), std::nullopt, admin);
  }
  // An empty token means the administrator's token, so this helper never sends an unauthenticated
  // request.
  Answer post(json body, const std::string& token = "") {
    return cloud.call("POST", "/primeiros-passos", body, token.empty() ? admin : token);
  }
  Answer mark(int unit, const std::string& step, bool checked) {
    return post({{"unidade_id", unit}, {"etapa", step}, {"conferida", checked}});
  }
  // Runs raw SQL on the tenant's SQLite database through a leased connection. A failing ASSERT
  // here only returns from this helper; the calling test carries on.
  void sql(const std::string& text) {
    auto db = tenantDatabase(cloud.service(), schema);
    ASSERT_TRUE(db);
    Lease conn(*db);
    ASSERT_EQ(sqlite3_exec(conn->handle, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(conn->handle);
  }
};

// Reduces a progress answer to step id → (disponivel, conferida) for easy comparison; a repeated
// id keeps its last entry.
std::map<std::string, std::pair<bool, bool>> steps(const json& progress) {
  std::map<std::string, std::pair<bool, bool>> out;  // id → (available, checked)
  for (const auto& s : progress["etapas"]) out[s["id"]] = {s["disponivel"], s["conferida"]};
  return out;
}

TEST(FirstSteps, ANewStoreSeesItsStepsAndIsOfferedTheGuide) {
  Guide g;
  Answer a = g.get(1);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["loja"], "Loja Matriz");
  EXPECT_EQ(a.body["total"], 6);
  EXPECT_EQ(a.body["concluidas"], 0);
  EXPECT_EQ(a.body["percentual"], 0);
  EXPECT_EQ(a.body["concluido"], false);
  EXPECT_EQ(a.body["sugerir_inicio"], true);
  std::vector<std::string> routes;
  for (const auto& s : a.body["etapas"]) {
    routes.push_back(s["rota"]);
    EXPECT_FALSE(s["titulo"].get<std::string>().empty());
    EXPECT_FALSE(s["orientacao"].get<std::string>().empty());
  }
  EXPECT_EQ(routes, (std::vector<std::string>{"empresa", "segmento", "estrutura", "produtos", "usuarios", "caixa"}));
  // The company is named, the store has its warehouse and terminal and the starter products;
  // the profile was never saved and nobody but the administrator works there.
  using P = std::pair<bool, bool>;
  EXPECT_EQ(steps(a.body), (std::map<std::string, P>{{"empresa", {true, false}}, {"segmento", {false, false}},
                                                   {"estrutura", {true, false}}, {"produtos", {true, false}},
                                                   {"usuarios", {false, false}}, {"caixa", {true, false}}}));
}

TEST(FirstSteps, ChecksAreKeptPerUnit) {
  Guide g;
  Answer a = g.mark(1, "estrutura", true);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["concluidas"], 1);
  // One of six steps checked is 16.67 percent, and the answer gives 17, so the percentage is
  // rounded rather than truncated.
  EXPECT_EQ(a.body["percentual"], 17);
  EXPECT_TRUE(steps(a.body)["estrutura"].second);
  // The POST answers with the same full progress body that a later GET returns.
  EXPECT_EQ(g.get(1).body, a.body);
  // The other store has its own progress.
  Answer other = g.get(2);
  EXPECT_EQ(other.body["loja"], "Loja Filial");
  EXPECT_EQ(other.body["concluidas"], 0);
  // Unchecking is always possible.
  a = g.mark(1, "estrutura", false);
  EXPECT_EQ(a.body["concluidas"], 0);
  EXPECT_FALSE(steps(a.body)["estrutura"].second);
}

TEST(FirstSteps, AStepWhoseRecordsAreMissingCannotBeChecked) {
  Guide g;
  Answer before = g.get(1);
  // Each case is a refused check with its expected status and message. The users step is refused
  // with 409 because only the administrator works in the store. A string "1" for unidade_id is
  // refused as if it were missing. Unit 9 does not exist.
  struct Case {
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {{{"unidade_id", 1}, {"etapa", "usuarios"}, {"conferida", true}}, 409,
       "Esta etapa ainda tem cadastro pendente. Abra o cadastro, salve os dados e volte para conferir."},
      {{{"unidade_id", 1}, {"etapa", "fiscal"}, {"conferida", true}}, 422, "Etapa desconhecida."},
      {{{"unidade_id", 1}, {"etapa", "caixa"}}, 422, "Informe conferida: verdadeiro ou falso."},
      {{{"unidade_id", 1}, {"etapa", "caixa"}, {"conferida", "sim"}}, 422, "Informe conferida: verdadeiro ou falso."},
      {{{"unidade_id", "1"}, {"etapa", "caixa"}, {"conferida", true}}, 422, "Informe a unidade (unidade_id)."},
      {{{"unidade_id", 9}, {"etapa", "caixa"}, {"conferida", true}}, 404, "Unidade não encontrada."},
      {{{"unidade_id", 1}, {"adiar", "sim"}}, 422, "O campo adiar deve ser verdadeiro ou falso."},
  };
  for (const Case& k : cases) {
    Answer a = g.post(k.body);
    EXPECT_EQ(a.status, k.status) << k.body.dump();
    EXPECT_EQ(a.detail(), k.detail) << k.body.dump();
  }
  // None of the refused requests changed the stored progress.
  EXPECT_EQ(g.get(1).body, before.body);
  EXPECT_EQ(g.get(9).status, 404);
  // A GET without unidade_id is refused with 422.
  EXPECT_EQ(g.cloud.call("GET", "/primeiros-passos", std::nullopt, g.admin).status, 422);
}

TEST(FirstSteps, LaterStopsTheOfferForThatUnitOnly) {
  Guide g;
  Answer a = g.post({{"unidade_id", 1}, {"adiar", true}});
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["sugerir_inicio"], false);
  // The postponement is still there after the service restarts, so it is stored rather than kept
  // in memory.
  g.cloud.restart();
  EXPECT_EQ(g.get(1).body["sugerir_inicio"], false);
  EXPECT_EQ(g.get(2).body["sugerir_inicio"], true);
}

TEST(FirstSteps, TheGuideEndsWhenEveryStepIsChecked) {
  // A cashier bound to unit 1 makes the users step available there, and only there.
  Guide g(json::array({{{"usuario", "caixa@pp"}, {"senha", "senha-caixa"}, {"perfil", "CAIXA"}, {"unidade_id", 1}}}));
  // The catalogue keeps products; one product is enough for the step.
  g.sql("CREATE TABLE IF NOT EXISTS produtos (id INTEGER PRIMARY KEY, nome TEXT NOT NULL);"
        "INSERT INTO produtos (nome) VALUES ('Pão francês');");
  // Saving the segment configuration is what makes the segmento step available.
  ASSERT_EQ(g.cloud.call("PUT", "/segmento-config", json{{"segmento", "varejo"}, {"modulos", {"estoque", "pdv"}}}, g.admin).status, 200);
  Answer a;
  // The steps are checked in guide order, and the first one that is refused stops the test.
  for (const char* step : {"empresa", "segmento", "estrutura", "produtos", "usuarios", "caixa"}) {
    a = g.mark(1, step, true);
    ASSERT_EQ(a.status, 200) << step << ": " << a.raw;
  }
  EXPECT_EQ(a.body["concluidas"], 6);
  EXPECT_EQ(a.body["percentual"], 100);
  EXPECT_EQ(a.body["concluido"], true);
  EXPECT_EQ(a.body["sugerir_inicio"], false);
  // The cashier works in unit 1 only: in unit 2 the users step is still pending.
  EXPECT_FALSE(steps(g.get(2).body)["usuarios"].first);
}

TEST(FirstSteps, AvailabilityFollowsTheStructure) {
  Guide g;
  // Without an active terminal the store is not ready for its first sale.
  ASSERT_EQ(g.cloud.call("PUT", "/estrutura/caixas/1", json{{"nome", "Caixa 1 Matriz"}, {"unidade_id", 1}, {"ativo", false}}, g.admin).status, 200);
  auto s = steps(g.get(1).body);
  EXPECT_FALSE(s["estrutura"].first);
  EXPECT_FALSE(s["caixa"].first);
  // A unit made by the simple set-up is ready at once.
  Answer made = g.cloud.call("POST", "/estrutura/simples", json{{"nome", "Quiosque"}}, g.admin);
  // The simple set-up answers with the new unit, its warehouse and its terminal; their ids are
  // used below to take them apart.
  int unit = made.body["unidade"]["id"];
  Answer q = g.get(unit);
  EXPECT_EQ(q.body["loja"], "Quiosque");
  EXPECT_TRUE(steps(q.body)["estrutura"].first);
  // Its progress goes with it when the unit is deleted.
  ASSERT_EQ(g.mark(unit, "estrutura", true).status, 200);
  // The terminal and the warehouse made by the simple set-up are deleted first, and the unit
  // itself after them.
  ASSERT_EQ(g.cloud.call("DELETE", "/estrutura/caixas/" + std::to_string(made.body["caixa"]["id"].get<int>()), std::nullopt, g.admin).status, 200);
  ASSERT_EQ(g.cloud.call("DELETE", "/estrutura/depositos/" + std::to_string(made.body["deposito"]["id"].get<int>()), std::nullopt, g.admin).status, 200);
  Answer gone = g.cloud.call("DELETE", "/estrutura/unidades/" + std::to_string(unit), std::nullopt, g.admin);
  EXPECT_EQ(gone.status, 200) << gone.raw;
  // Once the unit is deleted, its guide answers 404 like any unknown unit.
  EXPECT_EQ(g.get(unit).status, 404);
  // A unit made afterwards (which may well get the freed number) starts its guide afresh.
  Answer next = g.cloud.call("POST", "/estrutura/unidades", json{{"nome", "Nova loja"}}, g.admin);
  // Creating a unit answers 201, unlike the 200 of the updates above.
  ASSERT_EQ(next.status, 201) << next.raw;
  Answer fresh = g.get(next.body["id"].get<int>());
  EXPECT_EQ(fresh.body["concluidas"], 0);
  EXPECT_EQ(fresh.body["sugerir_inicio"], true);
}

TEST(FirstSteps, OnlyTheAdministratorUsesTheGuide) {
  // A manager with access to every unit and with company and user permissions is still not the
  // administrator.
  Guide g(json::array({{{"usuario", "ger@pp"}, {"senha", "senha-ger"}, {"perfil", "GERENTE"}, {"acesso_todas_unidades", true},
                        {"permissoes", {"empresa_editar", "usuarios_administrar"}}}}));
  std::string manager = g.cloud.login("ger@pp", "senha-ger");
  Answer a = g.cloud.call("GET", "/primeiros-passos?unidade_id=1", std::nullopt, manager);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.detail(), "Acesso restrito ao administrador.");
  a = g.post({{"unidade_id", 1}, {"etapa", "caixa"}, {"conferida", true}}, manager);
  EXPECT_EQ(a.status, 403);
  // The refused POST left unit 1 with nothing checked.
  EXPECT_EQ(g.get(1).body["concluidas"], 0);
}

}  // namespace
}  // namespace lumora::cloud::test
