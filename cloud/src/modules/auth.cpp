// Sign-in and password reset. The sign-in names no company: sign-in names are unique over all
// companies, and the directory says whose a name is.
#include <sodium.h>

#include <cstdio>
#include <limits>

#include "files.hpp"
#include "modules.hpp"
#include "modules/usuarios.hpp"
#include "request.hpp"
#include "tenants.hpp"
#include "token.hpp"

namespace lumora::cloud {

namespace {

constexpr std::int64_t kCodeLifetime = 15 * 60;
constexpr int kCodeAttempts = 5;
// Codes one user can be sent per hour; with the attempts per code this bounds the guesses.
constexpr int kCodesPerWindow = 5;
constexpr std::int64_t kCodeWindow = 3600;
constexpr std::size_t kMinimumPassword = 8;
constexpr std::size_t kNameLimit = 254;
// Only the body limit bounds what a sign-in sends: it never says more than that it failed.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kCodeLimit = 20;

constexpr std::string_view kWrongSignIn = "Usuário ou senha inválidos.";
constexpr std::string_view kCodeRequested =
    "Se o usuário estiver cadastrado, enviaremos um código de 6 dígitos válido por 15 minutos.";
constexpr std::string_view kBadCode = "Código inválido ou expirado. Solicite um novo código.";
constexpr std::string_view kPasswordChanged = "Senha redefinida. Entre com a nova senha.";

// Keyed, so that the table alone does not give the million possible codes away.
std::string codeHash(const Service& service, const DirectoryEntry& who, std::string_view code) {
  std::string material = who.tenantSchema + ":" + std::to_string(who.userId) + ":" + std::string(code);
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(material.data()),
                     material.size(), reinterpret_cast<const unsigned char*>(service.codeKey.data()),
                     service.codeKey.size());
  char hex[sizeof out * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

Reply login(Call& call) {
  json body = bodyOf(call.request);
  // Both exactly as typed.
  std::string usuario = text(body, {.member = "usuario", .name = "usuário", .limit = kUnbounded, .keepSpaces = true});
  std::string senha = text(body, {.member = "senha", .name = "senha", .limit = kUnbounded, .keepSpaces = true});
  Service& service = call.service;

  SqlStatus st;
  auto who = usuario.empty() ? std::nullopt : findUserName(service, usuario, st);
  ensure(st);
  std::optional<StoredPassword> stored;
  std::shared_ptr<Database> tenant;
  if (who && (tenant = tenantDatabase(service, who->tenantSchema))) {
    Lease db(*tenant);
    ensure(db.status());
    stored = storedPassword(*db, who->userId, st);
    ensure(st);
  }
  // An unknown name costs the same hash as a known one, so the answer time tells nothing.
  bool passwordOk = verifyPassword(stored ? stored->hash : dummyPasswordHash(service), senha) && stored;
  if (!passwordOk) throw Refusal(401, kWrongSignIn);
  if (!stored->ativo) throw Refusal(403, kUserSwitchedOff);
  if (!withinHours(stored->window, service.now())) throw Refusal(403, hoursRefusal(stored->window));

  std::int64_t now = service.sessionNow();
  TokenClaims claims{who->tenantSchema, who->userId, now + service.config.tokenLifetime};
  return jsonReply(200, {{"access_token", signToken(service.signingKey, claims, now)},
                         {"token_type", "bearer"},
                         {"expires_in", service.config.tokenLifetime}});
}

// Issues a code when the user exists, is active and has not asked too often; answers the same in
// every case.
Reply requestCode(Call& call) {
  json body = bodyOf(call.request);
  std::string usuario = text(body, {.member = "usuario", .name = "usuário", .limit = kNameLimit,
                                    .required = "seu e-mail ou usuário"});
  Service& service = call.service;
  SqlStatus st;
  auto who = findUserName(service, usuario, st);
  ensure(st);
  auto tenant = who ? tenantDatabase(service, who->tenantSchema) : nullptr;
  if (!tenant) return jsonReply(200, {{"mensagem", kCodeRequested}});

  char code[7];
  std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(randombytes_uniform(1'000'000)));
  std::int64_t now = service.sessionNow();
  bool send = false;
  {
    Lease db(*tenant);
    ensure(db.status());
    Transaction tx(*db);
    ensure(tx.begin());
    auto account = storedPassword(*db, who->userId, st);
    ensure(st);
    std::int64_t windowStart = now;
    int issued = 0;
    exec(*db, "SELECT janela_inicio, emitidos FROM codigos_senha WHERE usuario_id = ?",
         {who->userId}, [&](const Row& r) {
           if (now - r.integer(0) < kCodeWindow) {
             windowStart = r.integer(0);
             issued = static_cast<int>(r.integer(1));
           }
         });
    send = account && account->ativo && issued < kCodesPerWindow;
    if (send) {
      exec(*db,
           "INSERT OR REPLACE INTO codigos_senha (usuario_id, codigo_hash, expira_em, "
           "tentativas, janela_inicio, emitidos) VALUES (?, ?, ?, 0, ?, ?)",
           {who->userId, codeHash(service, *who, code), now + kCodeLifetime, windowStart, issued + 1});
      ensure(tx.commit());
    }
  }
  if (send) {
    // The service sends no e-mail: messages go to a file of the data folder, one JSON per line.
    json message = {{"para", usuario},
                    {"tenant_schema", who->tenantSchema},
                    {"assunto", "Código para redefinir sua senha"},
                    {"codigo", code},
                    {"enviado_em", now},
                    {"expira_em", now + kCodeLifetime}};
    std::lock_guard lock(service.mailMutex);
    if (!appendPrivateLine(dataPath(service, kMailDropFile), message.dump()))
      service.log("Não foi possível gravar a mensagem de redefinição de senha.");
  }
  sodium_memzero(code, sizeof code);
  return jsonReply(200, {{"mensagem", kCodeRequested}});
}

Reply resetPassword(Call& call) {
  json body = bodyOf(call.request);
  std::string usuario = text(body, {.member = "usuario", .name = "usuário", .limit = kNameLimit});
  std::string codigo = text(body, {.member = "codigo", .name = "código", .limit = kCodeLimit});
  std::string novaSenha = text(body, {.member = "nova_senha", .name = "nova senha", .limit = kUnbounded,
                                      .keepSpaces = true});
  if (usuario.empty() || codigo.empty()) throw Refusal(422, "Informe o usuário e o código recebido.");
  if (utf8Length(novaSenha) < kMinimumPassword)
    throw Refusal(422, "A nova senha deve ter pelo menos 8 caracteres.");
  Service& service = call.service;
  SqlStatus st;
  auto who = findUserName(service, usuario, st);
  ensure(st);
  auto tenant = who ? tenantDatabase(service, who->tenantSchema) : nullptr;
  if (!tenant) throw Refusal(400, kBadCode);

  auto newHash = hashPassword(novaSenha, service.config.hashCost);
  if (!newHash) throw Refusal(500, "Erro interno do serviço.");
  std::string given = codeHash(service, *who, codigo);
  std::int64_t now = service.sessionNow();

  Lease db(*tenant);
  ensure(db.status());
  Transaction tx(*db);
  ensure(tx.begin());
  std::optional<std::string> stored;
  std::int64_t expires = 0;
  int attempts = 0;
  exec(*db, "SELECT codigo_hash, expira_em, tentativas FROM codigos_senha WHERE usuario_id = ?",
       {who->userId}, [&](const Row& r) {
         stored = r.text(0);
         expires = r.integer(1);
         attempts = static_cast<int>(r.integer(2));
       });
  if (!stored || now >= expires || attempts >= kCodeAttempts) throw Refusal(400, kBadCode);
  if (stored->size() != given.size() ||
      sodium_memcmp(stored->data(), given.data(), given.size()) != 0) {
    // The spent attempt is kept although the request is refused.
    exec(*db, "UPDATE codigos_senha SET tentativas = tentativas + 1 WHERE usuario_id = ?", {who->userId});
    ensure(tx.commit());
    throw Refusal(400, kBadCode);
  }
  ensure(setPasswordHash(*db, who->userId, *newHash));
  // The code is spent; the hourly count goes with it only once the window is over.
  exec(*db, "UPDATE codigos_senha SET codigo_hash = '', expira_em = 0 WHERE usuario_id = ?", {who->userId});
  ensure(tx.commit());
  return jsonReply(200, {{"mensagem", kPasswordChanged}});
}

}  // namespace

Module authModule() {
  Module m;
  m.name = "auth";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE codigos_senha (
          usuario_id INTEGER PRIMARY KEY REFERENCES usuarios (id) ON DELETE CASCADE,
          codigo_hash TEXT NOT NULL,
          expira_em INTEGER NOT NULL,
          tentativas INTEGER NOT NULL DEFAULT 0,
          janela_inicio INTEGER NOT NULL,
          emitidos INTEGER NOT NULL
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "POST", "/auth/login", Access::Public, "", login);
    addRoute(r, "POST", "/auth/esqueci-senha", Access::Public, "", requestCode);
    addRoute(r, "POST", "/auth/redefinir-senha", Access::Public, "", resetPassword);
  };
  return m;
}

}  // namespace lumora::cloud
