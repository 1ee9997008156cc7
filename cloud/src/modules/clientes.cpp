// Customers: the counter's light list to choose the buyer from, and the customer register
// (contatos.cpp), which keeps the whole record in the same table.
#include "modules.hpp"
#include "modules/contatos.hpp"

namespace lumora::cloud {

Module clientesModule() {
  Module m;
  m.name = "clientes";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE clientes (
          id INTEGER PRIMARY KEY,
          nome TEXT NOT NULL,
          documento TEXT NOT NULL DEFAULT '',
          telefone TEXT NOT NULL DEFAULT '',
          email TEXT NOT NULL DEFAULT '',
          ativo INTEGER NOT NULL DEFAULT 1
        );
      )sql"},
      {2, registerMigration(ContactKind::Cliente)},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/clientes", Access::Session, "", [](Call& c) { return lightContactList(c, ContactKind::Cliente); });
    addContactRoutes(r, ContactKind::Cliente);
  };
  return m;
}

}  // namespace lumora::cloud
