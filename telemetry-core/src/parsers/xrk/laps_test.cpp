/*
 * Tests the path from raw LAP sections to finished laps. Entries are first decoded from written
 * bytes, then turned into numbered laps, then tested for consistent times. The timing tests work
 * on a simulated circular drive, which serves both the search for start/finish crossings and the
 * checks on laps the logger recorded itself. The expected numbers follow from that circle's
 * radius, speed and fix interval.
 */
#include "parsers/xrk/laps.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/logged_laps.h"
#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::XrkWriter;

// Takes the number first, while LapEntry stores the times first: entry(1, 1000, 5000) is lap 1
// with a lap time of 1000 ms, ending at 5000 ms.
LapEntry entry(std::uint16_t number, std::int64_t lap_time, std::int64_t end,
               std::uint8_t skip = 0) {
  return {lap_time, end, number, skip};
}

TEST(LapRecords, PayloadLayouts) {
  XrkWriter w;
  // The last argument is the payload length. Lengths 24 and 40 both decode, while 19 is one byte
  // short of the minimum, so lap 3 yields no entry.
  w.lap(1, 1000, 5000, 0, 24).lap(2, 2000, 9000, 0, 40).lap(3, 1, 2, 0, 19);
  w.section("LAP", std::vector<std::uint8_t>(20, 0), 7);  // wrong checksum
  const auto entries = read_lap_entries(SectionBuffer(w.data()));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], entry(1, 1000, 5000));
  EXPECT_EQ(entries[1], entry(2, 2000, 9000));
}

TEST(LapRecords, Numbering) {
  // Number 5 is absent. The inserted lap starts where the previous one ends, at 90, and ends where
  // the next one starts, at 170 - 40 = 130. Laps are numbered from 0, so it becomes lap 2.
  const auto repaired = build_xrk_laps({entry(3, 40, 50), entry(4, 40, 90), entry(6, 40, 170)});
  ASSERT_EQ(repaired.laps.size(), 4u);
  EXPECT_EQ(repaired.laps[2].number, 2);
  EXPECT_EQ(repaired.laps[2].start_time_ms, 90);
  EXPECT_EQ(repaired.laps[2].end_time_ms, 130);
  EXPECT_EQ(repaired.laps[2].time_ms, 40);
  EXPECT_FALSE(repaired.message);

  // Two absent numbers in a row (4 to 7) or a number going backwards discard the whole list and
  // leave a message.
  for (auto bad : {std::vector{entry(3, 1, 1), entry(4, 1, 2), entry(7, 1, 3)},
                   std::vector{entry(3, 1, 1), entry(2, 1, 2)}}) {
    const auto r = build_xrk_laps(bad);
    EXPECT_TRUE(r.laps.empty());
    ASSERT_TRUE(r.message);
  }
  EXPECT_EQ(*build_xrk_laps({entry(3, 1, 1), entry(2, 1, 2)}).message,
            "Lap number jump from 3 to 2; discarding LAP records");

  // Of two entries with the same number the first is kept, so the lap ends at 10 and not at 20.
  const auto repeated = build_xrk_laps({entry(3, 10, 10), entry(3, 10, 20), entry(4, 10, 30)});
  ASSERT_EQ(repeated.laps.size(), 2u);
  EXPECT_EQ(repeated.laps[0].end_time_ms, 10);

  // A skipped entry makes no lap but still sets first_start, here 600 - 500 = 100. The next entry
  // then becomes lap 0.
  const auto skipped = build_xrk_laps({entry(1, 500, 600, 1), entry(2, 100, 700)});
  EXPECT_TRUE(skipped.any_entry);
  EXPECT_EQ(skipped.first_start, 100);
  ASSERT_EQ(skipped.laps.size(), 1u);
  EXPECT_EQ(skipped.laps[0].number, 0);
  EXPECT_TRUE(build_xrk_laps({}).laps.empty());
  EXPECT_FALSE(build_xrk_laps({}).any_entry);
}

TEST(LapRecords, TimeChecks) {
  std::vector<Lap> laps(2);
  laps[0].start_time_ms = 0;
  laps[0].end_time_ms = 10;
  laps[1].start_time_ms = 10;
  laps[1].end_time_ms = 20;
  EXPECT_TRUE(check_lap_times(laps));
  // An end equal to the start already fails, as does a start of -1 below.
  laps[1].end_time_ms = 10;
  EXPECT_FALSE(check_lap_times(laps));
  laps[1].end_time_ms = 20;
  laps[0].start_time_ms = -1;
  EXPECT_FALSE(check_lap_times(laps));
}

TEST(LapTiming, FromCrossings) {
  // Both times are rounded before they are subtracted: 100,001 - 10,000 = 90,001. Kind 0 counts
  // half its interval at each end, 50 + 20 = 70.
  const Lap both_half = lap_from_crossings({10'000.4, 0, 100.0}, {100'000.5, 0, 40.0}, 1);
  EXPECT_EQ(both_half.start_time_ms, 10'000);
  EXPECT_EQ(both_half.end_time_ms, 100'001);
  EXPECT_EQ(both_half.time_ms, 90'001);
  EXPECT_EQ(both_half.timing_source, LapTimingSource::GpsCrossing);
  EXPECT_EQ(both_half.timing_resolution_ms, 70.0);
  // Kinds 1 and 2 count the full interval, 100 + 40 = 140. An unknown kind or a NaN interval
  // leaves the resolution unset.
  EXPECT_EQ(lap_from_crossings({0, 1, 100.0}, {1000, 2, 40.0}, 1).timing_resolution_ms, 140.0);
  EXPECT_FALSE(lap_from_crossings({0, 0, 100.0}, {1000, -1, 0.0}, 1).timing_resolution_ms);
  EXPECT_FALSE(lap_from_crossings({0, 0, std::nan("")}, {1000, 0, 10.0}, 1).timing_resolution_ms);
  // An end time beyond the 64-bit range is clamped to the largest value.
  EXPECT_EQ(lap_from_crossings({std::nan(""), 0, 1.0}, {1e300, 0, 1.0}, 1).end_time_ms, INT64_MAX);
}

// Fixes around a circle of 200 m radius at 25 m/s, every 100 ms.
std::vector<GPSPoint> circuit(double seconds, double start_angle = 0.0) {
  std::vector<GPSPoint> out;
  const double r = 200.0, v = 25.0;
  for (double t = 0; t <= seconds * 1000.0; t += 100.0) {
    // At 25 m/s on a 200 m radius the angle grows by 0.125 rad per second, so one round takes
    // about 50.27 s.
    const double a = start_angle + v * t / 1000.0 / r;
    GPSPoint p;
    p.timestamp_ms = static_cast<std::int64_t>(t);
    p.latitude = 48.0 + r * std::sin(a) / 111'200.0;
    // A degree of longitude shrinks with the cosine of the latitude. Without that factor the path
    // would be an ellipse and the distances would be wrong.
    p.longitude = 11.0 + r * std::cos(a) / (111'200.0 * std::cos(48.0 * M_PI / 180.0));
    p.speed = v;
    p.heading = 0.0;
    p.fix = 3;
    out.push_back(p);
  }
  return out;
}

TEST(LapTiming, GpsDetectionAtTheStartFinishPoint) {
  // Starting 0.5 rad before the point puts the crossings at about 4, 54.3 and 104.5 s, which
  // leaves about 25 s of unfinished lap at the end.
  const auto points = circuit(130.0, -0.5);
  const double lat = 48.0, lon = 11.0 + 200.0 / (111'200.0 * std::cos(48.0 * M_PI / 180.0));
  const auto laps = detect_xrk_gps_laps(points, lat, lon);
  ASSERT_GE(laps.size(), 2u);
  EXPECT_EQ(laps[0].number, 1);
  const double lap_ms = 2 * M_PI * 200.0 / 25.0 * 1000.0;
  EXPECT_NEAR(static_cast<double>(laps[1].time_ms), lap_ms, 150.0);
  EXPECT_EQ(laps[0].timing_source, LapTimingSource::GpsCrossing);
  EXPECT_FALSE(laps.back().timing_resolution_ms);  // it ends at the closing pseudo-crossing
  EXPECT_FALSE(laps.back().valid);                 // a partial last lap
  EXPECT_TRUE(detect_xrk_gps_laps(points, 10.0, 10.0).empty());
}

TEST(LapTiming, LastLapCheckAndLoggerTiming) {
  const auto points = circuit(160.0, 0.0);  // three laps of about 50.3 s and a short rest
  auto make = [](std::int64_t a, std::int64_t b, std::uint16_t n) {
    return testing::logged_lap(n, a, b);
  };
  // The full laps are 1250 m long and the last one 250 m, far below 97 % of the median (1212.5 m).
  std::vector<Lap> laps = {make(0, 50'000, 0), make(50'000, 100'000, 1), make(100'000, 150'000, 2),
                           make(150'000, 160'000, 3)};
  check_last_lap(laps, points);
  EXPECT_FALSE(laps.back().valid);
  std::vector<Lap> early = laps;
  early.back().valid = true;
  // Ending 1001 ms before the last fix no longer counts as ending at it, so the short lap stays
  // valid.
  early.back().end_time_ms = 160'000 - 1001;
  check_last_lap(early, points);
  EXPECT_TRUE(early.back().valid);

  set_logger_lap_timing(laps, points);
  EXPECT_EQ(laps[1].timing_source, LapTimingSource::LoggerRecord);
  EXPECT_EQ(laps[1].timing_resolution_ms, 100.0);
  EXPECT_FALSE(laps[0].timing_resolution_ms);  // it starts at the first fix
  EXPECT_FALSE(laps[3].timing_resolution_ms);  // it ends at the last fix
}

}  // namespace
}  // namespace telemetry::xrk
