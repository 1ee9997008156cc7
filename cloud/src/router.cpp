/*
 * Dispatches each HTTP request to a handler from a route table that addRoute fills in order.
 * handleRequest picks the first route whose segments and method match, then checks access:
 * operator routes need the provisioning key, and other non-public routes need a bearer token that
 * authenticate turns into a Session by reloading the user, followed by permission and unit checks.
 * Only then does it run the handler, turning Refusal, StorageError and other exceptions into JSON
 * replies.
 */
#include "router.hpp"

#include <sodium.h>

#include <charconv>

#include <boost/beast/core/string.hpp>

#include "calendar.hpp"
#include "files.hpp"
#include "modules/usuarios.hpp"
#include "request.hpp"
#include "service.hpp"
#include "token.hpp"

namespace lumora::cloud {

namespace {

constexpr std::string_view kProvisionKeyHeader = "X-Lumora-Provision-Key";

// "/vendas/12" gives ["vendas","12"], "/" gives one empty segment and "/a/" ends with one; a path
// without a leading slash gives nothing, which matches no route.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A segment starting with ':' captures the request's text under the name without the colon, and an
// empty segment never fills a parameter; params is only replaced on a full match.
bool matches(const Route& route, const std::vector<std::string_view>& segments,
             std::map<std::string, std::string>& params) {
  if (route.segments.size() != segments.size()) return false;
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = route.segments[i];
    if (!want.empty() && want.front() == ':') {
      if (segments[i].empty()) return false;
      found.emplace(want.substr(1), std::string(segments[i]));
    } else if (want != segments[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

bool sameSecret(std::string_view given, std::string_view expected) {
  // Hashing first gives both sides one length, so the comparison takes the same time whatever
  // was sent.
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(given.data()),
                     given.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(expected.data()),
                     expected.size(), nullptr, 0);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

std::optional<Session> authenticate(Service& service, const Request& request, Reply& failure) {
  // Set first so that every early return below that finds no user answers 401; only database
  // failures replace it with storageFailure's 503 or 500.
  failure = refuse(401, kInvalidSession);
  std::string_view authorization = headerValue(request, "Authorization");
  constexpr std::string_view scheme = "Bearer ";
  if (authorization.size() <= scheme.size() ||
      !boost::beast::iequals(authorization.substr(0, scheme.size()), scheme))
    return std::nullopt;
  std::string token = trimmed(authorization.substr(scheme.size()));
  // Expiry is judged by service.sessionNow(), while the hours window below uses service.now(); a
  // token whose user no longer exists gets the same 401 as a bad token.
  auto claims = verifyToken(service.signingKey, token, service.sessionNow());
  if (!claims) return std::nullopt;
  auto tenant = tenantDatabase(service, claims->tenantSchema);
  if (!tenant) return std::nullopt;
  Lease db(*tenant);
  if (!db) {
    failure = storageFailure(service, db.status());
    return std::nullopt;
  }
  SqlStatus st;
  auto user = loadUser(*db, claims->userId, st);
  if (!st.ok()) {
    failure = storageFailure(service, st);
    return std::nullopt;
  }
  if (!user) return std::nullopt;
  // A user switched off, or whose hours are over, is signed out at the next request whatever
  // the token's lifetime.
  if (!user->ativo) {
    failure = refuse(401, kUserSwitchedOff);
    return std::nullopt;
  }
  if (!withinHours(*user, service.now())) {
    failure = refuse(401, hoursRefusal(*user));
    return std::nullopt;
  }
  return Session{claims->tenantSchema, std::move(tenant), std::move(*user)};
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// '+' becomes a space and %XX becomes one byte; a '%' not followed by two hex digits is kept as
// typed, so "50%" stays "50%".
std::string formDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether the fault file names this request ("GET /path" on a line of its own).
bool faultNamed(const Service& service, const Request& request) {
  if (!service.config.faultFile) return false;
  // The file is read again on every request, so lines can be added or removed while the service
  // runs; a file that cannot be read names nothing.
  auto text = readWholeFile(*service.config.faultFile);
  if (!text) return false;
  std::string wanted = request.method + " " + request.path;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // Trailing carriage returns and spaces were dropped above so files saved with CRLF still
    // match; leading spaces are not dropped, so an indented line never matches.
    if (line == wanted) return true;
  }
  return false;
}

}  // namespace

void addRoute(Routes& routes, std::string method, std::string_view pattern, Access access,
              std::string_view permission, Handler handler) {
  Route route;
  route.method = std::move(method);
  for (auto segment : splitPath(pattern)) route.segments.emplace_back(segment);
  // Everything under /public/ is readable without a token, whatever the module asked for.
  route.access = pattern.starts_with("/public/") ? Access::Public : access;
  // "vendas_ver|pdv_vender" becomes two alternatives, either of which admits the user in
  // handleRequest; an empty text gives none.
  while (!permission.empty()) {
    auto bar = permission.find('|');
    route.permissions.emplace_back(permission.substr(0, bar));
    permission = bar == std::string_view::npos ? std::string_view{} : permission.substr(bar + 1);
  }
  route.forbidden = kForbidden;
  route.handler = std::move(handler);
  routes.list.push_back(std::move(route));
}

void addAdminRoute(Routes& routes, std::string method, std::string_view pattern,
                   std::string_view forbidden, Handler handler) {
  addRoute(routes, std::move(method), pattern, Access::Admin, "", std::move(handler));
  routes.list.back().forbidden = forbidden;
}

Reply handleRequest(Service& service, const Request& request) {
  auto segments = splitPath(request.path);
  const Route* chosen = nullptr;
  bool pathKnown = false;
  std::map<std::string, std::string> params;
  // Routes are tried in registration order, and the first one matching both path and method wins.
  for (const Route& route : service.routes.list) {
    std::map<std::string, std::string> found;
    if (!matches(route, segments, found)) continue;
    // Without a key, the operator's routes are not there at all.
    if (route.access == Access::Operator && !service.config.provisionKey) continue;
    pathKnown = true;
    if (route.method != request.method) continue;
    chosen = &route;
    params = std::move(found);
    break;
  }
  // 405 when some route has this path under another method, 404 when none does.
  if (!chosen) return pathKnown ? refuse(405, "Método não permitido para esta rota.") : refuse(404, kNotFound);

  Call call{service, request, std::move(params), std::nullopt};
  if (chosen->access == Access::Operator) {
    if (!sameSecret(headerValue(request, kProvisionKeyHeader), *service.config.provisionKey))
      return refuse(403, "Chave de provisionamento inválida.");
  } else if (chosen->access != Access::Public) {
    Reply failure;
    call.session = authenticate(service, request, failure);
    if (!call.session) return failure;
    const User& user = call.session->user;
    // Admin routes need an administrator; other routes with no codes admit any signed-in user, and
    // for routes with codes any single one held is enough (allowed also passes every
    // administrator).
    bool permitted = chosen->access == Access::Admin ? isAdmin(user) : chosen->permissions.empty();
    for (const auto& code : chosen->permissions) permitted = permitted || allowed(user, code);
    if (!permitted) return refuse(403, chosen->forbidden);
    // Whatever the handler does with it, a unit named in the query must be one the user works
    // in: a store-bound user never reaches another store's records by a route that forgot to ask.
    if (auto unit = queryParam(request, "unidade_id"); unit && !unit->empty()) {
      // Only a value that parses fully as a positive integer is checked here: "abc" or "0" passes
      // through and is left to the handler's own reading, such as queryId's 422.
      std::int64_t value = 0;
      auto [end, error] = std::from_chars(unit->data(), unit->data() + unit->size(), value);
      if (error == std::errc{} && end == unit->data() + unit->size() && value > 0 &&
          !mayUseUnit(user, value))
        return refuse(403, kUnitForbidden);
    }
  }
  // Placed after authentication, so a simulated fault still needs valid credentials and only
  // replaces the handler's answer.
  if (faultNamed(service, request)) {
    service.log("Falha simulada em " + request.method + " " + request.path);
    return refuse(500, "Erro interno do serviço.");
  }
  // The one place where refusals and storage failures become answers (see request.hpp).
  try {
    return chosen->handler(call);
  } catch (const Refusal& refusal) {
    return refuse(refusal.status, refusal.detail());
  } catch (const StorageError& failure) {
    return storageFailure(service, failure.status);
  } catch (const std::exception& e) {
    service.log(std::string("Falha em ") + request.method + " " + request.path + ": " + e.what());
    return refuse(500, "Erro interno do serviço.");
  }
}

Reply jsonReply(int status, const json& body) {
  return Reply{status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply refuse(int status, std::string_view detail) {
  return jsonReply(status, json{{"detail", detail}});
}

Reply storageFailure(Service& service, const SqlStatus& status) {
  service.log("Banco de dados: " + status.message);
  if (status.busy()) return refuse(503, "Serviço ocupado. Tente novamente em instantes.");
  return refuse(500, "Erro interno do serviço.");
}

bool isAdmin(const User& user) { return boost::beast::iequals(user.perfil, "ADMIN"); }

bool mayUseUnit(const User& user, std::int64_t unidadeId) {
  // An administrator, or a user marked for all units, may use any unit; anyone else may use only
  // the one unit they are bound to, and a user bound to none may use none.
  return isAdmin(user) || user.todasUnidades || (user.unidadeId && *user.unidadeId == unidadeId);
}

bool allowed(const User& user, std::string_view permission) {
  return isAdmin(user) || user.permissoes.contains(std::string(permission));
}

bool isClockTime(std::string_view text) {
  // Exactly "HH:MM" with HH below 24 and MM below 60: "9:00" and "24:00" are not clock times.
  return text.size() == 5 && text[2] == ':' && digitsAt(text, {0, 1, 3, 4}) && numberAt(text, 0, 2) < 24 &&
         numberAt(text, 3, 2) < 60;
}

bool withinHours(const User& user, std::int64_t epochSeconds) {
  // Both ends make a window; one end alone restricts nothing (the list shows it as free).
  if (!isClockTime(user.horaInicio) || !isClockTime(user.horaFim)) return true;
  auto minutes = [](std::string_view hhmm) { return numberAt(hhmm, 0, 2) * 60 + numberAt(hhmm, 3, 2); };
  std::int64_t local = epochSeconds - 3 * 3600;  // São Paulo, UTC−3 all year (calendar.hpp)
  // Example: 01:30 UTC is 22:30 local, 1350 minutes; against 22:00 to 06:00 (from 1320, to 360)
  // the overnight branch sees 1350 >= 1320 and admits. The double modulo keeps the minute of day
  // positive for times before 1970.
  std::int64_t now = ((local % 86400) + 86400) % 86400 / 60;
  // Equal ends take the first branch and admit no minute at all; the end minute itself is always
  // excluded.
  int from = minutes(user.horaInicio), to = minutes(user.horaFim);
  // A window that ends before it starts runs over midnight (22:00 to 06:00).
  return from <= to ? now >= from && now < to : now >= from || now < to;
}

std::string hoursRefusal(const User& user) {
  return "Acesso permitido somente das " + user.horaInicio + " às " + user.horaFim +
         " (horário de Brasília).";
}

// Header names match in any case and the first match wins; an absent header reads as empty, the
// same as an empty one.
std::string_view headerValue(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers)
    if (boost::beast::iequals(key, name)) return value;
  return {};
}

std::optional<std::string> queryParam(const Request& request, std::string_view name) {
  std::string_view rest = request.query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = pair.find('=');
    // Names are decoded before the comparison and the first pair with this name wins; a name
    // without '=' gives an empty text, while an absent name gives nothing.
    if (formDecode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string> textMember(const json& object, std::string_view name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace lumora::cloud
