#include "analysis/coaching/corner_phase_times.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/math/sample_math.h"
#include "util/numeric.h"

namespace telemetry {
namespace {

constexpr std::uint64_t kMinWholeSamples = 6;
constexpr std::uint64_t kMinPhaseSamples = 3;
constexpr std::int64_t kMaxGapMs = 1500;
constexpr double kMaxApproachM = 300.0;

bool fraction_ok(double f) { return std::isfinite(f) && f >= 0.0 && f < 1.0; }

// The time from s to e along the lap (across the line when s >= e), in
// seconds, put into `out`; none when a time cannot be read or is not positive.
std::optional<IntervalElapsedTime> with_elapsed_time(IntervalElapsedTime out,
                                                     const LapTelemetryData& lap,
                                                     double lap_length_m, double s, double e,
                                                     bool wrapped) {
  const auto time_at = [&](double x) -> std::optional<double> {
    const auto sample = sample_at_distance(lap, x);
    if (!sample) return std::nullopt;
    return sample->time_ms;
  };
  double elapsed = 0.0;
  const auto ts = time_at(s);
  const auto te = time_at(e);
  if (!ts || !te) return std::nullopt;
  if (wrapped) {
    const auto t0 = time_at(0.0);
    const auto tl = time_at(lap_length_m);
    if (!t0 || !tl) return std::nullopt;
    elapsed = *te - *t0 + *tl - *ts;
  } else {
    elapsed = *te - *ts;
  }
  out.elapsed_s = elapsed / 1000.0;
  if (!std::isfinite(out.elapsed_s) || out.elapsed_s <= 0.0) return std::nullopt;
  return out;
}

}  // namespace

double lap_sample_interval_s(const LapTelemetryData& lap) {
  return median_sample_interval_s(lap.t).value_or(0.0);
}

std::optional<IntervalElapsedTime> interval_elapsed_time(const LapTelemetryData& lap,
                                                         double lap_length_m, double s, double e) {
  if (lap.d.empty()) return std::nullopt;
  const bool wrapped = s >= e;
  if (!(lap.d.front() <= std::min(s, e)) || !(lap.d.back() >= std::max(s, e))) return std::nullopt;
  if (wrapped && (!(lap.d.front() <= 0.0) || !(lap.d.back() >= lap_length_m))) return std::nullopt;
  const auto inside = [&](double x) { return wrapped ? (x >= s || x <= e) : (s <= x && x <= e); };

  IntervalElapsedTime out;
  for (double x : lap.d) out.sample_count += inside(x) ? 1 : 0;

  const std::size_t m = std::min(lap.t.size(), lap.d.size());
  if (m < 2) return std::nullopt;
  std::size_t first = m;
  for (std::size_t i = 0; i + 1 < m; ++i) {
    if (inside(lap.d[i]) || inside(lap.d[i + 1])) {
      first = i;
      break;
    }
  }
  if (first == m) return std::nullopt;
  std::int64_t max_gap = std::numeric_limits<std::int64_t>::min();
  for (std::size_t j = first; j + 1 < m; ++j) {
    if (inside(lap.d[j]) || inside(lap.d[j + 1])) {
      max_gap = std::max(max_gap, saturating_sub(lap.t[j + 1], lap.t[j]));
    }
  }
  out.max_gap_ms = max_gap;

  return with_elapsed_time(out, lap, lap_length_m, s, e, wrapped);
}

std::optional<double> bounded_interval_time(const LapTelemetryData& lap, double lap_length_m,
                                            double s, double e) {
  const auto m = interval_elapsed_time(lap, lap_length_m, s, e);
  if (!m || m->sample_count < kMinPhaseSamples || m->max_gap_ms > kMaxGapMs) return std::nullopt;
  return m->elapsed_s;
}

double approach_length(const TrackTurnWindow& w, const std::vector<TrackTurnWindow>& windows,
                       double lap_length_m) {
  double f = wrap_unit(w.start_frac - w.end_frac);
  for (const auto& o : windows) {
    if (o.turn_ref == w.turn_ref) continue;
    const bool outside =
        wrap_unit(w.start_frac - o.start_frac) > wrap_unit(o.end_frac - o.start_frac);
    const double u = outside ? wrap_unit(w.start_frac - o.end_frac) : 0.0;
    f = std::min(f, u);
  }
  return std::min(f * lap_length_m, kMaxApproachM);
}

std::optional<CornerPerformance> corner_phase_times(const LapTelemetryData& lap,
                                                    std::optional<double> turn_ref) {
  if (!turn_ref || lap.turn_windows.empty()) return std::nullopt;
  return LapPhaseTimes(lap).corner(turn_ref);
}

// ---- LapPhaseTimes ----------------------------------------------------------------

void LapPhaseTimes::TwoBest::add(const Pick& p) {
  if (p.window == kNoWindow) return;
  if (first.window == kNoWindow || p.key > first.key) {
    // The best of the others whose reference differs from p's: the old first
    // when its reference differs, else the old second (whose reference
    // differs from the old first's, which is p's).
    if (first.ref != p.ref) second = first;
    first = p;
    return;
  }
  if (p.ref != first.ref && (second.window == kNoWindow || p.key > second.key)) second = p;
}

void LapPhaseTimes::TwoBest::add(const TwoBest& other) {
  add(other.first);
  add(other.second);
}

const LapPhaseTimes::Pick* LapPhaseTimes::TwoBest::other_than(double ref) const {
  if (first.window != kNoWindow && first.ref != ref) return &first;
  if (second.window != kNoWindow && second.ref != ref) return &second;
  return nullptr;
}

namespace {

std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }
double double_of(std::uint64_t b) { return std::bit_cast<double>(b); }

// The largest x in [lo, hi] (0 <= lo <= hi, `holds(lo)` true) for which
// `holds` is true, where `holds` turns false at most once as x grows. The
// bit patterns of non-negative doubles are ordered as their values.
template <class Holds>
double last_holding(double lo, double hi, Holds holds) {
  if (holds(hi)) return hi;
  std::uint64_t a = bits_of(lo), b = bits_of(hi);
  while (b - a > 1) {
    const std::uint64_t mid = a + (b - a) / 2;
    if (holds(double_of(mid))) {
      a = mid;
    } else {
      b = mid;
    }
  }
  return double_of(a);
}

constexpr double kLastFraction = 1.0 - 0x1p-53;  // the largest double below 1

// A segment tree over n leaves: `tree[n + i]` is leaf i, `tree[k]` joins
// `tree[2k]` and `tree[2k + 1]`.
template <class T, class Join>
void build_tree(std::vector<T>& tree, std::size_t n, Join join) {
  for (std::size_t k = n; k-- > 1;) {
    tree[k] = tree[2 * k];
    join(tree[k], tree[2 * k + 1]);
  }
}

template <class T, class Join>
void query_tree(const std::vector<T>& tree, std::size_t n, std::size_t first, std::size_t last,
                T& out, Join join) {
  for (std::size_t l = first + n, r = last + n + 1; l < r; l /= 2, r /= 2) {
    if (l & 1) join(out, tree[l++]);
    if (r & 1) join(out, tree[--r]);
  }
}

}  // namespace

LapPhaseTimes::LapPhaseTimes(const LapTelemetryData& lap) : lap_(&lap) {
  const auto& windows = lap.turn_windows;
  const std::size_t m = windows.size();
  if (m == 0) return;
  refs_.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    if (!std::isnan(windows[i].turn_ref)) refs_.emplace_back(windows[i].turn_ref, i);
  }
  std::sort(refs_.begin(), refs_.end(), [](const auto& a, const auto& b) {
    return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
  });

  length_ = lap.lap_length();
  if (!std::isfinite(length_) || length_ <= 0.0) return;
  if (lap.t.size() != lap.d.size() || lap.t.size() <= 2) return;
  for (const auto& o : windows) {
    if (!fraction_ok(o.start_frac) || !fraction_ok(o.end_frac)) return;
  }
  for (std::size_t i = 0; i < lap.d.size(); ++i) {
    if (!std::isfinite(lap.d[i])) return;
    if (i > 0 && (!(lap.d[i] > lap.d[i - 1]) || lap.t[i] <= lap.t[i - 1])) return;
  }
  timeable_ = true;

  // Windows in start order, with the runs of one reference and the tree
  // that finds the earliest window of a stretch whose reference differs.
  by_start_.resize(m);
  for (std::size_t i = 0; i < m; ++i) by_start_[i] = i;
  std::sort(by_start_.begin(), by_start_.end(), [&](std::size_t a, std::size_t b) {
    const double x = windows[a].start_frac, y = windows[b].start_frac;
    return x < y || (!(y < x) && a < b);
  });
  starts_.resize(m);
  for (std::size_t p = 0; p < m; ++p) starts_[p] = windows[by_start_[p]].start_frac;
  same_ref_until_.assign(m, m);
  for (std::size_t p = m - 1; p-- > 0;) {
    const double here = windows[by_start_[p]].turn_ref;
    same_ref_until_[p] =
        here == windows[by_start_[p + 1]].turn_ref ? same_ref_until_[p + 1] : p + 1;
  }
  const auto join = [](TwoBest& a, const TwoBest& b) { a.add(b); };
  index_tree_.assign(2 * m, TwoBest{});
  for (std::size_t p = 0; p < m; ++p) {
    const std::size_t i = by_start_[p];
    index_tree_[m + p].add(Pick{-static_cast<double>(i), windows[i].turn_ref, i});
  }
  build_tree(index_tree_, m, join);

  // Whether a start falls inside another window: a window whose start lies
  // at or before it covers every start up to its reach, one whose start
  // lies after it (across the line) every start from 0 up to its reach.
  reach_before_.assign(m, TwoBest{});
  reach_after_.assign(m + 1, TwoBest{});
  std::vector<double> reach_across(m, -std::numeric_limits<double>::infinity());
  for (std::size_t p = 0; p < m; ++p) {
    const std::size_t i = by_start_[p];
    const double s = windows[i].start_frac;
    const double len = wrap_unit(windows[i].end_frac - s);
    const double reach =
        last_holding(s + 0.0, kLastFraction, [&](double x) { return wrap_unit(x - s) <= len; });
    if (p > 0) reach_before_[p] = reach_before_[p - 1];
    reach_before_[p].add(Pick{reach, windows[i].turn_ref, i});
    if (s > 0.0 && wrap_unit(0.0 - s) <= len) {
      reach_across[p] = last_holding(0.0, std::nextafter(s, 0.0),
                                     [&](double x) { return wrap_unit(x - s) <= len; });
    }
  }
  for (std::size_t p = m; p-- > 0;) {
    const std::size_t i = by_start_[p];
    reach_after_[p] = reach_after_[p + 1];
    reach_after_[p].add(Pick{reach_across[p], windows[i].turn_ref, i});
  }

  // Window ends in order, each prefix with its latest end.
  std::vector<std::size_t> by_end(m);
  for (std::size_t i = 0; i < m; ++i) by_end[i] = i;
  std::sort(by_end.begin(), by_end.end(), [&](std::size_t a, std::size_t b) {
    return windows[a].end_frac < windows[b].end_frac;
  });
  ends_.resize(m);
  end_before_.assign(m, TwoBest{});
  for (std::size_t p = 0; p < m; ++p) {
    const std::size_t i = by_end[p];
    ends_[p] = windows[i].end_frac;
    if (p > 0) end_before_[p] = end_before_[p - 1];
    end_before_[p].add(Pick{ends_[p], windows[i].turn_ref, i});
  }

  // The time steps between samples, for the largest step of any run.
  const std::size_t steps = lap.t.size() - 1;
  gap_tree_.assign(2 * steps, std::numeric_limits<std::int64_t>::min());
  for (std::size_t j = 0; j < steps; ++j)
    gap_tree_[steps + j] = saturating_sub(lap.t[j + 1], lap.t[j]);
  build_tree(gap_tree_, steps, [](std::int64_t& a, std::int64_t b) { a = std::max(a, b); });
}

std::optional<std::size_t> LapPhaseTimes::window_of(double turn_ref) const {
  if (std::isnan(turn_ref)) return std::nullopt;
  const auto it = std::lower_bound(refs_.begin(), refs_.end(), turn_ref,
                                   [](const auto& e, double r) { return e.first < r; });
  if (it == refs_.end() || !(it->first == turn_ref)) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> LapPhaseTimes::largest_gap(std::size_t first, std::size_t last) const {
  const std::size_t steps = lap_->t.size() - 1;
  if (first > last || first >= steps) return std::nullopt;
  std::int64_t out = std::numeric_limits<std::int64_t>::min();
  query_tree(gap_tree_, steps, first, std::min(last, steps - 1), out,
             [](std::int64_t& a, std::int64_t b) { a = std::max(a, b); });
  return out;
}

LapPhaseTimes::TwoBest LapPhaseTimes::nearest_in_start_order(std::size_t first,
                                                             std::size_t last) const {
  TwoBest out;
  query_tree(index_tree_, by_start_.size(), first, last, out,
             [](TwoBest& a, const TwoBest& b) { a.add(b); });
  return out;
}

// The samples of a validated lap lie in distance order, so the samples
// inside an interval are one run (two across the line), found by bisection.
std::optional<IntervalElapsedTime> LapPhaseTimes::interval(double s, double e) const {
  const auto& d = lap_->d;
  if (std::isnan(s) || std::isnan(e)) return std::nullopt;
  const bool wrapped = s >= e;
  if (!(d.front() <= std::min(s, e)) || !(d.back() >= std::max(s, e))) return std::nullopt;
  if (wrapped && (!(d.front() <= 0.0) || !(d.back() >= length_))) return std::nullopt;
  const std::size_t n = d.size();
  // Samples at or after s start at a, samples at or before e end before b.
  const auto a = static_cast<std::size_t>(std::lower_bound(d.begin(), d.end(), s) - d.begin());
  const auto b = static_cast<std::size_t>(std::upper_bound(d.begin(), d.end(), e) - d.begin());

  // A step counts when either of its samples is inside.
  IntervalElapsedTime out;
  std::optional<std::int64_t> gap;
  const auto take = [&](std::size_t first, std::size_t last) {
    if (const auto g = largest_gap(first, last)) gap = gap ? std::max(*gap, *g) : *g;
  };
  if (!wrapped) {
    if (b <= a) return std::nullopt;
    out.sample_count = b - a;
    take(a == 0 ? 0 : a - 1, b - 1);
  } else {
    out.sample_count = b + (n - a) - (b > a ? b - a : 0);
    if (b > 0) take(0, b - 1);
    if (a < n) take(a == 0 ? 0 : a - 1, n - 2);
  }
  if (!gap) return std::nullopt;
  out.max_gap_ms = *gap;

  return with_elapsed_time(out, *lap_, length_, s, e, wrapped);
}

std::optional<double> LapPhaseTimes::bounded(double s, double e) const {
  const auto m = interval(s, e);
  if (!m || m->sample_count < kMinPhaseSamples || m->max_gap_ms > kMaxGapMs) return std::nullopt;
  return m->elapsed_s;
}

// The window after `w` round the lap: of the windows with another
// reference, the least wrapped start distance from w's start, the earliest
// window on equal distances. From w's start round the lap the distances
// never fall, so the windows met first are the nearest.
std::optional<std::size_t> LapPhaseTimes::next_window(std::size_t w) const {
  const auto& windows = lap_->turn_windows;
  const double ref = windows[w].turn_ref;
  const double s = windows[w].start_frac;
  const std::size_t m = by_start_.size();
  const auto c0 = static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), s) -
                                           starts_.begin());
  const auto differs = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
    if (from >= to) return std::nullopt;
    if (windows[by_start_[from]].turn_ref != ref) return from;
    const std::size_t q = same_ref_until_[from];
    if (q < to) return q;
    return std::nullopt;
  };
  auto first = differs(c0, m);
  if (!first) first = differs(0, c0);
  if (!first) return std::nullopt;

  const auto distance = [&](std::size_t k) { return wrap_unit(starts_[(c0 + k) % m] - s); };
  const std::size_t k_first = (*first + m - c0) % m;
  const double best = distance(k_first);
  std::size_t lo = k_first + 1, hi = m;  // the first k with a greater distance
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (distance(mid) <= best) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const std::size_t last = c0 + lo - 1;
  TwoBest picks = nearest_in_start_order(c0, std::min(last, m - 1));
  if (last >= m) picks.add(nearest_in_start_order(0, last - m));
  const Pick* p = picks.other_than(ref);
  if (!p) return std::nullopt;
  return p->window;
}

// The part of the lap before w's start that no other window covers, as a
// fraction: 0 when w starts inside another window, else the least distance
// back to another window's end (at most the part outside w).
double LapPhaseTimes::approach_fraction(std::size_t w) const {
  const auto& windows = lap_->turn_windows;
  const double ref = windows[w].turn_ref;
  const double s = windows[w].start_frac;
  const auto at_or_before = static_cast<std::size_t>(
      std::upper_bound(starts_.begin(), starts_.end(), s) - starts_.begin());
  if (at_or_before > 0) {
    const Pick* p = reach_before_[at_or_before - 1].other_than(ref);
    if (p && p->key >= s) return 0.0;
  }
  if (const Pick* p = reach_after_[at_or_before].other_than(ref); p && p->key >= s) return 0.0;

  double f = wrap_unit(s - windows[w].end_frac);
  const auto ends_before =
      static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), s) - ends_.begin());
  if (ends_before > 0) {
    if (const Pick* p = end_before_[ends_before - 1].other_than(ref))
      f = std::min(f, wrap_unit(s - p->key));
  }
  if (!end_before_.empty()) {
    if (const Pick* p = end_before_.back().other_than(ref)) f = std::min(f, wrap_unit(s - p->key));
  }
  return f;
}

std::optional<CornerPerformance> LapPhaseTimes::corner(std::optional<double> turn_ref) const {
  if (!turn_ref) return std::nullopt;
  const auto found = window_of(*turn_ref);
  if (!found || !timeable_) return std::nullopt;
  const auto& windows = lap_->turn_windows;
  const TrackTurnWindow& w = windows[*found];
  const auto next_index = next_window(*found);
  const TrackTurnWindow& next = next_index ? windows[*next_index] : w;
  const double len = wrap_unit(w.end_frac - w.start_frac);
  const double gap = next_index ? wrap_unit(next.start_frac - w.start_frac) : 1.0;
  if (gap <= len) return std::nullopt;

  const double length = length_;
  const double start_m = w.start_frac * length;
  const double next_m = next.start_frac * length;
  const auto whole = interval(start_m, next_m);
  if (!whole || whole->sample_count < kMinWholeSamples || whole->max_gap_ms > kMaxGapMs)
    return std::nullopt;

  double apex = wrap_unit(w.start_frac + 0.5 * len);
  if (w.official_apex_frac && fraction_ok(*w.official_apex_frac) &&
      wrap_unit(*w.official_apex_frac - w.start_frac) <= len) {
    apex = *w.official_apex_frac;
  }
  const double approach = std::min(approach_fraction(*found) * length, kMaxApproachM);
  const double approach_start = wrap_to_period(start_m - approach, length);

  CornerPerformance out;
  out.next_turn_ref = next.turn_ref;
  out.time_sec = whole->elapsed_s;
  out.sample_count = whole->sample_count;
  out.max_gap_ms = whole->max_gap_ms;
  out.approach_time_sec = bounded(approach_start, apex * length);
  out.corner_time_sec = bounded(start_m, w.end_frac * length);
  out.exit_time_sec = bounded(apex * length, next_m);
  return out;
}

}  // namespace telemetry
