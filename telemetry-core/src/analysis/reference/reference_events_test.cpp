// The event search of one lap reads t, d and speed with one index: a lap
// whose time list is shorter than its distances must only be searched over
// the samples the three lists share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/braking/lap_braking.h"
#include "analysis/corners/corner_analysis.h"
#include "analysis/corners/turn_in.h"
#include "analysis/reference/reference_event_search.h"
#include "geo/lap_geometry.h"

namespace telemetry {
namespace {

constexpr std::size_t kSamples = 1800;  // 90 s at 20 Hz
constexpr double kLapM = 3000.0;
constexpr int kTurns = 12;

// A lap round a circle of 3 km with twelve corners of braking, a slow middle
// and throttle; the lap number varies the speed a little so that laps differ.
LapTelemetryData circle_lap(std::uint16_t number) {
  const LocalProjection frame = LocalProjection::at(45.0, 7.0);
  const double radius = kLapM / (2 * std::numbers::pi);
  LapTelemetryData lap;
  lap.lap_number = number;
  lap.lap_time_ms = static_cast<std::int64_t>(kSamples - 1) * 50 + number;
  lap.track_length = kLapM * (kSamples - 1) / kSamples;
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double x = static_cast<double>(i) / kSamples;
    const double phase = std::fmod(x * kTurns, 1.0);
    const double sign = (static_cast<int>(x * kTurns) % 2 == 0) ? 1.0 : -1.0;
    const bool braking = phase > 0.45 && phase < 0.6;
    const bool turning = phase >= 0.6 && phase < 0.8;
    const double wobble = 0.1 * std::sin(static_cast<double>(i * number));
    const double speed = turning ? 45.0 : (braking ? 100.0 - (phase - 0.45) / 0.15 * 55.0 : 100.0);
    const double theta = 2 * std::numbers::pi * x;
    const auto [lat, lon] =
        frame.unproject({radius * std::sin(theta), radius * (1.0 - std::cos(theta))});
    lap.t.push_back(static_cast<std::int64_t>(i) * 50);
    lap.d.push_back(x * kLapM);
    lap.speed.push_back(speed + wobble);
    lap.brake.push_back(braking ? 70.0 : 0.0);
    lap.throttle.push_back(turning || braking ? 5.0 : 100.0);
    lap.lat_g.push_back(sign * (turning ? 1.1 : 0.02));
    lap.lon_g.push_back(braking ? -0.9 : (turning ? 0.0 : 0.25));
    lap.steering.push_back(sign * (turning ? 60.0 : 0.5));
    lap.lat.push_back(lat);
    lap.lon.push_back(lon);
  }
  for (int k = 0; k < kTurns; ++k) {
    TrackTurnWindow w;
    w.turn_ref = k + 1;
    w.label = "T" + std::to_string(k + 1);
    w.start_frac = (k + 0.55) / kTurns;
    w.end_frac = (k + 0.85) / kTurns;
    lap.turn_windows.push_back(w);
  }
  lap.channel_roles = {true, true, true, true, true};
  return lap;
}

PreparedReferenceLap prepare(const LapTelemetryData& lap) {
  PreparedReferenceLap p;
  p.lap = lap;
  const std::vector<PendingCornerAnalysis> analyses = corner_analyses_for_lap(p.lap, std::nullopt);
  for (const auto& a : analyses) p.corners.push_back(a.analysis.corner);
  p.zones = detect_lap_braking_zones(p.lap, corner_summaries(p.lap, analyses));
  p.turn_in = turn_in_context(p.lap);
  return p;
}

TEST(ReferenceEventSearch, TimeListShorterThanDistancesIsSearchedOnlyWhereAllThreeExist) {
  constexpr std::size_t kCommon = 1080;  // 60 % of the lap: 1800 m
  const PreparedReferenceLap whole = prepare(circle_lap(3));
  PreparedReferenceLap cut = whole;
  cut.lap.t.resize(kCommon);
  cut.lap.t.shrink_to_fit();  // so that a read past the end is caught by the address sanitizer
  ASSERT_EQ(whole.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = whole.lap.track_length;
  const double common_d = whole.lap.d[kCommon - 1];
  const LayoutAxisMap no_layout;

  std::size_t found = 0;
  std::size_t compared = 0;
  for (std::size_t k = 0; k < whole.corners.size(); ++k) {
    ReferenceTurnWindow turn;
    turn.window = whole.lap.turn_windows[k];
    turn.turn_id = std::to_string(k + 1);
    turn.start_d = turn.window.start_frac * length;
    turn.end_d = turn.window.end_frac * length;
    turn.anchor_d = (turn.start_d + turn.end_d) / 2;
    turn.anchor_frac = turn.anchor_d / length;
    const Corner& corner = whole.corners[k];
    const ReferenceTurnLap a =
        find_lap_turn_events(whole, corner, whole.zones, turn, no_layout, length, "3");
    const ReferenceTurnLap b =
        find_lap_turn_events(cut, corner, cut.zones, turn, no_layout, length, "3");
    const double start = turn.start_d - 150.0;
    const double end = turn.end_d + 150.0;
    for (const auto key :
         {ReferenceMetricKey::BrakeOn, ReferenceMetricKey::TurnIn, ReferenceMetricKey::BrakeOff,
          ReferenceMetricKey::MinSpeed, ReferenceMetricKey::ThrottleOn}) {
      const auto& m = b.events.get(key);
      if (m.event) {
        ++found;
        // Every event lies on a sample all three lists hold.
        EXPECT_LE(turn.anchor_d + m.event->offset_m, common_d + 1e-6) << "turn " << k + 1;
      }
      // A turn whose whole search lies inside the shared samples is measured
      // exactly as on the uncut lap; one wholly past them has no event.
      if (start > 0.0 && end < common_d) {
        ++compared;
        EXPECT_EQ(m, a.events.get(key)) << "turn " << k + 1;
        EXPECT_TRUE(m.event) << "turn " << k + 1;
      }
      if (start > common_d) EXPECT_FALSE(m.event) << "turn " << k + 1;
    }
  }
  EXPECT_GE(compared, 5u * 4u);
  EXPECT_GE(found, compared);
}

ReferenceTurnWindow turn_of(const LapTelemetryData& lap, std::size_t k, double length) {
  ReferenceTurnWindow turn;
  turn.window = lap.turn_windows[k];
  turn.turn_id = std::to_string(k + 1);
  turn.start_d = turn.window.start_frac * length;
  turn.end_d = turn.window.end_frac * length;
  turn.anchor_d = (turn.start_d + turn.end_d) / 2;
  turn.anchor_frac = turn.anchor_d / length;
  return turn;
}

// A braking zone of the turn before, credited to this turn (as a search that
// reaches back past the previous corner does), is not this turn's braking:
// the turn's brake on and off stay where its own zone puts them, also for
// the first turn, whose previous corner lies before the line.
TEST(ReferenceEventSearch, BrakingBeforeThePreviousCornersApexIsNotThisTurns) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  for (const std::size_t k : {std::size_t{0}, std::size_t{2}, std::size_t{7}}) {
    const Corner& corner = clean.corners[k];
    const Corner& previous = clean.corners[(k + kTurns - 1) % kTurns];
    PreparedReferenceLap credited = clean;
    std::size_t copied = 0;
    for (const LapBrakingZone& z : clean.zones) {
      if (z.corner_number && static_cast<std::uint32_t>(*z.corner_number) == previous.corner_number) {
        LapBrakingZone moved = z;
        moved.corner_number = static_cast<std::int32_t>(corner.corner_number);
        credited.zones.push_back(moved);
        ++copied;
      }
    }
    ASSERT_GT(copied, 0u) << "turn " << k + 1;
    const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
    const ReferenceTurnLap own =
        find_lap_turn_events(clean, corner, clean.zones, turn, no_layout, length, "3");
    const ReferenceTurnLap with =
        find_lap_turn_events(credited, corner, credited.zones, turn, no_layout, length, "3");
    ASSERT_TRUE(own.events.brake_on.event) << "turn " << k + 1;
    EXPECT_GT(own.events.brake_on.event->offset_m, -120.0) << "turn " << k + 1;
    EXPECT_EQ(with.events.brake_on, own.events.brake_on) << "turn " << k + 1;
    EXPECT_EQ(with.events.brake_off, own.events.brake_off) << "turn " << k + 1;

    // A previous corner still slowing at its exit has no apex of its own to
    // brake for: braking begun inside it, credited to this turn, counts.
    PreparedReferenceLap slowing = credited;
    Corner& before = slowing.corners[(k + kTurns - 1) % kTurns];
    before.exit_speed = before.apex_speed;
    const ReferenceTurnLap through =
        find_lap_turn_events(slowing, corner, slowing.zones, turn, no_layout, length, "3");
    ASSERT_TRUE(through.events.brake_on.event) << "turn " << k + 1;
    EXPECT_LT(through.events.brake_on.event->offset_m, own.events.brake_on.event->offset_m - 100.0)
        << "turn " << k + 1;
  }
}

}  // namespace
}  // namespace telemetry
