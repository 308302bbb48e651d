// The corner sampling check and the session summary of the corner phases.
#include "analysis/balance/balance_corners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "telemetry/analysis/balance/lap_lookups.h"
#include "telemetry/analysis/balance/session_balance.h"

namespace telemetry {
namespace {

// 400 samples at 10 Hz, 2 m apart (an 800 m lap), every channel natively
// sampled at the lap's own times.
LapTelemetryData ten_hz_lap() {
  LapTelemetryData lap;
  for (int i = 0; i < 400; ++i) {
    lap.t.push_back(i * 100);
    lap.d.push_back(i * 2.0);
  }
  lap.channel_source_t.speed = lap.t;
  lap.channel_source_t.steering = lap.t;
  lap.channel_source_t.lat_g = lap.t;
  lap.channel_source_t.yaw_rate = lap.t;
  return lap;
}

CornerCoachingOutput corner(double entry, double exit) {
  CornerCoachingOutput row;
  row.entry_distance = entry;
  row.exit_distance = exit;
  return row;
}

std::vector<std::int64_t> without(std::vector<std::int64_t> times, std::int64_t t) {
  std::erase(times, t);
  return times;
}

TEST(CornerSamplingCheck, NativeTimesInsideEveryCornerWindow) {
  const int steering_set[] = {3, 4, 0};
  const int yaw_set[] = {6, 0};
  // One corner from 100 to 200 m, one across the line from 780 m to 20 m.
  const std::vector<CornerCoachingOutput> rows = {corner(100.0, 200.0), corner(780.0, 20.0)};
  const auto ok = [&](const LapTelemetryData& lap, std::span<const int> channels, double rate_hz,
                      double interval_ms = 100.0) {
    return corner_sampling_ok(lap, interval_ms, rows, channels,
                              [rate_hz] { return std::optional<double>(rate_hz); });
  };
  const LapTelemetryData full = ten_hz_lap();
  EXPECT_TRUE(ok(full, steering_set, 10.0));
  EXPECT_TRUE(ok(full, yaw_set, 10.0));

  // A 200 ms hole in the steering's native times fails the steering set
  // wherever it lies inside a corner, also in either part of the corner
  // across the line; outside every corner it does not matter.
  struct Case {
    std::int64_t missing_t;  // ms; the sample at d = t / 50
    bool steering_ok;
  } cases[] = {{7500, false}, {500, false}, {39500, false}, {15000, true}};
  for (const Case& c : cases) {
    LapTelemetryData lap = ten_hz_lap();
    lap.channel_source_t.steering = without(lap.t, c.missing_t);
    EXPECT_EQ(ok(lap, steering_set, 10.0), c.steering_ok) << c.missing_t;
    EXPECT_TRUE(ok(lap, yaw_set, 10.0)) << c.missing_t;
  }
  // Inside a corner the native times must be at most 105 ms apart at the
  // median and 150 ms at the widest.
  const auto every = [](std::int64_t step) {
    std::vector<std::int64_t> t;
    for (std::int64_t x = 0; x <= 40000; x += step) t.push_back(x);
    return t;
  };
  const auto moved = [](std::vector<std::int64_t> t, std::int64_t from, std::int64_t to) {
    *std::find(t.begin(), t.end(), from) = to;
    return t;
  };
  const struct {
    const char* what;
    std::vector<std::int64_t> steering;
    bool ok;
  } spacings[] = {
      {"every 105 ms", every(105), true},
      {"every 106 ms", every(106), false},
      {"a 150 ms gap", moved(full.t, 7500, 7550), true},
      {"a 151 ms gap", moved(full.t, 7500, 7551), false},
  };
  for (const auto& c : spacings) {
    LapTelemetryData lap = ten_hz_lap();
    lap.channel_source_t.steering = c.steering;
    EXPECT_EQ(ok(lap, steering_set, 10.0), c.ok) << c.what;
  }

  // A channel without native times fails.
  LapTelemetryData no_yaw = ten_hz_lap();
  no_yaw.channel_source_t.yaw_rate.reset();
  EXPECT_FALSE(ok(no_yaw, yaw_set, 10.0));

  // The interval and the fix rate fail before any corner is looked at.
  EXPECT_FALSE(ok(full, yaw_set, 10.0, 106.0));
  EXPECT_FALSE(ok(full, yaw_set, 9.0));
  EXPECT_FALSE(
      corner_sampling_ok(full, 100.0, {}, yaw_set, [] { return std::optional<double>(); }));
  EXPECT_TRUE(
      corner_sampling_ok(full, 100.0, {}, yaw_set, [] { return std::optional<double>(10.0); }));
}

TEST(CornerSamplingCheck, SpeedFromGpsIsCheckedOnTheLapsOwnTimes) {
  // A lap whose clock starts at 1 s; from 11 s to 21 s its speed comes from
  // GPS, and the speed channel has no native sample there.
  LapTelemetryData lap = ten_hz_lap();
  for (auto& t : lap.t) t += 1000;
  lap.speed_from_gps = std::vector<bool>(lap.t.size(), false);
  std::vector<std::int64_t> native;
  for (std::size_t i = 0; i < lap.t.size(); ++i) {
    const bool gps = i >= 100 && i <= 200;
    (*lap.speed_from_gps)[i] = gps;
    if (!gps) native.push_back(lap.t[i]);
  }
  lap.channel_source_t.speed = native;
  struct Case {
    std::size_t from, to;  // samples
    bool ok;
  } cases[] = {
      {50, 90, true},    // native speed only
      {90, 110, true},   // into the GPS run: the lap's times there
      {150, 250, true},  // out of it
      {0, 399, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(speed_coverage_ok(lap, lap.t[c.from], lap.t[c.to]), c.ok) << c.from << ".." << c.to;
  // Without the flags the native hole shows.
  lap.speed_from_gps.reset();
  EXPECT_FALSE(speed_coverage_ok(lap, lap.t[90], lap.t[110]));
  EXPECT_TRUE(speed_coverage_ok(lap, lap.t[50], lap.t[90]));
}

TEST(BalanceSessionSummary, LeansAndSlidesOnMoreThanOnePaceLap) {
  const auto slide = [](std::uint16_t lap) {
    SlideEvent e;
    e.lap_number = lap;
    return e;
  };
  const auto countersteered = [](std::uint16_t lap) {
    BalancePhaseLap l;
    l.lap_number = lap;
    l.countersteer = true;
    return l;
  };
  CornerBalance first;
  first.corner_number = 2;
  first.turn_ref = 2.0;
  first.turn_label = "T2";
  first.entry.phase = BalancePhase::Entry;
  first.entry.lean = BalanceLean::Understeer;
  first.entry.slides = {slide(4), slide(4)};  // one distinct lap
  first.mid.phase = BalancePhase::Mid;
  first.mid.lean = BalanceLean::Mixed;
  first.mid.slides = {slide(4)};
  first.mid.laps = {countersteered(6)};  // lap 4 and lap 6
  first.exit.phase = BalancePhase::Exit;
  first.exit.lean = BalanceLean::Oversteer;
  first.exit.slides = {slide(4), slide(9)};  // lap 9 is not a pace lap
  CornerBalance second;
  second.corner_number = 5;
  second.entry.phase = BalancePhase::Entry;
  second.mid.phase = BalancePhase::Mid;
  second.mid.lean = BalanceLean::Neutral;
  second.exit.phase = BalancePhase::Exit;
  second.exit.lean = BalanceLean::Oversteer;
  second.exit.laps = {countersteered(4), countersteered(6)};

  const LapNumberSet pace = {4, 6};
  const CornerBalance corners[] = {first, second};
  const BalanceSessionSummary s = session_balance_summary(corners, pace);
  const BalancePhaseRef t2_entry{2, 2.0, "T2", BalancePhase::Entry};
  const BalancePhaseRef t2_mid{2, 2.0, "T2", BalancePhase::Mid};
  const BalancePhaseRef t2_exit{2, 2.0, "T2", BalancePhase::Exit};
  const BalancePhaseRef c5_exit{5, std::nullopt, std::nullopt, BalancePhase::Exit};
  EXPECT_EQ(s.understeer_phases, std::vector<BalancePhaseRef>{t2_entry});
  EXPECT_EQ(s.oversteer_phases, (std::vector<BalancePhaseRef>{t2_exit, c5_exit}));
  EXPECT_EQ(s.slide_corners, (std::vector<BalancePhaseRef>{t2_mid, c5_exit}));

  const BalanceSessionSummary none = session_balance_summary({}, pace);
  EXPECT_TRUE(none.understeer_phases.empty() && none.oversteer_phases.empty() &&
              none.slide_corners.empty());
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

CornerCoachingOutput at(double apex, std::optional<double> turn_ref) {
  CornerCoachingOutput row;
  row.apex_distance = apex;
  row.turn_ref = turn_ref;
  return row;
}

TEST(BalanceCornerKeys, ClusteringSteps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<CornerCoachingOutput> rows{at(100.0, 2.0), at(250.0, std::nullopt),
                                               at(400.0, nan), at(520.0, 3.4567)};
  EXPECT_EQ(layoutless_corner_indices(rows, 0, 4), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(layoutless_corner_indices(rows, 2, 4), (std::vector<std::size_t>{2}));

  const std::vector<std::size_t> picked{2, 1};
  const auto positions = corner_lap_positions(rows, picked);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0].position_m, 400.0);
  EXPECT_EQ(positions[1].position_m, 250.0);
  EXPECT_FALSE(positions[0].turn_ref || positions[1].turn_ref);

  const std::vector<LayoutlessCluster> clusters{{0.0, 0.0, 2}, {0.0, 0.0, 0}, {0.0, 0.0, 1}};
  EXPECT_EQ(occupied_cluster_indices(clusters, 0, 3), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(occupied_cluster_indices(clusters, 1, 2), (std::vector<std::size_t>{}));

  // A finite turn reference gives its rounded position; a layoutless row
  // the identifier of its cluster; the shorter list bounds the keys.
  const std::vector<std::optional<std::size_t>> assignments{std::nullopt, 2, 0};
  const std::vector<std::int64_t> ids{11, 12, 13};
  const auto keys = corner_keys_for_lap(rows, assignments, ids);
  EXPECT_EQ(keys, (std::vector<CornerKey>{{CornerKey::Kind::TurnRef, 2000},
                                          {CornerKey::Kind::Cluster, 13},
                                          {CornerKey::Kind::Cluster, 11}}));
  EXPECT_EQ(corner_keys_for_lap(rows, std::vector<std::optional<std::size_t>>(4, 1), ids)[3],
            (CornerKey{CornerKey::Kind::TurnRef, 3457}));
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(BalanceCornerKeys, CornersPerLapFillOnlyEmptySlots) {
  const LapTelemetryData a = ten_hz_lap(), b = ten_hz_lap();
  const std::vector<const LapTelemetryData*> laps{&a, &b};
  LapCornerCache cache(2);
  cache[0] = std::vector<CornerCoachingOutput>{at(1.0, 7.0)};  // kept, not recomputed
  const auto lists = corners_per_lap(laps, cache);
  ASSERT_EQ(lists.size(), 2u);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].apex_distance, 1.0);
  ASSERT_TRUE(cache[1].has_value());
  EXPECT_EQ(lists[1], lap_corner_analyses(b));
}

}  // namespace
}  // namespace telemetry
