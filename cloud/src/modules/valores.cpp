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

void appendJsonText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A well-formed multi-byte sequence is copied; anything else becomes U+FFFD.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len && c != 0xC0 && c != 0xC1 && c < 0xF5 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);  // overlong, surrogates
    }
    if (ok && len == 4) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

namespace {

void appendScaled(std::string& out, std::int64_t value, std::int64_t scale, int digits) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  out += std::to_string(value / scale);
  std::int64_t rest = value % scale;
  if (!rest) return;
  std::string frac = std::to_string(rest);
  out += '.';
  out.append(static_cast<std::size_t>(digits) - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += frac;
}

}  // namespace

void appendReais(std::string& out, std::int64_t cents) { appendScaled(out, cents, 100, 2); }

void appendQuantity(std::string& out, std::int64_t thousandths) { appendScaled(out, thousandths, 1000, 3); }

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
  return mayUseUnit(user, unitId);
}

}  // namespace lumora::cloud
