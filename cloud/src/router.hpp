// Requests, answers and the route table every module adds to. The router decides access before
// any handler runs: public paths, a signed-in session (with the permission code of the route), or
// the operator's provisioning key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db.hpp"

namespace lumora::cloud {

using json = nlohmann::json;
struct Service;

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after '?', undecoded
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Reply {
  int status = 200;
  std::string body;  // JSON text, unless contentType names another kind
  std::string contentType = "application/json; charset=utf-8";
  std::string disposition;  // Content-Disposition of a file answer, when there is one

  Reply() = default;
  Reply(int s, std::string b, std::string type = "application/json; charset=utf-8", std::string disp = {})
      : status(s), body(std::move(b)), contentType(std::move(type)), disposition(std::move(disp)) {}
};

struct User {
  std::int64_t id = 0;
  std::string nome;
  std::string usuario;
  std::string perfil;
  std::optional<std::int64_t> unidadeId;
  bool todasUnidades = false;
  bool ativo = true;
  // Allowed window of the day (HH:MM, São Paulo); empty when the user may work at any hour.
  std::string horaInicio;
  std::string horaFim;
  std::set<std::string> permissoes;
};

// The signed-in user and the company's own database. Handlers reach business data only through
// it, so nothing they run can read or write another company.
struct Session {
  std::string tenantSchema;
  std::shared_ptr<Database> tenant;
  User user;
};

struct Call {
  Service& service;
  const Request& request;
  std::map<std::string, std::string> params;  // the ":name" parts of the route
  std::optional<Session> session;
};

using Handler = std::function<Reply(Call&)>;

enum class Access {
  Public,    // no token
  Session,   // a valid token, and the route's permission code when it names one
  Admin,     // a valid token of the company's administrator
  Operator,  // the provisioning key; the route does not exist while none is configured
};

struct Route {
  std::string method;
  std::vector<std::string> segments;  // "/estrutura/unidades/:id" → estrutura, unidades, :id
  Access access = Access::Session;
  // Any one of these codes lets the user in; none: any signed-in user. Written "a|b" in addRoute.
  std::vector<std::string> permissions;
  std::string forbidden;  // the detail of the 403 this route answers
  Handler handler;
};

struct Routes {
  std::vector<Route> list;
};

void addRoute(Routes& routes, std::string method, std::string_view pattern, Access access,
              std::string_view permission, Handler handler);
// A route only the company's administrator may call, refused with its own detail.
void addAdminRoute(Routes& routes, std::string method, std::string_view pattern,
                   std::string_view forbidden, Handler handler);

// The whole way of one request through the service: route, access, handler, failures.
Reply handleRequest(Service& service, const Request& request);

// Answers.
Reply jsonReply(int status, const json& body);
Reply refuse(int status, std::string_view detail);
Reply storageFailure(Service& service, const SqlStatus& status);

// The administrator passes every permission test.
bool isAdmin(const User& user);
// A restricted user (neither administrator nor with access to every unit) works in their own
// unit only.
bool mayUseUnit(const User& user, std::int64_t unidadeId);
bool allowed(const User& user, std::string_view permission);
// Whether the user's window of the day (São Paulo time) holds the instant; a user without one
// always may.
bool withinHours(const User& user, std::int64_t epochSeconds);
// "HH:MM" with a real hour and minute.
bool isClockTime(std::string_view text);
std::string hoursRefusal(const User& user);

// Request reading.
std::string_view headerValue(const Request& request, std::string_view name);
std::optional<std::string> queryParam(const Request& request, std::string_view name);
// A text member, or nothing when absent or not a text (request.hpp reads fields with their
// rules; this is for members with a default of their own).
std::optional<std::string> textMember(const json& object, std::string_view name);
std::string trimmed(std::string_view text);

// Reply texts shared by several modules.
inline constexpr std::string_view kInvalidBody = "Corpo da requisição inválido: envie um objeto JSON.";
inline constexpr std::string_view kInvalidSession = "Sessão inválida ou expirada. Entre novamente.";
inline constexpr std::string_view kForbidden = "Você não tem permissão para esta operação.";
inline constexpr std::string_view kNotFound = "Rota não encontrada.";
inline constexpr std::string_view kTooLarge = "Requisição grande demais.";
inline constexpr std::string_view kUserSwitchedOff = "Usuário desativado. Procure o administrador da empresa.";

}  // namespace lumora::cloud
