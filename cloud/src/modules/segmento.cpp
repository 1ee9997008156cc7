// The company's segment profile: its line of business and which optional modules its menu shows.
// Every user reads it at start-up; only the administrator changes it. Hiding a module touches
// no record of that module.
#include <algorithm>
#include <array>

#include "modules.hpp"
#include "modules/segmento.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

using ordered = nlohmann::ordered_json;

// The optional modules, in the order the screen lists them.
constexpr std::array<std::string_view, 5> kModules = {"estoque", "compras", "lotes", "fiscal", "pdv"};

// A preset offered to the screen under perfis. salvarSegmento does not require the chosen modules
// to match the chosen profile's list.
struct Profile {
  std::string_view key;
  std::string_view nome;
  std::vector<std::string_view> modulos;
};

// The list is built once on first use. Its order is the order of perfis in the reply, which
// ordered_json keeps. servicos suggests no modules at all.
const std::vector<Profile>& profiles() {
  static const std::vector<Profile> list = {
      {"geral", "Geral (todos os módulos)", {"estoque", "compras", "lotes", "fiscal", "pdv"}},
      {"varejo", "Varejo / Loja", {"estoque", "compras", "pdv"}},
      {"atacado", "Atacado e distribuição", {"estoque", "compras", "lotes", "fiscal"}},
      {"servicos", "Prestação de serviços", {}},
      {"oficina", "Oficina e assistência técnica", {"estoque", "compras"}},
      {"alimentacao", "Alimentação e restaurante", {"estoque", "compras", "lotes", "pdv"}},
  };
  return list;
}

// Used only to validate the segmento sent on save. It returns nullptr for an unknown key.
const Profile* findProfile(std::string_view key) {
  for (const Profile& p : profiles())
    if (p.key == key) return &p;
  return nullptr;
}

// Checked both when saving and when reading stored text. Stored names outside kModules are dropped
// on read.
bool knownModule(std::string_view key) {
  return std::find(kModules.begin(), kModules.end(), key) != kModules.end();
}

// The configuration as stored, or the general profile for a company that never saved one.
SegmentConfig readConfig(Connection& db) {
  // The default is geral with all five modules and saved false. The guide's segmento step is
  // available only once a row exists.
  SegmentConfig cfg{"geral", {kModules.begin(), kModules.end()}, false};
  // Only row id 1 exists, as the table's CHECK enforces, so this callback runs at most once.
  exec(db, "SELECT segmento, modulos FROM segmento_config WHERE id = 1", {}, [&](const Row& r) {
    cfg.segmento = r.text(0);
    cfg.modulos.clear();
    // Parsing does not throw: malformed text gives a non-array. The company then reads as saved
    // with no modules.
    json stored = json::parse(r.text(1), nullptr, false);
    if (stored.is_array())
      for (const auto& m : stored)
        if (m.is_string() && knownModule(m.get_ref<const std::string&>()))
          cfg.modulos.push_back(m.get<std::string>());
    cfg.saved = true;
  });
  return cfg;
}

// tipo_padrao is SERVICO only for the servicos segment, and PRODUTO for every other segment.
Reply configReply(const SegmentConfig& cfg) {
  ordered perfis = ordered::object();
  for (const Profile& p : profiles()) {
    ordered modulos = ordered::array();
    for (auto m : p.modulos) modulos.push_back(m);
    perfis[std::string(p.key)] = {{"nome", p.nome}, {"modulos", modulos}};
  }
  ordered body = {{"segmento", cfg.segmento},
                  {"modulos", cfg.modulos},
                  {"perfis", perfis},
                  {"tipo_padrao", cfg.segmento == "servicos" ? "SERVICO" : "PRODUTO"}};
  // The replace handler substitutes invalid UTF-8 in stored text instead of throwing while the
  // reply is written.
  return Reply{200, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply lerSegmento(Call& call) {
  CompanyDatabase db(call);
  return configReply(readConfig(*db));
}

// The handler checks for the administrator itself, besides the admin route it is registered on.
Reply salvarSegmento(Call& call) {
  if (!isAdmin(call.session->user))
    throw Refusal(403, "Somente o administrador pode configurar o segmento.");
  json body = bodyOf(call.request);
  auto given = body.find("segmento");
  if (given == body.end() || !given->is_string() || !findProfile(given->get_ref<const std::string&>()))
    throw Refusal(422, "Ramo de atividade desconhecido.");
  std::string segmento = given->get<std::string>();
  auto list = body.find("modulos");
  if (list == body.end() || !list->is_array())
    throw Refusal(422, "Envie modulos como uma lista de módulos.");
  std::vector<std::string> chosen;
  // A single non-string or unknown entry rejects the whole request. Duplicates pass here and are
  // collapsed below.
  for (const auto& m : *list) {
    if (!m.is_string() || !knownModule(m.get_ref<const std::string&>()))
      throw Refusal(422, "Módulo desconhecido: " + m.dump() + ".");
    chosen.push_back(m.get<std::string>());
  }
  // Stored once each, in the order of the module list, whatever order they came in.
  std::vector<std::string> modulos;
  // For example, ["pdv", "estoque", "pdv"] becomes ["estoque", "pdv"].
  for (auto m : kModules)
    if (std::find(chosen.begin(), chosen.end(), m) != chosen.end()) modulos.emplace_back(m);
  // The lotes rule is checked on the normalised list. ["lotes"] alone is refused, while ["lotes",
  // "estoque"] is accepted.
  bool lots = std::find(modulos.begin(), modulos.end(), "lotes") != modulos.end();
  bool stock = std::find(modulos.begin(), modulos.end(), "estoque") != modulos.end();
  if (lots && !stock)
    throw Refusal(422, "O módulo Lotes e validade requer o módulo Estoque e logística.");

  CompanyDatabase db(call);
  // A single upsert on id 1, without an explicit transaction, replaces the whole configuration.
  exec(*db,
                "INSERT INTO segmento_config (id, segmento, modulos, alterado_em, usuario_id) "
                "VALUES (1, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET segmento = excluded.segmento, "
                "modulos = excluded.modulos, alterado_em = excluded.alterado_em, "
                "usuario_id = excluded.usuario_id",
                {segmento, json(modulos).dump(), call.service.now(), call.session->user.id});
  // The reply is built from the values just written, without reading them back.
  return configReply({segmento, modulos, true});
}

}  // namespace

// The entry point other modules use; the first-steps guide reads saved from it.
SegmentConfig segmentConfig(Connection& db) { return readConfig(db); }

Module segmentoModule() {
  Module m;
  m.name = "segmento";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE segmento_config (
          id INTEGER PRIMARY KEY CHECK (id = 1),
          segmento TEXT NOT NULL,
          modulos TEXT NOT NULL,
          alterado_em INTEGER NOT NULL,
          usuario_id INTEGER
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    // Any signed-in user may read the configuration, since the permission code is empty.
    addRoute(r, "GET", "/segmento-config", Access::Session, "", lerSegmento);
    addAdminRoute(r, "PUT", "/segmento-config", "Somente o administrador pode configurar o segmento.", salvarSegmento);
  };
  return m;
}

}  // namespace lumora::cloud
