// The staff of a company: users made, edited, switched off and given permissions by the
// administrator, and what the service then enforces on their sign-in and on every request.
#include <gtest/gtest.h>

#include <set>

#include "modules/usuarios.hpp"
#include "permissions.hpp"
#include "support.hpp"

namespace lumora::cloud::test {
namespace {

// Builds a form with every field the route takes, defaulting to a cashier of unit 1 with no hours;
// any member of extra replaces the default.
json form(const std::string& usuario, json extra = json::object()) {
  json body = {{"nome", "Pessoa " + usuario}, {"usuario", usuario}, {"senha", "senha-" + usuario},
               {"perfil", "CAIXA"}, {"unidade_id", 1}, {"acesso_todas_unidades", false},
               {"hora_inicio", ""}, {"hora_fim", ""}};
  body.update(extra);
  return body;
}

// Looks a user up by name in the list the given token may read, and returns JSON null when the
// name is absent.
json listed(TestCloud& cloud, const std::string& token, const std::string& usuario) {
  Answer a = cloud.call("GET", "/usuarios", std::nullopt, token);
  EXPECT_EQ(a.status, 200) << a.raw;
  for (const auto& u : a.body)
    if (u["usuario"] == usuario) return u;
  return nullptr;
}

// Reads the stored hash for user id straight from the company's database, without going through
// HTTP; returns an empty string when nothing is found.
std::string storedHash(TestCloud& cloud, const std::string& schema, std::int64_t id) {
  auto db = tenantDatabase(cloud.service(), schema);
  Lease lease(*db);
  SqlStatus st;
  auto stored = storedPassword(*lease, id, st);
  return stored ? stored->hash : "";
}

// The service's clock moved back to the last instant that showed that São Paulo time: back,
// so that no token of the test runs out.
void setSaoPauloTime(TestCloud& cloud, int hour, int minute) {
  std::int64_t now = cloud.now();
  // (now - 3*3600) % 86400 is the number of seconds past midnight at UTC-3. Subtracting it gives
  // that day's midnight there, and then the hour and minute are added. Example: if São Paulo shows
  // 10:00 and 12:00 is asked, the target is two hours ahead, so a day is taken off and the clock
  // moves back 22 hours.
  std::int64_t target = now - (now - 3 * 3600) % 86400 + hour * 3600 + minute * 60;
  // A day is taken off whenever the target is ahead, so the clock never moves forward; an equal
  // time leaves it where it is.
  if (target > now) target -= 86400;
  cloud.advanceClock(target - now);
}

TEST(Users, AreMadeListedAndEditedWithoutEverShowingThePassword) {
  TestCloud cloud(withProvisioning());
  Provisioned co = provisionCompany(cloud, "dona@u1");
  // The password has spaces at both ends and must be stored exactly as sent.
  Answer made = cloud.call("POST", "/usuarios", form("caixa@u1", {{"senha", "  com espaços "}}), co.admin);
  ASSERT_EQ(made.status, 201) << made.raw;
  std::int64_t id = made.body["id"];

  json row = listed(cloud, co.admin, "caixa@u1");
  // The listing shows the unit by name and the ativo flag, and no password field.
  EXPECT_EQ(row, json({{"id", id}, {"nome", "Pessoa caixa@u1"}, {"usuario", "caixa@u1"}, {"perfil", "CAIXA"},
                       {"unidade_id", 1}, {"unidade", "Loja Matriz"}, {"acesso_todas_unidades", false},
                       {"hora_inicio", ""}, {"hora_fim", ""}, {"ativo", true}}));
  // Kept as an argon2id hash, and signed in with exactly what was typed.
  EXPECT_TRUE(storedHash(cloud, co.schema, id).starts_with("$argon2id$"));
  // The trimmed password is refused, which shows that nothing is trimmed on the way in.
  EXPECT_EQ(cloud.call("POST", "/auth/login", json{{"usuario", "caixa@u1"}, {"senha", "com espaços"}}).status, 401);
  cloud.login("caixa@u1", "  com espaços ");

  // An empty password keeps the old one; a new name moves the sign-in with it.
  Answer edited = cloud.call("PUT", "/usuarios/" + std::to_string(id),
                             form("caixa2@u1", {{"senha", ""}, {"unidade_id", nullptr}, {"acesso_todas_unidades", true},
                                                {"hora_inicio", "08:00"}, {"hora_fim", "18:00"}}),
                             co.admin);
  ASSERT_EQ(edited.status, 200) << edited.raw;
  row = listed(cloud, co.admin, "caixa2@u1");
  // With no unit, the listing gives an empty unidade and a null unidade_id.
  EXPECT_EQ(row["unidade"], "");
  EXPECT_EQ(row["unidade_id"], nullptr);
  EXPECT_EQ(row["hora_inicio"], "08:00");
  // The old name no longer signs in.
  EXPECT_EQ(cloud.call("POST", "/auth/login", json{{"usuario", "caixa@u1"}, {"senha", "  com espaços "}}).status, 401);
  // The user now has hours, so the clock is set inside them before signing in.
  setSaoPauloTime(cloud, 12, 0);
  cloud.login("caixa2@u1", "  com espaços ");
  // The old name is free again, in any company.
  EXPECT_EQ(cloud.call("POST", "/usuarios", form("caixa@u1"), co.admin).status, 201);

  Answer all = cloud.call("GET", "/usuarios", std::nullopt, co.admin);
  for (const auto& u : all.body) {
    EXPECT_FALSE(u.contains("senha")) << u;
    EXPECT_FALSE(u.contains("senha_hash")) << u;
  }
  // Not even the name of the hash scheme appears anywhere in the raw listing.
  EXPECT_EQ(all.raw.find("argon2"), std::string::npos);
}

// dona@u2's company tries each bad form; outra@u2 exists only so that a name from another company
// can clash.
TEST(Users, RefuseBadFormsAndTakenNames) {
  TestCloud cloud(withProvisioning());
  Provisioned co = provisionCompany(cloud, "dona@u2");
  provisionCompany(cloud, "outra@u2");
  // Each case carries the exact detail expected. The hour messages name the field by its label, De
  // or Até; 24:00 counts as invalid, and equal start and end times are refused.
  struct Case {
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {form("a@u2", {{"nome", "  "}}), 422, "Informe o nome."},
      {form("  "), 422, "Informe o usuário."},
      {form("a@u2", {{"senha", ""}}), 422, "Informe a senha."},
      {form("a@u2", {{"senha", "1234567"}}), 422, "A senha deve ter pelo menos 8 caracteres."},
      {form("a@u2", {{"perfil", "DONO"}}), 422, "Perfil desconhecido: DONO."},
      {form("a@u2", {{"unidade_id", 9}}), 422, "Unidade não encontrada."},
      {form("a@u2", {{"hora_inicio", "8:00"}, {"hora_fim", "18:00"}}), 422, "Horário inválido em De (HH:MM): use HH:MM, como 08:00."},
      {form("a@u2", {{"hora_inicio", "08:00"}, {"hora_fim", "24:00"}}), 422, "Horário inválido em Até (HH:MM): use HH:MM, como 08:00."},
      {form("a@u2", {{"hora_inicio", "08:00"}, {"hora_fim", "08:00"}}), 422, "O horário de início e o de fim devem ser diferentes."},
      {form("dona@u2"), 409, "Nome de usuário já em uso: dona@u2."},
      {form("outra@u2"), 409, "Nome de usuário já em uso: outra@u2."},
  };
  for (const Case& c : cases) {
    Answer a = cloud.call("POST", "/usuarios", c.body, co.admin);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.raw;
    EXPECT_EQ(a.detail(), c.detail) << c.body;
  }
  // Nothing refused was kept, and the names refused can still be taken.
  EXPECT_EQ(cloud.call("GET", "/usuarios", std::nullopt, co.admin).body.size(), 1u);
  EXPECT_EQ(cloud.call("POST", "/usuarios", form("a@u2"), co.admin).status, 201);
  // Editing an id that does not exist gives 404, even with a valid form.
  EXPECT_EQ(cloud.call("PUT", "/usuarios/77", form("b@u2"), co.admin).status, 404);
}

TEST(Users, TheCompanyAlwaysKeepsAnActiveAdministrator) {
  TestCloud cloud(withProvisioning());
  Provisioned co = provisionCompany(cloud, "dona@u3", {userRequest("gerente@u3", {"usuarios_administrar"})});
  // The test addresses the administrator as user 1 and gerente@u3 as user 2.
  std::string self = "/usuarios/1";
  // Switching off one's own user is refused with 409.
  Answer off = cloud.call("POST", self + "/alternar-status", std::nullopt, co.admin);
  EXPECT_EQ(off.status, 409);
  EXPECT_EQ(off.detail(), "Você não pode desativar o seu próprio usuário.");
  // demoted keeps the password through its empty senha but drops the only administrator to
  // GERENTE, which is refused. The next request shows that an ADMIN with hours counts no more than
  // no ADMIN at all.
  json demoted = form("dona@u3", {{"perfil", "GERENTE"}, {"senha", ""}});
  Answer a = cloud.call("PUT", self, demoted, co.admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "A empresa precisa manter ao menos um administrador ativo e sem restrição de horário.");
  a = cloud.call("PUT", self, form("dona@u3", {{"perfil", "ADMIN"}, {"senha", ""}, {"hora_inicio", "08:00"}, {"hora_fim", "18:00"}}), co.admin);
  EXPECT_EQ(a.status, 409) << a.raw;
  // Both refusals left the profile as ADMIN.
  EXPECT_EQ(listed(cloud, co.admin, "dona@u3")["perfil"], "ADMIN");

  // With a second administrator the first may step down.
  Answer second = cloud.call("POST", "/usuarios", form("socio@u3", {{"perfil", "ADMIN"}}), co.admin);
  ASSERT_EQ(second.status, 201);
  // With the second, unrestricted ADMIN in place, the same demotion goes through.
  EXPECT_EQ(cloud.call("PUT", self, demoted, co.admin).status, 200);

  // Someone who manages users but is no administrator cannot make or touch administrators.
  std::string manager = cloud.login("gerente@u3", "senha-gerente@u3");
  // usuarios_administrar lets the manager create a plain cashier, but not an ADMIN. It also cannot
  // switch the partner off, set the partner's permissions, or raise itself to ADMIN.
  a = cloud.call("POST", "/usuarios", form("novo@u3", {{"perfil", "ADMIN"}}), manager);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.detail(), "Somente o administrador pode criar ou alterar administradores.");
  std::string partner = "/usuarios/" + std::to_string(second.body["id"].get<std::int64_t>());
  EXPECT_EQ(cloud.call("POST", partner + "/alternar-status", std::nullopt, manager).status, 403);
  EXPECT_EQ(cloud.call("PUT", partner + "/permissoes", json::array(), manager).status, 403);
  EXPECT_EQ(cloud.call("PUT", "/usuarios/2", form("gerente@u3", {{"perfil", "ADMIN"}, {"senha", ""}}), manager).status, 403);
  EXPECT_EQ(cloud.call("POST", "/usuarios", form("caixa@u3"), manager).status, 201);
}

// Switching a user off ends its open token at the next request and blocks sign-in; switching it on
// again revives that same token.
TEST(Users, SwitchedOffUsersAreSignedOutAtTheirNextRequest) {
  TestCloud cloud(withProvisioning());
  Provisioned co = provisionCompany(cloud, "dona@u4", {userRequest("caixa@u4", {"pdv_vender"})});
  std::string cashier = cloud.login("caixa@u4", "senha-caixa@u4");
  ASSERT_EQ(cloud.call("GET", "/me", std::nullopt, cashier).status, 200);
  Answer off = cloud.call("POST", "/usuarios/2/alternar-status", std::nullopt, co.admin);
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(off.body["ativo"], false);
  // Each route, whatever it reads, gives the same 401 and message for the switched-off token.
  for (const char* path : {"/me", "/unidades", "/produtos?unidade_id=1"}) {
    Answer a = cloud.call("GET", path, std::nullopt, cashier);
    EXPECT_EQ(a.status, 401) << path;
    EXPECT_EQ(a.detail(), "Usuário desativado. Procure o administrador da empresa.") << path;
  }
  Answer login = cloud.call("POST", "/auth/login", json{{"usuario", "caixa@u4"}, {"senha", "senha-caixa@u4"}});
  // Sign-in with the right password is refused with 403 while the user is off.
  EXPECT_EQ(login.status, 403);
  EXPECT_FALSE(listed(cloud, co.admin, "caixa@u4")["ativo"]);
  ASSERT_EQ(cloud.call("POST", "/usuarios/2/alternar-status", std::nullopt, co.admin).status, 200);
  // Toggling a second time switches the user back on, and the token issued before works again.
  EXPECT_EQ(cloud.call("GET", "/me", std::nullopt, cashier).status, 200);
}

TEST(Users, SignInAndEveryRequestHoldToTheHours) {
  TestCloud cloud(withProvisioning());
  Provisioned co = provisionCompany(cloud, "dona@u5");
  // The three users are a day window, a night window that crosses midnight, and a form with only a
  // start time.
  json day = form("dia@u5", {{"hora_inicio", "08:00"}, {"hora_fim", "18:00"}});
  json night = form("noite@u5", {{"hora_inicio", "22:00"}, {"hora_fim", "06:00"}});
  json half = form("meio@u5", {{"hora_inicio", "08:00"}});
  // ASSERT stops the test if any of the three users is refused.
  for (const json& body : {day, night, half}) ASSERT_EQ(cloud.call("POST", "/usuarios", body, co.admin).status, 201);

  // The start minute is inside the window and the end minute outside, so 08:00 and 22:00 admit
  // while 18:00 and 06:00 refuse; 00:30 and 05:59 fall in the night window across midnight.
  struct Case {
    int hour, minute;
    bool dia, noite;
  } cases[] = {{7, 59, false, false}, {8, 0, true, false}, {17, 59, true, false}, {18, 0, false, false},
               {21, 59, false, false}, {22, 0, false, true}, {0, 30, false, true}, {5, 59, false, true},
               {6, 0, false, false}};
  for (const Case& c : cases) {
    setSaoPauloTime(cloud, c.hour, c.minute);
    // meio@u5, with only hora_inicio set, signs in at every tested time.
    for (auto [usuario, inside] : {std::pair{"dia@u5", c.dia}, std::pair{"noite@u5", c.noite}, std::pair{"meio@u5", true}}) {
      Answer a = cloud.call("POST", "/auth/login", json{{"usuario", usuario}, {"senha", std::string("senha-") + usuario}});
      EXPECT_EQ(a.status, inside ? 200 : 403) << usuario << " at " << c.hour << ":" << c.minute;
    }
  }
  // A session that outlives the window is refused at its next request.
  setSaoPauloTime(cloud, 17, 30);
  std::string token = cloud.login("dia@u5", "senha-dia@u5");
  EXPECT_EQ(cloud.call("GET", "/me", std::nullopt, token).status, 200);
  // The clock moves back to the previous day's 18:05, which is outside the window the token was
  // issued in at 17:30.
  setSaoPauloTime(cloud, 18, 5);
  Answer late = cloud.call("GET", "/me", std::nullopt, token);
  EXPECT_EQ(late.status, 401);
  EXPECT_EQ(late.detail(), "Acesso permitido somente das 08:00 às 18:00 (horário de Brasília).");
}

// The catalogue has one entry per code in kPermissionCodes, each with a non-empty description.
TEST(Users, PermissionsAreSavedOneByOneAgainstThePublishedCatalogue) {
  TestCloud cloud(withProvisioning());
  Provisioned co = provisionCompany(cloud, "dona@u6");
  Answer catalogue = cloud.call("GET", "/usuarios/permissoes-catalogo", std::nullopt, co.admin);
  ASSERT_EQ(catalogue.status, 200);
  ASSERT_EQ(catalogue.body.size(), kPermissionCodes.size());
  for (const auto& entry : catalogue.body) EXPECT_FALSE(entry["descricao"].get<std::string>().empty()) << entry;

  // A cashier starts with the counter and the cash register.
  ASSERT_EQ(cloud.call("POST", "/usuarios", form("caixa@u6"), co.admin).status, 201);
  // Reads user 2's permission list and keeps the codes whose permitido is true.
  auto granted = [&] {
    std::set<std::string> out;
    for (const auto& e : cloud.call("GET", "/usuarios/2/permissoes", std::nullopt, co.admin).body)
      if (e["permitido"] == true) out.insert(e["permissao"]);
    return out;
  };
  EXPECT_EQ(granted(), (std::set<std::string>{"caixa_abrir", "caixa_fechar", "caixa_movimentar", "caixa_ver", "clientes_ver", "pdv_vender"}));

  // Revokes one code and grants another; every other code is left unsent.
  json save = json::array({{{"permissao", "clientes_ver"}, {"permitido", false}},
                           {{"permissao", "financeiro_ver"}, {"permitido", true}}});
  ASSERT_EQ(cloud.call("PUT", "/usuarios/2/permissoes", save, co.admin).status, 200);
  // Codes not sent stay as they were.
  EXPECT_EQ(granted(), (std::set<std::string>{"caixa_abrir", "caixa_fechar", "caixa_movimentar", "caixa_ver", "financeiro_ver", "pdv_vender"}));
  std::string cashier = cloud.login("caixa@u6", "senha-caixa@u6");
  // The newly granted code shows up in the cashier's own permission map.
  EXPECT_EQ(cloud.call("GET", "/me/permissoes", std::nullopt, cashier).body.value("financeiro_ver", false), true);

  // A single object instead of a list gives 400. An unknown code, a non-boolean permitido, or a
  // later entry without a valid code gives 422, each with its exact message.
  struct Case {
    std::string body;
    int status;
    std::string detail;
  } refused[] = {
      {R"({"permissao":"pdv_vender","permitido":true})", 400, "Envie a lista de permissões (permissao e permitido)."},
      {R"([{"permissao":"voar","permitido":true}])", 422, "Permissão desconhecida: voar."},
      {R"([{"permissao":"pdv_vender","permitido":"sim"}])", 422, "Informe permitido (verdadeiro ou falso) para pdv_vender."},
      {R"([{"permissao":"pdv_vender","permitido":false},{"permissao":"x"}])", 422, "Permissão desconhecida: x."},
  };
  for (const Case& c : refused) {
    // The bodies are parsed from text, so each malformed shape reaches the route exactly as
    // written.
    Answer a = cloud.call("PUT", "/usuarios/2/permissoes", json::parse(c.body), co.admin);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.detail(), c.detail) << c.body;
  }
  // A refused list changed nothing, not even its valid entries.
  EXPECT_TRUE(granted().contains("pdv_vender"));
}

}  // namespace
}  // namespace lumora::cloud::test
