#include "telemetry/track/consensus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "telemetry/gps/lap_geometry.h"

namespace telemetry {
namespace {

const LocalProjection kConsensusFrame = LocalProjection::at(47.0, 8.0);
using LatLonLap = std::vector<std::pair<double, double>>;  // (lat, lon)

// A stadium: two 300 m straights joined by half circles of 80 m radius,
// counter-clockwise, sampled every `step` metres from `start` along it, with
// a sideways shift (dx, dy) and an extra run of `overrun` metres.
PlanarPoint stadium_at(double s) {
  const double straight = 300.0, r = 80.0, arc = M_PI * r;
  const double total = 2 * straight + 2 * arc;
  s = std::fmod(s, total);
  if (s < 0) s += total;
  if (s < straight) return {s, -r};
  s -= straight;
  if (s < arc) {
    const double a = -M_PI / 2 + s / r;
    return {straight + r * std::cos(a), r * std::sin(a)};
  }
  s -= arc;
  if (s < straight) return {straight - s, r};
  s -= straight;
  const double a = M_PI / 2 + s / r;
  return {r * std::cos(a), r * std::sin(a)};
}
constexpr double kStadiumLength = 600.0 + 2 * M_PI * 80.0;

LatLonLap stadium_lap(double start, double step, double dx, double dy, double overrun = 0.0,
                      double noise = 0.0, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, noise > 0 ? noise : 1.0);
  LatLonLap lap;
  for (double s = 0; s <= kStadiumLength + overrun; s += step) {
    PlanarPoint p = stadium_at(start + s);
    if (noise > 0) {
      p.x += n(rng);
      p.y += n(rng);
    }
    const auto [lat, lon] = kConsensusFrame.unproject({p.x + dx, p.y + dy});
    lap.emplace_back(lat, lon);
  }
  return lap;
}

// Largest distance from a consensus point to the true stadium (by dense
// sampling of the stadium).
double worst_distance_to_stadium(const ConsensusCenterline& c, double dx = 0, double dy = 0) {
  double worst = 0;
  for (const auto& [lon, lat] : c.coordinates) {
    const PlanePoint p = kConsensusFrame.project(lat, lon);
    double best = 1e9;
    for (double s = 0; s < kStadiumLength; s += 0.25) {
      const PlanarPoint q = stadium_at(s);
      best = std::min(best, std::hypot(p.x - q.x - dx, p.y - q.y - dy));
    }
    worst = std::max(worst, best);
  }
  return worst;
}

const ConsensusOptions kOptions{2.0, 0.1, 3.0, 10};

TEST(Consensus, SingleLapIsItsOwnReference) {
  const std::vector<LatLonLap> laps = {stadium_lap(0, 1.0, 0, 0, 5)};
  const auto c = build_consensus_centerline(laps, kOptions);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->closed);
  EXPECT_EQ(c->laps_used, 1u);
  EXPECT_EQ(c->laps_rejected, 0u);
  EXPECT_EQ(c->coordinates.front(), c->coordinates.back());
  EXPECT_NEAR(c->length_m, kStadiumLength, 0.01 * kStadiumLength);
  EXPECT_LT(worst_distance_to_stadium(*c), 1.0);
}

TEST(Consensus, ShiftedNoisyReversedLapsMeetInTheMiddle) {
  // Laps start at different places, one runs the other way, two are shifted
  // by +2 m and -2 m east; the consensus lies on the true line.
  std::vector<LatLonLap> laps = {
      stadium_lap(0, 1.0, 2, 0, 20, 0.3, 1),
      stadium_lap(250, 1.3, -2, 0, 10, 0.3, 2),
      stadium_lap(700, 0.9, 0, 0, 0, 0.3, 3),
  };
  LatLonLap reversed = stadium_lap(400, 1.1, 0, 0, 0, 0.3, 4);
  std::reverse(reversed.begin(), reversed.end());
  laps.push_back(reversed);
  const auto c = build_consensus_centerline(laps, kOptions);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->closed);
  EXPECT_EQ(c->laps_used, 4u);
  EXPECT_NEAR(c->length_m, kStadiumLength, 0.01 * kStadiumLength);
  EXPECT_LT(worst_distance_to_stadium(*c), 0.6);
}

TEST(Consensus, LapBeyondTheMatchRadiusIsRejected) {
  const std::vector<LatLonLap> laps = {stadium_lap(0, 1.0, 0, 0, 3), stadium_lap(0, 1.0, 0, 0, 3),
                                       stadium_lap(0, 1.0, 0, 35, 3)};
  auto c = build_consensus_centerline(laps, kOptions);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->laps_used, 2u);
  EXPECT_EQ(c->laps_rejected, 1u);
  // 25 m aside: moved onto the reference, and the consensus sits between.
  const std::vector<LatLonLap> near = {stadium_lap(0, 1.0, 0, 0, 3), stadium_lap(0, 1.0, 25, 0, 3)};
  c = build_consensus_centerline(near, kOptions);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->laps_used, 2u);
  EXPECT_LT(worst_distance_to_stadium(*c, 12.5, 0), 2.0);
}

TEST(Consensus, OpenLineRunsBetweenSampledStations) {
  // A hill climb: a 1 km straight north with a bend, ends far apart.
  auto climb = [](double dx, double from, double to) {
    LatLonLap lap;
    for (double s = from; s <= to; s += 1.0) {
      const PlanarPoint p{dx + 30 * std::sin(s / 150), s};
      const auto [lat, lon] = kConsensusFrame.unproject(p);
      lap.emplace_back(lat, lon);
    }
    return lap;
  };
  const std::vector<LatLonLap> laps = {climb(0, 0, 1000), climb(1, 0, 1000), climb(-1, 100, 900)};
  const auto c = build_consensus_centerline(laps, kOptions);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->closed);
  EXPECT_EQ(c->laps_used, 3u);
  EXPECT_NE(c->coordinates.front(), c->coordinates.back());
  const PlanePoint first =
      kConsensusFrame.project(c->coordinates.front().second, c->coordinates.front().first);
  const PlanePoint last =
      kConsensusFrame.project(c->coordinates.back().second, c->coordinates.back().first);
  EXPECT_NEAR(first.y, 0.0, 2.5);
  EXPECT_NEAR(last.y, 1000.0, 2.5);
}

TEST(Consensus, AbsentForUnusableInputsAndBoundedWork) {
  const ConsensusOptions o = kOptions;
  EXPECT_FALSE(build_consensus_centerline(std::vector<LatLonLap>{}, o));
  EXPECT_FALSE(build_consensus_centerline(std::vector<LatLonLap>{{{NAN, 8.0}, {47.0, NAN}}}, o));
  // Points that all lie within 0.2 m: fewer than 3 planar points.
  EXPECT_FALSE(build_consensus_centerline(
      std::vector<LatLonLap>{{{47.0, 8.0}, {47.0, 8.0}, {47.0, 8.0}}}, o));
  // A spacing of 1e-9 on a 1.1 km lap asks for ~1e13 stations (raised to
  // 0.1 m: 11,000); a lap of 20,000 km at 0.1 m is refused.
  ConsensusOptions tiny = o;
  tiny.spacing_m = 1e-9;
  EXPECT_TRUE(build_consensus_centerline(std::vector<LatLonLap>{stadium_lap(0, 1.0, 0, 0)}, tiny));
  LatLonLap huge;
  for (int i = 0; i <= 20; ++i) huge.emplace_back(-80.0 + 8.0 * i, 0.0);
  EXPECT_FALSE(build_consensus_centerline(std::vector<LatLonLap>{huge}, tiny));
  // A smoothing sigma of 1e12 m would cost count² multiply-adds.
  ConsensusOptions wide = o;
  wide.spacing_m = 0.1;
  wide.smoothing_sigma_m = 1e12;
  EXPECT_FALSE(build_consensus_centerline(std::vector<LatLonLap>{stadium_lap(0, 1.0, 0, 0)}, wide));
}

TEST(Consensus, RobustCentroidAndResampleByCount) {
  EXPECT_FALSE(robust_centroid({}));
  const std::vector<PlanarPoint> two = {{0, 0}, {2, 4}};
  EXPECT_EQ(*robust_centroid(two), (PlanarPoint{1, 2}));
  const std::vector<PlanarPoint> outlier = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {100, 100}};
  EXPECT_EQ(*robust_centroid(outlier), (PlanarPoint{0.5, 0.5}));
  const std::vector<PlanarPoint> line = {{0, 0}, {10, 0}};
  const auto open = resample_polyline_by_count(line, false, 5);
  ASSERT_EQ(open.size(), 5u);
  EXPECT_DOUBLE_EQ(open.back().x, 10.0);
  const auto closed = resample_polyline_by_count(line, true, 4);
  ASSERT_EQ(closed.size(), 4u);
  EXPECT_DOUBLE_EQ(closed[2].x, 10.0);
  EXPECT_TRUE(resample_polyline_by_count(line, true, 0).empty());
  EXPECT_EQ(resample_polyline_by_count(std::vector<PlanarPoint>{{3, 3}}, true, 3).size(), 3u);
}

// A straight open lap every `step` metres over `length` metres, `aside`
// metres off the axis: northward along x = aside, or eastward along y = aside.
LatLonLap straight_lap(double length, double step, double aside, bool eastward = false) {
  LatLonLap lap;
  for (double s = 0; s <= length + 1e-9; s += step) {
    const PlanarPoint p = eastward ? PlanarPoint{s, aside} : PlanarPoint{aside, s};
    const auto [lat, lon] = kConsensusFrame.unproject(p);
    lap.emplace_back(lat, lon);
  }
  return lap;
}

// The rigid shift may reach 30 m and no further: a three-point lap 29.9 m
// aside still joins, 30.1 m aside it is turned away, whether the shift is
// east-west or north-south.
TEST(Consensus, AlignmentShiftUpToThirtyMetres) {
  const ConsensusOptions o{2.0, 0.1, 0.0, 3};
  for (const bool eastward : {false, true}) {
    for (const auto& [aside, used] : {std::pair{29.9, 2u}, std::pair{30.1, 1u}}) {
      const std::vector<LatLonLap> laps = {straight_lap(100, 50, 0, eastward),
                                           straight_lap(100, 50, -aside, eastward)};
      const auto c = build_consensus_centerline(laps, o);
      ASSERT_TRUE(c) << aside << " " << eastward;
      EXPECT_FALSE(c->closed);
      EXPECT_EQ(c->laps_used, used) << aside << " " << eastward;
      EXPECT_EQ(c->laps_rejected, 2u - used) << aside << " " << eastward;
    }
  }
}

// A lap joins only when at least half of its points find a station within
// 30 m: two of four do, two of five do not (its other points lie 40 m aside,
// out of reach). The straight line is driven twice so that it is the
// reference.
TEST(Consensus, AlignmentNeedsHalfOfTheLapWithinReach) {
  const ConsensusOptions o{2.0, 0.0, 0.0, 3};
  for (const auto& [points, used] : {std::pair{4, 3u}, std::pair{5, 2u}}) {
    LatLonLap lap;
    for (int k = 0; k < points; ++k) {
      const PlanarPoint p =
          k < 2 ? PlanarPoint{0.0, 10.0 + 2.0 * k} : PlanarPoint{40.0, 50.0 + 2.0 * k};
      const auto [lat, lon] = kConsensusFrame.unproject(p);
      lap.emplace_back(lat, lon);
    }
    const std::vector<LatLonLap> laps = {straight_lap(100, 1, 0), straight_lap(100, 1, 0), lap};
    const auto c = build_consensus_centerline(laps, o);
    ASSERT_TRUE(c) << points;
    EXPECT_EQ(c->laps_used, used) << points;
    EXPECT_EQ(c->laps_rejected, 3u - used) << points;
  }
}

// Stations are `spacing_m` apart, but never closer than 0.1 m: a 60 m line
// gets 600 samples for a spacing of 0, -1 or NaN, 500 for 0.12 m and 300
// for 0.2 m.
TEST(Consensus, StationSpacingHasAFloorOfOneDecimetre) {
  for (const auto& [spacing, count] :
       {std::pair{0.0, 600u}, std::pair{-1.0, 600u}, std::pair{std::nan(""), 600u},
        std::pair{0.12, 500u}, std::pair{0.2, 300u}}) {
    const ConsensusOptions o{spacing, 0.0, 0.0, 3};
    const auto c = build_consensus_centerline(std::vector<LatLonLap>{straight_lap(60, 5, 0)}, o);
    ASSERT_TRUE(c) << spacing;
    EXPECT_EQ(c->sample_count, count) << spacing;
  }
}

// An open line has at least two stations, and two samples make a line: a
// 60 m line gets three samples for a spacing of 20 m, two for 30 m and, at
// the least, two for 100 m; its ends stay in place.
TEST(Consensus, OpenLineHasAtLeastTwoStations) {
  for (const auto& [spacing, count] :
       {std::pair{20.0, 3u}, std::pair{30.0, 2u}, std::pair{100.0, 2u}}) {
    const ConsensusOptions o{spacing, 0.0, 3.0, 3};
    const auto c = build_consensus_centerline(std::vector<LatLonLap>{straight_lap(60, 5, 0)}, o);
    ASSERT_TRUE(c) << spacing;
    EXPECT_EQ(c->sample_count, count) << spacing;
    const PlanePoint first =
        kConsensusFrame.project(c->coordinates.front().second, c->coordinates.front().first);
    const PlanePoint last =
        kConsensusFrame.project(c->coordinates.back().second, c->coordinates.back().first);
    EXPECT_NEAR(first.y, 0.0, 0.01) << spacing;
    EXPECT_NEAR(last.y, 60.0, 0.01) << spacing;
  }
}

// A lap whose fixes stop for a while is bridged along the chord of the gap
// only when the stations it skips are not much longer than that chord: at
// most 1.5 times it plus 5 m. The line is an open hairpin, two straights
// 40 m apart joined by a 40 m crosspiece, with stations every 40 m (one on
// each corner), so the gap's ends have no other station segment within 30 m
// behind them. The second lap has one fix `before` metres ahead of the first
// corner and the next 35 m past the second: 3.7 m gives 78.7 m along the
// line for a 50.8 m chord (2.5 m within the allowance), 5.7 m gives 80.7 m
// for 49.6 m (6.3 m beyond it), and the lap gives no sample.
TEST(Consensus, GapIsBridgedOnlyWhenNotMuchLongerThanItsChord) {
  auto polyline_lap = [](std::initializer_list<PlanarPoint> corners) {
    LatLonLap lap;
    const PlanarPoint* previous = nullptr;
    for (const PlanarPoint& c : corners) {
      if (previous) {
        const double length = std::hypot(c.x - previous->x, c.y - previous->y);
        for (double s = 1.0; s <= length + 1e-9; s += 1.0) {
          const double f = s / length;
          const auto [lat, lon] = kConsensusFrame.unproject(
              {previous->x + f * (c.x - previous->x), previous->y + f * (c.y - previous->y)});
          lap.emplace_back(lat, lon);
        }
      } else {
        const auto [lat, lon] = kConsensusFrame.unproject(c);
        lap.emplace_back(lat, lon);
      }
      previous = &c;
    }
    return lap;
  };
  const LatLonLap hairpin = polyline_lap({{-60, 0}, {100, 0}, {100, 40}, {-100, 40}});
  // 400 m in 11 stations.
  const ConsensusOptions o{36.4, 0.0, 0.0, 3};
  for (const auto& [before, used] : {std::pair{3.7, 3u}, std::pair{5.7, 2u}}) {
    LatLonLap gap;
    for (const PlanarPoint p :
         {PlanarPoint{100 - before, 0}, PlanarPoint{65, 40}, PlanarPoint{64, 40}}) {
      const auto [lat, lon] = kConsensusFrame.unproject(p);
      gap.emplace_back(lat, lon);
    }
    const auto c = build_consensus_centerline(std::vector<LatLonLap>{hairpin, hairpin, gap}, o);
    ASSERT_TRUE(c) << before;
    EXPECT_FALSE(c->closed);
    EXPECT_EQ(c->sample_count, 11u) << before;
    EXPECT_EQ(c->laps_used, used) << before;
    EXPECT_EQ(c->laps_rejected, 3u - used) << before;
  }
}

// A lap that sets off before the start of an open line has its first fixes
// all on the first station (position 0): pairs that do not advance sample
// nothing, or the first station would get 0/0 of the way between them. The
// first lap (100 m) is the reference: one lap starts 5 m before it, one
// begins 10 m into it, so the first station's value comes from the first
// two laps alone.
TEST(Consensus, FixesBeforeTheStartOfAnOpenLineGiveNoSampleOfTheirOwn) {
  auto northward = [](double from, double to) {
    LatLonLap lap;
    for (double y = from; y <= to; y += 1.0) {
      const auto [lat, lon] = kConsensusFrame.unproject({0.0, y});
      lap.emplace_back(lat, lon);
    }
    return lap;
  };
  const std::vector<LatLonLap> laps = {northward(0, 100), northward(-5, 95), northward(10, 130)};
  const auto c = build_consensus_centerline(laps, ConsensusOptions{2.0, 0.0, 0.0, 3});
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->closed);
  EXPECT_EQ(c->laps_used, 3u);
  for (const auto& [lon, lat] : c->coordinates) {
    ASSERT_TRUE(std::isfinite(lon) && std::isfinite(lat));
  }
  const PlanePoint first =
      kConsensusFrame.project(c->coordinates.front().second, c->coordinates.front().first);
  EXPECT_NEAR(first.x, 0.0, 0.5);
  EXPECT_NEAR(first.y, 0.0, 0.5);
}

// A lap that starts halfway round follows the line across its start: its
// samples land on the first stations again. The second lap drives the first
// 200 m of the bottom straight 2 m wide, so the consensus there lies about
// halfway between the two.
TEST(Consensus, LapCrossingTheStartSamplesTheFirstStationsAgain) {
  LatLonLap wide;
  for (double s = 0; s <= kStadiumLength; s += 1.0) {
    const double along = std::fmod(550.0 + s, kStadiumLength);
    PlanarPoint p = stadium_at(along);
    if (along > 20.0 && along < 220.0) p.y -= 2.0;
    const auto [lat, lon] = kConsensusFrame.unproject({p.x, p.y});
    wide.emplace_back(lat, lon);
  }
  const std::vector<LatLonLap> laps = {stadium_lap(0, 1.0, 0, 0), wide};
  const auto c = build_consensus_centerline(laps, ConsensusOptions{2.0, 0.0, 0.0, 10});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->laps_used, 2u);
  double y_at_120 = 0.0, best = 1e9;
  for (const auto& [lon, lat] : c->coordinates) {
    const PlanePoint q = kConsensusFrame.project(lat, lon);
    if (q.y < 0 && std::fabs(q.x - 120.0) < best) {
      best = std::fabs(q.x - 120.0);
      y_at_120 = q.y;
    }
  }
  EXPECT_NEAR(y_at_120, -81.0, 0.5);
}

}  // namespace
}  // namespace telemetry
