/*
 * Builds the SOAP 1.2 messages for the NF-e authorisation and status services, reads their answers
 * back into plain structs, and carries an envelope over HTTPS with the company's certificate as
 * client certificate. A note's usual path is envelopeAutorizacao around the signed <NFe>, then
 * postarSoap, then lerRespostaAutorizacao on the body it returns, and finally xmlProcessado
 * joining the note with the protocol's kept <protNFe> text. The reading functions return nothing
 * when the text does not parse or lacks the expected answer element, so a caller cannot tell those
 * two cases apart.
 */
#include "fiscal/sefaz.hpp"

#include <curl/curl.h>

#include <mutex>

#include "fiscal/assinatura.hpp"
#include "fiscal/nfe.hpp"

namespace lumora::fiscal {
namespace {

// Puts content verbatim, unescaped, inside element, whose default namespace is the service's WSDL;
// for example "nfeDadosMsg" gives <nfeDadosMsg xmlns="…NFeAutorizacao4">content</nfeDadosMsg> in
// the SOAP body. The content must therefore already be well-formed XML.
std::string soap(std::string_view wsdl, std::string_view element, std::string_view content) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
                    "<soap12:Body><";
  out += element;
  out += " xmlns=\"";
  out += wsdl;
  out += "\">";
  out += content;
  out += "</";
  out += element;
  out += "></soap12:Body></soap12:Envelope>";
  return out;
}

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA.
// Returning size * n reports every byte taken; any other count would make libcurl abort the
// transfer.
size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

// indSinc 1 asks for synchronous processing, so the answer can carry the protNFe at once. The
// signed note is pasted raw, so it must come without an XML declaration, which is invalid in
// mid-document.
std::string envelopeAutorizacao(std::string_view nfeAssinada, long long idLote) {
  std::string content = "<enviNFe xmlns=\"";
  content += kNamespaceNFe;
  content += "\" versao=\"4.00\"><idLote>" + std::to_string(idLote) + "</idLote><indSinc>1</indSinc>";
  content += nfeAssinada;
  content += "</enviNFe>";
  return soap(kWsdlAutorizacao, "nfeDadosMsg", content);
}

std::string envelopeStatus(int ambiente, int cUF) {
  std::string content = "<consStatServ xmlns=\"";
  content += kNamespaceNFe;
  content += "\" versao=\"4.00\"><tpAmb>" + std::to_string(ambiente) + "</tpAmb><cUF>" +
             std::to_string(cUF) + "</cUF><xServ>STATUS</xServ></consStatServ>";
  return soap(kWsdlStatus, "nfeDadosMsg", content);
}

std::string envelopeResultado(std::string_view wsdl, std::string_view resultado) {
  return soap(wsdl, "nfeResultMsg", resultado);
}

// The batch's cStat and xMotivo are always filled; protocolo is set only when a protNFe is
// present, and its xml keeps the whole element as text for xmlProcessado.
std::optional<RespostaAutorizacao> lerRespostaAutorizacao(std::string_view text) {
  XmlDoc doc = lerXml(text);
  if (!doc) return std::nullopt;
  xmlNode* ret = acharElemento(xmlDocGetRootElement(doc.get()), "retEnviNFe");
  if (!ret) return std::nullopt;
  RespostaAutorizacao r{textoFilho(ret, "cStat"), textoFilho(ret, "xMotivo"), std::nullopt};
  if (xmlNode* prot = acharElemento(ret, "protNFe")) {
    xmlNode* inf = acharElemento(prot, "infProt");
    Protocolo p{textoFilho(inf, "chNFe"), textoFilho(inf, "nProt"), textoFilho(inf, "cStat"),
                textoFilho(inf, "xMotivo"), textoFilho(inf, "dhRecbto"), textoDoNo(prot)};
    r.protocolo = std::move(p);
  }
  return r;
}

std::optional<RespostaStatus> lerRespostaStatus(std::string_view text) {
  XmlDoc doc = lerXml(text);
  if (!doc) return std::nullopt;
  xmlNode* ret = acharElemento(xmlDocGetRootElement(doc.get()), "retConsStatServ");
  if (!ret) return std::nullopt;
  return RespostaStatus{textoFilho(ret, "cStat"), textoFilho(ret, "xMotivo"), textoFilho(ret, "tMed")};
}

// Concatenates both parts as given; neither may carry an XML declaration of its own.
std::string xmlProcessado(std::string_view nfeAssinada, std::string_view protNFe) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"";
  out += kNamespaceNFe;
  out += "\" versao=\"4.00\">";
  out += nfeAssinada;
  out += protNFe;
  out += "</nfeProc>";
  return out;
}

std::optional<std::string> postarSoap(const Conexao& conexao, std::string_view acao,
                                      std::string_view envelope, std::string& erro) {
  static std::once_flag once;
  // curl_global_init is not thread-safe, and call_once runs it exactly once however many threads
  // post at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) {
    erro = "Falha ao preparar a conexão com a SEFAZ.";
    return std::nullopt;
  }
  std::string body, contentType = "Content-Type: application/soap+xml; charset=utf-8; action=\"";
  contentType += acao;
  contentType += "\"";
  curl_slist* headers = curl_slist_append(nullptr, contentType.c_str());
  // No "Expect: 100-continue" round trip before the body: the envelope is sent at once.
  headers = curl_slist_append(headers, "Expect:");
  // With CURL_BLOB_COPY libcurl copies the bytes when the option is set, so these local blobs need
  // not outlive the handle.
  curl_blob cert{const_cast<char*>(conexao.certPem.data()), conexao.certPem.size(), CURL_BLOB_COPY};
  curl_blob key{const_cast<char*>(conexao.keyPem.data()), conexao.keyPem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_URL, conexao.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // CURLOPT_POSTFIELDS is not copied: envelope must stay alive until perform returns. The explicit
  // size means the string_view need not end in a NUL.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &cert);
  curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
  curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &key);
  curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
  if (!conexao.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, conexao.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, conexao.timeoutMs);
  // Stops libcurl from using signals for its timeouts, which is required when several threads use
  // it.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Read before cleanup; it stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Transport failures are reported first; a non-200 answer drops its body and reports only the
  // status.
  if (rc != CURLE_OK) {
    erro = std::string("Falha na comunicação com a SEFAZ: ") + curl_easy_strerror(rc) + ".";
    return std::nullopt;
  }
  if (status != 200) {
    erro = "A SEFAZ respondeu com o status HTTP " + std::to_string(status) + ".";
    return std::nullopt;
  }
  return body;
}

}  // namespace lumora::fiscal
