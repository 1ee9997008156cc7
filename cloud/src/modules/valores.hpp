// Reading and writing the values the selling areas share: money in whole cents, quantities in
// thousandths, ids, the shop's local time and the units a user may work in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "router.hpp"

namespace lumora::cloud {

// Money travels as reais and is kept as whole cents. A value with more than two decimals is
// refused rather than rounded, so what the cashier saw is what is recorded.
std::optional<std::int64_t> centsOf(const json& value);
// Quantities have at most three decimals and are kept as thousandths.
std::optional<std::int64_t> thousandthsOf(const json& value);
json reais(std::int64_t cents);
json quantity(std::int64_t thousandths);
// JSON text written directly, for lists of thousands of rows where building a json value per
// row costs more than the query. Texts are escaped, invalid UTF-8 replaced by U+FFFD.
void appendJsonText(std::string& out, std::string_view text);
void appendReais(std::string& out, std::int64_t cents);
void appendQuantity(std::string& out, std::int64_t thousandths);
// numerator / denominator rounded half up (both non-negative).
std::int64_t roundedDivision(std::int64_t numerator, std::int64_t denominator);

// A positive integer id, also when sent as 3.0; nothing for null, absent or anything else.
std::optional<std::int64_t> idOf(const json& value);
std::optional<std::int64_t> idMember(const json& object, std::string_view name);
// A query parameter that is a positive integer.
std::optional<std::int64_t> idParam(const Request& request, std::string_view name);

// The shop's wall-clock time as an ISO text with its offset. Brazil has kept São Paulo at
// UTC−3 all year since 2019, so no time-zone database is needed.
std::string isoSaoPaulo(std::int64_t epochSeconds);

// Characters (not bytes) of a UTF-8 text.
std::size_t utf8Length(std::string_view text);

// Whether the user may work in the unit: the administrator and users with access to every
// unit in any active unit, everyone else only in their own.
bool unitAllowed(Connection& db, const User& user, std::int64_t unitId, SqlStatus& status);

inline constexpr std::string_view kUnitRequired = "Informe a unidade.";
inline constexpr std::string_view kUnitForbidden = "Você não tem acesso a esta unidade.";

}  // namespace lumora::cloud
