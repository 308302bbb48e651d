// Several laps of one session condensed into one picture of the track: a
// per-metre profile of mean speed, G and position, the places where the
// driver typically starts to decelerate, and the fastest selected lap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct AggregatePoint {
  double distance_m = 0.0;
  std::uint32_t laps = 0;
  std::optional<double> speed;
  std::optional<double> lat_g;
  std::optional<double> lon_g;
  std::optional<double> lat;
  std::optional<double> lon;
  friend bool operator==(const AggregatePoint&, const AggregatePoint&) = default;
};

struct DecelOnset {
  double distance_m = 0.0;
  std::uint32_t laps = 0;
  std::optional<double> lon_g;
  std::optional<double> lat;
  std::optional<double> lon;
  friend bool operator==(const DecelOnset&, const DecelOnset&) = default;
};

struct LapAggregate {
  std::optional<std::int64_t> reference_lap_time_ms;
  std::optional<std::uint16_t> reference_lap_number;
  std::uint32_t lap_count = 0;
  std::vector<AggregatePoint> profile;
  std::vector<DecelOnset> decel_onsets;
};

// (distance, lap index in the input list)
using OnsetEvent = std::pair<double, std::size_t>;

// Laps beyond the end of `selected` count as not selected.
LapAggregate aggregate_laps(std::span<const LapTelemetryData> laps,
                            const std::vector<bool>& selected);
std::optional<DecelOnset> aggregate_event_cluster(std::size_t min_laps, double lap_length,
                                                  std::span<const AggregatePoint> profile,
                                                  std::span<const OnsetEvent> group);
std::optional<double> measured_lap_length(const LapTelemetryData& lap);

}  // namespace telemetry
