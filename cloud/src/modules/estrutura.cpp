// Company structure: units (stores), their warehouses and their cash terminals. The
// administration screen creates, edits and deletes them; every other area reads them.
#include "modules/estrutura.hpp"

#include "modules.hpp"
#include "operations.hpp"

namespace lumora::cloud {

namespace {

constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kCodeLimit = 40;
constexpr std::size_t kNoteLimit = 2000;

constexpr std::string_view kUnitNotFound = "Unidade não encontrada.";
constexpr std::string_view kWarehouseNotFound = "Estoque/depósito não encontrado.";
constexpr std::string_view kTerminalNotFound = "Caixa/terminal não encontrado.";
constexpr std::string_view kUnitRequired = "Informe a unidade (unidade_id).";
constexpr std::string_view kUnitForbidden = "Você não tem acesso a esta unidade.";

// ---- reading request bodies ---------------------------------------------------------------

// A text member, trimmed. Absent or null reads as empty; anything but a text is refused.
std::optional<Reply> readText(const json& body, std::string_view member, std::string_view label,
                              std::size_t limit, bool required, std::string& out) {
  auto found = body.find(member);
  if (found != body.end() && !found->is_null() && !found->is_string())
    return refuse(422, std::string("O campo ") + std::string(label) + " deve ser um texto.");
  out = found == body.end() || found->is_null() ? "" : trimmed(found->get_ref<const std::string&>());
  if (required && out.empty()) return refuse(422, "Informe " + std::string(label) + ".");
  if (out.size() > limit)
    return refuse(422, "O campo " + std::string(label) + " é longo demais (até " +
                           std::to_string(limit) + " caracteres).");
  return std::nullopt;
}

std::optional<Reply> readFlag(const json& body, std::string_view member, bool fallback,
                              bool& out) {
  out = fallback;
  auto found = body.find(member);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_boolean())
    return refuse(422, "O campo " + std::string(member) + " deve ser verdadeiro ou falso.");
  out = found->get<bool>();
  return std::nullopt;
}

// unidade_id of a warehouse (may be null) or of a terminal (required).
std::optional<Reply> readUnitId(const json& body, bool required,
                                std::optional<std::int64_t>& out) {
  out.reset();
  auto found = body.find("unidade_id");
  if (found == body.end() || found->is_null()) {
    if (required) return refuse(422, "Escolha a unidade / loja.");
    return std::nullopt;
  }
  if (!found->is_number_integer() || found->get<std::int64_t>() <= 0)
    return refuse(422, "unidade_id deve ser o número de uma unidade.");
  out = found->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> pathId(const Call& call) {
  auto found = call.params.find("id");
  if (found == call.params.end() || found->second.empty() || found->second.size() > 18)
    return std::nullopt;
  for (char ch : found->second)
    if (ch < '0' || ch > '9') return std::nullopt;
  return std::stoll(found->second);
}

// ---- reading the database -----------------------------------------------------------------

bool exists(Connection& db, std::string_view sql, std::int64_t id, SqlStatus& st) {
  bool found = false;
  st = run(db, sql, {id}, [&](const Row&) { found = true; });
  return found;
}

std::int64_t countOf(Connection& db, std::string_view sql, std::initializer_list<SqlValue> values,
                     SqlStatus& st) {
  std::int64_t n = 0;
  st = run(db, sql, values, [&](const Row& r) { n = r.integer(0); });
  return n;
}

// Stock balances are kept by the catalogue in estoque_saldos (product × warehouse, in
// thousandths). A service without the catalogue holds no stock at all.
bool stockKept(Connection& db, SqlStatus& st) {
  return countOf(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'estoque_saldos'",
                 {}, st) > 0;
}

// Thousandths held in one warehouse, or in every warehouse of a unit.
std::int64_t warehouseStock(Connection& db, std::int64_t depositoId, SqlStatus& st) {
  if (!stockKept(db, st)) return 0;
  return countOf(db, "SELECT COALESCE(SUM(ABS(quantidade_mil)), 0) FROM estoque_saldos WHERE deposito_id = ?",
                 {depositoId}, st);
}

std::int64_t unitStock(Connection& db, std::int64_t unidadeId, SqlStatus& st) {
  if (!stockKept(db, st)) return 0;
  return countOf(db,
                 "SELECT COALESCE(SUM(ABS(s.quantidade_mil)), 0) FROM estoque_saldos s "
                 "JOIN depositos d ON d.id = s.deposito_id WHERE d.unidade_id = ?",
                 {unidadeId}, st);
}

json unitJson(const Row& r) {
  return {{"id", r.integer(0)}, {"nome", r.text(1)}, {"codigo", r.text(2)}, {"ativo", r.integer(3)}};
}

std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// ---- reads --------------------------------------------------------------------------------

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
  SqlStatus st;
  bool stock = stockKept(*db, st);
  if (st.ok())
    st = run(*db, "SELECT id, nome, codigo, ativo FROM unidades ORDER BY id", {},
             [&](const Row& r) { unidades.push_back(unitJson(r)); });
  // The balance column is read only where the catalogue keeps stock; a fixed text per case.
  std::string_view warehouses =
      stock ? "SELECT d.id, d.nome, d.codigo, d.unidade_id, u.nome, d.principal, d.ativo, d.observacao, "
              "(SELECT COALESCE(SUM(s.quantidade_mil), 0) FROM estoque_saldos s WHERE s.deposito_id = d.id) "
              "FROM depositos d LEFT JOIN unidades u ON u.id = d.unidade_id ORDER BY d.id"
            : "SELECT d.id, d.nome, d.codigo, d.unidade_id, u.nome, d.principal, d.ativo, d.observacao, 0 "
              "FROM depositos d LEFT JOIN unidades u ON u.id = d.unidade_id ORDER BY d.id";
  if (st.ok())
    st = run(*db, warehouses, {}, [&](const Row& r) {
      depositos.push_back({{"id", r.integer(0)},
                           {"nome", r.text(1)},
                           {"codigo", r.text(2)},
                           {"unidade_id", r.isNull(3) ? json(nullptr) : json(r.integer(3))},
                           {"unidade_nome", r.isNull(4) ? "" : r.text(4)},
                           {"principal", r.integer(5)},
                           {"ativo", r.integer(6)},
                           {"observacao", r.text(7)},
                           {"saldo_total", static_cast<double>(r.integer(8)) / 1000.0}});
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

// The active warehouses or terminals of one unit, for the screens that choose among them.
Reply unitList(Call& call, std::string_view sql, bool withMain) {
  auto text = queryParam(call.request, "unidade_id");
  std::int64_t unit = 0;
  bool number = text && !text->empty() && text->size() <= 18;
  for (char ch : number ? *text : std::string()) number = number && ch >= '0' && ch <= '9';
  if (!number || (unit = std::stoll(*text)) <= 0) return refuse(422, kUnitRequired);
  if (!mayUseUnit(call.session->user, unit)) return refuse(403, kUnitForbidden);
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  json list = json::array();
  auto st = run(*db, sql, {unit}, [&](const Row& r) {
    json item = {{"id", r.integer(0)}, {"nome", r.text(1)}, {"codigo", r.text(2)},
                 {"unidade_id", r.integer(3)}, {"ativo", r.integer(4)}};
    if (withMain) item["principal"] = r.integer(5);
    list.push_back(std::move(item));
  });
  if (!st.ok()) return storageFailure(call.service, st);
  return jsonReply(200, list);
}

// GET /depositos?unidade_id=U: the unit's active warehouses, the main one first.
Reply depositosDaUnidade(Call& call) {
  return unitList(call,
                  "SELECT id, nome, codigo, unidade_id, ativo, principal FROM depositos "
                  "WHERE unidade_id = ? AND ativo = 1 ORDER BY principal DESC, nome, id",
                  true);
}

// GET /caixas-terminais?unidade_id=U: the unit's active cash terminals.
Reply caixasDaUnidade(Call& call) {
  return unitList(call,
                  "SELECT id, nome, codigo, unidade_id, ativo FROM caixas "
                  "WHERE unidade_id = ? AND ativo = 1 ORDER BY nome, id",
                  false);
}

// ---- rules shared by the writes -----------------------------------------------------------

// Codes are optional, but two records of one kind never share one (compared without case).
std::optional<Reply> codeTaken(Call& call, Connection& db, std::string_view sql,
                               const std::string& codigo, std::int64_t self,
                               std::string_view what) {
  if (codigo.empty()) return std::nullopt;
  SqlStatus st;
  std::string other;
  st = run(db, sql, {codigo, self}, [&](const Row& r) { other = r.text(0); });
  if (!st.ok()) return storageFailure(call.service, st);
  if (other.empty()) return std::nullopt;
  return refuse(409, "O código " + codigo + " já é usado " + std::string(what) + " " + other + ".");
}

std::optional<Reply> unitMustExist(Call& call, Connection& db, std::int64_t unidadeId) {
  SqlStatus st;
  bool found = exists(db, "SELECT 1 FROM unidades WHERE id = ?", unidadeId, st);
  if (!st.ok()) return storageFailure(call.service, st);
  if (!found) return refuse(422, kUnitNotFound);
  return std::nullopt;
}

// A unit has at most one main warehouse; it must be unmarked before another is marked.
std::optional<Reply> secondMain(Call& call, Connection& db, std::int64_t unidadeId,
                                std::int64_t self) {
  SqlStatus st;
  std::string other;
  st = run(db, "SELECT nome FROM depositos WHERE unidade_id = ? AND principal = 1 AND id <> ?",
           {unidadeId, self}, [&](const Row& r) { other = r.text(0); });
  if (!st.ok()) return storageFailure(call.service, st);
  if (other.empty()) return std::nullopt;
  return refuse(409, "A unidade já tem um estoque principal: " + other +
                         ". Desmarque-o antes de escolher outro.");
}

// Deactivating or deleting must leave the company at least one active unit to work in.
std::optional<Reply> lastActiveUnit(Call& call, Connection& db, std::int64_t self,
                                    std::string_view detail) {
  SqlStatus st;
  auto others = countOf(db, "SELECT count(*) FROM unidades WHERE ativo = 1 AND id <> ?", {self}, st);
  if (!st.ok()) return storageFailure(call.service, st);
  if (others == 0) return refuse(409, detail);
  return std::nullopt;
}

// A delete that still trips a reference (a sale, a cash session, a stock movement kept by
// another area) is refused in words instead of failing as a storage error.
Reply deleteRow(Call& call, Connection& db, std::string_view sql, std::int64_t id,
                std::string_view inUse) {
  auto st = run(db, sql, {id});
  if (st.constraint()) return refuse(409, inUse);
  if (!st.ok()) return storageFailure(call.service, st);
  return jsonReply(200, {{"id", id}, {"excluido", true}});
}

// ---- units --------------------------------------------------------------------------------

struct UnitInput {
  std::string nome, codigo;
  bool ativo = true;
};

std::optional<Reply> readUnit(const json& body, UnitInput& in) {
  if (auto bad = readText(body, "nome", "o nome da unidade", kNameLimit, true, in.nome)) return bad;
  if (auto bad = readText(body, "codigo", "código da unidade", kCodeLimit, false, in.codigo)) return bad;
  return readFlag(body, "ativo", true, in.ativo);
}

constexpr std::string_view kUnitCodeSql =
    "SELECT nome FROM unidades WHERE codigo = ? COLLATE NOCASE AND id <> ?";

// Creates a unit. An optional chave makes a repeated send create it once.
Reply criarUnidade(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  UnitInput in;
  if (auto bad = readUnit(*body, in)) return *bad;
  return runWrite(call, *body, "chave", [&](Connection& db) {
    if (auto bad = codeTaken(call, db, kUnitCodeSql, in.codigo, 0, "pela unidade")) return *bad;
    std::int64_t id = 0;
    if (auto st = insertUnit(db, in.nome, in.codigo, in.ativo, id); !st.ok())
      return storageFailure(call.service, st);
    return jsonReply(201, {{"id", id}, {"nome", in.nome}, {"codigo", in.codigo}, {"ativo", in.ativo ? 1 : 0}});
  });
}

Reply alterarUnidade(Call& call) {
  auto id = pathId(call);
  if (!id) return refuse(404, kUnitNotFound);
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  UnitInput in;
  if (auto bad = readUnit(*body, in)) return *bad;
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    SqlStatus st;
    if (!exists(db, "SELECT 1 FROM unidades WHERE id = ?", *id, st))
      return st.ok() ? refuse(404, kUnitNotFound) : storageFailure(call.service, st);
    if (auto bad = codeTaken(call, db, kUnitCodeSql, in.codigo, *id, "pela unidade")) return *bad;
    if (!in.ativo)
      if (auto bad = lastActiveUnit(call, db, *id, "A empresa precisa de pelo menos uma unidade ativa."))
        return *bad;
    st = run(db, "UPDATE unidades SET nome = ?, codigo = ?, ativo = ? WHERE id = ?",
             {in.nome, in.codigo, in.ativo, *id});
    if (!st.ok()) return storageFailure(call.service, st);
    return jsonReply(200, {{"id", *id}, {"nome", in.nome}, {"codigo", in.codigo}, {"ativo", in.ativo ? 1 : 0}});
  });
}

Reply excluirUnidade(Call& call) {
  auto id = pathId(call);
  if (!id) return refuse(404, kUnitNotFound);
  return runWrite(call, json::object(), "chave", [&](Connection& db) -> Reply {
    SqlStatus st;
    if (!exists(db, "SELECT 1 FROM unidades WHERE id = ?", *id, st))
      return st.ok() ? refuse(404, kUnitNotFound) : storageFailure(call.service, st);
    auto warehouses = countOf(db, "SELECT count(*) FROM depositos WHERE unidade_id = ?", {*id}, st);
    auto terminals = st.ok() ? countOf(db, "SELECT count(*) FROM caixas WHERE unidade_id = ?", {*id}, st) : 0;
    auto stock = st.ok() ? unitStock(db, *id, st) : 0;
    if (!st.ok()) return storageFailure(call.service, st);
    if (warehouses || terminals) {
      std::vector<std::string> held;
      if (warehouses) held.push_back(plural(warehouses, "estoque/depósito", "estoques/depósitos"));
      if (terminals) held.push_back(plural(terminals, "caixa/terminal", "caixas/terminais"));
      std::string list = held.size() == 2 ? held[0] + " e " + held[1] : held[0];
      return refuse(409, "Não é possível excluir esta unidade: ela ainda tem " + list +
                             (stock ? ", com saldo em estoque" : "") +
                             ". Exclua ou transfira esses cadastros antes.");
    }
    auto users = countOf(db, "SELECT count(*) FROM usuarios WHERE unidade_id = ?", {*id}, st);
    if (!st.ok()) return storageFailure(call.service, st);
    if (users)
      return refuse(409, "Não é possível excluir esta unidade: " +
                             plural(users, "usuário está vinculado", "usuários estão vinculados") +
                             " a ela. Altere a unidade desses usuários antes.");
    auto others = countOf(db, "SELECT count(*) FROM unidades WHERE id <> ?", {*id}, st);
    if (!st.ok()) return storageFailure(call.service, st);
    if (others == 0) return refuse(409, "A empresa precisa de pelo menos uma unidade.");
    if (auto bad = lastActiveUnit(call, db, *id, "A empresa precisa de pelo menos uma unidade ativa."))
      return *bad;
    return deleteRow(call, db, "DELETE FROM unidades WHERE id = ?", *id,
                     "Esta unidade tem vendas, caixas ou movimentações registradas e não pode ser "
                     "excluída. Desative-a.");
  });
}

// ---- warehouses ---------------------------------------------------------------------------

struct WarehouseInput {
  std::string nome, codigo, observacao;
  std::optional<std::int64_t> unidadeId;
  bool principal = false, ativo = true;
};

std::optional<Reply> readWarehouse(const json& body, WarehouseInput& in) {
  if (auto bad = readText(body, "nome", "o nome do estoque/depósito", kNameLimit, true, in.nome)) return bad;
  if (auto bad = readText(body, "codigo", "código do estoque/depósito", kCodeLimit, false, in.codigo)) return bad;
  if (auto bad = readText(body, "observacao", "observação", kNoteLimit, false, in.observacao)) return bad;
  if (auto bad = readUnitId(body, false, in.unidadeId)) return bad;
  if (auto bad = readFlag(body, "principal", false, in.principal)) return bad;
  if (auto bad = readFlag(body, "ativo", true, in.ativo)) return bad;
  if (in.principal && !in.unidadeId)
    return refuse(422, "Um estoque sem unidade não pode ser o estoque principal.");
  return std::nullopt;
}

constexpr std::string_view kWarehouseCodeSql =
    "SELECT nome FROM depositos WHERE codigo = ? COLLATE NOCASE AND id <> ?";

std::optional<Reply> checkWarehouse(Call& call, Connection& db, const WarehouseInput& in,
                                    std::int64_t self) {
  if (in.unidadeId)
    if (auto bad = unitMustExist(call, db, *in.unidadeId)) return bad;
  if (auto bad = codeTaken(call, db, kWarehouseCodeSql, in.codigo, self, "pelo estoque")) return bad;
  if (in.principal)
    if (auto bad = secondMain(call, db, *in.unidadeId, self)) return bad;
  return std::nullopt;
}

json warehouseJson(std::int64_t id, const WarehouseInput& in) {
  return {{"id", id},
          {"nome", in.nome},
          {"codigo", in.codigo},
          {"unidade_id", in.unidadeId ? json(*in.unidadeId) : json(nullptr)},
          {"principal", in.principal ? 1 : 0},
          {"ativo", in.ativo ? 1 : 0},
          {"observacao", in.observacao}};
}

Reply criarDeposito(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  WarehouseInput in;
  if (auto bad = readWarehouse(*body, in)) return *bad;
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    if (auto bad = checkWarehouse(call, db, in, 0)) return *bad;
    std::int64_t id = 0;
    auto st = insertWarehouse(db, in.nome, in.codigo, in.unidadeId, in.principal, id);
    if (st.ok())
      st = run(db, "UPDATE depositos SET ativo = ?, observacao = ? WHERE id = ?",
               {in.ativo, in.observacao, id});
    if (!st.ok()) return storageFailure(call.service, st);
    return jsonReply(201, warehouseJson(id, in));
  });
}

Reply alterarDeposito(Call& call) {
  auto id = pathId(call);
  if (!id) return refuse(404, kWarehouseNotFound);
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  WarehouseInput in;
  if (auto bad = readWarehouse(*body, in)) return *bad;
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    SqlStatus st;
    if (!exists(db, "SELECT 1 FROM depositos WHERE id = ?", *id, st))
      return st.ok() ? refuse(404, kWarehouseNotFound) : storageFailure(call.service, st);
    if (auto bad = checkWarehouse(call, db, in, *id)) return *bad;
    st = run(db,
             "UPDATE depositos SET nome = ?, codigo = ?, unidade_id = ?, principal = ?, ativo = ?, "
             "observacao = ? WHERE id = ?",
             {in.nome, in.codigo, in.unidadeId, in.principal, in.ativo, in.observacao, *id});
    if (!st.ok()) return storageFailure(call.service, st);
    return jsonReply(200, warehouseJson(*id, in));
  });
}

Reply excluirDeposito(Call& call) {
  auto id = pathId(call);
  if (!id) return refuse(404, kWarehouseNotFound);
  return runWrite(call, json::object(), "chave", [&](Connection& db) -> Reply {
    SqlStatus st;
    if (!exists(db, "SELECT 1 FROM depositos WHERE id = ?", *id, st))
      return st.ok() ? refuse(404, kWarehouseNotFound) : storageFailure(call.service, st);
    auto stock = warehouseStock(db, *id, st);
    if (!st.ok()) return storageFailure(call.service, st);
    if (stock)
      return refuse(409, "Não é possível excluir este estoque/depósito: ele ainda tem saldo em "
                         "estoque. Transfira ou ajuste o saldo antes.");
    return deleteRow(call, db, "DELETE FROM depositos WHERE id = ?", *id,
                     "Este estoque/depósito tem movimentações registradas e não pode ser excluído. "
                     "Desative-o.");
  });
}

// ---- cash terminals -----------------------------------------------------------------------

struct TerminalInput {
  std::string nome, codigo, descricao;
  std::optional<std::int64_t> unidadeId;
  bool ativo = true;
};

std::optional<Reply> readTerminal(const json& body, TerminalInput& in) {
  if (auto bad = readText(body, "nome", "o nome do caixa/terminal", kNameLimit, true, in.nome)) return bad;
  if (auto bad = readText(body, "codigo", "código do caixa/terminal", kCodeLimit, false, in.codigo)) return bad;
  if (auto bad = readText(body, "descricao", "descrição", kNoteLimit, false, in.descricao)) return bad;
  if (auto bad = readUnitId(body, true, in.unidadeId)) return bad;
  return readFlag(body, "ativo", true, in.ativo);
}

constexpr std::string_view kTerminalCodeSql =
    "SELECT nome FROM caixas WHERE codigo = ? COLLATE NOCASE AND id <> ?";

json terminalJson(std::int64_t id, const TerminalInput& in) {
  return {{"id", id},         {"nome", in.nome},           {"codigo", in.codigo},
          {"unidade_id", *in.unidadeId}, {"descricao", in.descricao}, {"ativo", in.ativo ? 1 : 0}};
}

Reply criarCaixa(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  TerminalInput in;
  if (auto bad = readTerminal(*body, in)) return *bad;
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    if (auto bad = unitMustExist(call, db, *in.unidadeId)) return *bad;
    if (auto bad = codeTaken(call, db, kTerminalCodeSql, in.codigo, 0, "pelo caixa")) return *bad;
    std::int64_t id = 0;
    auto st = insertTerminal(db, in.nome, in.codigo, *in.unidadeId, id);
    if (st.ok())
      st = run(db, "UPDATE caixas SET descricao = ?, ativo = ? WHERE id = ?", {in.descricao, in.ativo, id});
    if (!st.ok()) return storageFailure(call.service, st);
    return jsonReply(201, terminalJson(id, in));
  });
}

Reply alterarCaixa(Call& call) {
  auto id = pathId(call);
  if (!id) return refuse(404, kTerminalNotFound);
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  TerminalInput in;
  if (auto bad = readTerminal(*body, in)) return *bad;
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    SqlStatus st;
    if (!exists(db, "SELECT 1 FROM caixas WHERE id = ?", *id, st))
      return st.ok() ? refuse(404, kTerminalNotFound) : storageFailure(call.service, st);
    if (auto bad = unitMustExist(call, db, *in.unidadeId)) return *bad;
    if (auto bad = codeTaken(call, db, kTerminalCodeSql, in.codigo, *id, "pelo caixa")) return *bad;
    st = run(db,
             "UPDATE caixas SET nome = ?, codigo = ?, unidade_id = ?, descricao = ?, ativo = ? WHERE id = ?",
             {in.nome, in.codigo, *in.unidadeId, in.descricao, in.ativo, *id});
    if (!st.ok()) return storageFailure(call.service, st);
    return jsonReply(200, terminalJson(*id, in));
  });
}

Reply excluirCaixa(Call& call) {
  auto id = pathId(call);
  if (!id) return refuse(404, kTerminalNotFound);
  return runWrite(call, json::object(), "chave", [&](Connection& db) -> Reply {
    SqlStatus st;
    if (!exists(db, "SELECT 1 FROM caixas WHERE id = ?", *id, st))
      return st.ok() ? refuse(404, kTerminalNotFound) : storageFailure(call.service, st);
    return deleteRow(call, db, "DELETE FROM caixas WHERE id = ?", *id,
                     "Este caixa/terminal tem aberturas ou vendas registradas e não pode ser "
                     "excluído. Desative-o.");
  });
}

// ---- simple set-up ------------------------------------------------------------------------

// One unit with the given name, its main warehouse and one cash terminal, all or nothing.
Reply estruturaSimples(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  std::string nome;
  if (auto bad = readText(*body, "nome", "o nome da empresa/unidade", kNameLimit, true, nome)) return *bad;
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    std::int64_t unit = 0, warehouse = 0, terminal = 0;
    auto st = insertUnit(db, nome, "", true, unit);
    if (st.ok()) st = insertWarehouse(db, "Estoque principal", "", unit, true, warehouse);
    if (st.ok()) st = insertTerminal(db, "Caixa 1", "", unit, terminal);
    if (!st.ok()) return storageFailure(call.service, st);
    return jsonReply(201, {{"unidade", {{"id", unit}, {"nome", nome}}},
                           {"deposito", {{"id", warehouse}, {"nome", "Estoque principal"}, {"unidade_id", unit}}},
                           {"caixa", {{"id", terminal}, {"nome", "Caixa 1"}, {"unidade_id", unit}}}});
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

std::optional<std::string> unitName(Connection& db, std::int64_t id, SqlStatus& st) {
  std::optional<std::string> name;
  st = run(db, "SELECT nome FROM unidades WHERE id = ?", {id}, [&](const Row& r) { name = r.text(0); });
  return name;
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
      {2, R"sql(
        CREATE INDEX depositos_unidade ON depositos (unidade_id);
        CREATE INDEX caixas_unidade ON caixas (unidade_id);
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/unidades", Access::Session, "", unidades);
    addRoute(r, "GET", "/depositos", Access::Session, "", depositosDaUnidade);
    addRoute(r, "GET", "/caixas-terminais", Access::Session, "", caixasDaUnidade);
    const std::string edit = "empresa_editar";
    addRoute(r, "GET", "/estrutura/completa", Access::Session, edit, estruturaCompleta);
    addRoute(r, "POST", "/estrutura/simples", Access::Session, edit, estruturaSimples);
    addRoute(r, "POST", "/estrutura/unidades", Access::Session, edit, criarUnidade);
    addRoute(r, "PUT", "/estrutura/unidades/:id", Access::Session, edit, alterarUnidade);
    addRoute(r, "DELETE", "/estrutura/unidades/:id", Access::Session, edit, excluirUnidade);
    addRoute(r, "POST", "/estrutura/depositos", Access::Session, edit, criarDeposito);
    addRoute(r, "PUT", "/estrutura/depositos/:id", Access::Session, edit, alterarDeposito);
    addRoute(r, "DELETE", "/estrutura/depositos/:id", Access::Session, edit, excluirDeposito);
    addRoute(r, "POST", "/estrutura/caixas", Access::Session, edit, criarCaixa);
    addRoute(r, "PUT", "/estrutura/caixas/:id", Access::Session, edit, alterarCaixa);
    addRoute(r, "DELETE", "/estrutura/caixas/:id", Access::Session, edit, excluirCaixa);
  };
  return m;
}

}  // namespace lumora::cloud
