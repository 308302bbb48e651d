// Way stitching: a circuit outline that arrives as several ways (polylines of
// (longitude, latitude) points that overlap, repeat each other, point in
// different directions and leave small gaps) becomes one chain. Ways that
// merely repeat a longer one are dropped, a way that closes on itself is
// taken whole, and otherwise the rest are joined end to end, nearest ends
// first, within a join tolerance. Nothing fails: unusable ways are rejected.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/math/sample_math.h"
#include "telemetry/track/lon_lat.h"

namespace telemetry {

struct StitchedWays {
  std::vector<LonLat> points;
  std::vector<std::uint64_t> way_indices;           // in the order taken
  std::vector<std::uint64_t> rejected_way_indices;  // ascending
  std::vector<std::optional<double>> rejected_end_gaps_m;
  bool loop_misses_ways = false;
  friend bool operator==(const StitchedWays&, const StitchedWays&) = default;
};

StitchedWays stitch_ways(std::span<const std::vector<LonLat>> ways, double tolerance_m);
// Starts from `start` when that way is usable; otherwise as stitch_ways.
StitchedWays stitch_ways_from(std::span<const std::vector<LonLat>> ways, double tolerance_m,
                              std::uint64_t start);

// Whether at least 80 % of up to 7 sample points of `piece` lie within 25 m
// of `line`.
bool piece_follows_line(std::span<const LonLat> piece, std::span<const LonLat> line);

// Great-circle distance on a sphere of 6,371,000 m.
inline double haversine_between(LonLat a, LonLat b) {
  return haversine_distance_m(a.second, a.first, b.second, b.first);
}
// The sum of `haversine_between` over consecutive points; 0 for fewer than
// two points.
double haversine_path_length(std::span<const LonLat> points);

}  // namespace telemetry
