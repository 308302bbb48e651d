// The per-lap working record of the handling balance: speed in m/s, smoothed
// lateral and longitudinal G, the centred and signed steering angle cleaned
// of stuck or missing samples, its rate and its lag-shifted copies, and the
// timing constants every later stage uses. Also the steering baseline's
// expected angle and the per-sample steering residual against it.
//
// Nothing here fails: missing data shows as NaN samples, absent values or
// empty lists. A record refers to its lap, which must outlive it.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/analysis/balance/balance_result.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

enum class LatGProvenance : std::uint8_t { Imu, GpsDerived, Absent };

// One lap's smoothed yaw rate, GPS course rate at the same instants, the
// screening masks and the glitch counters.
struct YawTrack {
  std::vector<double> yaw_rate_dps;
  std::vector<double> course_rate_dps;
  std::vector<bool> keep;
  std::vector<bool> yaw_usable;
  std::vector<bool> course_usable;
  std::vector<bool> pair_usable;
  std::uint32_t course_jump = 0;
  std::uint32_t path_residual = 0;
  std::uint32_t lat_g_mismatch = 0;
  std::uint32_t lat_g_unchecked = 0;
  LatGProvenance lat_g_provenance = LatGProvenance::Absent;
};

// The identity of a corner across the laps of a session: its turn reference
// (× 1000, rounded) when it has one, else the number of the cluster of
// layoutless corners it belongs to. Turn references order before clusters.
struct CornerKey {
  enum class Kind : std::uint8_t { TurnRef = 0, Cluster = 1 };
  Kind kind = Kind::TurnRef;
  std::int64_t value = 0;
  friend auto operator<=>(const CornerKey&, const CornerKey&) = default;
};

struct BalanceLapSignals {
  std::optional<double> steering_quantum_deg;
  std::vector<double> speed_mps;
  std::vector<double> lat_g_smooth;
  std::vector<double> lon_g_smooth;
  std::vector<std::optional<double>> lat_g_rate;
  std::vector<std::optional<double>> steering;
  std::vector<std::optional<double>> steering_rate;
  std::vector<std::optional<double>> steering_lagged;
  std::vector<std::optional<double>> steering_rate_lagged;
  std::vector<bool> near_lat_g_reversal;
  std::vector<double> steering_centred;
  std::vector<bool> steering_invalid;
  std::vector<std::pair<std::size_t, std::size_t>> frozen_steering_spans;
  std::vector<CornerCoachingOutput> corners;
  std::vector<CornerKey> corner_keys;
  std::optional<YawTrack> yaw_track;
  const LapTelemetryData* lap = nullptr;
  std::size_t sample_count = 0;
  double sample_interval_ms = 0.0;
  std::size_t smoothing_half_width = 1;
  std::size_t rate_half_width = 1;
  double steering_lag_ms = 0.0;
  double steering_centre = 0.0;
  double steering_sign = 1.0;
  bool steering_active = false;
  bool lon_g_usable = false;
  bool yaw_lap_accepted = false;
  std::vector<double> times_ms;  // the lap's first n time stamps as floats
};

struct SteeringResidual {
  std::optional<double> residual_deg;
  std::optional<double> expected_deg;
  double residual_pct = 0.0;
  bool countersteer = false;
};

// Samples on each side of a centred window of `window_ms`:
// round(window_ms / 2 / max(interval_ms, 1)), at least 1.
std::size_t half_window_samples(double window_ms, double interval_ms);
// Pearson's r of the pairs; none with fewer than 3 pairs or no spread in x
// or y.
std::optional<double> pearson_correlation(std::span<const std::pair<double, double>> pairs);
std::optional<double> pearson_correlation(std::span<const std::array<double, 2>> pairs);
// x lies in the window [start, end] of the lap-fraction circle; a window
// whose end lies before its start runs across the start line.
bool fraction_in_window(double x, double start, double end);

// Centred moving median, then centred moving mean, both over the finite
// values within ±h samples; a sample that is not finite stays NaN.
std::vector<double> median_mean_smooth(std::span<const double> values, std::size_t h);
// (v[i+h] − v[i−h]) / ((t[i+h] − t[i−h]) / 1000) where both ends exist and
// are finite and the span is positive.
std::vector<std::optional<double>> central_rate(std::span<const double> values,
                                                std::span<const double> times_ms, std::size_t h);

BalanceLapSignals build_balance_lap_signals(const LapTelemetryData& lap);

// The lag in whole samples for a lag in ms: round(lag / interval) not below
// 0; 0 when the interval is not a positive finite number.
std::size_t lag_samples(double lag_ms, double interval_ms);

// The steering magnitude (degrees) the baseline expects at |lateral G| g and
// speed v m/s.
std::optional<double> expected_steering_deg(const BalanceBaseline& baseline, double g, double v);
std::optional<SteeringResidual> steering_residual_at(const BalanceLapSignals& s, std::size_t i,
                                                     const BalanceBaseline& baseline,
                                                     double min_abs_lat_g);

// The sign of a value from its sign bit: −1 for negative values and −0.
inline double sign_bit_sign(double x) { return std::signbit(x) ? -1.0 : 1.0; }

}  // namespace telemetry
