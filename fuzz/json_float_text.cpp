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

#include "../telemetry-core/testing/float_text_reference.h"
#include "telemetry/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    double v;
    std::memcpy(&v, data + at, 8);
    const std::string text = telemetry::json::to_json_text(v);
    if (text != telemetry::testing::reference_float_text(v)) std::abort();
    if (!std::isfinite(v)) continue;
    auto back = telemetry::json::from_json_text<double>(text);
    if (!back || std::memcmp(&*back, &v, 8) != 0) std::abort();
  }
  return 0;
}
