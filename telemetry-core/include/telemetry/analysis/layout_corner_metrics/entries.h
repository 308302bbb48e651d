// Corner-metrics entries: per turn of a layout, the best lap (shortest
// segment time), the spread of segment times, how many laps took part and
// which capture populations they came from.
// The JSON schemas and codecs of these records: analysis/layout_corner_metrics/entries_json.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/entries_error.h"
#include "telemetry/records/corner_metrics_entries.h"

namespace telemetry {

struct CornerMetricsSource {
  std::vector<CaptureReplayPopulationV1> populations;  // in enumeration order
  bool thinned = false;
  friend bool operator==(const CornerMetricsSource&, const CornerMetricsSource&) = default;
};

struct CornerMetricsEntry {
  double turn_ref = 0.0;
  std::string turn_label;
  std::optional<double> turn_position;
  std::int64_t best_segment_time_ms = 0;
  std::optional<std::int64_t> segment_time_spread_ms;
  std::optional<double> min_speed_mph;
  std::optional<double> exit_speed_mph;
  std::optional<double> brake_start_distance_m;
  std::uint32_t lap_count = 0;
  CornerMetricsSource source;
  friend bool operator==(const CornerMetricsEntry&, const CornerMetricsEntry&) = default;
};

std::expected<std::vector<CornerMetricsEntry>, CornerMetricsEntriesError> corner_metrics_entries(
    const CornerMetricsEntriesRequest& request);

// The result array as JSON text, or "invalid corner metrics entries request: "
// with the reader's message or the validation text.
std::expected<std::string, std::string> corner_metrics_entries_json(std::string_view request);

}  // namespace telemetry
