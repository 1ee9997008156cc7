// Manual stock entries and exits, the movement journal of a unit, the inventory count, critical
// stock and the valuation. Balances are never stored: each is the sum of the product's movements
// in the warehouse (catalogo.cpp).
#include "modules/estoque.hpp"

#include <ctime>
#include <set>

#include "modules.hpp"
#include "modules/catalogo.hpp"
#include "modules/valores.hpp"
#include "operations.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

constexpr std::string_view kManualOrigin = "AJUSTE MANUAL";
// The origin of the movements an inventory count writes; origem_id is the count (inventarios).
constexpr std::string_view kCountOrigin = "INVENTÁRIO";
constexpr std::string_view kWarehouseNotOfUnit = "O depósito informado não pertence a esta unidade.";

// A warehouse of the unit, active; refused otherwise.
void warehouseOfUnit(Connection& db, std::int64_t depositoId, std::int64_t unidadeId) {
  if (!exists(db, "SELECT 1 FROM depositos WHERE id = ? AND unidade_id = ? AND ativo = 1",
              {depositoId, unidadeId}))
    throw Refusal(422, kWarehouseNotOfUnit);
}

ProductRef stockedProduct(Connection& db, std::int64_t produtoId) {
  auto product = findProduct(db, produtoId);
  if (!product) throw Refusal(404, "Produto não encontrado.");
  if (product->servico) throw Refusal(422, kServiceHasNoStock);
  return *product;
}

std::string quantityText(std::int64_t thousandths) {
  std::string out;
  appendQuantity(out, thousandths);
  std::size_t dot = out.find('.');
  if (dot != std::string::npos) out[dot] = ',';
  return out;
}

// POST /estoque/ajuste: one manual entry or exit. An exit never takes the balance below zero:
// the unit's rule "Permitir estoque negativo" starts as "NAO" and no screen changes it yet.
Reply ajuste(Call& call) {
  json body = bodyOf(call.request);
  std::int64_t depositoId = id(body, "deposito_id", "Informe o depósito.");
  std::int64_t produtoId = id(body, "produto_id", "Informe o produto.");
  auto tipo = body.find("tipo");
  if (tipo == body.end() || !tipo->is_string() || (*tipo != "ENTRADA" && *tipo != "SAIDA"))
    throw Refusal(422, "Informe o tipo do movimento: ENTRADA ou SAIDA.");
  bool saida = *tipo == "SAIDA";
  auto amount = body.find("quantidade");
  std::optional<std::int64_t> quantidade;
  if (amount != body.end()) quantidade = thousandthsOf(*amount);
  if (!quantidade || *quantidade <= 0)
    throw Refusal(422, "Informe uma quantidade maior que zero, com até três casas decimais.");
  std::string observacao = text(body, {.member = "observacao", .name = "Observação", .limit = 300});
  return runWrite(call, body, "chave", [&](Connection& db) {
    std::int64_t unidadeId = unitOfBody(call, db, body);
    warehouseOfUnit(db, depositoId, unidadeId);
    stockedProduct(db, produtoId);
    std::int64_t saldo = stockBalance(db, produtoId, depositoId);
    if (saida && *quantidade > saldo)
      throw Refusal(409, "Estoque insuficiente: o saldo deste produto no depósito é " +
                             quantityText(saldo) + ".");
    std::int64_t delta = saida ? -*quantidade : *quantidade;
    ensure(moveStock(db, produtoId, depositoId, delta, kManualOrigin, 0,
                     isoSaoPaulo(call.service.now()), call.session->user.id, observacao));
    std::int64_t movimento = lastInsertId(db);
    return jsonReply(201, {{"id", movimento}, {"produto_id", produtoId}, {"deposito_id", depositoId},
                           {"tipo", saida ? "SAIDA" : "ENTRADA"}, {"quantidade", quantity(*quantidade)},
                           {"saldo", quantity(saldo + delta)}});
  });
}

// GET /estoque?unidade_id=&deposito_id=&produto_id=: one balance, as a one-row list.
Reply saldo(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unidadeId = unitOfQuery(call, *db);
  std::int64_t depositoId = queryId(call.request, "deposito_id", "Informe o depósito (deposito_id).");
  std::int64_t produtoId = queryId(call.request, "produto_id", "Informe o produto (produto_id).");
  warehouseOfUnit(*db, depositoId, unidadeId);
  auto product = findProduct(*db, produtoId);
  if (!product) throw Refusal(404, "Produto não encontrado.");
  std::int64_t q = product->servico ? 0 : stockBalance(*db, produtoId, depositoId);
  return jsonReply(200, json::array({{{"id", produtoId}, {"quantidade", quantity(q)}}}));
}

// GET /estoque-v28/origens?unidade_id=: the origins found in the unit's journal.
Reply origens(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unidadeId = unitOfQuery(call, *db);
  // Each warehouse's origins are stepped through in the (deposito_id, origem) index, one seek
  // per origin, instead of reading every movement of the unit.
  std::set<std::string> found;
  exec(*db,
       "WITH RECURSIVE o(deposito_id, origem) AS ("
       "  SELECT id, (SELECT MIN(origem) FROM estoque_movimentos WHERE deposito_id = depositos.id AND origem > '') "
       "  FROM depositos WHERE unidade_id = ? "
       "  UNION ALL "
       "  SELECT deposito_id, (SELECT MIN(m.origem) FROM estoque_movimentos m "
       "                       WHERE m.deposito_id = o.deposito_id AND m.origem > o.origem) "
       "  FROM o WHERE origem IS NOT NULL) "
       "SELECT origem FROM o WHERE origem IS NOT NULL",
       {unidadeId}, [&](const Row& r) { found.insert(r.text(0)); });
  return jsonReply(200, json(found));
}

// A year-month-day date of the query, or empty.
std::string dateParam(const Call& call, std::string_view name) {
  std::string value = trimmed(queryParam(call.request, name).value_or(""));
  if (value.empty()) return value;
  std::tm tm{};
  bool shape = value.size() == 10 && value[4] == '-' && value[7] == '-';
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) shape = shape && value[i] >= '0' && value[i] <= '9';
  if (shape) {
    tm.tm_year = std::stoi(value.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(value.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(value.substr(8, 2));
    std::tm check = tm;
    shape = timegm(&check) != -1 && check.tm_mday == tm.tm_mday && check.tm_mon == tm.tm_mon;
  }
  if (!shape) throw Refusal(422, "Data inválida: use o formato AAAA-MM-DD.");
  return value;
}

// The optional deposito_id of a stock view's query: a warehouse of the unit, or nothing.
std::optional<std::int64_t> warehouseOfQuery(const Call& call, Connection& db, std::int64_t unidadeId) {
  if (trimmed(queryParam(call.request, "deposito_id").value_or("")).empty()) return std::nullopt;
  std::int64_t depositoId = queryId(call.request, "deposito_id", "Depósito inválido.");
  if (!exists(db, "SELECT 1 FROM depositos WHERE id = ? AND unidade_id = ?", {depositoId, unidadeId}))
    throw Refusal(422, kWarehouseNotOfUnit);
  return depositoId;
}

bool foldedHit(const std::string& folded, std::initializer_list<std::string> texts) {
  if (folded.empty()) return true;
  for (const std::string& t : texts)
    if (searchFold(t).find(folded) != std::string::npos) return true;
  return false;
}

// GET /estoque-v28/movimentos: the unit's journal, newest first, filtered as the screen asks.
// The dates bound criado_em (the shop's local time, written "AAAA-MM-DDTHH:MM:SS-03:00") as a
// range, so a month is read through the (deposito_id, criado_em) index rather than the whole
// journal; the rows are written as JSON text, a month may hold hundreds of thousands.
Reply movimentos(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unidadeId = unitOfQuery(call, *db);
  std::string folded = searchOfQuery(call);
  std::string tipo = trimmed(queryParam(call.request, "tipo").value_or(""));
  if (tipo == "TODOS") tipo.clear();
  if (!tipo.empty() && tipo != "ENTRADA" && tipo != "SAIDA")
    throw Refusal(422, "Tipo de movimento inválido: use TODOS, ENTRADA ou SAIDA.");
  std::string origem = trimmed(queryParam(call.request, "origem").value_or(""));
  if (origem == "TODAS") origem.clear();
  std::string inicio = dateParam(call, "data_ini"), fim = dateParam(call, "data_fim");
  // '~' sorts after the 'T' of a time, so the whole last day is inside the range.
  fim = fim.empty() ? std::string("~") : fim + "~";
  std::optional<std::int64_t> depositoId = warehouseOfQuery(call, *db, unidadeId);
  std::string out = "[";
  bool first = true;
  exec(*db,
       "SELECT m.id, m.criado_em, p.nome, p.codigo, m.tipo, m.quantidade_mil, m.origem, d.nome, "
       "m.origem_id, m.observacao FROM depositos d "
       "JOIN estoque_movimentos m ON m.deposito_id = d.id AND m.criado_em >= ?5 AND m.criado_em < ?6 "
       "JOIN produtos p ON p.id = m.produto_id "
       "WHERE d.unidade_id = ?1 AND (?2 IS NULL OR d.id = ?2) AND (?3 = '' OR m.tipo = ?3) "
       "AND (?4 = '' OR m.origem = ?4) ORDER BY m.id DESC",
       {unidadeId, depositoId, tipo, origem, inicio, fim}, [&](const Row& r) {
         if (!foldedHit(folded, {r.text(2), r.text(3), r.text(6)})) return;
         std::int64_t q = r.integer(5);
         out += first ? "{\"id\":" : ",{\"id\":";
         first = false;
         out += std::to_string(r.integer(0));
         out += ",\"criado_em\":";
         appendJsonText(out, r.text(1));
         out += ",\"produto\":";
         appendJsonText(out, r.text(2));
         out += ",\"codigo\":";
         appendJsonText(out, r.text(3));
         out += ",\"tipo\":";
         appendJsonText(out, r.text(4));
         out += ",\"quantidade\":";
         appendQuantity(out, q < 0 ? -q : q);
         out += ",\"origem\":";
         appendJsonText(out, r.text(6));
         out += ",\"deposito_nome\":";
         appendJsonText(out, r.text(7));
         out += ",\"referencia_id\":";
         out += r.integer(8) ? std::to_string(r.integer(8)) : std::string("null");
         out += ",\"observacao\":";
         appendJsonText(out, r.text(9));
         out += '}';
       });
  out += ']';
  return Reply{200, std::move(out)};
}

// ---- the inventory count ---------------------------------------------------------------------

constexpr std::size_t kCountItemLimit = 100000;

// GET /inventario?unidade_id=: one row per active product (services have no stock) and active
// warehouse of the unit, with the balance the system holds.
Reply inventario(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unidadeId = unitOfQuery(call, *db);
  std::string out = "[";
  bool first = true;
  exec(*db,
       "SELECT d.id, p.id, p.codigo, p.nome, p.estoque_minimo_mil, "
       "COALESCE((SELECT SUM(m.quantidade_mil) FROM estoque_movimentos m "
       "          WHERE m.produto_id = p.id AND m.deposito_id = d.id), 0) "
       "FROM depositos d JOIN produtos p "
       "WHERE d.unidade_id = ? AND d.ativo = 1 AND p.ativo = 1 AND p.tipo_cadastro <> 'SERVICO' "
       "ORDER BY d.id, p.nome COLLATE NOCASE, p.id",
       {unidadeId}, [&](const Row& r) {
         out += first ? "{\"deposito_id\":" : ",{\"deposito_id\":";
         first = false;
         out += std::to_string(r.integer(0));
         out += ",\"id\":";
         out += std::to_string(r.integer(1));
         out += ",\"codigo\":";
         appendJsonText(out, r.text(2));
         out += ",\"nome\":";
         appendJsonText(out, r.text(3));
         out += ",\"quantidade\":";
         appendQuantity(out, r.integer(5));
         out += ",\"estoque_minimo\":";
         appendQuantity(out, r.integer(4));
         out += '}';
       });
  out += ']';
  return Reply{200, std::move(out)};
}

// How a refusal names the item of the count it is about.
std::string countItem(std::size_t index) { return "Item " + std::to_string(index + 1) + " da contagem: "; }

struct CountedItem {
  std::int64_t produtoId;
  std::int64_t depositoId;
  std::int64_t contada;  // thousandths
};

std::vector<CountedItem> countedItems(const json& body) {
  auto itens = body.find("itens");
  if (itens == body.end() || !itens->is_array() || itens->empty())
    throw Refusal(422, "Informe os itens contados.");
  if (itens->size() > kCountItemLimit)
    throw Refusal(422, "A contagem aceita até " + std::to_string(kCountItemLimit) + " itens por vez.");
  std::vector<CountedItem> list;
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  for (std::size_t i = 0; i < itens->size(); ++i) {
    const json& item = (*itens)[i];
    std::string which = countItem(i);
    if (!item.is_object()) throw Refusal(422, which + "envie produto_id, deposito_id e quantidade_contada.");
    std::int64_t produtoId = id(item, "produto_id", which + "informe o produto.");
    std::int64_t depositoId = id(item, "deposito_id", which + "informe o depósito.");
    auto amount = item.find("quantidade_contada");
    std::optional<std::int64_t> contada;
    if (amount != item.end()) contada = thousandthsOf(*amount);
    if (!contada || *contada < 0)
      throw Refusal(422, which + "a quantidade contada deve ser um número de zero para cima, com até três casas decimais.");
    if (!seen.insert({produtoId, depositoId}).second)
      throw Refusal(422, which + "o produto " + std::to_string(produtoId) + " já foi contado neste depósito.");
    list.push_back({produtoId, depositoId, *contada});
  }
  return list;
}

// POST /inventario/aplicar: counted quantities, never differences. Inside one write transaction
// each count is compared with the balance as it stands then, and only a difference becomes a
// movement; a count that arrives after another already brought the balance to the same figure
// changes nothing, so two counts of one warehouse racing never apply a difference twice. Any
// item refused refuses the whole count.
Reply aplicarInventario(Call& call) {
  json body = bodyOf(call.request);
  std::string observacao = text(body, {.member = "observacao", .name = "Observação", .limit = 300});
  std::vector<CountedItem> itens = countedItems(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    std::int64_t unidadeId = unitOfBody(call, db, body);
    std::string when = isoSaoPaulo(call.service.now());
    ensure(run(db, "INSERT INTO inventarios (unidade_id, observacao, criado_em, usuario_id) VALUES (?, ?, ?, ?)",
               {unidadeId, observacao, when, call.session->user.id}));
    std::int64_t inventarioId = lastInsertId(db);
    std::int64_t alterados = 0;
    for (std::size_t i = 0; i < itens.size(); ++i) {
      const CountedItem& item = itens[i];
      std::string which = countItem(i);
      if (!exists(db, "SELECT 1 FROM depositos WHERE id = ? AND unidade_id = ? AND ativo = 1",
                  {item.depositoId, unidadeId}))
        throw Refusal(422, which + "o depósito " + std::to_string(item.depositoId) + " não pertence a esta unidade.");
      auto product = findProduct(db, item.produtoId);
      if (!product) throw Refusal(422, which + "o produto " + std::to_string(item.produtoId) + " não foi encontrado.");
      if (product->servico)
        throw Refusal(422, which + "\"" + product->nome + "\" é um serviço e não tem estoque.");
      std::int64_t diferenca = item.contada - stockBalance(db, item.produtoId, item.depositoId);
      if (diferenca == 0) continue;
      ensure(moveStock(db, item.produtoId, item.depositoId, diferenca, kCountOrigin, inventarioId, when,
                       call.session->user.id, observacao));
      ++alterados;
    }
    ensure(run(db, "UPDATE inventarios SET itens_alterados = ? WHERE id = ?", {alterados, inventarioId}));
    return jsonReply(200, {{"inventario_id", inventarioId}, {"quantidade_alterada", alterados}});
  });
}

// ---- critical stock and valuation ------------------------------------------------------------

// quantity (thousandths) × price (cents), in cents rounded half away from zero.
std::int64_t valueCents(std::int64_t thousandths, std::int64_t cents) {
  __int128 product = static_cast<__int128>(thousandths) * cents;
  __int128 magnitude = product < 0 ? -product : product;
  auto rounded = static_cast<std::int64_t>((magnitude + 500) / 1000);
  return product < 0 ? -rounded : rounded;
}

// The balance per product over the unit's warehouses (one of them when depositoId is given):
// the SQL that the critical and valuation reads share. ?1 unit, ?2 warehouse or null. The sums
// are read from the covering (produto_id, deposito_id, quantidade_mil) index in product order:
// the unary + keeps the planner off the (deposito_id, criado_em) index, which would fetch every
// movement's row and sort them again to group (about three times the work with 200,000).
constexpr std::string_view kUnitBalances =
    "SELECT p.id, p.codigo, p.nome, p.estoque_minimo_mil, p.custo_centavos, p.preco_centavos, "
    "COALESCE(s.quantidade_mil, 0), p.ativo FROM produtos p LEFT JOIN ("
    "  SELECT m.produto_id, SUM(m.quantidade_mil) AS quantidade_mil FROM estoque_movimentos m "
    "  WHERE +m.deposito_id IN (SELECT id FROM depositos WHERE unidade_id = ?1 AND (?2 IS NULL OR id = ?2)) "
    "  GROUP BY m.produto_id) s ON s.produto_id = p.id "
    "WHERE p.tipo_cadastro <> 'SERVICO' ";

// Both stock reports open their rows alike, from a row of kUnitBalances.
void appendBalanceHead(std::string& out, bool& first, const Row& r, std::int64_t quantidadeMil) {
  out += first ? "{\"id\":" : ",{\"id\":";
  first = false;
  out += std::to_string(r.integer(0));
  out += ",\"codigo\":";
  appendJsonText(out, r.text(1));
  out += ",\"nome\":";
  appendJsonText(out, r.text(2));
  out += ",\"quantidade\":";
  appendQuantity(out, quantidadeMil);
}

void appendPrices(std::string& out, const Row& r) {
  out += ",\"custo\":";
  appendReais(out, r.integer(4));
  out += ",\"preco\":";
  appendReais(out, r.integer(5));
}

// GET /estoque-v28/critico?unidade_id=[&busca=&deposito_id=]: the active products with a minimum
// above zero whose balance is at or below it; the balance is that of the chosen warehouse, or the
// unit's total over its warehouses. patrimonio_custo is what the listed rows' stock is worth at
// cost (balance × cost, each row rounded to the cent).
Reply critico(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unidadeId = unitOfQuery(call, *db);
  std::string folded = searchOfQuery(call);
  std::optional<std::int64_t> depositoId = warehouseOfQuery(call, *db, unidadeId);
  std::string out = "{\"linhas\":[";
  bool first = true;
  std::int64_t patrimonio = 0;
  exec(*db,
       std::string(kUnitBalances) +
           "AND p.ativo = 1 AND p.estoque_minimo_mil > 0 AND COALESCE(s.quantidade_mil, 0) <= p.estoque_minimo_mil "
           "ORDER BY p.nome COLLATE NOCASE, p.id",
       {unidadeId, depositoId}, [&](const Row& r) {
         if (!foldedHit(folded, {r.text(1), r.text(2)})) return;
         std::int64_t q = r.integer(6);
         patrimonio += valueCents(q, r.integer(4));
         appendBalanceHead(out, first, r, q);
         out += ",\"estoque_minimo\":";
         appendQuantity(out, r.integer(3));
         appendPrices(out, r);
         out += '}';
       });
  out += "],\"patrimonio_custo\":";
  appendReais(out, patrimonio);
  out += '}';
  return Reply{200, std::move(out)};
}

// GET /patrimonio-v28?unidade_id=[&busca=&deposito_id=]: every product holding stock (a balance
// other than zero; inactive ones too, their stock is still there) with its value at cost and at
// sale price, each rounded to the cent.
Reply patrimonio(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unidadeId = unitOfQuery(call, *db);
  std::string folded = searchOfQuery(call);
  std::optional<std::int64_t> depositoId = warehouseOfQuery(call, *db, unidadeId);
  std::string out = "[";
  bool first = true;
  exec(*db,
       std::string(kUnitBalances) + "AND COALESCE(s.quantidade_mil, 0) <> 0 ORDER BY p.nome COLLATE NOCASE, p.id",
       {unidadeId, depositoId}, [&](const Row& r) {
         if (!foldedHit(folded, {r.text(1), r.text(2)})) return;
         std::int64_t q = r.integer(6);
         appendBalanceHead(out, first, r, q);
         appendPrices(out, r);
         out += ",\"valor_custo\":";
         appendReais(out, valueCents(q, r.integer(4)));
         out += ",\"valor_venda\":";
         appendReais(out, valueCents(q, r.integer(5)));
         out += '}';
       });
  out += ']';
  return Reply{200, std::move(out)};
}

}  // namespace

json criticalPositions(Connection& db, std::int64_t unidadeId) {
  std::int64_t count = 0;
  json exemplos = json::array();
  exec(db,
       "SELECT p.nome, d.nome, s.quantidade_mil, p.estoque_minimo_mil FROM ("
       "  SELECT p.id AS produto_id, d.id AS deposito_id, "
       "         COALESCE((SELECT SUM(m.quantidade_mil) FROM estoque_movimentos m "
       "                   WHERE m.produto_id = p.id AND m.deposito_id = d.id), 0) AS quantidade_mil "
       "  FROM depositos d JOIN produtos p "
       "  WHERE d.unidade_id = ? AND p.ativo = 1 AND p.tipo_cadastro <> 'SERVICO' AND p.estoque_minimo_mil > 0) s "
       "JOIN produtos p ON p.id = s.produto_id JOIN depositos d ON d.id = s.deposito_id "
       "WHERE s.quantidade_mil <= p.estoque_minimo_mil "
       "ORDER BY s.quantidade_mil - p.estoque_minimo_mil, p.nome COLLATE NOCASE, d.id",
       {unidadeId}, [&](const Row& r) {
         if (++count > 5) return;
         exemplos.push_back({{"nome", r.text(0)}, {"deposito", r.text(1)},
                             {"quantidade", quantity(r.integer(2))}, {"estoque_minimo", quantity(r.integer(3))}});
       });
  return {{"quantidade", count}, {"exemplos", exemplos}};
}

Module estoqueModule() {
  Module m;
  m.name = "estoque";
  // A count applied: the journal's inventory movements name it in origem_id. The origins of a
  // unit's journal are read each time it opens: an index answers them without the movements.
  m.tenantTables = {
      {1, R"sql(
        CREATE INDEX estoque_movimentos_origem ON estoque_movimentos (deposito_id, origem);
        CREATE TABLE inventarios (
          id INTEGER PRIMARY KEY,
          unidade_id INTEGER NOT NULL REFERENCES unidades (id),
          observacao TEXT NOT NULL DEFAULT '',
          criado_em TEXT NOT NULL,
          usuario_id INTEGER,
          itens_alterados INTEGER NOT NULL DEFAULT 0
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "POST", "/estoque/ajuste", Access::Session, "estoque_ajustar", ajuste);
    addRoute(r, "GET", "/estoque", Access::Session, "", saldo);
    addRoute(r, "GET", "/estoque-v28/origens", Access::Session, "produtos_ver", origens);
    addRoute(r, "GET", "/estoque-v28/movimentos", Access::Session, "produtos_ver", movimentos);
    addRoute(r, "GET", "/estoque-v28/critico", Access::Session, "produtos_ver", critico);
    addRoute(r, "GET", "/patrimonio-v28", Access::Session, "produtos_ver", patrimonio);
    addRoute(r, "GET", "/inventario", Access::Session, "estoque_ajustar", inventario);
    addRoute(r, "POST", "/inventario/aplicar", Access::Session, "estoque_ajustar", aplicarInventario);
  };
  return m;
}

}  // namespace lumora::cloud
