// Sector times of a session: the laps split into equal-length sectors of the
// typical lap length, each lap timed through them in whole milliseconds that
// add up to its rounded lap time, and the boundary coordinates read from the
// fastest valid lap. Pure functions; missing data gives absent entries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace telemetry {

// A read-only view of one lap's lists.
struct SectorLap {
  std::span<const double> distance_m;
  std::span<const double> time_ms;
  std::span<const double> coord_a;
  std::span<const double> coord_b;
  double lap_time_ms = 0.0;
  bool valid = false;
};

struct SectorAnalysis {
  std::vector<double> boundaries_m;
  std::vector<std::optional<std::pair<double, double>>> boundary_points;
  std::vector<std::optional<std::vector<std::int64_t>>> lap_sector_times_ms;
};

// i × length / n for i = 1 … n (multiply first); the last one is the length,
// none for n = 0.
std::vector<double> sector_boundaries_scaled(std::uint8_t n, double length_m);
SectorAnalysis analyze_sectors(std::span<const SectorLap> laps, std::uint8_t sector_count);
std::optional<std::pair<double, double>> value_at_distance(const SectorLap& lap, double x);

}  // namespace telemetry
