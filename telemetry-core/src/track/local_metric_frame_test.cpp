/*
 * Checks local_metric_frame through the points, source indices, closed flag and origin it returns,
 * and by converting points back to degrees. Many cases start from one shared square, often
 * extended by a single point whose distance from the first corner selects how the frame closes.
 * The others use repeats a hair apart, a pair straddling 180° and inputs that give no frame.
 */
#include "telemetry/track/local_metric_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace telemetry {
namespace {

// A square of about 100 m a side near 45° N, counter-clockwise from the
// south-west corner.
constexpr double kDeg = 100.0 / 111132.954;
// Each pair is longitude, then latitude. A degree of longitude at 45° N is only about 0.71 of a
// degree of latitude, so the factor 1.4 brings the east side to 1.4 × 0.71, or about 0.99, of the
// north side.
const std::vector<LonLat> kLonLatSquare = {
    {10.0, 45.0}, {10.0 + 1.4 * kDeg, 45.0}, {10.0 + 1.4 * kDeg, 45.0 + kDeg}, {10.0, 45.0 + kDeg}};

std::vector<LonLat> with(std::vector<LonLat> v, LonLat extra) {
  v.push_back(extra);
  return v;
}

TEST(LocalMetricFrame, CloseModesAndTheClosingRepeat) {
  const LonLat near_start = {10.0, 45.0 + 0.3 / 111132.954};  // 0.3 m from the first
  const LonLat within_50 = {10.0, 45.0 + 30.0 / 111132.954};  // 30 m from the first
  const LonLat beyond_50 = {10.0, 45.0 + 60.0 / 111132.954};  // 60 m from the first
  const LonLat apart_06 = {10.0, 45.0 + 0.6 / 111132.954};    // 0.6 m from the first
  struct Case {
    const char* name;
    std::vector<LonLat> points;
    std::optional<bool> close;
    bool closed;
    // Counted after thinning and after a closing repeat is dropped: near_start makes five points,
    // its 0.3 m gap closes the frame, and removing the last leaves four.
    std::size_t kept;
  };
  const Case cases[] = {
      {"auto: 4 points, ends 100 m apart", kLonLatSquare, std::nullopt, false, 4},
      {"auto: ends within 50 m", with(kLonLatSquare, within_50), std::nullopt, true, 5},
      {"auto: ends 60 m apart", with(kLonLatSquare, beyond_50), std::nullopt, false, 5},
      {"auto: repeat within 0.5 m dropped", with(kLonLatSquare, near_start), std::nullopt, true, 4},
      {"auto: a last point 0.6 m away stays", with(kLonLatSquare, apart_06), std::nullopt, true, 5},
      {"auto: 3 points never closed",
       {kLonLatSquare[0], kLonLatSquare[1], near_start},
       std::nullopt,
       false,
       3},
      {"forced open keeps the repeat", with(kLonLatSquare, near_start), false, false, 5},
      {"forced closed", kLonLatSquare, true, true, 4},
      {"forced closed but only 2 points", {kLonLatSquare[0], kLonLatSquare[2]}, true, false, 2},
  };
  for (const auto& c : cases) {
    const auto f = local_metric_frame(c.points, c.close);
    // The frame is dereferenced next, so an absent one must end the test here; the EXPECT lines
    // let later cases run.
    ASSERT_TRUE(f.has_value()) << c.name;
    EXPECT_EQ(f->closed, c.closed) << c.name;
    EXPECT_EQ(f->points.size(), c.kept) << c.name;
  }
}

TEST(LocalMetricFrame, DropsNearDuplicatesAndKeepsSourceIndices) {
  // Index 1 repeats the first point exactly and index 2 lies 1e-12 degrees north of it, about 0.11
  // um. Both fall under the limit, so indices 0, 3 and 4 remain.
  const std::vector<LonLat> pts = {kLonLatSquare[0],
                                   kLonLatSquare[0],
                                   {kLonLatSquare[0].first, kLonLatSquare[0].second + 1e-12},
                                   kLonLatSquare[1],
                                   kLonLatSquare[2]};
  const auto f = local_metric_frame(pts, false);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->source_index, (std::vector<std::size_t>{0, 3, 4}));
  // Origin at the mean; the first point lies south-west of it.
  EXPECT_LT(f->points[0].x, 0.0);
  EXPECT_LT(f->points[0].y, 0.0);
  // The two corners differ by 1.4 × kDeg, which is 140 / 111132.954 degrees, scaled here by the
  // frame's own metres per degree.
  EXPECT_NEAR(f->points[1].x - f->points[0].x, 140.0 * f->metres_per_degree_longitude / 111132.954,
              1e-6);
  for (std::size_t k = 0; k < f->points.size(); ++k) {
    // Looking up the input through source_index shows that both vectors stay in step: k = 1 must
    // return pts[3], not pts[1].
    const auto [lon, lat] = unproject_from_frame(*f, f->points[k]);
    EXPECT_NEAR(lon, pts[f->source_index[k]].first, 1e-12);
    EXPECT_NEAR(lat, pts[f->source_index[k]].second, 1e-12);
  }

  // The limit is one micrometre: 1.1e-11 degrees of latitude (about 1.22 um)
  // stays, 0.8e-11 degrees (about 0.89 um) goes.
  for (const auto& [step_deg, kept] : {std::pair{1.1e-11, true}, std::pair{0.8e-11, false}}) {
    const std::vector<LonLat> close = {kLonLatSquare[0],
                                       {kLonLatSquare[0].first, kLonLatSquare[0].second + step_deg},
                                       kLonLatSquare[1]};
    const auto g = local_metric_frame(close, false);
    ASSERT_TRUE(g.has_value()) << step_deg;
    const std::vector<std::size_t> expected =
        kept ? std::vector<std::size_t>{0, 1, 2} : std::vector<std::size_t>{0, 2};
    EXPECT_EQ(g->source_index, expected) << step_deg;
  }
}

TEST(LocalMetricFrame, UnwrapsLongitudesAcrossTheAntimeridian) {
  const std::vector<LonLat> pts = {{179.9995, 0.0}, {-179.9995, 0.0}};
  const auto f = local_metric_frame(pts, std::nullopt);
  ASSERT_TRUE(f.has_value());
  // A plain mean of the two longitudes would be 0, half the globe away. Unwrapped, their midpoint
  // is 180, which the range [-180, 180) writes as -180.
  EXPECT_EQ(f->origin_longitude, -180.0);
  EXPECT_NEAR(f->points[1].x - f->points[0].x, 0.001 * f->metres_per_degree_longitude, 1e-6);
  EXPECT_NEAR(unproject_from_frame(*f, f->points[0]).first, 179.9995, 1e-9);
}

TEST(LocalMetricFrame, AbsentForNoPointsOneDistinctPointOrNonFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(local_metric_frame({}, std::nullopt));
  EXPECT_FALSE(local_metric_frame(std::vector<LonLat>{kLonLatSquare[0]}, std::nullopt));
  // The repeat is thinned away, and the check for two kept points comes before the closing request
  // is read, so asking for closure changes nothing.
  EXPECT_FALSE(local_metric_frame(std::vector<LonLat>{kLonLatSquare[0], kLonLatSquare[0]}, true));
  // Four good corners do not save the result: one non-finite coordinate, longitude here and
  // latitude below, voids the frame.
  EXPECT_FALSE(local_metric_frame(with(kLonLatSquare, {nan, 45.0}), std::nullopt));
  EXPECT_FALSE(local_metric_frame(
      with(kLonLatSquare, {10.0, std::numeric_limits<double>::infinity()}), false));
}

}  // namespace
}  // namespace telemetry
