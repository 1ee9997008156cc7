// Quotes over real HTTP: totals in whole cents worked out by the service, refusals that keep
// nothing, the unit a user works in, validity counted in São Paulo's calendar days of the
// service's clock, cancellation once, and the purchase documents answered as not found.
#include <barrier>
#include <filesystem>
#include <thread>
#include <fstream>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// Starts from the provisioning options and points the service at a file from which it takes its
// current time, so the tests decide what "now" is for validity and creation dates.
CloudOptions withClock(const std::string& file) {
  CloudOptions o = withProvisioning();
  o.clockFile = file;
  return o;
}

// Each test gets its own temporary folder holding the clock file. folder and clockFile are
// declared before cloud because cloud's initialiser reads clockFile.
struct QuotesTest : ::testing::Test {
  std::string folder = makeTempDir();
  std::string clockFile = folder + "/relogio";
  TestCloud cloud{withClock(clockFile)};
  std::string token = cloud.login("admin", kDemoPassword);
  std::string tenant = cloud.demo().tenantSchema;

  // The constructor body runs after every member has been initialised, so each test starts with
  // the service's clock at noon of 10 March in São Paulo (-03:00).
  QuotesTest() { setClock("2026-03-10T12:00:00-03:00"); }
  ~QuotesTest() override { removeTree(folder); }

  // The time is written to a side file and then renamed over the real one. std::filesystem::rename
  // replaces the target in one step, so the service never reads a half-written time.
  void setClock(const std::string& iso) {
    std::ofstream(clockFile + ".tmp") << iso << "\n";
    std::filesystem::rename(clockFile + ".tmp", clockFile);
  }

  // An empty as means the fixture's admin token; other tests pass tokens of other users.
  Answer call(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt,
              const std::string& as = "") {
    return cloud.call(method, path, body, as.empty() ? token : as);
  }

  // The default quote has one item of 2 × 5.49 = 10.98, valid until 17 March. Overrides replace
  // top-level members whole, so passing "itens" swaps the entire item list rather than merging
  // into it.
  static json quote(json overrides = json::object()) {
    json body = {{"unidade_id", 1},
                 {"cliente_id", nullptr},
                 {"vendedor_id", nullptr},
                 {"validade_ate", "2026-03-17"},
                 {"desconto", 0},
                 {"observacao", "Entrega em 5 dias"},
                 {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 2}, {"preco", 5.49}, {"desconto", 0}}})}};
    for (auto& [k, v] : overrides.items()) body[k] = v;
    return body;
  }

  // Uses EXPECT rather than ASSERT, so a failed creation is reported and the test carries on with
  // id 0.
  std::int64_t create(json overrides = json::object()) {
    Answer a = call("POST", "/orcamentos", quote(std::move(overrides)));
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body.value("id", std::int64_t{0});
  }

  // Counts rows straight in the tenant database, past HTTP. It returns -1 if the query yields no
  // row, and the table name is pasted into the SQL, so only fixed names from the tests belong
  // here.
  std::int64_t count(const std::string& table) {
    std::int64_t n = -1;
    auto db = tenantDatabase(cloud.service(), tenant);
    Lease conn(*db);
    run(*conn, "SELECT COUNT(*) FROM " + table, {}, [&](const Row& r) { n = r.integer(0); });
    return n;
  }

  // Finds the quote in the unit's list as the list route reports it, including the status worked
  // out there. It returns a null json when the id is not listed.
  json row(std::int64_t id, std::int64_t unit = 1) {
    Answer a = call("GET", "/orcamentos?unidade_id=" + std::to_string(unit));
    EXPECT_EQ(a.status, 200) << a.raw;
    for (const auto& r : a.body)
      if (r["id"] == id) return r;
    return nullptr;
  }
};

TEST_F(QuotesTest, WorksOutTotalsInCentsAndKeepsTheProductsAsQuoted) {
  // 3 × 9.99 = 29.97 and 0.333 × 42.90 = 14.2857: 44.2557, rounded once to 44.26; less 4.26.
  std::int64_t id = create({{"cliente_id", nullptr},
                            {"desconto", 4.26},
                            {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 3}, {"preco", 9.99}},
                                                   {{"produto_id", kCheese}, {"quantidade", 0.333}, {"preco", 42.9}}})}});
  ASSERT_GT(id, 0);
  // A later rename of the product does not change what was quoted.
  companySql(cloud, tenant, "UPDATE produtos SET nome = 'Outro nome' WHERE id = ?", {kSugar});

  Answer a = call("GET", "/orcamentos/" + std::to_string(id));
  ASSERT_EQ(a.status, 200) << a.raw;
  const json& h = a.body["cabecalho"];
  EXPECT_EQ(h["unidade"], "Loja Matriz");
  // A quote without a customer reports an empty name rather than null.
  EXPECT_EQ(h["cliente"], "");
  EXPECT_EQ(h["validade_ate"], "2026-03-17");
  EXPECT_EQ(h["status"], "ABERTO");
  EXPECT_EQ(h["observacao"], "Entrega em 5 dias");
  EXPECT_TRUE(h["convertido_pedido_id"].is_null());
  // The creation date comes from the clock file, noon of 10 March, not from the machine's time.
  EXPECT_EQ(h["criado_em"].get<std::string>().substr(0, 10), "2026-03-10");
  EXPECT_DOUBLE_EQ(h["subtotal"].get<double>(), 44.26);
  EXPECT_DOUBLE_EQ(h["desconto"].get<double>(), 4.26);
  EXPECT_DOUBLE_EQ(h["total"].get<double>(), 40);
  ASSERT_EQ(a.body["itens"].size(), 2u);
  const json& sugar = a.body["itens"][0];
  EXPECT_NE(sugar["produto"], "Outro nome");
  EXPECT_FALSE(sugar["codigo"].get<std::string>().empty());
  EXPECT_DOUBLE_EQ(sugar["quantidade"].get<double>(), 3);
  EXPECT_DOUBLE_EQ(sugar["preco_unitario"].get<double>(), 9.99);
  EXPECT_DOUBLE_EQ(sugar["total"].get<double>(), 29.97);
  // The second line's 14.2857 is shown rounded to 14.29.
  EXPECT_DOUBLE_EQ(a.body["itens"][1]["total"].get<double>(), 14.29);

  // The list row agrees with the detail on status, total and validity.
  json r = row(id);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["status"], "ABERTO");
  EXPECT_DOUBLE_EQ(r["total"].get<double>(), 40);
  EXPECT_TRUE(r["convertido_pedido_id"].is_null());
  EXPECT_EQ(r["validade_ate"], "2026-03-17");
}

TEST_F(QuotesTest, RefusesBadQuotesWithAReasonAndKeepsNothing) {
  // Customer 50 exists, so the "50" string case further down fails on the type of the id and not
  // on a missing customer.
  companySql(cloud, tenant, "INSERT INTO clientes (id, nome) VALUES (50, 'Cliente')");
  struct Case {
    json overrides;
    int status;
    // Cases run in order against one service; each gives the expected status and reason. Notable
    // cases: 30 February is not a date; a general discount with three decimals is refused;
    // quantities with three decimals (0.333 elsewhere) pass while 1.0001 does not; an unknown unit
    // is 404 rather than 422.
    std::string detail;
  } cases[] = {
      {{{"itens", json::array()}}, 422, "Adicione pelo menos um item."},
      {{{"itens", nullptr}}, 422, "Adicione pelo menos um item."},
      {{{"validade_ate", ""}}, 422, "Informe a validade do orçamento."},
      {{{"validade_ate", "2026-02-30"}}, 422, "Validade inválida: informe uma data no formato AAAA-MM-DD."},
      {{{"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 1}, {"preco", 1}, {"desconto", 1.01}}})}}, 422,
       "O desconto de um item não pode ser maior que o valor do item."},
      {{{"desconto", 1.234}}, 422, "Desconto inválido."},
      {{{"cliente_id", 999}}, 422, "Cliente não encontrado."},
      {{{"cliente_id", "50"}}, 422, "Cliente inválido."},
      {{{"vendedor_id", 999}}, 422, "Vendedor não encontrado."},
      {{{"itens", json::array({{{"produto_id", 9999}, {"quantidade", 1}, {"preco", 1}}})}}, 422,
       "Produto não encontrado: #9999."},
      {{{"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 0}, {"preco", 1}}})}}, 422,
       "Revise as quantidades e os preços dos itens do orçamento."},
      {{{"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 1}, {"preco", -1}}})}}, 422,
       "Revise as quantidades e os preços dos itens do orçamento."},
      {{{"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 1.0001}, {"preco", 1}}})}}, 422,
       "Revise as quantidades e os preços dos itens do orçamento."},
      {{{"unidade_id", nullptr}}, 422, "Informe a unidade."},
      {{{"unidade_id", 77}}, 404, "Unidade não encontrada."},
  };
  for (const Case& c : cases) {
    Answer a = call("POST", "/orcamentos", quote(c.overrides));
    EXPECT_EQ(a.status, c.status) << c.overrides.dump() << " " << a.raw;
    EXPECT_EQ(a.detail(), c.detail) << c.overrides.dump();
  }
  // Both tables are still empty after every refusal, so no refusal left a header or partial items
  // behind.
  EXPECT_EQ(count("orcamentos"), 0);
  EXPECT_EQ(count("orcamento_itens"), 0);
}

// The default items come to 10.98; a discount of 11 goes past that, and the total stops at zero
// instead of turning negative.
TEST_F(QuotesTest, ADiscountAboveTheSubtotalLeavesATotalOfZeroAsAnOrderWould) {
  std::int64_t id = create({{"desconto", 11}});
  json h = call("GET", "/orcamentos/" + std::to_string(id)).body["cabecalho"];
  EXPECT_DOUBLE_EQ(h["subtotal"].get<double>(), 10.98);
  EXPECT_DOUBLE_EQ(h["total"].get<double>(), 0);
}

TEST_F(QuotesTest, ConvertsOnceIntoAnOrderWithTheQuotesFigures) {
  companySql(cloud, tenant, "INSERT INTO clientes (id, nome) VALUES (50, 'Maria')");
  companySql(cloud, tenant, "INSERT INTO vendedores (id, nome, unidade_id) VALUES (7, 'Paulo', 1)");
  // Line figures: 3 × 9.99 = 29.97 less 0.97 is 29.00, and 0.333 × 42.90 rounds to 14.29.
  std::int64_t id = create({{"cliente_id", 50}, {"vendedor_id", 7}, {"desconto", 0.5}, {"observacao", "Entregar à tarde"},
                            {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 3}, {"preco", 9.99}, {"desconto", 0.97}},
                                                   {{"produto_id", kCheese}, {"quantidade", 0.333}, {"preco", 42.9}}})}});
  json quoted = call("GET", "/orcamentos/" + std::to_string(id)).body;
  std::string path = "/orcamentos/" + std::to_string(id) + "/converter-pedido";
  // Conversion needs no body.
  Answer a = call("POST", path);
  ASSERT_EQ(a.status, 201) << a.raw;
  std::int64_t pedido = a.body["id"].get<std::int64_t>();

  Answer order = call("GET", "/pedidos-venda/" + std::to_string(pedido));
  ASSERT_EQ(order.status, 200) << order.raw;
  const json& h = order.body["cabecalho"];
  EXPECT_EQ(h["status"], "ABERTO");
  EXPECT_EQ(h["cliente_id"], 50);
  EXPECT_EQ(h["vendedor_id"], 7);
  // The quote carries no payment form; the order it becomes is given DINHEIRO.
  EXPECT_EQ(h["forma_pagamento"], "DINHEIRO");
  EXPECT_EQ(h["observacao"], "Entregar à tarde");
  // Subtotal, discount and total of the order equal the quote's, and the item fields below match
  // one by one.
  for (const char* figure : {"subtotal", "desconto", "total"})
    EXPECT_DOUBLE_EQ(h[figure].get<double>(), quoted["cabecalho"][figure].get<double>()) << figure;
  EXPECT_DOUBLE_EQ(h["total"].get<double>(), 42.79);  // 44.26 less 0.97 on a line and 0.50
  ASSERT_EQ(order.body["itens"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    for (const char* field : {"produto_id", "quantidade", "preco_unitario", "desconto", "total"})
      EXPECT_EQ(order.body["itens"][i][field], quoted["itens"][i][field]) << i << " " << field;

  // The quote now reports CONVERTIDO and points to the order it became.
  json r = row(id);
  EXPECT_EQ(r["status"], "CONVERTIDO");
  EXPECT_EQ(r["convertido_pedido_id"], pedido);

  // Again, or cancelled afterwards: refused with the order's number, and still one order.
  Answer again = call("POST", path);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.detail(), "Este orçamento já foi transformado no Pedido #" + std::to_string(pedido) + ".");
  Answer cancel = call("POST", "/orcamentos/" + std::to_string(id) + "/cancelar");
  EXPECT_EQ(cancel.status, 409);
  EXPECT_EQ(cancel.detail(), "Este orçamento já foi transformado no Pedido #" + std::to_string(pedido) +
                                 ". Cancele o pedido, se for o caso.");
  // After the refused repeat and the refused cancellation there is still exactly one order.
  EXPECT_EQ(count("pedidos_venda"), 1);
}

// Four rounds, each on a fresh quote, repeat the race. Per round exactly one of the four
// simultaneous conversions gets 201 with the order the quote records, and the rest get 409, giving
// four orders in total.
TEST_F(QuotesTest, ConvertingAtTheSameMomentFromSeveralWindowsMakesOneOrder) {
  for (int round = 0; round < 4; ++round) {
    std::int64_t id = create();
    constexpr int kSenders = 4;
    std::barrier start(kSenders);
    std::vector<Answer> answers(kSenders);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
      senders.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = call("POST", "/orcamentos/" + std::to_string(id) + "/converter-pedido");
      });
    for (auto& t : senders) t.join();
    int made = 0;
    for (const Answer& a : answers) {
      if (a.status == 201) {
        ++made;
        EXPECT_EQ(a.body["id"], row(id)["convertido_pedido_id"]);
      } else {
        EXPECT_EQ(a.status, 409) << a.raw;
      }
    }
    EXPECT_EQ(made, 1);
  }
  EXPECT_EQ(count("pedidos_venda"), 4);
}

// With the clock on 10 March: one quote is cancelled, one is valid until that same day, and one
// expired on the 9th.
TEST_F(QuotesTest, ACancelledOrExpiredQuoteIsNotConverted) {
  std::int64_t cancelled = create();
  ASSERT_EQ(call("POST", "/orcamentos/" + std::to_string(cancelled) + "/cancelar").status, 200);
  std::int64_t lastDay = create({{"validade_ate", "2026-03-10"}});
  std::int64_t expired = create({{"validade_ate", "2026-03-09"}});
  struct Case {
    std::int64_t id;
    std::string detail;
  } cases[] = {
      {cancelled, "Orçamento cancelado não pode ser transformado em pedido."},
      {expired, "Orçamento vencido em 09/03/2026 não pode ser transformado em pedido. Faça um novo orçamento."},
  };
  for (const Case& c : cases) {
    Answer a = call("POST", "/orcamentos/" + std::to_string(c.id) + "/converter-pedido");
    EXPECT_EQ(a.status, 409) << a.raw;
    EXPECT_EQ(a.detail(), c.detail);
  }
  // Neither refusal created an order.
  EXPECT_EQ(count("pedidos_venda"), 0);
  // The last day of its validity still counts.
  EXPECT_EQ(call("POST", "/orcamentos/" + std::to_string(lastDay) + "/converter-pedido").status, 201);
}

// The same body with its key sent twice gives the same id and a single row.
TEST_F(QuotesTest, ARepeatedSaveWithItsKeyMakesOneQuote) {
  json body = quote({{"chave", "orc-teste-1"}});
  Answer first = call("POST", "/orcamentos", body);
  ASSERT_EQ(first.status, 201) << first.raw;
  Answer again = call("POST", "/orcamentos", body);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body["id"], first.body["id"]);
  EXPECT_EQ(count("orcamentos"), 1);
  // Without a key every save is a quote of its own.
  create();
  create();
  EXPECT_EQ(count("orcamentos"), 3);
}

// Only the clock moves and no row is touched, so the VENCIDO status is worked out when the quote
// is read and is not stored. Both the list and the detail report it.
TEST_F(QuotesTest, AnOpenQuotePastItsValidityIsToldAsExpiredFromTheNextDay) {
  std::int64_t id = create({{"validade_ate", "2026-03-10"}});
  EXPECT_EQ(row(id)["status"], "ABERTO");
  // 23:59 in São Paulo is still the last valid day, although it is the 11th in UTC.
  setClock("2026-03-10T23:59:00-03:00");
  EXPECT_EQ(row(id)["status"], "ABERTO");
  setClock("2026-03-11T00:00:00-03:00");
  EXPECT_EQ(row(id)["status"], "VENCIDO");
  EXPECT_EQ(call("GET", "/orcamentos/" + std::to_string(id)).body["cabecalho"]["status"], "VENCIDO");
}

TEST_F(QuotesTest, CancelsOnceAndAnExpiredQuoteToo) {
  // Already past its validity at the fixture's clock, and still it can be cancelled.
  std::int64_t id = create({{"validade_ate", "2026-03-01"}});
  std::string path = "/orcamentos/" + std::to_string(id) + "/cancelar";
  Answer a = call("POST", path);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(row(id)["status"], "CANCELADO");
  Answer again = call("POST", path);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.detail(), "Este orçamento já está cancelado.");
  // An unknown quote number is 404 with its own reason.
  Answer missing = call("POST", "/orcamentos/9999/cancelar");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.detail(), "Orçamento não encontrado.");
}

TEST_F(QuotesTest, AUserSeesAndTouchesOnlyTheQuotesOfTheirUnit) {
  // A second company whose seller works in unit 2 with the sales read permission and whose cashier
  // works in unit 1 with only the counter sale permission. Its admin creates the quote in unit 1.
  Provisioned co = provisionCompany(
      cloud, "adm-orc",
      json::array({userRequest("vend-orc", json::array({"vendas_ver"}), {{"unidade_id", 2}}),
                   userRequest("caixa-orc", json::array({"pdv_vender"}), {{"unidade_id", 1}})}));
  std::string admin = cloud.login("adm-orc", "senha-adm-orc");
  std::string seller = cloud.login("vend-orc", "senha-vend-orc");
  std::string cashier = cloud.login("caixa-orc", "senha-caixa-orc");
  Answer made = call("POST", "/orcamentos", quote(), admin);
  ASSERT_EQ(made.status, 201) << made.raw;
  std::string id = std::to_string(made.body["id"].get<std::int64_t>());

  // The seller is refused every read and action on a unit 1 quote, and may neither list nor create
  // in unit 1.
  EXPECT_EQ(call("GET", "/orcamentos/" + id, std::nullopt, seller).status, 403);
  EXPECT_EQ(call("POST", "/orcamentos/" + id + "/cancelar", std::nullopt, seller).status, 403);
  EXPECT_EQ(call("POST", "/orcamentos/" + id + "/converter-pedido", std::nullopt, seller).status, 403);
  EXPECT_EQ(call("GET", "/orcamentos?unidade_id=1", std::nullopt, seller).status, 403);
  EXPECT_EQ(call("POST", "/orcamentos", quote(), seller).status, 403);
  // The seller's own unit lists nothing from the admin's unit 1 quote, and creating a quote in
  // unit 2 is allowed.
  Answer own = call("GET", "/orcamentos?unidade_id=2", std::nullopt, seller);
  ASSERT_EQ(own.status, 200) << own.raw;
  EXPECT_TRUE(own.body.empty());
  EXPECT_EQ(call("POST", "/orcamentos", quote({{"unidade_id", 2}}), seller).status, 201);

  // Without the sales permission nothing of the quotes is reachable.
  EXPECT_EQ(call("GET", "/orcamentos?unidade_id=1", std::nullopt, cashier).status, 403);
  EXPECT_EQ(call("GET", "/orcamentos/" + id, std::nullopt, cashier).status, 403);
  // Another company's quote is not found, whatever its number.
  EXPECT_EQ(call("GET", "/orcamentos/" + id).status, 404);
}

TEST_F(QuotesTest, PurchaseDocumentsAreNotFoundUntilPurchasingExists) {
  // Even the non-numeric id is answered as not found rather than as a bad request.
  for (const auto& [path, detail] : {std::pair{"/compras/1", "Compra não encontrada."},
                                     std::pair{"/pedidos-compra/1", "Pedido de compra não encontrado."},
                                     std::pair{"/pedidos-compra/abc", "Pedido de compra não encontrado."}}) {
    Answer a = call("GET", path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.detail(), detail) << path;
  }
}

}  // namespace
}  // namespace lumora::cloud::test
