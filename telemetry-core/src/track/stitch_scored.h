// Scored stitching: one continuous line grown from a seed way by adding, at
// either end, the way that continues it best (near, and heading the way the
// line heads there). One-way ways may be used against their direction only at
// a heavy cost. Gaps are bridged with evenly spaced filler points, a line
// whose ends come close is closed into a loop, and ways beyond the normal
// reach get a second, wider chance at the end. Only a list of more ways than
// kMaxScoredWays is refused; nothing else fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "track/stitch.h"

namespace telemetry {

struct ScoredWay {
  std::vector<LonLat> points;
  bool one_way = false;
};

// A gap, and the closing gap, get ceil(gap / fill_spacing_m) filler points,
// at least one and at most this many; past it they spread evenly wider.
inline constexpr std::size_t kMaxFillerPoints = 1000;

// Out-of-range values fall back to the defaults.
struct ScoredStitchOptions {
  double max_join_m = 200.0;     // finite and >= 0
  double close_gap_m = 100.0;    // finite and >= 0
  double fill_spacing_m = 20.0;  // finite and > 0
};

struct StitchedWay {
  std::uint64_t way_index = 0;
  double gap_m = 0.0;
  std::uint64_t start_index = 0;
  std::uint64_t end_index = 0;
  bool reversed = false;
  friend bool operator==(const StitchedWay&, const StitchedWay&) = default;
};

struct ScoredStitch {
  std::vector<LonLat> points;
  std::vector<StitchedWay> legs;  // in line order
  std::vector<std::uint64_t> leftover_way_indices;
  double length_m = 0.0;
  double closing_gap_m = 0.0;
  bool closed = false;
};

// Every growth step weighs every way not yet joined, so the work grows with
// the square of the number of ways: a list longer than this is refused with
// an error before any way is looked at. A circuit's map ways number in the
// tens or hundreds.
inline constexpr std::size_t kMaxScoredWays = 1024;

std::expected<ScoredStitch, std::string> stitch_scored_ways(std::span<const ScoredWay> ways,
                                                           std::uint64_t seed,
                                                           ScoredStitchOptions options);

// Appends p0 + (p1 − p0)·i/(n + 1) for i from lo to hi inclusive: with 1..n
// the n points that split p0–p1 into n + 1 equal parts, both ends excluded.
void interior_points_between(LonLat p0, LonLat p1, std::size_t n, std::size_t lo, std::size_t hi,
                             std::vector<LonLat>& out);

// Initial great-circle bearing from a to b, degrees in [0, 360).
double initial_bearing_lonlat(LonLat a, LonLat b);

}  // namespace telemetry
