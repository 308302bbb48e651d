#include "telemetry/gps/gates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace telemetry {
namespace {

const LocalProjection kGatesFrame = LocalProjection::at(50.0, 8.0);

TimedPosition gate_point(double x, double y, double t) {
  const auto [lat, lon] = kGatesFrame.unproject({x, y});
  return {std::nullopt, lat, lon, t};
}

// A gate centred on the frame's origin from (-half, 0) to (+half, 0): west to
// east, so northward travel has A on its left.
Gate west_east_gate(double half) {
  const auto [alat, alon] = kGatesFrame.unproject({-half, 0.0});
  const auto [blat, blon] = kGatesFrame.unproject({half, 0.0});
  return {alat, alon, blat, blon};
}

// Straight drive from (x0, y0) on bearing `bearing_deg` at `speed` m/s,
// sampled every `dt_ms`, starting at time t0.
void drive_straight(std::vector<TimedPosition>& out, double x0, double y0, double bearing_deg,
                    double speed, int steps, double dt_ms, double t0) {
  const double h = bearing_deg * kRadiansPerDegree;
  for (int i = 0; i <= steps; ++i) {
    const double d = speed * i * dt_ms / 1000.0;
    out.push_back(gate_point(x0 + std::sin(h) * d, y0 + std::cos(h) * d, t0 + i * dt_ms));
  }
}

TEST(GateTest, NorthwardCrossingIsFoundSouthwardIsNot) {
  std::vector<TimedPosition> north;
  drive_straight(north, 3.0, -50.0, 0.0, 20.0, 50, 100, 0);  // y from -50 to 50 in 5 s
  const auto crossings = find_gate_crossings(north, west_east_gate(15.0), 0.0);
  ASSERT_EQ(crossings.size(), 1u);
  EXPECT_NEAR(crossings[0].time_ms, 2500.0, 1e-6);
  EXPECT_GE(crossings[0].step_fraction, 0.0);
  EXPECT_LT(crossings[0].step_fraction, 1.0);
  EXPECT_NEAR(crossings[0].miss_m, 3.0, 1e-6);

  std::vector<TimedPosition> south;
  drive_straight(south, 3.0, 50.0, 180.0, 20.0, 50, 100, 0);
  EXPECT_TRUE(find_gate_crossings(south, west_east_gate(15.0), 0.0).empty());
  EXPECT_FALSE(find_gate_crossings(south, west_east_gate(15.0).swapped(), 0.0).empty());
}

TEST(GateTest, AngleWindowIsFiftyToOneHundredThirtyDegrees) {
  struct Case {
    double angle;
    bool accepted;
  } cases[] = {{45, false}, {51, true}, {90, true}, {129, true}, {135, false}};
  for (const Case& c : cases) {
    // The gate bearing is 90; travel bearing K gives the angle 90 - K.
    const double bearing = 90.0 - c.angle;
    const double h = bearing * kRadiansPerDegree;
    std::vector<TimedPosition> pts;
    drive_straight(pts, -std::sin(h) * 20.0, -std::cos(h) * 20.0, bearing, 10.0, 40, 100, 0);
    EXPECT_EQ(find_gate_crossings(pts, west_east_gate(30.0), 0.0).size(), c.accepted ? 1u : 0u)
        << c.angle;
  }
}

TEST(GateTest, FixOnTheGateCountsOnce) {
  // Ends exactly on the gate: s = 1 on the last step.
  std::vector<TimedPosition> ending = {gate_point(0, -2, 0), gate_point(0, -1, 100),
                                       gate_point(0, 0, 200)};
  const auto last = find_gate_crossings(ending, west_east_gate(10.0), 0.0);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].step_index, 1u);
  EXPECT_EQ(last[0].step_fraction, 1.0);
  // Passing through a fix on the gate: s = 0 of the next step, not twice.
  ending.push_back(gate_point(0, 1, 300));
  const auto through = find_gate_crossings(ending, west_east_gate(10.0), 0.0);
  ASSERT_EQ(through.size(), 1u);
  EXPECT_EQ(through[0].step_index, 2u);
  EXPECT_EQ(through[0].step_fraction, 0.0);
}

// Two northward passes: a crossing exactly the minimum separation after the
// one kept before it is kept too, one a hair closer is not.
TEST(GateTest, ACrossingTheMinimumSeparationAfterTheLastIsKept) {
  std::vector<TimedPosition> pts;
  drive_straight(pts, 2.0, -10.0, 0.0, 20.0, 10, 100, 0);
  drive_straight(pts, -2.0, -10.0, 0.0, 20.0, 10, 100, 5'000);
  const auto all = find_gate_crossings(pts, west_east_gate(10.0), 0.0);
  ASSERT_EQ(all.size(), 2u);
  const double apart = all[1].time_ms - all[0].time_ms;
  EXPECT_EQ(find_gate_crossings(pts, west_east_gate(10.0), apart), all);
  const auto closer = find_gate_crossings(
      pts, west_east_gate(10.0), std::nextafter(apart, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(closer, std::vector<GateCrossing>{all[0]});
}

TEST(GateTest, JumpsAcrossGapsAreIgnored) {
  struct Case {
    double dt_ms, length_m;
    bool found;
  } cases[] = {{2000, 60, false}, {2000, 40, true}, {1000, 130, false}, {1000, 110, true}};
  for (const Case& c : cases) {
    std::vector<TimedPosition> pts = {gate_point(0, -c.length_m / 2, 0),
                                      gate_point(0, c.length_m / 2, c.dt_ms)};
    EXPECT_EQ(find_gate_crossings(pts, west_east_gate(10.0), 0.0).size(), c.found ? 1u : 0u)
        << c.dt_ms << " " << c.length_m;
  }
}

TEST(GateTest, FilterKeepsMovingCrossingsNearTheCentre) {
  // Four northward passes at lateral offsets 1, 2, 3 and 40 m, returning
  // southward outside the gate each time.
  std::vector<TimedPosition> pts;
  double t = 0;
  for (double x : {1.0, 2.0, 3.0, 40.0}) {
    drive_straight(pts, x, -100, 0, 20, 100, 100, t);  // north through the gate
    t = pts.back().time_ms + 100;
    drive_straight(pts, x + 100, 100, 180, 20, 100, 100, t);  // south, 100 m east of it
    t = pts.back().time_ms + 100;
  }
  const Gate gate = west_east_gate(50.0);
  const auto all = find_gate_crossings(pts, gate, 0.0);
  ASSERT_EQ(all.size(), 4u);
  const auto kept = filter_gate_crossings(pts, gate, 0.0);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_NEAR(kept[2].miss_m, 3.0, 1e-6);
  // A minimum separation longer than one round drops the following passes.
  EXPECT_EQ(filter_gate_crossings(pts, gate, 25000.0).size(), 2u);
  EXPECT_TRUE(filter_gate_crossings({}, gate, 0.0).empty());

  // The XRK reader's form: the time with its placement and interval.
  const auto timed = filter_gate_crossings(gate, pts, 5000.0);
  ASSERT_EQ(timed.size(), 3u);
  EXPECT_EQ(timed[0].time_ms, kept[0].time_ms);
  EXPECT_EQ(timed[0].timing_kind, 0);
  EXPECT_NEAR(timed[0].timing_interval_ms, 100.0, 1e-9);
}

// A crossing counts only where the car moves at 4 m/s or more: a 10 Hz run
// north through a 20 m gate keeps its crossing at 5 m/s and loses it at
// 3 m/s.
TEST(GateTest, ACrossingCountsFromFourMetresASecond) {
  struct Case {
    double speed;
    std::size_t kept;
  } cases[] = {{5.0, 1}, {3.0, 0}};
  for (const Case& c : cases) {
    std::vector<TimedPosition> run;
    drive_straight(run, 0.0, -20.0, 0.0, c.speed, static_cast<int>(400.0 / c.speed), 100, 0);
    const Gate gate = west_east_gate(10.0);
    ASSERT_EQ(find_gate_crossings(run, gate, 0.0).size(), 1u) << c.speed;
    EXPECT_EQ(filter_gate_crossings(run, gate, 0.0).size(), c.kept) << c.speed;
  }
}

TEST(GateTest, MovingAtTheStartOfASeries) {
  std::vector<TimedPosition> pts;
  drive_straight(pts, 0, 0, 0, 10, 20, 100, 0);  // 2 s at 10 m/s
  EXPECT_TRUE(moving_at_time(pts, 500));
  pts.resize(14);  // 800 ms of data after t = 500
  EXPECT_FALSE(moving_at_time(pts, 500));
  EXPECT_FALSE(moving_at_time({}, 0));

  std::vector<TimedPosition> still;
  for (int i = 0; i < 50; ++i) still.push_back(gate_point(0, 0.01 * i, 100 * i));
  EXPECT_FALSE(moving_at_time(still, 2500));
  EXPECT_FALSE(moving_near(still, 2500));
  EXPECT_TRUE(moving_near(pts, 500));
}

TEST(GateTest, GateAcrossTrackFollowsTravel) {
  std::vector<TimedPosition> pts;
  drive_straight(pts, 0, -100, 0, 20, 100, 100, 0);
  const auto gate = gate_across_track_at(pts, 50.0, 8.0, 20.0);
  ASSERT_TRUE(gate);
  const PlanePoint a = kGatesFrame.project(gate->a_latitude, gate->a_longitude);
  const PlanePoint b = kGatesFrame.project(gate->b_latitude, gate->b_longitude);
  EXPECT_NEAR(a.x, -10.0, 1e-6);  // A on the left of northward travel
  EXPECT_NEAR(b.x, 10.0, 1e-6);
  EXPECT_NEAR(a.y, 0.0, 1e-6);
  EXPECT_EQ(find_gate_crossings(pts, *gate, 0).size(), 1u);

  // Out and back past the centre: the directions cancel, the nearest step
  // (the return leg, 1 m from the centre) decides.
  std::vector<TimedPosition> out_back;
  drive_straight(out_back, 2, -100, 0, 20, 100, 100, 0);
  drive_straight(out_back, 1, 100, 180, 20, 100, 100, out_back.back().time_ms + 100);
  const auto g2 = gate_across_track_at(out_back, 50.0, 8.0, 20.0);
  ASSERT_TRUE(g2);
  EXPECT_NEAR(kGatesFrame.project(g2->a_latitude, g2->a_longitude).x, 10.0, 1e-6);

  std::vector<TimedPosition> still(20, gate_point(0, 0, 0));
  for (int i = 0; i < 20; ++i) still[i].time_ms = 100 * i;
  EXPECT_FALSE(gate_across_track_at(still, 50.0, 8.0, 20.0));
  EXPECT_EQ(gate_points_near_line(pts, 50.0, 8.0, 20.0), gate);
}

ProjectedPath straight_path(double length) {
  std::vector<std::pair<double, double>> latlon;
  for (int i = 0; i <= 10; ++i) {
    const auto [lat, lon] = kGatesFrame.unproject({0.0, length * i / 10.0});
    latlon.emplace_back(lat, lon);
  }
  return *project_latlon_points(latlon);
}

TEST(GateTest, ReferenceGatesEveryFiveHundredMetres) {
  EXPECT_TRUE(gates_along_path(straight_path(400), 40).empty());
  const auto two = gates_along_path(straight_path(1250), 40);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(two[0].distance_m, 1250.0 / 3, 1e-3);
  EXPECT_NEAR(two[1].distance_m, 2500.0 / 3, 1e-3);
  EXPECT_EQ(gates_along_path(straight_path(200000), 40).size(), 200u);
}

TEST(GateTest, ReferenceGatesAtMultiplesOfTheSpacing) {
  const ProjectedPath path = straight_path(1000);
  EXPECT_TRUE(build_reference_gates(path, 300, 0, 40).empty());
  const auto gates = build_reference_gates(path, 300, 3, 40);
  ASSERT_EQ(gates.size(), 3u);
  for (std::size_t i = 0; i < gates.size(); ++i) {
    EXPECT_DOUBLE_EQ(gates[i].distance_m, 300.0 * static_cast<double>(i + 1));
    // The path runs north: each gate lies across it, 40 m wide, centred on it.
    const auto [lat, lon] = kGatesFrame.unproject({0.0, gates[i].distance_m});
    const Gate& g = gates[i].gate;
    EXPECT_NEAR((g.a_latitude + g.b_latitude) / 2, lat, 1e-7);  // the path's own frame
    EXPECT_NEAR((g.a_longitude + g.b_longitude) / 2, lon, 1e-7);
    EXPECT_NEAR((g.a_longitude - g.b_longitude) * metres_per_degree_longitude(lat), -40.0, 1e-6);
  }
}

TEST(GateTest, LapDistanceAxisOnTheReferenceOnlyForAValidLap) {
  ReferenceLapPath reference;
  reference.path = straight_path(1500);
  reference.gates = gates_along_path(reference.path, 40);
  // 1530 m driven in its own measure along the 1500 m reference line.
  std::vector<TimedPosition> points;
  drive_straight(points, 0, 0, 0, 20.4, 750, 100, 0);
  std::vector<GPSPoint> fixes;
  for (const TimedPosition& p : points) {
    GPSPoint& f = fixes.emplace_back();
    f.latitude = p.latitude;
    f.longitude = p.longitude;
    f.timestamp_ms = static_cast<std::int64_t>(p.time_ms);
  }
  Lap lap;
  lap.start_time_ms = 0;
  lap.end_time_ms = 75000;
  lap.valid = true;
  Lap invalid = lap;
  invalid.valid = false;

  const auto on_reference = lap_distance_axis({&lap, fixes, points}, &reference);
  EXPECT_EQ(on_reference.fixes, fixes);
  ASSERT_EQ(on_reference.distances_m.size(), fixes.size());
  EXPECT_NEAR(on_reference.distances_m.front(), 0.0, 1e-6);
  EXPECT_NEAR(on_reference.distances_m.back(), 1500.0, 0.01);

  // An invalid lap, no lap record or no reference: the lap's own distances.
  for (const auto& own : {lap_distance_axis({&invalid, fixes, points}, &reference),
                          lap_distance_axis({nullptr, fixes, points}, &reference),
                          lap_distance_axis({&lap, fixes, points}, nullptr)}) {
    ASSERT_EQ(own.distances_m.size(), points.size());
    EXPECT_EQ(own.distances_m.front(), 0.0);
    EXPECT_NEAR(own.distances_m.back(), 1530.0, 2.0);
  }
  // Without timed points there is no axis, but the fixes are kept.
  const auto none = lap_distance_axis({&invalid, fixes, {}}, &reference);
  EXPECT_TRUE(none.distances_m.empty());
  EXPECT_EQ(none.fixes.size(), fixes.size());
}

TEST(GateTest, LapAlignmentThroughReferenceGates) {
  ReferenceLapPath reference;
  reference.path = straight_path(1500);
  reference.gates = gates_along_path(reference.path, 40);
  ASSERT_EQ(reference.gates.size(), 3u);

  // A lap along the same line, 2 % longer in its own measure: anchors at the
  // gates pull the distances onto the reference axis.
  std::vector<TimedPosition> lap;
  drive_straight(lap, 0, 0, 0, 20.4, 750, 100, 0);
  const auto alignment = gate_crossings_along_lap(lap, 0, 75000, reference);
  ASSERT_EQ(alignment.size(), lap.size());
  EXPECT_NEAR(alignment.front().second, 0.0, 1e-9);
  EXPECT_NEAR(alignment[188].second, 383.52, 0.01);  // between gates: the same line
  EXPECT_NEAR(alignment[700].second, 1125.0 + (1428.0 - 1125.0) * 375.0 / 405.0, 0.01);
  EXPECT_NEAR(alignment.back().second, 1500.0, 0.01);

  // A lap that meets no gate (driven east) maps linearly onto the reference.
  std::vector<TimedPosition> sideways;
  drive_straight(sideways, 0, 3000, 90, 20, 100, 100, 0);
  const auto linear = gate_crossings_along_lap(sideways, 0, 10000, reference);
  ASSERT_EQ(linear.size(), 101u);
  const double total = reference.path.total_length();
  EXPECT_NEAR(linear[50].second, total / 2, 1e-6);
  EXPECT_EQ(linear.back().second, total);
  // A lap that never moves meets no gate and has gone nowhere.
  std::vector<TimedPosition> still;
  for (int i = 0; i < 5; ++i) still.push_back(gate_point(3000, 0, 100.0 * i));
  const auto parked = gate_crossings_along_lap(still, 0, 400, reference);
  ASSERT_EQ(parked.size(), 5u);
  for (const auto& [t, d] : parked) EXPECT_EQ(d, 0.0) << t;

  EXPECT_TRUE(aligned_lap_distances(reference, lap, 0, 75000, true));
  EXPECT_FALSE(aligned_lap_distances(reference, lap, 0, 75000, false));
  std::vector<TimedPosition> longer;
  drive_straight(longer, 0, 0, 0, 20, 840, 100, 0);  // 1680 m, 12 % longer
  EXPECT_FALSE(aligned_lap_distances(reference, longer, 0, 84000, true));

  EXPECT_EQ(
      crossing_time_pairs(std::vector<GateCrossing>{{1, 0, 0, 0}, {2, 0, 0, 0}, {5, 0, 0, 0}}),
      (std::vector<std::pair<double, double>>{{1, 2}, {2, 5}}));
}

TEST(GateTest, GateAlignmentOfLapsWithTwoOrThreeFixes) {
  // A 600 m reference line north from the origin: one gate, at 300 m.
  ReferenceLapPath reference;
  reference.path = straight_path(600);
  reference.gates = gates_along_path(reference.path, 40);
  ASSERT_EQ(reference.gates.size(), 1u);
  struct Case {
    std::vector<TimedPosition> fixes;
    std::vector<std::pair<double, double>> pairs;
  } cases[] = {
      // Two fixes 570 m apart: no gate met, the lap maps linearly.
      {{gate_point(0, 0, 0), gate_point(0, 570, 30000)}, {{0, 0}, {570, 600}}},
      // Across a 20 s gap, then over the gate in one short step.
      {{gate_point(0, -250, 0), gate_point(0, 290, 20000), gate_point(0, 310, 20500)},
       {{0, 0}, {550, 300}, {560, 600}}},
  };
  for (const Case& c : cases) {
    const double t1 = c.fixes.back().time_ms;
    const auto anchors = gate_alignment(c.fixes, 0, t1, reference, true);
    ASSERT_TRUE(anchors) << c.fixes.size();
    EXPECT_EQ(anchors->window_cumulative.size(), c.fixes.size());
    ASSERT_EQ(anchors->pairs.size(), c.pairs.size()) << c.fixes.size();
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_NEAR(anchors->pairs[i].first, c.pairs[i].first, 0.05) << c.fixes.size() << " " << i;
      EXPECT_NEAR(anchors->pairs[i].second, c.pairs[i].second, 0.05) << c.fixes.size() << " " << i;
    }
    EXPECT_FALSE(gate_alignment(c.fixes, 0, t1, reference, false));
  }
}

// The anchors a lap window gets when every step of it is tried against
// every gate, as a plain search finds them.
std::vector<std::pair<double, double>> anchors_of_whole_search(
    std::span<const TimedPosition> w, std::span<const double> cum,
    const ReferenceLapPath& reference) {
  std::vector<std::pair<double, double>> anchors{{0.0, 0.0}};
  for (const ReferenceGate& gate : reference.gates) {
    const auto [x, y] = anchors.back();
    std::optional<std::pair<double, double>> best;
    double best_miss = 0.0;
    for (const GateCrossing& c : find_gate_crossings(w, gate.gate, 0.0)) {
      const auto j = static_cast<std::size_t>(c.step_index);
      const double d = cum[j] + c.step_fraction * (cum[j + 1] - cum[j]);
      if (!(d > x && gate.distance_m > y)) continue;
      if (!best || c.miss_m < best_miss) {
        best = {d, gate.distance_m};
        best_miss = c.miss_m;
      }
    }
    if (best) anchors.push_back(*best);
  }
  if (cum.back() > anchors.back().first)
    anchors.emplace_back(cum.back(), reference.path.total_length());
  return anchors;
}

// Laps whose gates the search meets many times, across ±180°, on a fix that
// lies on a gate, past a fix without a position and over long fast steps:
// the alignment finds the anchors of a search of every step.
TEST(GateTest, GateAlignmentFindsTheAnchorsOfASearchOfEveryStep) {
  // `turns` turns of a 500 m circle round (lat0, lon0) at 30 m/s, a fix
  // every 100 ms.
  const auto circle = [](double lat0, double lon0, double turns) {
    const LocalProjection frame = LocalProjection::at(lat0, lon0);
    std::vector<TimedPosition> out;
    const auto steps = static_cast<int>(turns * 2 * std::numbers::pi * 500.0 / 3.0);
    for (int i = 0; i <= steps; ++i) {
      const double a = 3.0 * i / 500.0;
      const auto [lat, lon] = frame.unproject({500.0 * std::sin(a), 500.0 * std::cos(a)});
      out.push_back({30.0, lat, lon, 100.0 * i});
    }
    return out;
  };
  // North from the frame's origin, a fix every `dt_ms` at `speed` m/s.
  const auto north = [](double length, double speed, double dt_ms) {
    std::vector<TimedPosition> out;
    drive_straight(out, 0, 0, 0, speed, static_cast<int>(length / speed / dt_ms * 1000.0), dt_ms,
                   0);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<TimedPosition> lap;
    std::size_t anchors;
    std::vector<TimedPosition> reference_lap = {};  // the lap itself when empty
    std::vector<ReferenceGate> gates = {};          // those along the path when empty
  };
  std::vector<Case> cases = {
      {"three turns", circle(48.0, 11.0, 3.0), 20},
      {"three turns across 180", circle(10.0, 180.0, 3.0), 20},
      {"fast steps", north(3000.0, 110.0, 1000.0), 7},
  };
  // A path that wanders, turning by up to 15° every second: gates across
  // every heading, some of them tall in latitude and some flat, sorted in
  // among each other.
  {
    std::uint64_t seed = 11;
    Case wander{"wandering", {}, 0};
    double x = 0, y = 0, heading = 0;
    for (int i = 0; i <= 4000; ++i) {
      if (i % 10 == 0) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        heading += 30.0 * (static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5);
      }
      wander.lap.push_back(gate_point(x, y, 100.0 * i));
      x += 2.0 * std::sin(heading * kRadiansPerDegree);
      y += 2.0 * std::cos(heading * kRadiansPerDegree);
    }
    cases.push_back(std::move(wander));
  }
  // North 1 km, then east 1 km: gates across the north leg, flat in
  // latitude, and one across the east leg, 40 m tall, whose band sorts
  // second among them but alone reaches the east leg's latitude.
  {
    const auto gate_between = [](double x1, double y1, double x2, double y2) {
      const auto [alat, alon] = kGatesFrame.unproject({x1, y1});
      const auto [blat, blon] = kGatesFrame.unproject({x2, y2});
      return Gate{alat, alon, blat, blon};
    };
    Case corner{"a tall gate among flat ones", {}, 7};
    drive_straight(corner.lap, 0, 0, 0, 20.0, 500, 100, 0);
    corner.lap.pop_back();
    drive_straight(corner.lap, 0, 1000.0, 90.0, 20.0, 500, 100, 50'000);
    for (const double y : {500.0, 985.0, 990.0, 995.0})
      corner.gates.push_back({gate_between(-20, y, 20, y), y});
    corner.gates.push_back({gate_between(500, 1020, 500, 980), 1500.0});
    cases.push_back(std::move(corner));
  }
  // A lap that starts a metre short of the reference's first gate (400 m
  // along it): its first step crosses the gate.
  Case first_step{"first step on a gate", {}, 6, north(2000.0, 20.0, 100.0)};
  drive_straight(first_step.lap, 0, 399.0, 0, 20.0, 1000, 100, 0);
  cases.push_back(std::move(first_step));
  // A fix without a position halfway round.
  Case gap{"no position", circle(48.0, 11.0, 2.0), 0};
  gap.lap[gap.lap.size() / 2].latitude = std::numeric_limits<double>::quiet_NaN();
  cases.push_back(std::move(gap));
  // North through the gate of a 600 m line, back south and north through it
  // again over the same fixes: two passes equally near the gate's centre,
  // the first of them taken.
  Case twice{"two equal passes", {}, 3, north(600.0, 20.0, 100.0)};
  for (int i = 0; i <= 180; ++i) twice.lap.push_back(gate_point(0, -51.0 + 2 * i, 100.0 * i));
  for (int i = 1; i <= 60; ++i)
    twice.lap.push_back(gate_point(0, 309.0 - 2 * i, twice.lap.back().time_ms + 100));
  for (int i = 1; i <= 60; ++i)
    twice.lap.push_back(gate_point(0, 189.0 + 2 * i, twice.lap.back().time_ms + 100));
  cases.push_back(std::move(twice));
  // Fixes laid on the gates' centres of a line.
  Case on_gates{"fixes on the gates", north(2000.0, 20.0, 100.0), 6};
  {
    const auto path = project_latlon_points(std::vector<std::pair<double, double>>{
        {on_gates.lap.front().latitude, on_gates.lap.front().longitude},
        {on_gates.lap.back().latitude, on_gates.lap.back().longitude}});
    ASSERT_TRUE(path);
    for (const ReferenceGate& g : gates_along_path(*path, 40)) {
      const double t = g.distance_m / 20.0 * 1000.0;
      auto at = std::lower_bound(on_gates.lap.begin(), on_gates.lap.end(), t,
                                 [](const TimedPosition& p, double x) { return p.time_ms < x; });
      on_gates.lap.insert(at, {20.0, (g.gate.a_latitude + g.gate.b_latitude) / 2,
                               (g.gate.a_longitude + g.gate.b_longitude) / 2, t + 0.5});
    }
  }
  cases.push_back(std::move(on_gates));

  for (const Case& c : cases) {
    std::vector<std::pair<double, double>> latlon;
    for (const TimedPosition& p : c.reference_lap.empty() ? c.lap : c.reference_lap) {
      if (std::isfinite(p.latitude)) latlon.emplace_back(p.latitude, p.longitude);
    }
    const auto path = project_latlon_points(latlon);
    ASSERT_TRUE(path) << c.name;
    ReferenceLapPath reference;
    reference.path = *path;
    reference.gates = c.gates.empty() ? gates_along_path(reference.path, 40) : c.gates;
    const auto anchors = gate_alignment_of_window(c.lap, reference.path.total_length(), reference);
    ASSERT_TRUE(anchors) << c.name;
    const std::vector<double> cum = cumulative_distances(c.lap);
    EXPECT_EQ(anchors->window_cumulative.size(), cum.size()) << c.name;
    EXPECT_EQ(anchors->pairs, anchors_of_whole_search(c.lap, cum, reference)) << c.name;
    if (c.anchors > 0) { EXPECT_EQ(anchors->pairs.size(), c.anchors) << c.name; }
  }
}

}  // namespace
}  // namespace telemetry
