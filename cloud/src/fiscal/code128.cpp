/*
 * Turns text into Code 128 symbol values and then into bar and space widths. simbolosCode128 uses
 * subset C when the text is a non-empty, even-length run of digits and subset B otherwise. It then
 * appends the weighted mod-103 check symbol and the stop code. barrasCode128 looks each value up
 * in kPatterns and spreads its digits into module widths.
 */
#include "fiscal/code128.hpp"

#include <array>

namespace lumora::fiscal {
namespace {

// Bar and space widths of each symbol value; 106 is the stop code (with its final bar).
constexpr std::array<std::string_view, 107> kPatterns{
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
constexpr int kStartB = 104, kStartC = 105, kStop = 106;

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::vector<int> simbolosCode128(std::string_view text) {
  std::vector<int> values;
  // Example: "1234" gives start C, 12, 34. An odd count of digits such as "123", or any non-digit,
  // falls to subset B.
  if (!text.empty() && text.size() % 2 == 0 && allDigits(text)) {
    values.push_back(kStartC);
    for (std::size_t i = 0; i < text.size(); i += 2)
      values.push_back((text[i] - '0') * 10 + (text[i + 1] - '0'));
  } else {
    values.push_back(kStartB);
    for (char c : text) {
      unsigned char u = static_cast<unsigned char>(c);
      // A subset B value is the byte's code minus 32, and bytes outside 32–127 are encoded as '?'.
      values.push_back(u >= 32 && u < 128 ? u - 32 : '?' - 32);
    }
  }
  // The check value is the start value plus each later value times its position. For "1234" that
  // is 105 + 1·12 + 2·34 = 185, and 185 % 103 = 82.
  long sum = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<long>(i) * values[i];
  values.push_back(static_cast<int>(sum % 103));
  values.push_back(kStop);
  return values;
}

std::vector<int> barrasCode128(std::string_view text) {
  std::vector<int> widths;
  for (int v : simbolosCode128(text))
    for (char w : kPatterns[static_cast<std::size_t>(v)]) widths.push_back(w - '0');
  return widths;
}

}  // namespace lumora::fiscal
