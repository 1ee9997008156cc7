// lumora-cloud: the local cloud service. Settings come from the command line and two environment
// variables (LUMORA_DEMO_PASSWORD, LUMORA_PROVISION_KEY); see cloud/README.md.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <charconv>

#include "files.hpp"
#include "http_server.hpp"
#include "service.hpp"

namespace {

using namespace lumora::cloud;

// Applies to the key from either source, counted in bytes.
constexpr std::size_t kMinimumProvisionKey = 16;

// parseOptions returns this exact text for --help, and main tells help from an error by comparing
// against it.
constexpr const char* kUsage =
    "uso: lumora-cloud [--listen ENDEREÇO:PORTA] [--data-dir PASTA]\n"
    "                  [--provision-key-file ARQUIVO] [--token-lifetime SEGUNDOS]\n"
    "                  [--clock-file ARQUIVO] [--sefaz-config ARQUIVO] [--nfe-schemas PASTA]\n"
    "                  [--fault-file ARQUIVO]\n"
    "\n"
    "  --listen              onde ouvir (padrão 127.0.0.1:48780)\n"
    "  --data-dir            pasta dos dados (padrão $HOME/.lumora-cloud)\n"
    "  --provision-key-file  arquivo com a chave que habilita POST /operador/empresas\n"
    "                        (ou a variável LUMORA_PROVISION_KEY)\n"
    "  --token-lifetime      validade das sessões em segundos (padrão 43200, 12 horas)\n"
    "  --clock-file          arquivo com um instante ISO (2026-03-10T23:30:00-03:00) que passa a\n"
    "                        ser o \"agora\" do serviço enquanto existir; lido a cada uso\n"
    "  --sefaz-config        autorizadores de NF-e por UF e ambiente (JSON; padrão sefaz.json na\n"
    "                        pasta dos dados)\n"
    "  --nfe-schemas         pasta com os XSD da NF-e 4.00: toda nota é validada antes de assinada\n"
    "  --fault-file          só para testes: arquivo com linhas \"MÉTODO /caminho\"; enquanto\n"
    "                        nomear uma requisição, ela é respondida com falha (500)\n"
    "\n"
    "  LUMORA_DEMO_PASSWORD  senha do usuário admin da empresa de demonstração, usada quando\n"
    "                        a pasta de dados está vazia; sem ela uma senha é gerada e mostrada\n";

struct Options {
  std::string address{kDefaultAddress};
  unsigned short port = kDefaultPort;
  Config config;
};

// The whole text must be a decimal number up to 65535: "8080x" fails the end check, "-1" and ""
// fail from_chars, "70000" fails the range. 0 is accepted and lets the system choose the port.
bool parsePort(std::string_view text, unsigned short& port) {
  unsigned value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

// The options, or an error text.
std::string parseOptions(int argc, char** argv, Options& out) {
  // Set before the loop so --data-dir overrides it wherever it appears; an unset or empty HOME
  // gives ./.lumora-cloud.
  const char* home = std::getenv("HOME");
  out.config.dataDir = joinPath(home && *home ? home : ".", ".lumora-cloud");
  std::optional<std::string> keyFile;
  // Every option takes the next argument as its value, so "--listen --help" uses "--help" as the
  // address and port.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return kUsage;
    if (i + 1 >= argc) return "falta o valor de " + std::string(arg) + "\n\n" + kUsage;
    std::string_view value = argv[++i];
    if (arg == "--listen") {
      // The last colon separates the port, so "::1:8080" gives address "::1" and port 8080.
      auto colon = value.rfind(':');
      if (colon == std::string_view::npos || !parsePort(value.substr(colon + 1), out.port))
        return "--listen espera ENDEREÇO:PORTA, por exemplo 127.0.0.1:48780";
      out.address = std::string(value.substr(0, colon));
    } else if (arg == "--data-dir") {
      out.config.dataDir = std::string(value);
    } else if (arg == "--provision-key-file") {
      keyFile = std::string(value);
    } else if (arg == "--clock-file") {
      out.config.clockFile = std::string(value);
    } else if (arg == "--sefaz-config") {
      out.config.sefazFile = std::string(value);
    } else if (arg == "--nfe-schemas") {
      out.config.nfeSchemas = std::string(value);
    } else if (arg == "--fault-file") {
      out.config.faultFile = std::string(value);
    } else if (arg == "--token-lifetime") {
      long long seconds = 0;
      auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // Accepts 60 to 7776000 seconds (90 days); "59" and "1e3" are rejected.
      if (err != std::errc() || end != value.data() + value.size() || seconds < 60 ||
          seconds > 90LL * 24 * 3600)
        return "--token-lifetime espera segundos, de 60 a 7776000";
      out.config.tokenLifetime = seconds;
    } else {
      return "opção desconhecida: " + std::string(arg) + "\n\n" + kUsage;
    }
  }
  if (const char* demo = std::getenv("LUMORA_DEMO_PASSWORD"); demo && *demo)
    out.config.demoPassword = demo;
  // The key file wins over LUMORA_PROVISION_KEY; trailing CR and LF are stripped, so "abc\r\n"
  // becomes "abc", while other spaces stay part of the key.
  if (keyFile) {
    auto key = readWholeFile(*keyFile);
    if (!key) return "não foi possível ler " + *keyFile;
    while (!key->empty() && (key->back() == '\n' || key->back() == '\r')) key->pop_back();
    out.config.provisionKey = *key;
  } else if (const char* key = std::getenv("LUMORA_PROVISION_KEY"); key && *key) {
    out.config.provisionKey = key;
  }
  if (out.config.provisionKey && out.config.provisionKey->size() < kMinimumProvisionKey)
    return "a chave de provisionamento deve ter pelo menos 16 caracteres";
  // An empty text means success.
  return {};
}

void raiseFileLimit() {
  // Each company's database holds descriptors of its own; the soft limit is often far below
  // what the system allows.
  rlimit limit{};
  // Raises only the soft limit up to the hard limit; a failure is ignored and the service runs
  // with the old limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Help goes to stdout with exit 0; any error goes to stderr with exit 2.
  if (std::string problem = parseOptions(argc, argv, options); !problem.empty()) {
    bool help = problem == kUsage;
    std::fputs(problem.c_str(), help ? stdout : stderr);
    if (!help) std::fputc('\n', stderr);
    return help ? 0 : 2;
  }
  raiseFileLimit();
  // Databases, keys and the mail drop are for this user alone.
  umask(077);
  // Writing to a socket the peer closed then returns an error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread started from here on leaves SIGINT and SIGTERM to the wait at the end.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Taken before the configuration is moved into openService; options.config must not be read
  // after that.
  bool provisioning = options.config.provisionKey.has_value();
  std::string dataDir = options.config.dataDir;
  OpenedService opened = openService(std::move(options.config));
  if (!opened.service) {
    std::fprintf(stderr, "lumora-cloud: %s\n", opened.error.c_str());
    return 1;
  }
  StartedServer started = startServer(*opened.service, options.address, options.port);
  if (!started.server) {
    std::fprintf(stderr, "lumora-cloud: não foi possível ouvir em %s\n", started.error.c_str());
    return 1;
  }

  // started.port is the port actually bound, so a request for port 0 prints the real one.
  std::printf("lumora-cloud ouvindo em http://%s:%u (dados em %s)\n", options.address.c_str(),
              static_cast<unsigned>(started.port), dataDir.c_str());
  const DemoCompany& demo = opened.demo;
  // A generated password is printed only when the demo company was just created, the only time it
  // is shown.
  if (demo.created && demo.generated)
    std::printf("Empresa de demonstração criada. Usuário: %s  Senha: %s\n"
                "(senha gerada agora; ela não será mostrada de novo)\n",
                demo.usuario.c_str(), demo.password.c_str());
  else if (demo.created)
    std::printf("Empresa de demonstração criada. Usuário: %s  Senha: a de LUMORA_DEMO_PASSWORD\n",
                demo.usuario.c_str());
  if (provisioning) std::printf("Rota do operador POST /operador/empresas habilitada.\n");
  std::fflush(stdout);

  int received = 0;
  // Blocks until SIGINT or SIGTERM. stopServer then waits for open connections, and the
  // unique_ptr's deleter calling it again returns at once because stopped is already set.
  sigwait(&stopSignals, &received);
  stopServer(*started.server);
  std::printf("lumora-cloud encerrado.\n");
  return 0;
}
