// GPS quality and line quality from lap JSON: the input is a JSON array of
// laps (object or positional form each). Every lap is measured on its own,
// then the laps together, with a baseline lap when the input names one.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/json/json.h"
#include "telemetry/records/lap_telemetry_json.h"
#include "telemetry/track/gps_quality.h"

namespace {

using namespace telemetry;

void require(bool ok) {
  if (!ok) std::abort();
}

bool non_negative(double x) { return std::isfinite(x) && x >= 0.0; }

void check_summary(const FixQualitySummary& q) {
  require(q.point_count >= 20);
  require(non_negative(q.effective_fix_rate_hz) && non_negative(q.gap_p95_ms));
  if (q.jitter_m) require(non_negative(*q.jitter_m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto laps = json::from_json_text<std::vector<LapTelemetryData>>(text);
  if (!laps || laps->size() > 16) return 0;

  std::vector<LineQualityLap> entries;
  for (std::size_t i = 0; i < laps->size(); ++i) {
    const LapTelemetryData& lap = (*laps)[i];
    if (const auto q = measure_fix_quality(lap)) check_summary(*q);
    // A lap numbered 0 stays out of the session's figures.
    entries.push_back({std::to_string(i), &lap, lap.lap_number != 0});
  }
  // The baseline: the lap at the position the first lap's number names
  // (counting from 1), when there is such a position.
  std::optional<std::string> baseline;
  if (!laps->empty() && (*laps)[0].lap_number > 0)
    baseline = std::to_string((*laps)[0].lap_number - 1);
  const auto analysis =
      line_quality(entries, baseline ? std::optional<std::string_view>(*baseline) : std::nullopt);
  if (!analysis) return 0;
  const LineQuality& q = analysis->quality;
  require(analysis->lap_fixes.size() == entries.size() &&
          analysis->lap_shifts.size() == entries.size());
  require(non_negative(q.effective_fix_rate_hz) && non_negative(q.gap_p95_ms));
  require(q.gps_class == gps_class_for_rate(q.effective_fix_rate_hz));
  if (q.jitter_m) require(non_negative(*q.jitter_m));
  if (q.drift_m) require(non_negative(*q.drift_m));
  require(!q.reasons.empty() && !q.absolute_available);
  if (q.relative_available) require(q.drift_m.has_value() && q.jitter_m.has_value());
  if (q.baseline_lap_id) require(baseline && *q.baseline_lap_id == *baseline);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].included) require(!analysis->lap_fixes[i]);
    if (analysis->lap_fixes[i])
      require(non_negative(analysis->lap_fixes[i]->effective_fix_rate_hz));
  }
  return 0;
}
