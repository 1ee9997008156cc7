// The cash register: one session at a time per cash terminal, opened with a starting amount,
// taking sales, supplies and withdrawals, and closed in two steps: a check that compares what the
// operator counted with what the system expects, then a close that records the check the
// operator saw. A sale is counted in the session it names, also after that session was closed
// (a sale made offline during the shift and delivered later), so the figures are always
// computed from the records, never kept as running totals.
#include "modules/caixa.hpp"

#include "modules.hpp"
#include "modules/valores.hpp"
#include "operations.hpp"

namespace lumora::cloud {

namespace {

constexpr std::int64_t kMaxCountedCents = 100'000'000'000;  // one billion reais
constexpr std::size_t kNoteLimit = 1000;
constexpr std::size_t kMovementTextLimit = 200;
constexpr std::size_t kMinimumNote = 5;
constexpr std::int64_t kHistoryDefault = 200;
constexpr std::int64_t kHistoryMax = 2000;

constexpr std::string_view kTerminalUnknown = "Caixa não encontrado nesta unidade.";
constexpr std::string_view kSessionUnknown = "Caixa não encontrado.";
constexpr std::string_view kNotOpen = "Este caixa não está aberto.";
constexpr std::string_view kCountsInvalid = "Informe valores válidos nos três campos, inclusive zero.";

// What a session holds, from its records.
struct CashFigures {
  std::int64_t abertura = 0, suprimentos = 0, sangrias = 0;
  std::int64_t dinheiro = 0, pix = 0, cartao = 0, prazo = 0;
  std::int64_t creditos = 0;  // exchange credit used in the session's sales
  std::int64_t esperadoDinheiro() const { return abertura + dinheiro + suprimentos - sangrias; }
  std::int64_t vendas() const { return dinheiro + pix + cartao + prazo; }
};

struct Counted {
  std::int64_t dinheiro = 0, pix = 0, cartao = 0;
  std::string observacao;
};

CashSession sessionFrom(const Row& r) {
  return {r.integer(0), r.integer(1), r.integer(2), r.text(3) == "ABERTO", r.text(4), r.integer(5)};
}

constexpr std::string_view kSessionColumns =
    "SELECT id, unidade_id, caixa_terminal_id, status, aberto_em, abertura_centavos "
    "FROM caixa_sessoes ";

SqlStatus figuresOf(Connection& db, const CashSession& s, CashFigures& f) {
  f = CashFigures{};
  f.abertura = s.aberturaCents;
  auto st = run(db,
                "SELECT tipo, COALESCE(SUM(valor_centavos), 0) FROM caixa_movimentos "
                "WHERE caixa_id = ? GROUP BY tipo",
                {s.id}, [&](const Row& r) {
                  if (r.text(0) == "SUPRIMENTO") f.suprimentos = r.integer(1);
                  if (r.text(0) == "SANGRIA") f.sangrias = r.integer(1);
                });
  if (!st.ok()) return st;
  // What each method brought in is the part of the sale not paid with exchange credit.
  return run(db,
             "SELECT forma_pagamento, COALESCE(SUM(total_centavos - credito_centavos), 0), "
             "COALESCE(SUM(credito_centavos), 0) FROM vendas "
             "WHERE caixa_sessao_id = ? AND status = 'FINALIZADA' GROUP BY forma_pagamento",
             {s.id}, [&](const Row& r) {
               std::string forma = r.text(0);
               std::int64_t v = r.integer(1);
               if (forma == "DINHEIRO") f.dinheiro = v;
               else if (forma == "PIX") f.pix = v;
               else if (forma == "CARTAO") f.cartao = v;
               else if (forma == "PRAZO") f.prazo = v;
               f.creditos += r.integer(2);
             });
}

json formasJson(const CashFigures& f) {
  return {{"DINHEIRO", reais(f.dinheiro)}, {"PIX", reais(f.pix)}, {"CARTAO", reais(f.cartao)},
          {"PRAZO", reais(f.prazo)}, {"TOTAL", reais(f.vendas())}};
}

json checkReport(std::int64_t caixaId, const CashFigures& f, const Counted& c, std::int64_t versao) {
  std::int64_t esp[3] = {f.esperadoDinheiro(), f.pix, f.cartao};
  std::int64_t cont[3] = {c.dinheiro, c.pix, c.cartao};
  const char* names[3] = {"DINHEIRO", "PIX", "CARTAO"};
  json esperados = json::object(), contados = json::object(), diferencas = json::object();
  bool divergente = false;
  for (int i = 0; i < 3; ++i) {
    esperados[names[i]] = reais(esp[i]);
    contados[names[i]] = reais(cont[i]);
    diferencas[names[i]] = reais(cont[i] - esp[i]);
    if (cont[i] != esp[i]) divergente = true;
  }
  return {{"caixa_id", caixaId},
          {"divergente", divergente},
          {"esperados", esperados},
          {"contados", contados},
          {"diferencas", diferencas},
          {"abertura", reais(f.abertura)},
          {"suprimentos", reais(f.suprimentos)},
          {"sangrias", reais(f.sangrias)},
          {"vendas", formasJson(f)},
          {"creditos_utilizados", reais(f.creditos)},
          {"observacao", c.observacao},
          {"versao", versao}};
}

// Reads the three counted amounts and the note of a check or close request.
std::optional<std::string> readCounted(const json& body, Counted& out) {
  auto dinheiro = body.find("valor_fechamento");
  auto pix = body.find("pix_conferido");
  auto cartao = body.find("cartao_conferido");
  if (dinheiro == body.end() || pix == body.end() || cartao == body.end())
    return std::string(kCountsInvalid);
  auto d = centsOf(*dinheiro), p = centsOf(*pix), c = centsOf(*cartao);
  if (!d || !p || !c || *d > kMaxCountedCents || *p > kMaxCountedCents || *c > kMaxCountedCents)
    return std::string(kCountsInvalid);
  out.dinheiro = *d;
  out.pix = *p;
  out.cartao = *c;
  auto obs = body.find("observacao");
  if (obs != body.end() && !obs->is_null() && !obs->is_string())
    return std::string("A observação deve ser um texto.");
  out.observacao = trimmed(textMember(body, "observacao").value_or(""));
  if (utf8Length(out.observacao) > kNoteLimit)
    return std::string("A observação da conferência tem no máximo 1000 caracteres.");
  return std::nullopt;
}

// The unit and terminal of a query, checked against the user's units. On refusal, reply is set.
std::optional<CashTerminal> terminalOfQuery(Call& call, Connection& db, Reply& reply) {
  auto unit = idParam(call.request, "unidade_id");
  if (!unit) {
    reply = refuse(422, kUnitRequired);
    return std::nullopt;
  }
  auto terminalId = idParam(call.request, "caixa_terminal_id");
  if (!terminalId) {
    reply = refuse(422, "Informe o caixa.");
    return std::nullopt;
  }
  SqlStatus st;
  if (!unitAllowed(db, call.session->user, *unit, st)) {
    reply = st.ok() ? refuse(403, kUnitForbidden) : storageFailure(call.service, st);
    return std::nullopt;
  }
  auto terminal = cashTerminal(db, *terminalId, st);
  if (!st.ok()) {
    reply = storageFailure(call.service, st);
    return std::nullopt;
  }
  if (!terminal || terminal->unidadeId != *unit) {
    reply = refuse(404, kTerminalUnknown);
    return std::nullopt;
  }
  return terminal;
}

// The session named by body.caixa_id (or the :id of the path), checked against the user's units.
std::optional<CashSession> sessionOfCall(Call& call, Connection& db, std::optional<std::int64_t> id,
                                         Reply& reply) {
  if (!id) {
    reply = refuse(422, "Informe o caixa.");
    return std::nullopt;
  }
  SqlStatus st;
  auto session = cashSession(db, *id, st);
  if (st.ok() && !session) {
    reply = refuse(404, kSessionUnknown);
    return std::nullopt;
  }
  bool mine = st.ok() && unitAllowed(db, call.session->user, session->unidadeId, st);
  if (!st.ok()) {
    reply = storageFailure(call.service, st);
    return std::nullopt;
  }
  if (!mine) {
    reply = refuse(403, kUnitForbidden);
    return std::nullopt;
  }
  return session;
}

json sessionJson(const CashSession& s, const std::string& terminalNome) {
  return {{"id", s.id},
          {"unidade_id", s.unidadeId},
          {"caixa_terminal_id", s.terminalId},
          {"terminal_nome", terminalNome},
          {"aberto_em", s.abertoEm},
          {"valor_abertura", reais(s.aberturaCents)}};
}

// GET /caixa/status?unidade_id=&caixa_terminal_id=
Reply status(Call& call) {
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  Reply refusal;
  auto terminal = terminalOfQuery(call, *db, refusal);
  if (!terminal) return refusal;
  SqlStatus st;
  auto open = openSessionOf(*db, terminal->id, st);
  if (!st.ok()) return storageFailure(call.service, st);
  return jsonReply(200, {{"status", open ? "ABERTO" : "FECHADO"},
                         {"caixa_terminal_id", terminal->id},
                         {"caixa", open ? sessionJson(*open, terminal->nome) : json(nullptr)}});
}

// GET /caixa/resumo?unidade_id=&caixa_terminal_id=
Reply resumo(Call& call) {
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  Reply refusal;
  auto terminal = terminalOfQuery(call, *db, refusal);
  if (!terminal) return refusal;
  SqlStatus st;
  auto open = openSessionOf(*db, terminal->id, st);
  if (!st.ok()) return storageFailure(call.service, st);
  if (!open)
    return jsonReply(200, {{"status", "FECHADO"}, {"caixa", nullptr}, {"terminal_nome", terminal->nome}});
  CashFigures f;
  if (st = figuresOf(*db, *open, f); !st.ok()) return storageFailure(call.service, st);
  json movimentos = json::array();
  st = run(*db,
           "SELECT m.tipo, m.descricao, m.valor_centavos, m.criado_em, COALESCE(u.nome, '') "
           "FROM caixa_movimentos m LEFT JOIN usuarios u ON u.id = m.usuario_id "
           "WHERE m.caixa_id = ? ORDER BY m.id",
           {open->id}, [&](const Row& r) {
             movimentos.push_back({{"tipo", r.text(0)},
                                   {"descricao", r.text(1)},
                                   {"valor", reais(r.integer(2))},
                                   {"criado_em", r.text(3)},
                                   {"usuario_nome", r.text(4)}});
           });
  if (!st.ok()) return storageFailure(call.service, st);
  return jsonReply(200, {{"status", "ABERTO"},
                         {"terminal_nome", terminal->nome},
                         {"caixa", sessionJson(*open, terminal->nome)},
                         {"formas", formasJson(f)},
                         {"suprimentos", reais(f.suprimentos)},
                         {"sangrias", reais(f.sangrias)},
                         {"dinheiro_esperado", reais(f.esperadoDinheiro())},
                         {"creditos_utilizados", reais(f.creditos)},
                         {"movimentos", movimentos}});
}

// POST /caixa/abrir { unidade_id, caixa_terminal_id, valor_abertura }
Reply abrir(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  auto unit = idMember(*body, "unidade_id");
  if (!unit) return refuse(422, kUnitRequired);
  auto terminalId = idMember(*body, "caixa_terminal_id");
  if (!terminalId) return refuse(422, "Informe o caixa.");
  std::int64_t abertura = 0;
  if (auto v = body->find("valor_abertura"); v != body->end() && !v->is_null()) {
    auto cents = centsOf(*v);
    if (!cents || *cents > kMaxCountedCents)
      return refuse(422, "Informe um valor de abertura válido, maior ou igual a zero.");
    abertura = *cents;
  }
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    SqlStatus st;
    if (!unitAllowed(db, call.session->user, *unit, st))
      return st.ok() ? refuse(403, kUnitForbidden) : storageFailure(call.service, st);
    auto terminal = cashTerminal(db, *terminalId, st);
    if (!st.ok()) return storageFailure(call.service, st);
    if (!terminal || terminal->unidadeId != *unit) return refuse(404, kTerminalUnknown);
    if (!terminal->ativo) return refuse(422, "Este caixa está inativo.");
    auto open = openSessionOf(db, terminal->id, st);
    if (!st.ok()) return storageFailure(call.service, st);
    if (open) return refuse(409, "Este caixa já está aberto.");
    std::string now = isoSaoPaulo(call.service.now());
    st = run(db,
             "INSERT INTO caixa_sessoes (unidade_id, caixa_terminal_id, status, aberto_em, "
             "aberto_por, abertura_centavos) VALUES (?, ?, 'ABERTO', ?, ?, ?)",
             {*unit, terminal->id, now, call.session->user.id, abertura});
    if (!st.ok()) return storageFailure(call.service, st);
    CashSession s{lastInsertId(db), *unit, terminal->id, true, now, abertura};
    json out = sessionJson(s, terminal->nome);
    out["status"] = "ABERTO";
    return jsonReply(201, out);
  });
}

// POST /caixa/movimento { caixa_id, tipo, descricao, valor }
Reply movimento(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  std::string tipo = textMember(*body, "tipo").value_or("");
  if (tipo != "SUPRIMENTO" && tipo != "SANGRIA")
    return refuse(422, "Tipo de movimento inválido: use SUPRIMENTO ou SANGRIA.");
  std::string descricao = trimmed(textMember(*body, "descricao").value_or(""));
  if (utf8Length(descricao) > kMovementTextLimit)
    return refuse(422, "A descrição tem no máximo 200 caracteres.");
  auto valor = body->find("valor");
  auto cents = valor == body->end() ? std::nullopt : centsOf(*valor);
  if (!cents || *cents <= 0 || *cents > kMaxCountedCents)
    return refuse(422, "Informe um valor maior que zero.");
  auto caixaId = idMember(*body, "caixa_id");
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    Reply refusal;
    auto session = sessionOfCall(call, db, caixaId, refusal);
    if (!session) return refusal;
    if (!session->aberto) return refuse(409, kNotOpen);
    auto st = run(db,
                  "INSERT INTO caixa_movimentos (caixa_id, tipo, descricao, valor_centavos, "
                  "criado_em, usuario_id) VALUES (?, ?, ?, ?, ?, ?)",
                  {session->id, tipo, descricao, *cents, isoSaoPaulo(call.service.now()),
                   call.session->user.id});
    if (!st.ok()) return storageFailure(call.service, st);
    return jsonReply(201, {{"id", lastInsertId(db)}, {"caixa_id", session->id}, {"tipo", tipo},
                           {"valor", reais(*cents)}});
  });
}

// POST /caixa/conferir { caixa_id, valor_fechamento, pix_conferido, cartao_conferido, observacao }
// Every check is kept with a version of its own; the close must name the latest one.
Reply conferir(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  Counted counted;
  if (auto why = readCounted(*body, counted)) return refuse(422, *why);
  auto caixaId = idMember(*body, "caixa_id");
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    Reply refusal;
    auto session = sessionOfCall(call, db, caixaId, refusal);
    if (!session) return refusal;
    if (!session->aberto) return refuse(409, kNotOpen);
    CashFigures f;
    auto st = figuresOf(db, *session, f);
    if (!st.ok()) return storageFailure(call.service, st);
    std::int64_t versao = 1;
    st = run(db, "SELECT COALESCE(MAX(versao), 0) + 1 FROM caixa_conferencias WHERE caixa_id = ?",
             {session->id}, [&](const Row& r) { versao = r.integer(0); });
    if (!st.ok()) return storageFailure(call.service, st);
    json report = checkReport(session->id, f, counted, versao);
    report["conferido_em"] = isoSaoPaulo(call.service.now());
    st = run(db,
             "INSERT INTO caixa_conferencias (caixa_id, versao, relatorio, criada_em, usuario_id) "
             "VALUES (?, ?, ?, ?, ?)",
             {session->id, versao, report.dump(), report["conferido_em"].get<std::string>(),
              call.session->user.id});
    if (!st.ok()) return storageFailure(call.service, st);
    return jsonReply(200, report);
  });
}

// POST /caixa/fechar { the check's five fields, conferencia_versao, conferencia_confirmada }
// Closes only with the latest check and the same counted amounts and note, and records that check
// as the operator saw it. A sale that reaches the session after the check (one made offline and
// delivered in between) does not hold the close back: the session's figures always include it,
// while the recorded check keeps what was compared at the time.
Reply fechar(Call& call) {
  auto body = bodyObject(call.request);
  if (!body) return refuse(400, kInvalidBody);
  Counted counted;
  if (auto why = readCounted(*body, counted)) return refuse(422, *why);
  auto confirmed = body->find("conferencia_confirmada");
  if (confirmed == body->end() || !confirmed->is_boolean() || !confirmed->get<bool>())
    return refuse(422, "Confirme a conferência antes de fechar o caixa.");
  auto versao = body->find("conferencia_versao");
  if (versao == body->end() || !versao->is_number_integer())
    return refuse(422, "Confira os valores antes de fechar o caixa.");
  std::int64_t wanted = versao->get<std::int64_t>();
  auto caixaId = idMember(*body, "caixa_id");
  return runWrite(call, *body, "chave", [&](Connection& db) -> Reply {
    Reply refusal;
    auto session = sessionOfCall(call, db, caixaId, refusal);
    if (!session) return refusal;
    if (!session->aberto) return refuse(409, kNotOpen);
    json stored;
    std::int64_t latest = 0;
    auto st = run(db,
                  "SELECT versao, relatorio FROM caixa_conferencias WHERE caixa_id = ? "
                  "ORDER BY versao DESC LIMIT 1",
                  {session->id}, [&](const Row& r) {
                    latest = r.integer(0);
                    stored = json::parse(r.text(1), nullptr, false);
                  });
    if (!st.ok()) return storageFailure(call.service, st);
    if (latest == 0 || !stored.is_object()) return refuse(422, "Confira os valores antes de fechar o caixa.");
    if (latest != wanted) return refuse(409, "A conferência foi refeita depois desta. Confira o caixa novamente.");
    json now = checkReport(session->id, CashFigures{}, counted, latest);
    if (now["contados"] != stored["contados"] || now["observacao"] != stored["observacao"])
      return refuse(422, "Os valores informados diferem da conferência. Confira o caixa novamente.");
    if (stored["divergente"].get<bool>() && utf8Length(counted.observacao) < kMinimumNote)
      return refuse(422, "Informe uma observação com pelo menos 5 caracteres para explicar a diferença.");
    std::string closedAt = isoSaoPaulo(call.service.now());
    json report = stored;
    report["fechado_em"] = closedAt;
    report["usuario_nome"] = call.session->user.nome;
    st = run(db,
             "UPDATE caixa_sessoes SET status = 'FECHADO', fechado_em = ?, fechado_por = ?, "
             "fechamento_centavos = ?, conferencia = ? WHERE id = ? AND status = 'ABERTO'",
             {closedAt, call.session->user.id, counted.dinheiro, report.dump(), session->id});
    if (!st.ok()) return storageFailure(call.service, st);
    if (changedRows(db) != 1) return refuse(409, kNotOpen);
    return jsonReply(200, {{"caixa_id", session->id}, {"status", "FECHADO"}, {"conferencia", report}});
  });
}

// GET /caixa/conferencia/:id
Reply conferencia(Call& call) {
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  Reply refusal;
  json id = json::parse(call.params["id"], nullptr, false);
  auto session = sessionOfCall(call, *db, id.is_discarded() ? std::nullopt : idOf(id), refusal);
  if (!session) return refusal;
  json report = nullptr;
  auto st = run(*db, "SELECT conferencia FROM caixa_sessoes WHERE id = ?", {session->id},
                [&](const Row& r) {
                  if (!r.isNull(0)) report = json::parse(r.text(0), nullptr, false);
                });
  if (!st.ok()) return storageFailure(call.service, st);
  if (report.is_discarded()) report = nullptr;
  return jsonReply(200, {{"status", session->aberto ? "ABERTO" : "FECHADO"}, {"conferencia", report}});
}

// GET /caixas/historico?unidade_id=&limite= : the unit's sessions, the latest opened first.
Reply historico(Call& call) {
  auto unit = idParam(call.request, "unidade_id");
  if (!unit) return refuse(422, kUnitRequired);
  std::int64_t limite = kHistoryDefault;
  if (auto text = queryParam(call.request, "limite"); text && !text->empty()) {
    auto n = idParam(call.request, "limite");
    if (!n) return refuse(422, "O limite deve ser um número inteiro positivo.");
    limite = std::min(*n, kHistoryMax);
  }
  Lease db(*call.session->tenant);
  if (!db) return storageFailure(call.service, db.status());
  SqlStatus st;
  if (!unitAllowed(*db, call.session->user, *unit, st))
    return st.ok() ? refuse(403, kUnitForbidden) : storageFailure(call.service, st);
  std::vector<std::pair<CashSession, json>> rows;
  st = run(*db,
           "SELECT s.id, s.unidade_id, s.caixa_terminal_id, s.status, s.aberto_em, "
           "s.abertura_centavos, s.fechado_em, s.fechamento_centavos, s.conferencia IS NOT NULL, "
           "COALESCE(u.nome, ''), COALESCE(c.nome, '') "
           "FROM caixa_sessoes s LEFT JOIN usuarios u ON u.id = s.aberto_por "
           "LEFT JOIN caixas c ON c.id = s.caixa_terminal_id "
           "WHERE s.unidade_id = ? ORDER BY s.aberto_em DESC, s.id DESC LIMIT ?",
           {*unit, limite}, [&](const Row& r) {
             CashSession s = sessionFrom(r);
             json row = {{"id", s.id},
                         {"caixa_terminal_id", s.terminalId},
                         {"terminal", r.text(10)},
                         {"aberto_em", s.abertoEm},
                         {"fechado_em", r.isNull(6) ? json(nullptr) : json(r.text(6))},
                         {"valor_abertura", reais(s.aberturaCents)},
                         {"valor_fechamento", r.isNull(7) ? json(nullptr) : reais(r.integer(7))},
                         {"status", s.aberto ? "ABERTO" : "FECHADO"},
                         {"usuario", r.text(9)},
                         {"conferencia_fechamento", r.integer(8) != 0}};
             rows.emplace_back(s, std::move(row));
           });
  if (!st.ok()) return storageFailure(call.service, st);
  json list = json::array();
  for (auto& [s, row] : rows) {
    CashFigures f;
    if (st = figuresOf(*db, s, f); !st.ok()) return storageFailure(call.service, st);
    row["total_vendas"] = reais(f.vendas());
    row["dinheiro"] = reais(f.dinheiro);
    row["pix"] = reais(f.pix);
    row["cartao"] = reais(f.cartao);
    row["prazo"] = reais(f.prazo);
    list.push_back(std::move(row));
  }
  return jsonReply(200, list);
}

}  // namespace

std::optional<CashTerminal> cashTerminal(Connection& db, std::int64_t id, SqlStatus& status) {
  std::optional<CashTerminal> found;
  status = run(db, "SELECT id, nome, unidade_id, ativo FROM caixas WHERE id = ?", {id},
               [&](const Row& r) {
                 found = CashTerminal{r.integer(0), r.text(1), r.integer(2), r.integer(3) != 0};
               });
  return found;
}

std::optional<CashSession> cashSession(Connection& db, std::int64_t id, SqlStatus& status) {
  std::optional<CashSession> found;
  status = run(db, std::string(kSessionColumns) + "WHERE id = ?", {id},
               [&](const Row& r) { found = sessionFrom(r); });
  return found;
}

std::optional<CashSession> openSessionOf(Connection& db, std::int64_t terminalId, SqlStatus& status) {
  std::optional<CashSession> found;
  status = run(db, std::string(kSessionColumns) + "WHERE caixa_terminal_id = ? AND status = 'ABERTO'",
               {terminalId}, [&](const Row& r) { found = sessionFrom(r); });
  return found;
}

Module caixaModule() {
  Module m;
  m.name = "caixa";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE caixa_sessoes (
          id INTEGER PRIMARY KEY,
          unidade_id INTEGER NOT NULL REFERENCES unidades (id),
          caixa_terminal_id INTEGER NOT NULL REFERENCES caixas (id),
          status TEXT NOT NULL,
          aberto_em TEXT NOT NULL,
          aberto_por INTEGER,
          abertura_centavos INTEGER NOT NULL DEFAULT 0,
          fechado_em TEXT,
          fechado_por INTEGER,
          fechamento_centavos INTEGER,
          conferencia TEXT
        );
        -- One open session per terminal, whoever tries to open a second one at the same time.
        CREATE UNIQUE INDEX caixa_sessoes_uma_aberta ON caixa_sessoes (caixa_terminal_id)
          WHERE status = 'ABERTO';
        CREATE INDEX caixa_sessoes_unidade ON caixa_sessoes (unidade_id, aberto_em);
        CREATE TABLE caixa_movimentos (
          id INTEGER PRIMARY KEY,
          caixa_id INTEGER NOT NULL REFERENCES caixa_sessoes (id),
          tipo TEXT NOT NULL,
          descricao TEXT NOT NULL DEFAULT '',
          valor_centavos INTEGER NOT NULL,
          criado_em TEXT NOT NULL,
          usuario_id INTEGER
        );
        CREATE INDEX caixa_movimentos_caixa ON caixa_movimentos (caixa_id);
        CREATE TABLE caixa_conferencias (
          caixa_id INTEGER NOT NULL REFERENCES caixa_sessoes (id),
          versao INTEGER NOT NULL,
          relatorio TEXT NOT NULL,
          criada_em TEXT NOT NULL,
          usuario_id INTEGER,
          PRIMARY KEY (caixa_id, versao)
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/caixa/status", Access::Session, "", status);
    addRoute(r, "GET", "/caixa/resumo", Access::Session, "caixa_ver", resumo);
    addRoute(r, "POST", "/caixa/abrir", Access::Session, "caixa_abrir", abrir);
    addRoute(r, "POST", "/caixa/movimento", Access::Session, "caixa_movimentar", movimento);
    addRoute(r, "POST", "/caixa/conferir", Access::Session, "caixa_fechar", conferir);
    addRoute(r, "POST", "/caixa/fechar", Access::Session, "caixa_fechar", fechar);
    addRoute(r, "GET", "/caixa/conferencia/:id", Access::Session, "caixa_ver", conferencia);
    addRoute(r, "GET", "/caixas/historico", Access::Session, "caixa_ver", historico);
  };
  return m;
}

}  // namespace lumora::cloud
