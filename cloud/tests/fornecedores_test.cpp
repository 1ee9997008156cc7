// The suppliers the product form offers: the company's own, active ones unless asked, by name;
// who may read them; and a product naming one shows its name in the catalogue.
#include <string>

#include <gtest/gtest.h>

#include "counter_support.hpp"

namespace lumora::cloud::test {
namespace {

// Collects each entry's nome in list order, so comparisons check both content and order.
json names(const json& list) {
  json out = json::array();
  for (const auto& s : list) out.push_back(s["nome"]);
  return out;
}

TEST(SuppliersTest, TheListHoldsTheCompanysSuppliersByNameActiveOnesUnlessAsked) {
  TestCloud cloud{withProvisioning()};
  std::string token = cloud.login("admin", kDemoPassword);
  // A freshly provisioned demo company has no suppliers.
  Answer empty = cloud.call("GET", "/fornecedores-v28?mostrar_inativos=false", std::nullopt, token);
  ASSERT_EQ(empty.status, 200) << empty.raw;
  EXPECT_EQ(empty.body, json::array());

  // Names mix upper and lower case: "alfa" listed before "Zeta" shows the order is not by raw byte
  // value, where "Z" sorts before "a".
  companySql(cloud, cloud.demo().tenantSchema,
               "INSERT INTO fornecedores (id, nome, ativo) VALUES (4, 'Zeta Papéis', 1), (5, 'alfa Distribuidora', 1), "
               "(6, 'Beta Inativa', 0)");
  // A second company with supplier id 9 in its own schema, used below to show lists and references
  // stay within one company.
  Provisioned other = provisionCompany(cloud, "adm-forn-outra");
  companySql(cloud, other.schema, "INSERT INTO fornecedores (id, nome) VALUES (9, 'Da outra empresa')");

  Answer active = cloud.call("GET", "/fornecedores-v28?mostrar_inativos=false", std::nullopt, token);
  ASSERT_EQ(active.status, 200) << active.raw;
  EXPECT_EQ(names(active.body), json({"alfa Distribuidora", "Zeta Papéis"}));
  EXPECT_EQ(active.body[0]["id"], 5);
  EXPECT_EQ(names(cloud.call("GET", "/fornecedores-v28?mostrar_inativos=true", std::nullopt, token).body),
            json({"alfa Distribuidora", "Beta Inativa", "Zeta Papéis"}));
  // Without the filter, the other company's admin sees only its own supplier.
  EXPECT_EQ(names(cloud.call("GET", "/fornecedores-v28", std::nullopt, other.admin).body), json({"Da outra empresa"}));
  // Any value other than true or false is refused with 422 and this message.
  Answer bad = cloud.call("GET", "/fornecedores-v28?mostrar_inativos=sim", std::nullopt, token);
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.body["detail"], "O filtro mostrar_inativos aceita true ou false.");

  // A product naming a supplier shows its name; one of another company is not found.
  json body = {{"unidade_id", 1}, {"nome", "Resma A4"}, {"fornecedor_principal_id", 4}};
  // Supplier 4 is the demo company's own, so the product is created and listed with its name.
  Answer made = cloud.call("POST", "/produtos-v28", body, token);
  ASSERT_EQ(made.status, 201) << made.raw;
  Answer listed = cloud.call("GET", "/produtos-v28?unidade_id=1&busca=Resma", std::nullopt, token);
  ASSERT_EQ(listed.body.size(), 1u) << listed.raw;
  EXPECT_EQ(listed.body[0]["fornecedor_principal_id"], 4);
  EXPECT_EQ(listed.body[0]["fornecedor_principal"], "Zeta Papéis");
  body["fornecedor_principal_id"] = 9;
  body["nome"] = "Resma A3";
  // Supplier 9 exists only in the other company's schema, so it is not found here and the save is
  // refused.
  EXPECT_EQ(cloud.call("POST", "/produtos-v28", body, token).status, 422);
}

TEST(SuppliersTest, CatalogueAndSupplierReadersMayReadTheListOthersMayNot) {
  TestCloud cloud{withProvisioning()};
  // Three users with one permission each: catalogue view, supplier view, and counter sale.
  provisionCompany(cloud, "adm-forn",
                   json::array({userRequest("forn-ve-produtos", json::array({"produtos_ver"})),
                                userRequest("forn-ve-fornecedores", json::array({"fornecedores_ver"})),
                                userRequest("forn-caixa", json::array({"pdv_vender"}))}));
  for (const char* who : {"forn-ve-produtos", "forn-ve-fornecedores"})
    EXPECT_EQ(cloud.call("GET", "/fornecedores-v28", std::nullopt, cloud.login(who, std::string("senha-") + who)).status, 200) << who;
  // A user with only pdv_vender is refused with 403 and the standard permission message.
  Answer refused = cloud.call("GET", "/fornecedores-v28", std::nullopt, cloud.login("forn-caixa", "senha-forn-caixa"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["detail"], "Você não tem permissão para esta operação.");
  // A call without any token gets 401.
  EXPECT_EQ(cloud.call("GET", "/fornecedores-v28", std::nullopt, "").status, 401);
}

}  // namespace
}  // namespace lumora::cloud::test
