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

// Time from a to b (a < b) on the lap. `may_stand` lets a piece of a
// stretch across the line take no time where it has no length or lies
// wholly beyond the lap's first or last sample: between the line and those
// samples the line margins hold its time.
std::optional<SegmentTime> time_between(const LapTelemetryData& lap, double a, double b,
                                        bool may_stand) {
  const auto& d = lap.d;
  if (!std::isfinite(a) || !std::isfinite(b) || d.size() < 2) return std::nullopt;
  const double step0 = d[1] - d[0];
  const double step1 = d[d.size() - 1] - d[d.size() - 2];
  if (!(a + step0 >= d[0]) || !(d.back() >= b - step1)) return std::nullopt;
  const auto sa = sample_at_distance(lap, a);
  const auto sb = sample_at_distance(lap, b);
  if (!sa || !sb) return std::nullopt;
  const double elapsed = sb->time_ms / 1000.0 - sa->time_ms / 1000.0;
  const bool no_samples_between = a >= b || a >= d.back() || b <= d.front();
  if (!(elapsed > 0.0) && !(may_stand && no_samples_between && elapsed == 0.0)) return std::nullopt;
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

// From a to the lap's end and on from its start to b, with the time between
// the line and the samples.
std::optional<SegmentTime> across_the_line(const LapTelemetryData& lap, double a, double b,
                                           bool may_stand) {
  const auto tail = time_between(lap, a, lap.lap_length(), may_stand);
  const auto head = time_between(lap, 0.0, b, may_stand);
  if (!tail || !head) return std::nullopt;
  SegmentTime out;
  out.elapsed_sec = tail->elapsed_sec + head->elapsed_sec + line_margins_ms(lap) / 1000.0;
  out.from_distance = a;
  out.to_distance = b;
  out.max_speed = std::fmax(tail->max_speed, head->max_speed);
  out.lap_number = lap.lap_number;
  return out;
}

// The time of a stretch given in metres of a lap `base_length` long, on a lap
// over the same shares of its own length: laps differ in length by a few
// metres (another line, the receiver's noise), and the same shares put every
// stretch of the base lap on every lap, the last one too. A stretch whose end
// is not past its start runs across the line. The result carries the
// distances as asked.
std::optional<SegmentTime> stretch_time(const LapTelemetryData& lap, double a, double b,
                                        double base_length) {
  const double length = lap.lap_length();
  const double scale =
      positive_finite(base_length) && positive_finite(length) ? length / base_length : 1.0;
  const double from = std::fmin(a * scale, length);
  const double to = std::fmax(b * scale, 0.0);
  auto t =
      a < b ? time_between(lap, a * scale, b * scale, false) : across_the_line(lap, from, to, true);
  if (!t) return std::nullopt;
  t->from_distance = a;
  t->to_distance = b;
  return t;
}

// The order that settles every tie between laps, whatever order they are
// given in: the faster lap first (a lap of no known time last), then the
// lower lap number, then the samples themselves.
bool settles_before(const LapTelemetryData& x, const LapTelemetryData& y) {
  const bool x_timed = x.lap_time_ms > 0, y_timed = y.lap_time_ms > 0;
  if (x_timed != y_timed) return x_timed;
  if (x_timed && x.lap_time_ms != y.lap_time_ms) return x.lap_time_ms < y.lap_time_ms;
  if (x.lap_number != y.lap_number) return x.lap_number < y.lap_number;
  if (x.track_length != y.track_length) return total_order_less(x.track_length, y.track_length);
  if (x.t != y.t) return x.t < y.t;
  const auto less = [](double p, double q) { return total_order_key(p) < total_order_key(q); };
  for (auto list : {&LapTelemetryData::d, &LapTelemetryData::speed, &LapTelemetryData::lat_g,
                    &LapTelemetryData::lon_g}) {
    const std::vector<double>& a = x.*list;
    const std::vector<double>& b = y.*list;
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less)) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), less)) return false;
  }
  return false;
}

// One stretch of the base lap in its metres: a corner or the straight after it.
struct Stretch {
  double start = 0.0;
  double end = 0.0;
  bool timed = false;  // false: no length, nothing to time
};

struct CornerStretches {
  std::vector<std::size_t> order;  // base rows in lap order
  std::vector<Stretch> corners;    // by base row
  std::vector<Stretch> straights;  // by position in `order`: after that corner
};

// The base lap, `length` metres round, cut into stretches that cover it
// once. Each corner keeps its apex; it runs from its entry to its exit, but
// never back past the previous corner's apex or on past the next one's, and
// where two neighbouring corners overlap (windows widened to a minimum
// length, or set so by a host) the middle of the overlap is the one point
// where the first ends and the second begins. The straight between two
// corners is what is left between them. `rows` is not empty.
CornerStretches cut_into_stretches(std::span<const CornerCoachingOutput> rows, double length) {
  const std::size_t n = rows.size();
  const auto w = [&](double x) { return wrap_to_period(x, length); };
  const auto signed_gap = [&](double x) { return wrap_lap_distance_delta(x, length); };
  CornerStretches out;
  out.order.resize(n);
  std::iota(out.order.begin(), out.order.end(), std::size_t{0});
  const double first_apex = rows.front().apex_distance;
  std::vector<double> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = w(rows[i].apex_distance - first_apex);
  std::stable_sort(out.order.begin(), out.order.end(), [&](std::size_t x, std::size_t y) {
    return total_order_less(keys[x], keys[y]);
  });
  out.corners.resize(n);
  out.straights.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t here = out.order[k];
    const std::size_t there = out.order[(k + 1) % n];
    const CornerCoachingOutput& row = rows[here];
    const CornerCoachingOutput& next = rows[there];
    // Apex to apex: the whole lap when a single corner follows itself.
    const double gap = n == 1 ? length : w(next.apex_distance - row.apex_distance);
    const double after = std::fmax(signed_gap(row.exit_distance - row.apex_distance), 0.0);
    const double before = std::fmax(signed_gap(next.apex_distance - next.entry_distance), 0.0);
    double end = std::fmin(after, gap);
    double start = gap - std::fmin(before, gap);
    if (end > start) end = start = (end + start) / 2.0;
    out.corners[here].end = w(row.apex_distance + end);
    out.corners[there].start = w(row.apex_distance + start);
    out.straights[k] = {out.corners[here].end, out.corners[there].start, start > end};
  }
  for (Stretch& c : out.corners) c.timed = c.start != c.end;
  return out;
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
  return time_between(lap, a, b, false);
}

std::optional<SegmentTime> interval_time(const LapTelemetryData& lap, double a, double b) {
  if (a < b) return segment_time(lap, a, b);
  return across_the_line(lap, a, b, false);
}

std::optional<OptimalLapReference> optimal_lap_reference(std::span<const LapTelemetryData> laps) {
  if (laps.empty()) return std::nullopt;
  std::vector<LapCoachingOutput> analyses;
  analyses.reserve(laps.size());
  for (const auto& lap : laps) analyses.push_back(analyze_lap_coaching(lap));

  // Every choice between laps goes by this order, never by the list's.
  std::vector<std::size_t> ranked(laps.size());
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](std::size_t x, std::size_t y) { return settles_before(laps[x], laps[y]); });

  // The base lap, whose corners cut the lap into stretches: the most corner
  // rows, then the most rows it can time itself; of equal counts the first
  // in rank.
  std::vector<std::pair<std::size_t, std::size_t>> counts(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const auto& rows = analyses[i].corners;
    counts[i] = {rows.size(), static_cast<std::size_t>(std::count_if(
                                  rows.begin(), rows.end(), [&](const CornerCoachingOutput& row) {
                                    return row_timeable(laps[i], row);
                                  }))};
  }
  const std::size_t base =
      *std::max_element(ranked.begin(), ranked.end(),
                        [&](std::size_t x, std::size_t y) { return counts[x] < counts[y]; });
  const auto& base_rows = analyses[base].corners;
  if (base_rows.empty()) return std::nullopt;
  // The base lap's length closes the lap also where no length is stored
  // (its last distance then), so that the stretch across the line is timed;
  // a lap of no length has no stretches that cover it.
  const double length = laps[base].lap_length();
  if (!positive_finite(length)) return std::nullopt;
  const CornerStretches cut = cut_into_stretches(base_rows, length);

  // The pairs of the base rows with each lap's rows, made when first asked.
  std::vector<std::optional<std::vector<CornerPair>>> pairs(laps.size());
  const auto pairs_of = [&](std::size_t i) -> const std::vector<CornerPair>& {
    if (!pairs[i]) pairs[i] = pair_corners(base_rows, analyses[i].corners, length);
    return *pairs[i];
  };

  // The fastest lap over a stretch (its index and time); of equal times the
  // one first in rank.
  struct Best {
    std::size_t lap;
    SegmentTime time;
  };
  const auto best_over = [&](const Stretch& s) {
    std::optional<Best> best;
    for (const std::size_t i : ranked) {
      const auto t = stretch_time(laps[i], s.start, s.end, length);
      if (!t) continue;
      if (!best || t->elapsed_sec < best->time.elapsed_sec) best = Best{i, *t};
    }
    return best;
  };

  OptimalLapReference out;
  // The best times are summed as they are and the sum taken to the nearest
  // millisecond once: truncating each segment would lose up to a millisecond
  // a segment (more where a time like 0.9999999 s is 1 s but for rounding).
  double total_ms = 0.0;
  for (std::size_t c = 0; c < base_rows.size(); ++c) {
    const CornerCoachingOutput& b = base_rows[c];
    const Stretch& s = cut.corners[c];
    if (!s.timed) continue;
    const auto best = best_over(s);
    if (!best) continue;
    // The coaching row is the best lap's own row of the corner; a lap whose
    // analysis found no such corner lends its time, and the base row stands
    // for the corner's figures.
    const CornerCoachingOutput* row = &b;
    for (const CornerPair& p : pairs_of(best->lap)) {
      if (p.first == &b) row = p.second;
    }
    OptimalCornerReference ref;
    ref.corner_number = b.corner_number;
    ref.from_lap = best->time.lap_number;
    ref.best_corner_time_sec = best->time.elapsed_sec;
    ref.coaching = *row;
    ref.timing_entry_distance = s.start;
    ref.timing_exit_distance = s.end;
    out.corners.push_back(std::move(ref));
    total_ms += best->time.elapsed_sec * 1000.0;
  }
  for (std::size_t k = 0; k < cut.order.size(); ++k) {
    const Stretch& s = cut.straights[k];
    if (!s.timed) continue;
    const auto best = best_over(s);
    if (!best) continue;
    OptimalStraightReference straight;
    straight.segment_id = static_cast<std::uint32_t>(k);
    straight.from_lap = best->time.lap_number;
    straight.best_time_sec = best->time.elapsed_sec;
    straight.start_distance = s.start;
    straight.end_distance = s.end;
    straight.max_speed = best->time.max_speed;
    out.straights.push_back(straight);
    total_ms += best->time.elapsed_sec * 1000.0;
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
      const auto t = stretch_time(lap, *r.timing_entry_distance, *r.timing_exit_distance, length);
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
