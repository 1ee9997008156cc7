// The settings centre's preferences: named text values kept for the whole company or for one
// unit. A unit reads its own value where it has one and the company's otherwise. The service
// does not interpret the values here; the areas that apply a preference read it themselves.
#include <map>

#include "modules.hpp"
#include "modules/estrutura.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

constexpr std::string_view kAdminOnly = "Somente o administrador pode alterar as configurações.";
constexpr std::size_t kKeyLimit = 100;      // characters
constexpr std::size_t kValueLimit = 4000;   // characters
constexpr std::size_t kKeysPerSave = 500;

using Values = std::map<std::string, std::string>;

Values companyValues(Connection& db) {
  Values out;
  exec(db, "SELECT chave, valor FROM configuracoes_empresa", {},
       [&](const Row& r) { out[r.text(0)] = r.text(1); });
  return out;
}

// The unit's own values over the company's; an empty unit value leaves the company's in place,
// as the screen shows an empty value as "not set".
Values effectiveValues(Connection& db, const Values& company, std::int64_t unit) {
  Values out = company;
  exec(db, "SELECT chave, valor FROM configuracoes_unidade WHERE unidade_id = ? AND valor <> ''", {unit},
       [&](const Row& r) { out[r.text(0)] = r.text(1); });
  return out;
}

json answer(Connection& db, std::optional<std::int64_t> unit) {
  Values company = companyValues(db);
  json global(company);
  json effective = unit ? json(effectiveValues(db, company, *unit)) : global;
  return {{"unidade_id", unit ? json(*unit) : json(nullptr)}, {"effective", effective}, {"global_values", global}};
}

// A unit of the company (active or not: its preferences outlive a pause), refused otherwise.
void companyUnit(Connection& db, std::int64_t unit) {
  if (!unitName(db, unit)) throw Refusal(404, kUnitNotFound);
}

// A map of key → text as sent; absent or null is an empty map.
Values textMap(const json& body, std::string_view member) {
  Values out;
  auto it = body.find(std::string(member));
  if (it == body.end() || it->is_null()) return out;
  if (!it->is_object())
    throw Refusal(422, "O campo " + std::string(member) + " deve ser um objeto de chaves e textos.");
  if (it->size() > kKeysPerSave)
    throw Refusal(422, "Envie no máximo " + std::to_string(kKeysPerSave) + " configurações por vez.");
  for (const auto& [key, value] : it->items()) {
    std::size_t length = utf8Length(key);
    if (length == 0 || length > kKeyLimit)
      throw Refusal(422, "Cada chave de configuração deve ter de 1 a " + std::to_string(kKeyLimit) + " caracteres.");
    if (!value.is_string()) throw Refusal(422, "A configuração " + key + " deve ser um texto.");
    const std::string& text = value.get_ref<const std::string&>();
    if (utf8Length(text) > kValueLimit)
      throw Refusal(422, "A configuração " + key + " aceita até " + std::to_string(kValueLimit) + " caracteres.");
    out[key] = text;
  }
  return out;
}

void storeCompany(Call& call, Connection& db, const Values& values) {
  for (const auto& [key, value] : values)
    exec(db,
         "INSERT INTO configuracoes_empresa (chave, valor, alterado_em, usuario_id) VALUES (?, ?, ?, ?) "
         "ON CONFLICT (chave) DO UPDATE SET valor = excluded.valor, alterado_em = excluded.alterado_em, "
         "usuario_id = excluded.usuario_id",
         {key, value, call.service.now(), call.session->user.id});
}

void storeUnit(Call& call, Connection& db, std::int64_t unit, const Values& values) {
  for (const auto& [key, value] : values)
    exec(db,
         "INSERT INTO configuracoes_unidade (unidade_id, chave, valor, alterado_em, usuario_id) "
         "VALUES (?, ?, ?, ?, ?) ON CONFLICT (unidade_id, chave) DO UPDATE SET valor = excluded.valor, "
         "alterado_em = excluded.alterado_em, usuario_id = excluded.usuario_id",
         {unit, key, value, call.service.now(), call.session->user.id});
}

// No unidade_id (or an empty one): the company-wide scope.
std::optional<std::int64_t> scopeOfQuery(const Call& call) {
  auto given = queryParam(call.request, "unidade_id");
  if (!given || given->empty()) return std::nullopt;
  return queryId(call.request, "unidade_id", "Unidade inválida.");
}

Reply ler(Call& call) {
  std::optional<std::int64_t> unit = scopeOfQuery(call);
  CompanyDatabase db(call);
  if (unit) companyUnit(*db, *unit);
  return jsonReply(200, answer(*db, unit));
}

Reply salvar(Call& call) {
  json body = bodyOf(call.request);
  std::optional<std::int64_t> unit = optionalId(body, "unidade_id", "Unidade inválida.");
  Values scoped = textMap(body, "scoped");
  Values global = textMap(body, "global_values");

  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  if (unit) companyUnit(*db, *unit);
  // A key sent in both maps of the company-wide scope: the scoped one is what the screen showed
  // for the scope, so it is written last.
  storeCompany(call, *db, global);
  if (unit)
    storeUnit(call, *db, *unit, scoped);
  else
    storeCompany(call, *db, scoped);
  ensure(tx.commit());
  return jsonReply(200, answer(*db, unit));
}

}  // namespace

Module configuracoesModule() {
  Module m;
  m.name = "configuracoes";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE configuracoes_empresa (
          chave TEXT PRIMARY KEY,
          valor TEXT NOT NULL,
          alterado_em INTEGER NOT NULL,
          usuario_id INTEGER
        );
        CREATE TABLE configuracoes_unidade (
          unidade_id INTEGER NOT NULL REFERENCES unidades (id) ON DELETE CASCADE,
          chave TEXT NOT NULL,
          valor TEXT NOT NULL,
          alterado_em INTEGER NOT NULL,
          usuario_id INTEGER,
          PRIMARY KEY (unidade_id, chave)
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    // The settings centre is the administrator's alone (no permission code opens it).
    addAdminRoute(r, "GET", "/configuracoes-v28", kAdminOnly, ler);
    addAdminRoute(r, "PUT", "/configuracoes-v28", kAdminOnly, salvar);
  };
  return m;
}

}  // namespace lumora::cloud
