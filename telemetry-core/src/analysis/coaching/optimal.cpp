#include "telemetry/analysis/coaching/optimal.h"

#include <algorithm>
#include <cmath>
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
#include "telemetry/analysis/coaching/comparison.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/corners/alignment.h"
#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/math/statistics.h"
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
std::vector<Stretch> cut_base_lap(std::vector<TurnSpan> turns, double length) {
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
      return (m > u.first && m < u.second) || (m + path.length > u.first && m + path.length < u.second);
    });
    if (!on_unseen) kept.push_back(point);
  }
  return layout_metrics::run_of_points(std::move(kept), run.reversed);
}

// A lap's run along the base lap: by position where the base lap and this
// lap have positions (a lap the other way round runs nowhere), its fixes
// first moved by the constant offset that lays them best on the base lap's
// path (a receiver's drift between laps is no time); else by the shares of
// its own length its distances reach. The base lap is read like any other,
// so a lap and its copy read alike.
layout_metrics::PathRun run_of(const LapTelemetryData& lap, const BasePath& path) {
  if (path && has_position(lap)) {
    // A fix is read with its time: positions past the lap's times are none.
    const std::size_t n = std::min({lap.lat.size(), lap.lon.size(), lap.t.size()});
    const auto lat = std::span(lap.lat).first(n), lon = std::span(lap.lon).first(n);
    const auto shift =
        layout_metrics::fit_path_shift(lat, lon, path->points, path->index, path->length);
    auto run = layout_metrics::run_along_path(lat, lon, path->index, 0.0, shift);
    if (run.reversed) return {};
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

// The moment a lap's clock is read from: 0 where it runs from the lap's
// start, else its first time, so a clock of large values (a session's, or
// the epoch's) is read in the milliseconds of the lap, not rounded to the
// doubles near its values.
std::int64_t clock_origin(const LapTelemetryData& lap) {
  return lap.clocked_from_start() || lap.t.empty() ? 0 : lap.t.front();
}

// The lap's time (ms from its clock's origin) where it first passes a share
// `at` of the base lap, in [0, 1), read between the fixes either side; the
// fix it reaches there (for the fastest speed over a stretch). Where the
// clock runs from the lap's start, the lap passes the line at 0 and again at
// its lap time, so a point between the line and its first or its last fix
// is read between the line and that fix. Two fixes more than kMaxGap of the
// base lap apart, or the line and a fix more than kMaxFromLine apart, read
// nothing between them: the lap was not seen there (a shortcut off the
// path), as on a lap that does not count.
struct Passing {
  double ms = 0.0;
  std::size_t fix = 0;
};

std::optional<Passing> passing_at(const LapTelemetryData& lap, const layout_metrics::PathRun& run,
                                  double at) {
  using layout_metrics::kMaxFromLine, layout_metrics::kMaxGap;
  const auto& p = run.points;
  if (p.empty()) return std::nullopt;
  const std::int64_t origin = clock_origin(lap);
  const auto ms_of = [&](std::size_t k) {
    return static_cast<double>(saturating_sub(lap.t[p[k].fix], origin));
  };
  if (const auto pass = layout_metrics::first_passing(run, at)) {
    if (!(p[pass->hi].along - p[pass->lo].along <= kMaxGap)) return std::nullopt;
    const double lo = ms_of(pass->lo), hi = ms_of(pass->hi);
    return Passing{lo + pass->share * (hi - lo), p[pass->hi].fix};
  }
  if (!lap.clocked_from_start() || !(at >= 0.0)) return std::nullopt;
  if (p.front().along > at) {
    if (!(p.front().along <= kMaxFromLine)) return std::nullopt;
    return Passing{ms_of(0) * (at / p.front().along), p.front().fix};
  }
  const double last = p.back().along;
  if (!(last < 1.0) || !(1.0 - last <= kMaxFromLine)) return std::nullopt;
  const double ms = ms_of(p.size() - 1);
  const double share = (at - last) / (1.0 - last);
  return Passing{ms + share * (static_cast<double>(lap.lap_time_ms) - ms), lap.t.size()};
}

// The time and fastest speed of a stretch [from, to) given in shares of the
// base lap counted on from the line (to - from at most 1): a piece a lap on
// is read on the next lap's clock, its lap time on.
std::optional<SegmentTime> stretch_time(const LapTelemetryData& lap,
                                        const layout_metrics::PathRun& run, double from,
                                        double to) {
  const auto at = [&](double x) -> std::optional<std::pair<Passing, double>> {
    const double rounds = std::floor(x);
    const auto pass = passing_at(lap, run, x - rounds);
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

// How far (m) along the path a lap may move between two fixes of one time
// (a fix logged twice) before its clock stands still while it drives.
constexpr double kStandingClockM = 1.0;

// Why a lap's times do not run forward over its run, none when they do:
// each time at or after the one before, its span within a 64-bit count of
// milliseconds, and no two fixes of one time far apart along the path.
// `length`: the path's metres.
std::optional<std::string> clock_refusal(const LapTelemetryData& lap,
                                         const layout_metrics::PathRun& run, double length) {
  if (auto why = lap_clock_refusal(lap)) return why;
  const auto& t = lap.t;
  const auto& p = run.points;
  for (std::size_t k = 1; k < p.size(); ++k) {
    const double moved = (p[k].along - p[k - 1].along) * length;
    if (t[p[k].fix] == t[p[k - 1].fix] && moved > kStandingClockM)
      return cat("its clock stands at ", t[p[k].fix], " ms while it moves ",
                 round_to<std::int64_t>(moved), " m from its fix ", p[k - 1].fix,
                 ", so no stretch can be timed on its clock");
  }
  return std::nullopt;
}

// Why a lap's run does not count on the base lap's path, none when it does:
// the rule that gives laps their turn windows (it drives the path once
// round in order), and its times run forward.
std::optional<std::string> run_refusal(const LapTelemetryData& lap,
                                       const layout_metrics::PathRun& run, double length) {
  std::vector<double> lap_m;
  lap_m.reserve(run.points.size());
  for (const auto& q : run.points) lap_m.push_back(q.fix < lap.d.size() ? lap.d[q.fix] : 0.0);
  if (auto why = layout_metrics::once_round_refusal(run, length, 0.0, lap_m, "the base lap"))
    return why;
  return clock_refusal(lap, run, length);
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

namespace {

// ---- The steps of the optimal lap -----------------------------------------------

// How many laps, in the order of preference, are tried as the base: the
// first that most laps drive once round wins.
constexpr std::size_t kBaseTries = 3;

std::string metres_text(double m) { return std::to_string(round_to<std::int64_t>(m)); }

// Why each lap lends nothing before it is timed, none where it may count:
// where the caller says which laps drive the layout, the others; else,
// where any lap carries windows, the laps without (a lap the layout could
// not be placed on gets none).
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

Refusals host_refusals(std::span<const LapTelemetryData> laps, const KeptWindows& windows,
                       const std::vector<bool>& drives) {
  const bool some_windows = any_windows(laps, windows);
  Refusals out(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const bool counts = drives.size() == laps.size() ? bool(drives[i])
                                                     : !some_windows || windows.any(i);
    if (!counts) out[i] = std::string(kNoWindows);
  }
  return out;
}

// Each lap's run along one base lap's path, why each lap does not count on
// it, and how many laps do.
struct Timed {
  std::size_t base = 0;
  BasePath path;
  std::vector<layout_metrics::PathRun> runs;
  Refusals refusals;
  std::size_t counting = 0;
};

Timed timed_on(std::span<const LapTelemetryData> laps, std::size_t base, const Refusals& host) {
  const double length = laps[base].lap_length();
  Timed t{base, base_path(path_of(laps[base]), length), {}, host, 0};
  t.runs.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    t.runs.push_back(run_of(laps[i], t.path));
    if (!t.refusals[i]) t.refusals[i] = run_refusal(laps[i], t.runs.back(), length);
    if (!t.refusals[i]) ++t.counting;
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
// count; of equal times the one first in rank.
struct Best {
  std::size_t lap;
  SegmentTime time;
};
std::optional<Best> best_over(std::span<const LapTelemetryData> laps, const Timed& timed,
                              std::span<const std::size_t> ranked, const Stretch& s,
                              double length) {
  std::optional<Best> best;
  for (const std::size_t i : ranked) {
    if (timed.refusals[i]) continue;
    const auto t = stretch_time(laps[i], timed.runs[i], s.from / length, s.to / length);
    if (!t) continue;
    if (!best || t->elapsed_sec < best->time.elapsed_sec) best = Best{i, *t};
  }
  return best;
}

// The coaching row of a turn's stretch: the lending lap's own row of the
// turn; a lap whose analysis found no such corner lends its time, and the
// base row stands for the corner's figures.
const CornerCoachingOutput& lending_row(const CornerCoachingOutput& base_row,
                                        std::span<const CornerCoachingOutput> base_rows,
                                        std::span<const CornerCoachingOutput> lender,
                                        double length) {
  if (base_row.turn_ref) {
    for (const CornerCoachingOutput& r : lender) {
      if (r.turn_ref == base_row.turn_ref) return r;
    }
    return base_row;
  }
  const CornerCoachingOutput* row = &base_row;
  for (const CornerPair& p : pair_corners(base_rows, lender, length)) {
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
  const KeptWindows windows(laps, keep);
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

  // Every choice between laps goes by this order, never by the list's.
  std::vector<std::size_t> ranked(laps.size());
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](std::size_t x, std::size_t y) { return settles_before(laps[x], laps[y]); });

  const Refusals host = host_refusals(laps, windows, drives);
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
  const Timed& timed = *voted;
  name_left_out(timed.refusals);
  const std::size_t base = timed.base;
  const auto& base_rows = analyses[base].corners;
  const double length = laps[base].lap_length();
  const std::vector<Stretch> stretches =
      cut_base_lap(base_turns(windows, base, base_rows, length), length);
  if (stretches.empty()) {
    outcome.optimal = std::unexpected("The base lap's corners cut it nowhere");
    return outcome;
  }

  OptimalLapReference out;
  // The best times are summed as they are and the sum taken to the nearest
  // millisecond once: truncating each piece would lose up to a millisecond
  // a piece.
  double total_ms = 0.0;
  for (const Stretch& s : stretches) {
    const auto best = best_over(laps, timed, ranked, s, length);
    const double from = wrap_to_period(s.from, length), to = wrap_to_period(s.to, length);
    if (!best) {
      outcome.optimal = std::unexpected(
          cat("No lap that drives the layout times its stretch from ", metres_text(from),
              " m to ", metres_text(to), " m, so no optimal lap can be put together"));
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
    ref.coaching = lending_row(b, base_rows, analyses[best->lap].corners, length);
    ref.timing_entry_distance = from;
    ref.timing_exit_distance = to;
    out.corners.push_back(std::move(ref));
  }
  std::stable_sort(out.corners.begin(), out.corners.end(),
                   [](const auto& x, const auto& y) { return x.corner_number < y.corner_number; });
  out.optimal_time_ms = round_to<std::int64_t>(total_ms);
  out.laps_analyzed = laps.size();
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
  const layout_metrics::PathRun run = run_of(lap, path);
  // A stretch given in metres of the base lap, across the line where its end
  // is not past its start.
  // A reference of no length is read in the lap's own metres.
  const double per = positive_finite(length) ? length : lap.lap_length();
  const auto time_over = [&](double from, double to) -> std::optional<SegmentTime> {
    if (!positive_finite(per) || !std::isfinite(from) || !std::isfinite(to)) return std::nullopt;
    const double a0 = wrap_to_period(from, per);
    double b0 = wrap_to_period(to, per);
    if (!(b0 > a0)) b0 += per;
    return stretch_time(lap, run, a0 / per, b0 / per);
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
