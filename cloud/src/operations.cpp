#include "operations.hpp"

#include <sodium.h>

#include "modules.hpp"
#include "request.hpp"
#include "service.hpp"

namespace lumora::cloud {

namespace {

constexpr std::size_t kKeyLimit = 200;

// Method, path and body with its members in a fixed order: two sends of the same data give the
// same digest whatever the member order or spacing of their JSON text.
std::string requestDigest(const Request& request, const json& body) {
  std::string material = request.method + "\n" + request.path + "\n" +
                         body.dump(-1, ' ', false, json::error_handler_t::replace);
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(material.data()),
                     material.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

// Holds one identifier of one company for this process; a second holder waits.
class KeyHold {
 public:
  KeyHold(OperationLocks& locks, std::string name) : locks_(locks), name_(std::move(name)) {
    std::unique_lock lock(locks_.mutex);
    locks_.released.wait(lock, [&] { return !locks_.busy.contains(name_); });
    locks_.busy.insert(name_);
  }
  ~KeyHold() {
    {
      std::lock_guard lock(locks_.mutex);
      locks_.busy.erase(name_);
    }
    locks_.released.notify_all();
  }
  KeyHold(const KeyHold&) = delete;
  KeyHold& operator=(const KeyHold&) = delete;

 private:
  OperationLocks& locks_;
  std::string name_;
};

// A refusal or failure thrown by work leaves through the transaction, which rolls back.
Reply inTransaction(Call& call, const std::function<Reply(Connection&, Transaction&)>& work) {
  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  return work(*db, tx);
}

Reply commitIfDone(Transaction& tx, Reply reply) {
  if (reply.status < 200 || reply.status > 299) return reply;  // rolled back by tx
  ensure(tx.commit());
  return reply;
}

}  // namespace

Reply runWrite(Call& call, const json& body, std::string_view keyMember, const WriteAction& act) {
  const json* member = nullptr;
  if (auto found = body.find(keyMember); found != body.end() && !found->is_null()) member = &*found;
  if (!member)
    return inTransaction(call, [&](Connection& db, Transaction& tx) {
      return commitIfDone(tx, act(db));
    });
  if (!member->is_string() || member->get_ref<const std::string&>().empty() ||
      member->get_ref<const std::string&>().size() > kKeyLimit)
    throw Refusal(400, kOperationKeyInvalid);
  const std::string& key = member->get_ref<const std::string&>();
  std::string digest = requestDigest(call.request, body);

  // Within this process a repeat waits here; the transaction below also keeps another process
  // on the same data folder from acting twice.
  KeyHold hold(call.service.operationLocks, call.session->tenantSchema + "\n" + key);
  return inTransaction(call, [&](Connection& db, Transaction& tx) -> Reply {
    std::optional<Reply> stored;
    std::string storedDigest;
    exec(db, "SELECT digest, status, resposta FROM operacoes WHERE chave = ?", {key},
         [&](const Row& r) {
           storedDigest = r.text(0);
           stored = Reply{static_cast<int>(r.integer(1)), r.text(2)};
         });
    if (stored) {
      if (storedDigest.size() != digest.size() ||
          sodium_memcmp(storedDigest.data(), digest.data(), digest.size()) != 0)
        throw Refusal(422, kOperationConflict);
      return *stored;
    }
    Reply reply = act(db);
    if (reply.status < 200 || reply.status > 299) return reply;
    exec(db,
         "INSERT INTO operacoes (chave, digest, rota, status, resposta, criada_em) "
         "VALUES (?, ?, ?, ?, ?, ?)",
         {key, digest, call.request.method + " " + call.request.path, reply.status, reply.body,
          call.service.now()});
    return commitIfDone(tx, std::move(reply));
  });
}

Module operacoesModule() {
  Module m;
  m.name = "operacoes";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE operacoes (
          chave TEXT PRIMARY KEY,
          digest TEXT NOT NULL,
          rota TEXT NOT NULL,
          status INTEGER NOT NULL,
          resposta TEXT NOT NULL,
          criada_em INTEGER NOT NULL
        );
      )sql"},
  };
  return m;
}

}  // namespace lumora::cloud
