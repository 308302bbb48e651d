// The JSON form of the records in reference_records.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/layout_axis_map/layout_axis_map_json.h"
#include "telemetry/analysis/reference/reference_enums_json.h"
#include "telemetry/analysis/reference/reference_records.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/lap_telemetry_json.h"

namespace telemetry::json {

// Needs an alias R for the record inside each schema. The member pointer makes a misspelled member
// fail to compile, but a misspelled key is just another string, so keys need a careful look.
// Undefined again after the last schema.
#define TELEMETRY_REF_F(m, key, presence) field<&R::m>(key, presence)

// The order of the list is part of the format: it sets the order of output and the places in the
// positional array form. In that form offset_m is at 0, lap_fraction at 1 and speed_mps at 2, so a
// field inserted in the middle would make older arrays read into the wrong members.
template <>
struct Schema<ReferenceEvent> {
  using R = ReferenceEvent;
  static constexpr std::string_view name = "ReferenceEvent";
  // The kOptional fields carry no omit_when_empty, so their keys are written even when the member
  // is empty; a reader of the output can rely on finding them.
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(offset_m, "offset_m", kRequired),
                 TELEMETRY_REF_F(lap_fraction, "lap_fraction", kOptional),
                 TELEMETRY_REF_F(speed_mps, "speed_mps", kRequired),
                 TELEMETRY_REF_F(dt_gps_ms, "dt_gps_ms", kRequired),
                 TELEMETRY_REF_F(dt_channel_ms, "dt_channel_ms", kOptional),
                 TELEMETRY_REF_F(resolution_m, "resolution_m", kRequired));
};

// omit_when_empty is paired with kDefaulted here and wherever else it is used below. The writer
// may leave the key out, so the reader has to accept text without it; marked kRequired, the record
// could fail to read its own output.
template <>
struct Schema<ReferenceLapMetric> {
  using R = ReferenceLapMetric;
  static constexpr std::string_view name = "ReferenceLapMetric";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(input, "input", kOptional),
                 TELEMETRY_REF_F(g_source, "g_source", kDefaulted).omit_when_empty(),
                 TELEMETRY_REF_F(exclusion, "exclusion", kOptional),
                 TELEMETRY_REF_F(event, "event", kOptional),
                 TELEMETRY_REF_F(search_resolution_m, "search_resolution_m", kOptional));
};

// This alias and ReferenceMetrics are two instances of one template, hence two distinct types, and
// each needs its own schema although the keys are the same. All five are required: a metric
// without an event still needs its entry.
template <>
struct Schema<ReferenceLapEvents> {
  using R = ReferenceLapEvents;
  static constexpr std::string_view name = "ReferenceLapEvents";
  static constexpr auto fields = field_list(TELEMETRY_REF_F(brake_on, "brake_on", kRequired),
                                            TELEMETRY_REF_F(turn_in, "turn_in", kRequired),
                                            TELEMETRY_REF_F(brake_off, "brake_off", kRequired),
                                            TELEMETRY_REF_F(min_speed, "min_speed", kRequired),
                                            TELEMETRY_REF_F(throttle_on, "throttle_on", kRequired));
};

// The alias gives min_speed_region_m a second key, "minimum_width_m", so text that uses that name
// still fills the member. Dropping it would lose the value from such text.
template <>
struct Schema<ReferenceTurnLap> {
  using R = ReferenceTurnLap;
  static constexpr std::string_view name = "ReferenceTurnLap";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
                 TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
                 TELEMETRY_REF_F(exclusion, "exclusion", kOptional),
                 TELEMETRY_REF_F(events, "events", kRequired),
                 TELEMETRY_REF_F(min_speed_mph, "min_speed_mph", kOptional),
                 TELEMETRY_REF_F(min_speed_resolution_mph, "min_speed_resolution_mph", kOptional),
                 TELEMETRY_REF_F(min_speed_region_m, "min_speed_region_m", kOptional)
                     .alias("minimum_width_m"));
};

// start_frac and end_frac are required here, while ReferenceTurn below accepts text without them.
// corner_priority stands just before the laps, a different place from the one it has in
// ReferenceTurn, so positional arrays of the two records are not interchangeable.
template <>
struct Schema<ReferenceEventTurn> {
  using R = ReferenceEventTurn;
  static constexpr std::string_view name = "ReferenceEventTurn";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(turn_ref, "turn_ref", kRequired),
      TELEMETRY_REF_F(turn_id, "turn_id", kRequired), TELEMETRY_REF_F(label, "label", kRequired),
      TELEMETRY_REF_F(provenance, "provenance", kRequired),
      TELEMETRY_REF_F(anchor, "anchor", kRequired),
      TELEMETRY_REF_F(start_frac, "start_frac", kRequired),
      TELEMETRY_REF_F(end_frac, "end_frac", kRequired),
      TELEMETRY_REF_F(corner_priority, "corner_priority", kOptional),
      TELEMETRY_REF_F(laps, "laps", kRequired));
};

// Only layout_covered may be missing; the member then keeps false from its initializer.
template <>
struct Schema<ReferenceAxisTurn> {
  using R = ReferenceAxisTurn;
  static constexpr std::string_view name = "ReferenceAxisTurn";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(turn_ref, "turn_ref", kRequired),
                 TELEMETRY_REF_F(anchor_d, "anchor_d", kRequired),
                 TELEMETRY_REF_F(layout_covered, "layout_covered", kDefaulted));
};

// A table without layout_map still reads and gets the default, an unmatched map with no points.
// reference_trace is nested three deep: a list of runs, each a list of points, each an array of
// three numbers.
template <>
struct Schema<ReferenceAxis> {
  using R = ReferenceAxis;
  static constexpr std::string_view name = "ReferenceAxis";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(length_m, "length_m", kRequired), TELEMETRY_REF_F(turns, "turns", kRequired),
      TELEMETRY_REF_F(reference_trace, "reference_trace", kRequired),
      TELEMETRY_REF_F(reference_trace_spacing_m, "reference_trace_spacing_m", kRequired),
      TELEMETRY_REF_F(layout_map, "layout_map", kDefaulted));
};

// `eligible` is required, so a lap entry without it is refused rather than quietly read as not
// eligible.
template <>
struct Schema<ReferenceLapEligibility> {
  using R = ReferenceLapEligibility;
  static constexpr std::string_view name = "ReferenceLapEligibility";
  static constexpr auto fields = field_list(TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
                                            TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
                                            TELEMETRY_REF_F(eligible, "eligible", kRequired),
                                            TELEMETRY_REF_F(exclusion, "exclusion", kOptional));
};

// `version` is required although the struct has a default: text without it must not pass as the
// current version 4. The schema only demands the key and does not compare the number, which is
// left to the validation of the table.
template <>
struct Schema<ReferenceEventTable> {
  using R = ReferenceEventTable;
  static constexpr std::string_view name = "ReferenceEventTable";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(version, "version", kRequired), TELEMETRY_REF_F(axis, "axis", kRequired),
      TELEMETRY_REF_F(laps, "laps", kRequired), TELEMETRY_REF_F(turns, "turns", kRequired));
};

// `reason` takes a MetricExclusion text such as "search_edge". ReferenceTurnExclusion below has
// the same three keys but takes LapExclusion texts, so the two cannot share a schema.
template <>
struct Schema<ReferenceMetricExclusion> {
  using R = ReferenceMetricExclusion;
  static constexpr std::string_view name = "ReferenceMetricExclusion";
  static constexpr auto fields = field_list(TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
                                            TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
                                            TELEMETRY_REF_F(reason, "reason", kRequired));
};

// A value without a resolution is written with four keys, one with a resolution with five.
// `outlier` is required, so an entry that does not say whether it is an outlier is not accepted.
template <>
struct Schema<ReferenceLapValue> {
  using R = ReferenceLapValue;
  static constexpr std::string_view name = "ReferenceLapValue";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
                 TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
                 TELEMETRY_REF_F(offset_m, "offset_m", kRequired),
                 TELEMETRY_REF_F(outlier, "outlier", kRequired),
                 TELEMETRY_REF_F(resolution_m, "resolution_m", kDefaulted).omit_when_empty());
};

// An object with named members, unlike the points of the reference trace, which are bare arrays
// with latitude at index 0 and longitude at index 1.
template <>
struct Schema<ReferenceCoordinate> {
  using R = ReferenceCoordinate;
  static constexpr std::string_view name = "ReferenceCoordinate";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(lat, "lat", kRequired), TELEMETRY_REF_F(lon, "lon", kRequired));
};

// All three are required: a lap's speed is not accepted without its resolution.
template <>
struct Schema<MinSpeedLapValue> {
  using R = MinSpeedLapValue;
  static constexpr std::string_view name = "MinSpeedLapValue";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(lap_id, "lap_id", kRequired), TELEMETRY_REF_F(mph, "mph", kRequired),
      TELEMETRY_REF_F(resolution_mph, "resolution_mph", kRequired));
};

// target_mph and status are required, so their defaults in the struct serve records built in code
// and never fill a gap in text. The three statistics keep their keys when empty, for instance when
// no lap has a value.
template <>
struct Schema<MinSpeedValue> {
  using R = MinSpeedValue;
  static constexpr std::string_view name = "MinSpeedValue";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(per_lap_mph, "per_lap_mph", kRequired), TELEMETRY_REF_F(n, "n", kRequired),
      TELEMETRY_REF_F(median_mph, "median_mph", kOptional),
      TELEMETRY_REF_F(spread_mph, "spread_mph", kOptional),
      TELEMETRY_REF_F(resolution_mph, "resolution_mph", kOptional),
      TELEMETRY_REF_F(target_mph, "target_mph", kRequired),
      TELEMETRY_REF_F(status, "status", kRequired));
};

// Two kinds of empty member meet here. Statistics marked kOptional keep their keys in the output,
// so a metric with no laps still shows median_offset_m and spread_m; the seven fields marked
// omit_when_empty vanish. A consumer must therefore treat a missing key such as g_source or
// min_speed_value as empty, not as an error.
template <>
struct Schema<ReferenceMetric> {
  using R = ReferenceMetric;
  static constexpr std::string_view name = "ReferenceMetric";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(status, "status", kRequired), TELEMETRY_REF_F(input, "input", kOptional),
      TELEMETRY_REF_F(n, "n", kRequired),
      TELEMETRY_REF_F(eligible_laps, "eligible_laps", kRequired),
      TELEMETRY_REF_F(presence, "presence", kOptional),
      TELEMETRY_REF_F(excluded_laps, "excluded_laps", kRequired),
      TELEMETRY_REF_F(median_offset_m, "median_offset_m", kOptional),
      TELEMETRY_REF_F(spread_m, "spread_m", kOptional),
      TELEMETRY_REF_F(range_m, "range_m", kOptional),
      TELEMETRY_REF_F(resolution_m, "resolution_m", kOptional),
      TELEMETRY_REF_F(event_speed_mps, "event_speed_mps", kOptional),
      TELEMETRY_REF_F(target_m, "target_m", kOptional), TELEMETRY_REF_F(ratio, "ratio", kOptional),
      TELEMETRY_REF_F(lap_fraction_median, "lap_fraction_median", kOptional),
      TELEMETRY_REF_F(median_coordinate, "median_coordinate", kOptional),
      TELEMETRY_REF_F(progressing, "progressing", kRequired),
      TELEMETRY_REF_F(slope_m_per_lap, "slope_m_per_lap", kOptional),
      TELEMETRY_REF_F(residual_spread_m, "residual_spread_m", kOptional),
      TELEMETRY_REF_F(marker_offset_m, "marker_offset_m", kOptional),
      TELEMETRY_REF_F(marker_unavailable_reason, "marker_unavailable_reason", kDefaulted)
          .omit_when_empty(),
      TELEMETRY_REF_F(marker_offset_approximate, "marker_offset_approximate", kOptional),
      TELEMETRY_REF_F(outlier_lap_ids, "outlier_lap_ids", kRequired),
      TELEMETRY_REF_F(per_lap, "per_lap", kRequired),
      TELEMETRY_REF_F(g_source, "g_source", kDefaulted).omit_when_empty(),
      TELEMETRY_REF_F(min_speed_mph_median, "min_speed_mph_median", kDefaulted).omit_when_empty(),
      TELEMETRY_REF_F(min_speed_mph_spread, "min_speed_mph_spread", kDefaulted).omit_when_empty(),
      TELEMETRY_REF_F(target_mph, "target_mph", kDefaulted).omit_when_empty(),
      TELEMETRY_REF_F(min_speed_vs_official_apex_m, "min_speed_vs_official_apex_m", kDefaulted)
          .omit_when_empty(),
      TELEMETRY_REF_F(min_speed_value, "min_speed_value", kDefaulted).omit_when_empty());
};

// Same keys as ReferenceLapEvents, but each holds the statistics of a metric over the laps instead
// of one lap's event.
template <>
struct Schema<ReferenceMetrics> {
  using R = ReferenceMetrics;
  static constexpr std::string_view name = "ReferenceMetrics";
  static constexpr auto fields = field_list(TELEMETRY_REF_F(brake_on, "brake_on", kRequired),
                                            TELEMETRY_REF_F(turn_in, "turn_in", kRequired),
                                            TELEMETRY_REF_F(brake_off, "brake_off", kRequired),
                                            TELEMETRY_REF_F(min_speed, "min_speed", kRequired),
                                            TELEMETRY_REF_F(throttle_on, "throttle_on", kRequired));
};

// `reason` is a LapExclusion text such as "telemetry_gap", as it concerns the lap at this turn as
// a whole rather than one metric.
template <>
struct Schema<ReferenceTurnExclusion> {
  using R = ReferenceTurnExclusion;
  static constexpr std::string_view name = "ReferenceTurnExclusion";
  static constexpr auto fields = field_list(TELEMETRY_REF_F(lap_id, "lap_id", kRequired),
                                            TELEMETRY_REF_F(lap_number, "lap_number", kRequired),
                                            TELEMETRY_REF_F(reason, "reason", kRequired));
};

// The `metric` key is written even when the verdict names no metric, so its presence alone does
// not mean that there is one.
template <>
struct Schema<ReferenceVerdict> {
  using R = ReferenceVerdict;
  static constexpr std::string_view name = "ReferenceVerdict";
  static constexpr auto fields = field_list(TELEMETRY_REF_F(kind, "kind", kRequired),
                                            TELEMETRY_REF_F(metric, "metric", kOptional));
};

// The metric crosses as its text, for example "turn_in" with a slope of -1.5, and not as the
// position of its enumerator.
template <>
struct Schema<ReferenceProgression> {
  using R = ReferenceProgression;
  static constexpr std::string_view name = "ReferenceProgression";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(metric, "metric", kRequired),
                 TELEMETRY_REF_F(slope_m_per_lap, "slope_m_per_lap", kRequired));
};

// Text without offset_frame, start_frac and end_frac is accepted: the frame becomes Linear and the
// fractions stay empty. Their keys are still written, as none has omit_when_empty, so reading such
// text and writing it back adds them.
template <>
struct Schema<ReferenceTurn> {
  using R = ReferenceTurn;
  static constexpr std::string_view name = "ReferenceTurn";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(turn_ref, "turn_ref", kRequired),
      TELEMETRY_REF_F(turn_id, "turn_id", kRequired), TELEMETRY_REF_F(label, "label", kRequired),
      TELEMETRY_REF_F(provenance, "provenance", kRequired),
      TELEMETRY_REF_F(corner_priority, "corner_priority", kOptional),
      TELEMETRY_REF_F(lap_count, "lap_count", kRequired),
      TELEMETRY_REF_F(eligible_lap_count, "eligible_lap_count", kRequired),
      TELEMETRY_REF_F(anchor, "anchor", kRequired),
      TELEMETRY_REF_F(offset_frame, "offset_frame", kDefaulted),
      TELEMETRY_REF_F(start_frac, "start_frac", kDefaulted),
      TELEMETRY_REF_F(end_frac, "end_frac", kDefaulted),
      TELEMETRY_REF_F(metrics, "metrics", kRequired),
      TELEMETRY_REF_F(excluded_laps, "excluded_laps", kRequired),
      TELEMETRY_REF_F(verdict, "verdict", kRequired),
      TELEMETRY_REF_F(progressions, "progressions", kRequired));
};

// The order is the one promised for write_reference_consistency_result: version, laps, turns,
// loosest_turn_refs. Moving a field here changes that text.
template <>
struct Schema<ReferenceConsistencyResult> {
  using R = ReferenceConsistencyResult;
  static constexpr std::string_view name = "ReferenceConsistencyResult";
  static constexpr auto fields = field_list(
      TELEMETRY_REF_F(version, "version", kRequired), TELEMETRY_REF_F(laps, "laps", kRequired),
      TELEMETRY_REF_F(turns, "turns", kRequired),
      TELEMETRY_REF_F(loosest_turn_refs, "loosest_turn_refs", kRequired));
};

// Only turn_ref is needed: an object with turn_ref 4 and nothing else is a valid entry with all
// five markers empty. The last key is "accelerate_point", not "throttle_on", which marks that it
// belongs to the turn before.
template <>
struct Schema<TurnMarkerTargets> {
  using R = TurnMarkerTargets;
  static constexpr std::string_view name = "TurnMarkerTargets";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(turn_ref, "turn_ref", kRequired),
                 TELEMETRY_REF_F(brake_on, "brake_on", kDefaulted),
                 TELEMETRY_REF_F(turn_in, "turn_in", kDefaulted),
                 TELEMETRY_REF_F(brake_off, "brake_off", kDefaulted),
                 TELEMETRY_REF_F(min_speed, "min_speed", kDefaulted),
                 TELEMETRY_REF_F(accelerate_point, "accelerate_point", kDefaulted));
};

// reference_index is required although the struct starts it at 0, so a host that forgets it gets
// an error instead of having lap 0 taken as the reference. Without lap_ids the optional stays
// empty, and without invalid_lap_numbers the list is empty.
template <>
struct Schema<ReferenceEventsRequest> {
  using R = ReferenceEventsRequest;
  static constexpr std::string_view name = "ReferenceEventsRequest";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(laps, "laps", kRequired),
                 TELEMETRY_REF_F(reference_index, "reference_index", kRequired),
                 TELEMETRY_REF_F(lap_ids, "lap_ids", kDefaulted),
                 TELEMETRY_REF_F(invalid_lap_numbers, "invalid_lap_numbers", kDefaulted));
};

// The first four fields repeat ReferenceEventsRequest with the same keys, order and presence, and
// the last two may be missing. So the text of an events request is also a valid consistency
// request; keep the two lists in step to preserve that.
template <>
struct Schema<ReferenceConsistencyRequest> {
  using R = ReferenceConsistencyRequest;
  static constexpr std::string_view name = "ReferenceConsistencyRequest";
  static constexpr auto fields =
      field_list(TELEMETRY_REF_F(laps, "laps", kRequired),
                 TELEMETRY_REF_F(reference_index, "reference_index", kRequired),
                 TELEMETRY_REF_F(lap_ids, "lap_ids", kDefaulted),
                 TELEMETRY_REF_F(invalid_lap_numbers, "invalid_lap_numbers", kDefaulted),
                 TELEMETRY_REF_F(lap_numbers, "lap_numbers", kDefaulted),
                 TELEMETRY_REF_F(targets, "targets", kDefaulted));
};

// The event table must be supplied in full and is read through its own schema, so a missing
// required key deep inside a turn fails the whole request. lap_numbers left out stays an empty
// optional, which differs from a list with no entries.
template <>
struct Schema<ReferenceStatsRequest> {
  using R = ReferenceStatsRequest;
  static constexpr std::string_view name = "ReferenceStatsRequest";
  static constexpr auto fields = field_list(TELEMETRY_REF_F(events, "events", kRequired),
                                            TELEMETRY_REF_F(lap_numbers, "lap_numbers", kDefaulted),
                                            TELEMETRY_REF_F(targets, "targets", kDefaulted));
};

#undef TELEMETRY_REF_F

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_REFERENCE_REFERENCE_RECORDS_JSON_RECORDS(X) \
  X(ReferenceEvent)                                                    \
  X(ReferenceLapMetric)                                                \
  X(ReferenceLapEvents)                                                \
  X(ReferenceTurnLap)                                                  \
  X(ReferenceEventTurn)                                                \
  X(ReferenceAxisTurn)                                                 \
  X(ReferenceAxis)                                                     \
  X(ReferenceLapEligibility)                                           \
  X(ReferenceEventTable)                                               \
  X(ReferenceMetricExclusion)                                          \
  X(ReferenceLapValue)                                                 \
  X(ReferenceCoordinate)                                               \
  X(MinSpeedLapValue)                                                  \
  X(MinSpeedValue)                                                     \
  X(ReferenceMetric)                                                   \
  X(ReferenceMetrics)                                                  \
  X(ReferenceTurnExclusion)                                            \
  X(ReferenceVerdict)                                                  \
  X(ReferenceProgression)                                              \
  X(ReferenceTurn)                                                     \
  X(ReferenceConsistencyResult)                                        \
  X(TurnMarkerTargets)                                                 \
  X(ReferenceEventsRequest)                                            \
  X(ReferenceConsistencyRequest)                                       \
  X(ReferenceStatsRequest)
// Applies the macro to each record in the list, so a record given a schema above but left out of
// the list gets no declaration here. It stands after the schemas because a template specialization
// must be declared before anything makes the compiler instantiate it.
TELEMETRY_ANALYSIS_REFERENCE_REFERENCE_RECORDS_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
