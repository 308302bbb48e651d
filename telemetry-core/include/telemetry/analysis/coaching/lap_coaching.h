// One lap turned into its coaching record: the corner rows with their
// priorities (a corner opening onto a long straight first), the braking
// zones that serve no corner, whole-lap figures and the advice the lap
// supports on its own. Pure functions; missing data gives empty results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/analysis/corners/corner.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct LapCoachingOutput {
  std::uint16_t lap_number = 0;
  std::int64_t lap_time_ms = 0;
  double track_length = 0.0;                  // as stored on the lap
  std::optional<double> sample_interval_sec;  // always present; 0 without a positive step
  std::vector<CornerCoachingOutput> corners;
  std::vector<BrakingZoneOutput> braking_zones;
  std::vector<CoachingInsight> insights;
  double max_speed = 0.0;
  double avg_speed = 0.0;
  double max_lateral_g = 0.0;
  double max_braking_g = 0.0;
  double max_acceleration_g = 0.0;
  std::uint64_t deceleration_run_count = 0;
  std::uint64_t detected_corner_count = 0;
  friend bool operator==(const LapCoachingOutput&, const LapCoachingOutput&) = default;
};

struct CornerPriorityEntry {
  std::optional<double> turn_ref;
  std::uint32_t corner_number = 0;
  std::uint8_t priority = 3;
  friend bool operator==(const CornerPriorityEntry&, const CornerPriorityEntry&) = default;
};

// A straight at least this long makes a corner beside it a priority.
inline constexpr double kLongStraightM = 250.0;

struct CornerSpan {
  double start = 0.0;
  double end = 0.0;
};

struct CornerPriority {
  double exit_straight = 0.0;
  std::uint8_t priority = 3;
  friend bool operator==(const CornerPriority&, const CornerPriority&) = default;
};

// One element per span, in span order: 1 opens onto a straight of at least
// 250 m, 2 ends one, 3 otherwise; empty without spans or a positive length.
std::vector<CornerPriority> corner_priorities(std::span<const CornerSpan> spans,
                                              double lap_length_m);

struct LapCorners {
  std::vector<Corner> corners;             // as found, before rows were built
  std::vector<CornerCoachingOutput> rows;  // with priorities filled
};

LapCorners analyze_lap_corners(const LapTelemetryData& lap, bool resolve_event_positions);
LapCoachingOutput analyze_lap_coaching(const LapTelemetryData& lap);
std::vector<CornerPriorityEntry> lap_corner_priorities(const LapTelemetryData& lap);
std::optional<GeoPoint> lap_point_at(const LapTelemetryData& lap, std::size_t index);
std::string turn_display_label(const CornerCoachingOutput& row);

// Fills exit_straight_length, corner_priority and corner_priority_effective
// of the lap's rows (geometric priorities, then the turn windows' overrides).
void fill_corner_priorities(std::span<CornerCoachingOutput> rows, const LapTelemetryData& lap);

}  // namespace telemetry
