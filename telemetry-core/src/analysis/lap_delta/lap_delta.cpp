/*
 * Works out how much time a compared lap loses or gains on a reference lap along the distance
 * driven; a positive delta means the compared lap is later. The main trace first refuses laps
 * whose clocks or lengths do not fit together, then uses points matched by position if there are
 * any, and otherwise compares both laps' times at equal distance. DeltaReference keeps what is
 * derived from the reference lap, so several compared laps can share it. The remaining functions
 * do similar work on plain timed points, smooth a trace, turn speed into distance and read a
 * series at a given time.
 */
#include "telemetry/analysis/lap_delta/lap_delta.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "analysis/lap_delta/lap_delta_internal.h"
#include "gps/cadence.h"
#include "telemetry/math/units.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry {
namespace {

// Used by lap_delta_trace when the step asked for is not finite or not above 0.
constexpr double kDefaultStepM = 10.0;
// The longest unmatched stretch at the end of a position trace that still counts as reaching the
// finish. With a longer one the trace is cut at its last matched point.
constexpr double kTailM = 25.0;
// Laps whose driven lengths differ by more than this fraction of the longer
// did not drive the same way round (a pit lane, a cut, laps run together).
constexpr double kComparableLengthFraction = 0.05;

// The largest finite distance of the lap; nothing without one above 0.
std::optional<double> driven_extent(const LapTelemetryData& lap) {
  std::optional<double> out;
  for (const double x : lap.d)
    if (std::isfinite(x) && x > 0.0 && (!out || x > *out)) out = x;
  return out;
}

// The bracket search shared by the distance and time lookups: lo moves while
// axis[mid] <= x.
template <typename Axis>
std::pair<std::size_t, std::size_t> bracket(std::size_t n, Axis axis, double x) {
  // Needs n of at least 1, or n - 1 wraps around. From two entries on, the result is a
  // neighbouring pair. For the axis 0, 10, 20, 30 and x = 20, mid is 1 and then 2, giving {2, 3}:
  // an exact hit lands on lo. An x outside the axis still gets the first or last pair, so callers
  // must handle the ends themselves.
  std::size_t lo = 0, hi = n - 1;
  if (n > 2) {
    while (lo < (hi == 0 ? 0 : hi - 1)) {
      const std::size_t mid = (lo + hi) / 2;
      if (axis(mid) <= x) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
  }
  return {lo, hi};
}

DistanceSample read_sample(const LapTelemetryData& lap, std::size_t i) {
  return {at_or_zero(lap.speed, i),
          at_or_zero(lap.brake, i),
          at_or_zero(lap.throttle, i),
          at_or_zero(lap.lat_g, i),
          at_or_zero(lap.lon_g, i),
          at_or_zero(lap.steering, i),
          i < lap.t.size() ? static_cast<double>(lap.t[i]) : 0.0,
          at_or_zero(lap.lat, i),
          at_or_zero(lap.lon, i)};
}

// Step widened so that the extent needs at most the bounded number of points.
double bounded_step(double extent, double step) {
  if (std::isfinite(extent) && extent > 0.0) {
    // The 2 leaves room for the point at distance 0 and the one at the end. If the limit were 1002
    // points, an extent of 20000 m would need a step of at least 20 m.
    step = std::max(step, extent / static_cast<double>(kMaxDeltaTracePoints - 2));
  }
  return step;
}

std::size_t step_count(double extent, double step) {
  const double n = std::floor(extent / step);
  // Written as a negation so that NaN also gives 0. The upper cap comes before the cast, because a
  // double too large for the integer type must not be converted.
  if (!(n >= 0.0)) return 0;
  if (n >= static_cast<double>(kMaxDeltaTracePoints)) return kMaxDeltaTracePoints;
  return static_cast<std::size_t>(n);
}

// distance_time_map pairs times and distances by index and keeps a running maximum, so both lists
// must have equal length and every distance must be finite.
bool axes_mappable(const LapTelemetryData& lap) {
  if (lap.t.size() != lap.d.size()) return false;
  return std::all_of(lap.d.begin(), lap.d.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// Holds the end samples outside the lap's distances instead of extrapolating. Between them it is
// linear: with 100 m at 4000 ms and 110 m at 4400 ms, x = 104 gives f = 0.4 and a time of 4160 ms.
std::optional<DistanceSample> sample_at_distance(const LapTelemetryData& lap, double x) {
  if (lap.d.empty()) return std::nullopt;
  const auto [lo, hi] = bracket(
      lap.d.size(), [&](std::size_t i) { return lap.d[i]; }, x);
  if (x <= lap.d[lo]) return read_sample(lap, lo);
  if (lap.d[hi] <= x) return read_sample(lap, hi);
  // The two returns above leave x strictly between the distances, so the divisor is above 0.
  const double f = (x - lap.d[lo]) / (lap.d[hi] - lap.d[lo]);
  const DistanceSample a = read_sample(lap, lo);
  const DistanceSample b = read_sample(lap, hi);
  const auto mix = [f](double p, double q) { return p + (q - p) * f; };
  return DistanceSample{
      mix(a.speed, b.speed),     mix(a.brake, b.brake), mix(a.throttle, b.throttle),
      mix(a.lat_g, b.lat_g),     mix(a.lon_g, b.lon_g), mix(a.steering, b.steering),
      mix(a.time_ms, b.time_ms), mix(a.lat, b.lat),     mix(a.lon, b.lon)};
}

// A lap without distances gives 0.0, the same value as two laps that are level.
double delta_at_distance(const LapTelemetryData& reference, const LapTelemetryData& compared,
                         double x) {
  const auto r = sample_at_distance(reference, x);
  const auto c = sample_at_distance(compared, x);
  if (!r || !c) return 0.0;
  return (c->time_ms - r->time_ms) / 1000.0;
}

// Reduces the lap to one entry for each run of samples that share the furthest distance so far, so
// standing still or slipping back adds no new distance. For distances 5, 5, 4, 6 at 0, 100, 200,
// 300 ms without cadence gaps, the entries are (5, 100) and (6, 300). With use_last_time the first
// one is (5, 200).
DistanceTimeMap distance_time_map(const LapTelemetryData& lap, bool use_last_time) {
  DistanceTimeMap m;
  if (!axes_mappable(lap) || lap.t.empty()) return m;
  const std::size_t n = lap.t.size();
  // Sized once: a long lap's lists are not grown and copied step by step,
  // and its times and furthest distances are read as the walk comes to them.
  const auto t = [&](std::size_t i) { return static_cast<double>(lap.t[i]); };
  std::vector<double> dt;
  dt.reserve(n);
  for (std::size_t i = 1; i < n; ++i) dt.push_back(t(i) - t(i - 1));
  // gaps[k] belongs to the step from sample k to sample k + 1.
  const auto gaps = mark_cadence_gaps(dt, 250.0);
  std::vector<double>().swap(dt);  // let the steps go before the map is made
  m.entries.reserve(n);
  // The furthest distance up to sample i, which every sample of its run up
  // to e shares (the distances are all finite); `next` is the furthest up
  // to the sample after the run.
  double at_i = lap.d[0];
  std::size_t i = 0;
  while (i < n) {
    std::size_t e = i;
    double next = at_i;
    double sum = t(i);
    while (e + 1 < n) {
      next = std::max(at_i, lap.d[e + 1]);
      // A cadence gap ends the run even when the distance has not grown, so times from both sides
      // of a gap are never averaged. Two entries can then share one distance.
      if (next != at_i || gaps[e]) break;
      ++e;
      sum += t(e);
    }
    // Records whether a gap lies between the previous entry and this one, so the map has one flag
    // fewer than it has entries.
    if (i > 0) m.gaps.push_back(gaps[i - 1]);
    m.entries.emplace_back(at_i, use_last_time ? t(e) : sum / static_cast<double>(e - i + 1));
    i = e + 1;
    at_i = next;
  }
  return m;
}

namespace {

bool extents_comparable(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return true;  // nothing to tell them apart by
  // For a longer lap of 5000 m the limit is 250 m: 4800 m can be compared with it, 4700 m cannot.
  return std::fabs(*a - *b) <= kComparableLengthFraction * std::max(*a, *b);
}

}  // namespace

bool laps_comparable_for_delta(const LapTelemetryData& reference,
                               const LapTelemetryData& compared) {
  return extents_comparable(driven_extent(reference), driven_extent(compared));
}

// Computed on first use and kept. The outer optional says whether it was worked out, the inner one
// whether the lap has an extent at all. The call is qualified because this method hides the free
// function of the same name.
const std::optional<double>& DeltaReference::driven_extent() const {
  if (!driven_extent_) driven_extent_ = telemetry::driven_extent(lap_);
  return *driven_extent_;
}

bool DeltaReference::mappable() const {
  if (!mappable_) mappable_ = axes_mappable(lap_);
  return *mappable_;
}

const PositionDeltaReference& DeltaReference::fixes() const {
  if (!fixes_) fixes_ = position_delta_reference(lap_);
  return *fixes_;
}

const std::optional<DistanceTimeMap>& DeltaReference::position_map() const {
  if (!position_map_) position_map_ = position_time_map(fixes());
  return *position_map_;
}

// The two kinds of map have a slot each, since the position trace asks for mean times and the
// distance trace for last times.
const DistanceTimeMap& DeltaReference::distance_map(bool use_last_time) const {
  auto& map = distance_map_[use_last_time ? 1 : 0];
  if (!map) map = distance_time_map(lap_, use_last_time);
  return *map;
}

// Returns the reason as a clause starting with "its", which delta_trace_refusal puts into a full
// sentence. Equal neighbouring times are allowed; only a step back is refused.
std::optional<std::string> lap_clock_refusal(const LapTelemetryData& lap) {
  const auto& t = lap.t;
  for (std::size_t k = 1; k < t.size(); ++k) {
    if (t[k] < t[k - 1])
      return cat("its times run back ", saturating_sub(t[k - 1], t[k]), " ms at its fix ", k,
                 ", so no stretch can be timed on its clock");
  }
  // The subtraction saturates, so the largest value stands for a span that did not fit.
  if (!t.empty() && saturating_sub(t.back(), t.front()) == INT64_MAX)
    return std::string("its times span more milliseconds than a clock can count");
  return std::nullopt;
}

std::optional<std::string> delta_trace_refusal(const LapTelemetryData& reference,
                                               const LapTelemetryData& compared) {
  for (const auto& [lap, role] : {std::pair{&reference, "reference"}, {&compared, "compared"}}) {
    std::optional<std::string> why = lap_clock_refusal(*lap);
    // The trace ends at the laps' time difference: a lap time must be one
    // its own times fit in, and no more than twice their span (0 is no lap
    // time, and the trace then ends at its last matched delta).
    const std::int64_t lap_ms = lap->lap_time_ms;
    const std::int64_t span = lap->t.size() < 2 ? 0 : saturating_sub(lap->t.back(), lap->t.front());
    if (!why && lap_ms < 0) why = cat("its lap time of ", lap_ms, " ms is below 0");
    if (!why && lap_ms > 0 && span > lap_ms)
      why = cat("its times span ", span, " ms, more than its lap time of ", lap_ms, " ms");
    // Halving the lap time avoids the overflow that doubling the span could cause. The division
    // drops the remainder: for a span of 50000 ms, 100001 ms still passes and 100002 ms is
    // refused.
    if (!why && lap_ms > 0 && span > 0 && lap_ms / 2 > span)
      why = cat("its lap time of ", lap_ms, " ms is more than twice the ", span,
                " ms its times span");
    if (why) return cat("The ", role, " lap ", lap->lap_number, " cannot be timed: ", *why);
  }
  return std::nullopt;
}

// Gives the refusal as text, where the overload below just returns an empty trace. Laps of too
// different length are no error here and give an empty trace.
std::expected<std::vector<DeltaTracePoint>, std::string> lap_delta_trace(
    const LapTelemetryData& reference, const LapTelemetryData& compared, double step) {
  if (auto why = delta_trace_refusal(reference, compared)) return std::unexpected(std::move(*why));
  return lap_delta_trace(DeltaReference(reference), compared, step);
}

std::vector<DeltaTracePoint> lap_delta_trace(const DeltaReference& ref,
                                             const LapTelemetryData& compared, double step) {
  const LapTelemetryData& reference = ref.lap();
  if (!std::isfinite(step) || step <= 0.0) step = kDefaultStepM;
  std::vector<DeltaTracePoint> out;
  if (delta_trace_refusal(reference, compared)) return out;
  if (!extents_comparable(ref.driven_extent(), driven_extent(compared))) return out;
  const bool mappable = ref.mappable();
  if (const auto pos = position_delta_trace(ref.fixes(), reference, compared)) {
    const auto& pts = *pos;
    std::optional<std::size_t> k;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      // Ends up at the last matched point; with no match at all, no trace is made.
      if (pts[i].matched) k = i;
    }
    if (pts.empty() || !k) return out;
    const double tail = pts.back().distance - pts[*k].distance;
    const bool short_tail = tail <= kTailM;
    // If the last match is at 4980 m and the points end at 5000 m, the tail of 20 m is kept. If
    // the last match is at 4900 m, the points after it are dropped.
    const std::size_t count = short_tail ? pts.size() : *k + 1;
    const double last_d = pts[count - 1].distance;
    const double end =
        reference.track_length > 0.0 ? std::min(last_d, reference.track_length) : last_d;
    step = bounded_step(end, step);
    std::size_t i = 0;
    // Stops short of the end, because the end point is added separately after the loop.
    for (double x = 0.0; x < end && out.size() < kMaxDeltaTracePoints; x += step) {
      double v;
      if (pts[0].distance >= x) {
        v = pts[0].delta_ms;
      } else {
        while (i < count && pts[i].distance < x) ++i;
        // i only moves forward, as x grows from step to step, so the points are walked once. The
        // limit keeps j on a retained point.
        const std::size_t j = std::min(i, count - 1);
        if (j == 0) {
          out.push_back({x, pts[0].delta_ms / 1000.0, std::nullopt});
          continue;
        }
        const double span = pts[j].distance - pts[j - 1].distance;
        // Linear between the two points: 200 ms at 100 m and 300 ms at 120 m give 250 ms at 110 m.
        // Points at the same distance would divide by 0, so the later delta is taken.
        v = span > 0.0 ? pts[j - 1].delta_ms + (pts[j].delta_ms - pts[j - 1].delta_ms) *
                                                   (x - pts[j - 1].distance) / span
                       : pts[j].delta_ms;
      }
      out.push_back({x, v / 1000.0, std::nullopt});
    }
    // When the trace reaches the finish and both lap times are known, the last point carries their
    // difference and not the matched delta. Lap times of 90000 and 91200 ms give 1.2 s at a time
    // of 90000 ms.
    if (short_tail && reference.lap_time_ms > 0 && compared.lap_time_ms > 0) {
      out.push_back({end,
                     static_cast<double>(compared.lap_time_ms - reference.lap_time_ms) / 1000.0,
                     static_cast<double>(reference.lap_time_ms)});
    } else {
      out.push_back({end, pts[count - 1].delta_ms / 1000.0, std::nullopt});
    }
    if (mappable) {
      const auto& pmap = ref.position_map();
      const DistanceTimeMap& dmap = ref.distance_map(false);
      // The final point keeps what it was given.
      for (std::size_t q = 0; q + 1 < out.size(); ++q) {
        auto& p = out[q];
        if (p.time_ms || !std::isfinite(p.distance)) continue;
        std::optional<double> v;
        if (pmap) v = pmap->lookup(p.distance);
        // The distance map fills in only where the position map is absent or has no answer.
        if (!v) v = dmap.lookup(p.distance);
        p.time_ms = v;
      }
    }
    return out;
  }
  const double a = reference.track_length, b = compared.track_length;
  // A length that is NaN is ignored in favour of the other lap's. If both are NaN, end is NaN too,
  // and the negated test below returns an empty trace.
  const double end = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
  if (!(end >= 0.0)) return out;
  step = bounded_step(end, step);
  const std::size_t n = step_count(end, step);
  out.reserve(n + 2);
  for (std::size_t i = 0; i <= n; ++i) {
    // Multiplied out instead of summed up, so rounding does not build up along the lap.
    const double x = static_cast<double>(i) * step;
    out.push_back({x, delta_at_distance(reference, compared, x), std::nullopt});
  }
  // Adds the end when it falls between steps: an end of 1003 m with a step of 10 gives points from
  // 0 to 1000 and then 1003.
  if (end > static_cast<double>(n) * step)
    out.push_back({end, delta_at_distance(reference, compared, end), std::nullopt});
  if (mappable) {
    const DistanceTimeMap& cover = ref.distance_map(true);
    for (auto& p : out) {
      if (p.time_ms || !std::isfinite(p.distance)) continue;
      // The map only decides whether this distance gets a time. The time itself is interpolated
      // from the samples, in the same way as the delta.
      if (!cover.lookup(p.distance)) continue;
      if (const auto s = sample_at_distance(reference, p.distance)) p.time_ms = s->time_ms;
    }
  }
  return out;
}

std::expected<std::vector<DeltaTracePoint>, std::string> lap_delta_trace_default(
    const LapTelemetryData& reference, const LapTelemetryData& compared) {
  return lap_delta_trace(reference, compared, kDefaultStepM);
}

// Expects the points in ascending distance. Outside their range it returns nothing, where
// sample_at_distance would hold the end value. If both bracketing points share a distance, the
// time of the first is used.
std::optional<double> time_at_distance(std::span<const TimedPoint> pts, double x) {
  if (pts.size() < 2 || x < pts.front().distance || x > pts.back().distance) return std::nullopt;
  const auto [lo, hi] = bracket(
      pts.size(), [&](std::size_t i) { return pts[i].distance; }, x);
  const double span = pts[hi].distance - pts[lo].distance;
  const double f = span > 0.0 ? (x - pts[lo].distance) / span : 0.0;
  return static_cast<double>(pts[lo].time_ms) +
         difference_as_double(pts[hi].time_ms, pts[lo].time_ms) * f;
}

std::vector<DistanceDelta> lap_delta_from_points(std::span<const TimedPoint> reference,
                                                 std::span<const TimedPoint> compared,
                                                 double step) {
  std::vector<DistanceDelta> out;
  if (reference.size() < 2 || compared.size() < 2) return out;
  // The bracket search needs ascending, finite distances, and the caller's points need not be so.
  // The sort is stable, so points at the same distance keep their given order.
  const auto prepare = [](std::span<const TimedPoint> in, double& extent) {
    extent = 0.0;
    std::vector<TimedPoint> v;
    for (const auto& p : in) {
      if (!std::isfinite(p.distance)) continue;
      extent = std::max(extent, p.distance);
      v.push_back(p);
    }
    std::stable_sort(v.begin(), v.end(), [](const TimedPoint& a, const TimedPoint& b) {
      return std::strong_order(a.distance, b.distance) < 0;
    });
    return v;
  };
  double ea = 0.0, eb = 0.0;
  const auto ra = prepare(reference, ea);
  const auto rb = prepare(compared, eb);
  const double extent = std::min(ea, eb);
  // Unlike lap_delta_trace, a step that is not above 0 gives no result here instead of the default
  // step.
  if (!(step > 0.0)) return out;
  step = bounded_step(extent, step);
  const std::size_t n = step_count(extent, step);
  const auto emit = [&](double x) {
    const auto ta = time_at_distance(ra, x);
    const auto tb = time_at_distance(rb, x);
    // A distance that one of the laps does not cover is left out, so the result can start after 0.
    if (!ta || !tb) return;
    const std::int64_t dv = round_to<std::int64_t>(*tb - *ta);
    out.push_back({x, dv, dv});
  };
  for (std::size_t i = 0; i <= n; ++i) emit(static_cast<double>(i) * step);
  if (extent > static_cast<double>(n) * step) emit(extent);
  return out;
}

std::vector<DistanceDelta> lap_delta_from_points_default(std::span<const TimedPoint> reference,
                                                         std::span<const TimedPoint> compared) {
  return lap_delta_from_points(reference, compared, kDefaultStepM);
}

// Adds up speed times elapsed time, using the speed of the later sample for the whole interval;
// the first sample only sets the start at 0. From 0 to 1000 ms with 100 mph at the second sample,
// the distance grows by about 44.7 m.
std::vector<std::pair<std::int64_t, double>> distances_from_speed(
    std::span<const std::pair<std::int64_t, double>> samples) {
  std::vector<std::pair<std::int64_t, double>> out;
  if (samples.empty()) return out;
  out.emplace_back(samples[0].first, 0.0);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double dt = difference_as_double(samples[i].first, samples[i - 1].first);
    out.emplace_back(samples[i].first,
                     out.back().second + samples[i].second * kMpsPerMph * dt / 1000.0);
  }
  return out;
}

// Replaces each inner delta by the mean of the points within half a window on either side. With
// points 10 m apart and a window of 20, each inner one is averaged with both neighbours. The first
// and last points keep their values, and the points must be in ascending distance.
std::vector<DeltaTracePoint> smooth_delta_trace(std::span<const DeltaTracePoint> points,
                                                double window) {
  std::vector<DeltaTracePoint> out(points.begin(), points.end());
  if (points.size() <= 2 || !(window > 0.0)) return out;
  const double half = 0.5 * window;
  // sum covers the points from lo up to but not including hi. Both ends only move forward, so no
  // window is added up from scratch.
  std::size_t lo = 0, hi = 0;
  double sum = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    while (hi < points.size() && points[hi].distance <= points[i].distance + half)
      sum += points[hi++].delta;
    while (lo < hi && points[lo].distance < points[i].distance - half) sum -= points[lo++].delta;
    // Comes after the window has moved, so skipping the first point still leaves sum right for the
    // second.
    if (i == 0 || i + 1 == points.size()) continue;
    out[i].delta = sum / static_cast<double>(hi - lo);
  }
  return out;
}

// Needs ascending times and holds the first or last value outside them; an empty series reads as
// 0. It compares the times as integers, since a conversion to double could blur very large ones.
double series_value_at_time(std::span<const std::pair<std::int64_t, double>> s, std::int64_t t) {
  if (s.empty()) return 0.0;
  if (s.size() == 1) return s[0].second;
  std::size_t lo = 0, hi = s.size() - 1;
  if (s.size() > 2) {
    while (lo < hi - 1) {
      const std::size_t mid = (lo + hi) / 2;
      if (s[mid].first <= t) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
  }
  if (t <= s[lo].first) return s[lo].second;
  if (s[hi].first <= t) return s[hi].second;
  // The wider type keeps the difference of two far-apart 64-bit times from overflowing.
  const double num = static_cast<double>(static_cast<__int128>(t) - s[lo].first);
  const double den = static_cast<double>(static_cast<__int128>(s[hi].first) - s[lo].first);
  return s[lo].second + (s[hi].second - s[lo].second) * num / den;
}

// An unknown name gives nothing, while a known channel with an empty series gives 0.
std::optional<double> channel_value_at_time(const ChannelTable& table, const std::string& name,
                                            std::int64_t t) {
  const auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return series_value_at_time(it->second, t);
}

}  // namespace telemetry
