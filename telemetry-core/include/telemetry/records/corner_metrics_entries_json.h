// The JSON form of the records in corner_metrics_entries.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/corner_metrics_entries.h"

namespace telemetry::json {

// Defines the JSON form of the corner-metrics request, from its lap sources and per-lap metrics up
// to the turns and the request that holds both. The texts follow the enumerators by position, so
// NativeRetainedSubset, value 1, takes the second. Keys are camelCase while members are
// snake_case, so renaming a member leaves the format as it is.
TELEMETRY_JSON_ENUM(CaptureReplayPopulationV1, "full_producer_window", "native_retained_subset",
                    "stored_projection");

template <>
struct Schema<EntryLapSource> {
  using R = EntryLapSource;
  static constexpr std::string_view name = "EntryLapSource";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  // The struct gives population and thinned default values, but both keys are kRequired, so the
  // input has to state them instead of relying on FullProducerWindow and false.
  static constexpr auto fields = field_list(field<&R::lap_number>("lapNumber", kRequired),
                                            field<&R::population>("population", kRequired),
                                            field<&R::thinned>("thinned", kRequired));
};

template <>
struct Schema<EntryLapMetrics> {
  using R = EntryLapMetrics;
  static constexpr std::string_view name = "EntryLapMetrics";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  // Only the lap number is kRequired. The measurements are std::optional, so a lap can be listed
  // with some of them missing, without a 0 standing in.
  static constexpr auto fields =
      field_list(field<&R::lap_number>("lapNumber", kRequired),
                 field<&R::segment_time_ms>("segmentTimeMs", kDefaulted),
                 field<&R::min_speed_mph>("minSpeedMph", kDefaulted),
                 field<&R::exit_speed_mph>("exitSpeedMph", kDefaulted),
                 field<&R::brake_start_distance_m>("brakeStartDistanceM", kDefaulted));
};

template <>
struct Schema<EntryTurn> {
  using R = EntryTurn;
  static constexpr std::string_view name = "EntryTurn";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  // lapMetrics is kRequired, so a turn without measured laps gives an empty array instead of
  // dropping the key.
  static constexpr auto fields = field_list(field<&R::turn_ref>("turnRef", kRequired),
                                            field<&R::turn_label>("turnLabel", kRequired),
                                            field<&R::turn_position>("turnPosition", kDefaulted),
                                            field<&R::lap_metrics>("lapMetrics", kRequired));
};

template <>
struct Schema<CornerMetricsEntriesRequest> {
  using R = CornerMetricsEntriesRequest;
  static constexpr std::string_view name = "CornerMetricsEntriesRequest";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  static constexpr auto fields =
      field_list(field<&R::laps>("laps", kRequired), field<&R::turns>("turns", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_CORNER_METRICS_ENTRIES_JSON_RECORDS(X) \
  X(EntryLapSource)                                              \
  X(EntryLapMetrics)                                             \
  X(EntryTurn)                                                   \
  X(CornerMetricsEntriesRequest)
// The list must name each record with a schema above; one left out gets no extern declaration
// here.
TELEMETRY_RECORDS_CORNER_METRICS_ENTRIES_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
