/*
 * Builds recordings in memory, reads them through the public entry points and checks the capture
 * or the error that comes back. Most tests write sections and records with XrkWriter, pass the
 * bytes to read_xrk_buffer or read_xrk_recording, and compare times, laps, series and warnings
 * with numbers worked out by hand. Times in a capture count from its time origin, so the expected
 * stamps are the written ones less that origin. The later tests compare serialized JSON, and the
 * last one reduces a whole capture to text and pins its SHA-256.
 */
#include "parsers/xrk/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "parsers/xrk/inflate.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/util/sha256.h"
#include "testing/xrk_writer.h"
#include "util/text.h"

namespace telemetry {
namespace {

using testing::ByteVec;
using testing::ChannelSpec;
using testing::GpsFixSpec;
using testing::XrkWriter;

// The order counts as well as the wording, since vectors compare element by element: a reader that
// gave the same three warnings in another order would fail.
const std::vector<std::string> kEmptyWarnings = {
    "Found no <hGRP> channel groups; )(G records not decoded", "No GPS data found in file",
    "No laps found in file"};

// Asking an expected that holds a value for its error is undefined, so success gives a fixed text
// instead. That text equals no expected error, so a read that wrongly succeeds fails the
// comparison with a readable message.
std::string error_text(const std::expected<CaptureTelemetry, ParseError>& r) {
  return r ? std::string("(no error)") : r.error().to_string();
}

// Fixes every 100 ms along a straight line heading north at 20 m/s.
std::vector<GpsFixSpec> straight_fixes(std::uint32_t t0, std::uint32_t t1,
                                       std::uint32_t step = 100) {
  // Both ends are included: 1000 to 5000 in steps of 100 gives 41 fixes. When the step does not
  // divide the span, the last fix falls before t1.
  std::vector<GpsFixSpec> out;
  for (std::uint32_t t = t0; t <= t1; t += step) {
    GpsFixSpec f;
    f.time_ms = t;
    // Milliseconds times 20 m/s give metres, and 111,200 m count as one degree of latitude. A fix
    // 5000 ms after t0 lies 100 m north, about 0.0009 degrees. Tests can thus work back from a
    // latitude to the time it was taken.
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

  // An XRZ file that inflates to nothing leaves `owned` empty, so parse_xrk_buffer falls back to
  // `bytes`, which is an empty span here. Both roads therefore read zero bytes and must agree.
  const ByteVec empty_xrz = testing::zlib_compress({});
  const auto xrz = read_xrk_recording(empty_xrz);
  ASSERT_TRUE(xrz) << error_text(xrz);
  EXPECT_EQ(xrz->warnings, kEmptyWarnings);
}

TEST(XrkReader, BrokenXrzInputsGiveTheirErrors) {
  // The two header bytes already count as the zlib signature, so this input goes to the XRZ road
  // and fails there on its size; it is not read as raw XRK.
  const ByteVec two = {0x78, 0x9C};
  EXPECT_EQ(error_text(read_xrk_recording(two)), "Invalid file format: XRZ file too small");
  // One byte more passes the size check and reaches the inflater. Zero opens a stored deflate
  // block whose length field is then absent, so the error comes from the stream itself.
  const ByteVec three = {0x78, 0x9C, 0x00};
  EXPECT_EQ(error_text(read_xrk_recording(three)), "Decompression failed: corrupt deflate stream");
}

TEST(XrkReader, InflatedSizeLimitIsExact) {
  // Half a gigabyte each way: the whole-buffer road must hold the output, the
  // streamed inflater only counts it. The same limit logic is checked with
  // small limits in inflate_test; under the sanitizers only those run.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "half a gigabyte of inflation is too slow under the sanitizers";
#endif
  // One byte above the limit. The sizes are written out, not taken from kMaxXrzInflatedBytes, so a
  // changed constant shows up as a failure here.
  const auto over = read_xrk_recording(testing::zlib_of_zeros(524'288'001));
  EXPECT_EQ(error_text(over), "File too large: 524288001 bytes (max: 524288000)");
  // Exactly at the limit the stream must still be accepted, without a warning. The outcome is read
  // after finish, once the end of the input has been declared.
  xrk::XrzInflater inflater = xrk::XrzInflater::inflating();
  const ByteVec at = testing::zlib_of_zeros(524'288'000);
  inflater.push(at, {});
  inflater.finish({});
  std::vector<std::string> warnings;
  EXPECT_TRUE(xrk::classify_inflate_outcome(true, at.size(), inflater.outcome(), 0, warnings));
  EXPECT_EQ(inflater.outcome().size, 524'288'000u);
  EXPECT_EQ(inflater.total(), 524'288'000u);
  EXPECT_TRUE(warnings.empty());
}

TEST(XrkReader, RawInputSizeLimit) {
  XrkInput input;
  const ByteVec bytes(101, 0);
  // The span borrows from `bytes`, which has to outlive the parse. `owned` stays empty, so this
  // span is what gets measured: 101 is above 100 and is refused before any section is scanned. A
  // size equal to the limit would pass, as the test there is a strict comparison.
  input.bytes = bytes;
  input.size_limit = 100;
  EXPECT_EQ(parse_xrk_buffer(std::move(input)).error().to_string(),
            "File too large: 101 bytes (max: 100)");
}

TEST(XrkReader, XrzReportsTheInflatedSize) {
  XrkWriter w;
  w.gps(straight_fixes(1000, 5000));
  // A long run of one letter compresses well, which keeps the XRZ file smaller than its contents.
  // With the two sizes apart, file_size_bytes can match only one of them.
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
  // The arguments are lap number, duration and end time, so lap 3 runs from 10,000 to 50,000.
  // Number 5 is left out, and the hole between the end of lap 4 at 90,000 and the start of lap 6
  // at 130,000 is exactly one lap long.
  w.lap(3, 40'000, 50'000).lap(4, 40'000, 90'000).lap(6, 40'000, 170'000);
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  ASSERT_EQ(capture->laps.size(), 4u);
  // The third row is the lap put in for the missing number. Numbering restarts at 0 whatever the
  // logger's first number was, and the added lap carries the same timing source as the recorded
  // ones.
  const std::int64_t expected[4][2] = {
      {10'000, 50'000}, {50'000, 90'000}, {90'000, 130'000}, {130'000, 170'000}};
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
  // Here two numbers are absent, 5 and 6, where the test above lacks one. That is too much to
  // repair, so laps 3 and 4 are dropped too, though they follow on from each other.
  w.lap(3, 40'000, 50'000).lap(4, 40'000, 90'000).lap(7, 40'000, 170'000);
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  EXPECT_TRUE(capture->laps.empty());
  const std::vector<std::string> expected = {
      "Lap number jump from 4 to 7; discarding LAP records",
      "Found no <hGRP> channel groups; )(G records not decoded", "No laps found in file"};
  EXPECT_EQ(capture->warnings, expected);
}

TEST(XrkReader, WrappedGpsTimesUnwrapOntoTheTimeBase) {
  std::vector<GpsFixSpec> fixes = straight_fixes(0, 300);
  // These stamps behave like a 16-bit counter that passes 65,535. Adding 65,536 to those after the
  // wrap gives 65,539 and 65,544; less the origin 65,530 they become 9 and 14.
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

TEST(XrkReader, LoneOutOfSequenceGpsTimeLeavesLaterFixesOnTime) {
  // As a kart logger wrote it: one fix carries 79 where 4902 was due.
  std::vector<GpsFixSpec> fixes = straight_fixes(0, 9918, 114);
  // Guards the index: 43 steps of 114 ms make 4902. If the helper's spacing changed, the test
  // would otherwise spoil some other fix without notice.
  ASSERT_EQ(fixes[43].time_ms, 4902u);
  fixes[43].time_ms = 79;
  XrkWriter w;
  w.gps(fixes).lap(1, 4000, 4000).lap(2, 5000, 9000);
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  // The odd fix is dropped, not repaired, so one point fewer comes out.
  ASSERT_EQ(capture->gps_points.size(), fixes.size() - 1);
  for (std::size_t i = 1; i < capture->gps_points.size(); ++i) {
    const std::int64_t step =
        capture->gps_points[i].timestamp_ms - capture->gps_points[i - 1].timestamp_ms;
    // With that fix gone, point 43 is the former fix 44, two steps after its neighbour: 5016 -
    // 4788 = 228. Other gaps must stay at 114.
    EXPECT_TRUE(step == 114 || (i == 43 && step == 228)) << "fix " << i << " step " << step;
  }
  // Taking the fall to 79 for a counter wrap would push the later fixes out by 65,536 ms. An
  // unchanged last stamp shows that this did not happen.
  EXPECT_EQ(capture->gps_points.back().timestamp_ms, 9918);
  // The fix at a lap's end is where the car was then: 20 m/s after 9 s.
  ASSERT_EQ(capture->laps.size(), 2u);
  const auto at_end = std::find_if(capture->gps_points.begin(), capture->gps_points.end(),
                                   [](const GPSPoint& p) { return p.timestamp_ms >= 9000; });
  ASSERT_NE(at_end, capture->gps_points.end());
  // The latitude tells when the fix was really taken. The first fix at or after 9000 is at 9006
  // ms, 180.12 m along the line; a stamp wrong by a single step of 114 ms would be 2.28 m off,
  // beyond the 1 m tolerance.
  EXPECT_NEAR((at_end->latitude - 48.0) * 111'200.0, at_end->timestamp_ms * 0.02, 1.0);
}

TEST(XrkReader, GpsLapsNeedTwoCrossingsToBeValid) {
  // Round a 200 m circle at 25 m/s past the start/finish point at angle 0.
  auto circle = [](double seconds) {
    std::vector<GpsFixSpec> out;
    for (std::uint32_t t = 0; t <= seconds * 1000.0; t += 100) {
      // The angle starts at -0.5 rad and grows by 25 / 200 = 0.125 rad per second, so the finish
      // point at angle 0 is passed after 4 s and again after about 54.3 s. That puts one crossing
      // in the 40 s run and two in the 60 s run.
      const double a = -0.5 + 25.0 * t / 1000.0 / 200.0;
      GpsFixSpec f;
      f.time_ms = t;
      f.latitude = 48.0 + 200.0 * std::sin(a) / 111'200.0;
      // A degree of longitude shrinks with the cosine of the latitude, so the offset is divided by
      // it to keep the track round in metres.
      f.longitude = 11.0 + 200.0 * std::cos(a) / (111'200.0 * std::cos(48.0 * M_PI / 180.0));
      f.speed = 25.0;
      f.heading = 0.0;
      out.push_back(f);
    }
    return out;
  };
  const double finish_lon = 11.0 + 200.0 / (111'200.0 * std::cos(48.0 * M_PI / 180.0));
  struct Case {
    double seconds;
    std::vector<bool> valid;
  };
  // 40 s: one crossing, the rest of the run is no lap. 60 s: one whole lap of
  // 50.3 s, then a partial one ending at the last fix.
  for (const auto& c : {Case{40.0, {false}}, Case{60.0, {true, false}}}) {
    XrkWriter w;
    w.gps(circle(c.seconds)).track("Ring", 48.0, finish_lon);
    const auto capture = read_xrk_buffer(w.data());
    ASSERT_TRUE(capture) << error_text(capture);
    std::vector<bool> valid;
    for (const auto& lap : capture->laps) valid.push_back(lap.valid);
    // Comparing whole vectors checks the number of laps along with their validity, so an extra lap
    // fails even when the first flags agree.
    EXPECT_EQ(valid, c.valid) << c.seconds << " s";
  }
}

TEST(XrkReader, MetadataDateAndTime) {
  XrkWriter w;
  // The date is written month first and comes back in ISO order, joined to the time by a T.
  w.text("TMD", "03/15/2024").text("TMT", "10:22:05").text("VEH", "Cup Car").text("RCR", "Ana");
  // The serial number is the largest 32-bit unsigned value, so a signed conversion on the way to
  // text would show as -1.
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
  // A field that the recording lacks stays without a value, even though its neighbours in the
  // session data are filled.
  EXPECT_FALSE(capture->metadata->session_data->name);
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// Fills a channel definition from positional arguments. The source is fixed at 7, which is why the
// native keys in these tests read "aim:7:" followed by the channel index, and the period is
// 100,000 microseconds, one sample per 100 ms.
ChannelSpec chs(std::uint16_t index, std::string short_name, std::string long_name,
                std::uint32_t code, std::uint32_t decoder, std::uint8_t width,
                std::uint16_t column = 0) {
  ChannelSpec s;
  s.index = index;
  s.short_name = std::move(short_name);
  s.long_name = std::move(long_name);
  s.code = code;
  s.decoder = decoder;
  s.width = width;
  s.source_id = 7;
  s.column_index = column;
  s.period_us = 100'000;
  return s;
}

// Equal stamps pass, since only a step backwards counts as a failure. Empty and one-element series
// pass too, because the loop starts at the second sample.
bool ascending(const std::vector<TimedSample>& s) {
  for (std::size_t i = 1; i < s.size(); ++i)
    if (s[i].timestamp_ms < s[i - 1].timestamp_ms) return false;
  return true;
}

// Configuration, group records of two slot groups sharing a channel, a
// legacy-only channel, a legacy channel that shares its name with a GPS
// channel, and GPS fixes.
ByteVec mixed_recording() {
  XrkWriter w;
  w.config([](XrkWriter& c) {
    c.channel(chs(1, "Spd", "Speed", 16, 1, 2));
    c.channel(chs(2, "RPM", "Engine RPM", 15, 4, 2));
    c.channel(chs(3, "TPS", "Throttle", 1, 5, 1));
    c.channel(chs(40, "Brk", "Brake", 14, 7, 2, 4));       // decoder 7: legacy values only
    c.channel(chs(41, "GSpd", "GPS Speed", 16, 7, 2, 4));  // shares its name with a GPS channel
    // The order of the indices is the order of the values in a group record. The sample bytes
    // written below must follow it: two bytes of Speed, two of RPM, one of Throttle.
    c.group(100, {1, 2, 3});
    c.group(101, {1});
  });
  std::vector<GpsFixSpec> fixes;
  for (std::uint32_t t = 1000; t <= 3000; t += 100) {
    GpsFixSpec f;
    f.time_ms = t;
    f.latitude = 48.0;
    f.longitude = 11.0 + (t - 1000) * 1e-6;
    f.speed = 10.0;
    f.heading = 90.0;
    fixes.push_back(f);
  }
  w.gps(fixes);
  w.raw(")");
  for (std::uint32_t t = 1000; t <= 1400; t += 100) {
    ByteVec v;
    testing::put_u16(v, static_cast<std::uint16_t>(t / 10));
    testing::put_u16(v, 3000);
    v.push_back(50);
    w.group_sample(t, 100, v);
    // Channel 1 also sits in group 101, so Speed gets a second stream halfway between the samples
    // of group 100. At t = 1000 the pair is 100 at 1000 and 105 at 1050.
    w.group_sample(t + 50, 101, testing::le_i16(static_cast<std::int16_t>(t / 10 + 5)));
    w.legacy_single(t + 10, 40, static_cast<std::int16_t>(t));
    w.legacy_single(t + 20, 41, 99);
  }
  // Group 101 writes its last sample after a later one of group 100: the
  // slot series of Speed receives it out of time order.
  w.group_sample(1500, 100, ByteVec{0, 0, 0, 0, 0});
  // Stamped 45 ms before the record just written, so the reader has to put Speed in time order and
  // cannot rely on the order of the bytes.
  w.group_sample(1455, 101, testing::le_i16(1));
  w.text("NTE", "trailer");
  return w.take();
}

TEST(XrkReader, ChannelsFromEveryKindOfRecord) {
  const ByteVec bytes = mixed_recording();
  const auto capture = read_xrk_buffer(bytes);
  ASSERT_TRUE(capture) << error_text(capture);
  const auto& c = *capture;
  ASSERT_EQ(c.channels.size(), 5u);
  EXPECT_EQ(c.channels[0].long_name, "Speed");
  EXPECT_EQ(c.channels[0].unit, "km/h");
  EXPECT_EQ(c.channels[1].unit, "rpm");
  EXPECT_EQ(c.time_origin_ms, 1000);

  // Slot and wire channels, keyed natively and by name.
  std::vector<std::string> keys;
  for (const auto& n : c.native_series) keys.push_back(n.descriptor.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"aim:7:1", "aim:7:2", "aim:7:3", "aim:7:40", "aim:7:41"}));
  // Channel 40 is still listed among the native series, with no samples, because its decoder is
  // not supported. Its legacy values do appear under the name "Brake" below.
  EXPECT_EQ(c.native_series[3].descriptor.interpolation, "unsupported");
  EXPECT_TRUE(c.native_series[3].samples.empty());
  // Speed: group 100 at 0, 100, ..., 400 and group 101 at 50, 150, ... (after the shift).
  const auto& native_speed = c.native_series[0].samples;
  EXPECT_TRUE(ascending(native_speed));
  EXPECT_EQ(c.channel_keys.at("Speed"), "aim:7:1");
  EXPECT_EQ(c.channel_series.at("Engine RPM").front(), (TimedSample{0, 3000}));
  // Five samples from the loop and the closing one of group 100 at 1500.
  EXPECT_EQ(c.channel_series.at("Throttle").size(), 6u);
  // The legacy records were written at t + 10 with t as the value, so the first, at 1010, lands on
  // 10 after the origin of 1000 is taken off.
  EXPECT_EQ(
      c.channel_series.at("Brake"),
      (std::vector<TimedSample>{{10, 1000}, {110, 1100}, {210, 1200}, {310, 1300}, {410, 1400}}));

  // The legacy "GPS Speed" and the GPS channel of that name merge in time order.
  const auto& gps_speed = c.channel_series.at("GPS Speed");
  EXPECT_TRUE(ascending(gps_speed));
  // The fixes move at 10 m/s, so the value 99 marks the legacy samples. Finding five of them shows
  // that the merge lost none.
  EXPECT_EQ(std::count_if(gps_speed.begin(), gps_speed.end(),
                          [](const TimedSample& s) { return s.value == 99; }),
            5);
  // The merged series has no native key, although aim:7:41 stands in the native list, and its
  // origin is given as GPS.
  EXPECT_EQ(c.channel_keys.count("GPS Speed"), 0u);
  EXPECT_EQ(c.channel_origins.at("GPS Speed"), ChannelOrigin::GpsDerived);
  for (const auto& [name, samples] : c.channel_series) EXPECT_TRUE(ascending(samples)) << name;

  // The twelve group records are five from each group in the loop plus the two after it. The four
  // channels count slots, three in group 100 and one in group 101, so Speed is counted twice.
  EXPECT_EQ(c.warnings, (std::vector<std::string>{
                            "Mapped 2 channels from 5 definitions (direct header mapping)",
                            "Parsed 12 )(G records using <hGRP> slot layout (2 groups, 4 channels)",
                            "No laps found in file"}));
  ASSERT_TRUE(c.recording_digest);
  EXPECT_EQ(c.file_size_bytes, bytes.size());
}

// Group slot records inside a section: the slot decoder reads them, the wire
// reader jumps over the section. The slot channel's named series is its slot
// samples, as its native series.
ByteVec slot_only_recording() {
  XrkWriter w;
  w.config([](XrkWriter& c) {
    c.channel(chs(1, "Spd", "Speed", 16, 1, 2));
    c.channel(chs(2, "Acc", "AccX", 3, 1, 2));  // an inertial code
    c.group(100, {1, 2});
  });
  // A record here is 13 bytes: the three marker characters, four of time, two of group number and
  // two for each of the two slots. Sixteen of them are laid down by hand because they go inside a
  // section's payload.
  ByteVec hidden;
  for (std::uint32_t t = 100; t <= 1600; t += 100) {
    hidden.push_back(')');
    hidden.push_back('(');
    hidden.push_back('G');
    testing::put_u32(hidden, t);
    testing::put_u16(hidden, 100);
    testing::put_u16(hidden, static_cast<std::uint16_t>(t / 10));
    testing::put_u16(hidden, static_cast<std::uint16_t>(t % 300));
  }
  // The bracket that opens a record's marker also closes the record before it, so the last one
  // needs its own.
  hidden.push_back(')');
  w.section("NTE", hidden);
  return w.take();
}

TEST(XrkReader, SlotChannelsTheWireNeverSawKeepTheirNamedSeries) {
  const ByteVec bytes = slot_only_recording();
  const auto capture = read_xrk_buffer(bytes);
  ASSERT_TRUE(capture) << error_text(capture);
  const auto& c = *capture;
  ASSERT_EQ(c.native_series.size(), 2u);
  ASSERT_EQ(c.native_series[0].samples.size(), 16u);
  EXPECT_EQ(c.channel_series.at("Speed"), c.native_series[0].samples);
  // The second record has time 200 and value 200 / 10 = 20. The first, at 100, sets the origin,
  // which leaves a stamp of 100.
  EXPECT_EQ(c.channel_series.at("Speed")[1], (TimedSample{100, 20}));
  EXPECT_EQ(c.channel_keys.at("Speed"), "aim:7:1");
  // The inertial channel is the named series the inertial steps made of it.
  ASSERT_EQ(c.channel_series.at("AccX").size(), 16u);
  // The slot samples as decoded are kept under the _Raw name, while "AccX" holds the processed
  // series of the same length.
  EXPECT_EQ(c.channel_series.at("AccX_Raw"), c.native_series[1].samples);
}

TEST(XrkReader, HalfFloatInfinityMakesNoSeriesOnEitherPass) {
  // A logger without the sensor writes +inf halves (0x7C00) for its battery
  // channel; read as a 16-bit integer that would be 31,744, i.e. 15.232 V.
  XrkWriter w;
  w.config([](XrkWriter& c) {
    c.channel(chs(5, "ExtV", "External Voltage", 11, 20, 2, 1));
    c.channel(chs(6, "Temp", "Water Temp", 11, 20, 2, 1));
  });
  w.raw(")");
  for (std::uint32_t t = 1000; t <= 2000; t += 100) {
    // Channel 5 gets nothing but infinities, so no named series may come out of it.
    w.single(t, 5, testing::le_u16(0x7C00));
    w.single(t + 10, 6, testing::le_u16(t == 1500 ? 0xFC00 : 0x3C00));  // 1.0, one -inf
  }
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  const auto& c = *capture;
  EXPECT_EQ(c.channel_series.count("External Voltage"), 0u);
  // The check applies if a native series for index 5 exists; a capture without one passes as well.
  for (const auto& n : c.native_series)
    if (n.descriptor.index == 5) {
      EXPECT_TRUE(n.samples.empty());
    }
  // A channel with readings keeps all but its one sentinel.
  ASSERT_EQ(c.channel_series.count("Water Temp"), 1u);
  for (const auto& s : c.channel_series.at("Water Temp")) EXPECT_EQ(s.value, 1.0);
  // The loop writes eleven values, from 1000 to 2000 in steps of 100, and the negative infinity at
  // 1500 is left out.
  EXPECT_EQ(c.channel_series.at("Water Temp").size(), 10u);
}

TEST(XrkReader, DigestIgnoresTrailingNotes) {
  ByteVec a = mixed_recording();
  ByteVec b = a;
  // The end of the string literal is moved back by one so that its terminating zero is not part of
  // the search.
  const auto note = std::search(b.begin(), b.end(), std::begin("trailer"), std::end("trailer") - 1);
  ASSERT_NE(note, b.end());
  *note = 'T';
  // Fix up the NTE checksum so the section stays fully valid.
  std::uint16_t sum = 0;
  // The checksum is the sum of the payload bytes modulo 65,536, here the seven letters and the
  // byte after them. It is stored low byte first, five bytes past the payload. Turning 't' into
  // 'T' lowers the sum by 32.
  const std::size_t payload = static_cast<std::size_t>(note - b.begin());
  for (std::size_t i = payload; i < payload + 8; ++i) sum = static_cast<std::uint16_t>(sum + b[i]);
  b[payload + 8 + 5] = static_cast<std::uint8_t>(sum);
  b[payload + 8 + 6] = static_cast<std::uint8_t>(sum >> 8);
  const auto ca = read_xrk_buffer(a);
  const auto cb = read_xrk_buffer(b);
  ASSERT_TRUE(ca && cb);
  // The digest is taken over the recording up to the end of its records, and the note comes after
  // the last of them, so the changed letter lies outside what is hashed.
  EXPECT_EQ(ca->recording_digest, cb->recording_digest);
}

TEST(XrkReader, InvalidLapRecordsFallBackToGpsDetection) {
  XrkWriter w;
  w.track("Ring", 48.0, 11.0);
  std::vector<GpsFixSpec> fixes;
  for (std::uint32_t t = 0; t <= 20'000; t += 100) {
    GpsFixSpec f;
    f.time_ms = t + 500;
    // A tenth of a degree north of the start/finish point, some 11 km away, so the fallback to GPS
    // detection runs but finds no crossing and the lap list stays empty.
    f.latitude = 48.1;
    f.longitude = 11.0;
    fixes.push_back(f);
  }
  w.gps(fixes);
  w.lap(1, 0, 4000);  // starts where it ends
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  EXPECT_TRUE(capture->laps.empty());
  ASSERT_TRUE(capture->track_info);
  EXPECT_EQ(capture->track_info->name, "Ring");
  EXPECT_EQ(capture->time_origin_ms, 500);
  EXPECT_EQ(capture->warnings,
            (std::vector<std::string>{"Found no <hGRP> channel groups; )(G records not decoded",
                                      "Invalid LAP records discarded; attempting GPS lap detection",
                                      "No laps found in file"}));

  XrkWriter early;  // a LAP record that starts before every sample moves the time base
  // Ending at 4000 after 5000 ms, this lap starts at -1000. The origin may be negative: it moves
  // to -1000, the lap starts at 0 and the first fix, written at 500, lands on 1500.
  early.gps(fixes).lap(1, 5000, 4000);
  const auto shifted = read_xrk_buffer(early.data());
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->time_origin_ms, -1000);
  ASSERT_EQ(shifted->laps.size(), 1u);
  EXPECT_EQ(shifted->laps[0].start_time_ms, 0);
  EXPECT_EQ(shifted->gps_points[0].timestamp_ms, 1500);
}

// Metadata alone does not make a digest: the reader hands one over only when the section read
// reports that the recording holds telemetry.
TEST(XrkReader, RecordingWithoutTelemetryHasNoDigest) {
  XrkWriter w;
  w.text("NTE", "just a note");
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture);
  EXPECT_FALSE(capture->recording_digest);
}

}  // namespace
}  // namespace telemetry

#include "telemetry/records/capture_json.h"

namespace telemetry {
namespace {

// Compares the full text, so an added, renamed or reordered member fails here. Even with nothing
// read, the metadata is an object with null fields, while the missing track is a plain null.
TEST(XrkReaderJson, EmptyRecording) {
  const auto capture = read_xrk_buffer({});
  ASSERT_TRUE(capture);
  EXPECT_EQ(
      serialize_capture_telemetry(*capture),
      R"({"channels":[],"laps":[],"gps_points":[],"track_info":null,"file_size_bytes":0,)"
      R"("warnings":["Found no <hGRP> channel groups; )(G records not decoded","No GPS data found in file",)"
      R"("No laps found in file"],"metadata":{"created_at":null,"serial_number":null,"software_version":null,)"
      R"("device_type":null,"sample_period":null,"comments":[],"session_data":null,"circuit_details":null}})");
}

TEST(XrkReaderJson, ChannelsLapsFixesAndTrack) {
  XrkWriter w;
  ChannelSpec s = chs(1, "Spd", "Speed", 16, 1, 2);
  w.channel(s);
  // Eight separate bytes that come out as sixteen hex digits in the same order, with the leading
  // zeros kept.
  w.track("Ring", 48.5, 11.25, std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 0xAB});
  GpsFixSpec f;
  f.time_ms = 2000;
  f.latitude = 48.5;
  f.longitude = 11.25;
  f.speed = 0.0;
  w.gps({f});
  // The lap starts at 2000 - 500 = 1500, before the fix, and so sets the origin. The fix at 2000
  // therefore appears in the text with timestamp 500.
  w.lap(1, 500, 2000);
  const auto capture = read_xrk_buffer(w.data());
  ASSERT_TRUE(capture) << error_text(capture);
  const std::string text = serialize_capture_telemetry(*capture);
  // The channel has a definition but no samples and must still be listed. The fragments are
  // searched for one by one, so members between them may change without failing this test.
  EXPECT_NE(
      text.find(
          R"({"channels":[{"index":1,"short_name":"Spd","long_name":"Speed","sample_rate":100000,)"
          R"("unit":"km/h","offset":null,"record_type":0,"column_index":0,"some_id":16}],)"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          R"("laps":[{"number":0,"time_ms":500,"cumulative_ms":500,"start_time_ms":0,"end_time_ms":500,)"
          R"("sector_times":[],"valid":true,"timing_source":"logger_record"}])"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          R"("track_info":{"name":"Ring","latitude":48.5,"longitude":11.25,"length_meters":null,)"
          R"("layout_name":null,"elevation_meters":null,"track_id":"00000000000000ab"})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("timestamp_ms":500,)"), std::string::npos) << text;
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// Every member of a capture as text (doubles to 17 digits), for pinning a
// whole read.
std::string capture_dump(const CaptureTelemetry& c) {
  // Starts from the JSON and appends what that text leaves out: legacy records, native and named
  // series, keys, origins, the time base and the digest. A member added to the capture is not
  // pinned until it is added here or to the JSON.
  std::string out = serialize_capture_telemetry(c);
  const auto num = [&](double v) {
    char b[40];
    // Seventeen significant digits tell any two different doubles apart, so a change in the last
    // bit shows in the dump. The longest such number takes about 25 characters, well within the
    // buffer.
    std::snprintf(b, sizeof b, " %.17g", v);
    out += b;
  };
  const auto samples = [&](const std::vector<TimedSample>& s) {
    // The count goes first, so a lost or added sample changes the text at the start of the series
    // too.
    out += cat(" n", s.size());
    for (const auto& x : s) {
      out += cat(" ", x.timestamp_ms);
      num(x.value);
    }
    out += "\n";
  };
  for (const auto& r : c.legacy_records) {
    out += cat("L ", r.time_ms, " ", int{r.channel_id});
    for (double v : r.values) num(v);
    out += "\n";
  }
  for (const auto& n : c.native_series) {
    const auto& d = n.descriptor;
    out += cat("N ", d.key, " ", d.index, " ", d.source_id, " ", d.short_name, "/", d.long_name,
               " ", d.unit.value_or("-"), " ", d.sample_period_us, " ", d.decoder_type, " ",
               d.measurement_code.value_or(0), " ", d.interpolation);
    samples(n.samples);
  }
  // Whatever order these containers iterate in becomes part of the text, so the pinned hash holds
  // only while that order stays the same.
  for (const auto& [name, s] : c.channel_series) {
    out += "S " + name;
    samples(s);
  }
  for (const auto& [name, key] : c.channel_keys) out += "K " + name + " " + key + "\n";
  for (const auto& [name, origin] : c.channel_origins)
    out += cat("O ", name, " ", static_cast<int>(origin), "\n");
  out += cat("T ", c.time_origin_ms, " W ", c.lap_detection_windows ? 1 : 0, "\n");
  if (c.recording_digest)
    for (std::uint8_t b : *c.recording_digest) out += cat(" ", int{b});
  return out;
}

// Writes the high half of a byte first and keeps leading zeros, so 0x0A becomes "0a" and 32 bytes
// make 64 characters.
std::string hex_of(const Sha256Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// A ring lapped three times (two LAP records): slot groups, a wire-only group, runs, singles,
// legacy records, GPS fixes, LAP records and the track, as a logger writes them.
ByteVec pinned_recording() {
  XrkWriter w;
  w.text("TMD", "06/01/2024").text("TMT", "14:00:00").text("VEH", "Cup Car");
  w.source(793, 123456);
  w.track("Pin Ring", 48.0, 11.006);
  w.config([](XrkWriter& c) {
    const auto spec = [&](std::uint16_t index, std::uint32_t code, std::uint32_t decoder,
                          std::uint32_t width, std::uint32_t period_us) {
      ChannelSpec s;
      s.index = index;
      s.short_name = cat("C", index);
      s.long_name = cat("Channel ", index);
      s.code = code;
      s.decoder = decoder;
      s.width = width;
      s.period_us = period_us;
      s.source_id = 1;
      c.channel(s);
    };
    spec(10, 1, 0, 4, 50'000);
    spec(11, 3, 1, 2, 50'000);
    spec(12, 16, 4, 2, 50'000);
    spec(13, 6, 6, 4, 50'000);
    spec(14, 31, 20, 2, 50'000);
    spec(20, 5, 1, 2, 20'000);
    spec(21, 2, 0, 4, 20'000);
    spec(30, 16, 1, 2, 10'000);
    spec(31, 11, 2, 1, 100'000);
    // The widths behind these indices fix the record sizes used below: 4 + 2 + 2 bytes for group
    // 100, 4 + 2 for group 101 and 2 + 4 for group 7. Channels 30 and 31 belong to no group and
    // are written as a run and as single samples.
    c.group(100, {10, 11, 12});
    c.group(101, {13, 14});
    c.group(7, {20, 21});
  });
  std::vector<GpsFixSpec> fixes;
  for (std::uint32_t t = 0; t <= 270'000; t += 100) {
    GpsFixSpec f;
    // One turn takes 90,000 ms, so 270 s make three. Angle 0 is latitude 48.0 and longitude
    // 11.006, the point given to the track.
    const double a = t / 90'000.0 * 2 * M_PI;
    f.time_ms = t;
    f.latitude = 48.0 + 0.004 * std::sin(a);
    f.longitude = 11.0 + 0.006 * std::cos(a);
    f.altitude = 400.0 + 3.0 * std::sin(a * 2);
    f.speed = 30.0 + 5.0 * std::sin(a * 7);
    f.heading = std::fmod(360.0 - a * 180.0 / M_PI, 360.0);
    f.itow = 1'000'000 + t;
    f.week = 2300;
    fixes.push_back(f);
    // Splits the 2701 fixes into several GPS blocks, four of 600 and a last one of 301 written
    // after the loop, so the reader also has to join blocks.
    if (fixes.size() == 600) {
      w.gps(fixes);
      fixes.clear();
    }
  }
  w.gps(fixes);
  w.raw(")");
  for (std::uint32_t t = 0; t < 270'000; t += 10) {
    const double x = t / 3000.0;
    if (t % 50 == 0) {
      ByteVec g0;
      testing::put_i32(g0, static_cast<std::int32_t>(1000 * std::sin(x)));
      // The value is negative, about -340 to -260. Converting a negative double straight to an
      // unsigned type is undefined, so it passes through the signed type first, which keeps its
      // two's complement bits.
      testing::put_u16(
          g0, static_cast<std::uint16_t>(static_cast<std::int16_t>(-300 + 40 * std::cos(x))));
      testing::put_u16(g0, static_cast<std::uint16_t>(600 + 100 * std::sin(x * 3)));
      w.group_sample(t, 100, g0);
      ByteVec g1;
      // Makes room for four bytes, which the bits of the float then overwrite; without it the copy
      // would write past the end of an empty vector.
      testing::put_i32(g1, 0);
      const float f = static_cast<float>(12.5 + std::sin(x));
      std::memcpy(g1.data(), &f, 4);
      // One sample in twenty is the half-float +infinity, beginning with the very first; the
      // others are 8.0. The pinned capture thus also covers how such sentinels are dropped.
      testing::put_u16(g1, t % 1000 == 0 ? 0x7C00 : 0x4800);
      w.group_sample(t, 101, g1);
    }
    if (t % 20 == 0) {
      ByteVec g;
      testing::put_u16(
          g, static_cast<std::uint16_t>(static_cast<std::int16_t>(200 * std::sin(x * 5))));
      testing::put_i32(g, static_cast<std::int32_t>(t / 7));
      w.group_sample(t, 7, g);
    }
    if (t % 100 == 0) {
      ByteVec v;
      // Ten values at channel 30's period of 10,000 microseconds cover 100 ms, so each run ends
      // where the next begins.
      for (int k = 0; k < 10; ++k)
        testing::put_u16(v, static_cast<std::uint16_t>(500 + 100 * std::sin((t + k) / 700.0)));
      w.run(t, 30, 10, v);
      w.single(t, 31, ByteVec{static_cast<std::uint8_t>(1 + (t / 10'000) % 5)});
      w.legacy_single(t + 5, 3, static_cast<std::int16_t>(100 * std::sin(x)));
    }
    // The loop stops before 270,000, so records are written at 90,000 and 180,000 and the third
    // round has none. The check on t keeps out a lap number 0 at the start.
    if (t > 0 && t % 90'000 == 0) w.lap(static_cast<std::uint16_t>(t / 90'000), 90'000, t);
  }
  w.text("NTE", "pinned");
  return w.take();
}

// A whole read of a recording with every kind of data, pinned member by
// member: a change to how the reader builds its capture shows here first.
TEST(XrkReader, WholeCaptureOfARecordingIsPinned) {
  const ByteVec bytes = pinned_recording();
  const auto xrk = read_xrk_buffer(bytes);
  ASSERT_TRUE(xrk) << error_text(xrk);
  EXPECT_EQ(xrk->laps.size(), 2u);
  EXPECT_GT(xrk->gps_points.size(), 2000u);
  EXPECT_GE(xrk->native_series.size(), 9u);
  // The same bytes by the XRZ road, where the reader owns the inflated buffer and lets it go
  // before the capture is put together. The dumps must match in full, file size included, since
  // that counts inflated bytes.
  const ByteVec z = testing::zlib_compress(bytes, 6);
  const auto xrz = read_xrk_recording(z);
  ASSERT_TRUE(xrz) << error_text(xrz);
  const std::string dump = capture_dump(*xrk);
  EXPECT_EQ(capture_dump(*xrz), dump);
  // The hash says that something changed but not what. The counts above give a first hint, and
  // comparing the dump text from before and after a change finds the member.
  EXPECT_EQ(hex_of(sha256(dump)),
            "865cb0647dac52933a2453a2af71ec36af9d64969359f0ede919c8ba5bab8886");
}

}  // namespace
}  // namespace telemetry
