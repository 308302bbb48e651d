#include "telemetry/analysis/analysis_lap_assembly/lap_point_distances.h"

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
  lap.insert(lap.begin() + 2, {false, 0, 0, 50.0});  // between the first two points
  auto d = lap_point_distances(lap, reference, true);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), lap.size());
  const double step = 11.0574;
  EXPECT_NEAR((*d)[0], 0.0, 1e-9);            // earlier than the trace: first value
  EXPECT_NEAR((*d)[2], 0.5 * step, 0.05);     // half way between the first two
  EXPECT_NEAR((*d)[12], 10 * step, 0.05);     // positioned: its own value
  EXPECT_NEAR((*d)[13], 10.25 * step, 0.05);  // a quarter of the way to the next
  EXPECT_NEAR((*d)[lap.size() - 1], (*d)[lap.size() - 2], 1e-9);  // later: last value
}

TEST(LapPointDistances, PresentRowBehindTheCursorIsInterpolated) {
  // A row without a position whose time (2050 ms) runs ahead of the next
  // present rows moves the cursor to the trace point at 2100 ms; the present
  // row at 1000 ms that follows then lies behind the cursor and takes the
  // value between the trace points at 2000 and 2100 ms, not its own. The
  // step from 2000 to 2100 ms is one and a half steps long, so the two
  // readings differ.
  std::vector<LapRow> lap = line(50);
  for (std::size_t i = 21; i < lap.size(); ++i) lap[i].latitude += 0.00005;
  lap.insert(lap.begin() + 10, {false, 0, 0, 2050.0});
  auto d = assemble_lap_rows(lap, line(50), true);
  ASSERT_TRUE(d);
  const double va = (*d)[21], vb = (*d)[22];  // the rows at 2000 and 2100 ms
  EXPECT_NEAR(vb - va, 1.5 * 11.0574, 0.5);
  EXPECT_NEAR((*d)[11], va + (vb - va) * (1000.0 - 2000.0) / 100.0, 1e-9);
  EXPECT_NEAR((*d)[10], va + (vb - va) * 0.5, 1e-9);
  // Present rows the cursor has not passed keep their own value.
  EXPECT_NEAR((*d)[9], 9 * 11.0574, 0.5);
}

TEST(LapPointDistances, NoneWhenDisabledOrTooFewPositions) {
  const auto reference = line(50);
  EXPECT_FALSE(lap_point_distances(line(50), reference, false));
  EXPECT_FALSE(lap_point_distances(line(1), reference, true));
  EXPECT_FALSE(lap_point_distances(line(50), line(1), true));
  // Two positions each are enough: the lap's start and end along the path.
  const auto two = lap_point_distances(line(2), line(2), true);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_NEAR((*two)[1] - (*two)[0], 11.0574, 0.05);
  // A lap far shorter than the reference fails the length check.
  EXPECT_FALSE(lap_point_distances(line(20), reference, true));
}

}  // namespace
}  // namespace telemetry
