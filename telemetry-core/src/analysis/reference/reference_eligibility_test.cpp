// Which laps lie on the reference lap's axis, on laps as the capture route
// makes them: a session whose laps differ in length by a few metres, every
// lap's distances put on one length shared by the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/event_position/reference_axis_internal.h"
#include "analysis/reference/reference_events.h"
#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "testing/close_turns_session.h"
#include "testing/realdata.h"
#include "testing/testdata.h"

namespace telemetry {
namespace {

constexpr double kSpeedMps = 15.0;
constexpr double kStraightM = 100.0;
constexpr std::int64_t kStepMs = 100;

// A valid lap record from `start` to `end`, and the speed channel every
// session here logs.
Lap valid_lap(std::size_t index, std::int64_t start, std::int64_t end) {
  Lap lap;
  lap.number = static_cast<std::uint16_t>(index + 1);
  lap.time_ms = end - start;
  lap.start_time_ms = start;
  lap.end_time_ms = lap.cumulative_ms = end;
  lap.valid = true;
  return lap;
}

void add_speed_channel(CaptureTelemetry& c) {
  Channel speed;
  speed.short_name = speed.long_name = "VSPD";
  speed.unit = "km/h";
  c.channels = {speed};
}

// Lap `from` of the session copied with its distances 3 m further on, added
// as the session's last lap.
void add_shifted_copy(std::vector<LapTelemetryData>& laps, std::size_t from) {
  LapTelemetryData shifted = laps[from];
  shifted.lap_number = static_cast<std::uint16_t>(laps.size() + 1);
  for (std::size_t i = 1; i < shifted.d.size(); ++i) shifted.d[i] += 3.0;
  laps.push_back(shifted);
}

// The table with each lap in turn as the reference, after checking that
// every lap but the shifted copy (the last) counts, and that with the copy
// as the reference the laps that drive the track read 3 m short of its
// axis: it alone lies on it.
std::vector<ReferenceEventTable> tables_with_each_reference(
    const std::vector<LapTelemetryData>& laps) {
  std::vector<ReferenceEventTable> tables;
  const std::size_t copy = laps.size() - 1;
  for (std::size_t ref = 0; ref < laps.size(); ++ref) {
    tables.push_back(build_reference_event_table(laps, ref, std::nullopt, {}));
    const ReferenceEventTable& table = tables.back();
    EXPECT_EQ(table.laps.size(), laps.size());
    for (std::size_t i = 0; i < table.laps.size(); ++i) {
      const bool expected = ref == copy ? i == ref : i < copy;
      EXPECT_EQ(table.laps[i].eligible, expected) << "reference " << ref << ", lap " << i;
    }
  }
  return tables;
}

// Laps round a rounded square driven clockwise at 15 m/s: four 100 m
// straights and four right-hand quarter circles, one radius per lap (a wider
// or tighter line), so each lap is a few metres longer or shorter than the
// others. A GPS fix and a speed sample every 100 ms.
CaptureTelemetry session_of_lines(const std::vector<double>& radii) {
  CaptureTelemetry c;
  const double m_per_deg_lat = 111320.0;
  const double m_per_deg_lon = 111320.0 * std::cos(31.0 * std::numbers::pi / 180.0);
  std::int64_t lap_start = 0;
  for (std::size_t k = 0; k < radii.size(); ++k) {
    const double r = radii[k];
    const double arc = r * std::numbers::pi / 2.0;
    const double piece = kStraightM + arc;
    const double length = 4.0 * piece;
    const auto lap_ms = static_cast<std::int64_t>(std::llround(length / kSpeedMps * 1000.0));
    auto heading = [&](double s) {
      const double in = std::fmod(s, piece);
      const double turned = in >= kStraightM ? (in - kStraightM) / r : 0.0;
      return static_cast<int>(s / piece) * std::numbers::pi / 2.0 + turned;
    };
    auto fix = [&](std::int64_t t, double x, double y) {
      GPSPoint p;
      p.latitude = 31.0 + y / m_per_deg_lat;
      p.longitude = 121.0 + x / m_per_deg_lon;
      p.timestamp_ms = lap_start + t;
      p.speed = kSpeedMps;
      c.gps_points.push_back(p);
      c.channel_series["VSPD"].push_back({lap_start + t, kSpeedMps * 3.6});
    };
    double x = 0.0, y = 0.0, s = 0.0;
    for (std::int64_t t = 0; t < lap_ms; t += kStepMs) {
      fix(t, x, y);
      for (int step = 0; step < 30; ++step) {
        const double h = heading(std::fmod(s + 0.025, length));
        x += std::sin(h) * 0.05;
        y += std::cos(h) * 0.05;
        s += 0.05;
      }
    }
    // The session ends back on the line; every other lap ends where the
    // next begins.
    if (k + 1 == radii.size()) fix(lap_ms, 0.0, 0.0);
    c.laps.push_back(valid_lap(k, lap_start, lap_start + lap_ms));
    lap_start += lap_ms;
  }
  add_speed_channel(c);
  return c;
}

// Every lap of the session can be the reference, and then counts itself and
// every lap that drives the track; a lap whose distances disagree with where
// it drives stays off the axis whichever lap is the reference.
TEST(ReferenceEligibility, AnyLapOfARouteSessionCanBeTheReference) {
  const std::vector<double> radii = {30.0, 31.0, 29.0, 30.5};  // 588.5, 594.8, 582.2, 591.6 m
  const auto route = analysis_laps_from_capture(session_of_lines(radii));
  ASSERT_TRUE(route);
  std::vector<LapTelemetryData> laps = route->laps;
  ASSERT_EQ(laps.size(), radii.size());
  // The route's shape: one length shared by every lap, though the laps'
  // own paths differ by up to 12.6 m.
  for (const LapTelemetryData& lap : laps) {
    ASSERT_FALSE(lap.d.empty());
    EXPECT_NEAR(lap.d.back(), laps[0].d.back(), 0.5) << lap.lap_number;
  }
  // A fifth lap: lap 2's fixes with its distances 3 m further on.
  add_shifted_copy(laps, 1);
  tables_with_each_reference(laps);
  // A reference sample without a distance is passed over: the other laps are
  // read on the axis across it; the reference itself, lacking a distance
  // there, is not on it.
  std::vector<LapTelemetryData> holed(laps.begin(), laps.begin() + 4);
  holed[0].d[holed[0].d.size() / 2] = std::numeric_limits<double>::quiet_NaN();
  const ReferenceEventTable table = build_reference_event_table(holed, 0, std::nullopt, {});
  for (std::size_t i = 0; i < holed.size(); ++i) EXPECT_EQ(table.laps[i].eligible, i > 0) << i;
}

// A kart session as a logger records it: a 988 m rounded square (200 m
// straights, right-hand corners of radius 30 m) driven clockwise at 15 m/s
// without a break, a fix every 100 ms with about a metre of noise that
// drifts as a receiver's does, each lap's record starting and ending a few
// metres either side of the line. Lap `wide_lap` (from 0) runs up to 8 m
// wide of the others through the second corner for about 35 m.
// Where the centreline of a rounded square lies at s metres from the line
// (straights of `straight` metres, right-hand corners of radius `radius`,
// driven clockwise from heading north), and which way it heads.
void rounded_square_at(double straight, double radius, double s, double& x, double& y,
                       double& h) {
  const double arc = radius * std::numbers::pi / 2.0;
  const double piece = straight + arc;
  const int side = static_cast<int>(s / piece) % 4;
  const double in = std::fmod(s, piece);
  // Corner k turns from heading k x 90 degrees (0 = north) to the next.
  const double corners[4][2] = {{radius, straight},
                                {straight + radius, straight},
                                {straight + radius, 0.0},
                                {radius, 0.0}};
  const double starts[4][2] = {{0.0, 0.0},
                               {radius, straight + radius},
                               {straight + 2 * radius, straight},
                               {straight + radius, -radius}};
  const double h0 = side * std::numbers::pi / 2.0;
  if (in < straight) {
    x = starts[side][0] + std::sin(h0) * in;
    y = starts[side][1] + std::cos(h0) * in;
    h = h0;
    return;
  }
  h = h0 + (in - straight) / radius;
  // The centre lies to the right of the heading.
  x = corners[side][0] - std::cos(h) * radius;
  y = corners[side][1] + std::sin(h) * radius;
}

CaptureTelemetry kart_session(std::size_t laps, std::size_t wide_lap) {
  constexpr double kRadius = 30.0;
  constexpr double kStraight = 200.0;
  const double arc = kRadius * std::numbers::pi / 2.0;
  const double piece = kStraight + arc;
  const double length = 4.0 * piece;
  const double m_per_deg_lat = 111320.0;
  const double m_per_deg_lon = 111320.0 * std::cos(31.0 * std::numbers::pi / 180.0);
  auto centre = [&](double s, double& x, double& y, double& h) {
    rounded_square_at(kStraight, kRadius, s, x, y, h);
  };
  std::mt19937_64 rng(7);
  std::normal_distribution<double> white(0.0, 1.0);
  std::uniform_real_distribution<double> either_side(-4.0, 4.0);
  CaptureTelemetry c;
  const double wide_from = wide_lap * length + piece + kStraight + 5.0;
  double nx = 0.0, ny = 0.0;
  const std::int64_t total_ms = static_cast<std::int64_t>(laps * length / kSpeedMps * 1000.0) + 2000;
  for (std::int64_t t = 0; t <= total_ms; t += kStepMs) {
    const double s = static_cast<double>(t) / 1000.0 * kSpeedMps;
    double x = 0.0, y = 0.0, h = 0.0;
    centre(std::fmod(s, length), x, y, h);
    // The wide line: out to 8 m over 10 m, held for 15 m, back over 10 m.
    const double w = s - wide_from;
    double off = 0.0;
    if (w > 0.0 && w < 35.0) {
      const double ramp = std::min({w / 10.0, (35.0 - w) / 10.0, 1.0});
      off = 8.0 * (0.5 - 0.5 * std::cos(std::numbers::pi * ramp));
    }
    x -= std::cos(h) * off;
    y += std::sin(h) * off;
    nx = 0.98 * nx + 0.2 * white(rng);
    ny = 0.98 * ny + 0.2 * white(rng);
    GPSPoint p;
    p.latitude = 31.0 + (y + ny) / m_per_deg_lat;
    p.longitude = 121.0 + (x + nx) / m_per_deg_lon;
    p.timestamp_ms = t;
    p.speed = kSpeedMps;
    c.gps_points.push_back(p);
    c.channel_series["VSPD"].push_back({t, kSpeedMps * 3.6});
  }
  std::int64_t start = 0;
  for (std::size_t k = 0; k < laps; ++k) {
    const double end_m = (k + 1) * length + either_side(rng);
    const auto end = static_cast<std::int64_t>(std::llround(end_m / kSpeedMps * 1000.0));
    c.laps.push_back(valid_lap(k, start, end));
    start = end;
  }
  add_speed_channel(c);
  return c;
}

// With a metre of drift on every fix and the laps cut a few metres either side
// of the line, a lap read along another lap's path misses that lap's axis by
// up to 11 m between the alignment's anchors, most of all the lap on the wide
// line; it still agrees at both ends and over much of the lap. Every lap of
// the session counts whichever lap is the reference, and a copy of one lap
// with its distances 3 m further on counts with no reference but itself.
TEST(ReferenceEligibility, ALapOnAnotherLineThroughOneCornerCountsWithAnyReference) {
  const auto route = analysis_laps_from_capture(kart_session(6, 1));
  ASSERT_TRUE(route);
  std::vector<LapTelemetryData> laps = route->laps;
  ASSERT_EQ(laps.size(), 6u);
  add_shifted_copy(laps, 2);
  const std::vector<ReferenceEventTable> tables = tables_with_each_reference(laps);
  for (std::size_t ref = 0; ref < tables.size(); ++ref) {
    const ReferenceEventTable& table = tables[ref];
    // The laps carry no turn windows: the four corners (and, with the noise,
    // a few wiggles more) are found on the reference.
    EXPECT_GE(table.turns.size(), 4u) << "reference " << ref;
    for (const ReferenceEventTurn& turn : table.turns)
      EXPECT_EQ(turn.anchor, ReferenceAnchor::ReferenceApex) << "reference " << ref;
  }
}

// A lap round a rounded square (400 m straights, corners of radius 40 m,
// 1851 m) at `speed` m/s as a logger with its own clock records it: the line
// falls between two fixes at `phase` of a step, so the first fix lies up to
// a step past the line and the last up to a step before it; every sample
// carries its exact distance from the line.
LapTelemetryData phased_lap(std::uint16_t number, double phase, std::int64_t step_ms,
                            double speed = 40.0) {
  constexpr double kRadius = 40.0, straight = 400.0;
  const double length = 4.0 * (straight + kRadius * std::numbers::pi / 2.0);
  const double m_per_deg_lat = 111320.0;
  const double m_per_deg_lon = 111320.0 * std::cos(31.0 * std::numbers::pi / 180.0);
  const double step_m = speed * static_cast<double>(step_ms) / 1000.0;
  LapTelemetryData lap;
  lap.lap_number = number;
  for (double s = phase * step_m; s < length; s += step_m) {
    double x = 0.0, y = 0.0, h = 0.0;
    rounded_square_at(straight, kRadius, s, x, y, h);
    lap.t.push_back(static_cast<std::int64_t>(lap.t.size()) * step_ms);
    lap.d.push_back(s);
    lap.lat.push_back(31.0 + y / m_per_deg_lat);
    lap.lon.push_back(121.0 + x / m_per_deg_lon);
    lap.speed.push_back(speed / 0.44704);
  }
  lap.track_length = length;
  lap.lap_time_ms = std::llround(length / speed * 1000.0);
  return lap;
}

// Clean laps of one path, each at its own clock phase: forty at 10 Hz and
// at 20 Hz, and twenty from a 1 Hz logger at 100 km/h (28 m a step) and at
// 126 km/h (35 m), where the reference's closing step, from its last fix
// back to its first, is up to two steps long and a lap's first fix lies up
// to a step either side of the reference's. Every lap lies on the axis of
// every other, lap 1 as the reference included. A lap of the mirror image of
// the path is on no lap's axis.
TEST(ReferenceEligibility, CleanLapsAtTheirOwnClockPhaseShareEveryLapsAxis) {
  struct Logger {
    std::int64_t step_ms;
    double speed;
    std::uint16_t laps;
  };
  for (const Logger logger : {Logger{100, 40.0, 40}, Logger{50, 40.0, 40}, Logger{1000, 28.0, 20},
                              Logger{1000, 35.0, 20}}) {
    SCOPED_TRACE(std::to_string(logger.step_ms) + " ms at " + std::to_string(logger.speed) +
                 " m/s");
    std::vector<LapTelemetryData> laps;
    for (std::uint16_t k = 0; k < logger.laps; ++k) {
      const double phase = std::fmod(0.5 + k * 0.6180339887, 1.0);
      laps.push_back(
          phased_lap(static_cast<std::uint16_t>(k + 1), phase, logger.step_ms, logger.speed));
    }
    const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
    for (std::size_t i = 0; i < laps.size(); ++i)
      EXPECT_TRUE(table.laps[i].eligible) << "lap " << i + 1;
    for (std::size_t ref = 1; ref < laps.size(); ++ref) {
      ReferenceLapAxis axis(laps[ref]);
      for (std::size_t i = 0; i < laps.size(); ++i)
        EXPECT_EQ(axis.fit(laps[i]), AxisFit::On) << "reference " << ref + 1 << ", lap " << i + 1;
    }
    // The mirror image: its own exact distances, the same length, line and
    // first straight, turning left where the square turns right.
    LapTelemetryData other =
        phased_lap(static_cast<std::uint16_t>(logger.laps + 1), 0.5, logger.step_ms, logger.speed);
    for (double& lon : other.lon) lon = 121.0 - (lon - 121.0);
    laps.push_back(other);
    const ReferenceEventTable with_other = build_reference_event_table(laps, 0, std::nullopt, {});
    EXPECT_FALSE(with_other.laps.back().eligible);
    EXPECT_NE(ReferenceLapAxis(other).fit(laps[0]), AxisFit::On);
  }
}

// A host asking whether a lap lies on a reference lap's axis gets the answer
// reference consistency acts on: on every pair of the project's three Tianma
// laps (one of them 15 m longer by its coarser rate) and of the close-turns
// session's seven (each lap cut at another point past the line, one wide
// through a double apex), where a check of the distances as the reference's
// path measures them alone answers otherwise on most pairs.
TEST(ReferenceEligibility, ThePublicAxisCheckIsTheRuleReferenceConsistencyApplies) {
  struct Session {
    const char* name;
    std::vector<LapTelemetryData> laps;
    std::size_t count;
  };
  const Session sessions[] = {
      {"Tianma",
       testing::export_valid_laps(testing::testdata_dir(), "tianma_session_of_three_laps.csv"), 3},
      {"close turns", testing::close_turns_laps(), 7},
  };
  for (const Session& session : sessions) {
    ASSERT_EQ(session.laps.size(), session.count) << session.name;
    for (std::size_t ref = 0; ref < session.laps.size(); ++ref) {
      const ReferenceEventTable table =
          build_reference_event_table(session.laps, ref, std::nullopt, {});
      ASSERT_EQ(table.laps.size(), session.laps.size());
      for (std::size_t i = 0; i < session.laps.size(); ++i)
        EXPECT_EQ(lap_on_reference_axis(session.laps[ref], session.laps[i]),
                  table.laps[i].eligible)
            << session.name << ", reference lap " << ref + 1 << ", lap " << i + 1;
    }
  }
}

}  // namespace
}  // namespace telemetry
