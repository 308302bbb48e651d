#include "telemetry/analysis/balance/balance_channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "math/constants.h"

namespace telemetry {
namespace {

// A lap whose raw channels are native keys with no descriptors and no units,
// so a G or throttle channel found by name takes the cockpit road.
MappingLap unitless_lap(std::string name, std::vector<ChannelSample> samples) {
  MappingLap lap;
  lap.lap_number = 3;
  lap.raw_channels.emplace();
  lap.raw_channels->insert_or_replace(name, std::move(samples));
  lap.native_channel_keys = std::vector<std::string>{std::move(name)};
  return lap;
}

std::vector<std::pair<double, double>> pairs(const std::optional<std::vector<SampleJson>>& s) {
  std::vector<std::pair<double, double>> out;
  if (s) {
    for (const SampleJson& x : *s)
      out.emplace_back(x.timestamp_ms.value_or(kNaN), x.value.value_or(kNaN));
  }
  return out;
}

// A unitless G or throttle channel is read as the cockpit view reads it: a
// throttle logged as a fraction is put on percent and a G channel logged in
// m/s² is put on g as a whole (its small values too), not value by value.
TEST(BalanceLapChannels, UnitlessChannelsAreReadThroughTheCockpit) {
  struct Case {
    const char* name;
    const char* channel;
    std::vector<ChannelSample> raw;
    std::vector<std::pair<double, double>> want;
  };
  const double g = 9.80665;
  const std::vector<Case> cases = {
      {"throttle as a fraction",
       "Throttle",
       {{0, 0.2}, {50, 0.5}, {100, 1.0}},
       {{0, 20.0}, {50, 50.0}, {100, 100.0}}},
      {"throttle in percent, clamped",
       "Throttle",
       {{0, 10.0}, {50, 140.0}, {100, -5.0}},
       {{0, 10.0}, {50, 100.0}, {100, 0.0}}},
      {"lateral G in m/s²",
       "LatG",
       {{0, 2.0}, {50, g}, {100, -4.0}},
       {{0, 2.0 * 0.10197162129779283},
        {50, g * 0.10197162129779283},
        {100, -4.0 * 0.10197162129779283}}},
      {"lateral G in g", "LatG", {{0, 0.5}, {50, 1.2}}, {{0, 0.5}, {50, 1.2}}},
      // Two of three samples past 3.5: the trace is in m/s² (one would be a spike).
      {"longitudinal G in m/s²",
       "LongG",
       {{0, 1.0}, {50, -9.0}, {100, -6.0}},
       {{0, 1.0 * 0.10197162129779283},
        {50, -9.0 * 0.10197162129779283},
        {100, -6.0 * 0.10197162129779283}}},
      {"a sample without a time or value gives nothing",
       "Throttle",
       {{0, 0.5}, {kNaN, 0.7}, {100, kNaN}, {150, 0.9}},
       {{0, 50.0}, {150, 90.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = build_balance_lap_channels(unitless_lap(c.channel, c.raw), {});
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(built->lap.channels);
    const auto& ch = *built->lap.channels;
    const auto& got = std::string_view(c.channel) == "Throttle" ? ch.throttle
                      : std::string_view(c.channel) == "LatG"   ? ch.lat_g
                                                                : ch.lon_g;
    const auto values = pairs(got);
    ASSERT_EQ(values.size(), c.want.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].first, c.want[i].first);
      EXPECT_DOUBLE_EQ(values[i].second, c.want[i].second);
    }
  }
}

TEST(BalanceLapChannels, TimingSourceIsOneOfThreeTexts) {
  const struct {
    const char* text;
    std::optional<LapTimingSource> want;
  } cases[] = {
      {"gps_crossing", LapTimingSource::GpsCrossing},
      {"logger_record", LapTimingSource::LoggerRecord},
      {"sample_boundary", LapTimingSource::SampleBoundary},
      {"Sample_Boundary", std::nullopt},
      {"lap_beacon", std::nullopt},
  };
  for (const auto& c : cases) {
    MappingLap lap = unitless_lap("Throttle", {{0, 0.2}});
    lap.timing_source = c.text;
    const auto built = build_balance_lap_channels(lap, {});
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->lap.timing_source, c.want) << c.text;
  }
}

TEST(BalanceLapChannels, PointRoleValueTakesTheFirstFiniteCandidate) {
  CockpitPoint p;
  p.channels.emplace();
  p.channels->insert_or_replace("GPS LatAcc", kNaN);
  p.channels->insert_or_replace("latG", 0.8);
  p.lateral_g = 0.4;
  // A GPS name is tried first, then the point's own lateral G, then the rest.
  EXPECT_EQ(point_role_value("lat_g", p), 0.4);
  p.lateral_g.reset();
  EXPECT_EQ(point_role_value("lat_g", p), 0.8);
  p.channels->insert_or_replace("longG", 9.80665);
  EXPECT_DOUBLE_EQ(*point_role_value("lon_g", p), 1.0);
  EXPECT_EQ(point_role_value("throttle", p), std::nullopt);
  p.channels->insert_or_replace("Throttle", 140.0);
  EXPECT_EQ(point_role_value("throttle", p), 100.0);
  p.throttle = 30.0;
  EXPECT_EQ(point_role_value("throttle", p), 30.0);
}

// A throttle channel with a unit does not take the cockpit road: its logged
// fractions stay as they are.
TEST(BalanceLapChannels, AUnitKeepsTheLoggedValues) {
  MappingLap lap = unitless_lap("Throttle", {{0, 0.2}, {50, 0.5}});
  lap.channel_units.emplace();
  lap.channel_units->insert_or_replace("Throttle", std::optional<std::string>("%"));
  const auto built = build_balance_lap_channels(lap, {});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(pairs(built->lap.channels->throttle),
            (std::vector<std::pair<double, double>>{{0, 0.2}, {50, 0.5}}));
}

// A channel the logger describes but gives no unit: steering is still used
// (its unit is only probed), a lateral G is not, and names no source.
TEST(BalanceLapChannels, ADescribedChannelWithoutAUnitKeepsOnlySteering) {
  MappingLap lap = unitless_lap("Steering", {{0, 12.0}, {50, -3.0}});
  lap.raw_channels->insert_or_replace("LatG", {{0, 0.5}, {50, 0.7}});
  lap.native_channel_keys->push_back("LatG");
  lap.channel_provenance = "native";
  const auto built = build_balance_lap_channels(lap, {});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(pairs(built->lap.channels->steering),
            (std::vector<std::pair<double, double>>{{0, 12.0}, {50, -3.0}}));
  EXPECT_TRUE(pairs(built->lap.channels->lat_g).empty());
  EXPECT_FALSE(built->lap.g_channel_sources && built->lap.g_channel_sources->lat_g);
}

// A G channel with a unit is converted by that unit, never guessed from its
// values: 9.8 g stays 9.8 g.
TEST(BalanceLapChannels, AGChannelWithAUnitIsConvertedByIt) {
  for (const char* channel : {"LatG", "LongG"}) {
    MappingLap lap = unitless_lap(channel, {{0, 2.0}, {50, 9.80665}, {100, -4.0}});
    lap.channel_units.emplace();
    lap.channel_units->insert_or_replace(channel, std::optional<std::string>("g"));
    const auto built = build_balance_lap_channels(lap, {});
    ASSERT_TRUE(built) << built.error();
    const auto& ch = *built->lap.channels;
    EXPECT_EQ(pairs(std::string_view(channel) == "LatG" ? ch.lat_g : ch.lon_g),
              (std::vector<std::pair<double, double>>{{0, 2.0}, {50, 9.80665}, {100, -4.0}}))
        << channel;
  }
}

// Full-rate rows are ready only when the steering they carry is known to be
// in degrees: a unit that converts 1 to 1, and samples to show it.
TEST(BalanceLapChannels, FullRateRowsNeedSteeringInDegrees) {
  const struct {
    const char* what;
    std::optional<std::string> unit;
    double value;
    bool ready;
  } cases[] = {
      {"degrees", "deg", 12.0, true},
      {"radians", "rad", 0.2, false},
      {"no unit", std::nullopt, 12.0, false},
      {"degrees without a finite sample", "deg", kNaN, false},
  };
  for (const auto& c : cases) {
    MappingLap lap = unitless_lap("Steering", {{0, c.value}, {50, c.value}});
    lap.channel_units.emplace();
    lap.channel_units->insert_or_replace("Steering", c.unit);
    FullRateAttachmentInfo fa;
    fa.consumer = "row";
    fa.channel_sources.emplace();
    fa.channel_sources->insert_or_replace("steering", "Steering");
    lap.full_rate_attachment = fa;
    const auto built = build_balance_lap_channels(lap, {});
    ASSERT_TRUE(built) << built.error();
    EXPECT_FALSE(built->full_rate_conflict) << c.what;
    EXPECT_EQ(built->full_rate_ready, c.ready) << c.what;
  }
}

}  // namespace
}  // namespace telemetry
