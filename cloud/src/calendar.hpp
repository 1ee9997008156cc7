// Calendar days as the shop counts them. Dates are AAAA-MM-DD texts; arithmetic is done on day
// numbers (days since 1970-01-01, proleptic Gregorian), so month ends and leap years need no
// time-zone database and no C library time functions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::cloud {

constexpr bool leapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int daysInMonth(std::int64_t y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return days[m - 1] + (m == 2 && leapYear(y) ? 1 : 0);
}

// Day number of a civil date (H. Hinnant's days_from_civil).
constexpr std::int64_t dayNumber(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

constexpr CivilDate civilOf(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

inline bool digitsAt(std::string_view s, std::initializer_list<std::size_t> at) {
  for (std::size_t i : at)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

inline int numberAt(std::string_view s, std::size_t at, std::size_t len) {
  int n = 0;
  for (std::size_t i = at; i < at + len; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

// The date of an AAAA-MM-DD text that names a real day (years 1000 to 9999), or nothing.
inline std::optional<CivilDate> civilOfIso(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digitsAt(s, {0, 1, 2, 3, 5, 6, 8, 9})) return std::nullopt;
  CivilDate c{numberAt(s, 0, 4), numberAt(s, 5, 2), numberAt(s, 8, 2)};
  if (c.year < 1000 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysInMonth(c.year, c.month))
    return std::nullopt;
  return c;
}

inline bool isIsoDate(std::string_view s) { return civilOfIso(s).has_value(); }

// Day number of a valid AAAA-MM-DD text (check it first with isIsoDate).
inline std::int64_t dayNumberOf(std::string_view iso) {
  CivilDate c = *civilOfIso(iso);
  return dayNumber(c.year, c.month, c.day);
}

inline std::string isoOfCivil(const CivilDate& c) {
  char out[48];
  std::snprintf(out, sizeof out, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
  return out;
}

inline std::string isoOfDay(std::int64_t days) { return isoOfCivil(civilOf(days)); }

inline std::string addDays(std::string_view iso, std::int64_t n) { return isoOfDay(dayNumberOf(iso) + n); }

// DD/MM/AAAA of an AAAA-MM-DD text (empty for anything else).
inline std::string brazilianDate(std::string_view iso) {
  if (iso.size() < 10) return {};
  std::string out;
  out.append(iso.substr(8, 2)).append("/").append(iso.substr(5, 2)).append("/").append(iso.substr(0, 4));
  return out;
}

// The São Paulo calendar day of an instant. Brazil has kept São Paulo at UTC−3 all year since
// 2019, so the offset is fixed.
inline std::string saoPauloDay(std::int64_t epochSeconds) {
  std::int64_t local = epochSeconds - 3 * 3600;
  std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  return isoOfDay(days);
}

// Seconds since the epoch of an ISO instant: AAAA-MM-DDTHH:MM[:SS[.fração]] followed by Z or an
// offset ±HH:MM (or ±HHMM). A text without a zone names no instant and gives nothing.
inline std::optional<std::int64_t> parseIsoInstant(std::string_view s) {
  auto date = civilOfIso(s.substr(0, 10));
  if (!date || s.size() < 16 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
      !digitsAt(s, {11, 12, 14, 15}))
    return std::nullopt;
  int hour = numberAt(s, 11, 2), minute = numberAt(s, 14, 2), second = 0;
  std::size_t i = 16;
  if (i < s.size() && s[i] == ':') {
    if (!digitsAt(s, {i + 1, i + 2})) return std::nullopt;
    second = numberAt(s, i + 1, 2);
    i += 3;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      std::size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      if (i == start) return std::nullopt;
    }
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::int64_t offset = 0;
  std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && digitsAt(zone, {1, 2, 4, 5})) {
    offset = (numberAt(zone, 1, 2) * 60 + numberAt(zone, 4, 2)) * 60 * (zone[0] == '-' ? -1 : 1);
  } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && digitsAt(zone, {1, 2, 3, 4})) {
    offset = (numberAt(zone, 1, 2) * 60 + numberAt(zone, 3, 2)) * 60 * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return dayNumber(date->year, date->month, date->day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace lumora::cloud
