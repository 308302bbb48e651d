// The records of lap coaching as they travel in JSON: points and traces on a
// lap, corner geometry and turn-in, braking zones, corner coaching outputs,
// coaching insights, braking-move classifications, lap comparisons and the
// optimal lap reference. Each is declared once below and read and written
// by the JSON engine (json/schema.h). Units: distances in metres along the
// lap, speeds in mph, accelerations in g, times in seconds unless a key ends
// in _ms. Deltas are the compared lap's value minus the reference lap's.
// The JSON schemas and codecs of these records: records/coaching_json.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telemetry {

// ---- Points and traces ----------------------------------------------------------

struct GeoPoint {
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t timestamp_ms = 0;
  double distance = 0.0;
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct BrakeTracePoint {
  double distance = 0.0;
  double pressure = 0.0;
  friend bool operator==(const BrakeTracePoint&, const BrakeTracePoint&) = default;
};

struct GForceTracePoint {
  double distance = 0.0;
  double lateral_g = 0.0;
  double longitudinal_g = 0.0;
  friend bool operator==(const GForceTracePoint&, const GForceTracePoint&) = default;
};

struct SteeringTracePoint {
  double distance = 0.0;
  double steering_angle = 0.0;
  double brake_pressure = 0.0;
  friend bool operator==(const SteeringTracePoint&, const SteeringTracePoint&) = default;
};

struct TurnInAnalysis {
  double turn_in_distance = 0.0;
  double turn_in_steering_angle = 0.0;
  double turn_in_speed = 0.0;
  double peak_steering_angle = 0.0;
  double peak_steering_distance = 0.0;
  double steering_rate = 0.0;
  bool has_steering_data = false;
  std::uint64_t turn_in_index = 0;
  friend bool operator==(const TurnInAnalysis&, const TurnInAnalysis&) = default;
};

enum class CurveShape : std::uint8_t { Tightening, Opening, Constant, Compound };

struct CurvePhase {
  CurveShape kind = CurveShape::Tightening;
  double start_distance = 0.0;
  double end_distance = 0.0;
  friend bool operator==(const CurvePhase&, const CurvePhase&) = default;
};

struct CornerGeometry {
  CurveShape shape = CurveShape::Tightening;
  std::vector<CurvePhase> phases;
  double peak_curvature_distance = 0.0;
  std::optional<double> official_apex_distance;
  friend bool operator==(const CornerGeometry&, const CornerGeometry&) = default;
};

// ---- Braking zones and corners --------------------------------------------------------

struct TrailBrakingOutput {
  bool is_trail_braking = false;
  std::optional<GeoPoint> trail_start_point;
  std::optional<GeoPoint> trail_end_point;
  double duration_sec = 0.0;
  double corner_brake_percentage = 0.0;
  std::optional<double> start_brake_pressure;
  friend bool operator==(const TrailBrakingOutput&, const TrailBrakingOutput&) = default;
};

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
  std::optional<std::vector<BrakeTracePoint>> brake_trace;
  std::optional<std::vector<SteeringTracePoint>> steering_trace;
  std::optional<double> sample_interval_sec;
  friend bool operator==(const BrakingZoneOutput&, const BrakingZoneOutput&) = default;
};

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

// ---- Braking moves and role assignments -------------------------------------------------

enum class BrakingMove : std::uint8_t {
  ShorterZone,
  BrakeLater,
  ReleaseEarlier,
  BrakeLighter,
  BrakeEarlier
};
enum class BrakingMoveQuality : std::uint8_t { Measured, ThinEvidence };

struct BrakingMoveEvidence {
  double start_distance_delta = 0.0;
  double end_distance_delta = 0.0;
  double length_delta = 0.0;
  double peak_decel_delta = 0.0;
  double duration_delta = 0.0;
  std::optional<double> release_distance_delta;
  std::optional<double> speed_shed_rate_delta;
  friend bool operator==(const BrakingMoveEvidence&, const BrakingMoveEvidence&) = default;
};

struct BrakingMoveClassification {
  std::optional<BrakingMove> primary;
  std::optional<BrakingMove> secondary;
  BrakingMoveQuality quality = BrakingMoveQuality::Measured;
  BrakingMoveEvidence evidence;
  friend bool operator==(const BrakingMoveClassification&,
                         const BrakingMoveClassification&) = default;
};

// The user's choice of the capture channel that serves an analysis role;
// the texts are kept exactly as written.
struct RoleAssignment {
  std::string target;
  std::string source;
  std::optional<std::string> unit;
  friend bool operator==(const RoleAssignment&, const RoleAssignment&) = default;
};

// ---- Coaching insights -------------------------------------------------------------------

enum class InsightCategory : std::uint8_t {
  BrakingConsistency,
  BrakingPoint,
  ThrottleApplication,
  ApexSpeed,
  ApexPosition,
  TrailBraking,
  SteeringSmoothness,
  CornerExit,
  EntrySpeed,
  LapConsistency,
  Balance
};
enum class InsightSeverity : std::uint8_t { Positive, Neutral, Opportunity, Warning };
enum class InsightKind : std::uint8_t {
  BrakingPoint,
  MinimumSpeed,
  SlowestPoint,
  FullThrottleDelay,
  BrakeOverlap,
  TurnInPoint
};
enum class InsightAttribution : std::uint8_t { Approach, Corner, Exit, CornerAndExit };

struct InsightSupport {
  std::uint32_t supported_laps = 0;
  std::uint32_t usable_laps = 0;
  friend bool operator==(const InsightSupport&, const InsightSupport&) = default;
};

struct CoachingInsight {
  std::string id;
  InsightCategory category = InsightCategory::BrakingConsistency;
  InsightSeverity severity = InsightSeverity::Positive;
  std::string title;
  std::string description;
  std::optional<std::uint32_t> corner_number;
  std::optional<std::string> turn_label;
  std::optional<double> turn_ref;
  std::optional<InsightKind> kind;
  std::optional<InsightAttribution> attribution;
  std::optional<double> time_delta_sec;
  std::optional<GeoPoint> location;
  double confidence = 0.0;
  std::optional<std::string> metric_name;
  std::optional<double> metric_value;
  std::optional<double> metric_reference;
  std::optional<std::uint8_t> corner_priority;
  bool estimated = false;
  bool is_focus = false;
  std::optional<std::string> focus_experiment;
  std::optional<InsightSupport> support;
  friend bool operator==(const CoachingInsight&, const CoachingInsight&) = default;
};

// ---- Lap comparison ------------------------------------------------------------------------

struct BrakingComparisonDelta {
  std::uint32_t zone_id = 0;
  double start_distance_delta = 0.0;
  double end_distance_delta = 0.0;
  double entry_speed_delta = 0.0;
  double min_speed_delta = 0.0;
  double peak_decel_delta = 0.0;
  double duration_delta = 0.0;
  std::optional<double> release_distance_delta;
  std::optional<BrakingMoveClassification> move_classification;
  friend bool operator==(const BrakingComparisonDelta&, const BrakingComparisonDelta&) = default;
};

struct CornerComparisonDelta {
  std::uint32_t corner_number = 0;
  std::optional<std::string> turn_label;
  std::optional<double> turn_ref;
  double entry_speed_delta = 0.0;
  double apex_speed_delta = 0.0;
  double exit_speed_delta = 0.0;
  std::optional<double> braking_point_delta;
  std::optional<double> turn_in_delta;
  double apex_position_delta = 0.0;
  double corner_time_delta = 0.0;
  std::optional<double> time_to_throttle_delta;
  double max_lateral_g_delta = 0.0;
  std::optional<double> peak_braking_g_delta;
  std::optional<double> trail_braking_delta;
  std::optional<std::uint8_t> corner_priority;
  friend bool operator==(const CornerComparisonDelta&, const CornerComparisonDelta&) = default;
};

struct LapComparisonOutput {
  std::uint16_t reference_lap = 0;
  std::uint16_t comparison_lap = 0;
  std::int64_t total_time_delta_ms = 0;
  std::vector<CornerComparisonDelta> corner_deltas;
  std::vector<BrakingComparisonDelta> braking_deltas;
  std::vector<CoachingInsight> insights;
  friend bool operator==(const LapComparisonOutput&, const LapComparisonOutput&) = default;
};

// A difference d of lap distances wrapped into [-L/2, L/2) on a lap of
// length L > 0; the plain difference otherwise.
double wrap_lap_distance_delta(double d, double lap_length);

// ---- Optimal lap reference -------------------------------------------------------------------

struct OptimalCornerReference {
  std::uint32_t corner_number = 0;
  std::uint16_t from_lap = 0;
  double best_corner_time_sec = 0.0;
  CornerCoachingOutput coaching;
  std::optional<double> timing_entry_distance;
  std::optional<double> timing_exit_distance;
  friend bool operator==(const OptimalCornerReference&, const OptimalCornerReference&) = default;
};

struct OptimalStraightReference {
  std::uint32_t segment_id = 0;
  std::uint16_t from_lap = 0;
  double best_time_sec = 0.0;
  double start_distance = 0.0;
  double end_distance = 0.0;
  double max_speed = 0.0;
  friend bool operator==(const OptimalStraightReference&,
                         const OptimalStraightReference&) = default;
};

struct OptimalLapReference {
  std::int64_t optimal_time_ms = 0;
  std::vector<OptimalCornerReference> corners;
  std::vector<OptimalStraightReference> straights;
  std::uint64_t laps_analyzed = 0;
  double track_length = 0.0;
  friend bool operator==(const OptimalLapReference&, const OptimalLapReference&) = default;
};

}  // namespace telemetry
