// Code 128 barcodes, as the DANFE prints the access key: subset C (pairs of digits) for an
// even run of digits, subset B otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::fiscal {

// The symbol values, start code first, then the check symbol and the stop code.
std::vector<int> simbolosCode128(std::string_view text);
// The widths of bars and spaces in modules, alternating and starting with a bar, quiet zones
// excluded.
std::vector<int> barrasCode128(std::string_view text);

}  // namespace lumora::fiscal
