// The route from a capture to the analysis laps: on a small drawn capture
// whose every value is known, and on the two Tianma RaceChrono exports.
#include "telemetry/analysis/capture_laps/capture_laps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "math/constants.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/analysis/corners/lateral_g.h"
#include "telemetry/analysis/segments/detection.h"
#include "testing/realdata.h"

namespace telemetry {
namespace {

// The drawn lap's values follow from these: 15² / 30 is 7.5 m/s², about 0.765 g, and a step of 100
// ms covers 1.5 m.
constexpr double kSpeedMps = 15.0;
constexpr double kRadiusM = 30.0;
constexpr double kStraightM = 100.0;
constexpr std::int64_t kStepMs = 100;

// One lap around a rounded square driven clockwise at 15 m/s: four 100 m
// straights and four right-hand quarter circles of 30 m radius (0.76 g), a
// sample every 100 ms. Channels: VSPD (km/h), LatAcc (m/s², right turns
// positive), BRKP (bar: 40 in the last 20 m before each turn), STAN (rad).
CaptureTelemetry drawn_capture() {
  const double arc = kRadiusM * std::numbers::pi / 2.0;
  const double length = 4.0 * (kStraightM + arc);
  const auto lap_ms = static_cast<std::int64_t>(std::llround(length / kSpeedMps * 1000.0));
  // Gives the heading at path distance s, in radians clockwise from north, so a growing heading is
  // a right turn. One piece is a straight plus its arc, about 147.1 m: s = 200 falls 52.9 m into
  // the second piece, on a straight heading east (π/2).
  auto heading = [&](double s, bool* in_arc, bool* braking) {
    const double piece = kStraightM + arc;
    const int k = static_cast<int>(s / piece) % 4;
    const double in = std::fmod(s, piece);
    *in_arc = in >= kStraightM;
    *braking = in >= kStraightM - 20.0 && in < kStraightM;
    const double turned = *in_arc ? (in - kStraightM) / kRadiusM : 0.0;
    return k * std::numbers::pi / 2.0 + turned;
  };
  CaptureTelemetry c;
  double x = 0.0, y = 0.0, s = 0.0;
  const double m_per_deg_lat = 111320.0;
  // A degree of longitude shrinks with the cosine of the latitude, here 31 degrees. Without the
  // factor the square would be drawn squeezed from east to west.
  const double m_per_deg_lon = 111320.0 * std::cos(31.0 * std::numbers::pi / 180.0);
  for (std::int64_t t = 0; t <= lap_ms; t += kStepMs) {
    bool in_arc = false, braking = false;
    // The clamp keeps a distance at or past the lap's length in the last arc, where it would
    // otherwise wrap round to the first straight.
    heading(std::min(s, length - 1e-9), &in_arc, &braking);
    GPSPoint p;
    p.latitude = 31.0 + y / m_per_deg_lat;
    p.longitude = 121.0 + x / m_per_deg_lon;
    p.timestamp_ms = t;
    p.speed = kSpeedMps;
    c.gps_points.push_back(p);
    // 15 m/s is 54 km/h, so the route has a real unit conversion to do.
    c.channel_series["VSPD"].push_back({t, kSpeedMps * 3.6});
    c.channel_series["LatAcc"].push_back({t, in_arc ? kSpeedMps * kSpeedMps / kRadiusM : 0.0});
    c.channel_series["BRKP"].push_back({t, braking ? 40.0 : 0.0});
    c.channel_series["STAN"].push_back({t, in_arc ? 0.1 : 0.0});
    // Advance 1.5 m in fine steps along the path's heading.
    for (int k = 0; k < 30; ++k) {
      bool a = false, b = false;
      // Takes the heading at the middle of each 5 cm step, which follows the arc more closely than
      // its start would. Thirty steps make the 1.5 m between two samples. The two flags are only
      // there to satisfy the call.
      const double h = heading(std::fmod(s + 0.025, length), &a, &b);
      x += std::sin(h) * 0.05;
      y += std::cos(h) * 0.05;
      s += 0.05;
    }
  }
  auto header = [](std::uint16_t index, const char* name, const char* unit) {
    Channel ch;
    ch.index = index;
    ch.short_name = ch.long_name = name;
    ch.unit = unit;
    return ch;
  };
  // The order matters: a later test reaches LatAcc's header as channels[1].
  c.channels = {header(0, "VSPD", "km/h"), header(1, "LatAcc", "m/s²"), header(2, "BRKP", "bar"),
                header(3, "STAN", "rad")};
  Lap lap;
  lap.number = 1;
  lap.time_ms = lap_ms;
  lap.start_time_ms = 0;
  // The lap ends at about 39233 ms while the last sample lies at 39200 ms, the last multiple of
  // 100 within it.
  lap.end_time_ms = lap.cumulative_ms = lap_ms;
  lap.valid = true;
  c.laps = {lap};
  return c;
}

// The result points into `r` and is null when the role has no source, which the tests use to check
// that a role was left out.
const CaptureRoleSource* source_of(const CaptureAnalysisLaps& r, std::string_view target) {
  for (const auto& s : r.sources) {
    if (s.target == target) return &s;
  }
  return nullptr;
}

// Needs a non-empty vector, since the end iterator would be dereferenced otherwise. The maximum is
// signed, so a mirrored lateral G does not show its peak here.
double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

bool mentions(const std::vector<std::string>& warnings, std::string_view text) {
  return std::any_of(warnings.begin(), warnings.end(),
                     [&](const std::string& w) { return w.find(text) != std::string::npos; });
}

TEST(CaptureRoute, ChannelsArePickedByNameAndConvertedToTheAnalysesUnits) {
  const CaptureTelemetry capture = drawn_capture();
  const auto r = analysis_laps_from_capture(capture);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->laps.size(), 1u);
  ASSERT_EQ(r->lap_valid, std::vector<bool>{true});
  const LapTelemetryData& lap = r->laps[0];
  EXPECT_EQ(lap.lap_number, 1);
  // One point per fix, the fix at the lap's start time included.
  ASSERT_GT(lap.t.size(), 300u);
  EXPECT_EQ(lap.t.size(), capture.gps_points.size());
  EXPECT_EQ(lap.t.front(), 0);
  // Prepared laps carry speed in mph, about 33.55 here, although the stored record in between
  // holds m/s.
  for (const double v : lap.speed) EXPECT_NEAR(v, kSpeedMps / 0.44704, 1e-6);
  EXPECT_NEAR(max_of(lap.lat_g), kSpeedMps * kSpeedMps / kRadiusM / kStandardGravity, 1e-6);
  EXPECT_NEAR(max_of(lap.brake), 100.0, 1e-6);  // pressure as a share of its full scale
  // 0.1 rad comes out as about 5.73 degrees.
  EXPECT_NEAR(max_of(lap.steering), 0.1 * 180.0 / std::numbers::pi, 1e-6);
  EXPECT_EQ(lap.channel_roles.lat_g, true);
  EXPECT_EQ(lap.channel_roles.brake, true);
  EXPECT_EQ(lap.channel_roles.steering, true);
  // The capture has no throttle channel, and a role without a source must be marked as absent.
  EXPECT_EQ(lap.channel_roles.throttle, false);
  // The drawn lap is about 588.5 m long, but the last fix lies at 588 m, so the measured length
  // cannot match exactly.
  EXPECT_NEAR(lap.track_length, 4.0 * (kStraightM + kRadiusM * std::numbers::pi / 2.0), 3.0);

  struct Expected {
    const char* target;
    const char* channel;
    const char* unit;
  };
  for (const Expected& e :
       {Expected{"speed", "VSPD", "km/h"}, Expected{"latG", "LatAcc", "m/s²"},
        Expected{"brake", "BRKP", "bar"}, Expected{"steeringAngle", "STAN", "rad"}}) {
    const auto* s = source_of(*r, e.target);
    ASSERT_NE(s, nullptr) << e.target;
    EXPECT_EQ(s->channel, e.channel);
    EXPECT_EQ(s->unit, std::optional<std::string>(e.unit));
    EXPECT_FALSE(s->negated);
  }
  // front() is evaluated only when the check fails, and then there is a warning to show, so an
  // empty list does no harm.
  EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();

  const auto corners = find_lap_corners(lap);
  ASSERT_EQ(corners.size(), 4u);
  for (const auto& c : corners) EXPECT_EQ(c.direction, CornerDirection::Right);
}

// What the route does when a channel is missing, unusable or of the wrong sign.
TEST(CaptureRoute, MissingOrDoubtfulChannelsAreReplacedOrReported) {
  struct Case {
    const char* what;
    std::function<void(CaptureTelemetry&)> change;
    const char* lat_source;  // nullptr: no lateral G source
    // Compared only in the cases that expect a source, so its value in the last case plays no
    // part.
    ChannelOrigin origin;
    // 0.0 switches off the checks of the peak and of the corners.
    double lat_g_peak;    // of the prepared lap
    const char* warning;  // nullptr: no warning
  };
  const double g = kSpeedMps * kSpeedMps / kRadiusM / kStandardGravity;
  const Case cases[] = {
      {"lateral G counted positive in left turns",
       [](CaptureTelemetry& c) {
         // The name still matches the role and the capture records no origin, so the route keeps
         // the mirrored values as they are and only warns.
         for (auto& s : c.channel_series["LatAcc"]) s.value = -s.value;
       },
       "LatAcc", ChannelOrigin::Measured, 0.0,
       "lap 1: lateral G from 'LatAcc' turns against the GPS path in 4 of 4 corners"},
      {"no lateral G channel: the G of the GPS path",
       [](CaptureTelemetry& c) { c.channel_series.erase("LatAcc"); }, "GPS LatAcc",
       ChannelOrigin::GpsDerived, g, nullptr},
      {"lateral G in a unit no acceleration has",
       [](CaptureTelemetry& c) { c.channels[1].unit = "furlong"; }, nullptr, ChannelOrigin::Unknown,
       0.0, "latG from 'LatAcc' is not used: its unit 'furlong'"},
  };
  for (const Case& k : cases) {
    CaptureTelemetry c = drawn_capture();
    k.change(c);
    const auto r = analysis_laps_from_capture(c);
    ASSERT_TRUE(r) << k.what;
    ASSERT_EQ(r->laps.size(), 1u) << k.what;
    const auto* s = source_of(*r, "latG");
    // In the unit case LatAcc was already picked for the role before its unit was refused. The G
    // of the GPS path therefore does not stand in, and the role ends with no source.
    if (k.lat_source == nullptr) {
      EXPECT_EQ(s, nullptr) << k.what;
    } else {
      ASSERT_NE(s, nullptr) << k.what;
      EXPECT_EQ(s->channel, k.lat_source) << k.what;
      EXPECT_EQ(s->origin, k.origin) << k.what;
    }
    if (k.lat_g_peak > 0.0) {
      // Derived from the path: close to v²/r inside the turns.
      EXPECT_NEAR(max_of(r->laps[0].lat_g), k.lat_g_peak, 0.1) << k.what;
      const auto corners = find_lap_corners(r->laps[0]);
      ASSERT_EQ(corners.size(), 4u) << k.what;
      for (const auto& corner : corners) EXPECT_EQ(corner.direction, CornerDirection::Right);
    }
    if (k.warning == nullptr) {
      EXPECT_TRUE(r->warnings.empty()) << k.what << ": " << r->warnings.front();
    } else {
      EXPECT_TRUE(mentions(r->warnings, k.warning)) << k.what;
    }
  }
}

TEST(CaptureRoute, ACaptureWithoutTimedLapsIsRefused) {
  CaptureTelemetry c = drawn_capture();
  // The only lap has no time and is filtered out, so the route ends in the same error as with no
  // laps at all.
  c.laps[0].time_ms = 0;
  const auto r = analysis_laps_from_capture(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Analysis error: No laps found in session");
  c.laps.clear();
  EXPECT_FALSE(analysis_laps_from_capture(c));
}

// ---- The Tianma exports ------------------------------------------------------------------

constexpr const char* kLap9File = "session_20251231_111318_tianma_lap9_v3.csv";
constexpr const char* kLap13File = "session_20251231_111959_tianma_lap13_v3.csv";

CaptureTelemetry open_export(const char* name) {
  auto c = testing::open_racechrono_export(TESTDATA_DIR, name);
  // The failure is not fatal. The empty capture returned next has no laps, so the route refuses it
  // and the caller's own ASSERT ends the test.
  if (!c) ADD_FAILURE() << "cannot open " TESTDATA_DIR "/racechrono/" << name;
  return c ? std::move(*c) : CaptureTelemetry{};
}

// The pointer refers into r.laps, which lets a caller work out the lap's index from it.
const LapTelemetryData* lap_numbered(const CaptureAnalysisLaps& r, std::uint16_t number) {
  for (const auto& lap : r.laps) {
    if (lap.lap_number == number) return &lap;
  }
  return nullptr;
}

// The lap's corners whose direction the GPS path decides (its mean lateral G
// over the corner is a cornering G), and how many of them turn the other way.
struct PathDirections {
  std::size_t decided = 0;
  std::size_t against = 0;
};
// Judges the directions that find_lap_corners reports, where lateral_sign_against_path compares
// raw sums. Path G is positive in right turns, so a positive mean has to go with
// CornerDirection::Right.
PathDirections directions_against_path(const LapTelemetryData& lap) {
  const auto path = gps_path_lateral_g(lap);
  PathDirections out;
  for (const auto& c : find_lap_corners(lap)) {
    double turning = 0.0;
    std::size_t count = 0;
    for (const std::size_t k : corner_samples(lap, c)) {
      if (!std::isfinite(path[k])) continue;
      turning += path[k];
      ++count;
    }
    // The count is tested first, which avoids dividing zero by zero. A mean below kLateralCornerG
    // is too weak to name a direction, so the corner counts neither for nor against.
    if (count == 0 || std::fabs(turning / static_cast<double>(count)) < kLateralCornerG) continue;
    ++out.decided;
    if ((turning > 0.0) != (c.direction == CornerDirection::Right)) ++out.against;
  }
  return out;
}

TEST(TianmaRoute, BothExportsGiveTheirValidLapWithTheRightCorners) {
  struct Case {
    const char* file;
    std::uint16_t lap;
    std::int64_t lap_time_ms;
  };
  for (const Case& k : {Case{kLap9File, 9, 76300}, Case{kLap13File, 13, 75900}}) {
    const CaptureTelemetry capture = open_export(k.file);
    const auto r = analysis_laps_from_capture(capture);
    ASSERT_TRUE(r) << k.file;
    const auto* lap = lap_numbered(*r, k.lap);
    ASSERT_NE(lap, nullptr) << k.file;
    // lap_valid runs parallel to laps, so the pointer's distance from the start of the array is
    // the index of its flag.
    const auto at = static_cast<std::size_t>(lap - r->laps.data());
    EXPECT_TRUE(r->lap_valid[at]);
    EXPECT_NEAR(lap->lap_time_ms, k.lap_time_ms, 100);
    // The other laps of the export may be present, but exactly one of them is marked valid.
    EXPECT_EQ(std::count(r->lap_valid.begin(), r->lap_valid.end(), true), 1) << k.file;
    // The export's lateral_acc counts left turns positive; the route turns it.
    const auto* lat = source_of(*r, "latG");
    ASSERT_NE(lat, nullptr);
    EXPECT_EQ(lat->channel, "lateral_acc");
    EXPECT_TRUE(lat->negated);
    // Every point's lateral G is the export's value at that moment, turned.
    const auto& raw = capture.channel_series.at("lateral_acc");
    const Lap& window = *std::find_if(capture.laps.begin(), capture.laps.end(),
                                      [&](const Lap& l) { return l.number == k.lap; });
    std::size_t same_time = 0;
    for (std::size_t i = 0; i < lap->t.size(); ++i) {
      // Lap times start at zero, so the lap's start is added back before searching the capture's
      // samples, which must be in time order.
      const auto at =
          std::lower_bound(raw.begin(), raw.end(), window.start_time_ms + lap->t[i],
                           [](const TimedSample& s, std::int64_t t) { return s.timestamp_ms < t; });
      // Points with no raw sample at the very same millisecond are skipped, since there is no
      // single export value to compare them with.
      if (at == raw.end() || at->timestamp_ms != window.start_time_ms + lap->t[i]) continue;
      ++same_time;
      ASSERT_NEAR(lap->lat_g[i], -at->value, 1e-9) << k.file << " at " << lap->t[i] << " ms";
    }
    // Keeps the loop above from passing without having compared anything: more than half of the
    // points must have had a raw sample.
    EXPECT_GT(same_time, lap->t.size() / 2) << k.file;
    ASSERT_NE(source_of(*r, "speed"), nullptr);
    ASSERT_NE(source_of(*r, "longG"), nullptr);
    EXPECT_EQ(source_of(*r, "brake"), nullptr);  // the export has no brake channel
    EXPECT_FALSE(mentions(r->warnings, "turns against the GPS path")) << k.file;
    const auto corners = find_lap_corners(*lap);
    if (k.lap == 9) {
      EXPECT_EQ(corners.size(), 11u);
    }
    EXPECT_GE(corners.size(), 10u);
    const auto directions = directions_against_path(*lap);
    EXPECT_GE(directions.decided, 10u) << k.file;
    EXPECT_EQ(directions.against, 0u) << k.file;
  }
}

// A lateral channel of the same data under a name whose convention the
// route cannot know: the corners come out mirrored, and the route says so.
TEST(TianmaRoute, ALateralGOfUnknownConventionAgainstThePathIsReported) {
  CaptureTelemetry c = open_export(kLap9File);
  // Moving the map node changes the name and leaves the samples untouched. The new name is matched
  // by the catalogue, not by the known export columns, so the sign is no longer turned.
  auto node = c.channel_series.extract("lateral_acc");
  ASSERT_FALSE(node.empty());
  node.key() = "Lateral G";
  c.channel_series.insert(std::move(node));
  const auto r = analysis_laps_from_capture(c);
  ASSERT_TRUE(r);
  const auto* lap = lap_numbered(*r, 9);
  ASSERT_NE(lap, nullptr);
  const auto check = lateral_sign_against_path(*lap);
  EXPECT_GE(check.compared, 10u);
  // The whole channel is mirrored, so not just a majority but each compared corner has to
  // disagree.
  EXPECT_EQ(check.disagreeing, check.compared);
  EXPECT_TRUE(
      mentions(r->warnings, "lap 9: lateral G from 'Lateral G' turns against the GPS path in " +
                                std::to_string(check.disagreeing) + " of " +
                                std::to_string(check.compared)));
  const auto directions = directions_against_path(*lap);
  EXPECT_GE(directions.decided, 10u);
  EXPECT_EQ(directions.against, directions.decided);
}

// Speed and GPS only: the G of the GPS path stands in, and the lap keeps its
// corners, turns and coaching.
TEST(TianmaRoute, ALapWithoutGChannelsKeepsItsCornersFromTheGpsPath) {
  CaptureTelemetry c = open_export(kLap9File);
  // erase returns the number of entries removed, so the test stops if the export did not hold the
  // column in the first place.
  ASSERT_EQ(c.channel_series.erase("lateral_acc"), 1u);
  ASSERT_EQ(c.channel_series.erase("longitudinal_acc"), 1u);
  const auto r = analysis_laps_from_capture(c);
  ASSERT_TRUE(r);
  const auto* lat = source_of(*r, "latG");
  ASSERT_NE(lat, nullptr);
  EXPECT_EQ(lat->channel, "GPS LatAcc");
  EXPECT_EQ(lat->origin, ChannelOrigin::GpsDerived);
  const auto* lap = lap_numbered(*r, 9);
  ASSERT_NE(lap, nullptr);
  EXPECT_EQ(lap->channel_roles.lat_g, true);
  const auto corners = find_lap_corners(*lap);
  // With the measured channel this lap gives 11 corners. G from the path may move a border or
  // merge a corner, so one more or one fewer is accepted.
  EXPECT_GE(corners.size(), 10u);
  EXPECT_LE(corners.size(), 12u);
  const auto directions = directions_against_path(*lap);
  EXPECT_GE(directions.decided, 10u);
  EXPECT_EQ(directions.against, 0u);
  EXPECT_GE(detect_turn_segments(*lap).size(), 10u);
  EXPECT_GE(analyze_lap_coaching(*lap).corners.size(), 10u);
}

}  // namespace
}  // namespace telemetry
