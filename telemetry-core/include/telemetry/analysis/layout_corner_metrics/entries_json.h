// The JSON form of the records in entries.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/records/corner_metrics_entries_json.h"
#include "telemetry/analysis/layout_corner_metrics/entries.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

// Maps the corner metrics result records to JSON, one static table per record that ties each
// member to its key. An entry nests its source through the source field, so both tables shape one
// result item. The keys are literals apart from the member names: renaming a member leaves the
// JSON alone, while changing a literal breaks its readers.
template <>
struct Schema<CornerMetricsSource> {
  using R = CornerMetricsSource;
  static constexpr std::string_view name = "CornerMetricsSource";
  static constexpr auto fields = field_list(field<&R::populations>("populations", kRequired),
                                            field<&R::thinned>("thinned", kRequired));
};

template <>
struct Schema<CornerMetricsEntry> {
  using R = CornerMetricsEntry;
  static constexpr std::string_view name = "CornerMetricsEntry";
  // Every optional member is marked to be left out when empty, so a turn without a spread has no
  // segmentTimeSpreadMs key rather than a zero that would read as a measurement.
  static constexpr auto fields = field_list(
      field<&R::turn_ref>("turnRef", kRequired), field<&R::turn_label>("turnLabel", kRequired),
      field<&R::turn_position>("turnPosition", kDefaulted).omit_when_empty(),
      field<&R::best_segment_time_ms>("bestSegmentTimeMs", kRequired),
      field<&R::segment_time_spread_ms>("segmentTimeSpreadMs", kDefaulted).omit_when_empty(),
      field<&R::min_speed_mph>("minSpeedMph", kDefaulted).omit_when_empty(),
      field<&R::exit_speed_mph>("exitSpeedMph", kDefaulted).omit_when_empty(),
      field<&R::brake_start_distance_m>("brakeStartDistanceM", kDefaulted).omit_when_empty(),
      field<&R::lap_count>("lapCount", kRequired), field<&R::source>("source", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_LAYOUT_CORNER_METRICS_ENTRIES_JSON_RECORDS(X) \
  X(CornerMetricsSource)                                                 \
  X(CornerMetricsEntry)
// A record added above belongs in this list too, since the macro is applied only to the names
// listed.
TELEMETRY_ANALYSIS_LAYOUT_CORNER_METRICS_ENTRIES_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
