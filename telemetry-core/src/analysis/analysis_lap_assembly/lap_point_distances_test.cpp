#include "analysis/analysis_lap_assembly/lap_point_distances.h"

#include <gtest/gtest.h>

#include <vector>

namespace telemetry {
namespace {

// A straight lap northwards, one positioned point every 100 ms, 0.0001
// degrees (11.057 m in the local frame) apart.
std::vector<LapPointPosition> line(int n) {
  std::vector<LapPointPosition> out;
  for (int i = 0; i < n; ++i) out.push_back({true, i * 0.0001, 0.5, i * 100.0});
  return out;
}

TEST(LapPointDistances, PointsWithoutPositionFollowTheirNeighboursInTime) {
  const auto reference = line(50);
  std::vector<LapPointPosition> lap = line(50);
  // Unpositioned points: before the first, between two, on a repeated time
  // and after the last positioned point.
  lap.insert(lap.begin(), {false, 0, 0, -50.0});
  lap.insert(lap.begin() + 12, {false, 0, 0, 1025.0});  // between the points at 1000 and 1100
  lap.push_back({false, 0, 0, 9999.0});
  auto d = lap_point_distances(lap, reference, true);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), lap.size());
  const double step = 11.0574;
  EXPECT_NEAR((*d)[0], 0.0, 1e-9);            // earlier than the trace: first value
  EXPECT_NEAR((*d)[11], 10 * step, 0.05);     // positioned: its own value
  EXPECT_NEAR((*d)[12], 10.25 * step, 0.05);  // a quarter of the way to the next
  EXPECT_NEAR((*d)[lap.size() - 1], (*d)[lap.size() - 2], 1e-9);  // later: last value
}

TEST(LapPointDistances, NoneWhenDisabledOrTooFewPositions) {
  const auto reference = line(50);
  EXPECT_FALSE(lap_point_distances(line(50), reference, false));
  EXPECT_FALSE(lap_point_distances(line(1), reference, true));
  EXPECT_FALSE(lap_point_distances(line(50), line(1), true));
  // A lap far shorter than the reference fails the length check.
  EXPECT_FALSE(lap_point_distances(line(20), reference, true));
}

}  // namespace
}  // namespace telemetry
