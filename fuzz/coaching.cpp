// Lap coaching on laps read from JSON text (a list of laps; the first is the
// reference): any input either fails to read with a message, or every lap
// gets one coaching entry and one optimal-lap comparison, with insight
// confidences between 0 and 1 and at most one focus insight per list.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "telemetry/coaching_focus.h"
#include "telemetry/lap_comparison.h"
#include "telemetry/json/json.h"
#include "telemetry/records/lap_telemetry_json.h"

namespace {

void check(const std::vector<telemetry::CoachingInsight>& insights) {
  int focus = 0;
  for (const auto& i : insights) {
    if (!(i.confidence >= 0.0 && i.confidence <= 1.0)) std::abort();
    focus += i.is_focus ? 1 : 0;
  }
  if (focus > 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto laps = telemetry::json::from_json_text<std::vector<telemetry::LapTelemetryData>>(text);
  if (!laps) {
    if (laps.error().message.empty()) std::abort();
    return 0;
  }
  if (laps->empty()) return 0;
  const std::span<const telemetry::LapTelemetryData> all(*laps);
  const auto entries = telemetry::lap_coaching_with_evidence(all.front(), all.subspan(1));
  if (entries.size() + 1 != all.size()) std::abort();
  for (const auto& e : entries) check(e.comparison.insights);
  const auto [reference, comparisons] = telemetry::compare_laps_with_optimal(all);
  if (comparisons.size() != all.size()) std::abort();
  for (const auto& c : comparisons) check(c.insights);
  return 0;
}
