/*
 * Measures how precisely a lap can be timed from discrete GPS samples. Each boundary time is
 * looked up among the sample times around it, the gap there becomes its interval, and the
 * intervals and placements of the two boundaries combine into the lap's timing resolution. If
 * either interval can't be determined, the lap keeps its times but has no resolution. The lookups
 * need ascending times without duplicates, the form sorted_unique_times returns.
 */
#include "telemetry/gps/lap_timing.h"

#include "gps/fix_rules.h"

#include <algorithm>
#include <cmath>

#include "util/numeric.h"

namespace telemetry {

namespace {

// The range a boundary's offset can take, in multiples of its sample interval; set_lap_timing
// scales it to milliseconds.
struct PlacementBounds {
  double lo;
  double hi;
};

PlacementBounds bounds_of(BoundaryPlacement p) {
  switch (p) {
    case BoundaryPlacement::WithinHalf:
      return {-0.5, 0.5};
    case BoundaryPlacement::UpToOneAfter:
      return {0.0, 1.0};
    case BoundaryPlacement::WithinOne:
      return {-1.0, 1.0};
    case BoundaryPlacement::Unresolved:
      break;
  }
  return {0.0, 0.0};
}

// The first span containing t decides, both ends included: if t is not interior to that span's
// samples the result is empty, even when a later span could supply an interval. A NaN t matches no
// span.
std::optional<double> span_interval(std::span<const SampleSpan> spans, double t) {
  for (const SampleSpan& span : spans) {
    if (span.span_start_ms <= t && t <= span.span_end_ms)
      return boundary_sample_interval(span.sample_times, t);
  }
  return std::nullopt;
}

}  // namespace

std::vector<double> sorted_unique_times(std::span<const GPSPoint> fixes) {
  std::vector<double> times;
  times.reserve(fixes.size());
  for (const GPSPoint& p : fixes) {
    if (!is_usable_gps_fix(p)) continue;
    times.push_back(static_cast<double>(p.timestamp_ms));
  }
  // Fixes come in time order as a rule: checking is one pass, sorting many.
  if (!std::is_sorted(times.begin(), times.end())) std::sort(times.begin(), times.end());
  // unique removes only adjacent equals, so this has to follow the sort.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

InteriorBoundary is_interior_boundary_time(std::span<const double> times, double t) {
  const std::size_t n = times.size();
  // NaN passes both range comparisons, so the isfinite test has to catch it; otherwise upper_bound
  // would return the end and times[b] would read past the list.
  if (n == 0 || !std::isfinite(t) || t <= times[0] || t >= times[n - 1]) return {};
  // b = number of values <= t; 1 <= b < n here.
  const std::size_t b =
      static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
  if (t != times[b - 1]) return {true, times[b] - times[b - 1]};
  // t is itself a sample time, never the first one.
  return {true, std::max(t - times[b - 2], times[b] - t)};
}

std::optional<double> boundary_sample_interval(std::span<const double> times, double t) {
  const InteriorBoundary r = is_interior_boundary_time(times, t);
  if (!r.defined || !positive_finite(r.interval_ms)) return std::nullopt;
  return r.interval_ms;
}

LapBoundary lap_boundary_at(std::span<const double> times, double t) {
  if (const auto interval = boundary_sample_interval(times, t))
    return LapBoundary{t, BoundaryPlacement::WithinHalf, *interval};
  return LapBoundary{t, BoundaryPlacement::Unresolved, 0.0};
}

void set_lap_timing(Lap& lap, LapTimingSource source, BoundaryPlacement start_placement, double s,
                    BoundaryPlacement end_placement, double e) {
  lap.timing_source = source;
  // Cleared before the early returns so that a reused lap can't keep an old resolution.
  lap.timing_resolution_ms.reset();
  if (start_placement == BoundaryPlacement::Unresolved ||
      end_placement == BoundaryPlacement::Unresolved)
    return;
  if (!positive_finite(s) || !positive_finite(e)) return;
  const PlacementBounds bs = bounds_of(start_placement);
  const PlacementBounds be = bounds_of(end_placement);
  // The duration errs by the difference of the two offsets, so the worst case pairs opposite
  // extremes. Half placements with intervals 100 and 200 give max(50 + 100, 100 + 50) = 150.
  lap.timing_resolution_ms = std::max(bs.hi * s - be.lo * e, be.hi * e - bs.lo * s);
}

std::vector<Lap> laps_from_crossing_pairs(std::span<const CrossingPair> pairs,
                                          std::span<const SampleSpan> spans) {
  std::vector<Lap> laps;
  laps.reserve(pairs.size());
  for (const CrossingPair& pair : pairs) {
    const auto start = round_to<std::int64_t>(pair.start_ms);
    const auto end = round_to<std::int64_t>(pair.end_ms);
    // Looked up with the unrounded times, since rounding could move a boundary onto or past a
    // sample.
    const std::optional<double> s = span_interval(spans, pair.start_ms);
    const std::optional<double> e = span_interval(spans, pair.end_ms);
    Lap lap;
    lap.number = pair.number;
    lap.valid = pair.valid;
    if (!pair.valid) lap.invalid_reason = pair.invalid_reason;
    lap.start_time_ms = start;
    lap.end_time_ms = end;
    // Taken from the rounded bounds so that start plus duration equals end, barring saturation.
    lap.time_ms = saturating_sub<std::int64_t>(end, start);
    lap.cumulative_ms = end;
    set_lap_timing(
        lap, LapTimingSource::GpsCrossing,
        s ? BoundaryPlacement::WithinHalf : BoundaryPlacement::Unresolved, s.value_or(0.0),
        e ? BoundaryPlacement::WithinHalf : BoundaryPlacement::Unresolved, e.value_or(0.0));
    laps.push_back(std::move(lap));
  }
  return laps;
}

}  // namespace telemetry
