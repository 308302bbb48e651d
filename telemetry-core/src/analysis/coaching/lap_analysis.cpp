// The lap-level coaching roads that start from raw laps: corner rows,
// stand-alone braking zones, lap figures and single-lap insights, and the
// comparisons and reference coaching built on them.
#include <algorithm>
#include <cmath>

#include "analysis/coaching/comparison_internal.h"
#include "analysis/coaching/corner_insights.h"
#include "analysis/curve_context/coaching_outputs.h"
#include "analysis/lap_delta/lap_delta_internal.h"
#include "telemetry/analysis/braking/braking.h"
#include "telemetry/analysis/coaching/comparison.h"
#include "telemetry/analysis/coaching/evidence.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "analysis/corners/corner_analysis_internal.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/math/sample_math.h"

namespace telemetry {

namespace {

// Deceleration runs: onset, release (g) and the shortest run (s).
constexpr double kRunOnsetG = -0.3;
constexpr double kRunReleaseG = -0.1;
constexpr double kRunMinDurationS = 0.3;
// A run ending closer than this to a corner's entry is that corner's braking.
constexpr double kCornerBrakingReachM = 100.0;

LapCorners lap_corner_rows(const LapTelemetryData& lap, bool resolve_event_positions,
                           LapRecords& records) {
  LapCorners out;
  out.corners = find_lap_corners(lap);
  const auto pending = corner_analyses_without_traces(lap, out.corners);
  out.rows.reserve(pending.size());
  for (const auto& p : pending) {
    if (auto row = corner_coaching_output(lap, p, resolve_event_positions, records))
      out.rows.push_back(std::move(*row));
  }
  fill_corner_priorities(out.rows, lap);
  return out;
}

}  // namespace

LapCorners analyze_lap_corners(const LapTelemetryData& lap, bool resolve_event_positions) {
  LapRecords records(lap);
  return lap_corner_rows(lap, resolve_event_positions, records);
}

LapCoachingOutput analyze_lap_coaching(const LapTelemetryData& lap) {
  LapCoachingOutput out;
  // The corner rows and the stand-alone zones share one lap's records.
  LapRecords records(lap);
  LapCorners corners = lap_corner_rows(lap, true, records);
  out.detected_corner_count = corners.corners.size();
  out.corners = std::move(corners.rows);

  const auto runs = find_decel_runs(lap, kRunOnsetG, kRunReleaseG, kRunMinDurationS);
  out.deceleration_run_count = runs.size();
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const auto& run = runs[k];
    const bool serves_corner =
        std::any_of(out.corners.begin(), out.corners.end(), [&](const CornerCoachingOutput& r) {
          return std::abs(run.end_distance - r.entry_distance) < kCornerBrakingReachM;
        });
    if (serves_corner) continue;
    if (auto zone = braking_zone_output(lap, run, static_cast<std::uint32_t>(k), records)) {
      out.braking_zones.push_back(std::move(*zone));
    }
  }

  for (const double v : lap.speed) {
    if (v > out.max_speed) out.max_speed = v;
  }
  if (!lap.speed.empty()) {
    double sum = 0.0;
    for (const double v : lap.speed) sum += v;
    out.avg_speed = sum / static_cast<double>(lap.speed.size());
  }
  for (const double g : lap.lat_g) {
    if (std::abs(g) > out.max_lateral_g) out.max_lateral_g = std::abs(g);
  }
  for (const double g : lap.lon_g) {
    if (g < 0.0 && -g > out.max_braking_g) out.max_braking_g = -g;
    if (g > 0.0 && g > out.max_acceleration_g) out.max_acceleration_g = g;
  }

  const LapSteeringFacts facts = lap_steering_facts(lap);
  for (const auto& row : out.corners) {
    if (auto i = steering_corrections_insight(lap, row, facts))
      out.insights.push_back(std::move(*i));
    if (auto i = trail_braking_class_insight(row)) out.insights.push_back(std::move(*i));
    if (auto i = turn_in_shape_insight(row)) out.insights.push_back(std::move(*i));
    if (auto i = steering_past_apex_insight(lap, row, facts)) out.insights.push_back(std::move(*i));
  }

  out.lap_number = lap.lap_number;
  out.lap_time_ms = lap.lap_time_ms;
  out.track_length = lap.track_length;
  out.sample_interval_sec = median_sample_interval_s(lap.t).value_or(0.0);
  return out;
}

std::vector<CornerPriorityEntry> lap_corner_priorities(const LapTelemetryData& lap) {
  std::vector<CornerPriorityEntry> out;
  for (const auto& row : analyze_lap_corners(lap, true).rows) {
    if (row.corner_priority_effective)
      out.push_back({row.turn_ref, row.corner_number, *row.corner_priority_effective});
  }
  return out;
}

LapComparisonOutput compare_laps(const LapTelemetryData& reference,
                                 const LapTelemetryData& compared) {
  const LapCoachingOutput r = analyze_lap_coaching(reference);
  const LapCoachingOutput c = analyze_lap_coaching(compared);
  return compare_lap_analyses(r, c, {});
}

LapComparisonOutput compare_lap_to_analysis(const LapCoachingOutput& reference,
                                            const LapTelemetryData& lap) {
  return compare_lap_analyses(reference, analyze_lap_coaching(lap), {});
}

std::vector<ReferenceComparisonEntry> lap_coaching_with_evidence(
    const LapTelemetryData& reference, std::span<const LapTelemetryData> laps) {
  std::vector<LapCoachingOutput> analyses;
  return lap_coaching_with_evidence(reference, laps, analyses);
}

std::vector<ReferenceComparisonEntry> lap_coaching_with_evidence(
    const LapTelemetryData& reference, std::span<const LapTelemetryData> laps,
    std::vector<LapCoachingOutput>& analyses) {
  const LapCoachingOutput r = analyze_lap_coaching(reference);
  analyses.clear();
  analyses.reserve(laps.size());
  // The reference is most often one of the laps itself: its analysis is
  // made once, not again (on one long lap it is a third of the work).
  for (const auto& lap : laps)
    analyses.push_back(&lap == &reference ? r : analyze_lap_coaching(lap));
  std::vector<std::vector<CornerComparisonDelta>> noise_lists;
  for (const auto& a : analyses) {
    if (a.lap_number != r.lap_number) noise_lists.push_back(corner_comparison_deltas(r, a));
  }
  const CornerNoiseTable noise = corner_noise_levels(noise_lists);
  std::vector<ReferenceComparisonEntry> out;
  out.reserve(laps.size());
  const DeltaReference delta_reference(reference);
  for (std::size_t i = 0; i < laps.size(); ++i) {
    ReferenceComparisonEntry e;
    e.lap_number = laps[i].lap_number;
    e.delta_trace = lap_delta_trace(delta_reference, laps[i], 10.0);
    e.comparison = compare_lap_analyses(r, analyses[i], noise);
    // A caller reads a lap's corner rows again, never its braking zones or
    // insights: they go here, so that a long session holds no more of each
    // lap than that.
    analyses[i].braking_zones = std::vector<BrakingZoneOutput>();
    analyses[i].insights = std::vector<CoachingInsight>();
    out.push_back(std::move(e));
  }
  evidence_texts(out);
  return out;
}

}  // namespace telemetry
