#include "telemetry/analysis/coaching/optimal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <string>

#include "analysis/coaching/comparison_internal.h"
#include "analysis/coaching/corner_phase_times.h"
#include "analysis/coaching/optimal_internal.h"
#include "analysis/lap_delta/lap_delta_internal.h"
#include "analysis/layout_corner_metrics/lap_path_run_internal.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "gps/fix_rules.h"
#include "math/constants.h"
#include "telemetry/analysis/coaching/comparison.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/corners/alignment.h"
#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/math/statistics.h"
#include "telemetry/math/units.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry {

namespace {

// The turn windows the optimal reads of each lap: all it carries, or those
// the caller's keep mask leaves, read in place so that no lap is copied to
// drop a window.
class KeptWindows {
 public:
  KeptWindows(std::span<const LapTelemetryData> laps, const std::vector<std::vector<bool>>& keep)
      : laps_(laps), keep_(keep.size() == laps.size() ? &keep : nullptr) {}

  const LapTelemetryData& lap(std::size_t i) const { return laps_[i]; }
  // Whether lap i keeps its window k: a window the mask does not name is kept.
  bool kept(std::size_t i, std::size_t k) const {
    if (!keep_) return true;
    const std::vector<bool>& mask = (*keep_)[i];
    return k >= mask.size() || mask[k];
  }
  // Whether lap i is read without some of its windows.
  bool drops_any(std::size_t i) const {
    if (!keep_) return false;
    for (std::size_t k = 0; k < laps_[i].turn_windows.size(); ++k) {
      if (!kept(i, k)) return true;
    }
    return false;
  }
  // Whether lap i keeps any window.
  bool any(std::size_t i) const { return nth(i, 0) != nullptr; }
  // Lap i's kept window at `place` in the order it carries them.
  const TrackTurnWindow* nth(std::size_t i, std::size_t place) const {
    const auto& windows = laps_[i].turn_windows;
    for (std::size_t k = 0; k < windows.size(); ++k) {
      if (!kept(i, k)) continue;
      if (place == 0) return &windows[k];
      --place;
    }
    return nullptr;
  }
  // Lap i's first kept window of the turn.
  const TrackTurnWindow* of_turn(std::size_t i, double turn_ref) const {
    const auto& windows = laps_[i].turn_windows;
    for (std::size_t k = 0; k < windows.size(); ++k) {
      if (kept(i, k) && windows[k].turn_ref == turn_ref) return &windows[k];
    }
    return nullptr;
  }
  // Lap i as it is read: a copy with only its kept windows, for an analysis
  // that reads the lap whole.
  LapTelemetryData lap_as_read(std::size_t i) const {
    LapTelemetryData lap = laps_[i];
    std::vector<TrackTurnWindow> windows;
    for (std::size_t k = 0; k < lap.turn_windows.size(); ++k) {
      if (kept(i, k)) windows.push_back(std::move(lap.turn_windows[k]));
    }
    lap.turn_windows = std::move(windows);
    return lap;
  }

 private:
  std::span<const LapTelemetryData> laps_;
  const std::vector<std::vector<bool>>* keep_;
};

// A row with a turn reference whose window lap i does not cover cannot be timed.
bool row_timeable(const KeptWindows& windows, std::size_t i, const CornerCoachingOutput& row) {
  if (!row.turn_ref) return true;
  const TrackTurnWindow* w = windows.of_turn(i, *row.turn_ref);
  return w == nullptr || lap_covers_window(windows.lap(i), *w);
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

// ---- The cut ---------------------------------------------------------------

// Cut points less than this apart are one point: two ends that differ by a
// rounding error make no stretch.
constexpr double kOnePointM = 0.001;

// One turn of the base lap in its metres: its edges and its apex.
struct TurnSpan {
  double entry = 0.0;
  double apex = 0.0;
  double exit = 0.0;
  std::size_t row = 0;  // the base row it stands for
};

// One stretch of the base lap, [from, to) in its metres counted on from the
// line (to may lie past the lap's length: the stretch runs across the line).
struct Stretch {
  double from = 0.0;
  double to = 0.0;
  std::optional<std::size_t> row;  // the turn's base row; none: a straight
  std::uint32_t straight = 0;      // a straight's number: the turn it follows, in lap order
};

// The base lap, `length` metres round, cut at one sorted list of points. The
// turns in the order of their apexes round the lap from the line; each runs
// from its entry to its exit, never back past the previous apex nor on past
// the next one, and two that overlap meet at the middle of the overlap. The
// points entry 0, exit 0, entry 1, ... exit n-1, entry 0 a lap on never run
// backwards (a rounding error is put right), so the stretches between them
// tile the lap once and their lengths sum to its length; a stretch of no
// length (touching turns, a window of one point) is none.
std::vector<Stretch> cut_base_lap(std::vector<TurnSpan> turns, double length, double shortest) {
  const auto w = [&](double x) { return wrap_to_period(x, length); };
  std::vector<double> apex(turns.size());
  for (std::size_t k = 0; k < turns.size(); ++k) apex[k] = w(turns[k].apex);
  std::vector<std::size_t> order(turns.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return total_order_less(apex[x], apex[y]);
  });
  const std::size_t n = order.size();
  std::vector<double> points(2 * n + 1);
  for (std::size_t k = 0; k < n; ++k) {
    const TurnSpan& here = turns[order[k]];
    const TurnSpan& next = turns[order[(k + 1) % n]];
    const double u = apex[order[k]];
    // Apex to apex: the whole lap when a single turn follows itself.
    const double gap = n == 1 ? length : w(apex[order[(k + 1) % n]] - u);
    const double after = std::fmax(wrap_lap_distance_delta(here.exit - here.apex, length), 0.0);
    const double before = std::fmax(wrap_lap_distance_delta(next.apex - next.entry, length), 0.0);
    double end = std::fmin(after, gap);
    double start = gap - std::fmin(before, gap);
    if (end > start) end = start = (end + start) / 2.0;
    points[2 * k + 1] = u + end;
    if (k + 1 < n) {
      points[2 * k + 2] = u + start;
    } else {
      points[2 * n] = u + start;  // the first turn's entry a lap on
      points[0] = points[2 * n] - length;
    }
  }
  // Never backwards, and points closer than one are one point.
  for (std::size_t i = 1; i < points.size(); ++i) {
    points[i] = std::fmin(std::fmax(points[i], points[i - 1]), points[0] + length);
    if (points[i] - points[i - 1] < kOnePointM) points[i] = points[i - 1];
  }
  points[2 * n] = points[0] + length;
  if (points[2 * n] - points[2 * n - 1] < kOnePointM) points[2 * n - 1] = points[2 * n];
  // No stretch shorter than the laps' fixes can time: a turn runs on to
  // `shortest`, a straight shorter than that goes to the turn before it.
  for (std::size_t i = 1; i < points.size(); ++i) {
    points[i] = std::fmax(points[i], points[i - 1]);
    const double gap = points[i] - points[i - 1];
    if (!(gap > 0.0) || !(gap < shortest)) continue;
    if (i % 2 == 1) {
      points[i] = std::fmin(points[i - 1] + shortest, points[2 * n]);
    } else {
      points[i - 1] = points[i];
    }
  }
  // Counted on from the line.
  const double shift = points[0] - w(points[0]);
  std::vector<Stretch> out;
  for (std::size_t k = 0; k < n; ++k) {
    const double a = points[2 * k] - shift, b = points[2 * k + 1] - shift,
                 c = points[2 * k + 2] - shift;
    if (b > a) out.push_back({a, b, turns[order[k]].row, 0});
    if (c > b) out.push_back({b, c, std::nullopt, static_cast<std::uint32_t>(k)});
  }
  return out;
}

// The base lap's turns: its windows' edges (the turn's apex from its row)
// where it carries windows, else the edges of the corners found on its trace.
std::vector<TurnSpan> base_turns(const KeptWindows& windows, std::size_t base,
                                 std::span<const CornerCoachingOutput> rows, double length) {
  std::vector<TurnSpan> out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const CornerCoachingOutput& row = rows[r];
    TurnSpan t{row.entry_distance, row.apex_distance, row.exit_distance, r};
    // A row's corner number is its window's place among those the lap keeps.
    if (const TrackTurnWindow* win = windows.nth(base, row.corner_number - std::size_t{1})) {
      if (std::isfinite(win->start_frac) && std::isfinite(win->end_frac)) {
        t.entry = std::clamp(win->start_frac, 0.0, 1.0) * length;
        t.exit = std::clamp(win->end_frac, 0.0, 1.0) * length;
      }
    }
    if (std::isfinite(t.entry) && std::isfinite(t.apex) && std::isfinite(t.exit)) out.push_back(t);
  }
  return out;
}

// ---- Where a lap passes the cuts ------------------------------------------------

// The base lap's path (its fixes with a position, their lap distances as
// the path's metres, so a fraction of the path is a share of the base lap's
// length): none where it has fewer than two such fixes.
struct PathIndex {
  PathIndex(std::vector<layout_metrics::LayoutCenterlinePoint> p, double metres)
      : points(std::move(p)), length(metres), index(points, metres) {}
  std::vector<layout_metrics::LayoutCenterlinePoint> points;
  double length;
  layout_metrics::CenterlineIndex index;  // over `points`, which it holds by reference
};
// None where the base lap has fewer than two fixes with a position.
using BasePath = std::unique_ptr<const PathIndex>;

// The path keeps a fix every few metres (and the last): between them the
// path runs straight, a few centimetres inside the curve of a tight turn,
// and a lap's fix projects onto fewer pieces.
constexpr double kPathStepM = 5.0;

std::vector<OptimalPathPoint> path_of(const LapTelemetryData& lap) {
  std::vector<OptimalPathPoint> out;
  const std::size_t n = std::min({lap.lat.size(), lap.lon.size(), lap.d.size()});
  std::optional<OptimalPathPoint> last;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_usable_position(lap.lat[i], lap.lon[i]) || !std::isfinite(lap.d[i])) continue;
    last = OptimalPathPoint{lap.lat[i], lap.lon[i], lap.d[i]};
    if (out.empty() || !(std::fabs(last->d - out.back().d) < kPathStepM)) {
      out.push_back(*last);
      last.reset();
    }
  }
  if (last) out.push_back(*last);
  if (out.size() < 2) out.clear();
  return out;
}

BasePath base_path(std::span<const OptimalPathPoint> path, double length) {
  if (path.size() < 2 || !positive_finite(length)) return nullptr;
  std::vector<layout_metrics::LayoutCenterlinePoint> points;
  points.reserve(path.size());
  for (const OptimalPathPoint& p : path) points.push_back({p.lat, p.lon, p.d});
  return std::make_unique<const PathIndex>(std::move(points), length);
}

bool has_position(const LapTelemetryData& lap) {
  const std::size_t n = std::min(lap.lat.size(), lap.lon.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (is_usable_position(lap.lat[i], lap.lon[i])) return true;
  }
  return false;
}

// A run without its points on a piece of the base lap's path longer than
// kMaxGap of it: the base lap was not seen there (a dropout), so the piece
// is a chord across the ground, and a fix that lies nearest it is not
// where the path runs.
layout_metrics::PathRun without_unseen_pieces(layout_metrics::PathRun run, const PathIndex& path) {
  const auto& q = path.points;
  const double longest = layout_metrics::kMaxGap * path.length;
  std::vector<std::pair<double, double>> unseen;  // [from, to) metres of the path
  for (std::size_t j = 0; j + 1 < q.size(); ++j)
    if (q[j + 1].d - q[j].d > longest) unseen.emplace_back(q[j].d, q[j + 1].d);
  if (path.length - q.back().d + q.front().d > longest)
    unseen.emplace_back(q.back().d, q.front().d + path.length);
  if (unseen.empty()) return run;
  std::vector<layout_metrics::PathRunPoint> kept;
  for (const auto& point : run.points) {
    const double m = wrap_to_period(point.along, 1.0) * path.length;
    const bool on_unseen = std::any_of(unseen.begin(), unseen.end(), [&](const auto& u) {
      return (m > u.first && m < u.second) ||
             (m + path.length > u.first && m + path.length < u.second);
    });
    if (!on_unseen) kept.push_back(point);
  }
  return layout_metrics::run_of_points(std::move(kept), run.reversed);
}

// Whether a lap is read along the base lap's path by its positions.
bool read_by_positions(const LapTelemetryData& lap, const BasePath& path) {
  return path && has_position(lap);
}

// A lap's run along the base lap: by position where the base lap and this
// lap have positions, its fixes first moved by the constant offset that lays
// them best on the base lap's path (a receiver's drift between laps is no
// time), in whichever direction it runs (see run_refusal); else by the shares of
// its own length its distances reach. The base lap is read like any other,
// so a lap and its copy read alike.
layout_metrics::PathRun run_of(const LapTelemetryData& lap, const BasePath& path) {
  if (read_by_positions(lap, path)) {
    // A fix is read with its time: positions past the lap's times are none.
    const std::size_t n = std::min({lap.lat.size(), lap.lon.size(), lap.t.size()});
    const auto lat = std::span(lap.lat).first(n), lon = std::span(lap.lon).first(n);
    const auto shift =
        layout_metrics::fit_path_shift(lat, lon, path->points, path->index, path->length);
    auto run = layout_metrics::run_along_path(lat, lon, path->index, 0.0, shift);
    return without_unseen_pieces(std::move(run), *path);
  }
  const double length = lap.lap_length();
  if (!positive_finite(length)) return {};
  std::vector<layout_metrics::PathRunPoint> points;
  for (std::size_t i = 0; i < std::min(lap.d.size(), lap.t.size()); ++i) {
    if (std::isfinite(lap.d[i])) points.push_back({.fix = i, .along = lap.d[i] / length});
  }
  return layout_metrics::run_of_points(std::move(points));
}

// ---- Where a lap passes the cuts: its positions place its own speed ----------

// A lap's clock is read in milliseconds from its first time in every rule:
// a clock of large values (a session's, the epoch's), or any constant
// added, reads alike.
double ms_from_first(const LapTelemetryData& lap, std::size_t i) {
  return static_cast<double>(saturating_sub(lap.t[i], lap.t.front()));
}

// How long (ms) a lap may go without a speed, within it or at either end,
// and still have its speed carry it; longer, and it is read by its
// positions alone.
constexpr double kLongestSpeedGapMs = 2000.0;

// The metres the lap's own speed carries it from its first fix to each fix
// (trapezoids on its clock, a missing speed read between its neighbours):
// none where it has no speed for longer than kLongestSpeedGapMs or its
// times run back.
std::vector<double> speed_run(const LapTelemetryData& lap) {
  const std::size_t n = lap.t.size();
  if (n < 2 || lap.speed.size() < n) return {};
  std::vector<double> v(n, kNaN);
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = lap.speed[i];
    if (!std::isfinite(x) || !(x >= 0.0)) continue;
    v[i] = x * kMpsPerMph;
    const double from = last ? ms_from_first(lap, *last) : 0.0;
    const double span = ms_from_first(lap, i) - from;
    if (!(span <= kLongestSpeedGapMs)) return {};
    for (std::size_t j = last ? *last + 1 : 0; j < i; ++j) {
      const double share = last && span > 0.0 ? (ms_from_first(lap, j) - from) / span : 1.0;
      v[j] = last ? v[*last] + share * (v[i] - v[*last]) : v[i];
    }
    last = i;
  }
  if (!last || !(ms_from_first(lap, n - 1) - ms_from_first(lap, *last) <= kLongestSpeedGapMs))
    return {};
  for (std::size_t j = *last + 1; j < n; ++j) v[j] = v[*last];
  std::vector<double> s(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    if (lap.t[i] < lap.t[i - 1]) return {};
    const double dt = static_cast<double>(saturating_sub(lap.t[i], lap.t[i - 1])) / 1000.0;
    s[i] = s[i - 1] + 0.5 * (v[i - 1] + v[i]) * dt;
  }
  return s;
}

// Over how much of the lap either side (a share of it) a lap's positions
// place its speed run at a point: many fixes, so a receiver's noise and
// its slow wander average out and no single fix moves a passing, and a
// lap's own line (a metre or two over a round) is spread over the span.
constexpr double kPlaceSpan = 0.1;
// A fix that lies further than this (m) along the path from where its
// speed puts it weighs nothing: a held or a thrown fix.
constexpr double kAgreeM = 5.0;
// The fewest fixes whose positions agree with the speed, and the least
// share of the fixes within a span, that place the speed run there.
constexpr std::size_t kFewestAgreeing = 4;
constexpr double kLeastAgreeing = 0.5;
// The most fixes a placement reads (evenly spread over its span).
constexpr std::size_t kMostPlacingFixes = 512;
// How far the positions may stretch or shrink the speed's metres (a
// speed's scale, a line's length against the path's).
constexpr double kMostStretch = 0.1;

// How far along the path the lap's positions put each metre of its speed
// run: each fix's metres along the path less its speed run, in the order
// of the run (which never runs back).
struct Anchors {
  std::vector<double> s;
  std::vector<double> off;
};

// Where the positions place the speed run at s0 (the offset to add to it),
// fitted as a line over the fixes within `half` metres of run, nearer ones
// weighing more, those further than kAgreeM from the fit weighing nothing;
// none where too few agree, with how far off the middle of them lies.
struct Placement {
  std::optional<double> offset;
  double off_m = 0.0;
};
// The buffers a lap's placements share, so that a lap's tens of
// placements allocate once rather than each on its own.
struct PlaceScratch {
  std::vector<double> x, y;  // each fix read: metres of run from s0, and its offset
  std::vector<double> kernel;
  std::vector<std::pair<double, double>> by_off;
  std::vector<double> off;
};
Placement place(const Anchors& a, double s0, double half, PlaceScratch& scratch) {
  const auto lo =
      static_cast<std::size_t>(std::lower_bound(a.s.begin(), a.s.end(), s0 - half) - a.s.begin());
  const auto hi =
      static_cast<std::size_t>(std::upper_bound(a.s.begin(), a.s.end(), s0 + half) - a.s.begin());
  if (hi < lo + kFewestAgreeing) return {};
  // A dense lap is read over evenly spread fixes of the span, so that a
  // placement costs alike at any rate of fixes: the q-th fix read is
  // lo + q * stride.
  const std::size_t stride = std::max<std::size_t>((hi - lo) / kMostPlacingFixes, 1);
  const std::size_t count = (hi - lo + stride - 1) / stride;
  // The fixes read, side by side, so that each round of the fit runs
  // straight through them.
  std::vector<double>&xs = scratch.x, &ys = scratch.y, &kernel = scratch.kernel;
  std::vector<std::pair<double, double>>& by_off = scratch.by_off;
  xs.resize(count);
  ys.resize(count);
  kernel.resize(count);
  by_off.resize(count);
  for (std::size_t q = 0, j = lo; q < count; ++q, j += stride) {
    xs[q] = a.s[j] - s0;
    ys[q] = a.off[j];
    const double u = std::fabs(xs[q]) / half;
    const double k = 1.0 - u * u * u;
    kernel[q] = k * k * k + 1e-9;
    by_off[q] = {ys[q], kernel[q]};
  }
  // Start from the weighted median, which held or thrown fixes do not move.
  std::sort(by_off.begin(), by_off.end());
  double total = 0.0, run = 0.0;
  for (const auto& [o, w] : by_off) total += w;
  double c = by_off.back().first, b = 0.0;
  for (const auto& [o, w] : by_off) {
    run += w;
    if (run >= total / 2.0) {
      c = o;
      break;
    }
  }
  const auto residual = [&](std::size_t q) { return ys[q] - c - b * xs[q]; };
  for (int round = 0; round < 4; ++round) {
    double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::size_t q = 0; q < count; ++q) {
      const double e = residual(q) / kAgreeM;
      if (!(std::fabs(e) < 1.0)) continue;
      const double w = kernel[q] * (1.0 - e * e) * (1.0 - e * e);
      const double x = xs[q];
      sw += w;
      sx += w * x;
      sy += w * ys[q];
      sxx += w * x * x;
      sxy += w * x * ys[q];
    }
    if (!(sw > 0.0)) break;
    const double det = sw * sxx - sx * sx;
    const double b0 = b, c0 = c;
    b = det > 1e-9 * sw * sw ? std::clamp((sw * sxy - sx * sy) / det, -kMostStretch, kMostStretch)
                             : 0.0;
    c = (sy - b * sx) / sw;
    // A round that gives back the line it started from has settled: every
    // further round would give the same line again.
    if (b == b0 && c == c0) break;
  }
  std::size_t agreeing = 0;
  for (std::size_t q = 0; q < count; ++q) {
    if (std::fabs(residual(q)) <= kAgreeM) ++agreeing;
  }
  if (agreeing >= kFewestAgreeing &&
      !(static_cast<double>(agreeing) < kLeastAgreeing * static_cast<double>(count)))
    return {c, 0.0};
  // How far off the middle of the fixes lies, said only where they do not
  // place the run.
  std::vector<double>& off = scratch.off;
  off.clear();
  for (std::size_t q = 0; q < count; ++q) off.push_back(std::fabs(residual(q)));
  const auto mid = off.begin() + static_cast<std::ptrdiff_t>(off.size() / 2);
  std::nth_element(off.begin(), mid, off.end());
  return {std::nullopt, *mid};
}

// A lap as it is read against the base lap's path: each fix read with the
// metres along the path from the line where the lap was then (the furthest
// so far; NaN where its positions could not place it) and its time from its
// first. Where the lap's speed can carry it, its positions place its speed
// run (kPlaceSpan); else its positions alone are read, and two readings
// more than kMaxGap of the lap apart read nothing between them.
// A reading's time is its fix's (ms_from_first), read from the lap when it
// is asked for: a long session holds every lap's reading at once, and its
// fixes' indices in 32 bits (a lap of more fixes than that would not fit in
// memory).
struct LapReading {
  std::vector<std::uint32_t> fix;
  std::vector<double> at;     // the furthest reached up to each reading (m)
  std::vector<bool> placed;   // whether the reading itself was placed
  double longest_step = 0.0;  // metres between two readings that may be read across
  double first_speed = 0.0, last_speed = 0.0;  // m/s, to read past its ends
  double length = 0.0;                         // the path's metres
  double line_gap = 0.0;  // how far from the line its first or last reading may lie
  // Where its positions and speed disagree: metres along the path, and how
  // far off its fixes lie there.
  std::vector<std::pair<double, double>> disagree;
};

// Whether a speed run and the run of the lap's positions cover one round
// alike, within kMostStretch: a speed in other units than it says, or a
// sensor's scale far off, measures no distance, and the lap is read by its
// positions alone.
bool speed_measures_run(std::span<const double> s, const layout_metrics::PathRun& run,
                        double length) {
  const auto& p = run.points;
  if (s.empty() || p.size() < 2) return false;
  const double by_speed = s[p.back().fix] - s[p.front().fix];
  const double by_positions = (p.back().along - p.front().along) * length;
  return by_speed > 0.0 && std::fabs(by_positions / by_speed - 1.0) <= kMostStretch;
}

// `by_positions`: whether the run is read from the lap's positions (else
// from its own distances, which need no speed to place them).
LapReading reading_of(const LapTelemetryData& lap, const layout_metrics::PathRun& run,
                      double length, bool by_positions) {
  LapReading out;
  const auto& p = run.points;
  if (p.empty() || !positive_finite(length) || lap.t.empty()) return out;
  out.length = length;
  out.line_gap = layout_metrics::kMaxFromLine * length;
  std::vector<double> s;
  if (by_positions) s = speed_run(lap);
  if (!speed_measures_run(s, run, length)) s.clear();
  const auto push = [&](std::size_t fix, double at, bool placed) {
    out.fix.push_back(static_cast<std::uint32_t>(fix));
    out.placed.push_back(placed);
    const double furthest = out.at.empty() ? at : std::fmax(out.at.back(), at);
    out.at.push_back(std::isfinite(furthest) ? furthest : at);
  };
  if (s.empty()) {
    for (std::size_t k = 0; k < p.size(); ++k) push(p[k].fix, run.reach[k] * length, true);
    out.longest_step = layout_metrics::kMaxGap * length;
    const auto pace = [&](std::size_t a, std::size_t b) {
      const double ms = ms_from_first(lap, out.fix[b]) - ms_from_first(lap, out.fix[a]);
      return ms > 0.0 ? (out.at[b] - out.at[a]) / ms * 1000.0 : 0.0;
    };
    if (out.fix.size() >= 2) {
      out.first_speed = pace(0, 1);
      out.last_speed = pace(out.fix.size() - 2, out.fix.size() - 1);
    }
    return out;
  }
  out.longest_step = std::numeric_limits<double>::infinity();
  out.fix.reserve(s.size());
  out.placed.reserve(s.size());
  out.at.reserve(s.size());
  Anchors a;
  a.s.reserve(p.size());
  a.off.reserve(p.size());
  for (const auto& q : p) {
    a.s.push_back(s[q.fix]);
    a.off.push_back(q.along * length - s[q.fix]);
  }
  // The placement on a grid of a quarter span, read between its points.
  const double half = kPlaceSpan * length;
  const double step = half / 4.0;
  const double first = s.front(), last = s.back();
  const auto cells = static_cast<std::size_t>(std::ceil((last - first) / step)) + 1;
  std::vector<double> grid(cells + 1, kNaN);
  PlaceScratch scratch;
  for (std::size_t g = 0; g <= cells; ++g) {
    const double at = first + static_cast<double>(g) * step;
    const Placement pl = place(a, at, half, scratch);
    if (pl.offset) {
      grid[g] = *pl.offset;
    } else if (pl.off_m > 0.0) {
      const double near = a.off[std::min<std::size_t>(
          static_cast<std::size_t>(std::lower_bound(a.s.begin(), a.s.end(), at) - a.s.begin()),
          a.s.size() - 1)];
      out.disagree.emplace_back(at + near, pl.off_m);
    }
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double cell = (s[i] - first) / step;
    const auto g = std::min(static_cast<std::size_t>(cell), cells - 1);
    const double share = cell - static_cast<double>(g);
    const double offset = grid[g] + share * (grid[g + 1] - grid[g]);
    push(i, s[i] + offset, std::isfinite(offset));
  }
  const auto speed_at = [&](std::size_t i) {
    return std::isfinite(lap.speed[i]) && lap.speed[i] > 0.0 ? lap.speed[i] * kMpsPerMph : 0.0;
  };
  out.first_speed = speed_at(0);
  out.last_speed = speed_at(s.size() - 1);
  return out;
}

// The metres a lap typically runs between two readings (the median step):
// no stretch shorter than that is cut, for the lap could not time it.
double typical_step(const LapReading& r) {
  std::vector<double> steps;
  steps.reserve(r.at.size());
  for (std::size_t k = 1; k < r.at.size(); ++k) {
    const double step = r.at[k] - r.at[k - 1];
    if (std::isfinite(step)) steps.push_back(step);
  }
  if (steps.empty()) return 0.0;
  const auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
  std::nth_element(steps.begin(), mid, steps.end());
  return *mid;
}

// The lap's time (ms from its first) where it first reaches `x` metres
// along the base lap's path from the line, read between its readings either
// side, and the fix it reaches there (for the fastest speed over a
// stretch). Between the line and its first reading, or its last and the
// line a round on, where that reading lies within kMaxFromLine of the line,
// it is read on at its speed there.
struct Passing {
  double ms = 0.0;
  std::size_t fix = 0;
};

std::optional<Passing> passing_at(const LapTelemetryData& lap, const LapReading& r, double x) {
  if (r.at.empty() || !std::isfinite(x)) return std::nullopt;
  const auto ms = [&](std::size_t k) { return ms_from_first(lap, r.fix[k]); };
  const auto k =
      static_cast<std::size_t>(std::lower_bound(r.at.begin(), r.at.end(), x) - r.at.begin());
  if (k == 0) {
    if (!r.placed[0]) return std::nullopt;
    const double before = r.at[0] - x;
    if (before == 0.0) return Passing{ms(0), r.fix[0]};
    if (!(x >= 0.0) || !(r.at[0] <= r.line_gap) || !(r.first_speed > 0.0)) return std::nullopt;
    return Passing{ms(0) - before / r.first_speed * 1000.0, r.fix[0]};
  }
  if (k == r.at.size()) {
    if (!r.placed[k - 1]) return std::nullopt;
    const double past = x - r.at[k - 1];
    if (!(x <= r.length) || !(r.length - r.at[k - 1] <= r.line_gap) || !(r.last_speed > 0.0))
      return std::nullopt;
    return Passing{ms(k - 1) + past / r.last_speed * 1000.0, lap.t.size()};
  }
  if (!r.placed[k] || !r.placed[k - 1]) return std::nullopt;
  const double a = r.at[k - 1], b = r.at[k];
  if (!(b - a <= r.longest_step)) return std::nullopt;
  const double share = b > a ? (x - a) / (b - a) : 0.0;
  return Passing{ms(k - 1) + share * (ms(k) - ms(k - 1)), r.fix[k]};
}

// The time and fastest speed of a stretch [from, to) given in shares of the
// base lap counted on from the line (to - from at most 1): a piece a lap on
// is read on the next lap's clock, its lap time on.
std::optional<SegmentTime> stretch_time(const LapTelemetryData& lap, const LapReading& reading,
                                        double from, double to, double length) {
  const auto at = [&](double x) -> std::optional<std::pair<Passing, double>> {
    const double rounds = std::floor(x);
    const auto pass = passing_at(lap, reading, (x - rounds) * length);
    if (!pass) return std::nullopt;
    if (rounds != 0.0 && !(lap.lap_time_ms > 0)) return std::nullopt;
    return std::pair{*pass, rounds};
  };
  const auto a = at(from), b = at(to);
  if (!a || !b) return std::nullopt;
  const double lap_ms = static_cast<double>(lap.lap_time_ms);
  const double ms = (b->first.ms - a->first.ms) + (b->second - a->second) * lap_ms;
  if (!(ms >= 0.0) || !std::isfinite(ms)) return std::nullopt;
  SegmentTime out;
  out.elapsed_sec = ms / 1000.0;
  out.lap_number = lap.lap_number;
  const std::size_t n = lap.speed.size();
  const auto fastest = [&](std::size_t i, std::size_t j) {
    for (std::size_t k = i; k < std::min(j, n); ++k)
      out.max_speed = std::fmax(out.max_speed, lap.speed[k]);
  };
  if (a->second == b->second) {
    fastest(a->first.fix, b->first.fix);
  } else {
    fastest(a->first.fix, n);
    fastest(0, b->first.fix);
  }
  return out;
}

// ---- Which laps count ------------------------------------------------------------

// How far (m) along the path a lap may move over a run of fixes of one
// time (a fix logged twice, a clock that stands) before its clock stands
// still while it drives: read over the whole run, so that no rate of fixes
// hides it.
constexpr double kStandingClockM = 1.0;

// Why a lap's times do not run forward over its run, none when they do:
// each time at or after the one before, its span within a 64-bit count of
// milliseconds, and no run of fixes of one time further apart along the
// path than kStandingClockM. `length`: the path's metres.
std::optional<std::string> clock_refusal(const LapTelemetryData& lap,
                                         const layout_metrics::PathRun& run, double length) {
  if (auto why = lap_clock_refusal(lap)) return why;
  const auto& t = lap.t;
  const auto& p = run.points;
  for (std::size_t from = 0, to = 0; from < p.size(); from = to) {
    double least = p[from].along, most = least;
    for (to = from + 1; to < p.size() && t[p[to].fix] == t[p[from].fix]; ++to) {
      least = std::fmin(least, p[to].along);
      most = std::fmax(most, p[to].along);
    }
    const double moved = (most - least) * length;
    if (moved > kStandingClockM)
      return cat("its clock stands at ", t[p[from].fix], " ms while it moves ",
                 layout_metrics::whole_metres(moved), " from its fix ", p[from].fix,
                 ", so no stretch can be timed on its clock");
  }
  return std::nullopt;
}

// How far a lap's usable positions reach from its first; none without one.
std::optional<double> positions_reach_m(const LapTelemetryData& lap) {
  const std::size_t n = std::min(lap.lat.size(), lap.lon.size());
  std::optional<std::pair<double, double>> first;
  double reach = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_usable_position(lap.lat[i], lap.lon[i])) continue;
    if (!first) first.emplace(lap.lat[i], lap.lon[i]);
    reach = std::fmax(reach, layout_metrics::flat_distance_between(first->first, first->second,
                                                                   lap.lat[i], lap.lon[i]));
  }
  if (!first) return std::nullopt;
  return reach;
}

// Why a lap's run does not count on the base lap's path, none when it does:
// the rule that gives laps their turn windows (it drives the path once
// round in order, the path's way round), and its times run forward.
// A lap whose positions never leave one place (a kart parked while its
// clock and distance run on) has no path, and lays none as the base lap. It
// depends on the lap alone, so it is decided before the lap is run along any
// path: a session of such laps costs no projection.
std::optional<std::string> parked_refusal(const LapTelemetryData& lap) {
  if (const auto reach = positions_reach_m(lap);
      reach && *reach <= layout_metrics::kProjectWithinM)
    return cat("its positions all lie within ", layout_metrics::whole_metres(*reach),
               " of its first while its distance runs ",
               layout_metrics::whole_metres(lap.lap_length()));
  return std::nullopt;
}

std::optional<std::string> run_refusal(const LapTelemetryData& lap,
                                       const layout_metrics::PathRun& run, double length) {
  if (auto why = layout_metrics::direction_refusal(run, "the base lap")) return why;
  std::vector<double> lap_m;
  lap_m.reserve(run.points.size());
  for (const auto& q : run.points) lap_m.push_back(q.fix < lap.d.size() ? lap.d[q.fix] : 0.0);
  if (auto why = layout_metrics::once_round_refusal(run, length, 0.0, lap_m, "the base lap"))
    return why;
  return clock_refusal(lap, run, length);
}

}  // namespace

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

namespace {

// ---- The steps of the optimal lap -----------------------------------------------

// How many laps, in the order of preference, are tried as the base: the
// first that most laps drive once round wins.
constexpr std::size_t kBaseTries = 3;

// Why each lap lends nothing before it is timed, none where it may count:
// where the caller says which laps drive the layout, the others; else,
// where any lap has windows, the laps without (a lap the layout could not
// be placed on gets none). `placed` gives each lap's windows: with a
// caller's mask, those it keeps; without, all it carries, so that a lap
// whose windows all lie off the agreed stretch still counts.
using Refusals = std::vector<std::optional<std::string>>;
constexpr std::string_view kNoWindows =
    "the layout could not be placed on it (it carries no turn windows)";

// Whether any lap keeps a window.
bool any_windows(std::span<const LapTelemetryData> laps, const KeptWindows& windows) {
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (windows.any(i)) return true;
  }
  return false;
}

Refusals host_refusals(std::span<const LapTelemetryData> laps, const KeptWindows& placed,
                       const std::vector<bool>& drives) {
  const bool some_windows = any_windows(laps, placed);
  Refusals out(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const bool counts =
        drives.size() == laps.size() ? bool(drives[i]) : !some_windows || placed.any(i);
    if (!counts) out[i] = std::string(kNoWindows);
  }
  return out;
}

// Each lap that counts on one base lap's path, read along it; why each lap
// does not count on it, and how many laps do.
struct Timed {
  std::size_t base = 0;
  BasePath path;
  std::vector<LapReading> readings;
  Refusals refusals;
  std::size_t counting = 0;
};

Timed timed_on(std::span<const LapTelemetryData> laps, std::size_t base, const Refusals& host) {
  const double length = laps[base].lap_length();
  Timed t{base, base_path(path_of(laps[base]), length), {}, host, 0};
  t.readings.resize(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    // A lap refused already is never read, so it is not run along the path.
    if (!t.refusals[i]) t.refusals[i] = parked_refusal(laps[i]);
    if (t.refusals[i]) continue;
    // A lap's run is read as soon as it is made and let go: a long session
    // holds its readings, never every lap's run at once.
    const layout_metrics::PathRun run = run_of(laps[i], t.path);
    t.refusals[i] = run_refusal(laps[i], run, length);
    if (t.refusals[i]) continue;
    ++t.counting;
    t.readings[i] = reading_of(laps[i], run, length, read_by_positions(laps[i], t.path));
  }
  return t;
}

// The base lap, whose turns cut the lap: of the laps that may count (and
// carry windows, where any lap does), the most corner rows, then the most
// rows it can time itself; of equal counts the first in rank. A base that
// is not one round (a double lap, a shortcut, a host's windows on either)
// is driven once round by few laps: of up to kBaseTries such laps the first
// that more than half the laps that may count drive so is the base; else
// the one most laps drive so, of equal counts one that counts itself, then
// the first in rank.
std::expected<Timed, std::string> vote_base(std::span<const LapTelemetryData> laps,
                                            const KeptWindows& windows,
                                            std::span<const LapCoachingOutput> analyses,
                                            std::span<const std::size_t> ranked,
                                            const Refusals& host) {
  const bool some_windows = any_windows(laps, windows);
  std::vector<std::pair<std::size_t, std::size_t>> counts(laps.size());
  std::vector<std::size_t> candidates;
  for (const std::size_t i : ranked) {
    const auto& rows = analyses[i].corners;
    counts[i] = {rows.size(), static_cast<std::size_t>(std::count_if(
                                  rows.begin(), rows.end(), [&](const CornerCoachingOutput& row) {
                                    return row_timeable(windows, i, row);
                                  }))};
    if (!host[i] && !rows.empty() && (!some_windows || windows.any(i)) &&
        positive_finite(laps[i].lap_length()))
      candidates.push_back(i);
  }
  if (candidates.empty())
    return std::unexpected(some_windows
                               ? "No lap that drives the layout gives a corner to cut the lap at"
                               : "No lap gives a corner to cut the lap at");
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t x, std::size_t y) { return counts[x] > counts[y]; });
  const auto may_count = static_cast<std::size_t>(
      std::count_if(host.begin(), host.end(), [](const auto& why) { return !why; }));
  std::vector<std::size_t> rank_of(laps.size());
  for (std::size_t r = 0; r < ranked.size(); ++r) rank_of[ranked[r]] = r;
  const auto key = [&](const Timed& x) {
    return std::pair{x.refusals[x.base].has_value(), rank_of[x.base]};
  };
  std::optional<Timed> chosen;
  for (std::size_t c = 0; c < std::min(candidates.size(), kBaseTries); ++c) {
    Timed t = timed_on(laps, candidates[c], host);
    const bool most = 2 * t.counting > may_count;
    if (!chosen || t.counting > chosen->counting ||
        (t.counting == chosen->counting && key(t) < key(*chosen)))
      chosen = std::move(t);
    if (most) break;
  }
  return std::move(*chosen);
}

// The fastest lap over a stretch (its index and time) of the laps that
// count; of equal times the one first in rank. Each lap that counts but
// cannot time the stretch is put in `missed`.
struct Best {
  std::size_t lap;
  SegmentTime time;
};
std::optional<Best> best_over(std::span<const LapTelemetryData> laps, const Timed& timed,
                              std::span<const LapReading> readings,
                              std::span<const std::size_t> ranked, const Stretch& s, double length,
                              std::vector<std::size_t>& missed) {
  std::optional<Best> best;
  for (const std::size_t i : ranked) {
    if (timed.refusals[i]) continue;
    const auto t = stretch_time(laps[i], readings[i], s.from / length, s.to / length, length);
    if (!t) {
      missed.push_back(i);
      continue;
    }
    if (!best || t->elapsed_sec < best->time.elapsed_sec) best = Best{i, *t};
  }
  return best;
}

// Why a lap that counts times no stretch from `from` to `to` metres: where
// its positions and its speed disagree there, how far; else where its
// fixes leave the stretch unseen.
std::string missed_text(const LapTelemetryData& lap, const LapReading& r, double from, double to,
                        double length) {
  std::string stretch = cat("Lap ", lap.lap_number, " lends no time over the stretch from ",
                            layout_metrics::whole_metres(from), " to ",
                            layout_metrics::whole_metres(to), ": ");
  const double end = to > from ? to : to + length;
  const double half = kPlaceSpan * length;
  double worst = 0.0;
  for (const auto& [at, off] : r.disagree) {
    const double m = wrap_to_period(at, length);
    if ((m + half >= from && m - half <= end) ||
        (m + length + half >= from && m + length - half <= end))
      worst = std::fmax(worst, off);
  }
  if (worst > 0.0)
    return cat(stretch, "its positions lie ", layout_metrics::whole_metres(worst),
               " from where its own speed takes it there");
  return cat(stretch, "its fixes leave it unseen");
}

// The coaching row of a turn's stretch: the lending lap's own row of the
// turn; a lap whose analysis found no such corner lends its time, and the
// base row stands for the corner's figures. The lender's corners are paired
// with the base lap's once, in `paired`, for every stretch it lends: the
// pairing of a lap of many corners costs the square of their count.
const CornerCoachingOutput& lending_row(const CornerCoachingOutput& base_row,
                                        std::span<const CornerCoachingOutput> base_rows,
                                        std::span<const CornerCoachingOutput> lender,
                                        double length,
                                        std::optional<std::vector<CornerPair>>& paired) {
  if (base_row.turn_ref) {
    for (const CornerCoachingOutput& r : lender) {
      if (r.turn_ref == base_row.turn_ref) return r;
    }
    return base_row;
  }
  const CornerCoachingOutput* row = &base_row;
  if (!paired) paired = pair_corners(base_rows, lender, length);
  for (const CornerPair& p : *paired) {
    if (p.first == &base_row) row = p.second;
  }
  return *row;
}

}  // namespace

OptimalLapOutcome optimal_lap_outcome(std::span<const LapTelemetryData> laps,
                                      const std::vector<bool>& drives,
                                      std::vector<LapCoachingOutput> analyses,
                                      const std::vector<std::vector<bool>>& keep) {
  OptimalLapOutcome outcome;
  if (laps.empty()) {
    outcome.optimal = std::unexpected("No laps to put an optimal lap together from");
    return outcome;
  }
  // Every choice between laps goes by this order, never by the list's.
  std::vector<std::size_t> ranked(laps.size());
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](std::size_t x, std::size_t y) { return settles_before(laps[x], laps[y]); });

  // Without a caller's mask, each lap keeps its windows on the stretch the
  // laps agree on (the first lap in the order above settles a tie), and a
  // lap the layout was placed on (it carries windows) may count, whether or
  // not it keeps any: so every entry point reads one session alike.
  const KeptWindows placed(laps, keep);
  std::vector<std::vector<bool>> agreed;
  if (keep.size() != laps.size()) agreed = windows_on_agreed_stretch(laps, ranked.front());
  const KeptWindows windows(laps, agreed.empty() ? keep : agreed);
  // A lap that drops a window is analysed as it is read, on a copy made
  // for that lap alone; the others' analyses are their own.
  const bool given = analyses.size() == laps.size();
  if (!given) {
    analyses.clear();
    analyses.reserve(laps.size());
  }
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (windows.drops_any(i)) {
      LapCoachingOutput a = analyze_lap_coaching(windows.lap_as_read(i));
      if (given) {
        analyses[i] = std::move(a);
      } else {
        analyses.push_back(std::move(a));
      }
    } else if (!given) {
      analyses.push_back(analyze_lap_coaching(laps[i]));
    }
  }

  const Refusals host = host_refusals(laps, placed, drives);
  auto voted = vote_base(laps, windows, analyses, ranked, host);
  const auto name_left_out = [&](const Refusals& why) {
    for (std::size_t i = 0; i < laps.size(); ++i) {
      if (why[i])
        outcome.laps_left_out.push_back(
            cat("Lap ", laps[i].lap_number, " lends no time to the optimal lap: ", *why[i]));
    }
  };
  if (!voted) {
    name_left_out(host);
    outcome.optimal = std::unexpected(std::move(voted.error()));
    return outcome;
  }
  Timed& timed = *voted;
  name_left_out(timed.refusals);
  const std::size_t base = timed.base;
  const auto& base_rows = analyses[base].corners;
  const double length = laps[base].lap_length();
  // Each lap that counts, read against the base lap's path.
  const std::vector<LapReading>& readings = timed.readings;
  double shortest = 0.0;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (!timed.refusals[i]) shortest = std::fmax(shortest, typical_step(readings[i]));
  }
  const std::vector<Stretch> stretches =
      cut_base_lap(base_turns(windows, base, base_rows, length), length, shortest);
  if (stretches.empty()) {
    outcome.optimal = std::unexpected("The base lap's corners cut it nowhere");
    return outcome;
  }

  OptimalLapReference out;
  // The best times are summed as they are and the sum taken to the nearest
  // millisecond once: truncating each piece would lose up to a millisecond
  // a piece.
  double total_ms = 0.0;
  // Per lap, the first stretch it could not time and how many it could not.
  std::vector<std::pair<std::string, std::size_t>> missed_by(laps.size());
  std::vector<std::size_t> missed;
  std::vector<std::optional<std::vector<CornerPair>>> paired(laps.size());
  for (const Stretch& s : stretches) {
    missed.clear();
    const auto best = best_over(laps, timed, readings, ranked, s, length, missed);
    const double from = wrap_to_period(s.from, length), to = wrap_to_period(s.to, length);
    for (const std::size_t i : missed) {
      if (missed_by[i].second++ == 0)
        missed_by[i].first = missed_text(laps[i], readings[i], from, to, length);
    }
    if (!best) {
      outcome.optimal = std::unexpected(cat("No lap that drives the layout times its stretch from ",
                                            layout_metrics::whole_metres(from), " to ",
                                            layout_metrics::whole_metres(to),
                                            ", so no optimal lap can be put together"));
      return outcome;
    }
    total_ms += best->time.elapsed_sec * 1000.0;
    if (!s.row) {
      OptimalStraightReference straight;
      straight.segment_id = s.straight;
      straight.from_lap = best->time.lap_number;
      straight.best_time_sec = best->time.elapsed_sec;
      straight.start_distance = from;
      straight.end_distance = to;
      straight.max_speed = best->time.max_speed;
      out.straights.push_back(straight);
      continue;
    }
    const CornerCoachingOutput& b = base_rows[*s.row];
    OptimalCornerReference ref;
    ref.corner_number = b.corner_number;
    ref.from_lap = best->time.lap_number;
    ref.best_corner_time_sec = best->time.elapsed_sec;
    ref.coaching =
        lending_row(b, base_rows, analyses[best->lap].corners, length, paired[best->lap]);
    ref.timing_entry_distance = from;
    ref.timing_exit_distance = to;
    out.corners.push_back(std::move(ref));
  }
  std::stable_sort(out.corners.begin(), out.corners.end(),
                   [](const auto& x, const auto& y) { return x.corner_number < y.corner_number; });
  out.optimal_time_ms = round_to<std::int64_t>(total_ms);
  // The laps that lend: those that count and time a stretch.
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (timed.refusals[i]) continue;
    if (missed_by[i].second < stretches.size()) ++out.laps_analyzed;
    if (missed_by[i].second == 0) continue;
    std::string line = std::move(missed_by[i].first);
    if (missed_by[i].second > 1)
      line += cat(" (and ", missed_by[i].second - 1, " other stretches)");
    outcome.laps_left_out.push_back(std::move(line));
  }
  out.track_length = length;
  out.path = path_of(laps[base]);
  outcome.optimal = std::move(out);
  return outcome;
}

std::optional<OptimalLapReference> optimal_lap_reference(std::span<const LapTelemetryData> laps) {
  auto out = optimal_lap_outcome(laps).optimal;
  if (!out) return std::nullopt;
  return std::move(*out);
}

OptimalLapComparisonOutput compare_lap_with_optimal(const LapTelemetryData& lap,
                                                    const OptimalLapReference& ref) {
  const double length = ref.track_length;
  const LapCoachingOutput a = analyze_lap_coaching(lap);
  const BasePath path = base_path(ref.path, length);
  // A stretch given in metres of the base lap, across the line where its end
  // is not past its start.
  // A reference of no length is read in the lap's own metres.
  const double per = positive_finite(length) ? length : lap.lap_length();
  const LapReading reading = reading_of(lap, run_of(lap, path), per, read_by_positions(lap, path));
  const auto time_over = [&](double from, double to) -> std::optional<SegmentTime> {
    if (!positive_finite(per) || !std::isfinite(from) || !std::isfinite(to)) return std::nullopt;
    const double a0 = wrap_to_period(from, per);
    double b0 = wrap_to_period(to, per);
    if (!(b0 > a0)) b0 += per;
    return stretch_time(lap, reading, a0 / per, b0 / per, per);
  };
  // The lap's rows paired with the reference's corners, for the figures
  // beside the time.
  std::vector<CornerSequenceKey> rk, ck;
  for (const auto& r : ref.corners) rk.push_back({r.coaching.turn_ref, r.coaching.apex_distance});
  for (const auto& c : a.corners) ck.push_back({c.turn_ref, c.apex_distance});
  std::vector<std::optional<std::size_t>> paired(ref.corners.size());
  for (const auto& [i, j] : align_corner_sequences(rk, ck, length, pairing_tolerance(length)))
    paired[i] = j;
  OptimalLapComparisonOutput out;
  std::vector<CornerPair> pairs;
  std::vector<CornerComparisonDelta> deltas;
  for (std::size_t i = 0; i < ref.corners.size(); ++i) {
    const OptimalCornerReference& r = ref.corners[i];
    CornerComparisonDelta d;
    const bool stretch = r.timing_entry_distance && r.timing_exit_distance;
    if (paired[i]) {
      d = corner_comparison_delta(r.coaching, a.corners[*paired[i]], length);
    } else if (!stretch) {
      continue;
    } else {
      d.corner_number = r.coaching.corner_number;
      d.turn_label = r.coaching.turn_label;
      d.turn_ref = r.coaching.turn_ref;
    }
    if (stretch) {
      const auto t = time_over(*r.timing_entry_distance, *r.timing_exit_distance);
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
    if (paired[i]) {
      pairs.emplace_back(&r.coaching, &a.corners[*paired[i]]);
      deltas.push_back(std::move(d));
    }
  }
  for (const OptimalStraightReference& s : ref.straights) {
    const auto t = time_over(s.start_distance, s.end_distance);
    if (!t) continue;
    out.straight_comparisons.push_back(
        {s.segment_id, s.from_lap, t->elapsed_sec - s.best_time_sec});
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
