#include <gtest/gtest.h>

#include <vector>

#include "telemetry/analysis/segments/traversal.h"

namespace telemetry {
namespace {

// A traversal whose trace holds `points` points: elapsed k × step and a
// speed on every point, a brake value on the first point only.
SegmentTraversal traversal(std::size_t points, double step, double speed) {
  SegmentTraversal t;
  for (std::size_t k = 0; k < points; ++k) {
    SegmentTracePoint p;
    p.elapsed_ms = static_cast<double>(k) * step;
    p.speed_mph = speed;
    if (k == 0) p.brake_pct = 50.0;
    t.trace.push_back(p);
  }
  return t;
}

// A traversal read back with a short trace counts only at the points it
// has; a column no traversal holds stays empty with a count of 0.
TEST(AveragedSegmentTrace, ShortTracesCountWhereTheyReach) {
  const std::vector<SegmentTraversal> ts = {traversal(2, 10.0, 40.0), traversal(3, 20.0, 60.0)};
  const auto trace = averaged_segment_trace(ts);
  ASSERT_EQ(trace.size(), kTracePointCount);
  const auto& first = trace[0];
  EXPECT_EQ(first.contributor_counts.at("elapsed_ms"), 2u);
  EXPECT_EQ(first.contributor_counts.at("brake_pct"), 2u);
  EXPECT_EQ(first.brake_pct, 50.0);
  const auto& second = trace[1];
  EXPECT_EQ(second.elapsed_ms, 15.0);
  EXPECT_EQ(second.speed_mph, 50.0);
  EXPECT_EQ(second.contributor_counts.at("brake_pct"), 0u);
  EXPECT_FALSE(second.brake_pct);
  const auto& third = trace[2];  // the second traversal's alone
  EXPECT_EQ(third.contributor_counts.at("elapsed_ms"), 1u);
  EXPECT_EQ(third.contributor_counts.at("speed_mph"), 1u);
  EXPECT_EQ(third.elapsed_ms, 40.0);
  EXPECT_EQ(third.speed_mph, 60.0);
  const auto& past = trace[3];  // no traversal reaches it
  EXPECT_EQ(past.contributor_counts.at("elapsed_ms"), 0u);
  EXPECT_EQ(past.elapsed_ms, 0.0);
  EXPECT_FALSE(past.speed_mph);
  EXPECT_EQ(past.contributor_counts.size(), 8u);
}

}  // namespace
}  // namespace telemetry
