#include "parsers/xrk/reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "parsers/xrk/inflate.h"
#include "testing/xrk_writer.h"

namespace telemetry {
namespace {

using testing::ByteVec;
using testing::ChannelSpec;
using testing::GpsFixSpec;
using testing::XrkWriter;

const std::vector<std::string> kEmptyWarnings = {"Found no <hGRP> channel groups; )(G records not decoded",
                                                 "No GPS data found in file", "No laps found in file"};

std::string error_text(const std::expected<CaptureTelemetry, ParseError>& r) {
  return r ? std::string("(no error)") : r.error().to_string();
}

// Fixes every 100 ms along a straight line heading north at 20 m/s.
std::vector<GpsFixSpec> straight_fixes(std::uint32_t t0, std::uint32_t t1, std::uint32_t step = 100) {
  std::vector<GpsFixSpec> out;
  for (std::uint32_t t = t0; t <= t1; t += step) {
    GpsFixSpec f;
    f.time_ms = t;
    f.latitude = 48.0 + (t - t0) * 20.0 / 1000.0 / 111'200.0;
    f.longitude = 11.0;
    f.altitude = 500.0;
    f.speed = 20.0;
    f.heading = 0.0;
    out.push_back(f);
  }
  return out;
}

TEST(XrkReader, EmptyRecordingGivesExactlyTheThreeWarnings) {
  const auto xrk = read_xrk_recording({});
  ASSERT_TRUE(xrk) << error_text(xrk);
  EXPECT_EQ(xrk->warnings, kEmptyWarnings);
  EXPECT_EQ(xrk->file_size_bytes, 0u);
  EXPECT_FALSE(xrk->recording_digest);

  const ByteVec empty_xrz = testing::zlib_compress({});
  const auto xrz = read_xrk_recording(empty_xrz);
  ASSERT_TRUE(xrz) << error_text(xrz);
  EXPECT_EQ(xrz->warnings, kEmptyWarnings);
}

TEST(XrkReader, BrokenXrzInputsGiveTheirErrors) {
  const ByteVec two = {0x78, 0x9C};
  EXPECT_EQ(error_text(read_xrk_recording(two)), "Invalid file format: XRZ file too small");
  const ByteVec three = {0x78, 0x9C, 0x00};
  EXPECT_EQ(error_text(read_xrk_recording(three)), "Decompression failed: corrupt deflate stream");
}

TEST(XrkReader, InflatedSizeLimitIsExact) {
  const auto over = read_xrk_recording(testing::zlib_of_zeros(524'288'001));
  EXPECT_EQ(error_text(over), "File too large: 524288001 bytes (max: 524288000)");
  const auto at = xrk::inflate_xrz(testing::zlib_of_zeros(524'288'000));
  ASSERT_TRUE(at) << at.error().to_string();
  EXPECT_EQ(at->bytes.size(), 524'288'000u);
  EXPECT_TRUE(at->warnings.empty());
}

TEST(XrkReader, RawInputSizeLimit) {
  XrkInput input;
  const ByteVec bytes(101, 0);
  input.bytes = bytes;
  input.size_limit = 100;
  EXPECT_EQ(parse_xrk_buffer(std::move(input)).error().to_string(), "File too large: 101 bytes (max: 100)");
}

TEST(XrkReader, XrzReportsTheInflatedSize) {
  XrkWriter w;
  w.gps(straight_fixes(1000, 5000));
  w.raw(std::string(40'000, 'x'));
  const ByteVec xrk = w.take();
  const ByteVec xrz = testing::zlib_compress(xrk);
  ASSERT_LT(xrz.size(), xrk.size());
  const auto capture = read_xrk_recording(xrz);
  ASSERT_TRUE(capture) << error_text(capture);
  EXPECT_EQ(capture->file_size_bytes, xrk.size());
  EXPECT_EQ(capture->gps_points.size(), 41u);
}

TEST(XrkReader, LapNumbersWithOneMissingLapAreRepairedAndTimedByTheLogger) {
  XrkWriter w;
  w.gps(straight_fixes(0, 200'000));
  w.lap(3, 40'000, 50'000).lap(4, 40'000, 90'000).lap(6, 40'000, 170'000);
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  ASSERT_EQ(capture->laps.size(), 4u);
  const std::int64_t expected[4][2] = {{10'000, 50'000}, {50'000, 90'000}, {90'000, 130'000}, {130'000, 170'000}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Lap& lap = capture->laps[i];
    EXPECT_EQ(lap.number, i);
    EXPECT_EQ(lap.start_time_ms, expected[i][0]);
    EXPECT_EQ(lap.end_time_ms, expected[i][1]);
    EXPECT_EQ(lap.time_ms, 40'000);
    EXPECT_EQ(lap.timing_source, LapTimingSource::LoggerRecord);
    EXPECT_EQ(lap.timing_resolution_ms, 100.0);
  }
  EXPECT_EQ(capture->time_origin_ms, 0);
  for (const auto& warning : capture->warnings) EXPECT_NE(warning, "No laps found in file");
}

TEST(XrkReader, LapNumberJumpDiscardsTheLapRecords) {
  XrkWriter w;
  w.gps(straight_fixes(0, 200'000));
  w.lap(3, 40'000, 50'000).lap(4, 40'000, 90'000).lap(7, 40'000, 170'000);
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  EXPECT_TRUE(capture->laps.empty());
  const std::vector<std::string> expected = {"Lap number jump from 4 to 7; discarding LAP records",
                                             "Found no <hGRP> channel groups; )(G records not decoded",
                                             "No laps found in file"};
  EXPECT_EQ(capture->warnings, expected);
}

TEST(XrkReader, WrappedGpsTimesUnwrapOntoTheTimeBase) {
  std::vector<GpsFixSpec> fixes = straight_fixes(0, 300);
  const std::uint32_t times[4] = {65530, 65535, 3, 8};
  for (std::size_t i = 0; i < 4; ++i) fixes[i].time_ms = times[i];
  XrkWriter w;
  w.gps(fixes);
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  ASSERT_EQ(capture->gps_points.size(), 4u);
  const std::int64_t expected[4] = {0, 5, 9, 14};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(capture->gps_points[i].timestamp_ms, expected[i]);
  EXPECT_EQ(capture->time_origin_ms, 65530);
}

TEST(XrkReader, MetadataDateAndTime) {
  XrkWriter w;
  w.text("TMD", "03/15/2024").text("TMT", "10:22:05").text("VEH", "Cup Car").text("RCR", "Ana");
  w.source(649, 4294967295u);
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  ASSERT_TRUE(capture->metadata);
  EXPECT_EQ(capture->metadata->created_at, "2024-03-15T10:22:05");
  EXPECT_EQ(capture->metadata->device_type, "MXP 1.3");
  EXPECT_EQ(capture->metadata->serial_number, "4294967295");
  ASSERT_TRUE(capture->metadata->session_data);
  EXPECT_EQ(capture->metadata->session_data->vehicle, "Cup Car");
  EXPECT_EQ(capture->metadata->session_data->driver, "Ana");
  EXPECT_FALSE(capture->metadata->session_data->name);
}

}  // namespace
}  // namespace telemetry
