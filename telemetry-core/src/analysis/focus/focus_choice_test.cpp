/*
 * Pins down how a focus is chosen and how a metric's quality is rated. The first table goes
 * through focus_spec_json and compares whole JSON strings, so key order and error wording count as
 * well as the choice. The brake-point test calls choose_focus_spec on a request built in code and
 * varies its numbers, its status and its missing values in turn. The last table gives
 * focus_metric_quality a resolution, a metric and a numeric source.
 */
#include "telemetry/analysis/focus/focus_choice_json.h"

#include <gtest/gtest.h>

#include <string>

#include "telemetry/analysis/focus/metric_quality.h"

namespace telemetry {
namespace {

// Puts a parse failure and a normal reply into one string, so both kinds of case share a table;
// the prefix tells them apart.
std::string spec_of(const std::string& request) {
  auto r = focus_spec_json(request);
  return r ? *r : "error: " + r.error();
}

constexpr const char* kNotMapped = R"({"spec":null,"not_measured":"not_mapped"})";
constexpr const char* kSelfRated = R"({"spec":null,"not_measured":"self_rated"})";
constexpr const char* kNeedsTurn = R"({"spec":null,"not_measured":"needs_turn"})";

TEST(FocusSpecChoice, PresetsKindsAndInsights) {
  struct Case {
    std::string request;
    std::string result;
  };
  // An object member without braces or commas, which the cases add around it. Despite its name it
  // sets only the turn.
  const std::string brake4 = R"("turn_ref":4)";
  // Several rows differ in one point only. Smoothness gives self_rated with or without a turn,
  // while braking_reference_points goes from needs_turn to a spec once turn 4 is given. The
  // throttle preset takes -1 from an opportunity about throttle_on but gets null from one about
  // exit_speed. ApexPosition follows the sign of the offset, and 0 gives null.
  const Case cases[] = {
      {"{}", kNotMapped},
      {"[]", kNotMapped},
      {R"({"preset_key":"consistency","insight":"ApexSpeed"})", kNotMapped},
      {R"({"preset_key":"smoothness"})", kSelfRated},
      {R"({"preset_key":"smoothness","turn_ref":2})", kSelfRated},
      {R"({"preset_key":"braking_reference_points"})", kNeedsTurn},
      {R"({"preset_key":"braking_reference_points",)" + brake4 + "}",
       R"({"spec":{"metric":"brake_on","mode":"repeatability","direction":null,"secondary":{"metric":"segment_time","worse":"higher"}},"not_measured":null})"},
      {R"({"preset_key":"consistency"})",
       R"({"spec":{"metric":"lap_time","mode":"repeatability","direction":null,"secondary":null},"not_measured":null})"},
      {R"({"preset_key":"consistency",)" + brake4 + "}",
       R"({"spec":{"metric":"segment_time","mode":"repeatability","direction":null,"secondary":null},"not_measured":null})"},
      {R"({"preset_key":"throttle_application",)" + brake4 +
           R"(,"opportunity":{"metric":"throttle_on","mode":"location","direction":-1}})",
       R"({"spec":{"metric":"throttle_on","mode":"location","direction":-1,"secondary":{"metric":"exit_speed","worse":"lower"}},"not_measured":null})"},
      {R"({"preset_key":"throttle_application",)" + brake4 +
           R"(,"opportunity":{"metric":"exit_speed","mode":"location","direction":-1}})",
       R"({"spec":{"metric":"throttle_on","mode":"location","direction":null,"secondary":{"metric":"exit_speed","worse":"lower"}},"not_measured":null})"},
      {R"({"preset_key":"exit_backward_walk",)" + brake4 + "}",
       R"({"spec":{"metric":"exit_speed","mode":"location","direction":1,"secondary":{"metric":"segment_time","worse":"higher"}},"not_measured":null})"},
      {R"({"coaching_focus":"repeat_reference",)" + brake4 + "}",
       R"({"spec":{"metric":"segment_time","mode":"repeatability","direction":null,"secondary":null},"not_measured":null})"},
      {R"({"coaching_focus":"wider_entry",)" + brake4 + "}",
       R"({"spec":{"metric":"exit_speed","mode":"location","direction":1,"secondary":{"metric":"min_speed","worse":"lower"}},"not_measured":null})"},
      {R"({"coaching_focus":"progressive_release"})", kNeedsTurn},
      {R"({"coaching_focus":"throttle_sooner",)" + brake4 + "}",
       R"({"spec":{"metric":"throttle_on","mode":"location","direction":-1,"secondary":{"metric":"exit_speed","worse":"lower"}},"not_measured":null})"},
      {R"({"insight":"ApexPosition","reference_offset_m":-3.2,)" + brake4 + "}",
       R"({"spec":{"metric":"slowest_point","mode":"location","direction":-1,"secondary":{"metric":"segment_time","worse":"higher"}},"not_measured":null})"},
      {R"({"insight":"ApexPosition","reference_offset_m":0.3,)" + brake4 + "}",
       R"({"spec":{"metric":"slowest_point","mode":"location","direction":1,"secondary":{"metric":"segment_time","worse":"higher"}},"not_measured":null})"},
      {R"({"insight":"ApexPosition","reference_offset_m":0,)" + brake4 + "}",
       R"({"spec":{"metric":"slowest_point","mode":"location","direction":null,"secondary":{"metric":"segment_time","worse":"higher"}},"not_measured":null})"},
      {R"({"insight":"CornerExit",)" + brake4 + "}", kNotMapped},
      {R"({"preset_key":"fast"})",
       "error: unknown variant `fast`, expected one of `vision_looking_ahead`, "
       "`braking_reference_points`, "
       "`corner_entry_trail_braking`, `throttle_application`, `smoothness`, `consistency`, "
       "`line_apex_accuracy`, "
       "`brake_release`, `turn_in_point`, `corner_type_on_approach`, `exit_backward_walk`, "
       "`rate_only_experiment` "
       "at line 1 column 20"},
  };
  // The request is printed on a mismatch, since every row fails at the same source line.
  for (const auto& c : cases) EXPECT_EQ(spec_of(c.request), c.result) << c.request;
}

// A brake-on insight aims at a new brake point only when the present one is
// repeatable enough to move from.
TEST(FocusSpecChoice, BrakingPointModeFollowsTheBrakeOnDistribution) {
  // Leaves the status unset, so only the numbers decide. The positive offset of 4 makes the
  // direction 1 whenever the mode is Location.
  auto request = [](std::uint64_t n, double effective_spread, double target) {
    FocusSpecRequest r;
    r.insight = InsightCategory::BrakingPoint;
    r.turn_ref = 3.0;
    r.reference_offset_m = 4.0;
    MetricDistribution d;
    d.metric = FocusMetric::BrakeOn;
    d.quality = FocusQuality::Measured;
    d.n = n;
    d.resolution = 2.0;
    d.effective_spread = effective_spread;
    d.target = target;
    r.brake_on = d;
    return r;
  };
  struct Case {
    std::uint64_t n;
    double spread;
    double target;
    FocusMode mode;
  };
  // With resolution 2, a spread of 9 is over it and 9/6 = 1.5 is over 1, so the brake point is
  // repeated; 5/6 is about 0.83, so it is located. An n of 4 misses the minimum of 5, a target of
  // 0 is refused before the division, and a NaN spread fails both comparisons.
  const Case cases[] = {{8, 9.0, 6.0, FocusMode::Repeatability},
                        {8, 5.0, 6.0, FocusMode::Location},
                        {4, 5.0, 6.0, FocusMode::Repeatability},
                        {8, 5.0, 0.0, FocusMode::Repeatability},
                        {8, 1.5, 0.1, FocusMode::Location},  // within the resolution
                        {8, std::nan(""), 6.0, FocusMode::Repeatability}};
  for (const auto& c : cases) {
    const FocusSpecResult r = choose_focus_spec(request(c.n, c.spread, c.target));
    // Has to end the test on failure, because the next lines dereference the spec.
    ASSERT_TRUE(r.spec);
    EXPECT_EQ(r.spec->mode, c.mode) << c.n << " " << c.spread << " " << c.target;
    EXPECT_EQ(r.spec->direction,
              c.mode == FocusMode::Location ? std::optional<std::int8_t>(1) : std::nullopt);
  }
  // Only a broad, resolution-limited or measured reference (or none) is firm
  // enough; the same distribution with another status is repeated.
  using St = ReferenceMetricStatus;
  // The values 8, 5 and 6 pass the numeric checks, so the status alone decides these rows;
  // InsufficientLaps is refused even though n is 8.
  const std::pair<St, FocusMode> statuses[] = {{St::Broad, FocusMode::Location},
                                               {St::ResolutionLimited, FocusMode::Location},
                                               {St::Measured, FocusMode::Location},
                                               {St::Mixed, FocusMode::Repeatability},
                                               {St::InsufficientLaps, FocusMode::Repeatability},
                                               {St::Absent, FocusMode::Repeatability}};
  for (const auto& [status, mode] : statuses) {
    FocusSpecRequest r = request(8, 5.0, 6.0);
    r.brake_on->status = status;
    const FocusSpecResult result = choose_focus_spec(r);
    ASSERT_TRUE(result.spec);
    EXPECT_EQ(result.spec->mode, mode) << static_cast<int>(status);
  }
  // A distribution missing its resolution, spread or target cannot be aimed at.
  for (int missing = 0; missing < 3; ++missing) {
    // Each pass starts from the request that gives Location, so the one value removed is what
    // turns it to Repeatability.
    FocusSpecRequest r = request(8, 5.0, 6.0);
    if (missing == 0) r.brake_on->resolution.reset();
    if (missing == 1) r.brake_on->effective_spread.reset();
    if (missing == 2) r.brake_on->target.reset();
    const FocusSpecResult result = choose_focus_spec(r);
    ASSERT_TRUE(result.spec);
    EXPECT_EQ(result.spec->mode, FocusMode::Repeatability) << missing;
  }
}

// The rating depends on the metric's own limit and on the source. Brake-on is Measured at 5.0 but
// not at 5.01, while the slowest point is still Measured at 10.0. The same 7.0 on turn-in is
// Approximate with source 0 and Inferred with source 3.
TEST(FocusMetricQuality, ResolutionLimitsBySource) {
  using Q = FocusQuality;
  using M = FocusMetric;
  struct Case {
    std::optional<double> resolution;
    M metric;
    std::uint8_t source;
    Q quality;
  };
  // A zero, missing or NaN resolution gives Unavailable.
  const Case cases[] = {
      {5.0, M::BrakeOn, 0, Q::Measured},
      {5.01, M::BrakeOn, 0, Q::Approximate},
      {7.0, M::TurnIn, 0, Q::Approximate},
      {7.0, M::TurnIn, 3, Q::Inferred},
      {4000.0, M::LapTime, 7, Q::Measured},
      {4000.0, M::LapTime, 9, Q::Inferred},
      {0.5, M::MinSpeed, 12, Q::Measured},
      {0.0, M::MinSpeed, 4, Q::Unavailable},
      {std::nullopt, M::ExitSpeed, 4, Q::Unavailable},
      {std::nan(""), M::SegmentTime, 7, Q::Unavailable},
      {151.0, M::SegmentTime, 8, Q::Approximate},
      {10.0, M::SlowestPoint, 0, Q::Measured},
      {10.5, M::SlowestPoint, 1, Q::Approximate},
  };
  for (const auto& c : cases) {
    // The braces turn the uint8_t into an int; streamed as it is, it would print as a character.
    EXPECT_EQ(focus_metric_quality(c.resolution, c.metric, c.source), c.quality)
        << json::enum_text(c.metric) << " " << int{c.source};
  }
}

}  // namespace
}  // namespace telemetry
