/*
 * Writes a double in plain decimal for messages: it takes the shortest scientific form, then
 * places the decimal point by the exponent.
 */
#include "telemetry/analysis/focus/focus_enums_json.h"

#include <charconv>
#include <cmath>

namespace telemetry::json {

std::string display_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0) return std::signbit(value) ? "-0" : "0";
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string out;
  const char* s = sci;
  if (*s == '-') {
    out.push_back('-');
    ++s;
  }
  std::string digits;
  while (s < r.ptr && *s != 'e') {
    if (*s != '.') digits.push_back(*s);
    ++s;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp = 0;
  // from_chars accepts no leading plus, so the one in e+16 is skipped.
  if (s < r.ptr) std::from_chars(s + 1 + (s[1] == '+'), r.ptr, exp);
  const int n = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0.";
    // For 1.5e-07 the exponent -7 gives six zeros, hence 0.00000015.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= n) {
    out += digits;
    // 2e16 has one digit and exponent 16, so 16 zeros follow.
    out.append(static_cast<std::size_t>(exp + 1 - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exp + 1));
  }
  return out;
}

}  // namespace telemetry::json
