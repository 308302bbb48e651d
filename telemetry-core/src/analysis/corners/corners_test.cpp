#include "telemetry/analysis/corners/corners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "telemetry/analysis/corners/lateral_g.h"

namespace telemetry {
namespace {

// Points 100 ms and `step` metres apart with the given lateral G.
std::vector<TelemetrySample> points_with_lat_g(const std::vector<double>& lat_g,
                                               double step = 5.0) {
  std::vector<TelemetrySample> pts;
  for (std::size_t i = 0; i < lat_g.size(); ++i) {
    TelemetrySample p;
    p.lat_g = lat_g[i];
    p.speed = 60.0;
    p.timestamp_ms = static_cast<std::int64_t>(i) * 100;
    p.distance = static_cast<double>(i) * step;
    pts.push_back(p);
  }
  return pts;
}

TEST(LateralGCorners, ASwingFromLeftToRightIsTwoCorners) {
  std::vector<double> g(10, 0.0);
  for (int i = 0; i < 12; ++i) g.push_back(-0.8);
  for (int i = 0; i < 12; ++i) g.push_back(0.8);
  g.resize(g.size() + 10, 0.0);
  const auto corners = detect_lateral_g_corners(points_with_lat_g(g));
  ASSERT_EQ(corners.size(), 2u);
  // Split where the smoothed G last changed sign before the strong right-hand samples.
  EXPECT_EQ(corners[1].entry, 22u);
  EXPECT_EQ(corners[0].exit, 21u);
  EXPECT_EQ(corners[0].entry, 8u);  // the run starts at 9, widened by one point
  EXPECT_EQ(corners[1].exit, 35u);
}

TEST(LateralGCorners, ASwingShorterThanTwentyMetresJoinsItsNeighbour) {
  // Points 5 m apart; the split falls where the smoothed G changes sign. A
  // part of 15 m, before or after the split, is no corner of its own: the
  // run stays one corner from 8 to 26.
  struct Case {
    int left;
    int right;
  };
  for (const Case c : {Case{12, 3}, Case{3, 12}}) {
    std::vector<double> g(10, 0.0);
    for (int i = 0; i < c.left; ++i) g.push_back(-0.8);
    for (int i = 0; i < c.right; ++i) g.push_back(0.8);
    g.resize(g.size() + 10, 0.0);
    const auto corners = detect_lateral_g_corners(points_with_lat_g(g));
    ASSERT_EQ(corners.size(), 1u) << c.left << "/" << c.right;
    EXPECT_EQ(corners[0].entry, 8u);
    EXPECT_EQ(corners[0].exit, 26u);
  }
}

// A stretch of lateral G under braking (a line change, a kink taken on the
// brakes) that ends at its lowest speed and runs into a corner of the same
// direction within 20 m is that corner's approach, not a corner of its own.
// Points 5 m and 100 ms apart; the speed falls by 1 mph a point until the
// slowest point of the corner and rises after it.
TEST(LateralGCorners, ABrakingApproachIntoACornerOfTheSameDirectionIsNoCorner) {
  struct Case {
    const char* what;
    double approach_g;  // lateral G of the 8-point approach
    int gap;            // quiet points between approach and corner
    int slowest;        // point of the lowest speed
    std::size_t corners;
  };
  const Case cases[] = {
      {"same direction, 15 m apart", -0.8, 6, 30, 1},
      {"opposite direction: an S-bend", 0.8, 6, 30, 2},
      {"same direction, 20 m apart", -0.8, 7, 31, 2},
      {"lowest speed inside the approach", -0.8, 6, 14, 2},
  };
  for (const Case& c : cases) {
    std::vector<double> g(10, 0.0);
    g.resize(18, c.approach_g);
    g.resize(g.size() + static_cast<std::size_t>(c.gap), 0.0);
    const std::size_t corner_start = g.size();
    g.resize(g.size() + 12, -0.8);
    g.resize(g.size() + 10, 0.0);
    auto pts = points_with_lat_g(g);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double from_slowest = std::fabs(static_cast<double>(i) - c.slowest);
      pts[i].speed = 40.0 + from_slowest;
    }
    const auto corners = detect_lateral_g_corners(pts);
    ASSERT_EQ(corners.size(), c.corners) << c.what;
    // The corner itself is found as it was (its run starts one point early
    // and is widened by one); only the approach goes.
    EXPECT_EQ(corners.back().entry + 2, corner_start) << c.what;
    if (c.corners == 2) {
      EXPECT_EQ(corners.front().entry, 8u) << c.what;
    }
  }
}

TEST(LateralGCorners, RunsAtEitherEndOfTheListWidenInward) {
  // Points 25 m apart: one strong sample is a run of its own, and widening
  // it by one point inward makes a corner of 25 m (the apex, at one speed
  // throughout, is its first point).
  struct Case {
    std::vector<double> lat_g;
    CornerTriple corner;
  };
  const Case cases[] = {
      {{1.2, 0.0, 0.0, 0.0, 0.0}, {0, 0, 1}},  // the list starts inside the corner
      {{0.0, 0.0, 0.0, 0.0, 1.2}, {3, 3, 4}},  // the list ends inside it
  };
  for (const Case& c : cases) {
    const auto corners = detect_lateral_g_corners(points_with_lat_g(c.lat_g, 25.0));
    ASSERT_EQ(corners.size(), 1u) << c.corner.entry;
    EXPECT_EQ(corners[0].entry, c.corner.entry);
    EXPECT_EQ(corners[0].apex, c.corner.apex);
    EXPECT_EQ(corners[0].exit, c.corner.exit);
  }
}

// The ±200 ms means are means over time of the G drawn from point to point:
// how densely a stretch was logged does not weigh it. Points added on the
// line between their neighbours, or a fix repeated at its own time, change
// no mean; a window reaching past the list's end averages the time the list
// covers. Times that go back, or all at one time, count each point once.
TEST(LateralGCorners, SmoothedGIsAMeanOverTime) {
  const std::vector<double> g = {0.0, 0.1, 0.5, 0.9, 0.4, -0.2, -0.6, -0.1, 0.3, 0.2, 0.0};
  const auto base = points_with_lat_g(g);  // every 100 ms
  const auto expected = smooth_lateral_g(base);
  struct Case {
    const char* what;
    std::vector<TelemetrySample> points;
  };
  std::vector<Case> cases;
  {
    std::vector<TelemetrySample> dense;
    for (std::size_t i = 0; i < base.size(); ++i) {
      dense.push_back(base[i]);
      if (i + 1 == base.size()) break;
      for (int k = 1; k <= 9; ++k) {  // every 10 ms between points 2 and 4 only
        if (i < 2 || i > 3) break;
        TelemetrySample p = base[i];
        p.timestamp_ms += 10 * k;
        p.lat_g = *base[i].lat_g + (*base[i + 1].lat_g - *base[i].lat_g) * k / 10.0;
        dense.push_back(p);
      }
    }
    cases.push_back({"points added on the line in one stretch", dense});
  }
  {
    std::vector<TelemetrySample> repeated;
    for (std::size_t i = 0; i < base.size(); ++i) {
      repeated.push_back(base[i]);
      if (i % 3 == 1) repeated.push_back(base[i]);
    }
    cases.push_back({"a fix repeated at its own time", repeated});
  }
  for (const Case& c : cases) {
    const auto got = smooth_lateral_g(c.points);
    for (std::size_t i = 0, j = 0; i < c.points.size(); ++i) {
      if (j < base.size() && c.points[i].timestamp_ms == base[j].timestamp_ms &&
          c.points[i].lat_g == base[j].lat_g) {
        EXPECT_NEAR(got.absolute[i], expected.absolute[j], 1e-12) << c.what << ", point " << j;
        EXPECT_NEAR(got.signed_mean[i], expected.signed_mean[j], 1e-12) << c.what << ", point " << j;
        if (i + 1 < c.points.size() && c.points[i + 1].timestamp_ms != base[j].timestamp_ms) ++j;
      }
    }
  }
  // At the first point the window covers 0–200 ms: 0.0 → 0.1 → 0.5.
  EXPECT_NEAR(expected.signed_mean[0], (0.05 + 0.3) * 100.0 / 200.0, 1e-12);
  // At point 3 (300 ms) it covers 100–500 ms.
  EXPECT_NEAR(expected.signed_mean[3], (0.3 + 0.7 + 0.65 + 0.1) * 100.0 / 400.0, 1e-12);
  EXPECT_NEAR(expected.absolute[5], (0.65 + 0.3 + 0.4 + 0.35) * 100.0 / 400.0, 1e-12);

  // Points further apart than the window: its edges are read off the line
  // to the point outside (for |G|, the line through the absolute values).
  {
    auto sparse = points_with_lat_g({0.0, 0.6, -0.3, 0.9});
    for (std::size_t i = 0; i < sparse.size(); ++i) sparse[i].timestamp_ms = 300 * static_cast<std::int64_t>(i);
    const auto got = smooth_lateral_g(sparse);
    const double signed_means[] = {0.2, 0.35, 0.05, 0.5};
    const double absolute_means[] = {0.2, 0.45, 0.45, 0.7};
    for (std::size_t i = 0; i < sparse.size(); ++i) {
      EXPECT_NEAR(got.signed_mean[i], signed_means[i], 1e-12) << "sparse, point " << i;
      EXPECT_NEAR(got.absolute[i], absolute_means[i], 1e-12) << "sparse, point " << i;
    }
  }

  struct Counted {
    const char* what;
    std::vector<std::int64_t> times;
    std::vector<double> lat_g;
    std::vector<double> means;
  };
  const Counted counted[] = {
      {"times that go back",
       {0, 100, 50, 300, 500, 700},
       {0.3, 0.0, 0.6, 0.9, 0.2, 0.4},
       {0.3, 0.45, 0.45, 0.425, 0.5, 0.3}},
      {"times that go back at the first point", {100, 0, 200}, {0.3, 0.0, 0.6}, {0.3, 0.3, 0.3}},
      {"every point at one time", {50, 50, 50}, {0.2, 0.4, 0.0}, {0.2, 0.2, 0.2}},
      {"one point", {50}, {0.4}, {0.4}},
  };
  for (const Counted& c : counted) {
    auto pts = points_with_lat_g(c.lat_g);
    for (std::size_t i = 0; i < pts.size(); ++i) pts[i].timestamp_ms = c.times[i];
    const auto got = smooth_lateral_g(pts);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      EXPECT_NEAR(got.signed_mean[i], c.means[i], 1e-12) << c.what << ", point " << i;
      EXPECT_NEAR(got.absolute[i], c.means[i], 1e-12) << c.what << ", point " << i;
    }
  }
}

TEST(LateralGCorners, ShortRunsAndTinyListsGiveNothing) {
  std::vector<double> g(10, 0.0);
  for (int i = 0; i < 6; ++i) g.push_back(0.9);
  g.resize(g.size() + 10, 0.0);
  EXPECT_TRUE(detect_lateral_g_corners(points_with_lat_g(g, 2.0)).empty());  // about 16 m
  EXPECT_EQ(detect_lateral_g_corners(points_with_lat_g(g, 5.0)).size(), 1u);
  EXPECT_TRUE(detect_lateral_g_corners(points_with_lat_g({1.0, 1.0})).empty());
}

// A 1000 m lap of 201 samples, 5 m and 100 ms apart, at 60 mph, with the
// given (index range, lateral G, speed) corners.
struct Bend {
  std::size_t from, to;
  double g, speed;
};
LapTelemetryData lap_with_bends(const std::vector<Bend>& bends) {
  LapTelemetryData lap;
  lap.track_length = 1000;
  lap.lap_time_ms = 20100;
  for (std::size_t i = 0; i <= 200; ++i) {
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(static_cast<double>(i) * 5.0);
    lap.speed.push_back(60.0);
    lap.lat_g.push_back(0.0);
    lap.lon_g.push_back(0.0);
  }
  for (const auto& b : bends) {
    for (std::size_t i = b.from; i <= b.to; ++i) {
      lap.lat_g[i] = b.g;
      lap.speed[i] = b.speed;
    }
  }
  return lap;
}

TrackTurnWindow window(double ref, double start, double end) {
  TrackTurnWindow w;
  w.turn_ref = ref;
  w.label = "T" + std::to_string(static_cast<int>(ref));
  w.start_frac = start;
  w.end_frac = end;
  return w;
}

TEST(MeasureCornersInWindows, SkippedWindowsKeepTheirNumbers) {
  const auto lap = lap_with_bends({{40, 60, 0.8, 40}, {80, 100, -0.8, 45}});
  const std::vector<TrackTurnWindow> windows{window(1, 0.2, 0.3), window(2, 0.951, 0.9549),
                                             window(3, 0.4, 0.5)};
  const auto corners = measure_corners_in_windows(lap, windows);
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_EQ(corners[0].corner_number, 1u);
  EXPECT_EQ(corners[1].corner_number, 3u);
  EXPECT_EQ(corners[0].direction, CornerDirection::Right);
  EXPECT_EQ(corners[1].direction, CornerDirection::Left);
  EXPECT_EQ(*corners[1].turn_label, "T3");
  EXPECT_DOUBLE_EQ(corners[0].apex_speed, 40);
  EXPECT_DOUBLE_EQ(corners[0].max_lateral_g, 0.8);
}

TEST(MeasureCornersInWindows, ApexSitsInTheMiddleOfTheSlowPlateau) {
  struct Case {
    std::vector<double> speeds;  // samples 100..104 (500..520 m)
    std::size_t apex;
    double apex_speed;
  };
  const Case cases[] = {
      {{45, 40, 40.3, 40.4, 41}, 102, 40},  // 40, 40.3, 40.4 lie within 0.5 mph
      {{45, 5, 5.3, 5.4, 6}, 102, 5},       // a lowest speed of exactly 5 mph has its plateau
      {{4, 3, 4, 3, 4}, 101, 3},            // below 5 mph: the lowest is the apex, no plateau
  };
  for (const Case& c : cases) {
    auto lap = lap_with_bends({});
    for (std::size_t k = 0; k < 5; ++k) lap.speed[100 + k] = c.speeds[k];
    const auto corners =
        measure_corners_in_windows(lap, std::vector<TrackTurnWindow>{window(1, 0.5, 0.52)});
    ASSERT_EQ(corners.size(), 1u);
    EXPECT_EQ(corners[0].apex_index, c.apex) << c.speeds[1];
    EXPECT_DOUBLE_EQ(corners[0].apex_speed, c.apex_speed) << c.speeds[1];
  }
}

TEST(MeasureCornersInWindows, AWindowAcrossTheLineEntersNearTheEnd) {
  const auto lap = lap_with_bends({{195, 200, 0.6, 50}, {0, 5, 0.6, 48}});
  const std::vector<TrackTurnWindow> windows{window(1, 0.97, 0.03), window(2, -0.1, 1.2)};
  const auto corners = measure_corners_in_windows(lap, windows);
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_GT(corners[0].entry_distance, corners[0].exit_distance);
  EXPECT_DOUBLE_EQ(corners[0].entry_distance, 970);
  EXPECT_DOUBLE_EQ(corners[0].exit_distance, 30);
  EXPECT_EQ(corners[0].apex_index, 2u);
  // Fractions outside [0, 1] are clamped: the whole lap.
  EXPECT_DOUBLE_EQ(corners[1].entry_distance, 0);
  EXPECT_DOUBLE_EQ(corners[1].exit_distance, 1000);
}

// The lateral G decides when its sum exceeds 1e-9, else the centred
// steering, else the corner is a left-hander.
TEST(MeasureCornersInWindows, DirectionFallsBackToSteeringThenLeft) {
  struct Case {
    double g;                        // lateral G at one sample of the window
    std::optional<double> steering;  // over the window, 0 elsewhere
    CornerDirection direction;
  } cases[] = {
      {0.0, std::nullopt, CornerDirection::Left},
      {0.0, 30.0, CornerDirection::Right},
      {1e-9, -30.0, CornerDirection::Left},  // a sum of exactly 1e-9 does not decide
      {2e-9, -30.0, CornerDirection::Right},
  };
  for (const Case& c : cases) {
    auto lap = lap_with_bends({});
    lap.lat_g[110] = c.g;
    if (c.steering) {
      lap.steering.assign(lap.d.size(), 0.0);
      for (std::size_t i = 100; i <= 120; ++i) lap.steering[i] = *c.steering;
    }
    EXPECT_EQ(measure_corners_in_windows(lap, std::vector<TrackTurnWindow>{window(1, 0.5, 0.6)})[0]
                  .direction,
              c.direction)
        << c.g << " " << c.steering.value_or(0.0);
  }
}

TEST(FindLapCorners, TurnWindowsOrDetection) {
  auto lap = lap_with_bends({{40, 60, 0.8, 40}, {120, 140, -0.8, 45}});
  const auto detected = find_lap_corners(lap);
  ASSERT_EQ(detected.size(), 2u);
  EXPECT_FALSE(detected[0].turn_ref);
  EXPECT_EQ(detected[0].direction, CornerDirection::Right);
  EXPECT_EQ(detected[1].direction, CornerDirection::Left);
  lap.turn_windows = {window(7, 0.951, 0.9549)};  // holds no two samples
  EXPECT_TRUE(find_lap_corners(lap).empty());     // windows given: never detection
}

TEST(SteeringCentre, MedianOfStraightSamplesAndSignFromCornering) {
  // A car that reads right turns negative: steering -20 in a right-hander,
  // 2 on the straights. Only samples cornering at 0.28 g or more give the sign.
  struct Case {
    double g;                      // of the bend over samples 40..60
    std::optional<double> gentle;  // steering over 100 samples at 0.2 g
  } cases[] = {{0.8, std::nullopt}, {0.35, std::nullopt}, {0.28, std::nullopt}, {0.8, 30.0}};
  for (const Case& c : cases) {
    auto lap = lap_with_bends({{40, 60, c.g, 40}});
    lap.steering.assign(lap.d.size(), 2.0);
    for (std::size_t i = 40; i <= 60; ++i) lap.steering[i] = -20.0;
    if (c.gentle) {
      for (std::size_t i = 100; i < 200; ++i) {
        lap.lat_g[i] = 0.2;
        lap.steering[i] = *c.gentle;
      }
    }
    const auto s = estimate_steering_centre_and_sign(lap);
    EXPECT_DOUBLE_EQ(s.centre, 2.0) << c.g;
    EXPECT_DOUBLE_EQ(s.sign, -1.0) << c.g << " " << c.gentle.value_or(0.0);
  }
  auto lap = lap_with_bends({{40, 60, 0.8, 40}});
  lap.steering.assign(lap.d.size(), 2.0);
  for (std::size_t i = 40; i <= 60; ++i) lap.steering[i] = -20.0;
  // Too few straight samples: centre 0; a steering channel uncovered everywhere as well.
  lap.channel_source_t.steering = std::vector<std::int64_t>{};
  const auto u = estimate_steering_centre_and_sign(lap);
  EXPECT_DOUBLE_EQ(u.centre, 0.0);
  EXPECT_DOUBLE_EQ(u.sign, 1.0);
}

// A lap needs ten speed samples before any corner is measured, however many
// distances it has.
TEST(MeasureCornersInWindows, TenSpeedSamplesAtLeast) {
  for (const std::size_t speeds : {9u, 10u}) {
    auto lap = lap_with_bends({{0, 12, 0.8, 40}});
    lap.speed.resize(speeds);
    const std::vector<TrackTurnWindow> windows{window(1, 0.0, 0.04)};
    EXPECT_EQ(measure_corners_in_windows(lap, windows).size(), speeds < 10 ? 0u : 1u) << speeds;
  }
}

// A corner across the line holds the samples from its entry to the end of the
// lap, then those from the first sample to its exit.
TEST(CornerSamples, ACornerAcrossTheLineRunsOnFromTheFirstSample) {
  const auto lap = lap_with_bends({});
  Corner across;
  across.entry_distance = 990.0;
  across.exit_distance = 20.0;
  EXPECT_EQ(corner_samples(lap, across), (std::vector<std::size_t>{198, 199, 200, 0, 1, 2, 3, 4}));
  Corner inside;
  inside.entry_distance = 0.0;
  inside.exit_distance = 12.0;
  EXPECT_EQ(corner_samples(lap, inside), (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace telemetry
