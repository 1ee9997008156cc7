/*
 * Creates companies and keeps the directory of sign-in names in the control database.
 * createCompany first claims a new key and its users' names with the company marked unfinished
 * (pronta = 0). It then opens and migrates the company's own database, seeds it, and only after
 * that marks it finished. Lookups by name and the startup list see finished companies only. A
 * failure part-way removes the files and control rows, and a company left unfinished by a stop is
 * removed by dropUnfinishedCompanies at the next start.
 */
#include "tenants.hpp"

#include <sodium.h>

#include "modules/estrutura.hpp"
#include "modules/usuarios.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// 8 random bytes become 16 lowercase hex digits after tenant_, 23 characters in all. hex has room
// for the terminating zero that sodium_bin2hex writes.
std::string newTenantSchema() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string("tenant_") + hex;
}

// Logs the storage message and answers a generic 500 with no key or summary, so database details
// stay out of the reply.
CompanyOutcome failed(Service& service, const SqlStatus& st) {
  service.log("Criação de empresa: " + st.message);
  return {500, "Não foi possível criar a empresa.", {}, {}};
}

SqlStatus forgetCompanyRows(Service& service, const std::string& tenantSchema) {
  Lease control(*service.control);
  if (!control) return control.status();
  Transaction tx(*control);
  if (auto st = tx.begin(); !st.ok()) return st;
  // Directory rows go before the company row, and the commit runs only when both deletes succeed.
  auto st = run(*control, "DELETE FROM usuarios_diretorio WHERE tenant_schema = ?", {tenantSchema});
  if (st.ok()) st = run(*control, "DELETE FROM empresas WHERE tenant_schema = ?", {tenantSchema});
  if (st.ok()) st = tx.commit();
  return st;
}

// The company's own records: structure, users and what each module starts a company with.
SqlStatus seedCompany(Service& service, Connection& db, const NewCompany& company,
                      const std::vector<std::string>& hashes, std::int64_t now, json& summary) {
  Transaction tx(db);
  if (auto st = tx.begin(); !st.ok()) return st;
  struct Place {
    const char* unit;
    const char* code;
  };
  // Each unit's other names use the word after its first space. Loja Matriz gives Estoque Matriz
  // (EST-MATRIZ) and Caixa 1 Matriz (CX1-MATRIZ); Matriz is inserted first.
  const Place places[] = {{"Loja Matriz", "MATRIZ"}, {"Loja Filial", "FILIAL"}};
  json unidades = json::array(), depositos = json::array(), caixas = json::array(),
       usuarios = json::array();
  SqlStatus st;
  for (const Place& p : places) {
    std::int64_t unit = 0, warehouse = 0, terminal = 0;
    std::string unitName = p.unit;
    std::string suffix = unitName.substr(unitName.find(' ') + 1);
    if (st = insertUnit(db, unitName, p.code, true, unit); !st.ok()) return st;
    if (st = insertWarehouse(db, "Estoque " + suffix, std::string("EST-") + p.code, unit, true,
                             warehouse);
        !st.ok())
      return st;
    if (st = insertTerminal(db, "Caixa 1 " + suffix, std::string("CX1-") + p.code, unit, terminal);
        !st.ok())
      return st;
    unidades.push_back({{"id", unit}, {"nome", unitName}});
    depositos.push_back({{"id", warehouse}, {"nome", "Estoque " + suffix}, {"unidade_id", unit}});
    caixas.push_back({{"id", terminal}, {"nome", "Caixa 1 " + suffix}, {"unidade_id", unit}});
  }
  // User i gets id i+1 and hashes[i], the same id createCompany wrote to the directory, so a
  // sign-in found there points at this row.
  for (std::size_t i = 0; i < company.users.size(); ++i) {
    const CompanyUser& u = company.users[i];
    NewUser user{static_cast<std::int64_t>(i + 1), u.nome, u.usuario, u.perfil, u.unidadeId,
                 u.todasUnidades, u.permissoes, hashes[i]};
    if (st = insertUser(db, user, now); !st.ok()) return st;
    usuarios.push_back({{"id", user.id}, {"usuario", u.usuario}, {"nome", u.nome}, {"perfil", u.perfil}});
  }
  // Module seeds run after the structure and users, inside the same transaction; a failing seed
  // returns before the commit.
  for (const Module& m : service.modules)
    if (m.seedCompany)
      if (st = m.seedCompany(db); !st.ok()) return st;
  if (st = tx.commit(); !st.ok()) return st;
  // The summary is filled only after the commit succeeds.
  summary = {{"unidades", unidades}, {"depositos", depositos}, {"caixas", caixas},
             {"usuarios", usuarios}};
  return {};
}

}  // namespace

CompanyOutcome createCompany(Service& service, const NewCompany& company) {
  // Every password is hashed before any write, so a hashing failure leaves nothing to undo.
  std::vector<std::string> hashes;
  for (const auto& u : company.users) {
    auto hash = hashPassword(u.senha, service.config.hashCost);
    if (!hash) return failed(service, {SQLITE_ERROR, "password hashing failed"});
    hashes.push_back(std::move(*hash));
  }
  std::string tenantSchema = newTenantSchema();

  // Claim the company key and the sign-in names first: two companies asking for the same name at
  // once cannot both get it.
  {
    Lease control(*service.control);
    if (!control) return failed(service, control.status());
    Transaction tx(*control);
    if (auto st = tx.begin(); !st.ok()) return failed(service, st);
    auto st = run(*control,
                  "INSERT INTO empresas (tenant_schema, nome, pronta, criada_em) VALUES (?, ?, 0, ?)",
                  {tenantSchema, company.nome, service.now()});
    if (!st.ok()) return failed(service, st);
    for (std::size_t i = 0; i < company.users.size(); ++i) {
      bool taken = false;
      // The check runs inside the same transaction as the earlier inserts. A request naming the
      // same user twice is therefore refused with 409 on the second.
      st = run(*control, "SELECT 1 FROM usuarios_diretorio WHERE usuario = ?",
               {company.users[i].usuario}, [&](const Row&) { taken = true; });
      if (!st.ok()) return failed(service, st);
      // Returning here skips the commit, so the company row and the names already inserted by this
      // request are not committed.
      if (taken)
        return {409, "Nome de usuário já em uso: " + company.users[i].usuario + ".", {}, {}};
      st = run(*control,
               "INSERT INTO usuarios_diretorio (usuario, tenant_schema, usuario_id) VALUES (?, ?, ?)",
               {company.users[i].usuario, tenantSchema, static_cast<std::int64_t>(i + 1)});
      if (!st.ok()) return failed(service, st);
    }
    if (st = tx.commit(); !st.ok()) return failed(service, st);
  }

  json summary;
  std::shared_ptr<Database> db;
  // Each step runs only when the previous one succeeded; st carries the first failure forward.
  SqlStatus st = attachTenant(service, tenantSchema, db);
  if (st.ok()) {
    Lease conn(*db);
    st = conn ? seedCompany(service, *conn, company, hashes, service.now(), summary) : conn.status();
  }
  if (st.ok()) {
    Lease control(*service.control);
    st = control ? run(*control, "UPDATE empresas SET pronta = 1 WHERE tenant_schema = ?",
                       {tenantSchema})
                 : control.status();
  }
  // Undoes in reverse: files and map entry, then control rows. If the process stops here instead,
  // the rows still say pronta = 0 and the next start removes them.
  if (!st.ok()) {
    detachTenant(service, tenantSchema);
    forgetCompanyRows(service, tenantSchema);
    return failed(service, st);
  }
  summary["tenant_schema"] = tenantSchema;
  summary["nome"] = company.nome;
  return {201, "", tenantSchema, summary};
}

std::optional<DirectoryEntry> findUserName(Service& service, const std::string& usuario,
                                           SqlStatus& status) {
  Lease control(*service.control);
  if (!control) {
    status = control.status();
    return std::nullopt;
  }
  std::optional<DirectoryEntry> found;
  // The join drops names of unfinished companies. Both not found and failure give nullopt, so
  // callers tell them apart by status.
  status = run(*control,
               "SELECT d.tenant_schema, d.usuario_id FROM usuarios_diretorio d "
               "JOIN empresas e ON e.tenant_schema = d.tenant_schema "
               "WHERE d.usuario = ? AND e.pronta = 1",
               {usuario}, [&](const Row& r) { found = DirectoryEntry{r.text(0), r.integer(1)}; });
  return status.ok() ? found : std::nullopt;
}

bool claimUserName(Service& service, const std::string& usuario, const std::string& tenantSchema,
                   std::int64_t userId) {
  Lease control(*service.control);
  ensure(control.status());
  bool claimed = false;
  // The name is the table's key: of two companies claiming it at once, one insert is ignored.
  exec(*control, "INSERT OR IGNORE INTO usuarios_diretorio (usuario, tenant_schema, usuario_id) VALUES (?, ?, ?)",
       {usuario, tenantSchema, userId});
  exec(*control, "SELECT 1 FROM usuarios_diretorio WHERE usuario = ? AND tenant_schema = ? AND usuario_id = ?",
       {usuario, tenantSchema, userId}, [&](const Row&) { claimed = true; });
  return claimed;
}

void releaseUserName(Service& service, const std::string& usuario, const std::string& tenantSchema,
                     std::int64_t userId) {
  Lease control(*service.control);
  ensure(control.status());
  // Deletes only the exact triple, so a name since claimed by another user stays.
  exec(*control, "DELETE FROM usuarios_diretorio WHERE usuario = ? AND tenant_schema = ? AND usuario_id = ?",
       {usuario, tenantSchema, userId});
}

SqlStatus dropUnfinishedCompanies(Service& service) {
  std::vector<std::string> unfinished;
  {
    // The lease ends with this block, before forgetCompanyRows leases the control database itself.
    Lease control(*service.control);
    if (!control) return control.status();
    auto st = run(*control, "SELECT tenant_schema FROM empresas WHERE pronta = 0", {},
                  [&](const Row& r) { unfinished.push_back(r.text(0)); });
    if (!st.ok()) return st;
  }
  // Stops at the first company whose rows cannot be removed, and openService then refuses to
  // start.
  for (const auto& tenantSchema : unfinished) {
    service.log("Removendo empresa de criação incompleta: " + tenantSchema);
    detachTenant(service, tenantSchema);
    if (auto st = forgetCompanyRows(service, tenantSchema); !st.ok()) return st;
  }
  return {};
}

SqlStatus listCompanies(Service& service, std::vector<std::string>& out) {
  Lease control(*service.control);
  if (!control) return control.status();
  // Appends to out in creation order, which is the order openService attaches them in.
  return run(*control, "SELECT tenant_schema FROM empresas WHERE pronta = 1 ORDER BY criada_em", {},
             [&](const Row& r) { out.push_back(r.text(0)); });
}

}  // namespace lumora::cloud
