/*
 * Checks gate reading and lap timing against a synthetic drive whose answers can be worked out by
 * hand. Circle gives fixes at a steady turn rate and writes timing lines at chosen angles on the
 * same circle, so a crossing time is the angle still to go divided by the turn rate. Start angles
 * such as -40.2 degrees put crossings between two fixes, which makes the tests exercise
 * interpolation and not just the picking of a fix. Some tests run the whole path through
 * vbo_laps_from_gates, others call the gate reader, the splitter or the crossing search directly.
 */
#include "parsers/vbo/laps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include "math/constants.h"

namespace telemetry {
namespace {

// About 111,195 m to a degree, on a sphere of radius 6,371 km.
constexpr double kMPerDegLat = 6'371'000.0 * kPi / 180.0;

// A circular track of 1,800 m driven clockwise at 20 m/s (4 degrees a
// second, 90 s a lap), sampled at 10 Hz.
struct Circle {
  double lat0 = 52.0;
  double lon0 = -1.0;
  // About 286.5 m, so one degree of arc is 5 m long. The 4 degrees a second below then make the 20
  // m/s that drive() writes into each fix; a test that changes one of the two has to change the
  // other.
  double radius = 1800.0 / (2.0 * kPi);
  double deg_per_s = 4.0;

  // Angle 0 is due north of the centre and angles grow clockwise. The longitude offset is divided
  // by the cosine of the centre's latitude because degrees of longitude shrink away from the
  // equator.
  std::pair<double, double> point(double angle_deg, double radius_m) const {
    const double a = angle_deg * kPi / 180.0;
    const double north = radius_m * std::cos(a);
    const double east = radius_m * std::sin(a);
    return {lat0 + north / kMPerDegLat, lon0 + east / (kMPerDegLat * std::cos(lat0 * kPi / 180.0))};
  }

  // Both end times get a fix when the span is a multiple of 100 ms. The start angle belongs to
  // t0_ms, not to time zero, so a drive that carries on from an earlier one must be given the
  // angle reached by then.
  std::vector<GPSPoint> drive(double angle0_deg, std::int64_t t0_ms, std::int64_t t1_ms) const {
    std::vector<GPSPoint> fixes;
    for (std::int64_t t = t0_ms; t <= t1_ms; t += 100) {
      const auto [lat, lon] =
          point(angle0_deg + deg_per_s * static_cast<double>(t - t0_ms) / 1000.0, radius);
      GPSPoint p;
      p.latitude = lat;
      p.longitude = lon;
      p.timestamp_ms = t;
      p.speed = 20.0;
      fixes.push_back(p);
    }
    return fixes;
  }

  // A lap-timing line across the track at an angle, from outside to inside,
  // written as VBOX minutes (longitude first, positive west).
  std::string line(const char* word, double angle_deg, const char* name, double from_m = 15,
                   double to_m = -15) const {
    return line_between(word, point(angle_deg, radius + from_m), point(angle_deg, radius + to_m),
                        name);
  }
  static std::string line_between(const char* word, std::pair<double, double> a,
                                  std::pair<double, double> b, const char* name) {
    char buf[256];
    // Longitude changes sign because the format counts west as positive. Eight decimals of a
    // minute are about 0.02 mm on the ground, so rounding in the text cannot move a crossing by a
    // millisecond.
    std::snprintf(buf, sizeof buf, "%s %+.8f %+.8f %+.8f %+.8f %s", word, -a.second * 60,
                  a.first * 60, -b.second * 60, b.first * 60, name);
    return buf;
  }
};

// Seven lines give four gates: the unknown word, the line with three numbers and the one with a
// decimal comma are dropped. The line's word is matched whatever its case, and the name "Start /
// Finish" turns a start line into a StartFinish gate. The coordinates are minutes over 60, so
// 3150.24856 becomes 52.504142666 degrees.
TEST(VboGates, ReadsKindNameAndCoordinates) {
  GPSPoint near;
  near.latitude = 52.5041;
  near.longitude = -0.8527;
  const std::vector<GPSPoint> fixes = {near};
  const std::vector<std::string> lines = {
      "Start +00051.15970 +03150.24856 +00051.16010 +03150.24911 Start / Finish",
      "Start 1 2 3 4",
      "FINISH 1 2 3 4 end",
      "split 1 2 3 4",
      "Lap 1 2 3 4",
      "Start 1 2 3",
      "Start 12,5 2 3 4",
  };
  const std::vector<VboGate> gates = read_vbo_gates(lines, fixes);
  ASSERT_EQ(gates.size(), 4u);
  EXPECT_EQ(gates[0].kind, VboGateKind::StartFinish);
  EXPECT_EQ(gates[0].name, "Start / Finish");
  EXPECT_NEAR(gates[0].gate.a_latitude, 52.504142666, 1e-8);
  EXPECT_NEAR(gates[0].gate.a_longitude, -0.852661666, 1e-8);
  EXPECT_NEAR(gates[0].gate.b_latitude, 3150.24911 / 60, 1e-12);
  EXPECT_EQ(gates[1].kind, VboGateKind::Start);
  EXPECT_EQ(gates[1].name, "");
  EXPECT_EQ(gates[2].kind, VboGateKind::Finish);
  EXPECT_EQ(gates[3].kind, VboGateKind::Split);
}

TEST(VboGates, AtMost256TimingLinesAreRead) {
  const std::vector<std::string> lines(300, "Split 1 2 3 4");
  EXPECT_EQ(read_vbo_gates(lines, {}).size(), kVboMaxGates);
}

// The line is the one from the first test, but the fix now lies where its numbers land when
// swapped: 51.15970 / 60 is the latitude and -3150.24856 / 60 the longitude. The second number is
// still negated as a west-positive longitude.
TEST(VboGates, LatitudeFirstReadingWhenOnlyItLiesNearTheTrack) {
  GPSPoint near;
  near.latitude = 0.8526;
  near.longitude = -52.5041;
  const std::vector<std::string> lines = {
      "Start +00051.15970 +03150.24856 +00051.16010 +03150.24911 Start/Finish"};
  const VboGate g = read_vbo_gates(lines, std::vector<GPSPoint>{near})[0];
  EXPECT_NEAR(g.gate.a_latitude, 0.852661666, 1e-8);
  EXPECT_NEAR(g.gate.a_longitude, -52.504142666, 1e-8);
  EXPECT_NEAR(g.gate.b_latitude, 51.16010 / 60, 1e-12);
  EXPECT_NEAR(g.gate.b_longitude, -3150.24911 / 60, 1e-12);
  // Far from both readings: kept as read.
  GPSPoint far;
  far.latitude = 10;
  far.longitude = 10;
  EXPECT_NEAR(read_vbo_gates(lines, std::vector<GPSPoint>{far})[0].gate.a_latitude, 52.504142666,
              1e-8);
}

TEST(VboLaps, SprintPairsEachStartWithTheNextFinish) {
  const Circle c;
  // From -40.2 degrees at 4 degrees a second the start at 0 is reached after 10.05 s and the
  // finish at 240 after 70.05 s. A further turn adds 90 s, so the second pair, 100.05 s and 160.05
  // s, still fits into the 170 s driven.
  const auto fixes = c.drive(-40.2, 0, 170'000);
  const std::vector<std::string> lines = {c.line("Start", 0, "Start"),
                                          c.line("Finish", 240, "Finish")};
  const VboLapTiming timing = vbo_laps_from_gates(lines, fixes, {}, false);
  ASSERT_EQ(timing.laps.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const Lap& lap = timing.laps[i];
    EXPECT_EQ(lap.number, i + 1);
    EXPECT_NEAR(lap.start_time_ms, 10'050 + 90'000 * i, 1);
    EXPECT_NEAR(lap.end_time_ms, 70'050 + 90'000 * i, 1);
    EXPECT_EQ(lap.time_ms, lap.end_time_ms - lap.start_time_ms);
    EXPECT_EQ(lap.cumulative_ms, lap.end_time_ms);
    EXPECT_TRUE(lap.valid);
    EXPECT_EQ(lap.timing_source, LapTimingSource::GpsCrossing);
    // The resolution of a lap between two interpolated crossings comes out as one fix interval,
    // 100 ms at 10 Hz.
    EXPECT_NEAR(*lap.timing_resolution_ms, 100.0, 1e-9);
  }
  EXPECT_EQ(timing.windows, (std::vector<RecordingWindow>{{0, 170'000}}));
}

// A sprint lap counts from 10 s to 10 minutes, both included; outside them
// it is not valid and says which limit it broke.
TEST(VboLaps, SprintLapsAreValidFromTenSecondsToTenMinutes) {
  const struct {
    double deg_per_s;
    double finish_deg;  // where the finish line lies round the circle
    std::int64_t time_ms;
    const char* why;  // empty where the lap is valid
  } cases[] = {
      {4.0, 39.6, 9'900, "it lasts 9900 ms, under the 10 s a lap lasts at least"},
      {4.0, 40.0, 10'000, ""},
      {0.5, 300.0, 600'000, ""},
      {0.5, 300.05, 600'100, "it lasts 600100 ms, over the 10 minutes a lap may last"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.time_ms);
    // Driven at 20 m/s, on a wider circle for the slower turn.
    Circle c;
    c.deg_per_s = k.deg_per_s;
    // The radius follows from speed over turn rate in radians: about 286 m at 4 degrees a second
    // and about 2,292 m at 0.5. The finish angle over the turn rate is the lap time, as in 300.05
    // / 0.5 = 600.1 s.
    c.radius = 20.0 / (k.deg_per_s * kPi / 180.0);
    // The start line is crossed 505 ms in, midway between two fixes, and the
    // finish as far past a fix, so the lap's time is the drive between them.
    const std::int64_t end = 505 + k.time_ms + 1'000;
    // The extra second in the end time leaves fixes beyond the finish line, without which its
    // crossing could not be found.
    const auto fixes = c.drive(-0.505 * k.deg_per_s, 0, end);
    const std::vector<std::string> lines = {c.line("Start", 0, "Start"),
                                            c.line("Finish", k.finish_deg, "Finish")};
    const VboLapTiming timing = vbo_laps_from_gates(lines, fixes, {}, false);
    ASSERT_EQ(timing.laps.size(), 1u);
    const Lap& lap = timing.laps[0];
    EXPECT_EQ(lap.time_ms, k.time_ms);
    EXPECT_EQ(lap.valid, *k.why == '\0');
    // A valid lap has no reason at all, which value_or turns into the empty text the table holds
    // for it.
    EXPECT_EQ(lap.invalid_reason.value_or(""), k.why);
  }
}

TEST(VboLaps, CircuitLapsFromTheStartFinishLine) {
  const Circle c;
  // The line is crossed at 10.05, 100.05, 190.05, 280.05 and 370.05 s. Five crossings close four
  // full laps, and the drive before the first and after the last adds one partial lap at each end.
  // The split at 90 degrees is kept as a gate but cuts nothing.
  const auto fixes = c.drive(-40.2, 0, 380'000);
  const std::vector<std::string> lines = {c.line("Start", 0, "Start / Finish"),
                                          c.line("Split", 90, "S1")};
  const VboLapTiming timing = vbo_laps_from_gates(lines, fixes, {}, false);
  EXPECT_EQ(timing.gates.size(), 2u);
  ASSERT_EQ(timing.laps.size(), 6u);
  // A leading lap from the first fix, four full laps, a trailing lap.
  EXPECT_EQ(timing.laps[0].number, 0);
  EXPECT_EQ(timing.laps[0].start_time_ms, 0);
  EXPECT_FALSE(timing.laps[0].valid);
  EXPECT_EQ(timing.laps[0].timing_source, LapTimingSource::GpsCrossing);
  EXPECT_FALSE(timing.laps[0].timing_resolution_ms);
  for (int i = 1; i <= 4; ++i) {
    const Lap& lap = timing.laps[i];
    EXPECT_EQ(lap.number, i);
    EXPECT_TRUE(lap.valid);
    EXPECT_NEAR(lap.start_time_ms, 10'050 + 90'000 * (i - 1), 1);
    EXPECT_NEAR(lap.time_ms, 90'000, 1);
    EXPECT_NEAR(*lap.timing_resolution_ms, 100.0, 1e-9);
  }
  EXPECT_EQ(timing.laps[5].number, 5);
  EXPECT_FALSE(timing.laps[5].valid);
  EXPECT_EQ(timing.laps[5].end_time_ms, 380'000);
}

TEST(VboLaps, GateDrawnAlongTheTrackUsesTheGateAcrossIt) {
  const Circle c;
  const auto fixes = c.drive(-20.2, 0, 200'000);
  // Both ends lie on the track itself, 5 degrees or about 25 m apart, so the fixes run along the
  // gate and not through it.
  const VboGate along{"",
                      [&] {
                        const auto a = c.point(0, c.radius);
                        const auto b = c.point(5, c.radius);
                        return Gate{a.first, a.second, b.first, b.second};
                      }(),
                      VboGateKind::StartFinish};
  EXPECT_LT(directed_gate_crossings(timed_points_from_fixes(fixes), along.gate).times_ms.size(),
            2u);
  // A minimum of 2 is more than the drawn gate yields, which sends the search to the gate across
  // the track at end A. That one is met at 5.05, 95.05 and 185.05 s.
  const GateCrossingTimes times = gate_crossing_times(fixes, along, 2);
  EXPECT_EQ(times.source, LapTimingSource::GpsCrossing);
  ASSERT_EQ(times.times_ms.size(), 3u);
  EXPECT_NEAR(times.times_ms[0], 5'050, 1);
  EXPECT_EQ(times.timings[0].placement, BoundaryPlacement::WithinHalf);
  EXPECT_EQ(times.timings[0].interval_ms, 100.0);
}

TEST(VboLaps, ClosestApproachWhenTheLineIsNeverCrossed) {
  const Circle c;
  // The car is level with the line at 10.0625 s. The nearest fix is the one at 10,100 ms, 37.5 ms
  // away against 62.5 ms for the one before, so the lap starts exactly on a fix instead of between
  // two.
  const auto fixes = c.drive(-40.25, 0, 200'000);
  // A line beside the track, 5 m to 20 m outside it.
  const std::vector<std::string> lines = {c.line("Start", 0, "Start/Finish", 5, 20)};
  const VboLapTiming timing = vbo_laps_from_gates(lines, fixes, {}, false);
  ASSERT_EQ(timing.laps.size(), 4u);
  const Lap& full = timing.laps[1];
  EXPECT_EQ(full.start_time_ms, 10'100);
  EXPECT_EQ(full.number, 1);
  EXPECT_TRUE(full.valid);
  EXPECT_EQ(full.timing_source, LapTimingSource::SampleBoundary);
  // Two boundaries within one interval of 100 ms each.
  EXPECT_EQ(full.timing_resolution_ms, 200.0);
  EXPECT_EQ(full.time_ms, 90'000);
}

TEST(VboLaps, StretchesAreTimedApartAndNumberedOn) {
  const Circle c;
  auto fixes = c.drive(-40.2, 0, 380'000);
  // After a break at 390 s the drive goes on round the same circle.
  const auto more = c.drive(-40.2 + 4.0 * 390, 390'000, 650'000);
  fixes.insert(fixes.end(), more.begin(), more.end());
  const std::vector<std::string> lines = {c.line("Start", 0, "Start-Finish")};
  const std::vector<std::int64_t> breaks = {390'000};
  const VboLapTiming timing = vbo_laps_from_gates(lines, fixes, breaks, false);
  // The first stretch has five crossings and so six laps, the second three crossings and so four
  // laps. Each stretch has its own leading and trailing lap, while the numbers run on from 5 to 6
  // across the break.
  ASSERT_EQ(timing.laps.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(timing.laps[i].number, i);
  EXPECT_EQ(timing.laps[6].start_time_ms, 390'000);
  EXPECT_EQ(timing.windows, (std::vector<RecordingWindow>{{0, 380'000}, {390'000, 650'000}}));

  const VboLapTiming untimed = vbo_laps_from_gates(lines, fixes, breaks, true);
  EXPECT_EQ(untimed.gates.size(), 1u);
  EXPECT_TRUE(untimed.laps.empty());
  EXPECT_TRUE(untimed.windows.empty());
}

TEST(VboLaps, NoStartGateOrNoFixesGiveNoLaps) {
  const Circle c;
  const auto fixes = c.drive(-20.2, 0, 200'000);
  const VboLapTiming split_only =
      vbo_laps_from_gates(std::vector<std::string>{c.line("Split", 0, "")}, fixes, {}, false);
  EXPECT_EQ(split_only.gates.size(), 1u);
  EXPECT_TRUE(split_only.laps.empty());
  // Break times outside the fixes leave empty runs: no laps or windows for them.
  const std::vector<std::int64_t> outside = {-5, 1'000'000};
  const VboLapTiming t = vbo_laps_from_gates(
      std::vector<std::string>{c.line("Start", 0, "Start/Finish")}, fixes, outside, false);
  EXPECT_EQ(t.windows, (std::vector<RecordingWindow>{{0, 200'000}}));
  EXPECT_FALSE(t.laps.empty());
}

TEST(VboLaps, SplitFixesAndTimedPoints) {
  std::vector<GPSPoint> fixes(5);
  for (int i = 0; i < 5; ++i) {
    fixes[i].timestamp_ms = i * 100;
    fixes[i].latitude = 1;
    fixes[i].longitude = 1;
  }
  // Fixes stand at 0, 100, 200, 300 and 400 ms. The cuts give {0, 100}, nothing between the two
  // equal times, {200, 300} and {400}; a repeated time still makes a run of its own.
  const std::vector<std::int64_t> times = {150, 150, 350};
  const auto runs = split_fixes_at_times(fixes, times);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].size(), 2u);
  EXPECT_EQ(runs[1].size(), 0u);
  EXPECT_EQ(runs[2].size(), 2u);
  EXPECT_EQ(runs[3].size(), 1u);

  // Fix 1 falls out for its 0/0 position and fix 4 for its NaN, so points 1 and 2 below are fixes
  // 2 and 3. A negative speed costs a fix its speed but not its place.
  fixes[1].latitude = 0;
  fixes[1].longitude = 0;
  fixes[2].speed = -1;
  fixes[3].speed = 4;
  fixes[4].latitude = std::nan("");
  const auto points = timed_points_from_fixes(fixes);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_FALSE(points[1].speed);
  EXPECT_EQ(points[2].speed, 4.0);
  EXPECT_EQ(points[2].time_ms, 300.0);
  // A finite position off the globe is no position either.
  fixes[3].longitude = 180.5;
  EXPECT_EQ(timed_points_from_fixes(fixes).size(), 2u);
}

}  // namespace
}  // namespace telemetry
