// The JSON form of the records in coaching.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/coaching.h"

namespace telemetry::json {

// Binds the coaching records, from single trace points up to the lap comparison and the optimal
// lap, to their JSON keys. The enum texts come first, then one Schema specialization per record,
// each pairing member pointers with key strings and a presence mark, and last a list that passes
// the records to the extern macro. A misspelled member fails to compile, but a misspelled key
// compiles and changes the format. No schema here declares an `unknown` member, so the treatment
// of unlisted keys is left to the schema machinery.
TELEMETRY_JSON_ENUM(CurveShape, "tightening", "opening", "constant", "compound");
// The texts are part of the format, and their casing differs from enum to enum: "Left" is
// capitalized here while "tightening" above is not. Making them uniform would change the JSON that
// is written.
TELEMETRY_JSON_ENUM(CornerDirection, "Left", "Right");
TELEMETRY_JSON_ENUM(CornerClassification, "Hairpin", "Slow", "Medium", "Fast");
// Enumerators are not named here, so each text belongs to the one at the same position in the
// enum's declaration. Adding a move in the middle of the enum means adding its text at the same
// place, or the later texts shift by one.
TELEMETRY_JSON_ENUM(BrakingMove, "ShorterZone", "BrakeLater", "ReleaseEarlier", "BrakeLighter",
                    "BrakeEarlier");
TELEMETRY_JSON_ENUM(BrakingMoveQuality, "Measured", "ThinEvidence");
// Reordering this list alone would still compile, yet it would attach the texts to different
// categories. Swapping the first two, for example, would write "BrakingPoint" where
// "BrakingConsistency" was meant.
TELEMETRY_JSON_ENUM(InsightCategory, "BrakingConsistency", "BrakingPoint", "ThrottleApplication",
                    "ApexSpeed", "ApexPosition", "TrailBraking", "SteeringSmoothness", "CornerExit",
                    "EntrySpeed", "LapConsistency", "Balance");
TELEMETRY_JSON_ENUM(InsightSeverity, "Positive", "Neutral", "Opportunity", "Warning");
// Kinds use snake_case while categories use capitalized words, so the two vocabularies do not
// overlap: "braking_point" is a kind and "BrakingPoint" a category. Code that compares the raw
// JSON text has to keep them apart.
TELEMETRY_JSON_ENUM(InsightKind, "braking_point", "minimum_speed", "slowest_point",
                    "full_throttle_delay", "brake_overlap", "turn_in_point");
// "corner_and_exit" is a value of its own, not a combination of two flags, so a consumer that
// tests for "corner" or "exit" has to handle it as a separate case.
TELEMETRY_JSON_ENUM(InsightAttribution, "approach", "corner", "exit", "corner_and_exit");

// All four keys are kRequired, so a position without a time or a distance does not fit this
// record. OptimalPathPoint below is the form that carries no timestamp.
template <>
struct Schema<GeoPoint> {
  using R = GeoPoint;
  static constexpr std::string_view name = "GeoPoint";
  static constexpr auto fields =
      field_list(field<&R::lat>("lat", kRequired), field<&R::lon>("lon", kRequired),
                 field<&R::timestamp_ms>("timestamp_ms", kRequired),
                 field<&R::distance>("distance", kRequired));
};

// The distance is stored in the point itself, so a trace does not depend on even spacing or on a
// parallel array of distances.
template <>
struct Schema<BrakeTracePoint> {
  using R = BrakeTracePoint;
  static constexpr std::string_view name = "BrakeTracePoint";
  static constexpr auto fields = field_list(field<&R::distance>("distance", kRequired),
                                            field<&R::pressure>("pressure", kRequired));
};

// Both axes are kRequired in each point: the record offers no way to leave out one axis where only
// the other was read.
template <>
struct Schema<GForceTracePoint> {
  using R = GForceTracePoint;
  static constexpr std::string_view name = "GForceTracePoint";
  static constexpr auto fields = field_list(field<&R::distance>("distance", kRequired),
                                            field<&R::lateral_g>("lateral_g", kRequired),
                                            field<&R::longitudinal_g>("longitudinal_g", kRequired));
};

// Steering and brake pressure share one point, so the overlap of the two can be read at a single
// distance without aligning two traces.
template <>
struct Schema<SteeringTracePoint> {
  using R = SteeringTracePoint;
  static constexpr std::string_view name = "SteeringTracePoint";
  static constexpr auto fields = field_list(field<&R::distance>("distance", kRequired),
                                            field<&R::steering_angle>("steering_angle", kRequired),
                                            field<&R::brake_pressure>("brake_pressure", kRequired));
};

template <>
struct Schema<TurnInAnalysis> {
  using R = TurnInAnalysis;
  static constexpr std::string_view name = "TurnInAnalysis";
  // The angles and the rate are kRequired even though has_steering_data may be false, so their
  // presence in the JSON does not show that steering was measured. Check the flag before using
  // them.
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

// A phase carries its own start and end, so neighbouring phases repeat their shared boundary.
// Nothing in the schema checks that they meet or that the start lies before the end.
template <>
struct Schema<CurvePhase> {
  using R = CurvePhase;
  static constexpr std::string_view name = "CurvePhase";
  static constexpr auto fields = field_list(field<&R::kind>("kind", kRequired),
                                            field<&R::start_distance>("start_distance", kRequired),
                                            field<&R::end_distance>("end_distance", kRequired));
};

template <>
struct Schema<CornerGeometry> {
  using R = CornerGeometry;
  static constexpr std::string_view name = "CornerGeometry";
  // Only the official apex may be missing. The point of peak curvature is kRequired and is a
  // separate value, so one should not be substituted silently for the other.
  static constexpr auto fields =
      field_list(field<&R::shape>("shape", kRequired), field<&R::phases>("phases", kRequired),
                 field<&R::peak_curvature_distance>("peak_curvature_distance", kRequired),
                 field<&R::official_apex_distance>("official_apex_distance", kOptional));
};

template <>
struct Schema<TrailBrakingOutput> {
  using R = TrailBrakingOutput;
  static constexpr std::string_view name = "TrailBrakingOutput";
  // The start point, end point and start pressure are kOptional because a corner without trail
  // braking has none to give, while the flag, duration and percentage are kRequired in either
  // case.
  static constexpr auto fields =
      field_list(field<&R::is_trail_braking>("is_trail_braking", kRequired),
                 field<&R::trail_start_point>("trail_start_point", kOptional),
                 field<&R::trail_end_point>("trail_end_point", kOptional),
                 field<&R::duration_sec>("duration_sec", kRequired),
                 field<&R::corner_brake_percentage>("corner_brake_percentage", kRequired),
                 field<&R::start_brake_pressure>("start_brake_pressure", kOptional));
};

template <>
struct Schema<BrakingZoneOutput> {
  using R = BrakingZoneOutput;
  static constexpr std::string_view name = "BrakingZoneOutput";
  // Deceleration figures are kRequired but peak_brake_pressure is kOptional, so a zone can be
  // described without a pressure channel, and has_pressure_data states which case applies. The
  // release point and release speed are optional separately, and the schema does not enforce that
  // they come together.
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

// The total time is kRequired, while its approach, corner and exit parts are kDefaulted. A record
// may therefore hold a usable total without the split, and code that uses the parts must allow for
// that.
template <>
struct Schema<CornerPerformance> {
  using R = CornerPerformance;
  static constexpr std::string_view name = "CornerPerformance";
  // Gaps are in milliseconds but times are in seconds, going by the key suffixes, and the schema
  // names no conversion: a max_gap_ms of 250 corresponds to 0.25 in the unit of time_sec.
  static constexpr auto fields =
      field_list(field<&R::next_turn_ref>("next_turn_ref", kRequired),
                 field<&R::time_sec>("time_sec", kRequired),
                 field<&R::sample_count>("sample_count", kRequired),
                 field<&R::max_gap_ms>("max_gap_ms", kRequired),
                 field<&R::approach_time_sec>("approach_time_sec", kDefaulted),
                 field<&R::corner_time_sec>("corner_time_sec", kDefaulted),
                 field<&R::exit_time_sec>("exit_time_sec", kDefaulted));
};

// The widest record here. Its core measurements are kRequired, whereas the turn's identity,
// priorities, inferred flags, geometry, performance and turn-in analysis are kDefaulted, so a
// corner stays readable without them.
template <>
struct Schema<CornerCoachingOutput> {
  using R = CornerCoachingOutput;
  static constexpr std::string_view name = "CornerCoachingOutput";
  // Several keys look alike but are separate fields: turn_in_point, the flat turn_in_steering_rate
  // and turn_in_has_steering_data, and the nested turn_in. The schema does not keep them in step,
  // so whoever fills the record must do so.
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

// The release distance and the speed shed rate are kOptional, the other deltas kRequired. A
// missing delta therefore means no comparison was available, which differs from a delta of 0.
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

template <>
struct Schema<BrakingMoveClassification> {
  using R = BrakingMoveClassification;
  static constexpr std::string_view name = "BrakingMoveClassification";
  // Quality and evidence are kRequired even when neither move is given, so a classification that
  // names no move still carries the numbers behind it.
  static constexpr auto fields = field_list(
      field<&R::primary>("primary", kOptional), field<&R::secondary>("secondary", kOptional),
      field<&R::quality>("quality", kRequired), field<&R::evidence>("evidence", kRequired));
};

// Target and source are kRequired but unit is kDefaulted, so code that needs a unit must be ready
// for an assignment that states none.
template <>
struct Schema<RoleAssignment> {
  using R = RoleAssignment;
  static constexpr std::string_view name = "RoleAssignment";
  static constexpr auto fields =
      field_list(field<&R::target>("target", kRequired), field<&R::source>("source", kRequired),
                 field<&R::unit>("unit", kDefaulted));
};

// The two counts are kept apart instead of as a ratio, so 3 of 4 laps stays distinct from 6 of 8.
// A consumer that divides them must handle usable_laps of 0.
template <>
struct Schema<InsightSupport> {
  using R = InsightSupport;
  static constexpr std::string_view name = "InsightSupport";
  static constexpr auto fields = field_list(field<&R::supported_laps>("supported_laps", kRequired),
                                            field<&R::usable_laps>("usable_laps", kRequired));
};

template <>
struct Schema<CoachingInsight> {
  using R = CoachingInsight;
  static constexpr std::string_view name = "CoachingInsight";
  // corner_number is kOptional, so an insight may concern the whole lap instead of one corner. The
  // metric's name, value and reference are optional one by one, and the schema does not reject a
  // value without its name, so a reader should test each before use.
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

// Shares key names with BrakingMoveEvidence but not their presence marks: end_distance_delta is
// kRequired there and kDefaulted here, and release_distance_delta is kOptional there and
// kDefaulted here. Keep that in mind when moving a field from one schema to the other.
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

template <>
struct Schema<CornerComparisonDelta> {
  using R = CornerComparisonDelta;
  static constexpr std::string_view name = "CornerComparisonDelta";
  // Unlike in CoachingInsight, corner_number is kRequired, since each delta is tied to one corner.
  // Braking point, turn-in, throttle, braking force and trail braking deltas are kOptional because
  // they need a reading that a lap may lack.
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

template <>
struct Schema<LapComparisonOutput> {
  using R = LapComparisonOutput;
  static constexpr std::string_view name = "LapComparisonOutput";
  // The three collections are kRequired, so a comparison that found nothing still has to carry
  // their keys. The total delta is in milliseconds, whereas corner times in this header are in
  // seconds.
  static constexpr auto fields =
      field_list(field<&R::reference_lap>("reference_lap", kRequired),
                 field<&R::comparison_lap>("comparison_lap", kRequired),
                 field<&R::total_time_delta_ms>("total_time_delta_ms", kRequired),
                 field<&R::corner_deltas>("corner_deltas", kRequired),
                 field<&R::braking_deltas>("braking_deltas", kRequired),
                 field<&R::insights>("insights", kRequired));
};

// Each corner names the lap it was taken from, so the corners of one optimal lap may come from
// different laps. The timing window is kDefaulted and separate from the distances inside coaching.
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

// The straight's own limits and source lap are stored with its best time, so the entry can be read
// without looking up the segment.
template <>
struct Schema<OptimalStraightReference> {
  using R = OptimalStraightReference;
  static constexpr std::string_view name = "OptimalStraightReference";
  static constexpr auto fields = field_list(field<&R::segment_id>("segment_id", kRequired),
                                            field<&R::from_lap>("from_lap", kRequired),
                                            field<&R::best_time_sec>("best_time_sec", kRequired),
                                            field<&R::start_distance>("start_distance", kRequired),
                                            field<&R::end_distance>("end_distance", kRequired),
                                            field<&R::max_speed>("max_speed", kRequired));
};

// Uses the short key "d" where the trace points use "distance"; the two are not interchangeable in
// the JSON.
template <>
struct Schema<OptimalPathPoint> {
  using R = OptimalPathPoint;
  static constexpr std::string_view name = "OptimalPathPoint";
  static constexpr auto fields =
      field_list(field<&R::lat>("lat", kRequired), field<&R::lon>("lon", kRequired),
                 field<&R::d>("d", kRequired));
};

template <>
struct Schema<OptimalLapReference> {
  using R = OptimalLapReference;
  static constexpr std::string_view name = "OptimalLapReference";
  // The optimal time is in milliseconds while the corner and straight bests are in seconds, so a
  // sum of 83.5 seconds corresponds to 83500 here. The path is kDefaulted, so a reference can
  // exist without a line to draw.
  static constexpr auto fields = field_list(
      field<&R::optimal_time_ms>("optimal_time_ms", kRequired),
      field<&R::corners>("corners", kRequired), field<&R::straights>("straights", kRequired),
      field<&R::laps_analyzed>("laps_analyzed", kRequired),
      field<&R::track_length>("track_length", kRequired), field<&R::path>("path", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_COACHING_JSON_RECORDS(X) \
  X(GeoPoint)                                      \
  X(BrakeTracePoint)                               \
  X(GForceTracePoint)                              \
  X(SteeringTracePoint)                            \
  X(TurnInAnalysis)                                \
  X(CurvePhase)                                    \
  X(CornerGeometry)                                \
  X(TrailBrakingOutput)                            \
  X(BrakingZoneOutput)                             \
  X(CornerPerformance)                             \
  X(CornerCoachingOutput)                          \
  X(BrakingMoveEvidence)                           \
  X(BrakingMoveClassification)                     \
  X(RoleAssignment)                                \
  X(InsightSupport)                                \
  X(CoachingInsight)                               \
  X(BrakingComparisonDelta)                        \
  X(CornerComparisonDelta)                         \
  X(LapComparisonOutput)                           \
  X(OptimalCornerReference)                        \
  X(OptimalStraightReference)                      \
  X(OptimalPathPoint)                              \
  X(OptimalLapReference)
// Expanded after the last specialization because C++ requires an explicit specialization to be
// declared before a use that would instantiate it. A record given a schema above but left out of
// the list gets no extern declaration from this line.
TELEMETRY_RECORDS_COACHING_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
