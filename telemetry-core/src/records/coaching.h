// The records of lap coaching as they travel in JSON: points and traces on a
// lap, corner geometry and turn-in, braking zones, corner coaching outputs,
// coaching insights, braking-move classifications, lap comparisons and the
// optimal lap reference. Each is declared once below and read and written
// by the JSON engine (json/schema.h). Units: distances in metres along the
// lap, speeds in mph, accelerations in g, times in seconds unless a key ends
// in _ms. Deltas are the compared lap's value minus the reference lap's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.h"

namespace telemetry {

// ---- Points and traces ----------------------------------------------------------

struct GeoPoint {
  // A default-constructed point is latitude 0, longitude 0 at distance 0, which cannot be told
  // from a real position. Records that may lack a point therefore hold it in a std::optional.
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t timestamp_ms = 0;
  double distance = 0.0;
  // Compares member by member and exactly: doubles that differ in the last bit make two points
  // unequal, and a NaN makes a point unequal even to itself. The other records in this header
  // compare the same way, through their optionals and vectors, and a member added later joins the
  // comparison by itself.
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

// The element of BrakingZoneOutput::brake_trace. Samples are placed by distance and carry no time,
// so two laps can be laid over each other along the track.
struct BrakeTracePoint {
  double distance = 0.0;
  double pressure = 0.0;
  friend bool operator==(const BrakeTracePoint&, const BrakeTracePoint&) = default;
};

// The element of CornerCoachingOutput::lateral_g_trace, which carries the longitudinal value too,
// despite that member's name.
struct GForceTracePoint {
  double distance = 0.0;
  double lateral_g = 0.0;
  double longitudinal_g = 0.0;
  friend bool operator==(const GForceTracePoint&, const GForceTracePoint&) = default;
};

// The element of BrakingZoneOutput::steering_trace. It repeats the brake pressure next to the
// steering angle, so the two can be compared at one distance without matching samples against
// brake_trace.
struct SteeringTracePoint {
  double distance = 0.0;
  double steering_angle = 0.0;
  double brake_pressure = 0.0;
  friend bool operator==(const SteeringTracePoint&, const SteeringTracePoint&) = default;
};

// The steering members are plain doubles with no empty state, so a 0.0 does not by itself tell a
// missing value from a measured zero; read them together with has_steering_data.
struct TurnInAnalysis {
  double turn_in_distance = 0.0;
  double turn_in_steering_angle = 0.0;
  double turn_in_speed = 0.0;
  double peak_steering_angle = 0.0;
  double peak_steering_distance = 0.0;
  double steering_rate = 0.0;
  bool has_steering_data = false;
  // Zero is also the first valid position of a sequence, so it must not be taken to mean that no
  // turn-in was found.
  std::uint64_t turn_in_index = 0;
  friend bool operator==(const TurnInAnalysis&, const TurnInAnalysis&) = default;
};

// Describes a whole corner in CornerGeometry::shape and one stretch of it in CurvePhase::kind. The
// JSON texts further down are given by position, so a change of order here needs the same change
// there.
enum class CurveShape : std::uint8_t { Tightening, Opening, Constant, Compound };

// A default-constructed phase reads as Tightening over zero length; there is no enumerator for an
// unknown kind, so a producer has to set the kind itself.
struct CurvePhase {
  CurveShape kind = CurveShape::Tightening;
  double start_distance = 0.0;
  double end_distance = 0.0;
  friend bool operator==(const CurvePhase&, const CurvePhase&) = default;
};

// Holds one shape for the corner as a whole beside the phases it is made of. The record does not
// derive one from the other, so code that edits the phases must set the shape as well.
struct CornerGeometry {
  CurveShape shape = CurveShape::Tightening;
  // May be empty, but its key is required in the schema, unlike the traces of a braking zone,
  // which sit in optionals and can be missing altogether.
  std::vector<CurvePhase> phases;
  double peak_curvature_distance = 0.0;
  // Empty when there is no official apex; a plain 0.0 would instead name the point at the start of
  // the lap.
  std::optional<double> official_apex_distance;
  friend bool operator==(const CornerGeometry&, const CornerGeometry&) = default;
};

// ---- Braking zones and corners --------------------------------------------------------

struct TrailBrakingOutput {
  // The points and the pressure below are optional one by one, so a true flag does not guarantee
  // that they are filled; check each before use.
  bool is_trail_braking = false;
  std::optional<GeoPoint> trail_start_point;
  std::optional<GeoPoint> trail_end_point;
  double duration_sec = 0.0;
  double corner_brake_percentage = 0.0;
  std::optional<double> start_brake_pressure;
  friend bool operator==(const TrailBrakingOutput&, const TrailBrakingOutput&) = default;
};

// One braking zone with its place on the lap, its speeds and its optional traces. Start and end
// exist twice, as plain distances and as points that carry their own distance member, and a
// producer has to keep the two in agreement.
struct BrakingZoneOutput {
  std::uint32_t zone_id = 0;
  double start_distance = 0.0;
  double end_distance = 0.0;
  GeoPoint brake_start_point;
  GeoPoint brake_end_point;
  // Release is kept apart from the end of braking. The point and release_speed are separate
  // optionals, so one can be filled while the other is empty.
  std::optional<GeoPoint> brake_release_point;
  double entry_speed = 0.0;
  double min_speed = 0.0;
  std::optional<double> release_speed;
  // A plain flag next to an optional peak: the type does not tie them together, so a reader should
  // still check peak_brake_pressure before using it.
  bool has_pressure_data = false;
  std::optional<double> peak_brake_pressure;
  double peak_deceleration_g = 0.0;
  double avg_deceleration_g = 0.0;
  double duration_sec = 0.0;
  // An optional vector has three states: no trace, a trace with no samples, and a trace with
  // samples. The first two compare unequal, so code that drops empty traces changes the result of
  // operator==.
  std::optional<std::vector<BrakeTracePoint>> brake_trace;
  std::optional<std::vector<SteeringTracePoint>> steering_trace;
  // Marked kDefaulted in the schema, where the other optional members of this record are
  // kOptional; keep that difference when editing the field list.
  std::optional<double> sample_interval_sec;
  friend bool operator==(const BrakingZoneOutput&, const BrakingZoneOutput&) = default;
};

// Mixes units: the times are in seconds but max_gap_ms is in milliseconds, so a gap of 250 has to
// be divided by 1000 before it is compared with a time of 0.25.
struct CornerPerformance {
  double next_turn_ref = 0.0;
  double time_sec = 0.0;
  std::uint64_t sample_count = 0;
  std::int64_t max_gap_ms = 0;
  // The three partial times can be missing one by one. An empty one means unknown, not zero, so a
  // sum of the parts can be set against time_sec only when they are all filled.
  std::optional<double> approach_time_sec;
  std::optional<double> corner_time_sec;
  std::optional<double> exit_time_sec;
  friend bool operator==(const CornerPerformance&, const CornerPerformance&) = default;
};

// The coaching corner direction ("Left", "Right"); the racing line has its own.
enum class CornerDirection : std::uint8_t { Left, Right };
// Hairpin has the value 0 and is what a default-constructed corner holds, so it does not show that
// a classification was made.
enum class CornerClassification : std::uint8_t { Hairpin, Slow, Medium, Fast };

// The central record of a lap's coaching: one corner with its speeds, points, braking and turn-in.
// OptimalCornerReference embeds it whole, and corner_display_name reads its number, label and
// name. Members are held by value, so copying a corner copies its braking zone and traces too.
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
  // These three distances are plain values, while the turn-in, apex and track-out points above may
  // be empty. Code that needs the corner's place on the lap can rely on them without checking for
  // a point.
  double entry_distance = 0.0;
  double apex_distance = 0.0;
  double exit_distance = 0.0;
  std::optional<std::vector<GForceTracePoint>> lateral_g_trace;
  // An empty optional stands for a corner without a braking zone. A default-constructed
  // BrakingZoneOutput would instead look like a zone with id 0 and zero length.
  std::optional<BrakingZoneOutput> braking;
  std::optional<TrailBrakingOutput> trail_braking;
  std::optional<double> turn_ref;
  // Without a label the name is ignored, even when it is set: corner 5 with the name "Esses" alone
  // displays as "Turn 5", while label "T5" with that name gives "T5 (Esses)".
  std::optional<std::string> turn_label;
  std::optional<std::string> turn_name;
  std::optional<double> exit_straight_length;
  // Eight bits wide, so a value must lie in 0 to 255. The effective priority is a separate
  // optional, and neither one is computed from the other here.
  std::optional<std::uint8_t> corner_priority;
  std::optional<std::uint8_t> corner_priority_effective;
  // Plain bools marked kDefaulted in the schema: they have no empty state, so false cannot also
  // show that nothing was said about the matter.
  bool brake_inferred = false;
  bool throttle_inferred = false;
  // The nested turn_in record has its own steering_rate and has_steering_data. Nothing in the type
  // keeps these two members in step with them, so code that changes one place must change the
  // other.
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
// Applies to the classification as a whole, not to its primary and secondary moves separately.
enum class BrakingMoveQuality : std::uint8_t { Measured, ThinEvidence };

// With zones from 100 to 180 m on the reference lap and from 110 to 180 m on the compared lap, the
// start delta is +10, the end delta 0 and the length delta -10. A positive start delta thus means
// braking further along the lap, and the length delta equals the end delta minus the start delta.
struct BrakingMoveEvidence {
  double start_distance_delta = 0.0;
  double end_distance_delta = 0.0;
  double length_delta = 0.0;
  double peak_decel_delta = 0.0;
  double duration_delta = 0.0;
  // Empty when the difference cannot be given; 0.0 means that both laps released at the same
  // distance, so the two must not be merged.
  std::optional<double> release_distance_delta;
  std::optional<double> speed_shed_rate_delta;
  friend bool operator==(const BrakingMoveEvidence&, const BrakingMoveEvidence&) = default;
};

// The quality and the evidence are present even when no move is named, so a reader can still show
// the measured deltas. The type does not stop a secondary move from standing without a primary
// one.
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
  // An absent unit and an empty text are different values and compare unequal, so one must not be
  // turned into the other on the way through.
  std::optional<std::string> unit;
  friend bool operator==(const RoleAssignment&, const RoleAssignment&) = default;
};

// ---- Coaching insights -------------------------------------------------------------------

enum class InsightCategory : std::uint8_t {
  // The broad subject of an insight, and a required member of it. The narrower InsightKind is
  // optional, so grouping by category works for insights that have no kind.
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
// Positive is value 0 and the initial severity of an insight, so a producer that forgets to set it
// reports praise rather than an unset state.
enum class InsightSeverity : std::uint8_t { Positive, Neutral, Opportunity, Warning };
// BrakingPoint is also an InsightCategory enumerator. The two are distinct types with distinct
// JSON texts, "BrakingPoint" for the category and "braking_point" for the kind.
enum class InsightKind : std::uint8_t {
  BrakingPoint,
  MinimumSpeed,
  SlowestPoint,
  FullThrottleDelay,
  BrakeOverlap,
  TurnInPoint
};
// These are plain alternatives and not bit flags: Approach is 0, so it could not be detected in a
// mask. Both regions together are a value of their own.
enum class InsightAttribution : std::uint8_t { Approach, Corner, Exit, CornerAndExit };

// Two counts, such as 3 supported of 4 usable laps, a share of 0.75. Both start at 0, so code that
// forms the share must test usable_laps before dividing.
struct InsightSupport {
  std::uint32_t supported_laps = 0;
  std::uint32_t usable_laps = 0;
  friend bool operator==(const InsightSupport&, const InsightSupport&) = default;
};

// One piece of advice with its texts, its place and the number behind it. Much of it is optional
// because an insight may concern the lap as a whole and not a single corner.
struct CoachingInsight {
  std::string id;
  InsightCategory category = InsightCategory::BrakingConsistency;
  InsightSeverity severity = InsightSeverity::Positive;
  std::string title;
  std::string description;
  // Empty when no corner is named. Compare it with CornerCoachingOutput::corner_number, which has
  // the same type, and not with turn_ref, which is a double.
  std::optional<std::uint32_t> corner_number;
  std::optional<std::string> turn_label;
  std::optional<double> turn_ref;
  std::optional<InsightKind> kind;
  std::optional<InsightAttribution> attribution;
  // In seconds and signed: as compared minus reference, +0.2 is time lost and -0.2 is time gained.
  std::optional<double> time_delta_sec;
  std::optional<GeoPoint> location;
  // The type sets no range, so a producer and its readers have to agree on the scale.
  double confidence = 0.0;
  // Name, value and reference are three separate optionals. Check each one: a metric may have a
  // value but no reference to set it against.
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
  // Identifies the braking zone that the deltas describe. It is unrelated to corner_number, since
  // the record carries no corner.
  std::uint32_t zone_id = 0;
  double start_distance_delta = 0.0;
  // The one plain double in this record whose key is kDefaulted. Having no empty state, it cannot
  // show a missing value apart from a true difference of 0.0.
  double end_distance_delta = 0.0;
  double entry_speed_delta = 0.0;
  double min_speed_delta = 0.0;
  double peak_decel_delta = 0.0;
  double duration_delta = 0.0;
  std::optional<double> release_distance_delta;
  std::optional<BrakingMoveClassification> move_classification;
  friend bool operator==(const BrakingComparisonDelta&, const BrakingComparisonDelta&) = default;
};

// A difference needs a value from both laps. Deltas whose source can be missing in
// CornerCoachingOutput, such as the time to full throttle, are therefore optional, while those of
// plain members such as apex_speed are not.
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
  // In seconds, whereas LapComparisonOutput::total_time_delta_ms is in milliseconds; -0.35 here
  // corresponds to -350 there.
  double corner_time_delta = 0.0;
  std::optional<double> time_to_throttle_delta;
  double max_lateral_g_delta = 0.0;
  std::optional<double> peak_braking_g_delta;
  std::optional<double> trail_braking_delta;
  std::optional<std::uint8_t> corner_priority;
  friend bool operator==(const CornerComparisonDelta&, const CornerComparisonDelta&) = default;
};

// The result of comparing two laps. Corners and braking zones are listed separately, and a braking
// delta names no corner, so the two lists must not be paired by index.
struct LapComparisonOutput {
  std::uint16_t reference_lap = 0;
  std::uint16_t comparison_lap = 0;
  // Signed because a faster compared lap gives a negative value; an unsigned type would wrap to a
  // huge number.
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
  // The best run through one corner. The lap is recorded per corner, so neighbouring corners may
  // come from different laps and their distances need not join exactly.
  std::uint32_t corner_number = 0;
  std::uint16_t from_lap = 0;
  double best_corner_time_sec = 0.0;
  // Carries its own corner_number and corner_time_sec, which the outer members partly repeat. A
  // producer has to fill both levels with the same corner.
  CornerCoachingOutput coaching;
  // Optional bounds of the timed stretch, separate from coaching.entry_distance and
  // coaching.exit_distance. When they are empty, the coaching distances are still present.
  std::optional<double> timing_entry_distance;
  std::optional<double> timing_exit_distance;
  friend bool operator==(const OptimalCornerReference&, const OptimalCornerReference&) = default;
};

// The counterpart of OptimalCornerReference for the stretches between corners. It is identified by
// a segment_id, which must not be matched against a corner_number.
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
  // An integer of milliseconds, while the best times of the corners and straights are doubles in
  // seconds: parts that add up to 83.25 s correspond to 83250.
  std::int64_t optimal_time_ms = 0;
  std::vector<OptimalCornerReference> corners;
  std::vector<OptimalStraightReference> straights;
  std::uint64_t laps_analyzed = 0;
  // In its initial state of 0.0 this is not a usable lap length: given to wrap_lap_distance_delta,
  // it leaves differences unwrapped.
  double track_length = 0.0;
  friend bool operator==(const OptimalLapReference&, const OptimalLapReference&) = default;
};

}  // namespace telemetry

namespace telemetry::json {

// The macros receive the type and its texts but no enumerator names, so texts pair with
// enumerators by position. Insert, remove or reorder them together with the enum; a swap would
// still compile and silently change the meaning of stored data.
TELEMETRY_JSON_ENUM(CurveShape, "tightening", "opening", "constant", "compound");
// Upper and lower case is part of the format and differs between enums: this one is capitalised,
// CurveShape is not. Making them uniform would change the texts that are read and written.
TELEMETRY_JSON_ENUM(CornerDirection, "Left", "Right");
TELEMETRY_JSON_ENUM(CornerClassification, "Hairpin", "Slow", "Medium", "Fast");
// These texts repeat the enumerator spellings, but they are separate strings: renaming an
// enumerator in C++ leaves the JSON as it is.
TELEMETRY_JSON_ENUM(BrakingMove, "ShorterZone", "BrakeLater", "ReleaseEarlier", "BrakeLighter",
                    "BrakeEarlier");
TELEMETRY_JSON_ENUM(BrakingMoveQuality, "Measured", "ThinEvidence");
// Eleven texts for eleven enumerators. Check the count and the order whenever a category is added,
// as neighbouring names such as ApexSpeed and ApexPosition are easy to swap.
TELEMETRY_JSON_ENUM(InsightCategory, "BrakingConsistency", "BrakingPoint", "ThrottleApplication",
                    "ApexSpeed", "ApexPosition", "TrailBraking", "SteeringSmoothness", "CornerExit",
                    "EntrySpeed", "LapConsistency", "Balance");
TELEMETRY_JSON_ENUM(InsightSeverity, "Positive", "Neutral", "Opportunity", "Warning");
// Written in snake case, unlike the category and severity of the same insight, so a text cannot be
// carried over from one enum to another.
TELEMETRY_JSON_ENUM(InsightKind, "braking_point", "minimum_speed", "slowest_point",
                    "full_throttle_delay", "brake_overlap", "turn_in_point");
TELEMETRY_JSON_ENUM(InsightAttribution, "approach", "corner", "exit", "corner_and_exit");

// From here on, a record's schema precedes the schemas of the records that hold it. C++ requires
// an explicit specialisation to be declared before a use that would otherwise instantiate the
// primary template, so keep this order when adding one.
template <>
struct Schema<GeoPoint> {
  using R = GeoPoint;
  static constexpr std::string_view name = "GeoPoint";
  // Each entry ties a JSON key to a member through a member pointer. Renaming a member is caught
  // by the compiler, but a changed key text is not, and it breaks the exchange with existing data.
  // A new member is missing from the JSON until it is listed here.
  static constexpr auto fields =
      field_list(field<&R::lat>("lat", kRequired), field<&R::lon>("lon", kRequired),
                      field<&R::timestamp_ms>("timestamp_ms", kRequired),
                      field<&R::distance>("distance", kRequired));
};

template <>
struct Schema<BrakeTracePoint> {
  using R = BrakeTracePoint;
  static constexpr std::string_view name = "BrakeTracePoint";
  static constexpr auto fields = field_list(field<&R::distance>("distance", kRequired),
                                                 field<&R::pressure>("pressure", kRequired));
};

template <>
struct Schema<GForceTracePoint> {
  using R = GForceTracePoint;
  static constexpr std::string_view name = "GForceTracePoint";
  static constexpr auto fields = field_list(
      field<&R::distance>("distance", kRequired), field<&R::lateral_g>("lateral_g", kRequired),
      field<&R::longitudinal_g>("longitudinal_g", kRequired));
};

template <>
struct Schema<SteeringTracePoint> {
  using R = SteeringTracePoint;
  static constexpr std::string_view name = "SteeringTracePoint";
  static constexpr auto fields =
      field_list(field<&R::distance>("distance", kRequired),
                      field<&R::steering_angle>("steering_angle", kRequired),
                      field<&R::brake_pressure>("brake_pressure", kRequired));
};

// All keys are required, the steering ones included, so a writer without steering data still has
// to supply numbers and set has_steering_data to false.
template <>
struct Schema<TurnInAnalysis> {
  using R = TurnInAnalysis;
  static constexpr std::string_view name = "TurnInAnalysis";
  static constexpr auto fields =
      field_list(field<&R::turn_in_distance>("turn_in_distance", kRequired),
                      field<&R::turn_in_steering_angle>("turn_in_steering_angle", kRequired),
                      field<&R::turn_in_speed>("turn_in_speed", kRequired),
                      field<&R::peak_steering_angle>("peak_steering_angle", kRequired),
                      field<&R::peak_steering_distance>("peak_steering_distance", kRequired),
                      field<&R::steering_rate>("steering_rate", kRequired),
                      field<&R::has_steering_data>("has_steering_data", kRequired),
                      field<&R::turn_in_index>("turn_in_index", kRequired));
};

template <>
struct Schema<CurvePhase> {
  using R = CurvePhase;
  static constexpr std::string_view name = "CurvePhase";
  static constexpr auto fields = field_list(
      field<&R::kind>("kind", kRequired), field<&R::start_distance>("start_distance", kRequired),
      field<&R::end_distance>("end_distance", kRequired));
};

// The official apex distance is the one member that may be missing; an empty phase list still
// needs its key.
template <>
struct Schema<CornerGeometry> {
  using R = CornerGeometry;
  static constexpr std::string_view name = "CornerGeometry";
  static constexpr auto fields =
      field_list(field<&R::shape>("shape", kRequired), field<&R::phases>("phases", kRequired),
                      field<&R::peak_curvature_distance>("peak_curvature_distance", kRequired),
                      field<&R::official_apex_distance>("official_apex_distance", kOptional));
};

template <>
struct Schema<TrailBrakingOutput> {
  using R = TrailBrakingOutput;
  static constexpr std::string_view name = "TrailBrakingOutput";
  static constexpr auto fields =
      field_list(field<&R::is_trail_braking>("is_trail_braking", kRequired),
                      field<&R::trail_start_point>("trail_start_point", kOptional),
                      field<&R::trail_end_point>("trail_end_point", kOptional),
                      field<&R::duration_sec>("duration_sec", kRequired),
                      field<&R::corner_brake_percentage>("corner_brake_percentage", kRequired),
                      field<&R::start_brake_pressure>("start_brake_pressure", kOptional));
};

// Pairs of keys differ in a single word here, such as brake_start_point and brake_end_point, which
// share a type. A member pointer set against the wrong key would compile, so check both halves of
// an entry.
template <>
struct Schema<BrakingZoneOutput> {
  using R = BrakingZoneOutput;
  static constexpr std::string_view name = "BrakingZoneOutput";
  static constexpr auto fields =
      field_list(field<&R::zone_id>("zone_id", kRequired),
                      field<&R::start_distance>("start_distance", kRequired),
                      field<&R::end_distance>("end_distance", kRequired),
                      field<&R::brake_start_point>("brake_start_point", kRequired),
                      field<&R::brake_end_point>("brake_end_point", kRequired),
                      field<&R::brake_release_point>("brake_release_point", kOptional),
                      field<&R::entry_speed>("entry_speed", kRequired),
                      field<&R::min_speed>("min_speed", kRequired),
                      field<&R::release_speed>("release_speed", kOptional),
                      field<&R::has_pressure_data>("has_pressure_data", kRequired),
                      field<&R::peak_brake_pressure>("peak_brake_pressure", kOptional),
                      field<&R::peak_deceleration_g>("peak_deceleration_g", kRequired),
                      field<&R::avg_deceleration_g>("avg_deceleration_g", kRequired),
                      field<&R::duration_sec>("duration_sec", kRequired),
                      field<&R::brake_trace>("brake_trace", kOptional),
                      field<&R::steering_trace>("steering_trace", kOptional),
                      field<&R::sample_interval_sec>("sample_interval_sec", kDefaulted));
};

// The partial times are kDefaulted while the totals are kRequired, so total time, sample count and
// gap form the minimum of this record.
template <>
struct Schema<CornerPerformance> {
  using R = CornerPerformance;
  static constexpr std::string_view name = "CornerPerformance";
  static constexpr auto fields =
      field_list(field<&R::next_turn_ref>("next_turn_ref", kRequired),
                      field<&R::time_sec>("time_sec", kRequired),
                      field<&R::sample_count>("sample_count", kRequired),
                      field<&R::max_gap_ms>("max_gap_ms", kRequired),
                      field<&R::approach_time_sec>("approach_time_sec", kDefaulted),
                      field<&R::corner_time_sec>("corner_time_sec", kDefaulted),
                      field<&R::exit_time_sec>("exit_time_sec", kDefaulted));
};

// The longest list, in the order of the struct. Optional members are split between kOptional and
// kDefaulted, for example time_to_full_throttle against full_throttle_distance, so the marker
// cannot be derived from the member's type and has to be chosen for each new key.
template <>
struct Schema<CornerCoachingOutput> {
  using R = CornerCoachingOutput;
  static constexpr std::string_view name = "CornerCoachingOutput";
  static constexpr auto fields = field_list(
      field<&R::corner_number>("corner_number", kRequired),
      field<&R::direction>("direction", kRequired),
      field<&R::classification>("classification", kRequired),
      field<&R::entry_speed>("entry_speed", kRequired),
      field<&R::apex_speed>("apex_speed", kRequired),
      field<&R::exit_speed>("exit_speed", kRequired),
      field<&R::turn_in_point>("turn_in_point", kOptional),
      field<&R::apex_point>("apex_point", kOptional),
      field<&R::track_out_point>("track_out_point", kOptional),
      field<&R::max_lateral_g>("max_lateral_g", kRequired),
      field<&R::avg_lateral_g>("avg_lateral_g", kRequired),
      field<&R::corner_time_sec>("corner_time_sec", kRequired),
      field<&R::turn_in_lead_time_sec>("turn_in_lead_time_sec", kDefaulted),
      field<&R::time_to_full_throttle>("time_to_full_throttle", kOptional),
      field<&R::full_throttle_distance>("full_throttle_distance", kDefaulted),
      field<&R::entry_distance>("entry_distance", kRequired),
      field<&R::apex_distance>("apex_distance", kRequired),
      field<&R::exit_distance>("exit_distance", kRequired),
      field<&R::lateral_g_trace>("lateral_g_trace", kOptional),
      field<&R::braking>("braking", kOptional),
      field<&R::trail_braking>("trail_braking", kOptional),
      field<&R::turn_ref>("turn_ref", kDefaulted), field<&R::turn_label>("turn_label", kDefaulted),
      field<&R::turn_name>("turn_name", kDefaulted),
      field<&R::exit_straight_length>("exit_straight_length", kDefaulted),
      field<&R::corner_priority>("corner_priority", kDefaulted),
      field<&R::corner_priority_effective>("corner_priority_effective", kDefaulted),
      field<&R::brake_inferred>("brake_inferred", kDefaulted),
      field<&R::throttle_inferred>("throttle_inferred", kDefaulted),
      field<&R::turn_in_steering_rate>("turn_in_steering_rate", kDefaulted),
      field<&R::turn_in_has_steering_data>("turn_in_has_steering_data", kDefaulted),
      field<&R::geometry>("geometry", kDefaulted),
      field<&R::performance>("performance", kDefaulted), field<&R::turn_in>("turn_in", kDefaulted));
};

// The five basic deltas are required; the release and the speed shed rate are kOptional, in line
// with their optional members.
template <>
struct Schema<BrakingMoveEvidence> {
  using R = BrakingMoveEvidence;
  static constexpr std::string_view name = "BrakingMoveEvidence";
  static constexpr auto fields =
      field_list(field<&R::start_distance_delta>("start_distance_delta", kRequired),
                      field<&R::end_distance_delta>("end_distance_delta", kRequired),
                      field<&R::length_delta>("length_delta", kRequired),
                      field<&R::peak_decel_delta>("peak_decel_delta", kRequired),
                      field<&R::duration_delta>("duration_delta", kRequired),
                      field<&R::release_distance_delta>("release_distance_delta", kOptional),
                      field<&R::speed_shed_rate_delta>("speed_shed_rate_delta", kOptional));
};

// Evidence is a nested record with a schema of its own. It is required even when both moves are
// empty.
template <>
struct Schema<BrakingMoveClassification> {
  using R = BrakingMoveClassification;
  static constexpr std::string_view name = "BrakingMoveClassification";
  static constexpr auto fields = field_list(
      field<&R::primary>("primary", kOptional), field<&R::secondary>("secondary", kOptional),
      field<&R::quality>("quality", kRequired), field<&R::evidence>("evidence", kRequired));
};

// Target and source are both strings, so swapping their member pointers would compile and exchange
// the two channels.
template <>
struct Schema<RoleAssignment> {
  using R = RoleAssignment;
  static constexpr std::string_view name = "RoleAssignment";
  static constexpr auto fields =
      field_list(field<&R::target>("target", kRequired),
                      field<&R::source>("source", kRequired), field<&R::unit>("unit", kDefaulted));
};

template <>
struct Schema<InsightSupport> {
  using R = InsightSupport;
  static constexpr std::string_view name = "InsightSupport";
  static constexpr auto fields =
      field_list(field<&R::supported_laps>("supported_laps", kRequired),
                      field<&R::usable_laps>("usable_laps", kRequired));
};

// The mandatory core is id, category, severity, title, description and confidence. The flags
// estimated and is_focus are kDefaulted bools, so they take no part in that minimum.
template <>
struct Schema<CoachingInsight> {
  using R = CoachingInsight;
  static constexpr std::string_view name = "CoachingInsight";
  static constexpr auto fields = field_list(
      field<&R::id>("id", kRequired), field<&R::category>("category", kRequired),
      field<&R::severity>("severity", kRequired), field<&R::title>("title", kRequired),
      field<&R::description>("description", kRequired),
      field<&R::corner_number>("corner_number", kOptional),
      field<&R::turn_label>("turn_label", kDefaulted), field<&R::turn_ref>("turn_ref", kDefaulted),
      field<&R::kind>("kind", kDefaulted), field<&R::attribution>("attribution", kDefaulted),
      field<&R::time_delta_sec>("time_delta_sec", kOptional),
      field<&R::location>("location", kOptional), field<&R::confidence>("confidence", kRequired),
      field<&R::metric_name>("metric_name", kOptional),
      field<&R::metric_value>("metric_value", kOptional),
      field<&R::metric_reference>("metric_reference", kOptional),
      field<&R::corner_priority>("corner_priority", kDefaulted),
      field<&R::estimated>("estimated", kDefaulted), field<&R::is_focus>("is_focus", kDefaulted),
      field<&R::focus_experiment>("focus_experiment", kDefaulted),
      field<&R::support>("support", kDefaulted));
};

// The release delta is kDefaulted here but kOptional in BrakingMoveEvidence, although both members
// have the same name and type. Do not copy entries between the two lists without checking the
// marker.
template <>
struct Schema<BrakingComparisonDelta> {
  using R = BrakingComparisonDelta;
  static constexpr std::string_view name = "BrakingComparisonDelta";
  static constexpr auto fields =
      field_list(field<&R::zone_id>("zone_id", kRequired),
                      field<&R::start_distance_delta>("start_distance_delta", kRequired),
                      field<&R::end_distance_delta>("end_distance_delta", kDefaulted),
                      field<&R::entry_speed_delta>("entry_speed_delta", kRequired),
                      field<&R::min_speed_delta>("min_speed_delta", kRequired),
                      field<&R::peak_decel_delta>("peak_decel_delta", kRequired),
                      field<&R::duration_delta>("duration_delta", kRequired),
                      field<&R::release_distance_delta>("release_distance_delta", kDefaulted),
                      field<&R::move_classification>("move_classification", kDefaulted));
};

// The corner's label, reference and priority are kDefaulted, as in CornerCoachingOutput, while the
// optional deltas are kOptional.
template <>
struct Schema<CornerComparisonDelta> {
  using R = CornerComparisonDelta;
  static constexpr std::string_view name = "CornerComparisonDelta";
  static constexpr auto fields = field_list(
      field<&R::corner_number>("corner_number", kRequired),
      field<&R::turn_label>("turn_label", kDefaulted), field<&R::turn_ref>("turn_ref", kDefaulted),
      field<&R::entry_speed_delta>("entry_speed_delta", kRequired),
      field<&R::apex_speed_delta>("apex_speed_delta", kRequired),
      field<&R::exit_speed_delta>("exit_speed_delta", kRequired),
      field<&R::braking_point_delta>("braking_point_delta", kOptional),
      field<&R::turn_in_delta>("turn_in_delta", kOptional),
      field<&R::apex_position_delta>("apex_position_delta", kRequired),
      field<&R::corner_time_delta>("corner_time_delta", kRequired),
      field<&R::time_to_throttle_delta>("time_to_throttle_delta", kOptional),
      field<&R::max_lateral_g_delta>("max_lateral_g_delta", kRequired),
      field<&R::peak_braking_g_delta>("peak_braking_g_delta", kOptional),
      field<&R::trail_braking_delta>("trail_braking_delta", kOptional),
      field<&R::corner_priority>("corner_priority", kDefaulted));
};

// The three lists are required, so a comparison without findings carries empty arrays and not
// missing keys.
template <>
struct Schema<LapComparisonOutput> {
  using R = LapComparisonOutput;
  static constexpr std::string_view name = "LapComparisonOutput";
  static constexpr auto fields =
      field_list(field<&R::reference_lap>("reference_lap", kRequired),
                      field<&R::comparison_lap>("comparison_lap", kRequired),
                      field<&R::total_time_delta_ms>("total_time_delta_ms", kRequired),
                      field<&R::corner_deltas>("corner_deltas", kRequired),
                      field<&R::braking_deltas>("braking_deltas", kRequired),
                      field<&R::insights>("insights", kRequired));
};

// Requires a complete CornerCoachingOutput under "coaching", so that record's required keys are in
// effect required here too.
template <>
struct Schema<OptimalCornerReference> {
  using R = OptimalCornerReference;
  static constexpr std::string_view name = "OptimalCornerReference";
  static constexpr auto fields =
      field_list(field<&R::corner_number>("corner_number", kRequired),
                      field<&R::from_lap>("from_lap", kRequired),
                      field<&R::best_corner_time_sec>("best_corner_time_sec", kRequired),
                      field<&R::coaching>("coaching", kRequired),
                      field<&R::timing_entry_distance>("timing_entry_distance", kDefaulted),
                      field<&R::timing_exit_distance>("timing_exit_distance", kDefaulted));
};

// All keys are required and no member is optional, so a straight is described in full or not at
// all.
template <>
struct Schema<OptimalStraightReference> {
  using R = OptimalStraightReference;
  static constexpr std::string_view name = "OptimalStraightReference";
  static constexpr auto fields = field_list(
      field<&R::segment_id>("segment_id", kRequired), field<&R::from_lap>("from_lap", kRequired),
      field<&R::best_time_sec>("best_time_sec", kRequired),
      field<&R::start_distance>("start_distance", kRequired),
      field<&R::end_distance>("end_distance", kRequired),
      field<&R::max_speed>("max_speed", kRequired));
};

// Corners and straights are separate arrays with no index linking them; their order around the lap
// has to be taken from the distances inside.
template <>
struct Schema<OptimalLapReference> {
  using R = OptimalLapReference;
  static constexpr std::string_view name = "OptimalLapReference";
  static constexpr auto fields = field_list(
      field<&R::optimal_time_ms>("optimal_time_ms", kRequired),
      field<&R::corners>("corners", kRequired), field<&R::straights>("straights", kRequired),
      field<&R::laps_analyzed>("laps_analyzed", kRequired),
      field<&R::track_length>("track_length", kRequired));
};

}  // namespace telemetry::json
