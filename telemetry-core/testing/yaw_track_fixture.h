// A yaw track for the balance tests whose every sample may be used: gyro and
// course readings as given, every keep and usable flag set.
#pragma once

#include <utility>
#include <vector>

#include "telemetry/analysis/balance/balance_signals.h"

namespace telemetry::balance_fixture {

inline YawTrack usable_yaw_track(std::vector<double> yaw_rate_dps,
                                 std::vector<double> course_rate_dps) {
  YawTrack y;
  const std::size_t n = yaw_rate_dps.size();
  y.yaw_rate_dps = std::move(yaw_rate_dps);
  y.course_rate_dps = std::move(course_rate_dps);
  y.keep.assign(n, true);
  y.yaw_usable.assign(n, true);
  y.course_usable.assign(n, true);
  y.pair_usable.assign(n, true);
  return y;
}

}  // namespace telemetry::balance_fixture
