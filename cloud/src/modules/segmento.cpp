// The company's segment profile: its line of business and the optional modules it uses. The
// page hides the screens of modules switched off; records are never touched by a change here.
#include <algorithm>
#include <array>

#include "modules.hpp"

namespace lumora::cloud {

namespace {

// The optional modules, in the order the page lists them.
constexpr std::array<std::string_view, 5> kModules = {"estoque", "compras", "lotes", "fiscal", "pdv"};

struct Profile {
  std::string_view key;
  std::string_view nome;
  std::vector<std::string_view> modulos;
};

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> list = {
      {"geral", "Geral", {"estoque", "compras", "lotes", "fiscal", "pdv"}},
      {"varejo", "Varejo", {"estoque", "compras", "pdv"}},
      {"atacado", "Atacado e distribuição", {"estoque", "compras", "lotes"}},
      {"servicos", "Prestação de serviços", {}},
      {"oficina", "Oficina e assistência técnica", {"estoque", "compras"}},
      {"alimentacao", "Alimentação", {"estoque", "compras", "lotes", "pdv"}},
  };
  return list;
}

const Profile* findProfile(std::string_view key) {
  for (const auto& p : profiles())
    if (p.key == key) return &p;
  return nullptr;
}

json configJson(const std::string& segmento, const json& modulos) {
  json perfis = json::object();
  for (const auto& p : profiles()) perfis[std::string(p.key)] = {{"nome", p.nome}, {"modulos", p.modulos}};
  return {{"segmento", segmento},
          {"modulos", modulos},
          {"perfis", perfis},
          // New catalogue items of a service business start as services.
          {"tipo_padrao", segmento == "servicos" ? "SERVICO" : "PRODUTO"}};
}

// The stored configuration, or the general profile with every module when none was saved.
Reply readConfig(Call& call, Connection& db) {
  std::string segmento = "geral";
  json modulos = json(kModules);
  auto st = run(db, "SELECT segmento, modulos FROM segmento_config WHERE id = 1", {},
                [&](const Row& r) {
                  segmento = r.text(0);
                  modulos = json::parse(r.text(1), nullptr, false);
                });
  if (!st.ok()) return storageFailure(call.service, st);
  if (!modulos.is_array()) modulos = json::array();
  return jsonReply(200, configJson(segmento, modulos));
}

Reply obter(Call& call) {
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  return readConfig(call, *db);
}

Reply salvar(Call& call) {
  if (!isAdmin(call.session->user)) return refuse(403, "Somente o administrador pode configurar o segmento.");
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  std::string segmento = textMember(*body, "segmento").value_or("");
  if (!findProfile(segmento)) return refuse(422, "Ramo de atividade desconhecido.");
  auto list = body->find("modulos");
  if (list == body->end() || !list->is_array()) return refuse(422, "Envie modulos como uma lista.");
  // Kept in the page's order, each once, whatever order they came in.
  json modulos = json::array();
  for (const auto& m : *list) {
    if (!m.is_string() || std::find(kModules.begin(), kModules.end(), m.get<std::string>()) == kModules.end())
      return refuse(422, "Módulo desconhecido: " + m.dump() + ".");
  }
  for (auto key : kModules)
    if (std::any_of(list->begin(), list->end(), [&](const json& m) { return m == key; })) modulos.push_back(key);

  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  Transaction tx(*db);
  auto st = tx.begin();
  std::string stored = modulos.dump();
  if (st.ok())
    st = run(*db,
             "INSERT INTO segmento_config (id, segmento, modulos) VALUES (1, ?, ?) "
             "ON CONFLICT (id) DO UPDATE SET segmento = excluded.segmento, modulos = excluded.modulos",
             {segmento, stored});
  if (st.ok()) st = tx.commit();
  if (!st.ok()) return storageFailure(call.service, st);
  return readConfig(call, *db);
}

}  // namespace

Module segmentoModule() {
  Module m;
  m.name = "segmento";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE segmento_config (
          id INTEGER PRIMARY KEY CHECK (id = 1),
          segmento TEXT NOT NULL,
          modulos TEXT NOT NULL
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/segmento-config", Access::Session, "", obter);
    addRoute(r, "PUT", "/segmento-config", Access::Session, "", salvar);
  };
  return m;
}

}  // namespace lumora::cloud
