// Manual stock entries and exits and the movement journal of a unit. Balances are never stored:
// each is the sum of the product's movements in the warehouse (catalogo.cpp).
#include <ctime>

#include "modules.hpp"
#include "modules/catalogo.hpp"
#include "modules/valores.hpp"
#include "operations.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

constexpr std::string_view kManualOrigin = "AJUSTE MANUAL";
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
  json list = json::array();
  exec(*db,
       "SELECT DISTINCT m.origem FROM estoque_movimentos m JOIN depositos d ON d.id = m.deposito_id "
       "WHERE d.unidade_id = ? AND m.origem <> '' ORDER BY m.origem",
       {unidadeId}, [&](const Row& r) { list.push_back(r.text(0)); });
  return jsonReply(200, list);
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

// GET /estoque-v28/movimentos: the unit's journal, newest first, filtered as the screen asks.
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
  std::optional<std::int64_t> depositoId;
  if (!trimmed(queryParam(call.request, "deposito_id").value_or("")).empty()) {
    depositoId = queryId(call.request, "deposito_id", "Depósito inválido.");
    warehouseOfUnit(*db, *depositoId, unidadeId);
  }
  json list = json::array();
  exec(*db,
       "SELECT m.id, m.criado_em, p.nome, p.codigo, m.tipo, m.quantidade_mil, m.origem, d.nome, "
       "m.origem_id, m.observacao FROM estoque_movimentos m "
       "JOIN depositos d ON d.id = m.deposito_id JOIN produtos p ON p.id = m.produto_id "
       "WHERE d.unidade_id = ?1 AND (?2 IS NULL OR m.deposito_id = ?2) AND (?3 = '' OR m.tipo = ?3) "
       "AND (?4 = '' OR m.origem = ?4) AND (?5 = '' OR substr(m.criado_em, 1, 10) >= ?5) "
       "AND (?6 = '' OR substr(m.criado_em, 1, 10) <= ?6) ORDER BY m.id DESC",
       {unidadeId, depositoId, tipo, origem, inicio, fim}, [&](const Row& r) {
         if (!folded.empty()) {
           bool hit = false;
           for (int column : {2, 3, 6})
             hit = hit || searchFold(r.text(column)).find(folded) != std::string::npos;
           if (!hit) return;
         }
         std::int64_t q = r.integer(5);
         list.push_back({{"id", r.integer(0)}, {"criado_em", r.text(1)}, {"produto", r.text(2)},
                         {"codigo", r.text(3)}, {"tipo", r.text(4)}, {"quantidade", quantity(q < 0 ? -q : q)},
                         {"origem", r.text(6)}, {"deposito_nome", r.text(7)},
                         {"referencia_id", r.integer(8) ? json(r.integer(8)) : json(nullptr)},
                         {"observacao", r.text(9)}});
       });
  return jsonReply(200, list);
}

}  // namespace

Module estoqueModule() {
  Module m;
  m.name = "estoque";
  m.addRoutes = [](Routes& r) {
    addRoute(r, "POST", "/estoque/ajuste", Access::Session, "estoque_ajustar", ajuste);
    addRoute(r, "GET", "/estoque", Access::Session, "", saldo);
    addRoute(r, "GET", "/estoque-v28/origens", Access::Session, "produtos_ver", origens);
    addRoute(r, "GET", "/estoque-v28/movimentos", Access::Session, "produtos_ver", movimentos);
  };
  return m;
}

}  // namespace lumora::cloud
