/*
 * Turns one lap's telemetry into per-sample signals and compares the measured steering with what a
 * baseline expects. build_balance_lap_signals settles timing and filter widths first, then which
 * steering samples are invalid, then the smoothed series and rates. The steering_invalid flags are
 * shared state: rebuild_steering_series derives the smoothed and lagged steering from them, so it
 * has to run again after they change, as recheck_frozen_steering does. steering_residual_at reads
 * the lagged series, so the lag must be applied before it is called.
 */
#include "telemetry/analysis/balance/balance_signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "analysis/balance/balance_signals_internal.h"
#include "analysis/balance/sample_rules.h"
#include "math/constants.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/math/statistics.h"

namespace telemetry {

namespace {

// Compares representations, not values: identical NaNs match and 0.0 differs from -0.0, the
// opposite of == in both cases.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

}  // namespace

std::size_t rounded_count(double x) {
  const double r = std::round(x);
  if (!(r > 0.0)) return 0;
  // Casting a double that does not fit is undefined. The largest 64-bit count itself rounds up to
  // 2^64 as a double, hence >= and not >.
  if (r >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(r);
}

std::int64_t rounded_signed(double x) {
  const double r = std::round(x);
  if (std::isnan(r)) return 0;
  // 2^63 is the first value that no longer fits, hence >=; -2^63 still fits, hence the strict <
  // below.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A lag of 45 ms at 20 ms is 2.25 samples and gives 2; 50 ms is 2.5 and gives 3. A negative lag or
// an unusable interval means no shift.
std::size_t lag_samples(double lag_ms, double interval_ms) {
  if (!(std::isfinite(interval_ms) && interval_ms > 0.0)) return 0;
  return rounded_count(lag_ms / interval_ms);
}

// Half the window in samples: 150 ms at 20 ms is 75 / 20 = 3.75, so 4. Counting intervals below 1
// ms as 1 ms bounds the width, and an infinite interval gives 0, raised to 1 so that rates still
// span two different samples.
std::size_t half_window_samples(double window_ms, double interval_ms) {
  return std::max<std::size_t>(1, rounded_count(window_ms * 0.5 / std::max(interval_ms, 1.0)));
}

namespace {

// Takes the means in a first pass and sums products of deviations in a second. Two points with any
// spread lie on a line and would correlate perfectly, so at least three are required.
template <class Pairs>
std::optional<double> correlation_of(const Pairs& pairs) {
  if (pairs.size() < 3) return std::nullopt;
  double mx = 0.0, my = 0.0;
  for (const auto& [x, y] : pairs) {
    mx += x;
    my += y;
  }
  mx /= static_cast<double>(pairs.size());
  my /= static_cast<double>(pairs.size());
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (const auto& [x, y] : pairs) {
    sxy += (x - mx) * (y - my);
    sxx += (x - mx) * (x - mx);
    syy += (y - my) * (y - my);
  }
  // A column without spread would cause a division by zero; the negated form also turns away NaN
  // sums.
  if (!(sxx > 0.0 && syy > 0.0)) return std::nullopt;
  return sxy / std::sqrt(sxx * syy);
}

// fmod keeps the sign of x, so -0.25 stays -0.25 and is lifted to 0.75.
double unit_turn(double x) {
  const double r = std::fmod(x, 1.0);
  return r < 0.0 ? r + 1.0 : r;
}

}  // namespace

std::optional<double> pearson_correlation(std::span<const std::pair<double, double>> pairs) {
  return correlation_of(pairs);
}

std::optional<double> pearson_correlation(std::span<const std::array<double, 2>> pairs) {
  return correlation_of(pairs);
}

// Measures the window's length and x's offset forward from start, both modulo one turn, so a
// window may cross the line. From 0.95 to 0.05 the length is 0.1; x = 0.02 has offset 0.07 and is
// inside, x = 0.5 has 0.55 and is not.
bool fraction_in_window(double x, double start, double end) {
  return unit_turn(end - start) >= unit_turn(x - start);
}

// A running median followed by a running mean, each over h samples either side. The median goes
// first so that a lone spike is dropped before the mean could spread it. Non-finite samples stay
// NaN and are left out of their neighbours' windows, which also shrink at both ends of the series.
std::vector<double> median_mean_smooth(std::span<const double> values, std::size_t h) {
  const std::size_t n = values.size();
  std::vector<double> first(n, kNaN);
  std::vector<double> window;
  window.reserve(2 * std::min(h, n) + 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) continue;
    // Tested before subtracting because i - h would wrap round in unsigned arithmetic.
    const std::size_t lo = i > h ? i - h : 0;
    const std::size_t hi = std::min(n - 1, i + h);
    window.clear();
    for (std::size_t k = lo; k <= hi; ++k) {
      if (std::isfinite(values[k])) window.push_back(values[k]);
    }
    // Never empty (values[i] is finite) and every value finite.
    first[i] = median_by_selection(window);
  }
  std::vector<double> out(n, kNaN);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(first[i])) continue;
    const std::size_t lo = i > h ? i - h : 0;
    const std::size_t hi = std::min(n - 1, i + h);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = lo; k <= hi; ++k) {
      if (std::isfinite(first[k])) {
        sum += first[k];
        ++count;
      }
    }
    out[i] = sum / static_cast<double>(count);
  }
  return out;
}

// Change per second between the samples h before and h after. With h = 1, values 0 and 2 at 0 and
// 200 ms give 2 / 0.2 = 10. The result is empty within h samples of either end, beside a
// non-finite end value, and where time does not move forward.
std::vector<std::optional<double>> central_rate(std::span<const double> values,
                                                std::span<const double> times_ms, std::size_t h) {
  const std::size_t n = values.size();
  std::vector<std::optional<double>> out(n);
  for (std::size_t i = h; i + h < n; ++i) {
    const double a = values[i - h];
    const double b = values[i + h];
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    if (i + h >= times_ms.size()) continue;
    const double dt = (times_ms[i + h] - times_ms[i - h]) / 1000.0;
    if (dt > 0.0) out[i] = (b - a) / dt;
  }
  return out;
}

// The result keeps a pointer to lap, so lap has to outlive any use of it.
BalanceLapSignals build_balance_lap_signals(const LapTelemetryData& lap) {
  BalanceLapSignals s;
  s.lap = &lap;
  const std::size_t n = std::min(lap.t.size(), lap.d.size());
  s.sample_count = n;
  s.times_ms.resize(n);
  for (std::size_t i = 0; i < n; ++i) s.times_ms[i] = static_cast<double>(lap.t[i]);

  std::vector<double> steps;
  // Repeated and backward times are left out so that they cannot drag the median towards zero.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double d = s.times_ms[i + 1] - s.times_ms[i];
    if (d > 0.0) steps.push_back(d);
  }
  auto interval = median(steps);
  // Without a forward step the infinite interval makes both half widths 1 and every lag zero
  // samples.
  s.sample_interval_ms = interval ? *interval : std::numeric_limits<double>::infinity();
  s.smoothing_half_width = half_window_samples(150.0, s.sample_interval_ms);
  s.rate_half_width = half_window_samples(300.0, s.sample_interval_ms);

  std::vector<double> lat_raw(n), lon_raw(n);
  s.speed_mps.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    s.speed_mps[i] = balance_speed_mps(lap.speed, i);
    lat_raw[i] = balance_finite_sample(lap.lat_g, i);
    lon_raw[i] = balance_finite_sample(lap.lon_g, i);
  }

  const SteeringCentre centre = estimate_steering_centre_and_sign(lap);
  s.steering_centre = centre.centre;
  s.steering_sign = centre.sign;

  // Frozen spans: runs of bit-identical raw steering, inside them sub-runs of
  // cornering at |lateral G| >= 0.25 that last at least 200 ms.
  std::vector<double> raw_steer(n);
  for (std::size_t i = 0; i < n; ++i) raw_steer[i] = balance_raw_sample(lap.steering, i);
  // The outer loop takes runs of equal steering and the inner one cuts the cornering parts out of
  // them. Both jump past what they have handled, so spans come out in order and never overlap.
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j + 1 < n && same_bits(raw_steer[j + 1], raw_steer[i])) ++j;
    // A run of identical NaNs is a gap in the channel, not a held wheel angle.
    if (std::isfinite(raw_steer[i])) {
      for (std::size_t k = i; k <= j;) {
        if (!(std::isfinite(lat_raw[k]) && std::abs(lat_raw[k]) >= 0.25)) {
          ++k;
          continue;
        }
        std::size_t e = k;
        while (e + 1 <= j && std::isfinite(lat_raw[e + 1]) && std::abs(lat_raw[e + 1]) >= 0.25) ++e;
        if (e > k && s.times_ms[e] - s.times_ms[k] >= 200.0)
          s.frozen_steering_spans.emplace_back(k, e);
        k = e + 1;
      }
    }
    i = j + 1;
  }

  s.steering_invalid.assign(n, false);
  // The raw value is tested for zero, not the centred one, because centring can move a zero
  // reading elsewhere.
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= lap.steering.size() || !std::isfinite(lap.steering[i])) {
      s.steering_invalid[i] = true;
    } else if (lap.steering[i] == 0.0 && std::isfinite(lat_raw[i]) &&
               std::abs(lat_raw[i]) >= 0.25) {
      s.steering_invalid[i] = true;
    }
  }
  // A span is held if no newer native sample arrived during it. For a span from 200 to 500 ms,
  // stamps 0 and 100 leave 100 the latest at both ends, so it is marked; a further stamp at 300
  // keeps it. Without native stamps nothing is marked here, and recheck_frozen_steering can still
  // do so later.
  if (const auto& native = lap.channel_source_t.steering) {
    for (auto [a, b] : s.frozen_steering_spans) {
      // Counts the stamps at or before t; the binary search relies on them being in ascending
      // order.
      const auto count_le = [&](double t) {
        return static_cast<std::size_t>(
            std::upper_bound(native->begin(), native->end(), t,
                             [](double x, std::int64_t v) { return x < static_cast<double>(v); }) -
            native->begin());
      };
      const std::size_t A = count_le(s.times_ms[a]);
      const std::size_t B = count_le(s.times_ms[b]);
      const bool held = native->empty() || (A == 0 && B == 0) ||
                        (A > 0 && B > 0 && (*native)[A - 1] == (*native)[B - 1]);
      if (held) {
        for (std::size_t i = a; i <= b; ++i) s.steering_invalid[i] = true;
      }
    }
  }

  s.steering_centred.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    s.steering_centred[i] = balance_centred_steering(lap.steering, centre, i);

  // Active steering: a clear movement above 5 degrees, or at least 20
  // cornering samples that correlate with lateral G.
  bool active = false;
  for (std::size_t i = 0; i < n && !active; ++i) {
    const double u = s.steering_invalid[i] ? kNaN : s.steering_centred[i];
    if (std::isfinite(u) && std::abs(u) > 5.0) active = true;
  }
  if (!active) {
    std::vector<std::pair<double, double>> pairs;
    for (std::size_t i = 0; i < n; ++i) {
      const double u = s.steering_invalid[i] ? kNaN : s.steering_centred[i];
      if (std::isfinite(u) && s.speed_mps[i] >= kMinCorneringSpeedMps &&
          std::isfinite(lat_raw[i]) && std::abs(lat_raw[i]) >= 0.25)
        pairs.emplace_back(u, lat_raw[i]);
    }
    if (pairs.size() >= 20) {
      const auto r = pearson_correlation(pairs);
      // The signed value is tested, so steering that runs opposite to lateral G does not count.
      if (r && *r >= 0.5) active = true;
    }
  }
  s.steering_active = active;

  s.lat_g_smooth = median_mean_smooth(lat_raw, s.smoothing_half_width);
  s.lon_g_smooth = median_mean_smooth(lon_raw, s.smoothing_half_width);
  s.lat_g_rate = central_rate(s.lat_g_smooth, s.times_ms, s.rate_half_width);

  s.near_lat_g_reversal =
      near_sign_change(s.times_ms, sign_change_times(s.lat_g_smooth, s.times_ms));

  // The smallest gap between distinct readings serves as the channel's resolution: 1, 2, 3, 4 and
  // 12.5 give 1. With fewer than two distinct readings it stays empty.
  std::vector<double> values;
  for (std::size_t i = 0; i < std::min(n, lap.steering.size()); ++i) {
    if (std::isfinite(lap.steering[i])) values.push_back(lap.steering[i]);
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double step = values[i] - values[i - 1];
    if (step > 0.0 && (!s.steering_quantum_deg || step < *s.steering_quantum_deg))
      s.steering_quantum_deg = step;
  }

  // An unset role still counts as usable; an explicit false or an empty channel does not.
  s.lon_g_usable = lap.channel_roles.lon_g != std::optional<bool>(false) && !lap.lon_g.empty();
  rebuild_steering_series(s);
  return s;
}

// Invalid samples enter the filter as NaN, so they neither get a value nor influence their
// neighbours. Ends by applying the stored lag again, since the lagged copies would otherwise be
// out of date.
void rebuild_steering_series(BalanceLapSignals& s) {
  const std::size_t n = s.sample_count;
  std::vector<double> u(n);
  for (std::size_t i = 0; i < n; ++i) u[i] = s.steering_invalid[i] ? kNaN : s.steering_centred[i];
  const std::vector<double> v = median_mean_smooth(u, s.smoothing_half_width);
  s.steering.assign(n, std::nullopt);
  std::vector<double> w(n, kNaN);
  for (std::size_t i = 0; i < n; ++i) {
    if (!s.steering_invalid[i] && std::isfinite(v[i])) {
      s.steering[i] = v[i];
      w[i] = v[i];
    }
  }
  s.steering_rate = central_rate(w, s.times_ms, s.rate_half_width);
  apply_steering_lag(s, s.steering_lag_ms);
}

// Shifts the unlagged series, so repeated calls replace the lag and do not add up. At 100 ms a lag
// of 150 ms is 2 samples: sample 5 takes the steering of sample 3, and samples 0 and 1 stay empty.
void apply_steering_lag(BalanceLapSignals& s, double lag_ms) {
  s.steering_lag_ms = lag_ms;
  const std::size_t k = lag_samples(lag_ms, s.sample_interval_ms);
  const std::size_t n = s.sample_count;
  s.steering_lagged.assign(n, std::nullopt);
  s.steering_rate_lagged.assign(n, std::nullopt);
  for (std::size_t i = k; i < n; ++i) {
    s.steering_lagged[i] = s.steering[i - k];
    s.steering_rate_lagged[i] = s.steering_rate[i - k];
  }
}

// Works on the magnitude of lateral G; the callers here put the sign back. Linear example: a =
// 2000, b = 4, 0.5 g and 20 m/s give 2 + 24.5 = 26.5 degrees. The speed is a divisor, so callers
// must screen out zero. Any other model name uses the bins, and a cell without a bin gives no
// value.
std::optional<double> expected_steering_deg(const BalanceBaseline& baseline, double g, double v) {
  if (baseline.model == "linear") {
    if (!baseline.a_deg_m || !baseline.b_deg_per_g) return std::nullopt;
    return g * *baseline.b_deg_per_g + *baseline.a_deg_m * g * kStandardGravity / (v * v);
  }
  const auto index = [](double x) {
    const double f = std::floor(x);
    if (std::isnan(f)) return std::int64_t{0};
    if (f >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (f < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
  };
  const std::int64_t kg = index(g / 0.1);
  const std::int64_t kv = index(v * 0.25);
  // Cells are 0.1 g by 4 m/s. Half a cell is added to each bin's lower edge so that rounding
  // cannot push it into the next cell: 0.9 g becomes 9.5, cell 9, and 28 m/s becomes 7.5, cell 7,
  // which matches 31 m/s but not 32.5.
  for (const BalanceBin& bin : baseline.bins) {
    if (index((bin.lat_g_from + 0.05) / 0.1) == kg &&
        index((bin.speed_from_mps + 2.0) * 0.25) == kv)
      return bin.median_steering;
  }
  return std::nullopt;
}

// Judges the frozen spans that are still valid: if the baseline expects steering to vary across a
// span by more than the threshold, a constant reading is not believed and the span is marked.
void recheck_frozen_steering(BalanceLapSignals& s, const BalanceBaseline& baseline) {
  const double a = baseline.units_verified ? 5.0 : 0.125 * baseline.steering_scale;
  const double b = s.steering_quantum_deg ? 2.0 * *s.steering_quantum_deg : 0.0;
  const double threshold = std::isnan(b) ? a : std::max(a, b);
  const std::size_t k = lag_samples(s.steering_lag_ms, s.sample_interval_ms);
  const std::size_t n = s.sample_count;
  bool marked = false;
  for (auto [first, last] : s.frozen_steering_spans) {
    bool all_invalid = true;
    for (std::size_t i = first; i <= last; ++i) all_invalid = all_invalid && s.steering_invalid[i];
    if (all_invalid) continue;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    std::size_t count = 0;
    for (std::size_t i = first; i <= last; ++i) {
      // Steering at i pairs with the motion k samples later, mirroring apply_steering_lag, clamped
      // to the last sample. Comparing k with n - i avoids overflow in i + k when the lag is
      // saturated.
      const std::size_t j = k >= n - i ? n - 1 : i + k;
      const double v = s.speed_mps[j];
      const double g = s.lat_g_smooth[j];
      if (!(std::isfinite(v) && v > 0.0) || !std::isfinite(g)) continue;
      const auto e = expected_steering_deg(baseline, std::abs(g), v);
      if (!e) continue;
      // With the sign restored, a span running from a left into a right turn shows its full range
      // of expected steering.
      const double x = sign_bit_sign(g) * *e;
      lo = std::min(lo, x);
      hi = std::max(hi, x);
      ++count;
    }
    if (count >= 2 && hi - lo > threshold) {
      for (std::size_t i = first; i <= last; ++i) s.steering_invalid[i] = true;
      marked = true;
    }
  }
  // One rebuild after all spans is enough; without it the smoothed and lagged series would still
  // contain the samples just marked.
  if (marked) rebuild_steering_series(s);
}

// A positive residual means more steering into the turn than expected, whichever way the turn
// goes. At 1 g with 4 degrees expected, 7 measured gives +3, and -7 at -1 g gives +3 as well.
std::optional<SteeringResidual> steering_residual_at(const BalanceLapSignals& s, std::size_t i,
                                                     const BalanceBaseline& baseline,
                                                     double min_abs_lat_g) {
  const double g = s.lat_g_smooth[i];
  const double v = s.speed_mps[i];
  if (std::abs(g) < min_abs_lat_g || std::isnan(v) || v < kMinCorneringSpeedMps ||
      !std::isfinite(g))
    return std::nullopt;
  if (!s.steering_lagged[i]) return std::nullopt;
  const double m = *s.steering_lagged[i];
  const double sg = sign_bit_sign(g);
  const double floor = baseline.units_verified ? 10.0 : 0.25 * baseline.steering_scale;
  const double cs = baseline.units_verified ? 5.0 : 0.125 * baseline.steering_scale;
  SteeringResidual r;
  // Steering against the turn counts from a minimum angle on: with verified units, -5 degrees at
  // +0.8 g does and -4.9 does not.
  r.countersteer = std::abs(m) >= cs && sg * m < 0.0;
  const auto e = expected_steering_deg(baseline, std::abs(g), v);
  if (e) {
    r.residual_deg = (m - sg * *e) * sg;
    r.expected_deg = std::abs(*e);
    if (r.countersteer) {
      r.residual_pct = -100.0;
    } else {
      // The floor keeps a small expected angle from inflating the percentage: +3 degrees over 4
      // expected is divided by 10 and gives 30, not 75.
      const double divisor = std::isnan(floor) ? std::abs(*e) : std::max(std::abs(*e), floor);
      r.residual_pct = std::clamp(*r.residual_deg * 100.0 / divisor, -100.0, 100.0);
    }
    return r;
  }
  // Countersteer is recognised without an expected angle, so it is still reported here, with
  // residual_deg left empty.
  if (!r.countersteer) return std::nullopt;
  r.residual_pct = -100.0;
  return r;
}

}  // namespace telemetry
