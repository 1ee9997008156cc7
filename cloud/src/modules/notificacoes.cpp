// The notices centre's summary: which blocks the user may see in a unit, and what needs
// attention there. Critical stock is computed by the stock area (estoque.cpp), the open balances
// of accounts to pay and receive by the finance area (financeiro.cpp). "indisponiveis" names
// blocks that could not be computed; every block is computed here, so it stays empty.
#include <ctime>

#include "modules.hpp"
#include "modules/estoque.hpp"
#include "modules/financeiro.hpp"
#include "modules/valores.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

std::string isoUtc(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

Reply resumo(Call& call) {
  const User& u = call.session->user;
  // A user restricted to one unit reads nothing of the others.
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);

  bool estoque = allowed(u, "produtos_ver");
  bool financeiro = allowed(u, "financeiro_ver");
  json summary = {{"permissoes", {{"estoque", estoque}, {"financeiro", financeiro}}},
                  {"unidade_id", unit},
                  {"indisponiveis", json::array()},
                  {"atualizado_em", isoUtc(call.service.now())}};
  if (estoque) summary["estoque"] = criticalPositions(*db, unit);
  if (financeiro) {
    std::string today = todaySaoPaulo(call.service);
    for (auto [block, tipo] : {std::pair{"pagar", kDespesa}, std::pair{"receber", kReceita}}) {
      DueBalances due = dueBalances(*db, unit, tipo, today);
      summary[block] = {{"vencido", reais(due.vencido)}, {"a_vencer", reais(due.aVencer)}};
    }
  }
  return jsonReply(200, summary);
}

}  // namespace

Module notificacoesModule() {
  Module m;
  m.name = "notificacoes";
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/notificacoes/resumo", Access::Session, "", resumo);
  };
  return m;
}

}  // namespace lumora::cloud
