#include "analysis/layout_corner_metrics/turn_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "analysis/layout_corner_metrics/distance_map.h"
#include "analysis/layout_corner_metrics/script_values.h"
#include "analysis/layout_corner_metrics/stored_layout.h"
#include "geo/shape.h"
#include "json/json.h"
#include "util/unicode.h"

namespace telemetry::layout_metrics {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRad = 0.017453292519943295;
constexpr double kProjectWithinM = 25.0;
constexpr double kStartSearchM = 60.0;

bool usable(const LapPoint& p) {
  return p.lat && p.lon && std::isfinite(*p.lat) && std::isfinite(*p.lon) &&
         !(*p.lat == 0.0 && *p.lon == 0.0);
}

double wrap1(double x, double m) {
  double r = std::fmod(x, m);
  if (r < 0.0) r += m;
  return r;
}

double cyclic(double x, double y) {
  const double c = std::fabs(x - y);
  return std::min(c, 1.0 - c);
}

// Largest d of the fixes, from 0; NaN propagates.
double max_lap_distance(const std::vector<LapPoint>& fixes) {
  double m = 0.0;
  for (const LapPoint& p : fixes) {
    if (std::isnan(p.d)) return kNaN;
    if (p.d > m || (p.d == 0.0 && m == 0.0 && !std::signbit(p.d))) m = p.d;
  }
  return m;
}

std::optional<std::pair<double, double>> unit_direction_between(double lat1, double lon1,
                                                                double lat2, double lon2) {
  const double north = (lat2 - lat1) * kMetresPerDegree;
  const double east = (lon2 - lon1) * kMetresPerDegree * std::cos((lat1 + lat2) / 2.0 * kRad);
  const double len = scaled_hypot(east, north);
  if (!(len > 0.0)) return std::nullopt;
  return std::pair{east / len, north / len};
}

}  // namespace

// ---- Centreline projection ---------------------------------------------------------

struct CenterlineIndex::Grid {
  PolylineGrid grid;
  double lat0 = 0.0, lon0 = 0.0, east_scale = 0.0;
};

CenterlineIndex::CenterlineIndex(const std::vector<LayoutCenterlinePoint>& line, double length)
    : line_(line), length_(length) {
  if (line.size() < 64) return;
  Grid g;
  g.lat0 = line[0].lat;
  g.lon0 = line[0].lon;
  if (!std::isfinite(g.lat0) || std::fabs(g.lat0) > 80.0) return;
  g.east_scale = kMetresPerDegree * std::cos(g.lat0 * kRad);
  std::vector<PlanarPoint> pts;
  pts.reserve(line.size());
  double extent = 0.0;
  for (const LayoutCenterlinePoint& p : line) {
    const FlatPoint f = flat_metres_from_point(p.lon, p.lat, {g.lon0, g.lat0, g.east_scale});
    const PlanarPoint q{f.x, f.y};
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || std::fabs(q.x) > 200'000.0 ||
        std::fabs(q.y) > 200'000.0)
      return;
    if (!pts.empty())
      extent = std::max({extent, std::fabs(q.x - pts.back().x), std::fabs(q.y - pts.back().y)});
    pts.push_back(q);
  }
  extent =
      std::max({extent, std::fabs(pts.back().x - pts[0].x), std::fabs(pts.back().y - pts[0].y)});
  g.grid = build_boxed_polyline_grid(pts, true, std::max(10.0, extent / 500.0));
  grid_ = new Grid(std::move(g));
}

CenterlineIndex::~CenterlineIndex() { delete grid_; }

std::optional<std::pair<double, double>> CenterlineIndex::project(double lon, double lat) const {
  if (!(std::fabs(lon) <= 180.0) || !(std::fabs(lat) <= 85.0)) return std::nullopt;
  if (!std::isfinite(length_) || !(length_ > 0.0)) return std::nullopt;
  const std::size_t n = line_.size();
  std::optional<std::pair<double, double>> best;  // (fraction, distance)
  double best_distance = 0.0;
  auto measure = [&](std::size_t i, const LayoutCenterlinePoint& a,
                     const LayoutCenterlinePoint& b) {
    const double scale = kMetresPerDegree * std::cos((a.lat + b.lat + lat) / 3.0 * kRad);
    const double sx = (b.lon - a.lon) * scale, sy = (b.lat - a.lat) * kMetresPerDegree;
    const double s2 = sx * sx + sy * sy;
    if (!std::isfinite(s2) || s2 <= 0.0001) return;
    const double rx = (a.lon - lon) * scale, ry = (a.lat - lat) * kMetresPerDegree;
    double t = -(rx * sx + ry * sy) / s2;
    if (t < 0.0 || t == 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    const double distance = scaled_hypot(rx + t * sx, ry + t * sy);
    const double fraction = std::fmod(a.d + std::sqrt(s2) * t, length_) / length_;
    (void)i;
    if (!best || distance < best_distance) {
      best = std::pair{fraction, distance};
      best_distance = distance;
    }
  };
  auto visit = [&](std::size_t i) {
    if (i + 1 < n) {
      measure(i, line_[i], line_[i + 1]);
    } else if (i + 1 == n && n >= 1 && length_ - line_[n - 1].d > 0.01) {
      LayoutCenterlinePoint last = line_[n - 1];
      measure(i, last, line_[0]);
    }
  };
  if (grid_) {
    const FlatPoint f =
        flat_metres_from_point(lon, lat, {grid_->lon0, grid_->lat0, grid_->east_scale});
    const PlanarPoint q{f.x, f.y};
    std::optional<std::vector<std::size_t>> near;
    for (double radius = 4.0 * grid_->grid.cell_size; radius < 1e8; radius *= 8.0) {
      const auto ring = ring_search_for(grid_->grid, q, radius);
      if (!ring) break;
      if (const auto hit = grid_nearest_segment(grid_->grid, q, radius, *ring, nullptr)) {
        near =
            grid_candidates(grid_->grid, q, hit->distance_m * 1.05 + 5.0 + grid_->grid.cell_size);
        break;
      }
    }
    if (near && !near->empty()) {
      for (std::size_t i : *near) visit(i);
      return best;
    }
  }
  for (std::size_t i = 0; i < n; ++i) visit(i);
  return best;
}

// ---- Direction and coverage ----------------------------------------------------------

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

LapDirection lap_runs_reversed(const std::vector<LapPoint>& fixes,
                               const CenterlineIndex& centerline) {
  std::vector<const LapPoint*> positions;
  for (const LapPoint& p : fixes) {
    if (usable(p)) positions.push_back(&p);
  }
  const std::size_t step = std::max<std::size_t>(positions.size() / 64, 1);
  std::vector<double> fractions;
  for (std::size_t i = 0; i < positions.size(); i += step) {
    const auto proj = centerline.project(*positions[i]->lon, *positions[i]->lat);
    if (proj && proj->second <= kProjectWithinM) fractions.push_back(proj->first);
  }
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
  struct Fix {
    double d, lat, lon;
  };
  std::vector<Fix> usable_fixes;
  for (const LapPoint& p : fixes) {
    if (usable(p) && std::fabs(*p.lat) <= 90.0 && std::fabs(*p.lon) <= 180.0)
      usable_fixes.push_back({p.d, *p.lat, *p.lon});
  }
  if (usable_fixes.size() <= 9) return false;
  const std::size_t step = std::max<std::size_t>(usable_fixes.size() / 64, 1);
  std::vector<double> p_frac, d_samples;
  for (std::size_t i = 0; i < usable_fixes.size(); i += step) {
    const auto proj = centerline.project(usable_fixes[i].lon, usable_fixes[i].lat);
    if (!proj || !(proj->second <= kProjectWithinM)) return false;
    p_frac.push_back(proj->first);
    d_samples.push_back(usable_fixes[i].d);
  }
  bool near_start = false;
  for (const Fix& x : usable_fixes) {
    const double east =
        std::cos((start->first + x.lat) / 2.0 * kRad) * kMetresPerDegree * (start->second - x.lon);
    const double north = (start->first - x.lat) * kMetresPerDegree;
    if (scaled_hypot(east, north) <= kStartSearchM) {
      near_start = true;
      break;
    }
  }
  if (!near_start) return false;
  const bool reversed = fractions_run_reversed(p_frac);
  std::vector<double> u_frac;
  u_frac.reserve(p_frac.size());
  for (std::size_t k = 0; k < p_frac.size(); ++k) {
    double u = wrap1(reversed ? f - p_frac[k] : p_frac[k] - f, 1.0);
    if (k > 0) {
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
    // The next sample at least 0.05 of the layout further (U never decreases).
    const auto it = std::lower_bound(u_frac.begin() + static_cast<std::ptrdiff_t>(j) + 1,
                                     u_frac.end(), u_frac[j] + 0.05);
    std::size_t k = static_cast<std::size_t>(it - u_frac.begin());
    while (k < u_frac.size() && !(u_frac[k] - u_frac[j] >= 0.05)) ++k;
    if (k >= u_frac.size()) continue;
    const double scale = (d_samples[k] - d_samples[j]) / ((u_frac[k] - u_frac[j]) * big_r);
    if (!(scale >= 0.8 && scale <= 1.2)) return false;
  }
  for (const LayoutTurn& t : layout.turns) {
    for (double x : {t.start_position, t.position, t.end_position}) {
      const bool found =
          std::any_of(p_frac.begin(), p_frac.end(), [&](double p) { return cyclic(p, x) <= 0.05; });
      if (!found) return false;
    }
  }
  auto map = [&](double x) -> std::optional<double> {
    double u = wrap1(reversed ? f - x : x - f, 1.0);
    while (u_frac.front() > u) u += 1.0;
    if (u > u_frac.back() + 0.03) return std::nullopt;
    const double g = std::min(u, u_frac.back());
    const auto it = std::lower_bound(u_frac.begin(), u_frac.end(), g);
    if (it == u_frac.end()) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(it - u_frac.begin());
    const std::size_t lo = i == 0 ? 0 : i - 1;
    const double t = u_frac[i] > u_frac[lo] ? (g - u_frac[lo]) / (u_frac[i] - u_frac[lo]) : 0.0;
    return wrap1(d_samples[lo] + t * (d_samples[i] - d_samples[lo]), lambda);
  };
  for (const LayoutTurn& t : layout.turns) {
    const auto a = map(t.start_position), c = map(t.position), e = map(t.end_position);
    if (!a || !c || !e) return false;
    if (t.start_position == t.end_position) continue;
    const double reference_span = wrap1(t.end_position - t.start_position, 1.0) * big_r;
    if (!(reference_span > 0.0)) return false;
    const double lap_span = reversed ? wrap1(*a - *e, lambda) : wrap1(*e - *a, lambda);
    const double ratio = lap_span / reference_span;
    if (!(ratio >= 0.8 && ratio <= 1.2)) return false;
  }
  return true;
}

// ---- Gate crossings and alignment ------------------------------------------------------

std::optional<double> find_gate_crossing(const std::vector<LapPoint>& fixes,
                                         const LayoutGeometry& g, double x, bool reversed,
                                         double half_width,
                                         const std::optional<double>& previous_anchor_lap_m,
                                         double offset_m, double lap_max) {
  const double l = g.length_meters;
  const auto at = [&](double v) { return point_at_centerline_distance(g.centerline, l, v); };
  const auto gp = at(x);
  const auto ap = at(l <= 0.0 ? 0.0 : wrap1(x - 5.0, l));
  const auto bp = at(l <= 0.0 ? 0.0 : wrap1(x + 5.0, l));
  if (!gp || !ap || !bp) return std::nullopt;
  const double cn = (bp->first - ap->first) * kMetresPerDegree;
  const double ce =
      (bp->second - ap->second) * kMetresPerDegree * std::cos((ap->first + bp->first) / 2.0 * kRad);
  const double len = scaled_hypot(cn, ce);
  if (!(len > 0.0)) return std::nullopt;
  double hn = cn / len, he = ce / len;
  if (reversed) {
    hn = -hn;
    he = -he;
  }
  const ProjectionFrame frame{gp->second, gp->first, kMetresPerDegree * std::cos(gp->first * kRad)};
  auto accept = [&](double c) {
    if (!previous_anchor_lap_m) return true;
    const double wrapped = lap_max <= 0.0 ? 0.0 : wrap1(c - offset_m, lap_max);
    return *previous_anchor_lap_m < wrapped;
  };
  std::optional<double> best;
  double best_lateral = 0.0;
  bool have_prev = false, gap = false;
  double pe = 0.0, pn = 0.0, pd = 0.0;
  std::optional<double> pt;
  for (const LapPoint& f : fixes) {
    if (!usable(f)) {
      gap = true;
      continue;
    }
    const auto [e, n] = flat_metres_from_point(*f.lon, *f.lat, frame);
    if (have_prev) {
      const bool broken = gap || (pt && f.t && std::fabs(*f.t - *pt) > 1500.0);
      const double w = std::hypot(e - pe, n - pn);
      if (!(broken && w > 50.0)) {
        const double along_prev = pe * he + pn * hn, along = e * he + n * hn;
        if (along_prev < 0.0 && along >= 0.0 && w > 0.0 &&
            ((e - pe) * he + (n - pn) * hn) / w >= 0.766044443118978) {
          const double fr = -along_prev / (along - along_prev);
          const double xe = pe + fr * (e - pe), xn = pn + fr * (n - pn);
          const double lateral = std::fabs(xn * he - xe * hn);
          const double c = pd + fr * (f.d - pd);
          if (lateral <= half_width && accept(c) && (!best || lateral < best_lateral)) {
            best = c;
            best_lateral = lateral;
          }
        }
      }
    }
    have_prev = true;
    gap = false;
    pe = e;
    pn = n;
    pd = f.d;
    pt = f.t;
  }
  return best;
}

LayoutAlignment align_lap(const Lap& lap, const ResolvedLayout* layout,
                          const CenterlineIndex* centerline) {
  LayoutAlignment out;
  const auto coverage = [&](LayoutAlignment a) {
    if (layout && !layout->turns.empty() && centerline) {
      const double lambda = lap.track_length_meters && *lap.track_length_meters > 0.0
                                ? *lap.track_length_meters
                                : max_lap_distance(lap.points);
      a.covers_layout = lap_covers_layout(lap.points, *layout, *centerline, lambda);
    }
    return a;
  };
  if (!layout || !layout->start_finish_position || lap.points.empty() || !centerline)
    return coverage(out);
  const double l = layout->length_meters;
  const LayoutGeometry g = geometry_of(*layout);
  const double s_ref = *layout->start_finish_position * l;
  const auto sf_point = point_at_centerline_distance(layout->centerline, l, s_ref);
  if (!sf_point || !std::isfinite(sf_point->first) || !std::isfinite(sf_point->second))
    return coverage(out);
  std::optional<std::size_t> nearest;
  double m = 0.0;
  for (std::size_t i = 0; i < lap.points.size(); ++i) {
    const LapPoint& p = lap.points[i];
    if (!usable(p)) continue;
    const double d = flat_distance_between(sf_point->first, sf_point->second, *p.lat, *p.lon);
    if (!nearest || d < m) {
      nearest = i;
      m = d;
    }
  }
  if (!nearest || !(m <= kStartSearchM)) return coverage(out);
  const LapPoint& fix = lap.points[*nearest];
  const double lap_max = max_lap_distance(lap.points);
  bool reversed = false;
  switch (lap_runs_reversed(lap.points, *centerline)) {
    case LapDirection::Forward:
      reversed = false;
      break;
    case LapDirection::Reversed:
      reversed = true;
      break;
    case LapDirection::Undetermined: {
      if (!(lap_max <= 0.0)) {
        const std::size_t n = lap.points.size();
        std::optional<std::size_t> chosen;
        bool at_200 = false;
        double ahead_last = kNaN, chosen_ahead = kNaN;
        for (std::size_t k = 1; k < n; ++k) {
          const LapPoint& p = lap.points[(*nearest + k) % n];
          const double ahead = wrap1(wrap1(p.d - fix.d, lap_max) + lap_max, lap_max);
          ahead_last = ahead;
          if (!usable(p)) continue;
          if (ahead >= 200.0) {
            chosen = (*nearest + k) % n;
            chosen_ahead = ahead;
            at_200 = true;
            break;
          }
          if (ahead >= 50.0) chosen = (*nearest + k) % n;
        }
        if (chosen) {
          const double a = at_200 ? chosen_ahead : ahead_last;
          const double pos = l <= 0.0 ? 0.0 : wrap1(wrap1(s_ref + std::min(a, 200.0), l) + l, l);
          const auto ahead_point = point_at_centerline_distance(layout->centerline, l, pos);
          const LapPoint& c = lap.points[*chosen];
          const auto lap_dir = unit_direction_between(*fix.lat, *fix.lon, *c.lat, *c.lon);
          const auto layout_dir =
              ahead_point ? unit_direction_between(sf_point->first, sf_point->second,
                                                   ahead_point->first, ahead_point->second)
                          : std::nullopt;
          if (lap_dir && layout_dir) {
            reversed =
                lap_dir->first * layout_dir->first + lap_dir->second * layout_dir->second < -0.5;
          }
        }
      }
      break;
    }
  }
  out.reversed = reversed;
  out.offset_m = find_gate_crossing(lap.points, g, s_ref, reversed, 60.0).value_or(fix.d);
  if (l > 500.0 && lap_max > 0.0) {
    const double gates = std::max(1.0, std::floor(l / 500.0));
    if (gates <= kMaxAnchorGates) {
      const double spacing = l / (gates + 1.0);
      std::vector<Anchor> anchors;
      for (double k = 1; k <= gates; k += 1.0) {
        const double s = k * spacing;
        const double gate = wrap1(wrap1(reversed ? s_ref - s : s_ref + s, l) + l, l);
        std::optional<double> previous;
        if (!anchors.empty()) previous = anchors.back().lap_m;
        const auto c = find_gate_crossing(lap.points, g, gate, reversed, 25.0, previous,
                                          out.offset_m, lap_max);
        if (c) anchors.push_back({s, wrap1(wrap1(*c - out.offset_m, lap_max) + lap_max, lap_max)});
      }
      if (!anchors.empty()) out.anchors = std::move(anchors);
    }
  }
  out.confidence = 1.0 - m / kStartSearchM;
  out.layout_sf = true;
  return coverage(out);
}

// ---- The analysis ---------------------------------------------------------------------

std::expected<json::Value, std::string> layout_turn_bounds(const LayoutTurnBoundsRequest& q) {
  std::optional<ResolvedLayout> layout;
  json::Value derived_document(nullptr);
  if (q.resolved_layout) {
    layout = read_resolved_layout(*q.resolved_layout);
  } else if (q.stored_layout) {
    auto derived = derive_stored_layout(*q.stored_layout);
    if (!derived) return std::unexpected(std::move(derived.error()));
    if (*derived) {
      layout = std::move((*derived)->layout);
      derived_document = std::move((*derived)->document);
    }
  }
  std::vector<Lap> laps = q.laps;
  if (q.layout_offset) {
    for (Lap& lap : laps) {
      for (LapPoint& p : lap.points) {
        if (!usable(p)) continue;
        *p.lat += q.layout_offset->delta_lat;
        double lon = *p.lon + q.layout_offset->delta_lon;
        if (lon < -180.0 || lon > 180.0)
          lon = std::fmod(std::fmod(lon + 180.0, 360.0) + 360.0, 360.0) - 180.0;
        *p.lon = lon;
      }
    }
  }
  const std::size_t turn_count = layout ? layout->turns.size() : 0;
  if (static_cast<double>(laps.size()) * static_cast<double>(turn_count) > kMaxLapTurnEntries)
    return std::unexpected(std::string(kTooManyEntriesText));

  std::vector<std::pair<double, LayoutAlignment>> by_lap;
  // The first entry of each lap number, so that a request of many laps is
  // not searched lap by lap.
  std::unordered_map<double, std::size_t> first_index;
  std::size_t indexed = 0;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const auto first_with_number = [&](double number) {
    for (; indexed < by_lap.size(); ++indexed) {
      if (!std::isnan(by_lap[indexed].first)) first_index.emplace(by_lap[indexed].first, indexed);
    }
    const auto it = std::isnan(number) ? first_index.end() : first_index.find(number);
    return it == first_index.end() ? kNone : it->second;
  };
  LayoutAlignment representative;
  if (q.alignments) {
    if (const json::Value* b = q.alignments->is_object() ? q.alignments->find("byLap") : nullptr;
        b && b->is_object()) {
      for (const json::Member& mbr : b->as_object())
        by_lap.emplace_back(parse_number_text(mbr.key), read_layout_alignment(mbr.value));
    }
    if (const json::Value* r =
            q.alignments->is_object() ? q.alignments->find("representative") : nullptr)
      representative = read_layout_alignment(*r);
  } else if (!laps.empty()) {
    std::optional<CenterlineIndex> index;
    if (layout) index.emplace(layout->centerline, layout->length_meters);
    for (const Lap& lap : laps) {
      LayoutAlignment a = align_lap(lap, layout ? &*layout : nullptr, index ? &*index : nullptr);
      if (const auto i = first_with_number(lap.lap_number); i != kNone) {
        by_lap[i].second = std::move(a);
      } else {
        by_lap.emplace_back(lap.lap_number, std::move(a));
      }
    }
    const Lap* rep = &laps.front();
    if (q.ref_lap) {
      for (const Lap& lap : laps) {
        if (lap.lap_number == *q.ref_lap) {
          rep = &lap;
          break;
        }
      }
    }
    if (const auto i = first_with_number(rep->lap_number); i != kNone)
      representative = by_lap[i].second;
    const auto big_r = q.representative_length_meters;
    if (rep->track_length_meters && big_r) {
      const double t = *rep->track_length_meters, r = *big_r;
      const bool trivial = representative.offset_m == 0.0 && !representative.anchors;
      if (t != 0.0 && r != 0.0 && !trivial && t > 0.0 && r > 0.0 && t != r) {
        const double k = r / t;
        representative.offset_m = wrap1(wrap1(representative.offset_m * k, r) + r, r);
        if (representative.anchors) {
          for (Anchor& an : *representative.anchors) an.lap_m *= k;
        }
      }
    }
  }

  // Members gathered, then put in key order once (a later pair with the same
  // text replaces an earlier one).
  json::Object by_lap_members;
  by_lap_members.reserve(by_lap.size());
  for (const auto& [number, a] : by_lap)
    by_lap_members.push_back({format_number_text(number), alignment_to_json(a)});
  json::sort_members(by_lap_members);
  json::Value by_lap_json{std::move(by_lap_members)};
  json::Value alignments{json::Object{}};
  alignments.set("byLap", std::move(by_lap_json));
  alignments.set("representative", alignment_to_json(representative));

  json::Array turns;
  const auto rep_length = q.representative_length_meters;
  if (layout && !layout->turns.empty() && rep_length && std::isfinite(*rep_length) &&
      *rep_length > 0.0) {
    const LayoutGeometry g = geometry_of(*layout);
    const std::vector<double> numbers = turn_numbers(layout->turns);
    const LapAxis rep_axis(*rep_length, g, representative);
    // One prepared axis per lap.
    std::vector<LapAxis> axes;
    std::vector<double> lengths;
    std::vector<bool> lap_reversed;
    axes.reserve(laps.size());
    for (const Lap& lap : laps) {
      const double len = lap.track_length_meters && *lap.track_length_meters > 0.0
                             ? *lap.track_length_meters
                             : *rep_length;
      const auto i = first_with_number(lap.lap_number);
      const LayoutAlignment* a = i != kNone ? &by_lap[i].second : &representative;
      axes.emplace_back(len, g, *a);
      lengths.push_back(len);
      lap_reversed.push_back(a->reversed);
    }
    for (std::size_t i = 0; i < layout->turns.size(); ++i) {
      const LayoutTurn& t = layout->turns[i];
      json::Value turn{json::Object{}};
      turn.set("id", static_cast<std::uint64_t>(i + 1));
      turn.set("turnRef", i < numbers.size() ? json::Value(numbers[i]) : json::Value(nullptr));
      const std::string_view label = trim_unicode_whitespace(t.label);
      turn.set("label", label.empty() ? json::Value(nullptr) : json::Value(std::string(label)));
      const TurnBounds rb = turn_bounds_on_lap(t, rep_axis, *rep_length, representative.reversed);
      json::Value rep_json{json::Object{}};
      rep_json.set("apexDistance", rb.apex);
      rep_json.set("endDistance", rb.end);
      rep_json.set("startDistance", rb.start);
      turn.set("representative", std::move(rep_json));
      json::Array per_lap;
      per_lap.reserve(laps.size());
      for (std::size_t k = 0; k < laps.size(); ++k) {
        const TurnBounds b = turn_bounds_on_lap(t, axes[k], lengths[k], lap_reversed[k]);
        json::Value e{json::Object{}};
        e.set("apexDistance", b.apex);
        e.set("endDistance", b.end);
        e.set("lapNumber", laps[k].lap_number);
        e.set("startDistance", b.start);
        per_lap.push_back(std::move(e));
      }
      turn.set("laps", json::Value(std::move(per_lap)));
      turns.push_back(std::move(turn));
    }
  }
  json::Value result{json::Object{}};
  result.set("alignments", std::move(alignments));
  result.set("layout", std::move(derived_document));
  result.set("turns", json::Value(std::move(turns)));
  return result;
}

}  // namespace telemetry::layout_metrics

namespace telemetry {

std::expected<std::string, std::string> layout_turn_bounds_json(std::string_view request) {
  auto q = json::from_json_text<layout_metrics::LayoutTurnBoundsRequest>(request);
  if (!q) return std::unexpected("Invalid layout turn bounds request: " + q.error().to_string());
  const auto result = layout_metrics::layout_turn_bounds(*q);
  if (!result) return std::unexpected(result.error());
  json::Writer w;
  w.value(*result);
  return w.take();
}

}  // namespace telemetry
