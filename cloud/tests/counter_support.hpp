// What the counter's tests share: the demo company's layout, a sale body as the point of sale
// builds it, and direct writes to a company's database for records whose screens come later
// (customers, sellers, exchange credits).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <sqlite3.h>

#include "service.hpp"
#include "support.hpp"

namespace lumora::cloud::test {

// The demo structure: unit 1 with warehouse 1 and terminal 1, unit 2 with warehouse 2 and
// terminal 2. Products 1 to 12 are the starting catalogue; product 2 is "Açúcar Cristal 1 kg"
// at 5.49 and product 6 the cheese sold by the kilo at 42.90.
inline constexpr std::int64_t kSugar = 2;
inline constexpr std::int64_t kCheese = 6;

inline std::string newOperationId() {
  static std::atomic<int> n{0};
  return "op-teste-" + std::to_string(++n);
}

inline json saleBody(json overrides = json::object()) {
  json body = {{"credito_id", nullptr},
               {"credito_valor", 0},
               {"client_operation_id", newOperationId()},
               {"unidade_id", 1},
               {"deposito_id", 1},
               {"caixa_terminal_id", 1},
               {"cliente_id", nullptr},
               {"vendedor_id", nullptr},
               {"forma_pagamento", "DINHEIRO"},
               {"desconto", 0},
               {"valor_recebido", 100},
               {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 2}, {"preco", 5.49}}})}};
  for (auto& [k, v] : overrides.items()) body[k] = v;
  return body;
}

// Runs one statement on the company's database, as another program writing the same file would.
inline void companySql(TestCloud& cloud, const std::string& tenant, const std::string& sql,
                       std::initializer_list<SqlValue> values = {}) {
  auto db = tenantDatabase(cloud.service(), tenant);
  ASSERT_TRUE(db);
  Lease conn(*db);
  ASSERT_TRUE(conn);
  auto st = run(*conn, sql, values);
  ASSERT_TRUE(st.ok()) << st.message;
}

// Runs a script of several statements on the company's database, as an older program or a
// hand-made fix would.
inline void companyScript(TestCloud& cloud, const std::string& tenant, const std::string& script) {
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

// Stock of a product in a unit as the product list reports it.
inline double stockOf(TestCloud& cloud, const std::string& token, std::int64_t unit, std::int64_t product) {
  Answer a = cloud.call("GET", "/produtos?unidade_id=" + std::to_string(unit), std::nullopt, token);
  EXPECT_EQ(a.status, 200) << a.raw;
  for (const auto& p : a.body)
    if (p["id"] == product) return p["estoque_nuvem"].get<double>();
  ADD_FAILURE() << "product " << product << " not listed";
  return -1;
}

inline std::int64_t openCash(TestCloud& cloud, const std::string& token, std::int64_t unit,
                             std::int64_t terminal, double abertura) {
  Answer a = cloud.call("POST", "/caixa/abrir",
                        json{{"unidade_id", unit}, {"caixa_terminal_id", terminal}, {"valor_abertura", abertura}},
                        token);
  EXPECT_EQ(a.status, 201) << a.raw;
  return a.body.value("id", std::int64_t{0});
}

}  // namespace lumora::cloud::test
