// Company structure: units (stores), their warehouses and their cash terminals. The
// administration screen creates, edits and deletes them; every other area reads them.
#include "modules/estrutura.hpp"

#include "modules.hpp"
#include "operations.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// These limits are handed to text() for names, codes and the free-text observacao/descricao.
constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kCodeLimit = 40;
constexpr std::size_t kNoteLimit = 2000;

// These messages are shared by the path lookups (404) and the refusals inside the writes.
constexpr std::string_view kWarehouseNotFound = "Estoque/depósito não encontrado.";
constexpr std::string_view kTerminalNotFound = "Caixa/terminal não encontrado.";
constexpr std::string_view kNeedsActiveUnit = "A empresa precisa de pelo menos uma unidade ativa.";

// ---- reading the database -----------------------------------------------------------------

// Stock balances are read from the catalogue's estoque_saldos (product × warehouse, in
// thousandths, the sums of its movement journal). A service without the catalogue holds no stock at all.
bool stockKept(Connection& db) {
  // The catalogue's estoque_saldos is looked up in sqlite_master on each call, as a table or a
  // view. When it is absent, every stock read below answers 0, and estruturaCompleta switches to
  // its query with a fixed zero column.
  return exists(db, "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = 'estoque_saldos'", {});
}

// Thousandths held in one warehouse, or in every warehouse of a unit.
std::int64_t warehouseStock(Connection& db, std::int64_t depositoId) {
  // Absolute values are summed so that opposite balances cannot cancel out. For example, +5000 on
  // one product and −5000 on another give 10000, not 0, and the warehouse still counts as holding
  // stock.
  if (!stockKept(db)) return 0;
  return integerOf(db, "SELECT COALESCE(SUM(ABS(quantidade_mil)), 0) FROM estoque_saldos WHERE deposito_id = ?",
                   {depositoId});
}

// The same absolute sum is taken over every warehouse joined to the unit. A unit whose warehouses
// all sit at zero answers 0.
std::int64_t unitStock(Connection& db, std::int64_t unidadeId) {
  if (!stockKept(db)) return 0;
  return integerOf(db,
                   "SELECT COALESCE(SUM(ABS(s.quantidade_mil)), 0) FROM estoque_saldos s "
                   "JOIN depositos d ON d.id = s.deposito_id WHERE d.unidade_id = ?",
                   {unidadeId});
}

// The row must carry id, nome, codigo and ativo in columns 0–3, as both unit queries select them.
json unitJson(const Row& r) {
  return {{"id", r.integer(0)}, {"nome", r.text(1)}, {"codigo", r.text(2)}, {"ativo", r.integer(3)}};
}

// Only n == 1 takes the singular, so 0 reads "0 caixas estão abertos…".
std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// ---- reads --------------------------------------------------------------------------------

// Units the user works in: every active unit, or only the user's own for a user restricted to one.
Reply unidades(Call& call) {
  // A user is restricted only when neither admin nor allowed all units. The bound 0/1 switches the
  // `? = 0` test: unrestricted users see every active unit, and restricted users see their own
  // unit only while it is active, or an empty list otherwise.
  const User& u = call.session->user;
  bool restricted = !isAdmin(u) && !u.todasUnidades;
  CompanyDatabase db(call);
  json list = json::array();
  exec(*db,
       "SELECT id, nome, codigo, ativo FROM unidades "
       "WHERE ativo = 1 AND (? = 0 OR id = ?) ORDER BY id",
       {restricted, u.unidadeId}, [&](const Row& r) { list.push_back(unitJson(r)); });
  return jsonReply(200, list);
}

// Inactive records are listed too. Warehouses are LEFT JOINed so those without a unit appear with
// a null unidade_id and an empty unidade_nome. Terminals use an inner join, since their unidade_id
// is NOT NULL.
Reply estruturaCompleta(Call& call) {
  CompanyDatabase db(call);
  json unidades = json::array(), depositos = json::array(), caixas = json::array();
  bool stock = stockKept(*db);
  exec(*db, "SELECT id, nome, codigo, ativo FROM unidades ORDER BY id", {},
       [&](const Row& r) { unidades.push_back(unitJson(r)); });
  // The balance column is read only where the catalogue keeps stock; a fixed text per case.
  std::string_view warehouses =
      stock ? "SELECT d.id, d.nome, d.codigo, d.unidade_id, u.nome, d.principal, d.ativo, d.observacao, "
              "(SELECT COALESCE(SUM(s.quantidade_mil), 0) FROM estoque_saldos s WHERE s.deposito_id = d.id) "
              "FROM depositos d LEFT JOIN unidades u ON u.id = d.unidade_id ORDER BY d.id"
            : "SELECT d.id, d.nome, d.codigo, d.unidade_id, u.nome, d.principal, d.ativo, d.observacao, 0 "
              "FROM depositos d LEFT JOIN unidades u ON u.id = d.unidade_id ORDER BY d.id";
  // saldo_total is the signed sum, unlike warehouseStock, turned from thousandths to a double:
  // 2500 becomes 2.5.
  exec(*db, warehouses, {}, [&](const Row& r) {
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
  // Terminals come back in id order with their unit's name.
  exec(*db,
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
  return jsonReply(200, {{"unidades", unidades}, {"depositos", depositos}, {"caixas", caixas}});
}

// The active warehouses or terminals of one unit, for the screens that choose among them.
Reply unitList(Call& call, std::string_view sql, bool withMain) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  json list = json::array();
  exec(*db, sql, {unit}, [&](const Row& r) {
    json item = {{"id", r.integer(0)}, {"nome", r.text(1)}, {"codigo", r.text(2)},
                 {"unidade_id", r.integer(3)}, {"ativo", r.integer(4)}};
    if (withMain) item["principal"] = r.integer(5);
    list.push_back(std::move(item));
  });
  return jsonReply(200, list);
}

// GET /depositos?unidade_id=U: the unit's active warehouses, the main one first.
Reply depositosDaUnidade(Call& call) {
  // principal DESC puts the unit's main warehouse, if any, ahead of the rest, which follow by name
  // and then id.
  return unitList(call,
                  "SELECT id, nome, codigo, unidade_id, ativo, principal FROM depositos "
                  "WHERE unidade_id = ? AND ativo = 1 ORDER BY principal DESC, nome, id",
                  true);
}

// GET /caixas-terminais?unidade_id=U: the unit's active cash terminals.
Reply caixasDaUnidade(Call& call) {
  // Terminals have no main flag, so withMain is false and column 5 is not read.
  return unitList(call,
                  "SELECT id, nome, codigo, unidade_id, ativo FROM caixas "
                  "WHERE unidade_id = ? AND ativo = 1 ORDER BY nome, id",
                  false);
}

// ---- rules shared by the writes -----------------------------------------------------------

// Codes are optional, but two records of one kind never share one (compared without case).
void codeFree(Connection& db, std::string_view sql, const std::string& codigo, std::int64_t self,
              std::string_view what) {
  // An empty code is never checked, so any number of records may have no code. The SQL binds
  // (codigo, self) and returns the clashing record's name; self is 0 on create so no row is
  // excluded. With several clashes, the last name read is the one reported.
  if (codigo.empty()) return;
  std::string other;
  exec(db, sql, {codigo, self}, [&](const Row& r) { other = r.text(0); });
  if (!other.empty())
    throw Refusal(409, "O código " + codigo + " já é usado " + std::string(what) + " " + other + ".");
}

// The status lets callers answer 404 for the record named in the path and 422 for a unit
// referenced in the body.
void mustExist(Connection& db, std::string_view sql, std::int64_t id, int status, std::string_view missing) {
  if (!exists(db, sql, {id})) throw Refusal(status, missing);
}

// A unit has at most one main warehouse; it must be unmarked before another is marked.
void noSecondMain(Connection& db, std::int64_t unidadeId, std::int64_t self) {
  // Excluding self lets the current main warehouse be saved again while still marked main.
  std::string other;
  exec(db, "SELECT nome FROM depositos WHERE unidade_id = ? AND principal = 1 AND id <> ?",
       {unidadeId, self}, [&](const Row& r) { other = r.text(0); });
  if (!other.empty())
    throw Refusal(409, "A unidade já tem um estoque principal: " + other +
                           ". Desmarque-o antes de escolher outro.");
}

// Deactivating or deleting must leave the company at least one active unit to work in.
void notLastActiveUnit(Connection& db, std::int64_t self) {
  // The unit itself is excluded, so the rule passes only when some other unit is active. Callers
  // use it only when deactivating or deleting.
  if (!exists(db, "SELECT 1 FROM unidades WHERE ativo = 1 AND id <> ?", {self}))
    throw Refusal(409, kNeedsActiveUnit);
}

// Cash sessions still open on one terminal, or on the terminals of one unit. A session names its
// terminal and unit: its later sales (some perhaps still waiting offline) would be refused if the
// terminal left the unit or stopped being active, or the unit stopped being active.
std::int64_t openSessions(Connection& db, std::string_view countSql, std::int64_t id) {
  // The cash register keeps the sessions; a service without it has none open.
  if (!exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'caixa_sessoes'", {})) return 0;
  // countSql must bind exactly one id, a terminal's or a unit's.
  return integerOf(db, countSql, {id});
}

// Sessions are matched to the unit through their terminal's current unidade_id.
std::int64_t openSessionsOfUnit(Connection& db, std::int64_t unidadeId) {
  return openSessions(db,
                      "SELECT count(*) FROM caixa_sessoes s JOIN caixas c ON c.id = s.caixa_terminal_id "
                      "WHERE s.status = 'ABERTO' AND c.unidade_id = ?",
                      unidadeId);
}

// This counts the sessions with status ABERTO on one terminal.
std::int64_t openSessionsOfTerminal(Connection& db, std::int64_t terminalId) {
  return openSessions(db, "SELECT count(*) FROM caixa_sessoes WHERE status = 'ABERTO' AND caixa_terminal_id = ?",
                      terminalId);
}

// A delete that still trips a reference (a sale, a cash session, a stock movement kept by
// another area) is refused in words instead of failing as a storage error.
Reply deleteRow(Connection& db, std::string_view sql, std::int64_t id, std::string_view inUse) {
  // Only a constraint failure is turned into the 409 message. Any other failure still goes through
  // ensure as a storage error.
  auto st = run(db, sql, {id});
  if (st.constraint()) throw Refusal(409, inUse);
  ensure(st);
  // The reply echoes the id with excluido true.
  return jsonReply(200, {{"id", id}, {"excluido", true}});
}

// ---- units --------------------------------------------------------------------------------

struct UnitInput {
  // This is the unit's body as read by readUnit; ativo is true unless the body says otherwise.
  std::string nome, codigo;
  bool ativo = true;
};

// nome is required, codigo is optional, and an absent ativo means active.
UnitInput readUnit(const json& body) {
  return {text(body, {.member = "nome", .name = "nome da unidade", .limit = kNameLimit,
                      .required = "o nome da unidade"}),
          text(body, {.member = "codigo", .name = "código da unidade", .limit = kCodeLimit}),
          flag(body, "ativo", "ativo").value_or(true)};
}

// Codes are matched without case and with the unit being saved excluded, so codes "LJ1" and "lj1"
// clash.
constexpr std::string_view kUnitCodeSql =
    "SELECT nome FROM unidades WHERE codigo = ? COLLATE NOCASE AND id <> ?";

json unitReply(std::int64_t id, const UnitInput& in) {
  return {{"id", id}, {"nome", in.nome}, {"codigo", in.codigo}, {"ativo", in.ativo ? 1 : 0}};
}

// Creates a unit. An optional chave makes a repeated send create it once.
Reply criarUnidade(Call& call) {
  json body = bodyOf(call.request);
  UnitInput in = readUnit(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    codeFree(db, kUnitCodeSql, in.codigo, 0, "pela unidade");
    std::int64_t id = 0;
    ensure(insertUnit(db, in.nome, in.codigo, in.ativo, id));
    return jsonReply(201, unitReply(id, in));
  });
}

// The path id is read before the body so a bad id is refused first. The deactivation checks run
// only when ativo is false; renaming or reactivating skips them.
Reply alterarUnidade(Call& call) {
  std::int64_t id = pathId(call, kUnitNotFound);
  json body = bodyOf(call.request);
  UnitInput in = readUnit(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    mustExist(db, "SELECT 1 FROM unidades WHERE id = ?", id, 404, kUnitNotFound);
    codeFree(db, kUnitCodeSql, in.codigo, id, "pela unidade");
    // Deactivating needs another active unit and no open cash session on the unit's terminals. The
    // count picks the message: 1 gives "1 caixa está aberto nela…".
    if (!in.ativo) {
      notLastActiveUnit(db, id);
      if (auto open = openSessionsOfUnit(db, id))
        throw Refusal(409, "Não é possível desativar esta unidade: " +
                               plural(open, "caixa está aberto nela. Feche-o antes.",
                                      "caixas estão abertos nela. Feche-os antes."));
    }
    // All three columns are rewritten from the body, so an absent codigo clears the stored one.
    exec(db, "UPDATE unidades SET nome = ?, codigo = ?, ativo = ? WHERE id = ?",
         {in.nome, in.codigo, in.ativo, id});
    return jsonReply(200, unitReply(id, in));
  });
}

// The checks run in order: linked warehouses/terminals, linked users, the last unit, the last
// active unit, and only then the delete. The first one that fails decides the message.
Reply excluirUnidade(Call& call) {
  std::int64_t id = pathId(call, kUnitNotFound);
  return runWrite(call, json::object(), "chave", [&](Connection& db) {
    mustExist(db, "SELECT 1 FROM unidades WHERE id = ?", id, 404, kUnitNotFound);
    auto warehouses = integerOf(db, "SELECT count(*) FROM depositos WHERE unidade_id = ?", {id});
    auto terminals = integerOf(db, "SELECT count(*) FROM caixas WHERE unidade_id = ?", {id});
    if (warehouses || terminals) {
      std::vector<std::string> held;
      if (warehouses) held.push_back(plural(warehouses, "estoque/depósito", "estoques/depósitos"));
      if (terminals) held.push_back(plural(terminals, "caixa/terminal", "caixas/terminais"));
      // With both kinds linked the parts are joined, for example "2 estoques/depósitos e 1
      // caixa/terminal". The stock note is added only when unitStock is nonzero.
      std::string list = held.size() == 2 ? held[0] + " e " + held[1] : held[0];
      throw Refusal(409, "Não é possível excluir esta unidade: ela ainda tem " + list +
                             (unitStock(db, id) ? ", com saldo em estoque" : "") +
                             ". Exclua ou transfira esses cadastros antes.");
    }
    // Users tied to the unit block the delete even when the unit holds no warehouse or terminal.
    if (auto users = integerOf(db, "SELECT count(*) FROM usuarios WHERE unidade_id = ?", {id}))
      throw Refusal(409, "Não é possível excluir esta unidade: " +
                             plural(users, "usuário está vinculado", "usuários estão vinculados") +
                             " a ela. Altere a unidade desses usuários antes.");
    // The company must keep some unit, even an inactive one.
    if (!exists(db, "SELECT 1 FROM unidades WHERE id <> ?", {id}))
      throw Refusal(409, "A empresa precisa de pelo menos uma unidade.");
    // Other units may exist but all be inactive, which this check still refuses.
    notLastActiveUnit(db, id);
    // References this area does not count, such as sales or movements, surface as a constraint
    // failure and become the suggestion to deactivate instead.
    return deleteRow(db, "DELETE FROM unidades WHERE id = ?", id,
                     "Esta unidade tem vendas, caixas ou movimentações registradas e não pode ser "
                     "excluída. Desative-a.");
  });
}

// ---- warehouses ---------------------------------------------------------------------------

struct WarehouseInput {
  // unidadeId may be empty, giving a warehouse with no unit; such a warehouse can never be
  // principal.
  std::string nome, codigo, observacao;
  std::optional<std::int64_t> unidadeId;
  bool principal = false, ativo = true;
};

// unidade_id of a warehouse (may be null) or of a terminal (required).
std::optional<std::int64_t> readUnitId(const json& body, bool required) {
  auto found = body.find("unidade_id");
  if (found == body.end() || found->is_null()) {
    if (required) throw Refusal(422, "Escolha a unidade / loja.");
    return std::nullopt;
  }
  if (!found->is_number_integer() || found->get<std::int64_t>() <= 0)
    throw Refusal(422, "unidade_id deve ser o número de uma unidade.");
  return found->get<std::int64_t>();
}

// nome is required; codigo and observacao default to empty, principal to false and ativo to true.
WarehouseInput readWarehouse(const json& body) {
  WarehouseInput in;
  in.nome = text(body, {.member = "nome", .name = "nome do estoque/depósito", .limit = kNameLimit,
                        .required = "o nome do estoque/depósito"});
  in.codigo = text(body, {.member = "codigo", .name = "código do estoque/depósito", .limit = kCodeLimit});
  in.observacao = text(body, {.member = "observacao", .name = "observação", .limit = kNoteLimit});
  in.unidadeId = readUnitId(body, false);
  in.principal = flag(body, "principal", "principal").value_or(false);
  in.ativo = flag(body, "ativo", "ativo").value_or(true);
  // A principal warehouse without a unit is refused before any database work, which lets
  // checkWarehouse dereference the unit.
  if (in.principal && !in.unidadeId)
    throw Refusal(422, "Um estoque sem unidade não pode ser o estoque principal.");
  return in;
}

// This is the same case-insensitive clash query as for units, over depositos.
constexpr std::string_view kWarehouseCodeSql =
    "SELECT nome FROM depositos WHERE codigo = ? COLLATE NOCASE AND id <> ?";

// A missing unit is 422 because it comes from the body. The main-warehouse rule is checked against
// the unit the warehouse will belong to.
void checkWarehouse(Connection& db, const WarehouseInput& in, std::int64_t self) {
  if (in.unidadeId) mustExist(db, "SELECT 1 FROM unidades WHERE id = ?", *in.unidadeId, 422, kUnitNotFound);
  codeFree(db, kWarehouseCodeSql, in.codigo, self, "pelo estoque");
  if (in.principal) noSecondMain(db, *in.unidadeId, self);
}

// The reply is built from the input, not read back, so it shows what was written.
json warehouseJson(std::int64_t id, const WarehouseInput& in) {
  return {{"id", id},
          {"nome", in.nome},
          {"codigo", in.codigo},
          {"unidade_id", in.unidadeId ? json(*in.unidadeId) : json(nullptr)},
          {"principal", in.principal ? 1 : 0},
          {"ativo", in.ativo ? 1 : 0},
          {"observacao", in.observacao}};
}

// insertWarehouse takes neither ativo nor observacao, so the follow-up update sets them in the
// same write.
Reply criarDeposito(Call& call) {
  json body = bodyOf(call.request);
  WarehouseInput in = readWarehouse(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    checkWarehouse(db, in, 0);
    std::int64_t id = 0;
    ensure(insertWarehouse(db, in.nome, in.codigo, in.unidadeId, in.principal, id));
    exec(db, "UPDATE depositos SET ativo = ?, observacao = ? WHERE id = ?", {in.ativo, in.observacao, id});
    return jsonReply(201, warehouseJson(id, in));
  });
}

// The previous unit is read first; found tells a missing warehouse apart from one whose unit is
// null.
Reply alterarDeposito(Call& call) {
  std::int64_t id = pathId(call, kWarehouseNotFound);
  json body = bodyOf(call.request);
  WarehouseInput in = readWarehouse(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    std::optional<std::int64_t> unitBefore;
    bool found = false;
    exec(db, "SELECT unidade_id FROM depositos WHERE id = ?", {id}, [&](const Row& r) {
      found = true;
      unitBefore = r.optionalInteger(0);
    });
    if (!found) throw Refusal(404, kWarehouseNotFound);
    // Both the body's rules and the stock rule are checked before the update, so a refused change
    // writes nothing.
    checkWarehouse(db, in, id);
    // Stock that changed unit with its warehouse would change what both units hold with no
    // movement that says so.
    if (in.unidadeId != unitBefore && warehouseStock(db, id))
      throw Refusal(409, "Não é possível trocar a unidade deste estoque/depósito: ele tem saldo em "
                         "estoque. Transfira ou ajuste o saldo antes.");
    // Every column is rewritten from the body, including clearing the unit when unidade_id is null
    // or absent.
    exec(db,
         "UPDATE depositos SET nome = ?, codigo = ?, unidade_id = ?, principal = ?, ativo = ?, "
         "observacao = ? WHERE id = ?",
         {in.nome, in.codigo, in.unidadeId, in.principal, in.ativo, in.observacao, id});
    return jsonReply(200, warehouseJson(id, in));
  });
}

// A warehouse still holding stock by warehouseStock's absolute sum is refused before the delete.
// The remaining references are left to deleteRow.
Reply excluirDeposito(Call& call) {
  std::int64_t id = pathId(call, kWarehouseNotFound);
  return runWrite(call, json::object(), "chave", [&](Connection& db) {
    mustExist(db, "SELECT 1 FROM depositos WHERE id = ?", id, 404, kWarehouseNotFound);
    if (warehouseStock(db, id))
      throw Refusal(409, "Não é possível excluir este estoque/depósito: ele ainda tem saldo em "
                         "estoque. Transfira ou ajuste o saldo antes.");
    return deleteRow(db, "DELETE FROM depositos WHERE id = ?", id,
                     "Este estoque/depósito tem movimentações registradas e não pode ser excluído. "
                     "Desative-o.");
  });
}

// ---- cash terminals -----------------------------------------------------------------------

struct TerminalInput {
  // unidadeId holds 0 only until readTerminal fills it.
  std::string nome, codigo, descricao;
  std::int64_t unidadeId = 0;
  bool ativo = true;
};

TerminalInput readTerminal(const json& body) {
  TerminalInput in;
  in.nome = text(body, {.member = "nome", .name = "nome do caixa/terminal", .limit = kNameLimit,
                        .required = "o nome do caixa/terminal"});
  in.codigo = text(body, {.member = "codigo", .name = "código do caixa/terminal", .limit = kCodeLimit});
  in.descricao = text(body, {.member = "descricao", .name = "descrição", .limit = kNoteLimit});
  // The dereference cannot be empty: with required true, readUnitId throws instead of returning
  // nothing.
  in.unidadeId = *readUnitId(body, true);
  in.ativo = flag(body, "ativo", "ativo").value_or(true);
  return in;
}

constexpr std::string_view kTerminalCodeSql =
    "SELECT nome FROM caixas WHERE codigo = ? COLLATE NOCASE AND id <> ?";

json terminalJson(std::int64_t id, const TerminalInput& in) {
  return {{"id", id},         {"nome", in.nome},           {"codigo", in.codigo},
          {"unidade_id", in.unidadeId}, {"descricao", in.descricao}, {"ativo", in.ativo ? 1 : 0}};
}

// The terminal's description and active flag are not taken by insertTerminal, so they are set
// right after it, inside the same write.
Reply criarCaixa(Call& call) {
  json body = bodyOf(call.request);
  TerminalInput in = readTerminal(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    mustExist(db, "SELECT 1 FROM unidades WHERE id = ?", in.unidadeId, 422, kUnitNotFound);
    codeFree(db, kTerminalCodeSql, in.codigo, 0, "pelo caixa");
    std::int64_t id = 0;
    ensure(insertTerminal(db, in.nome, in.codigo, in.unidadeId, id));
    exec(db, "UPDATE caixas SET descricao = ?, ativo = ? WHERE id = ?", {in.descricao, in.ativo, id});
    return jsonReply(201, terminalJson(id, in));
  });
}

// The terminal's current unit is read to detect a change of unit. integerOf's 0 is taken to mean
// the terminal does not exist.
Reply alterarCaixa(Call& call) {
  std::int64_t id = pathId(call, kTerminalNotFound);
  json body = bodyOf(call.request);
  TerminalInput in = readTerminal(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    std::int64_t unitBefore = integerOf(db, "SELECT unidade_id FROM caixas WHERE id = ?", {id});
    if (!unitBefore) throw Refusal(404, kTerminalNotFound);
    mustExist(db, "SELECT 1 FROM unidades WHERE id = ?", in.unidadeId, 422, kUnitNotFound);
    codeFree(db, kTerminalCodeSql, in.codigo, id, "pelo caixa");
    // An open session blocks only a change of unit or a deactivation. Renaming or recoding an open
    // terminal goes through. The message names whichever change was asked, the unit change first.
    if ((in.unidadeId != unitBefore || !in.ativo) && openSessionsOfTerminal(db, id))
      throw Refusal(409, in.unidadeId != unitBefore
                             ? "Não é possível trocar a unidade deste caixa/terminal: ele está aberto. Feche o caixa antes."
                             : "Não é possível desativar este caixa/terminal: ele está aberto. Feche o caixa antes.");
    exec(db, "UPDATE caixas SET nome = ?, codigo = ?, unidade_id = ?, descricao = ?, ativo = ? WHERE id = ?",
         {in.nome, in.codigo, in.unidadeId, in.descricao, in.ativo, id});
    return jsonReply(200, terminalJson(id, in));
  });
}

// Only existence is checked here; sessions or sales tied to the terminal come back as the
// constraint message.
Reply excluirCaixa(Call& call) {
  std::int64_t id = pathId(call, kTerminalNotFound);
  return runWrite(call, json::object(), "chave", [&](Connection& db) {
    mustExist(db, "SELECT 1 FROM caixas WHERE id = ?", id, 404, kTerminalNotFound);
    return deleteRow(db, "DELETE FROM caixas WHERE id = ?", id,
                     "Este caixa/terminal tem aberturas ou vendas registradas e não pode ser "
                     "excluído. Desative-o.");
  });
}

// ---- simple set-up ------------------------------------------------------------------------

// One unit with the given name, its main warehouse and one cash terminal, all or nothing.
Reply estruturaSimples(Call& call) {
  // The fixed names "Estoque principal" and "Caixa 1" and empty codes are used. The unit is new,
  // so the main-warehouse and code checks are not needed. An optional chave repeats the write once
  // only.
  json body = bodyOf(call.request);
  std::string nome = text(body, {.member = "nome", .name = "nome da empresa/unidade", .limit = kNameLimit,
                                 .required = "o nome da empresa/unidade"});
  return runWrite(call, body, "chave", [&](Connection& db) {
    std::int64_t unit = 0, warehouse = 0, terminal = 0;
    ensure(insertUnit(db, nome, "", true, unit));
    ensure(insertWarehouse(db, "Estoque principal", "", unit, true, warehouse));
    ensure(insertTerminal(db, "Caixa 1", "", unit, terminal));
    return jsonReply(201, {{"unidade", {{"id", unit}, {"nome", nome}}},
                           {"deposito", {{"id", warehouse}, {"nome", "Estoque principal"}, {"unidade_id", unit}}},
                           {"caixa", {{"id", terminal}, {"nome", "Caixa 1"}, {"unidade_id", unit}}}});
  });
}

}  // namespace

// The id is taken from lastInsertId whether or not the insert succeeded, so callers must check the
// returned status (through ensure) before using it.
SqlStatus insertUnit(Connection& db, const std::string& nome, const std::string& codigo,
                     bool ativo, std::int64_t& id) {
  auto st = run(db, "INSERT INTO unidades (nome, codigo, ativo) VALUES (?, ?, ?)",
                {nome, codigo, ativo});
  id = lastInsertId(db);
  return st;
}

// unidadeId may be empty, binding NULL. The new row gets the column defaults for ativo and
// observacao.
SqlStatus insertWarehouse(Connection& db, const std::string& nome, const std::string& codigo,
                          std::optional<std::int64_t> unidadeId, bool principal, std::int64_t& id) {
  auto st = run(db,
                "INSERT INTO depositos (nome, codigo, unidade_id, principal) VALUES (?, ?, ?, ?)",
                {nome, codigo, unidadeId, principal});
  id = lastInsertId(db);
  return st;
}

// The new row gets the column defaults for descricao and ativo.
SqlStatus insertTerminal(Connection& db, const std::string& nome, const std::string& codigo,
                         std::int64_t unidadeId, std::int64_t& id) {
  auto st = run(db, "INSERT INTO caixas (nome, codigo, unidade_id) VALUES (?, ?, ?)",
                {nome, codigo, unidadeId});
  id = lastInsertId(db);
  return st;
}

// Answers nothing when no unit has that id; inactive units are still named.
std::optional<std::string> unitName(Connection& db, std::int64_t id) {
  std::optional<std::string> name;
  exec(db, "SELECT nome FROM unidades WHERE id = ?", {id}, [&](const Row& r) { name = r.text(0); });
  return name;
}

// Version 1 creates the three company tables; warehouses may lack a unit while terminals may not.
// Version 2 adds the unidade_id indexes used by the per-unit lists, counts and sessions.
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
  // The unit, warehouse and terminal lists need only a session. Every structure route below needs
  // the empresa_editar permission.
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
