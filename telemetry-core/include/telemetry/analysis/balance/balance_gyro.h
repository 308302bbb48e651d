// The yaw-rate side of the handling balance: each lap's yaw track (smoothed
// gyro against the GPS course rate, screened for GPS glitches), the session's
// calibration of the gyro channel (sign, lag, bias, quality, drift spread),
// the calibrated samples built from it (sideslip trace, steady cornering
// samples, window course rates) and slide detection with its catch.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "telemetry/analysis/balance/balance_signals.h"

namespace telemetry {

std::optional<YawTrack> build_yaw_track(const BalanceLapSignals& s);

// The yaw track's dense-window test at sample i: the lap's times within
// ±200 ms of it at most 105 ms apart and reaching both ends, and the native
// yaw-rate and speed times there not tracked or at most 105 ms apart.
bool dense_window(const BalanceLapSignals& s, std::size_t i);
// The same test at every sample marked in `wanted` (false elsewhere).
std::vector<bool> dense_windows(const BalanceLapSignals& s, const std::vector<bool>& wanted);

struct YawCalibration {
  YawFit fit;
  double drift_spread_deg = 0.0;
};

// The fit, or the rejection text "yaw_turning", "yaw_axis" or "yaw_calibration".
std::variant<YawCalibration, std::string> calibrate_yaw_rate(
    std::span<const BalanceLapSignals* const> laps, double interval_ms);

struct SideslipSample {
  std::optional<double> slip_rate_dps;
  std::size_t sample_index = 0;
  double time_ms = 0.0;
  double slip_deg = 0.0;
};

// The yaw lag of a fit in whole samples of a lap (signed, halves away from 0).
std::int64_t yaw_shift_samples(double yaw_lag_ms, double interval_ms);

// One row of the residual trace of a yaw calibration along a lap.
struct YawResidualRow {
  bool available = false;  // a residual could be formed at this sample
  double residual = 0.0;   // the last residual that was available (0 before any)
  std::size_t sample_index = 0;
  double time_ms = 0.0;
  double integral = 0.0;  // leaky integral of the residual, time constant 1.5 s
};

// The residual k × ((scale × gyro rate − offset) − course rate) at the listed
// samples, the course rate taken `lag_ms` later; empty for a lap without a
// yaw track.
std::vector<YawResidualRow> yaw_residual_trace(const BalanceLapSignals& s,
                                               std::span<const std::size_t> indices, double lag_ms,
                                               double scale, double offset, double k);

std::vector<SideslipSample> sideslip_trace(const BalanceLapSignals& s,
                                           std::span<const std::size_t> samples, std::int64_t d,
                                           double direction, const YawFit& fit);

struct CorneringYawSample {
  double speed_mps = 0.0;
  double steering_deg = 0.0;
  double yaw_rate_dps = 0.0;
};
std::optional<CorneringYawSample> cornering_yaw_sample(const BalanceLapSignals& s, std::size_t p,
                                                       double min_lat_g, std::int64_t d,
                                                       const BalanceBaseline& baseline,
                                                       const YawFit& fit);

struct SteeringContext {
  const BalanceBaseline* baseline = nullptr;
  double min_lat_g = 0.0;
};

struct SlideScan {
  std::optional<double> peak_deg;
  std::vector<SlideEvent> events;
  std::size_t valid_samples = 0;
};

SlideScan classify_slide_catch(const BalanceLapSignals& s, std::span<const std::size_t> samples,
                               double direction, const YawCalibration& calibration,
                               BalancePhase phase, std::optional<SteeringContext> steering);

}  // namespace telemetry
