// The overview dashboard's sales reads: completed sales per day and the unit's best-selling
// products, both from the counter's sales tables. The dashboard's other figures are the finance summary, the critical stock list and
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
// in the unit's completed sales, all time: [{produto_id, nome, qtd}], ties by product id. The
// quantities are the running totals the triggers below keep with every sale.
Reply topProdutos(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  std::int64_t limite = boundedQuery(call, "limite", 5, kMaxTop, "Informe limite entre 1 e 50.");
  json list = json::array();
  exec(*db,
       "SELECT t.produto_id, COALESCE(p.nome, ''), t.quantidade_mil FROM vendas_produtos_unidade t "
       "LEFT JOIN produtos p ON p.id = t.produto_id WHERE t.unidade_id = ? AND t.quantidade_mil > 0 "
       "ORDER BY t.quantidade_mil DESC, t.produto_id LIMIT ?",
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
      // What each unit has sold of each product in completed sales, kept by triggers in the
      // transaction of the write that changes it: summing a year of items on every opening of
      // the dashboard takes a third of a second. Whatever writes sales (the counter, orders sent
      // to the cash register, a cancellation) keeps it without knowing of it.
      {2, R"sql(
        CREATE TABLE vendas_produtos_unidade (
          unidade_id INTEGER NOT NULL,
          produto_id INTEGER NOT NULL,
          quantidade_mil INTEGER NOT NULL DEFAULT 0,
          PRIMARY KEY (unidade_id, produto_id)
        ) WITHOUT ROWID;
        CREATE INDEX vendas_produtos_unidade_qtd ON vendas_produtos_unidade (unidade_id, quantidade_mil DESC, produto_id);
        INSERT INTO vendas_produtos_unidade (unidade_id, produto_id, quantidade_mil)
          SELECT v.unidade_id, i.produto_id, SUM(i.quantidade_mil) FROM vendas v JOIN venda_itens i ON i.venda_id = v.id
          WHERE v.status = 'FINALIZADA' GROUP BY v.unidade_id, i.produto_id;
        CREATE TRIGGER venda_itens_soma AFTER INSERT ON venda_itens
        WHEN (SELECT status FROM vendas WHERE id = NEW.venda_id) = 'FINALIZADA'
        BEGIN
          INSERT INTO vendas_produtos_unidade (unidade_id, produto_id, quantidade_mil)
            SELECT unidade_id, NEW.produto_id, NEW.quantidade_mil FROM vendas WHERE id = NEW.venda_id
            ON CONFLICT (unidade_id, produto_id) DO UPDATE SET quantidade_mil = quantidade_mil + excluded.quantidade_mil;
        END;
        CREATE TRIGGER venda_itens_retira AFTER DELETE ON venda_itens
        WHEN (SELECT status FROM vendas WHERE id = OLD.venda_id) = 'FINALIZADA'
        BEGIN
          UPDATE vendas_produtos_unidade SET quantidade_mil = quantidade_mil - OLD.quantidade_mil
            WHERE unidade_id = (SELECT unidade_id FROM vendas WHERE id = OLD.venda_id) AND produto_id = OLD.produto_id;
        END;
        CREATE TRIGGER vendas_muda_soma AFTER UPDATE OF status, unidade_id ON vendas
        WHEN OLD.status IS NOT NEW.status OR OLD.unidade_id IS NOT NEW.unidade_id
        BEGIN
          UPDATE vendas_produtos_unidade SET quantidade_mil = quantidade_mil - (SELECT SUM(i.quantidade_mil)
              FROM venda_itens i WHERE i.venda_id = OLD.id AND i.produto_id = vendas_produtos_unidade.produto_id)
            WHERE OLD.status = 'FINALIZADA' AND unidade_id = OLD.unidade_id
              AND produto_id IN (SELECT produto_id FROM venda_itens WHERE venda_id = OLD.id);
          INSERT INTO vendas_produtos_unidade (unidade_id, produto_id, quantidade_mil)
            SELECT NEW.unidade_id, produto_id, SUM(quantidade_mil) FROM venda_itens
            WHERE venda_id = NEW.id AND NEW.status = 'FINALIZADA' GROUP BY produto_id
            ON CONFLICT (unidade_id, produto_id) DO UPDATE SET quantidade_mil = quantidade_mil + excluded.quantidade_mil;
        END;
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/negocios/dashboard-diario", Access::Session, "vendas_ver", diario);
    addRoute(r, "GET", "/dashboard/top-produtos", Access::Session, "vendas_ver", topProdutos);
  };
  return m;
}

}  // namespace lumora::cloud
