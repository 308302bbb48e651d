/*
 * Pins down the assignment tables and helpers: exact keys, alias order, unit factors, rounding at
 * the edges and the order of assignments. Most expectations compare whole values, so a changed
 * spelling, position or rounding rule shows up directly. The lap tests rely on a band of 1e9 and
 * check both the lap chosen and the time left after the band is removed. Two functions that stop
 * the process on bad keys are run as death tests.
 */
#include "telemetry/analysis/channel_assignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>
#include "math/constants.h"

namespace telemetry {
namespace {

TEST(AssignableTargets, FollowTheFixedTable) {
  ASSERT_EQ(assignable_targets().size(), 11u);
  // Neither a different case nor a point field name works as a key: "lateralG" is the field,
  // "latG" the target.
  EXPECT_EQ(assignable_target("Speed"), nullptr);
  EXPECT_EQ(assignable_target("lateralG"), nullptr);
  const AssignableTarget* pressure = assignable_target("brake pressure");
  ASSERT_NE(pressure, nullptr);
  // Compares addresses, so the lookup must return the table's own element and not a copy. It also
  // fixes the position of brake pressure at index 9.
  EXPECT_EQ(pressure, &assignable_targets()[9]);
  EXPECT_FALSE(pressure->point_field);
  EXPECT_EQ(std::vector<std::string_view>(pressure->aliases.begin(), pressure->aliases.end()),
            (std::vector<std::string_view>{"brake pressure", "Brake pressure", "BRAKE_PRESS"}));
  EXPECT_EQ(assignable_target("latG")->point_field, "lateralG");
  EXPECT_EQ(assignable_target("steeringAngle")->aliases[2], "STAN");

  // The order matters as much as the content, because each target's aliases are a slice of this
  // list by position.
  const auto all = all_target_aliases();
  EXPECT_EQ(std::vector<std::string_view>(all.begin(), all.end()),
            (std::vector<std::string_view>{
                "speed", "throttle", "Throttle", "brake", "Brake", "latG", "longG", "gear", "rpm",
                "heading", "Heading", "steeringAngle", "Steering Angle", "STAN", "brake pressure",
                "Brake pressure", "BRAKE_PRESS", "yawRate"}));
}

TEST(AssignableRoles, CoverNineTargetsWithTheirKinds) {
  EXPECT_EQ(parse_assignable_role("speed"), nullptr);
  EXPECT_EQ(parse_assignable_role("heading"), nullptr);
  const AssignableRole* pressure = parse_assignable_role("brake pressure");
  ASSERT_NE(pressure, nullptr);
  EXPECT_EQ(std::vector<ChannelKind>(pressure->kinds.begin(), pressure->kinds.end()),
            std::vector<ChannelKind>{ChannelKind::BrakePressure});
  // The pressure role writes to the brake field, which is why the two roles can displace each
  // other in a lap.
  EXPECT_EQ(pressure->point_field, "brake");
  const AssignableRole& brake = required_assignable_role("brake");
  EXPECT_EQ(std::vector<ChannelKind>(brake.kinds.begin(), brake.kinds.end()),
            (std::vector<ChannelKind>{ChannelKind::Brake, ChannelKind::BrakePressure,
                                      ChannelKind::BrakeSwitch}));
  EXPECT_EQ(required_assignable_role("latG").point_field, "lateralG");
  // Every other role takes one kind of channel and no other.
  const std::vector<std::pair<const char*, ChannelKind>> single{
      {"rpm", ChannelKind::Rpm},
      {"gear", ChannelKind::Gear},
      {"latG", ChannelKind::LateralG},
      {"longG", ChannelKind::LongitudinalG},
      {"yawRate", ChannelKind::YawRate},
      {"throttle", ChannelKind::Throttle},
      {"steeringAngle", ChannelKind::Steering}};
  for (const auto& [key, kind] : single) {
    // required_assignable_role would end the test process on a missing key, so this loop also
    // shows that all seven roles exist.
    const AssignableRole& role = required_assignable_role(key);
    EXPECT_EQ(std::vector<ChannelKind>(role.kinds.begin(), role.kinds.end()),
              std::vector<ChannelKind>{kind})
        << key;
  }
  int roles = 0;
  // Of the eleven targets, speed and heading have no role, which leaves nine.
  for (const auto& t : assignable_targets()) roles += parse_assignable_role(t.key) != nullptr;
  EXPECT_EQ(roles, 9);
}

// Each statement runs in a child process that must die, and the text is matched against its error
// output. "heading" is a target but no role, and "yaw rate" lacks the underscore of the kind's
// name.
TEST(AssignableRolesDeathTest, StopOnTargetsThatAreNoRoleOrKind) {
  EXPECT_DEATH(required_assignable_role("heading"), "an assignable role");
  EXPECT_DEATH(required_channel_kind("yaw rate"), "an assignable kind");
}

TEST(ChannelKindFromKey, MatchesExactSpellings) {
  EXPECT_EQ(channel_kind_from_key("speed"), ChannelKind::Speed);
  EXPECT_EQ(channel_kind_from_key("yaw_rate"), ChannelKind::YawRate);
  EXPECT_EQ(channel_kind_from_key("wheel_speed_rl"), ChannelKind::WheelSpeedRl);
  EXPECT_EQ(channel_kind_from_key("Speed"), std::nullopt);
  EXPECT_EQ(channel_kind_from_key("yaw rate"), std::nullopt);
  // The search returns the first kind whose name matches, so this round trip would fail if two
  // kinds shared a name.
  for (std::size_t code = 0; code < kChannelKindCount; ++code) {
    const auto kind = static_cast<ChannelKind>(code);
    EXPECT_EQ(channel_kind_from_key(channel_kind_name(kind)), kind);
  }
  EXPECT_EQ(standard_aliases("gear").size(), 3u);
  // "latG" is an assignment target but no standard channel key, and an unknown key yields an empty
  // span rather than an error.
  EXPECT_TRUE(standard_aliases("latG").empty());
}

TEST(SpeedUnits, CanonicaliseAndConvert) {
  struct Case {
    std::optional<std::string_view> unit;
    std::optional<std::string_view> want;
  };
  // Covers trimming, case folding and spellings that look close but are not accepted, such as "m
  // s" and "kmph". An empty unit and an absent one both give no result.
  const Case cases[] = {
      {" KM/H ", "km/h"},     {"kn", "knots"},    {"KNOT", "knots"},
      {"mps", "m/s"},         {"kph", "km/h"},    {"MPH", "mph"},
      {"m s", std::nullopt},  {"", std::nullopt}, {std::nullopt, std::nullopt},
      {"kmph", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canonical_speed_unit(c.unit), c.want) << c.unit.value_or("-");

  EXPECT_EQ(speed_value_to_mph(0.44704, "m/s"), 1.0);
  EXPECT_EQ(speed_value_to_mph(55.0, "mph"), 55.0);
  // The expected value repeats the multiplication and division in the order the code uses, because
  // the comparison is exact and another order could round differently.
  EXPECT_EQ(speed_value_to_mph(100.0, "km/h"), 100.0 * 0.2777777777777778 / 0.44704);
  EXPECT_EQ(speed_value_to_mph(10.0, "knots"), 10.0 * 0.514444 / 0.44704);

  EXPECT_EQ(speed_sample_to_mps({1, 36}, "speed_mps", "km/h"),
            (RoleSample{1, 36 * 0.2777777777777778}));
  EXPECT_EQ(speed_sample_to_mps({1, 10}, "speed_mps", "mph"), (RoleSample{1, 4.4704}));
  EXPECT_EQ(speed_sample_to_mps({1, 36}, "speed_mps", "KM/H"),
            (RoleSample{1, 36}));  // exact comparison there
  // The same number and unit as above, but the channel is not "speed_mps", so nothing is scaled.
  EXPECT_EQ(speed_sample_to_mps({1, 36}, "speed", "km/h"), (RoleSample{1, 36}));
  EXPECT_EQ(speed_sample_to_mps({1, 36}, "speed_mps", std::nullopt), (RoleSample{1, 36}));
  // A time that is not finite rejects the sample even when its value is fine, and the next case
  // does the same for the value. The check comes before the name and unit are looked at.
  EXPECT_EQ(speed_sample_to_mps({kNaN, 36}, "speed_mps", "mph"), std::nullopt);
  EXPECT_EQ(speed_sample_to_mps({1, INFINITY}, "speed", std::nullopt), std::nullopt);
}

TEST(PlausibleRpm, RoundsHalfUpIntoZeroTo25000) {
  struct Case {
    std::optional<double> v;
    bool want;
  };
  // The edges follow floor(v + 0.5): -0.4 gives 0 and passes, while -0.6 gives -1 and fails. At
  // the top, 25000.5 becomes 25001 and is out of range.
  const Case cases[] = {{25000.4, true}, {25000.5, false},      {-0.4, true},  {-0.6, false},
                        {0.0, true},     {std::nullopt, false}, {kNaN, false}, {INFINITY, false}};
  for (const auto& c : cases) EXPECT_EQ(is_plausible_rpm(c.v), c.want) << c.v.value_or(-1);
}

TEST(LapBandedTime, FindsTheNearestLapAndSplitsBySeries) {
  EXPECT_EQ(lap_of_banded_time(2e9 + 1234), 2u);
  EXPECT_EQ(lap_of_banded_time(1.6e9), 2u);
  // 1.6e9 lies nearer to 2e9 than to 1e9, so the sample belongs to lap 2 with a time 0.4e9 before
  // its start.
  EXPECT_EQ(rebase_lap_coded_time({1'600'000'000, 5}, 2), (RoleSample{-0.4e9, 5}));
  // Half-way points belong to the later lap.
  EXPECT_EQ(lap_of_banded_time(0.5e9), 1u);
  EXPECT_EQ(lap_of_banded_time(2.5e9), 3u);
  EXPECT_EQ(lap_of_banded_time(-0.5e9), 0u);
  // One millisecond short of the half-way point gives floor(0.999999999) = 0, so the sample stays
  // in lap 0.
  EXPECT_EQ(lap_of_banded_time(0.5e9 - 1), 0u);
  EXPECT_EQ(lap_of_banded_time(-0.4e9), 0u);
  EXPECT_EQ(lap_of_banded_time(-0.6e9), std::nullopt);
  EXPECT_EQ(lap_of_banded_time(kNaN), std::nullopt);
  // Far beyond the integer range the lap is clamped to the largest value instead of being
  // converted.
  EXPECT_EQ(lap_of_banded_time(1e30), std::numeric_limits<std::uint64_t>::max());

  // With three laps, the sample at 3e9 falls in lap 3 and the one at -600'000'000 before lap 0, so
  // both are dropped. The other four keep their input order within a lap, and 1'000'000'007
  // becomes 7 in lap 1.
  const std::vector<TimedSample> banded = {{2'000'000'123, 1}, {3'000'000'000, 2},
                                           {-400'000'000, 3},  {-600'000'000, 4},
                                           {1'000'000'007, 5}, {9, 6}};
  const auto laps = split_lap_banded_samples(banded, 3);
  ASSERT_EQ(laps.size(), 3u);
  EXPECT_EQ(laps[0], (std::vector<RoleSample>{{-400'000'000, 3}, {9, 6}}));
  EXPECT_EQ(laps[1], (std::vector<RoleSample>{{7, 5}}));
  EXPECT_EQ(laps[2], (std::vector<RoleSample>{{123, 1}}));
  EXPECT_TRUE(split_lap_banded_samples(banded, 0).empty());
  // The largest timestamp lands around lap 9.2e9 and the smallest far below zero, so neither may
  // reach the lap vectors.
  const auto extreme =
      split_lap_banded_samples(std::vector<TimedSample>{{INT64_MAX, 1}, {INT64_MIN, 2}}, 2);
  EXPECT_TRUE(extreme[0].empty() && extreme[1].empty());
}

TEST(RoleEntries, UpsertInPlaceAndTakeTheirUnit) {
  std::vector<RoleEntry> entries;
  upsert_role_entry(entries, "brake", RoleEntry{"brake", "brake", {{0, 1}}, "%"});
  upsert_role_entry(entries, "rpm", RoleEntry{"rpm", "rpm", {{0, 900}}, "rpm"});
  // The key "brake" already exists, so target and samples are replaced in place and "rpm" stays at
  // index 1.
  upsert_role_entry(entries, "brake",
                    RoleEntry{"brake", "brake pressure", {{0, 50}, {1, 60}}, "%"});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].target, "brake pressure");
  EXPECT_EQ(entries[0].samples.size(), 2u);
  EXPECT_EQ(entries[1].key, "rpm");

  EXPECT_EQ(role_entry_unit(nullptr), std::nullopt);
  // A finished pressure reports percent, while steering reports the unit its own conversion gave
  // it.
  const ConvertedChannel pressure = finalize_channel_samples(ChannelKind::BrakePressure, {{0, 10}});
  EXPECT_EQ(role_entry_unit(&pressure), "%");
  const ConvertedChannel steering = finalize_channel_samples(ChannelKind::Steering, {{0, 10}});
  EXPECT_EQ(role_entry_unit(&steering), "\u00b0");
}

TEST(RoleDiagnostics, CarryCodesAndTheMismatchedUnit) {
  EXPECT_EQ(diagnostic_for_failure("brake", "BPS",
                                   ConversionFailure{ConversionFailure::UnitMismatch{"N"}}),
            (RoleDiagnostic{"brake", "BPS", "N", "unit_mismatch"}));
  // The failure carries a payload of its own, "x", yet the detail stays empty: only a unit
  // mismatch fills it.
  EXPECT_EQ(diagnostic_for_failure("yawRate", "GPS Gyro",
                                   ConversionFailure{ConversionFailure::GpsDerivedSource{"x"}}),
            (RoleDiagnostic{"yawRate", "GPS Gyro", std::nullopt, "gps_derived_source"}));
  EXPECT_EQ(diagnostic_for_failure("yawRate", "YAWR",
                                   ConversionFailure{ConversionFailure::UnknownOriginSource{"x"}})
                .code,
            "unknown_origin_source");
  EXPECT_EQ(
      diagnostic_for_failure("rpm", "RPM", ConversionFailure{ConversionFailure::NoSamples{}}).code,
      "no_samples");
  // The constant has to spell the same code as the failure type, but a diagnostic made from a code
  // alone names no unit.
  EXPECT_EQ(diagnostic_with_code("brake", "B", kUnitMismatchCode),
            (RoleDiagnostic{"brake", "B", std::nullopt, "unit_mismatch"}));
}

TEST(ExplicitAssignments, FilterAndOrderPairs) {
  EXPECT_EQ(explicit_assignment("brake pressure", "BP"),
            (ExplicitAssignment{"brake pressure", "BP"}));
  EXPECT_EQ(explicit_assignment("speed", "VSPD"), std::nullopt);  // a target but no role
  EXPECT_EQ(explicit_assignment("rpm", ""), std::nullopt);
  EXPECT_EQ(explicit_assignment("rpm", std::nullopt), std::nullopt);
  EXPECT_EQ(explicit_assignment("rpm", " "),
            (ExplicitAssignment{"rpm", " "}));  // spaces are not empty

  EXPECT_EQ(assignable_role_pair({"speed", "VSPD"}), (ExplicitAssignment{"speed", "VSPD"}));
  EXPECT_EQ(assignable_role_pair({"speed", ""}), std::nullopt);
  EXPECT_EQ(assignable_role_pair({"Speed", "VSPD"}), std::nullopt);
  // Heading separates the two filters: it is a target without a role, so the role mapping refuses
  // what the target mapping accepts.
  EXPECT_EQ(assignable_role_mapping({"heading", "HDG"}), std::nullopt);
  EXPECT_EQ(assignable_target_mapping({"heading", "HDG"}), (ExplicitAssignment{"heading", "HDG"}));

  const std::vector<RolePair> list = {
      {"nitrous", "N2O"}, {"gear", std::nullopt}, {"heading", "HDG"}, {"rpm", "RPM"}};
  // "nitrous" is no target and "gear" has no source, so the third pair is the first that
  // qualifies. The later "rpm" pair would qualify too but is not reached.
  EXPECT_EQ(first_assignable_override(list), (ExplicitAssignment{"heading", "HDG"}));
  EXPECT_EQ(first_assignable_override(std::vector<RolePair>{}), std::nullopt);

  std::vector<ExplicitAssignment> order = {
      {"brake pressure", "A"}, {"throttle", "T"}, {"brake pressure", "B"}, {"gear", "G"}};
  order_explicit_assignments(order);
  EXPECT_EQ(
      order,
      (std::vector<ExplicitAssignment>{
          {"throttle", "T"}, {"gear", "G"}, {"brake pressure", "A"}, {"brake pressure", "B"}}));
  std::vector<ExplicitAssignment> many;
  // Every third entry is a brake pressure, ten of the thirty, with the sources 0, 3, 6 up to 27.
  for (int i = 0; i < 30; ++i)
    many.push_back({i % 3 ? "rpm" : "brake pressure", std::to_string(i)});
  order_explicit_assignments(many);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(many[i].first, "rpm");
  // The pressures must follow the twenty others in their original order: position 23 holds source
  // (23 - 20) * 3 = 9.
  for (int i = 20; i < 30; ++i) EXPECT_EQ(many[i].second, std::to_string((i - 20) * 3));
}

TEST(BrakeNamedChannels, AppliesTheBrakeNameTest) {
  const std::vector<std::string> extra = {"Bremse"};
  EXPECT_TRUE(brake_named_channels("BRKP", extra));
  // The extra name is written "Bremse", so the match ignores case. "BRKP" above passes without
  // being in the list.
  EXPECT_TRUE(brake_named_channels("bremse", extra));
  EXPECT_FALSE(brake_named_channels("throttle", extra));
}

}  // namespace
}  // namespace telemetry
