// The module's own helpers behind telemetry/analysis/balance/balance_gyro.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/balance/balance_gyro.h"

namespace telemetry {

std::vector<double> window_course_rates(const BalanceLapSignals& s, double from, double to);

// +1 or −1: the sign of the median kept course rate over [from, to] m.
std::optional<double> course_direction_in_window(const BalanceLapSignals& s, double from,
                                                 double to);

// Measured over predicted yaw rate (linear verified baselines only).
std::optional<double> median_yaw_gain(const BalanceLapSignals& s,
                                      std::span<const std::size_t> indices,
                                      const BalanceBaseline& baseline, const YawFit& fit,
                                      double min_lat_g);

}  // namespace telemetry
