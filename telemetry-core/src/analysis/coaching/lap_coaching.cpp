/*
 * Ranks corners by the straights before and after them, and turns a sample index into a map point.
 * fill_corner_priorities picks the lap length, passes each row's entry and exit to
 * corner_priorities, and copies the results back by index, so both sides must keep the rows'
 * order. Turn-window overrides then change only the effective priority, never the computed one.
 */
#include "telemetry/analysis/coaching/lap_coaching.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>

#include "gps/fix_rules.h"
#include "telemetry/math/statistics.h"

namespace telemetry {

namespace {

// The exit is tested first, so a corner with long straights on both sides gets 1, not 2.
std::uint8_t priority_of(double exit_straight, double approach_straight) {
  if (exit_straight >= kLongStraightM) return 1;
  if (approach_straight >= kLongStraightM) return 2;
  return 3;
}

}  // namespace

std::vector<CornerPriority> corner_priorities(std::span<const CornerSpan> spans,
                                              double lap_length) {
  const std::size_t n = spans.size();
  if (n == 0 || lap_length <= 0.0) return {};
  // A NaN length gets past the test above, and fmod by it would make every distance NaN, so
  // distances then stay unwrapped and can be negative.
  const bool wrapping = std::isfinite(lap_length);
  auto w = [&](double x) {
    if (!wrapping) return x;
    double r = std::fmod(x, lap_length);
    if (r < 0.0) r += std::abs(lap_length);
    return r;
  };
  std::vector<CornerPriority> out(n);
  if (n == 1) {
    // The one straight is both exit and approach, so 2 cannot occur: a corner from 100 to 400 on a
    // 1000 m lap gives -300, wrapped to 700.
    const double straight = w(spans[0].start - spans[0].end);
    out[0] = {straight, static_cast<std::uint8_t>(straight >= kLongStraightM ? 1 : 3)};
    return out;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_less(spans[a].start, spans[b].start);
  });
  // The straight from span a's end to span b's start; 0 when b starts inside a.
  auto gap = [&](const CornerSpan& a, const CornerSpan& b) {
    const double into = w(b.start - a.start);
    // Without this test an overlap would wrap to nearly a whole lap: spans 0-300 and 200-400 on
    // 2000 m would give 1900 instead of 0.
    if (into >= 0.0 && into <= w(a.end - a.start)) return 0.0;
    return w(b.start - a.end);
  };
  for (std::size_t k = 0; k < n; ++k) {
    const CornerSpan& c = spans[order[k]];
    const CornerSpan& next = spans[order[(k + 1) % n]];
    const CornerSpan& prev = spans[order[(k + n - 1) % n]];
    const double e = gap(c, next);
    const double a = gap(prev, c);
    // Written through order, so results match the caller's order, not the sorted one.
    out[order[k]] = {e, priority_of(e, a)};
  }
  return out;
}

void fill_corner_priorities(std::span<CornerCoachingOutput> rows, const LapTelemetryData& lap) {
  double lap_length = 0.0;
  if (lap.track_length > 0.0) {
    lap_length = lap.track_length;
  } else if (!lap.d.empty()) {
    lap_length = lap.d.back();
  }
  std::vector<CornerSpan> spans;
  spans.reserve(rows.size());
  for (const auto& r : rows) spans.push_back({r.entry_distance, r.exit_distance});
  const auto priorities = corner_priorities(spans, lap_length);
  // Without a usable length the result is empty and the rows' computed fields stay untouched, yet
  // overrides below still apply.
  if (priorities.size() == rows.size()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].exit_straight_length = priorities[i].exit_straight;
      rows[i].corner_priority = priorities[i].priority;
    }
  }
  // Overrides keyed by the turn reference's bit pattern; later windows win.
  std::map<std::uint64_t, std::uint8_t> overrides;
  for (const auto& win : lap.turn_windows) {
    if (win.priority_override && *win.priority_override >= 1 && *win.priority_override <= 3) {
      overrides[std::bit_cast<std::uint64_t>(win.turn_ref)] = *win.priority_override;
    }
  }
  for (auto& r : rows) {
    r.corner_priority_effective = r.corner_priority;
    if (!r.turn_ref) continue;
    if (auto it = overrides.find(std::bit_cast<std::uint64_t>(*r.turn_ref));
        it != overrides.end()) {
      r.corner_priority_effective = it->second;
    }
  }
}

std::optional<GeoPoint> lap_point_at(const LapTelemetryData& lap, std::size_t index) {
  // The lists may differ in length, so the index must lie within all four.
  if (index >= lap.d.size() || index >= lap.lat.size() || index >= lap.lon.size() ||
      index >= lap.t.size()) {
    return std::nullopt;
  }
  const double lat = lap.lat[index];
  const double lon = lap.lon[index];
  if (!is_usable_position(lat, lon)) return std::nullopt;
  return GeoPoint{lat, lon, lap.t[index], lap.d[index]};
}

std::string turn_display_label(const CornerCoachingOutput& row) { return corner_display_name(row); }

}  // namespace telemetry
