// Users and their permissions; the signed-in user's own reads.
#include "modules/usuarios.hpp"

#include <set>

#include "modules.hpp"
#include "permissions.hpp"
#include "request.hpp"
#include "tenants.hpp"

namespace lumora::cloud {

namespace {

// Answers from the session alone, with no database read, so it shows the user as loaded into the
// session.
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

// Builds an object that maps each held code to true; codes that are not held are absent rather
// than false.
Reply myPermissions(Call& call) {
  const User& u = call.session->user;
  json body = json::object();
  // An administrator is shown holding every known code, whatever rows usuario_permissoes has.
  if (isAdmin(u)) {
    for (auto code : kPermissionCodes) body[std::string(code)] = true;
  } else {
    for (const auto& code : u.permissoes) body[code] = true;
  }
  return jsonReply(200, body);
}


// Limits handed to text(); the password minimum is counted in characters by utf8Length, not in
// bytes.
constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kPasswordLimit = 256;
constexpr std::size_t kMinimumPassword = 8;
constexpr std::string_view kUserNotFound = "Usuário não encontrado.";
constexpr std::string_view kAdminsOnlyByAdmin = "Somente o administrador pode criar ou alterar administradores.";
constexpr std::string_view kKeepOneAdmin =
    "A empresa precisa manter ao menos um administrador ativo e sem restrição de horário.";

// Reads columns by position, so it must follow the SELECT order in listar: id, name, sign-in name,
// profile, unit id, unit name, all-units flag, window start, window end, active.
json userJson(const Row& r) {
  return {{"id", r.integer(0)},
          {"nome", r.text(1)},
          {"usuario", r.text(2)},
          {"perfil", r.text(3)},
          {"unidade_id", r.optionalInteger(4) ? json(*r.optionalInteger(4)) : json(nullptr)},
          {"unidade", r.text(5)},
          {"acesso_todas_unidades", r.integer(6) != 0},
          {"hora_inicio", r.text(7)},
          {"hora_fim", r.text(8)},
          {"ativo", r.integer(9) != 0}};
}

Reply listar(Call& call) {
  CompanyDatabase db(call);
  json out = json::array();
  // The LEFT JOIN keeps users without a unit, and their unit name comes back as an empty text.
  exec(*db,
       "SELECT u.id, u.nome, u.usuario, u.perfil, u.unidade_id, COALESCE(un.nome, ''), "
       "u.acesso_todas_unidades, u.hora_inicio, u.hora_fim, u.ativo "
       "FROM usuarios u LEFT JOIN unidades un ON un.id = u.unidade_id ORDER BY u.id",
       {}, [&](const Row& r) { out.push_back(userJson(r)); });
  return jsonReply(200, out);
}

// The user body of the form. The password is read as typed; an empty one keeps the stored
// password when editing.
struct UserForm {
  std::string nome, usuario, senha, perfil, horaInicio, horaFim;
  std::optional<std::int64_t> unidadeId;
  bool todasUnidades = false;
};

std::string clockField(const json& body, std::string_view member, std::string_view name) {
  // At most five characters, the length of HH:MM; an empty value passes and means that bound is
  // not set.
  std::string value = text(body, {.member = member, .name = name, .limit = 5});
  if (!value.empty() && !isClockTime(value))
    throw Refusal(422, "Horário inválido em " + std::string(name) + ": use HH:MM, como 08:00.");
  return value;
}

UserForm readForm(const json& body, bool creating) {
  UserForm f;
  f.nome = text(body, {.member = "nome", .name = "nome", .limit = kNameLimit, .required = "o nome"});
  f.usuario = text(body, {.member = "usuario", .name = "usuário", .limit = kNameLimit, .required = "o usuário"});
  f.senha = text(body, {.member = "senha", .name = "senha", .limit = kPasswordLimit, .keepSpaces = true});
  if (creating && f.senha.empty()) throw Refusal(422, "Informe a senha.");
  // Counting characters rather than bytes means four characters of two bytes each are still
  // refused, even though they take eight bytes.
  if (!f.senha.empty() && utf8Length(f.senha) < kMinimumPassword)
    throw Refusal(422, "A senha deve ter pelo menos 8 caracteres.");
  f.perfil = text(body, {.member = "perfil", .name = "perfil", .limit = 20});
  // A missing profile defaults to VENDEDOR, which must still pass knownProfile.
  if (f.perfil.empty()) f.perfil = "VENDEDOR";
  if (!knownProfile(f.perfil)) throw Refusal(422, "Perfil desconhecido: " + f.perfil + ".");
  f.unidadeId = optionalId(body, "unidade_id", "Unidade inválida.");
  f.todasUnidades = flag(body, "acesso_todas_unidades", "acesso a todas as lojas").value_or(false);
  f.horaInicio = clockField(body, "hora_inicio", "De (HH:MM)");
  f.horaFim = clockField(body, "hora_fim", "Até (HH:MM)");
  // Equal bounds are refused only when they are set; both empty is the case with no time window.
  if (!f.horaInicio.empty() && f.horaInicio == f.horaFim)
    throw Refusal(422, "O horário de início e o de fim devem ser diferentes.");
  return f;
}

// The unit must exist, and the sign-in name be free within the company (the directory checks it
// across companies when it is claimed).
void checkForm(Connection& db, const UserForm& f, std::int64_t id) {
  // Only an active unit can be assigned.
  if (f.unidadeId && !exists(db, "SELECT 1 FROM unidades WHERE id = ? AND ativo = 1", {*f.unidadeId}))
    throw Refusal(422, "Unidade não encontrada.");
  // criar passes 0 and alterar passes the user's own id, so a user who keeps their current sign-in
  // name does not clash with themselves.
  if (exists(db, "SELECT 1 FROM usuarios WHERE usuario = ? AND id <> ?", {f.usuario, id}))
    throw Refusal(409, "Nome de usuário já em uso: " + f.usuario + ".");
}

// Profile, active state and window of a stored user.
struct Standing {
  std::string usuario;
  std::string perfil;
  bool ativo = false;
};

Standing standingOf(Connection& db, std::int64_t id) {
  std::optional<Standing> found;
  exec(db, "SELECT usuario, perfil, ativo FROM usuarios WHERE id = ?", {id},
       [&](const Row& r) { found = Standing{r.text(0), r.text(1), r.integer(2) != 0}; });
  // The 404 refusal is also what callers rely on when they only need to know that the user exists.
  if (!found) throw Refusal(404, kUserNotFound);
  return *found;
}

bool adminProfile(std::string_view perfil) {
  // A throwaway User that carries only the profile, so profile texts are judged by the same
  // isAdmin rule.
  User probe;
  probe.perfil = perfil;
  return isAdmin(probe);
}

// Someone who is not the administrator manages the staff, never the administrators: otherwise
// the permission would let them make themselves one.
void mayTouch(const Call& call, std::string_view targetProfile, std::string_view newProfile = {}) {
  if (isAdmin(call.session->user)) return;
  // A caller who is not an administrator is refused when either the stored profile or the
  // requested one belongs to an administrator.
  if (adminProfile(targetProfile) || adminProfile(newProfile)) throw Refusal(403, kAdminsOnlyByAdmin);
}

// Checked inside the write's transaction, after it: the company keeps someone who can always
// sign in and manage it.
void keepOneAdmin(Connection& db) {
  // The profile is compared upper-cased, and a user with either bound empty counts as
  // unrestricted; because the write's own change is counted, demoting, deactivating or giving a
  // window to the last such administrator is refused.
  if (!exists(db,
              "SELECT 1 FROM usuarios WHERE ativo = 1 AND upper(perfil) = 'ADMIN' "
              "AND (hora_inicio = '' OR hora_fim = '')",
              {}))
    throw Refusal(409, kKeepOneAdmin);
}

std::string hashOf(Call& call, const std::string& senha) {
  auto hash = hashPassword(senha, call.service.config.hashCost);
  // A failed hash is raised as a server error rather than as a Refusal to the client.
  if (!hash) throw std::runtime_error("password hashing failed");
  return *hash;
}

Reply criar(Call& call) {
  json body = bodyOf(call.request);
  UserForm f = readForm(body, true);
  mayTouch(call, "", f.perfil);
  // The password is hashed before the transaction begins, so hashing never runs while the
  // transaction is open.
  std::string hash = hashOf(call, f.senha);
  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  // The form is checked inside the transaction, so the unit and name checks see the same state the
  // insert writes into.
  checkForm(*db, f, 0);
  exec(*db,
       "INSERT INTO usuarios (nome, usuario, perfil, unidade_id, acesso_todas_unidades, ativo, "
       "senha_hash, criado_em, hora_inicio, hora_fim) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?)",
       {f.nome, f.usuario, f.perfil, f.unidadeId, f.todasUnidades, hash, call.service.sessionNow(),
        f.horaInicio, f.horaFim});
  std::int64_t id = lastInsertId(*db);
  // New users start with the default permissions of their profile.
  for (auto code : profilePermissions(f.perfil))
    exec(*db, "INSERT INTO usuario_permissoes (usuario_id, permissao) VALUES (?, ?)", {id, code});
  // The company-wide name is claimed only after the local insert succeeded; a refused claim throws
  // before the commit.
  if (!claimUserName(call.service, f.usuario, call.session->tenantSchema, id))
    throw Refusal(409, "Nome de usuário já em uso: " + f.usuario + ".");
  try {
    ensure(tx.commit());
  } catch (...) {
    // If the commit fails, the claim is given back, so the name is not held for a user that was
    // never saved.
    releaseUserName(call.service, f.usuario, call.session->tenantSchema, id);
    throw;
  }
  return jsonReply(201, {{"id", id}});
}

Reply alterar(Call& call) {
  std::int64_t id = pathId(call, kUserNotFound);
  json body = bodyOf(call.request);
  UserForm f = readForm(body, false);
  std::optional<std::string> hash;
  // An empty password leaves the stored hash untouched.
  if (!f.senha.empty()) hash = hashOf(call, f.senha);
  const std::string& schema = call.session->tenantSchema;
  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  Standing was = standingOf(*db, id);
  // Both the stored profile and the requested one are checked, so a caller who is not an
  // administrator can neither edit an administrator nor make anyone one.
  mayTouch(call, was.perfil, f.perfil);
  checkForm(*db, f, id);
  exec(*db,
       "UPDATE usuarios SET nome = ?, usuario = ?, perfil = ?, unidade_id = ?, acesso_todas_unidades = ?, "
       "hora_inicio = ?, hora_fim = ? WHERE id = ?",
       {f.nome, f.usuario, f.perfil, f.unidadeId, f.todasUnidades, f.horaInicio, f.horaFim, id});
  if (hash) exec(*db, "UPDATE usuarios SET senha_hash = ? WHERE id = ?", {*hash, id});
  // Checked after both updates, so a change to the profile or the window of the last unrestricted
  // administrator is refused.
  keepOneAdmin(*db);
  bool renamed = f.usuario != was.usuario;
  // The directory is touched only when the sign-in name changes.
  if (renamed && !claimUserName(call.service, f.usuario, schema, id))
    throw Refusal(409, "Nome de usuário já em uso: " + f.usuario + ".");
  try {
    ensure(tx.commit());
  } catch (...) {
    if (renamed) releaseUserName(call.service, f.usuario, schema, id);
    throw;
  }
  // The old name is released only after the commit, so a failed update leaves it claimed for this
  // user.
  if (renamed) releaseUserName(call.service, was.usuario, schema, id);
  return jsonReply(200, {{"id", id}});
}

Reply alternarStatus(Call& call) {
  std::int64_t id = pathId(call, kUserNotFound);
  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  Standing was = standingOf(*db, id);
  mayTouch(call, was.perfil);
  // The check applies only while the target is active, which refuses users turning themselves off.
  if (was.ativo && id == call.session->user.id)
    throw Refusal(409, "Você não pode desativar o seu próprio usuário.");
  exec(*db, "UPDATE usuarios SET ativo = ? WHERE id = ?", {!was.ativo, id});
  // Deactivating the last unrestricted administrator is refused here, inside the same transaction.
  keepOneAdmin(*db);
  ensure(tx.commit());
  return jsonReply(200, {{"id", id}, {"ativo", !was.ativo}});
}

Reply catalogo(Call&) {
  json out = json::array();
  // Gives each permission code with its label, for the editor.
  for (const auto& [code, descricao] : kPermissionLabels)
    out.push_back({{"permissao", std::string(code)}, {"descricao", std::string(descricao)}});
  return jsonReply(200, out);
}

Reply permissoesDoUsuario(Call& call) {
  std::int64_t id = pathId(call, kUserNotFound);
  CompanyDatabase db(call);
  // Called only for its 404 when the user does not exist.
  standingOf(*db, id);
  std::set<std::string> held;
  exec(*db, "SELECT permissao FROM usuario_permissoes WHERE usuario_id = ?", {id},
       [&](const Row& r) { held.insert(r.text(0)); });
  json out = json::array();
  // Every known code is listed with permitido true or false; stored codes that are not in
  // kPermissionCodes are left out.
  for (auto code : kPermissionCodes)
    out.push_back({{"permissao", std::string(code)}, {"permitido", held.contains(std::string(code))}});
  return jsonReply(200, out);
}

// PUT /usuarios/:id/permissoes with [{permissao, permitido}, ...]: each code sent is granted or
// withdrawn; codes not sent stay as they were (the editor shows only the grouped ones).
Reply salvarPermissoes(Call& call) {
  std::int64_t id = pathId(call, kUserNotFound);
  // Parsed without exceptions, so malformed JSON gives the 400 refusal rather than a parse error.
  json list = json::parse(call.request.body, nullptr, false);
  if (list.is_discarded() || !list.is_array())
    throw Refusal(400, "Envie a lista de permissões (permissao e permitido).");
  std::vector<std::pair<std::string, bool>> changes;
  // Every entry is checked before the database is opened, so one bad entry applies none of the
  // changes.
  for (const auto& entry : list) {
    auto code = entry.is_object() ? textMember(entry, "permissao") : std::nullopt;
    if (!code || !knownPermission(*code))
      throw Refusal(422, "Permissão desconhecida: " + (code ? *code : entry.dump()) + ".");
    auto permitted = entry.find("permitido");
    if (permitted == entry.end() || !permitted->is_boolean())
      throw Refusal(422, "Informe permitido (verdadeiro ou falso) para " + *code + ".");
    changes.emplace_back(*code, permitted->get<bool>());
  }
  CompanyDatabase db(call);
  Transaction tx(*db);
  ensure(tx.begin());
  mayTouch(call, standingOf(*db, id).perfil);
  // Changes apply in list order, so when a code is sent twice the last entry wins.
  for (const auto& [code, permitted] : changes) {
    // INSERT OR IGNORE makes granting a code already held a no-op, just as deleting a missing one
    // is.
    if (permitted)
      exec(*db, "INSERT OR IGNORE INTO usuario_permissoes (usuario_id, permissao) VALUES (?, ?)", {id, code});
    else
      exec(*db, "DELETE FROM usuario_permissoes WHERE usuario_id = ? AND permissao = ?", {id, code});
  }
  ensure(tx.commit());
  return jsonReply(200, {{"id", id}});
}

}  // namespace

// Failures come back through status: nothing with a good status means there is no such user, and
// nothing with a bad status means a query failed.
std::optional<User> loadUser(Connection& db, std::int64_t id, SqlStatus& status) {
  std::optional<User> found;
  status = run(db,
               "SELECT id, nome, usuario, perfil, unidade_id, acesso_todas_unidades, ativo, "
               "hora_inicio, hora_fim FROM usuarios WHERE id = ?",
               {id}, [&](const Row& r) {
                 User u;
                 u.id = r.integer(0);
                 u.nome = r.text(1);
                 u.usuario = r.text(2);
                 u.perfil = r.text(3);
                 u.unidadeId = r.optionalInteger(4);
                 u.todasUnidades = r.integer(5) != 0;
                 u.ativo = r.integer(6) != 0;
                 u.horaInicio = r.text(7);
                 u.horaFim = r.text(8);
                 found = std::move(u);
               });
  if (!status.ok() || !found) return std::nullopt;
  // A second query fills the found user's permissoes set.
  status = run(db, "SELECT permissao FROM usuario_permissoes WHERE usuario_id = ?", {id},
               [&](const Row& r) { found->permissoes.insert(r.text(0)); });
  if (!status.ok()) return std::nullopt;
  return found;
}

// Uses the id the caller gives; the window columns take their empty defaults, so the new user has
// no time window.
SqlStatus insertUser(Connection& db, const NewUser& user, std::int64_t now) {
  auto st = run(db,
                "INSERT INTO usuarios (id, nome, usuario, perfil, unidade_id, "
                "acesso_todas_unidades, ativo, senha_hash, criado_em) "
                "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)",
                {user.id, user.nome, user.usuario, user.perfil, user.unidadeId,
                 user.todasUnidades, user.senhaHash, now});
  for (const auto& code : user.permissoes) {
    // Each permission is inserted only while the previous statement succeeded, so the first
    // failure is the status returned; INSERT OR IGNORE skips codes repeated in the list.
    if (!st.ok()) break;
    st = run(db, "INSERT OR IGNORE INTO usuario_permissoes (usuario_id, permissao) VALUES (?, ?)",
             {user.id, code});
  }
  return st;
}

std::optional<StoredPassword> storedPassword(Connection& db, std::int64_t id, SqlStatus& status) {
  std::optional<StoredPassword> found;
  status = run(db, "SELECT senha_hash, ativo, hora_inicio, hora_fim FROM usuarios WHERE id = ?", {id},
               [&](const Row& r) {
                 // Only the window fields of the embedded User are filled.
                 found = StoredPassword{r.text(0), r.integer(1) != 0, {}};
                 found->window.horaInicio = r.text(2);
                 found->window.horaFim = r.text(3);
               });
  // A query failure returns nothing, even when a row was read.
  return status.ok() ? found : std::nullopt;
}

SqlStatus setPasswordHash(Connection& db, std::int64_t id, const std::string& hash) {
  return run(db, "UPDATE usuarios SET senha_hash = ? WHERE id = ?", {hash, id});
}

Module usuariosModule() {
  Module m;
  m.name = "usuarios";
  // Numbered schema steps; step 2 adds the time-window columns with empty defaults, so users who
  // existed before have no window.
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
      {2, R"sql(
        ALTER TABLE usuarios ADD COLUMN hora_inicio TEXT NOT NULL DEFAULT '';
        ALTER TABLE usuarios ADD COLUMN hora_fim TEXT NOT NULL DEFAULT '';
      )sql"},
  };
  m.addRoutes = [](Routes& r) {
    // The two /me routes need only a session; every /usuarios route needs usuarios_administrar.
    addRoute(r, "GET", "/me", Access::Session, "", me);
    addRoute(r, "GET", "/me/permissoes", Access::Session, "", myPermissions);
    const std::string_view admin = "usuarios_administrar";
    addRoute(r, "GET", "/usuarios", Access::Session, admin, listar);
    addRoute(r, "POST", "/usuarios", Access::Session, admin, criar);
    addRoute(r, "PUT", "/usuarios/:id", Access::Session, admin, alterar);
    addRoute(r, "POST", "/usuarios/:id/alternar-status", Access::Session, admin, alternarStatus);
    addRoute(r, "GET", "/usuarios/permissoes-catalogo", Access::Session, admin, catalogo);
    addRoute(r, "GET", "/usuarios/:id/permissoes", Access::Session, admin, permissoesDoUsuario);
    addRoute(r, "PUT", "/usuarios/:id/permissoes", Access::Session, admin, salvarPermissoes);
  };
  return m;
}

}  // namespace lumora::cloud
