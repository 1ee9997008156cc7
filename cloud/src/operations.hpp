// Writes that carry an operation identifier (a sale's client_operation_id, the chave of other
// operations) are carried out at most once per identifier and company. The first successful
// answer is kept with a digest of the request; a repeat with the same request gets that answer
// without acting again, a repeat with other data is refused, and a repeat that arrives while the
// first is still under way waits for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "router.hpp"

namespace lumora::cloud {

// Identifiers being carried out in this process right now.
struct OperationLocks {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string> busy;
};

// The business write itself. It runs inside a write transaction of the caller's company and
// must only use the connection it is given; a 2xx answer commits, anything else (a reply or a
// thrown Refusal or StorageError) rolls back and stores nothing.
using WriteAction = std::function<Reply(Connection& db)>;

// Runs act once for the identifier found in body[keyMember]. Without an identifier (member
// absent or null) act simply runs in a transaction. The call must have a session.
Reply runWrite(Call& call, const json& body, std::string_view keyMember, const WriteAction& act);

inline constexpr std::string_view kOperationConflict =
    "Identificador de operação já utilizado com outros dados.";
inline constexpr std::string_view kOperationKeyInvalid =
    "Identificador de operação inválido: envie um texto de 1 a 200 caracteres.";

}  // namespace lumora::cloud
