#include "gps/velocity_g.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "gps/cadence.h"
#include "math/constants.h"
#include "util/large_pages.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kStandardGravity = 9.80665;
constexpr double kGapThresholdMs = 1000.0;
constexpr double kSpeedFloor = 1.0;
constexpr double kMaxG = 4.0;

// x^e with an integer exponent (0^0 = 1).
double int_pow(double x, std::size_t e) {
  double r = 1.0;
  for (std::size_t i = 0; i < e; ++i) r *= x;
  return r;
}

// An east and north pair worked on as one: each lane sees the same
// operations, in the same order, as a scalar of its own would.
using EastNorth = double __attribute__((vector_size(16)));

// The velocity components on the grid, made in grid order as the filter
// reaches them and kept only while a window may still read them: a ring of
// `size` (a power of two) points, each written twice (at i and i + size) so
// that any window of at most `size` points lies in one piece. East and north
// lie side by side, so a window is one flat run of pairs.
class GridRing {
 public:
  explicit GridRing(std::size_t window) {
    size_ = 1;
    while (size_ < 2 * window + 2) size_ <<= 1;
    points_.resize(2 * size_);
  }
  std::size_t made() const { return made_; }
  void push(EastNorth v) {
    const std::size_t at = made_ & (size_ - 1);
    points_[at] = points_[at + size_] = v;
    ++made_;
  }
  // The points from grid index b on (b no older than made() - size).
  const EastNorth* from(std::size_t b) const { return &points_[b & (size_ - 1)]; }

 private:
  std::size_t size_ = 0;
  std::size_t made_ = 0;
  std::vector<EastNorth> points_;
};

template <class Emit>
void derive_run(std::span<const GpsMotionSample> run, std::span<const double> dt,
                GEstimatorParams params, Emit& emit) {
  const std::size_t m = run.size();
  if (m < 2) return;
  double spacing = median_interval(dt);
  const double t_first = static_cast<double>(run.front().t_ms);
  const double span = static_cast<double>(run.back().t_ms) - t_first;
  // Bound the grid relative to the run's fixes: a median interval far below
  // the typical one (alternating short and long steps) would otherwise ask
  // for a grid hundreds of times longer than the run.
  const double max_points = static_cast<double>(kMaxGridPointsPerFix) * static_cast<double>(m);
  if (span / spacing + 1.0 > max_points) spacing = span / (max_points - 1.0);

  std::size_t w = round_to<std::size_t>(params.window_s * 1000.0 / spacing);
  w = std::max<std::size_t>(w, static_cast<std::size_t>(params.order) + 2);
  w |= 1;
  const std::size_t steps = round_to<std::size_t>(span / spacing);
  if (steps == std::numeric_limits<std::size_t>::max()) return;
  const std::size_t grid = steps + 1;
  if (grid < w) return;
  if (w > kMaxSavgolWindow || params.order > kMaxSavgolOrder) return;

  // Velocity components resampled on the grid, segment index moving forward,
  // made only as far as the filter has reached.
  GridRing ring(w);
  std::size_t s = 0;
  auto component = [&](std::size_t i) {
    const double h = run[i].heading_deg * kRadPerDeg;
    return EastNorth{run[i].speed_mps * std::sin(h), run[i].speed_mps * std::cos(h)};
  };
  // The components of the segment's two ends, worked out once per segment
  // rather than at every grid point inside it; a segment's end is the next
  // segment's start.
  std::size_t segment = m;
  EastNorth v0{}, v1{};
  auto make_until = [&](std::size_t end) {
    for (std::size_t j = ring.made(); j < end; ++j) {
      const double g = t_first + static_cast<double>(j) * spacing;
      while (s + 1 < m - 1 && g > static_cast<double>(run[s + 1].t_ms)) ++s;
      const double t0 = static_cast<double>(run[s].t_ms), t1 = static_cast<double>(run[s + 1].t_ms);
      const double f = t1 > t0 ? std::clamp((g - t0) / (t1 - t0), 0.0, 1.0) : 0.0;
      if (segment != s) {
        v0 = segment + 1 == s ? v1 : component(s);
        segment = s;
        v1 = component(s + 1);
      }
      ring.push(v0 + (v1 - v0) * f);
    }
  };

  const SavgolFitKernel kernel =
      build_savgol_kernel(w, std::min<unsigned>(params.order, static_cast<unsigned>(w - 1)));
  const double step_s = spacing / 1000.0;
  // The filter is evaluated only at the grid points the fixes fall between
  // (each fix reads two, in ascending order), so the grid is made as the
  // windows reach it and never held whole.
  struct Filtered {
    EastNorth v{}, a{};  // smoothed velocity and its rate of change
  };
  std::size_t cached_index = grid;
  Filtered cached;
  auto filtered = [&](std::size_t j) {
    if (j == cached_index) return cached;
    const std::size_t b = std::min(grid - w, j > w / 2 ? j - w / 2 : 0);
    const std::size_t k = j - b;
    const double* vr = &kernel.value_rows[k * w];
    const double* sr = &kernel.slope_rows[k * w];
    make_until(b + w);
    const EastNorth* points = ring.from(b);
    Filtered f;
    for (std::size_t q = 0; q < w; ++q) {
      f.v += vr[q] * points[q];
      f.a += sr[q] * points[q];
    }
    f.a /= step_s;
    cached_index = j;
    cached = f;
    return f;
  };

  for (std::size_t i = 0; i < m; ++i) {
    const double x = (static_cast<double>(run[i].t_ms) - t_first) / spacing;
    const std::size_t l = std::min(truncate_to<std::size_t>(std::floor(x)), grid - 1);
    const std::size_t u = std::min(l + 1, grid - 1);
    const double f = x - static_cast<double>(l);
    const Filtered lo = filtered(l);
    const Filtered hi = filtered(u);
    const EastNorth v = lo.v + (hi.v - lo.v) * f, a = lo.a + (hi.a - lo.a) * f;
    const double ve = v[0], vn = v[1], ae = a[0], an = a[1];
    GpsGSample row;
    row.t_ms = run[i].t_ms;
    row.speed_mps = std::hypot(ve, vn);
    if (row.speed_mps >= kSpeedFloor) {
      row.yaw_rate_deg_s = (ae * vn - an * ve) / (row.speed_mps * row.speed_mps) * kDegPerRad;
      const double ue = ve / row.speed_mps, un = vn / row.speed_mps;
      row.lat_g = (ae * un - an * ue) / kStandardGravity;
      row.lon_g = (ae * ue + an * un) / kStandardGravity;
      // Only an estimate near the cap needs its exact length: a plain sum of
      // squares this far below 16 cannot belong to a length above 4.
      const double squares = row.lat_g * row.lat_g + row.lon_g * row.lon_g;
      if (!(squares < kMaxG * kMaxG * 0.999)) {
        const double g = std::hypot(row.lat_g, row.lon_g);
        if (g > kMaxG) {
          const double scale = kMaxG / g;
          row.lat_g *= scale;
          row.lon_g *= scale;
          *row.yaw_rate_deg_s *= scale;
        }
      }
    }
    emit(row);
  }
}

// The rows of every gap-free run of `kept` (filtered and ordered here).
template <class Emit>
void derive_g(std::vector<GpsMotionSample>& kept, GEstimatorParams params, Emit&& emit) {
  std::erase_if(kept, [](const GpsMotionSample& s) {
    return !(std::isfinite(s.speed_mps) && std::isfinite(s.heading_deg));
  });
  if (kept.size() < 2) return;
  const auto earlier = [](const auto& a, const auto& b) { return a.t_ms < b.t_ms; };
  // A recording's samples come in time order: checking spares the sort's buffer.
  if (!std::is_sorted(kept.begin(), kept.end(), earlier))
    std::stable_sort(kept.begin(), kept.end(), earlier);
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return a.t_ms == b.t_ms; }),
             kept.end());
  if (kept.size() < 2) return;
  const std::size_t n = kept.size();
  std::vector<double> dt;
  reserve_populated_in_large_pages(dt, n - 1);
  dt.resize(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    dt[i] = static_cast<double>(kept[i + 1].t_ms) - static_cast<double>(kept[i].t_ms);
  }
  const std::vector<bool> gaps = mark_cadence_gaps(dt, kGapThresholdMs);
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 == n || gaps[i]) {
      const std::span<const GpsMotionSample> run(kept.data() + start, i + 1 - start);
      const std::span<const double> run_dt(dt.data() + start, i - start);
      derive_run(run, run_dt, params, emit);
      start = i + 1;
    }
  }
}

}  // namespace

std::vector<double> polynomial_values(std::span<const double> coefficients, std::size_t stride,
                                      std::size_t terms, std::span<const double> xs) {
  std::vector<double> out;
  out.reserve(xs.size());
  for (double x : xs) {
    double sum = 0.0;
    for (std::size_t k = 0; k < terms && k * stride < coefficients.size(); ++k)
      sum += coefficients[k * stride] * int_pow(x, k);
    out.push_back(sum);
  }
  return out;
}

SavgolFitKernel build_savgol_kernel(std::size_t w, unsigned degree) {
  const std::size_t d = degree;
  const std::size_t size = d + 1;
  const double half = static_cast<double>(w / 2);
  std::vector<double> xs(w);
  for (std::size_t k = 0; k < w; ++k) xs[k] = static_cast<double>(k) - half;

  // Gauss-Jordan inverse of the normal matrix [A | I].
  std::vector<double> aug(size * 2 * size, 0.0);
  auto at = [&](std::size_t r, std::size_t c) -> double& { return aug[r * 2 * size + c]; };
  for (std::size_t r = 0; r < size; ++r) {
    for (std::size_t c = 0; c < size; ++c) {
      double sum = 0.0;
      for (double x : xs) sum += int_pow(x, r + c);
      at(r, c) = sum;
    }
    at(r, size + r) = 1.0;
  }
  for (std::size_t c = 0; c < size; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c; r < size; ++r) {
      if (std::fabs(at(r, c)) >= std::fabs(at(pivot, c))) pivot = r;
    }
    if (pivot != c) {
      for (std::size_t k = 0; k < 2 * size; ++k) std::swap(at(pivot, k), at(c, k));
    }
    const double p = at(c, c);
    for (std::size_t k = 0; k < 2 * size; ++k) at(c, k) /= p;
    for (std::size_t r = 0; r < size; ++r) {
      if (r == c) continue;
      const double factor = at(r, c);
      if (factor == 0.0) continue;
      for (std::size_t k = 0; k < 2 * size; ++k) at(r, k) -= factor * at(c, k);
    }
  }
  // Projection rows P[j][k] = sum_l inverse[j][l] x_k^l.
  std::vector<double> proj(size * w, 0.0);
  for (std::size_t j = 0; j < size; ++j) {
    const std::vector<double> row =
        polynomial_values(std::span(aug).subspan(j * 2 * size + size, size), 1, size, xs);
    std::copy(row.begin(), row.end(), proj.begin() + static_cast<std::ptrdiff_t>(j * w));
  }
  SavgolFitKernel kernel;
  kernel.window = w;
  kernel.value_rows.assign(w * w, 0.0);
  kernel.slope_rows.assign(w * w, 0.0);
  // Column k of the projection holds the coefficients of sample k's weight
  // as a polynomial of the window position.
  for (std::size_t k = 0; k < w; ++k) {
    const std::vector<double> values = polynomial_values(std::span(proj).subspan(k), w, size, xs);
    for (std::size_t i = 0; i < w; ++i) kernel.value_rows[i * w + k] = values[i];
  }
  for (std::size_t i = 0; i < w; ++i) {
    for (std::size_t k = 0; k < w; ++k) {
      double slope = 0.0;
      for (std::size_t j = 1; j < size; ++j)
        slope += static_cast<double>(j) * int_pow(xs[i], j - 1) * proj[j * w + k];
      kernel.slope_rows[i * w + k] = slope;
    }
  }
  return kernel;
}

std::vector<GpsGSample> derive_g_from_gps(std::span<const GpsMotionSample> samples,
                                          GEstimatorParams params) {
  std::vector<GpsMotionSample> kept(samples.begin(), samples.end());
  std::vector<GpsGSample> out;
  out.reserve(kept.size());
  derive_g(kept, params, [&out](const GpsGSample& row) { out.push_back(row); });
  return out;
}

void each_g_from_gps(std::vector<GpsMotionSample> samples, GEstimatorParams params,
                     const std::function<void(std::span<const GpsGSample>)>& rows) {
  // Rows gather in a block small enough to stay in the first-level cache and
  // go over whole, so the consumer runs its own loop over them.
  constexpr std::size_t kBlock = 256;
  std::array<GpsGSample, kBlock> block;
  std::size_t filled = 0;
  derive_g(samples, params, [&](const GpsGSample& row) {
    block[filled++] = row;
    if (filled == kBlock) {
      rows(std::span<const GpsGSample>(block.data(), filled));
      filled = 0;
    }
  });
  if (filled > 0) rows(std::span<const GpsGSample>(block.data(), filled));
}

std::vector<GpsGSample> derive_g_from_gps_default(std::span<const GpsMotionSample> samples) {
  return derive_g_from_gps(samples, GEstimatorParams{});
}

}  // namespace telemetry
