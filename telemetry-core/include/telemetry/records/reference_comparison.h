// A lap's comparison with the reference lap as a host hands it back: the
// lap's number, its time-delta trace along the lap and the coaching
// comparison. The library only reads these records.
// The JSON schemas and codecs of these records: records/reference_comparison_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "telemetry/records/coaching.h"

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
