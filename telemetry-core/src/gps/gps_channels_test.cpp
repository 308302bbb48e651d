#include "gps/gps_channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace telemetry {
namespace {

constexpr double kMetresPerDegreeLat = kEarthRadiusSphericalM * 3.14159265358979323846 / 180.0;

GPSPoint fix_north_east(std::int64_t t, double north_m, double east_m = 0.0) {
  GPSPoint p;
  p.latitude = 52.0 + north_m / kMetresPerDegreeLat;
  p.longitude =
      -1.0 + east_m / (kMetresPerDegreeLat * std::cos(52.0 * 3.14159265358979323846 / 180.0));
  p.timestamp_ms = t;
  return p;
}

TEST(GpsFixChannels, OnlyPresentFieldsAddSamples) {
  GPSPoint p = fix_north_east(100, 0);
  p.speed = 72.0;
  p.satellites = 9;
  ChannelSampleTable table;
  gps_fix_channels(std::vector<GPSPoint>{p}, table);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("GPS Speed"), (std::vector<TimedSample>{{100, 72.0}}));
  EXPECT_EQ(table.at("GPS Nsat"), (std::vector<TimedSample>{{100, 9.0}}));

  GPSPoint q = fix_north_east(200, 0);
  q.heading = 10;
  q.altitude = 5;
  q.position_accuracy = 0.5;
  q.speed_accuracy = 0.2;
  gps_fix_channels(std::vector<GPSPoint>{q}, table);
  EXPECT_EQ(table.size(), 6u);
  EXPECT_EQ(table.at("GPS SpdAccuracy"), (std::vector<TimedSample>{{200, 0.2}}));
}

TEST(GpsDerived, DistanceAndSlope) {
  struct Case {
    double second_altitude;
    std::optional<double> slope;
  } cases[] = {{101.0, 10.0}, {104.0, std::nullopt}};
  for (const Case& c : cases) {
    GPSPoint a = fix_north_east(0, 0);
    GPSPoint b = fix_north_east(1000, 10);
    a.altitude = 100.0;
    b.altitude = c.second_altitude;
    ChannelSampleTable table;
    DistanceCarry carry{5.0, std::nullopt};
    add_derived_gps_channels(std::vector<GPSPoint>{a, b}, carry, table);
    ASSERT_EQ(table.at("GPS Distance").size(), 1u);
    EXPECT_EQ(table.at("GPS Distance")[0].timestamp_ms, 1000);
    EXPECT_NEAR(table.at("GPS Distance")[0].value, 15.0, 1e-6);
    EXPECT_NEAR(*carry.last_distance_m, 15.0, 1e-6);
    if (c.slope) {
      EXPECT_NEAR(table.at("GPS Slope")[0].value, *c.slope, 1e-6);
    } else {
      EXPECT_FALSE(table.contains("GPS Slope"));
    }
  }
}

TEST(GpsDerived, EqualTimesAndTinyStepsAddNothing) {
  GPSPoint a = fix_north_east(0, 0), b = fix_north_east(0, 50), c = fix_north_east(100, 50.05);
  a.altitude = 0;
  b.altitude = 0;
  c.altitude = 1;
  ChannelSampleTable table;
  DistanceCarry carry;
  add_derived_gps_channels(std::vector<GPSPoint>{a, b, c}, carry, table);
  ASSERT_EQ(table.at("GPS Distance").size(), 1u);
  EXPECT_NEAR(table.at("GPS Distance")[0].value, 0.05, 1e-6);
  EXPECT_FALSE(table.contains("GPS Slope"));

  DistanceCarry untouched{7.0, std::nullopt};
  add_derived_gps_channels(std::vector<GPSPoint>{a}, untouched, table);
  EXPECT_FALSE(untouched.last_distance_m);
}

// A constant-speed circle sampled at 10 Hz, with speed (km/h) and heading.
std::vector<GPSPoint> circle(double speed_mps, double radius_m, bool clockwise, int count) {
  std::vector<GPSPoint> fixes;
  const double omega = speed_mps / radius_m;
  for (int i = 0; i < count; ++i) {
    const double t = i * 0.1;
    const double angle = omega * t;
    // Clockwise seen from above: start heading north on the west side of the centre.
    const double east = clockwise ? -radius_m * std::cos(angle) : radius_m * std::cos(angle);
    const double north = radius_m * std::sin(angle);
    GPSPoint p = fix_north_east(i * 100, north, east);
    p.speed = speed_mps * 3.6;
    double heading = clockwise ? angle * 180.0 / 3.14159265358979323846
                               : -angle * 180.0 / 3.14159265358979323846;
    heading = std::fmod(heading + 360.0, 360.0);
    p.heading = heading;
    fixes.push_back(p);
  }
  return fixes;
}

TEST(GpsDerived, YawRateAndSignedRadiusFromTheGEstimator) {
  for (bool clockwise : {true, false}) {
    ChannelSampleTable table;
    DistanceCarry carry;
    add_derived_gps_channels(circle(20.0, 114.59, clockwise, 60), carry, table);
    ASSERT_TRUE(table.contains("GPS Gyro"));
    ASSERT_TRUE(table.contains("GPS Radius"));
    const auto& gyro = table.at("GPS Gyro");
    const auto& radius = table.at("GPS Radius");
    const double sign = clockwise ? 1.0 : -1.0;
    EXPECT_NEAR(gyro[30].value, sign * 10.0, 0.2);
    EXPECT_NEAR(radius[30].value, sign * 114.6, 2.0);
    EXPECT_NEAR(table.at("GPS LatAcc")[30].value, sign * 400.0 / (114.59 * 9.80665), 0.02);
  }
  // At 5 m/s the yaw-rate floor of 0.001 rad/s lies at a 5,000 m radius:
  // 4,000 m (0.00125 rad/s) is written, 6,000 m (0.00083 rad/s) is not.
  for (const double r : {4000.0, 6000.0}) {
    ChannelSampleTable table;
    DistanceCarry carry;
    add_derived_gps_channels(circle(5.0, r, true, 60), carry, table);
    ASSERT_TRUE(table.contains("GPS Gyro")) << r;
    EXPECT_EQ(table.contains("GPS Radius"), r < 5000.0) << r;
    if (r < 5000.0) {
      EXPECT_NEAR(table.at("GPS Radius")[30].value, r, 0.02 * r);
    }
  }
}

TEST(GpsDerived, StandstillGivesZeroGAndNoYaw) {
  std::vector<GPSPoint> fixes;
  for (int i = 0; i < 20; ++i) {
    GPSPoint p = fix_north_east(i * 100, 0);
    p.speed = 1.8;  // km/h: 0.5 m/s
    p.heading = 0;
    fixes.push_back(p);
  }
  ChannelSampleTable table;
  DistanceCarry carry;
  add_derived_gps_channels(fixes, carry, table);
  ASSERT_EQ(table.at("GPS LonAcc").size(), 20u);
  for (const TimedSample& s : table.at("GPS LatAcc")) EXPECT_EQ(s.value, 0.0);
  EXPECT_FALSE(table.contains("GPS Gyro"));
  EXPECT_FALSE(table.contains("GPS Radius"));
}

TEST(GpsDerived, NamesOnlyWalkMatchesTheSampleWalk) {
  std::vector<GPSPoint> two = {fix_north_east(0, 0), fix_north_east(100, 1)};
  DerivedChannelNames names;
  DistanceCarry carry;
  derive_gps_channels(two, carry, names);
  EXPECT_EQ(names, (DerivedChannelNames{"GPS Distance"}));
  EXPECT_TRUE(carry.last_distance_m);

  const auto fixes = circle(20.0, 114.59, true, 60);
  DerivedChannelNames all;
  DistanceCarry c1, c2;
  derive_gps_channels(fixes, c1, all);
  ChannelSampleTable table;
  add_derived_gps_channels(fixes, c2, table);
  DerivedChannelNames from_table;
  for (const auto& [name, samples] : table) from_table.insert(name);
  EXPECT_EQ(all, from_table);
  EXPECT_EQ(c1.last_distance_m, c2.last_distance_m);
}

TEST(GpsNeighbours, Course) {
  std::vector<GPSPoint> fixes = {fix_north_east(0, 0), fix_north_east(500, 5),
                                 fix_north_east(1000, 10), fix_north_east(3000, 10)};
  EXPECT_NEAR(*course_from_neighbours(fixes, 1), 0.0, 1e-6);
  EXPECT_NEAR(*course_from_neighbours(fixes, 0), 0.0, 1e-6);  // forward search
  EXPECT_FALSE(course_from_neighbours(fixes, 3));

  // A standstill: every neighbour within 2 s is closer than 0.5 m.
  std::vector<GPSPoint> still = {fix_north_east(0, 0), fix_north_east(100, 0.1),
                                 fix_north_east(200, 0.2)};
  EXPECT_FALSE(course_from_neighbours(still, 1));
  EXPECT_TRUE(gps_motion_samples(still).empty());

  std::vector<GPSPoint> east = {fix_north_east(0, 0, 0), fix_north_east(100, 0, 2)};
  EXPECT_NEAR(*course_from_neighbours(east, 1), 90.0, 1e-3);
}

TEST(GpsNeighbours, FixSpeedAndCourseUseOwnValuesFirst) {
  std::vector<GPSPoint> fixes = {fix_north_east(0, 0), fix_north_east(500, 5),
                                 fix_north_east(1000, 10), fix_north_east(3000, 10)};
  // Neither present: both estimated.
  const auto m = fix_speed_and_course(fixes, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->t_ms, 500);
  EXPECT_NEAR(m->speed_mps, 10.0, 1e-6);
  EXPECT_NEAR(m->heading_deg, 0.0, 1e-6);
  // The last fix has no neighbour within reach: nothing without its own
  // speed, and nothing with its speed but no course either.
  EXPECT_FALSE(fix_speed_and_course(fixes, 3));
  fixes[3].speed = 36.0;
  EXPECT_FALSE(fix_speed_and_course(fixes, 3));
  fixes[3].heading = 270.0;
  const auto own = fix_speed_and_course(fixes, 3);
  ASSERT_TRUE(own);
  EXPECT_DOUBLE_EQ(own->speed_mps, 10.0);  // km/h fixes
  EXPECT_EQ(own->heading_deg, 270.0);
  EXPECT_DOUBLE_EQ(fix_speed_and_course(fixes, 3, FixSpeedUnit::Mps)->speed_mps, 36.0);
}

// A straight at 30 m/s logged in 25 Hz rows holding 10 Hz fixes: each fix
// (own time 7 ms past its tenth of a second) is shown from the first row
// after it came, the rows until the next one repeating it under their own
// stamps. The speed measured between fixes is the fixes' steady pace's, and
// every fix shown gives a sample; where a log's stamps are its fixes' own
// times, or the fixes carry their own speed, the rows' stamps stand. Rows
// writing a fix with its own speed again while it moves give none: the
// speed is the fix's, not the later stamp's.
TEST(GpsNeighbours, FixesShownByLaterRowsAreTimedAtTheirSteadyPace) {
  enum class Rows { Late, OwnTimesFourthWrittenAgain, OwnTimesEachWrittenTwice };
  struct Case {
    const char* what;
    Rows rows;
    std::vector<int> late_ms;  // each fix's lateness, cycled; -1: never shown
    bool own_speed = false;
    bool stamps_stand = false;  // every sample at its row's stamp
  };
  const Case cases[] = {
      {"late by parts of a row", Rows::Late, {23, 58, 31, 44, 20, 60, 37, 52, 26, 49, 35}},
      {"a fix never shown", Rows::Late, {30, 30, 30, -1, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}},
      {"fixes with their own speed", Rows::Late, {23, 58, 31, 44, 20, 60, 37}, true, true},
      // Fixes at uneven own times (`late_ms` past their tenth of a second).
      {"at their own times, every fourth written again later",
       Rows::OwnTimesFourthWrittenAgain,
       {0, 15, 40, 5, 30},
       false,
       true},
      {"at their own times, each written twice",
       Rows::OwnTimesEachWrittenTwice,
       {0, 15, 40, 5, 30},
       false,
       true},
  };
  for (const Case& c : cases) {
    auto late = [&](int k) { return c.late_ms[static_cast<std::size_t>(k) % c.late_ms.size()]; };
    // Fix k as a row stamped t.
    auto fix = [&](std::int64_t t, int k) {
      const int own_ms = 100 * k + (c.rows != Rows::Late ? late(k) : 0);
      GPSPoint p = fix_north_east(t, 0.03 * own_ms);
      if (c.own_speed) {
        p.speed = 108.0;
        p.heading = 0.0;
      }
      return p;
    };
    std::vector<GPSPoint> rows;
    for (int k = 0; c.rows != Rows::Late && k < 60; ++k) {
      const std::int64_t own = 7 + 100 * k + late(k);
      rows.push_back(fix(own, k));
      if (c.rows == Rows::OwnTimesEachWrittenTwice) rows.push_back(fix(own, k));
      if (c.rows == Rows::OwnTimesFourthWrittenAgain && k % 4 == 1)
        rows.push_back(fix(own + 50, k));
    }
    for (int r = 0, k = -1; c.rows == Rows::Late && r * 40 < 6'000; ++r) {
      for (int next = k + 1; next < 60 && (late(next) < 0 || 7 + 100 * next + late(next) <= r * 40);
           ++next)
        if (late(next) >= 0) k = next;
      if (k >= 0) rows.push_back(fix(r * 40, k));
    }
    std::size_t fixes_shown = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
      fixes_shown += i == 0 || rows[i].latitude != rows[i - 1].latitude;
    const auto samples = gps_motion_samples(rows);
    EXPECT_EQ(samples.size(), fixes_shown) << c.what;
    std::size_t at_stamps = 0;
    for (const GpsMotionSample& s : samples) {
      at_stamps += std::any_of(rows.begin(), rows.end(),
                               [&](const GPSPoint& p) { return p.timestamp_ms == s.t_ms; });
      EXPECT_NEAR(s.speed_mps, 30.0, 0.5) << c.what << " at " << s.t_ms;
    }
    if (c.stamps_stand)
      EXPECT_EQ(at_stamps, samples.size()) << c.what;
    else
      EXPECT_LT(at_stamps, samples.size() / 2) << c.what;
  }
}

// A 10 Hz log without speeds whose row clock runs ahead of its fixes: now
// and then a row writes the fix before it again 100 ms later, and the next
// fix comes 0 or 10 ms after that stamp or 10 ms before it. Every fix is a
// fix of its own and gives a sample, at the speed of the straight (30 m/s).
TEST(GpsNeighbours, AFixWrittenBehindACopyOfTheOneBeforeIsAFix) {
  for (const int step : {0, 10, -10}) {
    std::vector<GPSPoint> rows;
    for (int k = 0; k < 40; ++k) {
      if (k % 5 == 2) rows.push_back(fix_north_east(100 * k, 3.0 * (k - 1)));  // a copy
      rows.push_back(fix_north_east(100 * k + (k % 5 == 2 ? step : 0), 3.0 * k));
    }
    const auto samples = gps_motion_samples(rows);
    EXPECT_EQ(samples.size(), 40u) << step;
    for (const GpsMotionSample& s : samples)
      EXPECT_NEAR(s.speed_mps, 30.0, 3.5) << step << " at " << s.t_ms;
  }
}

// A straight driven north at 40 m/s, its positions jumping once between
// two rows (a glitch, or two recordings joined end to end): sideways, back
// along the path or forward, on even and uneven steps. The step across the
// jump is no motion: every row keeps the straight's speed and course, and
// the G stays near none.
TEST(GpsNeighbours, APositionThatJumpsMovesNoRowBesideIt) {
  struct Case {
    const char* what;
    double north_m, east_m;  // the jump
    bool uneven;             // steps of 20 and 31 ms, else 25 ms
  };
  const Case cases[] = {
      {"5 m sideways, even steps", 0.0, 5.0, false},
      {"5 m sideways, uneven steps", 0.0, 5.0, true},
      {"3 m back, uneven steps", -3.0, 0.0, true},
      {"5 m forward, even steps", 5.0, 0.0, false},
  };
  for (const Case& c : cases) {
    std::vector<GPSPoint> rows;
    std::int64_t t = 0;
    for (int k = 0; k < 120; ++k) {
      const bool past = k >= 60;
      rows.push_back(fix_north_east(t, 0.04 * static_cast<double>(t) + (past ? c.north_m : 0.0),
                                    past ? c.east_m : 0.0));
      t += c.uneven ? (k % 2 == 0 ? 20 : 31) : 25;
    }
    for (std::size_t i = 50; i < 70; ++i) {
      const auto m = fix_speed_and_course(rows, i);
      ASSERT_TRUE(m) << c.what << ", row " << i;
      EXPECT_NEAR(m->speed_mps, 40.0, 1.0) << c.what << ", row " << i;
      EXPECT_NEAR(m->heading_deg > 180.0 ? m->heading_deg - 360.0 : m->heading_deg, 0.0, 1.0)
          << c.what << ", row " << i;
    }
    ChannelSampleTable table;
    add_gps_acceleration_channels(rows, table, FixSpeedUnit::Mps);
    for (const char* name : {"GPS LatAcc", "GPS LonAcc"})
      for (const TimedSample& s : table.at(name))
        EXPECT_NEAR(s.value, 0.0, 0.05) << c.what << ", " << name << " at " << s.timestamp_ms;
  }
}

// A 10 Hz log whose rows repeat positions (the logger wrote a fix again,
// later) and times (two fixes under one stamp), without speeds of its own:
// the G read from the positions stays within 0.3 g of the G its true speed
// gives (a smooth ±0.5 g along a straight).
TEST(GpsDerived, RepeatedFixesAndStampsGiveTheGOfTheSpeed) {
  constexpr double kG = 9.80665;
  constexpr double kPeriodS = 20.0;
  const auto accel = [&](double t) { return 0.5 * kG * std::sin(2 * 3.14159265358979323846 * t / kPeriodS); };
  const auto speed = [&](double t) {
    return 30.0 + 0.5 * kG * kPeriodS / (2 * 3.14159265358979323846) *
                      (1.0 - std::cos(2 * 3.14159265358979323846 * t / kPeriodS));
  };
  std::vector<GPSPoint> rows;
  double north = 0.0;
  for (int k = 0; k <= 600; ++k) {
    const double t = k * 0.1;
    if (k > 0) north += 0.05 * (speed(t - 0.1) + speed(t));  // trapezoids
    std::int64_t stamp = k * 100;
    if (k % 9 == 0 && k > 0) stamp -= 100;  // this fix under the previous one's stamp
    rows.push_back(fix_north_east(stamp, north));
    if (k % 6 == 3) rows.push_back(fix_north_east(k * 100 + 50, north));  // written again
  }
  const ChannelSampleTable table = gps_channel_table(rows);
  const auto& lon = table.at("GPS LonAcc");
  ASSERT_GT(lon.size(), 500u);
  double worst = 0.0;
  for (const TimedSample& s : lon) {
    const double t = static_cast<double>(s.timestamp_ms) / 1000.0;
    if (t < 1.0 || t > 59.0) continue;  // the filter's ends
    worst = std::max(worst, std::abs(s.value - accel(t) / kG));
  }
  EXPECT_LT(worst, 0.3);
}

// A circuit across ±180° of longitude gives the G it gives anywhere else:
// every step between fixes is measured the short way round. A 0.2137 g
// circle (20 m/s) in 25 Hz rows holding 10 Hz fixes without speed or
// heading (the steady pace times them), and the same circle at 10 Hz with
// every 7th stamp 80 ms early (its position right for that stamp), each
// centred on the seam and on 9° east.
TEST(GpsDerived, ACircuitAcrossTheSeamGivesTheGOfAnyOther) {
  constexpr double kSpeed = 20.0, kG = 0.2137;
  constexpr double kRadius = kSpeed * kSpeed / (kG * 9.80665);
  const auto at = [&](double centre_lon, double t_s) {
    const double a = kSpeed / kRadius * t_s;
    GPSPoint p = fix_north_east(0, kRadius * std::sin(a), -kRadius * std::cos(a));
    p.longitude += centre_lon + 1.0;  // fix_north_east centres on 1° west
    if (p.longitude >= 180.0) p.longitude -= 360.0;
    return p;
  };
  struct Case {
    const char* what;
    bool rows_25hz;
  };
  for (const Case& c : {Case{"25 Hz rows of 10 Hz fixes", true},
                        Case{"10 Hz, every 7th stamp 80 ms early", false}}) {
    std::vector<ChannelSampleTable> tables;
    for (const double centre : {9.0, 180.0}) {
      std::vector<GPSPoint> rows;
      for (int r = 0; r < 1500; ++r) {
        std::int64_t stamp = 0, own = 0;
        if (c.rows_25hz) {
          stamp = 40 * r;
          own = (stamp - 23) / 100 * 100 + 7;  // the last fix come (23 ms late)
          if (own < 0) continue;
        } else {
          stamp = own = 100 * r - (r % 7 == 6 ? 80 : 0);
        }
        GPSPoint p = at(centre, static_cast<double>(own) / 1000.0);
        p.timestamp_ms = stamp;
        rows.push_back(p);
      }
      ChannelSampleTable table;
      add_gps_acceleration_channels(rows, table);
      ASSERT_TRUE(table.contains("GPS LatAcc")) << c.what << " at " << centre;
      tables.push_back(std::move(table));
    }
    const auto& here = tables[0].at("GPS LatAcc");
    const auto& seam = tables[1].at("GPS LatAcc");
    ASSERT_EQ(seam.size(), here.size()) << c.what;
    std::size_t checked = 0;
    for (std::size_t i = 0; i < here.size(); ++i) {
      EXPECT_EQ(seam[i].timestamp_ms, here[i].timestamp_ms) << c.what;
      EXPECT_NEAR(seam[i].value, here[i].value, 1e-3) << c.what << " at " << here[i].timestamp_ms;
      const double t = static_cast<double>(here[i].timestamp_ms);
      if (t < 2'000 || t > 55'000) continue;  // the filter's ends
      EXPECT_NEAR(here[i].value, kG, 0.01 * kG) << c.what << " at " << t;
      ++checked;
    }
    EXPECT_GT(checked, 300u) << c.what;
  }
}

TEST(GpsDerived, MetresPerSecondFixesGiveTheSamplesOfAKmhCopy) {
  auto mps = circle(20.0, 114.59, true, 60);
  for (std::size_t i = 0; i < mps.size(); ++i)
    *mps[i].speed = (*mps[i].speed / 3.6) * (1.0 + 1e-7 * i);
  std::vector<GPSPoint> kmh = mps;
  for (GPSPoint& p : kmh) *p.speed *= 3.6;
  ChannelSampleTable from_copy, direct;
  DistanceCarry a, b;
  gps_fix_channels(kmh, from_copy);
  add_derived_gps_channels(kmh, a, from_copy);
  gps_fix_channels(mps, direct, FixSpeedUnit::Mps);
  add_derived_gps_channels(mps, b, direct, FixSpeedUnit::Mps);
  EXPECT_EQ(direct, from_copy);
}

TEST(GpsChannelTable, HoldsFixAndDerivedChannels) {
  const auto fixes = circle(20.0, 114.59, true, 60);
  const ChannelSampleTable table = gps_channel_table(fixes);
  for (const char* name : {"GPS Speed", "GPS Heading", "GPS Distance", "GPS LonAcc", "GPS LatAcc",
                           "GPS Gyro", "GPS Radius"})
    EXPECT_TRUE(table.contains(name)) << name;
}

}  // namespace
}  // namespace telemetry
