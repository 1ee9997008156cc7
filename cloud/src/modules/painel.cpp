// The overview dashboard's sales reads: completed sales per day and the unit's best-selling
// products. The dashboard's other figures are the finance summary, the critical stock list and
// the cash status, read through those areas' own routes, so no figure is computed twice.
#include "calendar.hpp"
#include "modules.hpp"
#include "modules/financeiro.hpp"
#include "modules/valores.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// A year and a month more than the longest period the dashboard offers.
constexpr std::int64_t kMaxDays = 400;
constexpr std::int64_t kMaxTop = 50;

std::int64_t boundedQuery(const Call& call, std::string_view name, std::int64_t fallback, std::int64_t max,
                          std::string_view why) {
  auto text = queryParam(call.request, name);
  if (!text || trimmed(*text).empty()) return fallback;
  json value = json::parse(trimmed(*text), nullptr, false);
  auto n = value.is_number_integer() ? std::optional<std::int64_t>(value.get<std::int64_t>()) : std::nullopt;
  if (!n || *n < 1 || *n > max) throw Refusal(422, why);
  return *n;
}

// GET /negocios/dashboard-diario?unidade_id=U&dias=N: the unit's completed sales of the last N
// days ending today (the shop's day), one row per day that had any: {linhas: [{dia, total, qtd}]}.
Reply diario(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  std::int64_t dias = boundedQuery(call, "dias", 7, kMaxDays, "Informe dias entre 1 e 400.");
  std::string today = todaySaoPaulo(call.service);
  std::string first = addDays(today, -(dias - 1)), after = addDays(today, 1);
  // vendido_em is the shop's wall-clock time: its first ten characters are the shop's day, and
  // every time of a day sorts between that day and the next.
  json linhas = json::array();
  exec(*db,
       "SELECT substr(vendido_em, 1, 10) AS dia, SUM(total_centavos), COUNT(*) FROM vendas "
       "WHERE unidade_id = ? AND status = 'FINALIZADA' AND vendido_em >= ? AND vendido_em < ? "
       "GROUP BY dia ORDER BY dia",
       {unit, first, after}, [&](const Row& r) {
         linhas.push_back({{"dia", r.text(0)}, {"total", reais(r.integer(1))}, {"qtd", r.integer(2)}});
       });
  return jsonReply(200, {{"linhas", linhas}, {"de", first}, {"ate", today}});
}

// GET /dashboard/top-produtos?unidade_id=U&limite=N: the products sold in the largest quantities
// in the unit's completed sales, all time: [{produto_id, nome, qtd}], ties by name.
Reply topProdutos(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  std::int64_t limite = boundedQuery(call, "limite", 5, kMaxTop, "Informe limite entre 1 e 50.");
  json list = json::array();
  exec(*db,
       "WITH sold AS (SELECT i.produto_id, SUM(i.quantidade_mil) AS qtd FROM vendas v "
       "  JOIN venda_itens i ON i.venda_id = v.id WHERE v.unidade_id = ? AND v.status = 'FINALIZADA' "
       "  GROUP BY i.produto_id) "
       "SELECT s.produto_id, COALESCE(p.nome, ''), s.qtd FROM sold s LEFT JOIN produtos p ON p.id = s.produto_id "
       "ORDER BY s.qtd DESC, 2 COLLATE NOCASE, s.produto_id LIMIT ?",
       {unit, limite}, [&](const Row& r) {
         list.push_back({{"produto_id", r.integer(0)}, {"nome", r.text(1)}, {"qtd", quantity(r.integer(2))}});
       });
  return jsonReply(200, list);
}

}  // namespace

Module painelModule() {
  Module m;
  m.name = "painel";
  m.tenantTables = {
      // The daily series reads a unit's completed sales by time; the list of products sold reads
      // their items by sale.
      {1, R"sql(
        CREATE INDEX vendas_painel ON vendas (unidade_id, status, vendido_em, total_centavos);
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/negocios/dashboard-diario", Access::Session, "vendas_ver", diario);
    addRoute(r, "GET", "/dashboard/top-produtos", Access::Session, "vendas_ver", topProdutos);
  };
  return m;
}

}  // namespace lumora::cloud
