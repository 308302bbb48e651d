// Focus session metrics: for one session, how each focus metric spread over
// the laps, at every turn (the driver's reference points, minimum and exit
// speed, brake release, braking while turning, time through the turn) and for
// the whole lap (lap time). It reshapes the session's reference consistency
// result and segment comparison, with the laps' times, into one
// MetricDistribution per metric: per-lap values, median, robust spread,
// resolution, target, input and a quality grade. Pure; nothing fails once the
// request has been read.
// The JSON schemas and codecs of these records: analysis/focus/session_metrics_json.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/analysis/focus/focus_records.h"
#include "telemetry/analysis/reference/reference_records.h"
#include "telemetry/analysis/segments/comparison_records.h"

namespace telemetry {

// At most this many turns are kept, reference turns first.
inline constexpr std::size_t kMaxFocusTurns = 64;

struct FocusSessionRequest {
  std::uint8_t version = 0;
  std::optional<ReferenceConsistencyResult> reference_consistency;
  std::optional<SegmentComparisonResult> segments;
  std::vector<FocusLapTime> lap_times;
  friend bool operator==(const FocusSessionRequest&, const FocusSessionRequest&) = default;
};

FocusSessionMetrics focus_session_metrics(const FocusSessionRequest& request);

// The result's JSON text, or the JSON reader's message unchanged.
std::expected<std::string, std::string> focus_session_metrics_json(std::string_view request);

// For brake_on, turn_in, brake_off, slowest_point and throttle_on only.
MetricDistribution reference_point_distribution(FocusMetric metric,
                                                const ReferenceConsistencyResult& result,
                                                const ReferenceTurn& turn);
MetricDistribution min_speed_distribution(const ReferenceConsistencyResult& result,
                                          const ReferenceTurn& turn);
// For exit_speed, release_rate, braking_while_turning and segment_time only.
MetricDistribution segment_metric_distribution(FocusMetric metric, const SegmentResult& segment);
MetricDistribution lap_time_distribution(std::span<const FocusLapTime> laps);
MetricDistribution unavailable_distribution(FocusMetric metric);

// The turn's distribution of `metric`, or null when the turn holds none.
const MetricDistribution* turn_metric(const FocusTurnMetrics& turn, FocusMetric metric);

}  // namespace telemetry
