// A plain reference for the JSON writer's float text: std::to_chars' shortest
// scientific digits laid out by the system's notation rules (plain for
// decimal exponents -5..15, else "de[+-]x"; whole numbers end in ".0"; NaN
// and infinities are null). Slow on purpose: it shares no code with the
// writer it checks.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace telemetry::testing {

inline std::string reference_float_text(double v) {
  if (!std::isfinite(v)) return "null";
  std::string out = std::signbit(v) ? "-" : "";
  v = std::fabs(v);
  if (v == 0.0) return out + "0.0";
  char buf[64];
  const std::string sci(buf,
                        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr);
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int g = std::atoi(sci.c_str() + e + 1);
  const int n = static_cast<int>(digits.size());
  if (g < -5 || g > 15) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    return out + "e" + (g < 0 ? "-" : "+") + std::to_string(g < 0 ? -g : g);
  }
  if (g < 0) return out + "0." + std::string(static_cast<std::size_t>(-g - 1), '0') + digits;
  if (g < n - 1) {
    return out + digits.substr(0, static_cast<std::size_t>(g + 1)) + "." +
           digits.substr(static_cast<std::size_t>(g + 1));
  }
  return out + digits + std::string(static_cast<std::size_t>(g - n + 1), '0') + ".0";
}

}  // namespace telemetry::testing
