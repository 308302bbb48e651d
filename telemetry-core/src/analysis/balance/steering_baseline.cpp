#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "analysis/balance/sample_rules.h"
#include "analysis/balance/session_balance.h"
#include "math/statistics.h"

namespace telemetry {

namespace {

constexpr double kG = 9.80665;

struct BaselineSample {
  std::optional<CornerKey> corner;
  double curvature = 0.0;
  double lat_g = 0.0;
  double speed = 0.0;
  double steering = 0.0;
  std::uint16_t lap_number = 0;
};

struct Sums {
  double x1 = 0.0, y = 0.0, x2 = 0.0;
};

std::int64_t floor_index(double x) {
  const double f = std::floor(x);
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

struct LinearFit {
  double a = 0.0;
  double b = 0.0;
  double r2 = 0.0;
};

std::optional<std::pair<double, double>> solve(const std::vector<BaselineSample>& s,
                                               const std::vector<double>& w) {
  double s11 = 0.0, s22 = 0.0, s12 = 0.0, s1y = 0.0, s2y = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    s11 += w[i] * s[i].curvature * s[i].curvature;
    s22 += w[i] * s[i].lat_g * s[i].lat_g;
    s12 += w[i] * s[i].curvature * s[i].lat_g;
    s1y += w[i] * s[i].curvature * s[i].steering;
    s2y += w[i] * s[i].lat_g * s[i].steering;
  }
  const double det = s11 * s22 - s12 * s12;
  if (!(std::abs(det) > 1e-12 * std::max(std::abs(s11 * s22), 2.2250738585072014e-308)))
    return std::nullopt;
  return std::pair{(s22 * s1y - s12 * s2y) / det, (s11 * s2y - s12 * s1y) / det};
}

std::optional<LinearFit> robust_fit(const std::vector<BaselineSample>& s) {
  std::vector<double> w(s.size(), 1.0);
  auto ab = solve(s, w);
  if (!ab) return std::nullopt;
  for (int iteration = 0; iteration < 6; ++iteration) {
    std::vector<double> r(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
      r[i] = s[i].steering - ab->first * s[i].curvature - ab->second * s[i].lat_g;
    const auto m = median(r);
    if (!m) return std::nullopt;
    std::vector<double> dev(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) dev[i] = std::abs(r[i] - *m);
    const auto mad = median(dev);
    if (!mad) return std::nullopt;
    const double c = 1.994097 * *mad;
    if (!(c > 0.0)) break;
    for (std::size_t i = 0; i < r.size(); ++i)
      w[i] = std::abs(r[i]) <= c ? 1.0 : c / std::abs(r[i]);
    ab = solve(s, w);
    if (!ab) return std::nullopt;
  }
  LinearFit fit{ab->first, ab->second, 0.0};
  double sw = 0.0, swy = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    sw += w[i];
    swy += w[i] * s[i].steering;
  }
  const double ybar = swy / sw;
  double sse = 0.0, sst = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double e = s[i].steering - fit.a * s[i].curvature - fit.b * s[i].lat_g;
    sse += w[i] * e * e;
    sst += w[i] * (s[i].steering - ybar) * (s[i].steering - ybar);
  }
  fit.r2 = sst > 0.0 ? 1.0 - sse / sst : 0.0;
  return fit;
}

}  // namespace

std::variant<BalanceBaseline, std::string> fit_steering_baseline(
    std::span<BalanceLapSignals* const> laps, double dt, double g_ref, SteeringUnitState unit_state,
    double unit_factor) {
  const std::string fail = "not_enough_cornering";
  // Lag search over 0..400 ms in steps of the session interval.
  const double step = std::max(dt, 1.0);
  const std::size_t candidates = rounded_count(std::floor(400.0 / step));
  double best_lag = 0.0;
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k <= candidates && k < 100000; ++k) {
    const double lag_ms = static_cast<double>(k) * dt;
    std::vector<std::pair<double, double>> pairs;
    for (const BalanceLapSignals* s : laps) {
      const std::size_t shift = lag_samples(lag_ms, s->sample_interval_ms);
      if (shift >= s->sample_count) continue;
      for (std::size_t i = 0; i + shift < s->sample_count; ++i) {
        const double g = s->lat_g_smooth[i + shift];
        if (s->steering[i] && std::isfinite(g) && std::abs(g) >= 0.2 &&
            s->speed_mps[i + shift] >= 12.0)
          pairs.emplace_back(*s->steering[i], g);
      }
    }
    const auto r = pearson_correlation(pairs);
    if (r && *r > best_score + 1e-12) {
      best_score = *r;
      best_lag = lag_ms;
    }
  }
  for (BalanceLapSignals* s : laps) apply_steering_lag(*s, best_lag);

  const double gate = std::max(0.35 * g_ref, 0.25);
  const auto scale = median(cornering_abs_steering(laps, gate));
  if (!scale || !(*scale > 0.0)) return fail;

  std::vector<BaselineSample> samples;
  for (const BalanceLapSignals* s : laps) {
    for (std::size_t i = 0; i < s->sample_count; ++i) {
      if (!s->steering_lagged[i]) continue;
      const double g = s->lat_g_smooth[i];
      if (!std::isfinite(g) || std::abs(g) < gate) continue;
      const double v = s->speed_mps[i];
      if (!(v >= 12.0)) continue;
      if (!s->lat_g_rate[i] || std::abs(*s->lat_g_rate[i]) > 0.8) continue;
      if (!s->steering_rate_lagged[i] || std::abs(*s->steering_rate_lagged[i]) > *scale) continue;
      if (s->lon_g_usable &&
          !(std::isfinite(s->lon_g_smooth[i]) && std::abs(s->lon_g_smooth[i]) <= 0.2))
        continue;
      const double steer = *s->steering_lagged[i];
      if (!(g * steer > 0.0)) continue;
      if (s->near_lat_g_reversal[i]) continue;
      BaselineSample b;
      const double d = s->lap->d[i];
      for (std::size_t r = 0; r < s->corners.size() && r < s->corner_keys.size(); ++r) {
        const auto& row = s->corners[r];
        const bool inside = row.entry_distance <= row.exit_distance
                                ? (row.entry_distance <= d && d <= row.exit_distance)
                                : (d >= row.entry_distance || d <= row.exit_distance);
        if (inside) {
          b.corner = s->corner_keys[r];
          break;
        }
      }
      b.curvature = kG * std::abs(g) / (v * v);
      b.lat_g = std::abs(g);
      b.speed = v;
      b.steering = steer * sign_bit_sign(g);
      b.lap_number = s->lap->lap_number;
      samples.push_back(b);
    }
  }
  const auto lap_set = lap_number_set(std::span<const BaselineSample>(samples));
  const auto corner_set =
      corner_key_set(std::span<const BaselineSample>(samples), &BaselineSample::corner);
  if (samples.size() < 150 || lap_set.size() < 2 || corner_set.size() < 4) return fail;

  double lo = std::numeric_limits<double>::infinity(),
         hi = -std::numeric_limits<double>::infinity();
  for (const BalanceLapSignals* s : laps) {
    if (std::isfinite(s->steering_centre)) {
      lo = std::min(lo, s->steering_centre);
      hi = std::max(hi, s->steering_centre);
    }
  }
  const double drift = hi >= lo ? hi - lo : 0.0;

  std::vector<std::pair<double, double>> predictors;
  for (const BaselineSample& b : samples) predictors.emplace_back(b.curvature, b.lat_g);
  const auto collinear = pearson_correlation(predictors);
  const bool usable = collinear && std::abs(*collinear) <= 0.97;

  const auto fit = robust_fit(samples);
  BalanceBaseline out;
  out.model = "binned";
  if (fit) out.r2 = fit->r2;
  if (unit_state == SteeringUnitState::NoDeclaredUnit) {
    out.units_unverified_reason = "no_declared_unit";
  } else if (unit_state == SteeringUnitState::DeclaredNonAngle) {
    out.units_unverified_reason = "declared_non_angle";
  } else {
    const bool in_range = fit && 600.0 <= fit->a && fit->a <= 5000.0;
    const bool good = fit && usable && fit->r2 >= 0.6;
    if (good && !in_range) {
      out.units_unverified_reason = "fit_out_of_range";
    } else {
      out.units_verified = true;
      if (fit && usable) {
        out.a_deg_m = fit->a;
        out.b_deg_per_g = fit->b;
      }
    }
    if (fit && in_range && good && -20.0 <= fit->b && fit->b <= 120.0) out.model = "linear";
  }

  std::vector<double> speeds;
  for (const BaselineSample& b : samples) speeds.push_back(b.speed);
  const auto q02 = quantile(speeds, 0.02);
  const auto q98 = quantile(speeds, 0.98);
  if (q02 && q98) out.speed_range_mps = std::array<double, 2>{*q02, *q98};

  if (out.model == "binned") {
    struct Bin {
      std::vector<double> values;
      std::set<CornerKey> corners;
    };
    std::map<std::pair<std::int64_t, std::int64_t>, Bin> bins;
    for (const BaselineSample& b : samples) {
      Bin& bin = bins[{floor_index(b.lat_g / 0.1), floor_index(0.25 * b.speed)}];
      bin.values.push_back(std::abs(b.steering));
      if (b.corner) bin.corners.insert(*b.corner);
    }
    for (const auto& [key, bin] : bins) {
      if (bin.values.size() < 15 || bin.corners.size() < 2) continue;
      const auto m = median(bin.values);
      if (!m) continue;
      out.bins.push_back(BalanceBin{
          static_cast<double>(key.first) * 0.1, static_cast<double>(key.second) * 4.0, *m,
          static_cast<std::uint32_t>(std::min<std::size_t>(bin.values.size(), UINT32_MAX))});
    }
    if (out.bins.empty()) return fail;
  }

  out.samples = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size(), UINT32_MAX));
  out.laps = static_cast<std::uint32_t>(lap_set.size());
  out.corners = static_cast<std::uint32_t>(corner_set.size());
  out.g_ref = g_ref;
  out.steering_scale = *scale;
  out.steer_lag_ms = best_lag;
  if (drift > 5.0 && out.units_verified) out.offset_drift_deg = drift;
  if (unit_state == SteeringUnitState::VerifiedAngle && unit_factor != 1.0)
    out.steering_unit_factor = unit_factor;
  out.effective_window_ms = 2.0 * static_cast<double>(half_window_samples(300.0, dt)) * dt;
  return out;
}

}  // namespace telemetry
