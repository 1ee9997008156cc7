// The service as a whole: its settings, its data folder, its databases and the modules that make
// up its API.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"
#include "operations.hpp"
#include "password.hpp"
#include "router.hpp"

namespace lumora::cloud {

inline constexpr std::string_view kDefaultAddress = "127.0.0.1";
inline constexpr unsigned short kDefaultPort = 48780;
inline constexpr std::int64_t kDefaultTokenLifetime = 12 * 3600;
// As much as the host forwards.
inline constexpr std::size_t kDefaultBodyLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
// How long a connection may wait for the next request's header, and for a body.
inline constexpr std::chrono::milliseconds kReadHeaderTimeout{15'000};
inline constexpr std::chrono::milliseconds kReadBodyTimeout{30'000};

// Names in the data folder.
inline constexpr std::string_view kControlDatabase = "controle.db";
inline constexpr std::string_view kTenantFolder = "empresas";
inline constexpr std::string_view kSigningKeyFile = "signing.key";
inline constexpr std::string_view kMailDropFile = "mail-drop.jsonl";
inline constexpr std::string_view kFiscalKeyFile = "fiscal.key";
inline constexpr std::string_view kSefazFile = "sefaz.json";

// A business area: its tables (in the shared control database, or in each company's own
// database) and its routes. Adding an area is adding one of these to the list in modules.hpp.
struct Module {
  std::string name;
  std::vector<Migration> controlTables;
  std::vector<Migration> tenantTables;
  std::function<void(Routes&)> addRoutes;
  // Records every new company starts with, written after its structure and users, inside the
  // same transaction.
  std::function<SqlStatus(Connection&)> seedCompany;
};

struct Config {
  std::string dataDir;
  std::int64_t tokenLifetime = kDefaultTokenLifetime;  // seconds
  std::size_t bodyLimit = kDefaultBodyLimit;
  HashCost hashCost = interactiveHashCost();
  // Password of the demo company's administrator, used once, when the company is created.
  std::optional<std::string> demoPassword;
  // Enables the operator's provisioning route when set.
  std::optional<std::string> provisionKey;
  // Seconds since the epoch; tests move it to reach expiries without waiting.
  std::function<std::int64_t()> now;
  // A file whose ISO instant, when it holds one, is the business clock ("now" of sales,
  // accounts, the shop's day), read on every use. Sign-in sessions keep the clock above.
  std::optional<std::string> clockFile;
  // Tests only: a file of lines "METHOD /path"; while it names a request's method and path, the
  // request is answered as a failure of the service (500), read on every request.
  std::optional<std::string> faultFile;
  std::function<void(std::string_view)> log;
  // Electronic invoices: the authorisers by state and environment (JSON, read on every use;
  // default sefaz.json in the data folder), and a folder of the layout's XSD files that every
  // note must validate against before it is signed, when given.
  std::optional<std::string> sefazFile;
  std::optional<std::string> nfeSchemas;
  // Modules added after the shipped ones (tests use this to add routes of their own).
  std::vector<Module> extraModules;
};

struct Service {
  Config config;
  std::string signingKey;
  std::string codeKey;  // keys the hashes of password reset codes
  std::unique_ptr<Database> control;
  std::vector<Module> modules;
  Routes routes;
  OperationLocks operationLocks;
  std::mutex mailMutex;
  // Verified against when a sign-in names no user, so that it takes as long as a known one.
  // Made on first need: at the shipped cost one hash takes a noticeable moment.
  std::once_flag dummyHashMade;
  std::string dummyHash;

  std::mutex tenantsMutex;
  std::map<std::string, std::shared_ptr<Database>> tenants;

  // The business clock: the clock file's instant when it holds one, else the real clock.
  std::int64_t now() const;
  // The clock sessions and reset codes expire by; moving the business clock never signs anyone
  // out.
  std::int64_t sessionNow() const { return config.now(); }
  void log(std::string_view line) const { config.log(line); }
};

struct DemoCompany {
  bool created = false;
  std::string tenantSchema;
  std::string usuario;
  std::string password;
  bool generated = false;  // the password was made up here, not taken from the settings
};

struct OpenedService {
  std::unique_ptr<Service> service;
  std::string error;
  DemoCompany demo;
};

// Prepares the data folder (keys, databases, migrations) and, on an empty one, the demo company.
OpenedService openService(Config config);

// The database of an existing company, or nothing.
std::shared_ptr<Database> tenantDatabase(Service& service, const std::string& tenantSchema);
// Opens a company's database (created when missing) and brings its tables up to date.
SqlStatus attachTenant(Service& service, const std::string& tenantSchema,
                       std::shared_ptr<Database>& out);
// Forgets a company whose creation failed and removes its files.
void detachTenant(Service& service, const std::string& tenantSchema);

std::string tenantDatabasePath(const Service& service, const std::string& tenantSchema);
std::string dataPath(const Service& service, std::string_view name);

std::int64_t systemNow();

// The hash a sign-in with an unknown name is checked against.
const std::string& dummyPasswordHash(Service& service);

}  // namespace lumora::cloud
