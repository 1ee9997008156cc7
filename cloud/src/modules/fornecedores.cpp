// Suppliers, as far as the product form needs them: the names to choose a product's main
// supplier from. The supplier register screens add to this table later.
#include "modules.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// GET /fornecedores-v28?mostrar_inativos=: the company's suppliers by name, active ones unless
// inactive ones are asked for. Whoever sees the catalogue already sees its suppliers' names.
Reply listar(Call& call) {
  const User& user = call.session->user;
  if (!allowed(user, "fornecedores_ver") && !allowed(user, "produtos_ver")) throw Refusal(403, kForbidden);
  std::string inativos = trimmed(queryParam(call.request, "mostrar_inativos").value_or(""));
  if (!inativos.empty() && inativos != "true" && inativos != "false")
    throw Refusal(422, "O filtro mostrar_inativos aceita true ou false.");
  CompanyDatabase db(call);
  json list = json::array();
  exec(*db, "SELECT id, nome, ativo FROM fornecedores WHERE (?1 = 1 OR ativo = 1) ORDER BY nome COLLATE NOCASE, id",
       {inativos == "true"}, [&](const Row& r) {
         list.push_back({{"id", r.integer(0)}, {"nome", r.text(1)}, {"ativo", r.integer(2) != 0}});
       });
  return jsonReply(200, list);
}

}  // namespace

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
  };
  m.addRoutes = [](Routes& r) { addRoute(r, "GET", "/fornecedores-v28", Access::Session, "", listar); };
  return m;
}

}  // namespace lumora::cloud
