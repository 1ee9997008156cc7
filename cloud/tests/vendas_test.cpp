// Sales over real HTTP: recorded once per operation identifier (also when two arrive at once),
// into the shift they name, with stock taken from the chosen warehouse and totals in cents;
// refused with a Portuguese detail and nothing changed otherwise.
#include <barrier>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// Members initialise in declaration order, so cloud must stay above token and tenant, which both
// read it. Each test therefore starts from its own provisioned cloud, logged in as the demo admin.
struct SalesTest : ::testing::Test {
  TestCloud cloud{withProvisioning()};
  std::string token = cloud.login("admin", kDemoPassword);
  std::string tenant = cloud.demo().tenantSchema;

  // Every sale goes through the public POST /vendas route with the admin token, so the assertions
  // see the same status and body a client would.
  Answer sell(const json& body) { return cloud.call("POST", "/vendas", body, token); }
  // Only the parsed body is returned; the status of the history call is not checked here.
  json history(std::int64_t unit = 1) {
    return cloud.call("GET", "/caixas/historico?unidade_id=" + std::to_string(unit), std::nullopt, token).body;
  }
  // Finds a shift by id in unit 1's cash history, or yields JSON null when no row carries that id.
  json sessionRow(std::int64_t id) {
    for (const auto& row : history())
      if (row["id"] == id) return row;
    return nullptr;
  }
  // Counts rows directly in the tenant's vendas table rather than through the API, so a duplicate
  // recorded behind an accepted replay would still be counted. The result stays -1 if the query
  // produces no row.
  std::int64_t salesCount() {
    std::int64_t n = -1;
    auto db = tenantDatabase(cloud.service(), tenant);
    Lease conn(*db);
    run(*conn, "SELECT COUNT(*) FROM vendas", {}, [&](const Row& r) { n = r.integer(0); });
    return n;
  }
};

TEST_F(SalesTest, TakesStockFromTheChosenWarehouseAndAnswersTotalsInCents) {
  openCash(cloud, token, 1, 1, 100);
  double sugar1 = stockOf(cloud, token, 1, kSugar), sugar2 = stockOf(cloud, token, 2, kSugar);
  double cheese1 = stockOf(cloud, token, 1, kCheese);
  // 3 × 5.49 = 16.47 and 0.5 kg × 42.90 = 21.45: 37.92, less 1.00 of discount.
  Answer a = sell(saleBody({{"desconto", 1},
                            {"valor_recebido", 50},
                            {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 3}, {"preco", 5.49}},
                                                   {{"produto_id", kCheese}, {"quantidade", 0.5}, {"preco", 42.9}}})}}));
  ASSERT_EQ(a.status, 201) << a.raw;
  EXPECT_GT(a.body["venda_id"].get<std::int64_t>(), 0);
  EXPECT_DOUBLE_EQ(a.body["subtotal"].get<double>(), 37.92);
  EXPECT_DOUBLE_EQ(a.body["total"].get<double>(), 36.92);
  // The change is the amount received less the total: 50 − 36.92 = 13.08.
  EXPECT_DOUBLE_EQ(a.body["troco"].get<double>(), 13.08);
  // Stock moves only in unit 1's warehouse, by 3 units of sugar and half a kilo of cheese, while
  // warehouse 2 keeps its sugar.
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kSugar), sugar1 - 3);
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kCheese), cheese1 - 0.5);
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 2, kSugar), sugar2);

  // The same sale from the other unit's warehouse leaves unit 1 alone.
  openCash(cloud, token, 2, 2, 0);
  // The default body with unit, warehouse and terminal switched to 2. The assertions below expect
  // it to take 2 units of sugar from warehouse 2 only.
  ASSERT_EQ(sell(saleBody({{"unidade_id", 2}, {"deposito_id", 2}, {"caixa_terminal_id", 2}})).status, 201);
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 2, kSugar), sugar2 - 2);
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kSugar), sugar1 - 3);
}

TEST_F(SalesTest, SumsThirdsOfAUnitWithoutLosingCents) {
  openCash(cloud, token, 1, 1, 0);
  // 0.333 × 0.10 is 3.33 cents; three such lines are 9.99 cents: ten once summed, not the nine
  // that rounding each line would give.
  json itens = json::array();
  // Three different products, each 0.333 at 0.10, so that no line can merge with another.
  for (std::int64_t p : {1, 3, 4}) itens.push_back({{"produto_id", p}, {"quantidade", 0.333}, {"preco", 0.1}});
  // Receiving 0.09 by PIX is refused, because the summed total rounds to 0.10, one cent more.
  // Receiving 0.10 exactly is accepted and leaves no change.
  Answer short_ = sell(saleBody({{"forma_pagamento", "PIX"}, {"valor_recebido", 0.09}, {"itens", itens}}));
  EXPECT_EQ(short_.status, 422) << short_.raw;
  Answer a = sell(saleBody({{"forma_pagamento", "PIX"}, {"valor_recebido", 0.1}, {"itens", itens}}));
  ASSERT_EQ(a.status, 201) << a.raw;
  EXPECT_DOUBLE_EQ(a.body["total"].get<double>(), 0.1);
  EXPECT_DOUBLE_EQ(a.body["troco"].get<double>(), 0);
}

TEST_F(SalesTest, ARepeatedIdentifierGetsTheRecordedSaleAndTakesStockOnce) {
  openCash(cloud, token, 1, 1, 0);
  double before = stockOf(cloud, token, 1, kSugar);
  // The body is reused as it is, so both posts carry the same operation identifier and identical
  // data.
  json body = saleBody();
  Answer first = sell(body);
  ASSERT_EQ(first.status, 201) << first.raw;
  Answer again = sell(body);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body["venda_id"], first.body["venda_id"]);
  // The replay answers with the very bytes of the first reply, not just the same sale id.
  EXPECT_EQ(again.raw, first.raw);
  EXPECT_EQ(salesCount(), 1);
  // Only the first post took stock: one sale of 2 units.
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kSugar), before - 2);

  json changed = body;
  // The identifier is kept but the quantity changes, so the post is refused as a reuse of the
  // identifier, and still only one sale exists.
  changed["itens"][0]["quantidade"] = 3;
  Answer other = sell(changed);
  EXPECT_EQ(other.status, 422);
  EXPECT_EQ(other.detail(), "Identificador de operação já utilizado com outros dados.");
  EXPECT_EQ(salesCount(), 1);
}

TEST_F(SalesTest, TwoIdenticalSalesAtOnceAreRecordedOnce) {
  openCash(cloud, token, 1, 1, 0);
  double before = stockOf(cloud, token, 1, kSugar);
  for (int round = 0; round < 5; ++round) {
    // A fresh body is built each round. The final count of five expects each round's identifier to
    // differ from the others.
    json body = saleBody();
    constexpr int kSenders = 4;
    // The barrier holds all four senders until the last one arrives. The posts then reach the
    // server together and race on the same identifier.
    std::barrier start(kSenders);
    // Sized up front so that each thread writes only its own slot and the vector never reallocates
    // while the threads run.
    std::vector<Answer> answers(kSenders);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
      senders.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = sell(body);
      });
    for (auto& t : senders) t.join();
    // Every sender must get 201 and the same venda_id. The losers of the race are answered with
    // the sale the winner recorded, not with an error.
    for (const Answer& a : answers) {
      EXPECT_EQ(a.status, 201) << a.raw;
      EXPECT_EQ(a.body["venda_id"], answers[0].body["venda_id"]);
    }
  }
  // Five rounds, each recorded once, make five sales and 5 × 2 = 10 units of sugar.
  EXPECT_EQ(salesCount(), 5);
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kSugar), before - 10);
}

TEST_F(SalesTest, GoesIntoTheShiftItNamesNotTheOneOpenAtDelivery) {
  std::int64_t morning = openCash(cloud, token, 1, 1, 50);
  // The morning shift is checked and closed while a sale made in it waits on a computer.
  Answer check = cloud.call("POST", "/caixa/conferir",
                            json{{"caixa_id", morning}, {"valor_fechamento", 50}, {"pix_conferido", 0},
                                 {"cartao_conferido", 0}, {"observacao", ""}},
                            token);
  ASSERT_EQ(check.status, 200) << check.raw;
  // Closing takes the version returned by the check together with an explicit confirmation.
  Answer close = cloud.call("POST", "/caixa/fechar",
                            json{{"caixa_id", morning}, {"valor_fechamento", 50}, {"pix_conferido", 0},
                                 {"cartao_conferido", 0}, {"observacao", ""},
                                 {"conferencia_versao", check.body["versao"]}, {"conferencia_confirmada", true}},
                            token);
  ASSERT_EQ(close.status, 200) << close.raw;
  std::int64_t afternoon = openCash(cloud, token, 1, 1, 20);

  // offline_caixa_id names the closed morning shift, and the sale lands there even though the
  // afternoon shift is the one open now.
  Answer late = sell(saleBody({{"offline_caixa_id", morning}, {"forma_pagamento", "PIX"}, {"valor_recebido", 10.98}}));
  ASSERT_EQ(late.status, 201) << late.raw;
  EXPECT_EQ(late.body["caixa_id"], morning);
  // Without offline_caixa_id the sale goes to the shift open at delivery. The 20 received less the
  // 10.98 total leaves 9.02 of change.
  Answer now = sell(saleBody({{"valor_recebido", 20}}));
  ASSERT_EQ(now.status, 201) << now.raw;
  EXPECT_EQ(now.body["caixa_id"], afternoon);
  EXPECT_DOUBLE_EQ(now.body["troco"].get<double>(), 9.02);

  // The late PIX sale adds 10.98 to the morning shift's PIX and sales totals. The afternoon's cash
  // column holds the 10.98 total, not the 20 handed over, and no PIX.
  EXPECT_DOUBLE_EQ(sessionRow(morning)["pix"].get<double>(), 10.98);
  EXPECT_DOUBLE_EQ(sessionRow(morning)["total_vendas"].get<double>(), 10.98);
  EXPECT_DOUBLE_EQ(sessionRow(afternoon)["dinheiro"].get<double>(), 10.98);
  EXPECT_DOUBLE_EQ(sessionRow(afternoon)["pix"].get<double>(), 0);
}

TEST_F(SalesTest, RefusalsCarryADetailAndRecordNothing) {
  openCash(cloud, token, 1, 1, 0);
  // A shift on unit 2's terminal, used below as a shift that does not belong to terminal 1.
  std::int64_t otherTerminalSession = openCash(cloud, token, 2, 2, 0);
  companySql(cloud, tenant, "INSERT INTO clientes (id, nome) VALUES (7, 'Maria')");
  // Credit 40 has 500 cents left. Credit 41 was issued for 500 but has none left, so it counts as
  // already used. No credit 42 is inserted.
  companySql(cloud, tenant, "INSERT INTO creditos_troca (id, cliente_id, unidade_id, valor_centavos, saldo_centavos) VALUES (40, 7, 1, 500, 500)");
  companySql(cloud, tenant, "INSERT INTO creditos_troca (id, cliente_id, unidade_id, valor_centavos, saldo_centavos) VALUES (41, 7, 1, 500, 0)");
  double before = stockOf(cloud, token, 1, kSugar);
  json item = {{"produto_id", kSugar}, {"quantidade", 2}, {"preco", 5.49}};
  // Builds an items array of one line: the 2 × 5.49 sugar item with the given fields replaced.
  auto withItem = [&](json changes) {
    json it = item;
    for (auto& [k, v] : changes.items()) it[k] = v;
    return json{{"itens", json::array({it})}};
  };
  // Each case lists keys to overwrite in the default body and the exact detail expected. Worked
  // examples: a discount of 10.99 exceeds the 10.98 subtotal, and 10.97 received falls short of
  // it. A quantity of 0.3333 has a fourth decimal, and 5.491 is a fraction of a cent. A credit use
  // of 6 exceeds credit 40's 5.00 balance. Credit 40 without client 7 does not match that client
  // and unit.
  struct Case {
    json changes;
    const char* detail;
  } cases[] = {
      {{{"client_operation_id", nullptr}}, "Informe o identificador da venda (client_operation_id)."},
      {{{"unidade_id", nullptr}}, "Informe a unidade."},
      {{{"deposito_id", 2}}, "O depósito informado não pertence a esta unidade."},
      {{{"caixa_terminal_id", 2}}, "O caixa informado não pertence a esta unidade."},
      {{{"caixa_terminal_id", "um"}}, "Informe o caixa da venda."},
      {{{"forma_pagamento", "CHEQUE"}}, "Forma de pagamento inválida: use DINHEIRO, PIX, CARTAO ou PRAZO."},
      {{{"itens", json::array()}}, "Inclua ao menos um produto na venda."},
      {withItem({{"quantidade", 0}}), "Revise as quantidades e os preços dos produtos."},
      {withItem({{"quantidade", 0.3333}}), "Revise as quantidades e os preços dos produtos."},
      {withItem({{"quantidade", "2"}}), "Revise as quantidades e os preços dos produtos."},
      {withItem({{"preco", -1}}), "Revise as quantidades e os preços dos produtos."},
      {withItem({{"preco", 5.491}}), "Revise as quantidades e os preços dos produtos."},
      {withItem({{"produto_id", 999}}), "Produto não encontrado: #999."},
      {{{"desconto", 10.99}}, "O desconto não pode ser maior que o subtotal da venda."},
      {{{"desconto", -1}}, "Desconto inválido."},
      {{{"valor_recebido", 10.97}}, "Valor recebido menor que o total ou inválido."},
      {{{"forma_pagamento", "CARTAO"}, {"valor_recebido", 0}}, "Valor recebido menor que o total ou inválido."},
      {{{"forma_pagamento", "PRAZO"}}, "Identifique o cliente antes de registrar uma venda a prazo."},
      {{{"cliente_id", 99}}, "Cliente não encontrado."},
      {{{"vendedor_id", 99}}, "Vendedor não encontrado."},
      {{{"offline_caixa_id", otherTerminalSession}}, "O turno de caixa informado não pertence a este caixa."},
      {{{"offline_caixa_id", 999}}, "O turno de caixa informado não pertence a este caixa."},
      {{{"credito_valor", 1}}, "Informe o crédito de troca utilizado."},
      {{{"credito_id", 40}, {"credito_valor", 1}}, "Este crédito não pertence ao cliente e à unidade selecionados."},
      {{{"cliente_id", 7}, {"credito_id", 40}, {"credito_valor", 6}}, "Saldo do crédito de troca insuficiente."},
      {{{"cliente_id", 7}, {"credito_id", 41}, {"credito_valor", 1}}, "Este crédito já foi utilizado."},
      {{{"cliente_id", 7}, {"credito_id", 42}, {"credito_valor", 1}}, "Crédito de troca não encontrado."},
  };
  for (const Case& c : cases) {
    json body = saleBody();
    // Assigning a null override stores a JSON null under the key rather than removing it.
    for (auto& [k, v] : c.changes.items()) body[k] = v;
    Answer a = sell(body);
    EXPECT_EQ(a.status, 422) << c.changes.dump() << " → " << a.raw;
    EXPECT_EQ(a.detail(), c.detail) << c.changes.dump();
    // A refused identifier stays free: the corrected sale goes through under it.
    if (body["client_operation_id"].is_string()) {
      json fixed = saleBody({{"client_operation_id", body["client_operation_id"]}});
      EXPECT_EQ(sell(fixed).status, 201) << c.changes.dump();
    }
  }
  // A body that is not a JSON object is refused as malformed with 400, apart from the 422
  // validation refusals.
  EXPECT_EQ(sell(json::array({1})).status, 400);
  std::int64_t recorded = salesCount();
  // Every sale recorded in this test is one of the corrected retries, each taking 2 units of
  // sugar. Stock must therefore drop by exactly 2 per recorded sale, and a refused case that had
  // taken stock would break the equality.
  EXPECT_DOUBLE_EQ(stockOf(cloud, token, 1, kSugar), before - 2.0 * static_cast<double>(recorded));
}

TEST_F(SalesTest, AClosedTerminalRefusesSalesWithoutAShift) {
  // No shift is opened in this test, so terminal 1 has none open.
  Answer a = sell(saleBody());
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.detail(), "O caixa está fechado. Abra o caixa antes de registrar vendas.");
  EXPECT_EQ(salesCount(), 0);
}

TEST_F(SalesTest, ExchangeCreditPaysPartOfTheSaleAndIsSpentOnce) {
  openCash(cloud, token, 1, 1, 0);
  companySql(cloud, tenant, "INSERT INTO clientes (id, nome) VALUES (7, 'Maria')");
  // A balance of 5000 cents, which the API reads back as 50.
  companySql(cloud, tenant, "INSERT INTO creditos_troca (id, cliente_id, unidade_id, valor_centavos, saldo_centavos, criado_em) VALUES (40, 7, 1, 5000, 5000, '2025-03-01T10:00:00-03:00')");
  Answer credit = cloud.call("GET", "/loja/creditos/40", std::nullopt, token);
  ASSERT_EQ(credit.status, 200) << credit.raw;
  EXPECT_EQ(credit.body["cliente_id"], 7);
  EXPECT_EQ(credit.body["unidade_id"], 1);
  EXPECT_DOUBLE_EQ(credit.body["saldo"].get<double>(), 50);

  // 10.98 of sugar, 4 of it paid with the credit, the rest in cash.
  Answer a = sell(saleBody({{"cliente_id", 7}, {"credito_id", 40}, {"credito_valor", 4}, {"valor_recebido", 10}}));
  ASSERT_EQ(a.status, 201) << a.raw;
  EXPECT_DOUBLE_EQ(a.body["total"].get<double>(), 10.98);
  // The 4 of credit plus 10 in cash against a 10.98 total gives 14 − 10.98 = 3.02 of change. The
  // credit's balance falls from 50 to 46.
  EXPECT_DOUBLE_EQ(a.body["troco"].get<double>(), 3.02);
  EXPECT_DOUBLE_EQ(cloud.call("GET", "/loja/creditos/40", std::nullopt, token).body["saldo"].get<double>(), 46);

  Answer resumo = cloud.call("GET", "/caixa/resumo?unidade_id=1&caixa_terminal_id=1", std::nullopt, token);
  // The cash summary counts 6.98 of cash, which is the 10.98 total less the 4 paid by credit, and
  // lists the credit on its own.
  EXPECT_DOUBLE_EQ(resumo.body["formas"]["DINHEIRO"].get<double>(), 6.98);
  EXPECT_DOUBLE_EQ(resumo.body["creditos_utilizados"].get<double>(), 4);
  // Credit 41 is not inserted in this test, so it reads as not found.
  EXPECT_EQ(cloud.call("GET", "/loja/creditos/41", std::nullopt, token).status, 404);
}

TEST_F(SalesTest, TheDocumentShowsWhatWasSold) {
  openCash(cloud, token, 1, 1, 0);
  // Markup in the client's name must come back exactly as stored, neither escaped nor stripped.
  companySql(cloud, tenant, "INSERT INTO clientes (id, nome) VALUES (7, 'Maria <b>')");
  companySql(cloud, tenant, "INSERT INTO vendedores (id, nome, unidade_id) VALUES (3, 'João', 1)");
  // A term sale with 0.98 off the default 10.98 leaves a total of 10, and the header reports 10 as
  // received.
  Answer a = sell(saleBody({{"cliente_id", 7}, {"vendedor_id", 3}, {"forma_pagamento", "PRAZO"}, {"desconto", 0.98}}));
  ASSERT_EQ(a.status, 201) << a.raw;
  Answer doc = cloud.call("GET", "/vendas/" + std::to_string(a.body["venda_id"].get<std::int64_t>()), std::nullopt, token);
  ASSERT_EQ(doc.status, 200) << doc.raw;
  const json& h = doc.body["cabecalho"];
  EXPECT_EQ(h["cliente"], "Maria <b>");
  EXPECT_EQ(h["vendedor"], "João");
  EXPECT_EQ(h["unidade"], "Loja Matriz");
  EXPECT_EQ(h["deposito"], "Estoque Matriz");
  EXPECT_EQ(h["origem"], "PDV");
  EXPECT_EQ(h["forma_pagamento"], "PRAZO");
  EXPECT_EQ(h["status"], "FINALIZADA");
  EXPECT_DOUBLE_EQ(h["subtotal"].get<double>(), 10.98);
  EXPECT_DOUBLE_EQ(h["desconto"].get<double>(), 0.98);
  EXPECT_DOUBLE_EQ(h["total"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(h["valor_recebido"].get<double>(), 10);
  // The sale time carries whole seconds and a fixed -03:00 offset.
  EXPECT_TRUE(std::regex_match(h["vendido_em"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}-03:00)")));
  ASSERT_EQ(doc.body["itens"].size(), 1u);
  EXPECT_EQ(doc.body["itens"][0]["codigo"], "ACU1K");
  EXPECT_EQ(doc.body["itens"][0]["produto"], "Açúcar Cristal 1 kg");
  EXPECT_EQ(doc.body["itens"][0]["quantidade"], 2);
  EXPECT_DOUBLE_EQ(doc.body["itens"][0]["preco_unitario"].get<double>(), 5.49);
  EXPECT_DOUBLE_EQ(doc.body["itens"][0]["total"].get<double>(), 10.98);
  // An unknown numeric id and a non-numeric id both answer 404.
  EXPECT_EQ(cloud.call("GET", "/vendas/999", std::nullopt, token).status, 404);
  EXPECT_EQ(cloud.call("GET", "/vendas/abc", std::nullopt, token).status, 404);
}

TEST_F(SalesTest, SellersNeedTheirRightAndTheirUnit) {
  // Provisions a second company. It has a cashier bound to unit 2 with only pdv_vender, and a
  // stock clerk with only produtos_ver.
  json company = cloud.provision(
      {{"senha_admin", "senha-admin-123"},
       {"usuarios", json::array({
                        {{"usuario", "caixa-filial"}, {"senha", "senha-caixa-1"}, {"perfil", "CAIXA"},
                         {"unidade_id", 2}, {"permissoes", json::array({"pdv_vender"})}},
                        {{"usuario", "estoquista"}, {"senha", "senha-estoque-1"}, {"perfil", "ESTOQUISTA"},
                         {"permissoes", json::array({"produtos_ver"})}},
                    })}});
  std::string admin = cloud.login(company["usuario_admin"], "senha-admin-123");
  std::string cashier = cloud.login("caixa-filial", "senha-caixa-1");
  std::string stock = cloud.login("estoquista", "senha-estoque-1");
  openCash(cloud, admin, 1, 1, 0);
  openCash(cloud, admin, 2, 2, 0);

  Answer mine = cloud.call("GET", "/produtos?unidade_id=2", std::nullopt, cashier);
  EXPECT_EQ(mine.status, 200);
  // The cashier sees their own unit's catalogue of 12 products but is refused unit 1's.
  EXPECT_EQ(mine.body.size(), 12u);
  Answer other = cloud.call("GET", "/produtos?unidade_id=1", std::nullopt, cashier);
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.detail(), "Você não tem acesso a esta unidade.");
  // The default body targets unit 1, so the cashier of unit 2 is refused on unit access.
  Answer elsewhere = cloud.call("POST", "/vendas", saleBody(), cashier);
  EXPECT_EQ(elsewhere.status, 403);
  EXPECT_EQ(elsewhere.detail(), "Você não tem acesso a esta unidade.");
  // The stock clerk lacks the selling right and is refused on permission, not on unit.
  Answer denied = cloud.call("POST", "/vendas", saleBody(), stock);
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.detail(), "Você não tem permissão para esta operação.");
  // The selling right alone does not open the cash summary, even for the cashier's own terminal.
  EXPECT_EQ(cloud.call("GET", "/caixa/resumo?unidade_id=2&caixa_terminal_id=2", std::nullopt, cashier).status, 403);

  Answer sold = cloud.call("POST", "/vendas", saleBody({{"unidade_id", 2}, {"deposito_id", 2}, {"caixa_terminal_id", 2}}), cashier);
  ASSERT_EQ(sold.status, 201) << sold.raw;
  std::string path = "/vendas/" + std::to_string(sold.body["venda_id"].get<std::int64_t>());
  EXPECT_EQ(cloud.call("GET", path, std::nullopt, cashier).status, 200);
  // produtos_ver alone does not open a sale document.
  EXPECT_EQ(cloud.call("GET", path, std::nullopt, stock).status, 403);
  // Another company's sale of the same number does not exist for the demo company.
  EXPECT_EQ(cloud.call("GET", path, std::nullopt, token).status, 404);
  // The other company's sale is not in the demo tenant's table.
  EXPECT_EQ(salesCount(), 0);
}

TEST_F(SalesTest, CatalogueSearchIgnoresCaseAndAccentsAndMatchesCodes) {
  // Returns product names in the order the API lists them, and checks that each search answers
  // 200.
  auto search = [&](const std::string& text) {
    Answer a = cloud.call("GET", "/produtos?unidade_id=1&busca=" + text, std::nullopt, token);
    EXPECT_EQ(a.status, 200) << a.raw;
    std::vector<std::string> names;
    for (const auto& p : a.body) names.push_back(p["nome"]);
    return names;
  };
  EXPECT_EQ(search("acucar"), std::vector<std::string>{"Açúcar Cristal 1 kg"});
  // A percent-encoded query finds the same product as the plain one.
  EXPECT_EQ(search("A%C3%87%C3%9ACAR"), std::vector<std::string>{"Açúcar Cristal 1 kg"});
  // A barcode and a product code each find their single product, and text that matches nothing
  // gives an empty list.
  EXPECT_EQ(search("7896005800019"), std::vector<std::string>{"Café Torrado e Moído 500 g"});
  EXPECT_EQ(search("qmi-kg"), std::vector<std::string>{"Queijo Minas Frescal (kg)"});
  EXPECT_EQ(search("nada-disso"), std::vector<std::string>{});
  // An empty search applies no filter and returns all 12 products.
  EXPECT_EQ(search("").size(), 12u);
  Answer all = cloud.call("GET", "/produtos?unidade_id=1", std::nullopt, token);
  for (const char* field : {"id", "codigo", "codigo_barras", "gtin_ean", "nome", "preco", "imagem_path", "estoque_nuvem"})
    EXPECT_TRUE(all.body[0].contains(field)) << field;
  // Without unidade_id the list is refused with 422.
  EXPECT_EQ(cloud.call("GET", "/produtos", std::nullopt, token).status, 422);
}

TEST_F(SalesTest, TheProductListIsValidJsonWhateverTheNamesHold) {
  // Quotes, a backslash, a control character, and bytes that are not UTF-8 (written by another
  // program): the list still parses, with U+FFFD where the bad bytes were.
  companySql(cloud, tenant,
             "INSERT INTO produtos (id, codigo, nome, preco_centavos) VALUES "
             "(50, 'Q\"1', CAST(X'22615C0162FFC3A7' AS TEXT), 1234), (51, '', 'Ação', 1005)");
  companySql(cloud, tenant, "INSERT INTO estoque_saldos VALUES (50, 1, 1500), (51, 1, 2000)");
  Answer all = cloud.call("GET", "/produtos?unidade_id=1", std::nullopt, token);
  ASSERT_EQ(all.status, 200);
  ASSERT_TRUE(all.body.is_array()) << all.raw.substr(0, 200);
  json odd, accented;
  for (const auto& p : all.body) {
    if (p["id"] == 50) odd = p;
    if (p["id"] == 51) accented = p;
  }
  // The quote in the code survives JSON escaping. In the name, the quotes, backslash and control
  // character come back intact, and only the invalid byte becomes U+FFFD, with the valid bytes
  // around it kept.
  EXPECT_EQ(odd["codigo"], "Q\"1");
  EXPECT_EQ(odd["nome"], std::string("\"a\\\x01") + "b\xEF\xBF\xBD\xC3\xA7");
  // Prices are stored in cents and stock in thousandths. So 1234 reads as 12.34, 1500 as 1.5, and
  // 2000 as 2, which compares equal to the integer.
  EXPECT_DOUBLE_EQ(odd["preco"].get<double>(), 12.34);
  EXPECT_DOUBLE_EQ(odd["estoque_nuvem"].get<double>(), 1.5);
  EXPECT_EQ(accented["nome"], "Ação");
  EXPECT_DOUBLE_EQ(accented["preco"].get<double>(), 10.05);
  EXPECT_EQ(accented["estoque_nuvem"], 2);
}

}  // namespace
}  // namespace lumora::cloud::test
