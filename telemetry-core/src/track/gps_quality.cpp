#include "telemetry/track/gps_quality.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "gps/fix_rules.h"
#include "telemetry/records/line_unavailable_reason_json.h"
#include "telemetry/track/metric_frame_origin.h"
#include "telemetry/track/shape.h"
#include "track/gps_quality_internal.h"
#include "track/path_match.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kMinFixSpacingM = 0.05;
constexpr double kMovingSpeedMps = 4.4704;
constexpr std::size_t kMinPoints = 20;
constexpr double kMinMovingSeconds = 5.0;
constexpr double kSmoothingHalfWindowM = 15.0;
constexpr std::size_t kMinSmoothingPoints = 5;
constexpr double kStraightCurvature = 1.0 / 300.0;
constexpr double kResidualHalfWindowM = 60.0;
// A circuit without 120 m of straight (a kart track) measures its jitter
// over the shorter straights it has, when the fit there still shows most of
// the noise (see jitter_correction).
constexpr double kShortResidualHalfWindowM = 12.0;
constexpr double kMinShortWindowCorrection = 0.35;
constexpr std::size_t kMinResidualWindow = 5;
constexpr std::size_t kMinResiduals = 20;
// A lap's drift is measured on its own path against the baseline's: each
// fix running the baseline's way (within 30 degrees) is matched to the
// nearest point of the baseline's path ahead of the last match, and its
// offset across that path is one equation for the lap's shift.
constexpr double kPathMatchWindowM = 40.0;
constexpr double kFirstMatchWindowM = 100.0;
constexpr double kHeadingCos30 = 0.8660254037844387;
// A shift needs this many offsets, across paths that run in every
// direction: the mean of the offsets' normals squared (n n^T) must have no
// eigenvalue below this (about 18 degrees of spread either side).
constexpr std::size_t kMinPathOffsets = 20;
constexpr double kMinNormalSpread = 0.1;
// The fit weighs an offset as one over its residual, but one within half a
// metre as one at half a metre, then leaves out offsets beyond three robust
// spreads of the others (or half a metre): a corner taken on another line
// is no drift.
constexpr int kTrimRounds = 10;
constexpr double kTrimSpreads = 3.0;
constexpr double kTrimFloorM = 0.5;
// Drift moves a whole lap: the shifts of its path's two halves agree
// within this, or within twice the noise of their offsets.
constexpr double kHalvesAgreeM = 1.0;
// No lap drifts further than its path lies from the baseline's at most,
// plus the noise (at least this much, for the farthest point lying
// between two fixes).
constexpr double kBetweenFixesM = 0.1;
constexpr double kMaxDriftM = 1.5;

}  // namespace

std::vector<double> polyline_cumulative_lengths(std::span<const PlanePoint> points) {
  std::vector<double> out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    out.push_back(i == 0 ? 0.0 : out.back() + planar_distance(points[i - 1], points[i]));
  return out;
}

SegmentProjection project_onto_segment(PlanePoint p, PlanePoint a, PlanePoint b) {
  const SegmentFoot f = project_point_on_segment(p, a, b);
  const PlanePoint q = f.point;
  const double side = (b.x - a.x) * (p.y - q.y) - (b.y - a.y) * (p.x - q.x);
  return {side > 0.0 ? -f.distance : f.distance, f.t, f.distance};
}

double turn_angle_at(PlanePoint p0, PlanePoint p1, PlanePoint p2) {
  const double ux = p1.x - p0.x, uy = p1.y - p0.y, vx = p2.x - p1.x, vy = p2.y - p1.y;
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

PlanePoint FixProjection::project(double latitude, double longitude) const {
  return {(wrap_longitude + wrap_longitude_degrees(longitude - wrap_longitude) - origin_longitude) *
              metres_per_degree_longitude,
          (latitude - origin_latitude) * metres_per_degree_latitude};
}

FixProjection fix_projection_at(double latitude, double longitude) {
  FixProjection p;
  static_cast<FrameOrigin&>(p) = local_metric_frame_at(latitude == 0.0 ? 0.0 : latitude, longitude);
  p.wrap_longitude = p.origin_longitude;
  return p;
}

namespace {

std::size_t common_length(const LapTelemetryData& lap) {
  return std::min({lap.t.size(), lap.d.size(), lap.lat.size(), lap.lon.size()});
}

// Points of a series that carried k logged samples per real fix, the others
// lying on the chord between real fixes: reduce to the real fixes.
std::optional<std::size_t> remove_interpolated(std::vector<FixPoint>& points) {
  const std::size_t n = points.size();
  if (n < 3) return std::nullopt;
  double m = 0.25;
  for (std::size_t i = 1; i < n; ++i) {
    const double ax = std::fabs(points[i].x - points[i - 1].x);
    const double ay = std::fabs(points[i].y - points[i - 1].y);
    if (ax > 1e-6 && ax < m) m = ax;
    if (ay > 1e-6 && ay < m) m = ay;
  }
  const double tolerance = std::max(2.0 * m, 0.02);
  std::vector<std::size_t> anchors;
  std::size_t on_chord = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const SegmentProjection s =
        project_onto_segment({points[i].x, points[i].y}, {points[i - 1].x, points[i - 1].y},
                             {points[i + 1].x, points[i + 1].y});
    if (s.distance <= tolerance) {
      ++on_chord;
    } else {
      anchors.push_back(i);
    }
  }
  if (anchors.size() < 20) return std::nullopt;
  const double share = static_cast<double>(on_chord) / static_cast<double>(n - 2);
  const std::size_t gaps = anchors.size() - 1;
  std::size_t step = 0;
  for (std::size_t k = 10; k >= 2; --k) {
    std::size_t divisible = 0;
    for (std::size_t j = 0; j + 1 < anchors.size(); ++j) {
      if ((anchors[j + 1] - anchors[j]) % k == 0) ++divisible;
    }
    const double kd = static_cast<double>(k);
    if (static_cast<double>(divisible) / static_cast<double>(gaps) >= 0.9 &&
        share >= (kd - 1.0) * 0.9 / kd) {
      step = k;
      break;
    }
  }
  if (step == 0) return std::nullopt;
  std::vector<std::size_t> counts(step, 0);
  for (std::size_t a : anchors) ++counts[a % step];
  std::size_t phase = 0;
  for (std::size_t r = 0; r < step; ++r) {
    if (counts[r] >= counts[phase]) phase = r;
  }
  std::vector<FixPoint> kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || i % step == phase || i == n - 1) kept.push_back(points[i]);
  }
  points = std::move(kept);
  return step;
}

// The variance of a quadratic fit's residual relative to the noise variance,
// for noise correlated as exp(-|delta| / tau) along the straight.
double jitter_correction(double spacing, double speed, double half_window_m) {
  const double h_raw = std::floor(half_window_m / spacing);
  std::int64_t h = round_to<std::int64_t>(h_raw);
  const double tau = 0.5 * speed;
  if (h <= 1 || !(tau > 0.0)) return 1.0;
  h = std::min(h, kMaxJitterHalfWindow);
  const std::size_t count = static_cast<std::size_t>(2 * h + 1);
  std::vector<double> v(count);
  for (std::size_t j = 0; j < count; ++j)
    v[j] = static_cast<double>(static_cast<std::int64_t>(j) - h) * spacing;
  double s2 = 0.0, s4 = 0.0;
  for (double x : v) {
    s2 += x * x;
    s4 += x * x * x * x;
  }
  const double d = static_cast<double>(count) * s4 - s2 * s2;
  std::vector<double> w(count);
  for (std::size_t j = 0; j < count; ++j) w[j] = (s4 - s2 * v[j] * v[j]) / d;
  // The correlation of offsets j and l. The offsets lie on a grid, so the
  // differences of pairs the same number of steps apart take only a few
  // values to the bit (a dozen at most over 1,201 offsets): each value's
  // exponential is worked out once and looked up after.
  std::vector<std::vector<std::pair<double, double>>> known(count);
  const auto correlation = [&](std::size_t j, std::size_t l) {
    const double d = std::fabs(v[j] - v[l]);
    auto& apart = known[j > l ? j - l : l - j];
    for (const auto& [difference, value] : apart) {
      if (difference == d) return value;
    }
    const double value = std::exp(-d / tau);
    if (!std::isnan(d)) apart.emplace_back(d, value);
    return value;
  };
  double a = 0.0, b = 0.0;
  std::vector<double> row(count);
  for (std::size_t j = 0; j < count; ++j) {
    a += w[j] * std::exp(-std::fabs(v[j]) / tau);
    for (std::size_t l = 0; l < count; ++l) row[l] = correlation(j, l);
    for (std::size_t l = 0; l < count; ++l) b += w[j] * w[l] * row[l];
  }
  double variance = 1.0 - 2.0 * a + b;
  if (variance < 1e-6) variance = 1e-6;
  return std::sqrt(variance);
}

bool thinned_pattern(std::span<const double> moving) {
  const auto q = nearest_rank_quantile(moving, 0.1);
  if (!q) return false;
  std::vector<double> list_a, list_b;
  for (std::size_t i = 0; i < moving.size(); ++i) {
    const double r = moving[i] / *q;
    const double rho = std::round(r);
    if (!(std::fabs(r - rho) <= 0.15)) continue;
    if (rho == 1.0) list_a.push_back(static_cast<double>(i));
    if (rho >= 2.0) list_b.push_back(static_cast<double>(i));
  }
  const double m = static_cast<double>(moving.size());
  const double a = static_cast<double>(list_a.size()), b = static_cast<double>(list_b.size());
  if (!(a >= 0.05 * m && b >= 0.05 * m && a + b >= 0.9 * m)) return false;
  const std::vector<double>& shorter = list_b.size() < list_a.size() ? list_b : list_a;
  std::vector<double> diffs;
  for (std::size_t i = 1; i < shorter.size(); ++i) diffs.push_back(shorter[i] - shorter[i - 1]);
  const auto median = finite_median(diffs);
  if (!median) return false;
  std::size_t near = 0;
  for (double g : diffs) {
    if (std::fabs(g - *median) <= 1.0) ++near;
  }
  return static_cast<double>(near) >= 0.7 * static_cast<double>(diffs.size());
}

// A window [begin, end) of points about its centre point.
struct Window {
  std::size_t centre = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Windows worked on side by side, one a lane: each lane sees the same
// operations, in the same order, as its window worked on alone, so every
// sum comes out as a loop per window gives it. Points outside a lane's
// window add zeros to it, which change no sum (a sum that starts at +0
// never becomes -0). No operation may fuse a multiply into an add, which
// would round once where the loop per window rounds twice: the wide build
// below asks for AVX alone, without FMA.
using Values2 = double __attribute__((vector_size(2 * sizeof(double))));
using Bits2 = std::int64_t __attribute__((vector_size(2 * sizeof(double))));
using Values4 = double __attribute__((vector_size(4 * sizeof(double))));
using Bits4 = std::int64_t __attribute__((vector_size(4 * sizeof(double))));

template <class Values, class Bits>
struct Lanes {
  static constexpr std::size_t L = sizeof(Values) / sizeof(double);

  [[gnu::always_inline]] static void keep_in(Values& v, const Bits& inside) {
    v = reinterpret_cast<Values>(reinterpret_cast<Bits>(v) & inside);
  }

  // Runs step(j, inside) over the points of the lanes' windows in order,
  // with the lanes whose window holds point j set in `inside`.
  template <class Step>
  [[gnu::always_inline]] static void over(const std::array<Window, L>& lanes, Step&& step) {
    Values begin{}, end{};
    std::size_t lo = lanes[0].begin, hi = lanes[0].end, all_lo = lo, all_hi = hi;
    for (std::size_t k = 0; k < L; ++k) {
      begin[k] = static_cast<double>(lanes[k].begin);
      end[k] = static_cast<double>(lanes[k].end);
      lo = std::min(lo, lanes[k].begin);
      hi = std::max(hi, lanes[k].end);
      all_lo = std::max(all_lo, lanes[k].begin);
      all_hi = std::min(all_hi, lanes[k].end);
    }
    all_hi = std::max(all_lo, all_hi);
    const auto masked = [&](std::size_t j) {
      const Values at = Values{} + static_cast<double>(j);
      const Bits inside = (at >= begin) & (at < end);
      step(j, inside);
    };
    for (std::size_t j = lo; j < all_lo; ++j) masked(j);
    const Bits every = Bits{} - 1;
    for (std::size_t j = all_lo; j < all_hi; ++j) step(j, every);
    for (std::size_t j = all_hi; j < hi; ++j) masked(j);
  }

  // The windows in groups of up to L that share most of their points (the
  // ones after a group's first that start before it ends); a group short
  // of lanes repeats its last window, whose repeats are not read.
  template <class Group>
  [[gnu::always_inline]] static void in_groups(std::span<const Window> windows, Group&& group) {
    std::array<Window, L> lanes{};
    for (std::size_t at = 0; at < windows.size();) {
      std::size_t k = 1;
      while (k < L && at + k < windows.size() && windows[at + k].begin < windows[at].end) ++k;
      for (std::size_t l = 0; l < L; ++l) lanes[l] = windows[at + std::min(l, k - 1)];
      group(lanes, k, at);
      at += k;
    }
  }

  // Biweight means of the points over each window, weighted by arc length
  // from its centre.
  [[gnu::always_inline]] static void smooth(std::span<const Window> windows,
                                            std::span<const double> s,
                                            std::span<const PlanePoint> xy,
                                            std::span<PlanePoint> smoothed, double half_window) {
    in_groups(windows, [&](const std::array<Window, L>& lanes, std::size_t k, std::size_t) {
      Values centre{};
      for (std::size_t l = 0; l < L; ++l) centre[l] = s[lanes[l].centre];
      Values sw{}, sx{}, sy{};
      over(lanes, [&](std::size_t j, const Bits& inside) {
        const Values r = (s[j] - centre) / half_window;
        Values w = (1.0 - r * r) * (1.0 - r * r);
        keep_in(w, inside);
        sw += w;
        sx += w * xy[j].x;
        sy += w * xy[j].y;
      });
      for (std::size_t l = 0; l < k; ++l)
        smoothed[lanes[l].centre] = {sx[l] / sw[l], sy[l] / sw[l]};
    });
  }

  // The offset of each window's centre from the quadratic that fits the
  // window's points best, across the chord from its first point to its
  // last; none where the fit is degenerate.
  [[gnu::always_inline]] static void fit(std::span<const Window> windows,
                                         std::span<const PlanePoint> xy,
                                         std::vector<double>& residuals) {
    in_groups(windows, [&](const std::array<Window, L>& lanes, std::size_t k, std::size_t) {
      Values cx{}, cy{}, ux{}, uy{};
      for (std::size_t l = 0; l < L; ++l) {
        const Window& win = lanes[l];
        const double vx = xy[win.end - 1].x - xy[win.begin].x;
        const double vy = xy[win.end - 1].y - xy[win.begin].y;
        const double len = std::sqrt(vx * vx + vy * vy);
        cx[l] = xy[win.centre].x;
        cy[l] = xy[win.centre].y;
        ux[l] = vx / len;
        uy[l] = vy / len;
      }
      Values s0{}, s1{}, s2{}, s3{}, s4{}, t0{}, t1{}, t2{};
      over(lanes, [&](std::size_t j, const Bits& inside) {
        const Values dx = xy[j].x - cx, dy = xy[j].y - cy;
        Values a = dx * ux + dy * uy;
        Values b = dx * uy - dy * ux;
        Values one = Values{} + 1.0;
        keep_in(a, inside);
        keep_in(b, inside);
        keep_in(one, inside);
        const Values a2 = a * a;
        s0 += one;
        s1 += a;
        s2 += a2;
        s3 += a2 * a;
        s4 += a2 * a2;
        t0 += b;
        t1 += a * b;
        t2 += a2 * b;
      });
      for (std::size_t l = 0; l < k; ++l) {
        // Cramer's rule on [[s0 s1 s2] [s1 s2 s3] [s2 s3 s4]] k = [t0 t1 t2].
        const double det = s0[l] * (s2[l] * s4[l] - s3[l] * s3[l]) -
                           s1[l] * (s1[l] * s4[l] - s3[l] * s2[l]) +
                           s2[l] * (s1[l] * s3[l] - s2[l] * s2[l]);
        if (std::fabs(det) < 1e-12) continue;
        const double det0 = t0[l] * (s2[l] * s4[l] - s3[l] * s3[l]) -
                            s1[l] * (t1[l] * s4[l] - s3[l] * t2[l]) +
                            s2[l] * (t1[l] * s3[l] - s2[l] * t2[l]);
        residuals.push_back(-(det0 / det));
      }
    });
  }
};

// Two lanes everywhere; four where the processor has AVX.
#if defined(__x86_64__)
bool wide_lanes() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}
__attribute__((target("avx"))) void smooth_wide(std::span<const Window> windows,
                                                std::span<const double> s,
                                                std::span<const PlanePoint> xy,
                                                std::span<PlanePoint> smoothed,
                                                double half_window) {
  Lanes<Values4, Bits4>::smooth(windows, s, xy, smoothed, half_window);
}
__attribute__((target("avx"))) void fit_wide(std::span<const Window> windows,
                                             std::span<const PlanePoint> xy,
                                             std::vector<double>& residuals) {
  Lanes<Values4, Bits4>::fit(windows, xy, residuals);
}
#else
bool wide_lanes() { return false; }
void smooth_wide(std::span<const Window>, std::span<const double>, std::span<const PlanePoint>,
                 std::span<PlanePoint>, double) {}
void fit_wide(std::span<const Window>, std::span<const PlanePoint>, std::vector<double>&) {}
#endif

void smooth_windows(std::span<const Window> windows, std::span<const double> s,
                    std::span<const PlanePoint> xy, std::span<PlanePoint> smoothed,
                    double half_window) {
  if (wide_lanes()) {
    smooth_wide(windows, s, xy, smoothed, half_window);
  } else {
    Lanes<Values2, Bits2>::smooth(windows, s, xy, smoothed, half_window);
  }
}

void fit_windows(std::span<const Window> windows, std::span<const PlanePoint> xy,
                 std::vector<double>& residuals) {
  if (wide_lanes()) {
    fit_wide(windows, xy, residuals);
  } else {
    Lanes<Values2, Bits2>::fit(windows, xy, residuals);
  }
}

// A lap's real fixes in time order and the intervals between them while
// moving: what both the fix rate and the jitter are measured on.
struct MovingFixes {
  std::vector<FixPoint> points;
  std::optional<std::size_t> interpolation_step;
  std::vector<double> moving;  // ms, between consecutive points while moving
  double moving_time = 0.0;    // s
  bool enough() const { return points.size() >= kMinPoints && moving_time >= kMinMovingSeconds; }
};

MovingFixes moving_fixes(const LapTelemetryData& lap, const FixProjection& projection) {
  const std::size_t n0 = common_length(lap);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n0; ++i) {
    if (is_usable_position(lap.lat[i], lap.lon[i]) && std::isfinite(lap.d[i])) order.push_back(i);
  }
  const auto by_time = [&](std::size_t a, std::size_t b) { return lap.t[a] < lap.t[b]; };
  if (!std::is_sorted(order.begin(), order.end(), by_time))
    std::stable_sort(order.begin(), order.end(), by_time);

  MovingFixes f;
  std::vector<FixPoint>& points = f.points;
  points.reserve(order.size());
  for (std::size_t i : order) {
    const PlanePoint p = projection.project(lap.lat[i], lap.lon[i]);
    const FixPoint fp{p.x, p.y, static_cast<double>(lap.t[i]), lap.d[i]};
    if (points.empty() ||
        (fp.time_ms > points.back().time_ms &&
         planar_distance({fp.x, fp.y}, {points.back().x, points.back().y}) >= kMinFixSpacingM)) {
      points.push_back(fp);
    }
  }
  f.interpolation_step = remove_interpolated(points);
  const std::size_t n = points.size();

  std::vector<double>& moving = f.moving;
  double& moving_time = f.moving_time;
  for (std::size_t i = 1; i < n; ++i) {
    const double dt = points[i].time_ms - points[i - 1].time_ms;
    if (dt > 0.0 &&
        planar_distance({points[i].x, points[i].y}, {points[i - 1].x, points[i - 1].y}) /
                (dt / 1000.0) >
            kMovingSpeedMps) {
      moving.push_back(dt);
      moving_time += dt / 1000.0;
    }
  }
  return f;
}

// The first usable fix of a lap, where its measuring frame stands.
std::optional<std::size_t> first_usable_fix(const LapTelemetryData& lap) {
  const std::size_t n0 = common_length(lap);
  for (std::size_t i = 0; i < n0; ++i) {
    if (is_usable_position(lap.lat[i], lap.lon[i])) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FixSeriesQuality> fix_rate_and_jitter(const LapTelemetryData& lap,
                                                    const FixProjection& projection) {
  MovingFixes f = moving_fixes(lap, projection);
  if (!f.enough()) return std::nullopt;
  FixSeriesQuality q;
  q.points = std::move(f.points);
  q.interpolation_step = f.interpolation_step;
  const std::vector<FixPoint>& points = q.points;
  const std::vector<double>& moving = f.moving;
  const double moving_time = f.moving_time;
  const std::size_t n = points.size();

  std::vector<PlanePoint> xy(n);
  for (std::size_t i = 0; i < n; ++i) xy[i] = {points[i].x, points[i].y};
  const std::vector<double> s = polyline_cumulative_lengths(xy);

  // Biweight smoothing over +-15 m of arc length. Arc length never
  // decreases (a sum of finite steps), so both window edges only move
  // forward.
  q.smoothed.resize(n);
  std::vector<bool> good(n, false);
  {
    std::vector<Window> windows(n);
    std::size_t start = 0, end = 0;
    for (std::size_t i = 0; i < n; ++i) {
      while (s[i] - s[start] > kSmoothingHalfWindowM) ++start;
      if (end < i) end = i;
      while (end < n && s[end] - s[i] <= kSmoothingHalfWindowM) ++end;
      windows[i] = {i, start, end};
    }
    smooth_windows(windows, s, xy, q.smoothed, kSmoothingHalfWindowM);
    for (const Window& win : windows) good[win.centre] = win.end - win.begin >= kMinSmoothingPoints;
  }

  // Straight flags: a radius of curvature above 300 m over the +-15 m window.
  // Arc length never decreases, so both window edges only move forward: a
  // sliding pair of cursors gives the same edges as a search per point.
  q.straight.assign(n, false);
  std::size_t lo = 0, hi = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (lo < n && s[i] - s[lo] > kSmoothingHalfWindowM) ++lo;
    if (hi < i) hi = i;
    while (hi < n && s[hi] - s[i] <= kSmoothingHalfWindowM) ++hi;
    if (!good[i]) continue;
    std::size_t f = lo;
    if (f >= i) f = i;
    const std::size_t h = hi - 1;
    if (!(f + 1 < i) || !(i + 1 < h)) continue;
    const double length = s[h] - s[f];
    if (!(length > 0.0)) continue;
    if (std::fabs(turn_angle_at(q.smoothed[f], q.smoothed[i], q.smoothed[h])) / length <
        kStraightCurvature) {
      q.straight[i] = true;
    }
  }

  // Cross-track residuals of straight points against a local quadratic
  // over a window of straight either side of each.
  std::vector<std::size_t> bent_before(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) bent_before[i + 1] = bent_before[i] + (q.straight[i] ? 0 : 1);
  const auto residuals_over = [&](double half_window_m) {
    std::vector<Window> windows;
    std::size_t w0 = 0, w1 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      while (w0 < n && s[w0] < s[i] - half_window_m) ++w0;
      while (w1 < n && s[w1] <= s[i] + half_window_m) ++w1;
      if (!q.straight[i]) continue;
      if (!(w0 > 0 && w1 < n && w1 >= w0 + kMinResidualWindow)) continue;
      if (bent_before[w1] != bent_before[w0]) continue;
      const double vx = xy[w1 - 1].x - xy[w0].x, vy = xy[w1 - 1].y - xy[w0].y;
      if (vx * vx + vy * vy == 0.0) continue;
      windows.push_back({i, w0, w1});
    }
    std::vector<double> residuals;
    fit_windows(windows, xy, residuals);
    return residuals;
  };

  double half_window = kResidualHalfWindowM;
  std::vector<double> residuals = residuals_over(half_window);
  if (residuals.size() < kMinResiduals) {
    half_window = kShortResidualHalfWindowM;
    residuals = residuals_over(half_window);
  }
  if (residuals.size() >= kMinResiduals) {
    const auto spread = finite_robust_spread(residuals);
    std::vector<double> ds, speeds;
    for (std::size_t i = 1; i < n; ++i) {
      if (!q.straight[i - 1] || !q.straight[i]) continue;
      const double d = s[i] - s[i - 1];
      const double dt = (points[i].time_ms - points[i - 1].time_ms) / 1000.0;
      if (d > 0.0 && dt > 0.0) {
        ds.push_back(d);
        speeds.push_back(d / dt);
      }
    }
    const auto spacing = finite_median(ds);
    const auto speed = finite_median(speeds);
    const double factor = spacing && speed ? jitter_correction(*spacing, *speed, half_window) : 1.0;
    // Over the short window a fit that takes up most of the noise would
    // scale a small remainder into a jitter nobody measured: none then.
    const bool measured =
        half_window == kResidualHalfWindowM || factor >= kMinShortWindowCorrection;
    if (spread && measured) q.jitter_m = *spread / factor;
  }

  q.gap_p95_ms = nearest_rank_quantile(moving, 0.95).value_or(0.0);
  q.thinned = thinned_pattern(moving);
  q.effective_fix_rate_hz = static_cast<double>(moving.size()) / moving_time;
  q.point_count = n;
  return q;
}

std::optional<FixQualitySummary> measure_fix_quality(const LapTelemetryData& lap) {
  const auto i = first_usable_fix(lap);
  if (!i) return std::nullopt;
  const auto q = fix_rate_and_jitter(lap, fix_projection_at(lap.lat[*i], lap.lon[*i]));
  if (!q) return std::nullopt;
  return FixQualitySummary{q->interpolation_step, q->jitter_m,    q->effective_fix_rate_hz,
                           q->gap_p95_ms,         q->point_count, q->thinned};
}

std::optional<double> measure_fix_rate(const LapTelemetryData& lap) {
  const auto i = first_usable_fix(lap);
  if (!i) return std::nullopt;
  const MovingFixes f = moving_fixes(lap, fix_projection_at(lap.lat[*i], lap.lon[*i]));
  if (!f.enough()) return std::nullopt;
  return static_cast<double>(f.moving.size()) / f.moving_time;
}

std::string_view gps_class_text(GpsClass c) {
  switch (c) {
    case GpsClass::Low:
      return "low";
    case GpsClass::Standard:
      return "standard";
    case GpsClass::High:
      return "high";
  }
  return "low";
}

std::string_view line_unavailable_reason_text(LineUnavailableReason r) {
  return json::enum_text(r);
}

GpsClass gps_class_for_rate(double rate) {
  if (rate < 5.0) return GpsClass::Low;
  if (rate < 15.0) return GpsClass::Standard;
  return GpsClass::High;
}

namespace {

// The baseline's fixes as a path: (x, y, length along it).
std::vector<std::array<double, 3>> baseline_path(const FixSeriesQuality& base) {
  std::vector<PlanePoint> xy;
  xy.reserve(base.points.size());
  for (const FixPoint& p : base.points) xy.push_back({p.x, p.y});
  const std::vector<double> s = polyline_cumulative_lengths(xy);
  std::vector<std::array<double, 3>> path;
  path.reserve(xy.size());
  for (std::size_t k = 0; k < xy.size(); ++k) path.push_back({xy[k].x, xy[k].y, s[k]});
  return path;
}

}  // namespace

std::vector<ShiftConstraint> path_offsets(std::span<const std::array<double, 3>> base,
                                          const FixSeriesQuality& lap) {
  std::vector<ShiftConstraint> out;
  const std::size_t n = lap.points.size();
  if (base.size() < 2) return out;
  std::size_t cursor = 0;
  bool matched = false;
  for (std::size_t i = 0; i < n; ++i) {
    const PlanePoint p{lap.points[i].x, lap.points[i].y};
    const auto m = match_path_point_xy(base, cursor,
                                       matched ? kPathMatchWindowM : kFirstMatchWindowM, p.x, p.y);
    if (!m) continue;
    cursor = *m;
    matched = true;
    // The nearer of the two pieces of the path either side of the match.
    std::optional<SegmentProjection> best;
    std::size_t seg = 0;
    for (std::size_t k = *m > 0 ? *m - 1 : 0; k <= *m && k + 1 < base.size(); ++k) {
      const SegmentProjection q =
          project_onto_segment(p, {base[k][0], base[k][1]}, {base[k + 1][0], base[k + 1][1]});
      if (!best || q.distance < best->distance) {
        best = q;
        seg = k;
      }
    }
    // Beyond either end of the path lies no foot.
    if (!best || (seg == 0 && best->t <= 0.0) || (seg + 2 == base.size() && best->t >= 1.0))
      continue;
    const double dx = base[seg + 1][0] - base[seg][0], dy = base[seg + 1][1] - base[seg][1];
    const double len = std::hypot(dx, dy);
    const FixPoint& ahead = lap.points[std::min(i + 1, n - 1)];
    const FixPoint& behind = lap.points[i > 0 ? i - 1 : 0];
    const double ex = ahead.x - behind.x, ey = ahead.y - behind.y;
    const double e = std::hypot(ex, ey);
    if (!(len > 0.0) || !(e > 0.0) || !((ex * dx + ey * dy) / (e * len) >= kHeadingCos30)) continue;
    out.push_back({dy / len, -dx / len, best->signed_distance});
  }
  return out;
}

std::optional<PathShift> fit_lap_shift(std::span<const ShiftConstraint> offsets) {
  // Weighted least squares of the shift: none with too few offsets or
  // normals that do not spread over directions.
  std::vector<double> weight(offsets.size(), 1.0);
  const auto least_squares = [&]() -> std::optional<LapShift> {
    double saa = 0, sbb = 0, sab = 0, sac = 0, sbc = 0, count = 0, total = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      const double w = weight[i];
      if (!(w > 0.0)) continue;
      const ShiftConstraint& c = offsets[i];
      saa += w * c.a * c.a;
      sbb += w * c.b * c.b;
      sab += w * c.a * c.b;
      sac += w * c.a * c.c;
      sbc += w * c.b * c.c;
      count += 1.0;
      total += w;
    }
    if (count < static_cast<double>(kMinPathOffsets)) return std::nullopt;
    // The smaller eigenvalue of the normals' weighted mean square: how much
    // the offsets see of the direction they see least.
    const double half_trace = (saa + sbb) / (2.0 * total);
    const double det = saa * sbb - sab * sab;
    const double low =
        half_trace - std::sqrt(std::max(0.0, half_trace * half_trace - det / (total * total)));
    if (!(low >= kMinNormalSpread)) return std::nullopt;
    return LapShift{(sbb * sac - sab * sbc) / det, (saa * sbc - sab * sac) / det};
  };
  std::vector<double> residuals(offsets.size());
  const auto residuals_of = [&](const LapShift& s) {
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      const ShiftConstraint& c = offsets[i];
      residuals[i] = c.a * s.x + c.b * s.y - c.c;
    }
  };
  // First, each offset weighing one over its residual (a median rather
  // than a mean, which a line taken wide over a part of the lap does not
  // throw), but an offset on the fit no more than one kTrimFloorM off.
  // A round that gives back the shift (and the weights) it started from
  // has settled: every further round would give the same again.
  const auto same = [](const std::optional<LapShift>& a, const std::optional<LapShift>& b) {
    return a && b && a->x == b->x && a->y == b->y;
  };
  auto shift = least_squares();
  for (int round = 0; round < kTrimRounds && shift; ++round) {
    residuals_of(*shift);
    for (std::size_t i = 0; i < offsets.size(); ++i)
      weight[i] = 1.0 / std::max(std::fabs(residuals[i]), kTrimFloorM);
    const auto before = shift;
    shift = least_squares();
    if (same(shift, before)) break;
  }
  if (!shift) return std::nullopt;
  // Then the offsets beyond kTrimSpreads robust spreads of the others kept
  // (or kTrimFloorM) are left out, round by round, and the rest weigh
  // alike: a corner taken on another line is no drift.
  std::vector<double> kept;
  double limit = kTrimFloorM;
  std::vector<double> weight_before;
  for (int round = 0; round < kTrimRounds && shift; ++round) {
    residuals_of(*shift);
    kept.clear();
    for (std::size_t i = 0; i < offsets.size(); ++i)
      if (weight[i] > 0.0) kept.push_back(residuals[i]);
    limit = std::max(kTrimSpreads * finite_robust_spread(kept).value_or(0.0), kTrimFloorM);
    weight_before = weight;
    for (std::size_t i = 0; i < offsets.size(); ++i)
      weight[i] = std::fabs(residuals[i]) <= limit ? 1.0 : 0.0;
    const auto before = shift;
    shift = least_squares();
    if (same(shift, before) && weight == weight_before) break;
  }
  if (!shift) return std::nullopt;
  residuals_of(*shift);
  kept.clear();
  PathShift out{*shift, 0.0, 0.0};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (!(weight[i] > 0.0)) continue;
    kept.push_back(residuals[i]);
    out.farthest_m = std::max(out.farthest_m, std::fabs(offsets[i].c));
  }
  out.noise_m = finite_robust_spread(kept).value_or(0.0);
  return out;
}

std::optional<LapShift> lap_drift_on_path(std::span<const ShiftConstraint> offsets) {
  const auto whole = fit_lap_shift(offsets);
  if (!whole) return std::nullopt;
  const LapShift s = whole->shift;
  if (!(std::hypot(s.x, s.y) <= whole->farthest_m + std::max(whole->noise_m, kBetweenFixesM)))
    return std::nullopt;
  const std::size_t half = offsets.size() / 2;
  const auto first = fit_lap_shift(offsets.first(half));
  const auto second = fit_lap_shift(offsets.subspan(half));
  if (first && second &&
      !(std::hypot(first->shift.x - second->shift.x, first->shift.y - second->shift.y) <=
        std::max(kHalvesAgreeM, 2.0 * std::max(first->noise_m, second->noise_m))))
    return std::nullopt;
  return s;
}

std::optional<double> projected_spread(std::span<const LapShift> shifts, int direction) {
  const double theta = direction * std::numbers::pi / 8.0;
  std::vector<double> values;
  values.reserve(shifts.size());
  for (const LapShift& s : shifts) values.push_back(s.x * std::cos(theta) + s.y * std::sin(theta));
  return finite_robust_spread(values);
}

std::optional<LineQualityAnalysis> line_quality(std::span<const LineQualityLap> laps,
                                                std::optional<std::string_view> baseline_lap_id) {
  if (laps.empty()) return std::nullopt;
  std::optional<FixProjection> frame;
  static const LapTelemetryData kNoLap;
  const auto lap_of = [](const LineQualityLap& entry) -> const LapTelemetryData& {
    return entry.lap != nullptr ? *entry.lap : kNoLap;
  };
  for (const LineQualityLap& entry : laps) {
    if (!entry.included) continue;
    const LapTelemetryData& lap = lap_of(entry);
    const std::size_t n0 = common_length(lap);
    for (std::size_t i = 0; i < n0 && !frame; ++i) {
      if (is_usable_position(lap.lat[i], lap.lon[i]))
        frame = fix_projection_at(lap.lat[i], lap.lon[i]);
    }
    if (frame) break;
  }
  if (!frame) return std::nullopt;

  LineQualityAnalysis out;
  out.projection = *frame;
  std::vector<double> rates, gaps, jitters;
  std::size_t measured = 0, thinned = 0;
  for (const LineQualityLap& entry : laps) {
    if (entry.included) {
      out.lap_fixes.push_back(fix_rate_and_jitter(lap_of(entry), *frame));
    } else {
      out.lap_fixes.emplace_back();
    }
    if (const auto& q = out.lap_fixes.back()) {
      ++measured;
      rates.push_back(q->effective_fix_rate_hz);
      gaps.push_back(q->gap_p95_ms);
      if (q->thinned) ++thinned;
      if (q->jitter_m) jitters.push_back(*q->jitter_m);
    }
  }
  if (measured == 0) return std::nullopt;

  LineQuality& quality = out.quality;
  quality.effective_fix_rate_hz = *finite_median(rates);
  quality.gap_p95_ms = *finite_median(gaps);
  quality.thinned = 2 * thinned >= measured;
  quality.jitter_m = finite_median(jitters);
  quality.gps_class = gps_class_for_rate(quality.effective_fix_rate_hz);

  std::optional<std::size_t> baseline;
  if (baseline_lap_id) {
    for (std::size_t i = 0; i < laps.size(); ++i) {
      if (laps[i].lap_id == *baseline_lap_id) {
        if (out.lap_fixes[i]) baseline = i;
        break;
      }
    }
  }
  out.lap_shifts.assign(laps.size(), std::nullopt);
  if (baseline) {
    const std::vector<std::array<double, 3>> base_path = baseline_path(*out.lap_fixes[*baseline]);
    for (std::size_t i = 0; i < laps.size(); ++i) {
      if (i == *baseline) {
        out.lap_shifts[i] = LapShift{0.0, 0.0};
        continue;
      }
      if (!out.lap_fixes[i]) continue;
      out.lap_shifts[i] = lap_drift_on_path(path_offsets(base_path, *out.lap_fixes[i]));
    }
  }

  std::vector<LapShift> present;
  for (const auto& s : out.lap_shifts) {
    if (s) present.push_back(*s);
  }
  if (present.size() >= 2) {
    for (int k = 0; k < 8; ++k) {
      const auto spread = projected_spread(present, k);
      if (spread && (!quality.drift_m || *spread > *quality.drift_m)) quality.drift_m = spread;
    }
  }

  auto& reasons = quality.reasons;
  auto has = [&](LineUnavailableReason r) {
    return std::find(reasons.begin(), reasons.end(), r) != reasons.end();
  };
  if (quality.effective_fix_rate_hz < 5.0) reasons.push_back(LineUnavailableReason::SampleRate);
  if (!(baseline && measured >= 2)) reasons.push_back(LineUnavailableReason::TooFewLaps);
  if (baseline ? (!out.lap_fixes[*baseline]->jitter_m || !quality.jitter_m) : !quality.jitter_m) {
    reasons.push_back(LineUnavailableReason::GpsJitterUnknown);
  }
  if (!quality.drift_m) {
    reasons.push_back(LineUnavailableReason::GpsDriftUnknown);
  } else if (*quality.drift_m > kMaxDriftM) {
    reasons.push_back(LineUnavailableReason::GpsDrift);
  }
  // Two laps measured are enough laps; when fewer than two of them carry
  // both a jitter and a drift figure, what is missing is those figures, and
  // the reason names the one missing (the laps are there).
  std::size_t comparable = 0, with_jitter = 0;
  for (std::size_t i = 0; i < std::min(out.lap_fixes.size(), out.lap_shifts.size()); ++i) {
    if (!out.lap_fixes[i] || !out.lap_fixes[i]->jitter_m) continue;
    ++with_jitter;
    if (out.lap_shifts[i]) ++comparable;
  }
  if (comparable < 2 && !has(LineUnavailableReason::TooFewLaps)) {
    const LineUnavailableReason missing = with_jitter < 2
                                              ? LineUnavailableReason::GpsJitterUnknown
                                              : LineUnavailableReason::GpsDriftUnknown;
    if (!has(missing)) reasons.push_back(missing);
  }
  quality.relative_available = reasons.empty();
  reasons.push_back(LineUnavailableReason::NoEdges);
  quality.absolute_available = false;
  if (baseline) quality.baseline_lap_id = laps[*baseline].lap_id;
  return out;
}

}  // namespace telemetry
