/*
 * Checks the focus choice through its public functions, with side a as the lap being judged and
 * side b as the one it is compared to. Small builders make sides with only speeds and time set,
 * and each test adds the technique values or lines it needs. The tables sit close to the
 * thresholds, so a changed limit or a reordered rule shows up as a named case. The last test
 * covers the JSON route, including the exact error texts.
 */
#include "telemetry/analysis/focus/coaching_focus.h"

#include <cmath>
#include <gtest/gtest.h>

#include <string>

namespace telemetry {
namespace {

using K = CoachingFocusKind;

CoachingFocusSide side(double time_ms, double min_mph, double exit_mph) {
  CoachingFocusSide s;
  // The aggregate takes the speeds before the time, unlike this function's parameters. Technique
  // and line stay unset, so no technique signal can arise until a test fills them in.
  s.metrics = CoachingFocusMetrics{min_mph, exit_mph, time_ms};
  return s;
}

// Lines whose points differ across the track by `across` (a minus b) at
// every point and along it by `along`; thresholds of 1 m.
void give_lines(CoachingFocusSide& a, CoachingFocusSide& b, double across, double along) {
  auto line = [](double offset, double position) {
    TraversalLine l;
    LinePoint p;
    p.across_vs_baseline_m = offset;
    p.along_vs_baseline_m = position;
    l.turn_in = l.apex = l.track_out = p;
    return l;
  };
  // Side b sits at zero, so a's offsets are themselves the differences. An offset of 2 m clears
  // the 1 m thresholds.
  a.line = line(across, along);
  b.line = line(0.0, 0.0);
}

LineThresholds thresholds(bool compound = false) {
  LineThresholds t;
  t.line_geometry = CornerLineGeometry{LineCornerDirection::Left, 90.0, std::nullopt, compound};
  t.line_pair_threshold_m = 1.0;
  t.line_along_threshold_m = 1.0;
  return t;
}

TEST(CoachingFocusChoice, SignalsAndSpeeds) {
  struct Case {
    const char* name;
    CoachingFocusSide a;
    CoachingFocusSide b;
    K kind;
  };
  std::vector<Case> cases;
  cases.push_back({"15 ms slower", side(1015, 50, 60), side(1000, 50, 60), K::RepeatReference});
  {
    // 25 ms slower is past the 20 ms repeat limit, which would otherwise win. The 100 ms later
    // acceleration and 2 mph lower exit then meet both throttle conditions.
    auto a = side(1025, 50, 58);
    auto b = side(1000, 50, 60);
    a.technique.min_to_accel_ms = 400;
    b.technique.min_to_accel_ms = 300;
    cases.push_back({"throttle", a, b, K::ThrottleSooner});
  }
  {
    auto a = side(1025, 50, 60);
    auto b = side(1000, 50, 60);
    a.technique.braking_while_turning_ms = 200;
    b.technique.braking_while_turning_ms = 400;
    cases.push_back({"release", a, b, K::ProgressiveRelease});
    // The case list holds copies, so a can be changed for the next case without touching those
    // already added. Three quarters of 400 is 300, and 350 is not below it.
    a.technique.braking_while_turning_ms = 350;
    cases.push_back({"release not below three quarters", a, b, K::RepeatReference});
    // Clearing a's turning time makes that pair unusable, leaving the release rate to decide
    // alone: 2.0 exceeds 1.3 times 1.4 (1.82), and the gap of 0.6 is over 0.5.
    a.technique.braking_while_turning_ms.reset();
    a.technique.release_rate_g_per_s = 2.0;
    b.technique.release_rate_g_per_s = 1.4;
    cases.push_back({"release rate", a, b, K::ProgressiveRelease});
  }
  cases.push_back(
      {"min speed low, exit low", side(1025, 48, 59), side(1000, 50, 60), K::CarryMinimumSpeed});
  cases.push_back(
      {"min speed low, exit equal", side(1025, 48, 60), side(1000, 50, 60), K::RepeatReference});
  // The limit is strict: 48.5 is not below 50 minus 1.5, so the lower exit speed no longer leads
  // to CarryMinimumSpeed.
  cases.push_back(
      {"min speed exactly 1.5 low", side(1025, 48.5, 59), side(1000, 50, 60), K::RepeatReference});
  // NAN gives a value that is present but not finite, which the choice treats like a missing exit
  // speed.
  cases.push_back(
      {"min speed low, no exit", side(1025, 48, NAN), side(1000, 50, 60), K::CarryMinimumSpeed});
  // Thresholds and priority 1 are supplied but no side has a line, so whatever reaches the
  // line-based choice ends as RepeatReference.
  for (const auto& c : cases) {
    EXPECT_EQ(choose_coaching_focus(c.a, c.b, thresholds(), 1).kind, c.kind) << c.name;
  }
}

TEST(CoachingFocusChoice, LineBasedChoiceByCornerPriority) {
  struct Case {
    const char* name;
    double a_min;
    double a_exit;
    double across;
    double along;
    std::optional<std::uint8_t> priority;
    bool compound;
    K kind;
  };
  // Side b: min 50 mph, exit 60 mph. Side a is 25 ms slower in every case.
  const Case cases[] = {
      {"exit deficit, tighter track-out", 50, 58, -2, 0, 1, false, K::UseExitRoad},
      {"exit deficit, earlier apex", 50, 58, 0, -2, 1, false, K::LaterApex},
      {"compound never later apex", 50, 58, 0, -2, 1, true, K::RepeatReference},
      {"entry deficit, tighter turn-in, priority 2", 48.5, 60, -2, 0, 2, false, K::WiderEntry},
      {"priority 3 needs a tighter turn-in", 50, 58.8, 0, -2, 3, false, K::RepeatReference},
      {"no priority", 50, 58, -2, 0, std::nullopt, false, K::RepeatReference},
      {"priority 4", 50, 58, -2, 0, 4, false, K::RepeatReference},
      {"wider lines", 50, 58, 2, 2, 1, false, K::RepeatReference},
  };
  // The same across and along offsets apply at turn-in, apex and track-out, so several kinds can
  // hold at once. In the first case the tighter turn-in would also allow WiderEntry, and the
  // candidate order is what makes UseExitRoad win.
  for (const auto& c : cases) {
    auto a = side(1025, c.a_min, c.a_exit);
    auto b = side(1000, 50, 60);
    give_lines(a, b, c.across, c.along);
    EXPECT_EQ(choose_coaching_focus(a, b, thresholds(c.compound), c.priority).kind, c.kind)
        << c.name;
    // The lines are still set on both sides here; leaving out the thresholds and priority is what
    // rules the three line kinds out.
    const K without = choose_coaching_focus_without_line(a, b).kind;
    EXPECT_TRUE(without != K::UseExitRoad && without != K::LaterApex && without != K::WiderEntry)
        << c.name;
  }
}

TEST(CoachingFocusChoice, TechniqueAndPace) {
  auto a = side(1000, 50, 60);
  auto b = side(1030, 50, 60);
  a.technique.braking_end_m = 100;
  b.technique.braking_end_m = 104;
  a.technique.min_to_accel_ms = 300;
  // The 80 ms gap here and the 100 ms turning gap below lie exactly on their limits, which count
  // as matching. The braking ends differ by 4 m, within 5.
  b.technique.min_to_accel_ms = 380;
  a.technique.braking_while_turning_ms = 200;
  b.technique.braking_while_turning_ms = 300;
  CoachingFocus f = choose_coaching_focus(a, b, std::nullopt, std::nullopt);
  EXPECT_TRUE(f.technique_comparable);
  EXPECT_TRUE(f.technique_matches);
  EXPECT_TRUE(f.faster_than_comparison);
  // A lead of exactly 20 ms is not enough to count as faster, and braking ends 6 m apart break the
  // match on their own.
  b.metrics.time_ms = 1020;
  b.technique.braking_end_m = 106;
  f = choose_coaching_focus(a, b, std::nullopt, std::nullopt);
  EXPECT_FALSE(f.technique_matches);
  EXPECT_FALSE(f.faster_than_comparison);
  // Clearing one side is enough, because each pair needs both values.
  a.technique = {};
  EXPECT_FALSE(choose_coaching_focus(a, b, std::nullopt, std::nullopt).technique_comparable);
}

TEST(CoachingFocusJson, ReadsTheRequest) {
  // Minimum speed, segment and priority are left out, showing that a request parses without them
  // and that the throttle signal needs only these fields.
  auto r = coaching_focus_from_json(
      R"({"a":{"metrics":{"time_ms":1025,"exit_speed_mph":58},"technique":{"min_to_accel_ms":400}},)"
      R"("b":{"metrics":{"time_ms":1000,"exit_speed_mph":60},"technique":{"min_to_accel_ms":300}}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, K::ThrottleSooner);
  // The empty object for `a` is accepted; the error comes at column 8, the outer closing brace,
  // where `b` is still absent.
  auto bad = coaching_focus_from_json(R"({"a":{}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `b` at line 1 column 8");
  // A request may also be an array of its fields in order, so this input fails on its length and
  // not on its type.
  auto short_array = coaching_focus_from_json("[{}]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(
      short_array.error(),
      "invalid length 1, expected struct CoachingFocusRequest with 4 elements at line 1 column 4");
}

}  // namespace
}  // namespace telemetry
