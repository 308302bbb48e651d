/*
 * Exercises the channel assignment through its public functions on small laps built by hand, with
 * values whose results can be worked out on paper. Most tests build the laps, apply one or two
 * assignments and compare the rewritten channels, units, applied list and diagnostics; two of them
 * run a table of cases through one loop. Comparing a whole lap with its input shows that nothing
 * in it was touched. The last test checks the ordering alone.
 */
#include "channels/apply.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace telemetry {
namespace {

using Samples = std::vector<TimedSample>;

// Times start at 0 and grow by `step`: series({1, 2}, 60'000) has its samples at 0 and 60000 ms.
Samples series(std::initializer_list<double> values, std::int64_t step = 100) {
  Samples out;
  std::int64_t t = 0;
  for (double v : values) {
    out.push_back({t, v});
    t += step;
  }
  return out;
}

// Drops the times, for tests in which only the converted values matter.
std::vector<double> values_of(const Samples& s) {
  std::vector<double> out;
  for (const auto& x : s) out.push_back(x.value);
  return out;
}

TEST(ApplyChannelAssignments, IgnoresUnknownTargetsAndEmptySources) {
  ChannelLap lap;
  lap.channels["HDG"] = series({1, 2});
  const std::vector<ChannelLap> laps = {lap};
  // The first entry names a channel the lap holds but a target without a rule; the second has a
  // valid target but no source. Both are skipped without a diagnostic, unlike a source that is
  // merely missing.
  const std::vector<RoleAssignment> assignments = {{"heading", "HDG", std::nullopt},
                                                   {"rpm", "", std::nullopt}};
  const ApplyResult r = apply_channel_assignments(laps, assignments);
  EXPECT_EQ(r.laps, laps);
  EXPECT_TRUE(r.applied.empty());
  EXPECT_TRUE(r.diagnostics.empty());
}

TEST(ApplyChannelAssignments, ReportsASourceNoLapHolds) {
  ChannelLap lap;
  lap.channels["RPM"] = series({900});
  lap.channels["Empty"] = {};
  const std::vector<ChannelLap> laps = {lap, lap};
  // A channel that is present but empty must be treated just like one that is absent.
  for (const char* source : {"Missing", "Empty"}) {
    const ApplyResult r =
        apply_channel_assignments(laps, std::vector<RoleAssignment>{{"rpm", source, std::nullopt}});
    EXPECT_EQ(r.laps, laps);
    // One diagnostic for the assignment, although two laps lack the source.
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0],
              (ApplyDiagnostic{ConversionFailure{ConversionFailure::NoSamples{}}, "rpm", source}));
  }
}

TEST(ApplyChannelAssignments, SpeedBecomesOneMphChannelNamedSpeed) {
  ChannelLap lap;
  // 100 and 50 times 1.609344, so the results in mph are round numbers.
  lap.channels["VSPD"] = series({160.9344, 80.4672});
  lap.channel_units["VSPD"] = "km/h";
  lap.channels["GPS Speed"] = series({99, 99});
  lap.channel_units["GPS Speed"] = "m/s";
  lap.channels["RPM"] = series({5000, 5100});
  const ApplyResult r = apply_channel_assignments(
      std::vector<ChannelLap>{lap}, std::vector<RoleAssignment>{{"speed", "VSPD", "km/h"}});
  const ChannelLap& out = r.laps[0];
  // Of the three channels both speed aliases go, the source among them, and "speed" joins "RPM".
  EXPECT_EQ(out.channels.size(), 2u);
  EXPECT_FALSE(out.channels.contains("VSPD"));
  EXPECT_FALSE(out.channels.contains("GPS Speed"));
  ASSERT_TRUE(out.channels.contains("speed"));
  EXPECT_NEAR(out.channels.at("speed")[0].value, 100.0, 1e-12);
  EXPECT_NEAR(out.channels.at("speed")[1].value, 50.0, 1e-12);
  EXPECT_EQ(out.channels.at("speed")[1].timestamp_ms, 100);
  // The whole map is compared, so a unit left behind by an erased alias would fail here.
  EXPECT_EQ(out.channel_units, (std::map<std::string, std::string>{{"speed", "mph"}}));
  EXPECT_EQ(r.applied, (std::vector<RoleAssignment>{{"speed", "VSPD", "km/h"}}));
  EXPECT_TRUE(r.diagnostics.empty());
}

TEST(ApplyChannelAssignments, ReplacesAnExistingAliasInPlace) {
  ChannelLap lap;
  lap.channels["LatAcc"] = series({0.1});
  lap.channel_units["LatAcc"] = "g";
  // Standard gravity is 9.80665 m/s², so these are 1 g and -2 g.
  lap.channels["Accel Y"] = series({9.80665, -19.6133});
  lap.channel_units["Accel Y"] = "m/s\u00b2";
  const ApplyResult r = apply_channel_assignments(
      std::vector<ChannelLap>{lap}, std::vector<RoleAssignment>{{"latG", "Accel Y", std::nullopt}});
  const ChannelLap& out = r.laps[0];
  EXPECT_EQ(out.channel_units.at("LatAcc"), "g");
  // Two samples where the lap had one: the old series is replaced, not extended.
  ASSERT_EQ(out.channels.at("LatAcc").size(), 2u);
  EXPECT_NEAR(out.channels.at("LatAcc")[0].value, 1.0, 1e-12);
  EXPECT_NEAR(out.channels.at("LatAcc")[1].value, -2.0, 1e-12);
  EXPECT_TRUE(out.channels.contains("Accel Y"));  // the source itself stays
  EXPECT_FALSE(out.channels.contains("lateral_g"));
}

TEST(ApplyChannelAssignments, BrakeGoesFirstAndPressureFillsOnlyTheRest) {
  ChannelLap with_brake;
  with_brake.channels["Brake"] = series({0, 50, 100});
  with_brake.channel_units["Brake"] = "%";
  // Lap one has pressure as well. If it were applied there, the values 0, 50 and 100 checked below
  // would be overwritten.
  with_brake.channels["BP"] = series({1, 2, 3});
  ChannelLap without_brake;
  without_brake.channels["BP"] = series({10, 20, 40});
  const std::vector<ChannelLap> laps = {with_brake, without_brake};
  // Given in the wrong order on purpose: "brake" has to run first for the pressure to know which
  // laps are already served.
  const std::vector<RoleAssignment> assignments = {{"brake pressure", "BP", "bar"},
                                                   {"brake", "Brake", std::nullopt}};
  const ApplyResult r = apply_channel_assignments(laps, assignments);
  EXPECT_EQ(values_of(r.laps[0].channels.at("Brake")), (std::vector<double>{0, 50, 100}));
  EXPECT_EQ(r.laps[0].channel_units.at("Brake"), "%");
  // The second lap gets the pressure series as percent of its full scale
  // under the brake channel's standard name.
  ASSERT_TRUE(r.laps[1].channels.contains("brake"));
  // The largest value, 40 bar, is the full scale: 10/40, 20/40 and 40/40.
  EXPECT_EQ(values_of(r.laps[1].channels.at("brake")), (std::vector<double>{25, 50, 100}));
  EXPECT_EQ(r.laps[1].channel_units.at("brake"), "%");
  // Lists the assignments in the order they ran. The pressure counts as applied although it wrote
  // only the second lap.
  EXPECT_EQ(r.applied, (std::vector<RoleAssignment>{assignments[1], assignments[0]}));
}

TEST(ApplyChannelAssignments, PoolsPressureLapsInDifferentUnits) {
  ChannelLap psi_lap;
  psi_lap.channels["BP"] = series({145.0377, 290.0755});  // about 10 and 20 bar
  psi_lap.channel_units["BP"] = "psi";
  ChannelLap bar_lap;
  bar_lap.channels["BP"] = series({40});
  bar_lap.channel_units["BP"] = "bar";
  ChannelLap odd_lap;
  odd_lap.channels["BP"] = series({3});
  // Not a pressure unit, so this lap fails while the other two convert.
  odd_lap.channel_units["BP"] = "N";
  odd_lap.channels["Brake"] = series({7});  // its standard brake channel
  const std::vector<ChannelLap> laps = {psi_lap, bar_lap, odd_lap};
  const ApplyResult r = apply_channel_assignments(
      laps, std::vector<RoleAssignment>{{"brake pressure", "BP", std::nullopt}});
  const auto& p = r.laps[0].channels.at("brake");
  ASSERT_EQ(p.size(), 2u);
  // The psi values are rounded, hence the tolerance. Scaled alone, this lap would give 50 and 100
  // instead.
  EXPECT_NEAR(p[0].value, 25.0, 1e-4);  // one full scale (40 bar) over both laps
  EXPECT_NEAR(p[1].value, 50.0, 1e-4);
  EXPECT_EQ(values_of(r.laps[1].channels.at("brake")), std::vector<double>{100});
  // The unsupported lap is marked and loses its standard channel.
  EXPECT_FALSE(r.laps[2].channels.contains("Brake"));
  EXPECT_FALSE(r.laps[2].channels.contains("brake"));
  EXPECT_TRUE(r.laps[2].channels.contains("BP"));
  // The failing lap is reported even though the same assignment filled the others.
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].failure, (ConversionFailure{ConversionFailure::UnitMismatch{"N"}}));
}

TEST(ApplyChannelAssignments, SplitsSamplesBackToTheirLaps) {
  ChannelLap a;
  // In krpm, so 1 and 2 become 1000 and 2000 rpm; the samples lie a minute apart.
  a.channels["MotorRPM"] = series({1, 2}, 60'000);
  ChannelLap b;  // supplies nothing: untouched
  b.channels["Engine RPM"] = series({800});
  ChannelLap c;
  // This channel already stands for rpm in the lap, so the result takes its name and replaces its
  // single sample.
  c.channels["Engine RPM"] = series({3000});
  c.channel_units["Engine RPM"] = "rpm";
  c.channels["MotorRPM"] = series({3, 4}, 90'000);
  const ApplyResult r = apply_channel_assignments(
      std::vector<ChannelLap>{a, b, c}, std::vector<RoleAssignment>{{"rpm", "MotorRPM", "krpm"}});
  // Without an alias channel in the lap the standard key names the result.
  EXPECT_EQ(r.laps[0].channels.at("rpm"), (Samples{{0, 1000}, {60000, 2000}}));
  EXPECT_EQ(r.laps[0].channel_units.at("rpm"), "rpm");
  // The middle lap is compared whole: its "Engine RPM" is an alias of the target, yet it stays
  // because the lap supplied nothing.
  EXPECT_EQ(r.laps[1], b);
  EXPECT_EQ(r.laps[2].channels.at("Engine RPM"), (Samples{{0, 3000}, {90000, 4000}}));
  EXPECT_EQ(r.laps[2].channel_units.at("Engine RPM"), "rpm");
  // The source stays beside the result, and no third channel named "rpm" appears.
  EXPECT_EQ(r.laps[2].channels.size(), 2u);
  // The only lap that supplies the source is not the first: its samples
  // still go back to it.
  const ApplyResult later = apply_channel_assignments(
      std::vector<ChannelLap>{b, c}, std::vector<RoleAssignment>{{"rpm", "MotorRPM", "krpm"}});
  EXPECT_EQ(later.laps[0], b);
  // The lap comes out the same whichever laps stand before it.
  EXPECT_EQ(later.laps[1], r.laps[2]);
}

// Every converted sample goes back to the lap that supplied it, at its own
// time, however long the lap or far its times lie.
TEST(ApplyChannelAssignments, EverySampleStaysInTheLapThatSuppliedIt) {
  // Any offset added to or taken from the lap times would overflow at one of these two ends, so
  // they show that times pass through unchanged.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Six times 86'400'000 ms.
  constexpr std::int64_t kSixDays = 518'400'000;
  struct Case {
    const char* what;
    RoleAssignment assignment;
    std::vector<Samples> laps;      // the source's samples per lap
    std::vector<Samples> expected;  // the standard channel's per lap
  };
  // The rpm cases have no unit and expect their values back unchanged, so any difference would
  // come from a sample moved, lost or retimed. In the pressure case 40'000 mbar is 40 bar, the
  // full scale over both laps, which makes the 20 bar of the first lap 50 percent.
  const Case cases[] = {
      {"times half of 1e9 ms either way of a lap's start",
       {"rpm", "SRC", std::nullopt},
       {{{499'999'999, 1}, {500'000'000, 2}, {-500'000'000, 3}}, {{-500'000'000, 4}, {0, 5}}},
       {{{499'999'999, 1}, {500'000'000, 2}, {-500'000'000, 3}}, {{-500'000'000, 4}, {0, 5}}}},
      {"a lap of six days at 10 % brake before a 60 s lap at 90 %",
       {"brake", "SRC", "%"},
       {{{0, 10}, {kSixDays, 10}}, {{0, 90}, {30'000, 90}, {60'000, 90}}},
       {{{0, 10}, {kSixDays, 10}}, {{0, 90}, {30'000, 90}, {60'000, 90}}}},
      {"the ends of the time range in a middle lap",
       {"rpm", "SRC", std::nullopt},
       {{{0, 1}}, {{kMin, 2}, {kMax, 3}}, {{0, 4}}},
       {{{0, 1}}, {{kMin, 2}, {kMax, 3}}, {{0, 4}}}},
      {"a lap alone keeps all its samples",
       {"rpm", "SRC", std::nullopt},
       {{{-kSixDays, 1}, {0, 2}, {kSixDays, 3}}},
       {{{-kSixDays, 1}, {0, 2}, {kSixDays, 3}}}},
      {"pressure in bar and in mbar on one full scale, times far out",
       {"brake pressure", "SRC", std::nullopt},
       {{{kSixDays, 20}}, {{-kSixDays, 40'000}}},
       {{{kSixDays, 50}}, {{-kSixDays, 100}}}},
  };
  for (const Case& c : cases) {
    std::vector<ChannelLap> laps(c.laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
      laps[i].channels["SRC"] = c.laps[i];
      // The two pressure laps must differ in unit to take the lap-by-lap path.
      if (c.assignment.target == "brake pressure")
        laps[i].channel_units["SRC"] = i == 0 ? "bar" : "mbar";
    }
    const ApplyResult r =
        apply_channel_assignments(std::move(laps), std::vector<RoleAssignment>{c.assignment});
    EXPECT_TRUE(r.diagnostics.empty()) << c.what;
    // "SRC" is no alias of either channel, so the result carries the standard key; "brake" and
    // "brake pressure" share one.
    const std::string name = c.assignment.target == "rpm" ? "rpm" : "brake";
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      ASSERT_TRUE(r.laps[i].channels.contains(name)) << c.what << ", lap " << i;
      // Compares times and values exactly, and the number of samples with them.
      EXPECT_EQ(r.laps[i].channels.at(name), c.expected[i]) << c.what << ", lap " << i;
    }
  }
}

// "brake" is told from its unit, else from its values: over all laps when
// they agree on the unit, else lap by lap; brake pressure of every lap
// shares one full scale.
TEST(ApplyChannelAssignments, BrakeIsToldFromItsUnitOrValuesAndPressureHasOneFullScale) {
  using Unit = std::optional<std::string>;
  struct Case {
    const char* what;
    RoleAssignment assignment;
    // An absent entry leaves the lap without a unit of its own, so the assignment's unit applies
    // there if it has one.
    std::vector<Unit> units;  // per lap
    std::vector<Samples> laps;
    std::vector<Samples> expected;
  };
  // The switch cases turn 0 and 1 into 0 and 100 percent. In the third case the 50 of the second
  // lap makes the 1 of the first mean one percent; in the fifth the laps differ in unit, so the
  // first is judged alone and its 1 is a switch at 100. Values 0, 100 and 200 are pressure with
  // full scale 200, giving 0, 50 and 100. In the last case 20'000 mbar is 20 bar, half of 40.
  const Case cases[] = {
      {"values 0 and 1 over two laps: a switch",
       {"brake", "SRC", std::nullopt},
       {std::nullopt, std::nullopt},
       {series({0, 1}), series({1, 0})},
       {series({0, 100}), series({100, 0})}},
      {"a blank unit counts as none",
       {"brake", "SRC", " "},
       {std::nullopt, std::nullopt},
       {series({0, 1}), series({1, 0})},
       {series({0, 100}), series({100, 0})}},
      {"0 and 1 in one lap, 50 in the other: percent over both",
       {"brake", "SRC", std::nullopt},
       {std::nullopt, std::nullopt},
       {series({0, 1}), series({0, 50})},
       {series({0, 1}), series({0, 50})}},
      {"past 100 in one lap: pressure over both, on one full scale",
       {"brake", "SRC", std::nullopt},
       {std::nullopt, std::nullopt},
       {series({0, 100}), series({200})},
       {series({0, 50}), series({100})}},
      {"a lap without a unit among laps with one: told from its own values",
       {"brake", "SRC", std::nullopt},
       {std::nullopt, "%"},
       {series({0, 1}), series({0, 50})},
       {series({0, 100}), series({0, 50})}},
      {"one pressure lap: its own full scale",
       {"brake pressure", "SRC", std::nullopt},
       {"bar"},
       {series({10, 20, 40})},
       {series({25, 50, 100})}},
      {"pressure in two units, the full scale in the first lap",
       {"brake pressure", "SRC", std::nullopt},
       {"bar", "mbar"},
       {series({40}), series({20'000})},
       {series({100}), series({50})}},
  };
  for (const Case& c : cases) {
    std::vector<ChannelLap> laps(c.laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
      laps[i].channels["SRC"] = c.laps[i];
      if (c.units[i]) laps[i].channel_units["SRC"] = *c.units[i];
    }
    const ApplyResult r =
        apply_channel_assignments(std::move(laps), std::vector<RoleAssignment>{c.assignment});
    EXPECT_TRUE(r.diagnostics.empty()) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // The source is never an alias here, so even the percent and switch results must appear
      // under the standard key.
      ASSERT_TRUE(r.laps[i].channels.contains("brake")) << c.what << ", lap " << i;
      EXPECT_EQ(r.laps[i].channels.at("brake"), c.expected[i]) << c.what << ", lap " << i;
    }
  }
}

TEST(ApplyChannelAssignments, ABlankNativeUnitCountsAsNone) {
  ChannelLap lap;
  lap.channels["STEER"] = series({1});
  lap.channel_units["STEER"] = " ";
  // Naming the source as native is the only difference between the two runs below.
  lap.native_channel_keys = std::set<std::string>{"STEER"};
  const ApplyResult native = apply_channel_assignments(
      std::vector<ChannelLap>{lap}, std::vector<RoleAssignment>{{"steeringAngle", "STEER", "rad"}});
  // The blank unit is passed over and "rad" applies: one radian is 180/π degrees.
  EXPECT_NEAR(native.laps[0].channels.at("steering")[0].value, 57.29577951308232, 1e-12);
  // Without native keys the blank unit counts as the lap's own and overrides "rad", so the value 1
  // stays 1.
  lap.native_channel_keys.reset();
  const ApplyResult declared = apply_channel_assignments(
      std::vector<ChannelLap>{lap}, std::vector<RoleAssignment>{{"steeringAngle", "STEER", "rad"}});
  EXPECT_EQ(declared.laps[0].channels.at("steering")[0].value, 1.0);  // blank lap unit: scale 1
  EXPECT_EQ(declared.laps[0].channel_units.at("steering"), "\u00b0");
}

TEST(ApplyChannelAssignments, AGyroYawSourceFailsAndClearsTheYawChannel) {
  ChannelLap lap;
  // Refused as a yaw rate source because of its name; the sample value plays no part.
  lap.channels["GPS_Gyro"] = series({5});
  lap.channels["Yaw Rate"] = series({4});
  const ApplyResult r =
      apply_channel_assignments(std::vector<ChannelLap>{lap},
                                std::vector<RoleAssignment>{{"yawRate", "GPS_Gyro", std::nullopt}});
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].failure.code(), "gps_derived_source");
  // The lap supplied the source and is marked, so its earlier yaw channel goes although nothing
  // replaces it.
  EXPECT_FALSE(r.laps[0].channels.contains("Yaw Rate"));
  // No lap was written, so the assignment appears among the diagnostics alone.
  EXPECT_TRUE(r.applied.empty());
}

TEST(OrderAssignments, MovesBrakePressureLastStably) {
  // The sources tell the two pressure entries apart, so a swap of "A" and "B" would show.
  const std::vector<RoleAssignment> in = {{"brake pressure", "A", std::nullopt},
                                          {"throttle", "T", std::nullopt},
                                          {"brake pressure", "B", std::nullopt},
                                          {"gear", "G", std::nullopt}};
  const auto out = order_assignments(in);
  // Throttle and gear move ahead in their own order, followed by "A" and then "B".
  EXPECT_EQ(out, (std::vector<RoleAssignment>{in[1], in[3], in[0], in[2]}));
}

}  // namespace
}  // namespace telemetry
