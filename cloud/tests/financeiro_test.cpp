// Accounts payable and receivable over real HTTP: every refusal leaves the records as they were,
// installments add up to the cent, settlements never pass the balance, "overdue" follows São
// Paulo's calendar day of the service's clock, operation keys record a retried write once, the
// summaries and the cash flow agree, and a sale on terms leaves its receivable.
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// Builds the service options for the fixture: the provisioned defaults plus a clock file, whose
// instant the service reads as "now" for business dates.
CloudOptions withClock(const std::string& file) {
  CloudOptions o = withProvisioning();
  o.clockFile = file;
  return o;
}

// Runs each test against a fresh service in its own temporary folder, signed in as the demo admin.
// The members are initialised in declaration order, so the folder and clock path exist before the
// service is built with them, and the token and tenant come from that service.
struct FinanceTest : ::testing::Test {
  // Holds the clock file; the destructor removes the whole folder.
  std::string folder = makeTempDir();
  // Starts absent: until a test calls setClock, the service runs on the real clock.
  std::string clockFile = folder + "/relogio";
  TestCloud cloud{withClock(clockFile)};
  // Every helper call sends this admin token, so these requests carry every financial permission
  // the demo admin holds.
  std::string token = cloud.login("admin", kDemoPassword);
  // Names the tenant schema that count() queries directly, bypassing the HTTP layer.
  std::string tenant = cloud.demo().tenantSchema;

  ~FinanceTest() override { removeTree(folder); }

  // The service's "now" (an ISO instant), or the real clock with nothing.
  void setClock(const std::optional<std::string>& iso) {
    // With no instant, the file is removed and the service falls back to the real clock.
    if (!iso) {
      std::filesystem::remove(clockFile);
      return;
    }
    // Writes to a side file and renames it over the clock file, so the service never reads a
    // half-written instant.
    std::ofstream(clockFile + ".tmp") << *iso << "\n";
    std::filesystem::rename(clockFile + ".tmp", clockFile);
  }

  // Sends a request with the fixture's admin token; the body is optional because GET, DELETE and
  // some POSTs carry none.
  Answer call(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt) {
    return cloud.call(method, path, body, token);
  }

  // Returns a valid payable (DESPESA) of 100.00 due 2026-03-10 for unit 1, with no counterparty
  // and no interest or fine. Each refusal case changes just the fields under test from this base.
  json account(json overrides = json::object()) {
    json body = {{"unidade_id", 1},         {"tipo", "DESPESA"},     {"descricao", "Aluguel da loja"},
                 {"categoria", "Aluguel"},  {"valor", 100},          {"emissao", "2026-03-01"},
                 {"competencia", "2026-03-01"}, {"vencimento", "2026-03-10"}, {"numero_documento", "NF-77"},
                 {"forma_pagamento", "Boleto"}, {"tipo_cobranca", "Carteira"}, {"taxa_juros_dia", 0},
                 {"multa_percentual", 0},   {"observacao", ""},      {"cliente_id", nullptr},
                 {"fornecedor_id", nullptr}};
    // Overrides replace or add keys one by one, so a null override clears a field instead of
    // removing it.
    for (auto& [k, v] : overrides.items()) body[k] = v;
    return body;
  }

  // Creates one account and returns its id. A refused creation fails the test and returns 0 rather
  // than throwing.
  std::int64_t create(json overrides = json::object()) {
    Answer a = call("POST", "/financeiro-v28/contas", account(std::move(overrides)));
    EXPECT_EQ(a.status, 201) << a.raw;
    // value() yields 0 when the answer has no id, for example on an error body.
    return a.body.value("id", std::int64_t{0});
  }

  // Returns the full detail body: the account under "conta", plus computed fields such as "saldo",
  // "dias_atraso", "juros_calculado" and the "baixas" list.
  json detail(std::int64_t id) {
    Answer a = call("GET", "/financeiro-v28/contas/" + std::to_string(id));
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  }

  // Lists unit 1's accounts; the caller supplies the rest of the query, which must include tipo,
  // or the service answers 422.
  json list(const std::string& query) {
    Answer a = call("GET", "/financeiro-v28/contas?unidade_id=1&" + query);
    EXPECT_EQ(a.status, 200) << query << " " << a.raw;
    return a.body;
  }

  // Returns the open, overdue, to-fall-due and paid totals of unit 1 for the given tipo and
  // optional period.
  json summary(const std::string& query) {
    Answer a = call("GET", "/financeiro-v28/resumo?unidade_id=1&" + query);
    EXPECT_EQ(a.status, 200) << query << " " << a.raw;
    return a.body;
  }

  // Returns unit 1's cash-flow rows in REALIZADO or PROJETADO mode for the given period.
  json flow(const std::string& query) {
    Answer a = call("GET", "/fluxo-v28?unidade_id=1&" + query);
    EXPECT_EQ(a.status, 200) << query << " " << a.raw;
    return a.body;
  }

  // Counts rows straight from the tenant's database. Tests use it to prove that a refused request
  // wrote nothing.
  std::int64_t count(const std::string& table) {
    // Starts at -1, so a query that yields no row shows up as -1 rather than as an empty table.
    std::int64_t n = -1;
    auto db = tenantDatabase(cloud.service(), tenant);
    // Holds a pooled connection for the scope of this query.
    Lease conn(*db);
    // The table name is spliced into the SQL text, so only the fixed table names used in these
    // tests belong here.
    run(*conn, "SELECT COUNT(*) FROM " + table, {}, [&](const Row& r) { n = r.integer(0); });
    return n;
  }

  // Creates a client or supplier through "/<kind>-v28" and returns its id, or 0 on failure.
  std::int64_t contact(const std::string& kind, json body) {
    Answer a = call("POST", "/" + kind + "-v28", body);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body.value("id", std::int64_t{0});
  }
};

// Money on the wire as whole cents, so sums are compared exactly.
std::int64_t centsOfJson(const json& v) { return static_cast<std::int64_t>(std::llround(v.get<double>() * 100)); }

// Adds up, in cents, the "valor" of rows whose "tipo" matches. The flow tests compare this sum
// with the summary figures.
std::int64_t sumOf(const json& rows, const std::string& tipo) {
  std::int64_t total = 0;
  // Rounding each row to cents before adding keeps, for example, 33.33 + 33.33 + 33.34 at exactly
  // 10000, with no drift from doubles.
  for (const auto& r : rows)
    if (r["tipo"] == tipo) total += centsOfJson(r["valor"]);
  return total;
}

// Builds one account in each state (open, partly settled by 30.00, paid, cancelled), then sends
// each invalid request. Every one must return the expected status and its exact message, and
// afterwards the row counts and balances must be unchanged.
TEST_F(FinanceTest, RefusalsNameTheProblemAndChangeNothing) {
  setClock("2026-03-05T12:00:00-03:00");
  std::int64_t cliente = contact("clientes", {{"nome", "Cliente Refusal"}});
  std::int64_t fornecedor = contact("fornecedores", {{"nome", "Fornecedor Refusal"}});
  std::int64_t open = create();
  std::int64_t partial = create();
  // Leaves "partial" with 30.00 settled and a 70.00 balance. Later cases use it for the "above
  // what was settled" and "can't cancel or delete" refusals.
  ASSERT_EQ(call("POST", "/financeiro-v28/contas/" + std::to_string(partial) + "/baixa-parcial",
                 json{{"principal", 30}, {"juros", 0}, {"desconto", 0}, {"observacao", ""}})
                .status,
            200);
  std::int64_t paid = create();
  // Sending valor_pago of 1 still settles the whole 100.00; the settlement test shows that quitar
  // pays the full balance.
  ASSERT_EQ(call("POST", "/financeiro-v28/contas/" + std::to_string(paid) + "/quitar",
                 json{{"valor_pago", 1}, {"juros", 0}, {"desconto", 0}, {"observacao", ""}})
                .status,
            200);
  std::int64_t cancelled = create();
  ASSERT_EQ(call("POST", "/financeiro-v28/contas/" + std::to_string(cancelled) + "/cancelar").status, 200);
  // Snapshots the row counts after setup. Every case below is a refusal, so both counts must be
  // the same at the end.
  std::int64_t accounts = count("financeiro_contas"), settlements = count("financeiro_baixas");

  // Builds "/financeiro-v28/contas/<id>", plus "/<action>" when an action is given.
  auto path = [](std::int64_t id, const std::string& action = "") {
    return "/financeiro-v28/contas/" + std::to_string(id) + (action.empty() ? "" : "/" + action);
  };
  // A valid partial settlement of 10.00; each case breaks one field of it through with().
  json settle = {{"principal", 10}, {"juros", 0}, {"desconto", 0}, {"observacao", ""}};
  // Copies the base body and applies the overrides, leaving "settle" itself unchanged for the next
  // case.
  auto with = [](json body, json overrides) {
    for (auto& [k, v] : overrides.items()) body[k] = v;
    return body;
  };
  struct Case {
    std::string method, path;
    std::optional<json> body;
    int status;
    std::string detail;
  };
  const std::string contas = "/financeiro-v28/contas";
  // The money cases cover zero, negative, three decimals and a numeric string. The date cases
  // cover an impossible day and a non-ISO format. Limits are 1..360 installments, 1..3650 days and
  // days 1..28. Splitting 0.02 into 3 fails because it cannot give 0.01 per installment. The
  // balance cases name the exact remaining figure, 100.00 or 70.00.
  const std::vector<Case> cases = {
      {"POST", contas, account({{"descricao", "  "}}), 422, "Informe a descrição da conta."},
      {"POST", contas, account({{"valor", 0}}), 422, "Informe um valor maior que zero, com até duas casas decimais."},
      {"POST", contas, account({{"valor", -5}}), 422, "Informe um valor maior que zero, com até duas casas decimais."},
      {"POST", contas, account({{"valor", 10.001}}), 422, "Informe um valor maior que zero, com até duas casas decimais."},
      {"POST", contas, account({{"valor", "100"}}), 422, "Informe um valor maior que zero, com até duas casas decimais."},
      {"POST", contas, account({{"vencimento", "2026-02-30"}}), 422,
       "Data inválida em Vencimento: 2026-02-30. Use o formato AAAA-MM-DD."},
      {"POST", contas, account({{"emissao", "10/03/2026"}}), 422,
       "Data inválida em Emissão: 10/03/2026. Use o formato AAAA-MM-DD."},
      {"POST", contas, account({{"tipo", "OUTRO"}}), 422,
       "Tipo de conta inválido: use RECEITA (a receber) ou DESPESA (a pagar)."},
      {"POST", contas, account({{"cliente_id", cliente}}), 422, "Uma conta a pagar não tem cliente: informe o fornecedor."},
      {"POST", contas, account({{"tipo", "RECEBER"}, {"fornecedor_id", fornecedor}}), 422,
       "Uma conta a receber não tem fornecedor: informe o cliente."},
      {"POST", contas, account({{"tipo", "RECEITA"}, {"cliente_id", 9999}}), 422, "Cliente não encontrado."},
      {"POST", contas, account({{"fornecedor_id", 9999}}), 422, "Fornecedor não encontrado."},
      {"POST", contas, account({{"taxa_juros_dia", -0.1}}), 422,
       "Juros ao dia inválido: informe um percentual de 0 a 100 com até três casas decimais."},
      {"POST", contas, account({{"multa_percentual", 2.555}}), 422,
       "Multa inválida: informe um percentual de 0 a 100 com até duas casas decimais."},
      {"POST", contas, account({{"unidade_id", nullptr}}), 422, "Informe a unidade."},
      {"POST", contas, account({{"unidade_id", 99}}), 404, "Unidade não encontrada."},
      {"POST", contas, account({{"chave", std::string(101, 'k')}}), 422,
       "Identificador de operação inválido: envie um texto de 1 a 100 caracteres."},
      {"POST", "/financeiro-v28/parcelado", account({{"parcelas", 0}}), 422, "Informe o número de parcelas, de 1 a 360."},
      {"POST", "/financeiro-v28/parcelado", account({{"parcelas", 361}}), 422, "Informe o número de parcelas, de 1 a 360."},
      {"POST", "/financeiro-v28/parcelado", account({{"parcelas", 2.5}}), 422, "Informe o número de parcelas, de 1 a 360."},
      {"POST", "/financeiro-v28/parcelado", account({{"periodicidade_dias", 0}}), 422,
       "Informe a periodicidade em dias, de 1 a 3650."},
      {"POST", "/financeiro-v28/parcelado", account({{"valor", 0.02}, {"parcelas", 3}}), 422,
       "O valor total não alcança R$ 0,01 por parcela: informe um valor maior ou menos parcelas."},
      {"PUT", path(paid), account(), 409, "Esta conta já está quitada e não pode ser alterada."},
      {"PUT", path(cancelled), account(), 409, "Esta conta está cancelada e não pode ser alterada."},
      {"PUT", path(partial), account({{"valor", 30}}), 409,
       "O valor da conta deve ficar acima do que já foi baixado (R$ 30,00)."},
      {"PUT", path(9999), account(), 404, "Conta não encontrada."},
      {"POST", path(partial, "cancelar"), std::nullopt, 409, "Esta conta tem baixas registradas e não pode ser cancelada."},
      {"POST", path(paid, "cancelar"), std::nullopt, 409, "Esta conta já está quitada e não pode ser cancelada."},
      {"POST", path(cancelled, "cancelar"), std::nullopt, 409, "Esta conta já está cancelada."},
      {"POST", path(open, "baixa-parcial"), with(settle, {{"principal", 0}}), 422,
       "Informe o valor da baixa: maior que zero, com até duas casas decimais."},
      {"POST", path(open, "baixa-parcial"), with(settle, {{"principal", 100.01}}), 422,
       "O valor da baixa (R$ 100,01) não pode ser maior que o saldo da conta (R$ 100,00)."},
      {"POST", path(partial, "baixa-parcial"), with(settle, {{"principal", 70.01}}), 422,
       "O valor da baixa (R$ 70,01) não pode ser maior que o saldo da conta (R$ 70,00)."},
      {"POST", path(open, "baixa-parcial"), with(settle, {{"juros", -1}}), 422,
       "Juros inválidos: informe um valor de zero para cima com até duas casas decimais."},
      {"POST", path(open, "baixa-parcial"), with(settle, {{"juros", 1}, {"desconto", 11.01}}), 422,
       "O desconto não pode ser maior que o valor baixado mais os juros."},
      {"POST", path(paid, "baixa-parcial"), settle, 409, "Esta conta já está quitada."},
      {"POST", path(cancelled, "quitar"), settle, 409, "Esta conta está cancelada e não aceita baixas."},
      {"POST", path(open, "quitar"), with(settle, {{"desconto", 100.01}}), 422,
       "O desconto não pode ser maior que o valor baixado mais os juros."},
      {"POST", path(9999, "quitar"), settle, 404, "Conta não encontrada."},
      {"DELETE", path(partial), std::nullopt, 409, "Esta conta tem baixas registradas e não pode ser excluída."},
      {"DELETE", path(paid), std::nullopt, 409, "Esta conta tem baixas registradas e não pode ser excluída."},
      {"POST", "/financeiro-v28/quitar-multiplas", json{{"ids", json::array()}}, 422, "Selecione uma ou mais contas."},
      {"POST", "/financeiro-v28/quitar-multiplas", json{{"ids", {open, "x"}}}, 422, "Conta inválida na seleção."},
      // All or nothing: the open account before the paid one is not settled either.
      {"POST", "/financeiro-v28/quitar-multiplas", json{{"ids", {open, paid}}}, 409,
       "A conta #" + std::to_string(paid) + " já está quitada."},
      {"POST", "/financeiro-v28/quitar-multiplas", json{{"ids", {open, 9999}}}, 404, "Conta #9999 não encontrada."},
      {"POST", "/financeiro-v28/recorrente", account({{"dia_vencimento", 29}}), 422,
       "Informe o dia do vencimento, de 1 a 28."},
      {"POST", "/financeiro-v28/recorrencias/gerar?unidade_id=1&data_limite=2026-13-01", std::nullopt, 422,
       "Informe a data limite (data_limite) no formato AAAA-MM-DD."},
      {"GET", contas + "?unidade_id=1", std::nullopt, 422, "Informe o tipo (tipo): RECEITA ou DESPESA."},
      {"GET", contas + "?unidade_id=1&tipo=DESPESA&status=VENCIDO", std::nullopt, 422,
       "Situação inválida: use TODOS, ABERTO, PARCIAL, PAGO ou CANCELADO."},
      {"GET", contas + "?tipo=DESPESA", std::nullopt, 422, "Informe a unidade (unidade_id)."},
      {"GET", "/financeiro-v28/resumo?unidade_id=1&tipo=DESPESA&data_inicial=2026-03-02&data_final=2026-03-01",
       std::nullopt, 422, "A data inicial não pode ser maior que a data final."},
      {"GET", "/fluxo-v28?unidade_id=1&modo=OUTRO", std::nullopt, 422, "Modo inválido: use REALIZADO ou PROJETADO."},
      {"GET", "/fluxo-v28?unidade_id=1&data_ini=2026-3-1", std::nullopt, 422,
       "Data inválida: 2026-3-1. Use o formato AAAA-MM-DD."},
      {"GET", "/fluxo-v28?unidade_id=1&modo=PROJETADO&incluir_vencidos=sim", std::nullopt, 422,
       "O filtro incluir_vencidos aceita true ou false."},
  };
  // Each case runs against the same accounts, so a case that wrongly wrote something would change
  // the balance or status seen by the cases after it.
  for (const Case& c : cases) {
    Answer a = call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << (c.body ? c.body->dump() : "") << " " << a.raw;
    EXPECT_EQ(a.detail(), c.detail) << c.method << " " << c.path;
  }
  // Proves that none of the refusals added or removed an account or a settlement.
  EXPECT_EQ(count("financeiro_contas"), accounts);
  EXPECT_EQ(count("financeiro_baixas"), settlements);
  // The refused recurring definition (day 29) left no row behind.
  EXPECT_EQ(count("financeiro_recorrencias"), 0);
  json opened = detail(open);
  EXPECT_EQ(opened["conta"]["status"], "ABERTO");
  // The open account kept its full 100.00 after the refused settlements and the refused batch that
  // listed it before the paid account.
  EXPECT_EQ(opened["saldo"], 100);
  EXPECT_EQ(detail(partial)["saldo"], 70);
}

// Checks each permission against each route and unit. A permission of another kind, or a user
// scoped to unit 2, gets 403. An account of another company answers 404, as if it did not exist.
TEST_F(FinanceTest, EachOperationNeedsItsPermissionAndTheAccountsUnit) {
  Provisioned co = provisionCompany(
      cloud, "adm-fin",
      json::array({userRequest("fin-ver", json::array({"financeiro_ver"})),
                   userRequest("fin-cad", json::array({"financeiro_ver", "financeiro_cadastrar"})),
                   userRequest("fin-edit", json::array({"financeiro_editar"})),
                   userRequest("fin-exc", json::array({"financeiro_excluir"})),
                   userRequest("fin-loja2", json::array({"financeiro_ver", "financeiro_editar"}), {{"unidade_id", 2}})}));
  // Each provisioned user's password is "senha-" followed by the login.
  std::string ver = cloud.login("fin-ver", "senha-fin-ver"), cad = cloud.login("fin-cad", "senha-fin-cad");
  std::string edit = cloud.login("fin-edit", "senha-fin-edit"), exc = cloud.login("fin-exc", "senha-fin-exc");
  std::string loja2 = cloud.login("fin-loja2", "senha-fin-loja2");
  // The account is created by the user with financeiro_cadastrar and belongs to unit 1, the
  // default in account().
  Answer made = cloud.call("POST", "/financeiro-v28/contas", account(), cad);
  ASSERT_EQ(made.status, 201) << made.raw;
  std::string url = "/financeiro-v28/contas/" + std::to_string(made.body["id"].get<std::int64_t>());
  json settle = {{"valor_pago", 1}, {"juros", 0}, {"desconto", 0}, {"observacao", ""}};
  struct Case {
    std::string who, token, method, path;
    std::optional<json> body;
    int status;
  };
  // Viewing needs financeiro_ver, creating needs financeiro_cadastrar and deleting needs
  // financeiro_excluir. financeiro_editar alone may settle but not list. The unit-2 user is
  // refused on unit 1's accounts even with the matching permission.
  const std::vector<Case> cases = {
      {"ver lists", ver, "GET", "/financeiro-v28/contas?unidade_id=1&tipo=DESPESA", std::nullopt, 200},
      {"ver reads", ver, "GET", url, std::nullopt, 200},
      {"ver summary", ver, "GET", "/financeiro-v28/resumo?unidade_id=1&tipo=DESPESA", std::nullopt, 200},
      {"ver flow", ver, "GET", "/fluxo-v28?unidade_id=1", std::nullopt, 200},
      {"ver creates", ver, "POST", "/financeiro-v28/contas", account(), 403},
      {"ver settles", ver, "POST", url + "/quitar", settle, 403},
      {"edit creates", edit, "POST", "/financeiro-v28/parcelado", account(), 403},
      {"edit lists", edit, "GET", "/financeiro-v28/contas?unidade_id=1&tipo=DESPESA", std::nullopt, 403},
      {"cad deletes", cad, "DELETE", url, std::nullopt, 403},
      {"unit 2 reads unit 1", loja2, "GET", url, std::nullopt, 403},
      {"unit 2 lists unit 1", loja2, "GET", "/financeiro-v28/contas?unidade_id=1&tipo=DESPESA", std::nullopt, 403},
      {"unit 2 settles unit 1", loja2, "POST", url + "/quitar", settle, 403},
      {"unit 2 settles several", loja2, "POST", "/financeiro-v28/quitar-multiplas",
       json{{"ids", {made.body["id"]}}}, 403},
      {"edit settles", edit, "POST", url + "/baixa-parcial", json{{"principal", 1}}, 200},
      {"exc deletes settled", exc, "DELETE", url, std::nullopt, 409},
  };
  // Cases run in order, and only the second to last writes: it settles 1.00, so the last case's
  // delete passes the permission check and is refused with 409 because the account has a
  // settlement.
  for (const Case& c : cases) {
    Answer a = cloud.call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(a.status, c.status) << c.who << ": " << a.raw;
  }
  // Another company has no such account.
  Provisioned other = provisionCompany(cloud, "adm-fin-outra");
  // The other company's admin is a valid user, yet the id does not resolve in that company's data,
  // so the answer is 404 rather than 403.
  EXPECT_EQ(cloud.call("GET", url, std::nullopt, other.admin).status, 404);
}

// Checks that a split gives every installment the floor of total ÷ count in cents and puts the
// remainder in the last. For example, 10.00 ÷ 7 is 142 cents each with 6 left over, so the last is
// 1.48. It also checks due dates, numbering and the defaults.
TEST_F(FinanceTest, InstallmentsSplitTheTotalToTheCent) {
  setClock("2026-03-05T10:00:00-03:00");
  struct Case {
    double total;
    int parcelas;
    std::vector<double> values;
  };
  // 100 ÷ 3 gives 3333 cents twice and 3334 last; 0.05 ÷ 5 is exactly one cent each; a single
  // installment keeps the whole 250.50.
  const std::vector<Case> cases = {
      {100, 3, {33.33, 33.33, 33.34}},
      {10, 7, {1.42, 1.42, 1.42, 1.42, 1.42, 1.42, 1.48}},
      {0.05, 5, {0.01, 0.01, 0.01, 0.01, 0.01}},
      {250.5, 1, {250.5}},
  };
  for (const Case& c : cases) {
    Answer a = call("POST", "/financeiro-v28/parcelado",
                    account({{"valor", c.total}, {"parcelas", c.parcelas}, {"periodicidade_dias", 30},
                             {"vencimento", "2026-01-31"}, {"descricao", "Série " + std::to_string(c.parcelas)}}));
    ASSERT_EQ(a.status, 201) << a.raw;
    // The answer gives the count and the ids in installment order, which the loop relies on when
    // it checks the "i/n" numbering.
    ASSERT_EQ(a.body["quantidade"], c.parcelas);
    ASSERT_EQ(a.body["ids"].size(), c.values.size());
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      json conta = detail(a.body["ids"][i].get<std::int64_t>())["conta"];
      // Compares cents, so 33.33, stored or sent as a double, is not compared with floating-point
      // equality.
      EXPECT_EQ(centsOfJson(conta["valor"]), std::llround(c.values[i] * 100)) << c.total << "/" << c.parcelas;
      EXPECT_EQ(conta["parcela"], std::to_string(i + 1) + "/" + std::to_string(c.parcelas));
      EXPECT_EQ(conta["numero_documento"], "NF-77");
      EXPECT_EQ(conta["status"], "ABERTO");
      sum += centsOfJson(conta["valor"]);
    }
    // The installments add back to the total exactly, to the cent.
    EXPECT_EQ(sum, std::llround(c.total * 100));
  }
  // Due dates step by the interval from the first (vencimento), across month ends and a leap day.
  Answer a = call("POST", "/financeiro-v28/parcelado",
                  account({{"valor", 90}, {"parcelas", 3}, {"periodicidade_dias", 29}, {"vencimento", "2028-01-31"}}));
  ASSERT_EQ(a.status, 201) << a.raw;
  std::vector<std::string> due;
  for (const auto& id : a.body["ids"]) due.push_back(detail(id.get<std::int64_t>())["conta"]["vencimento"]);
  EXPECT_EQ(due, (std::vector<std::string>{"2028-01-31", "2028-02-29", "2028-03-29"}));
  // Without a first due date the series starts today, São Paulo's day; without a count, one.
  a = call("POST", "/financeiro-v28/parcelado", account({{"vencimento", ""}, {"parcelas", nullptr}}));
  ASSERT_EQ(a.status, 201) << a.raw;
  ASSERT_EQ(a.body["quantidade"], 1);
  EXPECT_EQ(detail(a.body["ids"][0].get<std::int64_t>())["conta"]["vencimento"], "2026-03-05");
}

// Follows one account from open to partial to paid. The amount paid is principal plus interest
// minus discount, and an edit keeps what was settled. It also checks the newest-first settlement
// list and the batch payment that ignores repeated ids.
TEST_F(FinanceTest, SettlementsMoveTheStatusAndNeverPassTheBalance) {
  setClock("2026-03-12T09:00:00-03:00");
  std::int64_t id = create({{"valor", 100}, {"vencimento", "2026-03-20"}});
  std::string url = "/financeiro-v28/contas/" + std::to_string(id);
  // Pays 40 + 2.50 − 1.00 = 41.50. Only the 40.00 principal lowers the 100.00 balance to 60.00.
  Answer first = call("POST", url + "/baixa-parcial",
                      json{{"principal", 40}, {"juros", 2.5}, {"desconto", 1}, {"observacao", "Pix"}});
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["valor_pago"], 41.5);
  EXPECT_EQ(first.body["saldo"], 60);
  EXPECT_EQ(first.body["status"], "PARCIAL");
  json d = detail(id);
  EXPECT_EQ(d["conta"]["status"], "PARCIAL");
  EXPECT_EQ(d["conta"]["valor_baixado"], 40);
  EXPECT_EQ(d["conta"]["data_pagamento"], "2026-03-12");
  EXPECT_EQ(d["saldo"], 60);

  // An edit of a partly settled account keeps what was settled.
  Answer edited = call("PUT", url, account({{"valor", 120}, {"descricao", "Aluguel reajustado"}}));
  ASSERT_EQ(edited.status, 200) << edited.raw;
  EXPECT_EQ(detail(id)["saldo"], 80);

  setClock("2026-03-13T09:00:00-03:00");
  // quitar settles the whole 80.00 balance whatever valor_pago says: 80 + 0 − 0.50 = 79.50 paid.
  Answer rest = call("POST", url + "/quitar", json{{"valor_pago", 1}, {"juros", 0}, {"desconto", 0.5}, {"observacao", ""}});
  ASSERT_EQ(rest.status, 200) << rest.raw;
  EXPECT_EQ(rest.body["valor_pago"], 79.5);
  d = detail(id);
  EXPECT_EQ(d["conta"]["status"], "PAGO");
  EXPECT_EQ(d["conta"]["data_pagamento"], "2026-03-13");
  EXPECT_EQ(d["saldo"], 0);
  ASSERT_EQ(d["baixas"].size(), 2u);
  // Newest first, as the receipt takes the first.
  EXPECT_EQ(d["baixas"][0]["id"], rest.body["baixa_id"]);
  EXPECT_EQ(d["baixas"][0]["principal_baixado"], 80);
  EXPECT_EQ(d["baixas"][0]["desconto"], 0.5);
  // The settlement time is the clock file's instant as written, with its −03:00 offset.
  EXPECT_EQ(d["baixas"][0]["pago_em"], "2026-03-13T09:00:00-03:00");
  EXPECT_EQ(d["baixas"][1]["juros"], 2.5);
  EXPECT_EQ(d["baixas"][1]["observacao"], "Pix");
  EXPECT_EQ(d["baixas"][1]["usuario_nome"].get<std::string>().empty(), false);

  // A partial settlement of the whole balance settles the account.
  std::int64_t other = create({{"valor", 10}});
  Answer whole = call("POST", "/financeiro-v28/contas/" + std::to_string(other) + "/baixa-parcial",
                      json{{"principal", 10}, {"juros", 0}, {"desconto", 0}, {"observacao", ""}});
  ASSERT_EQ(whole.status, 200) << whole.raw;
  EXPECT_EQ(whole.body["status"], "PAGO");
  EXPECT_EQ(detail(other)["conta"]["status"], "PAGO");

  // Several at once, each for its whole balance; the list shows the statuses.
  std::int64_t a = create({{"valor", 5}}), b = create({{"valor", 7}});
  // Leaves b with a 5.00 balance, so the batch below must settle b's 5.00, not its original 7.00.
  ASSERT_EQ(call("POST", "/financeiro-v28/contas/" + std::to_string(b) + "/baixa-parcial", json{{"principal", 2}}).status, 200);
  // Lists a twice; the answer counts two accounts, so the repeated id is not settled twice.
  Answer several = call("POST", "/financeiro-v28/quitar-multiplas", json{{"ids", {a, b, a}}});
  ASSERT_EQ(several.status, 200) << several.raw;
  EXPECT_EQ(several.body["quantidade"], 2);
  EXPECT_EQ(detail(b)["baixas"][0]["principal_baixado"], 5);
  json paid = list("tipo=DESPESA&status=PAGO");
  // Four paid payables: id, other, a and b.
  EXPECT_EQ(paid.size(), 4u) << paid;
}

// Six threads cross a barrier and each posts a 30.00 settlement on a 100.00 account. Exactly 3 ×
// 30 = 90 fit, the other three must be refused with 422, and the final balance is 10.00.
TEST_F(FinanceTest, SettlementsArrivingTogetherNeverPassTheBalance) {
  std::int64_t id = create({{"valor", 100}});
  std::string url = "/financeiro-v28/contas/" + std::to_string(id) + "/baixa-parcial";
  // Six clerks settle 30.00 each at the same moment: three fit in 100.00, the others find the
  // balance already short.
  constexpr int kClerks = 6;
  // Holds every thread until all six have arrived, so the requests go out together instead of one
  // after another.
  std::barrier start(kClerks);
  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> clerks;
  for (int i = 0; i < kClerks; ++i)
    clerks.emplace_back([&] {
      start.arrive_and_wait();
      Answer a = cloud.call("POST", url, json{{"principal", 30}}, token);
      (a.status == 200 ? accepted : refused)++;
      if (a.status != 200) {
        // A refusal must be the 422 "more than the balance" answer, not a server error or a lock
        // failure.
        EXPECT_EQ(a.status, 422) << a.raw;
      }
    });
  // Joins every thread before reading the counters or the account, so all six answers are in.
  for (auto& t : clerks) t.join();
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(refused, 3);
  json d = detail(id);
  EXPECT_EQ(d["saldo"], 10);
  EXPECT_EQ(d["baixas"].size(), 3u);
  EXPECT_EQ(d["conta"]["status"], "PARCIAL");
}

// Sets the clock around São Paulo's midnight and checks that overdue status, days late and
// computed interest follow São Paulo's calendar date whatever offset the instant uses. It also
// checks that the summary and the notices agree.
TEST_F(FinanceTest, OverdueFollowsTheSaoPauloDayAroundMidnight) {
  // The account under test: 200.00 due 03-10, with 0.033 % interest a day and a 2 % fine.
  std::int64_t pagar = create({{"valor", 200}, {"vencimento", "2026-03-10"}, {"taxa_juros_dia", 0.033},
                               {"multa_percentual", 2}});
  create({{"tipo", "RECEITA"}, {"valor", 50}, {"vencimento", "2026-03-10"}});
  // No due date: counted as to fall due, never as overdue.
  create({{"valor", 30}, {"vencimento", ""}});
  // Cancelled next, so its 999.00 must appear in no figure even though its due date is the
  // earliest.
  create({{"valor", 999}, {"vencimento", "2026-03-09"}, {"descricao", "Cancelada"}});
  ASSERT_EQ(call("POST", "/financeiro-v28/contas/4/cancelar").status, 200);

  struct Case {
    std::string now;
    // Open payables always total 200 + 30 = 230. Before the due date all of it is to fall due;
    // after it 200 is overdue and 30, the undated one, is still to fall due.
    int vencidoPagar, aVencerPagar, vencidoReceber, dias;
    double juros;
  };
  // 23:30 in São Paulo is already the next day in UTC: the account is still due today.
  // 00:30 of the 11th is one day late: 200 × 0.033 % × 1 + 2 % of 200 = 0.066 + 4 → 4.07.
  // Three days late: 0.198 + 4 → 4.20.
  const std::vector<Case> cases = {
      {"2026-03-10T23:30:00-03:00", 0, 230, 0, 0, 0},
      {"2026-03-11T02:30:00Z", 0, 230, 0, 0, 0},
      {"2026-03-11T00:30:00-03:00", 200, 30, 50, 1, 4.07},
      {"2026-03-11T03:30:00.000Z", 200, 30, 50, 1, 4.07},
      {"2026-03-13T23:59:59-03:00", 200, 30, 50, 3, 4.2},
  };
  for (const Case& c : cases) {
    setClock(c.now);
    json p = summary("tipo=DESPESA");
    EXPECT_EQ(p["vencido"], c.vencidoPagar) << c.now;
    EXPECT_EQ(p["a_vencer"], c.aVencerPagar) << c.now;
    EXPECT_EQ(p["aberto"], 230) << c.now;
    EXPECT_EQ(summary("tipo=RECEBER")["vencido"], c.vencidoReceber) << c.now;
    json d = detail(pagar);
    EXPECT_EQ(d["dias_atraso"], c.dias) << c.now;
    // Checks the 200 × 0.033 % × days + 4.00 fine, rounded to the cent, with EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(d["juros_calculado"].get<double>(), c.juros) << c.now;
    Answer notices = call("GET", "/notificacoes/resumo?unidade_id=1");
    ASSERT_EQ(notices.status, 200) << notices.raw;
    // The notices resume reports no unavailable sources and repeats the summary's payable figures.
    EXPECT_EQ(notices.body["indisponiveis"], json::array());
    EXPECT_EQ(notices.body["pagar"], (json{{"vencido", c.vencidoPagar}, {"a_vencer", c.aVencerPagar}})) << c.now;
    EXPECT_EQ(notices.body["receber"]["vencido"], c.vencidoReceber) << c.now;
  }
  // A settled account is overdue no more, whatever its due date.
  ASSERT_EQ(call("POST", "/financeiro-v28/contas/" + std::to_string(pagar) + "/quitar", json{{"valor_pago", 1}}).status,
            200);
  // Once paid, the account counts in no overdue figure and has zero days late.
  EXPECT_EQ(summary("tipo=DESPESA")["vencido"], 0);
  EXPECT_EQ(detail(pagar)["dias_atraso"], 0);
}

// Sets the clock years ahead: creation dates follow it, yet the session token issued under the
// real clock still works. Any text other than a valid instant with a zone makes the service use
// the real clock.
TEST_F(FinanceTest, TheClockFileGovernsTheBusinessDayButNotSessions) {
  setClock("2031-01-01T00:00:00-03:00");
  // Years ahead of the session's issue: still signed in.
  std::int64_t id = create();
  // The creation time is the clock file's instant verbatim.
  EXPECT_EQ(detail(id)["conta"]["criado_em"], "2031-01-01T00:00:00-03:00");
  // Anything but an instant with its zone is the real clock.
  for (const char* text : {"", "amanhã", "2031-01-01T00:00:00", "2031-02-30T00:00:00Z"}) {
    setClock(text);
    std::int64_t real = create();
    EXPECT_NE(detail(real)["conta"]["criado_em"].get<std::string>().substr(0, 4), "2031") << text;
  }
  setClock(std::nullopt);
  // With the file removed, the service's clock matches the system clock to the minute.
  EXPECT_EQ(cloud.service().now() / 60, systemNow() / 60);
}

// Checks the operation key. The same key with the same body returns the first answer and records
// nothing more. The same key with other data is a 409 that records nothing. A refused write keeps
// nothing under its key.
TEST_F(FinanceTest, ARepeatedOperationKeyIsRecordedOnce) {
  std::int64_t id = create({{"valor", 100}});
  std::string url = "/financeiro-v28/contas/" + std::to_string(id);
  json body = {{"principal", 25}, {"juros", 0}, {"desconto", 0}, {"observacao", ""}, {"chave", "baixa-1"}};
  Answer first = call("POST", url + "/baixa-parcial", body);
  ASSERT_EQ(first.status, 200) << first.raw;
  Answer again = call("POST", url + "/baixa-parcial", body);
  EXPECT_EQ(again.status, 200) << again.raw;
  // The repeat answers with the first answer's body, so a retrying client sees the same settlement
  // id.
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(detail(id)["baixas"].size(), 1u);
  EXPECT_EQ(detail(id)["saldo"], 75);
  // The same key for another account, or another operation, is a conflict and records nothing.
  std::int64_t other = create();
  // The same key and body sent to another account's path counts as other data.
  Answer reused = call("POST", "/financeiro-v28/contas/" + std::to_string(other) + "/baixa-parcial", body);
  EXPECT_EQ(reused.status, 409) << reused.raw;
  EXPECT_EQ(reused.detail(), "Identificador de operação já utilizado com outros dados.");
  // The same key on another operation of the same account is also refused.
  EXPECT_EQ(call("POST", url + "/quitar", json{{"valor_pago", 1}, {"chave", "baixa-1"}}).status, 409);
  EXPECT_EQ(detail(other)["baixas"].size(), 0u);
  EXPECT_EQ(detail(id)["saldo"], 75);

  // Creating and splitting, retried, make their accounts once.
  std::int64_t before = count("financeiro_contas");
  json created = account({{"chave", "nova-1"}});
  // Sending the same body twice creates one account and returns the same answer.
  Answer c1 = call("POST", "/financeiro-v28/contas", created), c2 = call("POST", "/financeiro-v28/contas", created);
  EXPECT_EQ(c1.status, 201);
  EXPECT_EQ(c2.body, c1.body);
  json series = account({{"chave", "serie-1"}, {"parcelas", 4}});
  // A four-installment split retried is made once: 1 + 4 = 5 new accounts in all.
  Answer s1 = call("POST", "/financeiro-v28/parcelado", series), s2 = call("POST", "/financeiro-v28/parcelado", series);
  EXPECT_EQ(s1.status, 201);
  EXPECT_EQ(s2.body, s1.body);
  EXPECT_EQ(count("financeiro_contas"), before + 5);
  // A refused write keeps nothing under its key: corrected, it goes through.
  json tooMuch = {{"principal", 500}, {"chave", "baixa-2"}};
  // A settlement of 500.00 on a 75.00 balance is refused, and the key stays free.
  EXPECT_EQ(call("POST", url + "/baixa-parcial", tooMuch).status, 422);
  tooMuch["principal"] = 5;
  EXPECT_EQ(call("POST", url + "/baixa-parcial", tooMuch).status, 200);
  // The third send repeats the accepted one and adds nothing: the balance is 75 − 5 = 70.00 with
  // two settlements.
  EXPECT_EQ(call("POST", url + "/baixa-parcial", tooMuch).status, 200);
  EXPECT_EQ(detail(id)["saldo"], 70);
  EXPECT_EQ(detail(id)["baixas"].size(), 2u);
}

// Builds a mix of receivables and payables, settles them over three days, one of them minutes
// before São Paulo's midnight, and then checks the figures agree. Paid in a period must match the
// realised flow of that period, and the open figures must match the list rows and the projected
// flow.
TEST_F(FinanceTest, SummariesAndCashFlowAgreeAfterSettlements) {
  setClock("2026-04-01T10:00:00-03:00");
  Answer series = call("POST", "/financeiro-v28/parcelado",
                       account({{"tipo", "RECEITA"}, {"valor", 100}, {"parcelas", 3}, {"vencimento", "2026-03-20"}}));
  ASSERT_EQ(series.status, 201) << series.raw;
  std::vector<std::int64_t> r;
  for (const auto& id : series.body["ids"]) r.push_back(id.get<std::int64_t>());  // due 03-20, 04-19, 05-19
  std::int64_t p1 = create({{"valor", 80}, {"vencimento", "2026-03-25"}});
  std::int64_t p2 = create({{"valor", 45.5}, {"vencimento", "2026-04-30"}});
  std::int64_t p3 = create({{"valor", 12}, {"vencimento", "2026-04-02"}});
  // p3 is cancelled, so its 12.00 must appear in no figure.
  ASSERT_EQ(call("POST", "/financeiro-v28/contas/" + std::to_string(p3) + "/cancelar").status, 200);
  // An undated 7.00 payable: open and to fall due, but with no day in the flow.
  create({{"valor", 7}, {"vencimento", ""}});

  // Settled over three days, one of them in the last minutes of a São Paulo day.
  auto settle = [&](std::int64_t id, json body) {
    Answer a = call("POST", "/financeiro-v28/contas/" + std::to_string(id) + "/baixa-parcial", body);
    ASSERT_EQ(a.status, 200) << a.raw;
  };
  // 23:50 on 04-01 in São Paulo is 02:50Z on 04-02; these settlements must fall on 04-01.
  setClock("2026-04-01T23:50:00-03:00");
  // Receives 20 + 1.25 = 21.25 on r[0].
  settle(r[0], {{"principal", 20}, {"juros", 1.25}, {"desconto", 0}});
  // Pays 30 − 0.50 = 29.50 on p1.
  settle(p1, {{"principal", 30}, {"juros", 0}, {"desconto", 0.5}});
  setClock("2026-04-02T08:00:00-03:00");
  // 20.00 + 13.33 settles r[0]'s whole 33.33.
  settle(r[0], {{"principal", 13.33}, {"juros", 0}, {"desconto", 0}});
  settle(r[1], {{"principal", 10}, {"juros", 0}, {"desconto", 0}});
  setClock("2026-04-05T12:00:00-03:00");
  // 30 + 50 settles p1's whole 80.00; with the 2.00 interest the amount paid is 52.00.
  settle(p1, {{"principal", 50}, {"juros", 2}, {"desconto", 0}});

  // Paid in a period matches the realised flow of the same period, type by type.
  for (auto [ini, fim] : {std::pair{"2026-04-01", "2026-04-01"}, std::pair{"2026-04-02", "2026-04-30"},
                          std::pair{"", ""}, std::pair{"2026-04-01", ""}}) {
    std::string period = std::string("data_inicial=") + ini + "&data_final=" + fim;
    json flowRows = flow(std::string("modo=REALIZADO&data_ini=") + ini + "&data_fim=" + fim);
    EXPECT_EQ(centsOfJson(summary("tipo=RECEITA&" + period)["pago"]), sumOf(flowRows, "RECEITA")) << period;
    EXPECT_EQ(centsOfJson(summary("tipo=DESPESA&" + period)["pago"]), sumOf(flowRows, "DESPESA")) << period;
  }
  // Exactly the two settlements made at 23:50 belong to 04-01, at 21.25 and 29.50.
  json day1 = flow("modo=REALIZADO&data_ini=2026-04-01&data_fim=2026-04-01");
  ASSERT_EQ(day1.size(), 2u) << day1;
  EXPECT_EQ(day1[0]["valor"], 21.25);
  EXPECT_EQ(day1[0]["data_fluxo"], "2026-04-01");
  EXPECT_EQ(day1[0]["conta_id"], r[0]);
  EXPECT_EQ(day1[1]["valor"], 29.5);

  // Open balances: what the list rows show, the summaries and the projection agree.
  json s = summary("tipo=RECEITA");
  std::int64_t listed = 0;
  for (const auto& row : list("tipo=RECEITA"))
    if (row["status"] != "CANCELADO") listed += centsOfJson(row["saldo"]);
  EXPECT_EQ(centsOfJson(s["aberto"]), listed);
  EXPECT_EQ(centsOfJson(s["aberto"]), 10000 - 2000 - 1333 - 1000);
  // On 04-05 nothing is overdue: r[0] is paid and r[1] falls due on 04-19.
  EXPECT_EQ(centsOfJson(s["vencido"]), 0);  // the first installment is settled: 33.33 of it
  EXPECT_EQ(detail(r[0])["conta"]["status"], "PAGO");
  json d = summary("tipo=DESPESA");
  // p1 is paid and p3 cancelled, so open payables are p2's 45.50 plus the undated 7.00, and all of
  // it is still to fall due.
  EXPECT_EQ(centsOfJson(d["aberto"]), 4550 + 700);
  EXPECT_EQ(centsOfJson(d["a_vencer"]), 4550 + 700);
  EXPECT_EQ(detail(p2)["conta"]["status"], "ABERTO");

  setClock("2026-04-25T12:00:00-03:00");  // the 04-19 receivable is now overdue
  // Both projections start on 04-25 with no end. One includes the overdue balances, the other
  // doesn't, so their difference must be the overdue total.
  json projected = flow("modo=PROJETADO&data_ini=2026-04-25&data_fim=&incluir_vencidos=true");
  json within = flow("modo=PROJETADO&data_ini=2026-04-25&data_fim=&incluir_vencidos=false");
  EXPECT_EQ(sumOf(projected, "RECEITA"), centsOfJson(summary("tipo=RECEITA")["aberto"]));
  EXPECT_EQ(sumOf(projected, "RECEITA") - sumOf(within, "RECEITA"), centsOfJson(summary("tipo=RECEITA")["vencido"]));
  // r[1]'s remaining 33.33 − 10.00 = 23.33 is the whole overdue figure.
  EXPECT_EQ(centsOfJson(summary("tipo=RECEITA")["vencido"]), 3333 - 1000);
  // The balance without a due date has no day in the flow; the cancelled one counts nowhere.
  EXPECT_EQ(sumOf(projected, "DESPESA"), 4550);
  ASSERT_FALSE(projected.empty());
  // The overdue r[1] comes first, placed on its own due date, 04-19, before the start of the
  // period.
  EXPECT_EQ(projected[0]["data_fluxo"], "2026-04-19");  // overdue first, by due date
  std::vector<std::string> days;
  for (const auto& row : projected) days.push_back(row["data_fluxo"]);
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end()));
  // A period that ends before the next due date projects nothing of it.
  EXPECT_EQ(flow("modo=PROJETADO&data_ini=2026-04-25&data_fim=2026-04-29&incluir_vencidos=false"), json::array());
  // Period summaries: open figures of accounts due in the period.
  json april = summary("tipo=RECEITA&data_inicial=2026-04-01&data_final=2026-04-30");
  EXPECT_EQ(centsOfJson(april["aberto"]), 3333 - 1000);
  EXPECT_EQ(centsOfJson(april["vencido"]), 3333 - 1000);
  // "pago" counts settlements made in April, with their interest: 21.25 + 13.33 + 10.00, including
  // r[0], which fell due in March.
  EXPECT_EQ(centsOfJson(april["pago"]), 2125 + 1333 + 1000);  // settled in April, whatever the due date
}

// Checks the receivable list's order: by due date, ties by id, undated last. It checks a row's
// fields and a search over description, client name, document, category and the due date written
// either way, plus period, status and delete on an untouched account.
TEST_F(FinanceTest, TheListIsOrderedByDueDateAndSearchedByWhatTheScreenShows) {
  std::int64_t cliente = contact("clientes", {{"nome", "Padaria São João"}});
  auto receivable = [&](json o) {
    o["tipo"] = "RECEITA";
    return create(o);
  };
  std::int64_t late = receivable({{"vencimento", "2026-05-02"}, {"descricao", "Serviço de manutenção"}, {"cliente_id", cliente}});
  std::int64_t none = receivable({{"vencimento", ""}, {"descricao", "Sem data"}, {"numero_documento", "DUP-9"}});
  std::int64_t early = receivable({{"vencimento", "2026-04-01"}, {"descricao", "Venda balcão"}, {"categoria", "Eventos"}});
  std::int64_t same = receivable({{"vencimento", "2026-04-01"}, {"descricao", "Outra"}});
  // A payable, so it must never appear in the receivable list or its searches.
  create({{"vencimento", "2026-01-01"}, {"descricao", "Despesa fora"}});
  auto ids = [](const json& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r["id"]);
    return out;
  };
  EXPECT_EQ(ids(list("tipo=RECEITA")), (std::vector<std::int64_t>{early, same, late, none}));
  // The third row is "late", the one with a client, whose name is listed as the counterparty.
  json row = list("tipo=RECEITA")[2];
  EXPECT_EQ(row["contraparte"], "Padaria São João");
  EXPECT_EQ(row["cliente_id"], cliente);
  EXPECT_EQ(row["fornecedor_id"], nullptr);
  EXPECT_EQ(row["venda_id"], nullptr);
  EXPECT_EQ(row["saldo"], 100);
  EXPECT_EQ(row["valor_baixado"], 0);
  EXPECT_EQ(row["taxa_juros_dia"], 0);
  struct Search {
    std::string busca;
    std::vector<std::int64_t> found;
  };
  // "servico" and "PADARIA sao" match ignoring case and accents. "02/05/2026" matches the due date
  // 2026-05-02 written day-first. An impossible date such as 31/02 matches nothing instead of
  // being refused. An empty search lists everything.
  const std::vector<Search> searches = {
      {"servico", {late}},            {"PADARIA sao", {late}},  {"dup-9", {none}},
      {"eventos", {early}},           {"2026-04-01", {early, same}}, {"02/05/2026", {late}},
      {"31/02/2026", {}},             {"", {early, same, late, none}},
  };
  for (const Search& s : searches) {
    std::string q;
    // Escapes only the space and the slash, the two characters these searches use that a query
    // string needs escaped.
    for (char c : s.busca) q += c == ' ' ? std::string("%20") : c == '/' ? std::string("%2F") : std::string(1, c);
    EXPECT_EQ(ids(list("tipo=RECEITA&busca=" + q)), s.found) << s.busca;
  }
  // Undated accounts drop out as soon as a period is given.
  EXPECT_EQ(ids(list("tipo=RECEITA&data_inicial=2026-04-02&data_final=2026-12-31")), (std::vector<std::int64_t>{late}));
  EXPECT_EQ(ids(list("tipo=RECEITA&data_final=2026-04-01")), (std::vector<std::int64_t>{early, same}));
  ASSERT_EQ(call("POST", "/financeiro-v28/contas/" + std::to_string(same) + "/cancelar").status, 200);
  // A cancelled account stays listed under CANCELADO, and ABERTO no longer lists it.
  EXPECT_EQ(ids(list("tipo=RECEITA&status=CANCELADO")), (std::vector<std::int64_t>{same}));
  EXPECT_EQ(ids(list("tipo=RECEITA&status=ABERTO")), (std::vector<std::int64_t>{early, late, none}));
  // A cancelled account stays listed with nothing left to settle.
  EXPECT_EQ(list("tipo=RECEITA&status=CANCELADO")[0]["saldo"], 0);
  // An account nothing happened to may be deleted.
  EXPECT_EQ(call("DELETE", "/financeiro-v28/contas/" + std::to_string(same)).status, 200);
  EXPECT_EQ(call("GET", "/financeiro-v28/contas/" + std::to_string(same)).status, 404);
}

// The first rows of a long list, in either order, are the first rows of the whole list: the
// limit cuts after the search and after the accounts without a due date have been placed.
TEST_F(FinanceTest, AListCutAtALimitKeepsTheWholeListsOrder) {
  // Four payables, one of them undated, plus a receivable so that the tipo filter is also
  // exercised.
  std::int64_t a = create({{"vencimento", "2026-06-01"}, {"descricao", "Luz"}});
  std::int64_t b = create({{"vencimento", ""}, {"descricao", "Sem data luz"}});
  std::int64_t c = create({{"vencimento", "2026-02-01"}, {"descricao", "Água"}});
  std::int64_t d = create({{"vencimento", "2026-04-01"}, {"descricao", "Luz de abril"}});
  create({{"tipo", "RECEITA"}, {"vencimento", "2026-01-01"}, {"descricao", "Luz recebida"}});
  auto ids = [&](const std::string& query) {
    std::vector<std::int64_t> out;
    for (const auto& r : list("tipo=DESPESA&" + query)) out.push_back(r["id"]);
    return out;
  };
  struct Case {
    std::string query;
    std::vector<std::int64_t> found;
  };
  // By due date the whole list is c, d, a, b, undated last; by id it is d, c, b, a, newest first.
  // A limit keeps a prefix of those orders. With busca=luz the full lists are d, a, b and d, b, a,
  // so limit 2 gives d, a and d, b. A date bound drops the undated b.
  const std::vector<Case> cases = {
      {"limite=2", {c, d}},
      {"limite=4", {c, d, a, b}},
      {"limite=9", {c, d, a, b}},
      {"ordem=vencimento&limite=3", {c, d, a}},
      {"ordem=id", {d, c, b, a}},
      {"ordem=id&limite=2", {d, c}},
      {"busca=luz&limite=2", {d, a}},
      {"busca=luz&ordem=id&limite=2", {d, b}},
      {"ordem=id&data_inicial=2026-03-01", {d, a}},
      {"ordem=id&data_final=2026-05-01&limite=1", {d}},
  };
  for (const Case& k : cases) EXPECT_EQ(ids(k.query), k.found) << k.query;
  // A limit of zero, a negative or non-numeric limit, or an unknown order is refused with a
  // message.
  for (const std::string bad : {"limite=0", "limite=-3", "limite=dez", "ordem=valor"}) {
    Answer refused = call("GET", "/financeiro-v28/contas?unidade_id=1&tipo=DESPESA&" + bad);
    EXPECT_EQ(refused.status, 422) << bad;
    EXPECT_FALSE(refused.body.value("detail", "").empty()) << bad;
  }
}

// Stores markup, quotes, backslashes, line breaks, tabs, emoji and control characters in three
// text fields. They must come back exactly, in creation order: all share the default due date, so
// the id breaks the tie.
TEST_F(FinanceTest, TextsComeBackAsTypedInTheListWrittenByHand) {
  const std::vector<std::string> texts = {
      "<img src=x onerror=window.__pwned=1>", "<script>alert(\"x\")</script>", "barra \\ e aspas \" no meio",
      "linha 1\nlinha 2\tcom tab", "Pão de queijo — café ☕ 😀", "\x01controle\x1f"};
  for (const std::string& t : texts) create({{"descricao", t}, {"categoria", t}, {"observacao", t}});
  Answer a = call("GET", "/financeiro-v28/contas?unidade_id=1&tipo=DESPESA");
  ASSERT_EQ(a.status, 200);
  ASSERT_TRUE(a.body.is_array()) << a.raw;
  ASSERT_EQ(a.body.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(a.body[i]["descricao"], texts[i]);
    EXPECT_EQ(a.body[i]["categoria"], texts[i]);
    EXPECT_EQ(a.body[i]["observacao"], texts[i]);
  }
  // Control characters travel escaped: the answer holds no raw line break.
  EXPECT_EQ(a.raw.find("\n"), std::string::npos);
}

// Makes one sale on terms for each client payment condition and checks the receivables it leaves.
// It also checks that these can't be deleted, that a cash sale leaves no account, that a repeated
// sale leaves one, and that a refused sale leaves none.
TEST_F(FinanceTest, ASaleOnTermsLeavesItsReceivableByTheCustomersTerms) {
  // 22:00 on 03-10 in São Paulo is already 03-11 in UTC; due dates must count from the 10th.
  setClock("2026-03-10T22:00:00-03:00");
  // Opens a cash session, which the sales below need.
  openCash(cloud, token, 1, 1, 0);
  struct Case {
    std::string terms;
    std::vector<std::string> due;
    std::vector<double> values;
  };
  // The sale of 3 × 33.33 = 99.99 on each term.
  const std::vector<Case> cases = {
      {"À VISTA", {"2026-03-10"}, {99.99}},
      {"7 DIAS", {"2026-03-17"}, {99.99}},
      {"15 DIAS", {"2026-03-25"}, {99.99}},
      {"30/60", {"2026-04-09", "2026-05-09"}, {49.99, 50}},
      {"30 DIAS", {"2026-04-09"}, {99.99}},
      {"", {"2026-04-09"}, {99.99}},
  };
  for (const Case& c : cases) {
    // Each condition gets a new client, so each sale's counterparty, condition and category are
    // its own.
    std::int64_t cliente = contact("clientes", {{"nome", "Cliente " + c.terms + "."},
                                                {"condicao_pagamento", c.terms},
                                                {"categoria_financeira", "Vendas a prazo"}});
    Answer sale = call("POST", "/vendas",
                       saleBody({{"forma_pagamento", "PRAZO"}, {"cliente_id", cliente}, {"valor_recebido", 0},
                                 {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 3}, {"preco", 33.33}}})}}));
    ASSERT_EQ(sale.status, 201) << sale.raw;
    std::int64_t venda = sale.body["venda_id"];
    std::vector<json> rows;
    for (const auto& row : list("tipo=RECEITA"))
      if (row["venda_id"] == venda) rows.push_back(row);
    ASSERT_EQ(rows.size(), c.due.size()) << c.terms;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i]["vencimento"], c.due[i]) << c.terms;
      EXPECT_EQ(rows[i]["valor"], c.values[i]) << c.terms;
      EXPECT_EQ(rows[i]["descricao"], "Venda #" + std::to_string(venda) + " a prazo");
      EXPECT_EQ(rows[i]["numero_documento"], std::to_string(venda));
      EXPECT_EQ(rows[i]["forma_pagamento"], "PRAZO");
      EXPECT_EQ(rows[i]["categoria"], "Vendas a prazo");
      EXPECT_EQ(rows[i]["cliente_id"], cliente);
      EXPECT_EQ(rows[i]["status"], "ABERTO");
    }
    if (rows.size() == 2) {
      EXPECT_EQ(detail(rows[1]["id"].get<std::int64_t>())["conta"]["parcela"], "2/2");
    }
    // It came from a sale: the history of the sale keeps it.
    Answer del = call("DELETE", "/financeiro-v28/contas/" + std::to_string(rows[0]["id"].get<std::int64_t>()));
    EXPECT_EQ(del.status, 409) << del.raw;
    EXPECT_EQ(del.detail(), "Esta conta veio da venda #" + std::to_string(venda) + " e não pode ser excluída.");
  }
  // A cash sale leaves no account; a retried sale on terms leaves one.
  std::int64_t before = count("financeiro_contas");
  ASSERT_EQ(call("POST", "/vendas", saleBody()).status, 201);
  std::int64_t cliente = contact("clientes", {{"nome", "Cliente repetido"}});
  json onTerms = saleBody({{"forma_pagamento", "PRAZO"}, {"cliente_id", cliente}, {"valor_recebido", 0}});
  // The same sale body posted twice adds a single receivable: before + 1.
  ASSERT_EQ(call("POST", "/vendas", onTerms).status, 201);
  ASSERT_EQ(call("POST", "/vendas", onTerms).status, 201);
  EXPECT_EQ(count("financeiro_contas"), before + 1);
  // A sale refused leaves no account behind.
  Answer refused = call("POST", "/vendas", saleBody({{"forma_pagamento", "PRAZO"}, {"cliente_id", cliente},
                                                    {"itens", json::array({{{"produto_id", 999}, {"quantidade", 1}, {"preco", 1}}})}}));
  EXPECT_EQ(refused.status, 422) << refused.raw;
  EXPECT_EQ(count("financeiro_contas"), before + 1);
}

// Builds a client's accounts across two units, with a partial settlement, and checks the client
// statement. It checks due-date order with undated last, the open, overdue and paid totals, a
// period, the unit scope of a unit-2 user, a supplier's statement, and that contacts with accounts
// can't be deleted.
TEST_F(FinanceTest, AContactWithAccountsIsNotDeletedAndItsStatementShowsThem) {
  setClock("2026-03-15T12:00:00-03:00");
  Provisioned co = provisionCompany(
      cloud, "adm-ext", json::array({userRequest("ext-loja2", json::array({"clientes_ver"}), {{"unidade_id", 2}})}));
  std::string admin = co.admin, loja2 = cloud.login("ext-loja2", "senha-ext-loja2");
  // Posts as the provisioned admin and accepts any 2xx answer, since creations return 201 and
  // settlements 200.
  auto post = [&](const std::string& path, const json& body) {
    Answer a = cloud.call("POST", path, body, admin);
    EXPECT_EQ(a.status / 100, 2) << a.raw;
    return a.body;
  };
  std::int64_t cliente = post("/clientes-v28", {{"nome", "Cliente Extrato"}})["id"];
  std::int64_t fornecedor = post("/fornecedores-v28", {{"nome", "Fornecedor Extrato"}})["id"];
  std::int64_t a1 = post("/financeiro-v28/contas", account({{"tipo", "RECEITA"}, {"cliente_id", cliente},
                                                            {"vencimento", "2026-03-01"}, {"valor", 100}}))["id"];
  std::int64_t a2 = post("/financeiro-v28/contas", account({{"tipo", "RECEITA"}, {"cliente_id", cliente}, {"unidade_id", 2},
                                                            {"vencimento", "2026-04-01"}, {"valor", 40}}))["id"];
  std::int64_t a3 = post("/financeiro-v28/contas", account({{"tipo", "RECEITA"}, {"cliente_id", cliente},
                                                            {"vencimento", ""}, {"valor", 5}}))["id"];
  // Settles 25.00 of a1 with 1.00 interest: 75.00 stays open and 26.00 counts as paid.
  post("/financeiro-v28/contas/" + std::to_string(a1) + "/baixa-parcial", {{"principal", 25}, {"juros", 1}});
  post("/financeiro-v28/contas", account({{"fornecedor_id", fornecedor}}));

  Answer whole = cloud.call("GET", "/clientes-v28/" + std::to_string(cliente) + "/extrato?data_ini=&data_fim=",
                            std::nullopt, admin);
  ASSERT_EQ(whole.status, 200) << whole.raw;
  json linhas = whole.body["linhas"];
  ASSERT_EQ(linhas.size(), 3u) << linhas;
  EXPECT_EQ(linhas[0]["id"], a1);
  EXPECT_EQ(linhas[0]["unidade"], "Loja Matriz");
  EXPECT_EQ(linhas[0]["status"], "PARCIAL");
  EXPECT_EQ(linhas[1]["id"], a2);
  EXPECT_EQ(linhas[1]["unidade"], "Loja Filial");
  EXPECT_EQ(linhas[2]["id"], a3);  // no due date: last
  // Open is 75 + 40 + 5 = 120; only a1 (due 03-01) is overdue on 03-15; paid is 25 + 1 = 26.
  EXPECT_EQ(whole.body["resumo"], (json{{"aberto", 75 + 40 + 5}, {"vencido", 75}, {"pago", 26}}));

  Answer march = cloud.call("GET", "/clientes-v28/" + std::to_string(cliente) + "/extrato?data_ini=2026-03-01&data_fim=2026-03-31",
                            std::nullopt, admin);
  ASSERT_EQ(march.status, 200) << march.raw;
  ASSERT_EQ(march.body["linhas"].size(), 1u);
  EXPECT_EQ(march.body["resumo"], (json{{"aberto", 75}, {"vencido", 75}, {"pago", 26}}));
  // A user of unit 2 sees unit 2's accounts only.
  Answer mine = cloud.call("GET", "/clientes-v28/" + std::to_string(cliente) + "/extrato", std::nullopt, loja2);
  ASSERT_EQ(mine.status, 200) << mine.raw;
  ASSERT_EQ(mine.body["linhas"].size(), 1u);
  EXPECT_EQ(mine.body["linhas"][0]["id"], a2);
  EXPECT_EQ(cloud.call("GET", "/fornecedores-v28/" + std::to_string(fornecedor) + "/extrato", std::nullopt, admin)
                .body["linhas"].size(),
            1u);

  // Contacts with accounts stay; inactivating is the way.
  Answer c = cloud.call("DELETE", "/clientes-v28/" + std::to_string(cliente), std::nullopt, admin);
  EXPECT_EQ(c.status, 409) << c.raw;
  EXPECT_EQ(c.detail(), "Este cliente tem contas a receber registradas e não pode ser excluído. Desmarque \"Ativo\" para inativá-lo.");
  Answer f = cloud.call("DELETE", "/fornecedores-v28/" + std::to_string(fornecedor), std::nullopt, admin);
  EXPECT_EQ(f.status, 409) << f.raw;
  EXPECT_EQ(f.detail(), "Este fornecedor tem contas a pagar registradas e não pode ser excluído. Desmarque \"Ativo\" para inativá-lo.");
  // The statement is still served after the refused delete, so the contact remains.
  EXPECT_EQ(cloud.call("GET", "/clientes-v28/" + std::to_string(cliente) + "/extrato", std::nullopt, admin).status, 200);
  // Without accounts it goes.
  std::int64_t free = post("/clientes-v28", {{"nome", "Cliente Livre"}})["id"];
  // A contact with no accounts is deleted.
  EXPECT_EQ(cloud.call("DELETE", "/clientes-v28/" + std::to_string(free), std::nullopt, admin).status, 200);
}

// Defines a monthly rent due on day 5 and a quarterly insurance due on day 28, both from January.
// Generation up to a limit date makes each month's account once, skips months already made, and
// leaves other units alone.
TEST_F(FinanceTest, RecurringAccountsAreGeneratedOncePerMonth) {
  setClock("2026-01-20T12:00:00-03:00");
  std::int64_t fornecedor = contact("fornecedores", {{"nome", "Imobiliária"}});
  json definition = {{"unidade_id", 1}, {"tipo", "DESPESA"}, {"descricao", "Aluguel"}, {"valor", 1500},
                     {"primeira_competencia", "2026-01-15"}, {"vencimento", ""}, {"dia_vencimento", 5},
                     {"periodicidade_meses", 1}, {"categoria", "Ocupação"}, {"numero_documento", "CT-1"},
                     {"taxa_juros_dia", 0.033}, {"tipo_cobranca", "Boleto"}, {"observacao", ""},
                     {"fornecedor_id", fornecedor}};
  Answer made = call("POST", "/financeiro-v28/recorrente", definition);
  ASSERT_EQ(made.status, 201) << made.raw;
  json quarterly = definition;
  quarterly["descricao"] = "Seguro";
  quarterly["periodicidade_meses"] = 3;
  // The due day is accepted as the string "28" as well as a number.
  quarterly["dia_vencimento"] = "28";
  ASSERT_EQ(call("POST", "/financeiro-v28/recorrente", quarterly).status, 201);

  // Generates accounts due up to the limit date and returns how many were made, or −1 when the
  // answer has no count.
  auto generate = [&](const std::string& limit) {
    Answer a = call("POST", "/financeiro-v28/recorrencias/gerar?unidade_id=1&data_limite=" + limit);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body.value("quantidade", -1);
  };
  // Up to 03-10: rent on 01-05, 02-05 and 03-05, and insurance on 01-28 (its next one, 04-28, is
  // later): 3 + 1.
  EXPECT_EQ(generate("2026-03-10"), 3 + 1);  // rent of Jan, Feb, Mar; insurance of January
  EXPECT_EQ(generate("2026-03-10"), 0);
  // 04-04 is before the April rent's day 5, so nothing new.
  EXPECT_EQ(generate("2026-04-04"), 0);
  EXPECT_EQ(generate("2026-04-28"), 2);      // rent of April, insurance of April
  json rows = list("tipo=DESPESA");
  ASSERT_EQ(rows.size(), 6u) << rows;
  EXPECT_EQ(rows[0]["descricao"], "Aluguel");
  EXPECT_EQ(rows[0]["vencimento"], "2026-01-05");
  // The definition's competência of 01-15 is stored as the first of the month.
  EXPECT_EQ(rows[0]["competencia"], "2026-01-01");
  EXPECT_EQ(rows[0]["contraparte"], "Imobiliária");
  EXPECT_EQ(rows[0]["taxa_juros_dia"], 0.033);
  // A recurring account is numbered by month and year instead of "i/n".
  EXPECT_EQ(detail(rows[0]["id"].get<std::int64_t>())["conta"]["parcela"], "01/2026");
  std::vector<std::string> insurance;
  for (const auto& r : rows)
    if (r["descricao"] == "Seguro") insurance.push_back(r["vencimento"]);
  EXPECT_EQ(insurance, (std::vector<std::string>{"2026-01-28", "2026-04-28"}));
  // A month whose account was deleted is not made again.
  ASSERT_EQ(call("DELETE", "/financeiro-v28/contas/" + std::to_string(rows[1]["id"].get<std::int64_t>())).status, 200);
  EXPECT_EQ(generate("2026-04-30"), 0);
  // Another unit's definitions are its own.
  EXPECT_EQ(call("POST", "/financeiro-v28/recorrencias/gerar?unidade_id=2&data_limite=2027-01-01").body["quantidade"], 0);
  // A supplier with a recurring definition stays.
  EXPECT_EQ(call("DELETE", "/fornecedores-v28/" + std::to_string(fornecedor)).status, 409);
}

}  // namespace
}  // namespace lumora::cloud::test
