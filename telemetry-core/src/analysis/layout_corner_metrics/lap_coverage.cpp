#include "telemetry/analysis/layout_corner_metrics/lap_coverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/layout_corner_metrics/centerline_geometry_internal.h"
#include "analysis/layout_corner_metrics/lap_coverage_internal.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "math/constants.h"
#include "telemetry/math/sample_math.h"
#include "util/text.h"

namespace telemetry::layout_metrics {

namespace {

// How far (a fraction of the layout) past a lap's last fix, or before its
// first, a layout position is still carried onto the lap.
constexpr double kMapBeyondEnds = 0.03;
// The fewest usable positions a lap needs.
constexpr std::size_t kMinCoverageFixes = 10;

}  // namespace

double max_lap_distance(const std::vector<LapPoint>& fixes) {
  double m = 0.0;
  for (const LapPoint& p : fixes) {
    if (std::isnan(p.d)) return kNaN;
    if (p.d > m || (p.d == 0.0 && m == 0.0 && !std::signbit(p.d))) m = p.d;
  }
  return m;
}

double coverage_lap_length(const Lap& lap) {
  return lap.track_length_meters && *lap.track_length_meters > 0.0 ? *lap.track_length_meters
                                                                   : max_lap_distance(lap.points);
}

namespace {

// map_fraction_to_lap over a run and its lap distances held elsewhere.
std::optional<double> map_on_run(double start_finish, double lap_length, const PathRun& run,
                                 const std::vector<double>& d, double x) {
  const std::vector<PathRunPoint>& p = run.points;
  if (p.empty() || d.size() != p.size() || !std::isfinite(x)) return std::nullopt;
  const double first = p.front().along, furthest = run.reach.back();
  // The layout position in the lap's direction from the line, within the
  // round that starts at the lap's first point.
  const double from_line = run.reversed ? start_finish - x : x - start_finish;
  const double u = first + wrap_to_period(from_line - first, 1.0);
  if (u > furthest) {
    // Between the lap's last fix and its first a round later (a lap ends and
    // starts a few metres either side of the line): the nearer end, carried
    // on at the lap's length a round. Either end alone would put a turn near
    // the line at that end and squeeze its span.
    const double past_end = u - furthest, before_start = first + 1.0 - u;
    if (past_end <= before_start) {
      if (past_end > kMapBeyondEnds) return std::nullopt;
      return wrap_to_period(d.back() + past_end * lap_length, lap_length);
    }
    if (before_start > kMapBeyondEnds) return std::nullopt;
    return wrap_to_period(d.front() - before_start * lap_length, lap_length);
  }
  const auto at = first_passing(run, u);
  if (!at) return std::nullopt;
  return wrap_to_period(d[at->lo] + at->share * (d[at->hi] - d[at->lo]), lap_length);
}

// The line a lap is read from: the layout's start/finish line where it lies
// on the layout, else the layout's start (which way a run goes does not
// depend on where it is counted from).
double reading_line(const ResolvedLayout& layout) {
  const std::optional<double>& f = layout.start_finish_position;
  return f && *f > 0.0 && *f <= 1.0 ? *f : 0.0;
}

// The lap's run along the layout's line from `line` over every fix with a
// usable position, with each run point's lap distance.
LapOnLayout read_from(const std::vector<LapPoint>& fixes, const CenterlineIndex& centerline,
                      double line) {
  std::vector<double> lat, lon;
  lat.reserve(fixes.size());
  lon.reserve(fixes.size());
  for (const LapPoint& p : fixes) {
    if (!has_usable_position(p)) continue;
    lat.push_back(*p.lat);
    lon.push_back(*p.lon);
  }
  LapOnLayout out;
  out.run = run_along_path(lat, lon, centerline, line);
  // The positions are read: they go before the run's distances are made,
  // each read from its fix (the run's fixes count the usable ones, in order),
  // so a long lap holds no third list per fix.
  std::vector<double>().swap(lat);
  std::vector<double>().swap(lon);
  out.lap_distances.reserve(out.run.points.size());
  std::size_t usable = 0;
  for (const LapPoint& p : fixes) {
    if (out.lap_distances.size() == out.run.points.size()) break;
    if (!has_usable_position(p)) continue;
    if (out.run.points[out.lap_distances.size()].fix == usable) out.lap_distances.push_back(p.d);
    ++usable;
  }
  return out;
}

}  // namespace

std::optional<double> map_fraction_to_lap(const CoverageMapping& m, double x) {
  return map_on_run(m.start_finish, m.lap_length, m.run, m.lap_distances, x);
}

LapOnLayout read_lap_on_layout(const std::vector<LapPoint>& fixes, const ResolvedLayout& layout,
                               const CenterlineIndex& centerline) {
  return read_from(fixes, centerline, reading_line(layout));
}

LapDirection lap_direction(const LapOnLayout& read) {
  if (read.run.points.size() < 2) return LapDirection::Undetermined;
  return read.run.reversed ? LapDirection::Reversed : LapDirection::Forward;
}

std::optional<std::string> lap_coverage_refusal(const std::vector<LapPoint>& fixes,
                                                const ResolvedLayout& layout,
                                                const CenterlineIndex& centerline,
                                                double lambda) {
  return lap_coverage_refusal(fixes, layout, centerline, lambda, nullptr);
}

std::optional<std::string> lap_coverage_refusal(const std::vector<LapPoint>& fixes,
                                                const ResolvedLayout& layout,
                                                const CenterlineIndex& centerline,
                                                double lambda, const LapOnLayout* read) {
  if (!layout.start_finish_position) return "the layout has no start/finish line";
  double f = *layout.start_finish_position;
  if (!(f >= 0.0 && f <= 1.0)) return "the layout's start/finish line lies outside it";
  if (f == 0.0) f = 0.0;
  if (layout.turns.empty()) return "the layout has no turns";
  const double big_r = layout.length_meters;
  if (!(big_r > 0.0) || layout.centerline.size() < 2) return "the layout has no centreline";
  std::size_t number = 0;
  for (const LayoutTurn& t : layout.turns) {
    ++number;
    for (double v : {t.position, t.start_position, t.end_position}) {
      if (!(v >= 0.0 && v <= 1.0)) return turn_name(t, number) + " lies outside the layout";
    }
  }
  if (!std::isfinite(lambda)) return "its length is not a number";
  if (!(lambda / big_r >= 0.9 && lambda / big_r <= 1.1))
    return "its length of " + whole_metres(lambda) + " is not within a tenth of the layout's " +
           whole_metres(big_r);
  const auto start = point_at_centerline_distance(layout.centerline, big_r, f * big_r);
  if (!start) return "the layout has no start/finish line";
  std::size_t usable = 0;
  double nearest_start = std::numeric_limits<double>::infinity();
  for (const LapPoint& p : fixes) {
    if (!has_usable_position(p)) continue;
    ++usable;
    nearest_start =
        std::fmin(nearest_start, flat_distance_between(start->first, start->second, *p.lat, *p.lon));
  }
  if (usable < kMinCoverageFixes)
    return "it has " + std::to_string(usable) + " usable positions, fewer than " +
           std::to_string(kMinCoverageFixes);
  if (!(nearest_start <= kStartSearchM))
    return "its positions come no nearer than " + whole_metres(nearest_start) +
           " to the layout's start/finish line, more than " + whole_metres(kStartSearchM);
  // The lap is read from the line f here, as read_lap_on_layout reads it.
  LapOnLayout own;
  if (!read) own = read_from(fixes, centerline, f);
  const PathRun& run = read ? read->run : own.run;
  const std::vector<double>& lap_distances = read ? read->lap_distances : own.lap_distances;
  if (auto why = once_round_refusal(run, big_r, f, lap_distances, "the layout")) return why;
  number = 0;
  for (const LayoutTurn& t : layout.turns) {
    ++number;
    const std::pair<double, const char*> edges[] = {
        {t.start_position, "start"}, {t.position, "apex"}, {t.end_position, "end"}};
    for (const auto& [x, which] : edges) {
      if (!map_on_run(f, lambda, run, lap_distances, x))
        return turn_name(t, number) + "'s " + which + ", " + whole_metres(x * big_r) +
               " along the layout, lies more than " + whole_metres(kMapBeyondEnds * big_r) +
               " beyond the ends of its positions";
    }
  }
  return std::nullopt;
}

bool lap_covers_layout(const std::vector<LapPoint>& fixes, const ResolvedLayout& layout,
                       const CenterlineIndex& centerline, double lambda) {
  return !lap_coverage_refusal(fixes, layout, centerline, lambda);
}

}  // namespace telemetry::layout_metrics
