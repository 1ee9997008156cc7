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

void companyScript(TestCloud& cloud, const std::string& tenant, const std::string& script) {
  auto db = tenantDatabase(cloud.service(), tenant);
  ASSERT_TRUE(db);
  Lease conn(*db);
  ASSERT_TRUE(conn);
  char* message = nullptr;
  int rc = sqlite3_exec(conn->handle, script.c_str(), nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// What the journal adds up to, per product and unit, read straight from the database.
Balances journalSums(TestCloud& cloud, const std::string& tenant) {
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
  for (const auto& [key, shown] : listed(cloud, token)) {
    auto it = sums.find(key);
    EXPECT_EQ(shown, it == sums.end() ? 0 : it->second)
        << "product " << key.first << " unit " << key.second;
  }
}

std::int64_t shownOf(TestCloud& cloud, const std::string& token, std::int64_t product, std::int64_t unit) {
  return listed(cloud, token)[{product, unit}];
}

struct StockTest : ::testing::Test {
  TestCloud cloud{withProvisioning()};
  std::string token = cloud.login("admin", kDemoPassword);
  std::string tenant = cloud.demo().tenantSchema;
};

TEST_F(StockTest, SalesWriteTheirExitsIntoTheJournalTheListAddsUp) {
  companySql(cloud, tenant,
             "INSERT INTO produtos (id, tipo_cadastro, codigo, nome, preco_centavos) "
             "VALUES (60, 'SERVICO', 'SRV', 'Instalação', 5000)");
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

  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), before - 3000);
  EXPECT_EQ(shownOf(cloud, token, kCheese, 1), 8500 - 250 - 10000);
  EXPECT_EQ(shownOf(cloud, token, kSugar, 2), 60000);  // the other unit's warehouse is untouched
  EXPECT_EQ(shownOf(cloud, token, 60, 1), 0);
  expectListAgreesWithJournal(cloud, tenant, token);

  std::int64_t vendaId = sale.body["venda_id"];
  auto db = tenantDatabase(cloud.service(), tenant);
  Lease conn(*db);
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::string>> rows;
  run(*conn, "SELECT produto_id, quantidade_mil, tipo, origem FROM estoque_movimentos WHERE origem_id = ? "
             "AND origem = 'VENDA' ORDER BY id",
      {vendaId}, [&](const Row& r) { rows.emplace_back(r.integer(0), r.integer(1), r.text(2), r.text(3)); });
  using T = std::tuple<std::int64_t, std::int64_t, std::string, std::string>;
  EXPECT_EQ(rows, (std::vector<T>{{kSugar, -3000, "SAIDA", "VENDA"}, {kCheese, -250, "SAIDA", "VENDA"}}));
  EXPECT_EQ(journalSums(cloud, tenant).count({60, 1}), 0u);  // a service never moves stock
}

TEST_F(StockTest, AWriteToTheBalanceIsAWriteToTheJournal) {
  companyScript(cloud, tenant,
                "UPDATE estoque_saldos SET quantidade_mil = 1500 WHERE produto_id = 2 AND deposito_id = 1;"
                "DELETE FROM estoque_saldos WHERE produto_id = 3 AND deposito_id = 2;"
                "INSERT INTO estoque_saldos VALUES (4, 1, 31000);");
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 1500);
  EXPECT_EQ(shownOf(cloud, token, 3, 2), 0);
  EXPECT_EQ(shownOf(cloud, token, 4, 1), 31000);
  expectListAgreesWithJournal(cloud, tenant, token);
}

// A company whose balances were stored on their own, before the journal carried them: the
// stored figures (also where they had drifted from the journal) are what it keeps showing.
TEST_F(StockTest, AnExistingCompanysStoredStockIsCarriedOverAsOpeningMovements) {
  companyScript(cloud, tenant, R"sql(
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
  cloud.restart();
  token = cloud.login("admin", kDemoPassword);

  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 7500);
  EXPECT_EQ(shownOf(cloud, token, 3, 2), 0);
  EXPECT_EQ(shownOf(cloud, token, 5, 2), 49000);
  EXPECT_EQ(shownOf(cloud, token, 1, 1), 40000);  // stored balance without any movement
  EXPECT_EQ(shownOf(cloud, token, 7, 1), 200000);  // untouched ones keep their figure
  expectListAgreesWithJournal(cloud, tenant, token);

  auto db = tenantDatabase(cloud.service(), tenant);
  Lease conn(*db);
  std::int64_t odd = -1;
  run(*conn,
      "SELECT COUNT(*) FROM estoque_movimentos WHERE origem <> 'SALDO INICIAL' "
      "OR tipo <> CASE WHEN quantidade_mil < 0 THEN 'SAIDA' ELSE 'ENTRADA' END",
      {}, [&](const Row& r) { odd = r.integer(0); });
  EXPECT_EQ(odd, 0);

  // Sales after the carry-over go on from the carried balance.
  openCash(cloud, token, 1, 1, 100);
  ASSERT_EQ(cloud.call("POST", "/vendas", saleBody(), token).status, 201);
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 5500);
  expectListAgreesWithJournal(cloud, tenant, token);
}

// ---- manual entries and exits, and the journal ---------------------------------------------

json adjustment(json overrides = json::object()) {
  json body = {{"unidade_id", 1}, {"deposito_id", 1}, {"produto_id", kSugar},
               {"quantidade", 1}, {"tipo", "ENTRADA"}, {"observacao", "Ajuste manual de estoque"}};
  for (auto& [k, v] : overrides.items()) body[k] = v;
  return body;
}

TEST_F(StockTest, ManualEntriesAndExitsMoveTheBalanceAndShowInTheJournal) {
  openCash(cloud, token, 1, 1, 100);
  ASSERT_EQ(cloud.call("POST", "/vendas", saleBody(), token).status, 201);  // 60 - 2
  Answer in = cloud.call("POST", "/estoque/ajuste", adjustment({{"quantidade", 5.5}, {"observacao", "  Chegada  "}}), token);
  ASSERT_EQ(in.status, 201) << in.raw;
  EXPECT_EQ(in.body["saldo"], 63.5);
  // An exit of the whole balance is allowed; the balance reaches zero, not below.
  Answer out = cloud.call("POST", "/estoque/ajuste", adjustment({{"quantidade", 63.5}, {"tipo", "SAIDA"}}), token);
  ASSERT_EQ(out.status, 201) << out.raw;
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 0);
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

  EXPECT_EQ(journal("&tipo=SAIDA&origem=AJUSTE%20MANUAL").size(), 1u);
  EXPECT_EQ(journal("&origem=VENDA").size(), 1u);
  EXPECT_EQ(journal("&deposito_id=1&tipo=ENTRADA&busca=ACU1K").size(), 2u);
  EXPECT_EQ(journal("&data_fim=2000-01-01").size(), 0u);
  EXPECT_EQ(journal("").size(), 12u + 3u);  // unit 2's warehouse is not in unit 1's journal
  Answer origins = cloud.call("GET", "/estoque-v28/origens?unidade_id=1", std::nullopt, token);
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
  Balances before = journalSums(cloud, tenant);
  for (const Case& c : cases) {
    Answer a = cloud.call("POST", "/estoque/ajuste", adjustment(c.overrides), token);
    EXPECT_EQ(a.status, c.status) << c.overrides.dump() << " " << a.raw;
    EXPECT_EQ(a.detail().rfind(c.detail, 0), 0u) << c.overrides.dump() << " " << a.raw;
  }
  EXPECT_EQ(journalSums(cloud, tenant), before);
  EXPECT_EQ(cloud.call("GET", "/estoque?unidade_id=1&deposito_id=1&produto_id=60", std::nullopt, token).body,
            json::parse(R"([{"id":60,"quantidade":0}])"));
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1&tipo=OUTRO", std::nullopt, token).status, 422);
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1&data_ini=2026-02-30", std::nullopt, token).status, 422);
}

TEST_F(StockTest, AdjustingAndReadingTheJournalNeedTheirPermissionAndTheUnit) {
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
  EXPECT_EQ(cloud.call("POST", "/estoque/ajuste", adjustment(), branch).status, 403);  // unit 1 is not theirs
  Answer own = cloud.call("POST", "/estoque/ajuste", adjustment({{"unidade_id", 2}, {"deposito_id", 2}}), branch);
  EXPECT_EQ(own.status, 201) << own.raw;
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1", std::nullopt, viewer).status, 200);
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1", std::nullopt, branch).status, 403);
  EXPECT_EQ(cloud.call("GET", "/estoque-v28/movimentos?unidade_id=1", std::nullopt, "").status, 401);
  EXPECT_EQ(shownOf(cloud, co.admin, kSugar, 2), 61000);
  expectListAgreesWithJournal(cloud, co.schema, co.admin);
}

// Two exits arriving together that the balance covers only one at a time: one is recorded, the
// other refused; and an exit sent again under the same chave is recorded once.
TEST_F(StockTest, RacingExitsNeverTakeTheBalanceBelowZeroAndARepeatIsRecordedOnce) {
  ASSERT_EQ(cloud.call("POST", "/estoque/ajuste", adjustment({{"tipo", "SAIDA"}, {"quantidade", 50}}), token).status, 201);
  std::barrier start(2);
  int statuses[2] = {0, 0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i)
    senders.emplace_back([&, i] {
      start.arrive_and_wait();
      statuses[i] = cloud.call("POST", "/estoque/ajuste", adjustment({{"tipo", "SAIDA"}, {"quantidade", 6}}), token).status;
    });
  for (auto& t : senders) t.join();
  std::vector<int> got(statuses, statuses + 2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{201, 409}));
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 4000);

  json once = adjustment({{"chave", "ajuste-repetido-1"}, {"quantidade", 2.5}});
  Answer first = cloud.call("POST", "/estoque/ajuste", once, token);
  Answer again = cloud.call("POST", "/estoque/ajuste", once, token);
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(again.status, 201) << again.raw;
  EXPECT_EQ(again.body["id"], first.body["id"]);
  EXPECT_EQ(shownOf(cloud, token, kSugar, 1), 6500);
  expectListAgreesWithJournal(cloud, tenant, token);
}

}  // namespace
}  // namespace lumora::cloud::test
