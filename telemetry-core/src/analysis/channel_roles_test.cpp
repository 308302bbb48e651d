#include "telemetry/analysis/channel_roles.h"

#include <gtest/gtest.h>

#include <limits>

namespace telemetry {
namespace {

MappingPoint point(std::initializer_list<std::pair<const char*, double>> channels,
                   std::optional<double> brake) {
  MappingPoint p;
  p.brake = brake;
  if (channels.size() != 0) {
    p.channels.emplace();
    for (const auto& [k, v] : channels) p.channels->insert_or_replace(k, v);
  }
  return p;
}

TEST(DetectBrakeSource, RawChannelsThenPointsInAliasOrder) {
  std::vector<MappingLap> laps(2);
  laps[0].raw_channels.emplace();
  laps[0].raw_channels->insert_or_replace("Brake", {{0, 1}});
  laps[0].raw_channels->insert_or_replace("BRKP", {});  // no samples: not a candidate
  laps[1].raw_channels.emplace();
  laps[1].raw_channels->insert_or_replace(" brk ", {{0, 1}});
  laps[1].raw_channels->insert_or_replace("BRAKE", {{0, 1}});
  // "brk" outranks "brake"; a later lap's spelling of a name would win.
  EXPECT_EQ(detect_brake_source(laps, nullptr), " brk ");
  laps[1].raw_channels.reset();
  EXPECT_EQ(detect_brake_source(laps, nullptr), "Brake");

  AssignmentList named;
  named.insert_or_replace("brake pressure", std::string("P"));
  EXPECT_EQ(detect_brake_source(laps, &named), std::nullopt);
  AssignmentList empty_source;
  empty_source.insert_or_replace("brake", std::string());
  EXPECT_EQ(detect_brake_source(laps, &empty_source), "Brake");

  std::vector<MappingLap> by_points(1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  by_points[0].points = {point({}, nan), point({{"Brake_Pct", 1.0}, {"BRK", 2.0}}, 5.0),
                         point({}, 1.0)};
  EXPECT_EQ(detect_brake_source(by_points, nullptr), "BRK");
  by_points[0].points = {point({{"speed", 1.0}}, nan), point({}, 0.0)};
  EXPECT_EQ(detect_brake_source(by_points, nullptr), "brake");
  by_points[0].points = {point({{"speed", 1.0}}, nan)};
  EXPECT_EQ(detect_brake_source(by_points, nullptr), std::nullopt);
}

TEST(ClaimedSourceChannels, ServedAndUnservedPerLap) {
  std::vector<MappingLap> laps(2);
  laps[0].raw_channels.emplace();
  laps[0].raw_channels->insert_or_replace("TPS", {{0, 1}});
  laps[0].raw_channels->insert_or_replace("BRK", {{0, 1}});
  laps[1].points = {point({{"brk", 1.0}}, std::nullopt)};
  AssignmentList assignments;
  assignments.insert_or_replace("throttle", std::string("tps"));
  assignments.insert_or_replace("lateralG",
                                std::string("LAT"));  // no assignable target: not a source
  assignments.insert_or_replace("speed", std::string("TPS"));

  const auto plain = claimed_source_channels(laps, &assignments, false);
  EXPECT_EQ(plain.served[0], std::vector<std::string>{"TPS"});
  EXPECT_EQ(plain.unserved[1], (std::vector<std::string>{"tps", "TPS"}));
  EXPECT_FALSE(plain.no_brake_source);

  const auto with_brake = claimed_source_channels(laps, &assignments, true);
  EXPECT_EQ(with_brake.served[0], (std::vector<std::string>{"TPS", "BRK"}));
  EXPECT_EQ(with_brake.unserved[1],
            (std::vector<std::string>{"tps", "TPS", "BRK", "brake", "Brake"}));
  EXPECT_EQ(with_brake.brake_added, (std::vector<bool>{false, true}));
  EXPECT_FALSE(with_brake.no_brake_source);

  std::vector<MappingLap> bare(1);
  EXPECT_TRUE(claimed_source_channels(bare, nullptr, true).no_brake_source);
  AssignmentList pressure;
  pressure.insert_or_replace("brake pressure", std::string("P"));
  const auto named = claimed_source_channels(bare, &pressure, true);
  EXPECT_FALSE(named.no_brake_source);
  EXPECT_EQ(named.unserved[0], std::vector<std::string>{"P"});
}

MappingLap raw_lap(std::string_view key, std::vector<ChannelSample> samples,
                   std::optional<std::string> unit = std::nullopt) {
  MappingLap lap;
  lap.raw_channels.emplace();
  lap.raw_channels->insert_or_replace(std::string(key), std::move(samples));
  if (unit) {
    lap.channel_units.emplace();
    lap.channel_units->insert_or_replace(std::string(key), unit);
  }
  return lap;
}

AssignmentList assign(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  AssignmentList out;
  for (const auto& [t, s] : pairs) out.insert_or_replace(t, std::optional<std::string>(s));
  return out;
}

// The values published under "brake" in a converted set.
std::vector<double> brake_values(const std::optional<LapChannelSet>& set) {
  std::vector<double> out;
  if (!set) return out;
  const ChannelEntry* e = set->raw_channels.find("brake");
  if (e == nullptr || !std::holds_alternative<ChannelRecord>(*e)) return out;
  const ChannelRecord& r = std::get<ChannelRecord>(*e);
  if (r.samples)
    for (const ChannelSample& s : *r.samples) out.push_back(s.value);
  return out;
}

TEST(AssignChannelRoles, SharesUnitsAndFullScaleAcrossLaps) {
  // Two laps of a pressure brake without a unit: one series, one full scale.
  RoleAssignmentRequest request;
  request.laps = {raw_lap("BRK", {{0, 0}, {10, 50}, {20, 100}}),
                  raw_lap("BRK", {{0, 0}, {10, 200}})};
  auto r = assign_channel_roles(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->no_roles);
  EXPECT_TRUE(r->diagnostics.empty());
  ASSERT_TRUE(r->converted[0] && r->converted[1]);
  // The effective list gained the found brake source; the converted set
  // publishes it under both brake aliases.
  EXPECT_EQ(brake_values(r->converted[0]), (std::vector<double>{0, 25, 50}));
  EXPECT_EQ(brake_values(r->converted[1]), (std::vector<double>{0, 100}));
  EXPECT_NE(r->converted[0]->raw_channels.find("Brake"), nullptr);

  // The same laps in different units are converted apart: a percent lap keeps
  // its values, the pressure laps share one scale.
  request.laps = {raw_lap("BRK", {{0, 0}, {10, 50}}, "%"),
                  raw_lap("BRK", {{0, 0}, {10, 20}}, "bar"),
                  raw_lap("BRK", {{0, 0}, {10, 40}}, "bar")};
  r = assign_channel_roles(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->diagnostics.empty());
  EXPECT_EQ(brake_values(r->converted[0]), (std::vector<double>{0, 50}));
  EXPECT_EQ(brake_values(r->converted[1]), (std::vector<double>{0, 50}));
  EXPECT_EQ(brake_values(r->converted[2]), (std::vector<double>{0, 100}));

  // Beside a lap with a unit, the laps without one are pooled and told apart
  // by their values alone: 0 and 1 are a switch, values above 100 a pressure
  // whose full scale the pooled laps share.
  struct Case {
    std::vector<double> second, third;
    std::vector<double> second_out, third_out;
  };
  for (const Case& c :
       {Case{{0, 1}, {1, 0}, {0, 100}, {100, 0}}, Case{{0, 100}, {0, 400}, {0, 25}, {0, 100}}}) {
    request.laps = {raw_lap("BRK", {{0, 0}, {10, 50}}, "%"),
                    raw_lap("BRK", {{0, c.second[0]}, {10, c.second[1]}}),
                    raw_lap("BRK", {{0, c.third[0]}, {10, c.third[1]}})};
    r = assign_channel_roles(request);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->diagnostics.empty());
    EXPECT_EQ(brake_values(r->converted[0]), (std::vector<double>{0, 50}));
    EXPECT_EQ(brake_values(r->converted[1]), c.second_out);
    EXPECT_EQ(brake_values(r->converted[2]), c.third_out);
  }
}

TEST(AssignChannelRoles, DiagnosticsAndErrors) {
  RoleAssignmentRequest request;
  request.laps = {raw_lap("TPS", {{0, 10}, {10, 20}})};
  request.laps[0].channel_provenance = "native";
  request.assignments = assign({{"throttle", "TPS"}, {"rpm", "ENG"}, {"speed", "GPS Speed"}});
  auto r = assign_channel_roles(request);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->diagnostics.size(), 2u);
  EXPECT_EQ(r->diagnostics[0].code, kUnitMismatchCode);  // native and no unit
  EXPECT_EQ(r->diagnostics[0].detail, std::nullopt);
  EXPECT_EQ(r->diagnostics[1].code, kNoSamplesCode);
  EXPECT_FALSE(r->converted[0]);

  // Revolutions need no unit: the same native lap converts its engine speed.
  request.laps[0].raw_channels->insert_or_replace("ENG", std::vector<ChannelSample>{{0, 3000}});
  r = assign_channel_roles(request);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->diagnostics.size(), 1u);
  EXPECT_EQ(r->diagnostics[0].code, kUnitMismatchCode);
  EXPECT_TRUE(r->converted[0]);

  // Only "speed": no role at all.
  request.assignments = assign({{"speed", "GPS Speed"}});
  r = assign_channel_roles(request);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->no_roles);
  EXPECT_TRUE(r->diagnostics.empty());

  request.laps = {raw_lap("TPS", {{12.5, 10}}, "%")};
  request.assignments = assign({{"throttle", "TPS"}});
  r = assign_channel_roles(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid samples: timestamp 12.5 is not an integer");
}

TEST(AssignChannelRoles, PressureDoesNotOverrideABrakeThatHasSamples) {
  RoleAssignmentRequest request;
  MappingLap lap = raw_lap("BRK", {{0, 0}, {10, 50}}, "%");
  lap.raw_channels->insert_or_replace("PRESS", {{0, 0}, {10, 30}});
  MappingLap second = raw_lap("PRESS", {{0, 0}, {10, 30}});
  request.laps = {lap, second};
  request.assignments = assign({{"brake pressure", "PRESS"}, {"brake", "BRK"}});
  auto r = assign_channel_roles(request);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->converted[0] && r->converted[1]);
  // Lap 0 keeps the percent brake; lap 1 gets the pressure as percent.
  const auto* first = r->converted[0]->raw_channels.find("brake");
  ASSERT_NE(first, nullptr);
  const auto& rec0 = std::get<ChannelRecord>(*first);
  ASSERT_TRUE(rec0.samples);
  EXPECT_EQ(rec0.samples->back().value, 50);
  const auto& rec1 = std::get<ChannelRecord>(*r->converted[1]->raw_channels.find("brake"));
  ASSERT_TRUE(rec1.samples);
  EXPECT_EQ(rec1.samples->back().value, 100);
}

json::AnyValue descriptor(const char* key, const char* short_name, const char* long_name) {
  json::AnyValue::Map m;
  m.insert_or_replace("key", json::AnyValue(key));
  m.insert_or_replace("shortName", json::AnyValue(short_name));
  m.insert_or_replace("longName", json::AnyValue(long_name));
  m.insert_or_replace("unit", json::AnyValue("deg/s"));
  return json::AnyValue(std::move(m));
}

MappingLap yaw_lap(const char* short_name, const char* long_name) {
  MappingLap lap = raw_lap("GYR", {{0, 1}, {10, 2}});
  lap.channel_descriptors = std::vector<json::AnyValue>{descriptor("GYR", short_name, long_name)};
  return lap;
}

// A lap whose descriptors give the source's name to two channels: the name
// is ambiguous there, though a raw channel carries it as its key.
MappingLap ambiguous_yaw_lap() {
  MappingLap lap = raw_lap("GYR", {{0, 1}, {10, 2}});
  lap.channel_descriptors = std::vector<json::AnyValue>{descriptor("G1", "GYR", "Gyro one"),
                                                        descriptor("G2", "GYR", "Gyro two")};
  return lap;
}

TEST(AssignChannelRoles, YawRateNeedsOneLabelThatIsNoGpsGyro) {
  RoleAssignmentRequest request;
  request.assignments = assign({{"yawRate", "GYR"}});
  struct Case {
    std::vector<MappingLap> laps;
    std::optional<std::string_view> code;  // none: converted without doubt
  };
  const std::vector<Case> cases = {
      {{yaw_lap("GYR", "Yaw Rate"), yaw_lap("GYR", "Yaw Rate")}, std::nullopt},
      // The laps describe the source by two different labels.
      {{yaw_lap("GYR", "Yaw Rate"), yaw_lap("GZ", "Other")}, kUnknownOriginSourceCode},
      // A short name reading "GPS gyro" is the label that decides.
      {{yaw_lap("GPS Gyro", "Gyro")}, kGpsDerivedSourceCode},
      // Laps where the name is ambiguous or has no samples give no label.
      {{yaw_lap("GYR", "Yaw Rate"), ambiguous_yaw_lap()}, std::nullopt},
      {{yaw_lap("GYR", "Yaw Rate"), raw_lap("TPS", {{0, 10}})}, std::nullopt},
  };
  for (const Case& c : cases) {
    request.laps = c.laps;
    const auto r = assign_channel_roles(request);
    ASSERT_TRUE(r) << r.error();
    const auto* record = r->converted[0] ? r->converted[0]->raw_channels.find("yawRate") : nullptr;
    if (!c.code) {
      EXPECT_TRUE(r->diagnostics.empty());
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(std::get<ChannelRecord>(*record).samples->size(), 2u);
      continue;
    }
    ASSERT_EQ(r->diagnostics.size(), 1u) << *c.code;
    EXPECT_EQ(r->diagnostics[0].code, *c.code);
    // Without a result every lap records an empty entry: the target's
    // channel is taken away.
    ASSERT_TRUE(r->converted[0]);
    EXPECT_EQ(record, nullptr);
  }
}

TEST(PerLapFinalSeries, PressureLapsTakeTheJointShare) {
  ConvertedChannel percent;
  percent.kind = ChannelKind::Throttle;
  percent.unit = "%";
  percent.samples = {{1'000'000'010, 40}};
  ConvertedChannel pressure;
  pressure.kind = ChannelKind::BrakePressure;
  pressure.unit = "bar";
  pressure.samples = {{10, 7}};
  const std::vector<std::optional<ConvertedChannel>> results = {pressure, percent, std::nullopt};
  const std::vector<std::vector<RoleSample>> joint = {{{10, 100}}};
  const auto finals = per_lap_final_series(results, joint);
  ASSERT_EQ(finals.size(), 3u);
  EXPECT_EQ(finals[0], (LapFinalSeries{{{10, 100}}, "%"}));
  EXPECT_EQ(finals[1], (LapFinalSeries{{{10, 40}}, "%"}));
  EXPECT_FALSE(finals[2]);
  // A failed joint conversion leaves the pressure lap empty.
  EXPECT_EQ(per_lap_final_series(results, {})[0], (LapFinalSeries{{}, "%"}));

  const std::vector<std::vector<ChannelSample>> by_lap = {{{1, 1}}, {{2, 2}}, {{3, 3}}};
  const std::vector<std::optional<std::string>> units = {std::nullopt, "%"};
  EXPECT_EQ(pooled_unitless_samples(by_lap, units), (std::vector<ChannelSample>{{1, 1}}));
}

}  // namespace
}  // namespace telemetry
