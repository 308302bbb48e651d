#include "telemetry/gps/lap_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "telemetry/records/capture.h"

namespace telemetry {
namespace {

const LocalProjection kFrame = LocalProjection::at(50.0, 8.0);
// The fixtures are laid out in that flat frame, whose metres per degree are
// those of 50° N everywhere, while a step is measured with the metres per
// degree of its own latitude: over the few hundred metres laid out here the
// two agree to a fraction of a millimetre.
constexpr double kLaidOut = 1e-3;

TimedPosition at_metres(double x, double y, double t, std::optional<double> speed = std::nullopt) {
  const auto [lat, lon] = kFrame.unproject({x, y});
  return {speed, lat, lon, t};
}

// n points along +y, `spacing_m` apart and `dt_ms` apart.
std::vector<TimedPosition> straight(int n, double spacing_m, double dt_ms,
                                    std::optional<double> speed) {
  std::vector<TimedPosition> out;
  for (int i = 0; i < n; ++i) out.push_back(at_metres(0.0, i * spacing_m, i * dt_ms, speed));
  return out;
}

TEST(LapGeometryTest, PlanarDistanceAndShift) {
  EXPECT_EQ(planar_distance({1, 2}, {4, 6}), 5.0);
  EXPECT_EQ(planar_distance({4, 6}, {1, 2}), 5.0);
  // Far beyond where the squares overflow.
  EXPECT_DOUBLE_EQ(planar_distance({0, 0}, {3e200, -4e200}), 5e200);
  EXPECT_EQ(shift_flat_point({1, 2}, {0.5, -3}), (PlanePoint{1.5, -1}));
}

TEST(LapGeometryTest, ProjectionScalesFollowTheEllipsoidSeries) {
  const LocalProjection p = LocalProjection::at(0.0, 0.0);
  EXPECT_NEAR(p.metres_per_degree_latitude, 111132.954 - 559.822 + 1.175, 1e-9);
  EXPECT_NEAR(p.metres_per_degree_longitude, 111412.84 - 93.5, 1e-9);
  const auto back = kFrame.unproject(kFrame.project(50.001, 8.002));
  EXPECT_NEAR(back.first, 50.001, 1e-12);
  EXPECT_NEAR(back.second, 8.002, 1e-12);
  EXPECT_DOUBLE_EQ(bearing_of(1.0, 0.0), 90.0);
  EXPECT_DOUBLE_EQ(bearing_of(-1.0, 0.0), 270.0);
  EXPECT_DOUBLE_EQ(bearing_of(0.0, -1.0), 180.0);
  EXPECT_NEAR(bearing_of(0.005, 1.0), 0.2865, 1e-4);  // just east of north stays near 0
  EXPECT_DOUBLE_EQ(bearing_of(0.0, 1.0), 0.0);  // due north is 0, never 360
}

TEST(LapGeometryTest, InterpolationAtTheEndsAndBetweenFixes) {
  std::vector<TimedPosition> pts = {at_metres(0, 0, 1000, 10.0), at_metres(0, 10, 2000, 20.0),
                                    at_metres(0, 20, 3000)};
  EXPECT_EQ(interpolate_fix_at(pts, 1000), pts[0]);  // unchanged, speed included
  EXPECT_FALSE(interpolate_fix_at(pts, 999));
  EXPECT_FALSE(interpolate_fix_at(pts, 3001));
  EXPECT_FALSE(interpolate_fix_at({}, 0));

  const auto mid = interpolate_fix_at(pts, 1500);
  ASSERT_TRUE(mid);
  EXPECT_DOUBLE_EQ(*mid->speed, 15.0);
  EXPECT_NEAR(kFrame.project(mid->latitude, mid->longitude).y, 5.0, 1e-6);
  EXPECT_FALSE(interpolate_fix_at(pts, 2500)->speed);  // one neighbour has no speed

  // Speeds whose blend is negative give no speed.
  std::vector<TimedPosition> odd = {at_metres(0, 0, 0, -4.0), at_metres(0, 1, 100, 2.0)};
  EXPECT_FALSE(interpolate_fix_at(odd, 10)->speed);
}

TEST(LapGeometryTest, SharedTimesUseTheFirstAsUpperNeighbour) {
  std::vector<TimedPosition> pts = {at_metres(0, 0, 0), at_metres(0, 10, 100),
                                    at_metres(0, 99, 100)};
  const auto p = interpolate_fix_at(pts, 100);
  ASSERT_TRUE(p);
  EXPECT_NEAR(kFrame.project(p->latitude, p->longitude).y, 10.0, 1e-6);
}

TEST(LapGeometryTest, WindowBetweenTwoFixesHoldsOnlyTheInterpolatedEnds) {
  const auto pts = straight(5, 10.0, 1000, std::nullopt);
  const auto w = fix_window(pts, 1200, 1800);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].time_ms, 1200);
  EXPECT_EQ(w[1].time_ms, 1800);
  EXPECT_EQ(fix_window(pts, 1000, 3000).size(), 3u);  // 1000, 2000, 3000
  EXPECT_EQ(fix_window(pts, 1500, 1500).size(), 2u);
  EXPECT_EQ(distance_between_times(pts, 10000, 20000), 0.0);
}

TEST(LapGeometryTest, CumulativeDistanceChoosesSpeedIntegralOrChord) {
  struct Case {
    double spacing, dt, speed, expected;
  } cases[] = {
      {9.0, 1000, 10.0, 90.0},    // integral 10 >= 0.8 x 9
      {40.0, 1000, 10.0, 360.0},  // integral loses, dt not over 1000: chord
      {0.9, 100, 10.0, 8.1},      // dense: chord
  };
  for (const Case& c : cases) {
    const auto pts = straight(10, c.spacing, c.dt, c.speed);
    const auto cum = cumulative_distances(pts);
    ASSERT_EQ(cum.size(), 10u);
    EXPECT_NEAR(cum.back(), c.expected, kLaidOut) << c.spacing;
    EXPECT_NEAR(distance_between_times(pts, 0, 9 * c.dt), c.expected, kLaidOut);
  }
  EXPECT_EQ(cumulative_distances(straight(1, 1, 1, 1.0)), std::vector<double>{0.0});
  // Each step runs from the fix before it: fixes at 0, 10 and 30 m make
  // steps of 10 and 20 m, summed to 10 and 30.
  const std::vector<TimedPosition> uneven = {at_metres(0, 0, 0), at_metres(0, 10, 1000),
                                             at_metres(0, 30, 2000)};
  const auto summed = cumulative_distances(uneven);
  ASSERT_EQ(summed.size(), 3u);
  EXPECT_NEAR(summed[1], 10.0, kLaidOut);
  EXPECT_NEAR(summed[2], 30.0, kLaidOut);
  for (const std::size_t i : {1u, 2u}) {
    const CumulativeStep step = cumulative_step_values(uneven, i);
    EXPECT_NEAR(step.normal, 10.0 * i, kLaidOut) << i;
    EXPECT_NEAR(step.dense, 10.0 * i, kLaidOut) << i;
  }
  EXPECT_TRUE(cumulative_distances({}).empty());

  // Dense series with one 2 s step carrying speeds: the longer of integral and chord.
  auto pts = straight(10, 1.0, 100, 10.0);
  pts.push_back(at_metres(0, 9 + 5, 900 + 2000, 10.0));
  const auto cum = cumulative_distances(pts);
  EXPECT_NEAR(cum[10] - cum[9], 20.0, kLaidOut);
  // A step of exactly one second is not a long one: its chord stands.
  pts.back() = at_metres(0, 9 + 5, 900 + 1000, 10.0);
  const auto one_second = cumulative_distances(pts);
  EXPECT_NEAR(one_second[10] - one_second[9], 5.0, kLaidOut);
}

TEST(LapGeometryTest, DenseWhenMoreThanHalfTheStepsAreUnderHalfASecond) {
  struct Case {
    std::vector<double> steps_ms;
    bool dense;
  } cases[] = {
      {{100, 100, 1000, 1000}, false},  // exactly half
      {{100, 100, 100, 1000}, true},
      {{100, 500}, false},  // 500 ms is not short
      {{100}, true},
      {{250, 250, 250}, true},  // 4 Hz
      {{}, false},
  };
  for (const Case& c : cases) {
    std::vector<TimedPosition> pts = {at_metres(0, 0, 0)};
    for (double dt : c.steps_ms)
      pts.push_back(at_metres(0, pts.size() * 5.0, pts.back().time_ms + dt));
    EXPECT_EQ(cumulative_dense_mode(pts), c.dense) << c.steps_ms.size();
  }
}

// Fixes without speed: one second before the gap at v1, one after at v2, and
// a gap of `gap_ms` whose chord is `chord_m`.
std::vector<TimedPosition> gap_series(double v1, double v2, double gap_ms, double chord_m,
                                      double after_ms = 1000) {
  std::vector<TimedPosition> out;
  double y = 0, t = 0;
  for (int i = 0; i <= 10; ++i) out.push_back(at_metres(0, y + v1 * 0.1 * i, t + 100 * i));
  y = v1 * 1.0 + chord_m;
  t = 1000 + gap_ms;
  for (int i = 0; i * 100 <= after_ms; ++i)
    out.push_back(at_metres(0, y + v2 * 0.1 * i, t + 100 * i));
  return out;
}

TEST(LapGeometryTest, GapsAreBridgedBySpeedOnlyWhenPlainlyMoving) {
  {
    const auto pts = gap_series(20, 25, 10000, 150);
    const GapBridge b = gap_bridged_by_speed(pts, 11);
    EXPECT_TRUE(b.bridged);
    EXPECT_NEAR(b.speed_mps, 20.0, 1e-6);
    const auto cum = cumulative_distances(pts);
    EXPECT_NEAR(cum[11] - cum[10], 200.0, kLaidOut);
  }
  {
    const auto pts = gap_series(4, 4, 10000, 30);
    EXPECT_FALSE(gap_bridged_by_speed(pts, 11).bridged);
    const auto cum = cumulative_distances(pts);
    EXPECT_NEAR(cum[11] - cum[10], 30.0, kLaidOut);
  }
  EXPECT_FALSE(gap_bridged_by_speed(gap_series(20, 25, 70000, 150), 11).bridged);
  // A step of exactly 1.5 s is no gap; one a little longer is bridged.
  EXPECT_FALSE(gap_bridged_by_speed(gap_series(20, 25, 1500, 30), 11).bridged);
  EXPECT_TRUE(gap_bridged_by_speed(gap_series(20, 25, 1600, 32), 11).bridged);
  // Only 600 ms of fixes after the gap: the forward walk leaves the series.
  EXPECT_FALSE(gap_bridged_by_speed(gap_series(20, 25, 10000, 150, 600), 11).bridged);
  EXPECT_FALSE(gap_bridged_by_speed(gap_series(20, 25, 10000, 150), 0).bridged);

  // Measured speeds at both ends: the speed integral covers the step instead.
  auto with_speeds = gap_series(20, 25, 10000, 150);
  with_speeds[10].speed = 20.0;
  with_speeds[11].speed = 25.0;
  EXPECT_FALSE(gap_bridged_by_speed(with_speeds, 11).bridged);

  const auto est = estimate_speed_near(gap_series(20, 25, 10000, 150), 11, WalkDirection::Forward);
  ASSERT_TRUE(est);
  EXPECT_NEAR(*est, 25.0, kLaidOut);
}

TEST(LapGeometryTest, SeriesGaps) {
  std::vector<TimedPosition> two = {at_metres(0, 0, 0), at_metres(0, 60, 1500)};
  EXPECT_FALSE(series_has_gap(two));
  two[1].time_ms = 1501;
  EXPECT_TRUE(series_has_gap(two));
  EXPECT_TRUE(series_has_gap(gap_series(20, 25, 10000, 40)));  // short chord, bridged by speed
  EXPECT_FALSE(series_has_gap(gap_series(3, 3, 10000, 40)));
  EXPECT_FALSE(series_has_gap(std::span(two).first(1)));
}

TEST(LapGeometryTest, PathsAndNearestSegments) {
  std::vector<std::pair<double, double>> latlon;
  for (int i = 0; i < 3; ++i) {
    const auto [lat, lon] = kFrame.unproject({100.0 * i, 0.0});
    latlon.emplace_back(lat, lon);
  }
  const auto path = project_latlon_points(latlon);
  ASSERT_TRUE(path);
  EXPECT_NEAR(path->total_length(), 200.0, 1e-3);
  EXPECT_EQ(path->centre_latitude, path->projection.origin_latitude);

  const PathPosition end = position_at_distance(*path, 1e6);
  EXPECT_NEAR(end.latitude, latlon[2].first, 1e-12);
  EXPECT_NEAR(end.longitude, latlon[2].second, 1e-12);
  EXPECT_NEAR(end.bearing_deg, 90.0, 1e-6);
  const PathPosition start = position_at_distance(*path, -5.0);
  EXPECT_NEAR(start.longitude, latlon[0].second, 1e-12);
  const PathPosition nan = position_at_distance(*path, std::nan(""));
  EXPECT_NEAR(nan.longitude, latlon[0].second, 1e-12);

  const auto [lat, lon] = kFrame.unproject({150.0, 7.0});
  EXPECT_NEAR(distance_to_path(*path, lat, lon), 7.0, 1e-3);

  EXPECT_FALSE(project_latlon_points(std::vector<std::pair<double, double>>{{50, 8}}));
  EXPECT_FALSE(project_latlon_points(std::vector<std::pair<double, double>>{{50, 8}, {50, 8}}));

  const std::vector<PlanePoint> same = {{1, 1}, {1, 1}, {1, 1}};
  const SegmentMatch none = nearest_segment(same, 0, 0, 2);
  EXPECT_EQ(none.distance_m, std::numeric_limits<double>::max());
  EXPECT_EQ(none.bearing_deg, 0.0);
  EXPECT_EQ(none.index, 0u);

  // A two-point line has one segment: (5, 3) lies 3 m from it.
  const std::vector<PlanePoint> two = {{0, 0}, {10, 0}};
  EXPECT_DOUBLE_EQ(nearest_segment(two, 5, 3, 1).distance_m, 3.0);
  // Equal distances: the first segment wins.
  const std::vector<PlanePoint> vee = {{-10, 10}, {0, 0}, {10, 10}};
  EXPECT_EQ(nearest_segment(vee, 0, 5, 2).index, 0u);
}

TEST(LapGeometryTest, ClosedRingLengthAndMedians) {
  std::vector<std::pair<double, double>> square;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {100.0, 100.0}, {0.0, 100.0}}) {
    const auto [lat, lon] = kFrame.unproject({x, y});
    square.emplace_back(lon, lat);
  }
  EXPECT_NEAR(closed_path_length(square), 400.0, 0.01);
  EXPECT_EQ(closed_path_length(std::span(square).first(1)), 0.0);
  // A triangle, and two points: there and back.
  EXPECT_NEAR(closed_path_length(std::span(square).first(3)), 200.0 + 100.0 * std::sqrt(2.0), 0.01);
  EXPECT_NEAR(closed_path_length(std::span(square).first(2)), 200.0, 0.01);

  std::vector<double> odd = {3, 1, 2};
  EXPECT_EQ(median_in_place(odd), 2.0);
  std::vector<double> even = {4, 1, 3, 2};
  EXPECT_EQ(median_in_place(even), 2.5);
  const std::vector<std::pair<double, double>> pairs = {{1, 10}, {3, 30}, {2, 20}};
  EXPECT_EQ(median_point(pairs), (std::pair{2.0, 20.0}));
  EXPECT_FALSE(median_point(std::span(pairs).first(1)));
  const std::vector<std::pair<double, double>> bad = {{1, 10}, {std::nan(""), 2}};
  EXPECT_FALSE(median_point(bad));
}

// A circle of 500 m radius round (10°, `centre_lon`): 400 fixes 250 ms
// apart without speeds, each longitude given within ±180°.
std::vector<TimedPosition> circle_round(double centre_lon) {
  const LocalProjection scale = LocalProjection::at(10.0, 0.0);
  std::vector<TimedPosition> out;
  for (int i = 0; i <= 400; ++i) {
    const double a = 2.0 * M_PI * i / 400.0;
    double lon = centre_lon + 500.0 * std::sin(a) / scale.metres_per_degree_longitude;
    if (lon >= 180.0) lon -= 360.0;
    if (lon < -180.0) lon += 360.0;
    out.push_back({std::nullopt, 10.0 + 500.0 * std::cos(a) / scale.metres_per_degree_latitude, lon,
                   250.0 * i});
  }
  return out;
}

// A lap across ±180° measures what the same lap measures anywhere else:
// every way of measuring it takes longitudes the short way round.
TEST(LapGeometryTest, ALapAcrossTheAntimeridianMeasuresAsAnywhereElse) {
  const auto away = circle_round(100.0);
  const double lap = distance_between_times(away, 0.0, 100'000.0);
  EXPECT_NEAR(lap, 400 * 1000.0 * std::sin(M_PI / 400), 0.01);  // the 400-gon's length
  const auto ring = [](const std::vector<TimedPosition>& c, bool lon_first) {
    std::vector<std::pair<double, double>> out;
    for (const auto& p : c) {
      out.push_back(lon_first ? std::pair{p.longitude, p.latitude}
                              : std::pair{p.latitude, p.longitude});
    }
    return out;
  };
  const double away_ring = closed_path_length(ring(away, true));
  const double away_path = project_latlon_points(ring(away, false))->total_length();
  const double away_summed = cumulative_length(away);
  for (const double centre : {180.0, -180.0, 179.999, -179.996}) {
    const auto across = circle_round(centre);
    EXPECT_NEAR(distance_between_times(across, 0.0, 100'000.0), lap, 1e-6) << centre;
    EXPECT_NEAR(cumulative_length(across), away_summed, 1e-6) << centre;
    EXPECT_FALSE(series_has_gap(across)) << centre;
    EXPECT_NEAR(closed_path_length(ring(across, true)), away_ring, 1e-6) << centre;
    const auto path = project_latlon_points(ring(across, false));
    ASSERT_TRUE(path) << centre;
    EXPECT_NEAR(path->total_length(), away_path, 1e-6) << centre;
    EXPECT_NEAR(std::fabs(path->centre_longitude), 180.0, 0.01) << centre;
    // Positions along it come back as longitudes within ±180°.
    for (const double d : {0.0, 800.0, 1600.0, 2400.0}) {
      const PathPosition q = position_at_distance(*path, d);
      EXPECT_LE(std::fabs(q.longitude), 180.0) << centre << " at " << d;
      EXPECT_LT(distance_to_path(*path, q.latitude, q.longitude), 1e-6) << centre << " at " << d;
    }
  }
}

// A circle of 500 m radius on the ground (3,141.6 m round): 1,000 fixes
// 100 ms apart without speeds, laid out in a flat frame centred on the pole,
// where a point's distance from the pole gives its latitude and its
// direction from the pole its longitude (within ±180°).
std::vector<TimedPosition> circle_at_pole(double pole_latitude, double centre_x, double centre_y) {
  const double metres_per_degree = metres_per_degree_latitude(pole_latitude);
  const double toward_equator = pole_latitude > 0 ? -1.0 : 1.0;
  std::vector<TimedPosition> out;
  for (int i = 0; i <= 1000; ++i) {
    const double a = 2.0 * M_PI * i / 1000.0;
    const double x = centre_x + 500.0 * std::sin(a);
    const double y = centre_y + 500.0 * std::cos(a);
    out.push_back({std::nullopt,
                   pole_latitude + toward_equator * std::hypot(x, y) / metres_per_degree,
                   std::atan2(x, y) * kDegreesPerRadian, 100.0 * i});
  }
  return out;
}

// A lap at a pole measures what it measures anywhere else: round the pole,
// across it, and by every way of measuring a lap.
TEST(LapGeometryTest, ALapAtAPoleMeasuresItsLength) {
  struct Case {
    const char* name;
    std::vector<TimedPosition> lap;
  } cases[] = {
      {"round the North Pole", circle_at_pole(90.0, 0.0, 0.0)},
      {"through the North Pole", circle_at_pole(90.0, 0.0, 500.0)},
      {"beside the North Pole", circle_at_pole(90.0, 300.0, 600.0)},
      {"round the South Pole", circle_at_pole(-90.0, 0.0, 0.0)},
      {"through the South Pole", circle_at_pole(-90.0, 500.0, 0.0)},
  };
  const double length = 2.0 * M_PI * 500.0;
  for (const Case& c : cases) {
    EXPECT_NEAR(distance_between_times(c.lap, 0.0, 100'000.0), length, 0.5) << c.name;
    std::vector<std::pair<double, double>> ring;
    for (const auto& p : c.lap) ring.emplace_back(p.longitude, p.latitude);
    ring.pop_back();  // the last fix is the first again
    EXPECT_NEAR(closed_path_length(ring), length, 0.5) << c.name;
  }
}

TEST(LapGeometryTest, ValidPointsAndCaptureFixDistance) {
  std::vector<TimedPosition> pts = {at_metres(0, 0, 0),
                                    {std::nullopt, 0.0, 0.0, 1},
                                    {std::nullopt, std::nan(""), 8, 2},
                                    {std::nullopt, 91.0, 8, 3},
                                    {std::nullopt, 47.0, -180.5, 4},
                                    at_metres(0, 1, std::nan(""))};
  EXPECT_EQ(valid_timed_points(pts).size(), 1u);

  std::vector<GPSPoint> fixes(3);
  for (int i = 0; i < 3; ++i) {
    const auto [lat, lon] = kFrame.unproject({0.0, 10.0 * i});
    fixes[i].latitude = lat;
    fixes[i].longitude = lon;
    fixes[i].timestamp_ms = 1000 * i;
  }
  EXPECT_NEAR(distance_between_times(std::span<const GPSPoint>(fixes), 0, 2000), 20.0, kLaidOut);
  fixes[2].fix = 0;  // left out of distances
  EXPECT_NEAR(distance_between_times(std::span<const GPSPoint>(fixes), 0, 2000), 10.0, kLaidOut);
}

}  // namespace
}  // namespace telemetry
