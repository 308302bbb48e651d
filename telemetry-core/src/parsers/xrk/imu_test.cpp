/*
 * Checks the inertial helpers on hand-made channels and short series: which calibration offsets
 * are accepted, how spikes are repaired, and how raw copies and zero offsets are handled.
 * imu_channel() gives a channel a short name and a code, series_of() turns plain values into timed
 * samples, and values_of() strips the times again for comparison. Map keys must equal a channel's
 * short name for the code lookup to find them.
 */
#include "parsers/xrk/imu.h"

#include <gtest/gtest.h>

#include <cmath>

#include "parsers/xrk/track.h"
#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::XrkWriter;

// The long name is made different on purpose, so that a series keyed by it can show that only
// short names match.
Channel imu_channel(std::string short_name, std::uint16_t code) {
  Channel c;
  c.short_name = std::move(short_name);
  c.long_name = c.short_name + " long";
  c.some_id = code;
  return c;
}

std::vector<TimedSample> series_of(std::vector<double> values) {
  std::vector<TimedSample> out;
  for (std::size_t i = 0; i < values.size(); ++i)
    out.push_back({static_cast<std::int64_t>(i * 10), values[i]});
  return out;
}

std::vector<double> values_of(const std::vector<TimedSample>& s) {
  std::vector<double> out;
  for (const auto& x : s) out.push_back(x.value);
  return out;
}

TEST(ImuCalibration, AcceptsOffsetsWithinTheirLimits) {
  XrkWriter w;
  // The -1.0 for 4483 is refused because the limit of 1.0 is exclusive, while 19.9 passes under
  // the limit of 20 for 4357.
  w.calibration(4355, 0.4f)
      .calibration(4357, 19.9f)
      .calibration(4483, -1.0f)
      .calibration(4611, 0.1f);
  // The second offset for 4611 replaces 0.1, 1234 is no axis code, and NaN fails the limit check.
  // That leaves 4355, 4357 and 4611.
  w.calibration(4611, 0.2f).calibration(1234, 0.1f).calibration(4613, std::nanf(""));
  const auto table = read_imu_calibration(collect_cal_sections(w.data()));
  EXPECT_TRUE(table.present);
  EXPECT_EQ(table.offsets.size(), 3u);
  EXPECT_FLOAT_EQ(table.offsets.at(4355), 0.4f);
  EXPECT_FLOAT_EQ(table.offsets.at(4357), 19.9f);
  EXPECT_FLOAT_EQ(table.offsets.at(4611), 0.2f);
  EXPECT_FALSE(read_imu_calibration({}).present);
}

TEST(ImuSpikes, RepairRules) {
  struct Case {
    std::vector<double> in;
    double hard, median;
    std::vector<double> out;
  };
  const double nan = std::nan("");
  // In order: 9.0 breaks the hard limit and becomes the midpoint of 0.0 and 0.1; 2.0 is within 5.0
  // but over 1.5 from the median; 20 is over 15 from it; 14 is not and stays; a bad first value
  // copies its right neighbour; six values are too few to repair.
  const Case cases[] = {
      {{0.0, 0.1, 0.0, 9.0, 0.1, 0.0, 0.1}, 5.0, 1.5, {0.0, 0.1, 0.0, 0.05, 0.1, 0.0, 0.1}},
      {{0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0}, 5.0, 1.5, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
      {{0, 0, 0, 20, 0, 0, 0}, 28.0, 15.0, {0, 0, 0, 0, 0, 0, 0}},
      {{0, 0, 0, 14, 0, 0, 0}, 28.0, 15.0, {0, 0, 0, 14, 0, 0, 0}},
      {{9.0, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}, 5.0, 1.5, {0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}},
      {{0, 0, 40, 0, 0, 0}, 5.0, 1.5, {0, 0, 40, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<double> v = c.in;
    repair_spikes(v, c.hard, c.median);
    EXPECT_EQ(v, c.out);
  }
  // With every value flagged there is no good neighbour to fill from, so the series stays NaN. It
  // needs its own loop because NaN never compares equal.
  std::vector<double> all_nan(7, nan);
  repair_spikes(all_nan, 5.0, 1.5);
  for (double x : all_nan) EXPECT_TRUE(std::isnan(x));
}

TEST(ImuSpikes, SeriesAreMatchedByShortNameOnly) {
  const std::vector<Channel> channels = {imu_channel("AccX", 4355), imu_channel("GyrZ", 4613)};
  ChannelSeriesMap m;
  m["AccX"] = series_of({0, 0, 0, 2.0, 0, 0, 0});
  m["AccX long"] = series_of({0, 0, 0, 2.0, 0, 0, 0});
  m["GyrZ"] = series_of({0, 0, 0, 20, 0, 0, 0});
  repair_imu_spikes(m, channels);
  EXPECT_EQ(values_of(m["AccX"]), std::vector<double>(7, 0.0));
  // This key is a long name, so the lookup finds no code and the same spike that was repaired
  // under "AccX" remains.
  EXPECT_EQ(values_of(m["AccX long"])[3], 2.0);
  // Code 4613 has quantity 5, whose median limit is 15, so 20 among zeros is replaced by
  // interpolation.
  EXPECT_EQ(values_of(m["GyrZ"])[3], 0.0);
}

TEST(ImuOffsets, RawCopiesAndZeroOffsets) {
  // Code 4645 has quantity 37, which is inertial but not motion, so "Mag" is expected to keep its
  // values and get no raw copy.
  const std::vector<Channel> channels = {imu_channel("AccZ", 4611), imu_channel("GyrX", 4357),
                                         imu_channel("Mag", 4645), imu_channel("Short", 4355)};
  ChannelSeriesMap m;
  m["AccZ"] = series_of(std::vector<double>(10, 1.0));
  m["GyrX"] = series_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  m["Mag"] = series_of(std::vector<double>(10, 3.0));
  // One sample fewer than the other series, and expected to come through unchanged.
  m["Short"] = series_of(std::vector<double>(9, 3.0));
  // The copy has to come before the offsets are removed, or "AccZ_Raw" would hold corrected values
  // instead of the original 1.0.
  copy_raw_imu_series(m, channels);
  remove_imu_offsets(m, channels, {});
  EXPECT_EQ(values_of(m["AccZ"]),
            std::vector<double>(10, -1.0));  // mean 1.0 plus 1 g on the 0x12 family
  EXPECT_EQ(values_of(m["AccZ_Raw"]), std::vector<double>(10, 1.0));
  // The mean of 1 to 10 is 5.5, so the first value becomes 1 - 5.5 = -4.5, with no 1 g term for
  // this channel.
  EXPECT_DOUBLE_EQ(m["GyrX"][0].value, -4.5);
  EXPECT_EQ(values_of(m["Mag"]), std::vector<double>(10, 3.0));
  EXPECT_EQ(m.count("Mag_Raw"), 0u);
  EXPECT_EQ(values_of(m["Short"]), std::vector<double>(9, 3.0));

  ImuCalibrationTable cal;
  cal.offsets[4611] = 0.25f;
  cal.present = true;
  ChannelSeriesMap c;
  c["AccZ"] = series_of(std::vector<double>(10, 1.0));
  remove_imu_offsets(c, channels, cal);
  // The calibrated 0.25 takes the place of the mean, and the 1 g still applies: 1.0 - (0.25 + 1.0)
  // = -0.25.
  EXPECT_DOUBLE_EQ(c["AccZ"][0].value, -0.25);
}

}  // namespace
}  // namespace telemetry::xrk
