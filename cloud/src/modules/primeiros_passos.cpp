// The first-steps guide: the records a store needs before its first sale, and which of them the
// administrator has checked, kept per unit. Whether a step's records exist is read from the
// company's data every time; only the checks and the "later" choice are stored.
#include <cmath>

#include "modules.hpp"
#include "modules/documentos.hpp"
#include "modules/estrutura.hpp"
#include "modules/segmento.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// One step of the guide. Its id is what primeiros_passos_etapas.etapa stores and what
// stepAvailable branches on. titulo, orientacao and rota are copied into each reply entry
// unchanged.
struct Step {
  std::string_view id;
  std::string_view titulo;
  std::string_view orientacao;
  std::string_view rota;
};

// This order is the order of etapas in every reply, and its size (six) is the total behind
// concluidas and percentual. Each id needs a branch in stepAvailable. An id without one reads as
// never available, so it could never be checked true.
constexpr Step kSteps[] = {
    {"empresa", "Dados da empresa",
     "Confira razão social, nome fantasia, CNPJ/CPF, telefone e endereço que saem nos documentos.",
     "empresa"},
    {"segmento", "Segmento e módulos",
     "Escolha o ramo de atividade e os módulos que aparecem no menu desta empresa.", "segmento"},
    {"estrutura", "Loja, estoque e caixa",
     "Confira a loja, o estoque principal e o caixa/terminal usados nas vendas desta loja.",
     "estrutura"},
    {"produtos", "Produtos e serviços",
     "Cadastre os produtos e serviços com preço de venda antes da primeira venda.", "produtos"},
    {"usuarios", "Usuários e permissões",
     "Cadastre quem vai operar o caixa nesta loja e defina o que cada um pode fazer.", "usuarios"},
    {"caixa", "Caixa",
     "Confira o caixa/terminal da loja e faça a primeira abertura de caixa antes de vender.",
     "caixa"},
};

constexpr std::string_view kAdminOnly = "Acesso restrito ao administrador.";

// Linear search over kSteps. It returns nullptr for an unknown id, which registrarProgresso turns
// into a 422.
const Step* findStep(std::string_view id) {
  for (const Step& s : kSteps)
    if (s.id == id) return &s;
  return nullptr;
}

// Whether the records a step reviews exist, for one unit.
bool stepAvailable(Call& call, Connection& db, std::string_view step, std::int64_t unit) {
  // The empresa and segmento steps read company-wide data, so every unit gets the same answer for
  // them. Only the other steps use unit.
  if (step == "empresa") return companyNamed(call.service, call.session->tenantSchema, db);
  if (step == "segmento") return segmentConfig(db).saved;
  if (step == "estrutura")
    return exists(db, "SELECT 1 FROM depositos WHERE unidade_id = ? AND ativo = 1", {unit}) &&
           exists(db, "SELECT 1 FROM caixas WHERE unidade_id = ? AND ativo = 1", {unit});
  if (step == "produtos")
    // The catalogue keeps products; a service without it has none yet.
    return exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'produtos'", {}) &&
           exists(db, "SELECT 1 FROM produtos", {});
  // This step needs at least one active user other than an administrator who is bound to this unit
  // or to all units. The perfil comparison ignores case through upper().
  if (step == "usuarios")
    return exists(db,
                  "SELECT 1 FROM usuarios WHERE ativo = 1 AND upper(perfil) <> 'ADMIN' "
                  "AND (unidade_id = ? OR acesso_todas_unidades = 1)",
                  {unit});
  // This is the same query as the second half of estrutura, so a unit without an active caixa
  // fails both steps.
  if (step == "caixa") return exists(db, "SELECT 1 FROM caixas WHERE unidade_id = ? AND ativo = 1", {unit});
  return false;
}

// done counts checked steps whatever their disponivel, so a step checked earlier stays counted
// even if its records were later removed. With 4 of 6 checked, percentual is lround(66.67) = 67.
Reply progress(Call& call, Connection& db, std::int64_t unit) {
  auto loja = unitName(db, unit);
  if (!loja) throw Refusal(404, kUnitNotFound);
  std::set<std::string> checked;
  exec(db, "SELECT etapa FROM primeiros_passos_etapas WHERE unidade_id = ? AND conferida = 1", {unit},
       [&](const Row& r) { checked.insert(r.text(0)); });
  // The deferral only silences sugerir_inicio. It never changes concluidas or concluido.
  bool deferred = exists(db, "SELECT 1 FROM primeiros_passos_adiados WHERE unidade_id = ?", {unit});

  json etapas = json::array();
  int done = 0;
  for (const Step& s : kSteps) {
    // The conversion is needed because checked is a std::set<std::string> looked up by value.
    bool conferida = checked.contains(std::string(s.id));
    bool disponivel = stepAvailable(call, db, s.id, unit);
    done += conferida;
    etapas.push_back({{"id", s.id},
                      {"titulo", s.titulo},
                      {"orientacao", s.orientacao},
                      {"rota", s.rota},
                      {"conferida", conferida},
                      {"disponivel", disponivel}});
  }
  // kSteps is never empty, so the division for percentual cannot be by zero. With 6 of 6 checked,
  // concluido is true and sugerir_inicio is false.
  int total = static_cast<int>(std::size(kSteps));
  bool concluido = done == total;
  return jsonReply(200, {{"loja", *loja},
                         {"concluidas", done},
                         {"total", total},
                         {"percentual", static_cast<int>(std::lround(100.0 * done / total))},
                         {"concluido", concluido},
                         {"sugerir_inicio", !concluido && !deferred},
                         {"etapas", etapas}});
}

// This is a read-only path: it opens no transaction, and a unit that does not exist gives 404 from
// progress.
Reply lerProgresso(Call& call) {
  if (!isAdmin(call.session->user)) throw Refusal(403, kAdminOnly);
  std::int64_t unit = queryId(call.request, "unidade_id", kUnitParamRequired);
  CompanyDatabase db(call);
  return progress(call, *db, unit);
}

// The body is either {unidade_id, adiar: true}, or {unidade_id, etapa, conferida}. When adiar is
// true, etapa and conferida are not read.
Reply registrarProgresso(Call& call) {
  if (!isAdmin(call.session->user)) throw Refusal(403, kAdminOnly);
  json body = bodyOf(call.request);
  std::int64_t unit = integer(body, "unidade_id", kUnitParamRequired);
  // A zero or negative unit is refused before any database is opened.
  if (unit <= 0) throw Refusal(422, kUnitParamRequired);
  bool defer = flag(body, "adiar", "adiar").value_or(false);
  const Step* step = nullptr;
  bool conferida = false;
  if (!defer) {
    auto etapa = body.find("etapa");
    // An etapa that is missing or not a string is refused exactly like an unknown step name.
    step = etapa != body.end() && etapa->is_string() ? findStep(etapa->get_ref<const std::string&>()) : nullptr;
    if (!step) throw Refusal(422, "Etapa desconhecida.");
    auto c = body.find("conferida");
    if (c == body.end() || !c->is_boolean()) throw Refusal(422, "Informe conferida: verdadeiro ou falso.");
    conferida = c->get<bool>();
  }

  // The unit check and the write share one transaction. A Refusal thrown before commit means
  // nothing is committed.
  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  if (!unitName(*db, unit)) throw Refusal(404, kUnitNotFound);
  if (defer) {
    // Deferring again only refreshes adiado_em. Nothing in this file removes the deferral.
    exec(*db, "INSERT OR REPLACE INTO primeiros_passos_adiados (unidade_id, adiado_em) VALUES (?, ?)",
         {unit, call.service.now()});
  } else {
    // Only checking a step (true) requires its records to exist. Unchecking is always accepted.
    if (conferida && !stepAvailable(call, *db, step->id, unit))
      throw Refusal(409, "Esta etapa ainda tem cadastro pendente. Abra o cadastro, salve os dados e "
                         "volte para conferir.");
    // The upsert keeps one row per unit and step. Unchecking stores conferida = 0 instead of
    // deleting the row, and keeps who changed it and when.
    exec(*db,
         "INSERT INTO primeiros_passos_etapas (unidade_id, etapa, conferida, alterado_em, usuario_id) "
         "VALUES (?, ?, ?, ?, ?) ON CONFLICT (unidade_id, etapa) DO UPDATE SET "
         "conferida = excluded.conferida, alterado_em = excluded.alterado_em, "
         "usuario_id = excluded.usuario_id",
         {unit, step->id, conferida, call.service.now(), call.session->user.id});
  }
  ensure(tx.commit());
  // The reply is rebuilt from the committed rows on the same connection, so the client gets the
  // new state in one round trip.
  return progress(call, *db, unit);
}

}  // namespace

// With ON DELETE CASCADE, a unit's checks and its deferral go away with the unit.
Module primeirosPassosModule() {
  Module m;
  m.name = "primeiros_passos";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE primeiros_passos_etapas (
          unidade_id INTEGER NOT NULL REFERENCES unidades (id) ON DELETE CASCADE,
          etapa TEXT NOT NULL,
          conferida INTEGER NOT NULL,
          alterado_em INTEGER NOT NULL,
          usuario_id INTEGER,
          PRIMARY KEY (unidade_id, etapa)
        );
        CREATE TABLE primeiros_passos_adiados (
          unidade_id INTEGER PRIMARY KEY REFERENCES unidades (id) ON DELETE CASCADE,
          adiado_em INTEGER NOT NULL
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    // The guide is the administrator's alone (special rule, no permission code).
    addAdminRoute(r, "GET", "/primeiros-passos", kAdminOnly, lerProgresso);
    addAdminRoute(r, "POST", "/primeiros-passos", kAdminOnly, registrarProgresso);
  };
  return m;
}

}  // namespace lumora::cloud
