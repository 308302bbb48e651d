/*
 * Checks the channel build on small hand-made records: naming, overlap in time, conversion, repair
 * and log lines. The helpers fill in a channel and a record with defaults that pass the name map,
 * so a test states only what it varies. Run ids such as 16 exercise the multi-sample path, and ids
 * such as 5, 12 and 30 the single-value path.
 */
#include "parsers/xrk/channels.h"

#include <gtest/gtest.h>

namespace telemetry::xrk {
namespace {

// The default column 4 is one of the two that the name map accepts, and the default period makes
// run samples 50 ms apart.
Channel channel(std::uint16_t index, std::string long_name, std::uint16_t code = 0,
                std::uint16_t column = 4, std::uint32_t period_us = 50'000) {
  Channel c;
  c.index = index;
  // Must come before long_name is moved from on the next line.
  c.short_name = long_name.substr(0, 4);
  c.long_name = std::move(long_name);
  c.some_id = code;
  c.column_index = column;
  c.sample_rate = period_us;
  return c;
}

LegacyRecord rec(std::int64_t t, std::uint8_t id, std::vector<double> values) {
  return {std::move(values), t, id};
}

// Copies the log out only on request; the default calibration table leaves the calibrated mode
// off.
ChannelSeriesMap build(const std::vector<LegacyRecord>& records,
                       const std::vector<Channel>& channels, const ImuCalibrationTable& cal = {},
                       DiagnosticLog* log_out = nullptr) {
  DiagnosticLog log;
  auto out = build_xrk_channels(records, channels, cal, log);
  if (log_out) *log_out = log;
  return out;
}

TEST(ChannelBuild, Interpolation) {
  struct Case {
    std::uint32_t decoder;
    std::uint32_t code;
    const char* long_name;
    const char* expected;
  };
  // 6 | (5 << 7) is 646, whose low 7 bits are 6 again. Decoder 99 is outside the supported list,
  // so its "step" comes from the gear name alone.
  const Case cases[] = {
      {8, 16, "x", "unsupported"},    {12, 16, "x", "linear"},
      {13, 16, "x", "step"},          {0, 26, "x", "unsupported"},
      {0, 6 | (5 << 7), "x", "step"}, {99, 16, "Calculated_Gear", "step"},
      {40, 16, "x", "linear"},        {7, 16, "x", "unsupported"},
  };
  for (const auto& c : cases) {
    ChannelDefinition d;
    d.decoder_type = c.decoder;
    d.measurement_code = c.code;
    d.long_name = c.long_name;
    EXPECT_EQ(descriptor_interpolation(d), c.expected) << c.decoder << "/" << c.code;
  }
}

TEST(ChannelBuild, Descriptor) {
  ChannelDefinition d;
  d.index = 12;
  d.source_id = 3;
  d.short_name = "Spd";
  d.long_name = "Speed";
  d.measurement_code = 16;
  d.decoder_type = 1;
  d.sample_period_us = 20'000;
  const ChannelDescriptor c = build_channel_descriptor(d);
  EXPECT_EQ(c.key, "aim:3:12");
  EXPECT_EQ(c.unit, "km/h");
  EXPECT_EQ(c.measurement_code, 16u);
  EXPECT_EQ(c.interpolation, "linear");
  d.measurement_code = 0;
  EXPECT_FALSE(build_channel_descriptor(d).unit);  // the name rules are not consulted
}

TEST(ChannelBuild, NameMapRules) {
  // Only "Seven" survives: "Col2" has column 2, "Big" lies above index 200, and "Again" reuses an
  // index already named.
  const std::vector<Channel> channels = {channel(2, "Col2", 0, 2), channel(201, "Big", 0, 4),
                                         channel(7, "Seven", 0, 1), channel(7, "Again", 0, 4)};
  const auto m = build({rec(10, 2, {1}), rec(10, 201 & 0xFF, {1}), rec(10, 7, {5})}, channels);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at("Seven"), (std::vector<TimedSample>{{10, 5}}));
}

TEST(ChannelBuild, RunRecordsKeepStrictlyLaterSamples) {
  const std::vector<Channel> channels = {channel(16, "Run")};
  // The first run ends at 1200. The second starts at 1100 and skips (1200 - 1100) / 50 + 1 = 3
  // samples, leaving 9 at 1250 and 10 at 1300. The third would skip 7 of its 3 samples, so it adds
  // nothing.
  const auto m = build({rec(1000, 16, {1, 2, 3, 4, 5}), rec(1100, 16, {6, 7, 8, 9, 10}),
                        rec(1000, 16, {11, 12, 13})},
                       channels);
  const std::vector<TimedSample> expected = {{1000, 1}, {1050, 2}, {1100, 3}, {1150, 4},
                                             {1200, 5}, {1250, 9}, {1300, 10}};
  EXPECT_EQ(m.at("Run"), expected);
}

TEST(ChannelBuild, SingleValuesAndOtherIds) {
  const std::vector<Channel> channels = {channel(12, "Twelve"), channel(30, "Thirty"),
                                         channel(5, "Internal Battery")};
  // The second battery record repeats time 10 and loses to the first; -12290 at time 11 is in the
  // dropped range, so the next sample is the one at 12.
  const auto m = build({rec(10, 12, {4, 5, 6}), rec(10, 30, {7, 8}), rec(10, 5, {10000}),
                        rec(10, 5, {3}), rec(11, 5, {-12290}), rec(12, 5, {20000})},
                       channels);
  EXPECT_EQ(m.at("Twelve"), (std::vector<TimedSample>{{10, 4}}));
  EXPECT_EQ(m.at("Thirty"), (std::vector<TimedSample>{{10, 7}}));
  const auto& battery = m.at("Internal Battery");
  ASSERT_EQ(battery.size(), 2u);
  EXPECT_DOUBLE_EQ(battery[0].value, 1.3145);
  EXPECT_EQ(battery[1].timestamp_ms, 12);
}

TEST(ChannelBuild, AccelerometerConversion) {
  const std::vector<Channel> channels = {channel(16, "AccX", 4355)};
  const auto plain = build({rec(0, 16, {16384, 16384})}, channels);
  // 16384 is positive and uncalibrated, so it becomes -16384; times -1/2048 that is 8, and 8 - 9.5
  // = -1.5.
  EXPECT_DOUBLE_EQ(plain.at("AccX")[0].value, -1.5);

  ImuCalibrationTable cal;
  // Both 0.25 and the scaled counts are exact in binary, so no rounding enters the expected value.
  cal.offsets[4355] = 0.25f;
  cal.present = true;
  DiagnosticLog log;
  const auto calibrated = build({rec(0, 16, {2048, 4096})}, channels, cal, &log);
  EXPECT_DOUBLE_EQ(calibrated.at("AccX")[1].value, 1.25);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Found calibration data for 1 accelerometer sensors (using positive scale)",
                "Mapped 1 channels from 1 definitions (direct header mapping)"}));
}

TEST(ChannelBuild, AccelerometerSpikes) {
  using V = std::vector<std::optional<double>>;
  V a = {0.1, 9.0, 0.3};
  repair_accelerometer_run(a);
  EXPECT_EQ(a, (V{0.1, 0.2, 0.3}));
  V b = {9.0, 0.5};
  repair_accelerometer_run(b);
  EXPECT_EQ(b, (V{0.5, 0.5}));
  // The first value has no good right neighbour and is emptied, which leaves the second with no
  // good neighbour either.
  V c = {9.0, 8.0};
  repair_accelerometer_run(c);
  EXPECT_EQ(c, (V{std::nullopt, std::nullopt}));
}

TEST(ChannelBuild, RawWrapRepair) {
  // Scale 1 and offset 0 are the defaults, so the expected numbers show the shift alone: -10241 +
  // 32768 = 22527.
  RawConversion gyro;
  gyro.gyroscope = true;
  EXPECT_EQ(xrk_raw_to_value(-10241.0, gyro), 22527.0);
  EXPECT_EQ(xrk_raw_to_value(-10240.0, gyro), -10240.0);
  RawConversion mag;
  mag.magnetometer = true;
  EXPECT_EQ(xrk_raw_to_value(20001.0, mag), -12767.0);
  EXPECT_EQ(xrk_raw_to_value(20000.0, mag), 20000.0);
  RawConversion accel;
  accel.accelerometer = true;
  EXPECT_EQ(xrk_raw_to_value(5.0, accel), 5.0 - 32768.0);
  // The same count stays positive once the conversion is marked calibrated.
  accel.calibrated = true;
  EXPECT_EQ(xrk_raw_to_value(5.0, accel), 5.0);
  EXPECT_FALSE(xrk_raw_to_value(std::nullopt, gyro));
}

TEST(ChannelBuild, ExtractedLineFromTwentyOneChannels) {
  // Tests both sides of the limit. With 20 channels the last message is the "Mapped" line, so
  // back() has an element to read in either case.
  for (int n : {20, 21}) {
    std::vector<Channel> channels;
    std::vector<LegacyRecord> records;
    for (int i = 0; i < n; ++i) {
      channels.push_back(channel(static_cast<std::uint16_t>(100 + i), "Chan" + std::to_string(i)));
      records.push_back(rec(5, static_cast<std::uint8_t>(100 + i), {1}));
    }
    DiagnosticLog log;
    const auto m = build(records, channels, {}, &log);
    EXPECT_EQ(m.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(log.messages().back() == "Extracted 21 telemetry channels total", n == 21);
  }
}

TEST(ChannelBuild, SensorScaleByName) {
  // Mixed and lower case reach the same entries because the name is upper-cased first.
  EXPECT_EQ(sensor_scale_for_name("LateralAcc"), std::pair(-1.0 / 2048.0, -11.256));
  EXPECT_EQ(sensor_scale_for_name("yawrate"), std::pair(1.0 / 1024.0, -14.0));
  EXPECT_EQ(sensor_scale_for_name("Other"), std::pair(1.0, 0.0));
}

}  // namespace
}  // namespace telemetry::xrk
