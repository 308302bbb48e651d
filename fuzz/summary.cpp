// The session entry points from one input: the first byte picks the session
// summary, the cockpit lap channels or the saved-session cockpit laps, the
// rest is the request text. Any input either fails with the entry's message
// or gives a JSON text of the entry's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto out = telemetry::session_summary_json(text);
      if (out && (out->empty() || out->front() != '{' || out->back() != '}')) std::abort();
      break;
    }
    case 1: {
      const auto out = telemetry::cockpit_lap_channels_json(text);
      if (!out && !out.error().starts_with("Invalid cockpit lap channels request: ")) std::abort();
      if (out && (out->empty() || out->front() != '[' || out->back() != ']')) std::abort();
      break;
    }
    default: {
      const auto out = telemetry::saved_session_cockpit_laps_json(text);
      if (!out && !out.error().starts_with("Invalid saved session: ")) std::abort();
      if (out && !out->starts_with("{\"unloaded\":[")) std::abort();
      break;
    }
  }
  return 0;
}
