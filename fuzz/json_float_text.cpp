// The writer's float text: every 8-byte pattern read as a float is written as
// std::to_chars' shortest round-trip digits laid out by the notation rules
// (plain for decimal exponents -5..15, else "de[+-]x"), reads back to the
// same value, and NaN and infinities are written null.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/json.h"

namespace {

std::string reference(double v) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    double v;
    std::memcpy(&v, data + at, 8);
    const std::string text = telemetry::json::to_json_text(v);
    if (text != reference(v)) std::abort();
    if (!std::isfinite(v)) continue;
    auto back = telemetry::json::from_json_text<double>(text);
    if (!back || std::memcmp(&*back, &v, 8) != 0) std::abort();
  }
  return 0;
}
