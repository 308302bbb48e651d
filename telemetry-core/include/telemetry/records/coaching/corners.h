// Braking zones with their trail braking, and the coaching output of a corner with its performance.
// Part of the coaching records (records/coaching.h); their JSON form is in
// records/coaching_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/records/coaching/points.h"

namespace telemetry {

// Holds the coaching results for a single corner as plain value records. CornerCoachingOutput is
// the root and owns its optional braking zone, trail braking, performance, geometry and turn-in by
// value, so copying a corner also copies its traces. An empty optional means there is no value,
// which is not the same as 0. Equality goes member by member and compares doubles exactly, so a
// NaN in a compared double makes a record unequal even to its own copy.
struct TrailBrakingOutput {
  bool is_trail_braking = false;
  std::optional<GeoPoint> trail_start_point;
  std::optional<GeoPoint> trail_end_point;
  double duration_sec = 0.0;
  double corner_brake_percentage = 0.0;
  std::optional<double> start_brake_pressure;
  friend bool operator==(const TrailBrakingOutput&, const TrailBrakingOutput&) = default;
};

// The start and end distances stand beside points that carry a distance of their own. Nothing here
// keeps the two in step, so code that moves a zone boundary has to update both.
struct BrakingZoneOutput {
  std::uint32_t zone_id = 0;
  double start_distance = 0.0;
  double end_distance = 0.0;
  GeoPoint brake_start_point;
  GeoPoint brake_end_point;
  std::optional<GeoPoint> brake_release_point;
  double entry_speed = 0.0;
  double min_speed = 0.0;
  std::optional<double> release_speed;
  bool has_pressure_data = false;
  std::optional<double> peak_brake_pressure;
  double peak_deceleration_g = 0.0;
  double avg_deceleration_g = 0.0;
  double duration_sec = 0.0;
  // An absent trace and a present but empty one are different states, and they compare unequal.
  std::optional<std::vector<BrakeTracePoint>> brake_trace;
  std::optional<std::vector<SteeringTracePoint>> steering_trace;
  std::optional<double> sample_interval_sec;
  friend bool operator==(const BrakingZoneOutput&, const BrakingZoneOutput&) = default;
};

// Units are mixed: the times are seconds as doubles, while the gap is whole milliseconds, so a gap
// of 0.25 s is held as 250.
struct CornerPerformance {
  double next_turn_ref = 0.0;
  double time_sec = 0.0;
  std::uint64_t sample_count = 0;
  std::int64_t max_gap_ms = 0;
  std::optional<double> approach_time_sec;
  std::optional<double> corner_time_sec;
  std::optional<double> exit_time_sec;
  friend bool operator==(const CornerPerformance&, const CornerPerformance&) = default;
};

// The coaching corner direction ("Left", "Right"); the racing line has its own.
enum class CornerDirection : std::uint8_t { Left, Right };
enum class CornerClassification : std::uint8_t { Hairpin, Slow, Medium, Fast };

struct CornerCoachingOutput {
  std::uint32_t corner_number = 0;
  // The defaults are the first enumerators, so a corner nobody filled in reads as a left hairpin;
  // there is no "unknown" value to test for.
  CornerDirection direction = CornerDirection::Left;
  CornerClassification classification = CornerClassification::Hairpin;
  double entry_speed = 0.0;
  double apex_speed = 0.0;
  double exit_speed = 0.0;
  std::optional<GeoPoint> turn_in_point;
  std::optional<GeoPoint> apex_point;
  std::optional<GeoPoint> track_out_point;
  double max_lateral_g = 0.0;
  double avg_lateral_g = 0.0;
  double corner_time_sec = 0.0;
  std::optional<double> turn_in_lead_time_sec;
  std::optional<double> time_to_full_throttle;
  std::optional<double> full_throttle_distance;
  double entry_distance = 0.0;
  double apex_distance = 0.0;
  double exit_distance = 0.0;
  std::optional<std::vector<GForceTracePoint>> lateral_g_trace;
  std::optional<BrakingZoneOutput> braking;
  std::optional<TrailBrakingOutput> trail_braking;
  std::optional<double> turn_ref;
  std::optional<std::string> turn_label;
  std::optional<std::string> turn_name;
  std::optional<double> exit_straight_length;
  // The two priorities are set independently, so one can be present without the other.
  std::optional<std::uint8_t> corner_priority;
  std::optional<std::uint8_t> corner_priority_effective;
  bool brake_inferred = false;
  bool throttle_inferred = false;
  std::optional<double> turn_in_steering_rate;
  bool turn_in_has_steering_data = false;
  std::optional<CornerGeometry> geometry;
  std::optional<CornerPerformance> performance;
  std::optional<TurnInAnalysis> turn_in;
  friend bool operator==(const CornerCoachingOutput&, const CornerCoachingOutput&) = default;
};

// The corner's display name: "Turn {n}" without a label, the label alone
// when the name is absent or equal to it, else "{label} ({name})".
std::string corner_display_name(const CornerCoachingOutput& corner);

}  // namespace telemetry
