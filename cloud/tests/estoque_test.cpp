// Stock as the sum of its movement journal: sales, direct writes and companies made before the
// journal carried the balance all end with the balance the journal adds up to.
#include <algorithm>
#include <barrier>
#include <cmath>
#include <map>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

using Balances = std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>;  // (product, unit)

// What the journal adds up to, per product and unit, read straight from the database.
Balances journalSums(TestCloud& cloud, const std::string& tenant) {
  // Sums the journal's quantidade_mil per product and per unit of its warehouse; a pair with no
  // movements has no entry, while a pair whose movements cancel out has 0.
  Balances sums;
  auto db = tenantDatabase(cloud.service(), tenant);
  Lease conn(*db);
  auto st = run(*conn,
                "SELECT m.produto_id, d.unidade_id, SUM(m.quantidade_mil) FROM estoque_movimentos m "
                "JOIN depositos d ON d.id = m.deposito_id GROUP BY 1, 2",
                {}, [&](const Row& r) { sums[{r.integer(0), r.integer(1)}] = r.integer(2); });
  EXPECT_TRUE(st.ok()) << st.message;
  return sums;
}

// What the point of sale's product list shows, in thousandths.
Balances listed(TestCloud& cloud, const std::string& token) {
  // Reads units 1 and 2 only, the two of the demo layout; estoque_nuvem comes as a decimal, and
  // llround turns it back into whole thousandths so a figure such as 8.25 compares exactly as
  // 8250.
  Balances shown;
  for (std::int64_t unit : {1, 2}) {
    Answer a = cloud.call("GET", "/produtos?unidade_id=" + std::to_string(unit), std::nullopt, token);
    EXPECT_EQ(a.status, 200) << a.raw;
    for (const auto& p : a.body)
      shown[{p["id"].get<std::int64_t>(), unit}] =
          static_cast<std::int64_t>(std::llround(p["estoque_nuvem"].get<double>() * 1000));
  }
  return shown;
}

// The listed figure of every product equals its journal (a product without movements shows 0).
void expectListAgreesWithJournal(TestCloud& cloud, const std::string& tenant, const std::string& token) {
  Balances sums = journalSums(cloud, tenant);
  // Runs over the listed products only: a product the list leaves out goes unchecked, and journal
  // pairs without a listed product are ignored.
  for (const auto& [key, shown] : listed(cloud, token)) {
    auto it = sums.find(key);
    EXPECT_EQ(shown, it == sums.end() ? 0 : it->second)
        << "product " << key.first << " unit " << key.second;
  }
}

std::int64_t shownOf(TestCloud& cloud, const std::string& token, std::int64_t product, std::int64_t unit) {
  // Fetches both units' lists on every call; a pair the list lacks reads as 0 because operator[]
  // inserts it.
  return listed(cloud, token)[{product, unit}];
}

struct StockTest : ::testing::Test {
  // Members are set up in declaration order, so the cloud exists before the admin's login and the
  // demo company's schema name are read from it.
  TestCloud cloud{withProvisioning()};
  std::string token = cloud.login("admin", kDemoPassword);
  std::string tenant = cloud.demo().tenantSchema;
};

TEST_F(StockTest, SalesWriteTheirExitsIntoTheJournalTheListAddsUp) {
  // A service priced at 5000 cents, sold below to show that it moves no stock.
  companySql(cloud, tenant,
             "INSERT INTO produtos (id, tipo_cadastro, codigo, nome, preco_centavos) "
             "VALUES (60, 'SERVICO', 'SRV', 'Instalação', 5000)");
  // Opens the cash register of unit 1's terminal 1, the unit and terminal that saleBody names.
  openCash(cloud, token, 1, 1, 100);
  std::int64_t before = shownOf(cloud, token, kSugar, 1);
  Answer sale = cloud.call("POST", "/vendas",
                           saleBody({{"valor_recebido", 200},
                                     {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 3}, {"preco", 5.49}},
                                                            {{"produto_id", kCheese}, {"quantidade", 0.25}, {"preco", 42.9}},
                                                            {{"produto_id", 60}, {"quantidade", 1}, {"preco", 50}}})}}),
                           token);
  ASSERT_EQ(sale.status, 201) << sale.raw;
  // Selling beyond the balance is still recorded: the counter may have sold it offline.
  ASSERT_EQ(cloud.call("POST", "/vendas",
                       saleBody({{"valor_recebido", 1000},
                                 {"itens", json::array({{{"produto_id", kCheese}, {"quantidade", 10}, {"preco", 42.9}}})}}),
                       token).status, 201);

  // Sugar loses 3 × 1000; cheese starts at 8.5 kg and loses 0.25 and then 10, ending at 8500 − 250
  // − 10000 = −1750, below zero.
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), before - 3000);
  EXPECT_EQ(shownOf(cloud, token, kCheese, 1), 8500 - 250 - 10000);
  EXPECT_EQ(shownOf(cloud, token, kSugar, 2), 60000);  // the other unit's warehouse is untouched
  EXPECT_EQ(shownOf(cloud, token, 60, 1), 0);
  expectListAgreesWithJournal(cloud, tenant, token);

  // The journal rows of the first sale, found by origem_id and origem VENDA and read in insertion
  // order.
  std::int64_t vendaId = sale.body["venda_id"];
  auto db = tenantDatabase(cloud.service(), tenant);
  Lease conn(*db);
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::string>> rows;
  run(*conn, "SELECT produto_id, quantidade_mil, tipo, origem FROM estoque_movimentos WHERE origem_id = ? "
             "AND origem = 'VENDA' ORDER BY id",
      {vendaId}, [&](const Row& r) { rows.emplace_back(r.integer(0), r.integer(1), r.text(2), r.text(3)); });
  using T = std::tuple<std::int64_t, std::int64_t, std::string, std::string>;
  // There is one SAIDA per stocked item, holding the sold quantity negated in thousandths, and
  // none for the service.
  EXPECT_EQ(rows, (std::vector<T>{{kSugar, -3000, "SAIDA", "VENDA"}, {kCheese, -250, "SAIDA", "VENDA"}}));
  EXPECT_EQ(journalSums(cloud, tenant).count({60, 1}), 0u);  // a service never moves stock
}

TEST_F(StockTest, AWriteToTheBalanceIsAWriteToTheJournal) {
  // The script writes to estoque_saldos as if it held the balances: an update, a delete and a
  // plain insert; the list and the journal must both show the new figures.
  companyScript(cloud, tenant,
                "UPDATE estoque_saldos SET quantidade_mil = 1500 WHERE produto_id = 2 AND deposito_id = 1;"
                "DELETE FROM estoque_saldos WHERE produto_id = 3 AND deposito_id = 2;"
                "INSERT INTO estoque_saldos VALUES (4, 1, 31000);");
  // Sugar reads 1.5 in unit 1, product 3 reads 0 in unit 2 once its row is deleted, and product 4
  // reads the inserted 31.
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 1500);
  EXPECT_EQ(shownOf(cloud, token, 3, 2), 0);
  EXPECT_EQ(shownOf(cloud, token, 4, 1), 31000);
  expectListAgreesWithJournal(cloud, tenant, token);
}

// A company whose balances were stored on their own, before the journal carried them: the
// stored figures (also where they had drifted from the journal) are what it keeps showing.
TEST_F(StockTest, AnExistingCompanysStoredStockIsCarriedOverAsOpeningMovements) {
  // The script rebuilds an older layout: it removes the inventory table, the origem and observacao
  // columns and the journal's indexes, and turns estoque_saldos back into a table filled from the
  // journal sums. It then lets some stored figures drift, deletes product 1's movements and
  // deletes the migracoes rows of the estoque module and of catalogo version 2.
  companyScript(cloud, tenant, R"sql(
    DROP INDEX estoque_movimentos_origem;
    DROP TABLE inventarios;
    DELETE FROM migracoes WHERE modulo = 'estoque';
    DROP VIEW estoque_saldos;
    DROP INDEX estoque_movimentos_saldo;
    DROP INDEX estoque_movimentos_deposito;
    UPDATE estoque_movimentos SET tipo = 'ESTOQUE_INICIAL';
    ALTER TABLE estoque_movimentos DROP COLUMN origem;
    ALTER TABLE estoque_movimentos DROP COLUMN observacao;
    CREATE INDEX estoque_movimentos_produto ON estoque_movimentos (produto_id, deposito_id);
    CREATE TABLE estoque_saldos (
      produto_id INTEGER NOT NULL REFERENCES produtos (id),
      deposito_id INTEGER NOT NULL REFERENCES depositos (id),
      quantidade_mil INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (produto_id, deposito_id)) WITHOUT ROWID;
    INSERT INTO estoque_saldos SELECT produto_id, deposito_id, SUM(quantidade_mil)
      FROM estoque_movimentos GROUP BY produto_id, deposito_id;
    UPDATE estoque_saldos SET quantidade_mil = 7500 WHERE produto_id = 2 AND deposito_id = 1;
    DELETE FROM estoque_saldos WHERE produto_id = 3 AND deposito_id = 2;
    INSERT INTO estoque_saldos VALUES (5, 2, 49000) ON CONFLICT DO UPDATE SET quantidade_mil = 49000;
    DELETE FROM estoque_movimentos WHERE produto_id = 1;
    DELETE FROM migracoes WHERE modulo = 'catalogo' AND versao = 2;
  )sql");
  // The restart is where the company is carried over; a new admin token is taken after it.
  cloud.restart();
  token = cloud.login("admin", kDemoPassword);

  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 7500);
  EXPECT_EQ(shownOf(cloud, token, 3, 2), 0);
  EXPECT_EQ(shownOf(cloud, token, 5, 2), 49000);
  // Product 1's 40 exists only in the stored table, so the carry-over has to create its opening
  // movement from that figure.
  EXPECT_EQ(shownOf(cloud, token, 1, 1), 40000);  // stored balance without any movement
  EXPECT_EQ(shownOf(cloud, token, 7, 1), 200000);  // untouched ones keep their figure
  expectListAgreesWithJournal(cloud, tenant, token);

  auto db = tenantDatabase(cloud.service(), tenant);
  Lease conn(*db);
  // Counts journal rows that are not SALDO INICIAL, or whose tipo disagrees with the sign
  // (negative is SAIDA, anything else ENTRADA); a result of 0 means every carried row is a
  // correctly typed opening movement.
  std::int64_t odd = -1;
  run(*conn,
      "SELECT COUNT(*) FROM estoque_movimentos WHERE origem <> 'SALDO INICIAL' "
      "OR tipo <> CASE WHEN quantidade_mil < 0 THEN 'SAIDA' ELSE 'ENTRADA' END",
      {}, [&](const Row& r) { odd = r.integer(0); });
  EXPECT_EQ(odd, 0);

  // Sales after the carry-over go on from the carried balance.
  openCash(cloud, token, 1, 1, 100);
  ASSERT_EQ(cloud.call("POST", "/vendas", saleBody(), token).status, 201);
  // The default sale takes 2 from the carried 7.5, leaving 5500 thousandths.
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 5500);
  expectListAgreesWithJournal(cloud, tenant, token);
}

// ---- manual entries and exits, and the journal ---------------------------------------------

json adjustment(json overrides = json::object()) {
  // Defaults to an entry of 1 of sugar in unit 1's warehouse 1; tests override only the members
  // they vary.
  json body = {{"unidade_id", 1}, {"deposito_id", 1}, {"produto_id", kSugar},
               {"quantidade", 1}, {"tipo", "ENTRADA"}, {"observacao", "Ajuste manual de estoque"}};
  for (auto& [k, v] : overrides.items()) body[k] = v;
  return body;
}

TEST_F(StockTest, ManualEntriesAndExitsMoveTheBalanceAndShowInTheJournal) {
  openCash(cloud, token, 1, 1, 100);
  ASSERT_EQ(cloud.call("POST", "/vendas", saleBody(), token).status, 201);  // 60 - 2
  // 60 − 2 sold + 5.5 = 63.5, returned as the new balance; the note's surrounding spaces are
  // trimmed, as the journal read below shows.
  Answer in = cloud.call("POST", "/estoque/ajuste", adjustment({{"quantidade", 5.5}, {"observacao", "  Chegada  "}}), token);
  ASSERT_EQ(in.status, 201) << in.raw;
  EXPECT_EQ(in.body["saldo"], 63.5);
  // An exit of the whole balance is allowed; the balance reaches zero, not below.
  Answer out = cloud.call("POST", "/estoque/ajuste", adjustment({{"quantidade", 63.5}, {"tipo", "SAIDA"}}), token);
  ASSERT_EQ(out.status, 201) << out.raw;
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 0);
  // /estoque answers with one row for the product asked for, the quantity given in units.
  Answer one = cloud.call("GET", "/estoque?unidade_id=1&deposito_id=1&produto_id=2", std::nullopt, token);
  ASSERT_EQ(one.status, 200) << one.raw;
  EXPECT_EQ(one.body, json::parse(R"([{"id":2,"quantidade":0}])"));
  expectListAgreesWithJournal(cloud, tenant, token);

  auto journal = [&](const std::string& query) {
    Answer a = cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1" + query, std::nullopt, token);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  };
  json mine = journal("&busca=a%C3%A7ucar&tipo=TODOS&origem=TODAS&data_ini=&data_fim=");
  ASSERT_EQ(mine.size(), 4u) << mine.dump();  // newest first: exit, entry, sale, opening
  EXPECT_EQ(mine[0]["tipo"], "SAIDA");
  EXPECT_EQ(mine[0]["quantidade"], 63.5);
  EXPECT_EQ(mine[0]["origem"], "AJUSTE MANUAL");
  EXPECT_EQ(mine[1]["tipo"], "ENTRADA");
  EXPECT_EQ(mine[1]["observacao"], "Chegada");
  EXPECT_EQ(mine[2]["origem"], "VENDA");
  EXPECT_EQ(mine[2]["quantidade"], 2);
  EXPECT_TRUE(mine[2]["referencia_id"].is_number());
  EXPECT_EQ(mine[3]["origem"], "SALDO INICIAL");
  for (const char* field : {"id", "criado_em", "produto", "codigo", "tipo", "quantidade", "origem",
                            "deposito_nome", "referencia_id"})
    EXPECT_TRUE(mine[0].contains(field)) << field;
  EXPECT_EQ(mine[0]["codigo"], "ACU1K");

  // Filters combine: one manual exit, one sale, and by code two sugar entries, the opening one and
  // the manual one.
  EXPECT_EQ(journal("&tipo=SAIDA&origem=AJUSTE%20MANUAL").size(), 1u);
  EXPECT_EQ(journal("&origem=VENDA").size(), 1u);
  EXPECT_EQ(journal("&deposito_id=1&tipo=ENTRADA&busca=ACU1K").size(), 2u);
  EXPECT_EQ(journal("&data_fim=2000-01-01").size(), 0u);
  // The 12 opening movements of warehouse 1 plus the sale, the entry and the exit make 15.
  EXPECT_EQ(journal("").size(), 12u + 3u);  // unit 2's warehouse is not in unit 1's journal
  Answer origins = cloud.call("GET", "/estoque-v28/origens?unidade_id=1", std::nullopt, token);
  // The distinct origins found in unit 1's journal so far.
  EXPECT_EQ(origins.body, json::parse(R"(["AJUSTE MANUAL","SALDO INICIAL","VENDA"])"));
}

TEST_F(StockTest, RefusedAdjustmentsChangeNothing) {
  companySql(cloud, tenant,
             "INSERT INTO produtos (id, tipo_cadastro, codigo, nome) VALUES (60, 'SERVICO', 'SRV', 'Instalação')");
  struct Case {
    json overrides;
    int status;
    std::string detail;  // the start of it
  };
  // Details are matched as prefixes. 60.001 asks one thousandth more than the 60 in stock and is a
  // 409. 1.0005 has a fourth decimal, finer than the thousandths stock is kept in. Warehouse 2
  // belongs to unit 2, and unit 9 does not exist.
  const Case cases[] = {
      {{{"tipo", "SAIDA"}, {"quantidade", 60.001}}, 409, "Estoque insuficiente: o saldo deste produto no depósito é 60."},
      {{{"produto_id", 60}}, 422, "Este cadastro é um serviço."},
      {{{"produto_id", 60}, {"tipo", "SAIDA"}}, 422, "Este cadastro é um serviço."},
      {{{"produto_id", 999}}, 404, "Produto não encontrado."},
      {{{"deposito_id", 2}}, 422, "O depósito informado não pertence a esta unidade."},
      {{{"quantidade", 0}}, 422, "Informe uma quantidade maior que zero"},
      {{{"quantidade", -1}}, 422, "Informe uma quantidade maior que zero"},
      {{{"quantidade", 1.0005}}, 422, "Informe uma quantidade maior que zero"},
      {{{"quantidade", "1"}}, 422, "Informe uma quantidade maior que zero"},
      {{{"tipo", "AJUSTE"}}, 422, "Informe o tipo do movimento"},
      {{{"unidade_id", nullptr}}, 422, "Informe a unidade."},
      {{{"unidade_id", 9}}, 404, "Unidade não encontrada."},
  };
  // Snapshot of every journal sum before the refused requests; it must be identical after them.
  Balances before = journalSums(cloud, tenant);
  for (const Case& c : cases) {
    Answer a = cloud.call("POST", "/estoque/ajuste", adjustment(c.overrides), token);
    EXPECT_EQ(a.status, c.status) << c.overrides.dump() << " " << a.raw;
    EXPECT_EQ(a.detail().rfind(c.detail, 0), 0u) << c.overrides.dump() << " " << a.raw;
  }
  EXPECT_EQ(journalSums(cloud, tenant), before);
  // The service still reports a quantity of 0.
  EXPECT_EQ(cloud.call("GET", "/estoque?unidade_id=1&deposito_id=1&produto_id=60", std::nullopt, token).body,
            json::parse(R"([{"id":60,"quantidade":0}])"));
  // An unknown tipo filter and an impossible date, 30 February, are refused with 422.
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1&tipo=OUTRO", std::nullopt, token).status, 422);
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1&data_ini=2026-02-30", std::nullopt, token).status, 422);
}

TEST_F(StockTest, AdjustingAndReadingTheJournalNeedTheirPermissionAndTheUnit) {
  // A second company with its own users: one that may only view products, and one limited to unit
  // 2 that may also adjust stock. Requests with their tokens act on that company, not on the demo
  // one.
  Provisioned co = provisionCompany(
      cloud, "adm-estoque",
      json::array({userRequest("so-ve", json::array({"produtos_ver"})),
                   userRequest("ajusta-filial", json::array({"produtos_ver", "estoque_ajustar"}),
                               {{"unidade_id", 2}, {"acesso_todas_unidades", false}})}));
  std::string viewer = cloud.login("so-ve", "senha-so-ve");
  std::string branch = cloud.login("ajusta-filial", "senha-ajusta-filial");
  Answer a = cloud.call("POST", "/estoque/ajuste", adjustment(), viewer);
  EXPECT_EQ(a.status, 403) << a.raw;
  EXPECT_FALSE(a.detail().empty());
  // Holding estoque_ajustar is not enough: the branch user is refused on a unit that is not
  // theirs.
  EXPECT_EQ(cloud.call("POST", "/estoque/ajuste", adjustment(), branch).status, 403);  // unit 1 is not theirs
  Answer own = cloud.call("POST", "/estoque/ajuste", adjustment({{"unidade_id", 2}, {"deposito_id", 2}}), branch);
  EXPECT_EQ(own.status, 201) << own.raw;
  // Reading the journal needs produtos_ver and access to the unit: the viewer reads unit 1 and the
  // branch user cannot.
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1", std::nullopt, viewer).status, 200);
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1", std::nullopt, branch).status, 403);
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1", std::nullopt, "").status, 401);
  // The new company's sugar in unit 2 is its 60 plus the branch user's entry of 1.
  EXPECT_EQ(shownOf(cloud, co.admin, kSugar, 2), 61000);
  expectListAgreesWithJournal(cloud, co.schema, co.admin);
}

// Two exits arriving together that the balance covers only one at a time: one is recorded, the
// other refused; and an exit sent again under the same chave is recorded once.
TEST_F(StockTest, RacingExitsNeverTakeTheBalanceBelowZeroAndARepeatIsRecordedOnce) {
  // An exit of 50 leaves 10 of sugar, so two exits of 6, 12 in all, cannot both fit.
  ASSERT_EQ(cloud.call("POST", "/estoque/ajuste", adjustment({{"tipo", "SAIDA"}, {"quantidade", 50}}), token).status, 201);
  // The barrier releases both threads together so that the two requests overlap.
  std::barrier start(2);
  int statuses[2] = {0, 0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i)
    senders.emplace_back([&, i] {
      start.arrive_and_wait();
      statuses[i] = cloud.call("POST", "/estoque/ajuste", adjustment({{"tipo", "SAIDA"}, {"quantidade", 6}}), token).status;
    });
  for (auto& t : senders) t.join();
  // Sorted, because which of the two requests wins is not fixed.
  std::vector<int> got(statuses, statuses + 2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{201, 409}));
  // 10 − 6 = 4, so exactly one exit was applied.
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 4000);

  // The same body, chave included, is sent twice: the second answer carries the first movement's
  // id, and 4 + 2.5 = 6.5 shows the entry was applied once.
  json once = adjustment({{"chave", "ajuste-repetido-1"}, {"quantidade", 2.5}});
  Answer first = cloud.call("POST", "/estoque/ajuste", once, token);
  Answer again = cloud.call("POST", "/estoque/ajuste", once, token);
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(again.status, 201) << again.raw;
  EXPECT_EQ(again.body["id"], first.body["id"]);
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 6500);
  expectListAgreesWithJournal(cloud, tenant, token);
}

// ---- the inventory count -------------------------------------------------------------------

json countBody(json itens, json overrides = json::object()) {
  // A count of unit 1 with the given items; each override replaces a whole member, as unidade_id
  // does below.
  json body = {{"unidade_id", 1}, {"observacao", "Inventário / Conferência"}, {"itens", itens}};
  for (auto& [k, v] : overrides.items()) body[k] = v;
  return body;
}

// One counted item; the warehouse defaults to 1.
json counted(std::int64_t produto, double quantidade, std::int64_t deposito = 1) {
  return {{"produto_id", produto}, {"deposito_id", deposito}, {"quantidade_contada", quantidade}};
}

std::int64_t balanceOf(TestCloud& cloud, const std::string& token, std::int64_t product, std::int64_t warehouse,
                       std::int64_t unit = 1) {
  // One position's balance from /estoque, read from the first row and turned into thousandths; the
  // unit defaults to 1.
  Answer a = cloud.call("GET", "/estoque?unidade_id=" + std::to_string(unit) + "&deposito_id=" +
                                   std::to_string(warehouse) + "&produto_id=" + std::to_string(product),
                        std::nullopt, token);
  EXPECT_EQ(a.status, 200) << a.raw;
  return static_cast<std::int64_t>(std::llround(a.body[0]["quantidade"].get<double>() * 1000));
}

TEST_F(StockTest, TheCountListHoldsEveryActiveProductOfEachWarehouseOfTheUnit) {
  // A service, an extra warehouse 9 in unit 1, an inactive product 12 and a sugar minimum of 12.5,
  // so the list's filters and fields are all exercised.
  companySql(cloud, tenant, "INSERT INTO produtos (id, tipo_cadastro, codigo, nome) VALUES (60, 'SERVICO', 'SRV', 'Instalação')");
  companySql(cloud, tenant, "INSERT INTO depositos (id, nome, unidade_id) VALUES (9, 'Fundos', 1)");
  companySql(cloud, tenant, "UPDATE produtos SET ativo = 0 WHERE id = 12");
  companySql(cloud, tenant, "UPDATE produtos SET estoque_minimo_mil = 12500 WHERE id = ?", {kSugar});
  // 4.25 of sugar goes into warehouse 9, the only stock that warehouse holds.
  ASSERT_EQ(cloud.call("POST", "/estoque/ajuste", adjustment({{"deposito_id", 9}, {"quantidade", 4.25}}), token).status, 201);
  Answer a = cloud.call("GET", "/inventario?unidade_id=1", std::nullopt, token);
  ASSERT_EQ(a.status, 200) << a.raw;
  ASSERT_EQ(a.body.size(), 2u * 11u);  // 11 active products in warehouses 1 and 9; no service
  using Slot = std::pair<std::int64_t, std::int64_t>;  // (warehouse, product)
  std::map<Slot, json> rows;
  for (const json& r : a.body) {
    EXPECT_NE(r["id"], 60);
    EXPECT_NE(r["id"], 12);
    // Rows are keyed by (warehouse, product) to find each position.
    rows[{r["deposito_id"].get<std::int64_t>(), r["id"].get<std::int64_t>()}] = r;
  }
  EXPECT_EQ(rows.at(Slot(1, kSugar)), json::parse(R"({"deposito_id":1,"id":2,"codigo":"ACU1K","nome":"Açúcar Cristal 1 kg","quantidade":60,"estoque_minimo":12.5})"));
  EXPECT_EQ(rows.at(Slot(9, kSugar))["quantidade"], 4.25);
  EXPECT_EQ(rows.at(Slot(9, kCheese))["quantidade"], 0);
  // Every row's quantity equals that position's balance from /estoque.
  for (const auto& [key, r] : rows)
    EXPECT_EQ(std::llround(r["quantidade"].get<double>() * 1000), balanceOf(cloud, token, key.second, key.first));
}

// Counted quantities are compared with the balances when the count is applied; only differences
// become movements (origin "INVENTÁRIO", naming the count), all in one transaction.
TEST_F(StockTest, ACountAppliesOnlyItsDifferencesAndAnyBadItemRefusesTheWholeCount) {
  companySql(cloud, tenant, "INSERT INTO produtos (id, tipo_cadastro, codigo, nome) VALUES (60, 'SERVICO', 'SRV', 'Instalação')");
  openCash(cloud, token, 1, 1, 100);
  ASSERT_EQ(cloud.call("POST", "/vendas", saleBody(), token).status, 201);  // sugar 60 -> 58
  // Against the balances: sugar 58 counted at 55.5 gives an exit of 2.5; cheese at 8.5 matches;
  // product 3 at 25 counted at 0 gives an exit of 25; product 4 at 30 counted at 31 gives an entry
  // of 1.
  Answer a = cloud.call("POST", "/inventario/aplicar",
                        countBody({counted(kSugar, 55.5), counted(kCheese, 8.5), counted(3, 0), counted(4, 31)}), token);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["quantidade_alterada"], 3);  // the cheese matched its balance
  EXPECT_EQ(balanceOf(cloud, token, kSugar, 1), 55500);
  EXPECT_EQ(balanceOf(cloud, token, kCheese, 1), 8500);
  EXPECT_EQ(balanceOf(cloud, token, 3, 1), 0);
  EXPECT_EQ(balanceOf(cloud, token, 4, 1), 31000);
  // Unit 2's sugar is untouched by unit 1's count.
  EXPECT_EQ(balanceOf(cloud, token, kSugar, 2, 2), 60000);
  expectListAgreesWithJournal(cloud, tenant, token);

  Answer journal = cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1&origem=INVENT%C3%81RIO", std::nullopt, token);
  ASSERT_EQ(journal.status, 200) << journal.raw;
  std::map<std::string, std::pair<std::string, double>> moves;
  for (const json& m : journal.body) {
    // Every INVENTÁRIO movement references the count; quantities come back positive, with the
    // direction in tipo.
    EXPECT_EQ(m["referencia_id"], a.body["inventario_id"]);
    moves[m["codigo"]] = {m["tipo"], m["quantidade"]};
  }
  EXPECT_EQ(moves, (std::map<std::string, std::pair<std::string, double>>{
                       {"ACU1K", {"SAIDA", 2.5}}, {"ARR5K", {"SAIDA", 25}}, {"FEI1K", {"ENTRADA", 1}}}));

  struct Case {
    json item;
    int status;
    std::string detail;
  };
  // Each bad item goes second, after a valid counted(1, 3), so the detail names item 2; the
  // duplicate case repeats that first item.
  const Case cases[] = {
      {counted(999, 1), 422, "Item 2 da contagem: o produto 999 não foi encontrado."},
      {counted(kSugar, 1, 2), 422, "Item 2 da contagem: o depósito 2 não pertence a esta unidade."},
      {counted(60, 1), 422, "Item 2 da contagem: \"Instalação\" é um serviço e não tem estoque."},
      {counted(kCheese, -1), 422, "Item 2 da contagem: a quantidade contada deve ser"},
      {counted(kCheese, 1.0005), 422, "Item 2 da contagem: a quantidade contada deve ser"},
      {{{"produto_id", kCheese}, {"deposito_id", 1}, {"quantidade_contada", "3"}}, 422, "Item 2 da contagem: a quantidade contada"},
      {{{"produto_id", kCheese}, {"deposito_id", 1}}, 422, "Item 2 da contagem: a quantidade contada"},
      {counted(1, 3), 422, "Item 2 da contagem: o produto 1 já foi contado neste depósito."},
      {json("x"), 422, "Item 2 da contagem: envie produto_id"},
  };
  Balances before = journalSums(cloud, tenant);
  for (const Case& c : cases) {
    Answer r = cloud.call("POST", "/inventario/aplicar", countBody({counted(1, 3), c.item}), token);
    EXPECT_EQ(r.status, c.status) << c.item.dump() << " " << r.raw;
    EXPECT_EQ(r.detail().rfind(c.detail, 0), 0u) << c.item.dump() << " " << r.raw;
  }
  // Bodies refused as a whole: no items, null items, an unknown unit and no unit; only a 4xx
  // status with a detail is required.
  for (const json& body : {countBody(json::array()), countBody(nullptr), countBody({counted(1, 3)}, {{"unidade_id", 9}}),
                           countBody({counted(1, 3)}, {{"unidade_id", nullptr}})}) {
    Answer r = cloud.call("POST", "/inventario/aplicar", body, token);
    EXPECT_GE(r.status, 400) << body.dump();
    EXPECT_FALSE(r.detail().empty()) << body.dump();
  }
  EXPECT_EQ(journalSums(cloud, tenant), before);  // the good first item was not applied either
  // Product 1 still holds 40, because the valid first item of each refused count was not applied.
  EXPECT_EQ(balanceOf(cloud, token, 1, 1), 40000);
}

// Two counts of the same warehouse sent together: the second is compared with the balance the
// first left, so the difference is applied once.
TEST_F(StockTest, RacingCountsOfOneWarehouseApplyTheDifferenceOnce) {
  // Three rounds, each moving sugar on from the previous target: 60 to 47, then to 12.25, then to
  // 30; cheese is counted at its balance of 8.5, so it never changes.
  for (double target : {47.0, 12.25, 30.0}) {
    std::barrier start(2);
    Answer answers[2];
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i)
      senders.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = cloud.call("POST", "/inventario/aplicar", countBody({counted(kSugar, target), counted(kCheese, 8.5)}), token);
      });
    for (auto& t : senders) t.join();
    ASSERT_EQ(answers[0].status, 200) << answers[0].raw;
    ASSERT_EQ(answers[1].status, 200) << answers[1].raw;
    // Both counts succeed, but the later one finds sugar already at the target, so the two answers
    // change one position in total.
    EXPECT_EQ(answers[0].body["quantidade_alterada"].get<int>() + answers[1].body["quantidade_alterada"].get<int>(), 1)
        << target;
    EXPECT_EQ(balanceOf(cloud, token, kSugar, 1), std::llround(target * 1000));
  }
  Answer journal = cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1&origem=INVENT%C3%81RIO", std::nullopt, token);
  // One INVENTÁRIO movement per round.
  EXPECT_EQ(journal.body.size(), 3u) << journal.raw;
  expectListAgreesWithJournal(cloud, tenant, token);
}

// ---- critical stock and valuation ----------------------------------------------------------

struct Critical {
  // Rows are keyed by product id; patrimonio holds the answer's patrimonio_custo.
  std::map<std::int64_t, json> rows;
  double patrimonio = 0;
};

// Unit 1's critical stock, with extra query text appended to the request.
Critical criticalOf(TestCloud& cloud, const std::string& token, const std::string& query) {
  Answer a = cloud.call("GET", "/estoque-v28/critico?unidade_id=1" + query, std::nullopt, token);
  EXPECT_EQ(a.status, 200) << a.raw;
  Critical c;
  for (const json& r : a.body["linhas"]) c.rows[r["id"].get<std::int64_t>()] = r;
  c.patrimonio = a.body["patrimonio_custo"].get<double>();
  return c;
}

// Unit 1's valuation rows keyed by product id, with extra query text appended to the request.
std::map<std::int64_t, json> valuationOf(TestCloud& cloud, const std::string& token, const std::string& query) {
  Answer a = cloud.call("GET", "/patrimonio-v28?unidade_id=1" + query, std::nullopt, token);
  EXPECT_EQ(a.status, 200) << a.raw;
  std::map<std::int64_t, json> rows;
  for (const json& r : a.body) rows[r["id"].get<std::int64_t>()] = r;
  return rows;
}

// A JSON money value in whole cents, rounded so that 238.43 reads as 23843.
std::int64_t centsOfJson(const json& v) { return std::llround(v.get<double>() * 100); }

TEST_F(StockTest, CriticalStockAndValuationFollowTheJournal) {
  companySql(cloud, tenant, "INSERT INTO depositos (id, nome, unidade_id) VALUES (9, 'Fundos', 1)");
  companySql(cloud, tenant, "INSERT INTO produtos (id, tipo_cadastro, codigo, nome, estoque_minimo_mil) VALUES (60, 'SERVICO', 'SRV', 'Instalação', 0)");
  // minimums: sugar 50, cheese 10 kg, rice 25 (exactly its balance), beans 5, milk 1 (inactive)
  companySql(cloud, tenant,
             "UPDATE produtos SET estoque_minimo_mil = CASE id WHEN 2 THEN 50000 WHEN 6 THEN 10000 WHEN 3 THEN 25000 "
             "WHEN 4 THEN 5000 WHEN 5 THEN 1000 END WHERE id IN (2, 6, 3, 4, 5)");
  companySql(cloud, tenant, "UPDATE produtos SET ativo = 0 WHERE id = 5");
  // The write goes through estoque_saldos, as in the test above, and zeroes product 5 in warehouse
  // 1.
  companySql(cloud, tenant, "UPDATE estoque_saldos SET quantidade_mil = 0 WHERE produto_id = 5 AND deposito_id = 1");
  openCash(cloud, token, 1, 1, 100);
  // sugar: 60 - 12 sold + 5 in warehouse 9 -> 48 in warehouse 1, 53 in the unit
  ASSERT_EQ(cloud.call("POST", "/vendas", saleBody({{"valor_recebido", 200},
                                                    {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 12}, {"preco", 5.49}},
                                                                           {{"produto_id", kCheese}, {"quantidade", 0.25}, {"preco", 42.9}}})}}),
                       token).status, 201);
  ASSERT_EQ(cloud.call("POST", "/estoque/ajuste", adjustment({{"deposito_id", 9}, {"quantidade", 5}}), token).status, 201);
  // Product 4 loses 26 of its 30, leaving 4.
  ASSERT_EQ(cloud.call("POST", "/estoque/ajuste", adjustment({{"produto_id", 4}, {"tipo", "SAIDA"}, {"quantidade", 26}}), token).status, 201);

  // The unit's view adds up both warehouses and lists a product whose quantity is at or below its
  // minimum.
  Critical unit = criticalOf(cloud, token, "");
  // cheese 8.25 <= 10, rice 25 <= 25, beans 4 <= 5; sugar's 53 is above 50; milk is inactive
  ASSERT_EQ(unit.rows.size(), 3u);
  EXPECT_EQ(unit.rows[kCheese], json::parse(R"j({"id":6,"codigo":"QMI-KG","nome":"Queijo Minas Frescal (kg)","quantidade":8.25,"estoque_minimo":10,"custo":28.9,"preco":42.9})j"));
  EXPECT_EQ(unit.rows[3]["quantidade"], 25);
  EXPECT_EQ(unit.rows[4]["quantidade"], 4);
  // 8.25 × 28.90 = 238.425 -> 238.43; 25 × 21.50 = 537.50; 4 × 5.90 = 23.60
  EXPECT_EQ(std::llround(unit.patrimonio * 100), 23843 + 53750 + 2360);

  Critical first = criticalOf(cloud, token, "&deposito_id=1");
  // In warehouse 1 alone, sugar holds 48.
  EXPECT_EQ(first.rows.size(), 4u);  // sugar's 48 in warehouse 1 is below 50
  EXPECT_EQ(first.rows[kSugar]["quantidade"], 48);
  Critical back = criticalOf(cloud, token, "&deposito_id=9");
  EXPECT_EQ(back.rows.size(), 4u);  // warehouse 9 holds only 5 of sugar; rice and beans 0
  EXPECT_EQ(back.rows[kCheese]["quantidade"], 0);
  // In warehouse 9 only sugar has stock: 5 × 3.80 cost = 19.00.
  EXPECT_EQ(std::llround(back.patrimonio * 100), 5 * 380);
  // busca matches a name or a code.
  EXPECT_EQ(criticalOf(cloud, token, "&busca=queijo").rows.size(), 1u);
  EXPECT_EQ(criticalOf(cloud, token, "&busca=FEI1K").rows.size(), 1u);

  // The valuation lists products whose journal sum in the unit is not zero.
  auto values = valuationOf(cloud, token, "");
  Balances sums = journalSums(cloud, tenant);
  std::size_t holding = 0;
  for (const auto& [key, sum] : sums)
    if (key.second == 1 && sum != 0) ++holding;
  EXPECT_EQ(values.size(), holding);  // every product holding stock in the unit, milk's 0 left out
  EXPECT_FALSE(values.count(5));
  for (const auto& [id, r] : values) {
    std::int64_t q = sums[{id, 1}];
    EXPECT_EQ(std::llround(r["quantidade"].get<double>() * 1000), q) << id;
    // Values are rounded half up from thousandths: cheese 8250 × 2890 + 500 = 23,843,000, divided
    // by 1000 gives 23843 cents.
    EXPECT_EQ(centsOfJson(r["valor_custo"]), (q * centsOfJson(r["custo"]) + 500) / 1000) << id;
    EXPECT_EQ(centsOfJson(r["valor_venda"]), (q * centsOfJson(r["preco"]) + 500) / 1000) << id;
  }
  EXPECT_EQ(values[kCheese]["valor_custo"], 238.43);
  EXPECT_EQ(values[kCheese]["valor_venda"], 353.93);  // 8.25 × 42.90 = 353.925
  // Sugar holds 48 + 5 = 53 across the unit.
  EXPECT_EQ(values[kSugar]["quantidade"], 53);
  auto back9 = valuationOf(cloud, token, "&deposito_id=9");
  ASSERT_EQ(back9.size(), 1u);
  // 5 × 5.49 = 27.45.
  EXPECT_EQ(back9[kSugar]["valor_venda"], 27.45);
  EXPECT_EQ(valuationOf(cloud, token, "&busca=a%C3%A7ucar").size(), 1u);
  // Warehouse 2 belongs to unit 2, and a warehouse that is not a number is refused as well.
  EXPECT_EQ(cloud.call("GET", "/patrimonio-v28?unidade_id=1&deposito_id=2", std::nullopt, token).status, 422);
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/critico?unidade_id=1&deposito_id=abc", std::nullopt, token).status, 422);
}

TEST_F(StockTest, TheNoticesSummaryCountsEachWarehousePositionAtOrBelowItsMinimum) {
  // Warehouse 9 has no movements, so every product reads 0 there.
  companySql(cloud, tenant, "INSERT INTO depositos (id, nome, unidade_id) VALUES (9, 'Fundos', 1)");
  // Seven products with minimums; in warehouse 1 sugar (60 of 70) and rice (25 of 25) are at or
  // below, in the empty warehouse 9 all seven are.
  companySql(cloud, tenant, "UPDATE produtos SET estoque_minimo_mil = CASE id WHEN 2 THEN 70000 WHEN 3 THEN 25000 ELSE 1000 END "
                            "WHERE id BETWEEN 1 AND 7");
  Answer a = cloud.call("GET", "/notificacoes/resumo?unidade_id=1", std::nullopt, token);
  ASSERT_EQ(a.status, 200) << a.raw;
  // 2 positions in warehouse 1 plus 7 in warehouse 9 make 9.
  EXPECT_EQ(a.body["estoque"]["quantidade"], 9);
  const json& ex = a.body["estoque"]["exemplos"];
  // Only five examples of the nine are returned. They are ordered by shortfall: sugar in Fundos 70
  // short, then product 3 in Fundos 25 short, then sugar in warehouse 1 70 − 60 = 10 short.
  ASSERT_EQ(ex.size(), 5u) << ex.dump();
  // furthest below the minimum first
  EXPECT_EQ(ex[0], json::parse(R"({"nome":"Açúcar Cristal 1 kg","deposito":"Fundos","quantidade":0,"estoque_minimo":70})"));
  EXPECT_EQ(ex[1]["nome"], "Arroz Agulhinha Tipo 1 5 kg");
  EXPECT_EQ(ex[1]["deposito"], "Fundos");
  EXPECT_EQ(ex[2]["nome"], "Açúcar Cristal 1 kg");
  EXPECT_EQ(ex[2]["quantidade"], 60);
  // Every block is computed, the finance blocks included.
  EXPECT_EQ(a.body["indisponiveis"], json::array());
  EXPECT_EQ(a.body["pagar"], json::parse(R"({"vencido":0,"a_vencer":0})"));
  // unit 2 has its own figure
  Answer other = cloud.call("GET", "/notificacoes/resumo?unidade_id=2", std::nullopt, token);
  EXPECT_EQ(other.body["estoque"]["quantidade"], 2);  // sugar 60 of 70, rice 25 of 25
}

TEST_F(StockTest, TheStockViewsNeedTheirPermissionAndTheUnit) {
  // A second company's users: a product viewer, a counter holding only estoque_ajustar, and a
  // branch user limited to unit 2.
  Provisioned co = provisionCompany(cloud, "adm-vistas",
                   json::array({userRequest("ve-vistas", json::array({"produtos_ver"})),
                                userRequest("conta-vistas", json::array({"estoque_ajustar"})),
                                userRequest("filial-vistas", json::array({"produtos_ver", "estoque_ajustar"}),
                                            {{"unidade_id", 2}, {"acesso_todas_unidades", false}})}));
  std::string viewer = cloud.login("ve-vistas", "senha-ve-vistas");
  std::string counter = cloud.login("conta-vistas", "senha-conta-vistas");
  std::string branch = cloud.login("filial-vistas", "senha-filial-vistas");
  json count = countBody({counted(kSugar, 1)});
  struct Case {
    std::string method, target;
    std::string token;
    int status;
  };
  // The count list and applying a count need estoque_ajustar, while critical stock and valuation
  // need produtos_ver. The branch user is refused on unit 1 either way. No token gives 401, a
  // missing unit 422 and an unknown unit 404.
  const Case cases[] = {
      {"GET", "/inventario?unidade_id=1", viewer, 403},
      {"POST", "/inventario/aplicar", viewer, 403},
      {"GET", "/estoque-v28/critico?unidade_id=1", counter, 403},
      {"GET", "/patrimonio-v28?unidade_id=1", counter, 403},
      {"GET", "/inventario?unidade_id=1", counter, 200},
      {"GET", "/estoque-v28/critico?unidade_id=1", viewer, 200},
      {"GET", "/patrimonio-v28?unidade_id=1", viewer, 200},
      {"GET", "/inventario?unidade_id=1", branch, 403},
      {"POST", "/inventario/aplicar", branch, 403},
      {"GET", "/estoque-v28/critico?unidade_id=1", branch, 403},
      {"GET", "/patrimonio-v28?unidade_id=1", branch, 403},
      {"GET", "/inventario?unidade_id=2", branch, 200},
      {"GET", "/inventario?unidade_id=1", "", 401},
      {"POST", "/inventario/aplicar", "", 401},
      {"GET", "/estoque-v28/critico", viewer, 422},
      {"GET", "/patrimonio-v28?unidade_id=7", co.admin, 404},
  };
  Balances before = journalSums(cloud, tenant);
  for (const Case& c : cases) {
    // Only POST requests carry the count body.
    Answer a = cloud.call(c.method, c.target, c.method == "POST" ? std::optional<json>(count) : std::nullopt, c.token);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << a.raw;
    // Every refusal must carry a detail.
    if (a.status >= 400) {
      EXPECT_FALSE(a.detail().empty()) << c.target;
    }
  }
  // the branch's own unit works; nothing of the demo company moved
  EXPECT_EQ(cloud.call("POST", "/inventario/aplicar", countBody({counted(kSugar, 1, 2)}, {{"unidade_id", 2}}), branch).status, 200);
  // The refused requests and the branch user's count, which acts on the other company, leave the
  // demo company's journal as it was.
  EXPECT_EQ(journalSums(cloud, tenant), before);
}

}  // namespace
}  // namespace lumora::cloud::test
