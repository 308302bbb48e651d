#include "telemetry/analysis/summary/laps_summary.h"

#include <cmath>
#include <string>

#include "telemetry/analysis/coaching/evidence.h"
#include "telemetry/analysis/coaching/optimal.h"
#include "telemetry/analysis/focus/session_metrics.h"
#include "telemetry/analysis/segments/comparison.h"
#include "telemetry/math/sample_math.h"

namespace telemetry {

namespace {

// The turn's number as the focus metrics read it back from the segment id.
std::string turn_text(double turn_ref) {
  if (turn_ref == std::floor(turn_ref) && std::fabs(turn_ref) < 1e15)
    return std::to_string(static_cast<long long>(turn_ref));
  return std::to_string(turn_ref);
}

// One turn of the segment comparison per window of the reference lap, with
// the window's label so that every lap's own window of that turn is used.
std::vector<SegmentDefinition> turn_definitions(const std::vector<TrackTurnWindow>& windows) {
  std::vector<SegmentDefinition> out;
  for (const TrackTurnWindow& w : windows) {
    if (!std::isfinite(w.turn_ref) || !std::isfinite(w.start_frac) || !std::isfinite(w.end_frac))
      continue;
    SegmentDefinition def;
    def.id = "turn-" + turn_text(w.turn_ref);
    def.label = w.label;
    def.name = w.name;
    def.start_frac = wrap_unit(w.start_frac);
    def.end_frac = wrap_unit(w.end_frac);
    const double span = wrap_unit(def.end_frac - def.start_frac);
    def.apex_frac = wrap_unit(def.start_frac + span * 0.5);
    if (w.official_apex_frac && std::isfinite(*w.official_apex_frac) &&
        wrap_unit(*w.official_apex_frac - def.start_frac) <= span)
      def.apex_frac = wrap_unit(*w.official_apex_frac);
    if (w.turn_ref >= 0.0 && w.turn_ref == std::floor(w.turn_ref) && w.turn_ref < 4294967296.0)
      def.turn_number = static_cast<std::uint32_t>(w.turn_ref);
    out.push_back(std::move(def));
  }
  return out;
}

std::optional<SegmentComparisonResult> turn_segments(std::span<const LapTelemetryData> laps,
                                                     const LapTelemetryData& reference) {
  SegmentComparisonRequest q;
  q.definitions = turn_definitions(reference.turn_windows);
  if (q.definitions.empty()) return std::nullopt;
  q.request_valid = true;
  q.reference_lap_id = std::to_string(reference.lap_number);
  for (const LapTelemetryData& lap : laps) {
    SegmentLapInput in;
    in.telemetry = lap;
    in.lap_id = std::to_string(lap.lap_number);
    in.lap_number = lap.lap_number;
    in.is_valid = in.is_complete = in.alignment_compatible = true;
    q.laps.push_back(std::move(in));
  }
  auto result = compare_segments(q);
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

std::expected<LapsSummaryRequest, std::string> session_summary_request_of_laps(
    std::span<const LapTelemetryData> laps, std::size_t reference_index) {
  if (reference_index >= laps.size())
    return std::unexpected("The reference index " + std::to_string(reference_index) +
                           " names no lap of " + std::to_string(laps.size()));
  const LapTelemetryData& reference = laps[reference_index];
  LapsSummaryRequest out;
  SessionSummaryRequest& q = out.request;
  q.layout_scope = LayoutScope::Layout;
  q.entries = lap_coaching_with_evidence(reference, laps);
  FocusSessionRequest metrics;
  metrics.version = 1;
  metrics.segments = turn_segments(laps, reference);
  for (const LapTelemetryData& lap : laps) {
    FocusLapTime t;
    t.lap_number = lap.lap_number;
    t.lap_time_ms = static_cast<double>(lap.lap_time_ms);
    t.is_valid = true;
    t.timing_source = lap.timing_source;
    t.timing_resolution_ms = lap.timing_resolution_ms;
    metrics.lap_times.push_back(t);
  }
  q.metrics = focus_session_metrics(metrics);
  q.optimal = optimal_lap_reference(laps);
  if (reference.turn_windows.empty()) out.warnings.emplace_back(kOpportunitiesNeedTurnWindows);
  return out;
}

}  // namespace telemetry
