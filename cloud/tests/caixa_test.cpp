// The cash register over real HTTP: one open session per terminal, supplies and withdrawals,
// the check and the close that records it, the stored check and the history.
#include <barrier>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// Each test gets a fresh cloud with the demo data and an admin token. Members are built in order,
// so cloud exists before login is called.
struct CashTest : ::testing::Test {
  TestCloud cloud;
  std::string token = cloud.login("admin", kDemoPassword);

  Answer post(const std::string& path, const json& body) { return cloud.call("POST", path, body, token); }
  Answer get(const std::string& path) { return cloud.call("GET", path, std::nullopt, token); }
  Answer resumo() { return get("/caixa/resumo?unidade_id=1&caixa_terminal_id=1"); }
  // Builds the body for /caixa/conferir: counted cash, Pix and card for one session, plus an
  // optional note.
  json counted(std::int64_t caixa, double dinheiro, double pix, double cartao, const std::string& obs = "") {
    return {{"caixa_id", caixa}, {"valor_fechamento", dinheiro}, {"pix_conferido", pix},
            {"cartao_conferido", cartao}, {"observacao", obs}};
  }
  // Adds the version from the check's report and the confirmation flag; the server compares both
  // with its latest check.
  Answer close(const json& check, const json& report) {
    json body = check;
    body["conferencia_versao"] = report["versao"];
    body["conferencia_confirmada"] = true;
    return post("/caixa/fechar", body);
  }
  // Quantity is total / 0.9, so 9 sells 10 loaves and 4.5 sells 5.
  void sell(const std::string& forma, double total, double recebido) {
    // Product 7 (bread) costs 0.90; quantities give the wanted total.
    json body = saleBody({{"forma_pagamento", forma},
                          {"valor_recebido", recebido},
                          {"itens", json::array({{{"produto_id", 7}, {"quantidade", total / 0.9}, {"preco", 0.9}}})}});
    if (forma == "PRAZO") {
      // Credit sales need a customer. INSERT OR IGNORE lets later credit sales reuse customer 1
      // without failing.
      companySql(cloud, cloud.demo().tenantSchema, "INSERT OR IGNORE INTO clientes (id, nome) VALUES (1, 'Cliente')");
      body["cliente_id"] = 1;
    }
    Answer a = post("/vendas", body);
    ASSERT_EQ(a.status, 201) << a.raw;
  }
};

TEST_F(CashTest, OpensOncePerTerminalAndReportsItsStatus) {
  Answer closed = get("/caixa/status?unidade_id=1&caixa_terminal_id=1");
  ASSERT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body["status"], "FECHADO");
  EXPECT_TRUE(closed.body["caixa"].is_null());
  EXPECT_EQ(resumo().body["status"], "FECHADO");

  // Opening with 150.5 makes status ABERTO and reports the new session's id.
  std::int64_t id = openCash(cloud, token, 1, 1, 150.5);
  Answer open = get("/caixa/status?unidade_id=1&caixa_terminal_id=1");
  EXPECT_EQ(open.body["status"], "ABERTO");
  EXPECT_EQ(open.body["caixa"]["id"], id);
  Answer again = post("/caixa/abrir", {{"unidade_id", 1}, {"caixa_terminal_id", 1}, {"valor_abertura", 0}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.detail(), "Este caixa já está aberto.");

  // The other unit's terminal is its own; naming it under unit 1 is refused.
  EXPECT_EQ(get("/caixa/status?unidade_id=2&caixa_terminal_id=2").body["status"], "FECHADO");
  // Terminal 2 belongs to unit 2, so naming it under unit 1 gives 404, not a second session.
  Answer wrong = get("/caixa/status?unidade_id=1&caixa_terminal_id=2");
  EXPECT_EQ(wrong.status, 404);
  EXPECT_EQ(wrong.detail(), "Caixa não encontrado nesta unidade.");
  // A missing terminal id gives 422, as does a negative opening amount at 746.
  EXPECT_EQ(get("/caixa/status?unidade_id=1").status, 422);
  EXPECT_EQ(post("/caixa/abrir", {{"unidade_id", 1}, {"caixa_terminal_id", 2}}).status, 404);
  EXPECT_EQ(post("/caixa/abrir", {{"unidade_id", 2}, {"caixa_terminal_id", 2}, {"valor_abertura", -1}}).status, 422);
}

TEST_F(CashTest, OpeningsAtTheSameTimeOpenOneSession) {
  constexpr int kTries = 6;
  // The barrier releases all six threads together, so the open requests race.
  std::barrier start(kTries);
  std::vector<int> statuses(kTries);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTries; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      statuses[i] = post("/caixa/abrir", {{"unidade_id", 1}, {"caixa_terminal_id", 1}}).status;
    });
  for (auto& t : threads) t.join();
  // Exactly one request opens the session and the other five get 409; the history shows a single
  // row.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kTries - 1);
  EXPECT_EQ(get("/caixas/historico?unidade_id=1").body.size(), 1u);
}

TEST_F(CashTest, SummaryAddsSalesMovementsAndTheExpectedCash) {
  std::int64_t id = openCash(cloud, token, 1, 1, 100);
  // The cash sale of 9 is paid with 20, but only the total of 9 counts, not the money handed over.
  sell("DINHEIRO", 9, 20);
  sell("PIX", 4.5, 4.5);
  sell("CARTAO", 18, 18);
  sell("PRAZO", 2.7, 0);
  // The description " Troco " is stored trimmed, as checked at 789.
  ASSERT_EQ(post("/caixa/movimento", {{"caixa_id", id}, {"tipo", "SUPRIMENTO"}, {"descricao", " Troco "}, {"valor", 30}}).status, 201);
  ASSERT_EQ(post("/caixa/movimento", {{"caixa_id", id}, {"tipo", "SANGRIA"}, {"descricao", "Depósito"}, {"valor", 50.25}}).status, 201);
  Answer r = resumo();
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["status"], "ABERTO");
  EXPECT_EQ(r.body["caixa"]["id"], id);
  EXPECT_EQ(r.body["caixa"]["terminal_nome"], "Caixa 1 Matriz");
  EXPECT_DOUBLE_EQ(r.body["caixa"]["valor_abertura"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(r.body["formas"]["DINHEIRO"].get<double>(), 9);
  EXPECT_DOUBLE_EQ(r.body["formas"]["PIX"].get<double>(), 4.5);
  EXPECT_DOUBLE_EQ(r.body["formas"]["CARTAO"].get<double>(), 18);
  EXPECT_DOUBLE_EQ(r.body["formas"]["PRAZO"].get<double>(), 2.7);
  // 9 + 4.5 + 18 + 2.7 = 34.2.
  EXPECT_DOUBLE_EQ(r.body["formas"]["TOTAL"].get<double>(), 34.2);
  EXPECT_DOUBLE_EQ(r.body["suprimentos"].get<double>(), 30);
  EXPECT_DOUBLE_EQ(r.body["sangrias"].get<double>(), 50.25);
  // Expected cash is the opening plus cash sales plus supplies minus withdrawals: 100 + 9 + 30 −
  // 50.25 = 88.75. Pix, card and credit sales do not count.
  EXPECT_DOUBLE_EQ(r.body["dinheiro_esperado"].get<double>(), 100 + 9 + 30 - 50.25);
  ASSERT_EQ(r.body["movimentos"].size(), 2u);
  EXPECT_EQ(r.body["movimentos"][0]["tipo"], "SUPRIMENTO");
  EXPECT_EQ(r.body["movimentos"][0]["descricao"], "Troco");
  EXPECT_EQ(r.body["movimentos"][0]["usuario_nome"], "Administrador");

  // The refused cases are an unknown type, zero, 0.001 (refused like zero), a missing value and an
  // unknown session.
  struct Case {
    json body;
    int status;
    const char* detail;
  } refused[] = {
      {{{"caixa_id", id}, {"tipo", "RETIRADA"}, {"valor", 1}}, 422, "Tipo de movimento inválido: use SUPRIMENTO ou SANGRIA."},
      {{{"caixa_id", id}, {"tipo", "SANGRIA"}, {"valor", 0}}, 422, "Informe um valor maior que zero."},
      {{{"caixa_id", id}, {"tipo", "SANGRIA"}, {"valor", 0.001}}, 422, "Informe um valor maior que zero."},
      {{{"caixa_id", id}, {"tipo", "SANGRIA"}}, 422, "Informe um valor maior que zero."},
      {{{"caixa_id", 99}, {"tipo", "SANGRIA"}, {"valor", 1}}, 404, "Caixa não encontrado."},
  };
  for (const Case& c : refused) {
    Answer a = post("/caixa/movimento", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump();
    EXPECT_EQ(a.detail(), c.detail) << c.body.dump();
  }
  // None of the refused movements was recorded.
  EXPECT_EQ(resumo().body["movimentos"].size(), 2u);
}

TEST_F(CashTest, MatchingCountsCloseWithoutANoteAndTheCheckIsKept) {
  std::int64_t id = openCash(cloud, token, 1, 1, 100);
  // The 9 sale paid with 10 adds only 9, so expected cash is 100 + 9 = 109.
  sell("DINHEIRO", 9, 10);
  sell("PIX", 4.5, 4.5);
  json check = counted(id, 109, 4.5, 0);
  Answer report = post("/caixa/conferir", check);
  ASSERT_EQ(report.status, 200) << report.raw;
  EXPECT_FALSE(report.body["divergente"].get<bool>());
  EXPECT_DOUBLE_EQ(report.body["esperados"]["DINHEIRO"].get<double>(), 109);
  EXPECT_DOUBLE_EQ(report.body["diferencas"]["PIX"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(report.body["abertura"].get<double>(), 100);
  EXPECT_EQ(report.body["caixa_id"], id);
  // Before the close there is no stored check for the session.
  EXPECT_EQ(get("/caixa/conferencia/" + std::to_string(id)).body["conferencia"], nullptr);

  Answer closed = close(check, report.body);
  ASSERT_EQ(closed.status, 200) << closed.raw;
  const json& c = closed.body["conferencia"];
  EXPECT_EQ(c["versao"], report.body["versao"]);
  EXPECT_EQ(c["usuario_nome"], "Administrador");
  EXPECT_TRUE(c["fechado_em"].is_string());
  EXPECT_EQ(get("/caixa/status?unidade_id=1&caixa_terminal_id=1").body["status"], "FECHADO");

  Answer stored = get("/caixa/conferencia/" + std::to_string(id));
  EXPECT_EQ(stored.body["status"], "FECHADO");
  EXPECT_EQ(stored.body["conferencia"], c);
  json row = get("/caixas/historico?unidade_id=1&limite=2000").body[0];
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["status"], "FECHADO");
  EXPECT_TRUE(row["conferencia_fechamento"].get<bool>());
  EXPECT_DOUBLE_EQ(row["valor_fechamento"].get<double>(), 109);
  // 9 + 4.5 from the two sales.
  EXPECT_DOUBLE_EQ(row["total_vendas"].get<double>(), 13.5);
  EXPECT_EQ(row["usuario"], "Administrador");

  // Closed is closed: no second close, no movements, no checks.
  EXPECT_EQ(close(check, report.body).status, 409);
  // Once the session is closed, movements give 409 and checks are refused.
  EXPECT_EQ(post("/caixa/movimento", {{"caixa_id", id}, {"tipo", "SUPRIMENTO"}, {"valor", 1}}).status, 409);
  EXPECT_EQ(post("/caixa/conferir", check).detail(), "Este caixa não está aberto.");
}

TEST_F(CashTest, ADifferenceNeedsANoteOfFiveCharacters) {
  std::int64_t id = openCash(cloud, token, 1, 1, 100);
  // With no cash sale, expected cash is the opening 100 and expected Pix is 9.
  sell("PIX", 9, 9);
  // 10 short in cash, 10 over in Pix: the total difference is zero, the check is divergent.
  json check = counted(id, 90, 19, 0, "abcd");
  Answer report = post("/caixa/conferir", check);
  ASSERT_EQ(report.status, 200);
  EXPECT_TRUE(report.body["divergente"].get<bool>());
  // 90 − 100 = −10 in cash and 19 − 9 = +10 in Pix.
  EXPECT_DOUBLE_EQ(report.body["diferencas"]["DINHEIRO"].get<double>(), -10);
  EXPECT_DOUBLE_EQ(report.body["diferencas"]["PIX"].get<double>(), 10);
  Answer refused = close(check, report.body);
  EXPECT_EQ(refused.status, 422);
  // "abcd" has four characters, one short of the minimum.
  EXPECT_EQ(refused.detail(), "Informe uma observação com pelo menos 5 caracteres para explicar a diferença.");

  json better = counted(id, 90, 19, 0, "Troco dado a mais");
  Answer second = post("/caixa/conferir", better);
  // Each new check on the session raises its version by 1.
  EXPECT_EQ(second.body["versao"].get<int>(), report.body["versao"].get<int>() + 1);
  // The first check is no longer the one to close with.
  Answer stale = close(check, report.body);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.detail(), "A conferência foi refeita depois desta. Confira o caixa novamente.");
  EXPECT_EQ(close(better, second.body).status, 200);
}

TEST_F(CashTest, TheCloseMustMatchTheCheckTheOperatorSaw) {
  std::int64_t id = openCash(cloud, token, 1, 1, 0);
  json check = counted(id, 0, 0, 0);
  Answer report = post("/caixa/conferir", check);
  ASSERT_EQ(report.status, 200);

  // Closing with counts other than those of the last check is refused with 422.
  json other = counted(id, 5, 0, 0);
  Answer changed = close(other, report.body);
  EXPECT_EQ(changed.status, 422);
  EXPECT_EQ(changed.detail(), "Os valores informados diferem da conferência. Confira o caixa novamente.");

  json unconfirmed = check;
  unconfirmed["conferencia_versao"] = report.body["versao"];
  // Without the confirmation flag the close is refused and the session stays open.
  EXPECT_EQ(post("/caixa/fechar", unconfirmed).detail(), "Confirme a conferência antes de fechar o caixa.");
  EXPECT_EQ(get("/caixa/status?unidade_id=1&caixa_terminal_id=1").body["status"], "ABERTO");

  // Anything recorded in the session after the check (a sale made offline and delivered in
  // between, a supply, a withdrawal) makes that check stale: the close is refused and the
  // operator checks again, so a stored closing report always agrees with the session's records.
  struct Change {
    const char* what;
    std::function<void()> record;
    double dinheiro, pix;
  } changes[] = {
      {"a sale", [&] { sell("DINHEIRO", 9, 9); }, 9, 0},
      {"a Pix sale", [&] { sell("PIX", 4.5, 4.5); }, 9, 4.5},
      {"a supply", [&] { ASSERT_EQ(post("/caixa/movimento", {{"caixa_id", id}, {"tipo", "SUPRIMENTO"}, {"valor", 20}}).status, 201); }, 29, 4.5},
      {"a withdrawal", [&] { ASSERT_EQ(post("/caixa/movimento", {{"caixa_id", id}, {"tipo", "SANGRIA"}, {"valor", 5}}).status, 201); }, 24, 4.5},
  };
  for (const Change& change : changes) {
    change.record();
    Answer stale = close(check, report.body);
    EXPECT_EQ(stale.status, 409) << change.what << ": " << stale.raw;
    EXPECT_EQ(stale.detail(), "O caixa teve vendas ou movimentos depois da conferência. Confira o caixa novamente.")
        << change.what;
    EXPECT_EQ(get("/caixa/status?unidade_id=1&caixa_terminal_id=1").body["status"], "ABERTO") << change.what;
    // The re-check uses the new expected amounts: cash 0 + 9 = 9, then Pix 4.5, then 9 + 20 = 29,
    // then 29 − 5 = 24, so each new report has no divergence.
    check = counted(id, change.dinheiro, change.pix, 0);
    report = post("/caixa/conferir", check);
    ASSERT_EQ(report.status, 200) << report.raw;
    EXPECT_FALSE(report.body["divergente"].get<bool>()) << change.what;
  }
  Answer closed = close(check, report.body);
  ASSERT_EQ(closed.status, 200) << closed.raw;
  EXPECT_DOUBLE_EQ(closed.body["conferencia"]["esperados"]["DINHEIRO"].get<double>(), 24);
  EXPECT_DOUBLE_EQ(closed.body["conferencia"]["esperados"]["PIX"].get<double>(), 4.5);
  json row = get("/caixas/historico?unidade_id=1").body[0];
  // The history's cash column holds only cash sales (9), not the expected cash of 24.
  EXPECT_DOUBLE_EQ(row["dinheiro"].get<double>(), 9);
  EXPECT_DOUBLE_EQ(row["pix"].get<double>(), 4.5);
}

TEST_F(CashTest, CountedAmountsMustBeValid) {
  std::int64_t id = openCash(cloud, token, 1, 1, 0);
  // The bodies are missing cash, negative cash, a fraction of a cent, more than 1,000,000,000, a
  // string and null.
  json bad[] = {
      {{"caixa_id", id}, {"pix_conferido", 0}, {"cartao_conferido", 0}},
      counted(id, -1, 0, 0),
      counted(id, 0.001, 0, 0),
      counted(id, 1000000000.01, 0, 0),
      {{"caixa_id", id}, {"valor_fechamento", "10"}, {"pix_conferido", 0}, {"cartao_conferido", 0}},
      {{"caixa_id", id}, {"valor_fechamento", nullptr}, {"pix_conferido", 0}, {"cartao_conferido", 0}},
  };
  for (const json& body : bad) {
    Answer a = post("/caixa/conferir", body);
    EXPECT_EQ(a.status, 422) << body.dump();
    EXPECT_EQ(a.detail(), "Informe valores válidos nos três campos, inclusive zero.") << body.dump();
  }
  // Exactly 1,000,000,000 is accepted, so the upper bound is inclusive.
  EXPECT_EQ(post("/caixa/conferir", counted(id, 1000000000, 0, 0)).status, 200);
  // A note of 1001 characters is refused.
  EXPECT_EQ(post("/caixa/conferir", counted(id, 0, 0, 0, std::string(1001, 'x'))).status, 422);
}

TEST_F(CashTest, HistoryIsNewestFirstAndLimited) {
  for (int i = 0; i < 3; ++i) {
    std::int64_t id = openCash(cloud, token, 1, 1, i);
    json check = counted(id, i, 0, 0);
    Answer report = post("/caixa/conferir", check);
    ASSERT_EQ(close(check, report.body).status, 200);
  }
  // A fourth session is left open, so it is the newest row.
  std::int64_t open = openCash(cloud, token, 1, 1, 0);
  json rows = get("/caixas/historico?unidade_id=1&limite=2000").body;
  ASSERT_EQ(rows.size(), 4u);
  // The open session comes first, with no closing time and no stored check.
  EXPECT_EQ(rows[0]["id"], open);
  EXPECT_EQ(rows[0]["status"], "ABERTO");
  EXPECT_TRUE(rows[0]["fechado_em"].is_null());
  EXPECT_FALSE(rows[0]["conferencia_fechamento"].get<bool>());
  // Closed sessions follow with descending ids.
  EXPECT_GT(rows[1]["id"].get<int>(), rows[2]["id"].get<int>());
  // limite caps the rows. Unit 2 has none, and a non-numeric limit or a missing unit gives 422.
  EXPECT_EQ(get("/caixas/historico?unidade_id=1&limite=2").body.size(), 2u);
  EXPECT_EQ(get("/caixas/historico?unidade_id=2").body.size(), 0u);
  EXPECT_EQ(get("/caixas/historico?unidade_id=1&limite=abc").status, 422);
  EXPECT_EQ(get("/caixas/historico").status, 422);
}

}  // namespace
}  // namespace lumora::cloud::test
