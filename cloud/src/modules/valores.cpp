/*
 * Turns integer money and quantity values into JSON numbers or appended text, escapes strings into
 * JSON by hand, rounds integer division and formats an epoch time as São Paulo wall-clock text.
 * The append functions only write into a buffer the caller owns and add no separators, so the
 * caller assembles the surrounding JSON.
 */
#include "modules/valores.hpp"

#include <ctime>

namespace lumora::cloud {

json reais(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

json quantity(std::int64_t thousandths) {
  // Whole quantities stay JSON integers: 3000 gives 3, while 2500 gives 2.5.
  if (thousandths % 1000 == 0) return thousandths / 1000;
  return static_cast<double>(thousandths) / 1000.0;
}

void appendJsonText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Runs of plain ASCII, most of any text, are copied at once.
    std::size_t plain = i;
    while (plain < text.size()) {
      unsigned char p = static_cast<unsigned char>(text[plain]);
      if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(text.substr(i, plain - i));
      i = plain;
      continue;
    }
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
    // 0xC0 and 0xC1 can only start overlong forms, and leads from 0xF5 up lie past U+10FFFF; a
    // sequence cut off by the end of the text also fails.
    bool ok = len && c != 0xC0 && c != 0xC1 && c < 0xF5 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);  // overlong, surrogates
    }
    if (ok && len == 4) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      // A 0xF0 lead followed by less than 0x90 is overlong, and a 0xF4 lead followed by 0x90 or
      // more passes U+10FFFF.
      ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only the bad lead byte is skipped; any continuation bytes after it have no valid length,
      // so each gets its own U+FFFD on later passes.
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
  // The remainder is zero-padded to the scale's digits before trailing zeros are trimmed: 5 cents
  // gives 0.05, and 150 cents gives 1.5.
  out.append(static_cast<std::size_t>(digits) - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += frac;
}

}  // namespace

void appendReais(std::string& out, std::int64_t cents) { appendScaled(out, cents, 100, 2); }

void appendQuantity(std::string& out, std::int64_t thousandths) { appendScaled(out, thousandths, 1000, 3); }

std::int64_t roundedDivision(std::int64_t numerator, std::int64_t denominator) {
  // Adding half the denominator rounds the half up: 7 / 2 gives 4, and 5 / 3 gives 2.
  return (numerator + denominator / 2) / denominator;
}

std::string isoSaoPaulo(std::int64_t epochSeconds) {
  // Shifting the instant back three hours and reading it as UTC yields the local fields, which
  // strftime then labels with the fixed -03:00.
  std::time_t local = static_cast<std::time_t>(epochSeconds - 3 * 3600);
  std::tm parts{};
  gmtime_r(&local, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S-03:00", &parts);
  return text;
}

}  // namespace lumora::cloud
