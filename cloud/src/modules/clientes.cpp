// Customers: the counter's light list to choose the buyer from, and the customer register
// (contatos.cpp), which keeps the whole record in the same table.
#include "modules.hpp"
#include "modules/contatos.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

Reply clientes(Call& call) {
  CompanyDatabase db(call);
  json list = json::array();
  exec(*db,
                "SELECT id, nome, documento, telefone, email FROM clientes WHERE ativo = 1 "
                "ORDER BY nome COLLATE NOCASE, id",
                {}, [&](const Row& r) {
                  list.push_back({{"id", r.integer(0)},
                                  {"nome", r.text(1)},
                                  {"documento", r.text(2)},
                                  {"telefone", r.text(3)},
                                  {"email", r.text(4)}});
                });
  return jsonReply(200, list);
}

}  // namespace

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
    addRoute(r, "GET", "/clientes", Access::Session, "", clientes);
    addContactRoutes(r, ContactKind::Cliente);
  };
  return m;
}

}  // namespace lumora::cloud
