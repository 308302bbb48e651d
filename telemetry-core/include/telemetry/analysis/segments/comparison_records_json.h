// The JSON form of the records in comparison_records.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/segments/definition_json.h"
#include "telemetry/records/segments/line_json.h"
#include "telemetry/records/segments/technique_json.h"
#include "telemetry/analysis/segments/comparison_records.h"
#include "telemetry/json/schema.h"
#include "telemetry/track/line_registration_json.h"

namespace telemetry::json {

// Texts are matched to GOrigin by position, since no enumerator is named here: the second,
// "derived_gps", belongs to DerivedGps. Swapping two texts still compiles but changes the meaning
// of stored JSON.
TELEMETRY_JSON_ENUM(GOrigin, "measured", "derived_gps", "derived_speed", "missing");
TELEMETRY_JSON_ENUM(SegmentSourceChannel, "lon_g", "lat_g", "speed");
// Six texts for the six reasons, in declaration order. A new reason needs its text at the same
// position as its enumerator.
TELEMETRY_JSON_ENUM(SegmentExclusionReason, "invalid_lap", "incomplete_lap",
                    "incompatible_alignment", "missing_timing", "telemetry_gap",
                    "unresolved_annotation");
// GpsClass is not declared in comparison_records.h, so check this order against its own
// declaration before changing either.
TELEMETRY_JSON_ENUM(GpsClass, "low", "standard", "high");

// LineQuality gets its schema here because SegmentComparisonResult nests it as line_quality. Each
// schema has to be declared before the first use that would instantiate Schema for its type, so
// the nested records come before the records that hold them.
template <>
struct Schema<LineQuality> {
  using R = LineQuality;
  // This text is independent of the C++ type name: renaming the struct leaves it as it is.
  static constexpr std::string_view name = "LineQuality";
  // Each entry pairs a member pointer with a key text. Renaming a member breaks the pointer at
  // compile time, while the key, and with it the JSON, stays the same until its text is edited.
  static constexpr auto fields = field_list(
      field<&R::effective_fix_rate_hz>("effective_fix_rate_hz", kRequired),
      field<&R::gap_p95_ms>("gap_p95_ms", kRequired), field<&R::thinned>("thinned", kRequired),
      field<&R::gps_class>("gps_class", kRequired), field<&R::jitter_m>("jitter_m", kDefaulted),
      field<&R::drift_m>("drift_m", kDefaulted),
      field<&R::relative_available>("relative_available", kRequired),
      field<&R::absolute_available>("absolute_available", kRequired),
      field<&R::registration>("registration", kDefaulted),
      field<&R::reasons>("reasons", kDefaulted),
      field<&R::baseline_lap_id>("baseline_lap_id", kDefaulted));
};

template <>
struct Schema<SegmentTracePoint> {
  using R = SegmentTracePoint;
  static constexpr std::string_view name = "SegmentTracePoint";
  // A member missing from this list has no key, yet the defaulted operator== still compares it, so
  // a point written and read back could differ from the original. Add new members in both places.
  // Only progress and elapsed_ms are marked kRequired.
  static constexpr auto fields = field_list(
      field<&R::progress>("progress", kRequired), field<&R::elapsed_ms>("elapsed_ms", kRequired),
      field<&R::speed_mph>("speed_mph", kOptional),
      field<&R::longitudinal_g>("longitudinal_g", kOptional), field<&R::lat>("lat", kOptional),
      field<&R::lon>("lon", kOptional), field<&R::lateral_offset_m>("lateral_offset_m", kOptional),
      field<&R::contributor_counts>("contributor_counts", kDefaulted),
      field<&R::throttle_pct>("throttle_pct", kDefaulted),
      field<&R::brake_pct>("brake_pct", kDefaulted),
      field<&R::steering_deg>("steering_deg", kDefaulted),
      field<&R::lateral_g>("lateral_g", kDefaulted), field<&R::rpm>("rpm", kDefaulted),
      field<&R::gear>("gear", kDefaulted));
};

template <>
struct Schema<SegmentMetrics> {
  using R = SegmentMetrics;
  static constexpr std::string_view name = "SegmentMetrics";
  // Nine figures are marked kOptional and max_speed_mph alone kDefaulted, although all ten have
  // the same C++ type. The mark therefore cannot be derived from the type and has to be chosen for
  // each key.
  static constexpr auto fields =
      field_list(field<&R::time_ms>("time_ms", kOptional),
                 field<&R::entry_speed_mph>("entry_speed_mph", kOptional),
                 field<&R::min_speed_mph>("min_speed_mph", kOptional),
                 field<&R::exit_speed_mph>("exit_speed_mph", kOptional),
                 field<&R::peak_decel_g>("peak_decel_g", kOptional),
                 field<&R::peak_accel_g>("peak_accel_g", kOptional),
                 field<&R::decel_duration_ms>("decel_duration_ms", kOptional),
                 field<&R::accel_duration_ms>("accel_duration_ms", kOptional),
                 field<&R::following_straight_max_mph>("following_straight_max_mph", kOptional),
                 field<&R::max_speed_mph>("max_speed_mph", kDefaulted));
};

template <>
struct Schema<SegmentWindow> {
  using R = SegmentWindow;
  static constexpr std::string_view name = "SegmentWindow";
  // Both ends are required, as half a window would leave the other end at its default 0.0 and
  // describe a different stretch of the lap.
  static constexpr auto fields = field_list(field<&R::start_frac>("start_frac", kRequired),
                                            field<&R::end_frac>("end_frac", kRequired));
};

template <>
struct Schema<SegmentBoundaryInterval> {
  using R = SegmentBoundaryInterval;
  static constexpr std::string_view name = "SegmentBoundaryInterval";
  // The keys carry no unit. It stands only in the enclosing key, boundary_interval_ms, so a reader
  // of this object alone cannot tell that the values are milliseconds.
  static constexpr auto fields =
      field_list(field<&R::start>("start", kRequired), field<&R::end>("end", kRequired));
};

template <>
struct Schema<SegmentSourceIntervals> {
  using R = SegmentSourceIntervals;
  static constexpr std::string_view name = "SegmentSourceIntervals";
  // The entries of uncovered are written with the SegmentSourceChannel texts, which are the same
  // words as the three keys beside them: "lat_g" in the list refers to the channel whose spacing
  // is under lat_g.
  static constexpr auto fields = field_list(
      field<&R::lon_g>("lon_g", kDefaulted), field<&R::lat_g>("lat_g", kDefaulted),
      field<&R::speed>("speed", kDefaulted), field<&R::uncovered>("uncovered", kDefaulted));
};

template <>
struct Schema<SegmentGOrigin> {
  using R = SegmentGOrigin;
  static constexpr std::string_view name = "SegmentGOrigin";
  // These keys also occur in SegmentSourceIntervals, but there they hold numbers and here GOrigin
  // texts, so the two objects are not interchangeable.
  static constexpr auto fields =
      field_list(field<&R::lon_g>("lon_g", kDefaulted), field<&R::lat_g>("lat_g", kDefaulted));
};

// Relies on the schemas above for its window, metrics, trace, spacings and G origins. Those of the
// technique and line records come from the included headers.
template <>
struct Schema<SegmentTraversal> {
  using R = SegmentTraversal;
  static constexpr std::string_view name = "SegmentTraversal";
  // contributor_counts is kRequired here but kDefaulted in a trace point, so the marks cannot be
  // copied from one record to the other. trace is required too, even though a figures-only
  // comparison leaves it empty.
  static constexpr auto fields = field_list(
      field<&R::lap_id>("lap_id", kOptional), field<&R::lap_number>("lap_number", kOptional),
      field<&R::lap_count>("lap_count", kRequired), field<&R::window>("window", kDefaulted),
      field<&R::metrics>("metrics", kRequired),
      field<&R::contributor_counts>("contributor_counts", kRequired),
      field<&R::longitudinal_g_source>("longitudinal_g_source", kOptional),
      field<&R::trace>("trace", kRequired),
      field<&R::approach_peak_decel_g>("approach_peak_decel_g", kOptional),
      field<&R::distance_m>("distance_m", kDefaulted),
      field<&R::technique>("technique", kDefaulted),
      field<&R::lateral_offset_basis>("lateral_offset_basis", kDefaulted),
      field<&R::line>("line", kDefaulted),
      field<&R::sample_interval_ms>("sample_interval_ms", kDefaulted),
      field<&R::max_sample_interval_ms>("max_sample_interval_ms", kDefaulted),
      field<&R::boundary_interval_ms>("boundary_interval_ms", kDefaulted),
      field<&R::source_interval_ms>("source_interval_ms", kDefaulted),
      field<&R::g_origin>("g_origin", kDefaulted));
};

template <>
struct Schema<SegmentExclusion> {
  using R = SegmentExclusion;
  static constexpr std::string_view name = "SegmentExclusion";
  // Both keys are required: without its reason an exclusion would fall back to InvalidLap, the
  // member's default, and blame the lap for something else.
  static constexpr auto fields =
      field_list(field<&R::lap_id>("lap_id", kRequired), field<&R::reason>("reason", kRequired));
};

template <>
struct Schema<SegmentResult> {
  using R = SegmentResult;
  static constexpr std::string_view name = "SegmentResult";
  // definition, individual and exclusions are required, so a turn that no lap could be measured on
  // still has its lists, only empty. The seven line members are all kDefaulted, and
  // StraightSegmentResult has no counterpart for them.
  static constexpr auto fields = field_list(
      field<&R::definition>("definition", kRequired),
      field<&R::individual>("individual", kRequired),
      field<&R::optimal_lap_id>("optimal_lap_id", kOptional),
      field<&R::average>("average", kOptional), field<&R::exclusions>("exclusions", kRequired),
      field<&R::line_geometry>("line_geometry", kDefaulted),
      field<&R::line_threshold_m>("line_threshold_m", kDefaulted),
      field<&R::line_pair_threshold_m>("line_pair_threshold_m", kDefaulted),
      field<&R::line_along_threshold_m>("line_along_threshold_m", kDefaulted),
      field<&R::line_spread_m>("line_spread_m", kDefaulted),
      field<&R::point_spread_m>("point_spread_m", kDefaulted),
      field<&R::line_unavailable>("line_unavailable", kDefaulted));
};

template <>
struct Schema<StraightSegmentResult> {
  using R = StraightSegmentResult;
  static constexpr std::string_view name = "StraightSegmentResult";
  // The five keys and their marks equal the first five of SegmentResult. Keep them alike when
  // changing one, so that turns and straights can be read the same way.
  static constexpr auto fields = field_list(field<&R::definition>("definition", kRequired),
                                            field<&R::individual>("individual", kRequired),
                                            field<&R::optimal_lap_id>("optimal_lap_id", kOptional),
                                            field<&R::average>("average", kOptional),
                                            field<&R::exclusions>("exclusions", kRequired));
};

template <>
struct Schema<SegmentSequenceEntry> {
  using R = SegmentSequenceEntry;
  static constexpr std::string_view name = "SegmentSequenceEntry";
  // kind is required along with id, because its default is Turn and a straight without it would
  // pass for a turn.
  static constexpr auto fields =
      field_list(field<&R::kind>("kind", kRequired), field<&R::id>("id", kRequired));
};

template <>
struct Schema<SegmentComparisonResult> {
  using R = SegmentComparisonResult;
  static constexpr std::string_view name = "SegmentComparisonResult";
  // Only version, track_outline and segments are required. The outline is a plain vector, so a
  // comparison that makes none has an empty list here rather than an absent value.
  static constexpr auto fields = field_list(
      field<&R::version>("version", kRequired),
      field<&R::track_outline>("track_outline", kRequired),
      field<&R::segments>("segments", kRequired), field<&R::straights>("straights", kDefaulted),
      field<&R::segment_sequence>("segment_sequence", kDefaulted),
      field<&R::sequence_cyclic>("sequence_cyclic", kDefaulted),
      field<&R::line_quality>("line_quality", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_SEGMENTS_COMPARISON_RECORDS_JSON_RECORDS(X) \
  X(LineQuality)                                                       \
  X(SegmentTracePoint)                                                 \
  X(SegmentMetrics)                                                    \
  X(SegmentWindow)                                                     \
  X(SegmentBoundaryInterval)                                           \
  X(SegmentSourceIntervals)                                            \
  X(SegmentGOrigin)                                                    \
  X(SegmentTraversal)                                                  \
  X(SegmentExclusion)                                                  \
  X(SegmentResult)                                                     \
  X(StraightSegmentResult)                                             \
  X(SegmentSequenceEntry)                                              \
  X(SegmentComparisonResult)
// Applies the macro once to each of the 13 records that have a schema above. It has to stay below
// those specialisations, and a new record needs both a schema and a line in the list. The enums
// are not listed, as they go through TELEMETRY_JSON_ENUM.
TELEMETRY_ANALYSIS_SEGMENTS_COMPARISON_RECORDS_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
