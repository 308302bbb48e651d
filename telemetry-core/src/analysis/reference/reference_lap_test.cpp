// The choice of a reference lap: the per-lap tests, the typical length of
// the set and the order of the candidates.
#include <gtest/gtest.h>

#include <vector>

#include "telemetry/analysis/reference/reference_lap.h"

namespace telemetry {
namespace {

// A lap of `length` m driven at a steady 50 mph (22.352 m/s), sampled every
// 100 ms.
LapTelemetryData steady_lap(std::uint16_t number, double length, std::int64_t extra_ms = 0) {
  LapTelemetryData lap;
  lap.lap_number = number;
  const double v = 50.0 * 0.44704;
  const auto steps = static_cast<std::size_t>(length / v * 10.0);
  for (std::size_t i = 0; i <= steps; ++i) {
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(length * static_cast<double>(i) / static_cast<double>(steps));
    lap.speed.push_back(50.0);
  }
  lap.track_length = length;
  lap.lap_time_ms = lap.t.back() + extra_ms;
  return lap;
}

TEST(ReferenceLap, PerLapTests) {
  EXPECT_FALSE(lower_quartile_sample_interval(std::vector<std::int64_t>{0, 100}));
  EXPECT_EQ(lower_quartile_sample_interval(std::vector<std::int64_t>{0, 100, 200, 300, 1000}),
            100.0);
  EXPECT_FALSE(lower_quartile_sample_interval(std::vector<std::int64_t>{0, 100, 100, 300}));

  LapTelemetryData lap = steady_lap(1, 1000.0);
  EXPECT_TRUE(lap_timing_consistent(lap));
  EXPECT_TRUE(lap_trace_usable(lap));
  EXPECT_TRUE(lap_has_no_time_gap(lap));
  LapTelemetryData late = lap;
  for (auto& t : late.t) t += 120;  // first stamp 120 ms with q = 100
  late.lap_time_ms += 120;
  EXPECT_FALSE(lap_timing_consistent(late));

  // Two points at one distance count as one, whether an export wrote them
  // 1 ms apart (t 97,340 and 97,341 ms, both at 3,446.43 m) or half a sample
  // later; a distance that goes back, however little, is unusable.
  struct Repeat {
    const char* what;
    std::size_t at;         // the second point's index
    std::int64_t apart_ms;  // the second point's time after the first
    double back_m;          // how far the second point lies behind the first
    bool usable;
  };
  for (const Repeat& c : {Repeat{"export row 1 ms after its fix", 5, 1, 0.0, true},
                          Repeat{"half a sample later", 5, 50, 0.0, true},
                          Repeat{"a centimetre back", 5, 50, 0.01, false},
                          Repeat{"a centimetre back on the first step", 1, 50, 0.01, false}}) {
    LapTelemetryData repeat = lap;
    const auto at = static_cast<std::ptrdiff_t>(c.at);
    repeat.t.insert(repeat.t.begin() + at, repeat.t[c.at - 1] + c.apart_ms);
    repeat.d.insert(repeat.d.begin() + at, repeat.d[c.at - 1] - c.back_m);
    repeat.speed.insert(repeat.speed.begin() + at, 50.0);
    EXPECT_TRUE(lap_timing_consistent(repeat)) << c.what;
    EXPECT_EQ(lap_trace_usable(repeat), c.usable) << c.what;
    const bool one[] = {true};
    EXPECT_EQ(reference_lap_issues(std::vector<LapTelemetryData>{repeat}, one, one)[0],
              c.usable ? std::nullopt : std::optional{ReferenceIssue::TraceUnusable})
        << c.what;
  }

  // 100 mph for 1000 ms: 1.5 × 44.704 + 15 = 82.056 m allowed.
  LapTelemetryData step;
  step.t = {0, 1000};
  step.speed = {100, 100};
  for (const auto& [covered, ok] : {std::pair{80.0, true}, std::pair{83.0, false}}) {
    step.d = {0, covered};
    EXPECT_EQ(step_distance_plausible(step, 1, 15.0), ok) << covered;
  }
  step.speed = {0, -1};
  EXPECT_FALSE(step_distance_plausible(step, 1, 15.0));

  // 300 m in one second is 300 m/s.
  LapTelemetryData fast = lap;
  fast.t[6] = fast.t[5] + 1000;
  for (std::size_t i = 7; i < fast.t.size(); ++i) fast.t[i] = fast.t[i - 1] + 100;
  fast.lap_time_ms = fast.t.back();
  for (std::size_t i = 6; i < fast.d.size(); ++i) fast.d[i] += 300.0 - (fast.d[6] - fast.d[5]);
  fast.track_length = fast.d.back();
  EXPECT_FALSE(lap_trace_usable(fast));

  // A step is allowed 15 m beyond what 1.5 times its speed covers, or 50 m
  // when it is longer than the gap limit (1.5 s here): at 50 mph, 1 s allows
  // 48.5 m, 1.5 s 65.3 m and 1.6 s 103.6 m.
  struct Slack {
    std::int64_t step_ms;
    double covered_m;
    bool usable;
  };
  for (const Slack& c : {Slack{1000, 48.0, true}, Slack{1000, 60.0, false},
                         Slack{1500, 70.0, false}, Slack{1600, 80.0, true}}) {
    LapTelemetryData slow = lap;
    const std::int64_t late = c.step_ms - (slow.t[6] - slow.t[5]);
    const double further = c.covered_m - (slow.d[6] - slow.d[5]);
    for (std::size_t i = 6; i < slow.t.size(); ++i) {
      slow.t[i] += late;
      slow.d[i] += further;
    }
    slow.lap_time_ms = slow.t.back();
    slow.track_length = slow.d.back();
    EXPECT_EQ(lap_trace_usable(slow), c.usable) << c.step_ms << " ms, " << c.covered_m << " m";
  }

  // Implied speed: 150 m/s is still allowed, anything above is not. Each step
  // is judged on its own, never across two steps (the pair covers 300 m).
  // 250 mph lets the speed test pass (167.64 + 15 m per second).
  for (const auto& [covered, ok] : {std::pair{150.0, true}, std::pair{150.5, false}}) {
    LapTelemetryData edge;
    edge.t = {0, 1000, 2000};
    edge.d = {0, covered, 2 * covered};
    edge.speed = {250, 250, 250};
    edge.track_length = 2 * covered;
    edge.lap_time_ms = 2000;
    EXPECT_EQ(lap_trace_usable(edge), ok) << covered;
  }
}

TEST(ReferenceLap, TypicalLengthIsTheFullestCluster) {
  const bool yes[] = {true, true, true, true};
  std::vector<LapTelemetryData> laps = {steady_lap(1, 1000), steady_lap(2, 1010),
                                        steady_lap(3, 1020), steady_lap(4, 1500)};
  EXPECT_DOUBLE_EQ(typical_lap_length(laps, yes), 1010.0);
  const auto r = select_reference_lap(laps, yes, yes, {});
  EXPECT_EQ(r.issues[3], ReferenceIssue::LengthMismatch);
  EXPECT_EQ(r.length_flags, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(r.order, (std::vector<std::uint16_t>{1, 2, 3}));  // fastest first

  std::vector<LapTelemetryData> two = {steady_lap(1, 900), steady_lap(2, 950), steady_lap(3, 1400),
                                       steady_lap(4, 1450)};
  EXPECT_DOUBLE_EQ(typical_lap_length(two, yes), 1425.0);
  EXPECT_EQ(typical_lap_length({}, {}), 0.0);
  std::vector<double> sorted = {1, 2, 3};
  EXPECT_EQ(count_below_ninety_percent({}, 5.0), 0u);
  EXPECT_EQ(count_up_to_value(sorted, std::numeric_limits<double>::quiet_NaN()), 0u);
}

TEST(ReferenceLap, IssuesAndOrder) {
  std::vector<LapTelemetryData> laps = {steady_lap(1, 1000), steady_lap(2, 1000),
                                        steady_lap(3, 1000), steady_lap(4, 1000),
                                        steady_lap(5, 1000)};
  laps[1].lap_time_ms = laps[0].lap_time_ms;  // equal times: lower number first
  laps[2].t.resize(2);                        // two stamps: no sample interval
  const bool valid[] = {true, true, true, false, true};
  const bool selected[] = {true, true, true, true};  // lap 5 is beyond the list
  const auto r = select_reference_lap(laps, valid, selected, {1, 2});
  EXPECT_FALSE(r.issues[0]);
  EXPECT_EQ(r.issues[2], ReferenceIssue::TimingMismatch);
  EXPECT_EQ(r.issues[3], ReferenceIssue::NotValid);
  EXPECT_EQ(r.issues[4], ReferenceIssue::NotSelected);
  EXPECT_EQ(r.order, (std::vector<std::uint16_t>{2, 1}));
  EXPECT_EQ(reference_lap_order(laps, valid, selected, {1, 4}), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(reference_lap_issues(laps, valid, selected), r.issues);

  // A gap of 12 s in an otherwise usable lap.
  std::vector<LapTelemetryData> gap = {steady_lap(1, 1000)};
  for (std::size_t i = 20; i < gap[0].t.size(); ++i) gap[0].t[i] += 12000;
  gap[0].lap_time_ms += 12000;
  const bool one[] = {true};
  EXPECT_EQ(reference_lap_issues(gap, one, one)[0], ReferenceIssue::TimeGap);
}

TEST(ReferenceLap, LargerPositiveValue) {
  EXPECT_EQ(larger_positive_value(5, 0.0, -3.0), 5.0);
  EXPECT_EQ(larger_positive_value(5, 7.0, std::numeric_limits<double>::quiet_NaN()), 7.0);
}

}  // namespace
}  // namespace telemetry
