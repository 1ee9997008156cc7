// The company identity, the company data and the logo over real HTTP: what documents read, what
// the company data screen saves, and the checks a logo passes before it is stored.
#include <array>

#include <gtest/gtest.h>

#include "support.hpp"

namespace lumora::cloud::test {
namespace {

// ---- a small PNG writer: 8-bit grey pixels in stored (uncompressed) deflate blocks ---------

std::uint32_t crc(const std::string& bytes) {
  // Bitwise CRC-32 over the given bytes, the checksum each PNG chunk carries: start from all ones,
  // fold in each byte bit by bit with the reflected polynomial, and invert the result at the end.
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xffffffffu;
}

// Appends v most significant byte first, the order PNG uses for lengths, sizes and checksums; for
// example 240 becomes 00 00 00 F0.
void be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// One chunk: the four-byte length of the data alone, then type and data, then the CRC of type plus
// data, which leaves the length out; an IEND chunk with empty data is therefore 12 bytes.
std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  be32(out, static_cast<std::uint32_t>(data.size()));
  out += type + data;
  be32(out, crc(type + data));
  return out;
}

// Builds a valid grey PNG of the given size: each row is a filter byte 0 followed by one byte per
// pixel, x + y wrapping modulo 256, so png(600, 240) holds 240 × 601 = 144,240 raw bytes.
std::string png(std::uint32_t width, std::uint32_t height) {
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (std::uint32_t x = 0; x < width; ++x) raw.push_back(static_cast<char>(x + y));
  }
  // The raw rows are wrapped in a zlib stream without compression: stored deflate blocks of at
  // most 65535 bytes, followed by the Adler-32 of the raw bytes.
  std::string z = "\x78\x01";
  // The at == 0 test makes an image with no raw bytes still emit one final, empty block; 144,240
  // bytes become blocks of 65535, 65535 and 13,170, and only the last is marked final.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // Each block header is 1 on the last block and 0 otherwise, then the length little-endian and
    // its ones' complement, which a reader checks against each other.
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xff));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xff));
    z.push_back(static_cast<char>((~n >> 8) & 0xff));
    z += raw.substr(at, n);
  }
  // Adler-32 as zlib defines it: a starts at 1 and adds each byte, b adds each running a, both
  // modulo 65521; it is stored big-endian with b in the high half.
  std::uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) a = (a + ch) % 65521, b = (b + a) % 65521;
  be32(z, b << 16 | a);
  // IHDR data: width, height, bit depth 8, colour type 0, then zero compression, filter and
  // interlace methods, 13 bytes in all.
  std::string header;
  be32(header, width);
  be32(header, height);
  header += std::string{8, 0, 0, 0, 0};  // 8-bit grey
  // Signature, IHDR, a single IDAT holding the whole stream, and IEND; png(20, 10) comes to 8 + 25
  // + 233 + 12 = 278 bytes.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", z) + chunk("IEND", "");
}

// Standard base64 with the + and / alphabet: every 3 bytes give 4 characters, and a final group of
// 1 or 2 bytes is padded with == or =; the 278-byte png(20, 10) gives 93 groups, 372 characters
// ending in one =.
std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? alphabet[v & 63] : '=');
  }
  return out;
}

// The prefix in front of the base64 text is 22 characters, which counts toward the logo's text
// limit.
std::string dataUrl(const std::string& bytes) { return "data:image/png;base64," + base64(bytes); }

// ---------------------------------------------------------------------------------------------

struct Company {
  // Each Company provisions its own company in a fresh TestCloud and logs in its three users
  // before any test step runs.
  TestCloud cloud{withProvisioning()};
  std::string admin, seller, manager;
  Company() {
    // The registered name holds <, & and an accent so the tests can see it come back unchanged;
    // the seller holds only pdv_vender and the manager empresa_editar, the difference the
    // permission checks rely on.
    cloud.provision({{"nome", "Papelaria <Ponto & Vírgula>"}, {"usuario_admin", "dona@doc"}, {"senha_admin", "senha-dona"},
                     {"usuarios", {{{"usuario", "vend@doc"}, {"senha", "senha-vend"}, {"permissoes", {"pdv_vender"}}},
                                   {{"usuario", "ger@doc"}, {"senha", "senha-ger"}, {"perfil", "GERENTE"},
                                    {"permissoes", {"empresa_editar"}}}}}});
    admin = cloud.login("dona@doc", "senha-dona");
    seller = cloud.login("vend@doc", "senha-vend");
    manager = cloud.login("ger@doc", "senha-ger");
  }
  // An empty token sends as the admin, so an empty token cannot mean an anonymous call here;
  // unauthenticated requests go through cloud.call directly.
  Answer logo(const std::string& value, const std::string& token = "") {
    return cloud.call("PUT", "/documentos/logotipo", json{{"logo_png", value}}, token.empty() ? admin : token);
  }
  // Reads what documents print, expecting 200; the token defaults to the admin the same way as in
  // logo.
  json identity(const std::string& token = "") {
    Answer a = cloud.call("GET", "/documentos/identidade", std::nullopt, token.empty() ? admin : token);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  }
};

TEST(Documents, IdentityOfANewCompanyCarriesItsRegisteredName) {
  Company c;
  // The seller, without empresa_editar, can still read the identity; only the registered name is
  // filled in, every other field and the logo start empty.
  EXPECT_EQ(c.identity(c.seller), json({{"nome_fantasia", ""}, {"razao_social", "Papelaria <Ponto & Vírgula>"},
                                        {"documento", ""}, {"telefone", ""}, {"email", ""}, {"endereco", ""},
                                        {"logo_png", ""}}));
  EXPECT_EQ(c.cloud.call("GET", "/documentos/identidade").status, 401);
}

TEST(Documents, ALogoIsStoredShownAndRemoved) {
  Company c;
  // 600 × 240 is the largest size accepted; its data address is 192,446 characters, under the
  // 400,000 limit.
  std::string logo = dataUrl(png(600, 240));
  Answer a = c.logo(logo);
  ASSERT_EQ(a.status, 200) << a.raw;
  json id = c.identity(c.seller);
  EXPECT_EQ(id["logo_png"], logo);
  // Writing the record for the logo keeps the name documents showed.
  EXPECT_EQ(id["razao_social"], "Papelaria <Ponto & Vírgula>");
  // After the restart the logo must still be there, so storing it has to reach the database.
  c.cloud.restart();
  EXPECT_EQ(c.identity()["logo_png"], logo);
  // The manager holds empresa_editar; the seller does not.
  std::string small = dataUrl(png(1, 1));
  EXPECT_EQ(c.logo(small, c.manager).status, 200);
  // The seller's empty text would have removed the logo; the 403 leaves the manager's small logo,
  // which the next check reads.
  Answer refused = c.logo("", c.seller);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(c.identity()["logo_png"], small);
  // An empty text removes the logo, and the identity then reports an empty logo_png.
  EXPECT_EQ(c.logo("").status, 200);
  EXPECT_EQ(c.identity()["logo_png"], "");
}

TEST(Documents, OnlyASmallWellFormedPngIsStored) {
  Company c;
  // A valid logo is stored first, so the closing check can show that no refused value replaced or
  // cleared it.
  std::string kept = dataUrl(png(120, 60));
  ASSERT_EQ(c.logo(kept).status, 200);

  std::string good = png(20, 10);
  std::string badCrc = good;
  badCrc[good.size() - 5] ^= 1;  // inside the IEND checksum
  // Cutting the last 12 bytes drops the whole IEND chunk: its length, type and CRC, as it has no
  // data.
  std::string truncated = good.substr(0, good.size() - 12);  // no IEND
  std::string trailing = good + "x";
  // Signature, the 25-byte IHDR chunk that starts at offset 8, and IEND: a file without any IDAT.
  std::string noData = std::string("\x89PNG\r\n\x1a\n", 8) + good.substr(8, 25) + good.substr(good.size() - 12);
  std::string zeroWide = png(0, 5);
  std::string jpeg = "data:image/jpeg;base64," + base64("\xff\xd8\xff\xe0 JFIF");
  // One pixel past the limit in each direction; both images are otherwise well formed and fail
  // only on size.
  std::string wide = dataUrl(png(601, 10));
  std::string tall = dataUrl(png(10, 241));
  // Large enough to pass the text limit only when it is not checked first.
  std::string huge = dataUrl(png(600, 240)) + std::string(400'000, 'A');

  const std::string notPng = "O logotipo deve ser uma imagem PNG válida, enviada como data:image/png;base64.";
  struct Case {
    const char* name;
    json value;
    std::string detail;
  } cases[] = {
      {"jpeg data address", jpeg, notPng},
      {"no prefix", base64(good), notPng},
      {"spaces in base64", "data:image/png;base64, " + base64(good), notPng},
      {"url alphabet", "data:image/png;base64," + std::string("-_") + base64(good).substr(2), notPng},
      {"bad padding", dataUrl(good).substr(0, dataUrl(good).size() - 1), notPng},
      {"not an image", dataUrl("isto não é uma imagem"), notPng},
      {"bad checksum", dataUrl(badCrc), notPng},
      {"truncated", dataUrl(truncated), notPng},
      {"bytes after the end", dataUrl(trailing), notPng},
      {"no image data", dataUrl(noData), notPng},
      {"zero width", dataUrl(zeroWide), notPng},
      {"601 wide", wide, "O logotipo deve ter no máximo 600 por 240 pixels."},
      {"241 tall", tall, "O logotipo deve ter no máximo 600 por 240 pixels."},
      {"over 400,000 characters", huge, "O logotipo ultrapassa 400.000 caracteres. Use uma imagem mais simples."},
      {"not a text", 5, "Envie o logotipo em logo_png (texto vazio para remover)."},
      {"null", nullptr, "Envie o logotipo em logo_png (texto vazio para remover)."},
  };
  // Every case must end in 422 with exactly its detail; the case name labels any failure.
  for (const Case& k : cases) {
    Answer a = c.cloud.call("PUT", "/documentos/logotipo", json{{"logo_png", k.value}}, c.admin);
    EXPECT_EQ(a.status, 422) << k.name;
    EXPECT_EQ(a.detail(), k.detail) << k.name;
  }
  EXPECT_EQ(c.identity()["logo_png"], kept);
}

// ---- the company data ----------------------------------------------------------------------

json companyData(const std::string& nomeFantasia, const std::string& razaoSocial, const std::string& documento,
                 const std::string& telefone, const std::string& email, const std::string& endereco) {
  // Builds the six fields that PUT /empresa takes and GET /empresa returns, in the order of the
  // arguments.
  return {{"nome_fantasia", nomeFantasia}, {"razao_social", razaoSocial}, {"documento", documento},
          {"telefone", telefone},          {"email", email},              {"endereco", endereco}};
}

TEST(CompanyData, ReadAndSavedByThoseWhoEditTheCompany) {
  Company c;
  // /empresa needs empresa_editar even for reading: the manager reads it, while the seller gets
  // 403 for reading and for saving, and a request without a token gets 401.
  Answer first = c.cloud.call("GET", "/empresa", std::nullopt, c.manager);
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body, companyData("", "Papelaria <Ponto & Vírgula>", "", "", "", ""));
  EXPECT_EQ(c.cloud.call("GET", "/empresa", std::nullopt, c.seller).status, 403);
  EXPECT_EQ(c.cloud.call("PUT", "/empresa", companyData("X", "", "", "", "", ""), c.seller).status, 403);
  EXPECT_EQ(c.cloud.call("GET", "/empresa").status, 401);

  // A logo is stored before the data are saved, to show that the save keeps it.
  std::string logo = dataUrl(png(40, 20));
  ASSERT_EQ(c.logo(logo).status, 200);
  // Every field arrives with spaces, a tab or a newline around it; the answer and later reads hold
  // them trimmed, while inner spaces stay.
  Answer saved = c.cloud.call("PUT", "/empresa",
                              companyData("  Ponto & Vírgula  ", "\tPapelaria Ponto e Vírgula Ltda\n", " 12.345.678/0001-90 ",
                                          "(11) 3333-4444", " contato@pontoevirgula.com.br ", " Rua das Flores, 10 - Centro "),
                              c.manager);
  ASSERT_EQ(saved.status, 200) << saved.raw;
  json expected = companyData("Ponto & Vírgula", "Papelaria Ponto e Vírgula Ltda", "12.345.678/0001-90", "(11) 3333-4444",
                              "contato@pontoevirgula.com.br", "Rua das Flores, 10 - Centro");
  EXPECT_EQ(saved.body, expected);
  // After the restart the admin reads the same trimmed data, so the save reached the database.
  c.cloud.restart();
  EXPECT_EQ(c.cloud.call("GET", "/empresa", std::nullopt, c.admin).body, expected);
  // Every user's documents print what was saved, with the logo stored before.
  json identity = c.identity(c.seller);
  EXPECT_EQ(identity["logo_png"], logo);
  // The identity is the company data plus logo_png, so without that member it equals the saved
  // data.
  identity.erase("logo_png");
  EXPECT_EQ(identity, expected);
  // A logo stored after the data leaves the data as they are.
  ASSERT_EQ(c.logo("").status, 200);
  EXPECT_EQ(c.cloud.call("GET", "/empresa", std::nullopt, c.admin).body, expected);
  // Fields may be emptied, as long as one of the names stays.
  json cleared = companyData("", "Papelaria Ponto e Vírgula Ltda", "", "", "", "");
  // With the trade name empty, the legal name alone is enough to save.
  ASSERT_EQ(c.cloud.call("PUT", "/empresa", cleared, c.admin).status, 200);
  EXPECT_EQ(c.cloud.call("GET", "/empresa", std::nullopt, c.admin).body, cleared);
}

TEST(CompanyData, RefusedDataLeavesTheRecordAsItWas) {
  Company c;
  json kept = companyData("Ponto", "Ponto Ltda", "123", "4", "a@b.c", "Rua A");
  ASSERT_EQ(c.cloud.call("PUT", "/empresa", kept, c.admin).status, 200);

  // with and without each copy kept, so every case differs from the stored record in one member
  // only.
  auto with = [&](const char* member, json value) {
    json body = kept;
    body[member] = std::move(value);
    return body;
  };
  auto without = [&](const char* member) {
    json body = kept;
    body.erase(member);
    return body;
  };
  // Limits count characters, not bytes: 150 "ç" are 300 bytes and fit.
  std::string longest;
  // Each "ç" is two bytes in UTF-8, so the 150-character limit is reached at 300 bytes.
  for (int i = 0; i < 150; ++i) longest += "ç";
  ASSERT_EQ(c.cloud.call("PUT", "/empresa", with("nome_fantasia", longest), c.admin).status, 200);
  // Saving kept again restores the record that the final check compares with.
  ASSERT_EQ(c.cloud.call("PUT", "/empresa", kept, c.admin).status, 200);

  struct Case {
    const char* name;
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {"not an object", json::array({kept}), 400, "Corpo da requisição inválido: envie um objeto JSON."},
      {"no names", companyData("   ", "\t", "123", "4", "a@b.c", "Rua A"), 422,
       "Informe o nome fantasia ou a razão social."},
      {"trade name too long", with("nome_fantasia", longest + "a"), 422, "O campo Nome fantasia aceita até 150 caracteres."},
      {"legal name too long", with("razao_social", std::string(151, 'x')), 422, "O campo Razão social aceita até 150 caracteres."},
      {"tax number too long", with("documento", std::string(31, '1')), 422, "O campo CNPJ/CPF aceita até 30 caracteres."},
      {"phone too long", with("telefone", std::string(41, '1')), 422, "O campo Telefone aceita até 40 caracteres."},
      {"e-mail too long", with("email", std::string(255, 'e')), 422, "O campo E-mail aceita até 254 caracteres."},
      {"address too long", with("endereco", std::string(301, 'r')), 422, "O campo Endereço aceita até 300 caracteres."},
      {"tax number as a number", with("documento", 12345678000190), 422, "O campo CNPJ/CPF deve ser um texto."},
      {"null phone", with("telefone", nullptr), 422, "O campo Telefone deve ser um texto."},
      {"no address", without("endereco"), 422, "O campo Endereço deve ser um texto."},
  };
  // A body that is not an object is 400 and every field problem is 422; names made only of blanks
  // count as missing.
  for (const Case& k : cases) {
    Answer a = c.cloud.call("PUT", "/empresa", k.body, c.admin);
    EXPECT_EQ(a.status, k.status) << k.name;
    EXPECT_EQ(a.detail(), k.detail) << k.name;
  }
  // None of the refused requests changed the stored record.
  EXPECT_EQ(c.cloud.call("GET", "/empresa", std::nullopt, c.admin).body, kept);
}

}  // namespace
}  // namespace lumora::cloud::test
