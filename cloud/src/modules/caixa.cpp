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
#include "request.hpp"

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
constexpr std::string_view kTerminalRequired = "Informe o caixa.";
constexpr std::string_view kCountsInvalid = "Informe valores válidos nos três campos, inclusive zero.";

// What a session holds, from its records.
struct CashFigures {
  // All figures are in cents. The sale fields hold only the part paid by each method, net of
  // exchange credit, so that credit shows up in none of them and is kept apart in creditos.
  std::int64_t abertura = 0, suprimentos = 0, sangrias = 0;
  std::int64_t dinheiro = 0, pix = 0, cartao = 0, prazo = 0;
  std::int64_t creditos = 0;  // exchange credit used in the session's sales
  // Only cash has an expected amount built from several records. For example, opening 10000, cash
  // sales 5000, supplies 2000 and withdrawals 3000 give 10000 + 5000 + 2000 - 3000 = 14000 cents
  // expected in the drawer. Pix and card are expected to match their sales totals as they stand.
  std::int64_t esperadoDinheiro() const { return abertura + dinheiro + suprimentos - sangrias; }
  // Sums all four methods, on-account sales (prazo) included. Credit is excluded, so a 5000 sale
  // paid with 1500 of credit adds 3500 here.
  std::int64_t vendas() const { return dinheiro + pix + cartao + prazo; }
};

// Amounts the operator reports at check or close, in cents. There is no field for prazo, so
// on-account sales are listed but never compared.
struct Counted {
  std::int64_t dinheiro = 0, pix = 0, cartao = 0;
  std::string observacao;
};

// Column order must match kSessionColumns: id, unit, terminal, status, opened at, opening cents.
// historico's query puts the same six columns first so it can reuse this. A session counts as open
// only when status is exactly "ABERTO".
CashSession sessionFrom(const Row& r) {
  return {r.integer(0), r.integer(1), r.integer(2), r.text(3) == "ABERTO", r.text(4), r.integer(5)};
}

// The trailing space matters, because callers append a WHERE clause straight after it.
constexpr std::string_view kSessionColumns =
    "SELECT id, unidade_id, caixa_terminal_id, status, aberto_em, abertura_centavos "
    "FROM caixa_sessoes ";

// Computed fresh from the records on every call. Movements and finalized sales are matched by
// session id, whatever the session's status, so a sale delivered after the close is still counted
// when figures are asked for again.
CashFigures figuresOf(Connection& db, const CashSession& s) {
  CashFigures f;
  f.abertura = s.aberturaCents;
  exec(db,
       "SELECT tipo, COALESCE(SUM(valor_centavos), 0) FROM caixa_movimentos "
       "WHERE caixa_id = ? GROUP BY tipo",
       {s.id}, [&](const Row& r) {
         // Movement types other than SUPRIMENTO and SANGRIA fall through and add nothing.
         if (r.text(0) == "SUPRIMENTO") f.suprimentos = r.integer(1);
         if (r.text(0) == "SANGRIA") f.sangrias = r.integer(1);
       });
  // What each method brought in is the part of the sale not paid with exchange credit.
  exec(db,
       "SELECT forma_pagamento, COALESCE(SUM(total_centavos - credito_centavos), 0), "
       "COALESCE(SUM(credito_centavos), 0) FROM vendas "
       "WHERE caixa_sessao_id = ? AND status = 'FINALIZADA' GROUP BY forma_pagamento",
       {s.id}, [&](const Row& r) {
         std::string forma = r.text(0);
         // Column 1 is total minus credit per method. A payment method outside the four named ones
         // leaves every method field untouched.
         std::int64_t v = r.integer(1);
         if (forma == "DINHEIRO") f.dinheiro = v;
         else if (forma == "PIX") f.pix = v;
         else if (forma == "CARTAO") f.cartao = v;
         else if (forma == "PRAZO") f.prazo = v;
         // Credit is added for every group, including a payment method not matched above. It
         // therefore sums over all finalized sales of the session.
         f.creditos += r.integer(2);
       });
  return f;
}

json formasJson(const CashFigures& f) {
  return {{"DINHEIRO", reais(f.dinheiro)}, {"PIX", reais(f.pix)}, {"CARTAO", reais(f.cartao)},
          {"PRAZO", reais(f.prazo)}, {"TOTAL", reais(f.vendas())}};
}

// Differences are counted minus expected. Counting 13500 cash against 14000 expected gives -500
// cents, and any non-zero difference in the three pairs marks the report divergente. fechar
// compares this object key by key with the stored one, so keys and formats must stay the same
// between a check and its close.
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
Counted readCounted(const json& body) {
  // Shared by conferir and fechar, so a close reads the same fields with the same limits as the
  // check it must repeat. The three amounts are bounded by kMaxCountedCents and refused with
  // kCountsInvalid.
  Counted out;
  out.dinheiro = cents(body, "valor_fechamento", kCountsInvalid, kMaxCountedCents);
  out.pix = cents(body, "pix_conferido", kCountsInvalid, kMaxCountedCents);
  out.cartao = cents(body, "cartao_conferido", kCountsInvalid, kMaxCountedCents);
  out.observacao = text(body, {.member = "observacao", .name = "Observação da conferência", .limit = kNoteLimit});
  return out;
}

// The terminal of a query's unit, checked against the user's units.
CashTerminal terminalOfQuery(Call& call, Connection& db) {
  // Resolving the unit first lets unitOfQuery refuse units the user cannot use. A terminal of
  // another unit then gets the same 404 as one that does not exist.
  std::int64_t unit = unitOfQuery(call, db);
  std::int64_t terminalId = queryId(call.request, "caixa_terminal_id", kTerminalRequired);
  auto terminal = cashTerminal(db, terminalId);
  if (!terminal || terminal->unidadeId != unit) throw Refusal(404, kTerminalUnknown);
  return *terminal;
}

// A session, checked against the user's units.
CashSession usableSession(Call& call, Connection& db, std::int64_t id) {
  auto session = cashSession(db, id);
  if (!session) throw Refusal(404, kSessionUnknown);
  // The unit is checked after the session is found. A missing session therefore answers 404 before
  // any unit check runs.
  usableUnit(call, db, session->unidadeId);
  return *session;
}

// The open session named by body.caixa_id.
CashSession openSessionOfBody(Call& call, Connection& db, const json& body) {
  CashSession session = usableSession(call, db, id(body, "caixa_id", kTerminalRequired));
  // A closed session is refused with 409, so movements, checks and closes only ever act on an open
  // one.
  if (!session.aberto) throw Refusal(409, kNotOpen);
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
  CompanyDatabase db(call);
  CashTerminal terminal = terminalOfQuery(call, *db);
  // A terminal with no open session answers FECHADO with caixa set to null.
  auto open = openSessionOf(*db, terminal.id);
  return jsonReply(200, {{"status", open ? "ABERTO" : "FECHADO"},
                         {"caixa_terminal_id", terminal.id},
                         {"caixa", open ? sessionJson(*open, terminal.nome) : json(nullptr)}});
}

// GET /caixa/resumo?unidade_id=&caixa_terminal_id=
Reply resumo(Call& call) {
  CompanyDatabase db(call);
  CashTerminal terminal = terminalOfQuery(call, *db);
  auto open = openSessionOf(*db, terminal.id);
  // Without an open session no figures are computed, and only the terminal's name is returned.
  if (!open)
    return jsonReply(200, {{"status", "FECHADO"}, {"caixa", nullptr}, {"terminal_nome", terminal.nome}});
  CashFigures f = figuresOf(*db, *open);
  json movimentos = json::array();
  // The LEFT JOIN keeps movements whose user row is gone, with an empty name. Ordering by id lists
  // them in insertion order.
  exec(*db,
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
  return jsonReply(200, {{"status", "ABERTO"},
                         {"terminal_nome", terminal.nome},
                         {"caixa", sessionJson(*open, terminal.nome)},
                         {"formas", formasJson(f)},
                         {"suprimentos", reais(f.suprimentos)},
                         {"sangrias", reais(f.sangrias)},
                         {"dinheiro_esperado", reais(f.esperadoDinheiro())},
                         {"creditos_utilizados", reais(f.creditos)},
                         {"movimentos", movimentos}});
}

// POST /caixa/abrir { unidade_id, caixa_terminal_id, valor_abertura }
Reply abrir(Call& call) {
  json body = bodyOf(call.request);
  // The unit id is read here only so a missing one is refused before the write. Its value is
  // discarded, and unitOfBody reads it again inside the write.
  id(body, "unidade_id", kUnitRequired);
  std::int64_t terminalId = id(body, "caixa_terminal_id", kTerminalRequired);
  // An omitted opening amount means zero. A present one is bounded by kMaxCountedCents.
  std::int64_t abertura = optionalCents(body, "valor_abertura",
                                        "Informe um valor de abertura válido, maior ou igual a zero.",
                                        kMaxCountedCents)
                              .value_or(0);
  return runWrite(call, body, "chave", [&](Connection& db) {
    std::int64_t unit = unitOfBody(call, db, body);
    auto terminal = cashTerminal(db, terminalId);
    if (!terminal || terminal->unidadeId != unit) throw Refusal(404, kTerminalUnknown);
    if (!terminal->ativo) throw Refusal(422, "Este caixa está inativo.");
    // This check gives a readable refusal. When two opens race, the partial unique index
    // caixa_sessoes_uma_aberta is what leaves only one open session.
    if (openSessionOf(db, terminal->id)) throw Refusal(409, "Este caixa já está aberto.");
    std::string now = isoSaoPaulo(call.service.now());
    exec(db,
         "INSERT INTO caixa_sessoes (unidade_id, caixa_terminal_id, status, aberto_em, "
         "aberto_por, abertura_centavos) VALUES (?, ?, 'ABERTO', ?, ?, ?)",
         {unit, terminal->id, now, call.session->user.id, abertura});
    // The reply is built from the values just inserted instead of reading the row back.
    CashSession s{lastInsertId(db), unit, terminal->id, true, now, abertura};
    json out = sessionJson(s, terminal->nome);
    out["status"] = "ABERTO";
    return jsonReply(201, out);
  });
}

// POST /caixa/movimento { caixa_id, tipo, descricao, valor }
Reply movimento(Call& call) {
  json body = bodyOf(call.request);
  std::string tipo = text(body, {.member = "tipo", .name = "tipo", .limit = 20});
  if (tipo != "SUPRIMENTO" && tipo != "SANGRIA")
    throw Refusal(422, "Tipo de movimento inválido: use SUPRIMENTO ou SANGRIA.");
  std::string descricao = text(body, {.member = "descricao", .name = "Descrição", .limit = kMovementTextLimit});
  constexpr std::string_view kValueInvalid = "Informe um valor maior que zero.";
  std::int64_t valor = cents(body, "valor", kValueInvalid, kMaxCountedCents);
  // This is a second check on top of cents(), so a zero movement is refused too.
  if (valor <= 0) throw Refusal(422, kValueInvalid);
  return runWrite(call, body, "chave", [&](Connection& db) {
    CashSession session = openSessionOfBody(call, db, body);
    // The movement is tied to the session id only. Its sign comes from tipo when figuresOf sums
    // it, since valor_centavos is always positive.
    exec(db,
         "INSERT INTO caixa_movimentos (caixa_id, tipo, descricao, valor_centavos, "
         "criado_em, usuario_id) VALUES (?, ?, ?, ?, ?, ?)",
         {session.id, tipo, descricao, valor, isoSaoPaulo(call.service.now()), call.session->user.id});
    return jsonReply(201, {{"id", lastInsertId(db)}, {"caixa_id", session.id}, {"tipo", tipo},
                           {"valor", reais(valor)}});
  });
}

// POST /caixa/conferir { caixa_id, valor_fechamento, pix_conferido, cartao_conferido, observacao }
// Every check is kept with a version of its own; the close must name the latest one.
Reply conferir(Call& call) {
  json body = bodyOf(call.request);
  // Reading the counts before runWrite refuses malformed input without opening a write.
  Counted counted = readCounted(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    CashSession session = openSessionOfBody(call, db, body);
    CashFigures f = figuresOf(db, session);
    // Versions start at 1 for a session's first check and grow by one with each new check. No
    // earlier check is overwritten.
    std::int64_t versao =
        integerOf(db, "SELECT COALESCE(MAX(versao), 0) + 1 FROM caixa_conferencias WHERE caixa_id = ?", {session.id});
    json report = checkReport(session.id, f, counted, versao);
    // conferido_em is stored inside the report. fechar never compares it, so a close does not
    // depend on when the check was made.
    report["conferido_em"] = isoSaoPaulo(call.service.now());
    exec(db,
         "INSERT INTO caixa_conferencias (caixa_id, versao, relatorio, criada_em, usuario_id) "
         "VALUES (?, ?, ?, ?, ?)",
         {session.id, versao, report.dump(), report["conferido_em"].get<std::string>(), call.session->user.id});
    return jsonReply(200, report);
  });
}

// POST /caixa/fechar { the check's five fields, conferencia_versao, conferencia_confirmada }
// Closes only with the latest check, the same counted amounts and note, and figures that have
// not changed since (a sale delivered from offline, a supply or a withdrawal in between makes the
// operator check again), and records that check as the operator saw it. A sale of the shift
// delivered after the close still counts in the session; its stored check stays as it was.
Reply fechar(Call& call) {
  json body = bodyOf(call.request);
  Counted counted = readCounted(body);
  // A missing flag counts as false, so the operator must confirm explicitly.
  if (!flag(body, "conferencia_confirmada", "conferencia_confirmada").value_or(false))
    throw Refusal(422, "Confirme a conferência antes de fechar o caixa.");
  constexpr std::string_view kCheckFirst = "Confira os valores antes de fechar o caixa.";
  // The version the operator saw. It is checked against the latest one stored, so a newer check by
  // someone else forces a recheck.
  std::int64_t wanted = integer(body, "conferencia_versao", kCheckFirst);
  return runWrite(call, body, "chave", [&](Connection& db) {
    CashSession session = openSessionOfBody(call, db, body);
    json stored;
    std::int64_t latest = 0;
    exec(db,
         "SELECT versao, relatorio FROM caixa_conferencias WHERE caixa_id = ? "
         "ORDER BY versao DESC LIMIT 1",
         {session.id}, [&](const Row& r) {
           latest = r.integer(0);
           // Parsing without exceptions yields a discarded value on bad JSON. That value is not an
           // object, so the check below refuses it.
           stored = json::parse(r.text(1), nullptr, false);
         });
    // latest stays 0 when the session has no check at all.
    if (latest == 0 || !stored.is_object()) throw Refusal(422, kCheckFirst);
    if (latest != wanted) throw Refusal(409, "A conferência foi refeita depois desta. Confira o caixa novamente.");
    // This rebuilds the report with current figures, the close request's counts and the stored
    // version. Any field the records or the request changed will then differ from the stored
    // report.
    json now = checkReport(session.id, figuresOf(db, session), counted, latest);
    if (now["contados"] != stored["contados"] || now["observacao"] != stored["observacao"])
      throw Refusal(422, "Os valores informados diferem da conferência. Confira o caixa novamente.");
    // The report is stored as the operator saw it, so it must still be what the records say.
    for (const char* figure : {"esperados", "abertura", "suprimentos", "sangrias", "vendas", "creditos_utilizados"})
      if (now[figure] != stored[figure])
        throw Refusal(409, "O caixa teve vendas ou movimentos depois da conferência. Confira o caixa novamente.");
    // Divergence is taken from the stored check. The note is measured in UTF-8 characters, so 5
    // accented letters are enough.
    if (stored["divergente"].get<bool>() && utf8Length(counted.observacao) < kMinimumNote)
      throw Refusal(422, "Informe uma observação com pelo menos 5 caracteres para explicar a diferença.");
    std::string closedAt = isoSaoPaulo(call.service.now());
    // The closed report is the stored check plus who closed it and when. It is not the report
    // recomputed above.
    json report = stored;
    report["fechado_em"] = closedAt;
    report["usuario_nome"] = call.session->user.nome;
    // The status guard makes the UPDATE change no row when another request closed the session
    // between the read and this write. fechamento_centavos keeps only the counted cash.
    exec(db,
         "UPDATE caixa_sessoes SET status = 'FECHADO', fechado_em = ?, fechado_por = ?, "
         "fechamento_centavos = ?, conferencia = ? WHERE id = ? AND status = 'ABERTO'",
         {closedAt, call.session->user.id, counted.dinheiro, report.dump(), session.id});
    if (changedRows(db) != 1) throw Refusal(409, kNotOpen);
    return jsonReply(200, {{"caixa_id", session.id}, {"status", "FECHADO"}, {"conferencia", report}});
  });
}

// GET /caixa/conferencia/:id
Reply conferencia(Call& call) {
  CompanyDatabase db(call);
  CashSession session = usableSession(call, *db, pathId(call, kSessionUnknown));
  json report = nullptr;
  // conferencia is null while the session is open, and also on a closed session without a stored
  // report.
  exec(*db, "SELECT conferencia FROM caixa_sessoes WHERE id = ?", {session.id}, [&](const Row& r) {
    if (!r.isNull(0)) report = json::parse(r.text(0), nullptr, false);
  });
  // A stored report that fails to parse is answered as null rather than as a discarded value.
  if (report.is_discarded()) report = nullptr;
  return jsonReply(200, {{"status", session.aberto ? "ABERTO" : "FECHADO"}, {"conferencia", report}});
}

// GET /caixas/historico?unidade_id=&limite= : the unit's sessions, the latest opened first.
Reply historico(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  std::int64_t limite = kHistoryDefault;
  // An empty or absent limite keeps the default of 200. A given one is capped at 2000.
  if (!queryParam(call.request, "limite").value_or("").empty())
    limite = std::min(queryId(call.request, "limite", "O limite deve ser um número inteiro positivo."), kHistoryMax);
  std::vector<std::pair<CashSession, json>> rows;
  // Sessions are collected before their figures are computed. Each listed session then costs the
  // two queries of figuresOf, so 2000 sessions add up to 4000 queries.
  exec(*db,
       "SELECT s.id, s.unidade_id, s.caixa_terminal_id, s.status, s.aberto_em, "
       "s.abertura_centavos, s.fechado_em, s.fechamento_centavos, s.conferencia IS NOT NULL, "
       "COALESCE(u.nome, ''), COALESCE(c.nome, '') "
       "FROM caixa_sessoes s LEFT JOIN usuarios u ON u.id = s.aberto_por "
       "LEFT JOIN caixas c ON c.id = s.caixa_terminal_id "
       "WHERE s.unidade_id = ? ORDER BY s.aberto_em DESC, s.id DESC LIMIT ?",
       {unit, limite}, [&](const Row& r) {
         // sessionFrom reads columns 0 to 5. The columns after them are read here by position.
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
  json list = json::array();
  for (auto& [s, row] : rows) {
    CashFigures f = figuresOf(*db, s);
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

// Returns nothing when no row has that id. ativo is true for any non-zero stored value.
std::optional<CashTerminal> cashTerminal(Connection& db, std::int64_t id) {
  std::optional<CashTerminal> found;
  exec(db, "SELECT id, nome, unidade_id, ativo FROM caixas WHERE id = ?", {id},
               [&](const Row& r) {
                 found = CashTerminal{r.integer(0), r.text(1), r.integer(2), r.integer(3) != 0};
               });
  return found;
}

std::optional<CashSession> cashSession(Connection& db, std::int64_t id) {
  std::optional<CashSession> found;
  exec(db, std::string(kSessionColumns) + "WHERE id = ?", {id},
               [&](const Row& r) { found = sessionFrom(r); });
  return found;
}

// The partial unique index allows at most one open row per terminal. found holds that row or stays
// empty.
std::optional<CashSession> openSessionOf(Connection& db, std::int64_t terminalId) {
  std::optional<CashSession> found;
  exec(db, std::string(kSessionColumns) + "WHERE caixa_terminal_id = ? AND status = 'ABERTO'",
               {terminalId}, [&](const Row& r) { found = sessionFrom(r); });
  return found;
}

Module caixaModule() {
  Module m;
  m.name = "caixa";
  // Version 1 of this module's tables in each tenant database. caixa_conferencias keys checks by
  // session and version, so two checks with the same number cannot both be stored.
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
    // Status needs only a signed-in session and no permission. Check and close share caixa_fechar,
    // so anyone who can close can also check.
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
