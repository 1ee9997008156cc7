// The company's A1 certificate: a PKCS #12 file holding the private key and its certificate,
// opened with the password the user types. Nothing here keeps or logs either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace lumora::fiscal {

struct Certificado {
  std::string subject;       // "CN=...,O=...,C=BR"
  std::string serial;        // upper-case hexadecimal
  std::string validoDe;      // ISO "2026-01-31T12:00:00Z"
  std::string validoAte;
  std::int64_t validoAteEpoch = 0;
  std::int64_t validoDeEpoch = 0;
  std::string cnpj;          // 14 digits taken from the subject, or empty
  std::string certPem;       // the certificate, public
  std::string keyPem;        // the private key: lives only as long as one operation needs it
  std::string certDerBase64; // as it goes into the signature's X509Certificate
};

struct FalhaCertificado {
  std::string mensagem;  // Portuguese, for the user
};

// Opens the file and checks it: the password opens it, the private key belongs to the
// certificate, and now lies within its validity dates.
std::variant<Certificado, FalhaCertificado> abrirCertificado(std::string_view pkcs12,
                                                             std::string_view senha,
                                                             std::int64_t now);

// Messages of the refusals, shared with the tests.
inline constexpr std::string_view kCertArquivoInvalido =
    "O arquivo enviado não é um certificado A1 (PKCS #12) válido.";
inline constexpr std::string_view kCertSenhaIncorreta = "Senha do certificado incorreta.";
inline constexpr std::string_view kCertSemChave =
    "O arquivo não contém a chave privada e o certificado do A1.";
inline constexpr std::string_view kCertChaveNaoConfere =
    "A chave privada do arquivo não corresponde ao certificado.";
inline constexpr std::string_view kCertVencidoPrefixo = "Certificado A1 vencido em ";
inline constexpr std::string_view kCertAindaNaoValidoPrefixo = "Certificado A1 válido somente a partir de ";

// The subject and the CNPJ (from a "NAME:CNPJ" common name) of a DER certificate in base64, as
// a signature carries it; empty texts when it cannot be read.
struct Titular {
  std::string subject, cnpj;
};
Titular titularDoCertificado(std::string_view derBase64);

// "2026-01-31..." → "31/01/2026".
std::string dataBR(std::string_view iso);

}  // namespace lumora::fiscal
