// Turn detection from one lap as JSON text: any input either fails with a
// message or gives turn definitions whose fractions lie on the lap.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/analysis/segments/detection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto defs = telemetry::detect_segments_from_json(text);
  if (!defs) {
    if (defs.error().empty()) std::abort();
    return 0;
  }
  for (const auto& d : *defs) {
    for (double f : {d.start_frac, d.apex_frac, d.end_frac}) {
      if (!(f >= 0.0 && f < 1.0)) std::abort();
    }
  }
  return 0;
}
