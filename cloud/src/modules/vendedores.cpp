// Sellers: the register (list, create, edit) and the commission report. The counter, the orders
// and the customer form read the same list to offer a seller choice. Percentages are kept in
// hundredths of a percent and money in whole cents, so a commission is one rounding of exact
// integers.
#include <algorithm>

#include "calendar.hpp"
#include "modules.hpp"
#include "modules/valores.hpp"
#include "request.hpp"
#include "service.hpp"

namespace lumora::cloud {

namespace {

constexpr std::string_view kSellerNotFound = "Vendedor não encontrado.";
constexpr std::string_view kSellerReaders[] = {"clientes_ver", "clientes_cadastrar", "clientes_editar", "pdv_vender",
                                               "vendas_ver"};
// 100 % in hundredths.
constexpr std::int64_t kMaxPercent = 10'000;

// The seller's text fields: member, name in messages, limit in characters.
struct TextRule {
  std::string_view member;
  std::string_view name;
  std::size_t limit;
};
constexpr TextRule kTexts[] = {
    {"codigo_interno", "Código interno", 60}, {"nome", "Nome", 200},
    {"documento", "CPF / CNPJ", 20},         {"rg_ie", "RG / IE", 30},
    {"telefone", "Telefone", 40},            {"celular", "Celular / WhatsApp", 40},
    {"email", "E-mail", 200},                {"cep", "CEP", 10},
    {"logradouro", "Logradouro", 200},       {"numero", "Número", 20},
    {"complemento", "Complemento", 100},     {"bairro", "Bairro", 100},
    {"cidade", "Cidade", 100},               {"uf", "UF", 2},
    {"lista_preco", "Lista de preço padrão", 100}, {"observacao", "Observações", 4000},
};

// Percentages: member, stored column.
struct PercentRule {
  std::string_view member;
  std::string_view column;
  std::string_view why;
};
constexpr PercentRule kPercents[] = {
    {"comissao_pct", "comissao_centesimos",
     "Comissão padrão inválida: informe um percentual de 0 a 100 com até duas casas decimais."},
    {"comissao_max_pct", "comissao_max_centesimos",
     "Comissão máxima inválida: informe um percentual de 0 a 100 com até duas casas decimais."},
    {"desconto_max_pct", "desconto_max_centesimos",
     "Desconto máximo inválido: informe um percentual de 0 a 100 com até duas casas decimais."},
};

struct MoneyRule {
  std::string_view member;
  std::string_view column;
  std::string_view why;
};
constexpr MoneyRule kMoney[] = {
    {"limite_venda_prazo", "limite_prazo_centavos", "Limite de venda a prazo inválido."},
    {"meta_mensal", "meta_mensal_centavos", "Meta mensal inválida."},
};

struct Seller {
  std::vector<std::string> texts;       // in the order of kTexts
  std::vector<std::int64_t> percents;   // kPercents
  std::vector<std::int64_t> money;      // kMoney
  std::string tipoPessoa = "FISICA";
  std::optional<std::int64_t> unidadeId;
  bool permitePrazo = true;
  bool ativo = true;
};

std::string upperAscii(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

Seller readSeller(const json& body) {
  Seller s;
  for (const TextRule& rule : kTexts) {
    std::string value = text(body, {.member = rule.member, .name = rule.name, .limit = rule.limit});
    s.texts.push_back(rule.member == "uf" ? upperAscii(std::move(value)) : std::move(value));
  }
  if (s.texts[1].empty()) throw Refusal(422, "Informe o nome do vendedor.");
  for (const PercentRule& rule : kPercents) {
    auto found = body.find(rule.member);
    std::int64_t v = 0;
    if (found != body.end() && !found->is_null()) {
      auto parsed = centsOf(*found);
      if (!parsed || *parsed < 0 || *parsed > kMaxPercent) throw Refusal(422, rule.why);
      v = *parsed;
    }
    s.percents.push_back(v);
  }
  if (s.percents[1] > 0 && s.percents[0] > s.percents[1])
    throw Refusal(422, "A comissão padrão não pode ser maior que a comissão máxima.");
  for (const MoneyRule& rule : kMoney) s.money.push_back(optionalCents(body, rule.member, rule.why).value_or(0));
  std::string tipo = upperAscii(text(body, {.member = "tipo_pessoa", .name = "Tipo de pessoa", .limit = 10}));
  if (!tipo.empty()) {
    if (tipo != "FISICA" && tipo != "JURIDICA") throw Refusal(422, "Tipo de pessoa inválido: use FISICA ou JURIDICA.");
    s.tipoPessoa = tipo;
  }
  s.unidadeId = optionalId(body, "unidade_id", "Unidade inválida.");
  s.permitePrazo = flag(body, "permite_venda_prazo", "Pode realizar venda a prazo").value_or(true);
  s.ativo = flag(body, "ativo", "Vendedor ativo").value_or(true);
  return s;
}

// A save's statement parts: the texts travel as one JSON object in ?1 (read back member by
// member), the other values in ?2 to ?10, in the order of these columns.
constexpr std::string_view kValueColumns[] = {"comissao_centesimos", "comissao_max_centesimos",
                                              "desconto_max_centesimos", "limite_prazo_centavos",
                                              "meta_mensal_centavos", "tipo_pessoa", "unidade_id",
                                              "permite_venda_prazo", "ativo"};

std::vector<std::pair<std::string, std::string>> columnValues() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const TextRule& rule : kTexts)
    out.emplace_back(std::string(rule.member), "json_extract(?1, '$." + std::string(rule.member) + "')");
  int n = 2;
  for (auto column : kValueColumns) out.emplace_back(std::string(column), "?" + std::to_string(n++));
  return out;
}

std::string textsJson(const Seller& s) {
  json texts = json::object();
  for (std::size_t i = 0; i < std::size(kTexts); ++i) texts[std::string(kTexts[i].member)] = s.texts[i];
  return texts.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs sql with the seller's values bound as columnValues() names them, and the id, when
// given, as ?11.
void writeSeller(Connection& db, const std::string& sql, const Seller& s, std::optional<std::int64_t> id) {
  std::string texts = textsJson(s);
  if (id)
    exec(db, sql, {texts, s.percents[0], s.percents[1], s.percents[2], s.money[0], s.money[1], s.tipoPessoa,
                   s.unidadeId, s.permitePrazo, s.ativo, *id});
  else
    exec(db, sql, {texts, s.percents[0], s.percents[1], s.percents[2], s.money[0], s.money[1], s.tipoPessoa,
                   s.unidadeId, s.permitePrazo, s.ativo});
}

void checkUnit(const Call& call, Connection& db, const Seller& s) {
  if (s.unidadeId) {
    usableUnit(call, db, *s.unidadeId);
  } else if (!isAdmin(call.session->user) && !call.session->user.todasUnidades) {
    // A seller of every unit is the business of someone who works in every unit.
    throw Refusal(403, "Somente quem atende todas as unidades cadastra vendedor para todas as unidades.");
  }
}

// A seller stored for another unit is not this user's to change unless they work there.
void checkStored(const Call& call, Connection& db, std::int64_t id) {
  std::optional<std::int64_t> unit;
  bool found = false;
  exec(db, "SELECT unidade_id FROM vendedores WHERE id = ?", {id}, [&](const Row& r) {
    found = true;
    if (!r.isNull(0)) unit = r.integer(0);
  });
  if (!found) throw Refusal(404, kSellerNotFound);
  if (unit && !mayUseUnit(call.session->user, *unit)) throw Refusal(404, kSellerNotFound);
  if (!unit && !isAdmin(call.session->user) && !call.session->user.todasUnidades)
    throw Refusal(403, "Somente quem atende todas as unidades altera vendedor de todas as unidades.");
}

// GET /vendedores?unidade_id=U: the sellers of the unit and those who serve every unit, inactive
// ones too (the register shows them; choice lists keep the active ones), for users of a screen
// that offers a seller. Who may not open the register gets what a choice needs, never the
// seller's documents and contacts.
Reply vendedores(Call& call) {
  // The screens that offer a seller: the register, the customer form, the counter, the orders.
  const User& user = call.session->user;
  if (!std::ranges::any_of(kSellerReaders, [&](std::string_view code) { return allowed(user, code); }))
    throw Refusal(403, kForbidden);
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  bool full = allowed(call.session->user, "clientes_ver");
  json list = json::array();
  exec(*db,
       "SELECT v.id, v.nome, v.unidade_id, v.ativo, COALESCE(u.nome, ''), v.codigo_interno, v.tipo_pessoa, "
       "v.documento, v.rg_ie, v.telefone, v.celular, v.email, v.cep, v.logradouro, v.numero, v.complemento, "
       "v.bairro, v.cidade, v.uf, v.comissao_centesimos, v.comissao_max_centesimos, v.desconto_max_centesimos, "
       "v.limite_prazo_centavos, v.meta_mensal_centavos, v.lista_preco, v.permite_venda_prazo, v.observacao "
       "FROM vendedores v LEFT JOIN unidades u ON u.id = v.unidade_id "
       "WHERE v.unidade_id IS NULL OR v.unidade_id = ? ORDER BY v.nome COLLATE NOCASE, v.id",
       {unit}, [&](const Row& r) {
         json row = {{"id", r.integer(0)},
                     {"nome", r.text(1)},
                     {"unidade_id", r.isNull(2) ? json(nullptr) : json(r.integer(2))},
                     {"ativo", r.integer(3) != 0}};
         if (full) {
           row["unidade_nome"] = r.text(4);
           static constexpr const char* texts[] = {"codigo_interno", "tipo_pessoa", "documento", "rg_ie",
                                                   "telefone", "celular", "email", "cep", "logradouro",
                                                   "numero", "complemento", "bairro", "cidade", "uf"};
           int col = 5;
           for (const char* name : texts) row[name] = r.text(col++);
           row["comissao_pct"] = reais(r.integer(19));
           row["comissao_max_pct"] = reais(r.integer(20));
           row["desconto_max_pct"] = reais(r.integer(21));
           row["limite_venda_prazo"] = reais(r.integer(22));
           row["meta_mensal"] = reais(r.integer(23));
           row["lista_preco"] = r.text(24);
           row["permite_venda_prazo"] = r.integer(25) != 0;
           row["observacao"] = r.text(26);
         }
         list.push_back(std::move(row));
       });
  return jsonReply(200, list);
}

Reply criar(Call& call) {
  json body = bodyOf(call.request);
  Seller s = readSeller(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    checkUnit(call, db, s);
    std::string cols, values;
    for (const auto& [column, value] : columnValues()) {
      cols += (cols.empty() ? "" : ", ") + column;
      values += (values.empty() ? "" : ", ") + value;
    }
    writeSeller(db, "INSERT INTO vendedores (" + cols + ") SELECT " + values, s, std::nullopt);
    return jsonReply(201, {{"id", lastInsertId(db)}});
  });
}

Reply alterar(Call& call) {
  std::int64_t id = pathId(call, kSellerNotFound);
  json body = bodyOf(call.request);
  Seller s = readSeller(body);
  return runWrite(call, body, "chave", [&](Connection& db) {
    checkStored(call, db, id);
    checkUnit(call, db, s);
    std::string sets;
    for (const auto& [column, value] : columnValues()) sets += (sets.empty() ? "" : ", ") + column + " = " + value;
    writeSeller(db, "UPDATE vendedores SET " + sets + " WHERE id = ?11", s, id);
    return jsonReply(200, {{"id", id}});
  });
}

std::string dateOfQuery(const Call& call, std::string_view name, std::string_view label) {
  std::string value = trimmed(queryParam(call.request, name).value_or(""));
  if (!value.empty() && !isIsoDate(value))
    throw Refusal(422, "Data " + std::string(label) + " inválida: use AAAA-MM-DD.");
  return value;
}

// GET /vendedores/comissoes?unidade_id&base=VENDAS|LUCRO&somente_quitadas=true|false&data_ini&data_fim
// One row per seller with completed sales of the unit in the period, and per active seller of the
// unit without any. Revenue is the sales' totals; profit is revenue less the products' cost; a
// sale counts as settled when nothing it left to receive is still open. The commission is the
// base times the seller's percentage, rounded once to the cent; a loss earns no commission.
Reply comissoes(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  std::string base = upperAscii(trimmed(queryParam(call.request, "base").value_or("VENDAS")));
  if (base.empty()) base = "VENDAS";
  if (base != "VENDAS" && base != "LUCRO") throw Refusal(422, "Base de comissão inválida: use VENDAS ou LUCRO.");
  std::string quitadas = trimmed(queryParam(call.request, "somente_quitadas").value_or("false"));
  if (quitadas != "true" && quitadas != "false" && !quitadas.empty())
    throw Refusal(422, "Informe somente_quitadas como true ou false.");
  std::string ini = dateOfQuery(call, "data_ini", "inicial");
  std::string fim = dateOfQuery(call, "data_fim", "final");
  if (!ini.empty() && !fim.empty() && fim < ini)
    throw Refusal(422, "A data final não pode ser anterior à data inicial.");

  // vendido_em is the shop's wall-clock time, so its first ten characters are the shop's day.
  json rows = json::array();
  exec(*db,
       "WITH sales AS ("
       "  SELECT v.id, v.vendedor_id, v.total_centavos,"
       "    (SELECT COALESCE(SUM((i.quantidade_mil * p.custo_centavos + 500) / 1000), 0) "
       "       FROM venda_itens i JOIN produtos p ON p.id = i.produto_id WHERE i.venda_id = v.id) AS custo "
       "  FROM vendas v WHERE v.unidade_id = ?1 AND v.status = 'FINALIZADA' AND v.vendedor_id IS NOT NULL "
       "    AND (?2 = '' OR substr(v.vendido_em, 1, 10) >= ?2) AND (?3 = '' OR substr(v.vendido_em, 1, 10) <= ?3) "
       "    AND (?4 = 0 OR NOT EXISTS (SELECT 1 FROM financeiro_contas c WHERE c.venda_id = v.id AND c.status <> 'PAGO'))"
       "), per AS ("
       "  SELECT vendedor_id, COUNT(*) AS n, SUM(total_centavos) AS fat, SUM(total_centavos - custo) AS lucro "
       "  FROM sales GROUP BY vendedor_id"
       ") "
       "SELECT s.nome, COALESCE(per.n, 0), COALESCE(per.fat, 0), COALESCE(per.lucro, 0), s.comissao_centesimos, s.id "
       "FROM vendedores s LEFT JOIN per ON per.vendedor_id = s.id "
       "WHERE per.vendedor_id IS NOT NULL OR (s.ativo = 1 AND (s.unidade_id IS NULL OR s.unidade_id = ?1)) "
       "ORDER BY s.nome COLLATE NOCASE, s.id",
       {unit, ini, fim, static_cast<std::int64_t>(quitadas == "true")}, [&](const Row& r) {
         std::int64_t fat = r.integer(2), lucro = r.integer(3), pct = r.integer(4);
         std::int64_t valorBase = base == "LUCRO" ? lucro : fat;
         std::int64_t comissao = valorBase > 0 ? roundedDivision(valorBase * pct, 10'000) : 0;
         rows.push_back({{"vendedor_id", r.integer(5)},
                         {"nome", r.text(0)},
                         {"vendas", r.integer(1)},
                         {"faturamento", reais(fat)},
                         {"lucro", reais(lucro)},
                         {"valor_base", reais(valorBase)},
                         {"comissao_pct", reais(pct)},
                         {"comissao", reais(comissao)}});
       });
  return jsonReply(200, rows);
}

}  // namespace

Module vendedoresModule() {
  Module m;
  m.name = "vendedores";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE vendedores (
          id INTEGER PRIMARY KEY,
          nome TEXT NOT NULL,
          unidade_id INTEGER REFERENCES unidades (id),
          ativo INTEGER NOT NULL DEFAULT 1
        );
      )sql"},
      {2, R"sql(
        ALTER TABLE vendedores ADD COLUMN codigo_interno TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN tipo_pessoa TEXT NOT NULL DEFAULT 'FISICA';
        ALTER TABLE vendedores ADD COLUMN documento TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN rg_ie TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN telefone TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN celular TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN email TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN cep TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN logradouro TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN numero TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN complemento TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN bairro TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN cidade TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN uf TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN comissao_centesimos INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE vendedores ADD COLUMN comissao_max_centesimos INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE vendedores ADD COLUMN desconto_max_centesimos INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE vendedores ADD COLUMN limite_prazo_centavos INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE vendedores ADD COLUMN meta_mensal_centavos INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE vendedores ADD COLUMN lista_preco TEXT NOT NULL DEFAULT '';
        ALTER TABLE vendedores ADD COLUMN permite_venda_prazo INTEGER NOT NULL DEFAULT 1;
        ALTER TABLE vendedores ADD COLUMN observacao TEXT NOT NULL DEFAULT '';
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    // The register and every seller choice (counter, orders, customer form) read this list; the
    // handler gives the full record only to those who may see the register.
    addRoute(r, "GET", "/vendedores", Access::Session, "clientes_ver|clientes_cadastrar|clientes_editar|pdv_vender|vendas_ver", vendedores);
    addRoute(r, "POST", "/vendedores", Access::Session, "clientes_cadastrar", criar);
    addRoute(r, "PUT", "/vendedores/:id", Access::Session, "clientes_editar", alterar);
    addRoute(r, "GET", "/vendedores/comissoes", Access::Session, "clientes_ver", comissoes);
  };
  return m;
}

}  // namespace lumora::cloud
