// The customer and supplier register: one record, one set of rules, two tables. A contact is
// company-wide; what it did (sales, purchases, accounts) belongs to units, and a user sees only
// the units they work in.
#include "modules/contatos.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "calendar.hpp"
#include "modules/catalogo.hpp"
#include "modules/financeiro.hpp"
#include "modules/valores.hpp"
#include "operations.hpp"
#include "request.hpp"
#include "service.hpp"

namespace lumora::cloud {

namespace {

// Per-kind names: the table (also the path segment), the word used in messages, four permission
// codes given to addRoute, and the 404 text.
struct KindInfo {
  const char* table;      // also the first segment of the paths
  const char* singular;   // "cliente" / "fornecedor", in messages
  const char* ver;
  const char* cadastrar;
  const char* editar;
  const char* excluir;
  const char* notFound;
};

// Both entries are built on first call. Any kind other than Cliente gets the supplier entry.
const KindInfo& info(ContactKind kind) {
  static const KindInfo cliente{"clientes", "cliente", "clientes_ver", "clientes_cadastrar",
                                "clientes_editar", "clientes_excluir", "Cliente não encontrado."};
  static const KindInfo fornecedor{"fornecedores", "fornecedor", "fornecedores_ver",
                                   "fornecedores_cadastrar", "fornecedores_editar", "fornecedores_excluir",
                                   "Fornecedor não encontrado."};
  return kind == ContactKind::Cliente ? cliente : fornecedor;
}

// The texts of the record, in the order the form sends them; the column has the member's name.
struct TextRule {
  const char* member;
  const char* name;  // the form's label, in refusals
  std::size_t limit;
};
// This order drives writeColumns, writeValues, the SET list of alterar and listar's columns from
// index 7 on, where listar reads the telephones at offsets 4, 5 and 6. Inserting a rule shifts
// those offsets.
constexpr TextRule kTexts[] = {
    {"nome", "Nome / Razão social", 200},
    {"tipo_pessoa", "Tipo de pessoa", 10},
    {"documento", "CPF / CNPJ", 30},
    {"rg_ie", "RG / Inscrição Estadual", 30},
    {"telefone", "Telefone principal", 40},
    {"telefone2", "Telefone 2", 40},
    {"celular", "Celular / WhatsApp", 40},
    {"email", "E-mail", 254},
    {"cep", "CEP", 10},
    {"logradouro", "Logradouro", 200},
    {"numero", "Número", 20},
    {"complemento", "Complemento", 100},
    {"bairro", "Bairro", 100},
    {"cidade", "Cidade", 100},
    {"uf", "UF", 2},
    {"codigo_municipio", "Código IBGE do município", 7},
    {"condicao_pagamento", "Condição de pagamento padrão", 20},
    {"categoria_financeira", "Categoria financeira", 100},
    {"observacao", "Observações", 2000},
};

// The empty term is allowed and means none chosen. Matching is exact, so case and spacing must be
// as listed.
constexpr std::array<std::string_view, 7> kPaymentTerms = {"", "À VISTA", "7 DIAS", "15 DIAS", "30 DIAS",
                                                           "30/60", "PERSONALIZADO"};
// The 27 accepted state codes. uf is upper-cased before the lookup, so "sp" passes.
constexpr std::array<std::string_view, 27> kStates = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                                      "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                                      "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};

// What a typed CPF or CNPJ may hold: digits, the letters of an alphanumeric CNPJ, punctuation.
constexpr std::string_view kDocumentChars = "0123456789.-/ ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// An empty text counts as digits only, so an empty municipality code passes.
bool onlyDigits(std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; }

// Keeps the digits in order and drops the rest, so "(11) 98-7" gives "11987".
std::string digitsOf(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Check digit over values (character code − '0', so letters of an alphanumeric CNPJ count too).
int checkDigit(std::string_view body, int firstWeight, int maxWeight, bool cpf) {
  // Weights run from firstWeight down to 2 and then restart at maxWeight. CPF uses 10..2 over nine
  // digits and 11..2 over ten. CNPJ uses 5,4,3,2 then 9..2 over twelve, and 6..2 then 9..2 over
  // thirteen. Letters count as their code minus '0', so 'A' is 17.
  int sum = 0, weight = firstWeight;
  for (char c : body) {
    sum += (c - '0') * weight;
    weight = weight == 2 ? maxWeight : weight - 1;
  }
  // CPF digit: sum × 10 mod 11, with a result of 10 turned into 0 by the last mod.
  if (cpf) return sum * 10 % 11 % 10;
  // CNPJ digit: a remainder of 0 or 1 gives 0, any other gives 11 minus it, so remainder 5 gives
  // 6.
  int r = sum % 11;
  return r < 2 ? 0 : 11 - r;
}

// Everything read from the body, ready to store.
struct Contact {
  // Every text rule keyed by its member name; dumped whole as the ?1 parameter of the insert and
  // the update.
  json texts = json::object();
  std::string key;  // documentKey of documento
  // Credit limit in cents, 0 when not sent.
  std::int64_t limite = 0;
  bool ilimitado = false;
  std::optional<std::int64_t> vendedor;
  bool ativo = true;
};

// Checks the whole body without touching the database, so criar and alterar refuse bad input with
// 422 before runWrite starts. Texts are read first and then adjusted in place: tipo_pessoa
// defaults to FISICA and uf is stored upper-case.
Contact readContact(const json& body) {
  Contact c;
  for (const TextRule& rule : kTexts)
    c.texts[rule.member] = text(body, {.member = rule.member, .name = rule.name, .limit = rule.limit});
  json& t = c.texts;
  if (t["nome"] == "") throw Refusal(422, "Informe o nome / razão social para salvar.");
  std::string tipo = t["tipo_pessoa"];
  if (tipo.empty()) t["tipo_pessoa"] = tipo = "FISICA";
  if (tipo != "FISICA" && tipo != "JURIDICA")
    throw Refusal(422, "O campo Tipo de pessoa aceita FISICA ou JURIDICA.");
  std::string documento = t["documento"];
  // An empty document is allowed and leaves key empty, which later skips the duplicate check.
  if (!documento.empty()) {
    if (documento.find_first_not_of(kDocumentChars) != std::string::npos)
      throw Refusal(422, "O CPF / CNPJ aceita apenas números, letras do CNPJ e os sinais . - /.");
    c.key = documentKey(documento);
    // Punctuation and spaces are dropped first, so a CPF typed with dots and dash still keys to 11
    // characters. A 14-character key is judged as a CNPJ.
    if (c.key.size() != 11 && c.key.size() != 14)
      throw Refusal(422, "Informe o CPF com 11 dígitos ou o CNPJ com 14 caracteres.");
    // An 11-character key holding a letter fails here and is refused as an invalid CPF.
    if (!validCpfOrCnpj(documento))
      throw Refusal(422, c.key.size() == 11 ? "CPF inválido: confira os dígitos." : "CNPJ inválido: confira os dígitos.");
  }
  std::string uf = t["uf"];
  std::transform(uf.begin(), uf.end(), uf.begin(), [](unsigned char ch) { return std::toupper(ch); });
  // The refusal quotes uf as typed, before upper-casing.
  if (!uf.empty() && std::find(kStates.begin(), kStates.end(), uf) == kStates.end())
    throw Refusal(422, "UF inválida: " + std::string(t["uf"]) + ".");
  t["uf"] = uf;
  if (!onlyDigits(std::string(t["codigo_municipio"])))
    throw Refusal(422, "O Código IBGE do município aceita apenas dígitos.");
  if (std::string terms = t["condicao_pagamento"];
      std::find(kPaymentTerms.begin(), kPaymentTerms.end(), terms) == kPaymentTerms.end())
    throw Refusal(422, "Condição de pagamento padrão inválida: " + terms + ".");
  // An absent limit is 0, unlimited credit defaults to off, and the seller may be absent.
  c.limite = optionalCents(body, "limite_credito", "Limite de crédito inválido: informe um valor de zero para cima com até duas casas decimais.")
                 .value_or(0);
  c.ilimitado = flag(body, "credito_ilimitado", "Crédito ilimitado").value_or(false);
  c.vendedor = optionalId(body, "vendedor_id", "Vendedor vinculado inválido.");
  // A record without the field counts as active.
  c.ativo = flag(body, "ativo", "Ativo").value_or(true);
  return c;
}

// Refusals that need the company's records: the seller and the document's uniqueness.
void checkAgainstRecords(Connection& db, const KindInfo& k, const Contact& c, std::int64_t self) {
  if (c.vendedor && !exists(db, "SELECT 1 FROM vendedores WHERE id = ?", {*c.vendedor}))
    throw Refusal(422, "Vendedor vinculado não encontrado.");
  if (c.key.empty()) return;
  std::optional<std::string> other;
  // ORDER BY id LIMIT 1 names the oldest holder of the document in the refusal.
  exec(db, std::string("SELECT nome FROM ") + k.table + " WHERE documento_digitos = ? AND id <> ? ORDER BY id LIMIT 1",
       {c.key, self}, [&](const Row& r) { other = r.text(0); });
  if (other)
    throw Refusal(409, "O CPF/CNPJ " + c.texts["documento"].get<std::string>() + " já está cadastrado para o " +
                           k.singular + " \"" + *other + "\".");
}

// Matches writeValues position by position: the kTexts members, then the five set columns bound to
// ?2 to ?6.
std::string writeColumns() {
  std::string out;
  for (const TextRule& rule : kTexts) out += std::string(rule.member) + ", ";
  return out + "documento_digitos, limite_credito_centavos, credito_ilimitado, vendedor_id, ativo";
}

std::string writeValues() {
  std::string out;
  // Every text comes from the one JSON parameter ?1, so nineteen columns need a single binding.
  // json_extract gives NULL for a missing member, which readContact avoids by filling every
  // member.
  for (const TextRule& rule : kTexts) out += std::string("json_extract(?1, '$.") + rule.member + "'), ";
  return out + "?2, ?3, ?4, ?5, ?6";
}

// The body is read and checked outside the write, so only the checks against records and the
// insert run inside runWrite. The answer is 201 with the new id.
Reply criar(Call& call, ContactKind kind) {
  const KindInfo& k = info(kind);
  json body = bodyOf(call.request);
  Contact c = readContact(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    checkAgainstRecords(db, k, c, 0);
    // INSERT ... SELECT with no FROM yields exactly one row. ?7 is the creation time from
    // isoSaoPaulo, which alterar never rewrites.
    exec(db,
         std::string("INSERT INTO ") + k.table + " (" + writeColumns() + ", criado_em) SELECT " + writeValues() + ", ?7",
         {c.texts.dump(), c.key, c.limite, c.ilimitado, c.vendedor ? SqlValue(*c.vendedor) : SqlValue(nullptr), c.ativo,
          isoSaoPaulo(call.service.now())});
    return jsonReply(201, {{"id", lastInsertId(db)}});
  });
}

// The contact's existence is checked inside the write, together with the update, and a missing one
// is 404.
Reply alterar(Call& call, ContactKind kind) {
  const KindInfo& k = info(kind);
  std::int64_t id = pathId(call, k.notFound);
  json body = bodyOf(call.request);
  Contact c = readContact(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    if (!exists(db, std::string("SELECT 1 FROM ") + k.table + " WHERE id = ?", {id})) throw Refusal(404, k.notFound);
    checkAgainstRecords(db, k, c, id);
    std::string sets;
    // Built from kTexts the same way as writeValues, so every text column is rewritten from ?1.
    for (const TextRule& rule : kTexts) sets += std::string(rule.member) + " = json_extract(?1, '$." + rule.member + "'), ";
    exec(db,
         std::string("UPDATE ") + k.table + " SET " + sets +
             "documento_digitos = ?2, limite_credito_centavos = ?3, credito_ilimitado = ?4, vendedor_id = ?5, "
             "ativo = ?6 WHERE id = ?7",
         {c.texts.dump(), c.key, c.limite, c.ilimitado, c.vendedor ? SqlValue(*c.vendedor) : SqlValue(nullptr), c.ativo, id});
    return jsonReply(200, {{"id", id}});
  });
}

// What keeps a contact from being deleted: records of other areas that name it. An area that
// records accounts, purchases or orders of a contact adds its table here; a table the company
// does not have yet is skipped.
struct Referrer {
  ContactKind kind;
  const char* table;
  const char* column;
  const char* detail;
};
// Checked in this order. A table absent from the database is skipped, and the first referrer that
// names the contact decides the refusal text.
constexpr Referrer kReferrers[] = {
    {ContactKind::Cliente, "vendas", "cliente_id",
     "Este cliente tem vendas registradas e não pode ser excluído. Desmarque \"Ativo\" para inativá-lo."},
    {ContactKind::Cliente, "creditos_troca", "cliente_id",
     "Este cliente tem créditos de troca e não pode ser excluído. Desmarque \"Ativo\" para inativá-lo."},
    {ContactKind::Fornecedor, "produtos", "fornecedor_principal_id",
     "Este fornecedor é o fornecedor principal de produtos e não pode ser excluído. Desmarque \"Ativo\" para "
     "inativá-lo."},
    {ContactKind::Cliente, "financeiro_contas", "cliente_id",
     "Este cliente tem contas a receber registradas e não pode ser excluído. Desmarque \"Ativo\" para inativá-lo."},
    {ContactKind::Fornecedor, "financeiro_contas", "fornecedor_id",
     "Este fornecedor tem contas a pagar registradas e não pode ser excluído. Desmarque \"Ativo\" para inativá-lo."},
    {ContactKind::Cliente, "financeiro_recorrencias", "cliente_id",
     "Este cliente tem contas recorrentes cadastradas e não pode ser excluído. Desmarque \"Ativo\" para inativá-lo."},
    {ContactKind::Fornecedor, "financeiro_recorrencias", "fornecedor_id",
     "Este fornecedor tem contas recorrentes cadastradas e não pode ser excluído. Desmarque \"Ativo\" para "
     "inativá-lo."},
    {ContactKind::Cliente, "pedidos_venda", "cliente_id",
     "Este cliente tem pedidos de venda registrados e não pode ser excluído. Desmarque \"Ativo\" para inativá-lo."},
};

Reply excluir(Call& call, ContactKind kind) {
  const KindInfo& k = info(kind);
  std::int64_t id = pathId(call, k.notFound);
  // A delete may come with no body; it is then treated as an empty object.
  json body = call.request.body.empty() ? json::object() : bodyOf(call.request);
  return runWrite(call, body, "chave", [&](Connection& db) {
    if (!exists(db, std::string("SELECT 1 FROM ") + k.table + " WHERE id = ?", {id})) throw Refusal(404, k.notFound);
    for (const Referrer& r : kReferrers) {
      // sqlite_master lists the company database's tables, so a referrer counts only once its
      // table exists.
      if (r.kind != kind ||
          !exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(r.table)}))
        continue;
      if (exists(db, std::string("SELECT 1 FROM ") + r.table + " WHERE " + r.column + " = ? LIMIT 1", {id}))
        throw Refusal(409, r.detail);
    }
    // Reached only when no referrer of this kind names the contact.
    exec(db, std::string("DELETE FROM ") + k.table + " WHERE id = ?", {id});
    return jsonReply(200, {{"id", id}, {"excluido", true}});
  });
}

// Only "true" shows inactive records. Absent, empty or "false" hides them, and anything else is
// 422.
bool truthFilter(const Call& call) {
  std::string inativos = trimmed(queryParam(call.request, "mostrar_inativos").value_or(""));
  if (!inativos.empty() && inativos != "true" && inativos != "false")
    throw Refusal(422, "O filtro mostrar_inativos aceita true ou false.");
  return inativos == "true";
}

// Initials of a folded name, with and without the joining words (da, de, do, das, dos, e).
std::pair<std::string, std::string> initialsOf(const std::string& folded) {
  static const std::array<std::string_view, 6> joining = {"da", "de", "do", "das", "dos", "e"};
  std::string all, main;
  std::size_t i = 0;
  while (i < folded.size()) {
    while (i < folded.size() && folded[i] == ' ') ++i;
    std::size_t end = folded.find(' ', i);
    if (end == std::string::npos) end = folded.size();
    if (end > i) {
      std::string_view word(folded.data() + i, end - i);
      all += word[0];
      if (std::find(joining.begin(), joining.end(), word) == joining.end()) main += word[0];
    }
    i = end;
  }
  return {all, main};
}

// GET /<kind>-v28?mostrar_inativos=&busca=: the records by name. The search matches the name,
// its initials, or — when it is a number — the document and the telephones, digits only.
Reply listar(Call& call, ContactKind kind) {
  const KindInfo& k = info(kind);
  const User& user = call.session->user;
  // Full access is the kind's view permission. Otherwise only the supplier list, and only for
  // someone who may view products, is answered with names; anyone else gets 403.
  bool full = allowed(user, k.ver);
  // The product form lists suppliers by name: whoever sees the catalogue sees those names, and
  // no more of the record.
  if (!full && !(kind == ContactKind::Fornecedor && allowed(user, "produtos_ver"))) throw Refusal(403, kForbidden);
  bool inativos = truthFilter(call);
  std::string folded = searchOfQuery(call);
  // A search made only of digits and phone or document signs is also tried as a number, so "(11)
  // 9876-5" gives "1198765". Any other search gets no number match.
  std::string number = folded.find_first_not_of("0123456789.-/() +") == std::string::npos ? digitsOf(folded) : "";
  // The search without spaces is compared with the start of the initials, so "m s" and "ms" both
  // find "maria da silva".
  std::string compact = folded;
  compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
  CompanyDatabase db(call);
  // Columns 0 to 6 are set, and kTexts follow from column 7 in their order. ?1 is the inactive
  // filter.
  std::string sql = "SELECT c.id, c.ativo, c.limite_credito_centavos, c.credito_ilimitado, c.vendedor_id, "
                    "COALESCE(v.nome, ''), c.documento_digitos";
  for (const TextRule& rule : kTexts) sql += std::string(", c.") + rule.member;
  sql += std::string(" FROM ") + k.table + " c LEFT JOIN vendedores v ON v.id = c.vendedor_id WHERE (?1 = 1 OR c.ativo = 1) "
         "ORDER BY c.nome COLLATE NOCASE, c.id";
  json list = json::array();
  // The search runs in C++ over every row left by the SQL filter on ativo.
  exec(*db, sql, {inativos}, [&](const Row& r) {
    constexpr int kFirst = 7;
    std::string nome = r.text(kFirst);
    if (!folded.empty()) {
      std::string name = searchFold(nome);
      bool hit = name.find(folded) != std::string::npos;
      // Initials are tried only for two or more characters, and the search must be a prefix of one
      // of the two forms.
      if (!hit && compact.size() >= 2) {
        auto [all, main] = initialsOf(name);
        hit = all.rfind(compact, 0) == 0 || main.rfind(compact, 0) == 0;
      }
      if (!hit && !number.empty()) {
        // Column 6 is documento_digitos. The telephones are compared by their digits only.
        hit = r.text(6).find(number) != std::string::npos;
        for (int phone : {4, 5, 6})  // telefone, telefone2, celular in kTexts
          hit = hit || digitsOf(r.text(kFirst + phone)).find(number) != std::string::npos;
      }
      if (!hit) return;
    }
    if (!full) {
      // Names-only answer for those who came in through produtos_ver.
      list.push_back({{"id", r.integer(0)}, {"nome", nome}, {"ativo", r.integer(1) != 0}});
      return;
    }
    json c = {{"id", r.integer(0)}};
    int column = kFirst;
    for (const TextRule& rule : kTexts) c[rule.member] = r.text(column++);
    // The limit goes out in reais; vendedor_id is null and the seller's name empty when no seller
    // is linked.
    c["limite_credito"] = reais(r.integer(2));
    c["credito_ilimitado"] = r.integer(3) != 0;
    c["vendedor_id"] = r.isNull(4) ? json(nullptr) : json(r.integer(4));
    c["vendedor"] = r.text(5);
    c["ativo"] = r.integer(1) != 0;
    list.push_back(std::move(c));
  });
  return jsonReply(200, list);
}

void requireContact(Connection& db, const KindInfo& k, std::int64_t id) {
  if (!exists(db, std::string("SELECT 1 FROM ") + k.table + " WHERE id = ?", {id})) throw Refusal(404, k.notFound);
}

// GET /clientes-v28/:id/vendas: the customer's sales in the units the user works in, newest first.
Reply vendas(Call& call) {
  const KindInfo& k = info(ContactKind::Cliente);
  std::int64_t id = pathId(call, k.notFound);
  CompanyDatabase db(call);
  requireContact(*db, k, id);
  const User& user = call.session->user;
  json list = json::array();
  exec(*db,
       "SELECT v.id, v.vendido_em, v.total_centavos, v.forma_pagamento, v.status, v.unidade_id, u.nome "
       "FROM vendas v JOIN unidades u ON u.id = v.unidade_id WHERE v.cliente_id = ? ORDER BY v.vendido_em DESC, v.id DESC",
       {id}, [&](const Row& r) {
         // The route's permission covers the customer. Each sale is also checked against the
         // user's units, so sales of other units are read and then dropped here.
         if (!mayUseUnit(user, r.integer(5))) return;
         list.push_back({{"id", r.integer(0)}, {"vendido_em", r.text(1)}, {"total", reais(r.integer(2))},
                         {"forma_pagamento", r.text(3)}, {"status", r.text(4)}, {"unidade", r.text(6)}});
       });
  return jsonReply(200, list);
}

// GET /fornecedores-v28/:id/compras: purchases are recorded by the purchasing area, which the
// service does not have yet; a known supplier has none.
Reply compras(Call& call) {
  const KindInfo& k = info(ContactKind::Fornecedor);
  std::int64_t id = pathId(call, k.notFound);
  CompanyDatabase db(call);
  requireContact(*db, k, id);
  // After the 404 check, a known supplier always gets an empty list.
  return jsonReply(200, json::array());
}

// GET /<kind>-v28/:id/extrato?data_ini=&data_fim=: the contact's accounts payable and
// receivable due in the period, in the units the user works in, and what is open, overdue and
// settled (financeiro.cpp).
Reply extrato(Call& call, ContactKind kind) {
  const KindInfo& k = info(kind);
  std::int64_t id = pathId(call, k.notFound);
  // Both dates are optional, and each must be an ISO date when given. The format has a fixed
  // width, so comparing the strings compares the days.
  std::string ini = trimmed(queryParam(call.request, "data_ini").value_or(""));
  std::string fim = trimmed(queryParam(call.request, "data_fim").value_or(""));
  for (const std::string* d : {&ini, &fim})
    if (!d->empty() && !isIsoDate(*d)) throw Refusal(422, "Data inválida: " + *d + ". Use o formato AAAA-MM-DD.");
  if (!ini.empty() && !fim.empty() && ini > fim)
    throw Refusal(422, "A data inicial não pode ser posterior à data final.");
  CompanyDatabase db(call);
  requireContact(*db, k, id);
  // The unit filter and the open, overdue and settled split come from contactStatement, which is
  // given today's date from todaySaoPaulo.
  return jsonReply(200, contactStatement(*db, call.session->user, kind, id, ini, fim, todaySaoPaulo(call.service)));
}

// The register's columns, added to the tables the counter and the product form started.
constexpr const char* kAddedColumns[] = {
    "tipo_pessoa TEXT NOT NULL DEFAULT 'FISICA'", "rg_ie TEXT NOT NULL DEFAULT ''",
    "telefone2 TEXT NOT NULL DEFAULT ''", "celular TEXT NOT NULL DEFAULT ''", "cep TEXT NOT NULL DEFAULT ''",
    "logradouro TEXT NOT NULL DEFAULT ''", "numero TEXT NOT NULL DEFAULT ''", "complemento TEXT NOT NULL DEFAULT ''",
    "bairro TEXT NOT NULL DEFAULT ''", "cidade TEXT NOT NULL DEFAULT ''", "uf TEXT NOT NULL DEFAULT ''",
    "codigo_municipio TEXT NOT NULL DEFAULT ''", "limite_credito_centavos INTEGER NOT NULL DEFAULT 0",
    "credito_ilimitado INTEGER NOT NULL DEFAULT 0", "condicao_pagamento TEXT NOT NULL DEFAULT ''",
    "categoria_financeira TEXT NOT NULL DEFAULT ''", "vendedor_id INTEGER REFERENCES vendedores (id)",
    "observacao TEXT NOT NULL DEFAULT ''", "documento_digitos TEXT NOT NULL DEFAULT ''",
    "criado_em TEXT NOT NULL DEFAULT ''",
};

// SQL of a register migration. Suppliers also get documento, telefone and email, which the
// customer table has from its first step. Then come the register columns, a backfill of
// documento_digitos, and an index on it.
std::string buildRegisterMigration(const std::string& table, bool withContactBasics) {
  std::string sql;
  std::vector<std::string> columns;
  if (withContactBasics)
    columns = {"documento TEXT NOT NULL DEFAULT ''", "telefone TEXT NOT NULL DEFAULT ''", "email TEXT NOT NULL DEFAULT ''"};
  columns.insert(columns.end(), std::begin(kAddedColumns), std::end(kAddedColumns));
  for (const std::string& c : columns) sql += "ALTER TABLE " + table + " ADD COLUMN " + c + ";\n";
  // Duplicates are found by the document's letters and digits; older rows are keyed the same way.
  sql += "UPDATE " + table +
         " SET documento_digitos = upper(replace(replace(replace(replace(documento, '.', ''), '-', ''), '/', ''), ' ', ''));\n";
  // The partial index leaves out rows with no document, which the duplicate check never looks up.
  sql += "CREATE INDEX " + table + "_documento ON " + table + " (documento_digitos) WHERE documento_digitos <> '';\n";
  return sql;
}

}  // namespace

// The counter's list: active records only, five fields, ordered by name without case and then by
// id.
Reply lightContactList(Call& call, ContactKind kind) {
  CompanyDatabase db(call);
  json list = json::array();
  exec(*db,
       std::string("SELECT id, nome, documento, telefone, email FROM ") + info(kind).table +
           " WHERE ativo = 1 ORDER BY nome COLLATE NOCASE, id",
       {}, [&](const Row& r) {
         list.push_back({{"id", r.integer(0)}, {"nome", r.text(1)}, {"documento", r.text(2)},
                         {"telefone", r.text(3)}, {"email", r.text(4)}});
       });
  return jsonReply(200, list);
}

std::string_view registerMigration(ContactKind kind) {
  // Migrations hold their text for the program's life.
  static const std::string clientes = buildRegisterMigration("clientes", false);
  static const std::string fornecedores = buildRegisterMigration("fornecedores", true);
  return kind == ContactKind::Cliente ? clientes : fornecedores;
}

// Keeps letters and digits, upper-cased, and drops the rest, so "ab.c-1" gives "ABC1". The same
// key is stored in documento_digitos and checked by validCpfOrCnpj.
std::string documentKey(std::string_view typed) {
  std::string out;
  for (char c : typed)
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool validCpfOrCnpj(std::string_view typed) {
  // A character outside kDocumentChars fails at once. A key of neither 11 nor 14 characters fails
  // at the end.
  if (typed.find_first_not_of(kDocumentChars) != std::string_view::npos)
    return false;
  std::string key = documentKey(typed);
  // A number of one repeated digit passes the arithmetic but is no one's.
  if (key.empty() || key.find_first_not_of(key[0]) == std::string::npos) return false;
  if (key.size() == 11) {
    // A CPF must be all digits. Its two check digits are computed over the first nine and then the
    // first ten.
    if (!onlyDigits(key)) return false;
    return checkDigit(std::string_view(key).substr(0, 9), 10, 10, true) == key[9] - '0' &&
           checkDigit(std::string_view(key).substr(0, 10), 11, 11, true) == key[10] - '0';
  }
  if (key.size() == 14) {
    // A CNPJ may have letters in its first twelve characters, but both check digits must be
    // digits.
    if (!onlyDigits(key.substr(12))) return false;
    return checkDigit(std::string_view(key).substr(0, 12), 5, 9, false) == key[12] - '0' &&
           checkDigit(std::string_view(key).substr(0, 13), 6, 9, false) == key[13] - '0';
  }
  return false;
}

void addContactRoutes(Routes& r, ContactKind kind) {
  const KindInfo& k = info(kind);
  // Paths are /<table>-v28, with /:id for change and delete and /:id/extrato for the statement,
  // plus sales for customers or purchases for suppliers.
  std::string base = std::string("/") + k.table + "-v28";
  // The list checks its own permission: the supplier list also serves the product form.
  // Suppliers' names also serve the product form (listar answers those with the names only).
  std::string ver = kind == ContactKind::Fornecedor ? k.ver + std::string("|produtos_ver") : std::string(k.ver);
  addRoute(r, "GET", base, Access::Session, ver, [kind](Call& c) { return listar(c, kind); });
  addRoute(r, "POST", base, Access::Session, k.cadastrar, [kind](Call& c) { return criar(c, kind); });
  addRoute(r, "PUT", base + "/:id", Access::Session, k.editar, [kind](Call& c) { return alterar(c, kind); });
  addRoute(r, "DELETE", base + "/:id", Access::Session, k.excluir, [kind](Call& c) { return excluir(c, kind); });
  addRoute(r, "GET", base + "/:id/extrato", Access::Session, k.ver, [kind](Call& c) { return extrato(c, kind); });
  if (kind == ContactKind::Cliente)
    addRoute(r, "GET", base + "/:id/vendas", Access::Session, k.ver, vendas);
  else
    addRoute(r, "GET", base + "/:id/compras", Access::Session, k.ver, compras);
}

}  // namespace lumora::cloud
