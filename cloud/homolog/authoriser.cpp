// lumora-homolog-authoriser: a LOCAL stand-in for an NF-e authorisation web service in
// homologation, for tests and `make run`. It speaks the same SOAP over HTTPS with a client
// certificate, checks what an authoriser checks first (schema when given, environment, access
// key, signature, the certificate's CNPJ, issuer enabled, duplicate number) and answers with a
// protocol or a rejection. What it authorises has no fiscal value: it only ever answers for the
// homologation environment (tpAmb 2) and says so in every answer.
//
//   lumora-homolog-authoriser --tls-cert FILE --tls-key FILE [--listen ADDR:PORT]
//       [--data FILE] [--habilitados FILE] [--schemas DIR] [--port-file FILE]
//
// --data keeps the numbers it authorised (SQLite) across restarts; without it they live in
// memory. --habilitados names the CNPJs enabled to issue, one a line, read on every request;
// without it every issuer is enabled. --schemas is a folder with the layout's XSD files; with it
// a batch outside the schema is rejected (225).
#include <sqlite3.h>

#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "fiscal/assinatura.hpp"
#include "fiscal/certificado.hpp"
#include "fiscal/chave.hpp"
#include "fiscal/nfe.hpp"
#include "fiscal/sefaz.hpp"

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace lumora::fiscal;

namespace {

// This value is sent as verAplic in every protocol, lot answer and status answer.
constexpr std::string_view kVerAplic = "LUMORA-HOMOLOG-LOCAL";

// By default the server listens on loopback port 48790. The ":memory:" database keeps authorised
// numbers only for the life of the process. Empty habilitados and schemas turn those checks off.
struct Settings {
  std::string address = "127.0.0.1";
  unsigned short port = 48790;
  std::string tlsCert, tlsKey, data = ":memory:", habilitados, schemas, portFile;
};

// One State is shared by every connection thread. The mutex serialises use of db in decidir, and
// settings are only read after startup.
struct State {
  std::mutex mutex;
  sqlite3* db = nullptr;
  Settings settings;
};

// This gives local time at a fixed UTC−3. The epoch is shifted back three hours, formatted as UTC,
// and given a literal -03:00 suffix, e.g. 15:00 UTC becomes 12:00:00-03:00. It does not depend on
// the host's time zone.
std::string agora() {
  std::time_t t = std::time(nullptr) - 3 * 3600;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
  return buffer;
}

// The file is reopened on every call, so edits take effect without a restart. A missing or
// unreadable file yields no lines, and then no issuer is enabled.
bool habilitado(const Settings& s, const std::string& cnpj) {
  if (s.habilitados.empty()) return true;
  std::ifstream in(s.habilitados);
  std::string line;
  while (std::getline(in, line))
    if (digitos(line) == cnpj) return true;
  return false;
}

// The protocol field stays empty for every rejection. infProt uses it to tell an authorisation
// from a rejection.
struct Decisao {
  std::string cStat, motivo, protocolo;
};

// nProt and digVal are written only when a protocol exists. Rejections therefore carry the key,
// time, cStat and reason alone.
std::string infProt(const std::string& chave, const Decisao& d, const std::string& digVal) {
  std::string out = "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>";
  out += kVerAplic;
  out += "</verAplic><chNFe>" + escaparXml(chave) + "</chNFe><dhRecbto>" + agora() + "</dhRecbto>";
  if (!d.protocolo.empty()) out += "<nProt>" + d.protocolo + "</nProt><digVal>" + escaparXml(digVal) + "</digVal>";
  out += "<cStat>" + d.cStat + "</cStat><xMotivo>" + escaparXml(d.motivo) + "</xMotivo></infProt></protNFe>";
  return out;
}

// The prot argument is inserted unescaped, so it must be either infProt's output or empty. The
// result is wrapped in the authorisation service's SOAP result envelope.
std::string retorno(const std::string& cStat, const std::string& motivo, const std::string& prot) {
  std::string out = "<retEnviNFe xmlns=\"";
  out += kNamespaceNFe;
  out += "\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>";
  out += kVerAplic;
  out += "</verAplic><cStat>" + cStat + "</cStat><xMotivo>" + escaparXml(motivo) +
         "</xMotivo><cUF>15</cUF><dhRecbto>" + agora() + "</dhRecbto>" + prot + "</retEnviNFe>";
  return envelopeResultado(kWsdlAutorizacao, out);
}

// The key's parts must be the note's own fields.
bool chaveConfere(const std::string& chave, xmlNode* inf) {
  std::optional<PartesChave> p = lerChave(chave);
  xmlNode* ide = acharElemento(inf, "ide");
  xmlNode* emit = acharElemento(inf, "emit");
  if (!p || !ide || !emit) return false;
  std::string dhEmi = textoFilho(ide, "dhEmi");
  // num maps an empty or non-numeric field to -1 instead of letting stoll throw, so such a field
  // fails the comparison.
  auto num = [&](const std::string& s) { return s.empty() || digitos(s) != s ? -1LL : std::stoll(s); };
  // The && chain checks dhEmi's length before any substr runs. The check digit is compared as
  // text: a key ending in '7' needs cDV "7".
  return dhEmi.size() >= 7 && p->cUF == num(textoFilho(ide, "cUF")) &&
         p->ano == num(dhEmi.substr(2, 2)) && p->mes == num(dhEmi.substr(5, 2)) &&
         p->cnpj == textoFilho(emit, "CNPJ") && p->modelo == num(textoFilho(ide, "mod")) &&
         p->serie == num(textoFilho(ide, "serie")) && p->numero == num(textoFilho(ide, "nNF")) &&
         p->tpEmis == num(textoFilho(ide, "tpEmis")) && p->cNF == num(textoFilho(ide, "cNF")) &&
         std::to_string(chave.back() - '0') == textoFilho(ide, "cDV");
}

// The order of checks fixes which rejection wins: 225, then 252, 236, 502, 297, 213 and 203, then
// the duplicates 204/539, and only then 100. chave and digVal are filled first, so every answer
// can echo the key.
Decisao decidir(State& state, xmlNode* nfe, std::string& chave, std::string& digVal) {
  xmlNode* inf = acharElemento(nfe, "infNFe");
  if (!inf) return {"225", "Rejeição: Falha no Schema XML do lote de NFe", ""};
  xmlChar* id = xmlGetProp(inf, BAD_CAST "Id");
  std::string idText = id ? reinterpret_cast<char*>(id) : "";
  xmlFree(id);
  // The Id must be "NFe" followed by 44 characters, 47 in all. Otherwise chave is left empty.
  chave = idText.size() == 47 && idText.rfind("NFe", 0) == 0 ? idText.substr(3) : "";
  digVal = conteudo(acharElemento(nfe, "DigestValue", false));
  xmlNode* ide = acharElemento(inf, "ide");
  if (textoFilho(ide, "tpAmb") != "2")
    return {"252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", ""};
  if (!chaveValida(chave))
    return {"236", "Rejeição: Chave de Acesso com dígito verificador inválido", ""};
  if (!chaveConfere(chave, inf))
    return {"502", "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes", ""};
  // The note is checked as the document it was signed as: inside the envelope, inclusive
  // canonicalisation would also take in the SOAP namespaces around it.
  XmlDoc alone = lerXml(textoDoNo(nfe));
  Verificacao v = alone ? verificarNFe(alone.get(), xmlDocGetRootElement(alone.get())) : Verificacao{};
  if (!v.valida) return {"297", "Rejeição: Assinatura difere do calculado", ""};
  std::string cnpj = textoFilho(acharElemento(inf, "emit"), "CNPJ");
  Titular titular = titularDoCertificado(v.certDerBase64);
  // Only the first eight digits, the CNPJ base, are compared. For example, 12345678000195 and
  // 12345678000276 share a base and pass.
  if (titular.cnpj.substr(0, 8) != cnpj.substr(0, 8))
    return {"213", "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital", ""};
  if (!habilitado(state.settings, cnpj))
    return {"203", "Rejeição: Emissor não habilitado para emissão da NF-e", ""};

  // The checks above run concurrently without the lock. Lookup, sequence and insert run under it
  // together, so two requests for the same CNPJ, series and number cannot both be authorised.
  std::lock_guard lock(state.mutex);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(state.db, "SELECT chave, protocolo FROM autorizadas WHERE cnpj = ? AND serie = ? AND numero = ?", -1, &st, nullptr);
  std::string serie = textoFilho(ide, "serie"), numero = textoFilho(ide, "nNF");
  sqlite3_bind_text(st, 1, cnpj.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, serie.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, numero.c_str(), -1, SQLITE_TRANSIENT);
  // A row already exists for this CNPJ, series and number. If its key is the same, the answer is
  // 204 quoting the old protocol; otherwise it is 539 quoting the old key. A resent note never
  // gets a second protocol.
  if (sqlite3_step(st) == SQLITE_ROW) {
    std::string antiga = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    std::string protocolo = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
    if (antiga == chave) return {"204", "Rejeição: Duplicidade de NF-e [nProt:" + protocolo + "]", ""};
    return {"539", "Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:" + antiga + "]", ""};
  }
  sqlite3_finalize(st);
  // An AUTOINCREMENT row id is not reused, and with a --data file that holds across restarts too.
  sqlite3_exec(state.db, "INSERT INTO sequencia DEFAULT VALUES", nullptr, nullptr, nullptr);
  long long seq = sqlite3_last_insert_rowid(state.db);
  char protocolo[32];
  // The protocol is "3", then cUF as two digits, the emission year's last two digits, and the
  // sequence zero-padded to ten digits. For example, cUF 15, year 25 and sequence 42 give
  // 315250000000042.
  std::snprintf(protocolo, sizeof protocolo, "3%02d%02d%010lld", std::stoi(textoFilho(ide, "cUF")),
                std::stoi(textoFilho(ide, "dhEmi").substr(2, 2)), seq);
  sqlite3_prepare_v2(state.db, "INSERT INTO autorizadas (cnpj, serie, numero, chave, protocolo) VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, cnpj.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, serie.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, numero.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 4, chave.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 5, protocolo, -1, SQLITE_TRANSIENT);
  // The row's primary key (cnpj, serie, numero) is the same triple the lookup above searches by.
  sqlite3_step(st);
  sqlite3_finalize(st);
  return {"100", "Autorizado o uso da NF-e (homologação local, sem valor fiscal)", protocolo};
}

// The checks run in this order: an unparseable body or no enviNFe gives 244, a schema failure 225,
// indSinc other than 1 gives 452, and no NFe 225. Once a note is reached, the lot answer is 104
// and the note's own outcome sits in protNFe.
std::string autorizar(State& state, const std::string& body) {
  XmlDoc doc = lerXml(body);
  xmlNode* envi = doc ? acharElemento(xmlDocGetRootElement(doc.get()), "enviNFe") : nullptr;
  if (!envi) return retorno("244", "Rejeição: Falha na descompactação da área de dados", "");
  if (!state.settings.schemas.empty()) {
    // The batch is copied into a document of its own, so the XSD sees enviNFe as the root rather
    // than the SOAP envelope.
    XmlDoc lote(xmlNewDoc(BAD_CAST "1.0"));
    xmlDocSetRootElement(lote.get(), xmlDocCopyNode(envi, lote.get(), 1));
    std::string falha = validarEsquema(lote.get(), state.settings.schemas + "/enviNFe_v4.00.xsd");
    if (!falha.empty()) return retorno("225", "Rejeição: Falha no Schema XML do lote de NFe: " + falha, "");
  }
  if (textoFilho(envi, "indSinc") != "1")
    return retorno("452", "Rejeição: Solicitada resposta síncrona para Lote com mais de uma NF-e", "");
  xmlNode* nfe = acharElemento(envi->children, "NFe");
  if (!nfe) return retorno("225", "Rejeição: Falha no Schema XML do lote de NFe", "");
  std::string chave, digVal;
  Decisao d = decidir(state, nfe, chave, digVal);
  return retorno("104", "Lote processado", infProt(chave, d, digVal));
}

// The status answer is 107 for a consStatServ with tpAmb 2, 215 when there is no consStatServ, and
// 252 for any other environment. The cUF is echoed with only its digits.
std::string status(const std::string& body) {
  XmlDoc doc = lerXml(body);
  xmlNode* cons = doc ? acharElemento(xmlDocGetRootElement(doc.get()), "consStatServ") : nullptr;
  std::string tpAmb = textoFilho(cons, "tpAmb"), cUF = textoFilho(cons, "cUF");
  std::string cStat = "107", motivo = "Serviço em Operação (homologação local, sem valor fiscal)";
  if (!cons) cStat = "215", motivo = "Rejeição: Falha no schema XML";
  else if (tpAmb != "2") cStat = "252", motivo = "Rejeição: Ambiente informado diverge do Ambiente de recebimento";
  std::string out = "<retConsStatServ xmlns=\"";
  out += kNamespaceNFe;
  out += "\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>";
  out += kVerAplic;
  out += "</verAplic><cStat>" + cStat + "</cStat><xMotivo>" + escaparXml(motivo) + "</xMotivo><cUF>" +
         escaparXml(digitos(cUF)) + "</cUF><dhRecbto>" + agora() + "</dhRecbto><tMed>1</tMed></retConsStatServ>";
  return envelopeResultado(kWsdlStatus, out);
}

void serve(State& state, ssl::context& tls, tcp::socket socket) {
  try {
    // Answers are small: without this, delayed acknowledgements hold each one back.
    socket.set_option(tcp::no_delay(true));
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
    // A 30-second deadline is set on the socket before the handshake.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    stream.handshake(ssl::stream_base::server);
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Requests up to 8 MiB are accepted. A larger body fails the read, and the connection is
      // closed.
      parser.body_limit(8 * 1024 * 1024);
      beast::error_code ec;
      http::read(stream, buffer, parser, ec);
      // A read error, such as the peer closing, a timeout or an oversize body, ends this
      // connection's loop.
      if (ec) break;
      auto& req = parser.get();
      http::response<http::string_body> res;
      res.version(req.version());
      res.keep_alive(req.keep_alive());
      std::string target(req.target());
      if (req.method() != http::verb::post) {
        res.result(http::status::method_not_allowed);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = "Autorizador LOCAL de homologação (sem valor fiscal): use POST.";
      } else if (target.ends_with("/NFeAutorizacao4")) {
        res.set(http::field::content_type, "application/soap+xml; charset=utf-8");
        res.body() = autorizar(state, req.body());
      } else if (target.ends_with("/NFeStatusServico4")) {
        res.set(http::field::content_type, "application/soap+xml; charset=utf-8");
        res.body() = status(req.body());
      } else {
        res.result(http::status::not_found);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = "Serviço desconhecido.";
      }
      res.prepare_payload();
      http::write(stream, res, ec);
      // The connection closes after a write error or when the client did not ask for keep-alive.
      if (ec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    // Errors from the TLS shutdown are ignored, since the connection is ending anyway.
    stream.shutdown(ignored);
  } catch (const std::exception&) {
    // A peer that never finished its handshake or went away: nothing to answer.
  }
}

// Every usage and startup error exits with status 2.
int usage(const std::string& why) {
  std::cerr << "lumora-homolog-authoriser: " << why << "\n"
            << "uso: lumora-homolog-authoriser --tls-cert FILE --tls-key FILE [--listen ADDR:PORT]\n"
               "     [--data FILE] [--habilitados FILE] [--schemas DIR] [--port-file FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  Settings& s = state.settings;
  // Every option takes a value. A trailing option without one is reported before argv is read past
  // its end.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage("falta o valor de " + arg);
    std::string value = argv[++i];
    if (arg == "--listen") {
      // Splitting at the last colon lets the address contain colons, e.g. "::1:8443" becomes "::1"
      // and port 8443.
      std::size_t colon = value.rfind(':');
      if (colon == std::string::npos) return usage("--listen espera ENDEREÇO:PORTA");
      s.address = value.substr(0, colon);
      s.port = static_cast<unsigned short>(std::stoi(value.substr(colon + 1)));
    } else if (arg == "--tls-cert") s.tlsCert = value;
    else if (arg == "--tls-key") s.tlsKey = value;
    else if (arg == "--data") s.data = value;
    else if (arg == "--habilitados") s.habilitados = value;
    else if (arg == "--schemas") s.schemas = value;
    else if (arg == "--port-file") s.portFile = value;
    else return usage("opção desconhecida " + arg);
  }
  if (s.tlsCert.empty() || s.tlsKey.empty()) return usage("informe --tls-cert e --tls-key");
  iniciarXml();
  // The autorizadas primary key is the same triple decidir looks up for duplicates. The sequence
  // table feeds the protocol numbers.
  if (sqlite3_open(s.data.c_str(), &state.db) != SQLITE_OK ||
      sqlite3_exec(state.db,
                   "CREATE TABLE IF NOT EXISTS autorizadas (cnpj TEXT, serie TEXT, numero TEXT, chave TEXT, "
                   "protocolo TEXT, PRIMARY KEY (cnpj, serie, numero));"
                   "CREATE TABLE IF NOT EXISTS sequencia (id INTEGER PRIMARY KEY AUTOINCREMENT);",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return usage("não foi possível abrir " + s.data);

  ssl::context tls(ssl::context::tls_server);
  // With SSLv2, SSLv3, TLS 1.0 and TLS 1.1 turned off, only TLS 1.2 or later is negotiated.
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  try {
    tls.use_certificate_chain_file(s.tlsCert);
    tls.use_private_key_file(s.tlsKey, ssl::context::pem);
  } catch (const std::exception& e) {
    return usage(std::string("certificado TLS: ") + e.what());
  }
  // Every caller must show a certificate: that is how the authoriser knows the issuer. Who
  // issued it is not checked here (test certificates are self-signed); the signature's
  // certificate is checked against the note instead.
  tls.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  tls.set_verify_callback([](bool, ssl::verify_context&) { return true; });

  asio::io_context io;
  tcp::acceptor acceptor(io);
  try {
    tcp::endpoint at(asio::ip::make_address(s.address), s.port);
    acceptor.open(at.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
  } catch (const std::exception& e) {
    return usage(std::string("não foi possível ouvir em ") + s.address + ":" + std::to_string(s.port) + ": " + e.what());
  }
  // The port is read back from the socket, so --listen with port 0 lets the system choose one, and
  // --port-file reports it.
  unsigned short port = acceptor.local_endpoint().port();
  if (!s.portFile.empty()) {
    // The port is written to a ".new" file that is then renamed, so a reader finds either no file
    // or the whole port.
    std::string temp = s.portFile + ".new";
    std::ofstream(temp) << port << "\n";
    std::rename(temp.c_str(), s.portFile.c_str());
  }
  std::cout << "lumora-homolog-authoriser: autorizador LOCAL de homologação, SEM VALOR FISCAL, em https://"
            << s.address << ":" << port << std::endl;
  for (;;) {
    tcp::socket socket(io);
    beast::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    // Each connection gets its own detached thread. state and tls live in main, which never leaves
    // this loop, so the references stay valid for every thread.
    std::thread([&state, &tls, sock = std::move(socket)]() mutable { serve(state, tls, std::move(sock)); }).detach();
  }
}
