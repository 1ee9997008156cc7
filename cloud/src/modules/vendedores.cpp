// Sellers, as far as the counter needs them: the list of a unit to credit the sale to. The
// sellers and commissions screens add to this table later.
#include "modules.hpp"
#include "modules/valores.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// GET /vendedores?unidade_id=U: the unit's active sellers and those who serve every unit, for a
// unit the user works in.
Reply vendedores(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  json list = json::array();
  exec(*db,
                "SELECT id, nome, unidade_id FROM vendedores WHERE ativo = 1 "
                "AND (unidade_id IS NULL OR unidade_id = ?) "
                "ORDER BY nome COLLATE NOCASE, id",
                {unit}, [&](const Row& r) {
                  list.push_back({{"id", r.integer(0)},
                                  {"nome", r.text(1)},
                                  {"unidade_id", r.isNull(2) ? json(nullptr) : json(r.integer(2))}});
                });
  return jsonReply(200, list);
}

}  // namespace

Module vendedoresModule() {
  Module m;
  m.name = "vendedores";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE vendedores (
          id INTEGER PRIMARY KEY,
          nome TEXT NOT NULL,
          unidade_id INTEGER REFERENCES unidades (id),
          ativo INTEGER NOT NULL DEFAULT 1
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) { addRoute(r, "GET", "/vendedores", Access::Session, "", vendedores); };
  return m;
}

}  // namespace lumora::cloud
