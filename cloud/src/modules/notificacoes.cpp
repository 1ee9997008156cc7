// The notices centre's summary: which blocks the user may see in a unit, and what needs
// attention there. Critical stock is computed by the stock area (estoque.cpp); due accounts by
// the area that keeps them: until the service holds those, the finance blocks the user may see
// are named in "indisponiveis" and left out, so the page says they could not be read instead of
// showing zeros.
#include <ctime>

#include "modules.hpp"
#include "modules/estoque.hpp"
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
  json missing = json::array();
  if (financeiro) {
    missing.push_back("contas a pagar");
    missing.push_back("contas a receber");
  }
  json summary = {{"permissoes", {{"estoque", estoque}, {"financeiro", financeiro}}},
                  {"unidade_id", unit},
                  {"indisponiveis", missing},
                  {"atualizado_em", isoUtc(call.service.now())}};
  if (estoque) summary["estoque"] = criticalPositions(*db, unit);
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
