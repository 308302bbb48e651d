/*
 * Checks how build_analysis_regions cuts a lap into consecutive regions, given corner windows and
 * a lap length. Hand-written rows go to expect_regions, which compares them in order with the
 * result. The cases cover turns with straights between them, windows that wrap or overlap, and
 * edges or lap lengths that cannot be used.
 */
#include "analysis/analysis_regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telemetry {
namespace {

struct Expected {
  const char* name;
  double start, end;
  std::optional<std::uint64_t> window;
};

void expect_regions(const std::vector<AnalysisRegion>& got, const std::vector<Expected>& want) {
  // The count is asserted first because the loop indexes both vectors; a mismatch leaves this
  // helper before want[i] can run past its end.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, "region:" + std::to_string(i));
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].start, want[i].start) << i;
    EXPECT_EQ(got[i].end, want[i].end) << i;
    EXPECT_EQ(got[i].window_index, want[i].window) << i;
  }
}

TEST(AnalysisRegions, TurnsAndStraights) {
  expect_regions(build_analysis_regions({}, 4000), {{"Straight 1", 0, 4000, std::nullopt}});
  const std::vector<RegionWindow> w = {{std::nullopt, 500, 700, 1}, {"Hairpin", 1500, 1800, 2}};
  expect_regions(build_analysis_regions(w, 4000), {{"Straight 1", 0, 500, std::nullopt},
                                                   {"T1", 500, 700, 0},
                                                   {"Straight 2", 700, 1500, std::nullopt},
                                                   {"Hairpin", 1500, 1800, 1},
                                                   {"Straight 3", 1800, 4000, std::nullopt}});
}

TEST(AnalysisRegions, WrappingAndOverlappingWindows) {
  // The window starts at 3800 and ends at 200 past the finish, so it yields two regions that share
  // window 0.
  const std::vector<RegionWindow> wrap = {{"Final", 3800, 200, 9}};
  expect_regions(
      build_analysis_regions(wrap, 4000),
      {{"Final", 0, 200, 0}, {"Straight 1", 200, 3800, std::nullopt}, {"Final", 3800, 4000, 0}});
  // B's start at 200 cuts A in two. The earlier window keeps the shared stretch up to 300.
  const std::vector<RegionWindow> overlap = {{"A", 100, 300, 1}, {"B", 200, 400, 2}};
  expect_regions(build_analysis_regions(overlap, 1000), {{"Straight 1", 0, 100, std::nullopt},
                                                         {"A", 100, 200, 0},
                                                         {"A", 200, 300, 0},
                                                         {"B", 300, 400, 1},
                                                         {"Straight 2", 400, 1000, std::nullopt}});
}

TEST(AnalysisRegions, EdgesOutsideTheLapAndBadLengths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // C's edges lie outside the lap and add no cut, while D's finite end at 100 does, although its
  // start is NaN.
  const std::vector<RegionWindow> w = {
      {"A", 0, 500, 1}, {"B", 500, 1000, 2}, {"C", -5, 2000, 3}, {"D", nan, 100, 4}};
  const auto r = build_analysis_regions(w, 1000);
  std::vector<double> starts;
  for (const auto& x : r) starts.push_back(x.start);
  EXPECT_EQ(starts, (std::vector<double>{0, 100, 500}));
  EXPECT_EQ(r[0].name, "A");
  for (double bad : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()})
    EXPECT_TRUE(build_analysis_regions(w, bad).empty()) << bad;
}

}  // namespace
}  // namespace telemetry
