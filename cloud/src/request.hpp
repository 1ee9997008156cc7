// The request kit: how a handler reads what a request carries and how it refuses.
//
// Every reader either returns a value that is fit to use or throws a Refusal (status and a
// Portuguese detail), which the router answers as {"detail": ...}. A statement that fails throws
// a StorageError, which the router logs and answers 503 (busy) or 500. Neither leaves anything
// half-done: writes run in a transaction (runWrite) that rolls back as the exception leaves it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db.hpp"
#include "router.hpp"

namespace lumora::cloud {

// A request refused for what it asks: answered with its status and detail.
struct Refusal : std::runtime_error {
  Refusal(int status, std::string_view detail)
      : std::runtime_error(std::string(detail)), status(status) {}
  int status;
  std::string_view detail() const { return what(); }
};

// A statement the database could not carry out.
struct StorageError : std::runtime_error {
  explicit StorageError(SqlStatus s) : std::runtime_error(s.message), status(std::move(s)) {}
  SqlStatus status;
};

// ---- the database -------------------------------------------------------------------------

// Throws StorageError unless the status is fine.
void ensure(const SqlStatus& status);
// run() that throws instead of returning a failure.
void exec(Connection& db, std::string_view sql, std::initializer_list<SqlValue> values = {},
          const RowFn& eachRow = nullptr);
// Whether the query gives a row.
bool exists(Connection& db, std::string_view sql, std::initializer_list<SqlValue> values);
// The first column of the query's first row as an integer; fallback when there is no row.
std::int64_t integerOf(Connection& db, std::string_view sql,
                       std::initializer_list<SqlValue> values, std::int64_t fallback = 0);

// The signed-in company's database for the length of a handler.
class CompanyDatabase {
 public:
  explicit CompanyDatabase(const Call& call);
  Connection& operator*() { return *lease_; }
  Connection* operator->() { return lease_.operator->(); }

 private:
  Lease lease_;
};

// ---- the body and its fields --------------------------------------------------------------

// The body as a JSON object; anything else is refused with 400.
json bodyOf(const Request& request);

// A text member. Texts are trimmed (unless keepSpaces) and their limit counts characters, not
// bytes. Absent or null reads as empty unless the member must be sent.
struct TextField {
  std::string_view member;
  std::string_view name;            // in "O campo <name> deve ser um texto." and "… aceita até N caracteres."
  std::size_t limit;                // characters
  std::string_view required = {};   // when set, an empty text is refused with "Informe <required>."
  bool mustBeSent = false;          // a form that always sends the field: absent or null is refused
  bool keepSpaces = false;          // sign-in names and passwords count as typed
};
std::string text(const json& object, const TextField& field);

// A true/false member; absent or null gives nothing, anything else is refused with
// "O campo <name> deve ser verdadeiro ou falso.".
std::optional<bool> flag(const json& object, std::string_view member, std::string_view name);

// A positive id (3 and 3.0 alike). optionalId gives nothing for absent or null; both refuse
// anything else with 422 and why.
std::int64_t id(const json& object, std::string_view member, std::string_view why);
std::optional<std::int64_t> optionalId(const json& object, std::string_view member, std::string_view why);

// An integer (negative too), refused with 422 and why when absent or not a whole number.
std::int64_t integer(const json& object, std::string_view member, std::string_view why);

// Money: reais with at most two decimals, read as whole cents, from zero to max. optionalCents
// gives nothing for absent or null; both refuse anything else with 422 and why.
inline constexpr std::int64_t kMaxCents = 1'000'000'000'000;  // ten billion reais
std::int64_t cents(const json& object, std::string_view member, std::string_view why,
                   std::int64_t max = kMaxCents);
std::optional<std::int64_t> optionalCents(const json& object, std::string_view member,
                                          std::string_view why, std::int64_t max = kMaxCents);

// ---- the path and the query ---------------------------------------------------------------

// The :id of the route's path; a path that names no record (not a positive number) is refused
// with 404 and notFound.
std::int64_t pathId(const Call& call, std::string_view notFound);
// A query parameter that is a positive id, refused with 422 and why when absent or anything else.
std::int64_t queryId(const Request& request, std::string_view name, std::string_view why);

// ---- the unit -----------------------------------------------------------------------------

// The unit a unit-scoped request names in unidade_id (query or body): refused with 422 when it
// names none, 403 when the user may not work in it (mayUseUnit), and 404 when there is no such
// active unit.
std::int64_t unitOfQuery(const Call& call, Connection& db);
std::int64_t unitOfBody(const Call& call, Connection& db, const json& body);
// The same checks for a unit read elsewhere (a stored record's unit).
void usableUnit(const Call& call, Connection& db, std::int64_t unit);

inline constexpr std::string_view kUnitRequired = "Informe a unidade.";
// The query names its parameter: no field on the screen stands for it.
inline constexpr std::string_view kUnitParamRequired = "Informe a unidade (unidade_id).";
inline constexpr std::string_view kUnitForbidden = "Você não tem acesso a esta unidade.";
inline constexpr std::string_view kUnitNotFound = "Unidade não encontrada.";

// ---- values -------------------------------------------------------------------------------

// Characters (not bytes) of a UTF-8 text.
std::size_t utf8Length(std::string_view text);
// Money as cents (at most two decimals), quantities as thousandths (at most three): a value
// with more decimals is refused rather than rounded, so what the cashier saw is what is kept.
std::optional<std::int64_t> centsOf(const json& value);
std::optional<std::int64_t> thousandthsOf(const json& value);
// A positive integer id, also when sent as 3.0; nothing for anything else.
std::optional<std::int64_t> idOf(const json& value);

}  // namespace lumora::cloud
