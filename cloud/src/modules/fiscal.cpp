// Electronic invoices (NF-e model 55): the fiscal configuration, the company's A1 certificate,
// the readiness diagnosis, and outgoing notes made from finalised sales orders: built, validated,
// signed, sent to the authoriser of the company's state and environment, and kept with their
// DANFE and XML.
//
// The certificate and its password are kept sealed (fiscal/cofre.hpp) and are never answered
// nor logged. A note number is taken inside a write transaction, so two emissions never share
// one; a rejected note keeps its number for the next attempt of the same order.
#include "modules/fiscal.hpp"

#include <sodium.h>

#include <fstream>
#include <sstream>

#include "calendar.hpp"
#include "fiscal/assinatura.hpp"
#include "fiscal/certificado.hpp"
#include "fiscal/chave.hpp"
#include "fiscal/cofre.hpp"
#include "fiscal/danfe.hpp"
#include "fiscal/nfe.hpp"
#include "fiscal/sefaz.hpp"
#include "files.hpp"
#include "modules.hpp"
#include "modules/pedidos.hpp"
#include "request.hpp"

namespace lumora::cloud {

namespace {

namespace nf = lumora::fiscal;

// Cap on the decoded certificate file, 2 MiB (2,097,152 bytes). The base64 text may be twice this
// long, which covers base64's growth of four characters per three bytes, and the decoded size is
// checked against this limit again, answering 413 when it is larger.
constexpr std::size_t kCertificateLimit = 2 * 1024 * 1024;

// Serves twice: as the refusal text of onlyAdmin and as the message every route is registered with
// in fiscalModule.
constexpr std::string_view kOnlyAdmin = "Somente o administrador pode configurar e emitir NF-e.";
constexpr std::string_view kOrderNotFound = "Pedido não encontrado.";
constexpr std::string_view kNoteNotFound = "Nota fiscal não encontrada.";
constexpr std::string_view kNoCertificate = "Nenhum certificado A1 instalado.";
constexpr std::string_view kVaultUnavailable =
    "Não foi possível abrir o cofre do certificado nesta instalação.";

// Each handler below calls this as its first step, so a session that is not an administrator gets
// 403 before any body is read or any company database is opened.
void onlyAdmin(const Call& call) {
  if (!isAdmin(call.session->user)) throw Refusal(403, kOnlyAdmin);
}

// Timestamp text from the service clock, used for every stored time (criado_em, atualizado_em,
// instalado_em, finalizado_em) and for the note's emission; buildNote reads the year and month out
// of fixed positions of this string, so its layout is relied on.
std::string nowBrasilia(const Call& call) { return nf::dataHoraBrasilia(call.service.now()); }

// ---- configuration ------------------------------------------------------------------------

struct FiscalConfig {
  // The defaults repeat the column defaults of fiscal_config, so a struct that no row fills still
  // carries the values a fresh table would hold.
  bool habilitado = false;
  std::string ambiente = "HOMOLOGACAO";
  // proximoNumero is only a floor: nextNumber takes the larger of it and one past the highest
  // number the series has already used.
  std::int64_t modelo = 55, serie = 1, proximoNumero = 1, crt = 1;
  std::string inscricaoEstadual, uf = "PA", codigoMunicipio, municipio, logradouro, numero,
      complemento, bairro, cep, cfopInterno = "5102", cfopInterestadual = "6102",
      naturezaOperacao = "VENDA DE MERCADORIA";
};

// Reads the single row with id = 1. When no row comes back, the callback never runs and the
// defaults above are returned. Columns are taken by position, so the SELECT list and the indexes
// below must change together.
FiscalConfig readConfig(Connection& db) {
  FiscalConfig c;
  exec(db,
       "SELECT habilitado, ambiente, modelo, serie, proximo_numero, inscricao_estadual, crt, uf, "
       "codigo_municipio, municipio, logradouro, numero, complemento, bairro, cep, cfop_interno, "
       "cfop_interestadual, natureza_operacao FROM fiscal_config WHERE id = 1",
       {}, [&](const Row& r) {
         c.habilitado = r.integer(0) != 0;
         c.ambiente = r.text(1);
         c.modelo = r.integer(2);
         c.serie = r.integer(3);
         c.proximoNumero = r.integer(4);
         c.inscricaoEstadual = r.text(5);
         c.crt = r.integer(6);
         c.uf = r.text(7);
         c.codigoMunicipio = r.text(8);
         c.municipio = r.text(9);
         c.logradouro = r.text(10);
         c.numero = r.text(11);
         c.complemento = r.text(12);
         c.bairro = r.text(13);
         c.cep = r.text(14);
         c.cfopInterno = r.text(15);
         c.cfopInterestadual = r.text(16);
         c.naturezaOperacao = r.text(17);
       });
  return c;
}

// What is stored about the installed certificate, minus its password. installed turns true only
// when the row exists, and every other field is meaningful only then.
struct CertificateRecord {
  bool installed = false;
  std::string sealedFile, subject, serial, validoAte;
  std::int64_t validoAteEpoch = 0;
};

// At most one row exists, since the table allows only id = 1. An empty table leaves installed
// false, which readiness, configJson and openCertificate all test.
CertificateRecord readCertificate(Connection& db) {
  CertificateRecord c;
  exec(db, "SELECT arquivo_selado, subject, serial, valido_ate, valido_ate_epoch FROM fiscal_certificado WHERE id = 1",
       {}, [&](const Row& r) {
         c.installed = true;
         // The sealed file is read as raw bytes with its byte length, not as text, because sealed
         // output may hold zero bytes that a C string would cut short.
         const void* blob = sqlite3_column_blob(r.stmt, 0);
         c.sealedFile.assign(static_cast<const char*>(blob), static_cast<std::size_t>(sqlite3_column_bytes(r.stmt, 0)));
         c.subject = r.text(1);
         c.serial = r.text(2);
         c.validoAte = r.text(3);
         c.validoAteEpoch = r.integer(4);
       });
  return c;
}

struct Company {
  std::string razaoSocial, nomeFantasia, cnpj, telefone;
};

// Company data from row 1 of empresa_dados. The document is kept as digits only, so readiness can
// test the CNPJ by length alone.
Company readCompany(Connection& db) {
  Company c;
  exec(db, "SELECT razao_social, nome_fantasia, documento, telefone FROM empresa_dados WHERE id = 1", {},
       [&](const Row& r) {
         c.razaoSocial = r.text(0);
         c.nomeFantasia = r.text(1);
         c.cnpj = nf::digitos(r.text(2));
         c.telefone = r.text(3);
       });
  // The registered name falls back to the trade name, so the note's emitter has a name whenever
  // either one is filled.
  if (c.razaoSocial.empty()) c.razaoSocial = c.nomeFantasia;
  return c;
}

// ---- the authorisers ------------------------------------------------------------------------

struct Authoriser {
  // nome is only shown in answers. autorizacao and status are the two endpoints, and caFile is an
  // optional CA bundle path handed to the SOAP call.
  std::string nome, autorizacao, status, caFile;
};

// From the service's setting: {"ca_file": ..., "autorizadores": {"PA": {"HOMOLOGACAO": {"nome":
// ..., "NFeAutorizacao4": url, "NFeStatusServico4": url}}, "*": {...}}}; "*" serves every
// state without one of its own. Read on every use, so a change needs no restart.
std::optional<Authoriser> authoriserFor(const Service& service, const std::string& uf,
                                        const std::string& ambiente) {
  // An explicit path in the service config wins over the default file under the data directory.
  std::string path = service.config.sefazFile ? *service.config.sefazFile : dataPath(service, kSefazFile);
  std::optional<std::string> text = readWholeFile(path);
  // A missing file means no authoriser at all. Readiness then shows uf_suportada as false, and
  // emission or the status test refuses with 422.
  if (!text) return std::nullopt;
  // Parsed with exceptions off. Malformed JSON becomes a discarded value, which fails is_object
  // and returns nullopt instead of throwing.
  json settings = json::parse(*text, nullptr, false);
  if (!settings.is_object() || !settings.contains("autorizadores") || !settings["autorizadores"].is_object())
    return std::nullopt;
  const json& all = settings["autorizadores"];
  // The state's own block wins over "*". Example: uf "PA" with only "*" present uses "*". When
  // "PA" exists but lacks the environment asked for, "*" is not consulted and the result is
  // nullopt.
  const json* byState = all.contains(uf) ? &all[uf] : all.contains("*") ? &all["*"] : nullptr;
  if (!byState || !byState->is_object() || !byState->contains(ambiente)) return std::nullopt;
  const json& entry = (*byState)[ambiente];
  if (!entry.is_object()) return std::nullopt;
  Authoriser a;
  // Without a "nome", the display name is "SEFAZ " followed by the state, e.g. "SEFAZ PA".
  a.nome = entry.value("nome", std::string("SEFAZ ") + uf);
  a.autorizacao = entry.value("NFeAutorizacao4", std::string());
  a.status = entry.value("NFeStatusServico4", std::string());
  // A per-entry ca_file overrides the top-level one. When both are absent, the result is an empty
  // string.
  a.caFile = entry.value("ca_file", settings.value("ca_file", std::string()));
  if (a.autorizacao.rfind("https://", 0) != 0 || a.status.rfind("https://", 0) != 0) return std::nullopt;
  return a;
}

// ---- the certificate ------------------------------------------------------------------------

std::string vaultKey(const Call& call) {
  // Key read from the fiscal key file under the data path. The same key seals the certificate at
  // install time and opens it for every signature; when it cannot be read, both paths answer 409.
  std::optional<std::string> key = nf::chaveDoCofre(dataPath(call.service, kFiscalKeyFile));
  if (!key) throw Refusal(409, kVaultUnavailable);
  return *key;
}

// The installed certificate opened with the password typed now: every signature asks for it.
nf::Certificado openCertificate(const Call& call, Connection& db, const std::string& senha) {
  // Three steps: check that a certificate exists, unseal it with the vault key, then open it with
  // the password typed now and the service's current time.
  CertificateRecord record = readCertificate(db);
  if (!record.installed) throw Refusal(422, kNoCertificate);
  std::optional<std::string> file = nf::abrirSelado(vaultKey(call), record.sealedFile);
  if (!file) throw Refusal(409, kVaultUnavailable);
  auto opened = nf::abrirCertificado(*file, senha, call.service.now());
  // The unsealed container is wiped before the result is inspected, so its plain bytes are cleared
  // on a wrong password as well as on success.
  sodium_memzero(file->data(), file->size());
  // A wrong password or an unusable certificate comes back as a failure value, not an exception.
  // Its message is passed on with 422.
  if (auto* failure = std::get_if<nf::FalhaCertificado>(&opened)) throw Refusal(422, failure->mensagem);
  return std::get<nf::Certificado>(std::move(opened));
}

// The password is required, limited to 200 characters and keeps its spaces, since they may be part
// of the password itself.
std::string passwordOf(const json& body) {
  return text(body, {.member = "senha", .name = "senha", .limit = 200,
                     .required = "a senha do certificado", .keepSpaces = true});
}

// ---- orders as notes see them -----------------------------------------------------------------

std::optional<DocumentoFiscal> orderDocument(Connection& db, std::int64_t pedidoId) {
  std::optional<DocumentoFiscal> doc;
  std::int64_t general = 0;
  exec(db, "SELECT id, status, cliente_id, forma_pagamento, desconto_centavos FROM pedidos_venda WHERE id = ?",
       {pedidoId}, [&](const Row& r) {
         // The header becomes the document with no items yet. The order's general discount is kept
         // aside in general to be spread over the lines below.
         doc = DocumentoFiscal{r.integer(0), r.text(1), r.optionalInteger(2), r.text(3), {}};
         general = r.integer(4);
       });
  if (!doc) return std::nullopt;
  // A line keeps its gross amount (quantity × price, rounded once) and carries its own discount.
  exec(db,
       "SELECT produto_id, quantidade_mil, preco_centavos, total_centavos + desconto_centavos, desconto_centavos "
       "FROM pedido_venda_itens WHERE pedido_id = ? ORDER BY id",
       {pedidoId}, [&](const Row& r) {
         // Fields go in as product, quantity in thousandths, unit price, gross amount and the
         // line's own discount, the order buildNote reads them back as quantidadeMil,
         // precoCentavos, totalCentavos and descontoCentavos.
         doc->itens.push_back({r.integer(0), r.integer(1), r.integer(2), r.integer(3), r.integer(4)});
       });
  // The order's general discount is spread over the lines in proportion to what each still
  // charges; the largest line takes the cents the division leaves, so the parts add up exactly.
  std::int64_t net = 0;
  std::size_t largest = 0;
  // One pass sums what the lines still charge (gross minus own discount) and finds the line that
  // charges most. The comparison is strict, so on a tie the earlier line stays the largest.
  for (std::size_t i = 0; i < doc->itens.size(); ++i) {
    const auto& it = doc->itens[i];
    net += it.totalCentavos - it.descontoCentavos;
    const auto& big = doc->itens[largest];
    if (it.totalCentavos - it.descontoCentavos > big.totalCentavos - big.descontoCentavos) largest = i;
  }
  // The general discount is capped at the lines' total net, so the spread never takes away more
  // than the order charges.
  general = std::min(general, net);
  // Skipped when there is no positive general discount, or when the lines charge nothing, which
  // also keeps the division below from dividing by zero.
  if (general > 0 && net > 0) {
    std::int64_t given = 0;
    for (auto& it : doc->itens) {
      // The product is widened to 128 bits so general × line net cannot overflow before the
      // division. Each share truncates, so the sum falls short by less than one cent per line.
      std::int64_t share = static_cast<std::int64_t>(
          static_cast<__int128>(general) * (it.totalCentavos - it.descontoCentavos) / net);
      it.descontoCentavos += share;
      given += share;
    }
    // The shortfall goes to the largest line. Example: general 10 over three lines charging 1 each
    // (net 3) gives shares 3, 3, 3 (9 in all); the missing 1 goes to the first line, which wins
    // the tie, giving 4, 3, 3.
    doc->itens[largest].descontoCentavos += general - given;
  }
  return doc;
}

// ---- readiness and the note's data ------------------------------------------------------------

bool allDigits(const std::string& s, std::size_t min, std::size_t max) {
  // True when s has between min and max characters and nf::digitos leaves it unchanged.
  return s.size() >= min && s.size() <= max && nf::digitos(s) == s;
}

// name is the key in prontidao's answer. label is the text preflightErrors turns into a "Revisar:
// …" message.
struct Check {
  std::string_view name, label;
  bool ok;
};

std::vector<Check> readiness(const Call& call, const FiscalConfig& c, const Company& company,
                             const CertificateRecord& cert) {
  // The authoriser check reads and parses the settings file on each call, so a change to the file
  // shows up here at once.
  bool authoriser = authoriserFor(call.service, c.uf, c.ambiente).has_value();
  return {
      {"modulo_habilitado", "Módulo habilitado", c.habilitado},
      {"ambiente_valido", "Ambiente válido", c.ambiente == "HOMOLOGACAO" || c.ambiente == "PRODUCAO"},
      // Production is never released by this service: it is the homologation one.
      {"homologacao_para_producao", "Homologação exigida para produção", c.ambiente == "HOMOLOGACAO"},
      {"modelo_55", "Modelo NF-e 55", c.modelo == 55},
      {"uf_suportada", "Autorizador disponível para a UF", authoriser},
      {"regime_suportado", "Regime atendido pelo emissor", c.crt == 1 || c.crt == 2 || c.crt == 4},
      {"cnpj_emitente_14", "CNPJ informado com 14 dígitos", company.cnpj.size() == 14},
      {"ie_configurada", "Inscrição estadual preenchida",
       allDigits(nf::digitos(c.inscricaoEstadual), 2, 14) || c.inscricaoEstadual == "ISENTO"},
      {"municipio_ibge", "Código IBGE preenchido", allDigits(c.codigoMunicipio, 7, 7)},
      {"endereco_emitente", "Endereço do emitente completo",
       !c.logradouro.empty() && !c.numero.empty() && !c.bairro.empty() && !c.municipio.empty() &&
           nf::digitos(c.cep).size() == 8},
      {"certificado_a1", "Arquivo A1 disponível", cert.installed},
      {"certificado_vigente", "Certificado dentro da validade",
       cert.installed && cert.validoAteEpoch > call.service.now()},
      {"numeracao_valida", "Numeração válida",
       c.serie >= 0 && c.serie <= 999 && c.proximoNumero >= 1 && c.proximoNumero <= 999'999'999},
  };
}

// A product's fiscal fields as notes use them. cfopInter is read but not used by the checks or by
// the note below.
struct Product {
  std::string codigo, nome, ean, unidade, ncm, cest, csosn, origem, cstPis, cstCofins, cfop, cfopInter;
};

std::optional<Product> readProduct(Connection& db, std::int64_t id) {
  std::optional<Product> p;
  exec(db,
       "SELECT codigo, nome, gtin_ean, codigo_barras, unidade, ncm, cest, csosn, origem_fiscal, "
       "cst_pis, cst_cofins, cfop_interno, cfop_interestadual FROM produtos WHERE id = ?",
       {id}, [&](const Row& r) {
         // gtin_ean is tried first and codigo_barras second, both reduced to digits.
         std::string ean = nf::digitos(r.text(2));
         if (ean.empty()) ean = nf::digitos(r.text(3));
         // Only a real GTIN length goes to the note; anything else is an internal code.
         if (ean.size() != 8 && ean.size() != 12 && ean.size() != 13 && ean.size() != 14) ean.clear();
         // NCM and CEST are kept as digits only. Preflight then tests the NCM by length, and
         // buildNote drops a CEST that is not exactly seven digits.
         p = Product{r.text(0), r.text(1), ean, r.text(4), nf::digitos(r.text(5)), nf::digitos(r.text(6)),
                     r.text(7), r.text(8), r.text(9), r.text(10), r.text(11), r.text(12)};
       });
  // A product without its own code is identified on the note by its id, e.g. "42".
  if (p && p->codigo.empty()) p->codigo = std::to_string(id);
  return p;
}

// Exactly the codes the preflight message lists. Any other CSOSN, including an empty one, blocks
// emission.
bool supportedCsosn(const std::string& csosn) {
  return csosn == "102" || csosn == "103" || csosn == "300" || csosn == "400" || csosn == "500" ||
         csosn == "900";
}

// Matching is exact and case-sensitive. Any form not listed, including an empty one, gets "99".
std::string paymentCode(const std::string& forma) {
  if (forma == "DINHEIRO") return "01";
  if (forma == "CREDITO" || forma == "CARTAO_CREDITO" || forma == "CARTAO") return "03";
  if (forma == "DEBITO" || forma == "CARTAO_DEBITO") return "04";
  if (forma == "PRAZO" || forma == "CREDIARIO") return "05";
  if (forma == "BOLETO") return "15";
  if (forma == "PIX") return "17";
  return "99";
}

// Everything that keeps an order from becoming a note, all at once.
std::vector<std::string> preflightErrors(const Call& call, Connection& db, const FiscalConfig& c,
                                         const Company& company, const CertificateRecord& cert,
                                         const DocumentoFiscal& doc) {
  // Collects every problem instead of stopping at the first. preflight shows them all, while
  // emitir and candidato use only the first.
  std::vector<std::string> errors;
  for (const Check& check : readiness(call, c, company, cert))
    if (!check.ok) errors.push_back("Revisar: " + std::string(check.label) + ".");
  std::string status = doc.status;
  // The status is compared upper-cased, so "finalizado" passes. The message shows the status as
  // stored, or "-" when it is empty.
  for (char& ch : status) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (status != "FINALIZADO")
    errors.push_back("Finalize o pedido antes de emitir a NF-e. Status atual: " + (doc.status.empty() ? std::string("-") : doc.status) + ".");
  if (doc.itens.empty()) errors.push_back("O pedido não tem itens.");
  for (const ItemDocumentoFiscal& item : doc.itens) {
    // A missing product adds one message, and its other checks are skipped, since there is nothing
    // to check them against.
    std::optional<Product> p = readProduct(db, item.produtoId);
    if (!p) {
      errors.push_back("Produto #" + std::to_string(item.produtoId) + " não encontrado.");
      continue;
    }
    if (p->ncm.size() != 8) errors.push_back("Produto " + p->nome + " sem NCM válido (8 dígitos).");
    if (!supportedCsosn(p->csosn))
      errors.push_back("Produto " + p->nome + " sem CSOSN atendido (102, 103, 300, 400, 500 ou 900).");
    // A product without a CFOP takes the configured internal one. buildNote makes the same choice,
    // so the two must stay aligned.
    std::string cfop = p->cfop.empty() ? c.cfopInterno : p->cfop;
    if (!allDigits(cfop, 4, 4)) errors.push_back("Produto " + p->nome + " sem CFOP válido.");
    // totalCentavos is the gross amount, so a line whose discounts take it all still passes this
    // test.
    if (item.totalCentavos <= 0) errors.push_back("Produto " + p->nome + " sem valor a faturar.");
  }
  // The customer is optional. A missing row or an empty document passes, and only a document that
  // is neither 11 digits (CPF) nor 14 (CNPJ) is refused.
  if (doc.clienteId) {
    std::string documento;
    exec(db, "SELECT documento FROM clientes WHERE id = ?", {*doc.clienteId},
         [&](const Row& r) { documento = nf::digitos(r.text(0)); });
    if (!documento.empty() && documento.size() != 11 && documento.size() != 14)
      errors.push_back("O CPF/CNPJ do cliente é inválido.");
  }
  return errors;
}

// Series and number of one note; claimNumber fills it and buildNote puts it on the note and in its
// key.
struct NoteNumber {
  std::int64_t serie = 0, numero = 0;
};

nf::Nota buildNote(const Call& call, Connection& db, const FiscalConfig& c, const Company& company,
                   const DocumentoFiscal& doc, NoteNumber number) {
  nf::Nota n;
  // An unknown state gives 0. salvarConfig refuses such a state, so a config saved through it
  // always has a code.
  n.cUF = nf::codigoUf(c.uf).value_or(0);
  // Random bytes fill the code, the mask leaves a non-negative value, and the modulo keeps it to
  // at most eight digits.
  randombytes_buf(&n.cNF, sizeof n.cNF);
  n.cNF = (n.cNF & 0x7fffffffffffLL) % 100'000'000;
  // The random code must not repeat the note's number.
  if (n.cNF == number.numero % 100'000'000) n.cNF = (n.cNF + 1) % 100'000'000;
  n.naturezaOperacao = c.naturezaOperacao;
  n.serie = static_cast<int>(number.serie);
  n.numero = number.numero;
  n.emissao = nowBrasilia(call);
  // 1 only for PRODUCAO, otherwise 2. salvarConfig refuses PRODUCAO, so a config saved through it
  // always gives 2 here.
  n.ambiente = c.ambiente == "PRODUCAO" ? 1 : 2;
  n.emitente = {company.cnpj, company.razaoSocial, company.nomeFantasia, c.inscricaoEstadual,
                static_cast<int>(c.crt),
                {c.logradouro, c.numero, c.complemento, c.bairro, c.codigoMunicipio, c.municipio,
                 c.uf, c.cep, company.telefone}};
  // The recipient is filled only when the order has a customer and the row is found. Otherwise it
  // keeps nf::Nota's default.
  if (doc.clienteId) {
    exec(db, "SELECT nome, documento, email FROM clientes WHERE id = ?", {*doc.clienteId},
         [&](const Row& r) {
           n.destinatario = {nf::digitos(r.text(1)), r.text(0), r.text(2)};
         });
  }
  for (const ItemDocumentoFiscal& item : doc.itens) {
    // Preflight has already refused orders with missing products. Here a missing product yields
    // empty fields instead of an exception.
    Product p = readProduct(db, item.produtoId).value_or(Product{});
    nf::Item i;
    i.codigo = p.codigo;
    i.descricao = p.nome;
    i.ean = p.ean;
    i.ncm = p.ncm;
    i.cest = p.cest.size() == 7 ? p.cest : "";
    i.cfop = p.cfop.empty() ? c.cfopInterno : p.cfop;
    i.unidade = p.unidade;
    // Origin is taken only as a single character from '0' to '8'. Otherwise i.origem keeps
    // whatever nf::Item starts with.
    if (!p.origem.empty() && p.origem.size() == 1 && p.origem[0] >= '0' && p.origem[0] <= '8') i.origem = p.origem;
    i.csosn = p.csosn;
    // PIS and COFINS CSTs go on the item only when they are exactly two digits; otherwise the
    // item's defaults stay.
    if (allDigits(p.cstPis, 2, 2)) i.cstPis = p.cstPis;
    if (allDigits(p.cstCofins, 2, 2)) i.cstCofins = p.cstCofins;
    i.quantidadeMil = item.quantidadeMil;
    i.unitarioCentavos = item.precoCentavos;
    i.totalCentavos = item.totalCentavos;
    i.descontoCentavos = item.descontoCentavos;
    n.itens.push_back(std::move(i));
  }
  // One payment covers the whole note, valued at the total nf::totaisDe computes from the items.
  // It must come after the loop, or the total would miss items.
  n.pagamentos.push_back({paymentCode(doc.formaPagamento), nf::totaisDe(n).nota});
  if (n.ambiente == 2)
    n.informacoesComplementares = "Documento emitido em ambiente de homologação, sem valor fiscal.";
  // Example for order 42 in homologation: the homologation sentence, a space, then "Pedido de
  // venda #42.". Outside homologation only "Pedido de venda #42." is written.
  n.informacoesComplementares += (n.informacoesComplementares.empty() ? "" : " ") +
                                 std::string("Pedido de venda #") + std::to_string(doc.pedidoId) + ".";
  nf::PartesChave k;
  k.cUF = n.cUF;
  // Assumes the emission text starts with a four-digit year, a dash and a two-digit month.
  // Positions 2–3 give the year's last two digits and 5–6 the month.
  k.ano = std::stoi(n.emissao.substr(2, 2));
  k.mes = std::stoi(n.emissao.substr(5, 2));
  k.cnpj = company.cnpj;
  k.serie = n.serie;
  k.numero = n.numero;
  k.cNF = n.cNF;
  // The key is built from the same state, series, number and random code as the note, so the two
  // agree. emitir later compares the authorised protocol's key with this one.
  n.chave = nf::montarChave(k);
  return n;
}

// The note's XML, refused when it falls outside the layout's schema (when the service has one).
std::string noteXml(const Call& call, const nf::Nota& nota) {
  // Validation runs only when the service has a schema directory configured. Without one, the XML
  // is returned unchecked.
  std::string xml = nf::xmlNFe(nota);
  if (call.service.config.nfeSchemas) {
    nf::XmlDoc doc = nf::lerXml(xml);
    std::string failure = doc ? nf::validarEsquema(doc.get(), *call.service.config.nfeSchemas + "/nfe_v4.00.xsd")
                              : std::string("XML malformado.");
    // The unsigned note lacks only its Signature, which the schema requires last.
    if (!failure.empty() && failure.find("Signature") == std::string::npos)
      throw Refusal(422, "A NF-e gerada não atende ao leiaute 4.00: " + failure);
  }
  return xml;
}

// ---- answers --------------------------------------------------------------------------------

json configJson(const FiscalConfig& c, const CertificateRecord& cert) {
  // producao_disponivel is always false. Neither password nor sealed file appears in the answer.
  json out = {
      {"habilitado", c.habilitado},
      {"ambiente", c.ambiente},
      {"producao_disponivel", false},
      {"modelo", c.modelo},
      {"serie", c.serie},
      {"proximo_numero", c.proximoNumero},
      {"inscricao_estadual", c.inscricaoEstadual},
      {"crt", c.crt},
      {"uf", c.uf},
      {"codigo_municipio", c.codigoMunicipio},
      {"municipio", c.municipio},
      {"logradouro", c.logradouro},
      {"numero", c.numero},
      {"complemento", c.complemento},
      {"bairro", c.bairro},
      {"cep", c.cep},
      {"cfop_interno", c.cfopInterno},
      {"cfop_interestadual", c.cfopInterestadual},
      {"natureza_operacao", c.naturezaOperacao},
      {"certificado_configurado", cert.installed},
  };
  // Subject, validity and serial are added only when a certificate is installed. Otherwise only
  // certificado_configurado: false tells the client.
  if (cert.installed) {
    out["certificado_subject"] = cert.subject;
    out["certificado_valido_ate"] = cert.validoAte;
    out["certificado_serial"] = cert.serial;
  }
  return out;
}

// Reads config and certificate from the same company database and answers them through configJson.
Reply lerConfig(Call& call) {
  onlyAdmin(call);
  CompanyDatabase db(call);
  return jsonReply(200, configJson(readConfig(*db), readCertificate(*db)));
}

// The body replaces the whole configuration. Texts left out become empty, and some of them then
// take the defaults set below.
Reply salvarConfig(Call& call) {
  onlyAdmin(call);
  json body = bodyOf(call.request);
  FiscalConfig c;
  // An absent flag disables the module.
  c.habilitado = flag(body, "habilitado", "habilitado").value_or(false);
  c.ambiente = text(body, {.member = "ambiente", .name = "ambiente", .limit = 20});
  if (c.ambiente.empty()) c.ambiente = "HOMOLOGACAO";
  if (c.ambiente != "HOMOLOGACAO" && c.ambiente != "PRODUCAO")
    throw Refusal(422, "Ambiente inválido: use HOMOLOGACAO ou PRODUCAO.");
  // PRODUCAO passes the validity check above but is refused here. Stored configs saved through
  // this route therefore stay in HOMOLOGACAO.
  if (c.ambiente == "PRODUCAO")
    throw Refusal(422, "A produção só é liberada após a homologação.");
  // An absent or null member takes the fallback. Otherwise the value must parse and lie in [min,
  // max], and why is the message for both failures.
  auto number = [&](std::string_view member, std::int64_t fallback, std::int64_t min, std::int64_t max,
                    std::string_view why) {
    if (!body.contains(member) || body[member].is_null()) return fallback;
    std::int64_t v = integer(body, member, why);
    if (v < min || v > max) throw Refusal(422, why);
    return v;
  };
  c.modelo = number("modelo", 55, 55, 55, "Somente o modelo 55 (NF-e) está disponível.");
  c.serie = number("serie", 1, 0, 999, "A série deve ser um número de 0 a 999.");
  c.proximoNumero = number("proximo_numero", 1, 1, 999'999'999, "O próximo número deve ser de 1 a 999999999.");
  // CRT 3 saves here, but readiness accepts only 1, 2 and 4, so a config with 3 stays not ready.
  c.crt = number("crt", 1, 1, 4, "CRT inválido: use 1, 2, 3 ou 4.");
  c.inscricaoEstadual = text(body, {.member = "inscricao_estadual", .name = "Inscrição Estadual", .limit = 20});
  c.uf = text(body, {.member = "uf", .name = "UF", .limit = 2});
  // The state is upper-cased before it is checked, so "pa" saves as "PA". Empty becomes "PA".
  for (char& ch : c.uf) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (c.uf.empty()) c.uf = "PA";
  if (!nf::codigoUf(c.uf)) throw Refusal(422, "UF inválida.");
  c.codigoMunicipio = text(body, {.member = "codigo_municipio", .name = "Código IBGE do município", .limit = 7});
  // The IBGE code may be left empty, which readiness then flags, but when given it must be exactly
  // seven digits.
  if (!c.codigoMunicipio.empty() && !allDigits(c.codigoMunicipio, 7, 7))
    throw Refusal(422, "O código IBGE do município tem 7 dígitos.");
  c.municipio = text(body, {.member = "municipio", .name = "Município", .limit = 60});
  c.logradouro = text(body, {.member = "logradouro", .name = "Logradouro do emitente", .limit = 60});
  c.numero = text(body, {.member = "numero", .name = "Número", .limit = 60});
  c.complemento = text(body, {.member = "complemento", .name = "Complemento", .limit = 60});
  c.bairro = text(body, {.member = "bairro", .name = "Bairro", .limit = 60});
  c.cep = text(body, {.member = "cep", .name = "CEP", .limit = 9});
  c.cfopInterno = text(body, {.member = "cfop_interno", .name = "CFOP dentro do estado", .limit = 4});
  c.cfopInterestadual = text(body, {.member = "cfop_interestadual", .name = "CFOP interestadual", .limit = 4});
  if (c.cfopInterno.empty()) c.cfopInterno = "5102";
  if (c.cfopInterestadual.empty()) c.cfopInterestadual = "6102";
  // Defaults are applied before the check, so empty CFOPs pass as 5102 and 6102. A given internal
  // CFOP must start with 5, and an interstate one with 6.
  if (!allDigits(c.cfopInterno, 4, 4) || c.cfopInterno[0] != '5')
    throw Refusal(422, "O CFOP dentro do estado tem 4 dígitos e começa com 5.");
  if (!allDigits(c.cfopInterestadual, 4, 4) || c.cfopInterestadual[0] != '6')
    throw Refusal(422, "O CFOP interestadual tem 4 dígitos e começa com 6.");
  c.naturezaOperacao = text(body, {.member = "natureza_operacao", .name = "Natureza da operação", .limit = 60});
  if (c.naturezaOperacao.empty()) c.naturezaOperacao = "VENDA DE MERCADORIA";

  CompanyDatabase db(call);
  // Insert-or-update of row 1 in one transaction. Lowering proximo_numero cannot reuse a number,
  // since nextNumber also looks past the highest one used.
  Transaction tx(*db);
  ensure(tx.begin());
  exec(*db,
       "INSERT INTO fiscal_config (id, habilitado, ambiente, modelo, serie, proximo_numero, "
       "inscricao_estadual, crt, uf, codigo_municipio, municipio, logradouro, numero, complemento, "
       "bairro, cep, cfop_interno, cfop_interestadual, natureza_operacao) "
       "VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
       "ON CONFLICT (id) DO UPDATE SET habilitado = excluded.habilitado, ambiente = excluded.ambiente, "
       "modelo = excluded.modelo, serie = excluded.serie, proximo_numero = excluded.proximo_numero, "
       "inscricao_estadual = excluded.inscricao_estadual, crt = excluded.crt, uf = excluded.uf, "
       "codigo_municipio = excluded.codigo_municipio, municipio = excluded.municipio, "
       "logradouro = excluded.logradouro, numero = excluded.numero, complemento = excluded.complemento, "
       "bairro = excluded.bairro, cep = excluded.cep, cfop_interno = excluded.cfop_interno, "
       "cfop_interestadual = excluded.cfop_interestadual, natureza_operacao = excluded.natureza_operacao",
       {c.habilitado, c.ambiente, c.modelo, c.serie, c.proximoNumero, c.inscricaoEstadual, c.crt, c.uf,
        c.codigoMunicipio, c.municipio, c.logradouro, c.numero, c.complemento, c.bairro, c.cep,
        c.cfopInterno, c.cfopInterestadual, c.naturezaOperacao});
  ensure(tx.commit());
  return jsonReply(200, {{"ok", true}});
}

Reply instalarCertificado(Call& call) {
  onlyAdmin(call);
  json body = bodyOf(call.request);
  // Required, and capped at twice the file limit before decoding, so an oversized upload is
  // refused without being decoded.
  std::string encoded = text(body, {.member = "arquivo_base64", .name = "arquivo_base64",
                                    .limit = kCertificateLimit * 2,
                                    .required = "o arquivo .pfx ou .p12"});
  std::string senha = passwordOf(body);
  std::string nome = text(body, {.member = "nome_arquivo", .name = "nome_arquivo", .limit = 255});
  // Text that is not valid base64 is refused with 422.
  std::optional<std::string> file = nf::base64Decodificar(encoded);
  if (!file) throw Refusal(422, nf::kCertArquivoInvalido);
  if (file->size() > kCertificateLimit) throw Refusal(413, "O certificado excede 2 MB.");
  // The file is opened with the typed password before anything is stored, so a wrong password or
  // an expired or unusable file is never installed.
  auto opened = nf::abrirCertificado(*file, senha, call.service.now());
  if (auto* failure = std::get_if<nf::FalhaCertificado>(&opened)) throw Refusal(422, failure->mensagem);
  const auto& cert = std::get<nf::Certificado>(opened);

  std::string key = vaultKey(call);
  // File and password are both sealed with the vault key. The plain copies are wiped right after
  // sealing, before any database work.
  std::string sealedFile = nf::selar(key, *file), sealedPassword = nf::selar(key, senha);
  sodium_memzero(file->data(), file->size());
  sodium_memzero(senha.data(), senha.size());
  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  // Delete and insert share one transaction, and the table's CHECK (id = 1) allows one row, so a
  // new certificate replaces the old one.
  exec(*db, "DELETE FROM fiscal_certificado", {});
  // Sealed bytes go in as blobs: binary, not text.
  sqlite3_stmt* st = nullptr;
  // A statement is prepared directly here, because the sealed values must be bound as blobs, which
  // the exec helper is not used for.
  ensure({sqlite3_prepare_v2(db->handle,
                             "INSERT INTO fiscal_certificado (id, arquivo_selado, senha_selada, nome_arquivo, "
                             "subject, serial, valido_de, valido_ate, valido_ate_epoch, instalado_em) "
                             "VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &st, nullptr),
          ""});
  // SQLITE_TRANSIENT makes SQLite take its own copy of each bound value before the call returns.
  sqlite3_bind_blob(st, 1, sealedFile.data(), static_cast<int>(sealedFile.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 2, sealedPassword.data(), static_cast<int>(sealedPassword.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, nome.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 4, cert.subject.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 5, cert.serial.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 6, cert.validoDe.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 7, cert.validoAte.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 8, cert.validoAteEpoch);
  std::string when = nowBrasilia(call);
  sqlite3_bind_text(st, 9, when.c_str(), -1, SQLITE_TRANSIENT);
  // The step's result is kept before finalize releases the statement. The error text is read from
  // the connection, which still holds it.
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) ensure({rc, sqlite3_errmsg(db->handle)});
  ensure(tx.commit());
  return jsonReply(200, {{"ok", true}});
}

// Deletes without asking for the password. Afterwards readiness shows no certificate, and
// openCertificate refuses with 422.
Reply removerCertificado(Call& call) {
  onlyAdmin(call);
  CompanyDatabase db(call);
  exec(*db, "DELETE FROM fiscal_certificado", {});
  return jsonReply(200, {{"ok", true}});
}

Reply testarComunicacao(Call& call) {
  onlyAdmin(call);
  json body = bodyOf(call.request);
  std::string senha = passwordOf(body);
  CompanyDatabase db(call);
  FiscalConfig c = readConfig(*db);
  // The certificate is opened first, so a wrong password fails before any network call.
  nf::Certificado cert = openCertificate(call, *db, senha);
  std::optional<Authoriser> a = authoriserFor(call.service, c.uf, c.ambiente);
  if (!a) throw Refusal(422, "Não há autorizador configurado para a UF " + c.uf + " em " + c.ambiente + ".");
  std::string erro;
  // A status query to the status endpoint, using the certificate and key as the client identity,
  // with the state code and 1 or 2 for the environment.
  std::optional<std::string> answer =
      nf::postarSoap({a->status, a->caFile, cert.certPem, cert.keyPem},
                     std::string(nf::kWsdlStatus) + "/nfeStatusServicoNF",
                     nf::envelopeStatus(c.ambiente == "PRODUCAO" ? 1 : 2, nf::codigoUf(c.uf).value_or(0)), erro);
  // The private key is wiped once the post returns, whether or not it was answered.
  sodium_memzero(cert.keyPem.data(), cert.keyPem.size());
  if (!answer) throw Refusal(422, erro);
  std::optional<nf::RespostaStatus> status = nf::lerRespostaStatus(*answer);
  if (!status) throw Refusal(422, "Resposta da SEFAZ ilegível.");
  json out = {{"autorizador", a->nome}, {"ambiente", c.ambiente}, {"cStat", status->cStat},
              {"mensagem", status->motivo}};
  // tempo_medio is added only when the answer carries one.
  if (!status->tempoMedio.empty()) out["tempo_medio"] = status->tempoMedio;
  return jsonReply(200, out);
}

Reply prontidao(Call& call) {
  onlyAdmin(call);
  CompanyDatabase db(call);
  FiscalConfig c = readConfig(*db);
  std::vector<Check> checks = readiness(call, c, readCompany(*db), readCertificate(*db));
  json named = json::object();
  bool ok = true;
  // ok is true only when every check passes. A single false check turns the NF-e flow below to
  // PENDENTE.
  for (const Check& check : checks) {
    named[std::string(check.name)] = check.ok;
    ok = ok && check.ok;
  }
  std::int64_t total = 0, ncm = 0, csosn = 0;
  // Counts among active products of type PRODUTO. These counts are looser than preflight: the NCM
  // only needs eight or more characters, and the CSOSN only needs to be non-empty.
  exec(*db,
       "SELECT COUNT(*), SUM(length(ncm) >= 8), SUM(csosn <> '') FROM produtos "
       "WHERE ativo = 1 AND tipo_cadastro = 'PRODUTO'",
       {}, [&](const Row& r) {
         total = r.integer(0);
         ncm = r.integer(1);
         csosn = r.integer(2);
       });
  // The NF-e flow follows ok. The NFC-e flow is always INDISPONIVEL.
  json fluxos = json::array({
      {{"nome", "Venda de mercadoria (NF-e 55)"},
       {"situacao", ok ? "PRONTO" : "PENDENTE"},
       {"descricao", "Emitida a partir de pedido de venda finalizado, com CSOSN do Simples Nacional."}},
      {{"nome", "Venda no balcão (NFC-e 65)"},
       {"situacao", "INDISPONIVEL"},
       {"descricao", "Modelo 65 ainda não implementado: emita NF-e a partir do pedido gerado pela venda."}},
  });
  return jsonReply(200, {{"ambiente", c.ambiente},
                         {"ok", ok},
                         {"checks", named},
                         {"produtos", {{"total", total}, {"ncm_ok", ncm}, {"csosn_ok", csosn}}},
                         {"observacao", "A produção só é liberada após a homologação; este serviço emite em homologação."},
                         {"fluxos", fluxos}});
}

// The number the next new note takes: the configured one, or past the highest the series used.
std::int64_t nextNumber(Connection& db, const FiscalConfig& c) {
  // MAX gives 0 when the series has no notes. Example: configured 1 and notes up to 57 give 58;
  // configured 100 with the same notes gives 100.
  std::int64_t used = integerOf(db, "SELECT MAX(numero) FROM fiscal_notas WHERE serie = ?", {c.serie}, 0);
  return std::max(c.proximoNumero, used + 1);
}

Reply candidato(Call& call) {
  onlyAdmin(call);
  CompanyDatabase db(call);
  FiscalConfig c = readConfig(*db);
  Company company = readCompany(*db);
  CertificateRecord cert = readCertificate(*db);
  std::vector<std::int64_t> orders;
  // Up to the 20 most recent finalised orders without an authorised or in-progress note, newest
  // first.
  exec(*db,
         "SELECT p.id FROM pedidos_venda p WHERE upper(p.status) = 'FINALIZADO' AND NOT EXISTS "
         "(SELECT 1 FROM fiscal_notas n WHERE n.pedido_id = p.id AND n.status IN ('AUTORIZADA', 'PROCESSANDO')) "
         "ORDER BY p.id DESC LIMIT 20",
         {}, [&](const Row& r) { orders.push_back(r.integer(0)); });
  std::string motivo = "Ainda não há pedido fiscalmente pronto.";
  for (std::int64_t id : orders) {
    std::optional<DocumentoFiscal> doc = orderDocument(*db, id);
    // The order is dereferenced without a check, since its id was just read from pedidos_venda on
    // the same connection.
    std::vector<std::string> errors = preflightErrors(call, *db, c, company, cert, *doc);
    if (!errors.empty()) {
      // Orders are examined newest first, so when none is ready, motivo holds the first error of
      // the last one examined, the oldest.
      motivo = "Pedido #" + std::to_string(id) + ": " + errors.front();
      continue;
    }
    // The number is computed but not reserved. An emission before this order's own may take it.
    NoteNumber number{c.serie, nextNumber(*db, c)};
    nf::Nota nota = buildNote(call, *db, c, company, *doc, number);
    // Building and schema-checking the XML proves the note can be made. A schema failure here
    // refuses the whole call with 422.
    noteXml(call, nota);  // prepared and validated now, no number taken
    // The note total in cents is turned into reais for display, e.g. 12345 becomes 123.45.
    return jsonReply(200, {{"pronto", true}, {"pedido_id", id}, {"numero", number.numero},
                           {"serie", number.serie}, {"valor", static_cast<double>(nf::totaisDe(nota).nota) / 100}});
  }
  return jsonReply(200, {{"pronto", false}, {"motivo", motivo}});
}

Reply preflight(Call& call) {
  onlyAdmin(call);
  std::int64_t id = pathId(call, kOrderNotFound);
  CompanyDatabase db(call);
  std::optional<DocumentoFiscal> doc = orderDocument(*db, id);
  if (!doc) throw Refusal(404, kOrderNotFound);
  FiscalConfig c = readConfig(*db);
  std::vector<std::string> errors = preflightErrors(call, *db, c, readCompany(*db), readCertificate(*db), *doc);
  std::string authorised;
  // Any authorised note of the order is added as a blocking error.
  exec(*db, "SELECT numero FROM fiscal_notas WHERE pedido_id = ? AND status = 'AUTORIZADA'", {id},
       [&](const Row& r) { authorised = r.text(0); });
  if (!authorised.empty()) errors.push_back("Este pedido já tem a NF-e " + authorised + " autorizada.");
  // Shows the number emission would take: the kept number of the order's latest note that is not
  // authorised, or else the next of the series.
  std::int64_t numero = integerOf(*db, "SELECT numero FROM fiscal_notas WHERE pedido_id = ? AND status <> 'AUTORIZADA' ORDER BY id DESC LIMIT 1",
                                  {id}, nextNumber(*db, c));
  return jsonReply(200, {{"ok", errors.empty()}, {"erros", errors}, {"proximo_numero", numero}, {"serie", c.serie}});
}

// Takes the number of the order's note: the one a rejected or unfinished attempt kept, or the
// next of the series. Inside one write transaction, so two emissions never take the same.
struct Claim {
  // Row of the claimed note in fiscal_notas, used by every later update of the emission.
  std::int64_t notaId = 0;
  NoteNumber number;
};

Claim claimNumber(const Call& call, Connection& db, std::int64_t pedidoId) {
  Transaction tx(db);
  ensure(tx.begin());
  FiscalConfig c = readConfig(db);
  Claim claim;
  std::string status;
  // Only the order's latest note counts. Its status decides whether the number is reused or the
  // call is refused.
  exec(db, "SELECT id, serie, numero, status FROM fiscal_notas WHERE pedido_id = ? ORDER BY id DESC LIMIT 1",
       {pedidoId}, [&](const Row& r) {
         claim.notaId = r.integer(0);
         claim.number = {r.integer(1), r.integer(2)};
         status = r.text(3);
       });
  // An authorised note, or one being sent, refuses the claim with 409. A second emission of the
  // same order cannot start while the first is under way.
  if (status == "AUTORIZADA")
    throw Refusal(409, "Este pedido já tem a NF-e " + std::to_string(claim.number.numero) + " autorizada.");
  if (status == "PROCESSANDO") throw Refusal(409, "A NF-e deste pedido já está sendo transmitida.");
  std::string when = nowBrasilia(call);
  // A PENDENTE or REJEITADA note is reused: same series and number, status back to PROCESSANDO and
  // motivo cleared. It keeps the series it was first claimed in, even if the config has changed
  // since.
  if (claim.notaId) {
    exec(db, "UPDATE fiscal_notas SET status = 'PROCESSANDO', motivo = '', atualizado_em = ? WHERE id = ?",
         {when, claim.notaId});
  } else {
    // A new number is taken from the series, a PROCESSANDO row is inserted, and proximo_numero
    // moves one past it, all before the commit. The table's UNIQUE (serie, numero) backs this.
    claim.number = {c.serie, nextNumber(db, c)};
    exec(db,
         "INSERT INTO fiscal_notas (pedido_id, serie, numero, status, ambiente, criado_em, atualizado_em) "
         "VALUES (?, ?, ?, 'PROCESSANDO', ?, ?, ?)",
         {pedidoId, claim.number.serie, claim.number.numero, c.ambiente, when, when});
    claim.notaId = lastInsertId(db);
    exec(db, "UPDATE fiscal_config SET proximo_numero = ? WHERE id = 1", {claim.number.numero + 1});
  }
  // After the commit the note is PROCESSANDO until settle or the authorisation update records its
  // outcome.
  ensure(tx.commit());
  return claim;
}

// Records an outcome on one note row: its status, the authoriser's code (empty when nothing was
// sent), the reason and the time.
void settle(Connection& db, std::int64_t notaId, std::string_view status, const std::string& cStat,
            const std::string& motivo, const std::string& when) {
  exec(db, "UPDATE fiscal_notas SET status = ?, cstat = ?, motivo = ?, atualizado_em = ? WHERE id = ?",
       {status, cStat, motivo, when, notaId});
}

Reply emitir(Call& call) {
  // Every check (order, preflight, certificate password, authoriser) runs before claimNumber, so a
  // refusal at any of them leaves no note row and takes no number.
  onlyAdmin(call);
  std::int64_t pedidoId = pathId(call, kOrderNotFound);
  json body = bodyOf(call.request);
  std::string senha = passwordOf(body);
  CompanyDatabase db(call);
  std::optional<DocumentoFiscal> doc = orderDocument(*db, pedidoId);
  if (!doc) throw Refusal(404, kOrderNotFound);
  FiscalConfig c = readConfig(*db);
  Company company = readCompany(*db);
  std::vector<std::string> errors = preflightErrors(call, *db, c, company, readCertificate(*db), *doc);
  if (!errors.empty()) throw Refusal(422, "NF-e ainda bloqueada: " + errors.front());
  nf::Certificado cert = openCertificate(call, *db, senha);
  // The typed password is wiped once the certificate is open; only the opened certificate is used
  // after this.
  sodium_memzero(senha.data(), senha.size());
  std::optional<Authoriser> a = authoriserFor(call.service, c.uf, c.ambiente);
  if (!a) throw Refusal(422, "Não há autorizador configurado para a UF " + c.uf + " em " + c.ambiente + ".");

  Claim claim = claimNumber(call, *db, pedidoId);
  std::string xml, signedXml, erro;
  // Preparation runs locally. Any failure sets the note back to PENDENTE with its number kept and
  // rethrows, so the caller still gets the original refusal.
  try {
    nf::Nota nota = buildNote(call, *db, c, company, *doc, claim.number);
    xml = noteXml(call, nota);
    std::optional<std::string> assinado = nf::assinarNFe(xml, cert.keyPem, cert.certDerBase64, erro);
    if (!assinado) throw Refusal(422, erro);
    signedXml = *assinado;
    // The key and signed XML are stored before sending, so xmlNota can serve the sent XML and the
    // answer's key can be compared with this one.
    exec(*db, "UPDATE fiscal_notas SET chave_acesso = ?, xml_envio = ?, ambiente = ? WHERE id = ?",
         {nota.chave, signedXml, c.ambiente, claim.notaId});
  } catch (const Refusal& refusal) {
    // Nothing left the service: the number stays with the order for its next attempt.
    settle(*db, claim.notaId, "PENDENTE", "", std::string(refusal.detail()), nowBrasilia(call));
    throw;
  } catch (...) {
    settle(*db, claim.notaId, "PENDENTE", "", "Falha ao preparar a NF-e.", nowBrasilia(call));
    throw;
  }
  // The signed XML goes to the authorisation endpoint in a lot envelope. The note row's id is
  // passed as the lot's identifier.
  std::optional<std::string> answer =
      nf::postarSoap({a->autorizacao, a->caFile, cert.certPem, cert.keyPem},
                     std::string(nf::kWsdlAutorizacao) + "/nfeAutorizacaoLote",
                     nf::envelopeAutorizacao(signedXml, claim.notaId), erro);
  // The private key is wiped once the post returns, whatever the outcome.
  sodium_memzero(cert.keyPem.data(), cert.keyPem.size());
  std::optional<nf::RespostaAutorizacao> result =
      answer ? nf::lerRespostaAutorizacao(*answer) : std::nullopt;
  std::string when = nowBrasilia(call);
  // No answer, or an answer that cannot be read, leaves the note PENDENTE with its number. The 422
  // names the number so it can be resent.
  if (!result) {
    std::string why = answer ? std::string("Resposta da SEFAZ ilegível.") : erro;
    settle(*db, claim.notaId, "PENDENTE", "", why, when);
    throw Refusal(422, why + " A NF-e " + std::to_string(claim.number.numero) +
                           " ficou pendente: confira e reenvie.");
  }
  // The protocol's code and reason come first. Without a protocol, the lot's own code and reason
  // stand in.
  std::string cStat = result->protocolo ? result->protocolo->cStat : result->cStat;
  std::string motivo = result->protocolo ? result->protocolo->motivo : result->motivo;
  std::string chave;
  // The key is read back from the row written before sending.
  exec(*db, "SELECT chave_acesso FROM fiscal_notas WHERE id = ?", {claim.notaId},
       [&](const Row& r) { chave = r.text(0); });
  // Authorised only with code "100", a protocol, and a protocol key equal to the stored one. Any
  // other answer settles as REJEITADA.
  if (cStat == "100" && result->protocolo && result->protocolo->chave == chave) {
    exec(*db,
         "UPDATE fiscal_notas SET status = 'AUTORIZADA', cstat = ?, motivo = ?, protocolo = ?, "
         "xml_autorizado = ?, atualizado_em = ? WHERE id = ?",
         {cStat, motivo, result->protocolo->numero, nf::xmlProcessado(signedXml, result->protocolo->xml),
          when, claim.notaId});
    // The order carries the note's outcome in nfe_status, here AUTORIZADA, and REJEITADA below.
    exec(*db, "UPDATE pedidos_venda SET nfe_status = 'AUTORIZADA' WHERE id = ?", {pedidoId});
    return jsonReply(200, {{"autorizada", true}, {"numero", claim.number.numero},
                           {"serie", claim.number.serie}, {"protocolo", result->protocolo->numero},
                           {"chave", chave}, {"cStat", cStat}, {"mensagem", motivo}, {"nota_id", claim.notaId}});
  }
  // A rejection keeps the row and its number. claimNumber reuses it on the next attempt, since it
  // is neither AUTORIZADA nor PROCESSANDO. The answer is 200 with autorizada false.
  settle(*db, claim.notaId, "REJEITADA", cStat, motivo, when);
  exec(*db, "UPDATE pedidos_venda SET nfe_status = 'REJEITADA' WHERE id = ?", {pedidoId});
  return jsonReply(200, {{"autorizada", false}, {"numero", claim.number.numero},
                         {"serie", claim.number.serie}, {"chave", chave}, {"cStat", cStat},
                         {"mensagem", motivo}, {"nota_id", claim.notaId}});
}

// An order made from a counter sale, so the sale can be invoiced: finalised at once (the sale
// already took its stock and its payment), one per sale; asking again gives the same order.
Reply prepararPedido(Call& call) {
  // Looks for an existing order and creates a new one in the same transaction, so a repeated
  // request for a sale returns the order already made.
  onlyAdmin(call);
  constexpr std::string_view kSaleNotFound = "Venda não encontrada.";
  std::int64_t vendaId = pathId(call, kSaleNotFound);
  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  std::int64_t existing = integerOf(*db, "SELECT id FROM pedidos_venda WHERE venda_id = ?", {vendaId}, 0);
  if (existing) {
    // The existing order is returned with 200, while a newly created one below is returned with
    // 201.
    ensure(tx.commit());
    return jsonReply(200, {{"pedido_id", existing}});
  }
  OrderInput order;
  std::string status;
  std::int64_t deposito = 0;
  bool found = false;
  exec(*db,
       "SELECT unidade_id, cliente_id, vendedor_id, forma_pagamento, desconto_centavos, status, deposito_id "
       "FROM vendas WHERE id = ?",
       {vendaId}, [&](const Row& r) {
         found = true;
         order.unidadeId = r.integer(0);
         order.clienteId = r.optionalInteger(1);
         order.vendedorId = r.optionalInteger(2);
         order.forma = r.text(3);
         order.descontoCents = r.integer(4);
         status = r.text(5);
         deposito = r.integer(6);
       });
  if (!found) throw Refusal(404, kSaleNotFound);
  // Here the status must be exactly FINALIZADA; unlike preflight, it is not upper-cased first.
  if (status != "FINALIZADA") throw Refusal(409, "Somente uma venda finalizada pode ter NF-e.");
  order.observacao = "Venda #" + std::to_string(vendaId);
  // The sale's lines are copied in id order with product, quantity in thousandths and price.
  exec(*db, "SELECT produto_id, quantidade_mil, preco_centavos FROM venda_itens WHERE venda_id = ? ORDER BY id",
       {vendaId}, [&](const Row& r) { order.itens.push_back({r.integer(0), r.integer(1), r.integer(2), 0}); });
  std::int64_t pedidoId = createOrder(call, *db, order, {"VENDA", std::nullopt});
  // The new order is marked finalised at once and linked to the sale and its depot, so it passes
  // preflight's status check without further steps.
  exec(*db,
       "UPDATE pedidos_venda SET status = 'FINALIZADO', venda_id = ?, deposito_id = ?, finalizado_em = ? WHERE id = ?",
       {vendaId, deposito, nowBrasilia(call), pedidoId});
  ensure(tx.commit());
  return jsonReply(201, {{"pedido_id", pedidoId}});
}

Reply notas(Call& call) {
  onlyAdmin(call);
  CompanyDatabase db(call);
  json out = json::array();
  // Every note, newest first, with no paging. pedido_id becomes JSON null when the column is
  // empty.
  exec(*db,
       "SELECT id, numero, serie, criado_em, pedido_id, status, ambiente, motivo, chave_acesso, protocolo "
       "FROM fiscal_notas ORDER BY id DESC",
       {}, [&](const Row& r) {
         out.push_back({{"id", r.integer(0)}, {"numero", r.integer(1)}, {"serie", r.integer(2)},
                        {"criado_em", r.text(3)}, {"pedido_id", r.optionalInteger(4) ? json(r.integer(4)) : json(nullptr)},
                        {"status", r.text(5)}, {"ambiente", r.text(6)}, {"motivo", r.text(7)},
                        {"chave_acesso", r.text(8)}, {"protocolo", r.text(9)}});
       });
  return jsonReply(200, out);
}

// found separates "no row" from a row whose fields are all empty.
struct StoredNote {
  bool found = false;
  std::string status, chave, xmlEnvio, xmlAutorizado;
};

// The note id comes from the path. An unknown id refuses with 404 before any status check.
StoredNote storedNote(Call& call, Connection& db) {
  std::int64_t id = pathId(call, kNoteNotFound);
  StoredNote n;
  exec(db, "SELECT status, chave_acesso, xml_envio, xml_autorizado FROM fiscal_notas WHERE id = ?", {id},
       [&](const Row& r) {
         n = {true, r.text(0), r.text(1), r.text(2), r.text(3)};
       });
  if (!n.found) throw Refusal(404, kNoteNotFound);
  return n;
}

Reply danfe(Call& call) {
  onlyAdmin(call);
  CompanyDatabase db(call);
  StoredNote n = storedNote(call, *db);
  // The DANFE is made only from the authorised XML, so any other status answers 409.
  if (n.status != "AUTORIZADA") throw Refusal(409, "O DANFE só é gerado para NF-e autorizada.");
  std::string erro;
  // A PDF that cannot be produced answers 409 with nf::danfePdf's message.
  std::optional<std::string> pdf = nf::danfePdf(n.xmlAutorizado, erro);
  if (!pdf) throw Refusal(409, erro);
  Reply reply{200, std::move(*pdf), "application/pdf", "inline; filename=\"DANFE-" + n.chave + ".pdf\""};
  return reply;
}

Reply xmlNota(Call& call) {
  onlyAdmin(call);
  CompanyDatabase db(call);
  StoredNote n = storedNote(call, *db);
  // An authorised note serves its processed XML; any other serves what was sent. A note that
  // failed before its XML was stored has neither and answers 404.
  std::string xml = n.status == "AUTORIZADA" ? n.xmlAutorizado : n.xmlEnvio;
  if (xml.empty()) throw Refusal(404, "Esta nota ainda não tem XML.");
  // The XML declaration is added only when the text does not already begin with one.
  if (xml.rfind("<?xml", 0) != 0) xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
  return Reply{200, std::move(xml), "application/xml; charset=utf-8",
               "attachment; filename=\"NFe-" + n.chave + ".xml\""};
}

}  // namespace

Module fiscalModule() {
  Module m;
  m.name = "fiscal";
  // The schema's single entry. fiscal_config is seeded with row 1 so readConfig always finds it;
  // fiscal_certificado's CHECK allows one row; UNIQUE (serie, numero) forbids a repeated number;
  // the (pedido_id, id) index serves the order's latest-note lookups.
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE fiscal_config (
          id INTEGER PRIMARY KEY CHECK (id = 1),
          habilitado INTEGER NOT NULL DEFAULT 0,
          ambiente TEXT NOT NULL DEFAULT 'HOMOLOGACAO',
          modelo INTEGER NOT NULL DEFAULT 55,
          serie INTEGER NOT NULL DEFAULT 1,
          proximo_numero INTEGER NOT NULL DEFAULT 1,
          inscricao_estadual TEXT NOT NULL DEFAULT '',
          crt INTEGER NOT NULL DEFAULT 1,
          uf TEXT NOT NULL DEFAULT 'PA',
          codigo_municipio TEXT NOT NULL DEFAULT '',
          municipio TEXT NOT NULL DEFAULT '',
          logradouro TEXT NOT NULL DEFAULT '',
          numero TEXT NOT NULL DEFAULT '',
          complemento TEXT NOT NULL DEFAULT '',
          bairro TEXT NOT NULL DEFAULT '',
          cep TEXT NOT NULL DEFAULT '',
          cfop_interno TEXT NOT NULL DEFAULT '5102',
          cfop_interestadual TEXT NOT NULL DEFAULT '6102',
          natureza_operacao TEXT NOT NULL DEFAULT 'VENDA DE MERCADORIA'
        );
        INSERT INTO fiscal_config (id) VALUES (1);
        CREATE TABLE fiscal_certificado (
          id INTEGER PRIMARY KEY CHECK (id = 1),
          arquivo_selado BLOB NOT NULL,
          senha_selada BLOB NOT NULL,
          nome_arquivo TEXT NOT NULL DEFAULT '',
          subject TEXT NOT NULL DEFAULT '',
          serial TEXT NOT NULL DEFAULT '',
          valido_de TEXT NOT NULL DEFAULT '',
          valido_ate TEXT NOT NULL DEFAULT '',
          valido_ate_epoch INTEGER NOT NULL DEFAULT 0,
          instalado_em TEXT NOT NULL DEFAULT ''
        );
        CREATE TABLE fiscal_notas (
          id INTEGER PRIMARY KEY,
          pedido_id INTEGER,
          serie INTEGER NOT NULL,
          numero INTEGER NOT NULL,
          chave_acesso TEXT NOT NULL DEFAULT '',
          status TEXT NOT NULL,
          ambiente TEXT NOT NULL DEFAULT 'HOMOLOGACAO',
          cstat TEXT NOT NULL DEFAULT '',
          motivo TEXT NOT NULL DEFAULT '',
          protocolo TEXT NOT NULL DEFAULT '',
          xml_envio TEXT NOT NULL DEFAULT '',
          xml_autorizado TEXT NOT NULL DEFAULT '',
          criado_em TEXT NOT NULL,
          atualizado_em TEXT NOT NULL,
          UNIQUE (serie, numero)
        );
        CREATE INDEX fiscal_notas_pedido ON fiscal_notas (pedido_id, id);
      )sql"},
  };
  // Every route goes through addAdminRoute with kOnlyAdmin, and each handler checks onlyAdmin
  // again itself. ":id" is what pathId reads.
  m.addRoutes = [](Routes& r) {
    addAdminRoute(r, "GET", "/fiscal/config", kOnlyAdmin, lerConfig);
    addAdminRoute(r, "PUT", "/fiscal/config", kOnlyAdmin, salvarConfig);
    addAdminRoute(r, "POST", "/fiscal/certificado-a1", kOnlyAdmin, instalarCertificado);
    addAdminRoute(r, "DELETE", "/fiscal/certificado-a1", kOnlyAdmin, removerCertificado);
    // POST, not GET, because the certificate password travels in the body.
    addAdminRoute(r, "POST", "/fiscal/testar-comunicacao", kOnlyAdmin, testarComunicacao);
    addAdminRoute(r, "GET", "/fiscal/prontidao", kOnlyAdmin, prontidao);
    addAdminRoute(r, "GET", "/fiscal/homologacao/candidato", kOnlyAdmin, candidato);
    addAdminRoute(r, "GET", "/fiscal/pedidos/:id/preflight", kOnlyAdmin, preflight);
    // POST, because emission carries the certificate password in its body and takes a note number.
    addAdminRoute(r, "POST", "/fiscal/pedidos/:id/emitir", kOnlyAdmin, emitir);
    addAdminRoute(r, "POST", "/fiscal/vendas/:id/preparar-pedido", kOnlyAdmin, prepararPedido);
    addAdminRoute(r, "GET", "/fiscal/notas", kOnlyAdmin, notas);
    addAdminRoute(r, "GET", "/fiscal/notas/:id/danfe.pdf", kOnlyAdmin, danfe);
    addAdminRoute(r, "GET", "/fiscal/notas/:id/xml", kOnlyAdmin, xmlNota);
  };
  return m;
}

}  // namespace lumora::cloud
