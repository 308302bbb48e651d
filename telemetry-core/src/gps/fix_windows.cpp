#include "telemetry/gps/fix_windows.h"
#include "telemetry/math/sample_math.h"

#include <algorithm>
#include <cmath>

#include "gps/fix_rules.h"
#include "gps/fix_windows_internal.h"
#include "telemetry/gps/lap_geometry.h"
#include "util/large_pages.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kPlausibleSpeedMps = 55.6;
constexpr double kMinAllowanceM = 30.0;
constexpr double kRunGapFloorMs = 1500.0;
constexpr std::size_t kNeighbourhood = 4;
// How far past its own ends a window looks for fixes (an anchor's neighbours
// outside it, the fixes before its start and the one after its end): as many
// fixes as it holds itself, and never fewer than this. A recording whose
// every fix is inconsistent thus costs each window its own length, not the
// whole recording.
constexpr std::size_t kMinWindowReach = 64;

// Times are subtracted as doubles: a difference of two 64-bit times never
// overflows that way.
double step_ms(const GPSPoint& a, const GPSPoint& b) {
  return static_cast<double>(b.timestamp_ms) - static_cast<double>(a.timestamp_ms);
}

bool plausible_with_dt(const GPSPoint& a, const GPSPoint& b, double dt_ms) {
  double allowance = 2.0 * kPlausibleSpeedMps * std::fabs(dt_ms) / 1000.0;
  if (std::isnan(allowance)) allowance = kMinAllowanceM;
  allowance = std::max(kMinAllowanceM, allowance);
  // No path between the two points is shorter than the great circle, and
  // one of them (along a meridian, then a parallel) is at most R (|dlat| +
  // |dlon|) long in radians: a step that bound keeps well inside the
  // allowance is plausible without trigonometry. Steps between a recording's
  // fixes mostly are.
  constexpr double kMetresPerDegree = kEarthRadiusSphericalM * 0.017453292519943295;
  const double bound = kMetresPerDegree *
                       (std::fabs(b.latitude - a.latitude) + std::fabs(b.longitude - a.longitude));
  if (bound < 0.999 * allowance) return true;
  // Nor is any path between two latitudes shorter than the meridian between
  // them, R |dlat|: a step whose latitudes alone lie well beyond the
  // allowance apart is implausible without trigonometry. Fixes far apart,
  // an inconsistent recording's, mostly are.
  if (std::fabs(a.latitude) <= 90.0 && std::fabs(b.latitude) <= 90.0 &&
      0.999 * kMetresPerDegree * std::fabs(b.latitude - a.latitude) > allowance)
    return false;
  return haversine_distance_m(a.latitude, a.longitude, b.latitude, b.longitude) <= allowance;
}

std::size_t count_before(std::span<const GPSPoint> fixes, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(fixes.begin(), fixes.end(),
                           [t](const GPSPoint& p) { return p.timestamp_ms < t; }) -
      fixes.begin());
}

std::size_t count_at_or_before(std::span<const GPSPoint> fixes, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(fixes.begin(), fixes.end(),
                           [t](const GPSPoint& p) { return p.timestamp_ms <= t; }) -
      fixes.begin());
}

}  // namespace

bool plausible_fix_step(const GPSPoint& a, const GPSPoint& b) {
  return plausible_with_dt(a, b, step_ms(a, b));
}

FixSegmentIndex build_fix_segments(std::span<const GPSPoint> fixes) {
  FixSegmentIndex out;
  const std::size_t n = fixes.size();
  if (n == 0) return out;
  double cap = kRunGapFloorMs;
  if (n > 1) {
    // The median step; the steps themselves are cheap to take again below.
    std::vector<double> steps;
    reserve_prefaulted(steps, n - 1);
    for (std::size_t j = 1; j < n; ++j) steps.push_back(step_ms(fixes[j - 1], fixes[j]));
    const auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), mid, steps.end());
    cap = std::max(kRunGapFloorMs, 3.0 * *mid);
  }
  reserve_prefaulted(out.run_of_fix, n);
  out.run_of_fix.assign(n, 0);
  std::size_t first = 0;
  for (std::size_t j = 1; j < n; ++j) {
    const double step = step_ms(fixes[j - 1], fixes[j]);
    if (!plausible_with_dt(fixes[j - 1], fixes[j], std::min(cap, step))) {
      out.runs.emplace_back(first, j);
      first = j;
    }
  }
  out.runs.emplace_back(first, n);
  for (std::size_t r = 0; r < out.runs.size(); ++r) {
    for (std::size_t i = out.runs[r].first; i < out.runs[r].second; ++i) out.run_of_fix[i] = r;
  }
  const std::size_t runs = out.runs.size();
  out.support.assign(runs, 0);
  for (std::size_t s = 0; s < runs; ++s) {
    const auto len = [&](std::size_t r) { return out.runs[r].second - out.runs[r].first; };
    std::uint64_t support = len(s);
    if (s >= 2 && plausible_fix_step(fixes[out.runs[s - 2].second - 1], fixes[out.runs[s].first])) {
      support += len(s - 2);
    }
    if (s + 2 < runs &&
        plausible_fix_step(fixes[out.runs[s].second - 1], fixes[out.runs[s + 2].first])) {
      support += len(s + 2);
    }
    out.support[s] = support;
  }
  return out;
}

bool fix_is_consistent(std::span<const GPSPoint> fixes, const FixSegmentIndex& index,
                       std::size_t k) {
  const std::size_t n = fixes.size();
  if (k >= n || index.run_of_fix.size() != n) return false;
  const std::size_t lo = k >= kNeighbourhood ? k - kNeighbourhood : 0;
  const std::size_t hi = std::min(n - 1, k + kNeighbourhood);
  std::size_t total = 0;
  std::size_t agree = 0;
  for (std::size_t i = lo; i <= hi; ++i) {
    if (i == k) continue;
    ++total;
    if (plausible_fix_step(fixes[i], fixes[k])) ++agree;
  }
  if (total > 0 && 2 * agree <= total) return false;
  const std::size_t r = index.run_of_fix[k];
  if (r > 0 && index.support[r] < index.support[r - 1] &&
      !plausible_fix_step(fixes[index.runs[r - 1].second - 1], fixes[k])) {
    return false;
  }
  if (r + 1 < index.runs.size() && index.support[r] < index.support[r + 1] &&
      !plausible_fix_step(fixes[k], fixes[index.runs[r + 1].first])) {
    return false;
  }
  return true;
}

bool is_spike_fix(const GPSPoint& last, const GPSPoint& candidate,
                  std::span<const GPSPoint> following) {
  const std::size_t m = std::min(following.size(), kNeighbourhood);
  std::size_t with_candidate = 0;
  std::size_t with_last = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (plausible_fix_step(candidate, following[i])) {
      ++with_candidate;
    } else if (plausible_fix_step(last, following[i])) {
      ++with_last;
    }
    // Done once the fixes left could no longer outvote the candidate.
    if (with_last + (m - 1 - i) < with_candidate + 2) return false;
  }
  return 1 + with_candidate < with_last;
}

namespace {

// The fix at `time_ms` between p and q (p earlier, q at or after it): the
// nearer one's other fields, position and speed interpolated; none when the
// two lie more than `max_gap_ms` apart.
std::optional<GPSPoint> fix_between(const GPSPoint& p, const GPSPoint& q, std::int64_t time_ms,
                                    std::optional<std::int64_t> max_gap_ms) {
  if (max_gap_ms && saturating_sub(q.timestamp_ms, p.timestamp_ms) > *max_gap_ms)
    return std::nullopt;
  const double g =
      (static_cast<double>(time_ms) - static_cast<double>(p.timestamp_ms)) / step_ms(p, q);
  GPSPoint out = g < 0.5 ? p : q;
  out.latitude = p.latitude + (q.latitude - p.latitude) * g;
  // The short way round: between 179.9° and -179.9° lies 180°, not 0°.
  out.longitude = wrap_longitude_beyond_180(
      p.longitude + wrap_longitude_beyond_180(q.longitude - p.longitude) * g);
  out.speed.reset();
  if (p.speed && q.speed) out.speed = *p.speed + (*q.speed - *p.speed) * g;
  out.timestamp_ms = time_ms;
  return out;
}

// How many of the fixes at `positions` lie before t (or at or before it).
std::size_t positions_before(std::span<const GPSPoint> fixes,
                             std::span<const std::size_t> positions, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(positions.begin(), positions.end(),
                           [&](std::size_t i) { return fixes[i].timestamp_ms < t; }) -
      positions.begin());
}

std::size_t positions_at_or_before(std::span<const GPSPoint> fixes,
                                   std::span<const std::size_t> positions, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(positions.begin(), positions.end(),
                           [&](std::size_t i) { return fixes[i].timestamp_ms <= t; }) -
      positions.begin());
}

// gps_fix_at_time over the fixes at `positions`.
std::optional<GPSPoint> fix_at_time_among(std::span<const GPSPoint> fixes,
                                          std::span<const std::size_t> positions,
                                          std::int64_t time_ms,
                                          std::optional<std::int64_t> max_gap_ms) {
  const std::size_t d = positions_before(fixes, positions, time_ms);
  if (d == positions.size()) return std::nullopt;
  if (fixes[positions[d]].timestamp_ms == time_ms) return fixes[positions[d]];
  if (d == 0) return std::nullopt;
  return fix_between(fixes[positions[d - 1]], fixes[positions[d]], time_ms, max_gap_ms);
}

// The positions of the window's cleaned fixes, in time order, into `cleaned`.
void clean_window(std::span<const GPSPoint> fixes, const FixSegmentIndex& index, std::int64_t a,
                  std::int64_t b, std::vector<std::size_t>& cleaned, FixConsistencyMemo* memo) {
  cleaned.clear();
  const std::size_t n = fixes.size();
  if (memo != nullptr && memo->vote.size() != n) memo->vote.assign(n, 0);
  const auto consistent = [&](std::size_t k) {
    if (memo == nullptr) return fix_is_consistent(fixes, index, k);
    std::uint8_t& v = memo->vote[k];
    if (v == 0) v = fix_is_consistent(fixes, index, k) ? 2 : 1;
    return v == 2;
  };
  const std::size_t l = count_before(fixes, a);
  const std::size_t c = std::max(l, count_at_or_before(fixes, b));
  // The window's fixes, one fix before it and one after it at most.
  if (cleaned.capacity() < c - l + 2) reserve_prefaulted(cleaned, c - l + 2);
  const std::size_t reach = std::max(c - l, kMinWindowReach);
  const std::size_t lowest = l > reach ? l - reach : 0;
  const std::size_t beyond = n - c > reach ? c + reach : n;

  std::optional<std::size_t> anchor;
  for (std::size_t k = l; k < c; ++k) {
    if (consistent(k)) {
      anchor = k;
      break;
    }
  }
  if (!anchor) {
    std::optional<std::size_t> before;
    for (std::size_t i = l; i-- > lowest;) {
      if (consistent(i)) {
        before = i;
        break;
      }
    }
    std::optional<std::size_t> after;
    for (std::size_t i = c; i < beyond; ++i) {
      if (consistent(i)) {
        after = i;
        break;
      }
    }
    for (std::size_t k = l; k < c && !anchor; ++k) {
      if ((before && plausible_fix_step(fixes[*before], fixes[k])) ||
          (after && plausible_fix_step(fixes[k], fixes[*after]))) {
        anchor = k;
      }
    }
    if (!anchor) {
      if (before) cleaned.push_back(*before);
      if (after) cleaned.push_back(*after);
      return;
    }
  }

  const std::size_t k0 = *anchor;
  // Backward from the anchor, collected latest first and then turned round.
  std::size_t earliest = k0;
  for (std::size_t q = k0; q-- > lowest;) {
    if (!plausible_fix_step(fixes[q], fixes[earliest])) continue;
    if (q != 0) {
      std::size_t agree = 0;
      std::size_t against = 0;
      for (std::size_t j = 1; j <= kNeighbourhood && j <= q; ++j) {
        const GPSPoint& before = fixes[q - j];
        if (plausible_fix_step(before, fixes[q])) {
          ++agree;
        } else if (plausible_fix_step(before, fixes[earliest])) {
          ++against;
        }
      }
      if (against > 1 + agree) continue;
    }
    cleaned.push_back(q);
    earliest = q;
    if (fixes[q].timestamp_ms < a) break;
  }
  std::reverse(cleaned.begin(), cleaned.end());
  cleaned.push_back(k0);
  std::size_t last = k0;
  for (std::size_t p = k0 + 1; p < c; ++p) {
    const auto following = fixes.subspan(p + 1, std::min(c - (p + 1), kNeighbourhood));
    if (plausible_fix_step(fixes[last], fixes[p]) &&
        !is_spike_fix(fixes[last], fixes[p], following)) {
      cleaned.push_back(p);
      last = p;
    }
  }
  for (std::size_t p = c; p < beyond; ++p) {
    const auto following = fixes.subspan(p + 1, std::min(n - (p + 1), kNeighbourhood));
    if (plausible_fix_step(fixes[last], fixes[p]) &&
        !is_spike_fix(fixes[last], fixes[p], following)) {
      cleaned.push_back(p);
      break;
    }
  }
}

}  // namespace

std::optional<GPSPoint> gps_fix_at_time(std::span<const GPSPoint> fixes, std::int64_t time_ms,
                                        std::optional<std::int64_t> max_gap_ms) {
  const std::size_t d = count_before(fixes, time_ms);
  if (d == fixes.size()) return std::nullopt;
  if (fixes[d].timestamp_ms == time_ms) return fixes[d];
  if (d == 0) return std::nullopt;
  return fix_between(fixes[d - 1], fixes[d], time_ms, max_gap_ms);
}

namespace {

void window_fix_positions(std::span<const GPSPoint> fixes, const FixSegmentIndex& index,
                          std::int64_t a, std::int64_t b, std::optional<std::int64_t> max_gap_ms,
                          LapWindowFixPositions& out, FixConsistencyMemo* memo) {
  out.start.reset();
  out.end.reset();
  out.first = out.last = 0;
  if (index.run_of_fix.size() != fixes.size()) {
    out.cleaned.clear();
    return;
  }
  clean_window(fixes, index, a, b, out.cleaned, memo);
  const std::span<const std::size_t> cs(out.cleaned);
  out.first = positions_at_or_before(fixes, cs, a);
  out.last = std::max(out.first, positions_before(fixes, cs, b));
  out.start = fix_at_time_among(fixes, cs, a, max_gap_ms);
  if (a < b) out.end = fix_at_time_among(fixes, cs, b, max_gap_ms);
}

}  // namespace

void lap_window_fix_positions(std::span<const GPSPoint> fixes, const FixSegmentIndex& index,
                              std::int64_t a, std::int64_t b,
                              std::optional<std::int64_t> max_gap_ms, LapWindowFixPositions& out) {
  window_fix_positions(fixes, index, a, b, max_gap_ms, out, nullptr);
}

void lap_window_fix_positions(std::span<const GPSPoint> fixes, const FixSegmentIndex& index,
                              std::int64_t a, std::int64_t b,
                              std::optional<std::int64_t> max_gap_ms, LapWindowFixPositions& out,
                              FixConsistencyMemo& memo) {
  window_fix_positions(fixes, index, a, b, max_gap_ms, out, &memo);
}

std::vector<GPSPoint> lap_window_fixes(std::span<const GPSPoint> fixes,
                                       const FixSegmentIndex& index, std::int64_t a, std::int64_t b,
                                       std::optional<std::int64_t> max_gap_ms) {
  LapWindowFixPositions w;
  lap_window_fix_positions(fixes, index, a, b, max_gap_ms, w);
  std::vector<GPSPoint> out;
  out.reserve(w.size());
  w.for_each(fixes, [&](const GPSPoint& f) { out.push_back(f); });
  return out;
}

std::vector<GPSPoint> sorted_valid_fixes(std::span<const GPSPoint> points) {
  std::vector<GPSPoint> out;
  out.reserve(points.size());
  for (const GPSPoint& p : points) {
    if (is_usable_gps_fix(p)) out.push_back(p);
  }
  const auto earlier = [](const GPSPoint& x, const GPSPoint& y) {
    return x.timestamp_ms < y.timestamp_ms;
  };
  // Recordings come in time order: only an out-of-order list pays for the sort.
  if (!std::is_sorted(out.begin(), out.end(), earlier))
    std::stable_sort(out.begin(), out.end(), earlier);
  return out;
}

std::vector<std::vector<GPSPoint>> lap_window_fixes_for_windows(
    std::span<const GPSPoint> points,
    std::span<const std::pair<std::int64_t, std::int64_t>> windows,
    std::optional<std::int64_t> max_gap_ms) {
  const std::vector<GPSPoint> fixes = sorted_valid_fixes(points);
  const FixSegmentIndex index = build_fix_segments(fixes);
  std::vector<std::vector<GPSPoint>> out;
  out.reserve(windows.size());
  for (const auto& [a, b] : windows)
    out.push_back(lap_window_fixes(fixes, index, a, b, max_gap_ms));
  return out;
}

}  // namespace telemetry
