#include "telemetry/analysis/layout_corner_metrics/lap_coverage.h"

#include <algorithm>
#include <cmath>

#include "analysis/layout_corner_metrics/centerline_geometry_internal.h"
#include "analysis/layout_corner_metrics/lap_coverage_internal.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "math/constants.h"
#include "telemetry/math/sample_math.h"

namespace telemetry::layout_metrics {

namespace {

double cyclic(double x, double y) {
  const double c = std::fabs(x - y);
  return std::min(c, 1.0 - c);
}

std::size_t sample_step(std::size_t n) { return std::max<std::size_t>(n / 64, 1); }

// How far (a fraction of the layout) past a lap's last fix, or before its
// first, a layout position is still carried onto the lap.
constexpr double kMapBeyondEnds = 0.03;
// A lap on another line through a turn drives a few metres more or less
// than the layout's line (3 m wider round a hairpin is 9 m longer): a short
// turn's span may differ by this much whatever its share.
constexpr double kSpanSlackM = 10.0;

}  // namespace

std::vector<CoverageFix> usable_lap_fixes(const std::vector<LapPoint>& fixes) {
  std::vector<CoverageFix> out;
  out.reserve(fixes.size());
  for (const LapPoint& p : fixes) {
    if (has_usable_position(p)) out.push_back({p.d, *p.lat, *p.lon});
  }
  return out;
}

std::vector<std::pair<double, double>> usable_lap_positions(const std::vector<LapPoint>& fixes) {
  std::vector<std::pair<double, double>> out;
  out.reserve(fixes.size());
  for (const LapPoint& p : fixes) {
    if (has_usable_position(p)) out.emplace_back(*p.lat, *p.lon);
  }
  return out;
}

bool fractions_run_reversed(const std::vector<double>& f) {
  if (f.size() < 2) return false;
  double forward = 0.0, backward = 0.0;
  for (std::size_t i = 1; i < f.size(); ++i) {
    double step = f[i] - f[i - 1];
    if (step > 0.5) step -= 1.0;
    if (step < -0.5) step += 1.0;
    if (step >= 0.0) {
      forward += step;
    } else {
      backward -= step;
    }
  }
  return forward < backward;
}

std::optional<std::size_t> next_index_past_step(const std::vector<double>& u, std::size_t j) {
  if (j + 1 >= u.size()) return std::nullopt;
  // U never decreases, so a binary search finds the first candidate; the
  // walk after it settles the comparison exactly as written.
  const auto it =
      std::lower_bound(u.begin() + static_cast<std::ptrdiff_t>(j) + 1, u.end(), u[j] + 0.05);
  std::size_t k = static_cast<std::size_t>(it - u.begin());
  while (k < u.size() && !(u[k] - u[j] >= 0.05)) ++k;
  if (k >= u.size()) return std::nullopt;
  return k;
}

std::optional<double> map_fraction_to_lap(const CoverageMapping& m, double x) {
  const std::vector<double>& u_frac = m.unwrapped;
  if (u_frac.empty()) return std::nullopt;
  double u = wrap_to_period(m.reversed ? m.start_finish - x : x - m.start_finish, 1.0);
  while (u_frac.front() > u) u += 1.0;
  const std::vector<double>& d = m.lap_distances;
  if (u > u_frac.back()) {
    // Between the lap's last fix and its first a round later (a lap ends and
    // starts a few metres either side of the line): the nearer end, carried
    // on at the lap's length a round. Either end alone would put a turn near
    // the line at that end and squeeze its span.
    const double past_end = u - u_frac.back(), before_start = u_frac.front() + 1.0 - u;
    if (past_end <= before_start) {
      if (past_end > kMapBeyondEnds) return std::nullopt;
      return wrap_to_period(d.back() + past_end * m.lap_length, m.lap_length);
    }
    if (before_start > kMapBeyondEnds) return std::nullopt;
    return wrap_to_period(d.front() - before_start * m.lap_length, m.lap_length);
  }
  const auto it = std::lower_bound(u_frac.begin(), u_frac.end(), u);
  const std::size_t i = static_cast<std::size_t>(it - u_frac.begin());
  const std::size_t lo = i == 0 ? 0 : i - 1;
  // The fixes between the two samples, each unwrapped next to the first of
  // them and kept in order; the two samples are their ends.
  double u_lo = u_frac[lo], d_lo = d[lo], u_hi = u_frac[i], d_hi = d[i];
  if (m.fixes && m.centerline && i < m.sample_fix.size()) {
    for (std::size_t j = m.sample_fix[lo] + 1; j < m.sample_fix[i]; ++j) {
      const CoverageFix& fx = (*m.fixes)[j];
      const auto proj = m.centerline->project(fx.lon, fx.lat);
      if (!proj || !(proj->second <= kProjectWithinM)) continue;
      double v = wrap_to_period(
          m.reversed ? m.start_finish - proj->first : proj->first - m.start_finish, 1.0);
      v += std::round(u_frac[lo] - v);
      if (!(v >= u_lo)) v = u_lo;
      if (v >= u) {
        if (v < u_hi) {
          u_hi = v;
          d_hi = fx.d;
        }
        break;
      }
      u_lo = v;
      d_lo = fx.d;
    }
  }
  const double t = u_hi > u_lo ? (u - u_lo) / (u_hi - u_lo) : 0.0;
  return wrap_to_period(d_lo + t * (d_hi - d_lo), m.lap_length);
}

bool windows_have_samples(const std::vector<LayoutTurn>& turns,
                          const std::vector<double>& fractions) {
  for (const LayoutTurn& t : turns) {
    for (double x : {t.start_position, t.position, t.end_position}) {
      if (!std::any_of(fractions.begin(), fractions.end(),
                       [&](double p) { return cyclic(p, x) <= 0.05; }))
        return false;
    }
  }
  return true;
}

bool windows_span_consistent(const std::vector<LayoutTurn>& turns, const CoverageMapping& m,
                             double big_r) {
  for (const LayoutTurn& t : turns) {
    const auto a = map_fraction_to_lap(m, t.start_position);
    const auto c = map_fraction_to_lap(m, t.position);
    const auto e = map_fraction_to_lap(m, t.end_position);
    if (!a || !c || !e) return false;
    if (t.start_position == t.end_position) continue;
    const double reference_span = wrap_to_period(t.end_position - t.start_position, 1.0) * big_r;
    if (!(reference_span > 0.0)) return false;
    const double lap_span =
        m.reversed ? wrap_to_period(*a - *e, m.lap_length) : wrap_to_period(*e - *a, m.lap_length);
    const double ratio = lap_span / reference_span;
    if (!(ratio >= 0.8 && ratio <= 1.2) && !(std::fabs(lap_span - reference_span) <= kSpanSlackM))
      return false;
  }
  return true;
}

LapDirection lap_runs_reversed(const std::vector<LapPoint>& fixes,
                               const CenterlineIndex& centerline) {
  const std::vector<std::pair<double, double>> positions = usable_lap_positions(fixes);
  ProjectedSampler sampler{positions, sample_step(positions.size())};
  std::vector<double> fractions;
  while (const auto sample = next_projected_sample(sampler, centerline))
    fractions.push_back(sample->first);
  if (fractions.size() < 2) return LapDirection::Undetermined;
  return fractions_run_reversed(fractions) ? LapDirection::Reversed : LapDirection::Forward;
}

bool lap_covers_layout(const std::vector<LapPoint>& fixes, const ResolvedLayout& layout,
                       const CenterlineIndex& centerline, double lambda) {
  if (!layout.start_finish_position) return false;
  double f = *layout.start_finish_position;
  if (!(f >= 0.0 && f <= 1.0)) return false;
  if (f == 0.0) f = 0.0;
  if (layout.turns.empty()) return false;
  const double big_r = layout.length_meters;
  if (!(big_r > 0.0) || !(lambda > 0.0)) return false;
  if (layout.centerline.size() < 2) return false;
  for (const LayoutTurn& t : layout.turns) {
    for (double v : {t.position, t.start_position, t.end_position}) {
      if (!(v >= 0.0 && v <= 1.0)) return false;
    }
  }
  if (!(lambda / big_r >= 0.9 && lambda / big_r <= 1.1)) return false;
  const auto start = point_at_centerline_distance(layout.centerline, big_r, f * big_r);
  if (!start) return false;
  const std::vector<CoverageFix> usable = usable_lap_fixes(fixes);
  if (usable.size() <= 9) return false;
  const std::size_t step = sample_step(usable.size());
  std::vector<double> p_frac;
  CoverageMapping m;
  m.start_finish = f;
  m.lap_length = lambda;
  const auto sample = [&](std::size_t i) {
    const auto proj = centerline.project(usable[i].lon, usable[i].lat);
    if (!proj || !(proj->second <= kProjectWithinM)) return false;
    p_frac.push_back(proj->first);
    m.lap_distances.push_back(usable[i].d);
    m.sample_fix.push_back(i);
    return true;
  };
  // Every step-th fix and the last one: the lap's end is where a turn just
  // before the line lies, whatever the lap's count of fixes.
  const std::size_t last = usable.size() - 1;
  for (std::size_t i = 0; i < last; i += step) {
    if (!sample(i)) return false;
  }
  if (!sample(last)) return false;
  m.fixes = &usable;
  m.centerline = &centerline;
  const bool near_start = std::any_of(usable.begin(), usable.end(), [&](const CoverageFix& x) {
    return flat_distance_between(start->first, start->second, x.lat, x.lon) <= kStartSearchM;
  });
  if (!near_start) return false;
  m.reversed = fractions_run_reversed(p_frac);
  std::vector<double>& u_frac = m.unwrapped;
  u_frac.reserve(p_frac.size());
  for (std::size_t k = 0; k < p_frac.size(); ++k) {
    double u = wrap_to_period(m.reversed ? f - p_frac[k] : p_frac[k] - f, 1.0);
    if (k > 0) {
      // u lies in [0, 1) and p below about 0.08 per sample: a few rounds.
      const double p = u_frac.back();
      while (p - 0.5 > u) u += 1.0;
      while (u > p + 0.5) u -= 1.0;
      const double s = u - p;
      if (!(s >= -0.02 && s <= 0.08)) return false;
      u = std::max(u, p);
    }
    u_frac.push_back(u);
  }
  const double run = u_frac.back() - u_frac.front();
  if (!(run >= 0.9 && run <= 1.1)) return false;
  for (std::size_t j = 0; j + 1 < u_frac.size(); ++j) {
    const auto k = next_index_past_step(u_frac, j);
    if (!k) continue;
    const double scale =
        (m.lap_distances[*k] - m.lap_distances[j]) / ((u_frac[*k] - u_frac[j]) * big_r);
    if (!(scale >= 0.8 && scale <= 1.2)) return false;
  }
  if (!windows_have_samples(layout.turns, p_frac)) return false;
  return windows_span_consistent(layout.turns, m, big_r);
}

}  // namespace telemetry::layout_metrics
