#include "track/consensus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "track/metric_frame_origin.h"
#include "track/stitch.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kGridCellM = 25.0;
constexpr double kMatchRadiusM = 30.0;

// Non-negative remainder of a by m (m > 0).
double pos_fmod(double a, double m) {
  double r = std::fmod(a, m);
  if (r < 0.0) r += m;
  return r;
}

// NaN above every number, for sorting.
bool total_less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Middle value, or mean of the two middle values; the values are sorted.
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end(), total_less);
  const std::size_t n = v.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Candidate {
  double position = 0.0;
  double d = 0.0;
};

struct Stations {
  std::vector<PlanarPoint> points;
  std::vector<double> cum;
  double total = 0.0;  // L'
  bool closed = false;
  PolylineGrid grid;

  std::size_t n() const { return points.size(); }

  void candidates(PlanarPoint p, std::vector<Candidate>& out) const {
    out.clear();
    const std::size_t count = points.size();
    for (std::size_t i : grid_candidates(grid, p, kMatchRadiusM)) {
      const PlanarPoint a = points[i], b = points[(i + 1) % count];
      const SegmentFoot f = project_point_on_segment(p, a, b);
      if (!(f.distance <= kMatchRadiusM)) continue;
      out.push_back({cum[i] + f.t * (cum[i + 1] - cum[i]), f.distance});
    }
  }

  // Δ wrapped into [−L'/2, L'/2) on a closed line.
  double wrapped_delta(double position, double previous) const {
    if (!closed || !(total > 0.0)) return position - previous;
    const double r = pos_fmod(previous, total);
    return pos_fmod(position - r + total / 2.0, total) - total / 2.0;
  }
};

std::size_t nearest_candidate(const std::vector<Candidate>& c) {
  std::size_t best = 0;
  for (std::size_t j = 1; j < c.size(); ++j) {
    if (total_less(c[j].d, c[best].d)) best = j;
  }
  return best;
}

struct Track {
  bool matched = false;
  PlanarPoint point;
  double position = 0.0;
};

// Moves a lap onto the stations: five passes of the mean match vector.
std::optional<PlanarPoint> align_lap(const Stations& st, std::span<const PlanarPoint> lap) {
  PlanarPoint offset{0.0, 0.0};
  double med = 0.0;
  std::vector<PlanarPoint> vectors;
  std::vector<double> distances;
  for (int pass = 0; pass < 5; ++pass) {
    vectors.clear();
    distances.clear();
    for (const PlanarPoint& p : lap) {
      const PlanarPoint q = shift_flat_point(p, offset);
      if (const auto hit = nearest_point_within(st.grid, q, kMatchRadiusM)) {
        vectors.push_back({hit->point.x - q.x, hit->point.y - q.y});
        distances.push_back(hit->distance_m);
      }
    }
    if (2 * vectors.size() < lap.size()) return std::nullopt;
    med = median_of(distances);
    const double threshold = std::max(3.0 * med, 5.0);
    double sx = 0.0, sy = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < vectors.size(); ++k) {
      if (distances[k] <= threshold) {
        sx += vectors[k].x;
        sy += vectors[k].y;
        ++count;
      }
    }
    const double div = static_cast<double>(std::max<std::size_t>(count, 1));
    offset.x += sx / div;
    offset.y += sy / div;
  }
  if (!(med <= 20.0) || !(std::hypot(offset.x, offset.y) <= 30.0)) return std::nullopt;
  return offset;
}

// Follows the (shifted) lap along the stations, one record per point.
std::vector<Track> track_lap(const Stations& st, std::vector<PlanarPoint>& lap) {
  std::vector<Candidate> cand;
  // Direction vote over every fifth point.
  int vote = 0;
  std::optional<double> previous;
  for (std::size_t k = 0; k < lap.size(); k += 5) {
    st.candidates(lap[k], cand);
    if (cand.empty()) continue;
    const double position = cand[nearest_candidate(cand)].position;
    if (previous) {
      const double delta = st.wrapped_delta(position, *previous);
      if (std::fabs(delta) < 100.0) vote += delta < 0.0 ? 1 : -1;
    }
    previous = position;
  }
  if (vote > 0) std::reverse(lap.begin(), lap.end());

  enum class State { None, Tracking, Lost } state = State::None;
  PlanarPoint last_point{};
  double last_position = 0.0;
  std::vector<Track> out;
  out.reserve(lap.size());
  for (const PlanarPoint& p : lap) {
    st.candidates(p, cand);
    Track rec;
    if (cand.empty()) {
      if (state != State::None) state = State::Lost;
      out.push_back(rec);
      continue;
    }
    double position = 0.0;
    if (state == State::None) {
      position = cand[nearest_candidate(cand)].position;
    } else if (state == State::Lost) {
      const double s = cand[nearest_candidate(cand)].position;
      position =
          (st.closed && st.total > 0.0) ? last_position + pos_fmod(s - last_position, st.total) : s;
    } else {
      const double step = planar_distance(p, last_point);
      std::size_t best = 0;
      double best_cost = 0.0, best_delta = 0.0;
      for (std::size_t j = 0; j < cand.size(); ++j) {
        const double delta = st.wrapped_delta(cand[j].position, last_position);
        const double cost = std::fabs(delta - step) + cand[j].d;
        if (j == 0 || total_less(cost, best_cost)) {
          best = j;
          best_cost = cost;
          best_delta = delta;
        }
      }
      (void)best;
      position = last_position + best_delta;
    }
    rec.matched = true;
    rec.point = p;
    rec.position = position;
    last_point = p;
    last_position = position;
    state = State::Tracking;
    out.push_back(rec);
  }
  return out;
}

// Appends the lap's samples at every station it passes; false when the lap
// gave none. `budget` counts the samples still allowed.
bool sample_lap(const Stations& st, const std::vector<Track>& records,
                std::vector<std::vector<PlanarPoint>>& samples, std::uint64_t& budget,
                bool& over_budget) {
  if (records.size() < 2) return false;
  const std::int64_t n = static_cast<std::int64_t>(st.n());
  const double total = st.total;
  auto station_distance = [&](std::int64_t k) {
    if (st.closed) {
      std::int64_t q = k / n, r = k % n;
      if (r < 0) {
        r += n;
        q -= 1;
      }
      return static_cast<double>(q) * total + st.cum[static_cast<std::size_t>(r)];
    }
    if (k >= 0 && k < n) return st.cum[static_cast<std::size_t>(k)];
    return std::numeric_limits<double>::infinity();
  };
  double last = -std::numeric_limits<double>::infinity();
  bool used = false;
  for (std::size_t j = 0; j + 1 < records.size(); ++j) {
    const Track& r0 = records[j];
    const Track& r1 = records[j + 1];
    if (!r0.matched || !r1.matched) continue;
    const double s0 = r0.position, s1 = r1.position;
    const double ds = s1 - s0;
    if (!(ds > 0.0 && s1 > last && ds <= 1.5 * planar_distance(r1.point, r0.point) + 5.0)) continue;
    const double start = std::max(s0, last);
    const auto below = [&](double v) {
      return static_cast<std::int64_t>(std::lower_bound(st.cum.begin(), st.cum.begin() + n, v) -
                                       st.cum.begin());
    };
    std::int64_t k = 0;
    if (st.closed) {
      const double laps_before = std::floor(start / total);
      k = truncate_to<std::int64_t>(laps_before) * n + below(start - laps_before * total);
    } else {
      k = below(start);
    }
    const bool first_ever = std::isinf(last) && last < 0.0;
    for (;; ++k) {
      if (!st.closed && k >= n) break;
      const double sd = station_distance(k);
      if (sd > s1 || std::isnan(sd)) break;
      if (sd > start || (sd == start && first_ever)) {
        if (!st.closed && k < 0) continue;
        if (budget == 0) {
          over_budget = true;
          return used;
        }
        --budget;
        const double f = (sd - s0) / ds;
        const std::size_t idx = static_cast<std::size_t>(((k % n) + n) % n);
        samples[idx].push_back({r0.point.x + f * (r1.point.x - r0.point.x),
                                r0.point.y + f * (r1.point.y - r0.point.y)});
        used = true;
      }
    }
    last = s1;
  }
  return used;
}

// Stations lo ..= hi, each its own value or, without one, the value
// interpolated by station index between the nearest valued stations below
// and above it (round the closing point of a closed line; the nearest valued
// station at the ends of an open one). Some station has a value.
std::vector<PlanarPoint> fill_station_gaps(const std::vector<std::optional<PlanarPoint>>& values,
                                           bool closed, std::size_t lo, std::size_t hi) {
  const std::size_t n = values.size();
  std::size_t first_valued = n, last_valued = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!values[k]) continue;
    if (first_valued == n) first_valued = k;
    last_valued = k;
  }
  std::vector<std::size_t> prev(n), next(n);
  std::optional<std::size_t> run;
  for (std::size_t k = 0; k < n; ++k) {
    if (values[k]) run = k;
    prev[k] = run ? *run : (closed ? last_valued : first_valued);
  }
  run.reset();
  for (std::size_t k = n; k-- > 0;) {
    if (values[k]) run = k;
    next[k] = run ? *run : (closed ? first_valued : last_valued);
  }
  std::vector<PlanarPoint> points;
  points.reserve(hi - lo + 1);
  for (std::size_t k = lo; k <= hi; ++k) {
    if (values[k]) {
      points.push_back(*values[k]);
      continue;
    }
    const std::size_t p = prev[k], q = next[k];
    const std::size_t num = (k + n - p) % n;
    const std::size_t den = std::max<std::size_t>((q + n - p) % n, 1);
    const double f = static_cast<double>(num) / static_cast<double>(den);
    const PlanarPoint a = *values[p], b = *values[q];
    points.push_back({a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)});
  }
  return points;
}

// A lap line that comes back to where it began: at least ten points, the
// last within 50 m of the first.
bool path_closes(const std::vector<PlanarPoint>& p) {
  return p.size() >= 10 && planar_distance(p.back(), p.front()) < 50.0;
}

std::vector<double> gaussian_kernel_weights(double sigma, std::uint64_t r) {
  std::vector<double> w;
  w.reserve(2 * r + 1);
  for (std::int64_t i = -static_cast<std::int64_t>(r); i <= static_cast<std::int64_t>(r); ++i) {
    const double x = static_cast<double>(i);
    w.push_back(std::exp(-(x * x) / (2.0 * sigma * sigma)));
  }
  return w;
}

std::vector<PlanarPoint> gaussian_smooth_points(const std::vector<PlanarPoint>& p,
                                                const std::vector<double>& w, std::int64_t r,
                                                bool closed) {
  const std::int64_t count = static_cast<std::int64_t>(p.size());
  std::vector<PlanarPoint> out(p.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t h = closed ? r : std::min({r, i, count - 1 - i});
    double sx = 0.0, sy = 0.0, sw = 0.0;
    for (std::int64_t j = -h; j <= h; ++j) {
      std::int64_t idx = i + j;
      if (closed) idx = ((idx % count) + count) % count;
      const double wj = w[static_cast<std::size_t>(j + r)];
      sx += wj * p[static_cast<std::size_t>(idx)].x;
      sy += wj * p[static_cast<std::size_t>(idx)].y;
      sw += wj;
    }
    out[static_cast<std::size_t>(i)] = {sx / sw, sy / sw};
  }
  return out;
}

}  // namespace

std::optional<PlanarPoint> robust_centroid(std::span<const PlanarPoint> points) {
  const std::size_t n = points.size();
  if (n == 0) return std::nullopt;
  if (n <= 2) {
    double sx = 0.0, sy = 0.0;
    for (const PlanarPoint& p : points) {
      sx += p.x;
      sy += p.y;
    }
    return PlanarPoint{sx / static_cast<double>(n), sy / static_cast<double>(n)};
  }
  std::vector<double> xs, ys;
  xs.reserve(n);
  ys.reserve(n);
  for (const PlanarPoint& p : points) {
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  const PlanarPoint m{median_of(std::move(xs)), median_of(std::move(ys))};
  std::vector<double> d;
  d.reserve(n);
  for (const PlanarPoint& p : points) d.push_back(planar_distance(p, m));
  const double g = median_of(d);
  std::vector<double> dev;
  dev.reserve(n);
  for (double v : d) dev.push_back(std::fabs(v - g));
  const double h = median_of(std::move(dev));
  const double threshold = std::max(g + 4.4478 * h, 1.5);
  double sx = 0.0, sy = 0.0;
  std::size_t count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (d[k] <= threshold) {
      sx += points[k].x;
      sy += points[k].y;
      ++count;
    }
  }
  const double div = static_cast<double>(std::max<std::size_t>(count, 1));
  return PlanarPoint{sx / div, sy / div};
}

std::vector<PlanarPoint> resample_polyline_by_count(std::span<const PlanarPoint> points,
                                                    bool closed, std::uint64_t n) {
  std::vector<PlanarPoint> out;
  if (n == 0 || points.empty()) return out;
  out.reserve(n);
  if (points.size() == 1) {
    out.assign(n, points[0]);
    return out;
  }
  const std::vector<double> cum = cumulative_lengths(points, closed);
  const double total = cum.back();
  const double divisor =
      closed ? static_cast<double>(n) : static_cast<double>(std::max<std::uint64_t>(n - 1, 1));
  for (std::uint64_t k = 0; k < n; ++k) {
    out.push_back(
        *locate_along_polyline(points, cum, closed, static_cast<double>(k) * total / divisor));
  }
  return out;
}

std::optional<ConsensusCenterline> build_consensus_centerline(
    std::span<const std::vector<std::pair<double, double>>> laps, const ConsensusOptions& options) {
  // 1. Finite points.
  const std::uint64_t min_points = std::max<std::uint64_t>(3, options.min_points_per_lap);
  std::vector<std::vector<std::pair<double, double>>> kept;
  for (const auto& lap : laps) {
    std::vector<std::pair<double, double>> k;
    for (const auto& [lat, lon] : lap) {
      if (std::isfinite(lat) && std::isfinite(lon)) k.emplace_back(lat, lon);
    }
    if (k.size() >= min_points) kept.push_back(std::move(k));
  }
  if (kept.empty()) return std::nullopt;

  // 2. Local frame.
  FrameCentre centre;
  for (const auto& lap : kept) {
    for (const auto& [lat, lon] : lap) centre.add(lat, lon);
  }
  const FrameOrigin frame = centre.origin();

  // 3. Projection with 0.2 m thinning.
  std::vector<std::vector<PlanarPoint>> planar;
  for (const auto& lap : kept) {
    std::vector<PlanarPoint> pts;
    for (const auto& [lat, lon] : lap) {
      const PlanarPoint p = project_to_frame(frame, lat, lon);
      if (pts.empty() || planar_distance(p, pts.back()) >= 0.2) pts.push_back(p);
    }
    if (pts.size() >= 3) planar.push_back(std::move(pts));
  }
  if (planar.empty()) return std::nullopt;
  const std::size_t lap_count = planar.size();

  // 4. Loop decision.
  std::vector<bool> lap_closed(lap_count);
  std::size_t closed_count = 0;
  for (std::size_t i = 0; i < lap_count; ++i) {
    const auto& p = planar[i];
    lap_closed[i] = path_closes(p);
    if (lap_closed[i]) ++closed_count;
  }
  const bool closed = 2 * closed_count >= lap_count;

  // 5. Reference lap: length nearest to the median.
  std::vector<std::size_t> eligible;
  std::vector<double> lengths;
  for (std::size_t i = 0; i < lap_count; ++i) {
    if (lap_closed[i] != closed) continue;
    eligible.push_back(i);
    lengths.push_back(polyline_length(planar[i], closed));
  }
  const double median_length = median_of(lengths);
  std::size_t reference = eligible[0];
  double best_gap = std::fabs(lengths[0] - median_length);
  for (std::size_t j = 1; j < eligible.size(); ++j) {
    const double gap = std::fabs(lengths[j] - median_length);
    if (total_less(gap, best_gap)) {
      best_gap = gap;
      reference = eligible[j];
    }
  }

  // 6. Trimming of a closed reference that runs past its own start.
  std::vector<PlanarPoint> trimmed = planar[reference];
  if (closed) {
    const std::size_t m = trimmed.size();
    const std::size_t s = static_cast<std::size_t>(std::floor(0.8 * static_cast<double>(m)));
    std::size_t j = s;
    double best = planar_distance(trimmed[s], trimmed[0]);
    for (std::size_t k = s + 1; k < m; ++k) {
      const double d = planar_distance(trimmed[k], trimmed[0]);
      if (total_less(d, best)) {
        best = d;
        j = k;
      }
    }
    trimmed.resize(std::min(std::max<std::size_t>(j, 3), m));
  }

  // 7. Stations.
  const double length = polyline_length(trimmed, closed);
  const double spacing = options.spacing_m >= 0.1 ? options.spacing_m : 0.1;
  const std::uint64_t minimum = closed ? 3 : 2;
  const double ratio = length / spacing;
  const std::uint64_t rounded =
      (std::isnan(ratio) || ratio < 0.0) ? 0 : round_to<std::uint64_t>(ratio);
  const std::uint64_t station_count = std::max(rounded, minimum);
  if (station_count > kConsensusMaxStations) return std::nullopt;
  Stations st;
  st.closed = closed;
  st.points = resample_polyline_by_count(trimmed, closed, station_count);
  st.cum = cumulative_lengths(st.points, closed);
  st.total = st.cum.back();
  st.grid = build_polyline_grid(st.points, closed, kGridCellM, std::nullopt, false);
  std::vector<std::vector<PlanarPoint>> samples(st.points.size());

  // 8-14. Per lap.
  std::uint64_t budget = kConsensusMaxSamples;
  bool over_budget = false;
  std::vector<PlanarPoint> used_offsets;
  for (std::size_t i = 0; i < lap_count; ++i) {
    PlanarPoint offset{0.0, 0.0};
    if (i != reference) {
      const auto aligned = align_lap(st, planar[i]);
      if (!aligned) continue;
      offset = *aligned;
    }
    if (!(st.total > 0.0)) continue;
    std::vector<PlanarPoint> shifted;
    shifted.reserve(planar[i].size());
    for (const PlanarPoint& p : planar[i]) shifted.push_back(shift_flat_point(p, offset));
    const std::vector<Track> records = track_lap(st, shifted);
    if (sample_lap(st, records, samples, budget, over_budget)) used_offsets.push_back(offset);
    if (over_budget) return std::nullopt;
  }

  // 15. Consensus samples.
  if (used_offsets.empty()) return std::nullopt;
  PlanarPoint mean_offset{0.0, 0.0};
  for (const PlanarPoint& o : used_offsets) {
    mean_offset.x += o.x;
    mean_offset.y += o.y;
  }
  mean_offset.x /= static_cast<double>(used_offsets.size());
  mean_offset.y /= static_cast<double>(used_offsets.size());
  const std::size_t n = st.points.size();
  std::vector<std::optional<PlanarPoint>> values(n);
  std::optional<std::size_t> first_valued, last_valued;
  for (std::size_t k = 0; k < n; ++k) {
    if (auto c = robust_centroid(samples[k])) {
      values[k] = shift_flat_point(*c, {-mean_offset.x, -mean_offset.y});
      if (!first_valued) first_valued = k;
      last_valued = k;
    }
  }
  if (!first_valued) return std::nullopt;
  const std::size_t lo = closed ? 0 : *first_valued;
  const std::size_t hi = closed ? n - 1 : *last_valued;
  std::vector<PlanarPoint> points = fill_station_gaps(values, closed, lo, hi);
  const std::uint64_t sample_count = points.size();
  if (sample_count < 2) return std::nullopt;

  // 16. Smoothing.
  if (points.size() > 2) {
    const double sigma = options.smoothing_sigma_m / spacing;
    if (sigma > 0.0) {
      const double reach = std::ceil(3.0 * sigma);
      const std::uint64_t r =
          std::min<std::uint64_t>(round_to<std::uint64_t>(reach), points.size());
      if (static_cast<double>(points.size()) * (2.0 * static_cast<double>(r) + 1.0) >
          kConsensusMaxSmoothingWork)
        return std::nullopt;
      const std::vector<double> w = gaussian_kernel_weights(sigma, r);
      points = gaussian_smooth_points(points, w, static_cast<std::int64_t>(r), closed);
    }
  }

  // 17. Closing and simplification.
  if (closed) points.push_back(points.front());
  const double tolerance = options.simplify_tolerance_m > 0.0 ? options.simplify_tolerance_m : 0.0;
  const std::vector<std::size_t> keep = simplify_indices(points, tolerance);

  // 18-20.
  ConsensusCenterline out;
  out.coordinates.reserve(keep.size());
  for (std::size_t k : keep) {
    const PlanarPoint p = points[k];
    out.coordinates.push_back(unproject_from_frame(frame, p));
  }
  out.length_m = haversine_path_length(out.coordinates);
  out.sample_count = sample_count;
  out.laps_used = used_offsets.size();
  out.laps_rejected = lap_count - used_offsets.size();
  out.closed = closed;
  return out;
}

}  // namespace telemetry
