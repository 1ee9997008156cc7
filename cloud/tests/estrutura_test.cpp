// Company structure over real HTTP: units, warehouses and terminals created, edited and
// deleted; the rules that keep the structure whole; the per-unit reads and who may make them.
#include <gtest/gtest.h>

#include "support.hpp"

namespace lumora::cloud::test {
namespace {

// Fetches the whole structure (units, warehouses, terminals) with the given token. The status
// check is EXPECT, not ASSERT, so a failed read is reported but the body is still returned. Tests
// compare two of these snapshots to prove that refused calls wrote nothing.
json snapshot(TestCloud& cloud, const std::string& token) {
  Answer a = cloud.call("GET", "/estrutura/completa", std::nullopt, token);
  EXPECT_EQ(a.status, 200) << a.raw;
  return a.body;
}

// Scans a JSON array for the item whose "id" matches. It returns a pointer into that array, so the
// pointer is only valid while the snapshot it came from is alive. It returns nullptr when nothing
// matches, which tests use both as an ASSERT_TRUE guard and as EXPECT_FALSE proof that a record
// was deleted.
const json* findById(const json& list, std::int64_t id) {
  for (const auto& item : list)
    if (item["id"] == id) return &item;
  return nullptr;
}

// Runs SQL straight in a company's database, for records other areas of the service keep.
void inCompany(TestCloud& cloud, const std::string& schema, const std::string& sql) {
  // A fatal ASSERT inside this void helper returns only from the helper, not from the calling
  // test. The test keeps running after a failed setup, with the failure already recorded.
  auto db = tenantDatabase(cloud.service(), schema);
  ASSERT_TRUE(db);
  Lease conn(*db);
  ASSERT_TRUE(conn);
  // sqlite3_exec runs every semicolon-separated statement in the string, so one call can create a
  // table and insert into it. On failure, the connection's error message is appended to the
  // assertion output.
  ASSERT_EQ(sqlite3_exec(conn->handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(conn->handle);
}

// The catalogue's stock balances, as that area keeps them.
constexpr const char* kStockTable =
    "CREATE TABLE IF NOT EXISTS estoque_saldos (produto_id INTEGER NOT NULL, "
    "deposito_id INTEGER NOT NULL REFERENCES depositos (id), quantidade_mil INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (produto_id, deposito_id)) WITHOUT ROWID;";

// Walks a full life cycle: create, read back, edit, read back, then delete children before their
// unit. The snapshot is checked after each phase.
TEST(Structure, RecordsAreCreatedEditedAndDeleted) {
  TestCloud cloud(withProvisioning());
  Provisioned c = provisionCompany(cloud, "dona@e");

  Answer unit = cloud.call("POST", "/estrutura/unidades",
                           json{{"nome", "  Loja Centro "}, {"codigo", " CTR "}, {"ativo", true}}, c.admin);
  ASSERT_EQ(unit.status, 201) << unit.raw;
  std::int64_t u = unit.body["id"];
  Answer warehouse = cloud.call("POST", "/estrutura/depositos",
                                json{{"nome", "Depósito Centro"}, {"codigo", "DC"}, {"unidade_id", u},
                                     {"principal", true}, {"ativo", true}, {"observacao", "fundos"}},
                                c.admin);
  ASSERT_EQ(warehouse.status, 201) << warehouse.raw;
  std::int64_t d = warehouse.body["id"];
  Answer loose = cloud.call("POST", "/estrutura/depositos",
                            json{{"nome", "Depósito avulso"}, {"codigo", ""}, {"unidade_id", nullptr},
                                 {"principal", false}, {"ativo", false}, {"observacao", ""}},
                            c.admin);
  ASSERT_EQ(loose.status, 201) << loose.raw;
  Answer terminal = cloud.call("POST", "/estrutura/caixas",
                               json{{"nome", "Caixa Centro"}, {"codigo", "CXC"}, {"unidade_id", u},
                                    {"descricao", "balcão"}, {"ativo", true}},
                               c.admin);
  ASSERT_EQ(terminal.status, 201) << terminal.raw;
  std::int64_t t = terminal.body["id"];

  json s = snapshot(cloud, c.admin);
  const json* su = findById(s["unidades"], u);
  ASSERT_TRUE(su);
  // Whole-record equality, so a unit carries exactly these four members. Booleans sent as true
  // come back as the integer 1.
  EXPECT_EQ(*su, json({{"id", u}, {"nome", "Loja Centro"}, {"codigo", "CTR"}, {"ativo", 1}}));
  const json* sd = findById(s["depositos"], d);
  ASSERT_TRUE(sd);
  EXPECT_EQ((*sd)["unidade_nome"], "Loja Centro");
  EXPECT_EQ((*sd)["principal"], 1);
  EXPECT_EQ((*sd)["observacao"], "fundos");
  // A new warehouse with no balance rows reports a saldo_total of 0, not null.
  EXPECT_EQ((*sd)["saldo_total"], 0);
  const json* sl = findById(s["depositos"], loose.body["id"]);
  ASSERT_TRUE(sl);
  EXPECT_TRUE((*sl)["unidade_id"].is_null());
  EXPECT_EQ((*sl)["unidade_nome"], "");
  EXPECT_EQ((*sl)["ativo"], 0);
  const json* st = findById(s["caixas"], t);
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["unidade_nome"], "Loja Centro");
  EXPECT_EQ((*st)["descricao"], "balcão");

  // Edits: rename, move the terminal to unit 1, deactivate the unit.
  EXPECT_EQ(cloud.call("PUT", "/estrutura/unidades/" + std::to_string(u),
                       json{{"nome", "Loja Centro Novo"}, {"codigo", "CTR"}, {"ativo", false}}, c.admin).status, 200);
  EXPECT_EQ(cloud.call("PUT", "/estrutura/depositos/" + std::to_string(d),
                       json{{"nome", "Depósito Centro"}, {"codigo", "DC2"}, {"unidade_id", u},
                            {"principal", false}, {"ativo", true}, {"observacao", ""}}, c.admin).status, 200);
  EXPECT_EQ(cloud.call("PUT", "/estrutura/caixas/" + std::to_string(t),
                       json{{"nome", "Caixa Móvel"}, {"codigo", "CXC"}, {"unidade_id", 1},
                            {"descricao", ""}, {"ativo", true}}, c.admin).status, 200);
  s = snapshot(cloud, c.admin);
  EXPECT_EQ((*findById(s["unidades"], u))["nome"], "Loja Centro Novo");
  EXPECT_EQ((*findById(s["unidades"], u))["ativo"], 0);
  EXPECT_EQ((*findById(s["depositos"], d))["codigo"], "DC2");
  EXPECT_EQ((*findById(s["depositos"], d))["principal"], 0);
  EXPECT_EQ((*findById(s["caixas"], t))["unidade_nome"], "Loja Matriz");
  // An inactive unit leaves the session's unit list.
  Answer units = cloud.call("GET", "/unidades", std::nullopt, c.admin);
  EXPECT_EQ(units.body.size(), 2u);

  // Deletes, in the order the rules allow.
  EXPECT_EQ(cloud.call("DELETE", "/estrutura/caixas/" + std::to_string(t), std::nullopt, c.admin).status, 200);
  EXPECT_EQ(cloud.call("DELETE", "/estrutura/depositos/" + std::to_string(d), std::nullopt, c.admin).status, 200);
  EXPECT_EQ(cloud.call("DELETE", "/estrutura/unidades/" + std::to_string(u), std::nullopt, c.admin).status, 200);
  s = snapshot(cloud, c.admin);
  EXPECT_FALSE(findById(s["unidades"], u));
  EXPECT_FALSE(findById(s["depositos"], d));
  EXPECT_FALSE(findById(s["caixas"], t));
  // A second delete of the same id answers 404 rather than succeeding again.
  EXPECT_EQ(cloud.call("DELETE", "/estrutura/unidades/" + std::to_string(u), std::nullopt, c.admin).status, 404);
}

TEST(Structure, RefusesBadInputWithAReasonAndChangesNothing) {
  TestCloud cloud(withProvisioning());
  Provisioned c = provisionCompany(cloud, "dona@r");
  json before = snapshot(cloud, c.admin);
  // A valid warehouse body for unit 1. The lambda below copies it and swaps one member, so each
  // warehouse case differs from a valid request in one field only.
  json goodWarehouse = {{"nome", "D"}, {"codigo", ""}, {"unidade_id", 1}, {"principal", false},
                        {"ativo", true}, {"observacao", ""}};
  auto warehouse = [&](const char* member, json value) {
    json w = goodWarehouse;
    w[member] = std::move(value);
    return w;
  };
  // Each case pairs a request with its expected status and the exact Portuguese detail. 422 marks
  // malformed or invalid input, 409 marks a clash with an existing record, and 404 marks a missing
  // target, including a non-numeric id such as "abc". Code clashes ignore case: "matriz" collides
  // with the seeded MATRIZ, and the message echoes the code as sent. unidade_id must be a positive
  // JSON number: the string "1" and the number 0 are both rejected. Unit 3 does not exist, because
  // only units 1 and 2 are provisioned.
  struct Case {
    std::string method, path;
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {"POST", "/estrutura/unidades", {{"nome", " "}}, 422, "Informe o nome da unidade."},
      {"POST", "/estrutura/unidades", {{"nome", std::string(121, 'x')}}, 422,
       "O campo nome da unidade aceita até 120 caracteres."},
      {"POST", "/estrutura/unidades", {{"nome", "X"}, {"codigo", 7}}, 422,
       "O campo código da unidade deve ser um texto."},
      {"POST", "/estrutura/unidades", {{"nome", "X"}, {"codigo", "matriz"}}, 409,
       "O código matriz já é usado pela unidade Loja Matriz."},
      {"PUT", "/estrutura/unidades/2", {{"nome", "Filial"}, {"codigo", "Matriz"}}, 409,
       "O código Matriz já é usado pela unidade Loja Matriz."},
      {"PUT", "/estrutura/unidades/99", {{"nome", "X"}}, 404, "Unidade não encontrada."},
      {"PUT", "/estrutura/unidades/abc", {{"nome", "X"}}, 404, "Unidade não encontrada."},
      {"POST", "/estrutura/depositos", warehouse("nome", ""), 422, "Informe o nome do estoque/depósito."},
      {"POST", "/estrutura/depositos", warehouse("unidade_id", "1"), 422,
       "unidade_id deve ser o número de uma unidade."},
      {"POST", "/estrutura/depositos", warehouse("unidade_id", 99), 422, "Unidade não encontrada."},
      {"POST", "/estrutura/depositos", warehouse("principal", "SIM"), 422,
       "O campo principal deve ser verdadeiro ou falso."},
      {"POST", "/estrutura/depositos", warehouse("principal", true), 409,
       "A unidade já tem um estoque principal: Estoque Matriz. Desmarque-o antes de escolher outro."},
      {"POST", "/estrutura/depositos", [&] { json w = warehouse("unidade_id", nullptr); w["principal"] = true; return w; }(),
       422, "Um estoque sem unidade não pode ser o estoque principal."},
      {"POST", "/estrutura/depositos", warehouse("codigo", "est-filial"), 409,
       "O código est-filial já é usado pelo estoque Estoque Filial."},
      {"PUT", "/estrutura/depositos/99", goodWarehouse, 404, "Estoque/depósito não encontrado."},
      {"POST", "/estrutura/caixas", {{"nome", "C"}}, 422, "Escolha a unidade / loja."},
      {"POST", "/estrutura/caixas", {{"nome", "C"}, {"unidade_id", 0}}, 422,
       "unidade_id deve ser o número de uma unidade."},
      {"POST", "/estrutura/caixas", {{"nome", "C"}, {"unidade_id", 3}}, 422, "Unidade não encontrada."},
      {"POST", "/estrutura/caixas", {{"nome", "C"}, {"unidade_id", 1}, {"codigo", "CX1-FILIAL"}}, 409,
       "O código CX1-FILIAL já é usado pelo caixa Caixa 1 Filial."},
      {"PUT", "/estrutura/caixas/9", {{"nome", "C"}, {"unidade_id", 1}}, 404, "Caixa/terminal não encontrado."},
      {"POST", "/estrutura/simples", {{"nome", ""}}, 422, "Informe o nome da empresa/unidade."},
  };
  // Every case runs against the same company, so each must fail without side effects. Otherwise a
  // later case could see a different state.
  for (const Case& k : cases) {
    Answer a = cloud.call(k.method, k.path, k.body, c.admin);
    EXPECT_EQ(a.status, k.status) << k.method << " " << k.path << " " << k.body.dump();
    EXPECT_EQ(a.detail(), k.detail) << k.method << " " << k.path << " " << k.body.dump();
  }
  // Equal snapshots show that none of the refused calls, including the 409 conflicts, changed any
  // record.
  EXPECT_EQ(snapshot(cloud, c.admin), before);
  // The same warehouse is free to keep its own code and its main mark on an edit.
  Answer same = cloud.call("PUT", "/estrutura/depositos/1",
                           json{{"nome", "Estoque Matriz"}, {"codigo", "EST-MATRIZ"}, {"unidade_id", 1},
                                {"principal", true}, {"ativo", true}, {"observacao", ""}}, c.admin);
  // Conflict checks exclude the record being edited. Warehouse 1 keeps its own code and its main
  // mark, while a new main warehouse for unit 1 was refused with 409.
  EXPECT_EQ(same.status, 200) << same.raw;

  // Limits count characters, not bytes: 120 "ç" are 240 bytes and fit.
  std::string longest;
  for (int i = 0; i < 120; ++i) longest += "ç";
  // The 120-character name succeeds and creates a real unit. This happens after the snapshot
  // comparison, so it does not disturb it.
  Answer fits = cloud.call("POST", "/estrutura/unidades", json{{"nome", longest}}, c.admin);
  EXPECT_EQ(fits.status, 201) << fits.raw;
  Answer over = cloud.call("POST", "/estrutura/unidades", json{{"nome", longest + "ç"}}, c.admin);
  EXPECT_EQ(over.status, 422);
  EXPECT_EQ(over.detail(), "O campo nome da unidade aceita até 120 caracteres.");
}

// Deletes unit 2 repeatedly while its dependents are removed one at a time. The reason changes
// from counts of records, to stock, to linked users. The user link is only reported once no
// warehouse or terminal remains.
TEST(Structure, AUnitStillHoldingRecordsIsNotDeleted) {
  TestCloud cloud(withProvisioning());
  Provisioned c = provisionCompany(cloud, "dona@u", {{{"usuario", "caixa@u"}, {"senha", "senha-caixa"},
                                           {"perfil", "CAIXA"}, {"unidade_id", 2}}});
  // Every new company starts with stock for the counter; this case builds its own.
  inCompany(cloud, c.schema, "DELETE FROM estoque_saldos; DELETE FROM estoque_movimentos;");
  json before = snapshot(cloud, c.admin);

  // Counts are spelled out: 1 warehouse and 1 terminal. The cashier is not yet mentioned.
  Answer a = cloud.call("DELETE", "/estrutura/unidades/2", std::nullopt, c.admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "Não é possível excluir esta unidade: ela ainda tem 1 estoque/depósito e "
                        "1 caixa/terminal. Exclua ou transfira esses cadastros antes.");

  // With stock in its warehouse the reason says so.
  inCompany(cloud, c.schema, kStockTable);
  inCompany(cloud, c.schema, "INSERT INTO estoque_saldos VALUES (1, 2, 2500)");
  // Removing terminal 2 leaves only the warehouse, so the unit's reason switches to the stock
  // wording.
  EXPECT_EQ(cloud.call("DELETE", "/estrutura/caixas/2", std::nullopt, c.admin).status, 200);
  a = cloud.call("DELETE", "/estrutura/unidades/2", std::nullopt, c.admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "Não é possível excluir esta unidade: ela ainda tem 1 estoque/depósito, com "
                        "saldo em estoque. Exclua ou transfira esses cadastros antes.");
  // The warehouse itself keeps its stock, and the snapshot shows it.
  a = cloud.call("DELETE", "/estrutura/depositos/2", std::nullopt, c.admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "Não é possível excluir este estoque/depósito: ele ainda tem saldo em estoque. "
                        "Transfira ou ajuste o saldo antes.");
  // Confirms the balance the refusal cites is the same one the structure read reports, converted
  // from thousandths.
  EXPECT_EQ((*findById(snapshot(cloud, c.admin)["depositos"], 2))["saldo_total"], 2.5);

  // A balance row at zero still refers to the warehouse: refused in words, not as a failure.
  inCompany(cloud, c.schema, "UPDATE estoque_saldos SET quantidade_mil = 0");
  a = cloud.call("DELETE", "/estrutura/depositos/2", std::nullopt, c.admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "Este estoque/depósito tem movimentações registradas e não pode ser excluído. Desative-o.");
  inCompany(cloud, c.schema, "DELETE FROM estoque_saldos");
  EXPECT_EQ(cloud.call("DELETE", "/estrutura/depositos/2", std::nullopt, c.admin).status, 200);

  // The cashier still works in that unit.
  a = cloud.call("DELETE", "/estrutura/unidades/2", std::nullopt, c.admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "Não é possível excluir esta unidade: 1 usuário está vinculado a ela. "
                        "Altere a unidade desses usuários antes.");
  // Only units are compared, since the terminal and warehouse of unit 2 were deleted along the
  // way.
  EXPECT_EQ(snapshot(cloud, c.admin)["unidades"], before["unidades"]);
}

TEST(Structure, TheCompanyKeepsAnActiveUnit) {
  TestCloud cloud(withProvisioning());
  Provisioned c = provisionCompany(cloud, "dona@l");
  // Deactivating unit 2 succeeds because unit 1 is still active. The same change on unit 1 would
  // then leave no active unit and is refused.
  Answer a = cloud.call("PUT", "/estrutura/unidades/2", json{{"nome", "Loja Filial"}, {"ativo", false}}, c.admin);
  ASSERT_EQ(a.status, 200);
  a = cloud.call("PUT", "/estrutura/unidades/1", json{{"nome", "Loja Matriz"}, {"ativo", false}}, c.admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "A empresa precisa de pelo menos uma unidade ativa.");
  // The refused edit left unit 1 active, so exactly one unit is listed.
  EXPECT_EQ(cloud.call("GET", "/unidades", std::nullopt, c.admin).body.size(), 1u);

  // A unit left bare (no warehouse, terminal or user) may go, as long as another remains.
  Answer bare = cloud.call("POST", "/estrutura/unidades", json{{"nome", "Vazia"}}, c.admin);
  // The new unit has no warehouse, terminal or user, and unit 1 stays active, so nothing blocks
  // its removal.
  std::string path = "/estrutura/unidades/" + std::to_string(bare.body["id"].get<std::int64_t>());
  EXPECT_EQ(cloud.call("DELETE", path, std::nullopt, c.admin).status, 200);
}

TEST(Structure, ADeleteThatAnotherAreaStillRefersToIsRefusedInWords) {
  TestCloud cloud(withProvisioning());
  Provisioned c = provisionCompany(cloud, "dona@f");
  // A cash session kept by the cash area names terminal 1.
  inCompany(cloud, c.schema,
            "CREATE TABLE sessoes_teste (id INTEGER PRIMARY KEY, caixa_id INTEGER NOT NULL REFERENCES caixas (id));"
            "INSERT INTO sessoes_teste (caixa_id) VALUES (1);");
  Answer a = cloud.call("DELETE", "/estrutura/caixas/1", std::nullopt, c.admin);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "Este caixa/terminal tem aberturas ou vendas registradas e não pode ser excluído. Desative-o.");
  EXPECT_TRUE(findById(snapshot(cloud, c.admin)["caixas"], 1));
}

// Opens a cash session on terminal 1 of unit 1, then tries edits that would move or disable what
// the session or the stock depends on. Each must get a 409 and leave the snapshot unchanged.
TEST(Structure, EditsThatWouldStrandAnOpenCashSessionOrMoveStockAreRefused) {
  TestCloud cloud(withProvisioning());
  Provisioned c = provisionCompany(cloud, "dona@a");
  Answer opened = cloud.call("POST", "/caixa/abrir",
                             json{{"unidade_id", 1}, {"caixa_terminal_id", 1}, {"valor_abertura", 0}}, c.admin);
  ASSERT_EQ(opened.status, 201) << opened.raw;
  json before = snapshot(cloud, c.admin);
  json terminal = {{"nome", "Caixa 1 Matriz"}, {"codigo", "CX1-MATRIZ"}, {"unidade_id", 1}, {"descricao", ""}, {"ativo", true}};
  // Takes the record by value, so every case edits its own copy and the base bodies stay valid for
  // the later calls.
  auto with = [](json record, const char* member, json value) {
    record[member] = std::move(value);
    return record;
  };
  // The seeded warehouse of unit 1 holds stock.
  json warehouse = {{"nome", "Estoque Matriz"}, {"codigo", "EST-MATRIZ"}, {"unidade_id", 1},
                    {"principal", false}, {"ativo", true}, {"observacao", ""}};
  // Moving or deactivating the open terminal, and deactivating its unit, are refused because of
  // the session. Warehouse 1 is refused whether it moves to unit 2 or to no unit, because it holds
  // stock.
  struct Case {
    std::string path;
    json body;
    std::string detail;
  } cases[] = {
      {"/estrutura/caixas/1", with(terminal, "unidade_id", 2),
       "Não é possível trocar a unidade deste caixa/terminal: ele está aberto. Feche o caixa antes."},
      {"/estrutura/caixas/1", with(terminal, "ativo", false),
       "Não é possível desativar este caixa/terminal: ele está aberto. Feche o caixa antes."},
      {"/estrutura/unidades/1", json{{"nome", "Loja Matriz"}, {"codigo", "MATRIZ"}, {"ativo", false}},
       "Não é possível desativar esta unidade: 1 caixa está aberto nela. Feche-o antes."},
      {"/estrutura/depositos/1", with(warehouse, "unidade_id", 2),
       "Não é possível trocar a unidade deste estoque/depósito: ele tem saldo em estoque. Transfira ou "
       "ajuste o saldo antes."},
      {"/estrutura/depositos/1", with(warehouse, "unidade_id", nullptr),
       "Não é possível trocar a unidade deste estoque/depósito: ele tem saldo em estoque. Transfira ou "
       "ajuste o saldo antes."},
  };
  for (const Case& k : cases) {
    Answer a = cloud.call("PUT", k.path, k.body, c.admin);
    EXPECT_EQ(a.status, 409) << k.path << " " << k.body.dump() << ": " << a.raw;
    EXPECT_EQ(a.detail(), k.detail) << k.path << " " << k.body.dump();
  }
  // All five refusals together left every record as it was.
  EXPECT_EQ(snapshot(cloud, c.admin), before);

  // What leaves the session alone still goes through: a new name, a warehouse without stock.
  EXPECT_EQ(cloud.call("PUT", "/estrutura/caixas/1", with(terminal, "nome", "Caixa da frente"), c.admin).status, 200);
  Answer empty = cloud.call("POST", "/estrutura/depositos", json{{"nome", "Vazio"}, {"unidade_id", 1}}, c.admin);
  ASSERT_EQ(empty.status, 201) << empty.raw;
  Answer moved = cloud.call("PUT", "/estrutura/depositos/" + std::to_string(empty.body["id"].get<std::int64_t>()),
                            json{{"nome", "Vazio"}, {"unidade_id", 2}}, c.admin);
  EXPECT_EQ(moved.status, 200) << moved.raw;

  // Once the session is closed, the terminal may move.
  std::int64_t session = opened.body["id"];
  json check = {{"caixa_id", session}, {"valor_fechamento", 0}, {"pix_conferido", 0}, {"cartao_conferido", 0}};
  // Closing takes two steps in order. /caixa/conferir returns a report with versao, and
  // /caixa/fechar needs that version copied back with conferencia_confirmada set to true.
  Answer report = cloud.call("POST", "/caixa/conferir", check, c.admin);
  ASSERT_EQ(report.status, 200) << report.raw;
  check["conferencia_versao"] = report.body["versao"];
  check["conferencia_confirmada"] = true;
  ASSERT_EQ(cloud.call("POST", "/caixa/fechar", check, c.admin).status, 200);
  // With the session closed, the move refused earlier now succeeds.
  EXPECT_EQ(cloud.call("PUT", "/estrutura/caixas/1", with(terminal, "unidade_id", 2), c.admin).status, 200);
}

TEST(Structure, SimpleSetUpCreatesAUnitWithItsMainWarehouseAndATerminal) {
  TestCloud cloud(withProvisioning());
  Provisioned c = provisionCompany(cloud, "dona@s");
  // Creates a unit, a main warehouse and a terminal from just a name. The chave ties repeated
  // sends to the first result.
  Answer a = cloud.call("POST", "/estrutura/simples", json{{"nome", "  Padaria Central  "}, {"chave", "simples-1"}}, c.admin);
  ASSERT_EQ(a.status, 201) << a.raw;
  std::int64_t u = a.body["unidade"]["id"];
  // The same send again creates nothing more.
  EXPECT_EQ(cloud.call("POST", "/estrutura/simples", json{{"nome", "  Padaria Central  "}, {"chave", "simples-1"}}, c.admin).body, a.body);

  json s = snapshot(cloud, c.admin);
  // The padded name is stored trimmed, as with the regular unit create.
  EXPECT_EQ((*findById(s["unidades"], u))["nome"], "Padaria Central");
  int warehouses = 0, terminals = 0;
  // Every warehouse of the new unit must be marked main, and exactly one may exist.
  for (const auto& d : s["depositos"])
    if (d["unidade_id"] == u) {
      warehouses++;
      EXPECT_EQ(d["principal"], 1);
    }
  for (const auto& t : s["caixas"])
    if (t["unidade_id"] == u) terminals++;
  EXPECT_EQ(warehouses, 1);
  EXPECT_EQ(terminals, 1);
  EXPECT_EQ(s["unidades"].size(), 3u);
}

TEST(Structure, UnitListsOfWarehousesAndTerminals) {
  TestCloud cloud(withProvisioning());
  // The cashier is tied to unit 2 and holds only pdv_vender, so the reads below need unit access
  // rather than edit rights.
  Provisioned c = provisionCompany(cloud, "dona@q", {{{"usuario", "caixa@q"}, {"senha", "senha-caixa"},
                                           {"perfil", "CAIXA"}, {"unidade_id", 2}, {"permissoes", {"pdv_vender"}}}});
  std::string cashier = cloud.login("caixa@q", "senha-caixa");
  // The setup replies are not checked; the reads below show whether they took effect.
  cloud.call("POST", "/estrutura/depositos", json{{"nome", "Avaria"}, {"unidade_id", 2}, {"ativo", true}}, c.admin);
  cloud.call("POST", "/estrutura/depositos", json{{"nome", "Antigo"}, {"unidade_id", 2}, {"ativo", false}}, c.admin);
  cloud.call("POST", "/estrutura/caixas", json{{"nome", "Caixa 2 Filial"}, {"unidade_id", 2}}, c.admin);

  Answer d = cloud.call("GET", "/depositos?unidade_id=2", std::nullopt, cashier);
  ASSERT_EQ(d.status, 200) << d.raw;
  std::vector<std::string> names;
  for (const auto& w : d.body) names.push_back(w["nome"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Estoque Filial", "Avaria"}));  // main first, inactive left out
  Answer t = cloud.call("GET", "/caixas-terminais?unidade_id=2", std::nullopt, cashier);
  ASSERT_EQ(t.status, 200);
  EXPECT_EQ(t.body.size(), 2u);

  // Another unit's id gives 403 for the cashier. A missing or non-numeric unidade_id gives 422
  // even for the admin.
  struct Case {
    std::string target, token;
    int status;
    std::string detail;
  } cases[] = {
      {"/depositos?unidade_id=1", cashier, 403, "Você não tem acesso a esta unidade."},
      {"/caixas-terminais?unidade_id=1", cashier, 403, "Você não tem acesso a esta unidade."},
      {"/depositos", cashier, 422, "Informe a unidade (unidade_id)."},
      {"/caixas-terminais?unidade_id=x", c.admin, 422, "Informe a unidade (unidade_id)."},
  };
  for (const Case& k : cases) {
    Answer a = cloud.call("GET", k.target, std::nullopt, k.token);
    EXPECT_EQ(a.status, k.status) << k.target;
    EXPECT_EQ(a.detail(), k.detail) << k.target;
  }
  // Both new warehouses went to unit 2, so unit 1 still lists only its seeded one.
  EXPECT_EQ(cloud.call("GET", "/depositos?unidade_id=1", std::nullopt, c.admin).body.size(), 1u);
}

TEST(Structure, EveryWriteNeedsEmpresaEditar) {
  TestCloud cloud(withProvisioning());
  // The seller has no empresa_editar. The manager has only empresa_editar, which is enough for
  // structure writes.
  Provisioned c = provisionCompany(cloud, "dona@p", {{{"usuario", "vend@p"}, {"senha", "senha-vend"},
                                           {"permissoes", {"produtos_ver", "pdv_vender"}}},
                                          {{"usuario", "ger@p"}, {"senha", "senha-ger"}, {"perfil", "GERENTE"},
                                           {"permissoes", {"empresa_editar"}}}});
  std::string seller = cloud.login("vend@p", "senha-vend");
  std::string manager = cloud.login("ger@p", "senha-ger");
  json before = snapshot(cloud, c.admin);
  // The body is optional so the DELETE cases send none.
  struct Case {
    std::string method, path;
    std::optional<json> body;
  } guarded[] = {
      {"POST", "/estrutura/simples", json{{"nome", "X"}}},
      {"PUT", "/estrutura/unidades/1", json{{"nome", "X"}}},
      {"DELETE", "/estrutura/unidades/2", std::nullopt},
      {"POST", "/estrutura/depositos", json{{"nome", "X"}}},
      {"PUT", "/estrutura/depositos/1", json{{"nome", "X"}}},
      {"DELETE", "/estrutura/depositos/1", std::nullopt},
      {"POST", "/estrutura/caixas", json{{"nome", "X"}, {"unidade_id", 1}}},
      {"PUT", "/estrutura/caixas/1", json{{"nome", "X"}, {"unidade_id", 1}}},
      {"DELETE", "/estrutura/caixas/1", std::nullopt},
  };
  for (const Case& k : guarded) {
    // The permission check comes before the rules. DELETE of unit 2 and of warehouse 1 would
    // otherwise meet the 409 refusals seen above, yet the seller gets 403.
    Answer a = cloud.call(k.method, k.path, k.body, seller);
    EXPECT_EQ(a.status, 403) << k.method << " " << k.path;
    EXPECT_EQ(a.detail(), "Você não tem permissão para esta operação.");
  }
  // None of the nine forbidden writes changed a record.
  EXPECT_EQ(snapshot(cloud, c.admin), before);
  // The same kind of edit with empresa_editar succeeds.
  EXPECT_EQ(cloud.call("PUT", "/estrutura/caixas/1", json{{"nome", "Caixa do gerente"}, {"unidade_id", 1}}, manager).status, 200);
}

}  // namespace
}  // namespace lumora::cloud::test
