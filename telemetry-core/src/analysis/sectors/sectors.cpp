/*
 * Splits laps into equal-length sectors and times each one by interpolating between distance
 * samples. A reference length taken from the laps fixes the boundaries, the inner ones are timed
 * on each eligible lap, and the fastest timed valid lap then supplies the coordinates of all
 * boundaries. Lap results keep the order of the input laps and boundary points that of the
 * boundaries, with empty entries where nothing could be worked out.
 */
#include "telemetry/analysis/sectors/sectors.h"

#include "analysis/sectors/sectors_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/numeric.h"

namespace telemetry {
namespace {

// First index whose distance is finite and at least x.
std::optional<std::size_t> first_at_or_beyond(std::span<const double> d, double x) {
  // The linear scan tolerates non-finite samples and distances that are not sorted, which a binary
  // search would not.
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (std::isfinite(d[i]) && d[i] >= x) return i;
  }
  return std::nullopt;
}

std::optional<double> lap_length_of(const SectorLap& lap) {
  if (lap.distance_m.size() < 2) return std::nullopt;
  const double last = lap.distance_m.back();
  if (!std::isfinite(last) || last <= 0.0) return std::nullopt;
  return last;
}

std::optional<double> coord_at(const SectorLap& lap, std::span<const double> c, double x) {
  const auto found = first_at_or_beyond(lap.distance_m, x);
  if (!found) return std::nullopt;
  const std::size_t i = *found;
  // At the first sample both indices coincide, so the distance step is 0 and that sample's value
  // is returned without extrapolating.
  const std::size_t p = i == 0 ? 0 : i - 1;
  if (i >= c.size() || p >= c.size()) return std::nullopt;
  if (!std::isfinite(c[p]) || !std::isfinite(c[i])) return std::nullopt;
  const double dd = lap.distance_m[i] - lap.distance_m[p];
  // A zero or NaN step fails this test and falls back to the sample itself, which avoids dividing
  // by zero.
  if (dd > 0.0) return (x - lap.distance_m[p]) * (c[i] - c[p]) / dd + c[p];
  return c[i];
}

}  // namespace

std::optional<std::pair<double, double>> value_at_distance(const SectorLap& lap, double x) {
  const auto a = coord_at(lap, lap.coord_a, x);
  const auto b = coord_at(lap, lap.coord_b, x);
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// Rounds the cumulative time at each boundary and subtracts neighbours, so the sectors add up
// exactly to the rounded lap time. With a total of 83456 and a boundary at 30000.4 ms, the sectors
// are 30000 and 53456. One unusable boundary rejects the whole lap.
std::optional<std::vector<std::int64_t>> sector_times_for_lap(const SectorLap& lap,
                                                              std::span<const double> boundaries) {
  if (lap.distance_m.size() != lap.time_ms.size()) return std::nullopt;
  if (!std::isfinite(lap.lap_time_ms) || lap.lap_time_ms <= 0.0) return std::nullopt;
  const std::int64_t total = round_to<std::int64_t>(lap.lap_time_ms);
  std::vector<std::int64_t> out;
  out.reserve(boundaries.size() + 1);
  std::int64_t prev = 0;
  const auto d = lap.distance_m;
  const auto t = lap.time_ms;
  for (const double x : boundaries) {
    const auto found = first_at_or_beyond(d, x);
    if (!found) return std::nullopt;
    const std::size_t i = *found;
    const std::size_t p = i == 0 ? 0 : i - 1;
    if (!std::isfinite(t[p]) || !std::isfinite(t[i])) return std::nullopt;
    const double dd = d[i] - d[p];
    const double v = dd > 0.0 ? (x - d[p]) * (t[i] - t[p]) / dd + t[p] : t[i];
    const std::int64_t u = round_to<std::int64_t>(v);
    // Strict on both sides, so each sector lasts at least 1 ms, including the last one.
    if (!(prev < u && u < total)) return std::nullopt;
    out.push_back(u - prev);
    prev = u;
  }
  out.push_back(total - prev);
  return out;
}

std::vector<double> sector_boundaries_scaled(std::uint8_t n, double length_m) {
  std::vector<double> out;
  out.reserve(n);
  // The counter is an int because a std::uint8_t would wrap at n = 255 and never end the loop.
  for (int i = 1; i <= n; ++i)
    out.push_back((static_cast<double>(i) * length_m) / static_cast<double>(n));
  return out;
}

SectorAnalysis analyze_sectors(std::span<const SectorLap> laps, std::uint8_t sector_count) {
  SectorAnalysis out;
  std::vector<double> lengths;
  bool any_valid = false;
  for (const auto& lap : laps) {
    any_valid = any_valid || lap.valid;
    if (!lap.valid) continue;
    if (const auto len = lap_length_of(lap)) lengths.push_back(*len);
  }
  // Invalid laps supply the length when no valid lap has a usable one. This does not make them
  // eligible for timing: that depends on any_valid below.
  if (lengths.empty()) {
    for (const auto& lap : laps) {
      if (const auto len = lap_length_of(lap)) lengths.push_back(*len);
    }
  }
  // Sized before the early return so that callers can index it by lap even when there are no
  // sectors.
  out.lap_sector_times_ms.assign(laps.size(), std::nullopt);
  const std::size_t n = sector_count;
  if (n == 0 || lengths.empty()) return out;
  std::sort(lengths.begin(), lengths.end());
  // With an even count this takes the upper of the two middle lengths: 1000 and 1010 give 1010.
  const double length = lengths[lengths.size() / 2];
  out.boundaries_m = sector_boundaries_scaled(sector_count, length);
  // The final boundary is left out because the last sector ends at the lap time. For n = 1 the
  // span is empty and the lap is a single sector.
  const std::span<const double> inner(out.boundaries_m.data(), n - 1);
  for (std::size_t k = 0; k < laps.size(); ++k) {
    if (any_valid && !laps[k].valid) continue;
    out.lap_sector_times_ms[k] = sector_times_for_lap(laps[k], inner);
  }
  std::optional<std::size_t> fastest;
  for (std::size_t k = 0; k < laps.size(); ++k) {
    if (!laps[k].valid || !out.lap_sector_times_ms[k]) continue;
    // Equal lap times keep the earlier lap.
    if (!fastest || std::strong_order(laps[k].lap_time_ms, laps[*fastest].lap_time_ms) < 0)
      fastest = k;
  }
  for (double x : out.boundaries_m) {
    if (!fastest) {
      out.boundary_points.emplace_back();
      continue;
    }
    const SectorLap& lap = laps[*fastest];
    if (lap.distance_m.size() > 1) {
      const double c = lap.distance_m.back();
      // A lap may end slightly before the reference length. With length 1010 and a lap of 1000 m,
      // the 10 m gap is within 10.1 m, so the point is read at the lap's end. x is a copy, so
      // boundaries_m keeps its value.
      if (std::isfinite(c) && c > 0.0 && x > c && x - c <= 0.01 * length) x = c;
    }
    out.boundary_points.push_back(value_at_distance(lap, x));
  }
  return out;
}

}  // namespace telemetry
