// The module's own helpers behind telemetry/analysis/balance/balance_signals.h: no host calls them,
// so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/balance/balance_signals.h"

namespace telemetry {

// round(x) halves away from zero, then to an unsigned count: NaN or negative
// gives 0, too large saturates.
std::size_t rounded_count(double x);

// round(x) halves away from zero to a signed integer, saturating; NaN gives 0.
std::int64_t rounded_signed(double x);

void rebuild_steering_series(BalanceLapSignals& s);

void apply_steering_lag(BalanceLapSignals& s, double lag_ms);

void recheck_frozen_steering(BalanceLapSignals& s, const BalanceBaseline& baseline);

}  // namespace telemetry
