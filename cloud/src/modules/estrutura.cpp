// Company structure: units, warehouses and cash terminals. The screens that edit them come
// later; for now the unit list of the session, the full snapshot and the creation of a unit.
#include "modules/estrutura.hpp"

#include "modules.hpp"
#include "operations.hpp"

namespace lumora::cloud {

namespace {

constexpr std::size_t kNameLimit = 120;

json unitJson(const Row& r) {
  return {{"id", r.integer(0)}, {"nome", r.text(1)}, {"codigo", r.text(2)}, {"ativo", r.integer(3)}};
}

// Units the user works in: every active unit, or only the user's own for a user restricted to one.
Reply unidades(Call& call) {
  const User& u = call.session->user;
  bool restricted = !isAdmin(u) && !u.todasUnidades;
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  json list = json::array();
  auto st = run(*db,
                "SELECT id, nome, codigo, ativo FROM unidades "
                "WHERE ativo = 1 AND (? = 0 OR id = ?) ORDER BY id",
                {restricted, u.unidadeId}, [&](const Row& r) { list.push_back(unitJson(r)); });
  if (!st.ok()) return storageFailure(call.service, st);
  return jsonReply(200, list);
}

Reply estruturaCompleta(Call& call) {
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  json unidades = json::array(), depositos = json::array(), caixas = json::array();
  auto st = run(*db, "SELECT id, nome, codigo, ativo FROM unidades ORDER BY id", {},
                [&](const Row& r) { unidades.push_back(unitJson(r)); });
  if (st.ok())
    st = run(*db,
             "SELECT d.id, d.nome, d.codigo, d.unidade_id, u.nome, d.principal, d.ativo, "
             "d.observacao FROM depositos d LEFT JOIN unidades u ON u.id = d.unidade_id "
             "ORDER BY d.id",
             {}, [&](const Row& r) {
               depositos.push_back({{"id", r.integer(0)},
                                    {"nome", r.text(1)},
                                    {"codigo", r.text(2)},
                                    {"unidade_id", r.isNull(3) ? json(nullptr) : json(r.integer(3))},
                                    {"unidade_nome", r.text(4)},
                                    {"principal", r.integer(5)},
                                    {"ativo", r.integer(6)},
                                    {"observacao", r.text(7)},
                                    // No stock is kept yet.
                                    {"saldo_total", 0}});
             });
  if (st.ok())
    st = run(*db,
             "SELECT c.id, c.nome, c.codigo, c.unidade_id, u.nome, c.descricao, c.ativo "
             "FROM caixas c JOIN unidades u ON u.id = c.unidade_id ORDER BY c.id",
             {}, [&](const Row& r) {
               caixas.push_back({{"id", r.integer(0)},
                                 {"nome", r.text(1)},
                                 {"codigo", r.text(2)},
                                 {"unidade_id", r.integer(3)},
                                 {"unidade_nome", r.text(4)},
                                 {"descricao", r.text(5)},
                                 {"ativo", r.integer(6)}});
             });
  if (!st.ok()) return storageFailure(call.service, st);
  return jsonReply(200, {{"unidades", unidades}, {"depositos", depositos}, {"caixas", caixas}});
}

// Creates a unit. An optional chave makes a repeated send create it once.
Reply criarUnidade(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  std::string nome = trimmed(textMember(*body, "nome").value_or(""));
  if (nome.empty()) return refuse(422, "Informe o nome da unidade.");
  if (nome.size() > kNameLimit) return refuse(422, "O nome da unidade é longo demais.");
  auto codigoMember = body->find("codigo");
  if (codigoMember != body->end() && !codigoMember->is_null() && !codigoMember->is_string())
    return refuse(422, "O código da unidade deve ser um texto.");
  std::string codigo = trimmed(textMember(*body, "codigo").value_or(""));
  bool ativo = true;
  if (auto a = body->find("ativo"); a != body->end() && !a->is_null()) {
    if (!a->is_boolean()) return refuse(422, "O campo ativo deve ser verdadeiro ou falso.");
    ativo = a->get<bool>();
  }
  return runWrite(call, *body, "chave", [&](Connection& db) {
    std::int64_t id = 0;
    if (auto st = insertUnit(db, nome, codigo, ativo, id); !st.ok())
      return storageFailure(call.service, st);
    return jsonReply(201, {{"id", id}, {"nome", nome}, {"codigo", codigo}, {"ativo", ativo ? 1 : 0}});
  });
}

}  // namespace

SqlStatus insertUnit(Connection& db, const std::string& nome, const std::string& codigo,
                     bool ativo, std::int64_t& id) {
  auto st = run(db, "INSERT INTO unidades (nome, codigo, ativo) VALUES (?, ?, ?)",
                {nome, codigo, ativo});
  id = lastInsertId(db);
  return st;
}

SqlStatus insertWarehouse(Connection& db, const std::string& nome, const std::string& codigo,
                          std::optional<std::int64_t> unidadeId, bool principal, std::int64_t& id) {
  auto st = run(db,
                "INSERT INTO depositos (nome, codigo, unidade_id, principal) VALUES (?, ?, ?, ?)",
                {nome, codigo, unidadeId, principal});
  id = lastInsertId(db);
  return st;
}

SqlStatus insertTerminal(Connection& db, const std::string& nome, const std::string& codigo,
                         std::int64_t unidadeId, std::int64_t& id) {
  auto st = run(db, "INSERT INTO caixas (nome, codigo, unidade_id) VALUES (?, ?, ?)",
                {nome, codigo, unidadeId});
  id = lastInsertId(db);
  return st;
}

Module estruturaModule() {
  Module m;
  m.name = "estrutura";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE unidades (
          id INTEGER PRIMARY KEY,
          nome TEXT NOT NULL,
          codigo TEXT NOT NULL DEFAULT '',
          ativo INTEGER NOT NULL DEFAULT 1
        );
        CREATE TABLE depositos (
          id INTEGER PRIMARY KEY,
          nome TEXT NOT NULL,
          codigo TEXT NOT NULL DEFAULT '',
          unidade_id INTEGER REFERENCES unidades (id),
          principal INTEGER NOT NULL DEFAULT 0,
          ativo INTEGER NOT NULL DEFAULT 1,
          observacao TEXT NOT NULL DEFAULT ''
        );
        CREATE TABLE caixas (
          id INTEGER PRIMARY KEY,
          nome TEXT NOT NULL,
          codigo TEXT NOT NULL DEFAULT '',
          unidade_id INTEGER NOT NULL REFERENCES unidades (id),
          descricao TEXT NOT NULL DEFAULT '',
          ativo INTEGER NOT NULL DEFAULT 1
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/unidades", Access::Session, "", unidades);
    addRoute(r, "GET", "/estrutura/completa", Access::Session, "empresa_editar", estruturaCompleta);
    addRoute(r, "POST", "/estrutura/unidades", Access::Session, "empresa_editar", criarUnidade);
  };
  return m;
}

}  // namespace lumora::cloud
