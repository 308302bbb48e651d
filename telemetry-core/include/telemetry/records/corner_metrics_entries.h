// The request of the corner-metrics entries analysis: the session's laps with
// the way each lap's telemetry was populated, and per turn the metrics
// measured on each lap. All four records reject keys they do not list. The
// reading tests nothing across records; the analysis applies its own rules.
// The JSON schemas and codecs of these records: records/corner_metrics_entries_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telemetry {

// Which samples a lap's telemetry holds.
enum class CaptureReplayPopulationV1 : std::uint8_t {
  FullProducerWindow,
  NativeRetainedSubset,
  StoredProjection
};

struct EntryLapSource {
  std::uint32_t lap_number = 0;
  CaptureReplayPopulationV1 population = CaptureReplayPopulationV1::FullProducerWindow;
  bool thinned = false;
  friend bool operator==(const EntryLapSource&, const EntryLapSource&) = default;
};

struct EntryLapMetrics {
  std::uint32_t lap_number = 0;
  std::optional<double> segment_time_ms;
  std::optional<double> min_speed_mph;
  std::optional<double> exit_speed_mph;
  std::optional<double> brake_start_distance_m;
  friend bool operator==(const EntryLapMetrics&, const EntryLapMetrics&) = default;
};

struct EntryTurn {
  double turn_ref = 0.0;
  std::string turn_label;
  std::optional<double> turn_position;
  std::vector<EntryLapMetrics> lap_metrics;
  friend bool operator==(const EntryTurn&, const EntryTurn&) = default;
};

struct CornerMetricsEntriesRequest {
  std::vector<EntryLapSource> laps;
  std::vector<EntryTurn> turns;
  friend bool operator==(const CornerMetricsEntriesRequest&,
                         const CornerMetricsEntriesRequest&) = default;
};

}  // namespace telemetry
