// Companies: the shared list of companies and sign-in names, and the operator's route that
// creates a fresh company (browser tests run each test in a company of its own).
#include <sodium.h>

#include "modules.hpp"
#include "permissions.hpp"
#include "tenants.hpp"

namespace lumora::cloud {

namespace {

constexpr std::size_t kMinimumPassword = 8;
constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kUserLimit = 50;

std::string randomSuffix() {
  unsigned char bytes[4];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool usableUserName(const std::string& name) {
  return !name.empty() && name.size() <= kNameLimit && trimmed(name) == name;
}

// Reads one extra user of the request; the refusal text when it is not usable.
std::optional<std::string> readUser(const json& item, std::size_t index, CompanyUser& out) {
  std::string where = "usuarios[" + std::to_string(index) + "]: ";
  if (!item.is_object()) return where + "envie um objeto.";
  out.usuario = textMember(item, "usuario").value_or("");
  if (!usableUserName(out.usuario))
    return where + "informe usuario (até 120 caracteres, sem espaços nas pontas).";
  out.senha = textMember(item, "senha").value_or("");
  if (out.senha.size() < kMinimumPassword) return where + "a senha deve ter pelo menos 8 caracteres.";
  out.nome = textMember(item, "nome").value_or(out.usuario);
  out.perfil = textMember(item, "perfil").value_or("VENDEDOR");
  if (!knownProfile(out.perfil)) return where + "perfil desconhecido: " + out.perfil + ".";
  out.unidadeId = 1;
  if (auto u = item.find("unidade_id"); u != item.end()) {
    if (u->is_null()) out.unidadeId.reset();
    else if (u->is_number_integer() && (u->get<std::int64_t>() == 1 || u->get<std::int64_t>() == 2))
      out.unidadeId = u->get<std::int64_t>();
    else return where + "unidade_id deve ser 1, 2 ou nulo.";
  }
  if (auto a = item.find("acesso_todas_unidades"); a != item.end()) {
    if (!a->is_boolean()) return where + "acesso_todas_unidades deve ser verdadeiro ou falso.";
    out.todasUnidades = a->get<bool>();
  }
  if (auto p = item.find("permissoes"); p != item.end()) {
    if (!p->is_array()) return where + "permissoes deve ser uma lista de códigos.";
    for (const auto& code : *p) {
      if (!code.is_string() || !knownPermission(code.get_ref<const std::string&>()))
        return where + "permissão desconhecida: " + code.dump() + ".";
      out.permissoes.push_back(code.get<std::string>());
    }
  }
  return std::nullopt;
}

Reply provisionCompany(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  NewCompany company;
  company.nome = trimmed(textMember(*body, "nome").value_or("Empresa de teste"));
  if (company.nome.empty() || company.nome.size() > kNameLimit)
    return refuse(422, "nome da empresa: de 1 a 120 caracteres.");

  CompanyUser admin;
  admin.usuario = textMember(*body, "usuario_admin").value_or("admin-" + randomSuffix());
  if (!usableUserName(admin.usuario))
    return refuse(422, "usuario_admin: até 120 caracteres, sem espaços nas pontas.");
  admin.senha = textMember(*body, "senha_admin").value_or("");
  if (admin.senha.size() < kMinimumPassword)
    return refuse(422, "Informe senha_admin com pelo menos 8 caracteres.");
  admin.nome = "Administrador";
  admin.perfil = "ADMIN";
  admin.unidadeId = 1;
  admin.todasUnidades = true;
  company.users.push_back(std::move(admin));

  if (auto list = body->find("usuarios"); list != body->end()) {
    if (!list->is_array()) return refuse(422, "usuarios deve ser uma lista.");
    if (list->size() > kUserLimit) return refuse(422, "No máximo 50 usuários por empresa de teste.");
    for (std::size_t i = 0; i < list->size(); ++i) {
      CompanyUser user;
      if (auto why = readUser((*list)[i], i, user)) return refuse(422, *why);
      company.users.push_back(std::move(user));
    }
  }
  for (std::size_t i = 0; i < company.users.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (company.users[i].usuario == company.users[j].usuario)
        return refuse(422, "Nome de usuário repetido: " + company.users[i].usuario + ".");

  CompanyOutcome created = createCompany(call.service, company);
  if (created.status != 201) return refuse(created.status, created.detail);
  created.summary["usuario_admin"] = company.users.front().usuario;
  call.service.log("Empresa criada pelo operador: " + created.tenantSchema);
  return jsonReply(201, created.summary);
}

}  // namespace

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
  m.addRoutes = [](Routes& r) {
    addRoute(r, "POST", "/operador/empresas", Access::Operator, "", provisionCompany);
  };
  return m;
}

}  // namespace lumora::cloud
