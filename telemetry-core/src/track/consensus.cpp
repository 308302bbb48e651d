#include "telemetry/track/consensus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "telemetry/track/metric_frame_origin.h"
#include "track/stitch.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kConsensusGridCellM = 25.0;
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

struct ConsensusCandidate {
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

  void candidates(PlanarPoint p, std::vector<ConsensusCandidate>& out) const {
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

std::size_t nearest_candidate(const std::vector<ConsensusCandidate>& c) {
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

// Alignment: passes of the mean match vector; the matches within a few
// times the median match distance (or a few metres) count. A lap whose
// median match stays farther than 20 m, or whose shift grows beyond 30 m, is
// turned away.
constexpr int kAlignmentPasses = 5;
constexpr double kMatchKeepMedians = 3.0;
constexpr double kMinMatchKeepM = 5.0;
constexpr double kMaxMedianMatchM = 20.0;
constexpr double kMaxAlignmentShiftM = 30.0;

// Moves a lap onto the stations: five passes of the mean match vector.
std::optional<PlanarPoint> align_lap(const Stations& st, std::span<const PlanarPoint> lap) {
  PlanarPoint offset{0.0, 0.0};
  double med = 0.0;
  std::vector<PlanarPoint> vectors;
  std::vector<double> distances;
  for (int pass = 0; pass < kAlignmentPasses; ++pass) {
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
    const double threshold = std::max(kMatchKeepMedians * med, kMinMatchKeepM);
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
  if (!(med <= kMaxMedianMatchM) || !(std::hypot(offset.x, offset.y) <= kMaxAlignmentShiftM)) {
    return std::nullopt;
  }
  return offset;
}

// The direction vote looks at every fifth point and counts only steps
// shorter than 100 m along the line.
constexpr std::size_t kVoteEveryPoints = 5;
constexpr double kMaxVoteStepM = 100.0;

// Follows the (shifted) lap along the stations, one record per point.
std::vector<Track> track_lap(const Stations& st, std::vector<PlanarPoint>& lap) {
  std::vector<ConsensusCandidate> cand;
  // Direction vote over every fifth point.
  int vote = 0;
  std::optional<double> previous;
  for (std::size_t k = 0; k < lap.size(); k += kVoteEveryPoints) {
    st.candidates(lap[k], cand);
    if (cand.empty()) continue;
    const double position = cand[nearest_candidate(cand)].position;
    if (previous) {
      const double delta = st.wrapped_delta(position, *previous);
      if (std::fabs(delta) < kMaxVoteStepM) vote += delta < 0.0 ? 1 : -1;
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

// A gap between two fixes is bridged along its chord only when the line
// between them is at most 1.5 times the chord plus 5 m.
constexpr double kGapChordFactor = 1.5;
constexpr double kGapAllowanceM = 5.0;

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
    if (!(ds > 0.0 && s1 > last &&
          ds <= kGapChordFactor * planar_distance(r1.point, r0.point) + kGapAllowanceM))
      continue;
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

using LatLonLap = std::vector<std::pair<double, double>>;

// A lap line has at least three points: a lap takes part only with that
// many finite points (or the caller's larger minimum) and keeps that many
// planar points, and a trimmed reference never gets shorter.
constexpr std::uint64_t kMinLapPoints = 3;
// A point closer than this to the previous kept one adds nothing.
constexpr double kMinPointSpacingM = 0.2;

// Each lap's pairs with a finite latitude and longitude, in order; laps left
// with too few of them take no part.
std::vector<LatLonLap> laps_with_enough_finite_points(std::span<const LatLonLap> laps,
                                                      std::uint64_t min_points_per_lap) {
  const std::uint64_t min_points = std::max<std::uint64_t>(kMinLapPoints, min_points_per_lap);
  std::vector<LatLonLap> kept;
  for (const auto& lap : laps) {
    LatLonLap k;
    for (const auto& [lat, lon] : lap) {
      if (std::isfinite(lat) && std::isfinite(lon)) k.emplace_back(lat, lon);
    }
    if (k.size() >= min_points) kept.push_back(std::move(k));
  }
  return kept;
}

// The session's frame, at the mean position of every kept point.
FrameOrigin session_frame(const std::vector<LatLonLap>& kept) {
  FrameCentre centre;
  for (const auto& lap : kept) {
    for (const auto& [lat, lon] : lap) centre.add(lat, lon);
  }
  return centre.origin();
}

// The laps in the session's frame, thinned so that consecutive points lie
// at least 0.2 m apart; laps left with too few points are dropped.
std::vector<std::vector<PlanarPoint>> project_laps(const std::vector<LatLonLap>& kept,
                                                   const FrameOrigin& frame) {
  std::vector<std::vector<PlanarPoint>> planar;
  for (const auto& lap : kept) {
    std::vector<PlanarPoint> pts;
    for (const auto& [lat, lon] : lap) {
      const PlanarPoint p = project_to_frame(frame, lat, lon);
      if (pts.empty() || planar_distance(p, pts.back()) >= kMinPointSpacingM) pts.push_back(p);
    }
    if (pts.size() >= kMinLapPoints) planar.push_back(std::move(pts));
  }
  return planar;
}

// A lap comes back to where it began when it has at least this many points
// and ends nearer than this to its first one.
constexpr std::size_t kMinLoopLapPoints = 10;
constexpr double kLoopClosingGapM = 50.0;

bool path_closes(const std::vector<PlanarPoint>& p) {
  return p.size() >= kMinLoopLapPoints && planar_distance(p.back(), p.front()) < kLoopClosingGapM;
}

struct LoopDecision {
  std::vector<bool> lap_closed;
  bool closed = false;  // the line is a loop
};

// The line is a loop when at least half of the laps come back to where they
// began.
LoopDecision decide_loop(const std::vector<std::vector<PlanarPoint>>& planar) {
  LoopDecision loop;
  loop.lap_closed.resize(planar.size());
  std::size_t closed_count = 0;
  for (std::size_t i = 0; i < planar.size(); ++i) {
    loop.lap_closed[i] = path_closes(planar[i]);
    if (loop.lap_closed[i]) ++closed_count;
  }
  loop.closed = 2 * closed_count >= planar.size();
  return loop;
}

// Among the laps that agree with the line's loop decision, the one whose
// length lies nearest to their median length (the earlier one on a tie).
std::size_t choose_reference_lap(const std::vector<std::vector<PlanarPoint>>& planar,
                                 const LoopDecision& loop) {
  std::vector<std::size_t> eligible;
  std::vector<double> lengths;
  for (std::size_t i = 0; i < planar.size(); ++i) {
    if (loop.lap_closed[i] != loop.closed) continue;
    eligible.push_back(i);
    lengths.push_back(polyline_length(planar[i], loop.closed));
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
  return reference;
}

// A closed reference usually runs a little past its own start: its return
// is looked for from this fraction of its points on.
constexpr double kReturnSearchFromFraction = 0.8;

// The reference cut at the point of its last fifth nearest to its first
// point (open lines keep it whole), never shorter than three points.
std::vector<PlanarPoint> trim_reference(const std::vector<PlanarPoint>& lap, bool closed) {
  std::vector<PlanarPoint> trimmed = lap;
  if (closed) {
    const std::size_t m = trimmed.size();
    const std::size_t s =
        static_cast<std::size_t>(std::floor(kReturnSearchFromFraction * static_cast<double>(m)));
    std::size_t j = s;
    double best = planar_distance(trimmed[s], trimmed[0]);
    for (std::size_t k = s + 1; k < m; ++k) {
      const double d = planar_distance(trimmed[k], trimmed[0]);
      if (total_less(d, best)) {
        best = d;
        j = k;
      }
    }
    trimmed.resize(std::min(std::max<std::size_t>(j, kMinLapPoints), m));
  }
  return trimmed;
}

// Stations are never closer together than this, and a loop has at least
// three of them, an open line two.
constexpr double kMinStationSpacingM = 0.1;
constexpr std::uint64_t kMinLoopStations = 3;
constexpr std::uint64_t kMinOpenLineStations = 2;

double station_spacing(double spacing_m) {
  return spacing_m >= kMinStationSpacingM ? spacing_m : kMinStationSpacingM;
}

// The trimmed reference resampled into evenly spaced stations, with their
// distances and search grid; none when there would be too many.
std::optional<Stations> place_stations(const std::vector<PlanarPoint>& trimmed, bool closed,
                                       double spacing) {
  const double length = polyline_length(trimmed, closed);
  const std::uint64_t minimum = closed ? kMinLoopStations : kMinOpenLineStations;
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
  st.grid = build_polyline_grid(st.points, closed, kConsensusGridCellM, std::nullopt, false);
  return st;
}

struct StationSamples {
  std::vector<std::vector<PlanarPoint>> at_station;
  std::vector<PlanarPoint> used_offsets;  // of the laps that gave a sample
};

// Every lap moved onto the stations (the reference stays), followed along
// them and sampled at each station it passes; none when the samples exceed
// their bound.
std::optional<StationSamples> sample_laps(const Stations& st,
                                          const std::vector<std::vector<PlanarPoint>>& planar,
                                          std::size_t reference) {
  StationSamples out;
  out.at_station.resize(st.points.size());
  std::uint64_t budget = kConsensusMaxSamples;
  bool over_budget = false;
  for (std::size_t i = 0; i < planar.size(); ++i) {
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
    if (sample_lap(st, records, out.at_station, budget, over_budget)) {
      out.used_offsets.push_back(offset);
    }
    if (over_budget) return std::nullopt;
  }
  return out;
}

// One value per station: the robust centre of its samples, moved by the
// mean offset of the used laps back to where they drove; stations without
// samples are filled in. An open line keeps only the stations from the
// first to the last with a value. None without a value or with fewer than
// two samples. Some lap was used.
std::optional<std::vector<PlanarPoint>> consensus_samples(const StationSamples& sampled,
                                                          bool closed) {
  PlanarPoint mean_offset{0.0, 0.0};
  for (const PlanarPoint& o : sampled.used_offsets) {
    mean_offset.x += o.x;
    mean_offset.y += o.y;
  }
  mean_offset.x /= static_cast<double>(sampled.used_offsets.size());
  mean_offset.y /= static_cast<double>(sampled.used_offsets.size());
  const std::size_t n = sampled.at_station.size();
  std::vector<std::optional<PlanarPoint>> values(n);
  std::optional<std::size_t> first_valued, last_valued;
  for (std::size_t k = 0; k < n; ++k) {
    if (auto c = robust_centroid(sampled.at_station[k])) {
      values[k] = shift_flat_point(*c, {-mean_offset.x, -mean_offset.y});
      if (!first_valued) first_valued = k;
      last_valued = k;
    }
  }
  if (!first_valued) return std::nullopt;
  const std::size_t lo = closed ? 0 : *first_valued;
  const std::size_t hi = closed ? n - 1 : *last_valued;
  std::vector<PlanarPoint> points = fill_station_gaps(values, closed, lo, hi);
  if (points.size() < 2) return std::nullopt;
  return points;
}

// The Gaussian window reaches this many standard deviations to each side.
constexpr double kSmoothingReachSigmas = 3.0;

// Gaussian smoothing along the samples, with `sigma_m` in metres (none for
// two samples or a sigma that is not positive); false when it would cost
// more than its bound.
bool smooth_samples(std::vector<PlanarPoint>& points, double sigma_m, double spacing, bool closed) {
  if (points.size() <= 2) return true;
  const double sigma = sigma_m / spacing;
  if (!(sigma > 0.0)) return true;
  const double reach = std::ceil(kSmoothingReachSigmas * sigma);
  const std::uint64_t r = std::min<std::uint64_t>(round_to<std::uint64_t>(reach), points.size());
  if (static_cast<double>(points.size()) * (2.0 * static_cast<double>(r) + 1.0) >
      kConsensusMaxSmoothingWork)
    return false;
  const std::vector<double> w = gaussian_kernel_weights(sigma, r);
  points = gaussian_smooth_points(points, w, static_cast<std::int64_t>(r), closed);
  return true;
}

// The line closed by repeating its first sample on a loop, simplified, as
// (longitude, latitude) pairs.
std::vector<std::pair<double, double>> simplified_coordinates(std::vector<PlanarPoint> points,
                                                              bool closed, double tolerance_m,
                                                              const FrameOrigin& frame) {
  if (closed) points.push_back(points.front());
  const double tolerance = tolerance_m > 0.0 ? tolerance_m : 0.0;
  const std::vector<std::size_t> keep = simplify_indices(points, tolerance);
  std::vector<std::pair<double, double>> coordinates;
  coordinates.reserve(keep.size());
  for (std::size_t k : keep) coordinates.push_back(unproject_from_frame(frame, points[k]));
  return coordinates;
}

// A station's sample is an outlier beyond the median distance from the
// component-wise median plus three robust standard deviations (3 × 1.4826
// median absolute deviations), but never within 1.5 m.
constexpr double kOutlierDeviations = 4.4478;
constexpr double kMinOutlierDistanceM = 1.5;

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
  const double threshold = std::max(g + kOutlierDeviations * h, kMinOutlierDistanceM);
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
  const std::vector<LatLonLap> kept =
      laps_with_enough_finite_points(laps, options.min_points_per_lap);
  if (kept.empty()) return std::nullopt;
  const FrameOrigin frame = session_frame(kept);
  const std::vector<std::vector<PlanarPoint>> planar = project_laps(kept, frame);
  if (planar.empty()) return std::nullopt;
  const LoopDecision loop = decide_loop(planar);
  const std::size_t reference = choose_reference_lap(planar, loop);
  const double spacing = station_spacing(options.spacing_m);
  const auto stations =
      place_stations(trim_reference(planar[reference], loop.closed), loop.closed, spacing);
  if (!stations) return std::nullopt;
  const auto sampled = sample_laps(*stations, planar, reference);
  if (!sampled || sampled->used_offsets.empty()) return std::nullopt;
  auto points = consensus_samples(*sampled, loop.closed);
  if (!points) return std::nullopt;
  const std::uint64_t sample_count = points->size();
  if (!smooth_samples(*points, options.smoothing_sigma_m, spacing, loop.closed)) {
    return std::nullopt;
  }
  ConsensusCenterline out;
  out.coordinates =
      simplified_coordinates(std::move(*points), loop.closed, options.simplify_tolerance_m, frame);
  out.length_m = haversine_path_length(out.coordinates);
  out.sample_count = sample_count;
  out.laps_used = sampled->used_offsets.size();
  out.laps_rejected = planar.size() - sampled->used_offsets.size();
  out.closed = loop.closed;
  return out;
}

}  // namespace telemetry
