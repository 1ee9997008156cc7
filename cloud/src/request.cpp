/*
 * Turns raw request pieces into checked values or a thrown Refusal, and wraps database calls so
 * that a failed statement becomes a StorageError. The field readers share member(), which treats
 * null as absent. The numeric readers share scaled(), which turns decimal money and quantities
 * into whole integers without rounding away extra digits, and unit checks combine the user's
 * rights with a lookup for an active unit.
 */
#include "request.hpp"

#include <cmath>

namespace lumora::cloud {

namespace {

// Largest amount or quantity accepted anywhere, so that sums stay well inside 64 bits.
constexpr double kMaxScaled = 1e12;

// Example: 10.1 reais times 100 is 1010.0000000000001, within 1e-4 of 1010, so it gives 1010
// cents; 10.123 gives 1012.3, which is 0.3 off, so it gives nothing. Negatives, NaN, infinities
// and anything over kMaxScaled after scaling also give nothing.
std::optional<std::int64_t> scaled(const json& value, double factor, double tolerance) {
  if (!value.is_number()) return std::nullopt;
  double v = value.get<double>();
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  double s = v * factor;
  if (s > kMaxScaled) return std::nullopt;
  double whole = std::round(s);
  if (std::fabs(s - whole) > tolerance) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

const json* member(const json& object, std::string_view name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// At most 18 digits keeps the value below 10^18, under the int64 maximum, so the loop cannot
// overflow; signs, spaces and "0" are refused, and leading zeros are accepted ("007" is 7).
std::optional<std::int64_t> positiveDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  if (v <= 0) return std::nullopt;
  return v;
}

}  // namespace

void ensure(const SqlStatus& status) {
  if (!status.ok()) throw StorageError(status);
}

void exec(Connection& db, std::string_view sql, std::initializer_list<SqlValue> values,
          const RowFn& eachRow) {
  ensure(run(db, sql, values, eachRow));
}

bool exists(Connection& db, std::string_view sql, std::initializer_list<SqlValue> values) {
  bool found = false;
  exec(db, sql, values, [&](const Row&) { found = true; });
  return found;
}

std::int64_t integerOf(Connection& db, std::string_view sql,
                       std::initializer_list<SqlValue> values, std::int64_t fallback) {
  std::int64_t out = fallback;
  exec(db, sql, values, [&](const Row& r) { out = r.integer(0); });
  return out;
}

// Dereferences call.session, so it may only be built on routes that authenticated; a lease that
// cannot be had throws StorageError, which the router answers with 503 or 500.
CompanyDatabase::CompanyDatabase(const Call& call) : lease_(*call.session->tenant) {
  if (!lease_) throw StorageError(lease_.status());
}

// Parsing without exceptions marks bad JSON as discarded; valid JSON that is an array, a string or
// a number is refused the same way.
json bodyOf(const Request& request) {
  json value = json::parse(request.body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) throw Refusal(400, kInvalidBody);
  return value;
}

std::string text(const json& object, const TextField& field) {
  auto found = object.find(field.member);
  bool absent = found == object.end() || found->is_null();
  if ((absent && field.mustBeSent) || (!absent && !found->is_string()))
    throw Refusal(422, "O campo " + std::string(field.name) + " deve ser um texto.");
  std::string out;
  if (!absent) {
    const auto& given = found->get_ref<const std::string&>();
    out = field.keepSpaces ? given : trimmed(given);
  }
  // Checked after trimming, so a text of only spaces counts as empty and is refused when required;
  // the limit below also counts the trimmed text, in characters.
  if (!field.required.empty() && out.empty())
    throw Refusal(422, "Informe " + std::string(field.required) + ".");
  if (utf8Length(out) > field.limit)
    throw Refusal(422, "O campo " + std::string(field.name) + " aceita até " +
                           std::to_string(field.limit) + " caracteres.");
  return out;
}

std::optional<bool> flag(const json& object, std::string_view name, std::string_view label) {
  const json* v = member(object, name);
  if (!v) return std::nullopt;
  if (!v->is_boolean())
    throw Refusal(422, "O campo " + std::string(label) + " deve ser verdadeiro ou falso.");
  return v->get<bool>();
}

std::int64_t id(const json& object, std::string_view name, std::string_view why) {
  auto found = optionalId(object, name, why);
  if (!found) throw Refusal(422, why);
  return *found;
}

std::optional<std::int64_t> optionalId(const json& object, std::string_view name, std::string_view why) {
  const json* v = member(object, name);
  if (!v) return std::nullopt;
  auto found = idOf(*v);
  if (!found) throw Refusal(422, why);
  return found;
}

std::int64_t integer(const json& object, std::string_view name, std::string_view why) {
  const json* v = member(object, name);
  if (!v || !v->is_number_integer()) throw Refusal(422, why);
  return v->get<std::int64_t>();
}

std::int64_t cents(const json& object, std::string_view name, std::string_view why, std::int64_t max) {
  auto found = optionalCents(object, name, why, max);
  if (!found) throw Refusal(422, why);
  return *found;
}

std::optional<std::int64_t> optionalCents(const json& object, std::string_view name,
                                          std::string_view why, std::int64_t max) {
  const json* v = member(object, name);
  if (!v) return std::nullopt;
  auto found = centsOf(*v);
  // The max is compared in cents, after scaling, and going over it gives the same refusal as a
  // malformed value.
  if (!found || *found > max) throw Refusal(422, why);
  return found;
}

std::int64_t pathId(const Call& call, std::string_view notFound) {
  auto found = call.params.find("id");
  auto v = found == call.params.end() ? std::nullopt : positiveDigits(found->second);
  if (!v) throw Refusal(404, notFound);
  return *v;
}

std::int64_t queryId(const Request& request, std::string_view name, std::string_view why) {
  // An absent parameter reads as an empty text, which positiveDigits refuses, so absence and
  // garbage get the same 422.
  auto v = positiveDigits(queryParam(request, name).value_or(""));
  if (!v) throw Refusal(422, why);
  return *v;
}

void usableUnit(const Call& call, Connection& db, std::int64_t unit) {
  // Rights are checked before the lookup, so a user outside the unit gets 403 whether or not the
  // unit exists; an inactive unit gives 404.
  if (!mayUseUnit(call.session->user, unit)) throw Refusal(403, kUnitForbidden);
  if (!exists(db, "SELECT 1 FROM unidades WHERE id = ? AND ativo = 1", {unit}))
    throw Refusal(404, kUnitNotFound);
}

std::int64_t unitOfQuery(const Call& call, Connection& db) {
  std::int64_t unit = queryId(call.request, "unidade_id", kUnitParamRequired);
  usableUnit(call, db, unit);
  return unit;
}

std::int64_t unitOfBody(const Call& call, Connection& db, const json& body) {
  std::int64_t unit = id(body, "unidade_id", kUnitRequired);
  usableUnit(call, db, unit);
  return unit;
}

std::size_t utf8Length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char ch : text)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<std::int64_t> centsOf(const json& value) {
  // A price typed as 10.1 arrives as 1010.0000000000001 cents; a real third decimal is 0.1 off.
  return scaled(value, 100.0, 1e-4);
}

std::optional<std::int64_t> thousandthsOf(const json& value) {
  // At most three decimals: 2.5 kg gives 2500, while 2.5004 is 0.4 off a whole thousandth and
  // gives nothing.
  return scaled(value, 1000.0, 1e-6 * 1000.0);
}

std::optional<std::int64_t> idOf(const json& value) {
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v > 0) return v;
    return std::nullopt;
  }
  if (value.is_number_float()) {
    double v = value.get<double>();
    // Floats are accepted only from 1 up to below 9e15, which is under 2^53, where every whole
    // double is exact and converts without loss; 2.5, 0 and -3.0 give nothing.
    if (std::isfinite(v) && v >= 1 && v < 9e15 && std::floor(v) == v) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace lumora::cloud
