/*
 * Checks the resampling through a helper that puts one series into a map, resamples it and returns
 * the result. For treated channels the helper also compares the size predicted from the raw
 * samples with the size actually built. The cases cover the grid, open gaps, heading wrap and
 * series that must come back unchanged.
 */
#include "parsers/xrk/resample.h"

#include <gtest/gtest.h>

namespace telemetry::xrk {
namespace {

std::vector<TimedSample> resampled(const std::string& name, std::vector<TimedSample> in) {
  ChannelSeriesMap m;
  m[name] = std::move(in);
  const auto expected_count = resampled_sample_count(m);
  resample_xrk_channels(m);
  // The predicted count is 0 for an untreated name, so "GPS speed" is kept out of the comparison.
  if (name != "GPS speed" && name.starts_with("GPS ")) {
    EXPECT_EQ(m[name].size(), expected_count) << name;
  }
  return m[name];
}

TEST(GpsResampling, FillsGapsOnATenMillisecondGrid) {
  const auto s = resampled("GPS Speed", {{0, 0.0}, {100, 10.0}});
  ASSERT_EQ(s.size(), 11u);
  EXPECT_EQ(s[5], (TimedSample{50, 5.0}));
  EXPECT_EQ(s.back(), (TimedSample{100, 10.0}));
}

TEST(GpsResampling, LongGapsStayOpen) {
  const auto s = resampled("GPS Altitude", {{0, 0}, {100, 1}, {200, 2}, {450, 3}, {550, 4}});
  EXPECT_EQ(s.size(), 5u + 9 + 9 + 9);
  // The differences 100, 100, 250 and 100 give a step of 100, so the 250 ms gap is over the limit
  // of 200.
  for (const auto& x : s) EXPECT_FALSE(x.timestamp_ms > 200 && x.timestamp_ms < 450);
}

TEST(GpsResampling, SmallGaps) {
  EXPECT_EQ(resampled("GPS Nsat", {{0, 1}, {10, 1}, {20, 1}}).size(), 3u);
  const auto s = resampled("GPS Nsat", {{0, 0}, {11, 11}, {22, 22}});
  // Each 11 ms gap takes one point, giving the times 0, 10, 11, 21 and 22.
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(s[1].timestamp_ms, 10);
}

TEST(GpsResampling, HeadingTakesTheShorterArc) {
  const auto up = resampled("GPS Heading", {{0, 350.0}, {40, 10.0}});
  ASSERT_EQ(up.size(), 5u);
  EXPECT_DOUBLE_EQ(up[1].value, 355.0);
  EXPECT_DOUBLE_EQ(up[2].value, 0.0);
  EXPECT_DOUBLE_EQ(up[3].value, 5.0);
  const auto down = resampled("GPS Heading", {{0, 10.0}, {40, 350.0}});
  EXPECT_DOUBLE_EQ(down[1].value, 5.0);
  EXPECT_DOUBLE_EQ(down[2].value, 0.0);
  EXPECT_DOUBLE_EQ(down[3].value, 355.0);
}

TEST(GpsResampling, UntreatedAndUnqualifiedSeriesStay) {
  // Steps of 1000 ms are just past the 999 ms bound, so the series has no typical step.
  const std::vector<TimedSample> slow = {{0, 1}, {1000, 2}, {2000, 3}};
  EXPECT_EQ(resampled("GPS Speed", slow), slow);
  const std::vector<TimedSample> pair = {{0, 1}, {100, 2}};
  EXPECT_EQ(resampled("GPS_Speed", pair), pair);
  EXPECT_EQ(resampled("GPS speed", pair), pair);
  EXPECT_EQ(resampled("GPS Speed", {{5, 1}}), (std::vector<TimedSample>{{5, 1}}));
}

}  // namespace
}  // namespace telemetry::xrk
