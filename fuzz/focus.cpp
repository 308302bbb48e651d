// The four focus entry points on one input: the first byte chooses the entry
// (session metrics, specification, before/after verdict, coaching focus),
// the rest is the request text. Any input either fails with a message or
// gives a result whose JSON text reads back as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/coaching_focus.h"
#include "telemetry/lap_comparison.h"
#include "telemetry/json/json.h"

namespace {

void check_text(const std::expected<std::string, std::string>& r) {
  if (!r) {
    if (r.error().empty()) std::abort();
    return;
  }
  if (!telemetry::json::parse(*r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telemetry;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      check_text(focus_session_metrics_json(text));
      break;
    case 1:
      check_text(focus_spec_json(text));
      break;
    case 2:
      check_text(compare_focus_json(text));
      break;
    default: {
      auto r = coaching_focus_from_json(text);
      if (!r && r.error().empty()) std::abort();
      break;
    }
  }
  return 0;
}
