// A lap's comparison with the reference lap as a host hands it back: the
// lap's number, its time-delta trace along the lap and the coaching
// comparison. The library only reads these records.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/schema.h"
#include "records/coaching.h"

namespace telemetry {

// One point of a lap's time delta against its reference along distance.
struct DeltaTracePoint {
  double distance = 0.0;          // m, on the reference lap's axis
  double delta = 0.0;             // s, compared minus reference; positive: behind
  std::optional<double> time_ms;  // a time attached to the point, at most on the last one
  friend bool operator==(const DeltaTracePoint&, const DeltaTracePoint&) = default;
};

struct ReferenceComparisonEntry {
  std::uint16_t lap_number = 0;
  std::vector<DeltaTracePoint> delta_trace;
  LapComparisonOutput comparison;
  friend bool operator==(const ReferenceComparisonEntry&,
                         const ReferenceComparisonEntry&) = default;
};

}  // namespace telemetry

namespace telemetry::json {

template <>
struct Schema<DeltaTracePoint> {
  using R = DeltaTracePoint;
  static constexpr std::string_view name = "DeltaTracePoint";
  static constexpr auto fields = field_list(field<&R::distance>("distance", kRequired),
                                                 field<&R::delta>("delta", kRequired),
                                                 field<&R::time_ms>("time_ms", kDefaulted));
};

template <>
struct Schema<ReferenceComparisonEntry> {
  using R = ReferenceComparisonEntry;
  static constexpr std::string_view name = "ReferenceComparisonEntry";
  static constexpr auto fields = field_list(field<&R::lap_number>("lap_number", kRequired),
                                                 field<&R::delta_trace>("delta_trace", kRequired),
                                                 field<&R::comparison>("comparison", kRequired));
};

}  // namespace telemetry::json

namespace telemetry {

json::Result<DeltaTracePoint> deserialize_delta_trace_point(std::string_view text);
json::Result<ReferenceComparisonEntry> deserialize_reference_comparison_entry(
    std::string_view text);

}  // namespace telemetry
