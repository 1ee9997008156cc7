// Accounts payable and receivable of each unit, their settlements, the finance summaries, the
// cash flow and recurring accounts. Money is kept in whole cents; an account keeps the principal
// settled so far (baixado_centavos) beside its value, written in the transaction of each
// settlement, so balances are read without summing settlements. The service makes every status
// move: ABERTO → PARCIAL → PAGO as settlements arrive, ABERTO → CANCELADO by hand. "Overdue" is
// never stored: an open account whose due date is before today, São Paulo's calendar day.
#include "modules/financeiro.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "calendar.hpp"
#include "modules.hpp"
#include "modules/catalogo.hpp"
#include "modules/valores.hpp"
#include "operations.hpp"

namespace lumora::cloud {

namespace {

constexpr std::string_view kAccountNotFound = "Conta não encontrada.";
// Counted in UTF-8 characters by keyedWrite, not in bytes, so a key of accented letters gets the
// same length allowance as one of plain ASCII.
constexpr std::size_t kKeyLimit = 100;
constexpr std::string_view kKeyInvalid = "Identificador de operação inválido: envie um texto de 1 a 100 caracteres.";
constexpr std::string_view kTypeInvalid = "Tipo de conta inválido: use RECEITA (a receber) ou DESPESA (a pagar).";
constexpr std::string_view kValueInvalid = "Informe um valor maior que zero, com até duas casas decimais.";
constexpr std::string_view kPeriodInverted = "A data inicial não pode ser maior que a data final.";
constexpr std::int64_t kMaxRateThousandths = 100'000;  // 100 % a day
constexpr std::int64_t kMaxFineHundredths = 10'000;     // 100 %
// These bounds match the numbers that their refusal messages name: 360 installments, 3650 days
// between installments, 1000 accounts per batch settlement and 10000 accounts per generation run.
constexpr int kMaxInstallments = 360;
constexpr int kMaxIntervalDays = 3650;
constexpr std::size_t kMaxBatch = 1000;
constexpr std::int64_t kMaxGenerated = 10'000;

// ---- values -------------------------------------------------------------------------------

std::string normalType(std::string raw) {
  // Uppercases byte by byte, so only ASCII letters change, and all four accepted words are ASCII.
  // Any other text gives the empty string, which the callers turn into kTypeInvalid.
  std::transform(raw.begin(), raw.end(), raw.begin(), [](unsigned char c) { return std::toupper(c); });
  if (raw == "RECEITA" || raw == "RECEBER") return std::string(kReceita);
  if (raw == "DESPESA" || raw == "PAGAR") return std::string(kDespesa);
  return {};
}

// Reads tipo from a form body with a limit of 20 characters, and refuses anything that is not one
// of the four words normalType knows.
std::string typeOfBody(const json& body) {
  std::string t = normalType(text(body, {.member = "tipo", .name = "Tipo", .limit = 20}));
  if (t.empty()) throw Refusal(422, kTypeInvalid);
  return t;
}

// Unlike the body, the query must name a type: an absent or blank tipo gets its own message
// instead of the generic kTypeInvalid.
std::string typeOfQuery(const Call& call) {
  std::string raw = trimmed(queryParam(call.request, "tipo").value_or(""));
  if (raw.empty()) throw Refusal(422, "Informe o tipo (tipo): RECEITA ou DESPESA.");
  std::string t = normalType(raw);
  if (t.empty()) throw Refusal(422, kTypeInvalid);
  return t;
}

// "R$ 1.234,56", for refusals that name an amount.
std::string moneyText(std::int64_t cents) {
  // The sign is set aside and added back as a prefix, so -150 cents gives -R$ 1,50.
  std::string digits = std::to_string(cents < 0 ? -cents : cents);
  // Left-pads to three digits so there is always at least one whole digit: 5 cents becomes 005,
  // giving R$ 0,05.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - 2), grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A dot goes before each digit that starts a group of three counted from the right, so the
    // whole part 1234 becomes 1.234.
    if (i && (whole.size() - i) % 3 == 0) grouped += '.';
    grouped += whole[i];
  }
  return std::string(cents < 0 ? "-R$ " : "R$ ") + grouped + "," + digits.substr(digits.size() - 2);
}

// A date member: AAAA-MM-DD of a real day, or empty.
std::string dateOfBody(const json& body, std::string_view member, std::string_view name) {
  // The text is capped at 40 characters before the calendar check. An empty value means the date
  // was not given and stays empty, which the table stores as ''.
  std::string v = text(body, {.member = member, .name = name, .limit = 40});
  if (!v.empty() && !isIsoDate(v))
    throw Refusal(422, "Data inválida em " + std::string(name) + ": " + v + ". Use o formato AAAA-MM-DD.");
  return v;
}

// Query dates follow the same rule as body dates: empty passes through, and anything else must be
// a real AAAA-MM-DD day.
std::string dateOfQuery(const Call& call, std::string_view name) {
  std::string v = trimmed(queryParam(call.request, name).value_or(""));
  if (!v.empty() && !isIsoDate(v)) throw Refusal(422, "Data inválida: " + v + ". Use o formato AAAA-MM-DD.");
  return v;
}

// A period of AAAA-MM-DD texts in which an empty end means unbounded on that side.
struct Period {
  std::string ini, fim;
};

Period periodOfQuery(const Call& call, std::string_view iniName, std::string_view fimName) {
  Period p{dateOfQuery(call, iniName), dateOfQuery(call, fimName)};
  // AAAA-MM-DD texts sort in date order, so a plain string comparison finds an inverted period. A
  // period with only one end is never inverted.
  if (!p.ini.empty() && !p.fim.empty() && p.ini > p.fim) throw Refusal(422, kPeriodInverted);
  return p;
}

// A period as the two ends of a range over AAAA-MM-DD texts, so every query keeps one shape
// and reads its index as a range: an open start is '' (or '0', past the empty date, when dates
// are required), an open end '~', after every digit.
struct Range {
  std::string lo, hi;
};

// An empty ini becomes '0' when datedOnly is set, which drops accounts whose vencimento is '',
// because '' sorts before '0'; otherwise '' keeps them. An empty fim becomes '~'. For example,
// {'', ''} with datedOnly gives ['0', '~'], which covers every dated account.
Range rangeOf(const Period& p, bool datedOnly) {
  return {p.ini.empty() ? (datedOnly ? "0" : "") : p.ini, p.fim.empty() ? "~" : p.fim};
}

// True when either end is given. Queries use it to decide whether accounts without a due date
// belong in the result.
bool bounded(const Period& p) { return !p.ini.empty() || !p.fim.empty(); }

// A small whole number a form may send as a number or as the text of its input; absent, null
// or empty gives the default.
int smallInteger(const json& body, std::string_view member, int fallback, int lo, int hi, std::string_view why) {
  // An absent member, a JSON null or blank text all give the fallback, so forms may leave the
  // input empty.
  auto found = body.find(member);
  if (found == body.end() || found->is_null()) return fallback;
  double v = 0;
  if (found->is_number()) {
    v = found->get<double>();
  } else if (found->is_string()) {
    std::string t = trimmed(found->get<std::string>());
    if (t.empty()) return fallback;
    // Text must be digits only, at most six of them, so signs, decimal points and inner spaces are
    // refused before stod reads it.
    if (t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) throw Refusal(422, why);
    v = std::stod(t);
  } else {
    throw Refusal(422, why);
  }
  // A JSON number such as 2.5 fails the whole-number test. Both forms must then fall within lo..hi
  // inclusive; with lo 1, the text "12" gives 12 and "0" is refused.
  if (v != static_cast<double>(static_cast<std::int64_t>(v)) || v < lo || v > hi) throw Refusal(422, why);
  return static_cast<int>(v);
}

std::int64_t rateOf(const json& body, std::string_view member, bool thousandths, std::int64_t max,
                    std::string_view why) {
  // An absent or null rate means no interest or no fine, stored as 0.
  auto found = body.find(member);
  if (found == body.end() || found->is_null()) return 0;
  auto v = thousandths ? thousandthsOf(*found) : centsOf(*found);
  // The parser gives nothing on input it cannot read. Negatives, and values above max (100 % in
  // either unit), are refused with the caller's message.
  if (!v || *v < 0 || *v > max) throw Refusal(422, why);
  return *v;
}

// ---- operation keys -----------------------------------------------------------------------

// runWrite with the finance rules: a key of at most 100 characters, and a key reused for another
// account or operation is a conflict with the records (409), not bad input.
Reply keyedWrite(Call& call, const json& body, const WriteAction& act) {
  // A present, non-null chave must be a non-empty string of at most kKeyLimit characters. An
  // absent or null chave passes, and runWrite gets the body in either case.
  if (auto k = body.find("chave"); k != body.end() && !k->is_null()) {
    if (!k->is_string() || k->get_ref<const std::string&>().empty() ||
        utf8Length(k->get_ref<const std::string&>()) > kKeyLimit)
      throw Refusal(422, kKeyInvalid);
  }
  try {
    return runWrite(call, body, "chave", act);
  } catch (const Refusal& r) {
    // runWrite reports a reused key as a 422 carrying kOperationConflict; here that becomes 409.
    // Every other refusal is rethrown unchanged.
    if (r.status == 422 && r.detail() == kOperationConflict) throw Refusal(409, kOperationConflict);
    throw;
  }
}

json bodyOrEmpty(const Call& call) {
  std::string_view b = call.request.body;
  // Skips leading spaces, tabs and line breaks, so a body of only whitespace counts as absent.
  // Cancel, delete and generate then run with an empty object and no operation key, while any
  // other body must parse.
  while (!b.empty() && (b.front() == ' ' || b.front() == '\n' || b.front() == '\r' || b.front() == '\t'))
    b.remove_prefix(1);
  return b.empty() ? json::object() : bodyOf(call.request);
}

// ---- the account as the forms send it --------------------------------------------------------

struct AccountInput {
  // Normalised to kReceita or kDespesa by typeOfBody.
  std::string tipo;
  std::string descricao, categoria, numeroDocumento, formaPagamento, tipoCobranca, observacao;
  // Each is AAAA-MM-DD or empty.
  std::string emissao, competencia, vencimento;
  // Whole cents, always above zero once readAccount returns.
  std::int64_t valor = 0;
  std::int64_t taxaMil = 0;     // thousandths of a percent a day
  std::int64_t multaCent = 0;   // hundredths of a percent
  // At most one is set, matching the type: readAccount refuses a cliente on a DESPESA and a
  // fornecedor on a RECEITA. Leaving both unset is accepted.
  std::optional<std::int64_t> cliente, fornecedor;
};

// Validates every member of a form body without touching the database. criar and parcelado call it
// before keyedWrite, so malformed input is refused before any write begins; checkPeople later
// confirms that the ids exist.
AccountInput readAccount(const json& body) {
  AccountInput a;
  a.tipo = typeOfBody(body);
  a.descricao = text(body, {.member = "descricao", .name = "Descrição", .limit = 300, .required = "a descrição da conta"});
  a.categoria = text(body, {.member = "categoria", .name = "Categoria", .limit = 100});
  a.numeroDocumento = text(body, {.member = "numero_documento", .name = "Nº documento", .limit = 60});
  a.formaPagamento = text(body, {.member = "forma_pagamento", .name = "Forma de pagamento", .limit = 60});
  a.tipoCobranca = text(body, {.member = "tipo_cobranca", .name = "Tipo de cobrança", .limit = 60});
  a.observacao = text(body, {.member = "observacao", .name = "Observação", .limit = 2000});
  a.emissao = dateOfBody(body, "emissao", "Emissão");
  a.competencia = dateOfBody(body, "competencia", "Competência");
  a.vencimento = dateOfBody(body, "vencimento", "Vencimento");
  a.valor = cents(body, "valor", kValueInvalid);
  // A zero or negative amount is refused here as well; the table's CHECK also requires
  // valor_centavos to be above zero.
  if (a.valor <= 0) throw Refusal(422, kValueInvalid);
  a.taxaMil = rateOf(body, "taxa_juros_dia", true, kMaxRateThousandths,
                     "Juros ao dia inválido: informe um percentual de 0 a 100 com até três casas decimais.");
  a.multaCent = rateOf(body, "multa_percentual", false, kMaxFineHundredths,
                       "Multa inválida: informe um percentual de 0 a 100 com até duas casas decimais.");
  a.cliente = optionalId(body, "cliente_id", "Cliente inválido.");
  a.fornecedor = optionalId(body, "fornecedor_id", "Fornecedor inválido.");
  if (a.cliente && a.tipo == kDespesa)
    throw Refusal(422, "Uma conta a pagar não tem cliente: informe o fornecedor.");
  if (a.fornecedor && a.tipo == kReceita)
    throw Refusal(422, "Uma conta a receber não tem fornecedor: informe o cliente.");
  return a;
}

// Runs inside the write with its connection, so each existence check reads the same database that
// the insert or update which follows writes to.
void checkPeople(Connection& db, const AccountInput& a) {
  if (a.cliente && !exists(db, "SELECT 1 FROM clientes WHERE id = ?", {*a.cliente}))
    throw Refusal(422, "Cliente não encontrado.");
  if (a.fornecedor && !exists(db, "SELECT 1 FROM fornecedores WHERE id = ?", {*a.fornecedor}))
    throw Refusal(422, "Fornecedor não encontrado.");
}

// What an account gets beside the form's fields: where and when it was made, and what made it.
struct NewAccount {
  // The unit that the caller resolved and checked, and the user who made the account.
  std::int64_t unidade = 0;
  std::string criadoEm;
  std::int64_t usuario = 0;
  // The installment label, as i/n or MM/AAAA; empty for a single account.
  std::string parcela = {};
  // Set only for accounts produced by a sale or by a recurring definition. excluir refuses an
  // account that has a venda.
  std::optional<std::int64_t> venda = {}, recorrencia = {};
};

// Binds the 21 values in the INSERT's column order, so the initializer list must keep that order.
// status and baixado_centavos take their table defaults, ABERTO and 0.
std::int64_t insertAccount(Connection& db, const AccountInput& a, const NewAccount& n) {
  exec(db,
       "INSERT INTO financeiro_contas (unidade_id, tipo, cliente_id, fornecedor_id, descricao, categoria, "
       "valor_centavos, emissao, competencia, vencimento, numero_documento, parcela, forma_pagamento, "
       "tipo_cobranca, taxa_juros_dia_mil, multa_centesimos, observacao, criado_em, usuario_id, venda_id, "
       "recorrencia_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {n.unidade, a.tipo, a.cliente, a.fornecedor, a.descricao, a.categoria, a.valor, a.emissao, a.competencia,
        a.vencimento, a.numeroDocumento, n.parcela, a.formaPagamento, a.tipoCobranca, a.taxaMil, a.multaCent,
        a.observacao, n.criadoEm, n.usuario, n.venda, n.recorrencia});
  // The new row's id, read on the same connection straight after the insert.
  return lastInsertId(db);
}

// ---- a stored account ---------------------------------------------------------------------

struct Stored {
  // Only the columns the write paths need: amounts in cents, and the rates in their stored units.
  std::int64_t id = 0, unidade = 0, valor = 0, baixado = 0, taxaMil = 0, multaCent = 0;
  std::string tipo, status, vencimento;
  std::optional<std::int64_t> venda;
  // Principal still owed. The table's CHECK keeps it between 0 and valor; readers that show it use
  // 0 for cancelled accounts instead.
  std::int64_t saldo() const { return valor - baixado; }
  // ABERTO and PARCIAL are the only statuses that accept settlements.
  bool open() const { return status == "ABERTO" || status == "PARCIAL"; }
};

// Empty when no row has the id. The id is the primary key, so the callback runs at most once.
std::optional<Stored> findAccount(Connection& db, std::int64_t id) {
  std::optional<Stored> s;
  exec(db,
       "SELECT id, unidade_id, valor_centavos, baixado_centavos, taxa_juros_dia_mil, multa_centesimos, tipo, "
       "status, vencimento, venda_id FROM financeiro_contas WHERE id = ?",
       {id}, [&](const Row& r) {
         s = Stored{r.integer(0), r.integer(1), r.integer(2), r.integer(3), r.integer(4), r.integer(5),
                    r.text(6),    r.text(7),    r.text(8),    r.optionalInteger(9)};
       });
  return s;
}

// The account the path names, in a unit the user works in.
Stored accountOfPath(Call& call, Connection& db, std::int64_t id) {
  auto s = findAccount(db, id);
  if (!s) throw Refusal(404, kAccountNotFound);
  usableUnit(call, db, s->unidade);
  return *s;
}

// Zero for settled, cancelled, undated or not-yet-due accounts. For an open account due on the
// 5th, with today the 8th of the same month, it gives 3.
std::int64_t overdueDays(const std::string& status, const std::string& vencimento, const std::string& today) {
  if ((status != "ABERTO" && status != "PARCIAL") || vencimento.empty() || vencimento >= today) return 0;
  return dayNumberOf(today) - dayNumberOf(vencimento);
}

// Interest due today: the daily rate over the days overdue, plus the fine once overdue; exact
// in thousandths of a percent, rounded once to the cent.
std::int64_t interestDue(std::int64_t saldo, std::int64_t taxaMil, std::int64_t multaCent, std::int64_t dias) {
  if (dias <= 0 || saldo <= 0) return 0;
  // taxaMil is thousandths of a percent, so saldo·taxaMil·dias/100000 is the interest. multaCent
  // is hundredths of a percent; multiplying it by 10 puts it over the same denominator. __int128
  // keeps the products from overflowing.
  __int128 exact = static_cast<__int128>(saldo) * taxaMil * dias + static_cast<__int128>(saldo) * multaCent * 10;
  // Adding half the divisor rounds half up. With saldo 10000, taxaMil 1000 (1 % a day), dias 3 and
  // multaCent 200 (2 %): 30000000 + 20000000 + 50000, divided by 100000, gives 500 cents.
  return static_cast<std::int64_t>((exact + 50'000) / 100'000);
}

// ---- settlements --------------------------------------------------------------------------

struct Settlement {
  // Only the principal reduces the account's balance; juros and desconto change only what was
  // paid.
  std::int64_t principal = 0, juros = 0, desconto = 0;
  std::string observacao;
};

// Called only for accounts that open() rejected, so the status is PAGO or CANCELADO.
std::string_view closedReason(const Stored& s) {
  return s.status == "PAGO" ? "Esta conta já está quitada." : "Esta conta está cancelada e não aceita baixas.";
}

// Records a settlement against an open account and moves its status; the caller checked the
// amounts. Answers the settlement's id.
std::int64_t settle(Call& call, Connection& db, const Stored& s, const Settlement& b) {
  // One clock reading gives both the full São Paulo timestamp, pago_em, and its first ten
  // characters, data: the day that the summaries and the realised cash flow filter on.
  std::string when = isoSaoPaulo(call.service.now());
  std::string day = when.substr(0, 10);
  const User& user = call.session->user;
  // What changed hands: principal plus interest minus discount, which checkDiscount keeps from
  // going negative. For example, 10000 + 300 - 500 = 9800.
  std::int64_t pago = b.principal + b.juros - b.desconto;
  // The settlement copies unidade_id and tipo from the account, so summaries and the cash flow can
  // read settlements without the accounts. It stores the user's nome or, when that is empty, their
  // usuario.
  exec(db,
       "INSERT INTO financeiro_baixas (conta_id, unidade_id, tipo, pago_em, data, principal_centavos, "
       "juros_centavos, desconto_centavos, valor_pago_centavos, usuario_id, usuario_nome, observacao) "
       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {s.id, s.unidade, s.tipo, when, day, b.principal, b.juros, b.desconto, pago, user.id,
        user.nome.empty() ? user.usuario : user.nome, b.observacao});
  std::int64_t baixaId = lastInsertId(db);
  // The new settled principal. The table's CHECK refuses a value above valor, so callers keep each
  // principal within the balance.
  std::int64_t baixado = s.baixado + b.principal;
  // PAGO once the whole principal is settled, PARCIAL otherwise. data_pagamento is overwritten by
  // each settlement, so it holds the day of the latest one.
  exec(db, "UPDATE financeiro_contas SET baixado_centavos = ?, status = ?, data_pagamento = ? WHERE id = ?",
       {baixado, baixado >= s.valor ? "PAGO" : "PARCIAL", day, s.id});
  return baixaId;
}

// Reads the optional interest, discount and note shared by partial and full settlements. The
// principal stays 0 for the caller to set.
Settlement readCharges(const json& body) {
  Settlement b;
  b.juros = optionalCents(body, "juros", "Juros inválidos: informe um valor de zero para cima com até duas casas decimais.")
                .value_or(0);
  b.desconto = optionalCents(body, "desconto", "Desconto inválido: informe um valor de zero para cima com até duas casas decimais.")
                   .value_or(0);
  b.observacao = text(body, {.member = "observacao", .name = "Observação da baixa", .limit = 500});
  return b;
}

// Needs the principal already set, so quitar calls it only after taking the balance. With
// principal 1000 and juros 50, the discount can be at most 1050.
void checkDiscount(const Settlement& b) {
  if (b.desconto > b.principal + b.juros)
    throw Refusal(422, "O desconto não pode ser maior que o valor baixado mais os juros.");
}

// ---- writing accounts as JSON ---------------------------------------------------------------

constexpr std::string_view kAccountColumns =
    "c.id, c.tipo, c.unidade_id, c.cliente_id, c.fornecedor_id, COALESCE(k.nome, ''), COALESCE(f.nome, ''), "
    "c.descricao, c.categoria, c.valor_centavos, c.baixado_centavos, c.emissao, c.competencia, c.vencimento, "
    "c.numero_documento, c.parcela, c.forma_pagamento, c.tipo_cobranca, c.taxa_juros_dia_mil, c.multa_centesimos, "
    "c.observacao, c.status, c.data_pagamento, c.criado_em, c.venda_id";
// Ends with a space so that a WHERE can be appended directly. The LEFT JOINs keep accounts without
// a client or supplier, and COALESCE turns their missing names into ''.
constexpr std::string_view kAccountFrom =
    " FROM financeiro_contas c LEFT JOIN clientes k ON k.id = c.cliente_id "
    "LEFT JOIN fornecedores f ON f.id = c.fornecedor_id ";
// Positions of the columns in kAccountColumns. All 25 names must stay in the column order, or
// every reader of Row gets the wrong field.
enum Col {
  kId, kTipo, kUnidade, kCliente, kFornecedor, kClienteNome, kFornecedorNome, kDescricao, kCategoria, kValor,
  kBaixado, kEmissao, kCompetencia, kVencimento, kDocumento, kParcela, kForma, kCobranca, kTaxa, kMulta,
  kObservacao, kStatus, kDataPagamento, kCriadoEm, kVenda
};

// A text column without copying it; valid inside the row callback.
std::string_view view(const Row& r, int column) {
  // Takes the text pointer before the byte count, so the count describes that text. A NULL column
  // gives an empty view. The memory belongs to the statement, so the view must be copied before
  // the callback returns.
  const unsigned char* t = sqlite3_column_text(r.stmt, column);
  if (!t) return {};
  return {reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(r.stmt, column))};
}

// The name to show: the client for a RECEITA and the supplier otherwise, falling back to the other
// name when the preferred one is empty.
std::string_view counterpart(const Row& r) {
  std::string_view cliente = view(r, kClienteNome), fornecedor = view(r, kFornecedorNome);
  bool receita = view(r, kTipo) == kReceita;
  std::string_view first = receita ? cliente : fornecedor;
  return first.empty() ? (receita ? fornecedor : cliente) : first;
}

// JSON null for a NULL id column, otherwise the integer.
void appendOptionalId(std::string& out, const Row& r, int column) {
  if (r.isNull(column))
    out += "null";
  else
    out += std::to_string(r.integer(column));
}

// Writes one account as a JSON object straight into out, with no json value built per row. The
// list and the detail both use it, so their account objects have one shape.
void appendAccount(std::string& out, const Row& r) {
  using namespace std::string_view_literals;
  auto textMember = [&](std::string_view key, std::string_view value) {
    out += key;
    appendJsonText(out, value);
  };
  auto moneyMember = [&](std::string_view key, std::int64_t cents) {
    out += key;
    appendReais(out, cents);
  };
  out += "{\"id\":"sv;
  out += std::to_string(r.integer(kId));
  textMember(",\"tipo\":"sv, view(r, kTipo));
  out += ",\"unidade_id\":"sv;
  out += std::to_string(r.integer(kUnidade));
  out += ",\"cliente_id\":"sv;
  appendOptionalId(out, r, kCliente);
  out += ",\"fornecedor_id\":"sv;
  appendOptionalId(out, r, kFornecedor);
  textMember(",\"contraparte\":"sv, counterpart(r));
  textMember(",\"cliente_nome\":"sv, view(r, kClienteNome));
  textMember(",\"fornecedor_nome\":"sv, view(r, kFornecedorNome));
  textMember(",\"descricao\":"sv, view(r, kDescricao));
  textMember(",\"categoria\":"sv, view(r, kCategoria));
  std::int64_t valor = r.integer(kValor), baixado = r.integer(kBaixado);
  std::string_view status = view(r, kStatus);
  moneyMember(",\"valor\":"sv, valor);
  // A cancelled account owes nothing, whatever principal was left unsettled.
  moneyMember(",\"saldo\":"sv, status == "CANCELADO" ? 0 : valor - baixado);
  moneyMember(",\"valor_baixado\":"sv, baixado);
  textMember(",\"emissao\":"sv, view(r, kEmissao));
  textMember(",\"competencia\":"sv, view(r, kCompetencia));
  textMember(",\"vencimento\":"sv, view(r, kVencimento));
  textMember(",\"numero_documento\":"sv, view(r, kDocumento));
  textMember(",\"parcela\":"sv, view(r, kParcela));
  textMember(",\"forma_pagamento\":"sv, view(r, kForma));
  textMember(",\"tipo_cobranca\":"sv, view(r, kCobranca));
  out += ",\"taxa_juros_dia\":"sv;
  appendQuantity(out, r.integer(kTaxa));
  // The fine is in hundredths of a percent, the same scale as cents, so it goes through the cents
  // formatter and comes out as the percentage.
  moneyMember(",\"multa_percentual\":"sv, r.integer(kMulta));
  textMember(",\"observacao\":"sv, view(r, kObservacao));
  textMember(",\"status\":"sv, status);
  textMember(",\"data_pagamento\":"sv, view(r, kDataPagamento));
  textMember(",\"criado_em\":"sv, view(r, kCriadoEm));
  out += ",\"venda_id\":"sv;
  appendOptionalId(out, r, kVenda);
  out += '}';
}

// ---- the search of the list -----------------------------------------------------------------

struct Search {
  std::string folded;  // searchFold of the text
  std::string date;    // the text as AAAA-MM-DD when it is a date (typed either way)
};

// The folded text drives the substring match. The raw busca is also tried as a date: AAAA-MM-DD is
// kept as is, and DD/MM/AAAA is rearranged, and kept only if the result is a real day.
Search searchOf(const Call& call) {
  Search s;
  s.folded = searchOfQuery(call);
  std::string raw = trimmed(queryParam(call.request, "busca").value_or(""));
  if (isIsoDate(raw)) {
    s.date = raw;
  } else if (raw.size() == 10 && raw[2] == '/' && raw[5] == '/') {
    std::string iso = raw.substr(6, 4) + "-" + raw.substr(3, 2) + "-" + raw.substr(0, 2);
    if (isIsoDate(iso)) s.date = iso;
  }
  return s;
}

bool matches(const Row& r, const Search& s, std::string& folded) {
  // A date search matches the due date exactly; when it does not match, the row still falls
  // through to the text fields.
  if (!s.date.empty() && view(r, kVencimento) == s.date) return true;
  // folded is a buffer that the caller keeps across rows, so folding each field reuses its memory
  // instead of allocating once per field.
  for (std::string_view field : {view(r, kDescricao), counterpart(r), view(r, kDocumento), view(r, kCategoria)}) {
    if (field.size() < s.folded.size()) continue;  // folding never lengthens a text
    folded.clear();
    searchFoldInto(folded, field);
    if (folded.find(s.folded) != std::string::npos) return true;
  }
  return false;
}

// ---- routes -------------------------------------------------------------------------------

std::string statusOfQuery(const Call& call) {
  std::string st = trimmed(queryParam(call.request, "status").value_or(""));
  std::transform(st.begin(), st.end(), st.begin(), [](unsigned char c) { return std::toupper(c); });
  if (st.empty() || st == "TODOS") return {};
  if (st != "ABERTO" && st != "PARCIAL" && st != "PAGO" && st != "CANCELADO")
    throw Refusal(422, "Situação inválida: use TODOS, ABERTO, PARCIAL, PAGO ou CANCELADO.");
  return st;
}

// The optional bounds of a list: screens with long lists ask for their first rows to draw at
// once and for the rest after. `limite` keeps the first N rows of the order; `ordem=id` orders
// by id, highest first (the overview's order), instead of by due date.
struct ListShape {
  // Any negative limit passed to LIMIT makes SQLite return every row.
  std::int64_t limite = -1;  // SQLite's "no limit"
  bool byId = false;
};

ListShape listShapeOf(const Call& call) {
  ListShape shape;
  // An absent or empty limite keeps -1. Any value given goes through queryId, refused with a
  // message asking for a positive integer.
  if (!queryParam(call.request, "limite").value_or("").empty())
    shape.limite = queryId(call.request, "limite", "O limite deve ser um número inteiro positivo.");
  std::string ordem = trimmed(queryParam(call.request, "ordem").value_or(""));
  // Empty and vencimento both mean the due-date order.
  if (ordem != "" && ordem != "vencimento" && ordem != "id")
    throw Refusal(422, "Ordem inválida: use vencimento ou id.");
  shape.byId = ordem == "id";
  return shape;
}

// GET /financeiro-v28/contas?unidade_id&tipo&status&busca&data_inicial&data_final[&ordem&limite]:
// by due date then id, accounts without a due date last (or by id, highest first). The period
// bounds the due date.
Reply listar(Call& call) {
  CompanyDatabase db(call);
  // The unit comes from the query and is checked against the user before anything else is read.
  std::int64_t unit = unitOfQuery(call, *db);
  std::string tipo = typeOfQuery(call);
  std::string status = statusOfQuery(call);
  Search search = searchOf(call);
  Period period = periodOfQuery(call, "data_inicial", "data_final");
  ListShape shape = listShapeOf(call);

  // Read through the (unidade_id, tipo, vencimento) index in its order; every filter but the
  // search is a bound value, so each shape of the query is prepared once per connection.
  std::string where = " WHERE c.unidade_id = ?1 AND c.tipo = ?2 AND (?3 = '' OR c.status = ?3)";
  // datedOnly is set because the due-date order reads undated accounts in a separate, later query,
  // so this range must leave them out.
  Range range = rangeOf(period, true);
  std::string out = "[";
  // Rows are about 650 characters: growing the text by doubling would copy it again and again.
  if (search.folded.empty()) {
    // The count covers every status and period, so it only bounds the reservation from above. For
    // 200 accounts with limite 50, it reserves 50 × 700 + 2 characters. With a search the number
    // of matches is unknown, and nothing is reserved.
    std::int64_t rows =
        integerOf(*db, "SELECT COUNT(*) FROM financeiro_contas WHERE unidade_id = ? AND tipo = ?", {unit, tipo});
    if (shape.limite >= 0) rows = std::min(rows, shape.limite);
    out.reserve(static_cast<std::size_t>(rows * 700 + 2));
  }
  std::int64_t listed = 0;
  std::string folded;
  auto each = [&](const Row& r) {
    // With a search, SQL has no limit, so rows past the limit are still read but dropped here.
    if (shape.limite >= 0 && listed >= shape.limite) return;
    if (!search.folded.empty() && !matches(r, search, folded)) return;
    // listed counts written rows; the comma goes before every row but the first.
    if (listed++) out += ',';
    appendAccount(out, r);
  };
  // The search is matched here, not in SQL: only without it can SQL stop at the limit.
  auto sqlLimit = [&] { return search.folded.empty() && shape.limite >= 0 ? shape.limite - listed : std::int64_t{-1}; };
  std::string select = "SELECT " + std::string(kAccountColumns) + std::string(kAccountFrom);
  // With a bounded period, ?4 is the range's lower end, which is '0' when only data_final was
  // given, so undated accounts drop out by the date test.
  if (shape.byId) {
    // An unbounded period lists the accounts without a due date too, as the default order does.
    exec(*db, select + where + " AND (?4 = '' OR (c.vencimento >= ?4 AND c.vencimento <= ?5)) ORDER BY c.id DESC LIMIT ?6",
         {unit, tipo, status, bounded(period) ? range.lo : std::string(), range.hi, sqlLimit()}, each);
  } else {
    // Dated accounts first, in the list index's order. range.lo is at least '0', so undated
    // accounts are left to the next query.
    exec(*db, select + where + " AND c.vencimento >= ?4 AND c.vencimento <= ?5 ORDER BY c.vencimento, c.id LIMIT ?6",
         {unit, tipo, status, range.lo, range.hi, sqlLimit()}, each);
    // Undated accounts are appended only for an unbounded period, and only while the limit still
    // allows rows; they follow in id order.
    if (!bounded(period) && sqlLimit() != 0)
      exec(*db, select + where + " AND c.vencimento = '' ORDER BY c.id LIMIT ?4", {unit, tipo, status, sqlLimit()}, each);
  }
  out += ']';
  return Reply{200, std::move(out)};
}

// Balances in cents: aberto is every open balance in range, vencido the part of it already
// overdue, and pago what settlements in the period paid.
struct Figures {
  std::int64_t aberto = 0, vencido = 0, pago = 0;
};

// Open balances of accounts due in the period (every open account without one) through the
// partial index of open accounts, and what settlements made in the period paid.
Figures figures(Connection& db, std::int64_t unit, const std::string& tipo, const std::string& today,
                const Period& period, bool paid = true) {
  Figures f;
  // One pass sums both: vencido only over rows with a due date before today, aberto over all of
  // them. COALESCE turns an empty sum into 0. The status IN matches the partial index of open
  // accounts.
  std::string sql =
      "SELECT COALESCE(SUM(CASE WHEN vencimento > '' AND vencimento < ?3 THEN valor_centavos - baixado_centavos END), 0), "
      "COALESCE(SUM(valor_centavos - baixado_centavos), 0) FROM financeiro_contas "
      "WHERE unidade_id = ?1 AND tipo = ?2 AND status IN ('ABERTO', 'PARCIAL') AND vencimento >= ?4 AND vencimento <= ?5";
  // An unbounded period starts at '', so undated open accounts count in aberto. A bounded one
  // starts at '0' and leaves them out.
  Range due = rangeOf(period, bounded(period));
  exec(db, sql, {unit, tipo, today, due.lo, due.hi}, [&](const Row& r) {
    f.vencido = r.integer(0);
    f.aberto = r.integer(1);
  });
  // dueBalances stops here, without the settlement sum it does not use.
  if (!paid) return f;
  // Settlement days are always filled from the clock, so an open start of '' takes every
  // settlement up to the end.
  Range days = rangeOf(period, false);
  // pago sums valor_pago_centavos, so it includes interest and subtracts discounts.
  f.pago = integerOf(db,
                     "SELECT COALESCE(SUM(valor_pago_centavos), 0) FROM financeiro_baixas "
                     "WHERE unidade_id = ?1 AND tipo = ?2 AND data >= ?3 AND data <= ?4",
                     {unit, tipo, days.lo, days.hi});
  return f;
}

// GET /financeiro-v28/resumo?unidade_id&tipo[&data_inicial&data_final]
Reply resumo(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  std::string tipo = typeOfQuery(call);
  Period period = periodOfQuery(call, "data_inicial", "data_final");
  // a_vencer is what is open but not overdue; with an unbounded period, that includes open
  // accounts without a due date.
  Figures f = figures(*db, unit, tipo, todaySaoPaulo(call.service), period);
  return jsonReply(200, {{"aberto", reais(f.aberto)},
                         {"vencido", reais(f.vencido)},
                         {"a_vencer", reais(f.aberto - f.vencido)},
                         {"pago", reais(f.pago)}});
}

// GET /financeiro-v28/contas/:id → {conta, baixas (newest first), saldo, dias_atraso, juros_calculado}
Reply detalhe(Call& call) {
  std::int64_t id = pathId(call, kAccountNotFound);
  CompanyDatabase db(call);
  // Loads the account and checks its unit first, so an unknown id or a unit the user does not work
  // in is refused before any output is written.
  Stored s = accountOfPath(call, *db, id);
  std::string today = todaySaoPaulo(call.service);
  std::string out = "{\"conta\":";
  // The same columns and writer as the list, so conta has the list's shape.
  exec(*db, "SELECT " + std::string(kAccountColumns) + std::string(kAccountFrom) + "WHERE c.id = ?", {id},
       [&](const Row& r) { appendAccount(out, r); });
  out += ",\"baixas\":[";
  bool first = true;
  // Settlements newest first by id, each written with its amounts in reais and the name stored
  // when it was made.
  exec(*db,
       "SELECT id, pago_em, principal_centavos, juros_centavos, desconto_centavos, valor_pago_centavos, "
       "usuario_nome, observacao FROM financeiro_baixas WHERE conta_id = ? ORDER BY id DESC",
       {id}, [&](const Row& r) {
         if (!first) out += ',';
         first = false;
         out += "{\"id\":" + std::to_string(r.integer(0)) + ",\"pago_em\":";
         appendJsonText(out, view(r, 1));
         out += ",\"principal_baixado\":";
         appendReais(out, r.integer(2));
         out += ",\"juros\":";
         appendReais(out, r.integer(3));
         out += ",\"desconto\":";
         appendReais(out, r.integer(4));
         out += ",\"valor_pago\":";
         appendReais(out, r.integer(5));
         out += ",\"usuario_nome\":";
         appendJsonText(out, view(r, 6));
         out += ",\"observacao\":";
         appendJsonText(out, view(r, 7));
         out += '}';
       });
  // Interest is computed on the principal still owed, which is 0 for a cancelled account.
  // juros_calculado is only shown, never stored.
  std::int64_t saldo = s.status == "CANCELADO" ? 0 : s.saldo();
  std::int64_t dias = overdueDays(s.status, s.vencimento, today);
  out += "],\"saldo\":";
  appendReais(out, saldo);
  out += ",\"dias_atraso\":" + std::to_string(dias) + ",\"juros_calculado\":";
  appendReais(out, interestDue(saldo, s.taxaMil, s.multaCent, dias));
  out += '}';
  return Reply{200, std::move(out)};
}

// POST /financeiro-v28/contas
Reply criar(Call& call) {
  json body = bodyOf(call.request);
  AccountInput a = readAccount(body);
  // Everything that needs the database runs inside the keyed write: the unit taken from the body,
  // the people check and the insert.
  return keyedWrite(call, body, [&](Connection& db) {
    std::int64_t unit = unitOfBody(call, db, body);
    checkPeople(db, a);
    // criadoEm is the full São Paulo timestamp. parcela, venda and recorrencia keep their empty
    // defaults.
    std::int64_t id = insertAccount(db, a, NewAccount{unit, isoSaoPaulo(call.service.now()), call.session->user.id});
    return jsonReply(201, {{"id", id}});
  });
}

// PUT /financeiro-v28/contas/:id: the whole record again. The account keeps its unit, type,
// installment label and settlements; a settled or cancelled one is history and stays as it is.
Reply alterar(Call& call) {
  std::int64_t id = pathId(call, kAccountNotFound);
  json body = bodyOf(call.request);
  return keyedWrite(call, body, [&](Connection& db) {
    Stored s = accountOfPath(call, db, id);
    json typed = body;
    typed["tipo"] = s.tipo;  // the stored type decides whose account it is
    // Reading after the override means a body that names another type is overwritten instead of
    // refused, and the cliente/fornecedor check uses the stored type.
    AccountInput a = readAccount(typed);
    // The status checks come after readAccount, so invalid input is refused with 422 even on a
    // closed account.
    if (s.status == "PAGO") throw Refusal(409, "Esta conta já está quitada e não pode ser alterada.");
    if (s.status == "CANCELADO") throw Refusal(409, "Esta conta está cancelada e não pode ser alterada.");
    // The new value must stay strictly above the settled principal. An equal value would leave a
    // fully paid account marked PARCIAL, and a lower one breaks the table's CHECK. With 4000 cents
    // settled, a new valor of 4000 is refused and 4001 is accepted.
    if (s.baixado > 0 && a.valor <= s.baixado)
      throw Refusal(409, "O valor da conta deve ficar acima do que já foi baixado (" + moneyText(s.baixado) + ").");
    checkPeople(db, a);
    // Unit, type, status, baixado_centavos, parcela and the links to sales and definitions are not
    // in the SET list, so they keep their values.
    exec(db,
         "UPDATE financeiro_contas SET cliente_id = ?, fornecedor_id = ?, descricao = ?, categoria = ?, "
         "valor_centavos = ?, emissao = ?, competencia = ?, vencimento = ?, numero_documento = ?, "
         "forma_pagamento = ?, tipo_cobranca = ?, taxa_juros_dia_mil = ?, multa_centesimos = ?, observacao = ? "
         "WHERE id = ?",
         {a.cliente, a.fornecedor, a.descricao, a.categoria, a.valor, a.emissao, a.competencia, a.vencimento,
          a.numeroDocumento, a.formaPagamento, a.tipoCobranca, a.taxaMil, a.multaCent, a.observacao, id});
    return jsonReply(200, {{"id", id}});
  });
}

// Splits total cents into n parts: floor(total / n) each, the last taking the remainder.
std::vector<std::int64_t> split(std::int64_t total, int n) {
  // n must be at least 1. For example, 1000 cents over 3 gives 333, 333 and 334.
  std::vector<std::int64_t> parts(static_cast<std::size_t>(n), total / n);
  parts.back() += total % n;
  return parts;
}

// POST /financeiro-v28/parcelado: `valor` is the series' total.
Reply parcelado(Call& call) {
  json body = bodyOf(call.request);
  AccountInput a = readAccount(body);
  // Both counts are optional: one installment and 30 days apart unless the form says otherwise.
  int parcelas = smallInteger(body, "parcelas", 1, 1, kMaxInstallments, "Informe o número de parcelas, de 1 a 360.");
  int intervalo = smallInteger(body, "periodicidade_dias", 30, 1, kMaxIntervalDays,
                               "Informe a periodicidade em dias, de 1 a 3650.");
  // Each part must be at least one cent, because the table refuses a valor of zero; 2 cents over 3
  // installments is refused here.
  if (a.valor < parcelas)
    throw Refusal(422, "O valor total não alcança R$ 0,01 por parcela: informe um valor maior ou menos parcelas.");
  return keyedWrite(call, body, [&](Connection& db) {
    std::int64_t unit = unitOfBody(call, db, body);
    checkPeople(db, a);
    std::string when = isoSaoPaulo(call.service.now());
    // Without a due date, the first installment falls due on today's São Paulo day.
    std::string first = a.vencimento.empty() ? when.substr(0, 10) : a.vencimento;
    std::vector<std::int64_t> values = split(a.valor, parcelas);
    json ids = json::array();
    for (int i = 0; i < parcelas; ++i) {
      AccountInput one = a;
      one.valor = values[static_cast<std::size_t>(i)];
      // Installment i falls i × intervalo days after the first; with intervalo 30, the third falls
      // 60 days after it.
      one.vencimento = addDays(first, static_cast<std::int64_t>(i) * intervalo);
      // Every installment shares the same timestamp and user, and is labelled i/n, such as 1/3.
      ids.push_back(insertAccount(
          db, one, {unit, when, call.session->user.id, std::to_string(i + 1) + "/" + std::to_string(parcelas)}));
    }
    return jsonReply(201, {{"quantidade", parcelas}, {"ids", ids}});
  });
}

// POST /financeiro-v28/contas/:id/cancelar: only an account nothing was settled against.
Reply cancelar(Call& call) {
  std::int64_t id = pathId(call, kAccountNotFound);
  json body = bodyOrEmpty(call);
  return keyedWrite(call, body, [&](Connection& db) {
    Stored s = accountOfPath(call, db, id);
    // Checked against the stored status, so only an ABERTO account reaches the update.
    if (s.status == "PARCIAL") throw Refusal(409, "Esta conta tem baixas registradas e não pode ser cancelada.");
    if (s.status == "PAGO") throw Refusal(409, "Esta conta já está quitada e não pode ser cancelada.");
    if (s.status == "CANCELADO") throw Refusal(409, "Esta conta já está cancelada.");
    exec(db, "UPDATE financeiro_contas SET status = 'CANCELADO' WHERE id = ?", {id});
    return jsonReply(200, {{"id", id}, {"status", "CANCELADO"}});
  });
}

// POST /financeiro-v28/contas/:id/baixa-parcial {principal, juros, desconto, observacao}
Reply baixaParcial(Call& call) {
  std::int64_t id = pathId(call, kAccountNotFound);
  json body = bodyOf(call.request);
  Settlement b = readCharges(body);
  // The principal is required here, unlike interest and discount.
  b.principal = cents(body, "principal", "Informe o valor da baixa: maior que zero, com até duas casas decimais.");
  if (b.principal <= 0) throw Refusal(422, "Informe o valor da baixa: maior que zero, com até duas casas decimais.");
  // Checked before the write, since the principal and the charges all come from the body.
  checkDiscount(b);
  return keyedWrite(call, body, [&](Connection& db) {
    Stored s = accountOfPath(call, db, id);
    if (!s.open()) throw Refusal(409, closedReason(s));
    // The principal may not exceed the balance; the refusal names both in reais.
    if (b.principal > s.saldo())
      throw Refusal(422, "O valor da baixa (" + moneyText(b.principal) + ") não pode ser maior que o saldo da conta (" +
                             moneyText(s.saldo()) + ").");
    std::int64_t baixa = settle(call, db, s, b);
    // Derived from the balance read before settle, so it agrees with the status settle wrote: zero
    // only when the whole balance was settled.
    std::int64_t saldo = s.saldo() - b.principal;
    return jsonReply(200, {{"conta_id", id},
                           {"baixa_id", baixa},
                           {"valor_pago", reais(b.principal + b.juros - b.desconto)},
                           {"saldo", reais(saldo)},
                           {"status", saldo == 0 ? "PAGO" : "PARCIAL"}});
  });
}

// POST /financeiro-v28/contas/:id/quitar {valor_pago (ignored), juros, desconto, observacao}:
// settles the whole remaining principal.
Reply quitar(Call& call) {
  std::int64_t id = pathId(call, kAccountNotFound);
  json body = bodyOf(call.request);
  Settlement b = readCharges(body);
  return keyedWrite(call, body, [&](Connection& db) {
    Stored s = accountOfPath(call, db, id);
    if (!s.open()) throw Refusal(409, closedReason(s));
    // The principal is whatever is still owed, so the body's valor_pago plays no part. The
    // discount can only be checked after this.
    b.principal = s.saldo();
    checkDiscount(b);
    std::int64_t baixa = settle(call, db, s, b);
    return jsonReply(200, {{"conta_id", id},
                           {"baixa_id", baixa},
                           {"valor_pago", reais(b.principal + b.juros - b.desconto)},
                           {"saldo", reais(0)},
                           {"status", "PAGO"}});
  });
}

// POST /financeiro-v28/quitar-multiplas {ids}: every account settled in full, or none.
Reply quitarMultiplas(Call& call) {
  json body = bodyOf(call.request);
  auto list = body.find("ids");
  // An absent, non-array or empty ids is refused before anything else.
  if (list == body.end() || !list->is_array() || list->empty()) throw Refusal(422, "Selecione uma ou mais contas.");
  if (list->size() > kMaxBatch) throw Refusal(422, "Selecione no máximo 1000 contas por vez.");
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> seen;
  // Every id is parsed before the write. Duplicates are dropped, keeping first-seen order;
  // otherwise settling the same account twice would meet its new PAGO status and refuse the batch.
  for (const json& v : *list) {
    auto one = idOf(v);
    if (!one) throw Refusal(422, "Conta inválida na seleção.");
    if (seen.insert(*one).second) ids.push_back(*one);
  }
  return keyedWrite(call, body, [&](Connection& db) {
    for (std::int64_t id : ids) {
      // Each account is read and checked inside the write, and any refusal ends the whole batch.
      auto s = findAccount(db, id);
      std::string name = "A conta #" + std::to_string(id);
      if (!s) throw Refusal(404, "Conta #" + std::to_string(id) + " não encontrada.");
      usableUnit(call, db, s->unidade);
      if (s->status == "PAGO") throw Refusal(409, name + " já está quitada.");
      if (s->status == "CANCELADO") throw Refusal(409, name + " está cancelada.");
      // A full settlement with no interest or discount. An open account always owes something, so
      // the principal is above zero, as the settlements table requires.
      Settlement whole;
      whole.principal = s->saldo();
      settle(call, db, *s, whole);
    }
    return jsonReply(200, {{"quantidade", ids.size()}});
  });
}

// DELETE /financeiro-v28/contas/:id: an account with settlements, or one a sale left, is part of
// the history of money that moved.
Reply excluir(Call& call) {
  std::int64_t id = pathId(call, kAccountNotFound);
  json body = bodyOrEmpty(call);
  return keyedWrite(call, body, [&](Connection& db) {
    Stored s = accountOfPath(call, db, id);
    // Checked against the settlements themselves rather than the status.
    if (exists(db, "SELECT 1 FROM financeiro_baixas WHERE conta_id = ?", {id}))
      throw Refusal(409, "Esta conta tem baixas registradas e não pode ser excluída.");
    if (s.venda) throw Refusal(409, "Esta conta veio da venda #" + std::to_string(*s.venda) + " e não pode ser excluída.");
    // Rows in financeiro_recorrencia_meses are kept, so gerar never makes that month again.
    exec(db, "DELETE FROM financeiro_contas WHERE id = ?", {id});
    return jsonReply(200, {{"id", id}, {"excluido", true}});
  });
}

// ---- recurring accounts -------------------------------------------------------------------

// POST /financeiro-v28/recorrente: a definition; its accounts are generated on demand.
Reply recorrente(Call& call) {
  json body = bodyOf(call.request);
  json plain = body;
  plain.erase("vencimento");  // the due day of each month is dia_vencimento
  AccountInput a = readAccount(plain);
  // Optional; empty means the current month.
  std::string primeira = dateOfBody(body, "primeira_competencia", "Primeira competência");
  // Days stop at 28, so every month has the due day.
  int dia = smallInteger(body, "dia_vencimento", 10, 1, 28, "Informe o dia do vencimento, de 1 a 28.");
  int meses = smallInteger(body, "periodicidade_meses", 1, 1, 120, "Informe a repetição em meses, de 1 a 120.");
  return keyedWrite(call, body, [&](Connection& db) {
    std::int64_t unit = unitOfBody(call, db, body);
    checkPeople(db, a);
    std::string when = isoSaoPaulo(call.service.now());
    // The first competence is kept as the first day of its month: AAAA-MM-DD becomes AAAA-MM-01.
    std::string start = (primeira.empty() ? when.substr(0, 10) : primeira).substr(0, 8) + "01";
    // Only the definition is stored; no account exists until gerar runs.
    exec(db,
         "INSERT INTO financeiro_recorrencias (unidade_id, tipo, cliente_id, fornecedor_id, descricao, categoria, "
         "valor_centavos, primeira_competencia, dia_vencimento, periodicidade_meses, numero_documento, "
         "forma_pagamento, tipo_cobranca, taxa_juros_dia_mil, multa_centesimos, observacao, criado_em, usuario_id) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {unit, a.tipo, a.cliente, a.fornecedor, a.descricao, a.categoria, a.valor, start, dia, meses,
          a.numeroDocumento, a.formaPagamento, a.tipoCobranca, a.taxaMil, a.multaCent, a.observacao, when,
          call.session->user.id});
    return jsonReply(201, {{"id", lastInsertId(db)}});
  });
}

// A stored definition read back for gerar, with its account fields in a; the defaults are
// overwritten by each row read.
struct Definition {
  std::int64_t id = 0, dia = 10, meses = 1;
  std::string primeira;
  AccountInput a;
};

// POST /financeiro-v28/recorrencias/gerar?unidade_id&data_limite: one account per definition and
// competence month whose due date is not after the limit, never twice for a month (also when
// the account made for it was deleted since).
Reply gerar(Call& call) {
  std::string limite = trimmed(queryParam(call.request, "data_limite").value_or(""));
  // The limit is required and must be a real day, since it is what ends each series.
  if (!isIsoDate(limite)) throw Refusal(422, "Informe a data limite (data_limite) no formato AAAA-MM-DD.");
  json body = bodyOrEmpty(call);
  return keyedWrite(call, body, [&](Connection& db) {
    // The unit comes from the query, inside the write.
    std::int64_t unit = unitOfQuery(call, db);
    std::vector<Definition> defs;
    // Only active definitions of the unit are read, all into memory before any account is
    // inserted.
    exec(db,
         "SELECT id, tipo, cliente_id, fornecedor_id, descricao, categoria, valor_centavos, primeira_competencia, "
         "dia_vencimento, periodicidade_meses, numero_documento, forma_pagamento, tipo_cobranca, taxa_juros_dia_mil, "
         "multa_centesimos, observacao FROM financeiro_recorrencias WHERE unidade_id = ? AND ativo = 1 ORDER BY id",
         {unit}, [&](const Row& r) {
           Definition d;
           d.id = r.integer(0);
           d.a.tipo = r.text(1);
           d.a.cliente = r.optionalInteger(2);
           d.a.fornecedor = r.optionalInteger(3);
           d.a.descricao = r.text(4);
           d.a.categoria = r.text(5);
           d.a.valor = r.integer(6);
           d.primeira = r.text(7);
           d.dia = r.integer(8);
           d.meses = r.integer(9);
           d.a.numeroDocumento = r.text(10);
           d.a.formaPagamento = r.text(11);
           d.a.tipoCobranca = r.text(12);
           d.a.taxaMil = r.integer(13);
           d.a.multaCent = r.integer(14);
           d.a.observacao = r.text(15);
           defs.push_back(std::move(d));
         });
    std::string when = isoSaoPaulo(call.service.now());
    std::int64_t made = 0;
    for (const Definition& d : defs) {
      // The start month of the series, from the stored primeira_competencia.
      CivilDate start = *civilOfIso(d.primeira);
      // k counts months from the start in steps of periodicidade_meses. The loop ends at the limit
      // date, or past year 9999.
      for (std::int64_t k = 0;; k += d.meses) {
        // A zero-based month index: start month 11 with k = 3 gives 13, which becomes month 2 of
        // the next year.
        std::int64_t month = start.month - 1 + k;
        CivilDate comp{start.year + month / 12, static_cast<int>(month % 12) + 1, 1};
        if (comp.year > 9999) break;
        std::string competencia = isoOfCivil(comp);
        // dia is 1 to 28, so the due date exists in every month.
        std::string vencimento = isoOfCivil({comp.year, comp.month, static_cast<int>(d.dia)});
        // Months are visited in order, so the first due date past the limit ends the series.
        if (vencimento > limite) break;
        // A month already made is skipped, even if its account was deleted since, because its
        // month row stays.
        if (exists(db, "SELECT 1 FROM financeiro_recorrencia_meses WHERE recorrencia_id = ? AND competencia = ?",
                   {d.id, competencia}))
          continue;
        // Only accounts actually made are counted; the 10001st refuses the call instead of
        // stopping part way.
        if (++made > kMaxGenerated)
          throw Refusal(422, "Período longo demais: gere no máximo 10000 lançamentos por vez.");
        // Each account copies the definition's fields and gets its competence month, its due date
        // and today's São Paulo day as emission.
        AccountInput a = d.a;
        a.competencia = competencia;
        a.vencimento = vencimento;
        a.emissao = when.substr(0, 10);
        char label[48];
        // The label is the competence month as MM/AAAA.
        std::snprintf(label, sizeof label, "%02d/%04lld", comp.month, static_cast<long long>(comp.year));
        std::int64_t conta = insertAccount(db, a, {unit, when, call.session->user.id, label, std::nullopt, d.id});
        // The month row, keyed by definition and competence, is what keeps a month from getting a
        // second account.
        exec(db, "INSERT INTO financeiro_recorrencia_meses (recorrencia_id, competencia, conta_id) VALUES (?, ?, ?)",
             {d.id, competencia, conta});
      }
    }
    return jsonReply(200, {{"quantidade", made}});
  });
}

// ---- cash flow ----------------------------------------------------------------------------

void appendFlowRow(std::string& out, bool& first, std::string_view tipo, std::int64_t cents, std::string_view data,
                   std::string_view descricao, std::int64_t conta) {
  // first is shared across rows, so the comma goes before every row but the first, whichever query
  // wrote it.
  if (!first) out += ',';
  first = false;
  out += "{\"tipo\":";
  appendJsonText(out, tipo);
  out += ",\"valor\":";
  appendReais(out, cents);
  out += ",\"data_fluxo\":";
  appendJsonText(out, data);
  out += ",\"descricao\":";
  appendJsonText(out, descricao);
  out += ",\"conta_id\":" + std::to_string(conta) + '}';
}

// GET /fluxo-v28?unidade_id&data_ini&data_fim&modo&incluir_vencidos. REALIZADO: each settlement
// on its São Paulo day. PROJETADO: the open balance of each open account on its due date;
// balances already overdue only with incluir_vencidos=true, and then also those due before
// data_ini. Accounts without a due date have no day to fall on and are left out.
Reply fluxo(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  Period period = periodOfQuery(call, "data_ini", "data_fim");
  std::string modo = trimmed(queryParam(call.request, "modo").value_or(""));
  std::transform(modo.begin(), modo.end(), modo.begin(), [](unsigned char c) { return std::toupper(c); });
  // Empty means REALIZADO; the mode is uppercased, so realizado also works.
  if (modo.empty()) modo = "REALIZADO";
  if (modo != "REALIZADO" && modo != "PROJETADO") throw Refusal(422, "Modo inválido: use REALIZADO ou PROJETADO.");
  // Only true counts: empty and false both leave overdue balances out.
  std::string vencidos = trimmed(queryParam(call.request, "incluir_vencidos").value_or(""));
  if (!vencidos.empty() && vencidos != "true" && vencidos != "false")
    throw Refusal(422, "O filtro incluir_vencidos aceita true ou false.");

  std::string out = "[";
  bool first = true;
  auto row = [&](const Row& r) {
    appendFlowRow(out, first, view(r, 0), r.integer(1), view(r, 2), view(r, 3), r.integer(4));
  };
  if (modo == "REALIZADO") {
    // Settlement days are always set, so an open start of '' takes every settlement.
    Range days = rangeOf(period, false);
    // Each row is what a settlement paid, interest included and discount subtracted, on its day,
    // with the account's description. RECEITA and DESPESA come together, told apart by tipo.
    exec(*db,
         "SELECT b.tipo, b.valor_pago_centavos, b.data, c.descricao, b.conta_id FROM financeiro_baixas b "
         "JOIN financeiro_contas c ON c.id = b.conta_id WHERE b.unidade_id = ?1 AND b.data >= ?2 AND b.data <= ?3 "
         "ORDER BY b.data, b.id",
         {unit, days.lo, days.hi}, row);
  } else {
    std::string today = todaySaoPaulo(call.service);
    // ?2 and ?3 are a window on the due date, and ?4 caps it at data_fim. The status IN matches
    // the projection's partial index.
    std::string sql =
        "SELECT tipo, valor_centavos - baixado_centavos, vencimento, descricao, id FROM financeiro_contas "
        "WHERE unidade_id = ?1 AND status IN ('ABERTO', 'PARCIAL') AND vencimento >= ?2 AND vencimento < ?3 "
        "AND vencimento <= ?4 ORDER BY vencimento, id";
    // '~' when data_fim is empty.
    std::string end = rangeOf(period, true).hi;
    // Overdue balances first (they are due before today), then what falls due from today on.
    if (vencidos == "true") exec(*db, sql, {unit, "0", today, end}, row);
    // From today or data_ini, whichever is later, so overdue balances never appear here. An empty
    // data_ini gives today, because any date sorts after ''.
    exec(*db, sql, {unit, std::max(today, period.ini), "~", end}, row);
  }
  out += ']';
  return Reply{200, std::move(out)};
}

}  // namespace

// ---- what other areas use -------------------------------------------------------------------

std::string todaySaoPaulo(const Service& service) { return saoPauloDay(service.now()); }

// Every open balance of the unit and type, split into overdue and not yet due; undated open
// accounts count as not yet due.
DueBalances dueBalances(Connection& db, std::int64_t unit, std::string_view tipo, const std::string& today) {
  Figures f = figures(db, unit, std::string(tipo), today, {}, false);
  return {f.vencido, f.aberto - f.vencido};
}

json contactStatement(Connection& db, const User& user, ContactKind kind, std::int64_t contactId,
                      const std::string& ini, const std::string& fim, const std::string& today) {
  // Each line carries the sum of its settlements from a subquery, so pago counts money paid,
  // interest included, whatever the account's status.
  std::string sql =
      "SELECT c.id, c.criado_em, c.numero_documento, c.parcela, c.descricao, c.valor_centavos, c.vencimento, "
      "c.status, u.nome, c.unidade_id, c.baixado_centavos, c.tipo, "
      "(SELECT COALESCE(SUM(b.valor_pago_centavos), 0) FROM financeiro_baixas b WHERE b.conta_id = c.id) "
      "FROM financeiro_contas c JOIN unidades u ON u.id = c.unidade_id WHERE ";
  sql += kind == ContactKind::Cliente ? "c.cliente_id = ?1" : "c.fornecedor_id = ?1";
  // ORDER BY vencimento = '' sorts undated accounts after dated ones.
  sql += " AND c.vencimento >= ?2 AND c.vencimento <= ?3 ORDER BY c.vencimento = '', c.vencimento, c.id";
  Period period{ini, fim};
  // A bounded period leaves undated accounts out; an unbounded one keeps them.
  Range range = rangeOf(period, bounded(period));
  json linhas = json::array();
  std::int64_t aberto = 0, vencido = 0, pago = 0;
  exec(db, sql, {contactId, range.lo, range.hi}, [&](const Row& r) {
    // Rows in units the user may not use are skipped before they reach the totals or the lines.
    if (!mayUseUnit(user, r.integer(9))) return;
    std::string status = r.text(7), vencimento = r.text(6);
    if (status == "ABERTO" || status == "PARCIAL") {
      std::int64_t saldo = r.integer(5) - r.integer(10);
      aberto += saldo;
      if (!vencimento.empty() && vencimento < today) vencido += saldo;
    }
    pago += r.integer(12);
    linhas.push_back({{"id", r.integer(0)},
                      {"tipo", r.text(11)},
                      {"criado_em", r.text(1)},
                      {"numero_documento", r.text(2)},
                      {"parcela", r.text(3)},
                      {"descricao", r.text(4)},
                      {"valor", reais(r.integer(5))},
                      {"vencimento", vencimento},
                      {"status", status},
                      {"unidade", r.text(8)}});
  });
  return {{"linhas", std::move(linhas)},
          {"resumo", {{"aberto", reais(aberto)}, {"vencido", reais(vencido)}, {"pago", reais(pago)}}}};
}

void recordSaleReceivable(Connection& db, const SaleOnTerms& sale) {
  if (sale.valorCents <= 0) return;  // paid in full with exchange credit: nothing is owed
  std::string terms, categoria;
  exec(db, "SELECT condicao_pagamento, categoria_financeira FROM clientes WHERE id = ?", {sale.clienteId},
       [&](const Row& r) {
         terms = r.text(0);
         categoria = r.text(1);
       });
  std::vector<int> days;
  // The client's payment terms pick the day offsets. An unknown or empty term, including a client
  // with no row, falls back to one account at 30 days.
  if (terms == "À VISTA")
    days = {0};
  else if (terms == "7 DIAS")
    days = {7};
  else if (terms == "15 DIAS")
    days = {15};
  else if (terms == "30/60")
    days = {30, 60};
  else
    days = {30};
  // With fewer cents than installments, one account on the first offset takes the whole value: 1
  // cent on 30/60 becomes one account due in 30 days.
  if (sale.valorCents < static_cast<std::int64_t>(days.size())) days.resize(1);
  std::string day = sale.when.substr(0, 10);
  int n = static_cast<int>(days.size());
  // For example, 10001 cents on 30/60 gives 5000 and 5001.
  std::vector<std::int64_t> values = split(sale.valorCents, n);
  AccountInput a;
  a.tipo = kReceita;
  a.descricao = "Venda #" + std::to_string(sale.vendaId) + " a prazo";
  a.categoria = categoria;
  a.numeroDocumento = std::to_string(sale.vendaId);
  a.formaPagamento = "PRAZO";
  a.emissao = day;
  a.competencia = day;
  a.cliente = sale.clienteId;
  for (int i = 0; i < n; ++i) {
    a.valor = values[static_cast<std::size_t>(i)];
    a.vencimento = addDays(day, days[static_cast<std::size_t>(i)]);
    // A single account gets no installment label. Every account links to the sale, which keeps
    // excluir from deleting it.
    insertAccount(db, a, {sale.unidadeId, sale.when, sale.usuarioId,
                          n > 1 ? std::to_string(i + 1) + "/" + std::to_string(n) : "", sale.vendaId});
  }
}

Module financeiroModule() {
  Module m;
  m.name = "financeiro";
  // Schema steps by number. The CHECKs back the code's rules: valor above zero, baixado between 0
  // and valor, settlement principal above zero, and the primary key allows one month row per
  // definition and competence.
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE financeiro_recorrencias (
          id INTEGER PRIMARY KEY,
          unidade_id INTEGER NOT NULL REFERENCES unidades (id),
          tipo TEXT NOT NULL CHECK (tipo IN ('RECEITA', 'DESPESA')),
          cliente_id INTEGER REFERENCES clientes (id),
          fornecedor_id INTEGER REFERENCES fornecedores (id),
          descricao TEXT NOT NULL,
          categoria TEXT NOT NULL DEFAULT '',
          valor_centavos INTEGER NOT NULL CHECK (valor_centavos > 0),
          primeira_competencia TEXT NOT NULL,
          dia_vencimento INTEGER NOT NULL,
          periodicidade_meses INTEGER NOT NULL,
          numero_documento TEXT NOT NULL DEFAULT '',
          forma_pagamento TEXT NOT NULL DEFAULT '',
          tipo_cobranca TEXT NOT NULL DEFAULT '',
          taxa_juros_dia_mil INTEGER NOT NULL DEFAULT 0,
          multa_centesimos INTEGER NOT NULL DEFAULT 0,
          observacao TEXT NOT NULL DEFAULT '',
          ativo INTEGER NOT NULL DEFAULT 1,
          criado_em TEXT NOT NULL,
          usuario_id INTEGER
        );
        CREATE INDEX financeiro_recorrencias_unidade ON financeiro_recorrencias (unidade_id);
        CREATE TABLE financeiro_contas (
          id INTEGER PRIMARY KEY,
          unidade_id INTEGER NOT NULL REFERENCES unidades (id),
          tipo TEXT NOT NULL CHECK (tipo IN ('RECEITA', 'DESPESA')),
          cliente_id INTEGER REFERENCES clientes (id),
          fornecedor_id INTEGER REFERENCES fornecedores (id),
          descricao TEXT NOT NULL,
          categoria TEXT NOT NULL DEFAULT '',
          valor_centavos INTEGER NOT NULL CHECK (valor_centavos > 0),
          baixado_centavos INTEGER NOT NULL DEFAULT 0
            CHECK (baixado_centavos >= 0 AND baixado_centavos <= valor_centavos),
          emissao TEXT NOT NULL DEFAULT '',
          competencia TEXT NOT NULL DEFAULT '',
          vencimento TEXT NOT NULL DEFAULT '',
          numero_documento TEXT NOT NULL DEFAULT '',
          parcela TEXT NOT NULL DEFAULT '',
          forma_pagamento TEXT NOT NULL DEFAULT '',
          tipo_cobranca TEXT NOT NULL DEFAULT '',
          taxa_juros_dia_mil INTEGER NOT NULL DEFAULT 0,
          multa_centesimos INTEGER NOT NULL DEFAULT 0,
          observacao TEXT NOT NULL DEFAULT '',
          status TEXT NOT NULL DEFAULT 'ABERTO' CHECK (status IN ('ABERTO', 'PARCIAL', 'PAGO', 'CANCELADO')),
          data_pagamento TEXT NOT NULL DEFAULT '',
          criado_em TEXT NOT NULL,
          usuario_id INTEGER,
          venda_id INTEGER REFERENCES vendas (id),
          recorrencia_id INTEGER REFERENCES financeiro_recorrencias (id)
        );
        CREATE INDEX financeiro_contas_lista ON financeiro_contas (unidade_id, tipo, vencimento);
        CREATE INDEX financeiro_contas_abertas ON financeiro_contas
          (unidade_id, tipo, vencimento, valor_centavos, baixado_centavos) WHERE status IN ('ABERTO', 'PARCIAL');
        CREATE INDEX financeiro_contas_projecao ON financeiro_contas (unidade_id, vencimento)
          WHERE status IN ('ABERTO', 'PARCIAL');
        CREATE INDEX financeiro_contas_cliente ON financeiro_contas (cliente_id) WHERE cliente_id IS NOT NULL;
        CREATE INDEX financeiro_contas_fornecedor ON financeiro_contas (fornecedor_id) WHERE fornecedor_id IS NOT NULL;
        CREATE INDEX financeiro_contas_venda ON financeiro_contas (venda_id) WHERE venda_id IS NOT NULL;
        CREATE TABLE financeiro_baixas (
          id INTEGER PRIMARY KEY,
          conta_id INTEGER NOT NULL REFERENCES financeiro_contas (id),
          unidade_id INTEGER NOT NULL,
          tipo TEXT NOT NULL,
          pago_em TEXT NOT NULL,
          data TEXT NOT NULL,
          principal_centavos INTEGER NOT NULL CHECK (principal_centavos > 0),
          juros_centavos INTEGER NOT NULL DEFAULT 0,
          desconto_centavos INTEGER NOT NULL DEFAULT 0,
          valor_pago_centavos INTEGER NOT NULL,
          usuario_id INTEGER,
          usuario_nome TEXT NOT NULL DEFAULT '',
          observacao TEXT NOT NULL DEFAULT ''
        );
        CREATE INDEX financeiro_baixas_conta ON financeiro_baixas (conta_id);
        CREATE INDEX financeiro_baixas_resumo ON financeiro_baixas (unidade_id, tipo, data, valor_pago_centavos);
        CREATE INDEX financeiro_baixas_fluxo ON financeiro_baixas (unidade_id, data);
        CREATE TABLE financeiro_recorrencia_meses (
          recorrencia_id INTEGER NOT NULL REFERENCES financeiro_recorrencias (id),
          competencia TEXT NOT NULL,
          conta_id INTEGER,
          PRIMARY KEY (recorrencia_id, competencia)
        ) WITHOUT ROWID;
      )sql"},
      // The status joins the list's index (after the id, which keeps the list's order), so a list
      // of one status skips the other rows without reading them; the open accounts' index carries
      // the status too, so the summaries never read rows; the realised cash flow reads its
      // settlements from their index alone.
      {2, R"sql(
        DROP INDEX financeiro_contas_lista;
        CREATE INDEX financeiro_contas_lista ON financeiro_contas (unidade_id, tipo, vencimento, id, status);
        DROP INDEX financeiro_contas_abertas;
        CREATE INDEX financeiro_contas_abertas ON financeiro_contas
          (unidade_id, tipo, vencimento, valor_centavos, baixado_centavos, status) WHERE status IN ('ABERTO', 'PARCIAL');
        DROP INDEX financeiro_baixas_fluxo;
        CREATE INDEX financeiro_baixas_fluxo ON financeiro_baixas (unidade_id, data, id, tipo, valor_pago_centavos, conta_id);
      )sql"},
      // The newest accounts of a type first, for the overview's first rows, without sorting them all.
      {3, R"sql(
        CREATE INDEX financeiro_contas_recentes ON financeiro_contas (unidade_id, tipo, id);
      )sql"},
  };
  // Each route names the permission it needs: reading under financeiro_ver, creating under
  // financeiro_cadastrar, edits, status changes and generation under financeiro_editar, deletion
  // under financeiro_excluir.
  m.addRoutes = [](Routes& r) {
    const std::string base = "/financeiro-v28";
    addRoute(r, "GET", base + "/contas", Access::Session, "financeiro_ver", listar);
    addRoute(r, "POST", base + "/contas", Access::Session, "financeiro_cadastrar", criar);
    addRoute(r, "GET", base + "/contas/:id", Access::Session, "financeiro_ver", detalhe);
    addRoute(r, "PUT", base + "/contas/:id", Access::Session, "financeiro_editar", alterar);
    addRoute(r, "DELETE", base + "/contas/:id", Access::Session, "financeiro_excluir", excluir);
    addRoute(r, "POST", base + "/contas/:id/cancelar", Access::Session, "financeiro_editar", cancelar);
    addRoute(r, "POST", base + "/contas/:id/baixa-parcial", Access::Session, "financeiro_editar", baixaParcial);
    addRoute(r, "POST", base + "/contas/:id/quitar", Access::Session, "financeiro_editar", quitar);
    addRoute(r, "GET", base + "/resumo", Access::Session, "financeiro_ver", resumo);
    addRoute(r, "POST", base + "/parcelado", Access::Session, "financeiro_cadastrar", parcelado);
    addRoute(r, "POST", base + "/quitar-multiplas", Access::Session, "financeiro_editar", quitarMultiplas);
    addRoute(r, "POST", base + "/recorrente", Access::Session, "financeiro_cadastrar", recorrente);
    addRoute(r, "POST", base + "/recorrencias/gerar", Access::Session, "financeiro_editar", gerar);
    addRoute(r, "GET", "/fluxo-v28", Access::Session, "financeiro_ver", fluxo);
  };
  return m;
}

}  // namespace lumora::cloud
