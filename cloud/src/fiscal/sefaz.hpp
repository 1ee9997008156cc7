// The authorisation web services' SOAP 1.2 form: the messages the service sends
// (NFeAutorizacao4, NFeStatusServico4), reading their answers, and the HTTPS exchange with the
// company's certificate as client certificate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::fiscal {

inline constexpr std::string_view kWsdlAutorizacao = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4";
inline constexpr std::string_view kWsdlStatus = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4";

// A signed <NFe> in a synchronous batch of one.
std::string envelopeAutorizacao(std::string_view nfeAssinada, long long idLote);
std::string envelopeStatus(int ambiente, int cUF);
// The SOAP envelope around a result message of either service.
std::string envelopeResultado(std::string_view wsdl, std::string_view resultado);

struct Protocolo {
  std::string chave, numero, cStat, motivo, recebimento;
  std::string xml;  // the <protNFe> element as received, kept with the note
};
struct RespostaAutorizacao {
  std::string cStat, motivo;  // of the batch
  std::optional<Protocolo> protocolo;
};
struct RespostaStatus {
  std::string cStat, motivo, tempoMedio;
};
std::optional<RespostaAutorizacao> lerRespostaAutorizacao(std::string_view soap);
std::optional<RespostaStatus> lerRespostaStatus(std::string_view soap);

// <nfeProc> of a note and its protocol.
std::string xmlProcessado(std::string_view nfeAssinada, std::string_view protNFe);

struct Conexao {
  std::string url;
  std::string caFile;   // the authoriser's certificate authority; empty: the system's roots
  std::string certPem;  // the company's certificate and key: the client certificate
  std::string keyPem;
  long timeoutMs = 30'000;
};
// POSTs the envelope; the answer's body, or nothing and why (in Portuguese).
std::optional<std::string> postarSoap(const Conexao& conexao, std::string_view acao,
                                      std::string_view envelope, std::string& erro);

}  // namespace lumora::fiscal
