/*
 * Opens a PKCS #12 A1 file with OpenSSL and turns it into a Certificado, or into one of the fixed
 * user messages saying why it was refused. The checks run in order: file structure, password
 * through the MAC, extraction, key against certificate, then validity dates against the caller's
 * clock. Only after all of them pass are the subject, CNPJ, serial, PEM forms and base64 DER
 * derived. The OpenSSL error queue is cleared around the checks so a refusal leaves nothing queued
 * for later calls.
 */
#include "fiscal/certificado.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "fiscal/chave.hpp"

namespace lumora::fiscal {
namespace {

// Lets unique_ptr free each OpenSSL type with its own free function.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Pkcs12 = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;

// Certificates issued in Brazil are still often packed with RC2 or 3DES, which OpenSSL 3 only
// opens with its legacy provider next to the default one.
void loadProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading any provider explicitly stops OpenSSL from loading the default one implicitly, so
    // both are loaded here.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
  });
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // Memory BIO contents are not NUL terminated, so the length from BIO_get_mem_data bounds the
  // copy.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string isoOf(const ASN1_TIME* t, std::int64_t& epoch) {
  struct tm tm {};
  // ASN1_TIME_to_tm yields UTC fields, which timegm turns into epoch seconds without applying the
  // local time zone.
  ASN1_TIME_to_tm(t, &tm);
  epoch = static_cast<std::int64_t>(timegm(&tm));
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

std::string base64(const unsigned char* data, int n) {
  // EVP_EncodeBlock writes four characters per three bytes plus a NUL. For n = 5 that is 8
  // characters in a 9-byte buffer, trimmed to 8 afterwards.
  std::string out(static_cast<std::size_t>(4 * ((n + 2) / 3)) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// ICP-Brasil puts "NAME:CNPJ" in the CN; the CNPJ is the 14 digits after the last colon.
std::string cnpjOfSubject(const std::string& subject) {
  std::size_t cn = subject.find("CN=");
  if (cn == std::string::npos) return {};
  // In RFC 2253 output the CN ends at the next comma. "CN=LOJA:12345678000199,O=X" gives
  // "LOJA:12345678000199", and then the 14 digits after the colon; any other digit count gives
  // empty.
  std::size_t end = subject.find(',', cn);
  std::string value = subject.substr(cn + 3, end == std::string::npos ? std::string::npos : end - cn - 3);
  std::size_t colon = value.rfind(':');
  if (colon == std::string::npos) return {};
  std::string d = digitos(value.substr(colon + 1));
  return d.size() == 14 ? d : std::string();
}

}  // namespace

std::string dataBR(std::string_view iso) {
  // Shorter texts are returned unchanged. Otherwise characters 8-9, 5-6 and 0-3 supply the day,
  // month and year.
  if (iso.size() < 10) return std::string(iso);
  return std::string(iso.substr(8, 2)) + "/" + std::string(iso.substr(5, 2)) + "/" +
         std::string(iso.substr(0, 4));
}

std::variant<Certificado, FalhaCertificado> abrirCertificado(std::string_view pkcs12,
                                                             std::string_view senha,
                                                             std::int64_t now) {
  loadProviders();
  ERR_clear_error();
  Bio in(BIO_new_mem_buf(pkcs12.data(), static_cast<int>(pkcs12.size())));
  Pkcs12 p12(d2i_PKCS12_bio(in.get(), nullptr));
  if (!p12) return FalhaCertificado{std::string(kCertArquivoInvalido)};
  std::string pass(senha);
  // The MAC is checked before parsing, so a wrong password gets its own message.
  if (!PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size())))
    return FalhaCertificado{std::string(kCertSenhaIncorreta)};
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  int ok = PKCS12_parse(p12.get(), pass.c_str(), &rawKey, &rawCert, nullptr);
  // The password copy is wiped as soon as it is no longer needed. The raw key and certificate are
  // owned at once, so every return below frees them.
  OPENSSL_cleanse(pass.data(), pass.size());
  Key key(rawKey);
  X509Ptr cert(rawCert);
  ERR_clear_error();
  if (!ok) return FalhaCertificado{std::string(kCertArquivoInvalido)};
  if (!key || !cert) return FalhaCertificado{std::string(kCertSemChave)};
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return FalhaCertificado{std::string(kCertChaveNaoConfere)};
  }

  Certificado c;
  c.validoDe = isoOf(X509_get0_notBefore(cert.get()), c.validoDeEpoch);
  c.validoAte = isoOf(X509_get0_notAfter(cert.get()), c.validoAteEpoch);
  // Times compare in epoch seconds, and an expired certificate is reported before a not-yet-valid
  // one.
  if (now > c.validoAteEpoch)
    return FalhaCertificado{std::string(kCertVencidoPrefixo) + dataBR(c.validoAte) + "."};
  if (now < c.validoDeEpoch)
    return FalhaCertificado{std::string(kCertAindaNaoValidoPrefixo) + dataBR(c.validoDe) + "."};

  Bio subject(BIO_new(BIO_s_mem()));
  // RFC 2253 form without escaping bytes above 127, so UTF-8 names stay as text for display and
  // for cnpjOfSubject.
  X509_NAME_print_ex(subject.get(), X509_get_subject_name(cert.get()), 0,
                     XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  c.subject = bioText(subject.get());
  c.cnpj = cnpjOfSubject(c.subject);

  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  char* hex = BN_bn2hex(bn);
  c.serial = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(bn);

  Bio certPem(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(certPem.get(), cert.get());
  c.certPem = bioText(certPem.get());
  Bio keyPem(BIO_new(BIO_s_mem()));
  // The key is written as unencrypted PEM, the form assinarNFe loads without a password.
  PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  c.keyPem = bioText(keyPem.get());

  unsigned char* der = nullptr;
  int n = i2d_X509(cert.get(), &der);
  c.certDerBase64 = base64(der, n);
  OPENSSL_free(der);
  return c;
}

Titular titularDoCertificado(std::string_view derBase64) {
  // Unlike verificarNFe, this removes no whitespace and trims no padding. Any decode failure or
  // unreadable certificate gives an empty Titular.
  std::string der(derBase64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(derBase64.data()),
                          static_cast<int>(derBase64.size()));
  if (n <= 0) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &bytes, n));
  if (!cert) return {};
  Bio subject(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(subject.get(), X509_get_subject_name(cert.get()), 0,
                     XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  Titular t;
  t.subject = bioText(subject.get());
  t.cnpj = cnpjOfSubject(t.subject);
  return t;
}

}  // namespace lumora::fiscal
