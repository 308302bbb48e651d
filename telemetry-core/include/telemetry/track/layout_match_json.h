// The JSON form of the records in layout_match.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/track/layout_match.h"

namespace telemetry::json {

template <>
struct Schema<LayoutOffset> {
  using R = LayoutOffset;
  static constexpr std::string_view name = "LayoutOffset";
  static constexpr auto fields = field_list(
      field<&R::delta_lat>("delta_lat", kRequired), field<&R::delta_lon>("delta_lon", kRequired),
      field<&R::distance_m>("distance_m", kRequired), field<&R::laps_used>("laps_used", kRequired),
      field<&R::laps_considered>("laps_considered", kRequired));
};

template <>
struct Schema<LayoutFit> {
  using R = LayoutFit;
  static constexpr std::string_view name = "LayoutFit";
  static constexpr auto fields =
      field_list(field<&R::id>("id", kRequired), field<&R::offset>("offset", kDefaulted),
                 field<&R::mean_distance_m>("mean_distance_m", kDefaulted));
};

template <>
struct Schema<LayoutMatch> {
  using R = LayoutMatch;
  static constexpr std::string_view name = "LayoutMatch";
  static constexpr auto fields =
      field_list(field<&R::fits>("fits", kRequired), field<&R::best_fit>("best_fit", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_TRACK_LAYOUT_MATCH_JSON_RECORDS(X) \
  X(LayoutOffset)                                    \
  X(LayoutFit)                                       \
  X(LayoutMatch)
TELEMETRY_TRACK_LAYOUT_MATCH_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
