// One analysed lap set against a reference lap: corners and stand-alone
// braking zones paired around the lap, their differences (compared minus
// reference), and the comparison insights whose thresholds follow the
// corner's lap-to-lap scatter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// The lap-to-lap scatter of one corner's measurements; 0 when unknown.
struct CornerNoise {
  double apex_position_m = 0.0;
  double braking_point_m = 0.0;
  double apex_speed_mph = 0.0;
  double time_to_throttle_s = 0.0;
  double trail_braking_pct = 0.0;
  friend bool operator==(const CornerNoise&, const CornerNoise&) = default;
};

using CornerNoiseTable = std::map<std::uint32_t, CornerNoise>;

struct InsightContext {
  CornerNoiseTable corner_noise;
  std::int64_t reference_lap_time_ms = 0;
  std::int64_t comparison_lap_time_ms = 0;
  double sample_interval_s = 0.0;
  double lap_length_m = 0.0;
  bool phase_evidence = false;
};

// (reference row, compared row)
using CornerPair = std::pair<const CornerCoachingOutput*, const CornerCoachingOutput*>;

std::vector<CornerPair> pair_corners(std::span<const CornerCoachingOutput> reference,
                                     std::span<const CornerCoachingOutput> compared,
                                     double lap_length_m);
CornerComparisonDelta corner_comparison_delta(const CornerCoachingOutput& reference,
                                              const CornerCoachingOutput& compared,
                                              double lap_length_m);
// One delta per pair, in pair order.
std::vector<CornerComparisonDelta> corner_deltas(std::span<const CornerPair> pairs,
                                                 double lap_length_m);

LapComparisonOutput compare_lap_analyses(const LapCoachingOutput& reference,
                                         const LapCoachingOutput& compared,
                                         const CornerNoiseTable& noise);
LapComparisonOutput compare_laps(const LapTelemetryData& reference,
                                 const LapTelemetryData& compared);
LapComparisonOutput compare_lap_to_analysis(const LapCoachingOutput& reference,
                                            const LapTelemetryData& lap);

// The comparison insights of the first min(pairs, deltas) positions,
// ordered and focus-marked.
std::vector<CoachingInsight> coaching_insight_texts(std::span<const CornerPair> pairs,
                                                    std::span<const CornerComparisonDelta> deltas,
                                                    const InsightContext& context);
CornerNoiseTable corner_noise_levels(
    std::span<const std::vector<CornerComparisonDelta>> per_lap_deltas);

std::vector<CoachingInsight> turn_in_pace_insights(std::span<const CornerPair> pairs,
                                                   std::span<const CornerComparisonDelta> deltas,
                                                   std::int64_t reference_lap_time_ms,
                                                   std::int64_t comparison_lap_time_ms);
std::optional<CoachingInsight> turn_in_rate_insight(const CornerCoachingOutput& reference,
                                                    const CornerCoachingOutput& compared,
                                                    const CornerComparisonDelta& delta);
std::optional<CoachingInsight> turn_in_shift_insight(const CornerCoachingOutput& reference,
                                                     const CornerCoachingOutput& compared,
                                                     const CornerComparisonDelta& delta);

// A corner measurement kept per compared lap, keyed by turn.
struct KeyedCornerMetrics {
  std::int32_t turn_key = 0;
  std::optional<double> apex_position_m;
  std::optional<double> braking_point_m;
  std::optional<double> apex_speed_mph;
  std::optional<double> time_to_throttle_s;
  std::optional<double> trail_braking_pct;
};

enum class CornerMetricField : std::uint8_t {
  ApexPosition,
  BrakingPoint,
  ApexSpeed,
  TimeToThrottle,
  TrailBraking
};

// The robust median of one metric over the records of one turn (two lists
// read as one); 0 unless more than two finite values exist.
double robust_turn_centre(std::span<const KeyedCornerMetrics> first,
                          std::span<const KeyedCornerMetrics> second, std::int32_t turn_key,
                          CornerMetricField field);

}  // namespace telemetry
