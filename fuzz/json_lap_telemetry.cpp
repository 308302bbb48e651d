// The text reader on LapTelemetryData: any input either fails with a message
// or reads a record that writes back to a text reading to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/json/json.h"
#include "telemetry/records/lap_telemetry_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lap = telemetry::json::from_json_text<telemetry::LapTelemetryData>(text);
  if (!lap) {
    if (lap.error().message.empty()) std::abort();
    return 0;
  }
  const std::string written = telemetry::json::to_json_text(*lap);
  auto again = telemetry::json::from_json_text<telemetry::LapTelemetryData>(written);
  if (!again) std::abort();
  // NaN never comes out of JSON text, so equality is exact.
  if (!(*again == *lap)) std::abort();
  return 0;
}
