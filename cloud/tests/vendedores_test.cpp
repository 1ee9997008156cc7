// Sellers over real HTTP: the register keeps every field as sent (texts trimmed, UF in capitals,
// percentages and money exact), refuses bad input with a Portuguese detail and nothing saved,
// shows a seller's documents only to who may open the register; commissions are whole cents of
// the chosen base over the period, settled sales only when asked.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// Builds a complete seller body. Its code and name carry surrounding spaces and its UF is lower
// case, so a saved copy shows the trimming and capitalising. Overrides replace whole keys, and a
// null override stays as JSON null.
json seller(json overrides = json::object()) {
  json body = {{"codigo_interno", " V-01 "}, {"nome", " Ana Souza "}, {"tipo_pessoa", "FISICA"},
               {"documento", "529.982.247-25"}, {"rg_ie", "12.345.678-9"}, {"telefone", "(11) 3333-4444"},
               {"celular", "(11) 99999-0000"}, {"email", "ana@example.com"}, {"cep", "01001-000"},
               {"logradouro", "Praça da Sé"}, {"numero", "100"}, {"complemento", "sala 2"},
               {"bairro", "Sé"}, {"cidade", "São Paulo"}, {"uf", "sp"}, {"comissao_pct", 2.5},
               {"comissao_max_pct", 5}, {"desconto_max_pct", 10.25}, {"limite_venda_prazo", 1500.5},
               {"meta_mensal", 20000}, {"lista_preco", "Varejo"}, {"unidade_id", 1},
               {"permite_venda_prazo", false}, {"ativo", true}, {"observacao", "Turno da manhã"}};
  for (auto& [k, v] : overrides.items()) body[k] = v;
  return body;
}

// Members initialise in declaration order. folder and clockFile must therefore stay above cloud,
// because options() reads clockFile while cloud is being built.
struct SellersTest : ::testing::Test {
  std::string folder = makeTempDir();
  std::string clockFile = folder + "/relogio";
  TestCloud cloud{options()};
  std::string token = cloud.login("admin", kDemoPassword);
  std::string tenant = cloud.demo().tenantSchema;

  // Demo provisioning plus the clock file the cloud starts with. setClock rewrites that file, and
  // the date filters below rely on it to set the time sales are stamped with.
  CloudOptions options() {
    CloudOptions o = withProvisioning();
    o.clockFile = clockFile;
    return o;
  }
  // Removes the temporary folder that holds the clock file once the test ends.
  ~SellersTest() override { removeTree(folder); }

  void setClock(const std::string& iso) {
    // Writes a sibling file and renames it over the clock file. The rename replaces the file in
    // one step, so a reader sees the old time or the new one, never a half-written line.
    std::ofstream(clockFile + ".tmp") << iso << "\n";
    std::filesystem::rename(clockFile + ".tmp", clockFile);
  }
  Answer call(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt) {
    return cloud.call(method, path, body, token);
  }
  // Returns the row with this id from the unit's list, or JSON null when that unit does not list
  // it.
  json listed(std::int64_t unit, std::int64_t id) {
    for (const auto& row : call("GET", "/vendedores?unidade_id=" + std::to_string(unit)).body)
      if (row["id"] == id) return row;
    return nullptr;
  }
  // Posts a seller and returns its id. On failure the test is marked failed and 0 comes back; sell
  // below works the same way.
  std::int64_t create(json overrides = json::object()) {
    Answer a = call("POST", "/vendedores", seller(std::move(overrides)));
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body.value("id", std::int64_t{0});
  }
  std::int64_t sell(json overrides) {
    Answer a = call("POST", "/vendas", saleBody(std::move(overrides)));
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body.value("venda_id", std::int64_t{0});
  }
  // Every report is for unit 1 with the caller's query appended. Rows are keyed by seller name, so
  // two sellers sharing a name would overwrite each other.
  json report(const std::string& query) {
    Answer a = call("GET", "/vendedores/comissoes?unidade_id=1&" + query);
    EXPECT_EQ(a.status, 200) << a.raw;
    json byName = json::object();
    for (const auto& row : a.body) byName[row["nome"].get<std::string>()] = row;
    return byName;
  }
};

TEST_F(SellersTest, KeepsEveryFieldAsSentAndListsByUnit) {
  std::int64_t id = create();
  json row = listed(1, id);
  ASSERT_TRUE(row.is_object());
  // Code and name are trimmed and the UF is in capitals. Every other field must come back exactly
  // as sent, 10.25 % and 1500.5 included.
  json expected = seller({{"codigo_interno", "V-01"}, {"nome", "Ana Souza"}, {"uf", "SP"}});
  for (auto& [k, v] : expected.items()) EXPECT_EQ(row[k], v) << k;
  EXPECT_EQ(row["unidade_nome"], "Loja Matriz");
  // A seller of unit 1 is absent from unit 2's list.
  EXPECT_TRUE(listed(2, id).is_null());

  // Every unit: listed in both, saved again as null; numbers left out are 0, flags true.
  Answer put = call("PUT", "/vendedores/" + std::to_string(id),
                    json{{"nome", "Ana"}, {"unidade_id", nullptr}, {"tipo_pessoa", "JURIDICA"}});
  ASSERT_EQ(put.status, 200) << put.raw;
  for (std::int64_t unit : {1, 2}) {
    json again = listed(unit, id);
    ASSERT_TRUE(again.is_object()) << unit;
    EXPECT_TRUE(again["unidade_id"].is_null());
    EXPECT_EQ(again["tipo_pessoa"], "JURIDICA");
    EXPECT_EQ(again["comissao_pct"], 0);
    EXPECT_EQ(again["limite_venda_prazo"], 0);
    EXPECT_EQ(again["permite_venda_prazo"], true);
    EXPECT_EQ(again["ativo"], true);
    EXPECT_EQ(again["documento"], "");
  }
  // A switched-off seller stays in the register, marked.
  ASSERT_EQ(call("PUT", "/vendedores/" + std::to_string(id), json{{"nome", "Ana"}, {"ativo", false}}).status, 200);
  EXPECT_EQ(listed(1, id)["ativo"], false);
  // An unknown id answers 404 even with a full, valid body.
  EXPECT_EQ(call("PUT", "/vendedores/999", seller()).status, 404);
}

TEST_F(SellersTest, RefusesBadInputAndSavesNothing) {
  std::int64_t id = create();
  json before = listed(1, id);
  // Each pair is a change to the full body and the detail expected on both create and update. For
  // example, 2.555 has three decimals, and a default of 6 over a maximum of 5 is refused.
  const std::pair<json, std::string> cases[] = {
      {{{"nome", "   "}}, "Informe o nome do vendedor."},
      {{{"nome", nullptr}}, "Informe o nome do vendedor."},
      {{{"comissao_pct", 100.01}}, "Comissão padrão inválida: informe um percentual de 0 a 100 com até duas casas decimais."},
      {{{"comissao_pct", 2.555}}, "Comissão padrão inválida: informe um percentual de 0 a 100 com até duas casas decimais."},
      {{{"desconto_max_pct", -1}}, "Desconto máximo inválido: informe um percentual de 0 a 100 com até duas casas decimais."},
      {{{"comissao_pct", 6}, {"comissao_max_pct", 5}}, "A comissão padrão não pode ser maior que a comissão máxima."},
      {{{"meta_mensal", "muito"}}, "Meta mensal inválida."},
      {{{"limite_venda_prazo", -5}}, "Limite de venda a prazo inválido."},
      {{{"tipo_pessoa", "EMPRESA"}}, "Tipo de pessoa inválido: use FISICA ou JURIDICA."},
      {{{"uf", "SPX"}}, "O campo UF aceita até 2 caracteres."},
      {{{"ativo", "sim"}}, "O campo Vendedor ativo deve ser verdadeiro ou falso."},
      {{{"unidade_id", 99}}, "Unidade não encontrada."},
  };
  for (const auto& [change, detail] : cases) {
    Answer post = call("POST", "/vendedores", seller(change));
    // Create is checked only for a 4xx status and update not at all for status; the detail must
    // match on both.
    EXPECT_EQ(post.status / 100, 4) << change.dump();
    EXPECT_EQ(post.detail(), detail) << change.dump();
    Answer put = call("PUT", "/vendedores/" + std::to_string(id), seller(change));
    EXPECT_EQ(put.detail(), detail) << change.dump();
  }
  // The refused updates changed nothing and the refused creates added nothing: the list still
  // holds the one seller.
  EXPECT_EQ(listed(1, id), before);
  EXPECT_EQ(call("GET", "/vendedores?unidade_id=1").body.size(), 1u);
}

TEST_F(SellersTest, RightsDecideWhoSavesAndWhoSeesTheDocuments) {
  // A second company with three users of unit 1: one who sells, one with client-register rights,
  // and one with dashboard and finance rights only.
  Provisioned co = provisionCompany(
      cloud, "adm-vend",
      json::array({userRequest("caixa", json::array({"pdv_vender"}), {{"unidade_id", 1}}),
                   userRequest("cadastro", json::array({"clientes_ver", "clientes_cadastrar"}), {{"unidade_id", 1}}),
                   userRequest("painel", json::array({"dashboard", "financeiro_ver"}), {{"unidade_id", 1}})}));
  std::string caixa = cloud.login("caixa", "senha-caixa"), cadastro = cloud.login("cadastro", "senha-cadastro");
  // The register user can create a seller of their own unit.
  Answer made = cloud.call("POST", "/vendedores", seller(), cadastro);
  ASSERT_EQ(made.status, 201) << made.raw;
  // Their own unit only: a seller of every unit or of another unit is refused.
  EXPECT_EQ(cloud.call("POST", "/vendedores", seller({{"unidade_id", nullptr}}), cadastro).status, 403);
  EXPECT_EQ(cloud.call("POST", "/vendedores", seller({{"unidade_id", 2}}), cadastro).status, 403);
  // The same user is refused when updating the seller they created.
  EXPECT_EQ(cloud.call("PUT", "/vendedores/" + std::to_string(made.body["id"].get<std::int64_t>()), seller(), cadastro).status, 403);
  // The cashier can neither create sellers nor read the commission report.
  EXPECT_EQ(cloud.call("POST", "/vendedores", seller(), caixa).detail(), "Você não tem permissão para esta operação.");
  EXPECT_EQ(cloud.call("GET", "/vendedores/comissoes?unidade_id=1", std::nullopt, caixa).status, 403);

  json full = cloud.call("GET", "/vendedores?unidade_id=1", std::nullopt, cadastro).body;
  json light = cloud.call("GET", "/vendedores?unidade_id=1", std::nullopt, caixa).body;
  ASSERT_EQ(full.size(), 1u);
  ASSERT_EQ(light.size(), 1u);
  EXPECT_EQ(full[0]["documento"], "529.982.247-25");
  // Both lists come from the second company, which has this one seller. The cashier's row carries
  // only id, name, unit and active flag, with no documents or address.
  EXPECT_EQ(light[0], (json{{"id", full[0]["id"]}, {"nome", "Ana Souza"}, {"unidade_id", 1}, {"ativo", true}}));
  // No screen of theirs offers a seller.
  Answer none = cloud.call("GET", "/vendedores?unidade_id=1", std::nullopt, cloud.login("painel", "senha-painel"));
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.detail(), "Você não tem permissão para esta operação.");
}

TEST_F(SellersTest, CommissionsAreWholeCentsOfTheChosenBase) {
  // Shifts are open on both terminals so that sales can be recorded in unit 1 and in unit 2.
  openCash(cloud, token, 1, 1, 0);
  openCash(cloud, token, 2, 2, 0);
  companySql(cloud, tenant, "INSERT INTO clientes (id, nome, condicao_pagamento) VALUES (7, 'Maria', '30 DIAS')");
  // A maximum of 0 is accepted beside a higher default commission, unlike 6 over 5 in the refusal
  // cases. The seller with a null unit belongs to every unit, so it can also sell in unit 2.
  std::int64_t ana = create({{"comissao_pct", 2.5}, {"comissao_max_pct", 0}});
  std::int64_t bruno = create({{"nome", "Bruno"}, {"comissao_pct", 10}, {"comissao_max_pct", 0}, {"unidade_id", nullptr}});
  create({{"nome", "Carla"}, {"comissao_pct", 1}, {"comissao_max_pct", 0}});
  // An inactive seller with no sales, which the report must leave out.
  create({{"nome", "Inativo"}, {"ativo", false}});

  // Sugar costs 3.80 and sells at 5.49; cheese costs 28.90 a kilo.
  setClock("2026-03-04T10:00:00-03:00");
  sell({{"vendedor_id", ana}, {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 3}, {"preco", 5.49}}})}});
  setClock("2026-03-10T10:00:00-03:00");
  sell({{"vendedor_id", ana}, {"itens", json::array({{{"produto_id", kCheese}, {"quantidade", 0.5}, {"preco", 42.9}}})}});
  // Bruno: one sale on terms, one below cost, one in another unit.
  std::int64_t onTerms = sell({{"vendedor_id", bruno}, {"forma_pagamento", "PRAZO"}, {"cliente_id", 7}, {"valor_recebido", 0}});
  setClock("2026-03-11T10:00:00-03:00");
  // One unit of sugar sold at 1, below its 3.80 cost.
  sell({{"vendedor_id", bruno}, {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 1}, {"preco", 1}}})}});
  // A sale in unit 2, which every unit-1 report below leaves out.
  sell({{"vendedor_id", bruno}, {"unidade_id", 2}, {"deposito_id", 2}, {"caixa_terminal_id", 2}});

  // Empty dates are accepted and act as no bound.
  json all = report("base=VENDAS&somente_quitadas=false&data_ini=&data_fim=");
  EXPECT_EQ(all.size(), 3u) << all.dump();  // the switched-off seller without sales is left out
  // Ana: 16.47 + 21.45 = 37.92 at 2.5 % = 0.948 → 0.95.
  EXPECT_EQ(all["Ana Souza"]["vendas"], 2);
  EXPECT_EQ(all["Ana Souza"]["faturamento"], 37.92);
  EXPECT_EQ(all["Ana Souza"]["valor_base"], 37.92);
  EXPECT_EQ(all["Ana Souza"]["comissao_pct"], 2.5);
  EXPECT_EQ(all["Ana Souza"]["comissao"], 0.95);
  // Profit: 37.92 − (3 × 3.80 + 0.5 × 28.90 = 25.85) = 12.07; 2.5 % = 0.30175 → 0.30.
  EXPECT_EQ(all["Ana Souza"]["lucro"], 12.07);
  // Unit 1 only: 10.98 + 1 = 11.98, and 10 % of that is 1.198, rounded to 1.20.
  EXPECT_EQ(all["Bruno"]["faturamento"], 11.98);
  EXPECT_EQ(all["Bruno"]["comissao"], 1.2);
  // An active seller with no sales stays in the report with zeros.
  EXPECT_EQ(all["Carla"]["vendas"], 0);
  EXPECT_EQ(all["Carla"]["comissao"], 0);

  // With the profit base, the commission follows the profit of 12.07 instead of the 37.92 of
  // sales.
  json profit = report("base=LUCRO&somente_quitadas=false");
  EXPECT_EQ(profit["Ana Souza"]["valor_base"], 12.07);
  EXPECT_EQ(profit["Ana Souza"]["comissao"], 0.3);
  // Bruno: (10.98 − 7.60) + (1 − 3.80) = 0.58; 10 % = 0.058 → 0.06.
  EXPECT_EQ(profit["Bruno"]["lucro"], 0.58);
  EXPECT_EQ(profit["Bruno"]["comissao"], 0.06);

  // Settled only: the sale on terms waits for its receivable.
  EXPECT_EQ(report("base=VENDAS&somente_quitadas=true")["Bruno"]["faturamento"], 1);
  companySql(cloud, tenant, "UPDATE financeiro_contas SET status = 'PAGO', baixado_centavos = valor_centavos WHERE venda_id = ?", {onTerms});
  EXPECT_EQ(report("base=VENDAS&somente_quitadas=true")["Bruno"]["faturamento"], 11.98);

  // The period is the shop's days, both ends included.
  EXPECT_EQ(report("base=VENDAS&data_ini=2026-03-04&data_fim=2026-03-04")["Ana Souza"]["faturamento"], 16.47);
  EXPECT_EQ(report("base=VENDAS&data_ini=2026-03-05&data_fim=")["Ana Souza"]["faturamento"], 21.45);
  // A loss earns nothing.
  json loss = report("base=LUCRO&data_ini=2026-03-11&data_fim=2026-03-11")["Bruno"];
  // 1 − 3.80 gives −2.80 of profit, and the commission stays at 0 instead of going negative.
  EXPECT_EQ(loss["lucro"], -2.8);
  EXPECT_EQ(loss["comissao"], 0);

  // An unknown base, a day-first date, a start after the end and a non-boolean flag are each
  // refused with 422 and a non-empty detail.
  for (const char* bad : {"base=TUDO", "data_ini=04/03/2026", "data_ini=2026-03-10&data_fim=2026-03-01", "somente_quitadas=talvez"}) {
    Answer a = call("GET", std::string("/vendedores/comissoes?unidade_id=1&") + bad);
    EXPECT_EQ(a.status, 422) << bad;
    EXPECT_FALSE(a.detail().empty()) << bad;
  }
}

}  // namespace
}  // namespace lumora::cloud::test
