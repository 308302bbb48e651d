#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "analysis/balance/balance_signals_internal.h"
#include "analysis/balance/sample_rules.h"
#include "math/constants.h"
#include "telemetry/analysis/balance/session_balance.h"
#include "telemetry/math/statistics.h"

namespace telemetry {

namespace {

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

// Huber weights start below this many robust standard deviations of the
// residuals (1.345 × 1.4826) ...
constexpr double kHuberTuning = 1.994097;
// ... and are refitted this many times.
constexpr int kRobustRefits = 6;

// The steering as a · curvature + b · lateral G, without intercept, robust to
// outlying samples; none when a system turns out singular.
std::optional<LinearFit> robust_fit(const std::vector<BaselineSample>& s) {
  std::vector<double> w(s.size(), 1.0);
  auto ab = solve(s, w);
  if (!ab) return std::nullopt;
  for (int iteration = 0; iteration < kRobustRefits; ++iteration) {
    std::vector<double> r(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
      r[i] = s[i].steering - ab->first * s[i].curvature - ab->second * s[i].lat_g;
    const auto m = median(r);
    if (!m) return std::nullopt;
    std::vector<double> dev(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) dev[i] = std::abs(r[i] - *m);
    const auto mad = median(dev);
    if (!mad) return std::nullopt;
    const double c = kHuberTuning * *mad;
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

// ---- The baseline, stage by stage -------------------------------------------------------

// Steering lags up to this are searched, in steps of the session interval (ms) ...
constexpr double kMaxSteeringLagMs = 400.0;
// ... never more candidates than this, whatever the interval.
constexpr std::size_t kMaxLagCandidates = 100000;
// Steering and lateral G are matched only at this much lateral G (g) ...
constexpr double kMinLagSearchLatG = 0.2;
// ... and a longer lag must correlate better by more than this to be chosen.
constexpr double kLagScoreMargin = 1e-12;
// The cornering gate: this share of the session's lateral-G reference, and
// at least the floor (g).
constexpr double kCorneringGateShare = 0.35;
constexpr double kMinCorneringGateG = 0.25;
// Steady cornering: lateral G changing by at most this (g/s), and no more
// longitudinal G than this (g).
constexpr double kMaxSteadyLatGRate = 0.8;
constexpr double kMaxSteadyLonG = 0.2;
// The fit needs at least this many samples over these many laps and corners.
constexpr std::size_t kMinBaselineSamples = 150;
constexpr std::size_t kMinBaselineLaps = 2;
constexpr std::size_t kMinBaselineCorners = 4;
// Curvature and lateral G correlating beyond this cannot be told apart.
constexpr double kMaxPredictorCorrelation = 0.97;
// A plausible fit: geometric steering in this range (deg·m), an understeer
// gradient in this range (deg/g) and at least this r².
constexpr double kMinGeometricSteeringDegM = 600.0;
constexpr double kMaxGeometricSteeringDegM = 5000.0;
constexpr double kMinUndersteerGradientDegPerG = -20.0;
constexpr double kMaxUndersteerGradientDegPerG = 120.0;
constexpr double kMinFitR2 = 0.6;
// The speed range the baseline speaks for: these quantiles of its samples.
constexpr double kLowSpeedQuantile = 0.02;
constexpr double kHighSpeedQuantile = 0.98;
// Bins of the binned model: lateral-G bands of this width (g), speed bands of
// this width (m/s), each with this many samples from this many corners.
constexpr double kBinLatGWidth = 0.1;
constexpr double kBinSpeedsPerMps = 0.25;
constexpr double kBinSpeedWidthMps = 4.0;
constexpr std::size_t kMinBinSamples = 15;
constexpr std::size_t kMinBinCorners = 2;
// Steering offsets spreading more than this across the laps are reported (deg).
constexpr double kReportedOffsetDriftDeg = 5.0;
// The window of the steering-rate estimate (ms).
constexpr double kSteeringRateWindowMs = 300.0;

// The steering lag that best lines the steering up with the lateral G: the
// earliest of the best correlating lags, 0 when none correlates.
double best_steering_lag(std::span<BalanceLapSignals* const> laps, double dt) {
  const double step = std::max(dt, 1.0);
  const std::size_t candidates = rounded_count(std::floor(kMaxSteeringLagMs / step));
  double best_lag = 0.0;
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k <= candidates && k < kMaxLagCandidates; ++k) {
    const double lag_ms = static_cast<double>(k) * dt;
    std::vector<std::pair<double, double>> pairs;
    for (const BalanceLapSignals* s : laps) {
      const std::size_t shift = lag_samples(lag_ms, s->sample_interval_ms);
      if (shift >= s->sample_count) continue;
      for (std::size_t i = 0; i + shift < s->sample_count; ++i) {
        const double g = s->lat_g_smooth[i + shift];
        if (s->steering[i] && std::isfinite(g) && std::abs(g) >= kMinLagSearchLatG &&
            s->speed_mps[i + shift] >= kMinCorneringSpeedMps)
          pairs.emplace_back(*s->steering[i], g);
      }
    }
    const auto r = pearson_correlation(pairs);
    if (r && *r > best_score + kLagScoreMargin) {
      best_score = *r;
      best_lag = lag_ms;
    }
  }
  return best_lag;
}

// The corner key of the first corner whose distance range holds d.
std::optional<CornerKey> corner_key_at(const BalanceLapSignals& s, double d) {
  for (std::size_t r = 0; r < s.corners.size() && r < s.corner_keys.size(); ++r) {
    if (in_corner_range(s.corners[r], d)) return s.corner_keys[r];
  }
  return std::nullopt;
}

// Sample i as a baseline sample when the car is cornering steadily there:
// enough lateral G at speed, lateral G and steering settled, no braking or
// driving force to speak of, steering into the turn and away from a change
// of direction.
std::optional<BaselineSample> steady_cornering_sample(const BalanceLapSignals& s, std::size_t i,
                                                      double gate, double scale) {
  if (!s.steering_lagged[i]) return std::nullopt;
  const double g = s.lat_g_smooth[i];
  if (!std::isfinite(g) || std::abs(g) < gate) return std::nullopt;
  const double v = s.speed_mps[i];
  if (!(v >= kMinCorneringSpeedMps)) return std::nullopt;
  if (!s.lat_g_rate[i] || std::abs(*s.lat_g_rate[i]) > kMaxSteadyLatGRate) return std::nullopt;
  if (!s.steering_rate_lagged[i] || std::abs(*s.steering_rate_lagged[i]) > scale)
    return std::nullopt;
  if (s.lon_g_usable &&
      !(std::isfinite(s.lon_g_smooth[i]) && std::abs(s.lon_g_smooth[i]) <= kMaxSteadyLonG))
    return std::nullopt;
  const double steer = *s.steering_lagged[i];
  if (!(g * steer > 0.0)) return std::nullopt;
  if (s.near_lat_g_reversal[i]) return std::nullopt;
  BaselineSample b;
  b.corner = corner_key_at(s, s.lap->d[i]);
  b.curvature = kStandardGravity * std::abs(g) / (v * v);
  b.lat_g = std::abs(g);
  b.speed = v;
  b.steering = steer * sign_bit_sign(g);
  b.lap_number = s.lap->lap_number;
  return b;
}

std::vector<BaselineSample> steady_cornering_samples(std::span<BalanceLapSignals* const> laps,
                                                     double gate, double scale) {
  std::vector<BaselineSample> samples;
  for (const BalanceLapSignals* s : laps) {
    for (std::size_t i = 0; i < s->sample_count; ++i) {
      if (auto b = steady_cornering_sample(*s, i, gate, scale)) samples.push_back(*b);
    }
  }
  return samples;
}

// The spread of the laps' steering centres (deg), 0 without a finite one.
double steering_offset_drift(std::span<BalanceLapSignals* const> laps) {
  double lo = std::numeric_limits<double>::infinity(),
         hi = -std::numeric_limits<double>::infinity();
  for (const BalanceLapSignals* s : laps) {
    if (std::isfinite(s->steering_centre)) {
      lo = std::min(lo, s->steering_centre);
      hi = std::max(hi, s->steering_centre);
    }
  }
  return hi >= lo ? hi - lo : 0.0;
}

// Curvature and lateral G vary apart enough for the fit to tell them apart.
bool predictors_usable(const std::vector<BaselineSample>& samples) {
  std::vector<std::pair<double, double>> predictors;
  for (const BaselineSample& b : samples) predictors.emplace_back(b.curvature, b.lat_g);
  const auto collinear = pearson_correlation(predictors);
  return collinear && std::abs(*collinear) <= kMaxPredictorCorrelation;
}

// The model the steering unit and the fit allow: linear only for a verified
// angle unit and a good fit in the plausible range; the unit's verdict and
// the fit's coefficients where they may be trusted.
void choose_model(BalanceBaseline& out, const std::optional<LinearFit>& fit, bool usable,
                  SteeringUnitState unit_state) {
  out.model = "binned";
  if (fit) out.r2 = fit->r2;
  if (unit_state == SteeringUnitState::NoDeclaredUnit) {
    out.units_unverified_reason = "no_declared_unit";
    return;
  }
  if (unit_state == SteeringUnitState::DeclaredNonAngle) {
    out.units_unverified_reason = "declared_non_angle";
    return;
  }
  const bool in_range =
      fit && kMinGeometricSteeringDegM <= fit->a && fit->a <= kMaxGeometricSteeringDegM;
  const bool good = fit && usable && fit->r2 >= kMinFitR2;
  if (good && !in_range) {
    out.units_unverified_reason = "fit_out_of_range";
  } else {
    out.units_verified = true;
    if (fit && usable) {
      out.a_deg_m = fit->a;
      out.b_deg_per_g = fit->b;
    }
  }
  if (fit && in_range && good && kMinUndersteerGradientDegPerG <= fit->b &&
      fit->b <= kMaxUndersteerGradientDegPerG)
    out.model = "linear";
}

// The low and high quantiles of the samples' speeds, when both exist.
std::optional<std::array<double, 2>> baseline_speed_range(
    const std::vector<BaselineSample>& samples) {
  std::vector<double> speeds;
  for (const BaselineSample& b : samples) speeds.push_back(b.speed);
  const auto low = quantile(speeds, kLowSpeedQuantile);
  const auto high = quantile(speeds, kHighSpeedQuantile);
  if (!low || !high) return std::nullopt;
  return std::array<double, 2>{*low, *high};
}

// The binned model: the median steering of every lateral-G and speed band
// that holds enough samples from more than one corner, bands in ascending
// order.
std::vector<BalanceBin> steering_bins(const std::vector<BaselineSample>& samples) {
  struct Bin {
    std::vector<double> values;
    std::set<CornerKey> corners;
  };
  std::map<std::pair<std::int64_t, std::int64_t>, Bin> bins;
  for (const BaselineSample& b : samples) {
    Bin& bin =
        bins[{floor_index(b.lat_g / kBinLatGWidth), floor_index(kBinSpeedsPerMps * b.speed)}];
    bin.values.push_back(std::abs(b.steering));
    if (b.corner) bin.corners.insert(*b.corner);
  }
  std::vector<BalanceBin> out;
  for (const auto& [key, bin] : bins) {
    if (bin.values.size() < kMinBinSamples || bin.corners.size() < kMinBinCorners) continue;
    const auto m = median(bin.values);
    if (!m) continue;
    out.push_back(BalanceBin{
        static_cast<double>(key.first) * kBinLatGWidth,
        static_cast<double>(key.second) * kBinSpeedWidthMps, *m,
        static_cast<std::uint32_t>(std::min<std::size_t>(bin.values.size(), UINT32_MAX))});
  }
  return out;
}

}  // namespace

std::variant<BalanceBaseline, std::string> fit_steering_baseline(
    std::span<BalanceLapSignals* const> laps, double dt, double g_ref, SteeringUnitState unit_state,
    double unit_factor) {
  const std::string fail = "not_enough_cornering";
  const double best_lag = best_steering_lag(laps, dt);
  for (BalanceLapSignals* s : laps) apply_steering_lag(*s, best_lag);

  const double gate = std::max(kCorneringGateShare * g_ref, kMinCorneringGateG);
  const auto scale = median(cornering_abs_steering(laps, gate));
  if (!scale || !(*scale > 0.0)) return fail;

  const std::vector<BaselineSample> samples = steady_cornering_samples(laps, gate, *scale);
  const auto lap_set = lap_number_set(std::span<const BaselineSample>(samples));
  const auto corner_set =
      corner_key_set(std::span<const BaselineSample>(samples), &BaselineSample::corner);
  if (samples.size() < kMinBaselineSamples || lap_set.size() < kMinBaselineLaps ||
      corner_set.size() < kMinBaselineCorners)
    return fail;

  const double drift = steering_offset_drift(laps);
  const bool usable = predictors_usable(samples);
  BalanceBaseline out;
  choose_model(out, robust_fit(samples), usable, unit_state);
  out.speed_range_mps = baseline_speed_range(samples);
  if (out.model == "binned") {
    out.bins = steering_bins(samples);
    if (out.bins.empty()) return fail;
  }

  out.samples = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size(), UINT32_MAX));
  out.laps = static_cast<std::uint32_t>(lap_set.size());
  out.corners = static_cast<std::uint32_t>(corner_set.size());
  out.g_ref = g_ref;
  out.steering_scale = *scale;
  out.steer_lag_ms = best_lag;
  if (drift > kReportedOffsetDriftDeg && out.units_verified) out.offset_drift_deg = drift;
  if (unit_state == SteeringUnitState::VerifiedAngle && unit_factor != 1.0)
    out.steering_unit_factor = unit_factor;
  out.effective_window_ms =
      2.0 * static_cast<double>(half_window_samples(kSteeringRateWindowMs, dt)) * dt;
  return out;
}

}  // namespace telemetry
