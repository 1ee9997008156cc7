// A real service on an ephemeral port with a fresh data folder, a movable clock and a captured
// log, and a small HTTP client to talk to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_server.hpp"
#include "service.hpp"

namespace lumora::cloud::test {

using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 0;
  std::string raw;
  json body;  // discarded when raw is not JSON
  Headers headers;
  std::string detail() const {
    return body.is_object() && body.contains("detail") && body["detail"].is_string()
               ? body["detail"].get<std::string>()
               : "";
  }
};

// One exchange on a connection of its own.
Answer httpCall(unsigned short port, const std::string& method, const std::string& target,
                const std::string& body = "", const Headers& headers = {});

// The three parts of a token, decoded where they are JSON.
std::vector<std::string> splitToken(const std::string& token);

inline constexpr const char* kDemoPassword = "senha-demo-1234";
inline constexpr const char* kProvisionKey = "chave-de-provisionamento-teste-0123456789";

struct CloudOptions {
  std::optional<std::string> demoPassword = std::string(kDemoPassword);
  std::optional<std::string> provisionKey;
  std::size_t bodyLimit = kDefaultBodyLimit;
  std::vector<Module> extraModules;
  // The service's --clock-file setting.
  std::optional<std::string> clockFile;
  // The service's --sefaz-config and --nfe-schemas settings.
  std::optional<std::string> sefazFile;
  std::optional<std::string> nfeSchemas;
  // The service's --fault-file setting.
  std::optional<std::string> faultFile;
};

class TestCloud {
 public:
  explicit TestCloud(CloudOptions options = {});
  ~TestCloud();
  TestCloud(const TestCloud&) = delete;
  TestCloud& operator=(const TestCloud&) = delete;

  // Stops the service and opens it again on the same data folder.
  void restart();
  void stop();

  Answer call(const std::string& method, const std::string& target,
              const std::optional<json>& body = std::nullopt, const std::string& token = "",
              const Headers& headers = {});
  // Signs in and returns the token; fails the test when sign-in is refused.
  std::string login(const std::string& usuario, const std::string& senha);
  // Creates a company through the operator's route and returns the answer body.
  json provision(const json& request);

  void advanceClock(std::int64_t seconds) { clockOffset_ += seconds; }
  std::int64_t now() const { return systemNow() + clockOffset_.load(); }
  std::vector<std::string> logLines();
  std::vector<json> mailDrop() const;

  const std::string& dataDir() const { return dataDir_; }
  unsigned short port() const { return port_; }
  Service& service() { return *service_; }
  // The demo company as made by the first start, and what the latest start made (nothing after
  // a restart).
  const DemoCompany& demo() const { return demo_; }
  const DemoCompany& lastStart() const { return lastStart_; }

 private:
  void start();

  CloudOptions options_;
  std::string dataDir_;
  std::atomic<std::int64_t> clockOffset_{0};
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<Service> service_;
  StartedServer server_;
  unsigned short port_ = 0;
  DemoCompany demo_;
  DemoCompany lastStart_;
};

// ---- companies for a test, through the operator's provisioning route -------------------------

// A service with the provisioning route enabled.
CloudOptions withProvisioning();

// A user of a provisioning request, signing in with "senha-" + usuario; extra members (perfil,
// unidade_id, acesso_todas_unidades) replace the defaults.
json userRequest(const std::string& usuario, json permissoes = json::array(), json extra = json::object());

// A provisioning request for the company "Empresa " + admin, whose administrator signs in as
// admin with "senha-" + admin.
json companyRequest(const std::string& admin, json users = json::array());

// A company made for the test: its schema and its administrator's token.
struct Provisioned {
  std::string schema;
  std::string admin;
};
Provisioned provisionCompany(TestCloud& cloud, const std::string& admin, json users = json::array());

// A fresh temporary folder, removed by the caller.
std::string makeTempDir();
void removeTree(const std::string& path);

}  // namespace lumora::cloud::test
