// The first-steps guide: the records a store needs before its first sale, and which of them the
// administrator has checked, kept per unit. Whether a step's records exist is read from the
// company's data every time; only the checks and the "later" choice are stored.
#include <cmath>

#include "modules.hpp"
#include "modules/documentos.hpp"
#include "modules/estrutura.hpp"
#include "modules/segmento.hpp"

namespace lumora::cloud {

namespace {

struct Step {
  std::string_view id;
  std::string_view titulo;
  std::string_view orientacao;
  std::string_view rota;
};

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
constexpr std::string_view kUnitNotFound = "Unidade não encontrada.";

const Step* findStep(std::string_view id) {
  for (const Step& s : kSteps)
    if (s.id == id) return &s;
  return nullptr;
}

bool any(Connection& db, std::string_view sql, std::initializer_list<SqlValue> values, SqlStatus& st) {
  bool found = false;
  st = run(db, sql, values, [&](const Row& r) { found = r.integer(0) != 0; });
  return found;
}

// Whether the records a step reviews exist, for one unit.
bool stepAvailable(Call& call, Connection& db, std::string_view step, std::int64_t unit, SqlStatus& st) {
  if (step == "empresa") return companyNamed(call.service, call.session->tenantSchema, db, st);
  if (step == "segmento") return segmentConfig(db, st).saved;
  if (step == "estrutura")
    return any(db,
               "SELECT EXISTS (SELECT 1 FROM depositos WHERE unidade_id = ?1 AND ativo = 1) "
               "AND EXISTS (SELECT 1 FROM caixas WHERE unidade_id = ?1 AND ativo = 1)",
               {unit}, st);
  if (step == "produtos") {
    // The catalogue keeps products; a service without it has none yet.
    if (!any(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'produtos'", {}, st))
      return false;
    return st.ok() && any(db, "SELECT EXISTS (SELECT 1 FROM produtos)", {}, st);
  }
  if (step == "usuarios")
    return any(db,
               "SELECT EXISTS (SELECT 1 FROM usuarios WHERE ativo = 1 AND upper(perfil) <> 'ADMIN' "
               "AND (unidade_id = ? OR acesso_todas_unidades = 1))",
               {unit}, st);
  if (step == "caixa")
    return any(db, "SELECT EXISTS (SELECT 1 FROM caixas WHERE unidade_id = ? AND ativo = 1)", {unit}, st);
  return false;
}

Reply progress(Call& call, Connection& db, std::int64_t unit) {
  SqlStatus st;
  auto loja = unitName(db, unit, st);
  if (!st.ok()) return storageFailure(call.service, st);
  if (!loja) return refuse(404, kUnitNotFound);
  std::set<std::string> checked;
  st = run(db, "SELECT etapa FROM primeiros_passos_etapas WHERE unidade_id = ? AND conferida = 1",
           {unit}, [&](const Row& r) { checked.insert(r.text(0)); });
  bool deferred = st.ok() && any(db, "SELECT EXISTS (SELECT 1 FROM primeiros_passos_adiados WHERE unidade_id = ?)", {unit}, st);
  if (!st.ok()) return storageFailure(call.service, st);

  json etapas = json::array();
  int done = 0;
  for (const Step& s : kSteps) {
    bool conferida = checked.contains(std::string(s.id));
    bool disponivel = stepAvailable(call, db, s.id, unit, st);
    if (!st.ok()) return storageFailure(call.service, st);
    done += conferida;
    etapas.push_back({{"id", s.id},
                      {"titulo", s.titulo},
                      {"orientacao", s.orientacao},
                      {"rota", s.rota},
                      {"conferida", conferida},
                      {"disponivel", disponivel}});
  }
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

std::optional<std::int64_t> positiveId(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char ch : text)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::int64_t n = std::stoll(std::string(text));
  return n > 0 ? std::optional(n) : std::nullopt;
}

Reply lerProgresso(Call& call) {
  if (!isAdmin(call.session->user)) return refuse(403, kAdminOnly);
  auto unit = positiveId(queryParam(call.request, "unidade_id").value_or(""));
  if (!unit) return refuse(422, "Informe a unidade (unidade_id).");
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  return progress(call, *db, *unit);
}

Reply registrarProgresso(Call& call) {
  if (!isAdmin(call.session->user)) return refuse(403, kAdminOnly);
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  auto unitMember = body->find("unidade_id");
  if (unitMember == body->end() || !unitMember->is_number_integer() || unitMember->get<std::int64_t>() <= 0)
    return refuse(422, "Informe a unidade (unidade_id).");
  std::int64_t unit = unitMember->get<std::int64_t>();

  bool defer = false;
  if (auto a = body->find("adiar"); a != body->end() && !a->is_null()) {
    if (!a->is_boolean()) return refuse(422, "O campo adiar deve ser verdadeiro ou falso.");
    defer = a->get<bool>();
  }
  const Step* step = nullptr;
  bool conferida = false;
  if (!defer) {
    step = findStep(textMember(*body, "etapa").value_or(""));
    if (!step) return refuse(422, "Etapa desconhecida.");
    auto c = body->find("conferida");
    if (c == body->end() || !c->is_boolean())
      return refuse(422, "Informe conferida: verdadeiro ou falso.");
    conferida = c->get<bool>();
  }

  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  Transaction tx(*db);
  if (auto st = tx.begin(); !st.ok()) return storageFailure(call.service, st);
  SqlStatus st;
  if (!unitName(*db, unit, st)) return st.ok() ? refuse(404, kUnitNotFound) : storageFailure(call.service, st);
  if (defer) {
    st = run(*db, "INSERT OR REPLACE INTO primeiros_passos_adiados (unidade_id, adiado_em) VALUES (?, ?)",
             {unit, call.service.now()});
  } else {
    if (conferida && !stepAvailable(call, *db, step->id, unit, st)) {
      if (!st.ok()) return storageFailure(call.service, st);
      return refuse(409, "Esta etapa ainda tem cadastro pendente. Abra o cadastro, salve os dados e "
                         "volte para conferir.");
    }
    if (st.ok())
      st = run(*db,
               "INSERT INTO primeiros_passos_etapas (unidade_id, etapa, conferida, alterado_em, usuario_id) "
               "VALUES (?, ?, ?, ?, ?) ON CONFLICT (unidade_id, etapa) DO UPDATE SET "
               "conferida = excluded.conferida, alterado_em = excluded.alterado_em, "
               "usuario_id = excluded.usuario_id",
               {unit, step->id, conferida, call.service.now(), call.session->user.id});
  }
  if (st.ok()) st = tx.commit();
  if (!st.ok()) return storageFailure(call.service, st);
  return progress(call, *db, unit);
}

}  // namespace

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
    addRoute(r, "GET", "/primeiros-passos", Access::Session, "", lerProgresso);
    addRoute(r, "POST", "/primeiros-passos", Access::Session, "", registrarProgresso);
  };
  return m;
}

}  // namespace lumora::cloud
