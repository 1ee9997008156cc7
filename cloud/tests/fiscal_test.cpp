// The pieces of an electronic invoice on their own: access key, A1 certificate, sealed storage,
// the note's XML against the official schema, its signature as xmlsec1 checks it, the Code 128
// of the key as a barcode reader reads it, the DANFE as pdftotext reads it, and the local
// homologation authoriser over real HTTPS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fiscal/assinatura.hpp"
#include "fiscal/certificado.hpp"
#include "fiscal/chave.hpp"
#include "fiscal/code128.hpp"
#include "fiscal/cofre.hpp"
#include "fiscal/danfe.hpp"
#include "fiscal/nfe.hpp"
#include "fiscal/sefaz.hpp"
#include "fiscal_support.hpp"
#include "support.hpp"

namespace lumora::cloud::test {
namespace {

namespace nf = lumora::fiscal;

// Markup characters, quotes and an ampersand together; the tests put this text in names and
// descriptions and expect it escaped in the XML and whole again once read back or printed.
constexpr const char* kPayload = "<script>alert('x')</script> & \"Cia\"";

// Each test gets its own fresh directory, and the destructor deletes it with everything inside
// when the test ends, pass or fail.
struct TempDir {
  std::string path = makeTempDir();
  ~TempDir() { removeTree(path); }
};

// ---- access key ---------------------------------------------------------------------------

TEST(FiscalChave, CheckDigitOfTheLayoutManualsExample) {
  // The worked example of the taxpayer's guide: its 43 digits give check digit 5.
  EXPECT_EQ(nf::digitoVerificador("5206043300991100250655012000000780026730161"), 5);
  // The same 43 digits followed by their check digit 5 form a whole 44-digit key that is accepted.
  EXPECT_TRUE(nf::chaveValida("52060433009911002506550120000007800267301615"));
}

TEST(FiscalChave, KeyIsMadeOfTheNotesFieldsAndReadsBack) {
  // Fields in order: cUF 15, year 2026, month 12, CNPJ, model 55, series 1, number 42, emission
  // type 1, random code 7654321.
  nf::PartesChave p{15, 2026, 12, "12345678000195", 55, 1, 42, 1, 7654321};
  std::string chave = nf::montarChave(p);
  // Fields are zero-padded to fixed widths and the year keeps its last two digits: 15 + 2612 +
  // CNPJ + 55 + 001 + 000000042 + 1 + 07654321 makes 43 digits, and the check digit makes 44.
  ASSERT_EQ(chave.size(), 44u);
  // cUF, AAMM, CNPJ, model, series, number, emission type, random code.
  EXPECT_EQ(chave.substr(0, 43), "1526121234567800019555001000000042107654321");
  EXPECT_TRUE(nf::chaveValida(chave));
  // lerChave splits a key back into its fields; its result tests false when the key cannot be
  // read, hence the ASSERT before dereferencing.
  auto back = nf::lerChave(chave);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cnpj, "12345678000195");
  EXPECT_EQ(back->numero, 42);
  EXPECT_EQ(back->cNF, 7654321);
  EXPECT_EQ(back->serie, 1);
}

TEST(FiscalChave, InvalidKeysAreRefused) {
  std::string good = "52060433009911002506550120000007800267301615";
  // Each bad key fails a different way: one digit short, one too many, a letter in the check
  // position, and the right 43 digits with check digit 4 instead of 5.
  for (std::string bad : {good.substr(0, 43), good + "0", std::string("5206043300991100250655012000000780026730161X"),
                          good.substr(0, 43) + "4"})
    EXPECT_FALSE(nf::chaveValida(bad)) << bad;
  EXPECT_EQ(nf::codigoUf("PA"), 15);
  EXPECT_EQ(nf::codigoUf("SP"), 35);
  // An unknown state abbreviation gives no code at all.
  EXPECT_FALSE(nf::codigoUf("XX"));
}

// ---- certificate --------------------------------------------------------------------------

TEST(FiscalCertificado, OpensAValidA1AndReadsItsHolder) {
  std::string p12 = makeP12();
  // makeP12 with no options opens with "senha-a1"; the result holds either the certificate or a
  // failure with a message.
  auto opened = nf::abrirCertificado(p12, "senha-a1", systemNow());
  // The streamed message is only evaluated when the assertion fails, so std::get on the failure
  // alternative never runs on success.
  ASSERT_TRUE(std::holds_alternative<nf::Certificado>(opened)) << std::get<nf::FalhaCertificado>(opened).mensagem;
  const auto& c = std::get<nf::Certificado>(opened);
  EXPECT_NE(c.subject.find("CN=EMPRESA DE TESTE LTDA:12345678000195"), std::string::npos) << c.subject;
  EXPECT_EQ(c.cnpj, "12345678000195");
  EXPECT_FALSE(c.serial.empty());
  // The default certificate spans 365 days and one hour: 31,536,000 + 3,600 = 31,539,600 seconds.
  EXPECT_EQ(c.validoAteEpoch - c.validoDeEpoch, 365LL * 24 * 3600 + 3600);
  EXPECT_EQ(c.validoAte.size(), 20u);
  EXPECT_NE(c.keyPem.find("PRIVATE KEY"), std::string::npos);
}

TEST(FiscalCertificado, RefusesWhatCannotSign) {
  std::int64_t now = systemNow();
  // Files that cannot sign: each failure message must equal the library's constant exactly.
  struct Case {
    std::string name, file, password, expected;
  } cases[] = {
      {"wrong password", makeP12(), "outra", std::string(nf::kCertSenhaIncorreta)},
      {"not a PKCS #12", "isto não é um certificado", "senha-a1", std::string(nf::kCertArquivoInvalido)},
  };
  for (const Case& c : cases) {
    auto opened = nf::abrirCertificado(c.file, c.password, now);
    ASSERT_TRUE(std::holds_alternative<nf::FalhaCertificado>(opened)) << c.name;
    EXPECT_EQ(std::get<nf::FalhaCertificado>(opened).mensagem, c.expected) << c.name;
  }
  // Valid from 400 days ago until yesterday, so expired by one day.
  auto expired = nf::abrirCertificado(makeP12({.fromSeconds = -400 * 86400, .untilSeconds = -86400}), "senha-a1", now);
  ASSERT_TRUE(std::holds_alternative<nf::FalhaCertificado>(expired));
  const std::string& msg = std::get<nf::FalhaCertificado>(expired).mensagem;
  EXPECT_EQ(msg.rfind(nf::kCertVencidoPrefixo, 0), 0u) << msg;
  // The prefix is followed by a dd/mm/yyyy date and a full stop, 11 characters, so the length
  // holds whatever the expiry date is.
  EXPECT_EQ(msg.size(), nf::kCertVencidoPrefixo.size() + std::string("31/12/2026.").size()) << msg;
  // Valid only from tomorrow, for one day: not yet usable, with its own message prefix.
  auto early = nf::abrirCertificado(makeP12({.fromSeconds = 86400, .untilSeconds = 2 * 86400}), "senha-a1", now);
  ASSERT_TRUE(std::holds_alternative<nf::FalhaCertificado>(early));
  EXPECT_EQ(std::get<nf::FalhaCertificado>(early).mensagem.rfind(nf::kCertAindaNaoValidoPrefixo, 0), 0u);
}

// The openssl tool makes a self-signed certificate whose CN ends in ":11222333000181" and exports
// it with -legacy ciphers; the CNPJ read back comes from that CN.
TEST(FiscalCertificado, OpensAFileMadeByTheOpensslToolWithLegacyCiphers) {
  TempDir dir;
  std::string out;
  ASSERT_EQ(runCommand("cd " + dir.path +
                           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 30"
                           " -subj '/C=BR/CN=LOJA LEGADA:11222333000181'"
                           " && openssl pkcs12 -export -legacy -in c.pem -inkey k.pem -out a1.pfx -passout pass:legado",
                       &out),
            0)
      << out;
  auto opened = nf::abrirCertificado(readFile(dir.path + "/a1.pfx"), "legado", systemNow());
  ASSERT_TRUE(std::holds_alternative<nf::Certificado>(opened)) << std::get<nf::FalhaCertificado>(opened).mensagem;
  EXPECT_EQ(std::get<nf::Certificado>(opened).cnpj, "11222333000181");
}

// ---- sealed storage -----------------------------------------------------------------------

TEST(FiscalCofre, SealsUnderTheDataFoldersKeyOnly) {
  TempDir dir;
  std::string path = dir.path + "/fiscal.key";
  // The first call creates the key file; the result tests false when no key can be had.
  auto key = nf::chaveDoCofre(path);
  ASSERT_TRUE(key);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The key file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(nf::chaveDoCofre(path), key) << "a second use reads the same key";

  std::string sealed = nf::selar(*key, "senha secreta do A1");
  EXPECT_EQ(sealed.find("senha secreta"), std::string::npos);
  EXPECT_EQ(nf::abrirSelado(*key, sealed), "senha secreta do A1");
  std::string altered = sealed;
  // Flipping one bit in the middle of the sealed text must make opening fail rather than return
  // altered text.
  altered[altered.size() / 2] ^= 1;
  EXPECT_FALSE(nf::abrirSelado(*key, altered));
  // Another key file yields a new key, which cannot open what the first one sealed.
  auto otherKey = nf::chaveDoCofre(dir.path + "/outra.key");
  EXPECT_FALSE(nf::abrirSelado(*otherKey, sealed));

  writeFile(dir.path + "/curta.key", "curta");
  // A five-byte file is not a usable key, and chaveDoCofre gives nothing for it instead of writing
  // a new key in its place.
  EXPECT_FALSE(nf::chaveDoCofre(dir.path + "/curta.key")) << "a damaged key file is never replaced silently";
}

// ---- the note's XML and its signature -----------------------------------------------------

nf::Nota sampleNote(const std::string& cnpj = "12345678000195", int items = 2) {
  // Builds a note for cUF 15, series 1, number 42, with kPayload in the issuer's and recipient's
  // names and each item's description; the key is built last from the note's own fields so both
  // agree.
  nf::Nota n;
  n.cUF = 15;
  n.cNF = 12345678;
  n.naturezaOperacao = "VENDA DE MERCADORIA";
  n.serie = 1;
  n.numero = 42;
  // A fixed epoch second, so every run signs the same emission time.
  n.emissao = nf::dataHoraBrasilia(1797500000);
  n.emitente = {cnpj, kPayload, "Fantasia & Cia", "123456789", 1,
                {"Rua das Flores", "100", "Sala 2", "Centro", "1501402", "Belém", "PA", "66000-000", "(91) 3222-1111"}};
  n.destinatario = {"52998224725", std::string("Cliente ") + kPayload, "cliente@example.com"};
  for (int i = 0; i < items; ++i) {
    nf::Item it;
    it.codigo = "P" + std::to_string(i + 1);
    it.descricao = std::string("Produto ") + kPayload + " " + std::to_string(i + 1);
    it.ncm = "22030000";
    it.cfop = "5102";
    it.unidade = "UN";
    // Quantity in thousandths and money in cents: 1500 is 1.5 units at 10.99; two items give 2 ×
    // 16.49 − 0.49 = 32.49, the vNF checked below, and sixty give 989.40 − 0.49 = 988.91.
    it.quantidadeMil = 1500;
    it.unitarioCentavos = 1099;
    it.totalCentavos = 1649;  // 1.5 × 10.99, rounded once
    it.descontoCentavos = i == 0 ? 49 : 0;
    n.itens.push_back(it);
  }
  n.informacoesComplementares = "Documento emitido em ambiente de homologação, sem valor fiscal.";
  // Year given as 26; series, number and cNF come from the note so the key matches its content.
  nf::PartesChave k{n.cUF, 26, 12, cnpj, 55, n.serie, n.numero, 1, n.cNF};
  n.chave = nf::montarChave(k);
  return n;
}

// The signed XML plus the PEM of its certificate, which xmlsec1 needs to verify it.
struct Signed {
  std::string xml, certPem;
};

// The p12 must open with "senha-a1", as std::get throws otherwise; a failed signature is reported
// through EXPECT and yields an empty string, so the caller's checks fail too.
Signed signSample(const nf::Nota& nota, const std::string& p12) {
  auto opened = nf::abrirCertificado(p12, "senha-a1", systemNow());
  const auto& cert = std::get<nf::Certificado>(opened);
  std::string erro;
  auto xml = nf::assinarNFe(nf::xmlNFe(nota), cert.keyPem, cert.certDerBase64, erro);
  EXPECT_TRUE(xml) << erro;
  return {xml.value_or(""), cert.certPem};
}

TEST(FiscalXml, DecimalAndTextFormsOfTheLayout) {
  EXPECT_EQ(nf::decimal2(0), "0.00");
  EXPECT_EQ(nf::decimal2(5), "0.05");
  EXPECT_EQ(nf::decimal2(123456), "1234.56");
  EXPECT_EQ(nf::quantidade4(1500), "1.5000");
  // quantidade4 takes thousandths and prints four decimals, so 1 becomes 0.0010.
  EXPECT_EQ(nf::quantidade4(1), "0.0010");
  // Runs of whitespace, newline and tab included, collapse to one space, the ends are trimmed, and
  // the second argument caps the length.
  EXPECT_EQ(nf::textoNFe("  Café \n  com\tleite  ", 60), "Café com leite");
  // A four-byte emoji becomes a single "?".
  EXPECT_EQ(nf::textoNFe("Loja \xF0\x9F\x98\x80 feliz", 60), "Loja ? feliz");
  EXPECT_EQ(nf::textoNFe("abcdef", 3), "abc");
  // Apostrophes become &#39; besides the four usual entities.
  EXPECT_EQ(nf::escaparXml(kPayload), "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;Cia&quot;");
}

TEST(FiscalXml, SignedNoteValidatesAgainstTheOfficialSchemaAndXmlsecVerifiesIt) {
  TempDir dir;
  std::string p12 = makeP12();
  nf::Nota nota = sampleNote();
  Signed s = signSample(nota, p12);
  ASSERT_FALSE(s.xml.empty());
  EXPECT_EQ(s.xml.find('\n'), std::string::npos) << "the layout allows no line breaks";

  nf::XmlDoc doc = nf::lerXml(s.xml);
  ASSERT_TRUE(doc);
  // An empty string means the document conforms to the schema; otherwise it holds the error text.
  EXPECT_EQ(nf::validarEsquema(doc.get(), schemasDir() + "/nfe_v4.00.xsd"), "");
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // The first xNome found is the issuer's, whose name is kPayload; reading undoes the escaping.
  EXPECT_EQ(nf::conteudo(nf::acharElemento(root, "xNome")), kPayload) << "escaped in the XML, whole once read";
  EXPECT_EQ(nf::conteudo(nf::acharElemento(root, "vNF")), "32.49");
  // cDV must be the key's 44th character, its check digit.
  EXPECT_EQ(nf::conteudo(nf::acharElemento(root, "cDV")), nota.chave.substr(43));
  EXPECT_TRUE(nf::verificarNFe(doc.get(), root).valida);

  writeFile(dir.path + "/nota.xml", s.xml);
  writeFile(dir.path + "/cert.pem", s.certPem);
  std::string out;
  // --id-attr:Id infNFe tells xmlsec1 that infNFe's Id attribute is what the signature's reference
  // names; exit status 0 means verified.
  EXPECT_EQ(runCommand("xmlsec1 --verify --id-attr:Id infNFe --pubkey-cert-pem " + dir.path + "/cert.pem " +
                           dir.path + "/nota.xml",
                       &out),
            0)
      << out;
}

TEST(FiscalXml, ChangedNoteOrForeignSignatureFailsVerification) {
  TempDir dir;
  std::string p12 = makeP12();
  Signed s = signSample(sampleNote(), p12);
  std::string altered = s.xml;
  // 16 is the length of "<vNF>32.49</vNF>", so only the total changes after signing and the digest
  // no longer matches.
  altered.replace(altered.find("<vNF>32.49</vNF>"), 16, "<vNF>12.49</vNF>");
  nf::XmlDoc doc = nf::lerXml(altered);
  nf::Verificacao v = nf::verificarNFe(doc.get(), xmlDocGetRootElement(doc.get()));
  EXPECT_FALSE(v.valida);
  writeFile(dir.path + "/nota.xml", altered);
  writeFile(dir.path + "/cert.pem", s.certPem);
  EXPECT_NE(runCommand("xmlsec1 --verify --id-attr:Id infNFe --pubkey-cert-pem " + dir.path + "/cert.pem " +
                       dir.path + "/nota.xml"),
            0);

  // A signature whose certificate was swapped for another one no longer matches.
  std::string otherCert = signSample(sampleNote(), makeP12()).xml;
  // Takes from the opening tag up to, not including, the closing tag, so the replacement below
  // touches only the certificate.
  auto certOf = [](const std::string& x) {
    std::size_t a = x.find("<X509Certificate>"), b = x.find("</X509Certificate>");
    return x.substr(a, b - a);
  };
  std::string swapped = s.xml;
  // The signature value stays the one made by the first key and no longer checks under the
  // swapped-in certificate.
  swapped.replace(swapped.find("<X509Certificate>"), certOf(s.xml).size(), certOf(otherCert));
  nf::XmlDoc doc2 = nf::lerXml(swapped);
  EXPECT_FALSE(nf::verificarNFe(doc2.get(), xmlDocGetRootElement(doc2.get())).valida);
}

// ---- barcode and DANFE --------------------------------------------------------------------

TEST(FiscalDanfe, Code128OfTheKeyReadsBackWithABarcodeReader) {
  TempDir dir;
  // The 44-digit key and a text with letters, space and punctuation, so both digit-only and mixed
  // content are read back.
  for (std::string text : {std::string("52060433009911002506550120000007800267301615"), std::string("NF-e 42/1")}) {
    writeFile(dir.path + "/barras.png", nf::code128Png(text));
    std::string out;
    // -Sdisable then -Scode128.enable limits zbarimg to Code 128, and --raw prints only the
    // decoded text.
    ASSERT_EQ(runCommand("zbarimg --quiet --raw -Sdisable -Scode128.enable " + dir.path + "/barras.png", &out), 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // The reader may print its own notices first (no system bus here); the code is the last line.
    out = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    EXPECT_EQ(out, text);
  }
  // Subset C: start, 22 pairs, check, stop.
  EXPECT_EQ(nf::simbolosCode128("52060433009911002506550120000007800267301615").size(), 25u);
}

TEST(FiscalDanfe, PdfCarriesIssuerRecipientItemsTotalsKeyAndProtocol) {
  TempDir dir;
  // Sixty items force a second page, checked through "FOLHA 2/" and the last item's code P60.
  nf::Nota nota = sampleNote("12345678000195", 60);
  Signed s = signSample(nota, makeP12());
  // A hand-written authorisation protocol carrying the note's key and protocol number;
  // xmlProcessado joins it with the signed note as the DANFE's input.
  std::string prot = "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>T</verAplic><chNFe>" + nota.chave +
                     "</chNFe><dhRecbto>2026-12-17T10:00:05-03:00</dhRecbto><nProt>315260000000042</nProt>"
                     "<digVal>x</digVal><cStat>100</cStat><xMotivo>Autorizado</xMotivo></infProt></protNFe>";
  std::string erro;
  auto pdf = nf::danfePdf(nf::xmlProcessado(s.xml, prot), erro);
  ASSERT_TRUE(pdf) << erro;
  EXPECT_EQ(pdf->rfind("%PDF-", 0), 0u);
  writeFile(dir.path + "/danfe.pdf", *pdf);
  std::string text;
  ASSERT_EQ(runCommand("pdftotext -layout " + dir.path + "/danfe.pdf -", &text), 0) << text;
  // The formatted key, the unescaped issuer name, the protocol number, the punctuated CNPJ and
  // CPF, the second-page marker and the last item must all appear in the extracted text.
  for (std::string expected : {nf::chaveFormatada(nota.chave), std::string(kPayload), std::string("315260000000042"),
                               std::string("12.345.678/0001-95"), std::string("529.982.247-25"),
                               std::string("FOLHA 2/"), std::string("P60")})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  // 60 items less the first one's 0,49 discount.
  EXPECT_NE(text.find("989,40"), std::string::npos);
  // Amounts print with a comma as decimal separator.
  EXPECT_NE(text.find("988,91"), std::string::npos);
}

// ---- the local homologation authoriser ------------------------------------------------------

TEST(FiscalAutorizador, AuthorisesOnceAndRejectsWhatARealOneRejects) {
  TempDir dir;
  // Only the demo CNPJ is enabled; writeFile returns the path it wrote, which the authoriser
  // reads.
  std::string habilitados = writeFile(dir.path + "/habilitados.txt", "12345678000195\n");
  LocalAuthoriser authoriser(dir.path, habilitados);
  std::string p12 = makeP12();
  auto cert = std::get<nf::Certificado>(nf::abrirCertificado(p12, "senha-a1", systemNow()));
  // The A1's certificate and key are presented as the TLS client, and the authoriser's CA file
  // checks its server.
  nf::Conexao conexao{authoriser.url("NFeAutorizacao4"), authoriser.caFile(), cert.certPem, cert.keyPem};
  auto send = [&](const std::string& signedXml) {
    std::string erro;
    auto answer = nf::postarSoap(conexao, "x", nf::envelopeAutorizacao(signedXml, 1), erro);
    EXPECT_TRUE(answer) << erro;
    auto r = nf::lerRespostaAutorizacao(answer.value_or(""));
    EXPECT_TRUE(r && r->protocolo);
    // A failed call yields an empty Protocolo, so the following checks fail on its fields instead
    // of crashing.
    return r && r->protocolo ? *r->protocolo : nf::Protocolo{};
  };

  nf::Nota nota = sampleNote();
  // This exact signed text is sent twice below.
  std::string first = signSample(nota, p12).xml;
  nf::Protocolo ok = send(first);
  EXPECT_EQ(ok.cStat, "100") << ok.motivo;
  EXPECT_EQ(ok.chave, nota.chave);
  EXPECT_EQ(ok.numero.size(), 15u);
  EXPECT_NE(ok.motivo.find("sem valor fiscal"), std::string::npos);

  // The resend of identical XML gets another status, so the authoriser remembers keys it has
  // authorised.
  EXPECT_EQ(send(first).cStat, "204") << "the same note again";
  nf::Nota sameNumber = sampleNote();
  // Same series and number 42 but another random code, hence another key.
  sameNumber.cNF = 87654321;
  sameNumber.chave = nf::montarChave({15, 26, 12, "12345678000195", 55, 1, 42, 1, 87654321});
  EXPECT_EQ(send(signSample(sameNumber, p12).xml).cStat, "539") << "another key with the same number";

  nf::Nota next = sampleNote();
  next.numero = 43;
  next.chave = nf::montarChave({15, 26, 12, "12345678000195", 55, 1, 43, 1, next.cNF});
  std::string tampered = signSample(next, p12).xml;
  // 19 is the length of "<qCom>1.5000</qCom>"; the first item's quantity changes after signing, so
  // the signature no longer matches.
  tampered.replace(tampered.find("<qCom>1.5000</qCom>"), 19, "<qCom>2.5000</qCom>");
  EXPECT_EQ(send(tampered).cStat, "297");

  nf::Nota badKey = next;
  // The key says number 44 while the note still says 43, so key and content disagree.
  badKey.chave = nf::montarChave({15, 26, 12, "12345678000195", 55, 1, 44, 1, next.cNF});
  EXPECT_EQ(send(signSample(badKey, p12).xml).cStat, "502");

  // A second company, its CNPJ in the certificate's CN and absent from habilitados; the TLS
  // connection still uses the demo certificate.
  std::string otherP12 = makeP12({.cn = "OUTRA EMPRESA:11222333000181"});
  nf::Nota other = sampleNote("11222333000181");
  other.chave = nf::montarChave({15, 26, 12, "11222333000181", 55, 1, 42, 1, other.cNF});
  auto otherCert = std::get<nf::Certificado>(nf::abrirCertificado(otherP12, "senha-a1", systemNow()));
  std::string erro;
  auto otherSigned = nf::assinarNFe(nf::xmlNFe(other), otherCert.keyPem, otherCert.certDerBase64, erro);
  EXPECT_EQ(send(*otherSigned).cStat, "203") << "issuer not enabled";

  // Number 43, now correctly keyed and untampered, is still authorised: the refusals above did not
  // use it up.
  EXPECT_EQ(send(signSample(next, p12).xml).cStat, "100");

  auto status = nf::postarSoap({authoriser.url("NFeStatusServico4"), authoriser.caFile(), cert.certPem, cert.keyPem},
                               "x", nf::envelopeStatus(2, 15), erro);
  ASSERT_TRUE(status) << erro;
  EXPECT_EQ(nf::lerRespostaStatus(*status)->cStat, "107");
}

TEST(FiscalAutorizador, RefusesACallerWithoutClientCertificate) {
  TempDir dir;
  LocalAuthoriser authoriser(dir.path);
  std::string erro;
  // Empty client certificate and key: the TLS connection is refused and postarSoap fails.
  auto answer = nf::postarSoap({authoriser.url("NFeStatusServico4"), authoriser.caFile(), "", ""}, "x",
                               nf::envelopeStatus(2, 15), erro);
  EXPECT_FALSE(answer);
  // Only this fixed text in the error is checked, not what follows it.
  EXPECT_NE(erro.find("Falha na comunicação com a SEFAZ"), std::string::npos) << erro;
}

}  // namespace
}  // namespace lumora::cloud::test
