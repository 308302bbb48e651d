#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "capture/analysis_laps_from_stored/analysis_laps_from_stored_internal.h"
#include "capture/analysis_laps_from_stored/stored_lap_stages_internal.h"
#include "math/constants.h"
#include "telemetry/records/lap_telemetry_json.h"
#include "telemetry/stored/full_rate_fixes.h"

namespace telemetry {
namespace {

constexpr double kMph = 2.236936292054402;

// A lap of `time_ms` at 10 Hz around a 1,800 m circle at 20 m/s, with a
// speed channel and the given extra series.
AnalysisStoredLap circle_lap(std::uint16_t number, std::int64_t time_ms = 90'000, bool gps = true) {
  AnalysisStoredLap lap;
  lap.number = number;
  lap.time_ms = time_ms;
  const double r = 1800.0 / (2 * kPi);
  for (std::int64_t t = 0; t <= time_ms; t += 100) {
    const double a = 2 * kPi * static_cast<double>(t) / 90'000.0;
    if (gps) {
      GPSPoint p;
      p.timestamp_ms = t;
      p.latitude = 48.0 + r * std::cos(a) / 111'195.0;
      p.longitude = 11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * kPi / 180.0));
      p.speed = 20.0;
      lap.fixes.push_back(p);
    }
    lap.channels[kSpeedMps].push_back({t, 20.0});
  }
  return lap;
}

LapTelemetryData measurement_axis(std::uint16_t number, std::size_t n, std::int64_t step = 100);

void fill(AnalysisStoredLap& lap, AnalysisChannel c, double value, std::int64_t step = 100) {
  lap.channels[c].clear();
  for (std::int64_t t = 0; t <= lap.time_ms; t += step) lap.channels[c].push_back({t, value});
}

TEST(AnalysisLaps, LapsAreLaidOnOneTimeLine) {
  std::vector<AnalysisStoredLap> laps(3);
  laps[0].number = 3;
  laps[0].time_ms = 90'000;
  laps[1].number = 4;
  laps[1].time_ms = 91'000;
  laps[2].number = 7;
  laps[2].time_ms = 92'000;
  EXPECT_EQ(lap_time_offsets(laps), (std::vector<std::int64_t>{0, 90'000, 1'000'181'000}));

  // Stored starts overlapping the previous lap's end move back behind it.
  laps[0].start_ms = 1'000;
  laps[1].start_ms = 50'000;
  laps[2].start_ms = 500'000;
  EXPECT_EQ(lap_time_offsets(laps), (std::vector<std::int64_t>{1'000, 91'000, 500'000}));

  // A lap without a time extends the line by its latest sample.
  laps[0].start_ms.reset();
  laps[0].time_ms = 0;
  laps[0].channels[kThrottle] = {{0, 1}, {5'000, 1}};
  EXPECT_EQ(lap_time_offsets(laps), (std::vector<std::int64_t>{0, 5'000, 1'000'096'000}));
  laps[0].channels[kThrottle] = {{0, 1}, {1, 1}};  // by a single millisecond too
  EXPECT_EQ(lap_time_offsets(laps)[1], 1);
  laps[0].time_ms = 1;  // a lap of 1 ms spans its time, not its samples
  laps[0].channels[kThrottle] = {{0, 1}, {5'000, 1}};
  EXPECT_EQ(lap_time_offsets(laps)[1], 1);

  // Extreme stored times saturate instead of wrapping.
  laps[0].start_ms = std::numeric_limits<std::int64_t>::max() - 10;
  laps[0].time_ms = 90'000;
  laps[1].start_ms = 0;
  laps[2].start_ms = 0;
  EXPECT_EQ(lap_time_offsets(laps).back(), std::numeric_limits<std::int64_t>::max());
}

TEST(AnalysisLaps, GpsLapsGetPointsRolesAndProvenanceFromChannelNames) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(2), circle_lap(1), circle_lap(1)};
  for (AnalysisStoredLap& l : laps) {
    fill(l, kThrottle, 60.0);
    fill(l, kLatG, 0.8);
    fill(l, kLonG, -0.3);
    l.g_channel_sources.lat_g = "GPS_LatAcc";
    l.g_channel_sources.lon_g = "long_accel_g";
  }
  fill(laps[1], kBrake, 40.0);
  laps[1].brake_unit = "%";
  laps[2].number = 1;
  fill(laps[2], kThrottle, 99.0);  // a second lap 1: ignored
  const auto out = prepare_analysis_laps(laps, std::nullopt);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].lap_number, 1);
  EXPECT_EQ(out[1].lap_number, 2);
  const LapTelemetryData& l1 = out[0];
  ASSERT_GT(l1.t.size(), 800u);
  EXPECT_EQ(l1.t.front(), 0);
  EXPECT_EQ(l1.t.back(), 90'000);
  EXPECT_NEAR(l1.track_length, 1800.0, 20.0);
  EXPECT_NEAR(l1.speed[100], 20.0 * kMph, 1e-9);
  EXPECT_DOUBLE_EQ(l1.throttle[100], 60.0);
  EXPECT_DOUBLE_EQ(l1.brake[100], 40.0);
  EXPECT_NE(l1.lat[100], 0.0);
  EXPECT_EQ(l1.channel_roles.brake, true);
  EXPECT_EQ(l1.channel_roles.throttle, true);
  EXPECT_EQ(l1.channel_roles.steering, false);
  EXPECT_EQ(l1.g_channel_provenance.lat_g, GChannelOrigin::GpsDerived);
  EXPECT_EQ(l1.g_channel_provenance.lon_g, std::nullopt);  // "long accel g" tells no origin
  // Lap 2 has no brake samples of its own: its brake role is unavailable.
  EXPECT_EQ(out[1].channel_roles.brake, false);
  EXPECT_EQ(out[1].channel_source_t.brake, std::vector<std::int64_t>{});
  EXPECT_FALSE(out[1].channel_source_samples.brake);
  ASSERT_TRUE(l1.speed_from_gps);
  EXPECT_FALSE((*l1.speed_from_gps)[100]);

  AnalysisStoredLap named = circle_lap(1);
  fill(named, kLatG, 0.5);
  named.g_channel_sources.lat_g = "LatAcc";
  EXPECT_EQ(g_channel_origins(named).lat_g, ChannelOrigin::Measured);
  named.g_channel_sources.lat_g_origin = ChannelOrigin::GpsDerived;
  EXPECT_EQ(g_channel_origins(named).lat_g, ChannelOrigin::GpsDerived);
  named.channels[kLatG].clear();
  EXPECT_EQ(g_channel_origins(named).lat_g, ChannelOrigin::Unknown);
  // Each series is told apart by its own samples, origin and name.
  fill(named, kLonG, 0.2);
  named.g_channel_sources.lon_g = "GPS LonAcc";
  EXPECT_EQ(g_channel_origins(named).lon_g, ChannelOrigin::GpsDerived);
  named.g_channel_sources.lon_g_origin = ChannelOrigin::Measured;
  EXPECT_EQ(g_channel_origins(named).lon_g, ChannelOrigin::Measured);
  EXPECT_EQ(g_channel_origins(named).lat_g, ChannelOrigin::Unknown);
}

TEST(AnalysisLaps, BrakeUnitsBecomeOnePedalScale) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(1), circle_lap(2), circle_lap(3)};
  // 20 bar in lap 1 and 290.075 psi (20 bar) in lap 2, then 40 bar peaks.
  fill(laps[0], kBrake, 20.0);
  laps[0].channels[kBrake][5].value = 40.0;
  laps[0].brake_unit = "bar";
  fill(laps[1], kBrake, 20.0 / 0.06894757);
  laps[1].brake_unit = "psi";
  // A switch without unit.
  fill(laps[2], kBrake, 0.0);
  for (std::size_t i = 0; i < laps[2].channels[kBrake].size(); i += 2)
    laps[2].channels[kBrake][i].value = 1.0;
  const auto out = prepare_analysis_laps(laps, std::nullopt);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NEAR(out[0].brake[100], out[1].brake[100], 1e-9);
  EXPECT_GT(out[0].brake[100], 0.0);
  EXPECT_LE(out[0].brake[100], 100.0);
  EXPECT_GT(out[0].brake.front(), 0.0);  // the pool's first sample too
  EXPECT_NEAR(out[0].brake.front(), out[1].brake.front(), 1e-9);
  std::set<double> switch_values(out[2].brake.begin(), out[2].brake.end());
  for (double v : switch_values) EXPECT_TRUE(v == 0.0 || v == 100.0 || (v > 0.0 && v < 100.0)) << v;
  EXPECT_TRUE(switch_values.contains(100.0));
  EXPECT_EQ(out[2].brake[0], 100.0);  // at the switch's own samples: on, then off
  EXPECT_EQ(out[2].brake[1], 0.0);

  // A switch of a declared unit is on only above half way.
  struct SwitchCase {
    double reading;
    double percent;
  };
  const SwitchCase switch_cases[] = {{0.0, 0.0}, {0.5, 0.0}, {0.6, 100.0}, {1.0, 100.0}};
  for (const SwitchCase& c : switch_cases) {
    std::vector<AnalysisStoredLap> declared = {circle_lap(1)};
    fill(declared[0], kBrake, c.reading);
    declared[0].channels[kBrake][0].value = 1.0;  // the session has a brake signal
    declared[0].brake_unit = "on/off";
    EXPECT_EQ(prepare_analysis_laps(declared, std::nullopt).at(0).brake[50], c.percent)
        << c.reading;
  }

  // An unknown unit removes the lap's brake; a quiet brake leaves the role off everywhere.
  laps[0].brake_unit = "furlong";
  fill(laps[1], kBrake, 3.0);
  laps[1].brake_unit = "%";
  laps.pop_back();
  const auto quiet = prepare_analysis_laps(laps, std::nullopt);
  for (const LapTelemetryData& l : quiet) EXPECT_EQ(l.channel_roles.brake, false);
  EXPECT_DOUBLE_EQ(quiet[0].brake[100], 0.0);
}

// A role carries a signal in the session when one of its values lies
// strictly above its threshold: brake 5 %, throttle 10 %, steering 5, G 0.05.
TEST(AnalysisLaps, ARoleSignalLiesStrictlyAboveItsThreshold) {
  struct Case {
    AnalysisChannel channel;
    double value;
    bool signal;
  };
  const Case cases[] = {
      {kBrake, 5.0, false},    {kBrake, 5.5, true},     {kThrottle, 10.0, false},
      {kThrottle, 10.5, true}, {kSteering, -5.0, false}, {kSteering, -5.5, true},
      {kLatG, 0.05, false},    {kLatG, -0.06, true},    {kLonG, 0.05, false},
      {kLonG, 0.06, true},
  };
  for (const Case& c : cases) {
    std::vector<AnalysisStoredLap> laps = {circle_lap(1)};
    fill(laps[0], c.channel, c.value);
    laps[0].brake_unit = "%";
    const ChannelRoleAvailability r = prepare_analysis_laps(laps, std::nullopt).at(0).channel_roles;
    const std::optional<bool> role = c.channel == kBrake      ? r.brake
                                     : c.channel == kThrottle ? r.throttle
                                     : c.channel == kSteering ? r.steering
                                     : c.channel == kLatG     ? r.lat_g
                                                              : r.lon_g;
    EXPECT_EQ(role, c.signal) << c.channel << " " << c.value;
  }
}

TEST(AnalysisLaps, SteeringUnitScalesTheSignalTest) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(1)};
  fill(laps[0], kSteering, 0.1);  // radians: 5.7 degrees
  EXPECT_EQ(prepare_analysis_laps(laps, std::nullopt)[0].channel_roles.steering, false);
  EXPECT_EQ(prepare_analysis_laps(laps, "rad")[0].channel_roles.steering, true);
  EXPECT_EQ(prepare_analysis_laps(laps, "parsecs")[0].channel_roles.steering, false);
}

TEST(AnalysisLaps, PointValuesOutsideTheirRangesAreNoReadingAndEdgesAreHeldOneSecond) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(1)};
  fill(laps[0], kBrake, 120.0);
  laps[0].brake_unit = "%";  // without a unit, values above 100 read as pressure
  fill(laps[0], kLatG, 12.0);
  fill(laps[0], kLonG, -10.0);  // at the limit: still a reading
  laps[0].channels[kThrottle] = {{0, 50.0}, {100, 50.0}, {200, 50.0}};
  laps[0].channels[kSteering] = {{1'000, 7.0}, {1'100, 7.0}};
  laps[0].channels[kYawRate] = {{0, 600.0}, {100, 700.0}};
  const LapTelemetryData l = prepare_analysis_laps(laps, std::nullopt).at(0);
  EXPECT_DOUBLE_EQ(l.brake[50], 0.0);
  EXPECT_TRUE(std::isnan(l.lat_g[50]));  // beyond 10 g: no reading
  EXPECT_DOUBLE_EQ(l.lon_g[50], -10.0);
  EXPECT_DOUBLE_EQ(l.throttle[10], 50.0);  // 800 ms after the last sample
  EXPECT_DOUBLE_EQ(l.throttle[12], 50.0);  // 1,000 ms
  EXPECT_DOUBLE_EQ(l.throttle[13], 0.0);   // 1,100 ms
  EXPECT_DOUBLE_EQ(l.steering[0], 7.0);    // 1,000 ms before the first sample
  EXPECT_TRUE(l.yaw_rate.empty());
  EXPECT_FALSE(l.channel_source_t.yaw_rate);

  // A speed is held the same way, at any speed a car can reach: a lap begun
  // flat out at 342 km/h whose speed channel starts 0.5 s in, with fixes
  // that carry no speed.
  std::vector<AnalysisStoredLap> flat_out = {circle_lap(1)};
  fill(flat_out[0], kSpeedMps, 95.0);
  auto& speeds = flat_out[0].channels[kSpeedMps];
  speeds.erase(speeds.begin(), speeds.begin() + 5);
  for (GPSPoint& f : flat_out[0].fixes) f.speed.reset();
  const LapTelemetryData held = prepare_analysis_laps(flat_out, std::nullopt).at(0);
  EXPECT_NEAR(held.speed[0], 95.0 * kMph, 1e-9);
}

// A pedal reading within [0, 100] is its percent, one a little past full
// scale (up to 105) is full scale, any other is no pedal: at the points and
// in the coverage of a measurement axis, for brake and throttle alike.
TEST(AnalysisLaps, PedalReadingsAreReadUpToALittlePastFullScale) {
  struct Case {
    double reading;
    double percent;
    bool covered;
  };
  const Case cases[] = {
      {50.0, 50.0, true},      {100.0, 100.0, true},  {100.06, 100.0, true},  // the touring car
      {100.25, 100.0, true},   {105.0, 100.0, true},  {105.01, 0.0, false},
      {120.0, 0.0, false},     {0.0, 0.0, true},      {-0.5, 0.0, false},
  };
  for (const Case& c : cases) {
    std::vector<AnalysisStoredLap> laps = {circle_lap(1)};
    for (AnalysisChannel pedal : {kBrake, kThrottle}) {
      fill(laps[0], pedal, c.reading);
      laps[0].channels[pedal][0].value = 50.0;  // the session has a pedal signal
    }
    laps[0].brake_unit = "%";
    const LapTelemetryData l = prepare_analysis_laps(laps, std::nullopt).at(0);
    EXPECT_EQ(l.brake[50], c.percent) << c.reading;
    EXPECT_EQ(l.throttle[50], c.percent) << c.reading;
    const auto m = prepare_analysis_lap_channels(laps, std::vector{measurement_axis(1, 100)});
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->at(0).lap.brake[10], c.percent) << c.reading;
    EXPECT_EQ(m->at(0).lap.throttle[10], c.percent) << c.reading;
    EXPECT_EQ(m->at(0).coverage.brake[10], c.covered) << c.reading;
    EXPECT_EQ(m->at(0).coverage.throttle[10], c.covered) << c.reading;
  }
}

// Where one lap's samples run on over the next lap on the session time line,
// the session keeps the earlier lap's at the times both have, and each lap
// reads its own values, at its own times and between them: lap 1's throttle
// running 5 s past its end onto lap 2's grid or between the points of lap
// 2's coarser one, and lap 2's starting 5 s before its start, between lap
// 1's samples.
TEST(AnalysisLaps, ALapReadsItsOwnValuesWhereAnotherLapOverruns) {
  struct Case {
    const char* what;
    bool lap1_overruns;
    std::int64_t lap2_first;
    std::int64_t lap2_step;
  };
  const Case cases[] = {
      {"one grid", true, 0, 100},
      {"lap 2 every 300 ms", true, 0, 300},
      {"lap 2 from before its start, between lap 1's samples", false, -4'950, 300},
  };
  for (const Case& c : cases) {
    std::vector<AnalysisStoredLap> laps = {circle_lap(1), circle_lap(2)};
    fill(laps[0], kThrottle, 10.0);
    for (std::int64_t t = 90'100; c.lap1_overruns && t <= 95'000; t += 100)
      laps[0].channels[kThrottle].push_back({t, 10.0});
    laps[1].channels[kThrottle].clear();
    for (std::int64_t t = c.lap2_first; t <= laps[1].time_ms; t += c.lap2_step)
      laps[1].channels[kThrottle].push_back({t, 60.0});
    fill(laps[1], kSteering, 20.0);
    laps[0].channels[kSteering] = {{90'000, 20.0}, {90'100, -35.0}, {90'200, -35.0}};
    const auto out = prepare_analysis_laps(laps, std::nullopt);
    ASSERT_EQ(out.size(), 2u) << c.what;
    for (std::size_t i = 0; i < out[1].t.size(); ++i) {
      ASSERT_DOUBLE_EQ(out[1].throttle[i], 60.0) << c.what << " at " << out[1].t[i];
      ASSERT_DOUBLE_EQ(out[1].steering[i], 20.0) << c.what << " at " << out[1].t[i];
    }
    for (std::size_t i = 0; i < out[0].t.size(); ++i)
      ASSERT_DOUBLE_EQ(out[0].throttle[i], 10.0) << c.what << " at " << out[0].t[i];
  }
}

// Lap 1's throttle runs on past lap 2's end; every sample lies halfway
// between the fixes, so each point of lap 2 reads between two samples, its
// first and last points between its own samples just outside the lap,
// where the session holds lap 1's.
TEST(AnalysisLaps, ALapReadsItsOwnValuesJustOutsideItsEnds) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(1), circle_lap(2, 3'000)};
  laps[0].channels[kThrottle].clear();
  for (std::int64_t t = 50; t <= 95'050; t += 100) laps[0].channels[kThrottle].push_back({t, 10.0});
  laps[1].channels[kThrottle].clear();
  for (std::int64_t t = -50; t <= 3'050; t += 100) laps[1].channels[kThrottle].push_back({t, 60.0});
  const auto out = prepare_analysis_laps(laps, std::nullopt);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[1].t.front(), 0);
  ASSERT_EQ(out[1].t.back(), 3'000);
  for (std::size_t i = 0; i < out[1].t.size(); ++i)
    EXPECT_DOUBLE_EQ(out[1].throttle[i], 60.0) << out[1].t[i];
}

// The session's series hold every lap's finite samples at offset + t,
// sorted by time, the first of each time kept: the earlier lap's, and
// within a lap the one listed first.
TEST(AnalysisLaps, SessionSeriesHoldTheFirstSampleOfEachTime) {
  using Samples = std::vector<TimedSample>;
  struct Case {
    const char* what;
    std::vector<Samples> laps;
    std::vector<std::int64_t> offsets;
    Samples expected;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"laps end to end", {{{0, 1}, {100, 2}}, {{0, 3}, {100, 4}}}, {0, 100},
       {{0, 1}, {100, 2}, {200, 4}}},
      {"a lap whose times fall between the last lap's",
       {{{0, 1}, {100, 2}, {200, 3}}, {{0, 4}, {100, 5}, {200, 6}}}, {0, 50},
       {{0, 1}, {50, 4}, {100, 2}, {150, 5}, {200, 3}, {250, 6}}},
      {"laps over one stretch, other values",
       {{{0, 1}, {100, 2}}, {{0, 7}, {100, 8}, {200, 9}}}, {0, 0},
       {{0, 1}, {100, 2}, {200, 9}}},
      {"two samples of one time in a lap", {{{0, 1}, {100, 2}, {100, 5}, {200, 3}}}, {0},
       {{0, 1}, {100, 2}, {200, 3}}},
      {"a lap's times falling", {{{200, 3}, {0, 1}, {100, 2}, {0, 9}}}, {0},
       {{0, 1}, {100, 2}, {200, 3}}},
      {"samples that are not numbers", {{{0, nan}, {100, 2}}, {{0, 4}, {50, nan}}}, {0, 0},
       {{0, 4}, {100, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<AnalysisStoredLap> laps(c.laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) laps[i].channels[kThrottle] = c.laps[i];
    EXPECT_EQ(session_channel_series(laps, c.offsets).series[kThrottle], c.expected) << c.what;
  }
}

// A stored lap gets an analysis lap when it has a number and a time above 0.
TEST(AnalysisLaps, OnlyANumberedLapWithATimeGetsAnAnalysisLap) {
  struct Case {
    std::uint16_t number;
    std::int64_t time_ms;
    bool kept;
  };
  const Case cases[] = {{1, 90'000, true}, {0, 90'000, false}, {1, 0, false}, {1, -90'000, false}};
  for (const Case& c : cases) {
    std::vector<AnalysisStoredLap> laps = {circle_lap(c.number)};  // fixes and samples over 90 s
    laps[0].time_ms = c.time_ms;
    EXPECT_EQ(prepare_analysis_laps(laps, std::nullopt).size(), c.kept ? 1u : 0u)
        << c.number << " " << c.time_ms;
  }
}

// Laps saved with their starts lie at them where a lap's time runs past the
// next lap's start by a timing system's few fix steps; laps that overlap by
// more (each kept from a recording of its own clock) are laid one after the
// other, so that each reads its own fixes: every point at the time of one of
// the lap's own fixes has that fix's position.
TEST(AnalysisLaps, LapsOverlappingByMoreThanATimingSystemsTimeEachKeepTheirOwnFixes) {
  struct Case {
    const char* what;
    std::int64_t second_start;
  };
  const Case cases[] = {{"both starting at 0 of their own recordings", 0},
                        {"the second starting a minute into the first", 60'000},
                        {"the second starting a second before the first ends", 89'000},
                        {"the first running four and a half fix steps past the second's start",
                         89'500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AnalysisStoredLap> laps = {circle_lap(1, 89'950), circle_lap(2)};
    laps[0].start_ms = 0;
    laps[1].start_ms = c.second_start;
    for (GPSPoint& f : laps[1].fixes) f.latitude += 0.001;
    const auto back = prepare_analysis_laps(std::span<const AnalysisStoredLap>(laps), std::nullopt);
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      std::size_t own = 0;
      for (std::size_t i = 0; i < back[k].t.size(); ++i) {
        if (back[k].t[i] < 0 || back[k].t[i] > laps[k].time_ms) continue;
        const auto at = std::find_if(laps[k].fixes.begin(), laps[k].fixes.end(),
                                     [&](const GPSPoint& f) { return f.timestamp_ms == back[k].t[i]; });
        if (at == laps[k].fixes.end()) continue;  // the next lap's first fix, at the end
        own += at->latitude == back[k].lat[i] && at->longitude == back[k].lon[i] ? 1 : 0;
      }
      EXPECT_EQ(own, k == 0 ? 900u : 901u) << "lap " << k + 1;
    }
  }
}

// A lap whose end on the time line reaches the 64-bit limit would leave
// every later lap's samples on that one time: it is left out, and said, and
// the laps after it keep their places. Every lap left out is said.
TEST(AnalysisLaps, ALapLeftOutIsSaidAndTheLapsAfterItStay) {
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  const std::string past_limit =
      " ms) is left out: its time reaches the end of the 64-bit time line, which leaves no time "
      "for the laps after it";
  const std::string too_few =
      " is left out: it has fewer than two usable GPS fixes and fewer than two speed samples";
  struct Case {
    const char* what;
    std::vector<AnalysisStoredLap> laps;
    std::vector<std::uint16_t> numbers;
    std::vector<std::string> warnings;
    bool own_times = true;  // every lap kept lies on the time line at its own times
  };
  const auto timed = [](AnalysisStoredLap lap, std::int64_t time_ms,
                        std::optional<std::int64_t> start = std::nullopt) {
    lap.time_ms = time_ms;
    lap.start_ms = start;
    return lap;
  };
  const auto bare = [](AnalysisStoredLap lap) {
    lap.fixes.clear();
    lap.channels[kSpeedMps].clear();
    return lap;
  };
  const Case cases[] = {
      {"a first lap timed at the limit", {timed(circle_lap(1), kLatest), circle_lap(2)}, {2},
       {"lap 1 (" + std::to_string(kLatest) + past_limit}},
      {"laps with starts, the first timed at the limit",
       {timed(circle_lap(1), kLatest, 0), timed(circle_lap(2), 90'000, 100'000)}, {2},
       {"lap 1 (" + std::to_string(kLatest) + past_limit}},
      {"a later lap at the limit, laps after it",
       {circle_lap(1), timed(circle_lap(2), kLatest), circle_lap(3)}, {1, 3},
       {"lap 2 (" + std::to_string(kLatest) + past_limit}},
      {"the last lap at the limit: no lap after it", {circle_lap(1), timed(circle_lap(2), kLatest)},
       {1, 2}, {}},
      {"a first lap ending 1 ms short of the limit: the next lap still has two times",
       {timed(circle_lap(1), kLatest - 1), circle_lap(2)}, {1, 2}, {}, false},
      // Lap 2 ends 1 ms short of the limit where it follows lap 1; lap 4,
      // 1,000,000,000 ms on, then finds its samples all on the limit's one
      // time, and is said.
      {"a lap ending short of the limit, the next lap not following it",
       {circle_lap(1), timed(circle_lap(2), kLatest - 90'001), circle_lap(4)}, {1, 2},
       {"lap 4 (90000 ms)" + too_few}},
      {"a lap without fixes or speed samples", {circle_lap(1), bare(circle_lap(2))}, {1},
       {"lap 2 (90000 ms)" + too_few}},
  };
  for (const Case& k : cases) {
    std::vector<std::string> warnings;
    std::vector<std::uint16_t> numbers;
    for (const LapTelemetryData& lap : prepare_analysis_laps(k.laps, std::nullopt, &warnings))
      numbers.push_back(lap.lap_number);
    EXPECT_EQ(numbers, k.numbers) << k.what;
    EXPECT_EQ(warnings, k.warnings) << k.what;
    // The channels of a lap kept are read on the same time line: each lap
    // reads its own throttle (ten times its number, rising 1 % a second) at
    // its own times, not another lap's nor one value of all its samples.
    std::vector<AnalysisStoredLap> marked = k.laps;
    for (AnalysisStoredLap& lap : marked) {
      lap.channels[kThrottle].clear();
      for (std::int64_t t = 0; t <= 90'000; t += 100) {
        const double percent = 10.0 * lap.number + static_cast<double>(t) / 1000.0;
        lap.channels[kThrottle].push_back({t, percent});
      }
    }
    for (const std::uint16_t n : k.own_times ? k.numbers : std::vector<std::uint16_t>{}) {
      const auto m = prepare_analysis_lap_channels(marked, std::vector{measurement_axis(n, 100)});
      ASSERT_TRUE(m) << k.what << ": " << m.error();
      EXPECT_NEAR(m->at(0).lap.throttle[50], 10.0 * n + 5.05, 1e-9) << k.what << ", lap " << n;
    }
  }
}

TEST(AnalysisLaps, WithoutGpsTheSpeedAxisIntegratesDistance) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(1, 10'000, false)};
  laps[0].channels[kSpeedMps].erase(laps[0].channels[kSpeedMps].begin(),
                                    laps[0].channels[kSpeedMps].begin() + 2);
  const auto out = prepare_analysis_laps(laps, std::nullopt);
  ASSERT_EQ(out.size(), 1u);
  const LapTelemetryData& l = out[0];
  EXPECT_EQ(l.t.front(), 0);  // a point added at the lap start
  EXPECT_NEAR(l.track_length, 200.0, 1e-9);
  EXPECT_DOUBLE_EQ(l.lat.front(), 0.0);
  EXPECT_DOUBLE_EQ(l.speed.front(), 20.0 * kMph);

  // Two speed samples make a speed axis; one does not.
  for (const std::size_t samples : {2u, 1u}) {
    laps[0].channels[kSpeedMps].resize(samples);
    EXPECT_EQ(prepare_analysis_laps(laps, std::nullopt).size(), samples - 1) << samples;
  }
  // A car standing still covers no distance.
  std::vector<AnalysisStoredLap> standing = {circle_lap(1, 10'000, false)};
  fill(standing[0], kSpeedMps, 0.0);
  EXPECT_EQ(prepare_analysis_laps(standing, std::nullopt).at(0).track_length, 0.0);
  // A lap of a single millisecond has a time.
  std::vector<AnalysisStoredLap> blink = {circle_lap(1, 1, false)};
  blink[0].channels[kSpeedMps].push_back({1, 20.0});
  EXPECT_EQ(prepare_analysis_laps(blink, std::nullopt).size(), 1u);

  // Two fixes in the lap are enough for the GPS axis.
  std::vector<AnalysisStoredLap> two = {circle_lap(1, 10'000)};
  two[0].fixes = {two[0].fixes.front(), two[0].fixes.back()};
  const auto gps = prepare_analysis_laps(two, std::nullopt);
  ASSERT_EQ(gps.size(), 1u);
  EXPECT_EQ(gps[0].t, (std::vector<std::int64_t>{0, 10'000}));
  EXPECT_NE(gps[0].lat.front(), 0.0);
}

// A speed channel reading at most 1 km/h while GPS reads at least 18 km/h
// is stuck: the point takes the GPS speed.
TEST(AnalysisLaps, StuckSpeedChannelGivesWayToGps) {
  struct Case {
    double channel_kmh;
    double gps_kmh;
    bool from_gps;
  };
  const Case cases[] = {
      {0.5, 40.0, true},
      {1.0, 18.0, true},  // both bounds belong to a stuck channel
      {1.2, 40.0, false},
      {0.5, 17.5, false},
  };
  std::vector<AnalysisStoredLap> laps = {circle_lap(1)};
  for (const Case& c : cases) {
    fill(laps[0], kSpeedMps, c.channel_kmh / 3.6);
    for (GPSPoint& f : laps[0].fixes) f.speed = c.gps_kmh / 3.6;
    const LapTelemetryData l = prepare_analysis_laps(laps, std::nullopt).at(0);
    const double kmh = c.from_gps ? c.gps_kmh : c.channel_kmh;
    EXPECT_NEAR(l.speed[100], kmh / 3.6 * kMph, 1e-9) << c.channel_kmh << " " << c.gps_kmh;
    EXPECT_EQ(l.speed_from_gps->at(100), c.from_gps) << c.channel_kmh << " " << c.gps_kmh;
  }
  fill(laps[0], kSpeedMps, 700.0 / 3.6);
  for (GPSPoint& f : laps[0].fixes) f.speed.reset();
  // No speed to read at all: the point holds -1, not 0 (a car standing).
  EXPECT_DOUBLE_EQ(prepare_analysis_laps(laps, std::nullopt).at(0).speed[100], -1.0);
}

TEST(AnalysisLaps, FullRateFixesReplaceStoredOnesOnlyWhenTheyCoverThem) {
  AnalysisStoredLap lap = circle_lap(1, 2'000);
  std::vector<FullRateFixRecord> full;
  for (std::int64_t t = 0; t <= 2'000; t += 50) full.push_back({20.0, t, 48.0 + t * 1e-7, 11.0});
  const auto container = write_full_rate_container(encode_fix_payload(full), std::nullopt);
  ASSERT_TRUE(container);
  lap.full_rate_fixes = *container;
  const AnalysisStoredLap applied = apply_full_rate_fixes(lap);
  EXPECT_EQ(applied.fixes.size(), full.size());
  EXPECT_FALSE(applied.full_rate_fixes);
  EXPECT_TRUE(lap.full_rate_fixes);

  // As many full-rate fixes as stored ones, at their times: they stand in.
  std::vector<FullRateFixRecord> as_many;
  for (const GPSPoint& f : lap.fixes)
    as_many.push_back({20.0, f.timestamp_ms, f.latitude + 1e-5, f.longitude});
  AnalysisStoredLap same_count = lap;
  same_count.full_rate_fixes =
      *write_full_rate_container(encode_fix_payload(as_many), std::nullopt);
  EXPECT_EQ(apply_full_rate_fixes(same_count).fixes.front().latitude, as_many.front().latitude);

  lap.fixes[3].timestamp_ms = 333;  // a stored time the full-rate data lacks
  EXPECT_EQ(apply_full_rate_fixes(lap).fixes.size(), lap.fixes.size());
  lap.full_rate_fixes = std::vector<std::uint8_t>{1, 2, 3};
  EXPECT_EQ(apply_full_rate_fixes(lap).fixes, lap.fixes);
}

TEST(AnalysisLaps,
     AFullRateGSeriesReplacesOnlyTheChannelTheLapNamesUnlessItIsAGpsOneOverAMeasuredOne) {
  struct Case {
    const char* what;
    std::optional<std::string> stored_name;
    std::optional<ChannelOrigin> origin;
    std::string entry_name;
    bool replaced;
  };
  const Case cases[] = {
      {"names equal once trimmed and lower-cased", "latacc ", std::nullopt, "LatAcc", true},
      {"another channel's name", "LatAcc", std::nullopt, "LonAcc", false},
      {"the lap names no lateral channel", std::nullopt, std::nullopt, "LatAcc", false},
      {"a GPS channel over a measured one", "GPS LatAcc", ChannelOrigin::Measured, "GPS LatAcc",
       false},
      {"a GPS channel over a GPS one", "GPS LatAcc", ChannelOrigin::GpsDerived, "GPS LatAcc", true},
  };
  for (const Case& c : cases) {
    AnalysisStoredLap lap = circle_lap(1, 2'000);
    lap.channels[kLatG] = {{0, 0.1}, {100, 0.2}};
    lap.g_channel_sources.lat_g = c.stored_name;
    lap.g_channel_sources.lat_g_origin = c.origin;
    const ChannelSeries entry{c.entry_name, 1, {{0, 0.5}, {50, 0.5}, {100, 0.5}, {150, 0.5}}};
    const auto container =
        write_full_rate_container(std::nullopt, encode_channel_payload(20, {entry}));
    ASSERT_TRUE(container) << c.what;
    lap.full_rate_fixes = *container;
    const AnalysisStoredLap applied = apply_full_rate_fixes(lap);
    EXPECT_EQ(applied.channels[kLatG].size(), c.replaced ? 4u : 2u) << c.what;
  }
}

// A full-rate speed, steering or yaw channel replaces the lap's series of
// its kind when it covers the series' times, whatever the lap's G channels
// are named.
TEST(AnalysisLaps, AFullRateChannelReplacesTheSeriesOfItsKind) {
  struct Case {
    std::string name;
    std::uint8_t kind;
    AnalysisChannel series;
  };
  const Case cases[] = {
      {"Speed", 0, kSpeedMps},
      {"Steering Angle", 3, kSteering},
      {"yaw_rate", 4, kYawRate},
  };
  for (const Case& c : cases) {
    AnalysisStoredLap lap = circle_lap(1, 2'000);
    for (AnalysisChannel ch : {kSpeedMps, kSteering, kYawRate})
      lap.channels[ch] = {{0, 1.0}, {100, 1.0}};
    const ChannelSeries entry{c.name, c.kind, {{0, 0.5}, {50, 0.5}, {100, 0.5}, {150, 0.5}}};
    const auto container =
        write_full_rate_container(std::nullopt, encode_channel_payload(20, {entry}));
    ASSERT_TRUE(container) << c.name;
    lap.full_rate_fixes = *container;
    const AnalysisStoredLap applied = apply_full_rate_fixes(lap);
    for (AnalysisChannel ch : {kSpeedMps, kSteering, kYawRate})
      EXPECT_EQ(applied.channels[ch].size(), ch == c.series ? 4u : 2u) << c.name << " " << ch;
    // A stored series of as many samples, at the channel's times, gives way too.
    lap.channels[c.series] = {{0, 1.0}, {50, 1.0}, {100, 1.0}, {150, 1.0}};
    EXPECT_EQ(apply_full_rate_fixes(lap).channels[c.series][0].value, 0.5) << c.name;
  }
}

TEST(AnalysisLaps, StoredJsonRoundsTimesAndDropsNonFiniteSamples) {
  StoredLapJson json;
  json.number = 4;
  json.time_ms = 90'000.5;
  json.start_ms = std::nan("");
  json.channels.emplace();
  json.channels->brake =
      std::vector<SampleJson>{{1.5, 10.0}, {2.0, std::nullopt}, {3.0, std::nan("")}};
  json.channels->speed_mps = std::vector<SampleJson>{{0.0, 20.0}};
  const AnalysisStoredLap lap = lap_from_stored_lap_json(json);
  EXPECT_EQ(lap.time_ms, 90'001);
  EXPECT_FALSE(lap.start_ms);
  EXPECT_TRUE(lap.valid);
  EXPECT_EQ(lap.channels[kBrake], (std::vector<TimedSample>{{2, 10.0}}));
  EXPECT_EQ(lap.channels[kSpeedMps], (std::vector<TimedSample>{{0, 20.0}}));
  // A time that is not a number, or none, is no lap time.
  json.time_ms = std::nan("");
  EXPECT_EQ(lap_from_stored_lap_json(json).time_ms, 0);
  json.time_ms.reset();
  EXPECT_EQ(lap_from_stored_lap_json(json).time_ms, 0);
  EXPECT_TRUE(prepare_analysis_laps(std::span<const StoredLapJson>(), std::nullopt).empty());
}

// Handing the stored laps over (so each goes back once converted) prepares
// the same laps as reading them in place: full-rate fixes applied, laps by
// number, the first of two with one number kept.
TEST(AnalysisLaps, StoredLapsHandedOverPrepareTheSameLaps) {
  const auto stored = [](std::uint16_t number, double lat0) {
    StoredLapJson json;
    json.number = number;
    json.time_ms = 2'000;
    json.fixes.emplace();
    json.channels.emplace();
    json.channels->brake.emplace();
    for (int t = 0; t <= 2'000; t += 100) {
      json.fixes->push_back({double(t), lat0 + t * 1e-7, 11.0, 20.0});
      json.channels->brake->push_back({double(t), t % 400 == 0 ? 40.0 : 0.0});
    }
    return json;
  };
  std::vector<StoredLapJson> laps = {stored(2, 48.0002), stored(1, 48.0), stored(2, 48.5)};
  std::vector<FullRateFixRecord> full;
  for (std::int64_t t = 0; t <= 2'000; t += 50) full.push_back({20.0, t, 48.0 + t * 1e-7, 11.0});
  const auto container = write_full_rate_container(encode_fix_payload(full), std::nullopt);
  ASSERT_TRUE(container);
  laps[1].full_rate_fixes = *container;

  const std::vector<LapTelemetryData> in_place =
      prepare_analysis_laps(std::span<const StoredLapJson>(laps), std::nullopt);
  ASSERT_EQ(in_place.size(), 2u);
  EXPECT_EQ(in_place[0].lap_number, 1);
  EXPECT_EQ(in_place[1].lap_number, 2);
  EXPECT_NEAR(in_place[1].lat.front(), 48.0002, 1e-9);
  const std::size_t stored_points = in_place[1].t.size();
  EXPECT_GT(in_place[0].t.size(), stored_points);  // the full-rate fixes were applied
  EXPECT_EQ(prepare_analysis_laps(std::move(laps), std::nullopt), in_place);
}

// Stored fixes and samples come through only with a present, finite time
// (and position, or value); a time is rounded half away from zero and
// saturates; a speed that is not finite is left out of the point.
TEST(AnalysisLaps, StoredFixesAndSamplesNeedFiniteTimes) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::optional<double> none;
  struct FixCase {
    StoredFixJson fix;
    std::optional<std::int64_t> time;  // absent: the fix is dropped
    std::optional<double> speed;
  };
  const FixCase fixes[] = {
      {{400.5, 48.0, 11.0, 20.0}, 401, 20.0},
      {{-0.5, 0.0, 0.0, none}, -1, none},  // (0, 0) is a later stage's concern
      {{10.0, 48.0, 11.0, kNaN}, 10, none},
      {{10.0, 48.0, 11.0, kInf}, 10, none},
      {{1e300, 48.0, 11.0, none}, kMax, none},
      {{-1e300, 48.0, 11.0, none}, kMin, none},
      {{10.0, none, 11.0, 20.0}, std::nullopt, none},
      {{10.0, 48.0, none, 20.0}, std::nullopt, none},
      {{none, 48.0, 11.0, 20.0}, std::nullopt, none},
      {{kNaN, 48.0, 11.0, 20.0}, std::nullopt, none},
      {{kInf, 48.0, 11.0, 20.0}, std::nullopt, none},
      {{10.0, 48.0, kInf, 20.0}, std::nullopt, none},
      {{10.0, kNaN, 11.0, 20.0}, std::nullopt, none},
      {{400.5, none, std::nullopt, none}, none, none},
  };
  StoredLapJson json;
  json.number = 2;
  json.fixes.emplace();
  std::vector<GPSPoint> kept;
  for (const FixCase& c : fixes) {
    json.fixes->push_back(c.fix);
    const auto p = fix_from_stored_json(c.fix);
    ASSERT_EQ(p.has_value(), c.time.has_value()) << json.fixes->size();
    if (!p) continue;
    EXPECT_EQ(p->timestamp_ms, *c.time);
    EXPECT_EQ(p->latitude, *c.fix.latitude);
    EXPECT_EQ(p->longitude, *c.fix.longitude);
    EXPECT_EQ(p->speed, c.speed);
    GPSPoint want;
    want.latitude = *c.fix.latitude;
    want.longitude = *c.fix.longitude;
    want.timestamp_ms = *c.time;
    want.speed = c.speed;
    EXPECT_EQ(*p, want);  // nothing else is set
    kept.push_back(*p);
  }

  struct SampleCase {
    SampleJson sample;
    std::optional<TimedSample> want;
  };
  const SampleCase samples[] = {
      {{1234.5, 7.0}, TimedSample{1235, 7.0}},
      {{-0.5, 7.0}, TimedSample{-1, 7.0}},
      {{1e300, 7.0}, TimedSample{kMax, 7.0}},
      {{kNaN, 7.0}, std::nullopt},
      {{kInf, 7.0}, std::nullopt},
      {{-kInf, 7.0}, std::nullopt},
      {{none, 7.0}, std::nullopt},
      {{5.0, none}, std::nullopt},
      {{5.0, kNaN}, std::nullopt},
  };
  json.channels.emplace();
  json.channels->brake.emplace();
  std::vector<TimedSample> kept_samples;
  for (const SampleCase& c : samples) {
    json.channels->brake->push_back(c.sample);
    EXPECT_EQ(sample_from_json(c.sample), c.want) << json.channels->brake->size();
    if (c.want) kept_samples.push_back(*c.want);
  }

  const AnalysisStoredLap lap = lap_from_stored_lap_json(json);
  EXPECT_EQ(lap.fixes, kept);
  EXPECT_EQ(lap.channels[kBrake], kept_samples);
}

TEST(AnalysisLaps, SpeedResolutionNeedsAStepAndPlausibleSpacing) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(1)};
  const LapTelemetryData constant = prepare_analysis_laps(laps, std::nullopt).at(0);
  ASSERT_TRUE(constant.speed_resolution_mph);
  EXPECT_FALSE(constant.speed_resolution_mph->at(100));  // no step between samples: nothing to say
  for (std::size_t k = 0; k < laps[0].channels[kSpeedMps].size(); ++k) {
    laps[0].channels[kSpeedMps][k].value = 20.0 + 0.01 * static_cast<double>(k);
  }
  const LapTelemetryData ramp = prepare_analysis_laps(laps, std::nullopt).at(0);
  EXPECT_DOUBLE_EQ(ramp.speed_resolution_mph->at(100).value_or(-1), 0.1);
  // Between channel samples 4.9 s apart GPS gives the speed, and a constant GPS speed has no step.
  laps[0].channels[kSpeedMps] = {{0, 20.0}, {100, 21.0}, {5'000, 22.0}, {5'100, 21.0}};
  const LapTelemetryData sparse = prepare_analysis_laps(laps, std::nullopt).at(0);
  EXPECT_FALSE(sparse.speed_resolution_mph->at(30));
}

LapTelemetryData measurement_axis(std::uint16_t number, std::size_t n, std::int64_t step) {
  LapTelemetryData axis;
  axis.lap_number = number;
  for (std::size_t i = 0; i < n; ++i) {
    axis.t.push_back(static_cast<std::int64_t>(i) * step + 50);  // between the stored samples
    axis.d.push_back(static_cast<double>(i) * 2.0);
    axis.speed.push_back(30.0);
    axis.lat.push_back(48.0);
    axis.lon.push_back(11.0);
    axis.throttle.push_back(7.0);
    axis.brake.push_back(8.0);
    axis.lat_g.push_back(0.1);
    axis.lon_g.push_back(0.2);
    axis.steering.push_back(3.0);
  }
  axis.track_length = 1234.0;
  return axis;
}

TEST(AnalysisLapChannels, AxisErrorsEndTheCall) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(1)};
  LapTelemetryData bad = measurement_axis(1, 10);
  bad.lat.pop_back();
  EXPECT_EQ(prepare_analysis_lap_channels(laps, std::vector{bad}).error(),
            "Measurement axis dimensions differ");
  EXPECT_EQ(prepare_analysis_lap_channels(laps, std::vector{measurement_axis(12, 10)}).error(),
            "Measurement source lap missing");
  const std::vector<AnalysisStoredLap> apart = {circle_lap(1), circle_lap(3)};
  const auto between = prepare_analysis_lap_channels(apart, std::vector{measurement_axis(2, 10)});
  ASSERT_FALSE(between);
  EXPECT_EQ(between.error(), "Measurement source lap missing");
  EXPECT_EQ(prepare_analysis_lap_channels(std::span<const AnalysisStoredLap>(),
                                          std::vector{measurement_axis(1, 3)})
                .error(),
            "Measurement source lap missing");
  EXPECT_TRUE(prepare_analysis_lap_channels(laps, {}).value().empty());
}

TEST(AnalysisLapChannels, ChannelsComeFromTheStoredLapOnTheGivenAxis) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(1)};
  fill(laps[0], kBrake, 106.0);
  laps[0].brake_unit = "%";
  laps[0].channels[kBrake][0].value = 50.0;  // the session has a brake signal
  fill(laps[0], kSteering, 20.0);
  fill(laps[0], kLatG, 10.0);  // at the limit: a reading, and covered
  LapTelemetryData axis = measurement_axis(1, 100);
  axis.speed[3] = std::nan("");
  axis.speed[4] = 0.0;  // standing still is a speed
  const auto r = prepare_analysis_lap_channels(laps, std::vector{axis});
  ASSERT_TRUE(r) << r.error();
  const MeasuredAnalysisLap& m = r->at(0);
  EXPECT_EQ(m.lap.t, axis.t);
  EXPECT_EQ(m.lap.d, axis.d);
  EXPECT_DOUBLE_EQ(m.lap.track_length, 1234.0);
  EXPECT_DOUBLE_EQ(m.lap.brake[10], 0.0);
  EXPECT_FALSE(m.coverage.brake[10]);
  EXPECT_TRUE(m.coverage.steering[10]);
  EXPECT_DOUBLE_EQ(m.lap.lat_g[10], 10.0);
  EXPECT_TRUE(m.coverage.lat_g[10]);
  // No throttle in the stored lap: the measurement's values, never covered.
  EXPECT_EQ(m.lap.channel_roles.throttle, false);
  EXPECT_EQ(m.lap.throttle, axis.throttle);
  EXPECT_EQ(m.coverage.throttle, std::vector<bool>(100, false));
  EXPECT_NEAR(m.lap.speed[10], 20.0 * kMph, 1e-9);
  EXPECT_DOUBLE_EQ(m.lap.speed[3], -1.0);
  EXPECT_NEAR(m.lap.speed[4], 20.0 * kMph, 1e-9);
  EXPECT_TRUE(m.coverage.speed.empty());
}

TEST(AnalysisLapChannels, WithoutASpeedChannelGpsSpeedsAtTheAxisTimesAreUsed) {
  std::vector<AnalysisStoredLap> laps = {circle_lap(1)};
  laps[0].channels[kSpeedMps].clear();
  // 64 points: their flags of a GPS speed fill a whole word, so a look past
  // the last point leaves the buffer (the sanitizer build sees it).
  constexpr std::size_t kPoints = 64;
  LapTelemetryData axis = measurement_axis(1, kPoints);
  axis.t[4] = 400;  // a stored fix lies exactly here
  axis.speed[5] = -3.0;
  const MeasuredAnalysisLap m =
      prepare_analysis_lap_channels(laps, std::vector{axis}).value().at(0);
  EXPECT_NEAR(m.lap.speed[4], 20.0 * kMph, 1e-9);
  EXPECT_TRUE(m.lap.speed_from_gps->at(4));
  EXPECT_DOUBLE_EQ(m.lap.speed[3], -1.0);
  EXPECT_FALSE(m.lap.speed_from_gps->at(3));
  ASSERT_TRUE(m.lap.channel_source_t.speed);
  EXPECT_EQ(m.lap.channel_source_t.speed->size(), laps[0].fixes.size());
  // A constant GPS speed has no step to judge by.
  EXPECT_EQ(*m.lap.speed_resolution_mph, std::vector<std::optional<double>>(kPoints));

  // GPS speeds rising 0.1 m/s per fix: the fix at the point's time is
  // plausibly spaced from its neighbours; points between fixes say nothing.
  for (std::size_t k = 0; k < laps[0].fixes.size(); ++k)
    laps[0].fixes[k].speed = 20.0 + 0.1 * static_cast<double>(k);
  const MeasuredAnalysisLap rising =
      prepare_analysis_lap_channels(laps, std::vector{axis}).value().at(0);
  ASSERT_EQ(rising.lap.speed_resolution_mph->size(), kPoints);
  EXPECT_NEAR(rising.lap.speed_resolution_mph->at(4).value_or(-1), 0.15 * kMph, 1e-9);
  EXPECT_FALSE(rising.lap.speed_resolution_mph->at(3));

  for (GPSPoint& f : laps[0].fixes) f.speed.reset();
  const MeasuredAnalysisLap none =
      prepare_analysis_lap_channels(laps, std::vector{axis}).value().at(0);
  EXPECT_DOUBLE_EQ(none.lap.speed[4], 30.0);
  EXPECT_DOUBLE_EQ(none.lap.speed[5], -1.0);
}

// ---- The named steps, each on its own ------------------------------------------------------

GPSPoint fix_at(std::int64_t t, std::optional<double> speed = 20.0) {
  GPSPoint p;
  p.timestamp_ms = t;
  p.latitude = 48.0;
  p.longitude = 11.0;
  p.speed = speed;
  return p;
}

TEST(AnalysisLapSteps, InLapFixesAreUsableFixesFromTheStartThroughTheLapTime) {
  AnalysisStoredLap lap;
  lap.time_ms = 1'000;
  EXPECT_EQ(in_lap_fix_count(lap), 0u);
  lap.fixes = {fix_at(-1), fix_at(0), fix_at(500), fix_at(1'000), fix_at(1'001)};
  EXPECT_EQ(in_lap_fix_count(lap), 3u);  // -1 and 1,001 lie outside
  lap.fixes[2].fix = 0;                  // no fix
  lap.fixes[1].latitude = 0.0;           // (0, 0) is no position
  lap.fixes[1].longitude = 0.0;
  EXPECT_EQ(in_lap_fix_count(lap), 1u);
}

// A lap keeps its yaw rate on the same terms: a yaw sample inside the lap,
// its only one at the start included.
TEST(AnalysisLapSteps, ARoleNeedsTheSessionSignalAndASampleOfTheLapInsideTheLap) {
  AnalysisStoredLap lap;
  lap.time_ms = 1'000;
  const SessionRoleFlags all{true, true, true, true, true};
  struct Case {
    const char* what;
    std::vector<TimedSample> samples;
    bool available;
  };
  const Case cases[] = {
      {"none", {}, false},
      {"before the start", {{-1, 1.0}}, false},
      {"after the lap time", {{1'001, 1.0}}, false},
      {"at the start", {{0, 1.0}}, true},
      {"at the lap time", {{1'000, 1.0}}, true},
      {"not a number", {{500, std::nan("")}}, false},
  };
  for (const Case& c : cases) {
    for (AnalysisChannel ch : {kBrake, kThrottle, kSteering, kLatG, kLonG, kYawRate})
      lap.channels[ch] = c.samples;
    const ChannelRoleAvailability r = lap_channel_roles(lap, all);
    EXPECT_EQ(r, (ChannelRoleAvailability{c.available, c.available, c.available, c.available,
                                          c.available}))
        << c.what;
    EXPECT_EQ(yaw_in_lap(lap), c.available) << c.what;
  }
  // A car turns at up to 500 deg/s; a reading beyond is none.
  lap.channels[kYawRate] = {{500, -500.0}};
  EXPECT_TRUE(yaw_in_lap(lap));
  lap.channels[kYawRate] = {{500, 500.5}};
  EXPECT_FALSE(yaw_in_lap(lap));
  // The session flag of each role, and a brake unit nobody reads, take it away.
  for (AnalysisChannel ch : {kBrake, kThrottle, kSteering, kLatG, kLonG})
    lap.channels[ch] = {{500, 1.0}};
  SessionRoleFlags quiet = all;
  quiet.throttle = false;
  quiet.lon_g = false;
  EXPECT_EQ(lap_channel_roles(lap, quiet),
            (ChannelRoleAvailability{true, false, true, true, false}));
  lap.brake_unit = "furlongs";
  EXPECT_EQ(lap_channel_roles(lap, all).brake, false);
  lap.brake_unit = "  ";
  EXPECT_EQ(lap_channel_roles(lap, all).brake, true);
}

TEST(AnalysisLapSteps, LapSpeedSamplesLieInTheLapAndBetweenZeroAnd500Kmh) {
  const std::vector<TimedSample> speeds = {{-1, 10.0},         {0, 10.0},   {10, -0.1},
                                           {20, 0.0},          {30, 138.0}, {40, 139.0},
                                           {50, std::nan("")}, {100, 12.0}, {101, 12.0}};
  EXPECT_EQ(lap_speed_samples(speeds, 0, 100),
            (std::vector<TimedSample>{{0, 10.0}, {20, 0.0}, {30, 138.0}, {100, 12.0}}));
  EXPECT_TRUE(lap_speed_samples({}, 0, 100).empty());
}

TEST(AnalysisLapSteps, SourceWindowsReachOneSampleBeyondEachEndOfTheLap) {
  LapSeries series;
  const std::vector<TimedSample> s = {{-300, 1.0},  {-100, 2.0},  {0, 3.0},    {500, 4.0},
                                      {1'000, 5.0}, {1'100, 6.0}, {1'300, 7.0}};
  for (auto& x : series) x = s;
  series[kSpeedMps].clear();
  const ChannelRoleAvailability roles{true, false, true, true, true};
  const ChannelSourceTimes times = channel_source_times(series, 0, 1'000, roles);
  const std::vector<std::int64_t> window = {-100, 0, 500, 1'000, 1'100};
  EXPECT_FALSE(times.speed);  // no speed samples at all
  EXPECT_EQ(times.brake, window);
  EXPECT_EQ(times.throttle, std::vector<std::int64_t>{});  // role not available
  EXPECT_EQ(times.yaw_rate, window);                       // yaw has no role
  // Clipped to the series; a window beyond every sample holds the last one.
  EXPECT_EQ(channel_source_times(series, -1'000, 200, roles).brake,
            (std::vector<std::int64_t>{700, 900, 1'000, 1'500}));
  EXPECT_EQ(channel_source_times(series, 2'000, 3'000, roles).brake,
            std::vector<std::int64_t>{-700});

  // Native samples: absent when every sample of the window lies on an axis
  // time or outside the axis' range; else the whole window.
  struct Case {
    const char* what;
    std::vector<std::int64_t> axis;
    bool present;
  };
  const Case cases[] = {
      {"all on the axis or beyond it", {0, 500, 1'000}, false},
      {"one between axis points", {0, 1'000}, true},
      {"axis in any order", {1'000, 0}, true},
      {"no axis", {}, false},
      {"axis inside one sample gap", {100, 200}, false},
  };
  for (const Case& c : cases) {
    const auto native = native_series_in_window(s, 0, 1'000, c.axis);
    EXPECT_EQ(native.has_value(), c.present) << c.what;
    if (native) {
      EXPECT_EQ(native->t, window) << c.what;
      EXPECT_EQ(native->v, (std::vector<double>{2.0, 3.0, 4.0, 5.0, 6.0})) << c.what;
    }
  }
  EXPECT_FALSE(native_series_in_window({}, 0, 1'000, std::vector<std::int64_t>{0, 1'000}));
  const std::vector<std::int64_t> axis = {0, 1'000};
  const ChannelSourceSamples samples = channel_source_samples(series, 0, 1'000, axis, roles);
  EXPECT_TRUE(samples.brake);
  EXPECT_FALSE(samples.throttle);  // role not available
}

TEST(AnalysisLapSteps, PseudoFixesCarryTheGpsSpeedOfTheirOwnFix) {
  const std::vector<LapStreamFix> stream = {
      {100, 48.0, 11.0, 20.0}, {200, 48.1, 11.1, std::nan("")}, {300, 48.2, 11.2, std::nullopt}};
  const std::vector<std::int64_t> t = {0, 100, 200, 300};
  const auto gps = axis_pseudo_fixes(100, t, stream);
  ASSERT_EQ(gps.size(), 4u);
  EXPECT_EQ(gps[0], (LapStreamFix{100, 48.0, 11.0, 20.0}));
  EXPECT_FALSE(gps[1].speed);  // not finite
  EXPECT_EQ(gps[3].timestamp_ms, 400);
  EXPECT_FALSE(gps[3].speed);  // past the stream
  for (const LapStreamFix& f : axis_pseudo_fixes(100, t, {})) EXPECT_FALSE(f.speed);

  LapTelemetryData axis;
  axis.t = {0, 100, 150, 200};
  axis.lat = {1, 2, 3, 4};
  axis.lon = {5, 6, 7, 8};
  const std::vector<GPSPoint> fixes = {fix_at(0, std::nullopt), fix_at(100, 21.0),
                                       fix_at(100, 22.0), fix_at(200, 23.0)};
  const auto m = measurement_pseudo_fixes(axis, 1'000, fixes);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1], (LapStreamFix{1'100, 2.0, 6.0, 21.0}));  // the first fix of that time
  EXPECT_FALSE(m[0].speed);                                // a fix without speed
  EXPECT_FALSE(m[2].speed);                                // no fix at exactly 150
  EXPECT_EQ(m[3].speed, 23.0);
}

TEST(AnalysisLapSteps, GpsSpeedsCountFromZeroTo500Kmh) {
  const std::vector<GPSPoint> fixes = {fix_at(0, std::nullopt), fix_at(1, -0.1),
                                       fix_at(2, 0.0),          fix_at(3, 138.0),
                                       fix_at(4, 139.0),        fix_at(5, std::nan("")),
                                       fix_at(6, 500.0 / 3.6)};  // 500 km/h exactly
  EXPECT_EQ(gps_speed_fix_times(fixes), (std::vector<std::int64_t>{2, 3, 6}));
  std::vector<LapStreamFix> points;
  for (const GPSPoint& f : fixes) points.push_back({f.timestamp_ms, 0, 0, f.speed});
  const std::vector<double> mph = speed_mph_per_point(points);
  ASSERT_EQ(mph.size(), 7u);
  EXPECT_EQ(mph[0], -1.0);
  EXPECT_EQ(mph[1], -1.0);
  EXPECT_EQ(mph[2], 0.0);
  EXPECT_NEAR(mph[3], 138.0 * kMph, 1e-9);
  EXPECT_EQ(mph[4], -1.0);
  EXPECT_EQ(mph[5], -1.0);
  EXPECT_NEAR(mph[6], 500.0 / 3.6 * kMph, 1e-9);
}

TEST(AnalysisLapSteps, SpeedResolutionTakesItsNeighboursFromTheChosenSource) {
  // Channel samples 100 ms apart: the longest plausible gap is 1.5 s; the
  // smallest step 0.1 mph (10.2 to 10.1), read in the lap window only.
  std::vector<TimedSample> channel;
  for (double mph : {50.0, 10.0, 10.2, 10.1, 60.0})
    channel.push_back({static_cast<std::int64_t>(channel.size()) * 100 - 100, mph / kMph});
  const std::vector<LapStreamFix> fixes = {
      {0, 0, 0, 10.0 / kMph}, {50, 0, 0, std::nullopt}, {1'000, 0, 0, 10.5 / kMph}};
  const SpeedResolutionContext c = speed_resolution_context(channel, 0, 200, fixes);
  ASSERT_EQ(c.channel.size(), 5u);  // one sample beyond each end
  EXPECT_NEAR(*c.channel_spacing.step_mph, 0.1, 1e-9);
  EXPECT_EQ(c.channel_spacing.gap_ms, 1'500.0);
  EXPECT_EQ(c.gps_index, (std::vector<std::size_t>{0, 2}));
  EXPECT_NEAR(*c.gps_spacing.step_mph, 0.5, 1e-9);
  EXPECT_EQ(c.gps_spacing.gap_ms, 3'000.0);  // three times the median interval
  EXPECT_EQ(speed_resolution_context({}, 0, 200, {}).channel_spacing.gap_ms, std::nullopt);
  // The median of the steps between times that differ (1,000, 600, 1,400 and
  // 100 ms; a repeated time adds none): 1,000 ms, a gap of 3 s.
  const std::vector<TimedSample> uneven = {
      {0, 1.0}, {0, 1.0}, {1'000, 2.0}, {1'600, 3.0}, {3'000, 4.0}, {3'100, 5.0}};
  EXPECT_EQ(speed_resolution_context(uneven, 0, 3'100, {}).channel_spacing.gap_ms, 3'000.0);

  // Halfway between two channel samples the earlier one is nearest: the
  // first sample, judged by its one neighbour after it. A millisecond later
  // the second is nearest, judged between its two neighbours.
  const std::vector<TimedSample> three = {{0, 10.0 / kMph}, {100, 10.2 / kMph}, {200, 10.1 / kMph}};
  const SpeedResolutionContext ch = speed_resolution_context(three, 0, 200, {});
  const auto at = [&](double t) {
    return speed_resolution_at_fix(ch, SpeedSource::Channel, {t, 10.0}, 0, false);
  };
  EXPECT_NEAR(at(50).value_or(-1), 0.05 + 0.5 * 0.2, 1e-9);
  EXPECT_NEAR(at(-10).value_or(-1), 0.05 + 0.5 * 0.2, 1e-9);
  // A speed is never resolved finer than 0.1 mph.
  EXPECT_NEAR(
      speed_resolution_at_fix(ch, SpeedSource::Channel, {-10, 10.15}, 0, false).value_or(-1), 0.1,
      1e-9);
  EXPECT_GT(at(51).value_or(-1), 1.0);  // the curvature of three samples dominates

  // A 10 Hz channel that lost its samples from 3.0 to 4.2 s and from 4.2 to
  // 4.6 s, around the slowest point of a corner (40 mph at 3.3 s): at 4.2 s
  // its neighbours are 3.0 and 4.6 s, and the speed may have dipped to the
  // lowest point of the parabola through the three, 4.05 mph below it (more
  // than the curvature over half the 1.5 s gap, 2.81); plus half the
  // smallest step, 0.35 mph from 2.9 to 3.0 s.
  std::vector<TimedSample> holed;
  for (std::int64_t t = 2'000; t <= 5'000; t += 100) {
    if ((t > 3'000 && t < 4'200) || (t > 4'200 && t < 4'600)) continue;
    const double s = static_cast<double>(t - 3'300) / 1'000.0;
    holed.push_back({t, (40.0 + 5.0 * s * s) / kMph});
  }
  const SpeedResolutionContext dip = speed_resolution_context(holed, 2'000, 5'000, {});
  EXPECT_NEAR(speed_resolution_at_fix(dip, SpeedSource::Channel, {4'200, 44.05}, 0, false)
                  .value_or(-1),
              0.175 + 4.05, 1e-9);

  // GPS: the fixes with a speed before and after the point; the point's own
  // fix is skipped when it is one of them.
  const auto gps = [&](double t, std::size_t slot, bool on_fix, double mph) {
    return speed_resolution_at_fix(c, SpeedSource::Gps, {t, mph}, slot, on_fix);
  };
  EXPECT_NEAR(gps(1'000, 1, true, 10.5).value_or(-1), 0.25 + 0.5 * 0.5, 1e-9);
  EXPECT_NEAR(gps(-500, 0, false, 11.0).value_or(-1), 0.25 + 0.5 * 1.0, 1e-9);
  EXPECT_NEAR(gps(0, 0, true, 10.0).value_or(-1), 0.25 + 0.5 * 0.5, 1e-9);
  EXPECT_FALSE(gps(0, 0, false, 10.0));  // its own fix as the neighbour: no gap
  EXPECT_FALSE(speed_resolution_at_fix(c, SpeedSource::None, {500, 10.0}, 1, false));
  EXPECT_FALSE(speed_resolution_at_fix(c, SpeedSource::HeldEdge, {500, 10.0}, 1, false));
}

// Laps whose fixes stay in the capture's list are measured as the same laps
// carrying their own windows of it: laps end to end, apart, overlapping,
// shorter than their windows, out of order, and fixes without a position, a
// fix or a time of their own. Laps that overlap share the capture's time
// line: each is measured on its own fixes and samples, as the same laps
// apart in time would be.
TEST(AnalysisLaps, LapsOnTheCaptureFixesAreTheLapsCarryingTheirOwnFixes) {
  struct Window {
    std::uint16_t number;
    std::int64_t start;
    std::int64_t time;
    std::int64_t end;
  };
  struct Case {
    const char* name;
    std::vector<Window> laps;
    std::int64_t first_fix = 0;
    std::int64_t last_fix = 90'000;
    bool odd_fixes = false;
    bool apart = false;     // every lap's channel spans all fixes; measured as laps apart in time
    bool twin_fix = false;  // two usable fixes share a time
  };
  const Case cases[] = {
      {"end to end", {{1, 0, 30'000, 30'000}, {2, 30'000, 30'000, 60'000}, {3, 60'000, 30'000, 90'000}}},
      {"odd fixes", {{1, 0, 30'000, 30'000}, {2, 30'000, 30'000, 60'000}}, 0, 60'000, true},
      {"fixes outside the laps", {{1, 10'000, 30'000, 40'000}, {2, 40'000, 30'000, 70'000}}},
      {"a pause between laps", {{1, 0, 30'000, 30'000}, {2, 35'000, 25'000, 60'000}}},
      {"a pause after a window ending between fixes",
       {{1, 0, 30'050, 30'050}, {2, 35'000, 25'000, 60'000}}},
      {"a window past the next start", {{1, 0, 30'000, 33'000}, {2, 30'000, 30'000, 60'000}}},
      {"a time short of its window", {{1, 0, 20'000, 30'000}, {2, 30'000, 30'000, 60'000}}},
      {"a timing system's time past the next start",
       {{1, 0, 30'050, 30'000}, {2, 30'000, 30'030, 60'000}, {3, 60'000, 29'980, 90'000}}},
      {"a time three fix steps past the next start", {{1, 0, 30'300, 30'000}, {2, 30'000, 30'000, 60'000}}},
      {"a lap before the last ends",
       {{1, 0, 30'000, 30'000}, {2, 25'000, 30'000, 55'000}},
       0,
       90'000,
       false,
       true},
      {"laps each the whole recording",
       {{1, 0, 85'000, 85'000}, {2, 0, 85'000, 85'000}, {3, 0, 85'000, 85'000}},
       0,
       85'000,
       false,
       true},
      {"starts falling", {{1, 0, 30'000, 30'000}, {2, 60'000, 30'000, 90'000}, {3, 30'000, 30'000, 60'000}}},
      {"numbers falling", {{2, 0, 30'000, 30'000}, {1, 30'000, 30'000, 60'000}}},
      {"one number twice", {{1, 0, 30'000, 30'000}, {1, 30'000, 30'000, 60'000}}},
      {"a first lap without a time", {{1, 0, 0, 30'000}, {2, 30'000, 30'000, 60'000}}},
      {"one number twice, the first window ending between fixes",
       {{1, 0, 30'050, 30'050}, {1, 30'100, 29'900, 60'000}}},
      {"numbers falling, the first window ending between fixes",
       {{2, 0, 30'050, 30'050}, {1, 30'100, 29'900, 60'000}}},
      {"two usable fixes of one time",
       {{1, 0, 30'000, 30'000}, {2, 30'000, 30'000, 60'000}},
       0,
       60'000,
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    std::vector<GPSPoint> fixes;
    const double r = 900.0 / kPi;
    for (std::int64_t t = c.first_fix; t <= c.last_fix; t += 100) {
      const double a = 2 * kPi * static_cast<double>(t) / 30'000.0;
      GPSPoint p;
      p.timestamp_ms = t;
      p.latitude = 48.0 + r * std::cos(a) / 111'195.0;
      p.longitude = 11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * kPi / 180.0));
      p.speed = 30.0;
      fixes.push_back(p);
    }
    if (c.twin_fix) {
      GPSPoint twin = fixes[200];
      twin.latitude += 1e-5;
      fixes.insert(fixes.begin() + 201, twin);
    }
    if (c.odd_fixes) {
      fixes[50].fix = 0;
      fixes[120].latitude = fixes[120].longitude = 0.0;
      GPSPoint twin = fixes[200];
      twin.latitude += 1e-5;
      fixes.insert(fixes.begin() + 201, twin);
      fixes[300].fix = 0;  // the first of two fixes of one time is not usable
      GPSPoint other = fixes[300];
      other.fix.reset();
      other.longitude += 1e-5;
      fixes.insert(fixes.begin() + 301, other);
    }
    std::vector<AnalysisStoredLap> laps, carrying;
    std::vector<std::int64_t> ends;
    for (const Window& w : c.laps) {
      AnalysisStoredLap lap;
      lap.number = w.number;
      lap.time_ms = w.time;
      lap.start_ms = w.start;
      const std::int64_t first = c.apart ? c.first_fix - w.start : 0;
      const std::int64_t last = c.apart ? c.last_fix - w.start : w.end - w.start;
      for (std::int64_t t = first; t <= last; t += 100) lap.channels[kSpeedMps].push_back({t, 30.0});
      laps.push_back(lap);
      ends.push_back(w.end);
      for (const GPSPoint& f : fixes) {
        if (f.timestamp_ms < w.start || f.timestamp_ms > w.end) continue;
        lap.fixes.push_back(f);
        lap.fixes.back().timestamp_ms -= w.start;
      }
      carrying.push_back(std::move(lap));
    }
    if (c.apart) {
      for (std::size_t k = 0; k < carrying.size(); ++k)
        carrying[k].start_ms = static_cast<std::int64_t>(k) * 1'000'000;
    }
    const std::vector<LapTelemetryData> expected =
        prepare_analysis_laps(std::span<const AnalysisStoredLap>(carrying), std::nullopt);
    ASSERT_FALSE(expected.empty()) << c.name;
    EXPECT_EQ(prepare_analysis_laps_on_capture_fixes(laps, fixes, ends), expected) << c.name;
  }
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// The stored lap a host keeps of a compacted session: its thinned fixes and
// channels (speed, LatAcc and LonAcc, the G named as its sources) beside the
// full-rate block.
StoredLapJson stored_compacted_lap(const CompactedSession& compacted, double time_ms) {
  StoredLapJson stored;
  stored.number = 1;
  stored.time_ms = time_ms;
  stored.full_rate_fixes = compacted.full_rate_fixes;
  stored.fixes.emplace();
  for (const ThinnedFix& f : compacted.stored.fixes)
    stored.fixes->push_back({f.timestamp_ms, f.latitude, f.longitude, std::nullopt});
  stored.channels.emplace();
  for (const StoredChannel& c : compacted.stored.channels) {
    auto& series = c.name == "LatAcc"   ? stored.channels->lat_g
                   : c.name == "LonAcc" ? stored.channels->lon_g
                                        : stored.channels->speed_mps;
    series.emplace();
    for (const StoredSample& x : c.samples) series->push_back({x.timestamp_ms, x.value});
  }
  return stored;
}

// A session compacted for storage and reopened: a 60 s lap at 25 Hz whose
// logger missed two fixes of every twelve, at 1.0 g throughout, its G
// channels not named by the lap (so the thinned series are read). Where the
// thinning meets the lap's own gaps the series has no reading: those points
// hold no G (NaN, written null), never 0 g, and the lap reads back whole
// from its JSON form.
TEST(AnalysisLaps, ACompactedSessionWithGapsKeepsItsG) {
  FullRateSource source;
  StoredChannel lat{"LatAcc", {}}, lon{"LonAcc", {}}, speed{"Speed", {}};
  const double r = 1000.0 / (2 * kPi);
  for (std::int64_t i = 0; i <= 1500; ++i) {
    if (i % 12 == 10 || i % 12 == 11) continue;
    const std::int64_t t = i * 40;
    const double a = 2 * kPi * static_cast<double>(t) / 60'000.0;
    FullRateFixRecord f;
    f.time_ms = t;
    f.latitude = 48.0 + r * std::cos(a) / 111'195.0;
    f.longitude = 11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * kPi / 180.0));
    f.speed = 1000.0 / 60.0;
    source.fixes.push_back(f);
    lat.samples.push_back({static_cast<double>(t), 1.0});
    lon.samples.push_back({static_cast<double>(t), -1.0});
    speed.samples.push_back({static_cast<double>(t), 1000.0 / 60.0});
  }
  source.channels = {speed, lat, lon};
  const CompactedSession compacted = compact_stored_session(source).value();
  ASSERT_TRUE(compacted.thinned);
  ASSERT_TRUE(compacted.full_rate_fixes);

  const StoredLapJson stored = stored_compacted_lap(compacted, 60'000.0);
  const std::vector<LapTelemetryData> laps =
      prepare_analysis_laps(std::span<const StoredLapJson>(&stored, 1), std::nullopt);
  ASSERT_EQ(laps.size(), 1u);
  const LapTelemetryData& lap = laps[0];
  ASSERT_EQ(lap.lat_g.size(), 1251u);  // every fix of the session, from the full-rate block
  for (const auto& [name, series, value] :
       {std::tuple{"lat_g", &lap.lat_g, 1.0}, std::tuple{"lon_g", &lap.lon_g, -1.0}}) {
    std::size_t missing = 0;
    for (std::size_t i = 0; i < series->size(); ++i) {
      const double g = (*series)[i];
      if (std::isnan(g)) {
        ++missing;
        continue;
      }
      EXPECT_EQ(g, value) << name << " at " << lap.t[i] << " ms";
    }
    EXPECT_GT(missing, 0u) << name;  // the thinning met the gaps
    EXPECT_LT(missing, 60u) << name;
  }
  // A session without G channels reads 0 g throughout, as its roles say.
  const AnalysisStoredLap plain = circle_lap(1);
  const auto without =
      prepare_analysis_laps(std::span<const AnalysisStoredLap>(&plain, 1), std::nullopt);
  ASSERT_EQ(without.size(), 1u);
  EXPECT_FALSE(*without[0].channel_roles.lat_g);
  for (const double g : without[0].lat_g) ASSERT_EQ(g, 0.0);
  for (const double g : without[0].lon_g) ASSERT_EQ(g, 0.0);
  // Written with null where a point has no G, the lap reads back.
  const std::string text = json::to_json_text(lap);
  const auto back = json::from_json_text<LapTelemetryData>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(json::to_json_text(*back), text);
}

// A phone app's log compacted and reopened: 76 s of rows at irregular steps
// of 1 to 31 ms (50 to 80 rows a second, as a RaceChrono export logs them),
// the fixes without a speed of their own, speed logged on every row and G on
// every other one. The channels are kept at 50 Hz at most (the G whole, the
// speed not), so the block keeps the fixes whose rows it keeps whole: every
// point of the reopened lap reads the speed and G of its own row, none reads
// a neighbour's, none lacks a speed or a G.
TEST(AnalysisLaps, ACompactedPhoneLogReopensWithEachPointsOwnSpeedAndG) {
  FullRateSource source;
  StoredChannel speed{"Speed", {}}, lat{"LatAcc", {}}, lon{"LonAcc", {}};
  const double r = 1600.0 / (2 * kPi);
  std::uint32_t seed = 7;
  std::int64_t t = 0;
  std::map<std::int64_t, std::array<double, 3>> row_of;
  bool with_g = true;
  while (t <= 76'000) {
    const double a = 2 * kPi * static_cast<double>(t) / 76'000.0;
    FullRateFixRecord f;
    f.time_ms = t;
    f.latitude = 48.0 + r * std::cos(a) / 111'195.0;
    f.longitude = 11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * kPi / 180.0));
    source.fixes.push_back(f);
    // Values that differ from row to row, so a neighbour's reading shows.
    const std::array<double, 3> v = {20.0 + 0.001 * static_cast<double>(t % 9973),
                                     std::sin(0.37 * static_cast<double>(t)),
                                     std::cos(0.23 * static_cast<double>(t))};
    speed.samples.push_back({static_cast<double>(t), v[0]});
    if (with_g) {
      row_of[t] = v;
      lat.samples.push_back({static_cast<double>(t), v[1]});
      lon.samples.push_back({static_cast<double>(t), v[2]});
    } else {
      row_of[t] = {v[0], std::nan(""), std::nan("")};
    }
    with_g = !with_g;
    seed = seed * 1664525u + 1013904223u;
    t += 1 + static_cast<std::int64_t>((seed >> 16) % 25);  // 1..25 ms, 13 ms on average
    if ((seed >> 8) % 7 == 0) t += 6;                      // now and then up to 31 ms
  }
  const double rows_per_s = static_cast<double>(source.fixes.size()) / 76.0;
  ASSERT_GT(rows_per_s, 50.0);
  ASSERT_LT(rows_per_s, 80.0);
  source.channels = {speed, lat, lon};
  const CompactedSession compacted = compact_stored_session(source).value();
  ASSERT_TRUE(compacted.full_rate_fixes);
  StoredLapJson stored = stored_compacted_lap(compacted, 76'000.0);
  stored.g_channel_sources = GChannelSources{"LatAcc", "LonAcc", std::nullopt, std::nullopt};
  const std::vector<LapTelemetryData> laps =
      prepare_analysis_laps(std::span<const StoredLapJson>(&stored, 1), std::nullopt);
  ASSERT_EQ(laps.size(), 1u);
  const LapTelemetryData& lap = laps[0];
  // The block keeps more points than the thinned form: rows at 50 Hz.
  EXPECT_GT(lap.t.size(), 3000u);
  std::size_t own = 0;
  for (std::size_t i = 0; i < lap.t.size(); ++i) {
    ASSERT_TRUE(std::isfinite(lap.lat_g[i]) && std::isfinite(lap.lon_g[i])) << lap.t[i];
    ASSERT_GT(lap.speed[i], 0.0) << lap.t[i];
    const auto row = row_of.find(lap.t[i]);
    if (row == row_of.end()) continue;  // a point made at the lap's start or end
    ++own;
    EXPECT_NEAR(lap.speed[i], row->second[0] * kMph, 1e-4) << lap.t[i];
    if (std::isnan(row->second[1])) continue;  // a row without G reads its neighbours'
    EXPECT_NEAR(lap.lat_g[i], row->second[1], 1e-6) << lap.t[i];
    EXPECT_NEAR(lap.lon_g[i], row->second[2], 1e-6) << lap.t[i];
  }
  EXPECT_GE(own + 2, lap.t.size());
}

}  // namespace
}  // namespace telemetry
