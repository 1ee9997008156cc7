/*
 * Opens the service from its settings. It fills in a default clock and log and creates the private
 * data folders. It loads or makes the signing key and derives the reset-code key from it, then
 * gathers the shipped and extra modules so each adds its routes. After migrating the control
 * database it opens and migrates every finished company's database. Company databases live in a
 * map guarded by tenantsMutex: attachTenant adds an entry only after its migrations succeed, and
 * detachTenant removes the entry together with its files. When no finished company exists,
 * openService creates the demo company and hands its sign-in back to the caller.
 */
#include "service.hpp"

#include <sodium.h>

#include <chrono>

#include "calendar.hpp"
#include "files.hpp"
#include "log.hpp"
#include "modules.hpp"
#include "tenants.hpp"
#include "token.hpp"

namespace lumora::cloud {

namespace {

// Minimum length of a configured demo password; the refusal text in openService spells out the
// same 8.
constexpr std::size_t kMinimumPassword = 8;
constexpr std::string_view kDemoUser = "admin";
constexpr std::string_view kDemoCompanyName = "Empresa Demonstração";

OpenedService refusal(std::string why) {
  OpenedService out;
  out.error = std::move(why);
  return out;
}

// The key is made here, on first start, and never leaves the data folder.
std::string loadSigningKey(const std::string& path, std::string& error) {
  // Only a missing file leads to a new key. An existing file of the wrong size is refused below
  // rather than replaced, since a new key ends every open session.
  if (!fileExists(path)) {
    unsigned char key[kSigningKeyBytes];
    randombytes_buf(key, sizeof key);
    std::string bytes(reinterpret_cast<char*>(key), sizeof key);
    // Clears the stack buffer once the bytes have been copied into the string.
    sodium_memzero(key, sizeof key);
    // Another process may have written it meanwhile; reading it back below settles that.
    writeNewPrivateFile(path, bytes);
  }
  auto bytes = readWholeFile(path);
  if (!bytes) {
    error = "não foi possível ler a chave de assinatura " + path;
    return {};
  }
  // A key of any other length, for instance a truncated file, stops the start with a hint to
  // delete it.
  if (bytes->size() != kSigningKeyBytes) {
    error = "a chave de assinatura " + path + " não tem " + std::to_string(kSigningKeyBytes) +
            " bytes; apague-a para que uma nova seja criada (as sessões abertas se encerram)";
    return {};
  }
  if (!keepPrivate(path)) {
    error = "não foi possível restringir as permissões de " + path;
    return {};
  }
  return *bytes;
}

// Keyed BLAKE2b (crypto_generichash) of the purpose text under the signing key, 32 bytes out. Each
// purpose gets its own key, so a new signing key changes codeKey as well.
std::string deriveKey(const std::string& key, std::string_view purpose) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(purpose.data()),
                     purpose.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string randomPassword() {
  // No look-alike characters: the password is read off a console and typed in.
  constexpr std::string_view alphabet = "abcdefghjkmnpqrstuvwxyzACDEFGHJKLMNPQRTUVWXY345679";
  std::string out;
  // 16 characters, each drawn uniformly from the alphabet by randombytes_uniform, which avoids
  // modulo bias.
  for (int i = 0; i < 16; ++i)
    out += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
  return out;
}

}  // namespace

std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t Service::now() const {
  // A clock file holding an instant plus a trailing newline still parses after trimming. Text that
  // parseIsoInstant rejects falls through to config.now, the same clock sessionNow uses.
  if (config.clockFile) {
    // A missing, empty or unreadable file means the real clock.
    if (auto text = readWholeFile(*config.clockFile)) {
      std::string_view t = *text;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      if (auto instant = parseIsoInstant(t)) return *instant;
    }
  }
  return config.now();
}

std::string dataPath(const Service& service, std::string_view name) {
  return joinPath(service.config.dataDir, std::string(name));
}

std::string tenantDatabasePath(const Service& service, const std::string& tenantSchema) {
  // The schema is part of the file name: tenant_ followed by hex digits gives
  // dataDir/empresas/tenant_….db.
  return joinPath(dataPath(service, kTenantFolder), tenantSchema + ".db");
}

std::shared_ptr<Database> tenantDatabase(Service& service, const std::string& tenantSchema) {
  // Lookups share tenantsMutex with attach and detach. Because they return a shared_ptr, the
  // database stays alive for a caller even if detachTenant erases the entry meanwhile.
  std::lock_guard lock(service.tenantsMutex);
  auto found = service.tenants.find(tenantSchema);
  return found == service.tenants.end() ? nullptr : found->second;
}

SqlStatus attachTenant(Service& service, const std::string& tenantSchema,
                       std::shared_ptr<Database>& out) {
  // The file name comes from a generated key, never from a request.
  if (!validTenantSchema(tenantSchema)) return {SQLITE_MISUSE, "invalid tenant key"};
  auto db = std::make_shared<Database>(tenantDatabasePath(service, tenantSchema));
  {
    // Migrations run on a leased connection that is released at the end of this block, before the
    // mutex is taken. Modules are migrated in list order, and the first failure returns before the
    // company enters the map.
    Lease conn(*db);
    if (!conn) return conn.status();
    for (const Module& m : service.modules)
      if (auto st = migrate(*conn, m.name, m.tenantTables); !st.ok()) return st;
  }
  std::lock_guard lock(service.tenantsMutex);
  // Registered only after migration succeeded, so tenantDatabase never hands out an unmigrated
  // database; an existing entry under the same key is replaced.
  service.tenants[tenantSchema] = db;
  out = std::move(db);
  return {};
}

void detachTenant(Service& service, const std::string& tenantSchema) {
  if (!validTenantSchema(tenantSchema)) return;
  {
    std::lock_guard lock(service.tenantsMutex);
    service.tenants.erase(tenantSchema);
  }
  // The map entry goes first so new lookups miss the company. Then the database file is removed
  // together with its -wal and -shm side files.
  std::string path = tenantDatabasePath(service, tenantSchema);
  for (const char* suffix : {"", "-wal", "-shm"}) removeFile(path + suffix);
}

const std::string& dummyPasswordHash(Service& service) {
  // call_once makes concurrent first sign-ins with unknown names compute the hash once; later
  // calls return the stored one.
  std::call_once(service.dummyHashMade, [&] {
    service.dummyHash = hashPassword(randomPassword(), service.config.hashCost).value_or("");
  });
  return service.dummyHash;
}

OpenedService openService(Config config) {
  // libsodium must be initialised before any random bytes or hashes below.
  if (sodium_init() < 0) return refusal("libsodium não pôde ser iniciada");
  if (!config.now) config.now = systemNow;
  if (!config.log) config.log = logToStderr;
  if (config.dataDir.empty()) return refusal("pasta de dados não informada");
  if (config.demoPassword && config.demoPassword->size() < kMinimumPassword)
    return refusal("LUMORA_DEMO_PASSWORD deve ter pelo menos 8 caracteres");

  auto service = std::make_unique<Service>();
  Service& s = *service;
  s.config = std::move(config);
  // Both the data folder and its empresas subfolder must exist before keys and databases are
  // written into them.
  if (!makePrivateDirs(s.config.dataDir) || !makePrivateDirs(dataPath(s, kTenantFolder)))
    return refusal("não foi possível criar a pasta de dados " + s.config.dataDir);

  std::string error;
  s.signingKey = loadSigningKey(dataPath(s, kSigningKeyFile), error);
  if (!error.empty()) return refusal(error);
  s.codeKey = deriveKey(s.signingKey, "lumora-cloud codigos de redefinicao de senha");

  // Shipped modules come first, then the extra ones. Routes are added to the table in that order,
  // and the migrations below follow it too.
  s.modules = shippedModules();
  for (auto& m : s.config.extraModules) s.modules.push_back(m);
  for (const Module& m : s.modules)
    if (m.addRoutes) m.addRoutes(s.routes);

  s.control = std::make_unique<Database>(dataPath(s, kControlDatabase));
  {
    Lease conn(*s.control);
    if (!conn) return refusal("banco de controle: " + conn.status().message);
    for (const Module& m : s.modules)
      if (auto st = migrate(*conn, m.name, m.controlTables); !st.ok())
        return refusal("banco de controle: " + st.message);
  }
  // Half-created companies are removed before the list is read, so only finished ones get
  // attached.
  if (auto st = dropUnfinishedCompanies(s); !st.ok()) return refusal("banco de controle: " + st.message);
  std::vector<std::string> companies;
  if (auto st = listCompanies(s, companies); !st.ok()) return refusal("banco de controle: " + st.message);
  for (const auto& tenantSchema : companies) {
    std::shared_ptr<Database> db;
    if (auto st = attachTenant(s, tenantSchema, db); !st.ok())
      return refusal("banco da empresa " + tenantSchema + ": " + st.message);
  }

  OpenedService out;
  // companies holds finished companies only, so the demo company is made whenever none exists, not
  // just in a new folder.
  if (companies.empty()) {
    DemoCompany demo;
    demo.usuario = kDemoUser;
    demo.generated = !s.config.demoPassword;
    demo.password = demo.generated ? randomPassword() : *s.config.demoPassword;
    // The single user is the administrator: name Administrador, profile ADMIN, unit 1, access to
    // all units and no extra permission codes. As the first user it gets id 1.
    NewCompany company{std::string(kDemoCompanyName),
                       {CompanyUser{demo.usuario, demo.password, "Administrador", "ADMIN", 1, true, {}}}};
    CompanyOutcome created = createCompany(s, company);
    // Any outcome other than 201, including a 409, stops the start.
    if (created.status != 201) return refusal("empresa de demonstração: " + created.detail);
    demo.created = true;
    demo.tenantSchema = created.tenantSchema;
    out.demo = std::move(demo);
  }
  out.service = std::move(service);
  return out;
}

}  // namespace lumora::cloud
