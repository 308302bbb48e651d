// The lap delta between two real laps of one RaceChrono session
// at Tianma (laps 9 and 13: 76.3 s and 75.9 s by the app).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>

#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/parsers/capture_file.h"
#include "testing/realdata.h"
#include "testing/testdata.h"

namespace telemetry {
namespace {

std::optional<CaptureTelemetry> open_export(const std::string& name) {
  return testing::open_racechrono_export(testing::testdata_dir(), name);
}

// The valid lap of the export as the analyses read it.
LapTelemetryData full_lap(const CaptureTelemetry& c) {
  auto lap = testing::export_lap_with_motion(c);
  EXPECT_TRUE(lap);
  return lap ? std::move(*lap) : LapTelemetryData{};
}

TEST(TianmaDelta, Lap13AgainstLap9) {
  auto a = open_export("session_20251231_111318_tianma_lap9_v3.csv");
  auto b = open_export("session_20251231_111959_tianma_lap13_v3.csv");
  if (!a || !b)
    FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
           << "/racechrono";
  const LapTelemetryData lap9 = full_lap(*a);
  const LapTelemetryData lap13 = full_lap(*b);
  ASSERT_NEAR(lap9.lap_time_ms, 76300, 100);
  ASSERT_NEAR(lap13.lap_time_ms, 75900, 100);
  ASSERT_TRUE(position_delta_trace(lap9, lap13));  // both laps carry GPS: matched on the ground
  const auto tr = lap_delta_trace_default(lap9, lap13).value();
  ASSERT_GT(tr.size(), 190u);  // a lap of about 2 km at 10 m
  // Lap 13 ends about 0.4 s ahead.
  EXPECT_NEAR(tr.back().delta, (lap13.lap_time_ms - lap9.lap_time_ms) / 1000.0, 1e-9);
  EXPECT_NEAR(tr.back().delta, -0.4, 0.15);
  for (const auto& p : tr) EXPECT_LT(std::abs(p.delta), 3.0) << p.distance;
  std::size_t timed = 0;
  for (std::size_t i = 1; i < tr.size(); ++i) {
    EXPECT_GT(tr[i].distance, tr[i - 1].distance);
    if (tr[i].time_ms) ++timed;
  }
  EXPECT_GT(timed, tr.size() * 9 / 10);
  std::printf("lap 13 vs lap 9: %zu points, final %.3f s, half way %.3f s\n", tr.size(),
              tr.back().delta, tr[tr.size() / 2].delta);
}

// A lap read against itself is level with itself everywhere, on a real lap
// (fixes at 25 Hz through curves at changing speed) and on one whose logger
// repeated positions and times.
TEST(TianmaDelta, ALapAgainstItselfIsZeroEverywhere) {
  auto a = open_export("session_20251231_111318_tianma_lap9_v3.csv");
  if (!a)
    FAIL() << "cannot open the Tianma RaceChrono export in " << testing::testdata_dir()
           << "/racechrono";
  const LapTelemetryData lap9 = full_lap(*a);
  LapTelemetryData repeated = lap9;
  // Every fifth row again (same position and time), every seventh row's
  // time again on the next row.
  for (std::size_t i = repeated.t.size(); i-- > 1;) {
    if (i % 7 == 0 && i + 1 < repeated.t.size()) repeated.t[i + 1] = repeated.t[i];
    if (i % 5 != 0) continue;
    for (auto* v : {&repeated.d, &repeated.speed, &repeated.brake, &repeated.throttle,
                    &repeated.lat_g, &repeated.lon_g, &repeated.lat, &repeated.lon,
                    &repeated.steering})
      if (i < v->size()) v->insert(v->begin() + static_cast<std::ptrdiff_t>(i), (*v)[i]);
    repeated.t.insert(repeated.t.begin() + static_cast<std::ptrdiff_t>(i), repeated.t[i]);
  }
  for (const auto& [name, lap] : {std::pair{"lap 9", &lap9}, std::pair{"repeated", static_cast<const LapTelemetryData*>(&repeated)}}) {
    const auto tr = lap_delta_trace_default(*lap, *lap).value();
    ASSERT_GT(tr.size(), 190u) << name;
    double worst = 0.0;
    for (const auto& p : tr) worst = std::max(worst, std::abs(p.delta));
    EXPECT_LT(worst, 1e-9) << name;
  }
}

}  // namespace
}  // namespace telemetry
