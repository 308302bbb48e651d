#include "telemetry/analysis/coaching/optimal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "analysis/coaching/comparison_internal.h"
#include "analysis/coaching/corner_phase_times.h"
#include "telemetry/analysis/coaching/comparison.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/corners/alignment.h"
#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/math/statistics.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

const TrackTurnWindow* window_for(const LapTelemetryData& lap, double turn_ref) {
  for (const auto& w : lap.turn_windows) {
    if (w.turn_ref == turn_ref) return &w;
  }
  return nullptr;
}

// A row with a turn reference whose window this lap does not cover cannot be timed.
bool row_timeable(const LapTelemetryData& lap, const CornerCoachingOutput& row) {
  if (!row.turn_ref) return true;
  const TrackTurnWindow* w = window_for(lap, *row.turn_ref);
  return w == nullptr || lap_covers_window(lap, *w);
}

// Across the line an interval runs to the lap's end and on from its start,
// not from the last sample to the first: a logger's first sample comes some
// milliseconds after the line and its last may come before the lap's end.
// Where the lap's clock runs from its start (every sample within
// [0, lap_time_ms]), this is the time between the line and those samples
// (ms; 0 on any other clock), read where the samples at 0 m and at the lap's
// length are the first and the last.
double line_margins_ms(const LapTelemetryData& lap) {
  const auto& t = lap.t;
  const auto& d = lap.d;
  if (t.size() != d.size() || !lap.clocked_from_start()) return 0.0;
  double margin = 0.0;
  if (d.front() >= 0.0) margin += static_cast<double>(t.front());
  if (d.back() <= lap.lap_length()) margin += static_cast<double>(lap.lap_time_ms - t.back());
  return margin;
}

}  // namespace

std::pair<std::size_t, std::size_t> distance_index_range(std::span<const double> d, double a,
                                                         double b) {
  const auto lo = static_cast<std::size_t>(
      std::partition_point(d.begin(), d.end(), [&](double x) { return x < a; }) - d.begin());
  const auto hi = static_cast<std::size_t>(
      std::partition_point(d.begin(), d.end(), [&](double x) { return x <= b; }) - d.begin());
  return {lo, std::max(hi, lo)};
}

bool lap_covers_window(const LapTelemetryData& lap, const TrackTurnWindow& window) {
  const auto& d = lap.d;
  if (d.size() < 2) return false;
  const double length = lap.lap_length();
  const double s = window.start_frac * length;
  const double e = window.end_frac * length;
  const double step0 = d[1] - d[0];
  const double step1 = d[d.size() - 1] - d[d.size() - 2];
  const double last = d.back();
  if (e > s) {
    return std::isfinite(s) && std::isfinite(e) && s + step0 >= d[0] && last >= e - step1;
  }
  return std::isfinite(length) && std::isfinite(s) && std::isfinite(e) && s + step0 >= d[0] &&
         last >= e - step1 && step0 >= d[0] && last >= length - step1;
}

std::optional<SegmentTime> segment_time(const LapTelemetryData& lap, double a, double b) {
  const auto& d = lap.d;
  if (!std::isfinite(a) || !std::isfinite(b) || d.size() < 2) return std::nullopt;
  const double step0 = d[1] - d[0];
  const double step1 = d[d.size() - 1] - d[d.size() - 2];
  if (!(a + step0 >= d[0]) || !(d.back() >= b - step1)) return std::nullopt;
  const auto sa = sample_at_distance(lap, a);
  const auto sb = sample_at_distance(lap, b);
  if (!sa || !sb) return std::nullopt;
  const double elapsed = sb->time_ms / 1000.0 - sa->time_ms / 1000.0;
  if (!(elapsed > 0.0)) return std::nullopt;
  SegmentTime out;
  out.elapsed_sec = elapsed;
  out.from_distance = a;
  out.to_distance = b;
  out.lap_number = lap.lap_number;
  const auto [lo, hi] = distance_index_range(d, a, b);
  if (hi > lo && hi <= lap.speed.size()) {
    for (std::size_t i = lo; i < hi; ++i) {
      if (lap.speed[i] > out.max_speed) out.max_speed = lap.speed[i];
    }
  }
  return out;
}

std::optional<SegmentTime> interval_time(const LapTelemetryData& lap, double a, double b) {
  if (a < b) return segment_time(lap, a, b);
  const auto tail = segment_time(lap, a, lap.lap_length());
  const auto head = segment_time(lap, 0.0, b);
  if (!tail || !head) return std::nullopt;
  SegmentTime out;
  out.elapsed_sec = tail->elapsed_sec + head->elapsed_sec +
                    line_margins_ms(lap) / 1000.0;
  out.from_distance = a;
  out.to_distance = b;
  out.max_speed = std::fmax(tail->max_speed, head->max_speed);
  out.lap_number = lap.lap_number;
  return out;
}

std::optional<OptimalLapReference> optimal_lap_reference(std::span<const LapTelemetryData> laps) {
  if (laps.empty()) return std::nullopt;
  std::vector<LapCoachingOutput> analyses;
  analyses.reserve(laps.size());
  for (const auto& lap : laps) analyses.push_back(analyze_lap_coaching(lap));

  std::size_t base = 0;
  std::size_t best_rows = 0, best_usable = 0;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const std::size_t rows = analyses[i].corners.size();
    const std::size_t usable = static_cast<std::size_t>(
        std::count_if(analyses[i].corners.begin(), analyses[i].corners.end(),
                      [&](const CornerCoachingOutput& r) { return row_timeable(laps[i], r); }));
    if (i == 0 || rows > best_rows || (rows == best_rows && usable > best_usable)) {
      base = i;
      best_rows = rows;
      best_usable = usable;
    }
  }
  const auto& base_rows = analyses[base].corners;
  if (base_rows.empty()) return std::nullopt;
  const double length = analyses[base].track_length;

  std::vector<std::vector<CornerPair>> pairs;
  pairs.reserve(laps.size());
  for (const auto& a : analyses) pairs.push_back(pair_corners(base_rows, a.corners, length));

  OptimalLapReference out;
  // The best times are summed as they are and the sum taken to the nearest
  // millisecond once: truncating each segment would lose up to a millisecond
  // a segment (more where a time like 0.9999999 s is 1 s but for rounding).
  double total_ms = 0.0;
  for (const auto& b : base_rows) {
    const bool by_distance = !b.turn_ref;
    std::optional<double> best;
    std::size_t best_lap = 0;
    const CornerCoachingOutput* best_row = nullptr;
    for (std::size_t i = 0; i < laps.size(); ++i) {
      const auto it = std::find_if(pairs[i].begin(), pairs[i].end(), [&](const CornerPair& p) {
        return p.first->corner_number == b.corner_number;
      });
      if (it == pairs[i].end()) continue;
      const CornerCoachingOutput& c = *it->second;
      double candidate;
      if (by_distance) {
        const auto t = interval_time(laps[i], b.entry_distance, b.exit_distance);
        if (!t) continue;
        candidate = t->elapsed_sec;
      } else {
        if (!row_timeable(laps[i], c)) continue;
        candidate = c.corner_time_sec;
      }
      if (!(std::isfinite(candidate) && candidate > 0.0)) continue;
      if (!best || candidate < *best) {
        best = candidate;
        best_lap = i;
        best_row = &c;
      }
    }
    if (!best) continue;
    OptimalCornerReference ref;
    ref.corner_number = b.corner_number;
    ref.from_lap = laps[best_lap].lap_number;
    ref.best_corner_time_sec = *best;
    ref.coaching = *best_row;
    if (by_distance) {
      ref.timing_entry_distance = b.entry_distance;
      ref.timing_exit_distance = b.exit_distance;
    }
    out.corners.push_back(std::move(ref));
    total_ms += *best * 1000.0;
  }

  const bool wrapping = std::isfinite(length) && length > 0.0;
  auto w = [&](double x) {
    if (!wrapping) return x;
    double r = std::fmod(x, length);
    if (r < 0.0) r += length;
    return r;
  };
  const std::size_t n = base_rows.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const double first_entry = base_rows[0].entry_distance;
  std::vector<double> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = w(base_rows[i].entry_distance - first_entry);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return total_order_less(keys[x], keys[y]);
  });
  for (std::size_t k = 0; k < n; ++k) {
    const auto& row = base_rows[order[k]];
    const double next = base_rows[order[(k + 1) % n]].entry_distance;
    if (n >= 2) {
      const double into = w(next - row.entry_distance);
      if (into >= 0.0 && w(row.exit_distance - row.entry_distance) >= into) continue;
    }
    const double start = row.exit_distance;
    const double end = next;
    std::optional<SegmentTime> best;
    for (const auto& lap : laps) {
      const auto t = interval_time(lap, start, end);
      if (!t || !std::isfinite(t->elapsed_sec)) continue;
      if (!best || t->elapsed_sec < best->elapsed_sec) best = t;
    }
    if (!best) continue;
    OptimalStraightReference s;
    s.segment_id = static_cast<std::uint32_t>(k);
    s.from_lap = best->lap_number;
    s.best_time_sec = best->elapsed_sec;
    s.start_distance = start;
    s.end_distance = end;
    s.max_speed = best->max_speed;
    out.straights.push_back(s);
    total_ms += best->elapsed_sec * 1000.0;
  }
  out.optimal_time_ms = round_to<std::int64_t>(total_ms);
  out.laps_analyzed = laps.size();
  out.track_length = length;
  return out;
}

OptimalLapComparisonOutput compare_lap_with_optimal(const LapTelemetryData& lap,
                                                    const OptimalLapReference& ref) {
  const double length = ref.track_length;
  const LapCoachingOutput a = analyze_lap_coaching(lap);
  std::vector<CornerSequenceKey> rk, ck;
  for (const auto& r : ref.corners) rk.push_back({r.coaching.turn_ref, r.coaching.apex_distance});
  for (const auto& c : a.corners) ck.push_back({c.turn_ref, c.apex_distance});
  OptimalLapComparisonOutput out;
  std::vector<CornerPair> pairs;
  std::vector<CornerComparisonDelta> deltas;
  for (const auto& [i, j] : align_corner_sequences(rk, ck, length, pairing_tolerance(length))) {
    const OptimalCornerReference& r = ref.corners[i];
    const CornerCoachingOutput& c = a.corners[j];
    CornerComparisonDelta d = corner_comparison_delta(r.coaching, c, length);
    if (r.timing_entry_distance && r.timing_exit_distance) {
      const auto t = interval_time(lap, *r.timing_entry_distance, *r.timing_exit_distance);
      if (!t) continue;
      d.corner_time_delta = t->elapsed_sec - r.best_corner_time_sec;
    }
    OptimalCornerComparison oc;
    oc.delta = d;
    oc.time_delta_sec = d.corner_time_delta;
    oc.corner_number = r.corner_number;
    oc.from_lap = r.from_lap;
    oc.is_best = oc.time_delta_sec < 0.001;
    out.corner_comparisons.push_back(std::move(oc));
    pairs.emplace_back(&r.coaching, &c);
    deltas.push_back(std::move(d));
  }
  InsightContext ctx;
  ctx.reference_lap_time_ms = ref.optimal_time_ms;
  ctx.comparison_lap_time_ms = a.lap_time_ms;
  ctx.sample_interval_s = lap_sample_interval_s(lap);
  ctx.lap_length_m = length;
  ctx.phase_evidence = false;
  out.insights = coaching_insight_texts(pairs, deltas, ctx);
  out.lap_number = a.lap_number;
  out.lap_time_ms = a.lap_time_ms;
  out.time_delta_ms = saturating_sub(a.lap_time_ms, ref.optimal_time_ms);
  return out;
}

std::pair<OptimalLapReference, std::vector<OptimalLapComparisonOutput>> compare_laps_with_optimal(
    std::span<const LapTelemetryData> laps) {
  std::pair<OptimalLapReference, std::vector<OptimalLapComparisonOutput>> out;
  if (auto r = optimal_lap_reference(laps)) out.first = std::move(*r);
  out.second.reserve(laps.size());
  for (const auto& lap : laps) out.second.push_back(compare_lap_with_optimal(lap, out.first));
  return out;
}

}  // namespace telemetry
