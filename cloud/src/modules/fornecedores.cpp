// Suppliers: purchasing's light list to choose the supplier from, and the supplier register
// (contatos.cpp), whose list also gives the product form the names to choose a main supplier.
#include "modules.hpp"
#include "modules/contatos.hpp"

namespace lumora::cloud {

Module fornecedoresModule() {
  Module m;
  m.name = "fornecedores";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE fornecedores (
          id INTEGER PRIMARY KEY,
          nome TEXT NOT NULL,
          ativo INTEGER NOT NULL DEFAULT 1
        );
      )sql"},
      {2, registerMigration(ContactKind::Fornecedor)},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/fornecedores", Access::Session, "", [](Call& c) { return lightContactList(c, ContactKind::Fornecedor); });
    addContactRoutes(r, ContactKind::Fornecedor);
  };
  return m;
}

}  // namespace lumora::cloud
