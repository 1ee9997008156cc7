// The catalogue screen's records: the full product list of a unit, creating and editing a
// product or service, switching it between active and inactive, and the category names. The
// point of sale keeps its own light list (catalogo.cpp); both read the same table.
#include <algorithm>
#include <vector>

#include "modules.hpp"
#include "modules/catalogo.hpp"
#include "modules/valores.hpp"
#include "operations.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

constexpr std::string_view kProductNotFound = "Produto não encontrado.";

// How a member is kept: a text, money (or any two-decimal figure) in hundredths, a quantity or
// weight in thousandths, or an optional record id.
enum class Kind { Text, Hundredths, Thousandths, Id };

struct Field {
  const char* member;  // in the record the screen reads and sends
  const char* column;  // in produtos
  Kind kind;
};

// The record the form edits, in the order the form sends it. Creation alone adds `observacao`
// and `ativo`; the stock figure and the supplier's name are computed when listing.
constexpr Field kFields[] = {
    {"tipo_cadastro", "tipo_cadastro", Kind::Text},
    {"codigo", "codigo", Kind::Text},
    {"codigo_barras", "codigo_barras", Kind::Text},
    {"nome", "nome", Kind::Text},
    {"marca", "marca", Kind::Text},
    {"categoria", "categoria", Kind::Text},
    {"unidade", "unidade", Kind::Text},
    {"custo", "custo_centavos", Kind::Hundredths},
    {"preco", "preco_centavos", Kind::Hundredths},
    {"gtin_ean", "gtin_ean", Kind::Text},
    {"condicao", "condicao", Kind::Text},
    {"peso_liquido", "peso_liquido_mil", Kind::Thousandths},
    {"peso_bruto", "peso_bruto_mil", Kind::Thousandths},
    {"largura", "largura_cent", Kind::Hundredths},
    {"altura", "altura_cent", Kind::Hundredths},
    {"profundidade", "profundidade_cent", Kind::Hundredths},
    {"descricao_curta", "descricao_curta", Kind::Text},
    {"imagem_path", "imagem_path", Kind::Text},
    {"estoque_minimo", "estoque_minimo_mil", Kind::Thousandths},
    {"estoque_maximo", "estoque_maximo_mil", Kind::Thousandths},
    {"localizacao", "localizacao", Kind::Text},
    {"fornecedor_principal_id", "fornecedor_principal_id", Kind::Id},
    {"descricao_fornecedor", "descricao_fornecedor", Kind::Text},
    {"codigo_fornecedor", "codigo_fornecedor", Kind::Text},
    {"origem_fiscal", "origem_fiscal", Kind::Text},
    {"ncm", "ncm", Kind::Text},
    {"cest", "cest", Kind::Text},
    {"ind_escala", "ind_escala", Kind::Text},
    {"csosn", "csosn", Kind::Text},
    {"cst_icms", "cst_icms", Kind::Text},
    {"cst_pis", "cst_pis", Kind::Text},
    {"cst_cofins", "cst_cofins", Kind::Text},
    {"cfop_interno", "cfop_interno", Kind::Text},
    {"cfop_interestadual", "cfop_interestadual", Kind::Text},
    {"aliquota_icms", "aliquota_icms_cent", Kind::Hundredths},
    {"aliquota_pis", "aliquota_pis_cent", Kind::Hundredths},
    {"aliquota_cofins", "aliquota_cofins_cent", Kind::Hundredths},
};

// What a text member may hold. An empty `choices` list takes any text; `digits` takes digits only.
struct TextRule {
  const char* member;
  const char* name;
  std::size_t limit;
  std::vector<std::string_view> choices = {};
  bool digits = false;
};

// A photo is a data URL of a few hundred kilobytes once prepared; the limit leaves room for an
// unprepared one without letting a record grow past what a list can carry.
constexpr std::size_t kPhotoLimit = 8'000'000;

const std::vector<TextRule>& textRules() {
  static const std::vector<TextRule> rules = {
      {"tipo_cadastro", "Tipo do cadastro", 10, {"PRODUTO", "SERVICO"}},
      {"codigo", "Código interno / SKU", 60},
      {"codigo_barras", "Código de barras", 60},
      {"nome", "Nome do produto", 200},
      {"marca", "Marca", 100},
      {"categoria", "Categoria", 100},
      {"unidade", "Unidade", 5, {"UN", "CX", "PC", "KG", "G", "L", "ML", "M", "PAR", "KIT"}},
      {"gtin_ean", "GTIN / EAN", 14, {}, true},
      {"condicao", "Condição", 15, {"NOVO", "USADO", "RECONDICIONADO"}},
      {"descricao_curta", "Descrição curta", 2000},
      {"imagem_path", "Imagem", kPhotoLimit},
      {"localizacao", "Localização / Prateleira", 100},
      {"descricao_fornecedor", "Descrição no fornecedor", 200},
      {"codigo_fornecedor", "Código no fornecedor", 60},
      {"origem_fiscal", "Origem da mercadoria", 1, {"0", "1", "2", "3", "4", "5", "6", "7", "8"}},
      {"ncm", "NCM", 8, {}, true},
      {"cest", "CEST", 7, {}, true},
      {"ind_escala", "Produção em escala relevante", 1, {"S", "N"}},
      {"csosn", "CSOSN (Simples Nacional)", 3, {}, true},
      {"cst_icms", "CST ICMS (regime normal)", 2, {}, true},
      {"cst_pis", "CST PIS", 2, {}, true},
      {"cst_cofins", "CST COFINS", 2, {}, true},
      {"cfop_interno", "CFOP dentro do estado", 4, {}, true},
      {"cfop_interestadual", "CFOP interestadual", 4, {}, true},
  };
  return rules;
}

// Names of the numeric members in refusals.
const char* numberName(std::string_view member) {
  static const std::pair<std::string_view, const char*> names[] = {
      {"custo", "Custo"}, {"preco", "Preço de venda"}, {"peso_liquido", "Peso líquido (kg)"},
      {"peso_bruto", "Peso bruto (kg)"}, {"largura", "Largura (cm)"}, {"altura", "Altura (cm)"},
      {"profundidade", "Profundidade (cm)"}, {"estoque_minimo", "Estoque mínimo"},
      {"estoque_maximo", "Estoque máximo"}, {"estoque_inicial", "Estoque inicial"},
      {"aliquota_icms", "Alíquota ICMS (%)"}, {"aliquota_pis", "Alíquota PIS (%)"},
      {"aliquota_cofins", "Alíquota COFINS (%)"}};
  for (const auto& [m, name] : names)
    if (m == member) return name;
  return "";
}

// A number of the form: absent, null or 0 is zero; it is never negative and has at most the
// decimals it is kept with, so nothing typed is rounded away.
std::int64_t amount(const json& body, std::string_view member, Kind kind) {
  auto it = body.find(member);
  if (it == body.end() || it->is_null()) return 0;
  auto value = kind == Kind::Thousandths ? thousandthsOf(*it) : centsOf(*it);
  if (!value || *value < 0 || *value > kMaxCents)
    throw Refusal(422, std::string("O campo ") + numberName(member) + " deve ser um número sem sinal, com até " +
                           (kind == Kind::Thousandths ? "três" : "duas") + " casas decimais.");
  return *value;
}

// The product record as it will be kept: the members of kFields, under their column names.
json readRecord(const json& body) {
  json record = json::object();
  for (const TextRule& rule : textRules()) {
    std::string value = text(body, {.member = rule.member, .name = rule.name, .limit = rule.limit});
    if (!value.empty() && !rule.choices.empty() &&
        std::find(rule.choices.begin(), rule.choices.end(), value) == rule.choices.end())
      throw Refusal(422, std::string("O campo ") + rule.name + " tem um valor inválido: " + value + ".");
    if (rule.digits && value.find_first_not_of("0123456789") != std::string::npos)
      throw Refusal(422, std::string("O campo ") + rule.name + " aceita apenas dígitos.");
    record[rule.member] = value;
  }
  if (record["nome"] == "") throw Refusal(422, "Informe o nome do produto ou serviço para salvar.");
  if (record["tipo_cadastro"] == "") record["tipo_cadastro"] = "PRODUTO";
  if (record["unidade"] == "") record["unidade"] = "UN";
  if (record["condicao"] == "") record["condicao"] = "NOVO";
  for (const Field& f : kFields) {
    if (f.kind == Kind::Hundredths || f.kind == Kind::Thousandths) {
      std::int64_t value = amount(body, f.member, f.kind);
      if (std::string_view(f.member).rfind("aliquota_", 0) == 0 && value > 10000)
        throw Refusal(422, std::string("O campo ") + numberName(f.member) + " aceita no máximo 100%.");
      record[f.member] = value;
    }
  }
  auto supplier = optionalId(body, "fornecedor_principal_id", "Fornecedor principal inválido.");
  record["fornecedor_principal_id"] = supplier ? json(*supplier) : json(nullptr);
  if (record["tipo_cadastro"] == "SERVICO") {
    record["estoque_minimo"] = 0;
    record["estoque_maximo"] = 0;
  }
  if (record["estoque_maximo"] != 0 && record["estoque_minimo"] > record["estoque_maximo"])
    throw Refusal(422, "O estoque mínimo não pode ser maior que o estoque máximo.");
  return record;
}

// Suppliers come with their own screen; until the company has that table no product can name one.
void checkSupplier(Connection& db, const json& record) {
  const json& supplier = record["fornecedor_principal_id"];
  if (supplier.is_null()) return;
  bool table = exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'fornecedores'", {});
  if (!table || !exists(db, "SELECT 1 FROM fornecedores WHERE id = ?", {supplier.get<std::int64_t>()}))
    throw Refusal(422, "Fornecedor principal não encontrado.");
}

// A photo is empty or a data:image/ URL. An older value (a path or address, which no screen can
// show) is taken only as it is already held by a product: the form sends it back untouched unless
// the user removes or replaces the photo, and a copy of a product carries its source's.
void checkPhoto(Connection& db, const json& record) {
  const std::string& photo = record["imagem_path"].get_ref<const std::string&>();
  if (photo.empty() || photo.rfind("data:image/", 0) == 0) return;
  if (!exists(db, "SELECT 1 FROM produtos WHERE imagem_path = ?", {photo}))
    throw Refusal(422, "A foto do produto deve ser uma imagem (data:image/…).");
}

// A code, bar code or GTIN identifies one product: the counter finds products by them. Inactive
// products keep theirs, so reactivating one never makes two alike.
void checkCodesFree(Connection& db, const json& record, std::int64_t self) {
  auto holder = [&](std::string_view sql, const std::string& value) {
    std::string name;
    exec(db, sql, {value, self}, [&](const Row& r) { name = r.text(0); });
    return name;
  };
  const std::string& codigo = record["codigo"].get_ref<const std::string&>();
  if (!codigo.empty()) {
    std::string other = holder("SELECT nome FROM produtos WHERE codigo = ?1 COLLATE NOCASE AND id <> ?2 LIMIT 1", codigo);
    if (!other.empty())
      throw Refusal(409, "O código interno " + codigo + " já está em uso pelo produto \"" + other + "\".");
  }
  for (const char* member : {"codigo_barras", "gtin_ean"}) {
    const std::string& value = record[member].get_ref<const std::string&>();
    if (value.empty()) continue;
    std::string other = holder(
        "SELECT nome FROM produtos WHERE (codigo_barras = ?1 OR gtin_ean = ?1) AND id <> ?2 LIMIT 1", value);
    if (!other.empty())
      throw Refusal(409, std::string(std::string_view(member) == "gtin_ean" ? "O GTIN/EAN " : "O código de barras ") +
                             value + " já está em uso pelo produto \"" + other + "\".");
  }
}

// "col = json_extract(?1, '$.member'), …" or the column and value lists of an insert, bound to
// one JSON text so a record of forty members is still one statement.
std::string assignments() {
  std::string out;
  for (const Field& f : kFields) {
    if (!out.empty()) out += ", ";
    out += std::string(f.column) + " = json_extract(?1, '$." + f.member + "')";
  }
  return out;
}

std::string insertStatement() {
  std::string columns, values;
  for (const Field& f : kFields) {
    columns += std::string(f.column) + ", ";
    values += std::string("json_extract(?1, '$.") + f.member + "'), ";
  }
  return "INSERT INTO produtos (" + columns + "observacao, ativo) SELECT " + values +
         "json_extract(?1, '$.observacao'), json_extract(?1, '$.ativo')";
}

// The warehouse an opening stock goes to: the unit's main one, else its first active one.
std::int64_t openingWarehouse(Connection& db, std::int64_t unit) {
  std::int64_t warehouse = integerOf(
      db, "SELECT id FROM depositos WHERE unidade_id = ? AND ativo = 1 ORDER BY principal DESC, id LIMIT 1",
      {unit});
  if (!warehouse) throw Refusal(409, "A unidade não tem depósito ativo para receber o estoque inicial.");
  return warehouse;
}

// POST /produtos-v28: a new product or service; an opening stock becomes the first movement of
// the unit's main warehouse in the same transaction.
Reply criar(Call& call) {
  json body = bodyOf(call.request);
  json record = readRecord(body);
  std::int64_t inicial = amount(body, "estoque_inicial", Kind::Thousandths);
  if (inicial != 0 && record["tipo_cadastro"] == "SERVICO") throw Refusal(422, kServiceHasNoStock);
  record["observacao"] = text(body, {.member = "observacao", .name = "Observação", .limit = 1000});
  record["ativo"] = flag(body, "ativo", "Ativo").value_or(true) ? 1 : 0;
  return runWrite(call, body, "chave", [&](Connection& db) {
    std::int64_t unit = unitOfBody(call, db, body);
    checkSupplier(db, record);
    checkPhoto(db, record);
    checkCodesFree(db, record, 0);
    static const std::string insert = insertStatement();
    exec(db, insert, {record.dump()});
    std::int64_t produto = lastInsertId(db);
    if (inicial > 0)
      ensure(moveStock(db, produto, openingWarehouse(db, unit), inicial, kOpeningOrigin, 0,
                       isoSaoPaulo(call.service.now()), call.session->user.id, "Estoque inicial do cadastro"));
    return jsonReply(201, {{"id", produto}});
  });
}

// PUT /produtos-v28/:id: the record as edited. The balance belongs to the stock journal, so an
// opening stock is refused here; the state and the note are left as they are (the form sends
// them fixed), and the status route alone switches a product on or off.
Reply alterar(Call& call) {
  std::int64_t produto = pathId(call, kProductNotFound);
  json body = bodyOf(call.request);
  json record = readRecord(body);
  if (amount(body, "estoque_inicial", Kind::Thousandths) != 0)
    throw Refusal(422, "O saldo atual é controlado pelo módulo Estoque.");
  return runWrite(call, body, "chave", [&](Connection& db) {
    unitOfBody(call, db, body);
    auto current = findProduct(db, produto);
    if (!current) throw Refusal(404, kProductNotFound);
    if (record["tipo_cadastro"] == "SERVICO" && !current->servico &&
        exists(db, "SELECT 1 FROM estoque_saldos WHERE produto_id = ? AND quantidade_mil <> 0", {produto}))
      throw Refusal(409, "Este produto tem saldo em estoque: zere o saldo antes de transformá-lo em serviço.");
    checkSupplier(db, record);
    checkPhoto(db, record);
    checkCodesFree(db, record, produto);
    static const std::string update = "UPDATE produtos SET " + assignments() + " WHERE id = ?2";
    exec(db, update, {record.dump(), produto});
    return jsonReply(200, {{"id", produto}});
  });
}

// POST /produtos/:id/status: {"ativo": true|false}.
Reply status(Call& call) {
  std::int64_t produto = pathId(call, kProductNotFound);
  json body = bodyOf(call.request);
  auto ativo = flag(body, "ativo", "Ativo");
  if (!ativo) throw Refusal(422, "Informe se o produto fica ativo (ativo: true ou false).");
  return runWrite(call, body, "chave", [&](Connection& db) {
    if (!findProduct(db, produto)) throw Refusal(404, kProductNotFound);
    exec(db, "UPDATE produtos SET ativo = ? WHERE id = ?", {*ativo, produto});
    return jsonReply(200, {{"id", produto}, {"ativo", *ativo}});
  });
}

// GET /produtos-v28?unidade_id=&busca=&categoria=&mostrar_inativos=: the full records with the
// unit's stock, by name.
Reply listar(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  std::string folded = searchOfQuery(call);
  std::string categoria = trimmed(queryParam(call.request, "categoria").value_or(""));
  std::string inativos = trimmed(queryParam(call.request, "mostrar_inativos").value_or(""));
  if (!inativos.empty() && inativos != "true" && inativos != "false")
    throw Refusal(422, "O filtro mostrar_inativos aceita true ou false.");
  bool suppliers = exists(*db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'fornecedores'", {});
  std::string sql = "SELECT p.id, p.ativo, p.observacao, ";
  sql += suppliers ? "COALESCE((SELECT f.nome FROM fornecedores f WHERE f.id = p.fornecedor_principal_id), ''), "
                   : "'', ";
  sql += "CASE WHEN p.tipo_cadastro = 'SERVICO' THEN 0 ELSE "
         "COALESCE((SELECT SUM(m.quantidade_mil) FROM estoque_movimentos m JOIN depositos d "
         "ON d.id = m.deposito_id WHERE m.produto_id = p.id AND d.unidade_id = ?1), 0) END";
  for (const Field& f : kFields) sql += std::string(", p.") + f.column;
  sql += ", p.imagem_foto FROM produtos p WHERE (?2 = 1 OR p.ativo = 1) AND (?3 = '' OR p.categoria = ?3 COLLATE NOCASE) "
         "ORDER BY p.nome COLLATE NOCASE, p.id";
  json list = json::array();
  exec(*db, sql, {unit, inativos == "true", categoria}, [&](const Row& r) {
    constexpr int kFirst = 5;
    if (!folded.empty()) {
      bool hit = false;
      for (int i : {1, 2, 3, 9})  // codigo, codigo_barras, nome, gtin_ean
        hit = hit || searchFold(r.text(kFirst + i)).find(folded) != std::string::npos;
      if (!hit) return;
    }
    json p = {{"id", r.integer(0)}, {"ativo", r.integer(1) != 0}, {"observacao", r.text(2)},
              {"fornecedor_principal", r.text(3)}, {"estoque_nuvem", quantity(r.integer(4))},
              {"estoque_inicial", 0}};
    int column = kFirst;
    for (const Field& f : kFields) {
      switch (f.kind) {
        case Kind::Text: p[f.member] = r.text(column); break;
        case Kind::Hundredths: p[f.member] = reais(r.integer(column)); break;
        case Kind::Thousandths: p[f.member] = quantity(r.integer(column)); break;
        case Kind::Id: p[f.member] = r.isNull(column) ? json(nullptr) : json(r.integer(column)); break;
      }
      ++column;
    }
    // A stored photo travels on its own (GET /produtos/:id/foto); the row names its version.
    if (std::string marker = r.text(column); !marker.empty()) {
      p.erase("imagem_path");
      p["imagem_foto"] = marker;
    }
    list.push_back(std::move(p));
  });
  return jsonReply(200, list);
}

// GET /produtos-v28/categorias: the category names the products carry, each once.
Reply categorias(Call& call) {
  CompanyDatabase db(call);
  json list = json::array();
  exec(*db,
       "SELECT MIN(categoria) FROM produtos WHERE categoria <> '' GROUP BY categoria COLLATE NOCASE "
       "ORDER BY 1 COLLATE NOCASE",
       {}, [&](const Row& r) { list.push_back(r.text(0)); });
  return jsonReply(200, list);
}

}  // namespace

Module produtosModule() {
  Module m;
  m.name = "produtos";
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/produtos-v28", Access::Session, "produtos_ver", listar);
    addRoute(r, "GET", "/produtos-v28/categorias", Access::Session, "produtos_ver", categorias);
    addRoute(r, "POST", "/produtos-v28", Access::Session, "produtos_cadastrar", criar);
    addRoute(r, "PUT", "/produtos-v28/:id", Access::Session, "produtos_editar", alterar);
    addRoute(r, "POST", "/produtos/:id/status", Access::Session, "produtos_editar", status);
  };
  return m;
}

}  // namespace lumora::cloud
