/*
 * Checks the steps from raw GPS points to usable fixes and timed positions, then the sample times
 * that fall in given windows and the channel values read at fix times. The helper leaves speed and
 * quality absent unless a case sets them.
 */
#include "geo/fix_cleaning.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telemetry {
namespace {

GPSPoint fix(double lat, double lon, std::int64_t t, std::optional<double> speed = std::nullopt,
             std::optional<std::uint8_t> quality = std::nullopt) {
  GPSPoint p;
  p.latitude = lat;
  p.longitude = lon;
  p.timestamp_ms = t;
  p.speed = speed;
  p.fix = quality;
  return p;
}

TEST(FixCleaningTest, UsableFixesAndTheirTimedPositions) {
  const std::vector<GPSPoint> points = {fix(50, 8, 0, 12.0),     fix(0, 0, 1),
                                        fix(0, 0.0001, 2, -1.0), fix(91, 8, 3),
                                        fix(50, 8, 4, -0.0, 1),  fix(50, 8, 5, std::nan("")),
                                        fix(50, 8, 6, 3.0, 0),   fix(50, NAN, 7)};
  const auto valid = valid_gps_fixes(points);
  // Times 0, 2, 4 and 5 survive. Both coordinates zero, latitude 91, quality 0 and a NaN longitude
  // each drop a point, while a bad speed alone does not.
  ASSERT_EQ(valid.size(), 4u);
  EXPECT_EQ(valid[1].timestamp_ms, 2);
  const auto geo = to_geo_fixes(points);
  ASSERT_EQ(geo.size(), 4u);
  EXPECT_EQ(geo[0].speed, 12.0);
  EXPECT_FALSE(geo[1].speed);  // negative speed: absent
  EXPECT_TRUE(geo[2].speed);   // -0 counts as not negative
  EXPECT_FALSE(geo[3].speed);  // NaN
  EXPECT_EQ(geo[2].time_ms, 4.0);
}

TEST(FixCleaningTest, SpansAndChannelReads) {
  const std::vector<TimedPosition> fixes = {
      {{}, 1, 1, 300}, {{}, 1, 1, 100}, {{}, 1, 1, 100}, {{}, 1, 1, 500}};
  const std::vector<std::pair<double, double>> windows = {{100, 300}, {400, 400}};
  const auto spans = sample_spans_for_windows(windows, fixes);
  ASSERT_EQ(spans.size(), 2u);
  // Unsorted times come out ascending, the repeated 100 appears once, and both window ends are
  // inclusive.
  EXPECT_EQ(spans[0].sample_times, (std::vector<double>{100, 300}));
  EXPECT_TRUE(spans[1].sample_times.empty());
  EXPECT_EQ(spans[1].span_start_ms, 400);

  const std::vector<std::pair<double, double>> series = {{100, 1}, {200, 3}};
  const std::vector<GPSPoint> at = {fix(1, 1, 50), fix(1, 1, 150), fix(1, 1, 250)};
  // Halfway between samples the value is interpolated to 2; before the first and after the last,
  // the end values 1 and 3 hold.
  EXPECT_EQ(sample_channel_at_fixes(at, series), (std::vector<double>{1, 2, 3}));
}

}  // namespace
}  // namespace telemetry
