// The event search of one lap reads t, d and speed with one index: a lap
// whose time list is shorter than its distances must only be searched over
// the samples the three lists share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/reference/reference_event_search.h"
#include "analysis/reference/reference_events.h"
#include "analysis/reference/reference_statistics.h"
#include "telemetry/analysis/braking/lap_braking.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/corners/turn_in.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/math/units.h"
#include "testing/turn_windows.h"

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
      if (start > common_d) {
        EXPECT_FALSE(m.event) << "turn " << k + 1;
      }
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
      if (z.corner_number &&
          static_cast<std::uint32_t>(*z.corner_number) == previous.corner_number) {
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

const LapBrakingZone* own_zone(const PreparedReferenceLap& p, const Corner& corner) {
  for (const LapBrakingZone& z : p.zones) {
    if (z.corner_number && static_cast<std::uint32_t>(*z.corner_number) == corner.corner_number)
      return &z;
  }
  return nullptr;
}

LapBrakingZone zone_between(const LapTelemetryData& lap, const LapBrakingZone& like, std::size_t on,
                            std::size_t off) {
  LapBrakingZone z = like;
  z.start_distance = lap.d[on];
  z.end_distance = lap.d[off];
  z.brake_on = position_at_sample(on);
  z.brake_off = position_at_sample(off);
  return z;
}

// Of the zones before one apex, brake on is the onset of the zone that starts
// farthest back and brake off the release of the zone that starts nearest;
// the order of the list does not matter, except between zones that start at
// the same place: brake on then takes the last of them, brake off the first.
TEST(ReferenceEventSearch, BrakeOnAndOffFromTheFarthestAndNearestZone) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const Corner& corner = clean.corners[k];
  const LapBrakingZone* zone = own_zone(clean, corner);
  ASSERT_NE(zone, nullptr);
  const std::size_t s = zone->brake_on.upper_index;
  const std::size_t e = zone->brake_off.upper_index;
  ASSERT_GT(e, s + 6);
  const std::size_t m = (s + e) / 2;
  const LapTelemetryData& lap = clean.lap;
  const LapBrakingZone early = zone_between(lap, *zone, s, m);
  const LapBrakingZone late = zone_between(lap, *zone, m + 2, e);
  LapBrakingZone same_start_a = zone_between(lap, *zone, s, m);
  LapBrakingZone same_start_b = zone_between(lap, *zone, s + 1, e);
  same_start_b.start_distance = same_start_a.start_distance;

  struct Row {
    const char* name;
    std::vector<LapBrakingZone> zones;
    std::size_t on;
    std::size_t off;
  };
  const std::vector<Row> rows = {
      {"two zones", {early, late}, s, e},
      {"two zones listed late first", {late, early}, s, e},
      {"equal starts", {same_start_a, same_start_b}, s + 1, m},
  };
  const ReferenceTurnWindow turn = turn_of(lap, k, length);
  for (const Row& row : rows) {
    PreparedReferenceLap p = clean;
    p.zones = row.zones;
    const ReferenceTurnLap r =
        find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3");
    ASSERT_TRUE(r.events.brake_on.event) << row.name;
    ASSERT_TRUE(r.events.brake_off.event) << row.name;
    EXPECT_NEAR(r.events.brake_on.event->offset_m, lap.d[row.on] - turn.anchor_d, 1e-9) << row.name;
    EXPECT_NEAR(r.events.brake_off.event->offset_m, lap.d[row.off] - turn.anchor_d, 1e-9)
        << row.name;
  }
}

// A braking event is placed as finely as the brake was read over its whole
// zone: the coarsest reading interval from the zone's start to its end, also
// when the zone runs across the line, whichever side of it the coarse
// readings lie. A zone that begins between two samples (where the car began
// to slow) is read from the sample nearest its start.
TEST(ReferenceEventSearch, BrakingEventsTakeTheCoarsestBrakeReadingOverTheirZone) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 0;
  const Corner& corner = clean.corners[k];
  const LapBrakingZone* zone = own_zone(clean, corner);
  ASSERT_NE(zone, nullptr);
  struct Row {
    const char* name;
    std::size_t on, off;
    std::size_t coarse_from, coarse_to;  // the brake read every 200 ms here, every 50 ms elsewhere
    double on_dt_ms, off_dt_ms;
    double start_past = 0.0;  // the zone begins this far on from sample `on` to the next
  };
  const std::vector<Row> rows = {
      {"before the line", 1790, 1798, 0, 41, 50.0, 50.0},
      {"across the line into coarse readings", 1790, 20, 0, 41, 200.0, 200.0},
      {"across the line out of coarse readings", 1790, 20, 1779, kSamples, 200.0, 200.0},
      {"begun a quarter sample past the last coarse reading", 1790, 1798, 1786, 1791, 200.0, 200.0,
       0.25},
  };
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  for (const Row& row : rows) {
    PreparedReferenceLap p = clean;
    std::vector<std::int64_t> stamps;
    for (std::size_t i = 0; i < kSamples; ++i) {
      if (i < row.coarse_from || i >= row.coarse_to || (i - row.coarse_from) % 4 == 0)
        stamps.push_back(p.lap.t[i]);
    }
    p.lap.channel_source_t.brake = std::move(stamps);
    for (std::size_t i = row.on; i != row.off; i = (i + 1) % kSamples) p.lap.brake[i] = 70.0;
    p.zones = {zone_between(p.lap, *zone, row.on, row.off)};
    p.zones[0].start_distance += row.start_past * (p.lap.d[row.on + 1] - p.lap.d[row.on]);
    const ReferenceTurnLap r =
        find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3");
    ASSERT_TRUE(r.events.brake_on.event) << row.name;
    ASSERT_TRUE(r.events.brake_off.event) << row.name;
    const double behind = p.lap.d[row.on] - turn.anchor_d - length;  // the onset is before the line
    EXPECT_NEAR(r.events.brake_on.event->offset_m, behind, 1e-9) << row.name;
    EXPECT_EQ(r.events.brake_on.event->dt_channel_ms, row.on_dt_ms) << row.name;
    EXPECT_EQ(r.events.brake_off.event->dt_channel_ms, row.off_dt_ms) << row.name;
  }
}

// A measured-brake zone counts only where the pressure rises above 5 %: at
// exactly 5 the zone is left out and neither braking event is found.
TEST(ReferenceEventSearch, ZoneWithoutPressureAboveFiveIsNotBraking) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const Corner& corner = clean.corners[k];
  const LapBrakingZone* zone = own_zone(clean, corner);
  ASSERT_NE(zone, nullptr);
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  for (const double pressure : {5.0, 5.5}) {
    PreparedReferenceLap p = clean;
    for (double& b : p.lap.brake) b = std::min(b, pressure);
    const ReferenceTurnLap r =
        find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3");
    const bool counted = pressure > 5.0;
    EXPECT_EQ(r.events.brake_on.event.has_value(), counted) << pressure;
    EXPECT_EQ(r.events.brake_off.event.has_value(), counted) << pressure;
    EXPECT_FALSE(r.events.brake_on.exclusion) << pressure;
  }
}

// An event's offset from the turn's anchor lies in (-L/2, L/2]: 0.6 L ahead
// reads as 0.4 L behind, exactly half a lap stays ahead.
TEST(ReferenceEventSearch, OffsetWrapsIntoHalfALapEitherSide) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const LayoutAxisMap no_layout;
  constexpr double kAxis = 4096.0;  // a power of two keeps the half-lap row exact
  const std::size_t k = 6;
  const Corner& corner = clean.corners[k];
  const double x = clean.lap.d[corner.apex_index];
  ASSERT_GE(x, 1024.0);
  struct Row {
    double anchor;
    double offset;
  };
  const std::vector<Row> rows = {
      {x - 0.6 * kAxis, -0.4 * kAxis},
      {x + 0.6 * kAxis, 0.4 * kAxis},
      {x - 0.5 * kAxis, 0.5 * kAxis},
      {x + 0.5 * kAxis, 0.5 * kAxis},
      {x - 100.0, 100.0},
  };
  for (const Row& row : rows) {
    ReferenceTurnWindow turn = turn_of(clean.lap, k, clean.lap.track_length);
    turn.anchor_d = row.anchor;
    const ReferenceTurnLap r =
        find_lap_turn_events(clean, corner, clean.zones, turn, no_layout, kAxis, "3");
    ASSERT_TRUE(r.events.min_speed.event) << row.anchor;
    EXPECT_NEAR(r.events.min_speed.event->offset_m, row.offset, 1e-9) << row.anchor;
  }
}

// Which input each event is measured from, and where its G comes from: a
// logged channel first, G only when the channel is declared absent, and no
// input at all when the channel's role is not stated.
TEST(ReferenceEventSearch, InputAndGSourceFollowTheChannelRoles) {
  using In = ReferenceMetricInput;
  constexpr auto kImu = GChannelOrigin::Imu;
  constexpr auto kGps = GChannelOrigin::GpsDerived;
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  struct Expect {
    std::optional<In> input;
    std::optional<GSource> g_source;
  };
  struct Row {
    const char* name;
    ChannelRoleAvailability roles;  // brake, throttle, steering, lat_g, lon_g
    GChannelProvenance provenance;  // lat_g, lon_g
    bool lat_derived;
    bool lon_derived;
    Expect brake, turn_in, throttle;
  };
  const std::vector<Row> rows = {
      {"channels logged",
       {true, true, true, true, true},
       {kImu, kImu},
       false,
       false,
       {In::MeasuredBrake, {}},
       {In::Steering, {}},
       {In::MeasuredThrottle, {}}},
      {"roles not stated", {}, {kImu, kImu}, true, true, {}, {}, {}},
      {"G from the IMU",
       {false, false, false, true, true},
       {kImu, kImu},
       false,
       false,
       {In::InferredDecel, GSource::Measured},
       {In::LateralG, GSource::Measured},
       {In::InferredDrive, GSource::Measured}},
      {"G from GPS",
       {false, false, false, true, true},
       {kGps, kGps},
       false,
       false,
       {In::InferredDecel, GSource::DerivedGps},
       {In::LateralG, GSource::DerivedGps},
       {In::InferredDrive, GSource::DerivedGps}},
      {"G without provenance",
       {false, false, false, true, true},
       {},
       false,
       false,
       {In::InferredDecel, {}},
       {In::LateralG, {}},
       {In::InferredDrive, {}}},
      {"G derived from speed",
       {false, false, false, false, false},
       {kImu, kImu},
       true,
       true,
       {In::InferredDecel, GSource::DerivedSpeed},
       {In::LateralG, GSource::DerivedSpeed},
       {In::InferredDrive, GSource::DerivedSpeed}},
      {"only lateral G derived",
       {false, false, false, false, false},
       {},
       true,
       false,
       {},
       {In::LateralG, GSource::DerivedSpeed},
       {}},
      {"no channel and no G", {false, false, false, false, false}, {}, false, false, {}, {}, {}},
  };
  for (const Row& row : rows) {
    PreparedReferenceLap p = clean;
    p.lap.channel_roles = row.roles;
    p.lap.g_channel_provenance = row.provenance;
    p.lat_g_derived = row.lat_derived;
    p.lon_g_derived = row.lon_derived;
    const ReferenceTurnLap r =
        find_lap_turn_events(p, clean.corners[k], p.zones, turn, no_layout, length, "3");
    const std::pair<const ReferenceLapMetric*, Expect> checks[] = {
        {&r.events.brake_on, row.brake},
        {&r.events.brake_off, row.brake},
        {&r.events.turn_in, row.turn_in},
        {&r.events.throttle_on, row.throttle}};
    for (const auto& [m, want] : checks) {
      EXPECT_EQ(m->input, want.input) << row.name;
      EXPECT_EQ(m->g_source, want.g_source) << row.name;
      if (!want.input) {
        EXPECT_EQ(m->exclusion, MetricExclusion::NoChannelCoverage) << row.name;
      }
    }
    EXPECT_EQ(r.events.min_speed.input, In::Speed) << row.name;
    EXPECT_FALSE(r.events.min_speed.g_source) << row.name;
  }
}

// The slow region of a corner is the run of samples around the apex within
// max(1 %, 0.5 mph) of the minimum speed; it is unknown when the run reaches
// either end of the corner, and 0 when the apex sample itself is outside.
TEST(ReferenceEventSearch, MinimumSpeedRegionIsTheSlowRunInsideTheCorner) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const Corner& corner = clean.corners[k];
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  // The corner's 150 samples: braking from 45 % to 60 %, steady 45 mph from
  // 60 % to 80 %, full speed after.
  const std::size_t first = k * 150;
  const std::size_t slow_from = first + 90;
  const std::size_t slow_to = first + 119;
  ASSERT_GE(corner.apex_index, slow_from);
  ASSERT_LE(corner.apex_index, slow_to);
  const double steady_m = clean.lap.d[slow_to] - clean.lap.d[slow_from];
  // The band runs up to the apex speed + 1 % of it, at least 0.5 mph, top
  // included.
  const double band_top = corner.apex_speed + std::max(0.01 * corner.apex_speed, 0.5);
  struct Row {
    const char* name;
    std::size_t slow_begin, slow_end;  // samples [begin, end) set to 45 mph
    std::optional<std::size_t> at_top;  // a sample set to the band's top
    std::optional<double> region;
  };
  const std::vector<Row> rows = {
      {"inside the corner", 0, 0, std::nullopt, steady_m},
      {"slow to past the exit", slow_from, first + 150, std::nullopt, std::nullopt},
      {"slow from before the entry", first + 60, slow_to + 1, std::nullopt, std::nullopt},
      {"the sample before the run at the band's top", 0, 0, slow_from - 1,
       clean.lap.d[slow_to] - clean.lap.d[slow_from - 1]},
  };
  for (const Row& row : rows) {
    PreparedReferenceLap p = clean;
    for (std::size_t i = row.slow_begin; i < row.slow_end; ++i) p.lap.speed[i] = 45.0;
    if (row.at_top) p.lap.speed[*row.at_top] = band_top;
    const ReferenceTurnLap r =
        find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3");
    ASSERT_EQ(r.min_speed_region_m.has_value(), row.region.has_value()) << row.name;
    if (row.region) {
      EXPECT_NEAR(*r.min_speed_region_m, *row.region, 1e-9) << row.name;
    }
  }
  // The apex sample itself above the band has no slow run; at its top it has.
  for (const auto& [apex_speed, region] :
       {std::pair{corner.apex_speed + 0.6, 0.0}, std::pair{band_top, steady_m}}) {
    PreparedReferenceLap p = clean;
    p.lap.speed[corner.apex_index] = apex_speed;
    const auto r = find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3");
    ASSERT_TRUE(r.min_speed_region_m) << apex_speed;
    EXPECT_NEAR(*r.min_speed_region_m, region, 1e-9) << apex_speed;
  }
}

// Throttle that never comes within the search is no event; throttle that is
// up only on the search's last sample, too briefly to count, lies at the
// search's edge. So does throttle held from the lap's last or first sample
// on, found by a search that runs on past the line: it lacks a sample on one
// side of it on the lap to be placed by. A lap without a throttle channel is
// read by its drive (`drive`: longitudinal G, 0 elsewhere), held from 0.08 g.
TEST(ReferenceEventSearch, ThrottleUpOnlyAtTheSearchEndIsAtTheEdge) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const ReferenceTurnWindow turn_5 = turn_of(clean.lap, 4, length);
  std::size_t last = 0;  // the search ends 150 m past the turn
  while (clean.lap.d[last + 1] <= turn_5.end_d + 150.0) ++last;
  struct Row {
    const char* name;
    std::size_t turn;
    std::size_t up_from, up_count;  // these samples (wrapping) at `level`, the rest at 5 %
    double level;
    bool event;
    std::optional<MetricExclusion> exclusion;
    bool drive = false;
  };
  constexpr auto kEdge = MetricExclusion::SearchEdge;
  const std::vector<Row> rows = {
      {"5 % on the search's last sample", 4, last, 1, 5.0, false, std::nullopt},
      {"19.5 % on the search's last sample", 4, last, 1, 19.5, false, std::nullopt},
      {"exactly 20 % on the search's last sample", 4, last, 1, 20.0, false, kEdge},
      {"100 % on the search's last sample", 4, last, 1, 100.0, false, kEdge},
      {"held from the lap's last sample", kTurns - 1, kSamples - 1, 12, 100.0, false, kEdge},
      {"held from the sample before it", kTurns - 1, kSamples - 2, 13, 100.0, true, std::nullopt},
      {"held from the lap's first sample", kTurns - 1, 0, 12, 100.0, false, kEdge},
      {"held from the sample after it", kTurns - 1, 1, 12, 100.0, true, std::nullopt},
      {"0.079 g of drive on the search's last sample", 4, last, 1, 0.079, false, std::nullopt,
       true},
      {"exactly 0.08 g of drive on the search's last sample", 4, last, 1, 0.08, false, kEdge, true},
  };
  for (const Row& row : rows) {
    PreparedReferenceLap p = clean;
    std::vector<double>& series = row.drive ? p.lap.lon_g : p.lap.throttle;
    if (row.drive) p.lap.channel_roles.throttle = false;
    std::fill(series.begin(), series.end(), row.drive ? 0.0 : 5.0);
    for (std::size_t j = 0; j < row.up_count; ++j)
      series[(row.up_from + j) % kSamples] = row.level;
    const ReferenceTurnLap r =
        find_lap_turn_events(p, clean.corners[row.turn], p.zones,
                             turn_of(clean.lap, row.turn, length), no_layout, length, "3");
    EXPECT_EQ(r.events.throttle_on.event.has_value(), row.event) << row.name;
    EXPECT_EQ(r.events.throttle_on.exclusion, row.exclusion) << row.name;
  }
}

// Throttle on is where the throttle is first held at 20 % after the braking
// ends; only when it is already held where the search begins does the
// braking's release stand for it.
TEST(ReferenceEventSearch, ThrottleOnIsHeldThrottleAfterTheBrakingOrTheRelease) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const Corner& corner = clean.corners[k];
  const LapBrakingZone* zone = own_zone(clean, corner);
  ASSERT_NE(zone, nullptr);
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  const std::size_t first = k * 150;  // the corner's turn ends at sample first + 120
  struct Row {
    const char* name;
    std::size_t up_from;  // throttle 100 % from this sample on
    double lo_m, hi_m;    // where the event must lie
  };
  const double release = clean.lap.d[zone->brake_off.lower_index] +
                         zone->brake_off.fraction * (clean.lap.d[zone->brake_off.upper_index] -
                                                     clean.lap.d[zone->brake_off.lower_index]);
  const std::vector<Row> rows = {
      {"after the turn", first + 120, clean.lap.d[first + 119], clean.lap.d[first + 120]},
      {"already at the search start", first + 80, release, release},
  };
  for (const Row& row : rows) {
    PreparedReferenceLap p = clean;
    for (std::size_t i = first; i < first + 150; ++i)
      p.lap.throttle[i] = i >= row.up_from ? 100.0 : 5.0;
    const ReferenceTurnLap r =
        find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3");
    ASSERT_TRUE(r.events.throttle_on.event) << row.name;
    const double at = turn.anchor_d + r.events.throttle_on.event->offset_m;
    EXPECT_GE(at, row.lo_m - 1e-9) << row.name;
    EXPECT_LE(at, row.hi_m + 1e-9) << row.name;
  }
}

// How finely a window places its event: the distance covered between two
// readings of the event's channel, or between two samples when that is
// longer. A speed taken from GPS fixes is read at every sample, whatever the
// speed channel's own stamps say.
TEST(ReferenceEventSearch, SearchResolutionFollowsTheChannelsOwnReadings) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  auto resolutions = [&](const PreparedReferenceLap& p) {
    const ReferenceTurnLap r =
        find_lap_turn_events(p, clean.corners[k], p.zones, turn, no_layout, length, "3");
    // The minimum speed keeps its value whether its channel has stamps or not.
    EXPECT_TRUE(r.min_speed_mph);
    return std::pair{r.events.brake_on.search_resolution_m.value_or(-1.0),
                     r.events.min_speed.search_resolution_m.value_or(-1.0)};
  };
  const auto [brake_base, speed_base] = resolutions(clean);
  ASSERT_GT(speed_base, 0.0);
  // Read every 50 ms, the brake window places its event to its top speed's
  // 50 ms of travel.
  double top_mph = 0.0;
  const Corner& corner = clean.corners[k];
  for (const std::size_t i :
       distance_window(clean.lap, corner.entry_distance - 150.0, corner.apex_distance).samples)
    top_mph = std::max(top_mph, clean.lap.speed[i]);
  EXPECT_NEAR(brake_base, top_mph * 0.44704 * 50.0 / 1000.0, 1e-9);
  std::vector<std::int64_t> every_200_ms;  // every fourth sample
  for (std::size_t i = 0; i < kSamples; i += 4) every_200_ms.push_back(clean.lap.t[i]);
  struct Row {
    const char* name;
    bool brake_stamps, speed_stamps, speed_from_gps;
    double brake_factor, speed_factor;
  };
  const std::vector<Row> rows = {
      {"brake read every 200 ms", true, false, false, 4.0, 1.0},
      {"brake every 200 ms, speed from GPS", true, false, true, 4.0, 1.0},
      {"speed read every 200 ms", false, true, false, 1.0, 4.0},
      {"speed stamps every 200 ms, speed from GPS", false, true, true, 1.0, 1.0},
  };
  for (const Row& row : rows) {
    PreparedReferenceLap p = clean;
    if (row.brake_stamps) p.lap.channel_source_t.brake = every_200_ms;
    if (row.speed_stamps) p.lap.channel_source_t.speed = every_200_ms;
    if (row.speed_from_gps) p.lap.speed_from_gps = std::vector<bool>(kSamples, true);
    const auto [brake, speed] = resolutions(p);
    EXPECT_NEAR(brake, row.brake_factor * brake_base, 1e-9) << row.name;
    EXPECT_NEAR(speed, row.speed_factor * speed_base, 1e-9) << row.name;
  }
}

// The samples a search looks at: from distance a forward to b, wrapping past
// the lap's end; a window that begins in the stretch after the last sample
// begins again at the first one.
TEST(ReferenceEventSearch, DistanceWindowsRunForwardAndWrapPastTheLapEnd) {
  auto lap_of = [](std::vector<double> d, double track_length) {
    LapTelemetryData lap;
    lap.track_length = track_length;
    for (std::size_t i = 0; i < d.size(); ++i) {
      lap.t.push_back(static_cast<std::int64_t>(i) * 100);
      lap.speed.push_back(50.0);
    }
    lap.d = std::move(d);
    return lap;
  };
  const std::vector<double> tenths = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    LapTelemetryData lap;
    double a, b;
    std::vector<std::size_t> samples;
    bool wrapped;
  };
  const std::vector<Row> rows = {
      {"inside the lap", lap_of(tenths, 100.0), 15.0, 45.0, {2, 3, 4}, false},
      {"ending on a sample", lap_of(tenths, 100.0), 10.0, 30.0, {1, 2, 3}, false},
      {"across the lap end", lap_of(tenths, 100.0), 85.0, 15.0, {9, 0, 1}, true},
      {"from behind the line", lap_of(tenths, 100.0), -15.0, 15.0, {9, 0, 1}, true},
      {"from past the last sample", lap_of(tenths, 100.0), 95.0, 25.0, {0, 1, 2}, false},
      {"a lap of 40 cm", lap_of({0.0, 0.1, 0.2, 0.3}, 0.4), 0.05, 0.25, {1, 2}, false},
      {"the last distance as the length", lap_of({0.0, 0.1, 0.2, 0.3}, 0.0), 0.05, 0.25, {1, 2},
       false},
      {"no positive length", lap_of({-3.0, -2.0, -1.0}, 0.0), 0.5, 0.0, {}, false},
      {"no length at all", lap_of({0.0, 0.0, 0.0}, 0.0), 0.0, 0.0, {}, false},
      {"no distances", lap_of({}, 100.0), 0.0, 50.0, {}, false},
      {"an end that is not a number", lap_of(tenths, 100.0), nan, 50.0, {}, false},
  };
  for (const Row& row : rows) {
    const SampleWindow w = distance_window(row.lap, row.a, row.b);
    EXPECT_EQ(w.samples, row.samples) << row.name;
    EXPECT_EQ(w.wrapped, row.wrapped) << row.name;
  }
}

// A turn-in point needs a sample after it to be placed: on a lap cut one
// sample after the point (the corner's apex on its last sample) it is found
// where the whole lap has it; cut on the point, it lies at the search's edge.
TEST(ReferenceEventSearch, TurnInOnTheLapsLastSampleIsAtTheEdge) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  const ReferenceTurnLap whole =
      find_lap_turn_events(clean, clean.corners[k], clean.zones, turn, no_layout, length, "3");
  ASSERT_TRUE(whole.events.turn_in.event);
  const double at = turn.anchor_d + whole.events.turn_in.event->offset_m;
  // The point lies where the steering crosses, between two samples.
  const auto point = event_point_for_corner(clean.lap, clean.corners[k], true, clean.turn_in);
  ASSERT_TRUE(point);
  EXPECT_NEAR(at, point->turn_in_distance, 1e-9);
  EXPECT_NE(clean.lap.d[static_cast<std::size_t>(point->turn_in_index)], point->turn_in_distance);
  std::size_t upper = 0;  // the sample at or just after the point
  while (clean.lap.d[upper] < at - 1e-9) ++upper;
  for (const std::size_t after : {std::size_t{1}, std::size_t{0}}) {
    PreparedReferenceLap p = clean;
    const std::size_t n = upper + 1 + after;
    for (auto* v : {&p.lap.d, &p.lap.speed, &p.lap.brake, &p.lap.throttle, &p.lap.lat_g,
                    &p.lap.lon_g, &p.lap.steering, &p.lap.lat, &p.lap.lon})
      v->resize(n);
    p.lap.t.resize(n);
    Corner corner = clean.corners[k];
    corner.apex_index = n - 1;
    corner.apex_distance = corner.exit_distance = p.lap.d[n - 1];
    const ReferenceTurnLap r =
        find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3");
    if (after > 0) {
      ASSERT_TRUE(r.events.turn_in.event)
          << (r.events.turn_in.exclusion ? static_cast<int>(*r.events.turn_in.exclusion) : -1);
      EXPECT_NEAR(r.events.turn_in.event->offset_m, whole.events.turn_in.event->offset_m, 1e-9);
    } else {
      EXPECT_FALSE(r.events.turn_in.event);
      EXPECT_EQ(r.events.turn_in.exclusion, MetricExclusion::SearchEdge);
    }
  }
}

// Braking begun on the lap's first sample lacks a sample before it to be
// placed by: its onset lies at the search's edge, one sample later it is an
// event. So does braking released on the lap's last sample, for its release.
// The first sample is the zone's own: a pedal pressed there alone (the lap
// begun as the driver stabs the brake, then lifts) makes it a braking zone.
TEST(ReferenceEventSearch, BrakingBegunOnTheLapsFirstSampleIsAtTheEdge) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t last = clean.lap.t.size() - 1;
  struct Row {
    const char* name;
    std::size_t k;  // the corner
    std::optional<std::size_t> on, off;  // the zone's first and last sample; absent: its own
    bool on_edge, off_edge;
    bool pressed_on_first_alone = false;  // the pedal above 5 at the zone's first sample only
  };
  for (const Row& row : {Row{"begun on the second sample", 0, 1, std::nullopt, false, false},
                         Row{"begun on the first sample", 0, 0, std::nullopt, true, false},
                         Row{"pressed on the first sample alone", 0, 0, std::nullopt, true, false,
                             true},
                         Row{"released on the last sample but one", kTurns - 1, std::nullopt,
                             last - 1, false, false},
                         Row{"released on the last sample", kTurns - 1, std::nullopt, last, false,
                             true}}) {
    const Corner& corner = clean.corners[row.k];
    const LapBrakingZone* zone = own_zone(clean, corner);
    ASSERT_NE(zone, nullptr) << row.name;
    const std::size_t on = row.on.value_or(zone->brake_on.upper_index);
    const std::size_t off = row.off.value_or(zone->brake_off.upper_index);
    const ReferenceTurnWindow turn = turn_of(clean.lap, row.k, length);
    PreparedReferenceLap p = clean;
    p.zones = {zone_between(clean.lap, *zone, on, off)};
    if (row.pressed_on_first_alone) {
      for (std::size_t i = on; i <= off; ++i) p.lap.brake[i] = i == on ? 70.0 : 3.0;
    }
    const ReferenceTurnLap r =
        find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3");
    for (const auto& [metric, sample, edge] :
         {std::tuple{&r.events.brake_on, on, row.on_edge},
          std::tuple{&r.events.brake_off, off, row.off_edge}}) {
      EXPECT_EQ(metric->event.has_value(), !edge) << row.name;
      EXPECT_EQ(metric->exclusion, edge ? std::optional(MetricExclusion::SearchEdge) : std::nullopt)
          << row.name;
      if (metric->event) {
        EXPECT_NEAR(metric->event->offset_m,
                    offset_around_anchor(clean.lap.d[sample] - turn.anchor_d, length), 1e-9)
            << row.name;
      }
    }
  }
}

// Steering held at one angle over the whole search has no turn-in point to
// find: held more than 5 degrees into the corner, the turn-in lies before the
// search's first sample (at its edge); held less, there is simply none.
TEST(ReferenceEventSearch, TurnInAlreadyUnderWayWhereTheSearchBeginsIsAtTheEdge) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const Corner& corner = clean.corners[k];
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  const auto approach = approach_window_samples(clean.lap, corner);
  ASSERT_TRUE(approach);
  const double into = direction_sign(corner.direction) * clean.turn_in.sign;
  struct Row {
    double held;  // degrees into the corner over the whole search
    bool edge;
  };
  for (const Row row : {Row{4.0, false}, Row{5.0, false}, Row{6.0, true}}) {
    PreparedReferenceLap p = clean;
    for (const std::size_t i : *approach) p.lap.steering[i] = clean.turn_in.centre + row.held * into;
    const ReferenceTurnLap r =
        find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3");
    EXPECT_FALSE(r.events.turn_in.event) << row.held;
    EXPECT_EQ(r.events.turn_in.exclusion,
              row.edge ? std::optional(MetricExclusion::SearchEdge) : std::nullopt)
        << row.held;
  }
}

// The minimum speed is searched inside the corner: an apex sample on the
// corner's entry or exit distance lies at the search's edge. So does one on
// the lap's first sample (a corner across the line, slowest as the lap
// begins), which has no sample before it; on the second sample it is found.
TEST(ReferenceEventSearch, MinimumSpeedOnTheCornersEntryOrExitIsAtTheEdge) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  const double apex_d = clean.lap.d[clean.corners[k].apex_index];
  const std::size_t last = clean.lap.t.size() - 1;
  struct Row {
    const char* name;
    bool on_entry, on_exit;
    std::optional<std::size_t> apex;  // the slowest sample of a corner across the line
    bool edge;
  };
  for (const Row& row :
       {Row{"inside the corner", false, false, std::nullopt, false},
        Row{"on the entry", true, false, std::nullopt, true},
        Row{"on the exit", false, true, std::nullopt, true},
        Row{"on the lap's first sample", false, false, 0, true},
        Row{"on the lap's second sample", false, false, 1, false}}) {
    Corner corner = clean.corners[k];
    if (row.on_entry) corner.entry_distance = apex_d;
    if (row.on_exit) corner.exit_distance = apex_d;
    if (row.apex) {
      corner.apex_index = *row.apex;
      corner.apex_distance = clean.lap.d[*row.apex];
      corner.entry_distance = clean.lap.d[last - 10];
      corner.exit_distance = clean.lap.d[*row.apex + 10];
    }
    const ReferenceTurnLap r =
        find_lap_turn_events(clean, corner, clean.zones, turn, no_layout, length, "3");
    const bool edge = row.edge;
    EXPECT_EQ(r.events.min_speed.event.has_value(), !edge) << row.name;
    EXPECT_EQ(r.events.min_speed.exclusion,
              edge ? std::optional(MetricExclusion::SearchEdge) : std::nullopt)
        << row.name;
  }
}

using testing::turn_window;

// The distance between two points of the axis, either way round.
double apart_on_axis(double a, double b, double length) {
  const double d = std::fabs(a - b);
  return std::min(d, length - d);
}

// A turn is anchored at its official apex, taken as given and wrapped onto
// the axis, else at its window's midpoint, across the line when the window
// crosses it; the reference lap without windows takes the first lap's that
// has them.
TEST(ReferenceEventTable, TurnsAnchorAtTheOfficialApexOrTheWindowMidpoint) {
  LapTelemetryData with_windows = circle_lap(4);
  with_windows.turn_windows = {turn_window(1, 0.1, 0.2, 1.2), turn_window(6.5, 0.95, 0.05),
                               turn_window(3, 0.3, 0.4)};
  LapTelemetryData reference = circle_lap(3);
  reference.turn_windows.clear();
  const std::vector<LapTelemetryData> laps = {reference, with_windows};
  const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
  const double length = reference.track_length;
  struct Row {
    const char* id;
    ReferenceAnchor anchor;
    double anchor_frac;
  };
  const Row rows[] = {{"turn-1", ReferenceAnchor::OfficialApex, 0.2},
                      {"turn-6.5", ReferenceAnchor::WindowMidpoint, 0.0},
                      {"turn-3", ReferenceAnchor::WindowMidpoint, 0.35}};
  ASSERT_EQ(table.turns.size(), std::size(rows));
  ASSERT_EQ(table.axis.turns.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(table.turns[i].turn_id, rows[i].id);
    EXPECT_EQ(table.turns[i].anchor, rows[i].anchor) << rows[i].id;
    EXPECT_LT(apart_on_axis(table.axis.turns[i].anchor_d, rows[i].anchor_frac * length, length),
              1e-6)
        << rows[i].id;
    EXPECT_EQ(table.turns[i].laps.size(), 2u) << rows[i].id;
  }
}

TEST(ReferenceEventTable, AtMostSixtyFourTurns) {
  LapTelemetryData lap = circle_lap(3);
  lap.turn_windows.clear();
  for (int k = 0; k < 65; ++k)
    lap.turn_windows.push_back(turn_window(k + 1, k / 65.0, (k + 0.5) / 65.0));
  const std::vector<LapTelemetryData> laps = {lap};
  const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
  ASSERT_EQ(table.turns.size(), 64u);
  EXPECT_EQ(table.axis.turns.size(), 64u);
  EXPECT_EQ(table.turns.back().turn_id, "turn-64");
}

// The reference trace keeps the path 150 m either side of every turn: turns
// whose widened windows overlap, or just touch, share one run, turns apart
// get one each, and a turn whose widened window covers the lap gives one run
// from the line round the whole lap.
TEST(ReferenceEventTable, TraceRunsJoinWhereTheTurnsWidenedWindowsOverlap) {
  struct Row {
    const char* name;
    std::vector<TrackTurnWindow> windows;
    std::size_t runs;
  };
  // 3 km: 0.1 of the lap is 300 m, the 150 m margins 0.05 each.
  const std::vector<Row> rows = {
      {"overlapping", {turn_window(1, 0.10, 0.15), turn_window(2, 0.24, 0.30)}, 1},
      {"touching", {turn_window(1, 0.05, 0.10), turn_window(2, 0.20, 0.25)}, 1},
      {"apart", {turn_window(1, 0.10, 0.15), turn_window(2, 0.26, 0.30)}, 2},
      {"across the line", {turn_window(1, 0.02, 0.06), turn_window(2, 0.90, 0.96)}, 1},
      {"closing the loop", {turn_window(1, 0.06, 0.10), turn_window(2, 0.90, 0.99)}, 1},
      {"covering the lap", {turn_window(1, 0.0, 0.92)}, 1},
  };
  for (const Row& row : rows) {
    LapTelemetryData lap = circle_lap(3);
    lap.track_length = kLapM;  // exactly, so that touching windows meet to the metre
    lap.turn_windows = row.windows;
    const std::vector<LapTelemetryData> laps = {lap};
    const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
    EXPECT_EQ(table.axis.reference_trace.size(), row.runs) << row.name;
  }
  LapTelemetryData lap = circle_lap(3);
  lap.turn_windows = {turn_window(1, 0.0, 0.92)};
  const std::vector<LapTelemetryData> laps = {lap};
  const ReferenceEventTable whole = build_reference_event_table(laps, 0, std::nullopt, {});
  ASSERT_EQ(whole.axis.reference_trace.size(), 1u);
  EXPECT_EQ(whole.axis.reference_trace[0].front()[2], 0.0);
  // The last sample lies on the line and is the first one's distance again.
  EXPECT_EQ(whole.axis.reference_trace[0].back()[2], lap.d[lap.d.size() - 2]);
}

// A fix exactly at (0, 0) is a logger's empty position and stays out of the
// trace; a fix on the equator or on the prime meridian alone is a real one.
TEST(ReferenceEventTable, TheTraceLeavesOutFixesAtExactlyZeroZeroOrWithoutAPosition) {
  struct Row {
    double lat, lon;  // where the lap's first fix lies
    bool kept;
  };
  for (const Row row : {Row{0.0, 7.0, true}, Row{45.0, 0.0, true}, Row{0.0, 0.0, false}}) {
    LapTelemetryData lap = circle_lap(3);
    // The same circle drawn from the row's point.
    const LocalProjection frame = LocalProjection::at(row.lat, row.lon);
    const double radius = kLapM / (2 * std::numbers::pi);
    for (std::size_t i = 0; i < kSamples; ++i) {
      const double theta = 2 * std::numbers::pi * static_cast<double>(i) / kSamples;
      std::tie(lap.lat[i], lap.lon[i]) =
          frame.unproject({radius * std::sin(theta), radius * (1.0 - std::cos(theta))});
    }
    ASSERT_EQ(lap.lat[0], row.lat);
    ASSERT_EQ(lap.lon[0], row.lon);
    lap.turn_windows = {turn_window(1, 0.0, 0.92)};
    const std::vector<LapTelemetryData> laps = {lap};
    const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
    ASSERT_EQ(table.axis.reference_trace.size(), 1u);
    const ReferenceTraceRun& run = table.axis.reference_trace[0];
    const auto at_first_fix = std::count_if(
        run.begin(), run.end(), [&](const auto& p) { return p[0] == row.lat && p[1] == row.lon; });
    EXPECT_EQ(at_first_fix, row.kept ? 1 : 0) << row.lat << ", " << row.lon;
    if (row.kept) {
      EXPECT_EQ(run.front()[2], 0.0);
    }
  }
  // A fix without a latitude, or without a longitude, is left out too.
  for (const bool no_latitude : {true, false}) {
    LapTelemetryData lap = circle_lap(3);
    (no_latitude ? lap.lat : lap.lon)[0] = std::numeric_limits<double>::quiet_NaN();
    lap.turn_windows = {turn_window(1, 0.0, 0.92)};
    const std::vector<LapTelemetryData> laps = {lap};
    const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
    ASSERT_EQ(table.axis.reference_trace.size(), 1u);
    for (const ReferenceTracePoint& p : table.axis.reference_trace[0])
      ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1])) << no_latitude << " at " << p[2];
  }
}

// The resolution of the minimum speed: the logged resolution at the apex
// when the lap has one, else the lap's speed step where the apex's spacing is
// plausible, which one neighbour alone can show at either end of the lap.
TEST(ReferenceEventSearch, MinimumSpeedResolutionFromTheListOrTheSpeedStep) {
  const PreparedReferenceLap clean = prepare(circle_lap(3));
  ASSERT_EQ(clean.corners.size(), static_cast<std::size_t>(kTurns));
  const double length = clean.lap.track_length;
  const LayoutAxisMap no_layout;
  const std::size_t k = 4;
  const ReferenceTurnWindow turn = turn_of(clean.lap, k, length);
  auto resolution_at = [&](const PreparedReferenceLap& p, std::size_t apex) {
    Corner corner = clean.corners[k];
    corner.apex_index = apex;
    return find_lap_turn_events(p, corner, p.zones, turn, no_layout, length, "3")
        .min_speed_resolution_mph;
  };
  const std::size_t apex = clean.corners[k].apex_index;
  const std::size_t last = clean.lap.t.size() - 1;
  const std::optional<double> step = resolution_at(clean, apex);
  ASSERT_TRUE(step);
  EXPECT_GT(*step, 0.0);
  EXPECT_EQ(resolution_at(clean, 0), step);
  EXPECT_EQ(resolution_at(clean, last), step);

  PreparedReferenceLap logged = clean;
  logged.lap.speed_resolution_mph = std::vector<std::optional<double>>(apex + 1, 0.25);
  EXPECT_EQ(resolution_at(logged, apex), 0.25);
  EXPECT_EQ(resolution_at(logged, apex + 1), std::nullopt);

  // A gap next to the apex longer than three median intervals (at least
  // 1.5 s) makes its spacing implausible, also when the apex has only that
  // one neighbour at either end of the lap.
  struct Row {
    const char* name;
    std::int64_t interval_ms;  // the lap's sample interval
    bool first;                // the long gap after the first sample, else before the last
    std::int64_t gap_ms;
    std::size_t apex;
    bool plausible;
  };
  const std::vector<Row> rows = {
      {"2 s after the first sample, apex next to it", 50, true, 2000, 1, false},
      {"2 s after the first sample, apex one further", 50, true, 2000, 2, true},
      {"2 s before the last sample, apex before it", 50, false, 2000, last - 1, false},
      {"2 s before the last sample, apex two before it", 50, false, 2000, last - 2, true},
      {"2 s before the last sample, apex on it", 50, false, 2000, last, false},
      {"1 Hz, 4 s before the last sample", 1000, false, 4000, last, false},
      {"1 Hz, 2.5 s before the last sample", 1000, false, 2500, last, true},
  };
  for (const Row& row : rows) {
    PreparedReferenceLap p = clean;
    for (std::size_t i = 0; i <= last; ++i) p.lap.t[i] = static_cast<std::int64_t>(i) * row.interval_ms;
    if (row.first) {
      for (std::size_t i = 1; i <= last; ++i) p.lap.t[i] += row.gap_ms - row.interval_ms;
    } else {
      p.lap.t[last] += row.gap_ms - row.interval_ms;
    }
    EXPECT_EQ(resolution_at(p, row.apex), row.plausible ? step : std::nullopt) << row.name;
  }

  // The step is the smallest change between neighbouring samples: 0.125 mph
  // on a speed that climbs by 0.125 over eight samples and falls back.
  PreparedReferenceLap stepped = clean;
  for (std::size_t i = 0; i <= last; ++i)
    stepped.lap.speed[i] = 40.0 + 0.125 * static_cast<double>(i % 8);
  EXPECT_EQ(resolution_at(stepped, apex), 0.125);
  // A speed channel stuck at one value has no step: the minimum speed's
  // resolution is not known, however evenly the lap was sampled.
  PreparedReferenceLap stuck = clean;
  for (double& v : stuck.lap.speed) v = 40.0;
  EXPECT_EQ(resolution_at(stuck, apex), std::nullopt);
}

// A window on the circle whose layout fractions are its lap fractions, with
// three layout points at 10 %, 50 % and 90 % of it lying on the path.
TrackTurnWindow layout_window(double turn_ref, double start, double end) {
  const LocalProjection frame = LocalProjection::at(45.0, 7.0);
  const double radius = kLapM / (2 * std::numbers::pi);
  TrackTurnWindow w = turn_window(turn_ref, start, end);
  w.layout_start_frac = start;
  w.layout_end_frac = end;
  const double span = end > start ? end - start : end + 1.0 - start;
  for (const double at : {0.1, 0.5, 0.9}) {
    const double f = std::fmod(start + at * span, 1.0);
    const double theta = 2 * std::numbers::pi * f;
    const auto [lat, lon] =
        frame.unproject({radius * std::sin(theta), radius * (1.0 - std::cos(theta))});
    w.geometry.push_back({lat, lon, f, f});
  }
  return w;
}

// Builds the table of `reference` and a shorter lap of `own_length` m, and
// checks which of turns 3 and 4 (placed through the layout) the shorter lap
// resolves; the reference lap resolves every turn.
void expect_turns_three_and_four_on_shorter_lap(const LapTelemetryData& reference,
                                                double own_length, bool third_resolved,
                                                bool fourth_resolved) {
  LapTelemetryData shorter = circle_lap(4);
  shorter.turn_windows.clear();
  shorter.track_length = own_length;
  const std::vector<LapTelemetryData> laps = {reference, shorter};
  const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
  ASSERT_EQ(table.axis.layout_map.kind, LayoutMapKind::Matched) << own_length;
  ASSERT_EQ(table.axis.turns.size(), 4u);
  for (const auto& t : table.axis.turns) ASSERT_TRUE(t.layout_covered) << t.turn_ref;
  const std::pair<std::size_t, bool> checks[] = {{2, third_resolved}, {3, fourth_resolved}};
  for (const auto& [k, resolved] : checks) {
    ASSERT_EQ(table.turns[k].laps.size(), 2u);
    EXPECT_EQ(table.turns[k].laps[1].exclusion,
              resolved ? std::nullopt : std::optional(LapExclusion::WindowUnresolved))
        << own_length << " turn " << k + 1;
    EXPECT_FALSE(table.turns[k].laps[0].exclusion) << own_length << " turn " << k + 1;
  }
  // The first turn lies well inside both lengths.
  EXPECT_FALSE(table.turns[0].laps[1].exclusion) << own_length;
}

// Turns placed through the layout lie on each lap at their axis distances
// over the lap's own length: a turn that ends, or starts, beyond a shorter
// lap's length has no window on that lap.
TEST(ReferenceEventTable, LayoutTurnBeyondALapsOwnLengthIsUnresolvedOnIt) {
  LapTelemetryData reference = circle_lap(3);
  reference.turn_windows = {layout_window(1, 0.10, 0.20), layout_window(2, 0.55, 0.65),
                            layout_window(3, 0.88, 0.96), layout_window(4, 0.965, 0.015)};
  struct Row {
    double own_length;
    bool third_resolved;   // ends near 0.96 × 3000 m = 2880 m
    bool fourth_resolved;  // starts near 2895 m and ends across the line
  };
  const Row rows[] = {{2850.0, false, false}, {2890.0, true, false}, {2900.0, true, true}};
  for (const Row& row : rows) {
    expect_turns_three_and_four_on_shorter_lap(reference, row.own_length, row.third_resolved,
                                               row.fourth_resolved);
  }
}

// A layout turn with an official apex keeps its window on a lap only when its
// start, end and apex all lie within the lap's own length.
TEST(ReferenceEventTable, ALayoutTurnNeedsItsOfficialApexWithinALapsOwnLength) {
  LapTelemetryData reference = circle_lap(3);
  auto with_apex = [](TrackTurnWindow w, double apex) {
    w.official_apex_frac = apex;
    w.layout_official_apex_frac = apex;
    return w;
  };
  reference.turn_windows = {layout_window(1, 0.10, 0.20), layout_window(2, 0.55, 0.65),
                            with_apex(layout_window(3, 0.88, 0.96), 0.92),
                            with_apex(layout_window(4, 0.965, 0.015), 0.99)};
  struct Row {
    double own_length;
    bool third_resolved;   // apex near 2760 m, end near 2880 m
    bool fourth_resolved;  // start near 2895 m, apex near 2970 m, end across the line
  };
  const Row rows[] = {{2850.0, false, false}, {2900.0, true, false}, {2990.0, true, true}};
  for (const Row& row : rows) {
    expect_turns_three_and_four_on_shorter_lap(reference, row.own_length, row.third_resolved,
                                               row.fourth_resolved);
  }
}

// A layout fraction lies in [0, 1): a turn whose layout window ends at 1
// leaves the layout unread, and every turn keeps its own fractions.
TEST(ReferenceEventTable, ALayoutFractionOfOneIsNoLayoutWindow) {
  struct Row {
    const char* name;
    double layout_end;
    bool covered;
  };
  const Row rows[] = {{"its own end", 0.20, true}, {"an end of 1", 1.0, false}};
  for (const Row& row : rows) {
    LapTelemetryData reference = circle_lap(3);
    TrackTurnWindow w = layout_window(1, 0.10, 0.20);
    w.layout_end_frac = row.layout_end;
    reference.turn_windows = {w, layout_window(2, 0.55, 0.65)};
    const std::vector<LapTelemetryData> laps = {reference};
    const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
    ASSERT_EQ(table.axis.turns.size(), 2u) << row.name;
    for (const auto& t : table.axis.turns) EXPECT_EQ(t.layout_covered, row.covered) << row.name;
  }
}

// A turn's layout shape is looked for 150 m plus a tenth of the lap (450 m
// here) either side of its window: a window put well off its shape still
// finds it, one put further off is left on its own fractions.
TEST(ReferenceEventTable, ALayoutShapeIsLookedForNearItsWindowOnly) {
  struct Row {
    const char* name;
    double window_moved;  // share of the lap the window lies past its shape
    bool covered;
  };
  const Row rows[] = {{"window 540 m past its shape", 0.18, true},
                      {"window 630 m past its shape", 0.21, false}};
  for (const Row& row : rows) {
    LapTelemetryData reference = circle_lap(3);
    TrackTurnWindow moved = layout_window(2, 0.55, 0.65);
    moved.start_frac += row.window_moved;
    moved.end_frac += row.window_moved;
    reference.turn_windows = {layout_window(1, 0.10, 0.20), moved};
    const std::vector<LapTelemetryData> laps = {reference};
    const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
    ASSERT_EQ(table.axis.turns.size(), 2u) << row.name;
    EXPECT_TRUE(table.axis.turns[0].layout_covered) << row.name;
    EXPECT_EQ(table.axis.turns[1].layout_covered, row.covered) << row.name;
  }
}

// An official apex placed exactly on the line lies at 0 on the axis and at
// fraction 0 of every lap: the turn keeps its window on each lap.
TEST(ReferenceEventTable, AnOfficialApexOnTheLineKeepsItsTurnOnEveryLap) {
  LapTelemetryData reference = circle_lap(3);
  TrackTurnWindow across = layout_window(1, 0.95, 0.05);
  across.official_apex_frac = 0.0;
  across.layout_official_apex_frac = 0.0;
  // A layout point on the reference lap's first fix ties layout 0 to axis 0.
  across.geometry.insert(across.geometry.begin() + 1,
                         {reference.lat[0], reference.lon[0], 0.0, 0.0});
  reference.turn_windows = {layout_window(2, 0.55, 0.65), across};
  const std::vector<LapTelemetryData> laps = {reference, circle_lap(4)};
  const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
  ASSERT_EQ(table.axis.turns.size(), 2u);
  ASSERT_TRUE(table.axis.turns[1].layout_covered);
  ASSERT_EQ(table.axis.turns[1].anchor_d, 0.0);
  EXPECT_EQ(table.turns[1].anchor, ReferenceAnchor::OfficialApex);
  ASSERT_EQ(table.turns[1].laps.size(), 2u);
  for (const auto& lap : table.turns[1].laps) EXPECT_EQ(lap.exclusion, std::nullopt);
}

// A turn is measured on a lap only where the lap has both its window and a
// corner in it: a window shorter than the step between two samples holds no
// sample, so no corner, and the turn is window_unresolved on every lap.
TEST(ReferenceEventTable, ATurnWithoutACornerOnALapIsUnresolvedThere) {
  LapTelemetryData reference = circle_lap(3);
  reference.turn_windows.push_back(turn_window(13, 0.0101, 0.0102));  // 0.3 m; samples 1.7 m apart
  const std::vector<LapTelemetryData> laps = {reference, circle_lap(4)};
  const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
  ASSERT_EQ(table.turns.size(), static_cast<std::size_t>(kTurns + 1));
  for (const ReferenceEventTurn& turn : table.turns) {
    ASSERT_EQ(turn.laps.size(), 2u) << turn.turn_ref;
    for (const ReferenceTurnLap& lap : turn.laps) {
      EXPECT_EQ(lap.exclusion,
                turn.turn_ref == 13 ? std::optional(LapExclusion::WindowUnresolved) : std::nullopt)
          << turn.turn_ref << " lap " << lap.lap_id;
    }
  }
}

// Each turn carries the priority of its corner on the reference lap, found
// by its turn reference.
TEST(ReferenceEventTable, TurnsCarryTheirCornersPriorityOnTheReferenceLap) {
  const std::vector<LapTelemetryData> laps = {circle_lap(3), circle_lap(4)};
  std::map<double, std::uint8_t> want;
  for (const CornerPriorityEntry& e : lap_corner_priorities(laps[0])) {
    if (e.turn_ref) want[*e.turn_ref] = e.priority;
  }
  ASSERT_FALSE(want.empty());
  const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
  ASSERT_EQ(table.turns.size(), static_cast<std::size_t>(kTurns));
  for (const ReferenceEventTurn& turn : table.turns) {
    const auto it = want.find(turn.turn_ref);
    EXPECT_EQ(turn.corner_priority,
              it == want.end() ? std::nullopt : std::optional<std::uint8_t>(it->second))
        << turn.turn_ref;
  }
}

// A lap without G channels has them derived from its GPS speed and course,
// but only when its speed, latitude and longitude lists match its times. The
// derived G is the lap's real G round the circle, not nothing: the drive out
// of every turn shows in it, and its throttle-on is found.
TEST(ReferenceEventTable, MissingGIsDerivedFromGpsWhenTheListsMatch) {
  struct Row {
    const char* name;
    bool speed_one_short;
    std::optional<ReferenceMetricInput> turn_in;
    std::optional<GSource> g_source;
    bool found;
  };
  const Row rows[] = {
      {"lists match", false, ReferenceMetricInput::LateralG, GSource::DerivedSpeed, true},
      {"speed one sample short", true, std::nullopt, std::nullopt, false},
  };
  for (const Row& row : rows) {
    LapTelemetryData other = circle_lap(4);
    other.channel_roles = {false, false, false, false, false};
    if (row.speed_one_short) other.speed.pop_back();
    const std::vector<LapTelemetryData> laps = {circle_lap(3), other};
    const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
    ASSERT_TRUE(table.laps[1].eligible) << row.name;
    ASSERT_EQ(table.turns.size(), static_cast<std::size_t>(kTurns)) << row.name;
    for (const ReferenceEventTurn& turn : table.turns) {
      ASSERT_EQ(turn.laps.size(), 2u) << row.name;
      const ReferenceLapMetric& m = turn.laps[1].events.turn_in;
      EXPECT_EQ(m.input, row.turn_in) << row.name << " turn " << turn.turn_ref;
      EXPECT_EQ(m.g_source, row.g_source) << row.name << " turn " << turn.turn_ref;
      EXPECT_EQ(turn.laps[1].events.throttle_on.event.has_value(), row.found)
          << row.name << " turn " << turn.turn_ref;
    }
  }
}

// The G derived for a lap without G channels is the G its GPS path shows,
// at every sample, the first and the last too (only rougher there): round a
// circle at a steady speed v²/r towards the inside and nothing along the
// path; down a straight due north (the longitude never changes) or due east
// (the latitude never changes) the braking or the drive and nothing across.
TEST(ReferenceEventTable, DerivedGIsTheGOfTheLapsPath) {
  constexpr double kGravity = 9.80665;
  constexpr double kCircleG = 30.0 * 30.0 / 200.0 / kGravity;  // v²/r
  struct Row {
    const char* name;
    double radius_m;       // round a circle that starts heading east; 0: a straight
    PlanePoint direction;  // of the straight (east, north)
    double speed_mps;
    double accel_mps2;
    double lat_g, lon_g;
  };
  const Row rows[] = {
      {"circle of 200 m at 30 m/s, turning left", 200.0, {}, 30.0, 0.0, -kCircleG, 0.0},
      {"straight due north, braking at 6 m/s²", 0.0, {0.0, 1.0}, 60.0, -6.0, 0.0, -6.0 / kGravity},
      {"straight due east, speeding up at 3 m/s²", 0.0, {1.0, 0.0}, 20.0, 3.0, 0.0, 3.0 / kGravity},
  };
  const LocalProjection frame = LocalProjection::at(45.0, 7.0);
  for (const Row& row : rows) {
    LapTelemetryData lap;
    for (int i = 0; i < 80; ++i) {  // 8 s at 10 Hz
      const double t = i * 0.1;
      const double s = row.speed_mps * t + 0.5 * row.accel_mps2 * t * t;
      const double r = row.radius_m;
      const PlanePoint p = r > 0.0 ? PlanePoint{r * std::sin(s / r), r * (1.0 - std::cos(s / r))}
                                   : PlanePoint{s * row.direction.x, s * row.direction.y};
      const auto [lat, lon] = frame.unproject(p);
      lap.t.push_back(i * 100);
      lap.d.push_back(s);
      lap.speed.push_back((row.speed_mps + row.accel_mps2 * t) / kMpsPerMph);
      lap.lat.push_back(lat);
      lap.lon.push_back(lon);
    }
    const FilledG filled = fill_missing_g_from_gps(lap);
    EXPECT_TRUE(filled.lat && filled.lon) << row.name;
    ASSERT_EQ(lap.lat_g.size(), lap.t.size()) << row.name;
    ASSERT_EQ(lap.lon_g.size(), lap.t.size()) << row.name;
    // At the two ends the course spans one step instead of two, and the G
    // there is rougher.
    const std::size_t n = lap.t.size();
    for (std::size_t i = 0; i < n; ++i) {
      const double tolerance = i < 4 || i + 4 >= n ? 0.12 : 0.02;
      EXPECT_NEAR(lap.lat_g[i], row.lat_g, tolerance) << row.name << " sample " << i;
      EXPECT_NEAR(lap.lon_g[i], row.lon_g, tolerance) << row.name << " sample " << i;
    }
    // A fix without a position leaves its neighbours without a course: no G
    // there, 0, rather than a guess.
    LapTelemetryData gap = lap;
    gap.lat_g.clear();
    gap.lon_g.clear();
    gap.lat[40] = gap.lon[40] = std::nan("");
    fill_missing_g_from_gps(gap);
    for (const std::size_t i : {39u, 41u}) {
      EXPECT_EQ(gap.lat_g[i], 0.0) << row.name << " sample " << i;
      EXPECT_EQ(gap.lon_g[i], 0.0) << row.name << " sample " << i;
    }
  }
}

// The axis is as long as the reference lap's track length, or its last
// distance when the lap gives no length.
TEST(ReferenceEventTable, AxisLengthFromTheTrackLengthElseTheLastDistance) {
  for (const double given : {0.0, 2500.0}) {
    LapTelemetryData lap = circle_lap(3);
    lap.track_length = given;
    const std::vector<LapTelemetryData> laps = {lap};
    const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
    EXPECT_EQ(table.axis.length_m, given > 0.0 ? given : lap.d.back()) << given;
    EXPECT_EQ(table.turns.size(), static_cast<std::size_t>(kTurns)) << given;
  }
  // A lap that never leaves the line gives no axis to place a turn on.
  LapTelemetryData standing = circle_lap(3);
  standing.track_length = 0.0;
  standing.d.assign(standing.d.size(), 0.0);
  const std::vector<LapTelemetryData> laps = {standing};
  const ReferenceEventTable table = build_reference_event_table(laps, 0, std::nullopt, {});
  EXPECT_EQ(table.axis.length_m, 0.0);
  EXPECT_TRUE(table.axis.turns.empty());
  EXPECT_TRUE(table.axis.reference_trace.empty());
  EXPECT_TRUE(table.turns.empty());
}

}  // namespace
}  // namespace telemetry
