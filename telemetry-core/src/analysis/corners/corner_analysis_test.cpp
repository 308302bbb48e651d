#include "telemetry/analysis/corners/corner_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <random>

#include "telemetry/analysis/corners/alignment.h"
#include "telemetry/analysis/corners/corners.h"

namespace telemetry {
namespace {

// A 1000 m lap at 10 Hz: straight at 100 mph, braking at −0.8 g from sample
// 40 to 60 (with brake pressure 60), a right-hander from 60 to 80 at 40 mph
// (steering 30, lateral G 0.9), then full throttle from sample 85.
LapTelemetryData braking_lap() {
  LapTelemetryData lap;
  lap.lap_time_ms = 20000;
  double d = 0.0;
  for (std::size_t i = 0; i < 200; ++i) {
    double v = 100, lon = 0, lat = 0, brake = 0, thr = 100, steer = 0;
    if (i >= 40 && i < 60) {
      v = 100 - 3.0 * static_cast<double>(i - 40);
      lon = -0.8;
      brake = 60;
      thr = 0;
    } else if (i >= 60 && i < 85) {
      v = 40 + (i >= 80 ? 2.0 * static_cast<double>(i - 80) : 0.0);
      lat = i < 80 ? 0.9 : 0.2;
      steer = i < 80 ? 30 : 5;
      thr = i < 80 ? 10 : 50;
      brake = i < 64 ? 20 : 0;  // trail braking into the turn
      lon = i < 64 ? -0.4 : 0.1;
    } else if (i >= 85 && i < 110) {
      v = 50 + 2.0 * static_cast<double>(i - 85);
      lon = 0.3;
    }
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(d);
    d += v * 0.44704 * 0.1;
    lap.speed.push_back(v);
    lap.lon_g.push_back(lon);
    lap.lat_g.push_back(lat);
    lap.brake.push_back(brake);
    lap.throttle.push_back(thr);
    lap.steering.push_back(steer);
  }
  return lap;
}

TrackTurnWindow window_over(const LapTelemetryData& lap, std::size_t from, std::size_t to,
                            double ref) {
  TrackTurnWindow w;
  w.turn_ref = ref;
  w.label = "Turn 1";
  w.start_frac = lap.d[from] / lap.lap_length();
  w.end_frac = lap.d[to] / lap.lap_length();
  return w;
}

TEST(CornerAnalysis, BrakingTurnInTrailAndExitOfOneCorner) {
  auto lap = braking_lap();
  lap.turn_windows = {window_over(lap, 60, 84, 1)};
  const auto all = corner_analyses_for_lap(lap, std::nullopt);
  ASSERT_EQ(all.size(), 1u);
  const auto& a = all[0].analysis;
  EXPECT_EQ(a.direction, CornerDirection::Right);
  ASSERT_TRUE(a.braking_zone);
  EXPECT_TRUE(a.braking_zone->has_pressure_data);
  EXPECT_EQ(a.braking_zone->start_index, 40u);
  EXPECT_LT(a.braking_zone->start_distance, a.corner.apex_distance);
  EXPECT_DOUBLE_EQ(a.braking_zone->peak_decel_g, -0.8);
  ASSERT_TRUE(all[0].braking_point);
  ASSERT_TRUE(a.turn_in);
  EXPECT_TRUE(a.turn_in->has_steering_data);
  EXPECT_EQ(a.turn_in->turn_in_index, 60u);
  EXPECT_DOUBLE_EQ(a.turn_in->turn_in_speed, 40);
  ASSERT_TRUE(a.trail_braking);
  EXPECT_TRUE(a.trail_braking->is_trail_braking);
  EXPECT_TRUE(a.trail_braking->trail_braking_by_pressure);
  EXPECT_DOUBLE_EQ(a.trail_braking->start_brake_pressure, 20);
  EXPECT_NEAR(a.trail_braking->duration_sec, 0.4, 1e-9);  // brake off at sample 64
  ASSERT_TRUE(a.exit);
  EXPECT_TRUE(a.exit->has_throttle_data);
  EXPECT_EQ(a.exit->full_throttle_index, 85u);
  EXPECT_GT(a.exit->time_to_full_throttle, 0.0);
  ASSERT_TRUE(all[0].full_throttle_position);
}

TEST(CornerAnalysis, NoBrakingZoneMeansNoTrailBrakingButTurnInAndExitStay) {
  auto lap = braking_lap();
  for (std::size_t i = 0; i < 65; ++i) {
    if (i >= 60) {
      lap.lon_g[i] = 0;
      lap.brake[i] = 0;
      continue;
    }
    lap.lon_g[i] = 0;
    lap.brake[i] = 0;
    lap.speed[i] = 40;
  }
  lap.turn_windows = {window_over(lap, 60, 84, 1)};
  const auto all = corner_analyses_for_lap(lap, std::nullopt);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].analysis.braking_zone);
  EXPECT_FALSE(all[0].braking_point);
  EXPECT_FALSE(all[0].analysis.trail_braking);
  EXPECT_TRUE(all[0].analysis.turn_in);
  EXPECT_TRUE(all[0].analysis.exit);
}

// Two corners 120 m apart, 1 m a sample at 20 m/s: the first (0-60 m) peaking
// at `first_g` at 40 m, a link (60-150 m) at `link_g`, then the second corner's build-up
// (150-180 m) to 1.0 g right until 240 m. The second corner's turn-in lies on
// its own build-up, never inside the first corner.
Corner right_hander(double entry, double apex, std::size_t apex_index, double exit) {
  Corner corner;
  corner.entry_distance = entry;
  corner.apex_distance = apex;
  corner.apex_index = apex_index;
  corner.exit_distance = exit;
  corner.direction = CornerDirection::Right;
  return corner;
}

// Braking that begins at or before the apex of the corner before is that
// corner's: the corner after shows no braking zone for it (nor trail braking
// from it), unless the corner before is still slowing at its exit.
TEST(CornerAnalysis, BrakingBegunAtOrBeforeThePreviousCornersApexIsNotThisCornersZone) {
  auto lap = braking_lap();  // braking from sample 40
  lap.turn_windows = {window_over(lap, 60, 84, 1)};
  const Corner corner = measure_corners_in_windows(lap, lap.turn_windows).at(0);
  struct Case {
    std::size_t previous_apex;  // sample
    bool slowing_at_exit;
    bool zone;
  } cases[] = {{45, false, false}, {40, false, false}, {35, false, true}, {45, true, true}};
  for (const Case& c : cases) {
    Corner previous = right_hander(lap.d[30], lap.d[c.previous_apex], c.previous_apex, lap.d[50]);
    previous.apex_speed = 80.0;
    previous.exit_speed = c.slowing_at_exit ? 70.0 : 90.0;
    const auto all = corner_analyses_for_lap(lap, std::vector<Corner>{previous, corner});
    ASSERT_EQ(all.size(), 2u);
    const auto& a = all[1].analysis;
    EXPECT_EQ(a.braking_zone.has_value(), c.zone) << c.previous_apex << " " << c.slowing_at_exit;
    EXPECT_EQ(a.trail_braking.has_value(), c.zone) << c.previous_apex;
    if (c.zone) {
      EXPECT_EQ(a.braking_zone->start_index, 40u);
    }
  }
}

TEST(TurnIn, NeverInsideTheCornerBefore) {
  struct Case {
    const char* what;
    double first_g, link_g;
  };
  const Case cases[] = {
      {"a straight between", 1.2, 0.0},
      {"a light curve between, same way", 1.2, 0.2},
      {"a light curve between, the other way", -1.2, -0.2},
      {"a first corner as loaded as the second", 1.0, 0.2},
  };
  for (const auto& c : cases) {
    LapTelemetryData lap;
    for (std::size_t i = 0; i <= 400; ++i) {
      const double d = static_cast<double>(i);
      double g = 0.0;
      if (d < 60)
        g = c.first_g * (1.0 - std::fabs(d - 40) / 40);  // peak at 40 m
      else if (d < 150)
        g = c.link_g;
      else if (d < 180)
        g = c.link_g + (1.0 - c.link_g) * (d - 150) / 30;
      else if (d < 240)
        g = 1.0;
      lap.t.push_back(static_cast<std::int64_t>(i) * 50);
      lap.d.push_back(d);
      lap.speed.push_back(45.0);
      lap.lat_g.push_back(g);
      lap.lon_g.push_back(0.0);
    }
    lap.lap_time_ms = lap.t.back();
    Corner corner = right_hander(180, 210, 210, 240);
    corner.corner_number = 2;
    const auto t = turn_in_event_for_corner(lap, corner);
    ASSERT_TRUE(t) << c.what;
    EXPECT_GE(t->turn_in_distance, 150.0) << c.what;
    EXPECT_LE(t->turn_in_distance, 180.0) << c.what;
  }
}

// A 200 m lap of 20 samples, 10 m and 100 ms apart, with the given lateral G
// and no steering; a right-hander from 150 m to 190 m.
LapTelemetryData lap_with_lateral_g(const std::vector<double>& g) {
  LapTelemetryData lap;
  for (std::size_t i = 0; i < g.size(); ++i) {
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(static_cast<double>(i) * 10.0);
    lap.speed.push_back(40.0);
    lap.lat_g.push_back(g[i]);
    lap.lon_g.push_back(0.0);
  }
  lap.lap_time_ms = 2000;
  return lap;
}

Corner right_hander_to_the_end() { return right_hander(150, 190, 19, 190); }

TEST(TurnIn, WithoutAQuietSampleTheOnsetIsReadUpToTheFirstPeak) {
  // Above half the level everywhere: a first peak of 0.6 g at 20 m, a dip to
  // 0.15 g, then 0.6 g again to the end. The onset is read against the
  // lowest value before the first peak: the sample at 10 m.
  std::vector<double> g(20, 0.6);
  g[0] = 0.2;
  g[1] = 0.2;
  g[3] = 0.15;
  const auto lap = lap_with_lateral_g(g);
  std::vector<std::size_t> v(20);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
  const auto t = analyze_turn_in(lap, right_hander_to_the_end(), v, TurnInMode::LateralG);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->turn_in_index, 1u);
  EXPECT_DOUBLE_EQ(t->turn_in_distance, 10.0);
}

TEST(TurnIn, ForcedSteeringWithoutSteeringIsNoTurnInAndTheApproachReachesTheLastSample) {
  // Lateral G builds up from 100 m; the steering never leaves the centre.
  std::vector<double> g(20, 0.0);
  for (std::size_t i = 10; i < 20; ++i) g[i] = 0.1 * static_cast<double>(i - 9);
  LapTelemetryData lap = lap_with_lateral_g(g);
  lap.steering.assign(20, 0.0);
  const Corner corner = right_hander_to_the_end();
  // The apex and the lateral-G peak are the lap's last sample: the window ends there.
  const auto v = approach_samples_before_corner(lap, corner);
  ASSERT_TRUE(v);
  ASSERT_FALSE(v->empty());
  EXPECT_EQ(v->front(), 0u);
  EXPECT_EQ(v->back(), 19u);
  const auto by_g = analyze_turn_in(lap, corner, *v, TurnInMode::LateralG);
  ASSERT_TRUE(by_g);
  EXPECT_FALSE(by_g->has_steering_data);
  const auto automatic = analyze_turn_in(lap, corner, *v, TurnInMode::Automatic);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->turn_in_index, by_g->turn_in_index);
  EXPECT_FALSE(analyze_turn_in(lap, corner, *v, TurnInMode::Steering));
}

TEST(CornerExit, ThrottleRules) {
  auto lap = braking_lap();
  lap.turn_windows = {window_over(lap, 60, 84, 1)};
  const auto corner = find_lap_corners(lap).at(0);
  // Already flat out at the apex: nothing to wait for.
  auto flat = lap;
  for (std::size_t i = corner.apex_index; i < flat.throttle.size(); ++i) flat.throttle[i] = 100;
  const auto e = analyze_corner_exit(flat, corner, 200);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->analysis.full_throttle_index, corner.apex_index);
  EXPECT_EQ(e->analysis.time_to_full_throttle, 0.0);
  EXPECT_EQ(e->analysis.distance_to_full_throttle, 0.0);
  // A peak below 20 is no exit, one of 20 is; a peak of 90 takes the first
  // sample within 0.01 of it.
  for (const double peak : {19.0, 20.0}) {
    auto low = lap;
    for (std::size_t i = corner.apex_index; i < low.throttle.size(); ++i)
      low.throttle[i] = std::min(low.throttle[i], peak);
    EXPECT_EQ(analyze_corner_exit(low, corner, 200).has_value(), peak >= 20.0) << peak;
  }
  auto partial = lap;
  for (std::size_t i = corner.apex_index; i < partial.throttle.size(); ++i) {
    partial.throttle[i] = std::min(partial.throttle[i], 90.0);
  }
  const auto p = analyze_corner_exit(partial, corner, 200);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->analysis.full_throttle_index, 85u);
  EXPECT_DOUBLE_EQ(p->analysis.max_throttle, 90);
  // A peak held by one sample alone, wherever in the window it lies.
  for (std::size_t at = corner.apex_index + 1; at <= corner.apex_index + 12; ++at) {
    auto spike = lap;
    for (std::size_t i = corner.apex_index; i < spike.throttle.size(); ++i)
      spike.throttle[i] = i == at ? 60.0 : 30.0;
    const auto s = analyze_corner_exit(spike, corner, 200);
    ASSERT_TRUE(s) << at;
    EXPECT_DOUBLE_EQ(s->analysis.max_throttle, 60) << at;
    EXPECT_EQ(s->analysis.full_throttle_index, at);
  }
}

TEST(CornerExit, WithoutThrottleFirmAccelerationMustLast) {
  auto lap = braking_lap();
  lap.turn_windows = {window_over(lap, 60, 84, 1)};
  const auto corner = find_lap_corners(lap).at(0);
  lap.throttle.clear();
  for (std::size_t i = 60; i < 200; ++i) lap.lon_g[i] = 0.0;
  for (std::size_t i = 90; i < 93; ++i) lap.lon_g[i] = 0.1;  // 200 ms: long enough
  auto e = analyze_corner_exit(lap, corner, 200);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->analysis.full_throttle_index, 90u);
  EXPECT_FALSE(e->analysis.has_throttle_data);
  lap.lon_g[92] = 0.0;   // only 100 ms
  lap.lon_g[100] = 0.3;  // the largest acceleration later on
  e = analyze_corner_exit(lap, corner, 200);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->analysis.full_throttle_index, 100u);
}

TEST(CornerExit, FirmAccelerationIsPlacedByTheLongitudinalChannelsOwnLogging) {
  // A throttle channel that is logged but never pressed (a dead sensor) counts
  // as no throttle: the exit is where 0.08 g of acceleration sets in, between
  // samples 89 (0 g) and 90 (0.1 g). Whether that crossing is placed between
  // the samples depends on the longitudinal channel's native logging alone.
  auto base = braking_lap();
  base.turn_windows = {window_over(base, 60, 84, 1)};
  const auto corner = find_lap_corners(base).at(0);
  base.throttle.assign(base.throttle.size(), 0.0);
  for (std::size_t i = 60; i < 200; ++i) base.lon_g[i] = 0.0;
  for (std::size_t i = 90; i < 93; ++i) base.lon_g[i] = 0.1;
  const std::vector<std::int64_t> first_five_seconds = {0, 1000, 2000, 3000, 4000, 5000};
  struct Case {
    const char* what;
    bool throttle_stops, lon_g_stops;
    EventPosition at;
  };
  const Case cases[] = {
      {"throttle logged only at first", true, false, {89, 90, 0.8}},
      {"longitudinal G logged only at first", false, true, {90, 90, 1.0}},
  };
  for (const Case& c : cases) {
    auto lap = base;
    if (c.throttle_stops) lap.channel_source_t.throttle = first_five_seconds;
    if (c.lon_g_stops) lap.channel_source_t.lon_g = first_five_seconds;
    const auto e = analyze_corner_exit(lap, corner, 200);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->full_throttle_position.lower_index, c.at.lower_index) << c.what;
    EXPECT_EQ(e->full_throttle_position.upper_index, c.at.upper_index) << c.what;
    EXPECT_NEAR(e->full_throttle_position.fraction, c.at.fraction, 1e-9) << c.what;
  }
}

TEST(CornerExit, TimeAcrossTheLineAddsTheLapTime) {
  auto lap = braking_lap();
  const auto n = lap.d.size();
  Corner c;
  c.apex_index = n - 3;
  c.apex_distance = lap.d[n - 3];
  c.entry_distance = lap.d[n - 10];
  c.exit_distance = lap.d[5];  // the corner wraps
  lap.throttle.assign(n, 0.0);
  lap.throttle[2] = 100;
  const auto e = analyze_corner_exit(lap, c, 200);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->analysis.full_throttle_index, 2u);
  // From sample n − 3 at (n − 3) × 100 ms to sample 2 at 200 ms across a 20 s lap.
  EXPECT_NEAR(e->analysis.time_to_full_throttle, (20000.0 - (n - 3) * 100.0 + 200.0) / 1000.0,
              1e-9);
  EXPECT_NEAR(e->analysis.distance_to_full_throttle, lap.lap_length() - lap.d[n - 3] + lap.d[2],
              1e-9);
}

TEST(TrailBraking, TimesFromRequestsNeverOverflow) {
  auto lap = braking_lap();
  lap.turn_windows = {window_over(lap, 60, 84, 1)};
  const auto corner = find_lap_corners(lap).at(0);
  auto zone = find_braking_zone_before_corner(lap, corner, 200);
  ASSERT_TRUE(zone);
  // Times near both ends of the 64-bit range around the turn-in.
  for (std::size_t i = 0; i < lap.t.size(); ++i) {
    lap.t[i] = i < 62
                   ? std::numeric_limits<std::int64_t>::min() + static_cast<std::int64_t>(i)
                   : std::numeric_limits<std::int64_t>::max() - 1000 + static_cast<std::int64_t>(i);
  }
  const auto r = analyze_trail_braking(lap, corner, zone);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::isfinite(r->analysis.duration_sec));
  EXPECT_GE(r->analysis.duration_sec, 0.0);
}

TEST(BrakingZone, BrakingBackToTheFirstSampleIsNoZone) {
  auto lap = braking_lap();
  lap.turn_windows = {window_over(lap, 60, 84, 1)};
  const auto corner = find_lap_corners(lap).at(0);
  for (std::size_t i = 0; i < 60; ++i) lap.brake[i] = 60;
  EXPECT_FALSE(find_braking_zone_before_corner(lap, corner, 200));
}

TEST(PointAnalyses, SummaryAndNumberedCorners) {
  std::vector<TelemetrySample> pts;
  for (std::size_t i = 0; i < 120; ++i) {
    TelemetrySample p;
    p.timestamp_ms = static_cast<std::int64_t>(i) * 100;
    p.distance = static_cast<double>(i) * 5.0;
    const bool bend = (i >= 20 && i < 40) || (i >= 70 && i < 90);
    p.lat_g = bend ? 0.9 : 0.0;
    p.speed = bend ? 40.0 : 80.0;
    p.lon_g = (i >= 10 && i < 20) ? -0.9 : 0.2;
    p.brake = (i >= 10 && i < 20) ? 80.0 : 0.0;
    p.lead_value_a = static_cast<double>(i);
    pts.push_back(p);
  }
  pts[10].speed = 90.0;
  const auto s = analyze_points_lap(pts);
  EXPECT_DOUBLE_EQ(s.max_speed, 90);
  EXPECT_DOUBLE_EQ(s.max_lateral_g, 0.9);
  EXPECT_DOUBLE_EQ(s.max_braking_g, 0.9);
  EXPECT_DOUBLE_EQ(s.max_acceleration_g, 0.2);
  EXPECT_EQ(s.corner_count, 2u);
  EXPECT_EQ(s.braking_zone_count, 1u);
  const auto corners = corners_from_points(pts);
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_EQ(corners[0].corner_number, 1u);
  EXPECT_EQ(corners[1].corner_number, 2u);
  EXPECT_DOUBLE_EQ(corners[0].apex_speed, 40);
  EXPECT_EQ(corners[0].apex_lead_value_a, 20.0);  // the first of the slowest points
  EXPECT_EQ(analyze_points_lap({}), PointLapSummary{});
}

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(AlignCornerSequences, PositionalPairingTable) {
  struct Case {
    const char* what;
    std::vector<double> a, b;
    std::optional<double> length;
    Pairs want;
  } cases[] = {
      {"60 m pairs", {100}, {160}, std::nullopt, {{0, 0}}},
      {"60.5 m does not", {100}, {160.5}, std::nullopt, {}},
      {"the earlier of two equal neighbours", {100}, {90, 110}, std::nullopt, {{0, 0}}},
      {"order is kept, one missing", {100, 500, 900}, {110, 905}, std::nullopt, {{0, 0}, {2, 1}}},
      {"across the line with a lap length", {5}, {990}, 1000.0, {{0, 0}}},
      {"no wrap without a lap length", {5}, {990}, std::nullopt, {}},
      {"one list empty", {5}, {}, 1000.0, {}},
  };
  for (const auto& c : cases) {
    std::vector<CornerSequenceKey> ka, kb;
    for (double x : c.a) ka.push_back({std::nullopt, x});
    for (double x : c.b) kb.push_back({std::nullopt, x});
    EXPECT_EQ(align_corner_sequences(ka, kb, c.length, 60.0), c.want) << c.what;
  }
}

// The pairing as one whole (n + 1) x (m + 1) table per cut: what the banded
// table must give, pair for pair, positions only.
Pairs full_table_alignment(std::vector<double> a_pos, std::vector<double> b_pos,
                           std::optional<double> lap_length, double tolerance_m) {
  struct Cand {
    std::size_t index;
    double position;
  };
  struct Cell {
    std::size_t pairs = 0;
    double cost = 0.0;
  };
  const auto better = [](const Cell& x, const Cell& y) {
    return x.pairs > y.pairs || (x.pairs == y.pairs && x.cost < y.cost);
  };
  const auto same = [](const Cell& x, const Cell& y) {
    return x.pairs == y.pairs && x.cost == y.cost;
  };
  const auto sorted = [](std::vector<Cand> c) {
    std::sort(c.begin(), c.end(), [](const Cand& x, const Cand& y) {
      return x.position < y.position || (x.position == y.position && x.index < y.index);
    });
    return c;
  };
  const auto run = [&](const std::vector<Cand>& a, const std::vector<Cand>& b, double tol) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<Cell> t((n + 1) * (m + 1));
    auto cell = [&](std::size_t i, std::size_t j) -> Cell& { return t[i * (m + 1) + j]; };
    for (std::size_t i = 1; i <= n; ++i) {
      for (std::size_t j = 1; j <= m; ++j) {
        Cell choice = cell(i - 1, j);
        if (better(cell(i, j - 1), choice)) choice = cell(i, j - 1);
        const double diff = std::fabs(a[i - 1].position - b[j - 1].position);
        if (diff <= tol) {
          const Cell diag{cell(i - 1, j - 1).pairs + 1, cell(i - 1, j - 1).cost + diff};
          if (better(diag, choice)) choice = diag;
        }
        cell(i, j) = choice;
      }
    }
    std::pair<Cell, Pairs> out{cell(n, m), {}};
    std::size_t i = n, j = m;
    while (i > 0 && j > 0) {
      if (same(cell(i, j), cell(i - 1, j))) {
        --i;
      } else if (same(cell(i, j), cell(i, j - 1))) {
        --j;
      } else {
        out.second.emplace_back(a[i - 1].index, b[j - 1].index);
        --i;
        --j;
      }
    }
    return out;
  };
  const auto mod = [](double x, double p) {
    double r = std::fmod(x, p);
    if (r < 0.0) r += std::fabs(p);
    return r;
  };
  std::vector<Cand> a, b;
  for (std::size_t i = 0; i < a_pos.size(); ++i) a.push_back({i, a_pos[i]});
  for (std::size_t j = 0; j < b_pos.size(); ++j) b.push_back({j, b_pos[j]});
  if (a.empty() || b.empty()) return {};
  Pairs pairs;
  if (!lap_length) {
    pairs = run(sorted(a), sorted(b), tolerance_m).second;
  } else {
    const double length = *lap_length;
    std::vector<double> values;
    for (const auto& c : a) values.push_back(mod(c.position, length));
    for (const auto& c : b) values.push_back(mod(c.position, length));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::optional<std::pair<Cell, Pairs>> best;
    const double tol = std::min(tolerance_m, length / 2.0);
    for (std::size_t k = 0; k < values.size(); ++k) {
      const double next = k + 1 < values.size() ? values[k + 1] : values[0] + length;
      const double cut = mod((values[k] + next) / 2.0, length);
      auto shift = [&](std::vector<Cand> list) {
        for (auto& c : list) c.position = mod(c.position - cut, length);
        return sorted(list);
      };
      auto table = run(shift(a), shift(b), tol);
      if (!best || better(table.first, best->first)) best = std::move(table);
    }
    pairs = best->second;
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// The banded table against the whole one over random corner lists: few and
// many corners per tolerance window, equal positions, tolerances from
// nothing to everything, with and without a lap length.
TEST(AlignCornerSequences, BandGivesTheWholeTablesPairs) {
  std::mt19937_64 rng(35);
  const double tolerances[] = {0.0, 5.0, 25.0, 60.0, 400.0, 1e9};
  const std::optional<double> lengths[] = {std::nullopt, 500.0, 260.0};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = rng() % 14, m = rng() % 14;
    // Whole metres on a coarse grid now and then, so that equal positions
    // and equal costs meet.
    const bool coarse = rng() % 3 == 0;
    auto position = [&] {
      const double u = std::uniform_real_distribution<double>(-20.0, 520.0)(rng);
      return coarse ? std::round(u / 40.0) * 40.0 : u;
    };
    std::vector<double> a(n), b(m);
    for (double& x : a) x = position();
    for (double& x : b) x = position();
    const double tol = tolerances[rng() % std::size(tolerances)];
    const std::optional<double> length = lengths[rng() % std::size(lengths)];
    std::vector<CornerSequenceKey> ka, kb;
    for (double x : a) ka.push_back({std::nullopt, x});
    for (double x : b) kb.push_back({std::nullopt, x});
    ASSERT_EQ(align_corner_sequences(ka, kb, length, tol), full_table_alignment(a, b, length, tol))
        << "round " << round << " tolerance " << tol;
  }
}

// Thousands of corners in one tolerance window make a band past its bound,
// and thousands round a lap too many cuts: nothing is paired by position,
// and nothing is allocated for it.
TEST(AlignCornerSequences, BandPastItsBoundPairsNothingByPosition) {
  const std::vector<CornerSequenceKey> a(3000, CornerSequenceKey{std::nullopt, 100.0});
  std::vector<CornerSequenceKey> b(3000, CornerSequenceKey{std::nullopt, 100.0});
  EXPECT_TRUE(align_corner_sequences(a, b, std::nullopt, 60.0).empty());
  b[0].turn_ref = 1.0;
  std::vector<CornerSequenceKey> c = a;
  c[7].turn_ref = 1.0;
  EXPECT_EQ(align_corner_sequences(c, b, std::nullopt, 60.0), (Pairs{{7, 0}}));
  // Spread along the lap, the same count pairs one to one.
  std::vector<CornerSequenceKey> spread_a, spread_b;
  for (int i = 0; i < 3000; ++i) {
    spread_a.push_back({std::nullopt, 100.0 * i});
    spread_b.push_back({std::nullopt, 100.0 * i + 7.0});
  }
  EXPECT_EQ(align_corner_sequences(spread_a, spread_b, std::nullopt, 60.0).size(), 3000u);
  // Round the lap a table per cut: 3,000 corners a lap are past that bound,
  // 300 are paired one to one.
  EXPECT_TRUE(align_corner_sequences(spread_a, spread_b, 300'000.0, 60.0).empty());
  spread_a.resize(300);
  spread_b.resize(300);
  EXPECT_EQ(align_corner_sequences(spread_a, spread_b, 30'000.0, 60.0).size(), 300u);
}

TEST(AlignCornerSequences, TurnReferencesPairFirst) {
  const std::vector<CornerSequenceKey> a{{1.0, 100}, {2.0, 400}, {std::nullopt, 700}};
  const std::vector<CornerSequenceKey> b{{2.0, 900}, {std::nullopt, 100}, {std::nullopt, 690}};
  // Turn 2 pairs far apart; turn 1 finds no partner and leaves the
  // positional pairing; the unreferenced corner pairs by position.
  EXPECT_EQ(align_corner_sequences(a, b, std::nullopt, 60), (Pairs{{1, 0}, {2, 2}}));
  // References differing by 1e-6 are different turns.
  const std::vector<CornerSequenceKey> c{{0.0, 100}};
  const std::vector<CornerSequenceKey> d{{1e-6, 100}};
  EXPECT_TRUE(align_corner_sequences(c, d, std::nullopt, 60).empty());
  // Without references in the second list the first list's are ignored.
  const std::vector<CornerSequenceKey> e{{std::nullopt, 120}};
  EXPECT_EQ(align_corner_sequences(c, e, std::nullopt, 60), (Pairs{{0, 0}}));
}

TEST(AlignCornerSequences, EachReferenceTakesTheFirstFreeCornerWithinTheTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> a, b;  // turn references, every corner at the same place
    Pairs want;
  } cases[] = {
      {"a repeated reference takes the corners in turn", {3, 3, 3}, {3, 3}, {{0, 0}, {1, 1}}},
      {"the first corner within the tolerance, not the nearest", {3}, {3.0000005, 3}, {{0, 0}}},
      {"a taken corner is passed over", {3, 3.0000005}, {3.0000009, 3}, {{0, 0}, {1, 1}}},
      {"just outside on either side", {5}, {4.999998, 5.000002, 5}, {{0, 2}}},
      {"the earlier of the first lap's corners takes it", {7, 7}, {7}, {{0, 0}}},
      {"references that are not numbers pair with none", {nan, inf, -inf, 2}, {nan, inf, -inf, 2},
       {{3, 3}}},
      {"one that is not a number stands in no one's way", {2}, {nan, 2}, {{0, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<CornerSequenceKey> ka, kb;
    for (double r : c.a) ka.push_back({r, 100.0});
    for (double r : c.b) kb.push_back({r, 100.0});
    EXPECT_EQ(align_corner_sequences(ka, kb, std::nullopt, 60), c.want) << c.what;
  }
}

TEST(CompareLapCorners, DifferencesNeedBothSides) {
  auto make = [](double apex, double brake_start, double ttft, bool throttle, double max_throttle) {
    CornerAnalysis a;
    a.corner.apex_distance = apex;
    a.corner_number = 4;
    BrakingZone z;
    z.start_distance = brake_start;
    z.duration_s = 2;
    a.braking_zone = z;
    CornerExitAnalysis e;
    e.time_to_full_throttle = ttft;
    e.has_throttle_data = throttle;
    e.max_throttle = max_throttle;
    e.start_speed = 40;
    a.exit = e;
    return a;
  };
  const std::vector<CornerAnalysis> a{make(300, 200, 1.0, true, 95)};
  std::vector<CornerAnalysis> b{make(310, 190, 1.5, true, 95)};
  auto r = compare_lap_corners(a, b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].corner_number, 4u);
  EXPECT_DOUBLE_EQ(*r[0].braking_start_delta_m, -10);
  EXPECT_DOUBLE_EQ(*r[0].time_to_full_throttle_delta_s, 0.5);
  EXPECT_FALSE(r[0].turn_in_distance_delta_m);
  b = {make(310, 190, 1.5, true, 94.9)};
  EXPECT_FALSE(compare_lap_corners(a, b)[0].time_to_full_throttle_delta_s);
  b = {make(310, 190, 1.5, false, 0)};
  r = compare_lap_corners(a, b);
  EXPECT_FALSE(r[0].time_to_full_throttle_delta_s);
  EXPECT_DOUBLE_EQ(*r[0].exit_start_speed_delta_mph, 0);
  // An exit on one lap only gives no exit differences, whichever lap has it.
  for (const bool first_has_exit : {true, false}) {
    std::vector<CornerAnalysis> x = a;
    b = {make(310, 190, 1.5, true, 95)};
    (first_has_exit ? b : x)[0].exit.reset();
    r = compare_lap_corners(x, b);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].exit_start_speed_delta_mph) << first_has_exit;
    EXPECT_FALSE(r[0].time_to_full_throttle_delta_s) << first_has_exit;
    EXPECT_DOUBLE_EQ(*r[0].braking_start_delta_m, -10);
  }
}

// On a lap whose G shows no deceleration, brake pressure of 2 at turn-in is
// enough for trail braking; just below it is not.
TEST(TrailBraking, PressureAloneCountsFromTwo) {
  const auto braked = braking_lap();
  const auto corner = [&] {
    auto lap = braked;
    lap.turn_windows = {window_over(lap, 60, 84, 1)};
    return find_lap_corners(lap).at(0);
  }();
  const auto zone = find_braking_zone_before_corner(braked, corner, 200);
  ASSERT_TRUE(zone);
  for (const double pressure : {2.0, 1.9}) {
    auto lap = braked;
    std::fill(lap.lon_g.begin(), lap.lon_g.end(), 0.0);
    for (std::size_t i = 60; i < 64; ++i) lap.brake[i] = pressure;
    const auto r = analyze_trail_braking(lap, corner, zone);
    ASSERT_TRUE(r) << pressure;
    EXPECT_EQ(r->analysis.is_trail_braking, pressure >= 2.0) << pressure;
  }
}

}  // namespace
}  // namespace telemetry
