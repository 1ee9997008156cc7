// Users of a company: the tables and what other areas need of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db.hpp"
#include "router.hpp"

namespace lumora::cloud {

// The user with that id, with permissions; nothing when there is none.
std::optional<User> loadUser(Connection& db, std::int64_t id, SqlStatus& status);

struct NewUser {
  std::int64_t id = 0;
  std::string nome;
  std::string usuario;
  std::string perfil;
  std::optional<std::int64_t> unidadeId;
  bool todasUnidades = false;
  std::vector<std::string> permissoes;
  std::string senhaHash;
};

SqlStatus insertUser(Connection& db, const NewUser& user, std::int64_t now);

struct StoredPassword {
  std::string hash;
  bool ativo = false;
  User window;  // only horaInicio and horaFim are read
};
// The stored password hash of a user; nothing when there is no such user.
std::optional<StoredPassword> storedPassword(Connection& db, std::int64_t id, SqlStatus& status);
SqlStatus setPasswordHash(Connection& db, std::int64_t id, const std::string& hash);

}  // namespace lumora::cloud
