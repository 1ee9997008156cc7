// The settings centre's values over real HTTP: company-wide and per-unit scopes, the save round
// trip, what is refused, who may use it, and that a company never sees another's values.
#include <gtest/gtest.h>

#include "support.hpp"

namespace lumora::cloud::test {
namespace {

// Each test builds a fresh cloud with provisioning and one company. The company has its admin plus
// a manager holding empresa_editar and configuracoes_editar. OnlyTheAdministratorReadsOrSaves uses
// that manager to show that those grants alone do not open the settings.
struct Centre {
  TestCloud cloud{withProvisioning()};
  Provisioned company = provisionCompany(
      cloud, "dona@cfg",
      json::array({userRequest("gerente@cfg", json::array({"empresa_editar", "configuracoes_editar"}),
                               {{"perfil", "GERENTE"}})}));

  // The unit query is added only when a unit is given, so std::nullopt reads the company-wide
  // scope. An empty token falls back to the company admin's token, so this helper can never send a
  // call without a session; the 401 check calls cloud.call directly.
  Answer get(std::optional<int> unit = std::nullopt, const std::string& token = "") {
    std::string path = "/configuracoes-v28" + (unit ? "?unidade_id=" + std::to_string(*unit) : "");
    return cloud.call("GET", path, std::nullopt, token.empty() ? company.admin : token);
  }
  // Every save goes to the same path. The scope is chosen inside the body by unidade_id, where
  // null selects the company-wide values.
  Answer put(const json& body, const std::string& token = "") {
    return cloud.call("PUT", "/configuracoes-v28", body, token.empty() ? company.admin : token);
  }
};

TEST(SettingsCentre, AUnitValueOverridesTheCompanyValueAndGeneralShowsTheCompanyValue) {
  Centre c;
  // A brand-new company answers 200 with both maps empty, not 404 or null.
  Answer fresh = c.get();
  ASSERT_EQ(fresh.status, 200) << fresh.raw;
  EXPECT_EQ(fresh.body["effective"], json::object());
  EXPECT_EQ(fresh.body["global_values"], json::object());

  // One request saves two company-scoped keys and one global key. Company-scoped values are the
  // ones a unit without its own value falls back to.
  ASSERT_EQ(c.put({{"unidade_id", nullptr},
                   {"scoped", {{"pagamento_padrao", "PIX"}, {"tema", "CLARO"}}},
                   {"global_values", {{"sistema_nome", "Mercado Azul"}}}})
                .status,
            200);
  // Unit 2 overrides pagamento_padrao and sends tema as an empty string. Its global_values is an
  // empty object, and sistema_nome still reads back at every scope, so an empty map does not clear
  // earlier global keys.
  ASSERT_EQ(c.put({{"unidade_id", 2}, {"scoped", {{"pagamento_padrao", "CARTAO"}, {"tema", ""}}},
                   {"global_values", json::object()}})
                .status,
            200);

  // This is what global_values returns for every scope: the company-scoped keys and the global key
  // together, not only what was saved under global_values.
  json company = {{"pagamento_padrao", "PIX"}, {"sistema_nome", "Mercado Azul"}, {"tema", "CLARO"}};
  // [scope, effective pagamento_padrao, effective tema]
  struct Case {
    std::optional<int> unit;
    std::string pagamento, tema;
  } cases[] = {
      {std::nullopt, "PIX", "CLARO"},  // "Geral": the company-wide values
      {1, "PIX", "CLARO"},             // a unit without its own value takes the company's
      {2, "CARTAO", "CLARO"},          // its own value wins; an empty one does not hide the company's
  };
  for (const Case& k : cases) {
    Answer a = c.get(k.unit);
    ASSERT_EQ(a.status, 200) << a.raw;
    // value_or(0) labels a failure of the company-wide case with 0. Unit 0 is itself refused as
    // invalid in the validation test.
    EXPECT_EQ(a.body["global_values"], company) << k.unit.value_or(0);
    EXPECT_EQ(a.body["effective"]["pagamento_padrao"], k.pagamento) << k.unit.value_or(0);
    EXPECT_EQ(a.body["effective"]["tema"], k.tema) << k.unit.value_or(0);
    EXPECT_EQ(a.body["effective"]["sistema_nome"], "Mercado Azul");
  }
}

TEST(SettingsCentre, ASaveIsReadBackAsSentAndASecondSaveReplacesOnlyItsKeys) {
  Centre c;
  // The values hold markup characters, quotes, an accented letter and a newline, so the checks
  // below show they are stored and returned exactly as sent.
  json scoped = {{"loja_nome_exibicao", "Loja <b>Centro</b> & \"Cia\""},
                 {"comprovante_rodape", "Obrigado pela preferência!\nVolte sempre"},
                 {"etiqueta_largura", "50"}};
  Answer saved = c.put({{"unidade_id", 1}, {"scoped", scoped}, {"global_values", {{"usuario_tentativas", "5"}}}});
  ASSERT_EQ(saved.status, 200) << saved.raw;
  // The PUT reply is the same document a later GET for that unit returns.
  EXPECT_EQ(saved.body, c.get(1).body);
  EXPECT_EQ(saved.body["effective"]["loja_nome_exibicao"], "Loja <b>Centro</b> & \"Cia\"");
  EXPECT_EQ(saved.body["effective"]["comprovante_rodape"], "Obrigado pela preferência!\nVolte sempre");

  ASSERT_EQ(c.put({{"unidade_id", 1}, {"scoped", {{"etiqueta_largura", "60"}}}}).status, 200);
  Answer a = c.get(1);
  EXPECT_EQ(a.body["effective"]["etiqueta_largura"], "60");
  EXPECT_EQ(a.body["effective"]["loja_nome_exibicao"], "Loja <b>Centro</b> & \"Cia\"");
  EXPECT_EQ(a.body["global_values"], (json{{"usuario_tentativas", "5"}}));
  // Unit values stay the unit's.
  EXPECT_FALSE(c.get(2).body["effective"].contains("etiqueta_largura"));
  // Unit 1's keys appear neither at unit 2 nor in the company-wide view.
  EXPECT_FALSE(c.get().body["effective"].contains("etiqueta_largura"));

  // The values survive a restart of the service.
  c.cloud.restart();
  // After the restart a new token is taken and passed explicitly, instead of the helper's stored
  // admin token.
  std::string admin = c.cloud.login("dona@cfg", "senha-dona@cfg");
  EXPECT_EQ(c.get(1, admin).body["effective"]["etiqueta_largura"], "60");
}

TEST(SettingsCentre, WhatIsNotAMapOfTextsIsRefusedAndNothingIsStored) {
  Centre c;
  // A valid value is stored first so the end of the test can show that none of the refused saves
  // touched it.
  ASSERT_EQ(c.put({{"unidade_id", 1}, {"scoped", {{"tema", "CLARO"}}}}).status, 200);
  // Each case pairs a body with its status and exact detail. Most bad bodies carry a valid tema
  // before the bad key, so a refusal must drop the whole save. The limits are 1–100 characters per
  // key and 4000 per value, which is why 4001 characters fail. A string unit or unit 0 is
  // malformed (422), while unit 99 is well-formed but unknown (404).
  struct Case {
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {{{"unidade_id", 1}, {"scoped", json::array({"tema"})}}, 422,
       "O campo scoped deve ser um objeto de chaves e textos."},
      {{{"unidade_id", 1}, {"scoped", "tema=ESCURO"}}, 422, "O campo scoped deve ser um objeto de chaves e textos."},
      {{{"global_values", 5}}, 422, "O campo global_values deve ser um objeto de chaves e textos."},
      {{{"unidade_id", 1}, {"scoped", {{"tema", "ESCURO"}, {"comprovante_vias", 2}}}}, 422,
       "A configuração comprovante_vias deve ser um texto."},
      {{{"unidade_id", 1}, {"scoped", {{"tema", "ESCURO"}, {"imprimir_auto", true}}}}, 422,
       "A configuração imprimir_auto deve ser um texto."},
      {{{"unidade_id", 1}, {"scoped", {{"tema", "ESCURO"}, {"x", nullptr}}}}, 422, "A configuração x deve ser um texto."},
      {{{"unidade_id", 1}, {"scoped", {{"tema", "ESCURO"}, {"", "vazio"}}}}, 422,
       "Cada chave de configuração deve ter de 1 a 100 caracteres."},
      {{{"unidade_id", 1}, {"scoped", {{"tema", std::string(4001, 'a')}}}}, 422,
       "A configuração tema aceita até 4000 caracteres."},
      {{{"unidade_id", "1"}, {"scoped", {{"tema", "ESCURO"}}}}, 422, "Unidade inválida."},
      {{{"unidade_id", 0}, {"scoped", {{"tema", "ESCURO"}}}}, 422, "Unidade inválida."},
      {{{"unidade_id", 99}, {"scoped", {{"tema", "ESCURO"}}}}, 404, "Unidade não encontrada."},
  };
  for (const Case& k : cases) {
    Answer a = c.put(k.body);
    EXPECT_EQ(a.status, k.status) << k.body.dump();
    EXPECT_EQ(a.detail(), k.detail) << k.body.dump();
  }
  // A JSON content type with no body cannot be parsed and gets 400. This is separate from the 422
  // for a parsed body of the wrong shape.
  Answer notJson = c.cloud.call("PUT", "/configuracoes-v28", std::nullopt, c.company.admin,
                                {{"Content-Type", "application/json"}});
  EXPECT_EQ(notJson.status, 400) << notJson.raw;
  // A refused save changes nothing, also where its valid keys came first.
  EXPECT_EQ(c.get(1).body["effective"], (json{{"tema", "CLARO"}}));
  // Reading an unknown unit fails with the same 404 and detail as saving to it.
  EXPECT_EQ(c.get(99).status, 404);
  EXPECT_EQ(c.get(99).detail(), "Unidade não encontrada.");
}

TEST(SettingsCentre, OnlyTheAdministratorReadsOrSaves) {
  Centre c;
  std::string gerente = c.cloud.login("gerente@cfg", "senha-gerente@cfg");
  // Holding configuracoes_editar is not enough: both the read and the save are refused with 403
  // and the same message.
  for (const Answer& a : {c.get(std::nullopt, gerente), c.put({{"scoped", {{"tema", "X"}}}}, gerente)}) {
    EXPECT_EQ(a.status, 403) << a.raw;
    EXPECT_EQ(a.detail(), "Somente o administrador pode alterar as configurações.");
  }
  // With no token at all the answer is 401, not the administrator message.
  EXPECT_EQ(c.cloud.call("GET", "/configuracoes-v28").status, 401);
  // The manager's refused save left nothing stored.
  EXPECT_EQ(c.get().body["effective"], json::object());
}

TEST(SettingsCentre, ACompanyNeverSeesAnotherCompanysValues) {
  Centre c;
  // The second company is provisioned on the same cloud and has its own admin.
  Provisioned other = provisionCompany(c.cloud, "outra@cfg");
  ASSERT_EQ(c.put({{"unidade_id", nullptr}, {"scoped", {{"sistema_nome", "Mercado Azul"}}}}).status, 200);
  ASSERT_EQ(c.put({{"unidade_id", 1}, {"scoped", {{"tema", "CLARO"}}}}).status, 200);
  // Both the company-wide read and the unit-1 read by the other admin come back empty, although
  // unit 1 exists for it too, as its successful save below shows.
  for (std::optional<int> unit : {std::optional<int>{}, std::optional<int>{1}}) {
    Answer a = c.get(unit, other.admin);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["effective"], json::object());
    EXPECT_EQ(a.body["global_values"], json::object());
  }
  // The other company's save stays its own.
  ASSERT_EQ(c.put({{"unidade_id", 1}, {"scoped", {{"tema", "OUTRO"}}}}, other.admin).status, 200);
  // The other company's unit-1 save returned 200, yet this company's unit 1 still reads CLARO, so
  // a unit id is resolved within the caller's company.
  EXPECT_EQ(c.get(1).body["effective"]["tema"], "CLARO");
}

}  // namespace
}  // namespace lumora::cloud::test
