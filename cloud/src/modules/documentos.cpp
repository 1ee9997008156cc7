// What printed documents show of the company: its identity (names, tax number, contacts,
// address) and its logo. The company record lives here; the company data screen edits the
// names and contacts, the logo has a route of its own.
#include <array>
#include <cstdint>

#include "modules.hpp"
#include "modules/documentos.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

constexpr std::string_view kLogoPrefix = "data:image/png;base64,";
constexpr std::size_t kLogoTextLimit = 400'000;
constexpr std::uint32_t kLogoMaxWidth = 600;
constexpr std::uint32_t kLogoMaxHeight = 240;

constexpr std::string_view kNotPng =
    "O logotipo deve ser uma imagem PNG válida, enviada como data:image/png;base64.";

// ---- the logo as an image -----------------------------------------------------------------

int base64Value(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

// Standard base64 with padding, nothing else (no spaces, no line breaks, no URL alphabet).
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    int v = base64Value(text[i]);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero, so that one image has one spelling.
  if (bits && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct PngCheck {
  bool valid = false;
  std::uint32_t width = 0, height = 0;
};

// The file's structure, as far as it can be judged without inflating the pixels: signature,
// a well-formed header first, every chunk whole with its checksum, image data, and the end
// marker last.
PngCheck checkPng(std::string_view png) {
  static constexpr std::string_view signature{"\x89PNG\r\n\x1a\n", 8};
  PngCheck out;
  if (png.size() < 8 || png.substr(0, 8) != signature) return out;
  std::size_t at = 8;
  bool first = true, data = false;
  while (at + 12 <= png.size()) {
    std::uint32_t length = bigEndian(png, at);
    if (length > png.size() - at - 12) return out;
    std::string_view type = png.substr(at + 4, 4);
    std::string_view body = png.substr(at + 8, length);
    if (crc32(png.substr(at + 4, 4 + length)) != bigEndian(png, at + 8 + length)) return out;
    at += 12 + length;
    if (first) {
      if (type != "IHDR" || length != 13) return out;
      out.width = bigEndian(body, 0);
      out.height = bigEndian(body, 4);
      auto depth = static_cast<unsigned char>(body[8]), colour = static_cast<unsigned char>(body[9]);
      bool depthFits = colour == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                       : colour == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                       : (colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16);
      if (!depthFits || body[10] != 0 || body[11] != 0 || static_cast<unsigned char>(body[12]) > 1) return out;
      first = false;
      continue;
    }
    if (type == "IHDR") return out;
    if (type == "IDAT") data = true;
    if (type == "IEND") {
      out.valid = data && at == png.size() && out.width > 0 && out.height > 0;
      return out;
    }
  }
  return out;
}

// ---- the company record -------------------------------------------------------------------

// The name the company was registered with, from the list of companies.
std::string registeredName(Service& service, const std::string& tenantSchema) {
  std::string nome;
  Lease control(*service.control);
  ensure(control.status());
  exec(*control, "SELECT nome FROM empresas WHERE tenant_schema = ?", {tenantSchema},
       [&](const Row& r) { nome = r.text(0); });
  return nome;
}

// What the company shows as its data: the stored record, or, until it is written, the name the
// company was registered with as its legal name.
CompanyRecord shownRecord(Call& call) {
  CompanyDatabase db(call);
  if (auto record = companyRecord(*db)) return *record;
  CompanyRecord shown;
  shown.razaoSocial = registeredName(call.service, call.session->tenantSchema);
  return shown;
}

json companyJson(const CompanyRecord& record) {
  return {{"nome_fantasia", record.nomeFantasia}, {"razao_social", record.razaoSocial},
          {"documento", record.documento},        {"telefone", record.telefone},
          {"email", record.email},                {"endereco", record.endereco}};
}

Reply identidade(Call& call) {
  CompanyRecord shown = shownRecord(call);
  json body = companyJson(shown);
  body["logo_png"] = shown.logoPng;
  return jsonReply(200, body);
}

Reply lerEmpresa(Call& call) { return jsonReply(200, companyJson(shownRecord(call))); }

// The fields of the company data screen, with the label the screen gives each and its limit in
// characters (a CNPJ with its punctuation takes 18).
struct CompanyField {
  std::string_view member, label;
  std::size_t limit;
  std::string CompanyRecord::*slot;
};

constexpr CompanyField kCompanyFields[] = {
    {"nome_fantasia", "Nome fantasia", 150, &CompanyRecord::nomeFantasia},
    {"razao_social", "Razão social", 150, &CompanyRecord::razaoSocial},
    {"documento", "CNPJ/CPF", 30, &CompanyRecord::documento},
    {"telefone", "Telefone", 40, &CompanyRecord::telefone},
    {"email", "E-mail", 254, &CompanyRecord::email},
    {"endereco", "Endereço", 300, &CompanyRecord::endereco},
};

Reply salvarEmpresa(Call& call) {
  json body = bodyOf(call.request);
  // Every field is sent each time, so a missing one is a mistake, never a field to blank.
  CompanyRecord in;
  for (const CompanyField& f : kCompanyFields)
    in.*f.slot = text(body, {.member = f.member, .name = f.label, .limit = f.limit, .mustBeSent = true});
  // Documents and the first steps need a name to show for the company.
  if (in.nomeFantasia.empty() && in.razaoSocial.empty())
    throw Refusal(422, "Informe o nome fantasia ou a razão social.");

  CompanyDatabase db(call);
  exec(*db,
                     "INSERT INTO empresa_dados (id, nome_fantasia, razao_social, documento, telefone, email, endereco) "
                     "VALUES (1, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
                     "nome_fantasia = excluded.nome_fantasia, razao_social = excluded.razao_social, "
                     "documento = excluded.documento, telefone = excluded.telefone, "
                     "email = excluded.email, endereco = excluded.endereco",
                     {in.nomeFantasia, in.razaoSocial, in.documento, in.telefone, in.email, in.endereco});
  return jsonReply(200, companyJson(in));
}

Reply salvarLogotipo(Call& call) {
  json body = bodyOf(call.request);
  auto member = body.find("logo_png");
  if (member == body.end() || !member->is_string())
    throw Refusal(422, "Envie o logotipo em logo_png (texto vazio para remover).");
  const std::string& logo = member->get_ref<const std::string&>();
  if (!logo.empty()) {
    // Base64 is ASCII: its characters are its bytes.
    if (logo.size() > kLogoTextLimit)
      throw Refusal(422, "O logotipo ultrapassa 400.000 caracteres. Use uma imagem mais simples.");
    if (!logo.starts_with(kLogoPrefix)) throw Refusal(422, kNotPng);
    auto bytes = base64Decode(std::string_view(logo).substr(kLogoPrefix.size()));
    if (!bytes) throw Refusal(422, kNotPng);
    PngCheck png = checkPng(*bytes);
    if (!png.valid) throw Refusal(422, kNotPng);
    if (png.width > kLogoMaxWidth || png.height > kLogoMaxHeight)
      throw Refusal(422, "O logotipo deve ter no máximo 600 por 240 pixels.");
  }

  std::string nome = registeredName(call.service, call.session->tenantSchema);
  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  // The first write of the record keeps the registered name, which documents showed until now.
  exec(*db, "INSERT OR IGNORE INTO empresa_dados (id, razao_social) VALUES (1, ?)", {nome});
  exec(*db, "UPDATE empresa_dados SET logo_png = ? WHERE id = 1", {logo});
  ensure(tx.commit());
  return jsonReply(200, {{"logotipo", !logo.empty()}});
}

}  // namespace

std::optional<CompanyRecord> companyRecord(Connection& db) {
  std::optional<CompanyRecord> found;
  exec(db,
           "SELECT nome_fantasia, razao_social, documento, telefone, email, endereco, logo_png "
           "FROM empresa_dados WHERE id = 1",
           {}, [&](const Row& r) {
             found = CompanyRecord{r.text(0), r.text(1), r.text(2), r.text(3),
                                   r.text(4), r.text(5), r.text(6)};
           });
  return found;
}

bool companyNamed(Service& service, const std::string& tenantSchema, Connection& db) {
  if (auto record = companyRecord(db)) return !record->nomeFantasia.empty() || !record->razaoSocial.empty();
  return !registeredName(service, tenantSchema).empty();
}

Module documentosModule() {
  Module m;
  m.name = "documentos";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE empresa_dados (
          id INTEGER PRIMARY KEY CHECK (id = 1),
          nome_fantasia TEXT NOT NULL DEFAULT '',
          razao_social TEXT NOT NULL DEFAULT '',
          documento TEXT NOT NULL DEFAULT '',
          telefone TEXT NOT NULL DEFAULT '',
          email TEXT NOT NULL DEFAULT '',
          endereco TEXT NOT NULL DEFAULT '',
          logo_png TEXT NOT NULL DEFAULT ''
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    // Every user prints documents; the logo is part of the company data.
    addRoute(r, "GET", "/documentos/identidade", Access::Session, "", identidade);
    addRoute(r, "PUT", "/documentos/logotipo", Access::Session, "empresa_editar", salvarLogotipo);
    addRoute(r, "GET", "/empresa", Access::Session, "empresa_editar", lerEmpresa);
    addRoute(r, "PUT", "/empresa", Access::Session, "empresa_editar", salvarEmpresa);
  };
  return m;
}

}  // namespace lumora::cloud
