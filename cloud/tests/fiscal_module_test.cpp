// Electronic invoices through the service's routes, against the local homologation authoriser
// over real HTTPS: configuration, the A1 certificate kept sealed, readiness, a note emitted from a
// finalised order (its XML verified by xmlsec1 and the official schema, its DANFE read back),
// rejections kept with their number and resent, and numbers taken once when emissions race.
#include <sys/stat.h>

#include <barrier>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "counter_support.hpp"
#include "fiscal/chave.hpp"
#include "fiscal/danfe.hpp"
#include "fiscal_support.hpp"

namespace lumora::cloud::test {
namespace {

// Markup, an ampersand and double quotes, put into the company, product and customer names so the
// tests can check that the XML escapes them and the DANFE prints them as literal text.
constexpr const char* kPayload = "<img src=x onerror=alert(1)> & \"Cia\"";
// The issuer CNPJ: it ends the certificate CN, matches the company document set in ready, and is
// the one line of the authoriser's enabled-issuers file.
constexpr const char* kCnpj = "12345678000195";
// Seals the test A1 file; the certificate test checks it never appears in answers, in the company
// database or in the log.
constexpr const char* kPassword = "senha-do-a1-teste";

// Standard alphabet with '=' padding, three bytes to four characters; for example "Ma" (0x4D 0x61)
// gives v = 0x4D6100, whose 6-bit groups 19, 22, 4 yield "TWE=".
std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Only whole triples go through the loop; a leftover of one or two bytes is padded below, and
  // empty input returns an empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}

// A complete configuration that the service accepts for homologation; each override replaces one
// top-level key, so a refusal case changes exactly one field and keeps every other field valid.
json fullConfig(json overrides = json::object()) {
  json c = {{"habilitado", true},        {"ambiente", "HOMOLOGACAO"}, {"modelo", 55},
            {"serie", 1},                {"proximo_numero", 1},       {"inscricao_estadual", "151234567"},
            {"crt", 1},                  {"uf", "PA"},                {"codigo_municipio", "1501402"},
            {"municipio", "Belém"},      {"logradouro", "Av. Presidente Vargas"}, {"numero", "100"},
            {"complemento", "Loja 1"},   {"bairro", "Campina"},       {"cep", "66010-000"},
            {"cfop_interno", "5102"},    {"cfop_interestadual", "6102"},
            {"natureza_operacao", "VENDA DE MERCADORIA"}};
  for (auto& [k, v] : overrides.items()) c[k] = v;
  return c;
}

// One service, one local authoriser, and the companies a test provisions.
struct FiscalTest : ::testing::Test {
  // Members initialise in declaration order, so the directory exists before the enabled-issuers
  // file is written, the authoriser starts with that file, and the cloud is built after the
  // authoriser it points to.
  std::string dir = makeTempDir();
  std::string habilitados = writeFile(dir + "/habilitados.txt", std::string(kCnpj) + "\n");
  LocalAuthoriser authoriser{dir, habilitados};
  // Points the service at the running authoriser through a generated sefaz.json and at the schema
  // folder used to validate notes.
  TestCloud cloud{[this] {
    CloudOptions o = withProvisioning();
    o.sefazFile = authoriser.writeSettings(dir + "/sefaz.json");
    o.nfeSchemas = schemasDir();
    return o;
  }()};
  // The CN holds the company name and the CNPJ after a colon; the certificate test looks for this
  // exact text in the stored subject.
  std::string p12 = makeP12({.cn = std::string("EMPRESA FISCAL LTDA:") + kCnpj, .password = kPassword});

  ~FiscalTest() override { removeTree(dir); }

  struct Company {
    std::string admin, seller, schema;
  };
  // Provisions an administrator and a seller who has only vendas_ver, and logs both in so tests
  // can call routes as either role.
  Company company(const std::string& name) {
    Provisioned p = provisionCompany(cloud, "adm-" + name, json::array({userRequest("vend-" + name, {"vendas_ver"})}));
    Company c{cloud.login("adm-" + name, "senha-adm-" + name), cloud.login("vend-" + name, "senha-vend-" + name), p.schema};
    return c;
  }
  // Every call through this helper carries the administrator's token; calls as the seller go
  // through cloud.call directly.
  Answer as(const Company& c, const std::string& method, const std::string& path,
            const std::optional<json>& body = std::nullopt) {
    return cloud.call(method, path, body, c.admin);
  }
  // Company data, fiscal configuration, products with NCM and CSOSN, the certificate.
  void ready(const Company& c, json overrides = json::object()) {
    // The corporate name carries the payload so the DANFE test can find it printed unchanged.
    ASSERT_EQ(as(c, "PUT", "/empresa", json{{"nome_fantasia", "Fantasia"}, {"razao_social", std::string("Emissora ") + kPayload},
                                            {"documento", "12.345.678/0001-95"}, {"telefone", "(91) 3222-1111"},
                                            {"email", "fiscal@example.com"}, {"endereco", "Av. Presidente Vargas, 100"}})
                  .status,
              200);
    Answer saved = as(c, "PUT", "/fiscal/config", fullConfig(overrides));
    ASSERT_EQ(saved.status, 200) << saved.raw;
    // Gives every product an 8-digit NCM, CSOSN 102 and origin 0 so the preflight finds no product
    // errors.
    sql(c, "UPDATE produtos SET ncm = '22030000', csosn = '102', origem_fiscal = '0'");
    // Only the sugar product is renamed with the payload; the DANFE test expects that name in the
    // item list.
    sql(c, "UPDATE produtos SET nome = ? WHERE id = ?", {std::string("Produto ") + kPayload, kSugar});
    Answer cert = as(c, "POST", "/fiscal/certificado-a1",
                     json{{"arquivo_base64", base64(p12)}, {"senha", kPassword}, {"nome_arquivo", "a1.pfx"}});
    ASSERT_EQ(cert.status, 200) << cert.raw;
    // Orders paid by PIX are finalised into the terminal's open cash session.
    openCash(cloud, c.admin, 1, 1, 0);
  }
  // Runs a statement straight on the company's database through a leased connection, bypassing the
  // routes, and asserts that it succeeded.
  void sql(const Company& c, const std::string& statement, std::initializer_list<SqlValue> values = {}) {
    auto db = tenantDatabase(cloud.service(), c.schema);
    Lease conn(*db);
    ASSERT_TRUE(run(*conn, statement, values).ok());
  }
  // Creates a customer whose name carries the payload; returns 0 when the answer has no id, after
  // recording the failed status.
  std::int64_t customer(const Company& c) {
    Answer a = as(c, "POST", "/clientes-v28", json{{"nome", std::string("Cliente ") + kPayload},
                                                   {"documento", "529.982.247-25"}, {"email", "cliente@example.com"}});
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body.value("id", std::int64_t{0});
  }
  // A finalised order paid by PIX: 3 × 9.99 less 3.00, 0.5 × 42.90, general discount 1.50.
  std::int64_t finalisedOrder(const Company& c, std::optional<std::int64_t> cliente = std::nullopt) {
    // Expected total: 3 × 9.99 = 29.97 less 3.00 gives 26.97, plus 0.5 × 42.90 = 21.45 gives
    // 48.42, less 1.50 gives 46.92; the note's total discount is 3.00 + 1.50 = 4.50.
    json body = {{"unidade_id", 1}, {"cliente_id", cliente ? json(*cliente) : json(nullptr)}, {"vendedor_id", nullptr},
                 {"forma_pagamento", "PIX"}, {"desconto", 1.5}, {"observacao", ""}, {"observacao_interna", ""},
                 {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 3}, {"preco", 9.99}, {"desconto", 3.0}},
                                        {{"produto_id", kCheese}, {"quantidade", 0.5}, {"preco", 42.9}, {"desconto", 0}}})}};
    Answer created = as(c, "POST", "/pedidos-venda", body);
    EXPECT_EQ(created.status, 201) << created.raw;
    std::int64_t id = created.body.value("id", std::int64_t{0});
    // Finalising needs the cash session opened in ready; valor_recebido is 0 because the payment
    // is PIX.
    Answer fin = as(c, "POST", "/pedidos-venda/" + std::to_string(id) + "/finalizar",
                    json{{"deposito_id", 1}, {"caixa_terminal_id", 1}, {"valor_recebido", 0}});
    EXPECT_EQ(fin.status, 200) << fin.raw;
    return id;
  }
  // The certificate password travels with each emission; the tests pass a wrong one to see a
  // refusal that takes no number.
  Answer emit(const Company& c, std::int64_t pedido, const std::string& senha = kPassword) {
    return as(c, "POST", "/fiscal/pedidos/" + std::to_string(pedido) + "/emitir", json{{"senha", senha}});
  }
};

TEST_F(FiscalTest, ConfigurationDefaultsSavingAndItsRefusals) {
  Company c = company("cfg");
  Answer first = as(c, "GET", "/fiscal/config");
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["ambiente"], "HOMOLOGACAO");
  EXPECT_EQ(first.body["serie"], 1);
  EXPECT_EQ(first.body["proximo_numero"], 1);
  EXPECT_EQ(first.body["producao_disponivel"], false);
  EXPECT_EQ(first.body["certificado_configurado"], false);
  EXPECT_EQ(first.body["cfop_interno"], "5102");

  // Series 0 and a next number of 1500 are accepted, the lower edge of the series range and a
  // number well inside its range.
  ASSERT_EQ(as(c, "PUT", "/fiscal/config", fullConfig({{"serie", 0}, {"proximo_numero", 1500}})).status, 200);
  json saved = as(c, "GET", "/fiscal/config").body;
  EXPECT_EQ(saved["serie"], 0);
  EXPECT_EQ(saved["proximo_numero"], 1500);
  EXPECT_EQ(saved["municipio"], "Belém");

  // Each case overrides one field with a value outside its rule and names the exact status and
  // message the service must answer.
  struct Case {
    json overrides;
    int status;
    std::string detail;
  } cases[] = {
      {{{"ambiente", "PRODUCAO"}}, 422, "A produção só é liberada após a homologação."},
      {{{"modelo", 65}}, 422, "Somente o modelo 55 (NF-e) está disponível."},
      {{{"serie", 1000}}, 422, "A série deve ser um número de 0 a 999."},
      {{{"proximo_numero", 0}}, 422, "O próximo número deve ser de 1 a 999999999."},
      {{{"uf", "XX"}}, 422, "UF inválida."},
      {{{"codigo_municipio", "150"}}, 422, "O código IBGE do município tem 7 dígitos."},
      {{{"cfop_interno", "6102"}}, 422, "O CFOP dentro do estado tem 4 dígitos e começa com 5."},
  };
  for (const Case& k : cases) {
    Answer a = as(c, "PUT", "/fiscal/config", fullConfig(k.overrides));
    EXPECT_EQ(a.status, k.status) << k.overrides.dump();
    EXPECT_EQ(a.detail(), k.detail);
  }
  // After seven refused saves the stored configuration still equals the one saved with series 0
  // and number 1500.
  EXPECT_EQ(as(c, "GET", "/fiscal/config").body, saved) << "a refused save changes nothing";
  // Even reading the configuration, the notes list or readiness is refused to the seller, with the
  // administrator-only message.
  for (auto [method, path] : {std::pair{"GET", "/fiscal/config"}, {"GET", "/fiscal/notas"}, {"GET", "/fiscal/prontidao"}}) {
    Answer a = cloud.call(method, path, std::nullopt, c.seller);
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.detail(), "Somente o administrador pode configurar e emitir NF-e.");
  }
}

TEST_F(FiscalTest, CertificateIsCheckedKeptSealedAndNeverAnswered) {
  Company c = company("cert");
  auto install = [&](const std::string& file, const std::string& senha) {
    return as(c, "POST", "/fiscal/certificado-a1", json{{"arquivo_base64", base64(file)}, {"senha", senha}, {"nome_arquivo", "a1.pfx"}});
  };
  Answer wrong = install(p12, "errada");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(wrong.detail(), "Senha do certificado incorreta.");
  // Valid from 400 days ago until 2 days ago, so only the expiry check can refuse it.
  Answer expired = install(makeP12({.password = kPassword, .fromSeconds = -400 * 86400, .untilSeconds = -2 * 86400}), kPassword);
  EXPECT_EQ(expired.status, 422);
  EXPECT_EQ(expired.detail().rfind("Certificado A1 vencido em ", 0), 0u) << expired.detail();
  Answer garbage = as(c, "POST", "/fiscal/certificado-a1", json{{"arquivo_base64", "não é base64"}, {"senha", kPassword}});
  EXPECT_EQ(garbage.status, 422);
  // One byte over 2 MiB of raw file, which is then base64 encoded, is refused with the size
  // message.
  EXPECT_EQ(install(std::string(2 * 1024 * 1024 + 1, 'x'), kPassword).detail(), "O certificado excede 2 MB.");
  // Without a password the file is not opened at all; the message asks for the password.
  EXPECT_EQ(as(c, "POST", "/fiscal/certificado-a1", json{{"arquivo_base64", base64(p12)}}).detail(),
            "Informe a senha do certificado.");
  // None of the refused uploads left a certificate behind.
  EXPECT_EQ(as(c, "GET", "/fiscal/config").body["certificado_configurado"], false);

  ASSERT_EQ(install(p12, kPassword).status, 200);
  Answer config = as(c, "GET", "/fiscal/config");
  EXPECT_EQ(config.body["certificado_configurado"], true);
  EXPECT_NE(config.body["certificado_subject"].get<std::string>().find(std::string("CN=EMPRESA FISCAL LTDA:") + kCnpj),
            std::string::npos);
  EXPECT_FALSE(config.body["certificado_serial"].get<std::string>().empty());
  // The expiry is answered as a fixed 20-character timestamp.
  EXPECT_EQ(config.body["certificado_valido_ate"].get<std::string>().size(), 20u);
  EXPECT_EQ(config.raw.find(kPassword), std::string::npos);
  // No PEM private-key block leaks into the configuration answer.
  EXPECT_EQ(config.raw.find("PRIVATE"), std::string::npos);

  // At rest: neither the password nor any stretch of the file is in the company's database.
  std::string dbPath = tenantDatabasePath(cloud.service(), c.schema);
  // Stopping the service first lets the database files be read as they stand; the -wal file is
  // read too because recent writes can sit there before reaching the main file.
  cloud.stop();
  std::string db = readFile(dbPath) + readFile(dbPath + "-wal");
  EXPECT_EQ(db.find(kPassword), std::string::npos);
  // Probes three 48-byte windows of the A1 file, near its start, at its middle and near its end;
  // any of them in the database would mean the file is stored unsealed.
  for (std::size_t at : {std::size_t{100}, p12.size() / 2, p12.size() - 80})
    EXPECT_EQ(db.find(p12.substr(at, 48)), std::string::npos) << at;
  struct stat st;
  // The sealing key lives in the data directory, readable and writable only by its owner.
  ASSERT_EQ(stat((cloud.dataDir() + "/fiscal.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& line : cloud.logLines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  // After the restart the old token is not reused; a fresh login shows the sealed certificate is
  // still found, then deleting it clears the flag.
  cloud.restart();
  std::string token = cloud.login("adm-cert", "senha-adm-cert");
  EXPECT_EQ(cloud.call("GET", "/fiscal/config", std::nullopt, token).body["certificado_configurado"], true);
  ASSERT_EQ(cloud.call("DELETE", "/fiscal/certificado-a1", std::nullopt, token).status, 200);
  EXPECT_EQ(cloud.call("GET", "/fiscal/config", std::nullopt, token).body["certificado_configurado"], false);
}

TEST_F(FiscalTest, ReadinessAndCommunicationTest) {
  Company c = company("pront");
  Answer before = as(c, "GET", "/fiscal/prontidao");
  ASSERT_EQ(before.status, 200) << before.raw;
  EXPECT_EQ(before.body["ok"], false);
  EXPECT_EQ(before.body["checks"]["modulo_habilitado"], false);
  EXPECT_EQ(before.body["checks"]["certificado_a1"], false);
  // Already true before any configuration because the settings map every state to the local
  // authoriser.
  EXPECT_EQ(before.body["checks"]["uf_suportada"], true) << "the authoriser serves every state";
  // The readiness answer lists exactly 13 named checks.
  EXPECT_EQ(before.body["checks"].size(), 13u);

  ready(c);
  Answer after = as(c, "GET", "/fiscal/prontidao");
  EXPECT_EQ(after.body["ok"], true) << after.raw;
  EXPECT_EQ(after.body["ambiente"], "HOMOLOGACAO");
  EXPECT_GT(after.body["produtos"]["total"].get<int>(), 0);
  EXPECT_EQ(after.body["produtos"]["ncm_ok"], after.body["produtos"]["total"]);

  // The communication test opens the sealed certificate with the given password before contacting
  // the authoriser, so a wrong password is a 422.
  Answer wrong = as(c, "POST", "/fiscal/testar-comunicacao", json{{"senha", "errada"}});
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(wrong.detail(), "Senha do certificado incorreta.");
  Answer ok = as(c, "POST", "/fiscal/testar-comunicacao", json{{"senha", kPassword}});
  ASSERT_EQ(ok.status, 200) << ok.raw;
  // cStat 107 is the status service's answer that the authoriser is in operation.
  EXPECT_EQ(ok.body["cStat"], "107");
  EXPECT_EQ(ok.body["autorizador"], "Autorizador local de homologação");
  EXPECT_EQ(ok.body["ambiente"], "HOMOLOGACAO");
}

TEST_F(FiscalTest, NoteFromAFinalisedOrderIsAuthorisedVerifiedAndPrinted) {
  Company c = company("emit");
  // Starting at number 7 makes it visible that the note takes the configured next number.
  ready(c, {{"proximo_numero", 7}});
  std::int64_t pedido = finalisedOrder(c, customer(c));

  Answer pre = as(c, "GET", "/fiscal/pedidos/" + std::to_string(pedido) + "/preflight");
  ASSERT_EQ(pre.status, 200) << pre.raw;
  EXPECT_EQ(pre.body["ok"], true) << pre.raw;
  EXPECT_EQ(pre.body["proximo_numero"], 7);
  Answer candidate = as(c, "GET", "/fiscal/homologacao/candidato");
  EXPECT_EQ(candidate.body["pronto"], true) << candidate.raw;
  EXPECT_EQ(candidate.body["pedido_id"], pedido);
  EXPECT_EQ(candidate.body["numero"], 7);
  // The candidate's value is the order total worked out above the finalised-order body.
  EXPECT_DOUBLE_EQ(candidate.body["valor"].get<double>(), 46.92);
  Answer wrong = emit(c, pedido, "errada");
  EXPECT_EQ(wrong.detail(), "Senha do certificado incorreta.");
  // Both the candidate lookup and the refused emission leave the next number at 7.
  EXPECT_EQ(as(c, "GET", "/fiscal/config").body["proximo_numero"], 7) << "neither the candidate nor a refusal takes a number";

  Answer a = emit(c, pedido);
  ASSERT_EQ(a.status, 200) << a.raw;
  ASSERT_EQ(a.body["autorizada"], true) << a.raw;
  EXPECT_EQ(a.body["numero"], 7);
  std::string chave = a.body["chave"];
  EXPECT_TRUE(lumora::fiscal::chaveValida(chave)) << chave;
  // The protocol number has 15 characters.
  EXPECT_EQ(a.body["protocolo"].get<std::string>().size(), 15u);
  // Only the authorised emission moved the counter, from 7 to 8.
  EXPECT_EQ(as(c, "GET", "/fiscal/config").body["proximo_numero"], 8);

  json notes = as(c, "GET", "/fiscal/notas").body;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["status"], "AUTORIZADA");
  EXPECT_EQ(notes[0]["chave_acesso"], chave);
  EXPECT_EQ(notes[0]["pedido_id"], pedido);
  EXPECT_EQ(notes[0]["protocolo"], a.body["protocolo"]);
  std::string id = std::to_string(notes[0]["id"].get<std::int64_t>());

  Answer xml = as(c, "GET", "/fiscal/notas/" + id + "/xml");
  ASSERT_EQ(xml.status, 200);
  EXPECT_NE(xml.raw.find("<nfeProc"), std::string::npos);
  // Escaped as the signed document was serialised: quotes need no escaping in element text.
  EXPECT_NE(xml.raw.find("<xNome>Cliente &lt;img src=x onerror=alert(1)&gt; &amp; \"Cia\"</xNome>"), std::string::npos)
      << xml.raw;
  // No raw tag from the payload survives anywhere in the document.
  EXPECT_EQ(xml.raw.find("<img"), std::string::npos);
  EXPECT_NE(xml.raw.find("<vNF>46.92</vNF>"), std::string::npos);
  // 3.00 of item discount plus 1.50 of general discount.
  EXPECT_NE(xml.raw.find("<vDesc>4.50</vDesc>"), std::string::npos);
  writeFile(dir + "/nota.xml", xml.raw);
  writeFile(dir + "/a1.pem", certPemOf(p12, kPassword));
  std::string out;
  // Checks the signature over the element whose Id attribute belongs to infNFe, using the
  // certificate taken out of the same A1 file.
  EXPECT_EQ(runCommand("xmlsec1 --verify --id-attr:Id infNFe --pubkey-cert-pem " + dir + "/a1.pem " + dir + "/nota.xml", &out), 0) << out;
  // Validates the whole nfeProc (note plus protocol) against the official schema without network
  // access.
  EXPECT_EQ(runCommand("xmllint --noout --nonet --schema " + schemasDir() + "/procNFe_v4.00.xsd " + dir + "/nota.xml", &out), 0) << out;

  Answer pdf = as(c, "GET", "/fiscal/notas/" + id + "/danfe.pdf");
  ASSERT_EQ(pdf.status, 200) << pdf.raw;
  // The answer begins with the PDF header.
  EXPECT_EQ(pdf.raw.rfind("%PDF-", 0), 0u);
  writeFile(dir + "/danfe.pdf", pdf.raw);
  ASSERT_EQ(runCommand("pdftotext -layout " + dir + "/danfe.pdf -", &out), 0);
  // The DANFE must show the formatted access key, both payload names literally, the protocol and
  // the total with a decimal comma.
  for (std::string expected : {lumora::fiscal::chaveFormatada(chave), std::string("Emissora ") + kPayload,
                               std::string("Produto ") + kPayload, a.body["protocolo"].get<std::string>(),
                               std::string("46,92")})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;

  // A second emission for the same order is refused with a conflict naming the authorised number.
  Answer again = emit(c, pedido);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.detail(), "Este pedido já tem a NF-e 7 autorizada.");
  EXPECT_EQ(as(c, "GET", "/fiscal/pedidos/" + std::to_string(pedido) + "/preflight").body["ok"], false);
  // The seller cannot download the DANFE either.
  EXPECT_EQ(cloud.call("GET", "/fiscal/notas/" + id + "/danfe.pdf", std::nullopt, c.seller).status, 403);
}

TEST_F(FiscalTest, OrdersThatCannotBeInvoicedYet) {
  Company c = company("bloq");
  // Before any configuration an unknown order is still answered with 404.
  Answer none = as(c, "GET", "/fiscal/pedidos/999/preflight");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.detail(), "Pedido não encontrado.");
  ready(c);
  // This order is created but never finalised, so it stays ABERTO.
  Answer created = as(c, "POST", "/pedidos-venda",
                      json{{"unidade_id", 1}, {"cliente_id", nullptr}, {"vendedor_id", nullptr}, {"forma_pagamento", "PIX"},
                           {"desconto", 0}, {"observacao", ""}, {"observacao_interna", ""},
                           {"itens", json::array({{{"produto_id", kSugar}, {"quantidade", 1}, {"preco", 9.99}, {"desconto", 0}}})}});
  std::string open = std::to_string(created.body["id"].get<std::int64_t>());
  // Blanking the sugar NCM adds a product error next to the status error.
  sql(c, "UPDATE produtos SET ncm = '' WHERE id = ?", {kSugar});
  Answer pre = as(c, "GET", "/fiscal/pedidos/" + open + "/preflight");
  ASSERT_EQ(pre.status, 200);
  EXPECT_EQ(pre.body["ok"], false);
  // Errors come in order, status first; the product line reads "Produto " followed by the
  // product's own name, which already begins with "Produto ".
  json expected = json::array({"Finalize o pedido antes de emitir a NF-e. Status atual: ABERTO.",
                               std::string("Produto Produto ") + kPayload + " sem NCM válido (8 dígitos)."});
  EXPECT_EQ(pre.body["erros"], expected);
  Answer refused = as(c, "POST", "/fiscal/pedidos/" + open + "/emitir", json{{"senha", kPassword}});
  EXPECT_EQ(refused.status, 422);
  // Emission reports only the first error, after the blocked prefix, and stores no note.
  EXPECT_EQ(refused.detail(), "NF-e ainda bloqueada: Finalize o pedido antes de emitir a NF-e. Status atual: ABERTO.");
  EXPECT_EQ(as(c, "GET", "/fiscal/notas").body.size(), 0u);
  EXPECT_EQ(as(c, "GET", "/fiscal/homologacao/candidato").body["pronto"], false);
}

TEST_F(FiscalTest, RejectedNoteKeepsItsNumberAndIsResent) {
  Company c = company("rej");
  ready(c);
  // Written while the authoriser runs, so the test relies on it reading this file when the note
  // arrives; the issuer's CNPJ is no longer listed.
  writeFile(habilitados, "11222333000181\n");  // the authoriser no longer enables this issuer
  std::int64_t pedido = finalisedOrder(c);
  Answer rejected = emit(c, pedido);
  ASSERT_EQ(rejected.status, 200) << rejected.raw;
  EXPECT_EQ(rejected.body["autorizada"], false);
  // cStat 203 is the authoriser's rejection for an issuer not enabled.
  EXPECT_EQ(rejected.body["cStat"], "203");
  EXPECT_EQ(rejected.body["mensagem"], "Rejeição: Emissor não habilitado para emissão da NF-e");
  json notes = as(c, "GET", "/fiscal/notas").body;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["status"], "REJEITADA");
  EXPECT_EQ(notes[0]["motivo"], "Rejeição: Emissor não habilitado para emissão da NF-e");
  std::string id = std::to_string(notes[0]["id"].get<std::int64_t>());
  // A rejected note has no DANFE.
  EXPECT_EQ(as(c, "GET", "/fiscal/notas/" + id + "/danfe.pdf").status, 409);
  Answer sent = as(c, "GET", "/fiscal/notas/" + id + "/xml");
  EXPECT_EQ(sent.status, 200);
  // For a rejected note the XML is the signed NFe as sent, without a protocol.
  EXPECT_NE(sent.raw.find("<NFe xmlns"), std::string::npos);
  // The rejected note holds number 1 and the counter has not moved past it.
  EXPECT_EQ(as(c, "GET", "/fiscal/pedidos/" + std::to_string(pedido) + "/preflight").body["proximo_numero"], 1);

  // Listing the issuer again lets the resend be authorised.
  writeFile(habilitados, std::string(kCnpj) + "\n");
  Answer resent = emit(c, pedido);
  ASSERT_EQ(resent.body["autorizada"], true) << resent.raw;
  // The resend reuses number 1 and the same note row, so the list still has one note and the
  // counter ends at 2.
  EXPECT_EQ(resent.body["numero"], 1) << "the rejection kept its number";
  notes = as(c, "GET", "/fiscal/notas").body;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["status"], "AUTORIZADA");
  EXPECT_EQ(notes[0]["chave_acesso"], resent.body["chave"]);
  EXPECT_EQ(as(c, "GET", "/fiscal/config").body["proximo_numero"], 2);
}

TEST_F(FiscalTest, ANumberTheAuthoriserAlreadyHoldsIsRejectedAsDuplicate) {
  // Two companies that share CNPJ and certificate, as after a reinstall that restarted numbering.
  Company first = company("dup1"), second = company("dup2");
  // Both companies use the same CNPJ, certificate and first number 1, so the second note reaches
  // the authoriser with a key it already authorised.
  ready(first);
  ready(second);
  ASSERT_EQ(emit(first, finalisedOrder(first)).body["autorizada"], true);
  Answer dup = emit(second, finalisedOrder(second));
  ASSERT_EQ(dup.status, 200) << dup.raw;
  EXPECT_EQ(dup.body["autorizada"], false);
  // cStat 539 is the authoriser's duplicate rejection.
  EXPECT_EQ(dup.body["cStat"], "539");
  EXPECT_EQ(as(second, "GET", "/fiscal/notas").body[0]["status"], "REJEITADA");
}

TEST_F(FiscalTest, RacingEmissionsTakeDistinctNumbersAndOneOrderIsInvoicedOnce) {
  Company c = company("race");
  ready(c);
  // Three orders are finalised one after another before any emission starts.
  std::vector<std::int64_t> orders = {finalisedOrder(c), finalisedOrder(c), finalisedOrder(c)};
  std::vector<Answer> answers(4);
  // All four threads wait here and are released together so the emissions overlap.
  std::barrier start(4);
  std::vector<std::thread> threads;
  // Two orders at once, and the third order twice at once.
  std::int64_t targets[] = {orders[0], orders[1], orders[2], orders[2]};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own slot; the slots are read after every join.
      answers[i] = emit(c, targets[i]);
    });
  for (auto& t : threads) t.join();
  std::set<std::int64_t> numbers;
  int authorised = 0, busy = 0;
  for (const Answer& a : answers) {
    // Anything not authorised must be a 409; the duplicate request for the third order is expected
    // to be the only one.
    if (a.status == 200 && a.body["autorizada"] == true) {
      ++authorised;
      numbers.insert(a.body["numero"].get<std::int64_t>());
    } else {
      EXPECT_EQ(a.status, 409) << a.raw;
      ++busy;
    }
  }
  EXPECT_EQ(authorised, 3);
  EXPECT_EQ(busy, 1);
  // The three notes take 1, 2 and 3 with no gap and no repeat, and the counter ends at 4.
  EXPECT_EQ(numbers, (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(as(c, "GET", "/fiscal/notas").body.size(), 3u);
  EXPECT_EQ(as(c, "GET", "/fiscal/config").body["proximo_numero"], 4);
}

TEST_F(FiscalTest, ACounterSaleBecomesOneFinalisedOrderAndIsInvoiced) {
  Company c = company("venda");
  ready(c);
  // 2 × 5.49 = 10.98 less 0.98 gives the 10.00 checked in the XML below.
  Answer sale = as(c, "POST", "/vendas", saleBody({{"desconto", 0.98}}));  // 2 × 5.49 less 0.98
  ASSERT_EQ(sale.status, 201) << sale.raw;
  std::string venda = std::to_string(sale.body["venda_id"].get<std::int64_t>());
  // The first call creates the order from the sale and answers 201.
  Answer prepared = as(c, "POST", "/fiscal/vendas/" + venda + "/preparar-pedido", json::object());
  ASSERT_EQ(prepared.status, 201) << prepared.raw;
  std::int64_t pedido = prepared.body["pedido_id"];
  // Preparing again answers 200 with the same order instead of a second one.
  Answer again = as(c, "POST", "/fiscal/vendas/" + venda + "/preparar-pedido", json::object());
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body["pedido_id"], pedido);
  EXPECT_EQ(as(c, "POST", "/fiscal/vendas/999/preparar-pedido", json::object()).detail(), "Venda não encontrada.");
  Answer a = emit(c, pedido);
  ASSERT_EQ(a.body["autorizada"], true) << a.raw;
  Answer xml = as(c, "GET", "/fiscal/notas/" + std::to_string(as(c, "GET", "/fiscal/notas").body[0]["id"].get<std::int64_t>()) + "/xml");
  EXPECT_NE(xml.raw.find("<vNF>10.00</vNF>"), std::string::npos);
  // The order records no second sale and takes no stock again.
  auto db = tenantDatabase(cloud.service(), c.schema);
  Lease conn(*db);
  std::int64_t sales = -1, moves = -1;
  // One sale row and one stock movement of origin VENDA show that the order and its finalisation
  // recorded no second sale and took no stock again.
  run(*conn, "SELECT COUNT(*) FROM vendas", {}, [&](const Row& r) { sales = r.integer(0); });
  run(*conn, "SELECT COUNT(*) FROM estoque_movimentos WHERE origem = 'VENDA'", {}, [&](const Row& r) { moves = r.integer(0); });
  EXPECT_EQ(sales, 1);
  EXPECT_EQ(moves, 1);
}

}  // namespace
}  // namespace lumora::cloud::test
