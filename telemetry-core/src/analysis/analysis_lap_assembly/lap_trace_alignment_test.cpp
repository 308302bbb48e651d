#include "analysis/analysis_lap_assembly/lap_trace_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace telemetry {
namespace {

// A circle of `circumference` metres driven at 20 m/s, one fix a second,
// ending back at its start.
std::vector<TimedPosition> circle(double circumference, double time_offset_ms = 0.0) {
  const double r = circumference / (2 * std::numbers::pi);
  const double mlat = metres_per_degree_latitude(48.0);
  const double mlon = metres_per_degree_longitude(48.0);
  std::vector<TimedPosition> out;
  const int n = static_cast<int>(circumference / 20.0);
  for (int i = 0; i <= n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    out.push_back({std::nullopt, 48.0 + r * std::sin(a) / mlat, 11.0 + r * (1 - std::cos(a)) / mlon,
                   time_offset_ms + i * 1000.0});
  }
  return out;
}

TEST(LapTraceAlignment, PlacesEveryLapPointAlongTheReference) {
  const auto reference = circle(1800);
  const auto lap = circle(1800, 5000.0);
  const auto d = assemble_lap_traces(reference, lap, true);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), lap.size());
  EXPECT_NEAR(d->front(), 0.0, 1e-6);
  for (std::size_t i = 0; i < d->size(); ++i) EXPECT_NEAR((*d)[i], i * 1800.0 / 90.0, 2.0) << i;
}

TEST(LapTraceAlignment, PointsOfOneTimeAreKeptAndShareTheFirstsDistance) {
  // Two fixes logged with the same time are still in order; the second
  // takes the distance of the first.
  const auto reference = circle(1800);
  auto lap = circle(1800);
  lap[11].time_ms = lap[10].time_ms;
  const auto d = assemble_lap_traces(reference, lap, true);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), lap.size());
  EXPECT_NEAR((*d)[10], 200.0, 2.0);
  EXPECT_EQ((*d)[11], (*d)[10]);
  EXPECT_NEAR((*d)[12], 240.0, 2.0);
  auto shared_reference = circle(1800);
  shared_reference[30].time_ms = shared_reference[29].time_ms;
  EXPECT_TRUE(assemble_lap_traces(shared_reference, circle(1800), true));
}

// A 1200 m straight northwards has gates at 400 and 800 m, each 40 m across.
// The lap sidesteps `offset` metres east at 300 m, runs on beside the line
// past the first gate and drifts back between 450 and 550 m. Beside a gate
// it crosses it; farther off it misses it, and the point level with the
// gate is placed by proportion between the start and the 800 m gate.
TEST(LapTraceAlignment, GatesReachTwentyMetresToEitherSide) {
  const double mlat = metres_per_degree_latitude(48.0);
  const double mlon = metres_per_degree_longitude(48.0);
  const auto at = [&](double east, double north, double t) {
    return TimedPosition{std::nullopt, 48.0 + north / mlat, 11.0 + east / mlon, t};
  };
  std::vector<TimedPosition> reference;
  for (int i = 0; i <= 60; ++i) reference.push_back(at(0, i * 20.0, i * 1000.0));
  struct Case {
    double offset;
    double level_with_gate;  // the reference distance of the point at 400 m north
  };
  for (const Case& c : {Case{15.0, 400.0}, Case{25.0, 425.0 * 800.0 / (825.0 + 3.078)}}) {
    std::vector<TimedPosition> lap;
    for (int i = 0; i <= 60; ++i) {
      const double north = i * 20.0;
      double east = 0.0;
      if (north > 300 && north <= 450) east = c.offset;
      if (north > 450 && north < 550) east = c.offset * (550 - north) / 100.0;
      lap.push_back(at(east, north, i * 1000.0));
      if (north == 300) lap.push_back(at(c.offset, north, i * 1000.0 + 500.0));
    }
    const auto d = assemble_lap_traces(reference, lap, true);
    ASSERT_TRUE(d) << c.offset;
    std::size_t level = 0;
    while (lap[level].latitude < at(0, 400.0, 0).latitude - 1e-9) ++level;
    EXPECT_NEAR((*d)[level], c.level_with_gate, 0.5) << c.offset;
  }
}

TEST(LapTraceAlignment, ShortReferencesAreAlignedByProportion) {
  // No gates below 500 m: anchors at the start and the end only.
  const auto d = assemble_lap_traces(circle(450), circle(480), true);
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->back(), 450.0, 2.0);
  EXPECT_NEAR((*d)[d->size() / 2], 225.0, 3.0);
  // Two fixes are enough: the start and the end of a 450 m straight.
  const double north = 450.0 / metres_per_degree_latitude(48.0);
  const std::vector<TimedPosition> straight = {{std::nullopt, 48.0, 11.0, 0.0},
                                               {std::nullopt, 48.0 + north, 11.0, 20'000.0}};
  const auto two = assemble_lap_traces(straight, straight, true);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_NEAR(two->front(), 0.0, 1e-9);
  EXPECT_NEAR(two->back(), 450.0, 1.0);
}

TEST(LapTraceAlignment, RefusesTracesItCannotTrust) {
  const auto reference = circle(1800);
  auto backwards = circle(1800);
  backwards[10].time_ms = backwards[9].time_ms - 1;
  // Back in time at its very first step, in the lap or in the reference.
  auto backwards_first = circle(1800);
  backwards_first[1].time_ms = backwards_first[0].time_ms - 1;
  auto nan_time = circle(1800);
  nan_time[0].time_ms = std::nan("");
  EXPECT_FALSE(assemble_lap_traces(reference, backwards, true));
  EXPECT_FALSE(assemble_lap_traces(reference, backwards_first, true));
  EXPECT_FALSE(assemble_lap_traces(backwards_first, reference, true));
  EXPECT_FALSE(assemble_lap_traces(nan_time, reference, true));
  EXPECT_FALSE(assemble_lap_traces(reference, reference, false));
  EXPECT_FALSE(assemble_lap_traces(reference, {}, true));
  // A reference that never moves has no length to measure along, even
  // against a lap that never moves either.
  std::vector<TimedPosition> parked;
  for (int i = 0; i < 5; ++i) parked.push_back({std::nullopt, 48.0, 11.0, i * 1000.0});
  EXPECT_FALSE(assemble_lap_traces(parked, parked, true));
  // A lap a fifth longer than the reference is no lap of it.
  EXPECT_FALSE(assemble_lap_traces(reference, circle(2200), true));
  EXPECT_TRUE(assemble_lap_traces(reference, circle(1900), true));
}

}  // namespace
}  // namespace telemetry
