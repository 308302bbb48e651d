// How each corner of a lap was driven: the braking zone that serves it, the
// turn-in, trail braking into the corner and the exit to full throttle, with
// the event positions that place those marks between samples; plus the two
// summaries over a plain list of points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "telemetry/analysis/braking/braking.h"
#include "telemetry/analysis/corners/corner.h"
#include "telemetry/analysis/corners/lateral_g.h"
#include "telemetry/analysis/corners/turn_in.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct ThrottleTracePoint {
  double distance = 0.0;
  double throttle = 0.0;
  // Equality compares the doubles exactly, so a trace point holding NaN is unequal even to itself.
  friend bool operator==(const ThrottleTracePoint&, const ThrottleTracePoint&) = default;
};

struct TrailBrakingAnalysis {
  bool trail_braking_by_pressure = false;
  double start_brake_pressure = 0.0;
  std::vector<BrakeTracePoint> brake_trace;
  double trail_start_distance = 0.0;
  double trail_end_distance = 0.0;
  double duration_sec = 0.0;
  double corner_brake_percentage = 0.0;
  bool is_trail_braking = false;
  friend bool operator==(const TrailBrakingAnalysis&, const TrailBrakingAnalysis&) = default;
};

// Carries the positions between samples beside the plain figures. A default EventPosition already
// means sample 0, so a missing result has to be an empty optional around the whole struct.
struct TrailBrakingResult {
  TrailBrakingAnalysis analysis;
  EventPosition turn_in_position;
  EventPosition end_position;
  double window_end_distance = 0.0;
};

struct CornerExitAnalysis {
  std::vector<ThrottleTracePoint> throttle_trace;
  double apex_distance = 0.0;
  double full_throttle_lap_distance = 0.0;
  double time_to_full_throttle = 0.0;
  double distance_to_full_throttle = 0.0;
  double start_speed = 0.0;
  double full_throttle_speed = 0.0;
  double start_throttle = 0.0;
  double max_throttle = 0.0;
  std::size_t start_index = 0;
  // A whole sample index, so it cannot hold a crossing between two samples; CornerExitResult
  // carries that position separately.
  std::size_t full_throttle_index = 0;
  bool has_throttle_data = false;
  friend bool operator==(const CornerExitAnalysis&, const CornerExitAnalysis&) = default;
};

struct CornerExitResult {
  CornerExitAnalysis analysis;
  // With stamps 1000 and 1040 ms at its two samples and fraction 0.25, this position reads as 1010
  // ms.
  EventPosition full_throttle_position;
};

struct CornerAnalysis {
  // For a corner across the line the entry distance exceeds the exit distance, so its length needs
  // the lap length: entry 3950 m and exit 40 m on a 4000 m lap give 40 − 3950 + 4000 = 90 m.
  Corner corner;
  std::optional<BrakingZone> braking_zone;
  std::optional<TrailBrakingAnalysis> trail_braking;
  std::optional<CornerExitAnalysis> exit;
  std::optional<TurnInAnalysis> turn_in;
  // Number and direction also exist inside `corner`, and nothing in the type ties the copies
  // together; change both or they disagree.
  std::uint32_t corner_number = 0;
  CornerDirection direction = CornerDirection::Left;
};

// The positions here are sample indices with a fraction, so they only make sense together with the
// lap they were found on.
struct PendingCornerAnalysis {
  CornerAnalysis analysis;
  std::optional<BrakingPointAnalysis> braking_point;
  std::optional<EventPosition> turn_in_position;
  // The pair has no member names, so the code that fills it and the code that reads it must agree
  // on the order.
  std::optional<std::pair<EventPosition, EventPosition>> trail_positions;
  std::optional<double> trail_window_end_distance;
  std::optional<EventPosition> full_throttle_position;
};

struct PointLapSummary {
  double max_speed = 0.0;
  double avg_speed = 0.0;
  double max_lateral_g = 0.0;
  double max_braking_g = 0.0;
  double max_acceleration_g = 0.0;
  std::uint64_t braking_zone_count = 0;
  std::uint64_t corner_count = 0;
  friend bool operator==(const PointLapSummary&, const PointLapSummary&) = default;
};

struct PointCorner {
  std::optional<double> apex_lead_value_a;
  std::optional<double> apex_lead_value_b;
  double apex_distance = 0.0;
  double entry_speed = 0.0;
  double apex_speed = 0.0;
  double exit_speed = 0.0;
  double max_lateral_g = 0.0;
  std::uint32_t corner_number = 0;
  friend bool operator==(const PointCorner&, const PointCorner&) = default;
};

// Without a zone it looks for one 200 m back.
std::optional<TrailBrakingResult> analyze_trail_braking(const LapTelemetryData& lap,
                                                        const Corner& corner,
                                                        const std::optional<BrakingZone>& zone);
std::optional<CornerExitResult> analyze_corner_exit(const LapTelemetryData& lap,
                                                    const Corner& corner, double exit_length_m);
// The hold is a time, not a sample count: 200 ms spans 5 steps at 25 Hz but 20 at 100 Hz. Indices
// across the line run like 998, 999, 0, 1, where the stamps drop back.
std::optional<EventPosition> first_sustained_at_or_above(const LapTelemetryData& lap,
                                                         std::span<const double> values,
                                                         double level, double duration_ms,
                                                         std::span<const std::size_t> indices,
                                                         bool wrap);
// Leaves `exit` untouched and returns a changed copy, so the caller must keep the returned value.
CornerExitAnalysis resolve_exit_event(const CornerExitAnalysis& exit, const EventPosition& position,
                                      const LapTelemetryData& lap);

// An absent corner list is a different input from an empty one.
std::vector<PendingCornerAnalysis> corner_analyses_for_lap(
    const LapTelemetryData& lap, const std::optional<std::vector<Corner>>& corners);

PointLapSummary analyze_points_lap(std::span<const TelemetrySample> points);
// The results hold values and no indices into `points`, so they may outlive the span.
std::vector<PointCorner> corners_from_points(std::span<const TelemetrySample> points);

}  // namespace telemetry
