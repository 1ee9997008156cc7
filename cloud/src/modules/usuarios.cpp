// Users and their permissions; the signed-in user's own reads.
#include "modules/usuarios.hpp"

#include "modules.hpp"
#include "permissions.hpp"

namespace lumora::cloud {

namespace {

Reply me(Call& call) {
  const User& u = call.session->user;
  json body = {{"id", u.id},
               {"nome", u.nome},
               {"usuario", u.usuario},
               {"perfil", u.perfil},
               {"unidade_id", u.unidadeId ? json(*u.unidadeId) : json(nullptr)},
               {"acesso_todas_unidades", u.todasUnidades},
               {"tenant_schema", call.session->tenantSchema}};
  return jsonReply(200, body);
}

Reply myPermissions(Call& call) {
  const User& u = call.session->user;
  json body = json::object();
  if (isAdmin(u)) {
    for (auto code : kPermissionCodes) body[std::string(code)] = true;
  } else {
    for (const auto& code : u.permissoes) body[code] = true;
  }
  return jsonReply(200, body);
}

}  // namespace

std::optional<User> loadUser(Connection& db, std::int64_t id, SqlStatus& status) {
  std::optional<User> found;
  status = run(db,
               "SELECT id, nome, usuario, perfil, unidade_id, acesso_todas_unidades, ativo "
               "FROM usuarios WHERE id = ?",
               {id}, [&](const Row& r) {
                 User u;
                 u.id = r.integer(0);
                 u.nome = r.text(1);
                 u.usuario = r.text(2);
                 u.perfil = r.text(3);
                 u.unidadeId = r.optionalInteger(4);
                 u.todasUnidades = r.integer(5) != 0;
                 u.ativo = r.integer(6) != 0;
                 found = std::move(u);
               });
  if (!status.ok() || !found) return std::nullopt;
  status = run(db, "SELECT permissao FROM usuario_permissoes WHERE usuario_id = ?", {id},
               [&](const Row& r) { found->permissoes.insert(r.text(0)); });
  if (!status.ok()) return std::nullopt;
  return found;
}

SqlStatus insertUser(Connection& db, const NewUser& user, std::int64_t now) {
  auto st = run(db,
                "INSERT INTO usuarios (id, nome, usuario, perfil, unidade_id, "
                "acesso_todas_unidades, ativo, senha_hash, criado_em) "
                "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)",
                {user.id, user.nome, user.usuario, user.perfil, user.unidadeId,
                 user.todasUnidades, user.senhaHash, now});
  for (const auto& code : user.permissoes) {
    if (!st.ok()) break;
    st = run(db, "INSERT OR IGNORE INTO usuario_permissoes (usuario_id, permissao) VALUES (?, ?)",
             {user.id, code});
  }
  return st;
}

std::optional<StoredPassword> storedPassword(Connection& db, std::int64_t id, SqlStatus& status) {
  std::optional<StoredPassword> found;
  status = run(db, "SELECT senha_hash, ativo FROM usuarios WHERE id = ?", {id},
               [&](const Row& r) { found = StoredPassword{r.text(0), r.integer(1) != 0}; });
  return status.ok() ? found : std::nullopt;
}

SqlStatus setPasswordHash(Connection& db, std::int64_t id, const std::string& hash) {
  return run(db, "UPDATE usuarios SET senha_hash = ? WHERE id = ?", {hash, id});
}

Module usuariosModule() {
  Module m;
  m.name = "usuarios";
  m.tenantTables = {
      {1, R"sql(
        CREATE TABLE usuarios (
          id INTEGER PRIMARY KEY,
          nome TEXT NOT NULL,
          usuario TEXT NOT NULL UNIQUE,
          perfil TEXT NOT NULL,
          unidade_id INTEGER,
          acesso_todas_unidades INTEGER NOT NULL DEFAULT 0,
          ativo INTEGER NOT NULL DEFAULT 1,
          senha_hash TEXT NOT NULL,
          criado_em INTEGER NOT NULL
        );
        CREATE TABLE usuario_permissoes (
          usuario_id INTEGER NOT NULL REFERENCES usuarios (id) ON DELETE CASCADE,
          permissao TEXT NOT NULL,
          PRIMARY KEY (usuario_id, permissao)
        );
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/me", Access::Session, "", me);
    addRoute(r, "GET", "/me/permissoes", Access::Session, "", myPermissions);
  };
  return m;
}

}  // namespace lumora::cloud
