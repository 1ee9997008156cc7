// Companies: the shared list of companies and sign-in names, and the operator's route that
// creates a fresh company (browser tests run each test in a company of its own).
#include <sodium.h>

#include "modules.hpp"
#include "permissions.hpp"
#include "request.hpp"
#include "tenants.hpp"

namespace lumora::cloud {

namespace {

// The password minimum is counted in UTF-8 characters through utf8Length and applies to the admin
// and to every extra user. The refusal messages spell out 8, 120 and 50, so changing a limit means
// changing those texts too.
constexpr std::size_t kMinimumPassword = 8;
constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kUserLimit = 50;

// Four random bytes from libsodium become eight lowercase hex digits; the buffer holds those eight
// plus the terminating NUL. The result is used for the default admin name, for example
// "admin-3f9a0c1e".
std::string randomSuffix() {
  unsigned char bytes[4];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// A sign-in name must be non-empty, at most 120 UTF-8 characters, and equal to its trimmed self,
// so " ana" or "ana " is refused rather than silently trimmed.
bool usableUserName(const std::string& name) {
  return !name.empty() && utf8Length(name) <= kNameLimit && trimmed(name) == name;
}

// Reads one extra user of the request.
CompanyUser readUser(const json& item, std::size_t index) {
  // The index goes into each refusal as a prefix such as "usuarios[2]: ". Absent members take
  // defaults: nome copies usuario, perfil is VENDEDOR and the unit is 1, while todasUnidades keeps
  // CompanyUser's own default.
  CompanyUser out;
  std::string where = "usuarios[" + std::to_string(index) + "]: ";
  auto bad = [&](const std::string& why) { return Refusal(422, where + why); };
  if (!item.is_object()) throw bad("envie um objeto.");
  out.usuario = textMember(item, "usuario").value_or("");
  if (!usableUserName(out.usuario))
    throw bad("informe usuario (até 120 caracteres, sem espaços nas pontas).");
  out.senha = textMember(item, "senha").value_or("");
  if (utf8Length(out.senha) < kMinimumPassword) throw bad("a senha deve ter pelo menos 8 caracteres.");
  out.nome = textMember(item, "nome").value_or(out.usuario);
  out.perfil = textMember(item, "perfil").value_or("VENDEDOR");
  if (!knownProfile(out.perfil)) throw bad("perfil desconhecido: " + out.perfil + ".");
  // The unit starts as 1. An explicit null clears it, and only the integers 1 or 2 are accepted,
  // so "1" as a string or 3 is refused.
  out.unidadeId = 1;
  if (auto u = item.find("unidade_id"); u != item.end()) {
    if (u->is_null()) out.unidadeId.reset();
    else if (u->is_number_integer() && (u->get<std::int64_t>() == 1 || u->get<std::int64_t>() == 2))
      out.unidadeId = u->get<std::int64_t>();
    else throw bad("unidade_id deve ser 1, 2 ou nulo.");
  }
  // When present, acesso_todas_unidades must be a JSON boolean, so 0 or "true" is refused.
  if (auto a = item.find("acesso_todas_unidades"); a != item.end()) {
    if (!a->is_boolean()) throw bad("acesso_todas_unidades deve ser verdadeiro ou falso.");
    out.todasUnidades = a->get<bool>();
  }
  // Each code must be a string that knownPermission accepts. Repeated codes are not filtered here
  // and are pushed as many times as sent.
  if (auto p = item.find("permissoes"); p != item.end()) {
    if (!p->is_array()) throw bad("permissoes deve ser uma lista de códigos.");
    for (const auto& code : *p) {
      if (!code.is_string() || !knownPermission(code.get_ref<const std::string&>()))
        throw bad("permissão desconhecida: " + code.dump() + ".");
      out.permissoes.push_back(code.get<std::string>());
    }
  }
  return out;
}

// bodyOf's result is kept in given, and body only points at it. An empty or absent nome becomes
// "Empresa de teste".
Reply provisionCompany(Call& call) {
  json given = bodyOf(call.request);
  const json* body = &given;
  NewCompany company;
  company.nome = text(given, {.member = "nome", .name = "nome da empresa", .limit = kNameLimit});
  if (company.nome.empty()) company.nome = "Empresa de teste";

  // The admin is always pushed first, with fixed name, profile, unit 1 and access to all units.
  // The summary below relies on it staying at front().
  CompanyUser admin;
  admin.usuario = textMember(*body, "usuario_admin").value_or("admin-" + randomSuffix());
  if (!usableUserName(admin.usuario))
    throw Refusal(422, "usuario_admin: até 120 caracteres, sem espaços nas pontas.");
  admin.senha = textMember(*body, "senha_admin").value_or("");
  if (utf8Length(admin.senha) < kMinimumPassword)
    throw Refusal(422, "Informe senha_admin com pelo menos 8 caracteres.");
  admin.nome = "Administrador";
  admin.perfil = "ADMIN";
  admin.unidadeId = 1;
  admin.todasUnidades = true;
  company.users.push_back(std::move(admin));

  // usuarios is optional; at most 50 extra users are accepted, so a company gets at most 51 users
  // in all.
  if (auto list = body->find("usuarios"); list != body->end()) {
    if (!list->is_array()) throw Refusal(422, "usuarios deve ser uma lista.");
    if (list->size() > kUserLimit) throw Refusal(422, "No máximo 50 usuários por empresa de teste.");
    for (std::size_t i = 0; i < list->size(); ++i) company.users.push_back(readUser((*list)[i], i));
  }
  // Names are compared pairwise with exact byte equality, so "Ana" and "ana" both pass. With 51
  // users that is 1275 comparisons. This check runs before createCompany, so a repeated name
  // writes nothing.
  for (std::size_t i = 0; i < company.users.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (company.users[i].usuario == company.users[j].usuario)
        throw Refusal(422, "Nome de usuário repetido: " + company.users[i].usuario + ".");

  // Any status from createCompany other than 201 is rethrown as a refusal carrying that status and
  // its detail.
  CompanyOutcome created = createCompany(call.service, company);
  if (created.status != 201) throw Refusal(created.status, created.detail);
  // The admin's sign-in name is added to the reply because it may have been generated by
  // randomSuffix and the caller would not know it otherwise.
  created.summary["usuario_admin"] = company.users.front().usuario;
  call.service.log("Empresa criada pelo operador: " + created.tenantSchema);
  return jsonReply(201, created.summary);
}

}  // namespace

// The control tables are shared by all companies. usuarios_diretorio keys on usuario, so a sign-in
// name can belong to one company only. Its rows are declared to cascade when their empresas row is
// deleted.
Module empresasModule() {
  Module m;
  m.name = "empresas";
  m.controlTables = {
      {1, R"sql(
        CREATE TABLE empresas (
          tenant_schema TEXT PRIMARY KEY,
          nome TEXT NOT NULL,
          pronta INTEGER NOT NULL DEFAULT 0,
          criada_em INTEGER NOT NULL
        );
        CREATE TABLE usuarios_diretorio (
          usuario TEXT PRIMARY KEY,
          tenant_schema TEXT NOT NULL REFERENCES empresas (tenant_schema) ON DELETE CASCADE,
          usuario_id INTEGER NOT NULL
        );
      )sql"},
  };
  // The only route is operator-only and asks for no permission code.
  m.addRoutes = [](Routes& r) {
    addRoute(r, "POST", "/operador/empresas", Access::Operator, "", provisionCompany);
  };
  return m;
}

}  // namespace lumora::cloud
