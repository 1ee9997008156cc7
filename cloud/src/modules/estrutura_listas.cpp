// The warehouses and cash terminals of a unit, read by the counter and the cash register to
// offer their choices. The company structure screens own these records and their writes.
#include "modules.hpp"
#include "modules/valores.hpp"

namespace lumora::cloud {

namespace {

Reply unitList(Call& call, std::string_view sql) {
  auto unit = idParam(call.request, "unidade_id");
  if (!unit) return refuse(422, kUnitRequired);
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  SqlStatus st;
  if (!unitAllowed(*db, call.session->user, *unit, st))
    return st.ok() ? refuse(403, kUnitForbidden) : storageFailure(call.service, st);
  json list = json::array();
  st = run(*db, sql, {*unit}, [&](const Row& r) {
    list.push_back({{"id", r.integer(0)}, {"nome", r.text(1)}, {"codigo", r.text(2)},
                    {"unidade_id", r.integer(3)}, {"ativo", r.integer(4)}});
  });
  if (!st.ok()) return storageFailure(call.service, st);
  return jsonReply(200, list);
}

// GET /depositos?unidade_id=U: the unit's active warehouses, the main one first.
Reply depositos(Call& call) {
  return unitList(call,
                  "SELECT id, nome, codigo, unidade_id, ativo FROM depositos "
                  "WHERE unidade_id = ? AND ativo = 1 ORDER BY principal DESC, nome, id");
}

// GET /caixas-terminais?unidade_id=U: the unit's active cash terminals.
Reply caixasTerminais(Call& call) {
  return unitList(call,
                  "SELECT id, nome, codigo, unidade_id, ativo FROM caixas "
                  "WHERE unidade_id = ? AND ativo = 1 ORDER BY nome, id");
}

}  // namespace

Module estruturaListasModule() {
  Module m;
  m.name = "estrutura_listas";
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/depositos", Access::Session, "", depositos);
    addRoute(r, "GET", "/caixas-terminais", Access::Session, "", caixasTerminais);
  };
  return m;
}

}  // namespace lumora::cloud
