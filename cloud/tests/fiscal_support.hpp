// Throwaway certificates, the local homologation authoriser as a running program, and the
// tax authority's schemas, for the fiscal tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace lumora::cloud::test {

// A PKCS #12 file (its bytes) with a fresh RSA key and a self-signed certificate whose subject
// CN is cn, valid from now + fromSeconds to now + untilSeconds. otherKey packs the certificate
// with a key that is not its own.
struct P12Options {
  std::string cn = "EMPRESA DE TESTE LTDA:12345678000195";
  std::string password = "senha-a1";
  std::int64_t fromSeconds = -3600;
  std::int64_t untilSeconds = 365LL * 24 * 3600;
  bool otherKey = false;
};
std::string makeP12(const P12Options& options = {});
// The certificate of a PKCS #12 file as PEM (for xmlsec1 --verify).
std::string certPemOf(const std::string& p12, const std::string& password);

// Writes a self-signed server certificate for 127.0.0.1 (cert.pem, key.pem) into dir.
void writeServerCertificate(const std::string& dir);

std::string writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// Runs a shell command; its exit status and what it printed (both streams).
int runCommand(const std::string& command, std::string* output = nullptr);

// The layout's XSD folder (scripts/nfe-schemas puts it there); the test fails without it.
std::string schemasDir();

// lumora-homolog-authoriser on an ephemeral port, stopped with the object.
class LocalAuthoriser {
 public:
  // habilitados: the enabled-issuers file to pass, or empty for none.
  explicit LocalAuthoriser(const std::string& dir, const std::string& habilitados = "",
                           bool withSchemas = true);
  ~LocalAuthoriser();
  unsigned short port() const { return port_; }
  std::string url(const std::string& service) const;
  std::string caFile() const { return dir_ + "/cert.pem"; }
  // A sefaz.json naming this authoriser for every state in homologation.
  std::string writeSettings(const std::string& path) const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

}  // namespace lumora::cloud::test
