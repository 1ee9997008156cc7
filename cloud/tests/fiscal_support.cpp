/*
 * Builds throwaway RSA keys and self-signed certificates with OpenSSL, packs them as PKCS #12
 * bytes for the A1 tests, and runs the homologation authoriser as a child process. The
 * LocalAuthoriser constructor first writes the server certificate into the directory, then forks
 * and execs the authoriser binary, then polls the port file the child writes until a port appears;
 * the destructor sends SIGTERM and reaps the child. writeSettings then names that port's URLs and
 * the same cert.pem as CA file, so the service can trust the self-signed HTTPS server. The file
 * helpers, the shell runner and the schema lookup serve the tests directly.
 */
#include "fiscal_support.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumora::cloud::test {
namespace {

// A fresh 2048-bit RSA key for each certificate.
EVP_PKEY* newKey() { return EVP_RSA_gen(2048); }

// Issuer equals subject and the certificate is signed with its own key using SHA-256; from and
// until are seconds relative to now.
X509* selfSigned(EVP_PKEY* key, const std::string& cn, std::int64_t from, std::int64_t until,
                 bool serverFor127 = false) {
  X509* cert = X509_new();
  // Version value 2 is X.509 v3, needed for the subject-alternative-name extension.
  X509_set_version(cert, 2);
  // Shared across calls, so each certificate made in the process gets a different serial.
  static long serial = 0x1a2b3c;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(from));
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(until));
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("ICP-Brasil Teste"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  if (serverFor127) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  return cert;
}

// The data pointer points into the memory BIO, so the text is copied before the BIO is freed.
std::string pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

// With otherKey the certificate is packed beside a second, unrelated key; the friendly name is
// "A1" and the zero arguments take the library's default algorithms and iteration counts.
std::string makeP12(const P12Options& o) {
  EVP_PKEY* key = newKey();
  X509* cert = selfSigned(key, o.cn, o.fromSeconds, o.untilSeconds);
  EVP_PKEY* packed = key;
  EVP_PKEY* other = nullptr;
  if (o.otherKey) packed = other = newKey();
  PKCS12* p12 = PKCS12_create(o.password.c_str(), "A1", packed, cert, nullptr, 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (other) EVP_PKEY_free(other);
  return out;
}

// When the password does not open the file, cert stays null and the result is an empty string.
std::string certPemOf(const std::string& p12, const std::string& password) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p12.data());
  PKCS12* parsed = d2i_PKCS12(nullptr, &bytes, static_cast<long>(p12.size()));
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  PKCS12_parse(parsed, password.c_str(), &key, &cert, nullptr);
  std::string out = cert ? pem(cert) : "";
  X509_free(cert);
  EVP_PKEY_free(key);
  PKCS12_free(parsed);
  return out;
}

void writeServerCertificate(const std::string& dir) {
  EVP_PKEY* key = newKey();
  // Valid from one minute ago for one hour, enough for a test run; the key is written unencrypted.
  X509* cert = selfSigned(key, "Autorizador local de homologacao", -60, 3600, true);
  writeFile(dir + "/cert.pem", pem(cert));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  writeFile(dir + "/key.pem", std::string(data, static_cast<std::size_t>(n)));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// Returns the path so a call can initialise a member or option that needs the file's name.
std::string writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard error is merged into the captured output; -1 is returned when the pipe cannot open or
// the command did not exit normally.
int runCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string schemasDir() {
  std::string dir = LUMORA_NFE_SCHEMAS;
  // A non-empty LUMORA_NFE_SCHEMAS overrides the built-in folder; the folder must contain
  // nfe_v4.00.xsd or this throws.
  if (const char* env = std::getenv("LUMORA_NFE_SCHEMAS"); env && *env) dir = env;
  struct stat st;
  if (stat((dir + "/nfe_v4.00.xsd").c_str(), &st) != 0)
    throw std::runtime_error("NF-e schemas missing in " + dir + ": run scripts/setup");
  return dir;
}

LocalAuthoriser::LocalAuthoriser(const std::string& dir, const std::string& habilitados, bool withSchemas)
    : dir_(dir) {
  writeServerCertificate(dir);
  std::string portFile = dir + "/port";
  // Resolved before forking so a missing schema folder throws in the test process, not in the
  // child.
  std::string schemas = withSchemas ? schemasDir() : "";
  pid_ = fork();
  if (pid_ == 0) {
    // Port 0 lets the system pick a free port, which the authoriser writes to the port file.
    std::vector<std::string> args = {LUMORA_AUTHORISER_BINARY, "--listen", "127.0.0.1:0", "--tls-cert",
                                     dir + "/cert.pem", "--tls-key", dir + "/key.pem", "--port-file", portFile};
    if (!habilitados.empty()) args.insert(args.end(), {"--habilitados", habilitados});
    if (!schemas.empty()) args.insert(args.end(), {"--schemas", schemas});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's standard output is discarded; standard error still reaches the test's terminal.
    freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    // Reached only when exec fails; _exit avoids running the parent's cleanup in the child.
    _exit(127);
  }
  // Polls up to 200 times with 25 ms pauses, about five seconds, until the port file has content.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::string text = readFile(portFile);
    if (!text.empty()) port_ = static_cast<unsigned short>(std::stoi(text));
    else std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (port_ == 0) throw std::runtime_error("lumora-homolog-authoriser did not start");
}

LocalAuthoriser::~LocalAuthoriser() {
  if (pid_ > 0) {
    // SIGTERM then waitpid, so the child is reaped before the directory is removed by the fixture.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string LocalAuthoriser::url(const std::string& service) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/ws/" + service;
}

std::string LocalAuthoriser::writeSettings(const std::string& path) const {
  // The "*" key maps every state to this authoriser's two services in homologation, with its
  // cert.pem as the trusted CA.
  std::string settings = R"({"ca_file": ")" + caFile() + R"(", "autorizadores": {"*": {"HOMOLOGACAO": {)"
                         R"("nome": "Autorizador local de homologação", "NFeAutorizacao4": ")" +
                         url("NFeAutorizacao4") + R"(", "NFeStatusServico4": ")" + url("NFeStatusServico4") +
                         R"("}}}})";
  return writeFile(path, settings);
}

}  // namespace lumora::cloud::test
