// The product catalogue as far as the counter needs it: the light product list of a unit with
// its stock, the catalogue search, and stock kept per warehouse. The full catalogue screens
// (editing, photos, labels) add to these tables later.
#include "modules/catalogo.hpp"

#include <array>
#include <ctime>

#include "modules.hpp"
#include "modules/valores.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

// A catalogue search answers at most this many products; the counter merges them into the
// list it already holds.
constexpr std::size_t kSearchLimit = 100;
// Longest search text accepted, counted in characters by utf8Length; searchOfQuery refuses
// anything longer with 422 before the text is folded.
constexpr std::size_t kSearchTextLimit = 200;

// Base letters of U+00C0 to U+00FF; 0 keeps the character as it is.
constexpr std::array<char, 64> kLatin1Base = {
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   0,
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   'y'};

// One entry of kSeed. The texts go straight into produtos, and estoque is moved into each
// warehouse found when seeding runs. Money is in cents and stock in thousandths, so 40000 is 40
// units and the 8500 of the KG cheese is 8.5 kg.
struct SeedProduct {
  const char* codigo;
  // The bar code, written by seedProducts to both codigo_barras and gtin_ean.
  const char* barras;
  const char* nome;
  const char* categoria;
  const char* unidade;
  std::int64_t custo;  // cents
  std::int64_t preco;  // cents
  std::int64_t estoque;  // thousandths, in each warehouse
};

// What a new company can sell at once, so the counter can be tried before the catalogue is set up.
constexpr SeedProduct kSeed[] = {
    {"CAF500", "7896005800019", "Café Torrado e Moído 500 g", "Mercearia", "UN", 1290, 1990, 40000},
    {"ACU1K", "7896005800026", "Açúcar Cristal 1 kg", "Mercearia", "UN", 380, 549, 60000},
    {"ARR5K", "7896005800033", "Arroz Agulhinha Tipo 1 5 kg", "Mercearia", "UN", 2150, 2990, 25000},
    {"FEI1K", "7896005800040", "Feijão Carioca 1 kg", "Mercearia", "UN", 590, 849, 30000},
    {"LEI1L", "7896005800057", "Leite Integral 1 L", "Laticínios", "UN", 420, 599, 48000},
    {"QMI-KG", "2000000000015", "Queijo Minas Frescal (kg)", "Laticínios", "KG", 2890, 4290, 8500},
    {"PAO-UN", "2000000000022", "Pão Francês", "Padaria", "UN", 45, 90, 200000},
    {"REF2L", "7896005800064", "Refrigerante Guaraná 2 L", "Bebidas", "UN", 520, 899, 36000},
    {"AGU500", "7896005800071", "Água Mineral sem Gás 500 ml", "Bebidas", "UN", 110, 250, 96000},
    {"SAB90", "7896005800088", "Sabonete Erva-Doce 90 g", "Higiene", "UN", 140, 329, 50000},
    {"DET500", "7896005800095", "Detergente Líquido Neutro 500 ml", "Limpeza", "UN", 190, 349, 42000},
    {"PIL-AA", "7896005800101", "Pilha Alcalina AA (par)", "Utilidades", "PAR", 690, 1290, 20000},
};

// Warehouses are read once before any insert, so every seeded product gets an opening movement in
// the same set of warehouses. With no warehouses the products are still inserted, with no stock.
// The first failing statement stops the loop and its status is returned.
SqlStatus seedProducts(Connection& db) {
  std::vector<std::int64_t> warehouses;
  auto st = run(db, "SELECT id FROM depositos ORDER BY id", {},
                [&](const Row& r) { warehouses.push_back(r.integer(0)); });
  if (!st.ok()) return st;
  // One timestamp for the whole seed, so all opening movements share criado_em.
  std::string when = isoSaoPaulo(std::time(nullptr));
  for (const SeedProduct& p : kSeed) {
    st = run(db,
             "INSERT INTO produtos (codigo, codigo_barras, gtin_ean, nome, categoria, unidade, "
             "custo_centavos, preco_centavos) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {p.codigo, p.barras, p.barras, p.nome, p.categoria, p.unidade, p.custo, p.preco});
    if (!st.ok()) return st;
    // Read right after the product insert and before moveStock writes, so it names the new product
    // and not a movement row.
    std::int64_t id = lastInsertId(db);
    for (std::int64_t warehouse : warehouses) {
      // Reference 0 and user 0: moveStock stores the absent user as NULL, and the origin marks the
      // movement as opening stock.
      st = moveStock(db, id, warehouse, p.estoque, kOpeningOrigin, 0, when, 0);
      if (!st.ok()) return st;
    }
  }
  return {};
}

// One product of the light list, written as JSON text: the list of a unit may hold tens of
// thousands of products, and the counter reads it every time it opens.
void appendProduct(std::string& out, const Row& r) {
  // Built by hand from the columns of the produtos query in their SELECT order: 0 id, 1 to 4 the
  // codes and name, 5 price, 6 cost, 7 image path, 8 type, 9 unit, 10 stock, 11 photo marker.
  // Changing that SELECT means changing these indexes.
  out += "{\"id\":";
  out += std::to_string(r.integer(0));
  // Each name doubles as the JSON key, and text i is read from column 1 + i, so this order must
  // match the SELECT.
  const char* texts[] = {"codigo", "codigo_barras", "gtin_ean", "nome"};
  for (int i = 0; i < 4; ++i) {
    out += ",\"";
    out += texts[i];
    out += "\":";
    appendJsonText(out, r.text(1 + i));
  }
  out += ",\"preco\":";
  // Price and cost are stored in cents; appendReais writes them as reais.
  appendReais(out, r.integer(5));
  out += ",\"custo\":";
  appendReais(out, r.integer(6));
  // A stored photo travels on its own (GET /produtos/:id/foto); the row names its version.
  if (std::string marker = r.text(11); !marker.empty()) {
    // An object carries imagem_foto or imagem_path, never both: a non-empty marker wins and the
    // path is left out.
    out += ",\"imagem_foto\":";
    appendJsonText(out, marker);
  } else {
    out += ",\"imagem_path\":";
    appendJsonText(out, r.text(7));
  }
  out += ",\"tipo_cadastro\":";
  appendJsonText(out, r.text(8));
  out += ",\"unidade\":";
  appendJsonText(out, r.text(9));
  out += ",\"estoque_nuvem\":";
  // Stock in thousandths; the query already gives 0 for a service.
  appendQuantity(out, r.integer(10));
  out += '}';
}

// The row side of a search. Code, bar code, GTIN and name (columns 1 to 4) are each folded the
// same way as the search text, and a substring in any one of them is a hit. folded must already
// come from searchFold, or accented input never matches.
bool matchesSearch(const Row& r, const std::string& folded) {
  for (int column : {1, 2, 3, 4})
    if (searchFold(r.text(column)).find(folded) != std::string::npos) return true;
  return false;
}

// GET /produtos?unidade_id=U[&busca=text]: the active products with the stock of the unit's
// warehouses. With a search text, only the products whose code, bar code, GTIN or name contain
// it (case and accents aside), at most kSearchLimit of them.
Reply produtos(Call& call) {
  CompanyDatabase db(call);
  std::int64_t unit = unitOfQuery(call, *db);
  // Empty means no search: no filter and no limit, so every active product is listed.
  std::string folded = searchOfQuery(call);
  std::string list = "[";
  std::size_t count = 0;
  // The subquery sums the movements of every warehouse whose unidade_id is the unit, and COALESCE
  // gives 0 when there are none. Services skip the sum and show 0. Ordering by name without case,
  // then by id, fixes which products fill the search limit.
  exec(*db,
           "SELECT p.id, p.codigo, p.codigo_barras, p.gtin_ean, p.nome, p.preco_centavos, "
           "p.custo_centavos, p.imagem_path, p.tipo_cadastro, p.unidade, "
           "CASE WHEN p.tipo_cadastro = 'SERVICO' THEN 0 ELSE "
           "COALESCE((SELECT SUM(m.quantidade_mil) FROM estoque_movimentos m "
           "          JOIN depositos d ON d.id = m.deposito_id "
           "          WHERE m.produto_id = p.id AND d.unidade_id = ?), 0) END, p.imagem_foto "
           "FROM produtos p WHERE p.ativo = 1 ORDER BY p.nome COLLATE NOCASE, p.id",
           {unit}, [&](const Row& r) {
             // With a search, rows past the limit are still read but dropped, so the answer is the
             // first kSearchLimit matches in name order. Without a search nothing is dropped.
             if (!folded.empty() && (count >= kSearchLimit || !matchesSearch(r, folded))) return;
             // count is 0 only for the first product, so a comma goes before each later one.
             if (count++) list += ',';
             appendProduct(list, r);
           });
  // An empty result still closes as "[]".
  list += ']';
  return Reply{200, std::move(list)};
}

}  // namespace

// An absent busca becomes empty after trimming and stays empty after folding. The length check
// runs on the trimmed text, in characters, before folding.
std::string searchOfQuery(const Call& call) {
  std::string busca = trimmed(queryParam(call.request, "busca").value_or(""));
  if (utf8Length(busca) > kSearchTextLimit) throw Refusal(422, "Texto de busca longo demais.");
  return searchFold(busca);
}

// Folding never makes the text longer: ASCII stays one byte, two-byte letters become one byte or
// vanish, and the rest is copied. Reserving the input size is therefore enough.
std::string searchFold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  searchFoldInto(out, text);
  return out;
}

// Walks the UTF-8 text one character at a time. ASCII is lower-cased, combining marks are dropped,
// a Latin-1 character with a nonzero kLatin1Base entry becomes that entry, and everything else is
// copied byte for byte. Only A to Z change case.
void searchFoldInto(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++i;
      continue;
    }
    // Sequence length from the lead byte: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A stray
    // continuation byte counts as 1 and is copied alone.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A sequence cut short by the end of the text is shortened, so substr and the byte reads stay
    // inside the text.
    if (i + len > text.size()) len = text.size() - i;
    // Only 2- and 3-byte sequences are decoded. A 4-byte one keeps cp 0 and is copied unchanged.
    std::uint32_t cp = 0;
    // For example, ç arrives as C3 A7, and (0x03 << 6) | 0x27 gives 0xE7, which the Latin-1 check
    // below looks up at index 0x27.
    if (len == 2) cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
    if (len == 3)
      cp = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3F);
    // A combining acute accent arrives as CC 81 and decodes to (0x0C << 6) | 0x01 = 0x301, so it
    // is dropped and only the base letter before it remains.
    if (cp >= 0x300 && cp <= 0x36F) {  // combining marks of decomposed text
      i += len;
      continue;
    }
    // cp - 0xC0 is an index from 0 to 63. A 0 entry falls through and the character is copied
    // unchanged.
    if (cp >= 0xC0 && cp <= 0xFF && kLatin1Base[cp - 0xC0]) {
      out += kLatin1Base[cp - 0xC0];
      i += len;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
}

// Does not filter on ativo. The id is the primary key, so the callback runs at most once, and
// found stays empty when no row matches.
std::optional<ProductRef> findProduct(Connection& db, std::int64_t id) {
  std::optional<ProductRef> found;
  exec(db, "SELECT id, codigo, nome, tipo_cadastro FROM produtos WHERE id = ?",
               {id}, [&](const Row& r) {
                 // The product is a service only when tipo_cadastro is exactly SERVICO.
                 found = ProductRef{r.integer(0), r.text(1), r.text(2), r.text(3) == "SERVICO"};
               });
  return found;
}

SqlStatus moveStock(Connection& db, std::int64_t produtoId, std::int64_t depositoId,
                    std::int64_t deltaThousandths, std::string_view origem, std::int64_t referenciaId,
                    const std::string& when, std::int64_t usuarioId, std::string_view observacao) {
  // A zero delta writes nothing and reports success, so the journal never holds an empty movement.
  if (deltaThousandths == 0) return {};
  // tipo follows the sign (negative is SAIDA, otherwise ENTRADA), referenciaId is stored as
  // origem_id, and a usuarioId of 0 is stored as NULL.
  return run(db,
             "INSERT INTO estoque_movimentos (produto_id, deposito_id, quantidade_mil, tipo, origem, "
             "origem_id, criado_em, usuario_id, observacao) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {produtoId, depositoId, deltaThousandths, deltaThousandths < 0 ? "SAIDA" : "ENTRADA",
              origem, referenciaId, when,
              usuarioId ? std::optional<std::int64_t>(usuarioId) : std::nullopt, observacao});
}

// The balance of the pair is the sum of its journal rows; COALESCE turns no movements into 0
// instead of NULL.
std::int64_t stockBalance(Connection& db, std::int64_t produtoId, std::int64_t depositoId) {
  return integerOf(db,
                   "SELECT COALESCE(SUM(quantidade_mil), 0) FROM estoque_movimentos "
                   "WHERE produto_id = ? AND deposito_id = ?",
                   {produtoId, depositoId});
}

Module catalogoModule() {
  Module m;
  m.name = "catalogo";
  // Each numbered step builds on the ones before it, so they must keep this order. Step 2 adds
  // columns to the journal from step 1 and replaces the estoque_saldos table with a view whose
  // triggers turn writes into movements. Step 3 widens produtos. moveStock writes origem and
  // observacao, which exist only from step 2.
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE produtos (
          id INTEGER PRIMARY KEY,
          tipo_cadastro TEXT NOT NULL DEFAULT 'PRODUTO',
          codigo TEXT NOT NULL DEFAULT '',
          codigo_barras TEXT NOT NULL DEFAULT '',
          gtin_ean TEXT NOT NULL DEFAULT '',
          nome TEXT NOT NULL,
          marca TEXT NOT NULL DEFAULT '',
          categoria TEXT NOT NULL DEFAULT '',
          unidade TEXT NOT NULL DEFAULT 'UN',
          custo_centavos INTEGER NOT NULL DEFAULT 0,
          preco_centavos INTEGER NOT NULL DEFAULT 0,
          imagem_path TEXT NOT NULL DEFAULT '',
          ativo INTEGER NOT NULL DEFAULT 1
        );
        CREATE TABLE estoque_saldos (
          produto_id INTEGER NOT NULL REFERENCES produtos (id),
          deposito_id INTEGER NOT NULL REFERENCES depositos (id),
          quantidade_mil INTEGER NOT NULL DEFAULT 0,
          PRIMARY KEY (produto_id, deposito_id)
        ) WITHOUT ROWID;
        CREATE TABLE estoque_movimentos (
          id INTEGER PRIMARY KEY,
          produto_id INTEGER NOT NULL REFERENCES produtos (id),
          deposito_id INTEGER NOT NULL REFERENCES depositos (id),
          quantidade_mil INTEGER NOT NULL,
          tipo TEXT NOT NULL,
          origem_id INTEGER NOT NULL DEFAULT 0,
          criado_em TEXT NOT NULL DEFAULT '',
          usuario_id INTEGER
        );
        CREATE INDEX estoque_movimentos_produto ON estoque_movimentos (produto_id, deposito_id);
      )sql"},
      // The balance becomes the sum of the journal, so nothing can make the two disagree. The
      // balances stored so far are what the counter has been showing: where the journal does
      // not add up to one, an opening movement makes it. A direct write to the balance (a data
      // fix, a test's set-up) is turned into the movement that brings the sum to the new value;
      // deleting a balance row by hand removes the movements it sums, as the row can go no other way.
      {2, R"sql(
        ALTER TABLE estoque_movimentos ADD COLUMN origem TEXT NOT NULL DEFAULT '';
        ALTER TABLE estoque_movimentos ADD COLUMN observacao TEXT NOT NULL DEFAULT '';
        UPDATE estoque_movimentos SET
          origem = CASE tipo WHEN 'ESTOQUE_INICIAL' THEN 'SALDO INICIAL' ELSE tipo END,
          tipo = CASE WHEN quantidade_mil < 0 THEN 'SAIDA' ELSE 'ENTRADA' END;
        DELETE FROM estoque_saldos
          WHERE produto_id IN (SELECT id FROM produtos WHERE tipo_cadastro = 'SERVICO');
        DELETE FROM estoque_movimentos
          WHERE produto_id IN (SELECT id FROM produtos WHERE tipo_cadastro = 'SERVICO');
        INSERT INTO estoque_movimentos (produto_id, deposito_id, quantidade_mil, tipo, origem, criado_em)
          SELECT produto_id, deposito_id, diferenca,
                 CASE WHEN diferenca < 0 THEN 'SAIDA' ELSE 'ENTRADA' END, 'SALDO INICIAL',
                 strftime('%Y-%m-%dT%H:%M:%S-03:00', 'now', '-3 hours')
          FROM (SELECT s.produto_id, s.deposito_id,
                       s.quantidade_mil - COALESCE((SELECT SUM(m.quantidade_mil) FROM estoque_movimentos m
                         WHERE m.produto_id = s.produto_id AND m.deposito_id = s.deposito_id), 0) AS diferenca
                FROM estoque_saldos s)
          WHERE diferenca <> 0;
        INSERT INTO estoque_movimentos (produto_id, deposito_id, quantidade_mil, tipo, origem, criado_em)
          SELECT m.produto_id, m.deposito_id, -SUM(m.quantidade_mil),
                 CASE WHEN SUM(m.quantidade_mil) > 0 THEN 'SAIDA' ELSE 'ENTRADA' END, 'SALDO INICIAL',
                 strftime('%Y-%m-%dT%H:%M:%S-03:00', 'now', '-3 hours')
          FROM estoque_movimentos m
          WHERE NOT EXISTS (SELECT 1 FROM estoque_saldos s
                            WHERE s.produto_id = m.produto_id AND s.deposito_id = m.deposito_id)
          GROUP BY m.produto_id, m.deposito_id HAVING SUM(m.quantidade_mil) <> 0;
        DROP TABLE estoque_saldos;
        DROP INDEX estoque_movimentos_produto;
        CREATE INDEX estoque_movimentos_saldo
          ON estoque_movimentos (produto_id, deposito_id, quantidade_mil);
        CREATE INDEX estoque_movimentos_deposito ON estoque_movimentos (deposito_id, criado_em);
        CREATE VIEW estoque_saldos AS
          SELECT produto_id, deposito_id, SUM(quantidade_mil) AS quantidade_mil
          FROM estoque_movimentos GROUP BY produto_id, deposito_id;
        CREATE TRIGGER estoque_saldos_inserir INSTEAD OF INSERT ON estoque_saldos BEGIN
          INSERT INTO estoque_movimentos (produto_id, deposito_id, quantidade_mil, tipo, origem, criado_em)
            SELECT NEW.produto_id, NEW.deposito_id, diferenca,
                   CASE WHEN diferenca < 0 THEN 'SAIDA' ELSE 'ENTRADA' END, 'AJUSTE DE SALDO',
                   strftime('%Y-%m-%dT%H:%M:%S-03:00', 'now', '-3 hours')
            FROM (SELECT NEW.quantidade_mil - COALESCE((SELECT SUM(quantidade_mil) FROM estoque_movimentos
                    WHERE produto_id = NEW.produto_id AND deposito_id = NEW.deposito_id), 0) AS diferenca)
            WHERE diferenca <> 0;
        END;
        CREATE TRIGGER estoque_saldos_alterar INSTEAD OF UPDATE ON estoque_saldos BEGIN
          INSERT INTO estoque_movimentos (produto_id, deposito_id, quantidade_mil, tipo, origem, criado_em)
            SELECT OLD.produto_id, OLD.deposito_id, NEW.quantidade_mil - OLD.quantidade_mil,
                   CASE WHEN NEW.quantidade_mil < OLD.quantidade_mil THEN 'SAIDA' ELSE 'ENTRADA' END,
                   'AJUSTE DE SALDO', strftime('%Y-%m-%dT%H:%M:%S-03:00', 'now', '-3 hours')
            WHERE NEW.quantidade_mil <> OLD.quantidade_mil;
        END;
        CREATE TRIGGER estoque_saldos_excluir INSTEAD OF DELETE ON estoque_saldos BEGIN
          DELETE FROM estoque_movimentos
            WHERE produto_id = OLD.produto_id AND deposito_id = OLD.deposito_id;
        END;
      )sql"},
      // The catalogue screen's full record: weights and stock limits in thousandths, sizes and
      // tax rates in hundredths, fiscal codes as typed. Codes are looked up on every save.
      {3, R"sql(
        ALTER TABLE produtos ADD COLUMN condicao TEXT NOT NULL DEFAULT 'NOVO';
        ALTER TABLE produtos ADD COLUMN descricao_curta TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN localizacao TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN descricao_fornecedor TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN codigo_fornecedor TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN origem_fiscal TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN ncm TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN cest TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN ind_escala TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN csosn TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN cst_icms TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN cst_pis TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN cst_cofins TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN cfop_interno TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN cfop_interestadual TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN observacao TEXT NOT NULL DEFAULT '';
        ALTER TABLE produtos ADD COLUMN peso_liquido_mil INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN peso_bruto_mil INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN largura_cent INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN altura_cent INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN profundidade_cent INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN estoque_minimo_mil INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN estoque_maximo_mil INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN aliquota_icms_cent INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN aliquota_pis_cent INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN aliquota_cofins_cent INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE produtos ADD COLUMN fornecedor_principal_id INTEGER;
        CREATE INDEX produtos_codigo ON produtos (codigo COLLATE NOCASE);
        CREATE INDEX produtos_codigo_barras ON produtos (codigo_barras);
        CREATE INDEX produtos_gtin_ean ON produtos (gtin_ean);
      )sql"},
  };
  // The light list needs a session but no permission code.
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/produtos", Access::Session, "", produtos);
  };
  // The seed reads depositos, so only warehouses present when it runs receive opening stock.
  m.seedCompany = seedProducts;
  return m;
}

}  // namespace lumora::cloud
