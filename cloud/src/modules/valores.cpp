#include "modules/valores.hpp"

#include <cmath>
#include <ctime>

namespace lumora::cloud {

namespace {

// Largest amount accepted anywhere: ten billion reais, far beyond any sale, so that sums of
// cents stay well inside 64 bits.
constexpr double kMaxCents = 1e12;
constexpr double kMaxThousandths = 1e12;

std::optional<std::int64_t> scaled(const json& value, double factor, double tolerance, double max) {
  if (!value.is_number()) return std::nullopt;
  double v = value.get<double>();
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  double s = v * factor;
  if (s > max) return std::nullopt;
  double whole = std::round(s);
  if (std::fabs(s - whole) > tolerance) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace

std::optional<std::int64_t> centsOf(const json& value) {
  // A price typed as 10.1 arrives as 1010.0000000000001 cents; a real third decimal is 0.1 off.
  return scaled(value, 100.0, 1e-4, kMaxCents);
}

std::optional<std::int64_t> thousandthsOf(const json& value) {
  return scaled(value, 1000.0, 1e-6 * 1000.0, kMaxThousandths);
}

json reais(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

json quantity(std::int64_t thousandths) {
  if (thousandths % 1000 == 0) return thousandths / 1000;
  return static_cast<double>(thousandths) / 1000.0;
}

std::int64_t roundedDivision(std::int64_t numerator, std::int64_t denominator) {
  return (numerator + denominator / 2) / denominator;
}

std::optional<std::int64_t> idOf(const json& value) {
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v > 0) return v;
    return std::nullopt;
  }
  if (value.is_number_float()) {
    double v = value.get<double>();
    if (std::isfinite(v) && v >= 1 && v < 9e15 && std::floor(v) == v) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::int64_t> idMember(const json& object, std::string_view name) {
  auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  return idOf(*found);
}

std::optional<std::int64_t> idParam(const Request& request, std::string_view name) {
  auto text = queryParam(request, name);
  if (!text || text->empty() || text->size() > 15) return std::nullopt;
  std::int64_t v = 0;
  for (char ch : *text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  if (v <= 0) return std::nullopt;
  return v;
}

std::string isoSaoPaulo(std::int64_t epochSeconds) {
  std::time_t local = static_cast<std::time_t>(epochSeconds - 3 * 3600);
  std::tm parts{};
  gmtime_r(&local, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S-03:00", &parts);
  return text;
}

std::size_t utf8Length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char ch : text)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

bool unitAllowed(Connection& db, const User& user, std::int64_t unitId, SqlStatus& status) {
  bool active = false;
  status = run(db, "SELECT ativo FROM unidades WHERE id = ?", {unitId},
               [&](const Row& r) { active = r.integer(0) != 0; });
  if (!status.ok() || !active) return false;
  if (isAdmin(user) || user.todasUnidades) return true;
  return user.unidadeId && *user.unidadeId == unitId;
}

}  // namespace lumora::cloud
