/*
 * Splits laps into sectors at given distances along a centreline and works out what the fastest
 * sectors add up to. Valid GPS fixes near the median position are handed out to laps by time, and
 * each lap's fixes are placed on the line to find when every boundary was passed. The laps come
 * back as copies carrying those sector times. From the copies come the best time per sector
 * number, the optimal lap built from them, and each lap's deltas, so timing has to run before any
 * of these.
 */
#include "telemetry/analysis/sectors/route_sectors.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gps/fix_cleaning.h"
#include "gps/fix_rules.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/records/coaching.h"
#include "util/numeric.h"

namespace telemetry {
namespace {

// The highest sector number a SectorTime can carry.
constexpr int kMaxSector = 255;

// Needs at least one value, since it dereferences the middle. With an even count it returns the
// upper of the two middle values. The vector is taken by value because nth_element reorders it.
double median_of(std::vector<double> values) {
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end(), total_order_less);
  return *mid;
}

bool by_time(const GPSPoint& a, const GPSPoint& b) { return a.timestamp_ms < b.timestamp_ms; }

// The fixes timed within the lap, in the order given. Fixes in time order
// (the usual case) are found by binary search, so that timing every lap of a
// long session stays linear.
std::span<const GPSPoint> sorted_fixes_of_lap(const Lap& lap, std::span<const GPSPoint> fixes) {
  // Only the time of the two probes is filled in, because by_time looks at nothing else.
  GPSPoint lo;
  lo.timestamp_ms = lap.start_time_ms;
  GPSPoint hi;
  hi.timestamp_ms = lap.end_time_ms;
  const auto first = std::lower_bound(fixes.begin(), fixes.end(), lo, by_time);
  // Both ends are inclusive, so a fix at the instant where one lap ends and the next starts
  // belongs to both. Searching from `first` gives an empty range, not an inverted one, when the
  // lap ends before it starts.
  const auto last = std::upper_bound(first, fixes.end(), hi, by_time);
  return {first, last};
}

// `sorted` must be true only for fixes in time order, as the binary search relies on it. The other
// path scans the whole list and keeps the order given.
std::vector<GPSPoint> fixes_of_lap(const Lap& lap, std::span<const GPSPoint> fixes, bool sorted) {
  if (sorted) {
    const auto s = sorted_fixes_of_lap(lap, fixes);
    return {s.begin(), s.end()};
  }
  std::vector<GPSPoint> out;
  for (const auto& f : fixes) {
    if (lap.start_time_ms <= f.timestamp_ms && f.timestamp_ms <= lap.end_time_ms) out.push_back(f);
  }
  return out;
}

Lap lap_with_times_of(const Lap& lap, std::span<const double> boundaries_m,
                      const TrackCenterline& route, std::span<const GPSPoint> fixes, bool sorted) {
  Lap out = lap;
  out.sector_times =
      lap_sector_times_along_route(lap, fixes_of_lap(lap, fixes, sorted), boundaries_m, route);
  return out;
}

// The moment the car passed `target` on the step from position o at t0 to
// position p at t1, interpolated linearly and truncated to the millisecond.
std::int64_t crossing_time(double o, double p, double target, std::int64_t t0, std::int64_t t1) {
  // Avoids dividing by a step of nearly nothing.
  if (p - o < 0.001) return t0;
  const double fraction = std::clamp((target - o) / (p - o), 0.0, 1.0);
  const double span = static_cast<double>(saturating_sub(t1, t0));
  // For example, 1050 m on a step from 900 m at 9000 ms to 1100 m at 11001 ms is 0.75 of 2001 ms,
  // 1500.75, so the result is 10500.
  return saturating_add(t0, truncate_to<std::int64_t>(fraction * span));
}

SectorTime sector_time(int sector, std::int64_t start_ms, std::int64_t end_ms) {
  // The cast loses nothing, as the caller opens no sector beyond kMaxSector.
  return {static_cast<std::uint8_t>(sector), saturating_sub(end_ms, start_ms), start_ms, end_ms};
}

// The laps whose sectors count towards the best times: numbered laps with
// sector times, the valid ones when there are any.
std::vector<const Lap*> best_sector_candidates(std::span<const Lap> laps) {
  // The pointers refer to the caller's laps, which must outlive the result.
  std::vector<const Lap*> all;
  std::vector<const Lap*> valid;
  for (const auto& lap : laps) {
    if (lap.number == 0 || lap.sector_times.empty()) continue;
    all.push_back(&lap);
    if (lap.valid) valid.push_back(&lap);
  }
  return valid.empty() ? all : valid;
}

// The best time of every sector number among the candidates, and the highest
// sector number any of them has (0 when none has a numbered sector).
struct SectorBests {
  // Indexed directly by sector number, hence the extra element; entry 0 stays empty because sector
  // 0 is skipped.
  std::array<std::optional<OptimalSector>, kMaxSector + 1> by_sector;
  int highest = 0;
};

SectorBests sector_bests(std::span<const Lap* const> candidates) {
  SectorBests out;
  for (const Lap* lap : candidates) {
    for (const auto& s : lap->sector_times) {
      if (s.sector == 0) continue;
      out.highest = std::max(out.highest, static_cast<int>(s.sector));
      auto& best = out.by_sector[s.sector];
      // The strict comparison leaves a tied sector with the lap that comes first.
      if (!best || s.time_ms < best->time_ms)
        best = OptimalSector{s.sector, s.time_ms, lap->number};
    }
  }
  return out;
}

}  // namespace

std::vector<double> sector_boundaries_fractional(std::uint8_t n, double length_m) {
  std::vector<double> out;
  out.reserve(n);
  const double count = n;
  // Dividing first makes the last factor exactly 1, so the last boundary equals length_m to the
  // bit. The int counter lets the loop end at n = 255, where a std::uint8_t would wrap.
  for (int i = 1; i <= n; ++i) out.push_back(static_cast<double>(i) / count * length_m);
  return out;
}

std::vector<GPSPoint> fixes_near_median(std::span<const GPSPoint> fixes) {
  // Nine fixes or fewer are returned unfiltered, which also keeps an empty list away from
  // median_of.
  if (fixes.size() <= 9) return {fixes.begin(), fixes.end()};
  std::vector<double> lats;
  std::vector<double> lons;
  lats.reserve(fixes.size());
  lons.reserve(fixes.size());
  for (const auto& f : fixes) {
    lats.push_back(f.latitude);
    lons.push_back(f.longitude);
  }
  const double lat = median_of(std::move(lats));
  const double lon = median_of(std::move(lons));
  std::vector<GPSPoint> out;
  for (const auto& f : fixes) {
    // The limit is in degrees on each axis separately, and a fix exactly 0.25 off is dropped.
    if (std::fabs(f.latitude - lat) < 0.25 && std::fabs(f.longitude - lon) < 0.25) out.push_back(f);
  }
  return out;
}

std::vector<SectorTime> lap_sector_times_along_route(const Lap& lap,
                                                     std::span<const GPSPoint> lap_fixes,
                                                     std::span<const double> boundaries_m,
                                                     const TrackCenterline& route) {
  const double h = route.total_length_m;
  // Written as !(h > 0.0) so that NaN is refused too. One fix makes no step, so there is nothing
  // to interpolate.
  if (lap_fixes.size() < 2 || !(h > 0.0) || !std::isfinite(h)) return {};
  auto place = [&](const GPSPoint& f) {
    return nearest_centerline_point(route, f.latitude, f.longitude).progress_m;
  };
  int sector = 1;
  std::size_t next_boundary = 0;
  // The first pass of the next boundary strictly ahead of `from`; none when
  // the boundaries are used up or the next one is the finish itself.
  auto target_after = [&](double from) -> std::optional<double> {
    // Once sector 255 is open no further boundary is sought, and that sector takes the rest of the
    // lap.
    if (next_boundary >= boundaries_m.size() || sector >= kMaxSector) return std::nullopt;
    const double b = boundaries_m[next_boundary];
    if (b >= h - 1e-6) return std::nullopt;
    // On a 4000 m route with b = 1000, from = 0 gives 1000, while from = 1500 gives 5000, one lap
    // further on. Starting exactly on 1000 also gives 5000.
    return (std::floor((from - b) / h) + 1.0) * h + b;
  };

  std::vector<SectorTime> out;
  std::int64_t sector_start = lap.start_time_ms;
  // The position is unrolled: it keeps growing past h instead of returning to 0, so that it can be
  // compared with targets a lap ahead.
  double position = place(lap_fixes[0]);
  std::int64_t position_time = lap_fixes[0].timestamp_ms;
  auto target = target_after(position);
  for (std::size_t i = 1; i < lap_fixes.size(); ++i) {
    const double d = place(lap_fixes[i]);
    const double reduced = wrap_to_period(position, h);
    const double step = route.closed ? wrap_lap_distance_delta(d - reduced, h) : d - reduced;
    // A fix placed on a far part of the line (a crossing of the circuit, a
    // stray position) is not where the car went next.
    if (!(std::fabs(step) <= h / 4.0)) continue;
    const double from = position;
    const double to = position + step;
    const std::int64_t t = lap_fixes[i].timestamp_ms;
    // One step can pass several boundaries. The interval excludes its start and includes its end,
    // so a boundary lying exactly on a fix is counted by the step arriving there and not by the
    // next one.
    while (target && from < *target && *target <= to) {
      const std::int64_t crossed = crossing_time(from, to, *target, position_time, t);
      out.push_back(sector_time(sector, sector_start, crossed));
      // Neighbouring sectors share this instant, which makes the sector times add up to the lap
      // without a gap.
      sector_start = crossed;
      ++sector;
      ++next_boundary;
      // Searched from the target just passed, not from `to`: with boundaries 1000 and 1050 and a
      // step ending at 1100, searching from 1100 would put the second one a lap later.
      target = target_after(*target);
    }
    // A skipped fix does not get here, so the next step is measured and timed from the last
    // accepted fix.
    position = to;
    position_time = t;
  }
  // The last sector runs to the end of the lap, not to the last fix. With no boundary passed it
  // covers the whole lap.
  if (lap.end_time_ms > sector_start)
    out.push_back(sector_time(sector, sector_start, lap.end_time_ms));
  return out;
}

Lap lap_with_sector_times(const Lap& lap, std::span<const double> boundaries_m,
                          const TrackCenterline& route, std::span<const GPSPoint> fixes) {
  return lap_with_times_of(lap, boundaries_m, route, fixes,
                           std::is_sorted(fixes.begin(), fixes.end(), by_time));
}

std::vector<Lap> sector_times_of_laps(const CaptureTelemetry& capture, const TrackCenterline& route,
                                      const SectorBoundaries& boundaries) {
  // Explicit distances take precedence over the count.
  const std::vector<double> bounds =
      boundaries.distances_m ? *boundaries.distances_m
                             : sector_boundaries_fractional(boundaries.count, route.total_length_m);
  const std::vector<GPSPoint> fixes = fixes_near_median(valid_gps_fixes(capture.gps_points));
  // Checked once for all laps rather than once per lap.
  const bool sorted = std::is_sorted(fixes.begin(), fixes.end(), by_time);
  std::vector<Lap> out;
  out.reserve(capture.laps.size());
  for (const auto& lap : capture.laps)
    out.push_back(lap_with_times_of(lap, bounds, route, fixes, sorted));
  return out;
}

std::optional<OptimalLap> optimal_lap_from_sectors(std::span<const Lap> laps) {
  const auto candidates = best_sector_candidates(laps);
  if (candidates.empty()) return std::nullopt;
  const SectorBests bests = sector_bests(candidates);
  OptimalLap out;
  for (int j = 1; j <= bests.highest; ++j) {
    const auto& best = bests.by_sector[static_cast<std::size_t>(j)];
    // A gap below the highest sector number means no optimal lap, since the total would leave out
    // part of the route.
    if (!best) return std::nullopt;
    out.sectors.push_back(*best);
    out.total_ms = saturating_add(out.total_ms, best->time_ms);
  }
  return out;
}

std::vector<OptimalSector> best_sectors(std::span<const Lap> laps) {
  const auto candidates = best_sector_candidates(laps);
  const SectorBests bests = sector_bests(candidates);
  std::vector<OptimalSector> out;
  for (int j = 1; j <= bests.highest; ++j) {
    if (const auto& best = bests.by_sector[static_cast<std::size_t>(j)]) out.push_back(*best);
  }
  return out;
}

std::vector<LapSectorComparison> compare_laps_with_best_sectors(
    std::span<const Lap> laps, std::span<const OptimalSector> best) {
  std::vector<LapSectorComparison> out;
  for (const auto& lap : laps) {
    // Invalid laps are compared too, although they may not have counted towards the best times.
    if (lap.number == 0 || lap.sector_times.empty()) continue;
    LapSectorComparison row;
    row.lap_time_ms = lap.time_ms;
    row.lap_number = lap.number;
    for (const auto& s : lap.sector_times) {
      const auto b = std::find_if(best.begin(), best.end(),
                                  [&](const OptimalSector& o) { return o.sector == s.sector; });
      // A sector without a best time keeps these values: delta 0 and marked as best.
      SectorComparison c{s.time_ms, 0, s.sector, true};
      if (b != best.end()) {
        c.delta_ms = saturating_sub(s.time_ms, b->time_ms);
        c.is_best = s.time_ms == b->time_ms;
      }
      row.total_delta_ms = saturating_add(row.total_delta_ms, c.delta_ms);
      row.sectors.push_back(c);
    }
    out.push_back(std::move(row));
  }
  return out;
}

SectorsWithOptimalLap sectors_with_optimal_lap(const CaptureTelemetry& capture,
                                               const TrackCenterline& route,
                                               const SectorBoundaries& boundaries) {
  SectorsWithOptimalLap out;
  out.laps = sector_times_of_laps(capture, route, boundaries);
  out.optimal = optimal_lap_from_sectors(out.laps);
  return out;
}

SectorsWithBestAndOptimal sectors_with_best_and_optimal(const CaptureTelemetry& capture,
                                                        const TrackCenterline& route,
                                                        const SectorBoundaries& boundaries) {
  auto timed = sectors_with_optimal_lap(capture, route, boundaries);
  SectorsWithBestAndOptimal out;
  out.best = best_sectors(timed.laps);
  out.comparisons = compare_laps_with_best_sectors(timed.laps, out.best);
  // Moved last, because the best sectors and the comparisons are both read from timed.laps.
  out.laps = std::move(timed.laps);
  out.optimal = std::move(timed.optimal);
  return out;
}

}  // namespace telemetry
