// A lap's points completed from its raw channels, from one request text: any
// input either fails with the request's message or gives a JSON array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/analysis/cockpit/cockpit_lap_channels_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto out = telemetry::cockpit_lap_channels_json(text);
  if (!out) {
    if (!out.error().starts_with("Invalid cockpit lap channels request: ")) std::abort();
    return 0;
  }
  if (out->empty() || out->front() != '[' || out->back() != ']') std::abort();
  return 0;
}
