#include "telemetry/track/start_finish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace telemetry {
namespace {

const LocalProjection kStartFinishFrame = LocalProjection::at(50.0, 8.0);
constexpr double kRadius = 200.0;
const double kCircumference = 2 * std::numbers::pi * kRadius;

TimedPosition on_circle(double angle, double t, std::optional<double> speed = std::nullopt,
                        double centre_x = 0.0) {
  const auto [lat, lon] = kStartFinishFrame.unproject(
      {centre_x + kRadius * std::sin(angle), kRadius * std::cos(angle)});
  return {speed, lat, lon, t};
}

// The stored layout of the circle, clockwise from its northernmost point
// (the start/finish at fraction 0), optionally run the other way.
LayoutLine circle_layout(bool reversed = false, double centre_x = 0.0) {
  LayoutLine layout;
  for (int k = 0; k < 72; ++k) {
    const int i = reversed ? (72 - k) % 72 : k;
    const TimedPosition p = on_circle(2 * std::numbers::pi * i / 72, 0, std::nullopt, centre_x);
    layout.coordinates.emplace_back(p.longitude, p.latitude);
  }
  return layout;
}

// A session on the circle at 25 m/s, 10 Hz, from one radian before the
// start/finish to one radian after the fifth lap.
std::vector<GPSPoint> circle_session() {
  std::vector<GPSPoint> out;
  const double v = 25.0;
  const double end_angle = 5 * 2 * std::numbers::pi + 1.0;
  for (int i = 0;; ++i) {
    const double t = i * 0.1;
    const double angle = -1.0 + v * t / kRadius;
    if (angle > end_angle) break;
    const TimedPosition p = on_circle(angle, 0);
    GPSPoint g;
    g.latitude = p.latitude;
    g.longitude = p.longitude;
    g.timestamp_ms = i * 100;
    g.speed = v;
    out.push_back(g);
  }
  return out;
}

TEST(StartFinishTest, DetectsLapsOfACaptureFromAStoredLayout) {
  CaptureTelemetry capture;
  capture.gps_points = circle_session();
  const std::vector<LayoutLine> layouts = {circle_layout(false, 5000.0), circle_layout()};
  const auto index = detect_laps_for_capture(capture, layouts);
  ASSERT_EQ(index, 1u);
  ASSERT_EQ(capture.laps.size(), 7u);
  const double lap_ms = kCircumference / 25.0 * 1000.0;
  for (std::size_t i = 0; i < capture.laps.size(); ++i) {
    const Lap& lap = capture.laps[i];
    EXPECT_EQ(lap.number, i);
    EXPECT_EQ(lap.valid, i >= 1 && i <= 5) << i;
    EXPECT_EQ(lap.timing_source, LapTimingSource::GpsCrossing);
    if (i >= 1 && i <= 5) {
      EXPECT_NEAR(static_cast<double>(lap.time_ms), lap_ms, 2.0);
      EXPECT_NEAR(static_cast<double>(lap.start_time_ms),
                  (2 * std::numbers::pi * (i - 1) + 1.0) * kRadius / 25.0 * 1000.0, 1.0);
      EXPECT_EQ(lap.timing_resolution_ms, 100.0);
    }
  }
  EXPECT_EQ(capture.laps[0].start_time_ms, 0);

  // A numbered lap prevents detection; laps numbered 0 do not.
  CaptureTelemetry numbered;
  numbered.gps_points = capture.gps_points;
  Lap first;
  first.number = 1;
  numbered.laps.push_back(first);
  EXPECT_FALSE(detect_laps_for_capture(numbered, layouts));
  EXPECT_EQ(numbered.laps.size(), 1u);
  numbered.laps[0].number = 0;
  EXPECT_EQ(detect_laps_for_capture(numbered, layouts), 1u);

  // Present but empty recording windows: nothing is done.
  CaptureTelemetry windowless;
  windowless.gps_points = capture.gps_points;
  windowless.lap_detection_windows.emplace();
  EXPECT_FALSE(detect_laps_for_capture(windowless, layouts));
  EXPECT_TRUE(windowless.laps.empty());

  // Uncovered layouts only: no result, laps unchanged.
  CaptureTelemetry far;
  far.gps_points = capture.gps_points;
  const std::vector<LayoutLine> elsewhere = {circle_layout(false, 5000.0)};
  EXPECT_FALSE(detect_laps_for_capture(far, elsewhere));
  EXPECT_FALSE(detect_laps_for_capture(far, {}));
}

TEST(StartFinishTest, PrefersTheLayoutDrivenInItsOwnDirection) {
  std::vector<TimedPosition> fixes;
  for (const GPSPoint& g : circle_session()) {
    fixes.push_back({g.speed, g.latitude, g.longitude, static_cast<double>(g.timestamp_ms)});
  }
  for (bool forward_first : {true, false}) {
    const std::vector<LayoutLine> layouts = forward_first
                                                ? std::vector{circle_layout(), circle_layout(true)}
                                                : std::vector{circle_layout(true), circle_layout()};
    const auto detection = detect_start_finish(fixes, layouts);
    ASSERT_TRUE(detection);
    EXPECT_EQ(detection->layout_index, forward_first ? 0u : 1u);
    // The reversed layout alone still times the laps (its swapped gate).
    EXPECT_EQ(std::count_if(detection->pairs.begin(), detection->pairs.end(),
                            [](auto& p) { return p.valid; }),
              5);
  }
  const std::vector<LayoutLine> reversed_only = {circle_layout(true)};
  EXPECT_TRUE(detect_start_finish(fixes, reversed_only));

  // Two recordings: numbering continues across them.
  const std::vector<std::pair<double, double>> windows = {{0, 140000}, {150000, 1e9}};
  const std::vector<LayoutLine> one = {circle_layout()};
  const auto split = detect_start_finish(fixes, one, std::span(windows));
  ASSERT_TRUE(split);
  for (std::size_t i = 1; i < split->pairs.size(); ++i)
    EXPECT_GT(split->pairs[i].number, split->pairs[i - 1].number);
}

// Fixes on the circle: `lead_s` of driving before the first crossing (at the
// first lap's speed), one lap per duration, `tail_s` after the last crossing.
struct LapSeries {
  std::vector<TimedPosition> fixes;
  std::vector<double> crossings;
};
LapSeries lap_series(const std::vector<double>& durations_s, double lead_s, double tail_s,
                     double standing_s = 0.0) {
  LapSeries s;
  double t = 0.0;
  auto push = [&](double angle) {
    s.fixes.push_back(on_circle(angle, std::round(t * 1000.0)));
    t += 0.1;
  };
  const double lead_angle = -lead_s * (2 * std::numbers::pi / durations_s.front());
  for (double x = 0; x < standing_s; x += 0.1) push(lead_angle);
  const double first_crossing = standing_s + lead_s;
  double crossing = first_crossing;
  s.crossings.push_back(crossing * 1000.0);
  std::vector<double> boundaries = {first_crossing};
  for (double d : durations_s) boundaries.push_back(boundaries.back() + d);
  for (double d : durations_s) s.crossings.push_back((crossing += d) * 1000.0);
  const double end = boundaries.back() + tail_s;
  while (t <= end + 1e-9) {
    double angle;
    if (t < first_crossing) {
      angle = (t - first_crossing) * (2 * std::numbers::pi / durations_s.front());
    } else if (t >= boundaries.back()) {
      angle = 2 * std::numbers::pi * durations_s.size() +
              (t - boundaries.back()) * (2 * std::numbers::pi / durations_s.back());
    } else {
      const std::size_t lap = static_cast<std::size_t>(
          std::upper_bound(boundaries.begin(), boundaries.end(), t) - boundaries.begin() - 1);
      angle = 2 * std::numbers::pi * (lap + (t - boundaries[lap]) / durations_s[lap]);
    }
    push(angle);
  }
  return s;
}

std::vector<bool> validity(const std::vector<CrossingPair>& pairs) {
  std::vector<bool> out;
  for (const CrossingPair& p : pairs) out.push_back(p.valid);
  return out;
}

TEST(StartFinishTest, SplitJudgesLapsByDurationAndLength) {
  struct Case {
    std::vector<double> durations;
    double reference;
    std::vector<bool> valid;
    const char* why = "";  // the reason each lap not valid carries
  } cases[] = {
      {{95, 96, 230}, kCircumference, {true, true, false},
       "it lasts 230000 ms, over twice the median lap of 96000 ms"},
      {{9.9, 100, 100}, kCircumference, {false, true, true},
       "it lasts 9900 ms, under the 10 s a lap lasts at least"},
      {{601, 601, 601}, kCircumference, {false, false, false},
       "it lasts 601000 ms, over the 10 minutes a lap may last"},
      // Each limit itself is still a lap.
      {{10, 100, 100}, kCircumference, {true, true, true}},
      {{600, 600, 600}, kCircumference, {true, true, true}},
      {{95, 96, 192}, kCircumference, {true, true, true}},
      {{100, 100}, kCircumference / 1.09, {true, true}},
      {{100, 100}, kCircumference / 1.11, {false, false},
       "its path of 1257 m is not within a tenth of the lap length of 1132 m"},
      {{100}, kCircumference, {true}},  // two crossings make one lap
  };
  for (const Case& c : cases) {
    const LapSeries s = lap_series(c.durations, 0.5, 0.5);
    const auto pairs = split_laps_at_crossings(s.fixes, s.crossings, true, c.reference);
    EXPECT_EQ(validity(pairs), c.valid) << c.durations[0] << " " << c.reference;
    for (std::size_t j = 0; j < pairs.size(); ++j) {
      EXPECT_EQ(pairs[j].number, j + 1);
      EXPECT_EQ(pairs[j].invalid_reason.value_or(""), pairs[j].valid ? "" : c.why)
          << c.durations[0] << " lap " << j + 1;
    }
  }
}

TEST(StartFinishTest, LeadingAndTrailingLaps) {
  {
    const LapSeries s = lap_series({60, 60}, 30, 20);
    const auto pairs = split_laps_at_crossings(s.fixes, s.crossings, false, 0);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], (CrossingPair{0, s.crossings[0], 0, false,
                                      "the piece before the first line crossing, where the "
                                      "recording begins"}));
    EXPECT_EQ(pairs[3].number, 3);
    EXPECT_FALSE(pairs[3].valid);
    EXPECT_EQ(pairs[3].invalid_reason,
              "the piece the recording ends inside, after the last line crossing");
    EXPECT_EQ(pairs[3].start_ms, s.crossings[2]);
    EXPECT_EQ(pairs[3].end_ms, s.fixes.back().time_ms);
  }
  {
    const LapSeries s = lap_series({60, 60}, 0.5, 0.5);
    EXPECT_EQ(split_laps_at_crossings(s.fixes, s.crossings, false, 0).size(), 2u);
  }
  {
    // 30 s standing 8 m before the line: no lap 0 with a reference length.
    const LapSeries s = lap_series({60, 60}, 0.3, 0.5, 30);
    const auto pairs = split_laps_at_crossings(s.fixes, s.crossings, true, kCircumference);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].number, 1);
  }
}

TEST(StartFinishTest, CrossingSpacingAndInferredLapLength) {
  {
    const LapSeries s = lap_series({90, 90}, 0.5, 0.5);
    std::vector<double> crossings = {s.crossings[0], s.crossings[0] + 2000, s.crossings[1],
                                     s.crossings[2]};
    const auto pairs = split_laps_at_crossings(s.fixes, crossings, true, kCircumference);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].end_ms, s.crossings[1]);
  }
  {
    // A spurious crossing 35 % into the third lap (700 m of 2000).
    LapSeries s = lap_series({100, 100, 100, 100, 100}, 0.5, 0.5);
    std::vector<double> crossings = s.crossings;
    crossings.insert(crossings.begin() + 3, s.crossings[2] + 35000.0);
    const auto pairs = split_laps_at_crossings(s.fixes, crossings, false, 0);
    EXPECT_EQ(validity(pairs), std::vector<bool>(5, true));
    // With a known reference the refinement drops it the same way.
    const auto with_reference = split_laps_at_crossings(s.fixes, crossings, true, kCircumference);
    EXPECT_EQ(validity(with_reference), std::vector<bool>(5, true));
    // 55 % into the lap it stays (beyond half the reference) and the true
    // crossing 45 % later is dropped: laps of 0.55 and 1.45 lengths.
    crossings[3] = s.crossings[2] + 55000.0;
    EXPECT_EQ(validity(split_laps_at_crossings(s.fixes, crossings, true, kCircumference)),
              (std::vector<bool>{true, true, false, false, true}));
  }
  EXPECT_TRUE(split_laps_at_crossings({}, std::vector<double>{1, 2}, false, 0).empty());
}

TEST(StartFinishTest, WithoutAReferenceTwoConsistentLapsAreNeededToJudgeAny) {
  // Laps of the circle, the last crossing moved a quarter lap late. With
  // laps of 1 and 1.25 circles only one lap agrees with the median: the
  // one-lap candidate keeps both laps (more laps wins below two consistent
  // ones), and none of them can be judged. With laps of 1, 1 and 1.25 two
  // agree: the laps are judged against the median circle.
  struct Case {
    int laps;
    std::vector<bool> valid;  // full laps, then the trailing one
  } cases[] = {
      {2, {false, false, false}},
      {3, {true, true, false, false}},
  };
  for (const Case& c : cases) {
    const LapSeries s = lap_series(std::vector<double>(c.laps + 1, 100.0), 0.5, 0.5);
    std::vector<double> crossings(s.crossings.begin(), s.crossings.begin() + c.laps + 1);
    crossings.back() = s.crossings[c.laps - 1] + 125000.0;
    const auto pairs = split_laps_at_crossings(s.fixes, crossings, false, 0);
    EXPECT_EQ(validity(pairs), c.valid) << c.laps;
    ASSERT_EQ(pairs.size(), c.valid.size()) << c.laps;
    for (std::size_t j = 0; j + 1 < pairs.size(); ++j) {
      EXPECT_EQ(pairs[j].start_ms, crossings[j]) << c.laps;
      EXPECT_EQ(pairs[j].end_ms, crossings[j + 1]) << c.laps;
    }
  }
}

TEST(StartFinishTest, RunningRefinementEqualsTheDirectOne) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, 9);
  const double steps[] = {100, 100, 100, 100, 40, 400, 900, 2000, 5000, 1200};
  std::vector<TimedPosition> fixes;
  double t = 0, angle = 0;
  for (int i = 0; i < 4000; ++i) {
    const double dt = steps[pick(rng)];
    t += dt;
    angle += dt / 1000.0 * 0.1;
    std::optional<double> speed;
    if (pick(rng) < 6) speed = 20.0 + pick(rng);
    fixes.push_back(on_circle(angle, t, speed));
  }
  std::vector<double> crossings;
  for (int i = 0; i < 300; ++i)
    crossings.push_back(std::uniform_real_distribution<double>(-5000, t + 5000)(rng));
  std::sort(crossings.begin(), crossings.end());
  for (double r : {30.0, 400.0, 3000.0}) {
    EXPECT_EQ(refine_crossings_by_distance(crossings, fixes, r, true),
              refine_crossings_by_distance(crossings, fixes, r, false))
        << r;
  }

  // A 10 s gap bridged by the speeds around it counts its arc (250 m at
  // 25 m/s), not its 234 m chord. Half a second after the gap a crossing is
  // too close (762 m) and is not kept; the step across the gap must not be
  // summed then, before the fixes after the gap that give its speed arrive:
  // the crossing 1,008 m from the start stays.
  std::vector<TimedPosition> gapped;
  for (int i = 0; i <= 600; ++i) {
    if (i > 200 && i < 300) continue;
    gapped.push_back(on_circle(25.0 * i * 0.1 / kRadius, i * 100.0));
  }
  const std::vector<double> around_gap = {0, 30500, 40320};
  for (bool ordered : {true, false}) {
    EXPECT_EQ(refine_crossings_by_distance(around_gap, gapped, 2000, ordered),
              (std::vector<double>{0, 40320}))
        << ordered;
  }
  // Fixes a second apart whose measured speed (30 m/s) says more than their
  // chords (25 m): a sparse window counts the speeds, 600 m in 20 s, and the
  // crossing stays beyond half of 1,100 m.
  std::vector<TimedPosition> sparse;
  for (int i = 0; i <= 30; ++i) sparse.push_back(on_circle(25.0 * i / kRadius, i * 1000.0, 30.0));
  for (bool ordered : {true, false}) {
    EXPECT_EQ(refine_crossings_by_distance(std::vector<double>{0, 20000}, sparse, 1100, ordered),
              (std::vector<double>{0, 20000}))
        << ordered;
  }
}

TEST(StartFinishTest, SmallServices) {
  auto bad = circle_layout();
  bad.coordinates.resize(2);
  const auto error = finish_point_from_route(bad.coordinates, 0.0);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().to_string(),
            "Parse error: Invalid file format: Invalid circuit coordinates");
  const auto finish = finish_point_from_route(circle_layout().coordinates, 0.0);
  ASSERT_TRUE(finish);
  EXPECT_NEAR(finish->first, circle_layout().coordinates[0].second, 1e-12);

  std::vector<TimedPosition> fixes;
  for (int i = 0; i < 10; ++i) fixes.push_back(on_circle(i * 0.01, i * 100.0));
  const std::vector<std::pair<double, double>> windows = {{100, 300}, {850, 5000}, {-10, -5}};
  const auto runs = points_in_windows(windows, fixes);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].size(), 3u);
  EXPECT_EQ(runs[1].size(), 1u);
  EXPECT_TRUE(runs[2].empty());

  EXPECT_EQ(lap_durations(std::vector<double>{1, 4, 9}), (std::vector<double>{3, 5}));
  EXPECT_EQ(sorted_unique_fix_times(
                std::vector<TimedPosition>{{{}, 1, 1, 5}, {{}, 1, 1, 2}, {{}, 1, 1, 5}}),
            (std::vector<double>{2, 5}));
  Lap lap;
  lap.number = 1;
  lap.time_ms = 500;
  lap.start_time_ms = 100;
  lap.end_time_ms = 600;
  lap.valid = true;
  std::vector<Lap> laps = {lap};
  EXPECT_TRUE(any_lap_with_gps_distance(laps, fixes));
  laps[0].number = 0;
  EXPECT_FALSE(any_lap_with_gps_distance(laps, fixes));
}

}  // namespace
}  // namespace telemetry
