// Coaching on two real laps of one RaceChrono session at Tianma (laps 9 and
// 13). Each lap is coached against a re-timed copy of itself that carries
// full speed 10 m further into one corner before braking: the coaching must
// name that corner and its braking, and nothing at the other corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "telemetry/coaching_focus.h"
#include "telemetry/lap_comparison.h"
#include "telemetry/analysis/segments/detection.h"
#include "testing/realdata.h"
#include "testing/testdata.h"
#include "testing/turn_windows.h"

namespace telemetry {
namespace {

constexpr double kMphToMps = 0.44704;
constexpr double kLaterM = 10.0;

LapTelemetryData full_lap(const CaptureTelemetry& c) {
  auto lap = testing::export_lap_with_motion(c);
  EXPECT_TRUE(lap);
  return lap ? std::move(*lap) : LapTelemetryData{};
}

// Linear interpolation of a channel at lap distance x.
double channel_at(const LapTelemetryData& lap, const std::vector<double>& v, double x) {
  const auto& d = lap.d;
  auto it = std::upper_bound(d.begin(), d.end(), x);
  if (it == d.begin()) return v.front();
  if (it == d.end()) return v.back();
  const std::size_t j = static_cast<std::size_t>(it - d.begin());
  const double f = (x - d[j - 1]) / (d[j] - d[j - 1]);
  return v[j - 1] + f * (v[j] - v[j - 1]);
}

// The lap with its braking into one corner started 10 m later: from 100 m
// before the brake point to it the straight is stretched by 10 m, and the
// zone from the brake point to the slow point is squeezed by as much (the
// deceleration grows to shed the same speed in less distance). Distances
// stay; the time of each step follows the new speed, and every later sample
// moves by the time gained.
LapTelemetryData brakes_later(const LapTelemetryData& lap, double brake_m, double apex_m) {
  const double a = brake_m - 100.0;
  const double b = brake_m + kLaterM;
  auto source = [&](double x) {
    if (x <= a || x >= apex_m) return x;
    if (x <= b) return a + (x - a) * (brake_m - a) / (b - a);
    return brake_m + (x - b) * (apex_m - brake_m) / (apex_m - b);
  };
  const double squeeze = (apex_m - brake_m) / (apex_m - b);
  LapTelemetryData out = lap;
  for (std::size_t i = 0; i < lap.d.size(); ++i) {
    const double x = lap.d[i];
    if (x <= a || x >= apex_m) continue;
    const double m = source(x);
    out.speed[i] = channel_at(lap, lap.speed, m);
    out.lat_g[i] = channel_at(lap, lap.lat_g, m);
    out.lon_g[i] = channel_at(lap, lap.lon_g, m) * (x > b ? squeeze : 1.0);
  }
  double shift = 0.0;
  for (std::size_t i = 1; i < lap.d.size(); ++i) {
    const double dt = static_cast<double>(lap.t[i] - lap.t[i - 1]);
    const double old_v = lap.speed[i - 1] + lap.speed[i];
    const double new_v = out.speed[i - 1] + out.speed[i];
    if (old_v > 0.0 && new_v > 0.0) shift += dt * (old_v / new_v) - dt;
    out.t[i] = lap.t[i] + static_cast<std::int64_t>(std::llround(shift));
  }
  out.lap_time_ms = lap.lap_time_ms + std::llround(shift);
  return out;
}

class TianmaCoaching : public ::testing::TestWithParam<const char*> {};

TEST_P(TianmaCoaching, LaterBrakingReferenceNamesOnlyThatCorner) {
  auto capture = testing::open_racechrono_export(testing::testdata_dir(), GetParam());
  if (!capture)
    FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
           << "/racechrono";
  LapTelemetryData lap = full_lap(*capture);
  lap.turn_windows = testing::detected_turn_windows(lap);
  const LapCoachingOutput analysed = analyze_lap_coaching(lap);
  ASSERT_GE(analysed.corners.size(), 5u);

  // The corner braked for from the highest speed.
  const CornerCoachingOutput* target = nullptr;
  for (const auto& row : analysed.corners) {
    if (row.braking && row.braking->start_distance > 150.0 &&
        (!target || row.braking->entry_speed > target->braking->entry_speed)) {
      target = &row;
    }
  }
  ASSERT_NE(target, nullptr);
  const LapTelemetryData reference =
      brakes_later(lap, target->braking->start_distance, target->apex_distance);
  ASSERT_LT(reference.lap_time_ms, lap.lap_time_ms);

  const std::vector<LapTelemetryData> laps = {lap};
  const auto entries = lap_coaching_with_evidence(reference, laps);
  ASSERT_EQ(entries.size(), 1u);
  const auto& cmp = entries[0].comparison;
  std::set<std::uint32_t> named;
  bool braking_named = false;
  for (const auto& i : cmp.insights) {
    std::printf("  %s | %s\n", i.id.c_str(), i.description.c_str());
    ASSERT_TRUE(i.corner_number) << i.id;
    named.insert(*i.corner_number);
    if (i.category == InsightCategory::BrakingPoint) braking_named = true;
  }
  EXPECT_EQ(named, std::set<std::uint32_t>{target->corner_number});
  EXPECT_TRUE(braking_named);
  // The corner's braking point moved by the 10 m, every other corner by nothing.
  for (const auto& d : cmp.corner_deltas) {
    if (d.corner_number == target->corner_number) {
      ASSERT_TRUE(d.braking_point_delta);
      EXPECT_NEAR(*d.braking_point_delta, -kLaterM, 3.0);
    } else if (d.braking_point_delta) {
      EXPECT_NEAR(*d.braking_point_delta, 0.0, 1e-9) << d.corner_number;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Laps, TianmaCoaching,
                         ::testing::Values("session_20251231_111318_tianma_lap9_v3.csv",
                                           "session_20251231_111959_tianma_lap13_v3.csv"));

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// Each lap alone is its own optimal lap, to the millisecond: its segments
// run from the lap's start to its end, not from its first sample to its last.
TEST(TianmaOptimal, OneLapIsItsOwnOptimal) {
  for (const char* name : {"session_20251231_111318_tianma_lap9_v3.csv",
                           "session_20251231_111959_tianma_lap13_v3.csv"}) {
    auto capture = testing::open_racechrono_export(testing::testdata_dir(), name);
    if (!capture)
      FAIL() << "cannot open " << name << " in " << testing::testdata_dir() << "/racechrono";
    std::vector<LapTelemetryData> laps = {full_lap(*capture)};
    laps[0].turn_windows = testing::detected_turn_windows(laps[0]);
    const auto ref = optimal_lap_reference(laps);
    ASSERT_TRUE(ref) << name;
    EXPECT_EQ(ref->optimal_time_ms, laps[0].lap_time_ms) << name;
  }
}

TEST(TianmaOptimal, BestSegmentsOfTwoLaps) {
  auto a = testing::open_racechrono_export(testing::testdata_dir(),
                                           "session_20251231_111318_tianma_lap9_v3.csv");
  auto b = testing::open_racechrono_export(testing::testdata_dir(),
                                           "session_20251231_111959_tianma_lap13_v3.csv");
  if (!a || !b)
    FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
           << "/racechrono";
  std::vector<LapTelemetryData> laps = {full_lap(*a), full_lap(*b)};
  const auto windows = testing::detected_turn_windows(laps[0]);
  for (auto& lap : laps) lap.turn_windows = windows;
  const auto [ref, comparisons] = compare_laps_with_optimal(laps);
  ASSERT_FALSE(ref.corners.empty());
  EXPECT_EQ(ref.laps_analyzed, 2u);
  // Put together from the best of both, it is no slower than the faster lap
  // (within the milliseconds the unmeasured stretches leave).
  const std::int64_t best = std::min(laps[0].lap_time_ms, laps[1].lap_time_ms);
  EXPECT_LE(ref.optimal_time_ms, best + 50);
  EXPECT_GT(ref.optimal_time_ms, best - 3000);
  ASSERT_EQ(comparisons.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    for (const auto& c : comparisons[i].corner_comparisons) {
      // Corner time against the best lap's row: the lap that set it is the best there.
      if (c.from_lap == laps[i].lap_number) {
        EXPECT_TRUE(c.is_best) << c.corner_number;
      } else {
        EXPECT_GE(c.time_delta_sec, 0.0) << c.corner_number;
      }
    }
  }
}

}  // namespace
}  // namespace telemetry
