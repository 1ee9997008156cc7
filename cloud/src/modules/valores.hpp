// Writing the values the selling areas share: money in whole cents, quantities in thousandths,
// the shop's local time. Reading them is the request kit's (request.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "request.hpp"

namespace lumora::cloud {

json reais(std::int64_t cents);
json quantity(std::int64_t thousandths);
// JSON text written directly, for lists of thousands of rows where building a json value per
// row costs more than the query. Texts are escaped, invalid UTF-8 replaced by U+FFFD.
void appendJsonText(std::string& out, std::string_view text);
void appendReais(std::string& out, std::int64_t cents);
void appendQuantity(std::string& out, std::int64_t thousandths);
// numerator / denominator rounded half up (both non-negative).
std::int64_t roundedDivision(std::int64_t numerator, std::int64_t denominator);

// The shop's wall-clock time as an ISO text with its offset. Brazil has kept São Paulo at
// UTC−3 all year since 2019, so no time-zone database is needed.
std::string isoSaoPaulo(std::int64_t epochSeconds);

}  // namespace lumora::cloud
