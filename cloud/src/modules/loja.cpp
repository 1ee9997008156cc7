// Retail tools, as far as the counter needs them: the exchange credit a return leaves to a
// customer, read by its number and spent in a sale. The returns themselves come later; the
// credit's number is the number of the return that made it.
#include "modules/loja.hpp"

#include "modules.hpp"
#include "modules/valores.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// GET /loja/creditos/:id
Reply credito(Call& call) {
  // pathId gets the same message as the 404 below, so a path naming no credit and one naming an
  // unknown credit read alike.
  constexpr std::string_view kCreditNotFound = "Crédito de troca não encontrado.";
  std::int64_t wanted = pathId(call, kCreditNotFound);
  CompanyDatabase db(call);
  json out;
  // The LEFT JOIN keeps the credit even when no customer row matches, and COALESCE then gives an
  // empty name.
  exec(*db,
                "SELECT c.id, c.cliente_id, COALESCE(k.nome, ''), c.unidade_id, c.valor_centavos, "
                "c.saldo_centavos, c.criado_em FROM creditos_troca c "
                "LEFT JOIN clientes k ON k.id = c.cliente_id WHERE c.id = ?",
                {wanted}, [&](const Row& r) {
                  // The id is the primary key, so at most one row arrives, and `out` stays null
                  // when none does.
                  out = {{"id", r.integer(0)},
                         {"cliente_id", r.integer(1)},
                         {"cliente_nome", r.text(2)},
                         {"unidade_id", r.integer(3)},
                         {"valor", reais(r.integer(4))},
                         {"saldo", reais(r.integer(5))},
                         {"criado_em", r.text(6)}};
                });
  if (out.is_null()) throw Refusal(404, kCreditNotFound);
  // The unit is known only from the credit row, so the unit check comes after the read. A credit
  // of a unit the user may not work in is not answered.
  usableUnit(call, *db, out["unidade_id"].get<std::int64_t>());
  return jsonReply(200, out);
}

}  // namespace

// nullopt when no credit has the id. The balance comes back as stored, with no unit or customer
// check, so the caller must make those.
std::optional<ExchangeCredit> exchangeCredit(Connection& db, std::int64_t id) {
  std::optional<ExchangeCredit> found;
  exec(db, "SELECT id, cliente_id, unidade_id, saldo_centavos FROM creditos_troca WHERE id = ?",
               {id}, [&](const Row& r) {
                 found = ExchangeCredit{r.integer(0), r.integer(1), r.integer(2), r.integer(3)};
               });
  return found;
}

// The balance check and the subtraction are one conditional UPDATE. For example, a balance of 5000
// and a spend of 3000 leave 2000, and a second spend of 3000 changes no row.
bool spendCredit(Connection& db, std::int64_t creditId, std::int64_t vendaId, std::int64_t cents,
                 const std::string& when) {
  exec(db,
       "UPDATE creditos_troca SET saldo_centavos = saldo_centavos - ? "
       "WHERE id = ? AND saldo_centavos >= ?",
       {cents, creditId, cents});
  // No changed row covers both an unknown credit and a short balance; either way no use is
  // recorded.
  if (changedRows(db) != 1) return false;
  // The use row links the spent cents to the sale and is written only once the balance has moved.
  exec(db,
       "INSERT INTO creditos_troca_usos (credito_id, venda_id, valor_centavos, usado_em) "
       "VALUES (?, ?, ?, ?)",
       {creditId, vendaId, cents, when});
  return true;
}

Module lojaModule() {
  Module m;
  m.name = "loja";
  // The CHECK on saldo_centavos backs the UPDATE's balance condition at the storage level.
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE creditos_troca (
          id INTEGER PRIMARY KEY,
          cliente_id INTEGER NOT NULL REFERENCES clientes (id),
          unidade_id INTEGER NOT NULL REFERENCES unidades (id),
          valor_centavos INTEGER NOT NULL,
          saldo_centavos INTEGER NOT NULL CHECK (saldo_centavos >= 0),
          criado_em TEXT NOT NULL DEFAULT ''
        );
        CREATE TABLE creditos_troca_usos (
          id INTEGER PRIMARY KEY,
          credito_id INTEGER NOT NULL REFERENCES creditos_troca (id),
          venda_id INTEGER NOT NULL,
          valor_centavos INTEGER NOT NULL,
          usado_em TEXT NOT NULL
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    // Reading a credit needs the counter's selling permission, since the credit is spent in a
    // sale.
    addRoute(r, "GET", "/loja/creditos/:id", Access::Session, "pdv_vender", credito);
  };
  return m;
}

}  // namespace lumora::cloud
