// The overview dashboard's sales reads over real HTTP: completed sales per São Paulo day of the
// service's clock, the unit's best sellers, each under its unit and permission; and the test-only
// fault file that makes one route fail for real.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// Each test gets its own temporary folder with a clock file and a fault file. Both paths are
// declared before cloud, because cloud is initialised by calling options(), which reads them.
struct DashboardTest : ::testing::Test {
  std::string folder = makeTempDir();
  std::string clockFile = folder + "/relogio";
  std::string faultFile = folder + "/falhas";
  TestCloud cloud{options()};
  std::string token = cloud.login("admin", kDemoPassword);
  std::string tenant = cloud.demo().tenantSchema;

  // A member function called while cloud is being initialised; it may only use members declared
  // above cloud.
  CloudOptions options() {
    CloudOptions o = withProvisioning();
    o.clockFile = clockFile;
    o.faultFile = faultFile;
    return o;
  }
  ~DashboardTest() override { removeTree(folder); }

  // Written to a side file and renamed over the real one, so the service never reads a partly
  // written time.
  void setClock(const std::string& iso) {
    std::ofstream(clockFile + ".tmp") << iso << "\n";
    std::filesystem::rename(clockFile + ".tmp", clockFile);
  }
  Answer get(const std::string& path, const std::string& as = "") { return cloud.call("GET", path, std::nullopt, as.empty() ? token : as); }
  // Posts a counter sale built by saleBody with the given top-level overrides and returns its id,
  // or 0 after a reported failure.
  std::int64_t sell(json overrides) {
    Answer a = cloud.call("POST", "/vendas", saleBody(std::move(overrides)), token);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body.value("venda_id", std::int64_t{0});
  }
  json item(std::int64_t product, double qty, double price) {
    return {{"produto_id", product}, {"quantidade", qty}, {"preco", price}};
  }
};

TEST_F(DashboardTest, DailySeriesCountsCompletedSalesOfTheShopDay) {
  // Opens the cash register of terminal 1 in unit 1 and of terminal 2 in unit 2, so sales in both
  // units are accepted.
  openCash(cloud, token, 1, 1, 0);
  openCash(cloud, token, 2, 2, 0);
  // 4 March, then 5 March at 22:30 in São Paulo, already 6 March in UTC.
  setClock("2026-03-04T09:00:00-03:00");
  sell({{"itens", json::array({item(kSugar, 2, 5.49)})}});
  setClock("2026-03-05T22:30:00-03:00");
  sell({{"itens", json::array({item(kSugar, 1, 5.49)})}});
  std::int64_t cancelled = sell({{"itens", json::array({item(kSugar, 1, 100)})}, {"valor_recebido", 100}});
  sell({{"itens", json::array({item(kCheese, 0.5, 42.9)})}});
  // Another unit's sale and a cancelled one are not this unit's completed sales.
  sell({{"unidade_id", 2}, {"deposito_id", 2}, {"caixa_terminal_id", 2}});
  companySql(cloud, tenant, "UPDATE vendas SET status = 'CANCELADA' WHERE id = ?", {cancelled});
  // A sale of 2 March lies outside a three-day period ending on 5 March... and inside four.
  setClock("2026-03-02T12:00:00-03:00");
  sell({{"itens", json::array({item(kSugar, 1, 1)})}, {"valor_recebido", 1}});
  setClock("2026-03-05T22:30:00-03:00");

  // The expected figures: 4 March has 2 × 5.49 = 10.98. 5 March has 5.49 + 21.45 = 26.94 across
  // two sales, leaving out the cancelled 100. The "ate" date is the São Paulo date although UTC
  // has already reached the 6th.
  Answer a = get("/negocios/dashboard-diario?unidade_id=1&dias=3");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["linhas"], json::parse(R"([{"dia":"2026-03-04","total":10.98,"qtd":1},
                                              {"dia":"2026-03-05","total":26.94,"qtd":2}])"));
  EXPECT_EQ(a.body["ate"], "2026-03-05");
  // Four days reach back to 2 March and give three rows, because 3 March had no sales and gets no
  // row at all.
  EXPECT_EQ(get("/negocios/dashboard-diario?unidade_id=1&dias=4").body["linhas"].size(), 3u);
  EXPECT_EQ(get("/negocios/dashboard-diario?unidade_id=1&dias=1").body["linhas"],
            json::parse(R"([{"dia":"2026-03-05","total":26.94,"qtd":2}])"));
  EXPECT_EQ(get("/negocios/dashboard-diario?unidade_id=2&dias=3").body["linhas"],
            json::parse(R"([{"dia":"2026-03-05","total":10.98,"qtd":1}])"));

  // Zero, above 400, negative, non-numeric and fractional values of dias all get the same 422
  // reason.
  for (const char* bad : {"0", "401", "-3", "sete", "2.5"}) {
    Answer r = get(std::string("/negocios/dashboard-diario?unidade_id=1&dias=") + bad);
    EXPECT_EQ(r.status, 422) << bad;
    EXPECT_EQ(r.detail(), "Informe dias entre 1 e 400.");
  }
}

TEST_F(DashboardTest, TopProductsRankTheUnitsCompletedSalesByQuantity) {
  openCash(cloud, token, 1, 1, 0);
  openCash(cloud, token, 2, 2, 0);
  // Unit 1 quantities: product 3 with 5, sugar with 2 + 1 = 3, product 1 with 1, cheese with 0.25.
  // The cancelled 50 of product 1 and unit 2's 90 of product 4 stay out.
  sell({{"itens", json::array({item(kSugar, 2, 5.49), item(1, 1, 1), item(kCheese, 0.25, 40)})}, {"valor_recebido", 100}});
  sell({{"itens", json::array({item(kSugar, 1, 5.49), item(3, 5, 1)})}, {"valor_recebido", 100}});
  std::int64_t cancelled = sell({{"itens", json::array({item(1, 50, 1)})}, {"valor_recebido", 100}});
  companySql(cloud, tenant, "UPDATE vendas SET status = 'CANCELADA' WHERE id = ?", {cancelled});
  sell({{"unidade_id", 2}, {"deposito_id", 2}, {"caixa_terminal_id", 2},
        {"itens", json::array({item(4, 90, 1)})}, {"valor_recebido", 100}});

  Answer a = get("/dashboard/top-produtos?unidade_id=1&limite=3");
  ASSERT_EQ(a.status, 200) << a.raw;
  ASSERT_EQ(a.body.size(), 3u) << a.raw;
  std::vector<std::pair<std::int64_t, double>> got;
  for (const auto& r : a.body) got.emplace_back(r["produto_id"].get<std::int64_t>(), r["qtd"].get<double>());
  // Ranked by quantity sold, highest first, and cut to limite = 3; without a limit all four
  // products appear.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, double>>{{3, 5}, {kSugar, 3}, {1, 1}}));
  EXPECT_EQ(a.body[1]["nome"], "Açúcar Cristal 1 kg");
  EXPECT_EQ(get("/dashboard/top-produtos?unidade_id=1").body.size(), 4u);
  // The running totals follow a sale finalised again, moved to another unit, and cancelled.
  auto firstOf = [&](int unit) {
    json top = get("/dashboard/top-produtos?unidade_id=" + std::to_string(unit) + "&limite=1").body;
    return top.empty() ? json(nullptr) : json::array({top[0]["produto_id"], top[0]["qtd"]});
  };
  // Changed only through SQL on the sales table, yet every read below reflects the change.
  // Restoring the cancelled sale puts product 1 on top with 1 + 50 = 51.
  companySql(cloud, tenant, "UPDATE vendas SET status = 'FINALIZADA' WHERE id = ?", {cancelled});
  EXPECT_EQ(firstOf(1), json::array({1, 51}));
  // Moved to unit 2, the sale leaves unit 1 as before. In unit 2 its 50 of product 1 stay behind
  // product 4's 90.
  companySql(cloud, tenant, "UPDATE vendas SET unidade_id = 2 WHERE id = ?", {cancelled});
  EXPECT_EQ(firstOf(1), json::array({3, 5}));
  EXPECT_EQ(firstOf(2), json::array({4, 90}));
  // With every unit 2 sale cancelled, unit 2 has no ranking at all, and unit 1 is untouched.
  companySql(cloud, tenant, "UPDATE vendas SET status = 'CANCELADA' WHERE unidade_id = 2");
  EXPECT_EQ(firstOf(2), nullptr);
  EXPECT_EQ(firstOf(1), json::array({3, 5}));
  // 51 is above the largest limit accepted.
  EXPECT_EQ(get("/dashboard/top-produtos?unidade_id=1&limite=51").status, 422);
}

TEST_F(DashboardTest, SalesReadsNeedTheSalesRightAndTheUnit) {
  Provisioned co = provisionCompany(
      cloud, "adm-painel",
      json::array({userRequest("sem-vendas", json::array({"dashboard", "financeiro_ver"}), {{"unidade_id", 1}}),
                   userRequest("loja-um", json::array({"vendas_ver"}), {{"unidade_id", 1}})}));
  std::string none = cloud.login("sem-vendas", "senha-sem-vendas"), one = cloud.login("loja-um", "senha-loja-um");
  for (const std::string path : {"/negocios/dashboard-diario?unidade_id=1&dias=8", "/dashboard/top-produtos?unidade_id=1&limite=5"}) {
    Answer refused = cloud.call("GET", path, std::nullopt, none);
    EXPECT_EQ(refused.status, 403) << path;
    EXPECT_EQ(refused.detail(), "Você não tem permissão para esta operação.");
    EXPECT_EQ(cloud.call("GET", path, std::nullopt, one).status, 200) << path;
    std::string other = path;
    // 12 is the length of "unidade_id=1", which is replaced by the unit 2 parameter.
    other.replace(other.find("unidade_id=1"), 12, "unidade_id=2");
    Answer elsewhere = cloud.call("GET", other, std::nullopt, one);
    EXPECT_EQ(elsewhere.status, 403) << other;
    EXPECT_EQ(elsewhere.detail(), "Você não tem acesso a esta unidade.");
    // Without any query string, so no unidade_id, the reads answer 422 rather than 403.
    EXPECT_EQ(cloud.call("GET", path.substr(0, path.find('?')), std::nullopt, one).status, 422) << path;
  }
  // No token at all is 401.
  EXPECT_EQ(cloud.call("GET", "/negocios/dashboard-diario?unidade_id=1", std::nullopt).status, 401);
}

TEST_F(DashboardTest, TheFaultFileFailsExactlyTheRequestsItNames) {
  auto status = [&](const std::string& path) { return get(path).status; };
  // Two lines, one ending in CRLF and one in LF. Each is a method and a path, matched without the
  // query string; POST /vendas is named but never called here.
  std::ofstream(faultFile) << "GET /financeiro-v28/resumo\r\nPOST /vendas\n";
  EXPECT_EQ(status("/financeiro-v28/resumo?unidade_id=1&tipo=RECEITA"), 500);
  // The forced failure is a 500 with the service's generic detail.
  EXPECT_EQ(get("/financeiro-v28/resumo?unidade_id=1&tipo=RECEITA").detail(), "Erro interno do serviço.");
  // Routes the file does not name keep answering normally.
  EXPECT_EQ(status("/estoque-v28/critico?unidade_id=1"), 200);
  EXPECT_EQ(status("/financeiro-v28/contas?unidade_id=1&tipo=RECEITA"), 200);
  // Emptying the file ends the failure with no restart, so the service reads it again on later
  // requests.
  std::ofstream(faultFile, std::ios::trunc) << "";
  EXPECT_EQ(status("/financeiro-v28/resumo?unidade_id=1&tipo=RECEITA"), 200);
}

}  // namespace
}  // namespace lumora::cloud::test
