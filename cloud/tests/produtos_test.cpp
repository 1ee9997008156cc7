// The catalogue screen's records through the real router: a product created with its opening
// stock, edited, switched off and on, listed with its filters; and what is refused.
#include <algorithm>
#include <barrier>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// The body the catalogue form sends, every member in place.
json productBody(json overrides = json::object()) {
  // Every member the catalogue form sends is filled in, so a test can override only the member it
  // is about. The stock figures carry at most three decimals, which matches the journal's integer
  // thousandths: the opening stock of 12.5 is stored as 12500.
  json body = {{"unidade_id", 1}, {"tipo_cadastro", "PRODUTO"}, {"codigo", "CAN-AZ"},
               {"codigo_barras", "7891000000017"}, {"nome", "Caneta Azul"}, {"marca", "Escreve"},
               {"categoria", "Papelaria"}, {"unidade", "CX"}, {"custo", 12.34}, {"preco", 19.9},
               {"gtin_ean", "7891000000024"}, {"condicao", "NOVO"}, {"peso_liquido", 0.125},
               {"peso_bruto", 0.15}, {"largura", 10.5}, {"altura", 2}, {"profundidade", 15.25},
               {"descricao_curta", "Caixa com 12"}, {"imagem_path", ""}, {"estoque_minimo", 2},
               {"estoque_maximo", 40.5}, {"localizacao", "A-3"}, {"estoque_inicial", 12.5},
               {"fornecedor_principal_id", nullptr}, {"descricao_fornecedor", "CANETA AZ CX12"},
               {"codigo_fornecedor", "F-77"}, {"origem_fiscal", "0"}, {"ncm", "96081000"},
               {"cest", "1900100"}, {"ind_escala", "S"}, {"csosn", "102"}, {"cst_icms", ""},
               {"cst_pis", "49"}, {"cst_cofins", "49"}, {"cfop_interno", "5102"},
               {"cfop_interestadual", ""}, {"aliquota_icms", 18}, {"aliquota_pis", 0.65},
               {"aliquota_cofins", 3}, {"observacao", ""}, {"ativo", true}};
  // Each override replaces or adds one top-level member. A null override such as unidade_id null
  // is kept as JSON null and does not remove the member, which is how the refusal cases send an
  // unset unit.
  for (auto& [k, v] : overrides.items()) body[k] = v;
  return body;
}

// The stock movements of a product: (warehouse, thousandths, origin).
std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> movementsOf(TestCloud& cloud, const std::string& tenant,
                                                                             std::int64_t product) {
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> rows;
  // Reads the tenant database directly, past the router, so the check sees the journal rows
  // themselves and not what a list endpoint chooses to show.
  auto db = tenantDatabase(cloud.service(), tenant);
  Lease conn(*db);
  // quantidade_mil holds quantities as integer thousandths. Ordering by id makes the first tuple
  // the earliest movement, so the opening stock must come first.
  auto st = run(*conn, "SELECT deposito_id, quantidade_mil, origem FROM estoque_movimentos WHERE produto_id = ? ORDER BY id",
                {product}, [&](const Row& r) { rows.emplace_back(r.integer(0), r.integer(1), r.text(2)); });
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. A failed query is reported and yields an empty vector.
  EXPECT_TRUE(st.ok()) << st.message;
  return rows;
}

// Each test gets a freshly provisioned cloud, a session for the demo admin, and the demo tenant's
// schema name for direct database reads.
struct ProductsTest : ::testing::Test {
  TestCloud cloud{withProvisioning()};
  std::string token = cloud.login("admin", kDemoPassword);
  std::string tenant = cloud.demo().tenantSchema;

  // Always scoped to unit 1, so query must begin with '&'. An empty as means the admin's token,
  // and any other value lets a test list as another user. A non-200 answer is reported, and its
  // body is still returned.
  json list(const std::string& query, const std::string& as = "") {
    Answer a = cloud.call("GET", "/produtos-v28?unidade_id=1" + query, std::nullopt, as.empty() ? token : as);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  }
  // By default inactive products are included, so a test can still find one it switched off.
  // Passing "" gives the plain list, which hides them. The function returns JSON null when the
  // product is not in the answer.
  json listed(std::int64_t product, const std::string& query = "&mostrar_inativos=true") {
    for (const auto& p : list(query))
      if (p["id"] == product) return p;
    return nullptr;
  }
  std::int64_t count() {
    auto db = tenantDatabase(cloud.service(), tenant);
    Lease conn(*db);
    std::int64_t n = 0;
    // Packs both table sizes into one number, so a single comparison catches a stray product or a
    // stray movement. For example, 12 products and 30 movements give 1200030. Movements must stay
    // below 100000 for the two counts to stay apart.
    run(*conn, "SELECT (SELECT COUNT(*) FROM produtos) * 100000 + (SELECT COUNT(*) FROM estoque_movimentos)", {},
        [&](const Row& r) { n = r.integer(0); });
    return n;
  }
};

TEST_F(ProductsTest, ACreatedProductKeepsItsRecordAndItsOpeningStockIsTheFirstMovement) {
  json body = productBody();
  Answer made = cloud.call("POST", "/produtos-v28", body, token);
  ASSERT_EQ(made.status, 201) << made.raw;
  std::int64_t id = made.body["id"];

  // The plain list (no inactive flag) must already show a freshly created, active product.
  json shown = listed(id, "");
  ASSERT_FALSE(shown.is_null());
  for (auto& [member, value] : body.items()) {
    // The unit is skipped here. The opening stock is checked apart from the rest: the record
    // reports 0 for it, and the balance appears as estoque_nuvem.
    if (member == "unidade_id" || member == "estoque_inicial") continue;
    EXPECT_EQ(shown[member], value) << member;
  }
  EXPECT_EQ(shown["estoque_nuvem"], 12.5);
  EXPECT_EQ(shown["estoque_inicial"], 0);
  // A null principal supplier is listed with an empty supplier name.
  EXPECT_EQ(shown["fornecedor_principal"], "");
  using M = std::tuple<std::int64_t, std::int64_t, std::string>;
  // Exactly one journal row: warehouse 1, 12500 thousandths (12.5), origin SALDO INICIAL.
  EXPECT_EQ(movementsOf(cloud, tenant, id), (std::vector<M>{{1, 12500, "SALDO INICIAL"}}));
  EXPECT_EQ(stockOf(cloud, token, 1, id), 12.5);  // the counter's list reads the same journal
  // The same helper asked with 2 instead of 1 finds nothing, so the opening stock landed in one
  // place only.
  EXPECT_EQ(stockOf(cloud, token, 2, id), 0);

  // The edit keeps the journal as it is: the balance belongs to the stock screens.
  Answer edited = cloud.call("PUT", "/produtos-v28/" + std::to_string(id),
                             productBody({{"nome", "Caneta Azul Fina"}, {"preco", 21.5}, {"estoque_inicial", 0},
                                          {"codigo", "can-az"}, {"ncm", ""}, {"categoria", "papelaria"}}),
                             token);
  // The edit sends estoque_inicial 0. An edit that keeps a non-zero opening stock is refused with
  // 422, as the ACU1K case in RefusedSavesChangeNothing shows. The lowercase code and category and
  // the empty NCM must all be accepted.
  ASSERT_EQ(edited.status, 200) << edited.raw;
  shown = listed(id, "");
  EXPECT_EQ(shown["nome"], "Caneta Azul Fina");
  EXPECT_EQ(shown["preco"], 21.5);
  // An empty NCM is stored as empty on edit, and the previous value is not kept.
  EXPECT_EQ(shown["ncm"], "");
  EXPECT_EQ(shown["estoque_nuvem"], 12.5);
  // The edit added no movement, so the balance is still the 12.5 from creation.
  EXPECT_EQ(movementsOf(cloud, tenant, id).size(), 1u);

  // Off: gone from both lists unless inactive ones are asked for; on again: back.
  Answer off = cloud.call("POST", "/produtos/" + std::to_string(id) + "/status", json{{"ativo", false}}, token);
  ASSERT_EQ(off.status, 200) << off.raw;
  // The plain list drops the inactive product.
  EXPECT_TRUE(listed(id, "").is_null());
  // The inactive product shows up, marked inactive, once mostrar_inativos=true is sent.
  EXPECT_EQ(listed(id)["ativo"], false);
  // The /produtos list without the -v28 suffix also leaves out the switched-off product.
  Answer pos = cloud.call("GET", "/produtos?unidade_id=1", std::nullopt, token);
  for (const auto& p : pos.body) EXPECT_NE(p["id"], id);
  // An edit of an inactive product leaves it inactive: the form always sends ativo true.
  ASSERT_EQ(cloud.call("PUT", "/produtos-v28/" + std::to_string(id), productBody({{"estoque_inicial", 0}}), token).status, 200);
  EXPECT_EQ(listed(id)["ativo"], false);
  ASSERT_EQ(cloud.call("POST", "/produtos/" + std::to_string(id) + "/status", json{{"ativo", true}}, token).status, 200);
  // Back on, the product reappears in the plain list without the inactive flag.
  EXPECT_EQ(listed(id, "")["ativo"], true);
}

TEST_F(ProductsTest, TheListFiltersBySearchCategoryAndStateAndTheCategoriesAreDerived) {
  ASSERT_EQ(cloud.call("POST", "/produtos-v28", productBody(), token).status, 201);
  // Empty bar code and GTIN keep this product clear of the first one's codes. The lowercase
  // category tests that categories are grouped regardless of case.
  ASSERT_EQ(cloud.call("POST", "/produtos-v28",
                       productBody({{"codigo", "LAP"}, {"codigo_barras", ""}, {"gtin_ean", ""}, {"nome", "Lápis Preto"},
                                    {"categoria", "papelaria"}, {"estoque_inicial", 0}}),
                       token).status, 201);
  auto names = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const auto& p : list(query)) out.push_back(p["nome"]);
    return out;
  };
  using V = std::vector<std::string>;
  // "lapis" finds "Lápis Preto", so the search ignores case and accents.
  EXPECT_EQ(names("&busca=lapis"), (V{"Lápis Preto"}));
  // The search also matches the bar code exactly, and the internal code regardless of case (CAN-AZ
  // was stored, can-az is searched).
  EXPECT_EQ(names("&busca=7891000000017"), (V{"Caneta Azul"}));
  EXPECT_EQ(names("&busca=can-az"), (V{"Caneta Azul"}));
  // The category filter ignores case, catching both "Papelaria" and "papelaria".
  EXPECT_EQ(names("&categoria=PAPELARIA"), (V{"Caneta Azul", "Lápis Preto"}));
  // Filters combine, here against the demo company's seeded catalogue.
  EXPECT_EQ(names("&categoria=Bebidas&busca=agua"), (V{"Água Mineral sem Gás 500 ml"}));
  // 14 active products for unit 1: the 12 seeded ones (the count the viewer sees in the
  // permissions test) plus the two created here.
  EXPECT_EQ(list("").size(), 14u);
  Answer cats = cloud.call("GET", "/produtos-v28/categorias", std::nullopt, token);
  ASSERT_EQ(cats.status, 200) << cats.raw;
  // Categories come back distinct and sorted. "papelaria" and "Papelaria" collapse into one entry,
  // written "Papelaria".
  EXPECT_EQ(cats.body, json::parse(R"(["Bebidas","Higiene","Laticínios","Limpeza","Mercearia","Padaria","Papelaria","Utilidades"])"));
  // The inactive flag must be a boolean word. Anything else is refused with 422 rather than read
  // as false.
  EXPECT_EQ(cloud.call("GET", "/produtos-v28?unidade_id=1&mostrar_inativos=talvez", std::nullopt, token).status, 422);
}

TEST_F(ProductsTest, AServiceNeverCarriesStock) {
  Answer made = cloud.call("POST", "/produtos-v28",
                           productBody({{"tipo_cadastro", "SERVICO"}, {"codigo", "INST"}, {"codigo_barras", ""},
                                        {"gtin_ean", ""}, {"estoque_inicial", 0}, {"estoque_minimo", 5}}),
                           token);
  ASSERT_EQ(made.status, 201) << made.raw;
  std::int64_t service = made.body["id"];
  // The service was sent with a minimum stock of 5 and is stored with 0, so stock fields do not
  // apply to services.
  EXPECT_EQ(listed(service)["estoque_minimo"], 0);
  EXPECT_TRUE(movementsOf(cloud, tenant, service).empty());

  // Snapshot taken after the valid service, so only the two refused saves below are measured.
  std::int64_t before = count();
  Answer opening = cloud.call("POST", "/produtos-v28",
                              productBody({{"tipo_cadastro", "SERVICO"}, {"codigo", "INST2"}, {"codigo_barras", ""},
                                           {"gtin_ean", ""}, {"estoque_inicial", 3}}),
                              token);
  EXPECT_EQ(opening.status, 422) << opening.raw;
  // rfind(prefix, 0) == 0 means the detail starts with the expected text. The rest of the detail
  // is left free.
  EXPECT_EQ(opening.detail().rfind("Este cadastro é um serviço.", 0), 0u);
  // A product holding stock cannot become a service: its balance would vanish from the journal.
  Answer turned = cloud.call("PUT", "/produtos-v28/" + std::to_string(kSugar),
                             productBody({{"tipo_cadastro", "SERVICO"}, {"codigo", "ACU1K"}, {"codigo_barras", ""},
                                          {"gtin_ean", ""}, {"estoque_inicial", 0}}),
                             token);
  // kSugar is a seeded product with stock. The attempt to turn it into a service is a conflict
  // (409) and not a validation error.
  EXPECT_EQ(turned.status, 409) << turned.raw;
  EXPECT_EQ(listed(kSugar)["tipo_cadastro"], "PRODUTO");
  // Neither refusal wrote a product or a journal row.
  EXPECT_EQ(count(), before);
}

TEST_F(ProductsTest, RefusedSavesChangeNothing) {
  struct Case {
    std::string method;
    std::string path;
    json overrides;
    int status;
    // Compared as a prefix, so the product name and the rest of the sentence can vary.
    std::string detail;  // the start of it
  };
  const std::string sugar = "/produtos-v28/" + std::to_string(kSugar);
  // Codes clash regardless of case (caf500 against an existing code). A price or cost with three
  // decimals, a stock with four, a negative, and a comma-decimal string are all refused as
  // non-numbers. Both an unknown id (999) and a non-numeric id (abc) answer 404. On PUT, a
  // product's codes clash with other products' codes.
  const Case cases[] = {
      {"POST", "/produtos-v28", {{"codigo", "caf500"}}, 409, "O código interno caf500 já está em uso pelo produto \"Café"},
      {"POST", "/produtos-v28", {{"codigo_barras", "7896005800026"}}, 409, "O código de barras 7896005800026 já está em uso pelo produto \"Açúcar"},
      {"POST", "/produtos-v28", {{"gtin_ean", "7896005800026"}}, 409, "O GTIN/EAN 7896005800026 já está em uso"},
      {"POST", "/produtos-v28", {{"nome", "   "}}, 422, "Informe o nome do produto ou serviço para salvar."},
      {"POST", "/produtos-v28", {{"custo", 1.234}}, 422, "O campo Custo deve ser um número"},
      {"POST", "/produtos-v28", {{"preco", -1}}, 422, "O campo Preço de venda deve ser um número"},
      {"POST", "/produtos-v28", {{"preco", "19,90"}}, 422, "O campo Preço de venda deve ser um número"},
      {"POST", "/produtos-v28", {{"estoque_inicial", 1.0005}}, 422, "O campo Estoque inicial deve ser um número"},
      {"POST", "/produtos-v28", {{"aliquota_icms", 100.01}}, 422, "O campo Alíquota ICMS (%) aceita no máximo 100%."},
      {"POST", "/produtos-v28", {{"unidade", "XX"}}, 422, "O campo Unidade tem um valor inválido"},
      {"POST", "/produtos-v28", {{"tipo_cadastro", "OUTRO"}}, 422, "O campo Tipo do cadastro tem um valor inválido"},
      {"POST", "/produtos-v28", {{"ncm", "9608.100"}}, 422, "O campo NCM aceita apenas dígitos."},
      {"POST", "/produtos-v28", {{"ncm", "960810001"}}, 422, "O campo NCM aceita até 8 caracteres."},
      {"POST", "/produtos-v28", {{"estoque_minimo", 50}}, 422, "O estoque mínimo não pode ser maior"},
      {"POST", "/produtos-v28", {{"imagem_path", "javascript:alert(1)"}}, 422, "A foto do produto deve ser uma imagem"},
      {"POST", "/produtos-v28", {{"fornecedor_principal_id", 5}}, 422, "Fornecedor principal não encontrado."},
      {"POST", "/produtos-v28", {{"unidade_id", nullptr}}, 422, "Informe a unidade."},
      {"POST", "/produtos-v28", {{"unidade_id", 9}}, 404, "Unidade não encontrada."},
      {"PUT", sugar, {{"codigo", "CAF500"}, {"estoque_inicial", 0}}, 409, "O código interno CAF500 já está em uso"},
      {"PUT", sugar, {{"codigo", "ACU1K"}, {"codigo_barras", "7896005800019"}, {"gtin_ean", ""}, {"estoque_inicial", 0}}, 409, "O código de barras 7896005800019 já está em uso"},
      {"PUT", sugar, {{"codigo", "ACU1K"}}, 422, "O saldo atual é controlado pelo módulo Estoque."},
      {"PUT", "/produtos-v28/999", {{"estoque_inicial", 0}}, 404, "Produto não encontrado."},
      {"PUT", "/produtos-v28/abc", {{"estoque_inicial", 0}}, 404, "Produto não encontrado."},
      {"POST", "/produtos/999/status", {}, 404, "Produto não encontrado."},
  };
  // Both snapshots are taken before any case runs, so the whole batch together must leave no
  // trace.
  std::int64_t before = count();
  json sugarBefore = listed(kSugar);
  for (const Case& c : cases) {
    // Status routes take only the flag. Every other case sends the full form with its overrides,
    // so each case differs from a valid save in the named members only.
    json body = c.path.ends_with("/status") ? json{{"ativo", false}} : productBody(c.overrides);
    Answer a = cloud.call(c.method, c.path, body, token);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.overrides.dump() << " " << a.raw;
    EXPECT_EQ(a.detail().rfind(c.detail, 0), 0u) << c.overrides.dump() << " " << a.raw;
  }
  // A status flag that is not a JSON boolean is refused.
  Answer noFlag = cloud.call("POST", "/produtos/" + std::to_string(kSugar) + "/status", json{{"ativo", "não"}}, token);
  EXPECT_EQ(noFlag.status, 422) << noFlag.raw;
  EXPECT_EQ(count(), before);
  // The seeded product's listed record, every member included, is exactly as before.
  EXPECT_EQ(listed(kSugar), sugarBefore);
  // Its own codes are no clash for the product being edited.
  Answer same = cloud.call("PUT", sugar,
                           productBody({{"codigo", "ACU1K"}, {"codigo_barras", "7896005800026"},
                                        {"gtin_ean", "7896005800026"}, {"estoque_inicial", 0}}),
                           token);
  EXPECT_EQ(same.status, 200) << same.raw;
}

// Two products saved together under one code (different case, other bar codes): one is kept,
// the other refused, and only the kept one has an opening stock.
TEST_F(ProductsTest, TwoSavesRacingForOneCodeKeepOnlyOne) {
  std::int64_t before = count();
  // The barrier releases both threads at once, so the two saves overlap as closely as the test can
  // arrange.
  std::barrier start(2);
  int statuses[2] = {0, 0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i)
    senders.emplace_back([&, i] {
      // The codes differ only in case, and the bar codes differ (ending 0100 and 0101). Only the
      // internal code can collide, and both bodies keep the default 12.5 opening stock.
      json body = productBody({{"codigo", i ? "DUP-1" : "dup-1"}, {"codigo_barras", "789100000010" + std::to_string(i)},
                               {"gtin_ean", ""}});
      start.arrive_and_wait();
      // Each thread writes only its own slot. The joins below make the writes visible before they
      // are read.
      statuses[i] = cloud.call("POST", "/produtos-v28", body, token).status;
    });
  for (auto& t : senders) t.join();
  std::vector<int> got(statuses, statuses + 2);
  // Sorted because either thread may be the one that wins.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{201, 409}));
  // +100000 is one product and +1 is one movement, in count()'s packing. The refused save left no
  // opening stock behind.
  EXPECT_EQ(count(), before + 100000 + 1);  // one product, one opening movement
}

TEST_F(ProductsTest, EachOperationNeedsItsPermissionAndTheUnit) {
  // A second company with three users: one who can only view, one who can register products but
  // only in unit 2, and one without any product permission.
  Provisioned co = provisionCompany(
      cloud, "adm-produtos",
      json::array({userRequest("ve-produtos", json::array({"produtos_ver"})),
                   userRequest("cadastra-filial", json::array({"produtos_ver", "produtos_cadastrar", "produtos_editar"}),
                               {{"unidade_id", 2}, {"acesso_todas_unidades", false}}),
                   userRequest("sem-produtos", json::array({"pdv_vender"}))}));
  std::string viewer = cloud.login("ve-produtos", "senha-ve-produtos");
  std::string branch = cloud.login("cadastra-filial", "senha-cadastra-filial");
  std::string seller = cloud.login("sem-produtos", "senha-sem-produtos");

  // Viewing alone is enough to list. This company's unit 1 holds 12 seeded active products.
  EXPECT_EQ(list("", viewer).size(), 12u);
  EXPECT_EQ(cloud.call("GET", "/produtos-v28/categorias", std::nullopt, viewer).status, 200);
  // Users without the create or edit permissions are refused every write, whatever the product.
  for (const std::string& who : {viewer, seller}) {
    EXPECT_EQ(cloud.call("POST", "/produtos-v28", productBody(), who).status, 403);
    EXPECT_EQ(cloud.call("PUT", "/produtos-v28/2", productBody({{"estoque_inicial", 0}}), who).status, 403);
    EXPECT_EQ(cloud.call("POST", "/produtos/2/status", json{{"ativo", false}}, who).status, 403);
  }
  EXPECT_EQ(cloud.call("GET", "/produtos-v28?unidade_id=1", std::nullopt, seller).status, 403);
  EXPECT_EQ(cloud.call("GET", "/produtos-v28/categorias", std::nullopt, seller).status, 403);
  // The branch user holds produtos_ver but is confined to unit 2, so even listing unit 1 is 403.
  EXPECT_EQ(cloud.call("GET", "/produtos-v28?unidade_id=1", std::nullopt, branch).status, 403);
  // No token is 401, which is kept apart from a known user lacking permission (403).
  EXPECT_EQ(cloud.call("GET", "/produtos-v28?unidade_id=1", std::nullopt, "").status, 401);
  EXPECT_EQ(cloud.call("POST", "/produtos-v28", productBody(), branch).status, 403);  // unit 1 is not theirs
  EXPECT_EQ(cloud.call("PUT", "/produtos-v28/2", productBody({{"estoque_inicial", 0}}), branch).status, 403);

  // In their own unit the opening stock goes to that unit's warehouse.
  Answer own = cloud.call("POST", "/produtos-v28", productBody({{"unidade_id", 2}}), branch);
  ASSERT_EQ(own.status, 201) << own.raw;
  using M = std::tuple<std::int64_t, std::int64_t, std::string>;
  // The journal is read in the new company's schema, not the demo one. The opening stock landed in
  // warehouse 2, the unit the body named.
  EXPECT_EQ(movementsOf(cloud, co.schema, own.body["id"]), (std::vector<M>{{2, 12500, "SALDO INICIAL"}}));
  EXPECT_EQ(stockOf(cloud, co.admin, 2, own.body["id"]), 12.5);
}

}  // namespace
}  // namespace lumora::cloud::test
