/*
 * Checks GPS handling stage by stage: which sections are chosen, how their records decode, how fix
 * times are repaired, and which channels follow from the fixes. The record, section and GNFI tests
 * go through bytes built by the writer helpers, so they hold only while writer and reader agree on
 * the layout. The time and channel tests fill GPSPoint or plain time vectors directly, so their
 * expected values can be worked out by hand. The tests share no state, only the two helpers below.
 */
#include "parsers/xrk/gps.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::GpsFixSpec;
using testing::XrkWriter;

// Week and itow have to stay nonzero here, because a zero in either decodes to an absent field.
GpsFixSpec fix(std::uint32_t t, double lat = 48.1, double lon = 11.5) {
  GpsFixSpec f;
  f.time_ms = t;
  f.latitude = lat;
  f.longitude = lon;
  f.altitude = 520.0;
  f.speed = 30.0;
  f.heading = 90.0;
  f.itow = 123'456;
  f.week = 2300;
  return f;
}

// Dereferences the result unchecked, so it suits only recordings that stay within the fix budget.
std::vector<GPSPoint> read_all(const ByteVec& bytes) {
  const SectionBuffer buffer(bytes);
  return *read_gps_points(buffer, select_gps_sections(buffer));
}

TEST(GpsRecords, DecodesPositionVelocityAndReceiverFields) {
  const auto record = testing::gps_record(fix(1500));
  const auto p = decode_xrk_gps_records(record, false);
  ASSERT_TRUE(p);
  // Positions are stored in whole centimetres, so a round trip is not exact; 1e-6 degrees of
  // latitude is about 11 cm on the ground.
  EXPECT_NEAR(p->latitude, 48.1, 1e-6);
  EXPECT_NEAR(p->longitude, 11.5, 1e-6);
  EXPECT_NEAR(*p->altitude, 520.0, 0.02);
  EXPECT_NEAR(*p->speed, 30.0, 0.02);
  EXPECT_NEAR(*p->heading, 90.0, 0.05);
  EXPECT_EQ(p->timestamp_ms, 1500);
  EXPECT_EQ(p->itow, 123'456u);
  EXPECT_EQ(p->week_number, 2300);
  // fix() sets neither the fix type, the satellites nor the accuracies, so these values come from
  // the defaults of the writer helpers.
  EXPECT_EQ(p->fix, 3);
  EXPECT_EQ(p->satellites, 9);
  EXPECT_DOUBLE_EQ(*p->position_accuracy, 1.5);
  EXPECT_DOUBLE_EQ(*p->speed_accuracy, 0.4);
  EXPECT_DOUBLE_EQ(*p->pdop, 1.2);
}

TEST(GpsRecords, RejectionsAndOptionalFields) {
  EXPECT_FALSE(decode_xrk_gps_records(ByteVec(56, 0), false));
  // Complementing 0xFF gives 0x00, so an inverted blank record has to be refused like a plain one.
  EXPECT_FALSE(decode_xrk_gps_records(ByteVec(56, 0xFF), true));
  GpsFixSpec equator = fix(0, 0.0, 0.0);  // exactly (0, 0) is no fix, a step north of it is
  EXPECT_FALSE(decode_xrk_gps_records(testing::gps_record(equator), false));
  equator.latitude = 1e-6;
  EXPECT_TRUE(decode_xrk_gps_records(testing::gps_record(equator), false));
  // An out-of-range week or a zero itow empties only its own field; the position still makes a
  // valid fix.
  for (std::uint16_t week : {0, 3000}) {
    GpsFixSpec f = fix(0);
    f.week = week;
    f.itow = 0;
    const auto p = decode_xrk_gps_records(testing::gps_record(f), false);
    EXPECT_FALSE(p->week_number) << week;
    EXPECT_FALSE(p->itow);
  }
  ByteVec near_centre(56, 0);  // ECEF (1 m, 0, 1 m): no geodetic position
  near_centre[16] = 100;
  near_centre[24] = 100;
  EXPECT_FALSE(decode_xrk_gps_records(near_centre, false));
}

// "GPS" and "BPS" both count as receiver 0, which beats the 2 of "GPS2", while 9 lies outside 1 to
// 8 and is no GPS section. That leaves the fixes at 200 and 400, in file order.
TEST(GpsSections, SmallestReceiverWinsAndBpsIsInverted) {
  XrkWriter w;
  w.gps({fix(100)}, "GPS2")
      .gps({fix(200)}, "GPS")
      .gps({fix(300)}, "GPS9")
      .gps({fix(400)}, "BPS", true);
  w.section("GPS", testing::gps_record(fix(500)), 0);  // wrong checksum
  const auto points = read_all(w.data());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].timestamp_ms, 200);
  EXPECT_EQ(points[1].timestamp_ms, 400);
  EXPECT_NEAR(points[1].latitude, 48.1, 1e-6);

  // Without a receiver 0 the smallest number present is chosen, here 1.
  XrkWriter only_bps;
  only_bps.gps({fix(1), fix(2)}, "BPS1", true);
  EXPECT_EQ(read_all(only_bps.data()).size(), 2u);
}

TEST(GpsSections, RecordsAreWholeFiftySixByteSlices) {
  ByteVec payload;
  for (auto t : {10u, 20u}) {
    const auto r = testing::gps_record(fix(t));
    payload.insert(payload.end(), r.begin(), r.end());
  }
  // Two records take 112 bytes; the 8 left over are no whole record and must be ignored, not
  // refused.
  payload.resize(120, 0xAB);
  XrkWriter w;
  w.section("GPS", payload);
  EXPECT_EQ(read_all(w.data()).size(), 2u);
}

// 3 is below 65535, so a wrap is assumed and 65,536 is added from there on: 3 becomes 65539 and 8
// becomes 65544. The second series never decreases, so even its 130,000 ms step stays.
TEST(GpsTimes, UnwrapSixteenBitTimes) {
  std::vector<GPSPoint> points(4);
  const std::int64_t in[4] = {65530, 65535, 3, 8};
  for (int i = 0; i < 4; ++i) points[i].timestamp_ms = in[i];
  unwrap_gps_times(points);
  const std::int64_t out[4] = {65530, 65535, 65539, 65544};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(points[i].timestamp_ms, out[i]);
  std::vector<GPSPoint> rising(2);
  rising[0].timestamp_ms = 70'000;
  rising[1].timestamp_ms = 200'000;
  unwrap_gps_times(rising);
  EXPECT_EQ(rising[1].timestamp_ms, 200'000);
}

// In the second case the week time moves 1228 - 1114 = 114 ms past the previous fix, and 4741 +
// 114 = 4855 lies below 4969, so the fix is kept. In the third the step is 9000 - 1114 = 7886 ms,
// far more than the 228 ms between the neighbours, so the fix is dropped.
TEST(GpsTimes, LoneOutOfSequenceTimeIsNotAWrap) {
  struct Case {
    std::vector<std::int64_t> in;
    std::vector<std::uint32_t> itow;  // 0: absent
    std::vector<std::int64_t> out;
  };
  const Case cases[] = {
      // A kart recording: 4855 was due, 79 came; without the week time the fix goes.
      {{4627, 4741, 79, 4969, 5083}, {}, {4627, 4741, 4969, 5083}},
      {{4627, 4741, 79, 4969, 5083},
       {1000, 1114, 1228, 1342, 1456},
       {4627, 4741, 4855, 4969, 5083}},
      // A week time that does not fit between the neighbours does not repair.
      {{4627, 4741, 79, 4969, 5083}, {1000, 1114, 9000, 9114, 9228}, {4627, 4741, 4969, 5083}},
      // Too high is as wrong as too low.
      {{4627, 4741, 60000, 4969, 5083}, {}, {4627, 4741, 4969, 5083}},
      // Near a real wrap, the odd fix goes and the wrap stays.
      {{65400, 65500, 9000, 64, 164}, {}, {65400, 65500, 65600, 65700}},
      // A real wrap is left to the unwrap.
      {{65530, 65535, 3, 8}, {}, {65530, 65535, 65539, 65544}},
      // First and last fixes have no two neighbours to judge them by.
      {{30000, 100, 200}, {}, {30000, 65636, 65736}},
  };
  for (const auto& c : cases) {
    std::vector<GPSPoint> points(c.in.size());
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      points[i].timestamp_ms = c.in[i];
      // An empty itow list leaves the field unset, which differs from setting it to 0.
      if (!c.itow.empty()) points[i].itow = c.itow[i];
    }
    unwrap_gps_times(points);
    std::vector<std::int64_t> got;
    for (const auto& p : points) got.push_back(p.timestamp_ms);
    EXPECT_EQ(got, c.out) << "first time " << c.in[0] << ", third " << c.in[2];
  }
}

TEST(GpsTimes, OneMinuteJumps) {
  const std::vector<std::int64_t> fixes = {0, 40, 80, 80 + 65'576, 80 + 65'616};
  const auto shifts = find_gps_time_jumps(fixes, {}, false, 0, 40.0);
  // The step after 80 is 65,576 ms, which is the nominal 40 ms plus 65,536; only the excess is
  // taken off.
  ASSERT_EQ(shifts, (std::vector<TimeShift>{{80, 65'536}}));
  // The shift starts strictly after its own time, so 80 stays while 65,656 becomes 120.
  EXPECT_EQ(apply_time_shifts(shifts, 80), 80);
  EXPECT_EQ(apply_time_shifts(shifts, 80 + 65'576), 120);

  // GNFI marks that end about a minute before the fixes pick the largest gap.
  const std::vector<std::int64_t> gapped = {0, 1000, 1040, 80'000};
  // The marks end at 19,000 and the fixes at 80,000, so 61 seconds separate them. The largest gap
  // starts at 1040, and the shift is placed there.
  const auto gnfi = find_gps_time_jumps(gapped, {0, 19'000}, false, 0, 40.0);
  EXPECT_EQ(gnfi, (std::vector<TimeShift>{{1040, 65'533}}));
  // Channel samples that end a minute before the last fix: 65,533 at the largest gap.
  const auto by_samples = find_gps_time_jumps({0, 500, 1000, 1500}, {}, true, 1500 - 61'000, 40.0);
  // All three gaps are 500 ms wide, so the expected time of 1000 also fixes the tie rule: the last
  // of equal gaps is taken.
  EXPECT_EQ(by_samples, (std::vector<TimeShift>{{1000, 65'533}}));
  EXPECT_TRUE(find_gps_time_jumps({0, 40, 80}, {}, false, 0, 40.0).empty());
  EXPECT_TRUE(find_gps_time_jumps({0}, {}, false, 0, 40.0).empty());
}

TEST(GpsTimes, ShifterAgreesWithTheDefinition) {
  // The shifts are unsorted and two share the time 500, so the class has to sort them and add up
  // both. At 501 the sum is 1 + 10 + 100 = 111, at 901 it is 1111.
  const std::vector<TimeShift> shifts = {{500, 10}, {100, 1}, {500, 100}, {900, 1000}};
  const TimeShifter shifter(shifts);
  for (std::int64_t t : {0, 100, 101, 499, 500, 501, 900, 901, 5000})
    EXPECT_EQ(shifter.apply(t), apply_time_shifts(shifts, t)) << t;
}

// Neither later section adds a time: 31 bytes make no whole record, and the 32-byte one carries a
// wrong checksum. The -7 shows that times are read as signed.
TEST(GpsGnfi, FullyValidSectionsOfWholeRecords) {
  XrkWriter w;
  w.gnfi({5, -7});
  w.section("GNFI", ByteVec(31, 0));
  w.section("GNFI", ByteVec(32, 1), 0);
  EXPECT_EQ(read_gnfi_times(SectionBuffer(w.data())), (std::vector<std::int64_t>{5, -7}));
}

TEST(GpsChannels, FixedAndDerivedChannels) {
  GPSPoint a;
  a.timestamp_ms = 1000;
  a.latitude = 1;
  a.longitude = 2;
  a.speed = 10.0;
  a.heading = 350.0;
  a.altitude = 100.0;
  GPSPoint b = a;
  b.timestamp_ms = 1100;
  b.speed = 12.0;
  b.heading = 10.0;
  b.altitude = 101.0;
  ChannelSeriesMap single;
  build_xrk_gps_channels(single, {a});
  EXPECT_EQ(single.count("GPS LonAcc"), 0u);
  // Speed is converted from m/s to km/h: 10 * 3.6 = 36.
  EXPECT_EQ(single.at("GPS Speed"), (std::vector<TimedSample>{{1000, 36.0}}));

  ChannelSeriesMap m;
  build_xrk_gps_channels(m, {a, b});
  // The first fix has no predecessor to differ from, so its derived value is 0.
  EXPECT_EQ(m.at("GPS LonAcc")[0], (TimedSample{1000, 0.0}));
  EXPECT_DOUBLE_EQ(m.at("GPS LonAcc")[1].value, 2.0 / 0.1 / 9.81);
  // The heading goes from 350 to 10 through north, a turn of +20 and not -340 degrees; over 0.1 s
  // that is 200 degrees per second.
  EXPECT_DOUBLE_EQ(m.at("GPS Gyro")[1].value, 200.0);
  EXPECT_DOUBLE_EQ(m.at("GPS LatAcc")[1].value, 200.0 * 0.017453292519943295 * 12.0 / 9.81);
  // Both fixes have the same position, so the distance has to come from speed: the mean of 10 and
  // 12 m/s over 0.1 s is 1.1 m, for a climb of 1 m.
  EXPECT_DOUBLE_EQ(m.at("GPS Slope")[1].value, 1.0 / 1.1 * 100.0);
  EXPECT_DOUBLE_EQ(m.at("GPS Radius")[1].value, 12.0 / (20.0 * 0.017453292519943295 / 0.1));

  b.timestamp_ms = 1000;  // no time between the fixes: infinite dt
  ChannelSeriesMap z;
  build_xrk_gps_channels(z, {a, b});
  EXPECT_EQ(z.at("GPS LonAcc")[1].value, 0.0);
  EXPECT_EQ(z.at("GPS Gyro")[1].value, 0.0);
  EXPECT_EQ(z.at("GPS Slope")[1].value, 0.0);
  // With no turn rate the radius would be a division by zero, so 0 is expected in place of
  // infinity.
  EXPECT_EQ(z.at("GPS Radius")[1].value, 0.0);
}

TEST(GpsChannels, RawChannelsNeedSatellites) {
  GPSPoint p;
  p.latitude = 45.0;
  p.longitude = 90.0;
  p.altitude = 0.0;
  p.satellites = 0;
  EXPECT_TRUE(build_raw_gps_channels({p}).empty());
  p.satellites = 7;
  p.itow = 5;
  const auto m = build_raw_gps_channels({p});
  EXPECT_NEAR(m.at("ECEF position_X")[0].value, 0.0, 1e-6);
  // At 45 degrees north and 90 degrees east on the WGS 84 ellipsoid, the whole equatorial distance
  // falls on Y and none on X.
  EXPECT_NEAR(m.at("ECEF position_Y")[0].value, 4517590.88, 0.01);
  EXPECT_EQ(m.at("N Satellites")[0].value, 7.0);
  // A field the fix lacks gives no channel at all, not a channel of zeros.
  EXPECT_EQ(m.count("Week N"), 0u);
  EXPECT_EQ(m.count("ECEF velocity_X"), 0u);
}

TEST(GpsRecords, BudgetOfFixes) {
  // One fix over the limit makes the whole read fail; the fixes accepted before it are not
  // returned.
  std::vector<GpsFixSpec> many(kMaxGpsRecords + 1, fix(0));
  XrkWriter w;
  w.gps(many);
  const SectionBuffer buffer(w.data());
  const auto r = read_gps_points(buffer, select_gps_sections(buffer));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Invalid file format: XRK GPS record budget exceeded: fix 250001 refused, over the "
            "reader's limit of 250000 GPS records (the file is larger than the reader reads)");
}

}  // namespace
}  // namespace telemetry::xrk
