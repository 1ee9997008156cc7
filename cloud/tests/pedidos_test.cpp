// Sales orders over real HTTP: figures in whole cents worked out by the service; finalising
// records the sale as the counter does, once, whatever arrives twice or at the same time; a
// finalised or cancelled order stays as it is; reopening gives stock and cash back.
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// No clock file here; each test gets a fresh provisioned cloud, so ids start at 1 in every test.
struct OrdersTest : ::testing::Test {
  TestCloud cloud{withProvisioning()};
  std::string token = cloud.login("admin", kDemoPassword);
  std::string tenant = cloud.demo().tenantSchema;

  // Default order: sugar 3 × 9.99 = 29.97 less 3.00, and cheese 0.5 × 42.90 = 21.45. The subtotal
  // 51.42 is taken before item discounts and the total 48.42 after them. Overrides replace
  // top-level members whole.
  static json orderBody(json overrides = json::object()) {
    json body = {{"unidade_id", 1},
                 {"cliente_id", nullptr},
                 {"vendedor_id", nullptr},
                 {"forma_pagamento", "DINHEIRO"},
                 {"desconto", 0},
                 {"observacao", ""},
                 {"observacao_interna", ""},
                 {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 3}, {"preco", 9.99}, {"desconto", 3.0}},
                                        {{"produto_id", kCheese}, {"quantidade", 0.5}, {"preco", 42.9}, {"desconto", 0}}})}};
    for (auto& [k, v] : overrides.items()) body[k] = v;
    return body;
  }
  // Reports a failed creation and goes on with id 0.
  std::int64_t create(json overrides = json::object()) {
    Answer a = cloud.call("POST", "/pedidos-venda", orderBody(std::move(overrides)), token);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body.value("id", std::int64_t{0});
  }
  json read(std::int64_t id) {
    Answer a = cloud.call("GET", "/pedidos-venda/" + std::to_string(id), std::nullopt, token);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  }
  // An empty who means the fixture's admin token.
  Answer finalise(std::int64_t id, json body, const std::string& who = "") {
    return cloud.call("POST", "/pedidos-venda/" + std::to_string(id) + "/finalizar", body, who.empty() ? token : who);
  }
  // Runs any single-value query in the tenant database and returns the first column of the last
  // row, or -1 if there is none. It is also used for sums and for a single amount.
  std::int64_t count(const std::string& sql, std::initializer_list<SqlValue> values = {}) {
    std::int64_t n = -1;
    auto db = tenantDatabase(cloud.service(), tenant);
    Lease conn(*db);
    run(*conn, sql, values, [&](const Row& r) { n = r.integer(0); });
    return n;
  }
  // The cash summary of one unit's terminal, by default unit 1 and terminal 1; the tests read its
  // per-payment-form figures.
  json cashSummary(std::int64_t unit = 1, std::int64_t terminal = 1) {
    return cloud
        .call("GET", "/caixa/resumo?unidade_id=" + std::to_string(unit) + "&caixa_terminal_id=" + std::to_string(terminal),
              std::nullopt, token)
        .body;
  }
};

TEST_F(OrdersTest, WorksOutItsFiguresInWholeCents) {
  struct Case {
    const char* what;
    json overrides;
    double subtotal, total;
    std::vector<double> lines;
  };
  // 3 × 9.99 = 29.97 less 3.00; 0.5 × 42.90 = 21.45.
  std::vector<Case> cases = {
      {"item discounts and a general one", {{"desconto", 1.5}}, 51.42, 46.92, {26.97, 21.45}},
      {"an empty general discount is none", {{"desconto", ""}}, 51.42, 48.42, {26.97, 21.45}},
      {"a general discount above the subtotal gives zero", {{"desconto", 80}}, 51.42, 0, {26.97, 21.45}},
      {"a third of a unit rounds the line once",
       {{"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 0.333}, {"preco", 10}, {"desconto", 0}},
                               {{"produto_id", kSugar}, {"quantidade", 0.333}, {"preco", 10.01}, {"desconto", 0}}})}},
       6.66, 6.66, {3.33, 3.33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json order = read(create(c.overrides));
    EXPECT_EQ(order["cabecalho"]["status"], "ABERTO");
    EXPECT_DOUBLE_EQ(order["cabecalho"]["subtotal"].get<double>(), c.subtotal);
    EXPECT_DOUBLE_EQ(order["cabecalho"]["total"].get<double>(), c.total);
    ASSERT_EQ(order["itens"].size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_DOUBLE_EQ(order["itens"][i]["total"].get<double>(), c.lines[i]);
  }
  // Order 1 is the first case's order in this fresh cloud; it has no customer, so the name is
  // empty.
  json first = read(1);
  EXPECT_EQ(first["cabecalho"]["cliente"], "");
  EXPECT_EQ(first["itens"][0]["produto"], "Açúcar Cristal 1 kg");
  EXPECT_DOUBLE_EQ(first["itens"][0]["desconto"].get<double>(), 3.0);
  EXPECT_DOUBLE_EQ(first["itens"][0]["preco_unitario"].get<double>(), 9.99);
}

TEST_F(OrdersTest, RefusesBadOrdersWithAReasonAndKeepsNothing) {
  struct Case {
    const char* what;
    json overrides;
    int status;
    std::string detail;
  };
  std::vector<Case> cases = {
      {"no items", {{"itens", json::array()}}, 422, "Adicione pelo menos um produto."},
      {"item discount above its line",
       {{"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 1}, {"preco", 5}, {"desconto", 5.01}}})}},
       422, "O desconto de um item não pode ser maior que o valor do item."},
      {"a third decimal of price",
       {{"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 1}, {"preco", 5.001}, {"desconto", 0}}})}},
       422, "Revise as quantidades, os preços e os descontos dos produtos."},
      {"zero quantity",
       {{"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 0}, {"preco", 5}, {"desconto", 0}}})}},
       422, "Revise as quantidades, os preços e os descontos dos produtos."},
      {"unknown product",
       {{"itens", json::array({{{"produto_id", 9999}, {"quantidade", 1}, {"preco", 5}, {"desconto", 0}}})}},
       422, "Produto não encontrado: #9999."},
      {"unknown customer", {{"cliente_id", 777}}, 422, "Cliente não encontrado."},
      {"unknown payment form", {{"forma_pagamento", "CHEQUE"}}, 422,
       "Forma de pagamento inválida: use DINHEIRO, PIX, CARTAO ou PRAZO."},
      {"unknown unit", {{"unidade_id", 99}}, 404, "Unidade não encontrada."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = cloud.call("POST", "/pedidos-venda", orderBody(c.overrides), token);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.detail(), c.detail);
  }
  // None of the refused orders left a header or an item row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pedidos_venda"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pedido_venda_itens"), 0);
}

TEST_F(OrdersTest, FinalisingRecordsOneSaleInTheCashRegisterAndTakesStockOnce) {
  openCash(cloud, token, 1, 1, 100);
  std::int64_t pedido = create({{"desconto", 1.5}});  // total 46.92
  // Stock is read before finalising, so the checks below measure exactly what one finalisation
  // took.
  double sugar = stockOf(cloud, token, 1, kSugar), cheese = stockOf(cloud, token, 1, kCheese);

  Answer a = finalise(pedido, {{"deposito_id", 1}, {"caixa_terminal_id", 1}, {"valor_recebido", 50}});
  ASSERT_EQ(a.status, 200) << a.raw;
  std::int64_t venda = a.body["venda_id"].get<std::int64_t>();
  // Change: 50 received less 46.92 = 3.08.
  EXPECT_DOUBLE_EQ(a.body["troco"].get<double>(), 3.08);

  // A second press, with or without a key, records nothing more.
  for (json again : {json{{"deposito_id", 1}, {"caixa_terminal_id", 1}, {"valor_recebido", 50}},
                     json{{"deposito_id", 1}, {"caixa_terminal_id", 1}, {"valor_recebido", 50}, {"chave", "k1"}}}) {
    Answer b = finalise(pedido, again);
    EXPECT_EQ(b.status, 409) << b.raw;
    EXPECT_EQ(b.detail(), "O pedido #" + std::to_string(pedido) + " já está FINALIZADO.");
  }
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kSugar), sugar - 3);
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kCheese), cheese - 0.5);
  // One stock movement for each of the two lines, both linked to the single sale.
  EXPECT_EQ(count("SELECT COUNT(*) FROM estoque_movimentos WHERE origem = 'VENDA' AND origem_id = ?", {venda}), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vendas"), 1);

  json order = read(pedido)["cabecalho"];
  EXPECT_EQ(order["status"], "FINALIZADO");
  EXPECT_EQ(order["venda_id"], venda);
  json sale = cloud.call("GET", "/vendas/" + std::to_string(venda), std::nullopt, token).body["cabecalho"];
  EXPECT_EQ(sale["origem"], "PEDIDO");
  EXPECT_DOUBLE_EQ(sale["total"].get<double>(), 46.92);
  EXPECT_DOUBLE_EQ(sale["subtotal"].get<double>(), 51.42);
  json cash = cashSummary();
  EXPECT_DOUBLE_EQ(cash["formas"]["DINHEIRO"].get<double>(), 46.92);
  // 100 opening cash plus 46.92 received in cash.
  EXPECT_DOUBLE_EQ(cash["dinheiro_esperado"].get<double>(), 146.92);

  // Finalised: neither edited nor cancelled.
  Answer put = cloud.call("PUT", "/pedidos-venda/" + std::to_string(pedido), orderBody(), token);
  EXPECT_EQ(put.status, 409);
  EXPECT_EQ(put.detail(), "O pedido #" + std::to_string(pedido) + " está FINALIZADO e não pode ser alterado.");
  EXPECT_EQ(cloud.call("POST", "/pedidos-venda/" + std::to_string(pedido) + "/cancelar", json::object(), token).status, 409);
}

TEST_F(OrdersTest, ConcurrentFinalisesRecordOneSale) {
  openCash(cloud, token, 1, 1, 0);
  std::int64_t pedido = create();
  double sugar = stockOf(cloud, token, 1, kSugar);
  constexpr int kCallers = 6;
  std::barrier start(kCallers);
  std::vector<int> statuses(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      // Half of them the same retried key, half without one: either way one sale.
      json body = {{"deposito_id", 1}, {"caixa_terminal_id", 1}, {"valor_recebido", 0}};
      // Odd-numbered callers share a key and even-numbered ones send none.
      if (i % 2) body["chave"] = "finalizar-" + std::to_string(pedido);
      start.arrive_and_wait();
      statuses[i] = finalise(pedido, body).status;
    });
  for (auto& t : callers) t.join();
  int ok = 0;
  for (int s : statuses) {
    EXPECT_TRUE(s == 200 || s == 409) << s;
    ok += s == 200;
  }
  EXPECT_GE(ok, 1);
  // 200 goes to the one caller that finalised plus, at most, the three keyed callers that may get
  // its stored answer. Everyone else gets 409.
  EXPECT_LE(ok, 1 + kCallers / 2);  // the keyed repeats may get the stored answer
  EXPECT_EQ(count("SELECT COUNT(*) FROM vendas"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM estoque_movimentos WHERE origem = 'VENDA'"), 2);
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kSugar), sugar - 3);
  // No general discount in the default body, so the one sale recorded is 48.42 in cash.
  EXPECT_DOUBLE_EQ(cashSummary()["formas"]["DINHEIRO"].get<double>(), 48.42);
}

TEST_F(OrdersTest, PaymentFormDecidesWhetherATerminalIsNeeded) {
  companySql(cloud, tenant, "INSERT INTO clientes (id, nome) VALUES (50, 'Cliente do pedido')");
  // PIX without a terminal is refused before anything is recorded.
  std::int64_t pix = create({{"forma_pagamento", "PIX"}});
  // No cash register was opened in this test, so terminal 1 is closed for the second try below.
  Answer a = finalise(pix, {{"deposito_id", 1}, {"caixa_terminal_id", nullptr}, {"valor_recebido", 0}});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.detail(), "Para DINHEIRO, PIX e CARTÃO o terminal é obrigatório.");
  // A closed terminal refuses like the counter.
  a = finalise(pix, {{"deposito_id", 1}, {"caixa_terminal_id", 1}, {"valor_recebido", 0}});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.detail(), "O caixa está fechado. Abra o caixa antes de registrar vendas.");
  // Neither refusal changed the order or moved stock.
  EXPECT_EQ(read(pix)["cabecalho"]["status"], "ABERTO");
  EXPECT_EQ(count("SELECT COUNT(*) FROM estoque_movimentos WHERE origem = 'VENDA'"), 0);

  // On terms without a terminal: a sale outside every cash register and the customer's receivable.
  std::int64_t prazo = create({{"forma_pagamento", "PRAZO"}, {"cliente_id", 50}});
  // An empty valor_recebido is accepted for an order on terms.
  a = finalise(prazo, {{"deposito_id", 1}, {"caixa_terminal_id", nullptr}, {"valor_recebido", ""}});
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_TRUE(a.body["caixa_id"].is_null());
  std::int64_t venda = a.body["venda_id"].get<std::int64_t>();
  // The sale has no cash session, and its total is 4842 cents, which is 48.42.
  EXPECT_EQ(count("SELECT total_centavos FROM vendas WHERE id = ? AND caixa_sessao_id IS NULL", {venda}), 4842);
  // The customer's receivable adds up to the same 4842 cents.
  EXPECT_EQ(count("SELECT SUM(valor_centavos) FROM financeiro_contas WHERE venda_id = ? AND cliente_id = 50", {venda}),
            4842);
  // A warehouse of another unit is refused.
  std::int64_t other = create({{"forma_pagamento", "PRAZO"}, {"cliente_id", 50}});
  // Warehouse 2 belongs to unit 2 while the order is unit 1's.
  a = finalise(other, {{"deposito_id", 2}, {"caixa_terminal_id", nullptr}});
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.detail(), "O depósito informado não pertence a esta unidade.");
}

TEST_F(OrdersTest, ReopeningGivesStockCashAndReceivableBackAndAllowsTheEdit) {
  companySql(cloud, tenant, "INSERT INTO clientes (id, nome) VALUES (50, 'Cliente do pedido')");
  openCash(cloud, token, 1, 1, 0);
  double sugar = stockOf(cloud, token, 1, kSugar);
  std::int64_t pedido = create({{"forma_pagamento", "PIX"}});
  Answer a = finalise(pedido, {{"deposito_id", 1}, {"caixa_terminal_id", 1}});
  ASSERT_EQ(a.status, 200) << a.raw;
  std::int64_t venda = a.body["venda_id"].get<std::int64_t>();
  // PIX without valor_recebido is accepted, and the summary shows the 48.42 under PIX.
  EXPECT_DOUBLE_EQ(cashSummary()["formas"]["PIX"].get<double>(), 48.42);

  std::string path = "/pedidos-venda/" + std::to_string(pedido);
  // Reopening cancels the sale, returns its stock and removes it from the cash summary.
  ASSERT_EQ(cloud.call("POST", path + "/reabrir", std::nullopt, token).status, 200);
  EXPECT_EQ(read(pedido)["cabecalho"]["status"], "ABERTO");
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kSugar), sugar);
  EXPECT_DOUBLE_EQ(cashSummary()["formas"]["PIX"].get<double>(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vendas WHERE id = ? AND status = 'CANCELADA'", {venda}), 1);

  // Now the administrator replaces it; the figures are worked out again.
  Answer put = cloud.call("PUT", path,
                          orderBody({{"cliente_id", 50},
                                     {"forma_pagamento", "PRAZO"},
                                     {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 2}, {"preco", 5}, {"desconto", 1}}})}}),
                          token);
  ASSERT_EQ(put.status, 200) << put.raw;
  json order = read(pedido);
  // The replaced order is worked out again: 2 × 5 less 1 = 9.
  EXPECT_DOUBLE_EQ(order["cabecalho"]["total"].get<double>(), 9);
  EXPECT_EQ(order["cabecalho"]["cliente"], "Cliente do pedido");
  ASSERT_EQ(order["itens"].size(), 1u);

  // Finalised on terms, then reopened: the receivable is cancelled with the sale.
  a = finalise(pedido, {{"deposito_id", 1}, {"caixa_terminal_id", nullptr}});
  ASSERT_EQ(a.status, 200) << a.raw;
  std::int64_t venda2 = a.body["venda_id"].get<std::int64_t>();
  ASSERT_EQ(cloud.call("POST", path + "/reabrir", std::nullopt, token).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM financeiro_contas WHERE venda_id = ? AND status <> 'CANCELADO'", {venda2}), 0);

  // Cancelled: not edited, not finalised, not reopened.
  ASSERT_EQ(cloud.call("POST", path + "/cancelar", json::object(), token).status, 200);
  EXPECT_EQ(cloud.call("PUT", path, orderBody(), token).status, 409);
  EXPECT_EQ(finalise(pedido, {{"deposito_id", 1}, {"caixa_terminal_id", 1}}).status, 409);
  EXPECT_EQ(cloud.call("POST", path + "/reabrir", std::nullopt, token).status, 409);
}

TEST_F(OrdersTest, ReopeningIsRefusedOnceTheCashSessionClosedOrAnNfeWasAuthorised) {
  std::int64_t caixa = openCash(cloud, token, 1, 1, 0);
  std::int64_t pedido = create({{"forma_pagamento", "PIX"}});
  ASSERT_EQ(finalise(pedido, {{"deposito_id", 1}, {"caixa_terminal_id", 1}}).status, 200);
  // The session is closed through SQL, and reopening is then refused with the closed-register
  // reason.
  companySql(cloud, tenant, "UPDATE caixa_sessoes SET status = 'FECHADO' WHERE id = ?", {caixa});
  std::string path = "/pedidos-venda/" + std::to_string(pedido);
  Answer a = cloud.call("POST", path + "/reabrir", std::nullopt, token);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "O caixa em que o pedido foi recebido já foi fechado. O pedido não pode ser reaberto.");
  // With both the closed session and the authorised NF-e in place, the NF-e reason is the one
  // returned.
  companySql(cloud, tenant, "UPDATE pedidos_venda SET nfe_status = 'AUTORIZADA' WHERE id = ?", {pedido});
  a = cloud.call("POST", path + "/reabrir", std::nullopt, token);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.detail(), "Pedido com NF-e autorizada não pode ser alterado.");
  // Neither refused reopening changed the order.
  EXPECT_EQ(read(pedido)["cabecalho"]["status"], "FINALIZADO");
}

TEST_F(OrdersTest, OnlyTheAdministratorEditsOrReopens) {
  // A new company whose seller has only the sales read permission; that seller can still create
  // orders.
  Provisioned company = provisionCompany(cloud, "admin-ped1", json::array({userRequest("vend-ped1", {"vendas_ver"})}));
  std::string admin = cloud.login("admin-ped1", "senha-admin-ped1");
  std::string seller = cloud.login("vend-ped1", "senha-vend-ped1");
  Answer made = cloud.call("POST", "/pedidos-venda", orderBody(), seller);
  ASSERT_EQ(made.status, 201) << made.raw;
  std::string path = "/pedidos-venda/" + std::to_string(made.body["id"].get<std::int64_t>());
  // Even on an order that is still open, the seller gets 403 for both editing and reopening.
  for (auto [method, suffix] : {std::pair{"PUT", ""}, std::pair{"POST", "/reabrir"}}) {
    Answer a = cloud.call(method, path + suffix, orderBody(), seller);
    EXPECT_EQ(a.status, 403) << method << suffix;
    EXPECT_EQ(a.detail(), "Somente o administrador da conta pode editar pedidos fechados.");
  }
  // The company's admin may edit, and the seller reads the new discount back.
  EXPECT_EQ(cloud.call("PUT", path, orderBody({{"desconto", 2}}), admin).status, 200);
  EXPECT_EQ(cloud.call("GET", path, std::nullopt, seller).body["cabecalho"]["desconto"], 2);
}

TEST_F(OrdersTest, TheSameKeyCreatesOneOrder) {
  // The same body with the same key posted twice gives one id and one row.
  json body = orderBody({{"chave", "pedido-1"}});
  Answer a = cloud.call("POST", "/pedidos-venda", body, token);
  Answer b = cloud.call("POST", "/pedidos-venda", body, token);
  ASSERT_EQ(a.status, 201);
  EXPECT_EQ(b.status, 201);
  EXPECT_EQ(a.body["id"], b.body["id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pedidos_venda"), 1);
}

TEST_F(OrdersTest, SalesCentreListsSalesAndOrdersAndSearches) {
  companySql(cloud, tenant, "INSERT INTO clientes (id, nome) VALUES (50, 'José Ávila')");
  openCash(cloud, token, 1, 1, 0);
  ASSERT_EQ(cloud.call("POST", "/vendas", saleBody(), token).status, 201);  // sale #1
  std::int64_t pedido = create({{"cliente_id", 50}});                        // order #1
  create();                                                                  // order #2
  ASSERT_EQ(cloud.call("POST", "/pedidos-venda/" + std::to_string(pedido) + "/cancelar", json::object(), token).status, 200);
  // Order 3 belongs to unit 2 and must not show up in unit 1's listing.
  create({{"unidade_id", 2}});  // another unit's order stays out

  // Rows are sorted as "TIPO#id" strings, so only the set of matches is checked and not the order
  // the service lists them in.
  auto centre = [&](const std::string& busca) {
    Answer a = cloud.call("GET", "/central-vendas?unidade_id=1&busca=" + busca, std::nullopt, token);
    EXPECT_EQ(a.status, 200) << a.raw;
    std::vector<std::string> rows;
    for (const auto& r : a.body) rows.push_back(r["tipo"].get<std::string>() + "#" + std::to_string(r["id"].get<int>()));
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  EXPECT_EQ(centre(""), (std::vector<std::string>{"PEDIDO#1", "PEDIDO#2", "VENDA#1"}));
  // The search ignores case and accents: "jose avila" finds José Ávila.
  EXPECT_EQ(centre("jose%20avila"), (std::vector<std::string>{"PEDIDO#1"}));
  // A status fragment also matches: "cancel" finds the cancelled order.
  EXPECT_EQ(centre("cancel"), (std::vector<std::string>{"PEDIDO#1"}));
  // %23 is an encoded '#', so "#2" matches order number 2 only.
  EXPECT_EQ(centre("%232"), (std::vector<std::string>{"PEDIDO#2"}));
  // "1" matches sale 1 and order 1 but not order 2 or unit 2's order 3.
  EXPECT_EQ(centre("1"), (std::vector<std::string>{"PEDIDO#1", "VENDA#1"}));
  // "consumidor" matches the sale and the order that have no customer set.
  EXPECT_EQ(centre("consumidor"), (std::vector<std::string>{"PEDIDO#2", "VENDA#1"}));

  Answer a = cloud.call("GET", "/central-vendas?unidade_id=1", std::nullopt, token);
  for (const auto& r : a.body) {
    // The cancelled order keeps its customer, payment form, 48.42 total and unit name in the
    // listing.
    if (r["tipo"] == "PEDIDO" && r["id"] == pedido) {
      EXPECT_EQ(r["cliente"], "José Ávila");
      EXPECT_EQ(r["status"], "CANCELADO");
      EXPECT_EQ(r["pagamento"], "DINHEIRO");
      EXPECT_DOUBLE_EQ(r["total"].get<double>(), 48.42);
      EXPECT_EQ(r["unidade"], "Loja Matriz");
    }
  }
}

}  // namespace
}  // namespace lumora::cloud::test
