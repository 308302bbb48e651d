// The route from a capture to the analysis laps: on a small drawn capture
// whose every value is known, and on the two Tianma RaceChrono exports.
#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "gps/gps_channels.h"
#include "math/constants.h"
#include "telemetry/analysis/braking/lap_braking.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/analysis/corners/lateral_g.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"
#include "telemetry/parsers/capture_file.h"
#include "testing/aim_race.h"
#include "testing/realdata.h"
#include "telemetry/stored/full_rate_fixes.h"
#include "telemetry/stored/stored_lap.h"
#include "telemetry/track/start_finish.h"
#include "testing/testdata.h"
#include "testing/xrk_writer.h"

namespace telemetry {
namespace {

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
  const double m_per_deg_lon = 111320.0 * std::cos(31.0 * std::numbers::pi / 180.0);
  for (std::int64_t t = 0; t <= lap_ms; t += kStepMs) {
    bool in_arc = false, braking = false;
    heading(std::min(s, length - 1e-9), &in_arc, &braking);
    GPSPoint p;
    p.latitude = 31.0 + y / m_per_deg_lat;
    p.longitude = 121.0 + x / m_per_deg_lon;
    p.timestamp_ms = t;
    p.speed = kSpeedMps;
    c.gps_points.push_back(p);
    c.channel_series["VSPD"].push_back({t, kSpeedMps * 3.6});
    c.channel_series["LatAcc"].push_back({t, in_arc ? kSpeedMps * kSpeedMps / kRadiusM : 0.0});
    c.channel_series["BRKP"].push_back({t, braking ? 40.0 : 0.0});
    c.channel_series["STAN"].push_back({t, in_arc ? 0.1 : 0.0});
    // Advance 1.5 m in fine steps along the path's heading.
    for (int k = 0; k < 30; ++k) {
      bool a = false, b = false;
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
  c.channels = {header(0, "VSPD", "km/h"), header(1, "LatAcc", "m/s²"), header(2, "BRKP", "bar"),
                header(3, "STAN", "rad")};
  Lap lap;
  lap.number = 1;
  lap.time_ms = lap_ms;
  lap.start_time_ms = 0;
  lap.end_time_ms = lap.cumulative_ms = lap_ms;
  lap.valid = true;
  c.laps = {lap};
  return c;
}

const CaptureRoleSource* source_of(const CaptureAnalysisLaps& r, std::string_view target) {
  for (const auto& s : r.sources) {
    if (s.target == target) return &s;
  }
  return nullptr;
}

double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// 30 s of 10 Hz fixes heading north at 20 m/s, as an XRK recording holds them.
std::vector<testing::GpsFixSpec> northward_fixes() {
  std::vector<testing::GpsFixSpec> fixes;
  for (std::uint32_t t = 0; t <= 30'000; t += 100) {
    testing::GpsFixSpec f;
    f.time_ms = t;
    f.latitude = 48.0 + t * 20.0 / 1000.0 / 111'200.0;
    f.longitude = 11.0;
    f.speed = 20.0;
    fixes.push_back(f);
  }
  return fixes;
}

bool mentions(const std::vector<std::string>& warnings, std::string_view text) {
  return std::any_of(warnings.begin(), warnings.end(),
                     [&](const std::string& w) { return w.find(text) != std::string::npos; });
}

// Whether a warning says that lap `number` (of any time) is not valid for `reason`.
bool says_not_valid(const std::vector<std::string>& warnings, int number, std::string_view reason) {
  const std::string lap = "lap " + std::to_string(number) + " (";
  const std::string why = " ms) is not valid: " + std::string(reason);
  return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
    return w.starts_with(lap) && w.find(why) != std::string::npos;
  });
}

// The warnings beyond those of roles left without a channel.
std::vector<std::string> other_warnings(const std::vector<std::string>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) {
    if (w.find(": no channel") == std::string::npos) out.push_back(w);
  }
  return out;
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
  for (const double v : lap.speed) EXPECT_NEAR(v, kSpeedMps / 0.44704, 1e-6);
  EXPECT_NEAR(max_of(lap.lat_g), kSpeedMps * kSpeedMps / kRadiusM / kStandardGravity, 1e-6);
  EXPECT_NEAR(max_of(lap.brake), 100.0, 1e-6);  // pressure as a share of its full scale
  EXPECT_NEAR(max_of(lap.steering), 0.1 * 180.0 / std::numbers::pi, 1e-6);
  EXPECT_EQ(lap.channel_roles.lat_g, true);
  EXPECT_EQ(lap.channel_roles.brake, true);
  EXPECT_EQ(lap.channel_roles.steering, true);
  EXPECT_EQ(lap.channel_roles.throttle, false);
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
  EXPECT_EQ(other_warnings(r->warnings), std::vector<std::string>{});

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
    ChannelOrigin origin;
    double lat_g_peak;    // of the prepared lap
    const char* warning;  // nullptr: no warning
  };
  const double g = kSpeedMps * kSpeedMps / kRadiusM / kStandardGravity;
  const Case cases[] = {
      {"lateral G counted positive in left turns",
       [](CaptureTelemetry& c) {
         for (auto& s : c.channel_series["LatAcc"]) s.value = -s.value;
       },
       "LatAcc", ChannelOrigin::Measured, 0.0,
       "ms): lateral G from 'LatAcc' turns against the GPS path in 4 of 4 corners"},
      {"no lateral G channel: the G of the GPS path",
       [](CaptureTelemetry& c) { c.channel_series.erase("LatAcc"); }, "GPS LatAcc",
       ChannelOrigin::GpsDerived, g, nullptr},
      {"lateral G in a unit no acceleration has",
       [](CaptureTelemetry& c) { c.channels[1].unit = "furlong"; }, nullptr, ChannelOrigin::Unknown,
       0.0, "latG from 'LatAcc' is not used: its unit 'furlong'"},
      {"lateral G whose unit the file writes as '(null)': it has none, and is read as G",
       [](CaptureTelemetry& c) { c.channels[1].unit = "(null)"; }, "LatAcc",
       ChannelOrigin::Measured, 0.0, nullptr},
      {"lateral G whose unit the file writes as ' NULL '",
       [](CaptureTelemetry& c) { c.channels[1].unit = " NULL "; }, "LatAcc",
       ChannelOrigin::Measured, 0.0, nullptr},
      {"lateral G the reader knows to come from GPS: its origin is carried",
       [](CaptureTelemetry& c) { c.channel_origins["LatAcc"] = ChannelOrigin::GpsDerived; },
       "LatAcc", ChannelOrigin::GpsDerived, 0.0, nullptr},
      {"lateral G the reader knows to come from GPS, counted positive in left turns",
       [](CaptureTelemetry& c) {
         c.channel_origins["LatAcc"] = ChannelOrigin::GpsDerived;
         for (auto& s : c.channel_series["LatAcc"]) s.value = -s.value;
       },
       "LatAcc", ChannelOrigin::GpsDerived, 0.0,
       "ms): lateral G from 'LatAcc' turns against the GPS path in 4 of 4 corners"},
      {"lateral G against the path on two corners of four: no majority, no warning",
       [](CaptureTelemetry& c) {
         const std::int64_t half = c.laps[0].time_ms / 2;
         for (auto& s : c.channel_series["LatAcc"]) {
           if (s.timestamp_ms < half) s.value = -s.value;
         }
       },
       "LatAcc", ChannelOrigin::Measured, 0.0, nullptr},
  };
  for (const Case& k : cases) {
    CaptureTelemetry c = drawn_capture();
    k.change(c);
    const auto r = analysis_laps_from_capture(c);
    ASSERT_TRUE(r) << k.what;
    ASSERT_EQ(r->laps.size(), 1u) << k.what;
    const auto* s = source_of(*r, "latG");
    if (k.lat_source == nullptr) {
      EXPECT_EQ(s, nullptr) << k.what;
    } else {
      ASSERT_NE(s, nullptr) << k.what;
      EXPECT_EQ(s->channel, k.lat_source) << k.what;
      EXPECT_EQ(s->origin, k.origin) << k.what;
    }
    // The lap says where its lateral G came from, as the source does.
    std::optional<GChannelOrigin> provenance;
    if (k.lat_source != nullptr)
      provenance = k.origin == ChannelOrigin::GpsDerived ? GChannelOrigin::GpsDerived
                                                          : GChannelOrigin::Imu;
    EXPECT_EQ(r->laps[0].g_channel_provenance.lat_g, provenance) << k.what;
    if (k.lat_g_peak > 0.0) {
      // Derived from the path: close to v²/r inside the turns.
      EXPECT_NEAR(max_of(r->laps[0].lat_g), k.lat_g_peak, 0.1) << k.what;
      const auto corners = find_lap_corners(r->laps[0]);
      ASSERT_EQ(corners.size(), 4u) << k.what;
      for (const auto& corner : corners) EXPECT_EQ(corner.direction, CornerDirection::Right);
    }
    if (k.warning == nullptr) {
      EXPECT_EQ(other_warnings(r->warnings), std::vector<std::string>{}) << k.what;
    } else {
      EXPECT_TRUE(mentions(r->warnings, k.warning)) << k.what;
    }
  }
}

// The check behind the lateral-sign warning, on the drawn lap as the route
// prepares it, and on copies a host could hand in with gaps: a sample that is
// not a number counts for neither sign.
TEST(CaptureRoute, LateralSignAgainstThePathCountsTheCornersItCanDecide) {
  const auto r = analysis_laps_from_capture(drawn_capture());
  ASSERT_TRUE(r);
  const LapTelemetryData drawn = r->laps.at(0);
  // The middle sample of each of the drawn lap's four corners.
  std::vector<std::size_t> middles;
  for (const auto& c : find_lap_corners(drawn)) {
    const auto samples = corner_samples(drawn, c);
    ASSERT_FALSE(samples.empty());
    middles.push_back(samples[samples.size() / 2]);
  }
  ASSERT_EQ(middles.size(), 4u);
  // The corners of a lap's lateral G, as the check finds them.
  const auto lateral_corners = [](const LapTelemetryData& l) {
    std::vector<TelemetrySample> points(l.t.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i].lat_g = l.lat_g[i];
      points[i].timestamp_ms = l.t[i] - l.t[0];
      points[i].distance = l.d[i];
    }
    return detect_lateral_g_corners(points);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(LapTelemetryData&)> change;
    std::size_t disagreeing;
    std::size_t compared;
  };
  const Case cases[] = {
      {"as drawn", [](LapTelemetryData&) {}, 0, 4},
      {"lateral G counted positive in left turns",
       [](LapTelemetryData& l) {
         for (double& g : l.lat_g) g = -g;
       },
       4, 4},
      {"a lateral G sample that is not a number inside each corner",
       [&](LapTelemetryData& l) {
         for (const std::size_t k : middles) l.lat_g[k] = nan;
       },
       0, 4},
      {"a fix without a position inside each corner",
       [&](LapTelemetryData& l) {
         for (const std::size_t k : middles) l.lat[k] = l.lon[k] = nan;
       },
       0, 4},
      {"no position anywhere in a corner: the path decides none",
       [&](LapTelemetryData& l) {
         for (const auto& c : lateral_corners(l)) {
           for (std::size_t k = c.entry; k <= c.exit; ++k) l.lat[k] = l.lon[k] = nan;
         }
       },
       0, 0},
      {"a lap a host hands in without speeds",
       [](LapTelemetryData& l) { std::vector<double>().swap(l.speed); }, 0, 4},
      {"lateral G that stops halfway round each turn, the corner's only fix at its exit",
       [&](LapTelemetryData& l) {
         for (const std::size_t m : middles) {
           for (std::size_t k = m; k < l.lat_g.size() && l.lat_g[k] > 0.1; ++k) l.lat_g[k] = 0.0;
         }
         const auto corners = lateral_corners(l);
         ASSERT_EQ(corners.size(), 4u);
         for (const auto& c : corners) {
           for (std::size_t k = c.entry; k < c.exit; ++k) l.lat[k] = l.lon[k] = nan;
         }
       },
       0, 4},
      {"lateral G that only chatters either side of zero: strong, yet of no side",
       [&](LapTelemetryData& l) {
         // +0.5, -0.5 in pairs, an unpaired last one 0: strong throughout, summing to 0.
         for (std::size_t k = 0; k < l.lat_g.size(); ++k) l.lat_g[k] = k % 2 == 0 ? 0.5 : -0.5;
         if (l.lat_g.size() % 2 == 1) l.lat_g.back() = 0.0;
         ASSERT_FALSE(lateral_corners(l).empty());
       },
       0, 0},
  };
  for (const Case& k : cases) {
    LapTelemetryData lap = drawn;
    k.change(lap);
    const LateralSignCheck check = lateral_sign_against_path(lap);
    EXPECT_EQ(check.disagreeing, k.disagreeing) << k.what;
    EXPECT_EQ(check.compared, k.compared) << k.what;
  }
}

// Channels the catalogue's names alone miss: an AiM channel's short name, the
// pedal columns of RaceChrono's exports, and names only the host knows.
TEST(CaptureRoute, LoggedChannelsAreFoundByEitherNameByExportColumnOrByTheHost) {
  auto header = [](std::uint16_t index, const char* long_name, const char* short_name,
                   const char* unit) {
    Channel ch;
    ch.index = index;
    ch.long_name = long_name;
    ch.short_name = short_name;
    ch.unit = unit;
    return ch;
  };
  // Adds a channel whose series (keyed by its long name, as the XRK reader
  // keys them) reads `value` throughout.
  auto with = [&](CaptureTelemetry& c, const char* long_name, const char* short_name,
                  const char* unit, double value) {
    c.channels.push_back(header(static_cast<std::uint16_t>(c.channels.size()), long_name,
                                short_name, unit));
    auto& series = c.channel_series[long_name];
    for (const auto& f : c.gps_points) series.push_back({f.timestamp_ms, value});
  };
  struct Case {
    const char* what;
    std::function<void(CaptureTelemetry&)> change;
    std::vector<RoleAssignment> overrides;
    const char* target;
    const char* channel;  // the source the route reports for `target`
    const char* warning;  // nullptr: none beyond the roles left without a channel
    const char* unit = nullptr;  // the unit the source is read in; nullptr: not checked
  };
  const Case cases[] = {
      {"an AiM throttle known by its short name only",
       [&](CaptureTelemetry& c) { with(c, "POS_THROTTLE", "TPS", "%", 40.0); }, {}, "throttle",
       "TPS", nullptr},
      {"a series stored under its short name, its header's long name a known pedal",
       [&](CaptureTelemetry& c) {
         with(c, "TPS", "CH7", "%", 40.0);
         c.channel_series["CH7"] = std::move(c.channel_series.at("TPS"));
         c.channel_series.erase("TPS");
       },
       {}, "throttle", "TPS", nullptr},
      {"the pedal's short name outranks the throttle body's, as in the catalogue",
       [&](CaptureTelemetry& c) {
         with(c, "POS_THROTTLE", "TPS", "%", 40.0);
         with(c, "POS_PEDAL", "PPS", "%", 40.0);
       },
       {}, "throttle", "PPS", nullptr},
      {"RaceChrono's accelerator pedal before its throttle position",
       [&](CaptureTelemetry& c) {
         with(c, "throttle_pos", "throttle_pos", "%", 40.0);
         with(c, "accelerator_pos", "accelerator_pos", "%", 40.0);
       },
       {}, "throttle", "accelerator_pos", nullptr},
      {"a RaceChrono export with only its own columns, the pedal's first by name",
       [&](CaptureTelemetry& c) {
         c.channel_series.clear();
         with(c, "accelerator_pos", "accelerator_pos", "%", 40.0);
         with(c, "brake_pos", "brake_pos", "%", 40.0);
       },
       {}, "throttle", "accelerator_pos", nullptr},
      {"RaceChrono's throttle_pos alone",
       [&](CaptureTelemetry& c) { with(c, "throttle_pos", "throttle_pos", "%", 40.0); }, {},
       "throttle", "throttle_pos", nullptr},
      {"RaceChrono's brake_pos",
       [&](CaptureTelemetry& c) {
         c.channel_series.erase("BRKP");
         with(c, "brake_pos", "brake_pos", "%", 40.0);
       },
       {}, "brake", "brake_pos", nullptr},
      {"the host names a brake pressure the catalogue cannot know",
       [&](CaptureTelemetry& c) {
         c.channel_series.erase("BRKP");
         with(c, "P_BRK_FRONT", "Fr Brk", "bar", 40.0);
       },
       {{"brake pressure", "P_BRK_FRONT", std::nullopt}}, "brake pressure", "P_BRK_FRONT",
       nullptr},
      {"an override with an empty unit keeps the channel's own",
       [&](CaptureTelemetry& c) {
         c.channel_series.erase("BRKP");
         with(c, "P_BRK_FRONT", "Fr Brk", "bar", 40.0);
       },
       {{"brake pressure", "P_BRK_FRONT", ""}}, "brake pressure", "P_BRK_FRONT", nullptr, "bar"},
      {"an override whose unit a host wrote as '(null)' keeps the channel's own",
       [&](CaptureTelemetry& c) {
         c.channel_series.erase("BRKP");
         with(c, "P_BRK_FRONT", "Fr Brk", "bar", 40.0);
       },
       {{"brake pressure", "P_BRK_FRONT", "(null)"}}, "brake pressure", "P_BRK_FRONT", nullptr,
       "bar"},
      {"the host names yaw rate by the short name, with its unit",
       [&](CaptureTelemetry& c) { with(c, "W_CH", "YAW", "", 40.0); },
       {{"yawRate", "", std::nullopt}, {"yawRate", "YAW", "deg/s"}}, "yawRate", "YAW", nullptr},
      {"the host's choice outranks the catalogue's",
       [&](CaptureTelemetry& c) { with(c, "A_STE", "STRA", "deg", 40.0); },
       {{"steeringAngle", "A_STE", std::nullopt}, {"steeringAngle", "STAN", std::nullopt}},
       "steeringAngle", "A_STE",
       "the override for 'steeringAngle' from 'STAN' is ignored: an earlier override gives that "
       "role 'A_STE'"},
      {"brake pressure and brake name one role: the first entry fills it",
       [&](CaptureTelemetry& c) { with(c, "P_BRK_FRONT", "Fr Brk", "bar", 40.0); },
       {{"brake pressure", "Fr Brk", std::nullopt}, {"brake", "BRKP", std::nullopt}},
       "brake pressure", "Fr Brk",
       "the override for 'brake' from 'BRKP' is ignored: an earlier override gives that role "
       "'Fr Brk'"},
      {"an override naming no channel of the capture keeps the catalogue's choice",
       [](CaptureTelemetry&) {}, {{"brake", "P_BRK_REAR", std::nullopt}}, "brake", "BRKP",
       "the override for 'brake' is ignored: the capture has no channel 'P_BRK_REAR' with samples"},
      {"an AiM longitudinal G the logger derives from GPS",
       [&](CaptureTelemetry& c) { with(c, "GPS LonAcc", "GPS LonAcc", "g", 0.3); }, {}, "longG",
       "GPS LonAcc", nullptr},
      {"an override for a target the route does not fill",
       [](CaptureTelemetry&) {}, {{"gear", "GEAR", std::nullopt}}, "brake", "BRKP",
       "the override for 'gear' is ignored: the route fills no such role"},
  };
  for (const Case& k : cases) {
    CaptureTelemetry c = drawn_capture();
    k.change(c);
    const auto r = analysis_laps_from_capture(c, k.overrides);
    ASSERT_TRUE(r) << k.what;
    ASSERT_EQ(r->laps.size(), 1u) << k.what;
    const auto* s = source_of(*r, k.target);
    ASSERT_NE(s, nullptr) << k.what;
    EXPECT_EQ(s->channel, k.channel) << k.what;
    if (k.unit != nullptr) { EXPECT_EQ(s->unit, std::optional<std::string>(k.unit)) << k.what; }
    const LapTelemetryData& lap = r->laps[0];
    const std::string_view target = k.target;
    if (target == "throttle") {
      EXPECT_EQ(lap.channel_roles.throttle, true) << k.what;
      EXPECT_NEAR(max_of(lap.throttle), 40.0, 1e-6) << k.what;
    }
    if (target == "brake" || target == "brake pressure") {
      EXPECT_EQ(lap.channel_roles.brake, true) << k.what;
      EXPECT_GT(max_of(lap.brake), 0.0) << k.what;
    }
    if (target == "yawRate") {
      double peak = 0.0;
      for (const auto& v : lap.yaw_rate) peak = std::max(peak, v.value_or(0.0));
      EXPECT_NEAR(peak, 40.0, 1e-6) << k.what;
    }
    if (target == "longG") {
      EXPECT_EQ(lap.g_channel_provenance.lon_g, GChannelOrigin::GpsDerived) << k.what;
    }
    if (target == "steeringAngle") { EXPECT_NEAR(max_of(lap.steering), 40.0, 1e-6) << k.what; }
    for (const auto& w : r->warnings) {
      if (w.find(": no channel") != std::string::npos) continue;
      EXPECT_TRUE(k.warning != nullptr && w == k.warning) << k.what << ": " << w;
    }
    if (k.warning != nullptr) { EXPECT_TRUE(mentions(r->warnings, k.warning)) << k.what; }
  }
}

// A role without a channel is said once, with what the analyses read in its
// place; a lap the capture counts not valid is said with its reason, and is
// returned all the same.
TEST(CaptureRoute, RolesWithoutAChannelAndLapsNotValidAreReported) {
  struct Case {
    const char* what;
    std::function<void(CaptureTelemetry&)> change;
    std::vector<std::string> warnings;
  };
  const std::string throttle =
      "throttle: no channel; the analyses infer throttle from longitudinal G";
  const std::string yaw =
      "yawRate: no channel; the balance reads steering and lateral G without it";
  const std::string lap1 = "lap 1 (" + std::to_string(drawn_capture().laps[0].time_ms) + " ms)";
  const Case cases[] = {
      {"the drawn capture", [](CaptureTelemetry&) {}, {throttle, yaw}},
      {"no brake, no steering, no speed",
       [](CaptureTelemetry& c) {
         c.channel_series.erase("BRKP");
         c.channel_series.erase("STAN");
         c.channel_series.erase("VSPD");
       },
       {"speed: no channel; the analyses take the speed of the GPS fixes",
        "brake: no channel; the analyses infer braking from deceleration", throttle,
        "steeringAngle: no channel; the analyses infer turn-in from lateral G", yaw}},
      {"no GPS path: nothing stands in for the G channels",
       [](CaptureTelemetry& c) {
         c.channel_series.erase("LatAcc");
         for (auto& f : c.gps_points) f.latitude = f.longitude = 0.0;
       },
       {throttle, "latG: no channel, and no GPS path to derive it from",
        "longG: no channel, and no GPS path to derive it from", yaw}},
      {"a lap the logger marked, with the reason its reader gave",
       [](CaptureTelemetry& c) {
         c.laps[0].valid = false;
         c.laps[0].invalid_reason = "the logger or app marked it: the lap record flags it";
       },
       {throttle, yaw,
        lap1 + " is not valid: the logger or app marked it: the lap record flags it"}},
      {"a lap not valid without a reason is not guessed to be marked",
       [](CaptureTelemetry& c) { c.laps[0].valid = false; },
       {throttle, yaw,
        lap1 + " is not valid: the capture counts it not valid without saying why (no reason "
        "came with the lap)"}},
      {"a recording that stops 1.5 s before the lap's end",
       [](CaptureTelemetry& c) {
         c.laps[0].valid = false;
         c.gps_points.resize(c.gps_points.size() - 15);
       },
       {throttle, yaw, lap1 + " is not valid: partial lap: the recording does not cover it whole"}},
      {"a recording that begins and ends 1 s inside the lap covers it",
       [](CaptureTelemetry& c) {
         c.laps[0].valid = false;
         c.laps[0].start_time_ms = c.gps_points.front().timestamp_ms - 1000;
         c.laps[0].end_time_ms = c.laps[0].cumulative_ms = c.gps_points.back().timestamp_ms + 1000;
         c.laps[0].time_ms = c.laps[0].end_time_ms - c.laps[0].start_time_ms;
       },
       {throttle, yaw,
        "lap 1 (41200 ms) is not valid: the capture counts it not valid without saying why (no "
        "reason came with the lap)"}},
      {"a lap the recording does not cover whole",
       [](CaptureTelemetry& c) {
         c.laps[0].valid = false;
         c.gps_points.resize(c.gps_points.size() - 50);  // the last 5 s
       },
       {throttle, yaw, lap1 + " is not valid: partial lap: the recording does not cover it whole"}},
  };
  for (const Case& k : cases) {
    CaptureTelemetry c = drawn_capture();
    k.change(c);
    const auto r = analysis_laps_from_capture(c);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->warnings, k.warnings) << k.what;
    ASSERT_EQ(r->laps.size(), 1u) << k.what;
    EXPECT_EQ(r->lap_valid[0], c.laps[0].valid) << k.what;
  }
}

// Three laps of the drawn circuit, one at an end of the recording cut short
// (begun before it, or stopped by its end): that lap is partial, a long
// middle one marked by the app (its reader says so). A lap the capture gives
// no reason for, and that none of the route's tests explains, is said to
// come without one.
TEST(CaptureRoute, AShortLastLapIsCalledPartial) {
  struct Case {
    const char* what;
    std::size_t short_lap;  // the index of the lap cut to half its time
    std::vector<bool> valid;
    const char* partial;  // why the cut lap is not valid
    std::vector<std::int64_t> times = {};  // the laps' times, else as drawn and cut
    bool recording_stops = false;          // at the cut last lap's end
  };
  const char* far_shorter = "partial lap: far shorter than the others";
  const char* no_reason = "the capture counts it not valid without saying why";
  const char* ends_inside = "the recording ends inside it: its path stops short of the other "
                            "laps' round where the recording stops";
  for (const Case& k :
       {Case{"the last lap stopped by the recording's end", 2, {true, false, false}, far_shorter},
        Case{"the first lap begun before the recording", 0, {false, false, true}, far_shorter},
        Case{"a middle lap the logger marked keeps that reason, though far shorter", 1,
             {true, false, true}, "the logger or app marked it"},
        Case{"a last lap of exactly 0.9 of the others' time is not partial", 2,
             {true, false, false}, no_reason, {40'000, 40'000, 36'000}},
        Case{"a last lap of 0.92 of the others' round where the recording stops", 2,
             {true, false, false}, ends_inside, {40'000, 40'000, 36'000}, true},
        Case{"a last lap under 0.9 of the others' median (35 s) is partial", 2,
             {true, false, false}, far_shorter, {30'000, 40'000, 30'000}}}) {
    CaptureTelemetry c = drawn_capture();
    const Lap one = c.laps[0];
    CaptureTelemetry three;
    three.channels = c.channels;
    const std::int64_t lap_ms = one.time_ms;
    for (int n = 0; n < 3; ++n) {
      const std::int64_t shift = n * (lap_ms + kStepMs);
      for (auto f : c.gps_points) {
        f.timestamp_ms += shift;
        three.gps_points.push_back(f);
      }
      for (const auto& [name, samples] : c.channel_series) {
        for (auto s : samples)
          three.channel_series[name].push_back({s.timestamp_ms + shift, s.value});
      }
      Lap lap = one;
      lap.number = static_cast<std::uint16_t>(n + 1);
      lap.start_time_ms = shift;
      lap.end_time_ms = lap.cumulative_ms = shift + lap_ms;
      lap.valid = k.valid[static_cast<std::size_t>(n)];
      three.laps.push_back(lap);
    }
    three.laps[1].valid = false;
    three.laps[1].invalid_reason = "the logger or app marked it: the app's pit lane lines";
    for (std::size_t n = 0; n < k.times.size(); ++n) three.laps[n].time_ms = k.times[n];
    Lap& cut = three.laps[k.short_lap];
    const std::int64_t cut_ms = k.times.empty() ? lap_ms / 2 : k.times[k.short_lap];
    cut.time_ms = cut_ms;
    if (k.short_lap == 0) {
      cut.start_time_ms = cut.end_time_ms - cut_ms;
    } else {
      cut.end_time_ms = cut.cumulative_ms = cut.start_time_ms + cut_ms;
    }
    if (k.recording_stops)
      std::erase_if(three.gps_points,
                    [&](const GPSPoint& f) { return f.timestamp_ms > three.laps[2].end_time_ms; });
    const auto r = analysis_laps_from_capture(three);
    ASSERT_TRUE(r) << k.what;
    ASSERT_EQ(r->laps.size(), 3u) << k.what;
    EXPECT_EQ(r->lap_valid, k.valid) << k.what;
    EXPECT_TRUE(says_not_valid(r->warnings, 2, "the logger or app marked it")) << k.what;
    EXPECT_TRUE(says_not_valid(r->warnings, static_cast<int>(k.short_lap) + 1, k.partial))
        << k.what;
  }
}

// `n` rounds of the drawn circuit end to end, one lap record each.
CaptureTelemetry drawn_rounds(int n) {
  const CaptureTelemetry one = drawn_capture();
  const std::int64_t lap_ms = one.laps[0].time_ms;
  CaptureTelemetry c;
  c.channels = one.channels;
  for (int k = 0; k < n; ++k) {
    const std::int64_t shift = k * (lap_ms + kStepMs);
    for (auto f : one.gps_points) {
      f.timestamp_ms += shift;
      c.gps_points.push_back(f);
    }
    for (const auto& [name, samples] : one.channel_series) {
      for (auto s : samples) c.channel_series[name].push_back({s.timestamp_ms + shift, s.value});
    }
    Lap lap = one.laps[0];
    lap.number = static_cast<std::uint16_t>(k + 1);
    lap.start_time_ms = shift;
    lap.end_time_ms = lap.cumulative_ms = shift + lap_ms;
    c.laps.push_back(lap);
  }
  return c;
}

// A record of two rounds (a line crossing missed) and one over the whole
// session are no laps of the circuit: not valid, with the reason. A lap of
// 1.7 rounds still counts, and so does a long lap among fewer than two other
// valid laps, which give no round to measure it against.
TEST(CaptureRoute, ARecordOfSeveralRoundsIsNotValid) {
  const std::string why = " m (their median): a line crossing missed, or one record over "
                          "several laps";
  struct Case {
    const char* what;
    int rounds;
    std::function<void(CaptureTelemetry&)> change;
    std::vector<bool> valid;
    std::string warning;  // "" when no lap is said to hold several rounds
  };
  const Case cases[] = {
      {"laps 3 and 4 of six in one record", 6,
       [](CaptureTelemetry& c) {
         c.laps[2].end_time_ms = c.laps[2].cumulative_ms = c.laps[3].end_time_ms;
         c.laps[2].time_ms = c.laps[2].end_time_ms - c.laps[2].start_time_ms;
         c.laps.erase(c.laps.begin() + 3);
       },
       {true, true, false, true, true},
       "lap 3 (78566 ms) is not valid: its path of 1175 m holds about 2 rounds of the other valid "
       "laps' 587" + why},
      {"a record over the whole session kept with its six laps", 6,
       [](CaptureTelemetry& c) {
         Lap whole = c.laps[0];
         whole.number = 7;
         whole.end_time_ms = whole.cumulative_ms = c.laps.back().end_time_ms;
         whole.time_ms = whole.end_time_ms;
         c.laps.push_back(whole);
       },
       {true, true, true, true, true, true, false},
       "lap 7 (235898 ms) is not valid: its path of 3525 m holds about 6 rounds of the other "
       "valid laps' 587" + why},
      {"a lap of 1.7 rounds is measured as a lap", 4,
       [](CaptureTelemetry& c) {
         const std::int64_t into = c.laps[1].time_ms * 7 / 10;
         c.laps[0].end_time_ms = c.laps[0].cumulative_ms = c.laps[1].start_time_ms + into;
         c.laps[0].time_ms = c.laps[0].end_time_ms - c.laps[0].start_time_ms;
         c.laps[1].start_time_ms = c.laps[0].end_time_ms;
         c.laps[1].time_ms = c.laps[1].end_time_ms - c.laps[1].start_time_ms;
       },
       {true, true, true, true}, ""},
      {"two rounds in one record beside two valid laps", 4,
       [](CaptureTelemetry& c) {
         c.laps[0].end_time_ms = c.laps[0].cumulative_ms = c.laps[1].end_time_ms;
         c.laps[0].time_ms = c.laps[0].end_time_ms - c.laps[0].start_time_ms;
         c.laps.erase(c.laps.begin() + 1);
       },
       {false, true, true},
       "lap 1 (78566 ms) is not valid: its path of 1175 m holds about 2 rounds of the other valid "
       "laps' 587" + why},
      {"two rounds in one record beside one valid lap", 3,
       [](CaptureTelemetry& c) {
         c.laps[0].end_time_ms = c.laps[0].cumulative_ms = c.laps[1].end_time_ms;
         c.laps[0].time_ms = c.laps[0].end_time_ms - c.laps[0].start_time_ms;
         c.laps.erase(c.laps.begin() + 1);
       },
       {true, true}, ""},
  };
  for (const Case& k : cases) {
    CaptureTelemetry c = drawn_rounds(k.rounds);
    k.change(c);
    const auto r = analysis_laps_from_capture(c);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->lap_valid, k.valid) << k.what;
    const auto said = std::find_if(r->warnings.begin(), r->warnings.end(), [](const auto& w) {
      return w.find("rounds of the other valid laps") != std::string::npos;
    });
    EXPECT_EQ(said == r->warnings.end() ? "" : *said, k.warning) << k.what;
  }
}

// The last record of five rounds where the recording stops: one that runs
// on past its round (into the pits and on to the paddock) has no line
// crossing closing it, as a VBO's or an AiM CSV's last piece; of one of a
// round closed at the line as the recording stopped, or one the recording
// runs on past, the route cannot tell why the capture counts it not valid.
TEST(CaptureRoute, TheLastPieceTheRecordingEndsInsideIsCalledSo) {
  const char* ends_inside = "the recording ends inside it: its path runs on past the other "
                            "laps' round with no line crossing before the recording stops";
  const char* marked = "the capture counts it not valid without saying why";
  struct Case {
    const char* what;
    double rounds;           // the last record's path in rounds
    std::int64_t beyond_ms;  // how long the recording runs on past its end
    const char* why;
  };
  for (const Case& k : {Case{"1.5 rounds to the recording's end", 1.5, 0, ends_inside},
                        Case{"1.04 rounds to the recording's end", 1.04, 0, ends_inside},
                        Case{"1.02 rounds to the recording's end", 1.02, 0, marked},
                        Case{"one round to the recording's end", 1.0, 0, marked},
                        Case{"1.5 rounds, the recording running on 5 s", 1.5, 5000, marked}}) {
    CaptureTelemetry c = drawn_rounds(5);
    Lap& last = c.laps[3];
    const std::int64_t lap_ms = last.time_ms;
    last.end_time_ms = last.cumulative_ms =
        last.start_time_ms + static_cast<std::int64_t>(k.rounds * static_cast<double>(lap_ms));
    last.time_ms = last.end_time_ms - last.start_time_ms;
    last.valid = false;
    c.laps.pop_back();
    std::erase_if(c.gps_points, [&](const GPSPoint& f) {
      return f.timestamp_ms > last.end_time_ms + k.beyond_ms;
    });
    const auto r = analysis_laps_from_capture(c);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->lap_valid, (std::vector<bool>{true, true, true, false})) << k.what;
    EXPECT_TRUE(says_not_valid(r->warnings, 4, k.why)) << k.what;
  }
}

// A drive on a circle of 942 m at 20 m/s, as a logger records it at 10 Hz:
// laps from the start/finish line at its northernmost point, each of them
// driven whole or with a stop in it (`stop_s` standing at half a lap), or a
// gap in the recording (`gap_s` without fixes, a break between sessions),
// and the recording ending `last_round` of a round past the last crossing.
struct CircleLaps {
  static constexpr double kRadius = 150.0, kSpeed = 20.0, kLat0 = 52.0, kLon0 = -1.0;
  struct LapPlan {
    double stop_s = 0.0;
    double gap_s = 0.0;
  };
  std::vector<LapPlan> laps;
  double last_round = 0.5;

  struct Fix {
    double t_s, lat, lon, speed, heading;
  };
  std::vector<Fix> fixes;
  std::vector<double> crossings_s;

  static double m_per_deg() { return 6'371'000.0 * std::numbers::pi / 180.0; }
  Fix at(double t, double distance, double speed) const {
    const double a = distance / kRadius;  // clockwise from north
    return {t, kLat0 + kRadius * std::cos(a) / m_per_deg(),
            kLon0 + kRadius * std::sin(a) / (m_per_deg() * std::cos(kLat0 * std::numbers::pi / 180)),
            speed, std::fmod(a * 180.0 / std::numbers::pi + 90.0, 360.0)};
  }
  void drive() {
    const double round = 2 * std::numbers::pi * kRadius;
    double t = 0.0, d = -0.25 * round;  // from a quarter round before the line
    auto run_to = [&](double to) {
      for (; d < to; d += kSpeed * 0.1, t += 0.1) {
        if (d >= 0 && std::fmod(d, round) < kSpeed * 0.1 - 1e-9) crossings_s.push_back(t);
        fixes.push_back(at(t, d, kSpeed));
      }
    };
    for (std::size_t k = 0; k < laps.size(); ++k) {
      run_to(round * static_cast<double>(k) + round / 2);
      for (double s = 0; s < laps[k].stop_s; s += 0.1, t += 0.1) fixes.push_back(at(t, d, 0.0));
      t += laps[k].gap_s;
    }
    run_to(round * (static_cast<double>(laps.size()) + last_round));
  }

  std::string vbo() const {
    std::string text =
        "File created on 18/06/2010 @ 08:00:00\r\n\r\n[header]\r\nsatellites\r\ntime\r\n"
        "latitude\r\nlongitude\r\nvelocity kmh\r\nheading\r\nheight\r\n\r\n[laptiming]\r\n";
    const Fix out = at(0, 0, 0);
    const double across = 15.0 / m_per_deg();
    char buf[200];
    std::snprintf(buf, sizeof buf, "Start %+012.5f %+012.5f %+012.5f %+012.5f Start / Finish\r\n",
                  -out.lon * 60, (out.lat + across) * 60, -out.lon * 60, (out.lat - across) * 60);
    text += buf;
    text += "\r\n[column names]\r\nsats time lat long velocity heading height\r\n\r\n[data]\r\n";
    for (const Fix& f : fixes) {
      const long long cs = 8 * 360'000LL + std::llround(f.t_s * 100);  // centiseconds
      std::snprintf(buf, sizeof buf,
                    "009 %02lld%02lld%02lld.%02lld %+012.5f %+012.5f %07.3f %06.2f +00012.50\r\n",
                    cs / 360'000 % 24, cs / 6000 % 60, cs / 100 % 60, cs % 100, f.lat * 60,
                    -f.lon * 60, f.speed * 3.6, f.heading);
      text += buf;
    }
    return text;
  }

  // An AiM export: its Beacon Markers at the crossings, its Duration at the
  // last fix.
  std::string aim_csv() const {
    std::string text = "Format,AiM CSV File\r\nSample Rate,10\r\n";
    char buf[160];
    std::snprintf(buf, sizeof buf, "Duration,%.3f\r\nBeacon Markers", fixes.back().t_s);
    text += buf;
    for (double c : crossings_s) {
      std::snprintf(buf, sizeof buf, ",%.3f", c);
      text += buf;
    }
    text += "\r\n\r\nTime,GPS Speed,GPS Latitude,GPS Longitude\r\ns,km/h,deg,deg\r\n\r\n";
    for (const Fix& f : fixes) {
      std::snprintf(buf, sizeof buf, "%.3f,%.2f,%.8f,%.8f\r\n", f.t_s, f.speed * 3.6, f.lat, f.lon);
      text += buf;
    }
    return text;
  }

  CaptureTelemetry fixes_only() const {
    CaptureTelemetry c;
    for (const Fix& f : fixes) {
      GPSPoint p;
      p.timestamp_ms = std::llround(f.t_s * 1000);
      p.latitude = f.lat;
      p.longitude = f.lon;
      p.speed = f.speed;
      c.gps_points.push_back(p);
    }
    return c;
  }
  static LayoutLine layout() {
    LayoutLine l;
    CircleLaps c;
    for (int k = 0; k < 72; ++k) {
      const Fix f = c.at(0, 2 * std::numbers::pi * kRadius * k / 72, 0);
      l.coordinates.emplace_back(f.lon, f.lat);
    }
    return l;
  }
};

// Each lap a reader counts not valid reaches the driver with the reason its
// reader decided, with the rule's figure: a lap over twice the median or
// over ten minutes, the piece the recording ends inside (though its path is
// within the 3 % of a round the route's own test would take for a round
// closed at the line), the app's pit lane lines. Never "marked" where the
// file marks nothing.
TEST(CaptureRoute, ALapNotValidIsSaidWithTheReasonItsReaderDecided) {
  const auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::vector<CircleLaps::LapPlan> steady(7);
  struct Case {
    const char* what;
    std::vector<CircleLaps::LapPlan> laps;
    double last_round;
    const char* format;  // "vbo", "aim", or "detected"
    std::vector<std::pair<int, std::string>> reasons;  // lap number, the reason said
  };
  std::vector<CircleLaps::LapPlan> pit = steady, long_stop = steady, session_break = steady;
  pit[4].stop_s = 100;           // lap 5: 47 s and a stop of 100 s
  long_stop[2].stop_s = 660;     // lap 3: an 11-minute stop
  session_break[3].gap_s = 18'000;  // lap 4 holds a 5-hour break in the recording
  const std::string twice = "it lasts 147224 ms, over twice the median lap of 47124 ms";
  const std::string ends = "the piece the recording ends inside, after the last line crossing";
  const Case cases[] = {
      {"a VBO's pit stop and last piece at 0.99 of a round", pit, 0.99, "vbo",
       {{5, twice}, {8, ends}}},
      {"a VBO's last piece at 0.975 of a round", steady, 0.975, "vbo", {{8, ends}}},
      {"a VBO lap over ten minutes", long_stop, 0.5, "vbo",
       {{3, "it lasts 707124 ms, over the 10 minutes a lap may last"}, {8, ends}}},
      {"detected laps: a pit stop and the last piece at 0.98 of a round", pit, 0.98, "detected",
       {{5, twice}, {8, ends}}},
      {"detected laps: a lap holding a 5-hour break", session_break, 0.5, "detected",
       {{4, "it lasts 18047124 ms, over the 10 minutes a lap may last"}, {8, ends}}},
      {"an AiM export whose recording runs on 0.5 s past its last marker", steady, 1.01, "aim",
       {{8, "the piece the recording ends inside, after the last Beacon Marker"}}},
      {"an AiM export whose recording runs on past its last marker", steady, 0.5, "aim",
       {{8, "the piece the recording ends inside, after the last Beacon Marker"}}},
  };
  for (const Case& k : cases) {
    CircleLaps drive;
    drive.laps = k.laps;
    drive.last_round = k.last_round;
    drive.drive();
    CaptureTelemetry c;
    if (std::string_view(k.format) == "detected") {
      c = drive.fixes_only();
      const std::vector<LayoutLine> layouts = {CircleLaps::layout()};
      ASSERT_TRUE(detect_laps_for_capture(c, layouts)) << k.what;
    } else {
      const std::string text = std::string_view(k.format) == "vbo" ? drive.vbo() : drive.aim_csv();
      auto opened = open_capture_file(bytes(text), std::string("session.") +
                                                       (k.format[0] == 'v' ? "vbo" : "csv"));
      ASSERT_TRUE(opened) << k.what << ": " << opened.error().to_string();
      c = std::move(*opened);
    }
    const auto r = analysis_laps_from_capture(c);
    ASSERT_TRUE(r) << k.what << ": " << r.error().to_string();
    std::size_t not_valid = 0;
    for (const auto& w : r->warnings) {
      if (w.find(" is not valid: ") == std::string::npos) continue;
      ++not_valid;
      EXPECT_EQ(w.find("marked"), std::string::npos) << k.what << ": " << w;
    }
    EXPECT_EQ(not_valid, k.reasons.size()) << k.what;
    for (const auto& [lap, why] : k.reasons)
      EXPECT_TRUE(says_not_valid(r->warnings, lap, why)) << k.what << ": lap " << lap;
  }
  // The app's own pit lane lines are the file's mark, and are said so.
  const std::string path = testing::testdata_dir() + "/trackaddict/pit_session.csv";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  std::vector<std::uint8_t> pit_file;
  for (int ch; (ch = std::fgetc(f)) != EOF;) pit_file.push_back(static_cast<std::uint8_t>(ch));
  std::fclose(f);
  const auto marked = open_capture_file(pit_file, "pit_session.csv");
  ASSERT_TRUE(marked);
  const auto r = analysis_laps_from_capture(*marked);
  ASSERT_TRUE(r);
  EXPECT_TRUE(mentions(r->warnings,
                       " is not valid: the logger or app marked it: the app's pit lane lines put "
                       "part of it in the pit lane"));
}

// An AiM CSV export, quoted or not: its laps are the pieces between its
// Beacon Markers, timed to the marker's millisecond; the out-lap (lap 0) is
// left out and the in-lap the recording ends inside is not valid.
TEST(CaptureRoute, AnAimCsvExportGivesTheLapsOfItsBeaconMarkers) {
  constexpr std::int64_t kMarkersMs[] = {21'912, 46'258, 71'344, 95'202, 104'000};
  const std::string path = testing::testdata_dir() + "/aim/kart_session.csv";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << "cannot open " << path;
  std::vector<std::uint8_t> plain;
  for (int ch; (ch = std::fgetc(f)) != EOF;) plain.push_back(static_cast<std::uint8_t>(ch));
  std::fclose(f);
  // The same export with every cell quoted.
  std::vector<std::uint8_t> quoted;
  bool line_start = true;
  for (const std::uint8_t ch : plain) {
    if (ch == '\r') {
      if (!line_start) quoted.push_back('"');
    } else if (line_start) {
      quoted.push_back('"');
    }
    if (ch == ',') {
      quoted.insert(quoted.end(), {'"', ',', '"'});
    } else {
      quoted.push_back(ch);
    }
    line_start = ch == '\n';
  }
  for (const auto& [name, bytes] : {std::pair{"kart_session.csv", plain}, {"quoted.csv", quoted}}) {
    const auto capture = open_capture_file(bytes, name);
    ASSERT_TRUE(capture) << capture.error().to_string();
    const auto r = analysis_laps_from_capture(*capture);
    ASSERT_TRUE(r) << name << ": " << r.error().to_string();
    ASSERT_EQ(r->laps.size(), 4u) << name;
    for (std::size_t i = 0; i < r->laps.size(); ++i) {
      EXPECT_EQ(r->laps[i].lap_number, i + 1) << name;
      EXPECT_NEAR(r->laps[i].lap_time_ms, kMarkersMs[i + 1] - kMarkersMs[i], 1) << name;
    }
    EXPECT_EQ(r->lap_valid, (std::vector<bool>{true, true, true, false})) << name;
    EXPECT_TRUE(mentions(r->warnings, "lap 0 (21912 ms) is left out: a lap numbered 0")) << name;
    EXPECT_TRUE(says_not_valid(r->warnings, 4,
                               "the piece the recording ends inside, after the last Beacon Marker"))
        << name;
  }
}

// A CSV column the reader files under the catalogue's token (GPS Speed as
// VSPD) is named by the file's own header where the route names its source.
TEST(CaptureRoute, SourcesAndWarningsNameTheFilesColumn) {
  const auto route_of = [](const std::string& text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto c = open_capture_file(bytes, "race.csv");
    EXPECT_TRUE(c);
    return analysis_laps_from_capture(*c);
  };
  const auto r = route_of(testing::aim_race(3));
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->sources.empty());
  EXPECT_EQ(r->sources[0].target, "speed");
  EXPECT_EQ(r->sources[0].channel, "GPS Speed");
}

// An AiM recording as the logger writes it: its throttle channel named
// POS_THROTTLE, short name TPS (the catalogue knows only the short one).
TEST(CaptureRoute, AnAimChannelIsFoundByItsShortName) {
  using testing::ChannelSpec;
  testing::XrkWriter w;
  w.config([](testing::XrkWriter& c) {
    ChannelSpec s;
    s.index = 3;
    s.short_name = "TPS";
    s.long_name = "POS_THROTTLE";
    s.code = 1;
    s.decoder = 5;
    s.width = 1;
    s.source_id = 7;
    s.period_us = 100'000;
    c.channel(s);
    c.group(100, {3});
  });
  w.gps(northward_fixes());
  w.raw(")");
  for (std::uint32_t t = 0; t <= 30'000; t += 100) w.group_sample(t, 100, testing::ByteVec{50});
  w.lap(1, 15'000, 15'000).lap(2, 15'000, 30'000);
  const testing::ByteVec bytes = w.take();
  const auto capture = open_capture_file(bytes, "kart.xrk");
  ASSERT_TRUE(capture) << capture.error().to_string();
  ASSERT_TRUE(capture->channel_series.contains("POS_THROTTLE"));
  const auto r = analysis_laps_from_capture(*capture);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_FALSE(r->laps.empty());
  const auto* s = source_of(*r, "throttle");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->channel, "TPS");
  EXPECT_EQ(r->laps[0].channel_roles.throttle, true);
  EXPECT_GT(max_of(r->laps[0].throttle), 0.0);
  EXPECT_FALSE(mentions(r->warnings, "throttle: no channel"));
  // The logger's first record is lap 0, before the first start/finish
  // crossing: left out, and said.
  EXPECT_EQ(r->laps.size(), 1u);
  EXPECT_TRUE(mentions(r->warnings, "lap 0 (15000 ms) is left out: a lap numbered 0"));
}

// XRK lap records as a logger writes them, some of whose lap times run past
// the next lap's start: each lap that overlaps an earlier-begun one is said.
// The laps' windows together read at most twice the recording: a lap past
// that is left out and said, and a later lap that fits is kept.
TEST(CaptureRoute, OverlappingLapRecordsAreSaidAndBounded) {
  struct Record {
    std::uint16_t number;
    std::uint32_t time_ms;
    std::uint32_t end_ms;
  };
  struct Case {
    const char* what;
    std::vector<Record> records;  // the first becomes lap 0, which is left out
    std::vector<std::string> overlaps;
    std::vector<std::uint16_t> left_out = {};  // past twice the recording
  };
  const auto past_twice = [](std::uint16_t lap, std::uint32_t ms) {
    return "lap " + std::to_string(lap) + " (" + std::to_string(ms) +
           " ms) is left out: with it the laps' windows would hold more than twice the "
           "recording's samples (lap records that overlap)";
  };
  const Case cases[] = {
      {"consecutive records", {{1, 10'000, 10'000}, {2, 10'000, 20'000}, {3, 10'000, 30'000}}, {}},
      {"a lap record 2 s longer than the gap to the next",
       {{1, 10'000, 10'000}, {2, 10'000, 20'000}, {3, 12'000, 30'000}},
       {"lap 2 (12000 ms) overlaps lap 1 (10000 ms): their records share 2000 ms, and each lap keeps its own samples "
        "of that time"}},
      {"records that each cover the whole recording: twice it is read, no more",
       {{1, 10'000, 10'000}, {2, 30'000, 30'000}, {3, 30'000, 30'000}, {4, 30'000, 30'000}},
       {"lap 2 (30000 ms) overlaps lap 1 (30000 ms): their records share 30000 ms, and each lap keeps its own samples "
        "of that time"},
       {3}},
      {"two records reaching one fix past the recording: exactly twice it, both kept",
       {{1, 10'000, 10'000}, {2, 30'100, 30'100}, {3, 30'100, 30'100}},
       {"lap 2 (30100 ms) overlaps lap 1 (30100 ms): their records share 30100 ms, and each lap keeps its own samples "
        "of that time"}},
      {"a second whole record past the bound is left out, a later shorter one kept",
       {{1, 10'000, 10'000},
        {2, 15'000, 15'000},
        {3, 30'000, 30'000},
        {4, 30'000, 30'000},
        {5, 14'000, 30'000}},
       {"lap 2 (30000 ms) overlaps lap 1 (15000 ms): their records share 15000 ms, and each lap keeps its own samples "
        "of that time",
        "lap 4 (14000 ms) overlaps lap 2 (30000 ms): their records share 14000 ms, and each lap keeps its own samples "
        "of that time"},
       {3}},
      // The largest windows go first: records over the whole recording
      // written before the real laps leave those laps in.
      {"two whole records written first, then three laps",
       {{1, 1'000, 1'000},
        {2, 30'000, 30'000},
        {3, 30'000, 30'000},
        {4, 10'000, 10'000},
        {5, 10'000, 20'000},
        {6, 10'000, 30'000}},
       {"lap 3 (10000 ms) overlaps lap 1 (30000 ms): their records share 10000 ms, and each lap keeps its own samples "
        "of that time",
        "lap 4 (10000 ms) overlaps lap 1 (30000 ms): their records share 10000 ms, and each lap keeps its own samples "
        "of that time",
        "lap 5 (10000 ms) overlaps lap 1 (30000 ms): their records share 10000 ms, and each lap keeps its own samples "
        "of that time"},
       {2}},
      // Windows reaching just past twice the recording only by the fixes
      // that neighbouring laps share at their ends.
      {"laps each two thirds over the next, sharing their boundary fixes",
       {{1, 1'000, 1'000},
        {2, 15'000, 15'000},
        {3, 15'000, 20'000},
        {4, 15'000, 25'000},
        {5, 15'000, 30'000}},
       {"lap 2 (15000 ms) overlaps lap 1 (15000 ms): their records share 10000 ms, and each lap keeps its own samples "
        "of that time",
        "lap 3 (15000 ms) overlaps lap 2 (15000 ms): their records share 10000 ms, and each lap keeps its own samples "
        "of that time",
        "lap 4 (15000 ms) overlaps lap 3 (15000 ms): their records share 10000 ms, and each lap keeps its own samples "
        "of that time"}},
  };
  for (const Case& k : cases) {
    testing::XrkWriter w;
    w.gps(northward_fixes());
    for (const Record& rec : k.records) w.lap(rec.number, rec.time_ms, rec.end_ms);
    const auto capture = open_capture_file(w.take(), "overlap.xrk");
    ASSERT_TRUE(capture) << k.what << ": " << capture.error().to_string();
    const auto r = analysis_laps_from_capture(*capture);
    ASSERT_TRUE(r) << k.what << ": " << r.error().to_string();
    EXPECT_EQ(r->laps.size(), k.records.size() - 1 - k.left_out.size()) << k.what;
    std::vector<std::string> overlaps, left_out, expected_left_out;
    for (const auto& w : r->warnings) {
      if (w.find(" overlaps ") != std::string::npos) overlaps.push_back(w);
      if (w.find("twice the recording") != std::string::npos) left_out.push_back(w);
    }
    EXPECT_EQ(overlaps, k.overlaps) << k.what;
    for (const std::uint16_t lap : k.left_out) {
      const Record& rec = k.records.at(lap);
      expected_left_out.push_back(past_twice(lap, rec.time_ms));
      EXPECT_TRUE(std::none_of(r->laps.begin(), r->laps.end(), [&](const LapTelemetryData& l) {
        return l.lap_number == lap;
      })) << k.what;
    }
    EXPECT_EQ(left_out, expected_left_out) << k.what;
  }
}

// What the reader said reaches the route's warnings, first: a CSV stint
// longer than ten hours, whose rows past them are left out.
TEST(CaptureRoute, TheReadersWarningsComeFirst) {
  std::string csv = "timestamp,lap_number,latitude,longitude,speed\n";
  char row[96];
  for (int i = 0; i <= 300; ++i) {
    std::snprintf(row, sizeof row, "%d.%d,%d,%.7f,11.0,72.0\n", i / 10, i % 10, i < 150 ? 1 : 2,
                  48.0 + i * 2.0 / 111'200.0);
    csv += row;
  }
  csv += "36001.0,2,48.01,11.0,72.0\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                            csv.size());
  const auto capture = open_capture_file(bytes, "stint.csv");
  ASSERT_TRUE(capture) << capture.error().to_string();
  ASSERT_FALSE(capture->warnings.empty());
  const auto r = analysis_laps_from_capture(*capture);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_GE(r->warnings.size(), capture->warnings.size());
  EXPECT_EQ(std::vector<std::string>(r->warnings.begin(),
                                     r->warnings.begin() + static_cast<std::ptrdiff_t>(
                                                               capture->warnings.size())),
            capture->warnings);
  EXPECT_TRUE(mentions(r->warnings, "CSV_ROWS_PAST_TEN_HOURS: 1 data row(s)"));
}

// ---- A car log whose rows repeat its fixes ---------------------------------------------

// A circuit of 14 bends (7 each way, radii of 130 to 200 m), driven at
// 1.3 g across, 0.4 g speeding up and 1.1 g braking, tabled every 0.5 m.
struct DrivenCircuit {
  std::vector<double> t, v, x, y;  // s from the line, m/s, m east and north
};
DrivenCircuit drive_bent_circuit() {
  constexpr double kG = 9.80665, kStep = 0.5, kPi = std::numbers::pi;
  std::vector<double> px, py;
  for (int i = 0; i <= 40'000; ++i) {
    const double th = 2 * kPi * i / 40'000;
    const double r = 500.0 * (1 + 0.07 * std::sin(7 * th));
    px.push_back(r * std::cos(th));
    py.push_back(r * std::sin(th));
  }
  // Evenly spaced points along the path.
  std::vector<double> x, y;
  double s = 0.0, next = 0.0;
  for (std::size_t i = 1; i < px.size(); ++i) {
    const double len = std::hypot(px[i] - px[i - 1], py[i] - py[i - 1]);
    for (; next <= s + len; next += kStep) {
      const double f = (next - s) / len;
      x.push_back(px[i - 1] + f * (px[i] - px[i - 1]));
      y.push_back(py[i - 1] + f * (py[i] - py[i - 1]));
    }
    s += len;
  }
  const std::size_t m = x.size();
  // The fastest speed each point's bend allows, then the speeding up and
  // braking either side of it, over three rounds (the middle one is kept).
  std::vector<double> v(3 * m);
  for (std::size_t k = 0; k < 3 * m; ++k) {
    const std::size_t a = (k + m - 4) % m, c = k % m, b = (k + 4) % m;
    const double turn = std::remainder(
        std::atan2(y[b] - y[c], x[b] - x[c]) - std::atan2(y[c] - y[a], x[c] - x[a]), 2 * kPi);
    const double curvature = std::abs(turn) / (4 * kStep);
    v[k] = std::min(70.0, std::sqrt(1.3 * kG / std::max(curvature, 1e-6)));
  }
  for (std::size_t k = 1; k < v.size(); ++k)
    v[k] = std::min(v[k], std::sqrt(v[k - 1] * v[k - 1] + 2 * 0.4 * kG * kStep));
  for (std::size_t k = v.size() - 1; k-- > 0;)
    v[k] = std::min(v[k], std::sqrt(v[k + 1] * v[k + 1] + 2 * 1.1 * kG * kStep));
  DrivenCircuit d;
  for (std::size_t k = 0; k <= m; ++k) {
    d.v.push_back(v[m + k]);
    d.x.push_back(x[k % m]);
    d.y.push_back(y[k % m]);
    d.t.push_back(k == 0 ? 0.0 : d.t.back() + kStep / (0.5 * (d.v[k] + d.v[k - 1])));
  }
  return d;
}

// How a logger writes the drive: a row every `row_ms`, each holding the
// last fix that has come (fixes every `fix_ms`, each coming `late_min_ms` to
// `late_max_ms` after its own time), with its position and speed (km/h).
// With `row_ms` 0 each fix is a row at its own time.
struct RowShape {
  const char* what;
  int row_ms;
  int fix_ms;
  double late_min_ms;
  double late_max_ms;
};

// The log of four laps (lap numbers from 1) as a CSV text, and the G the
// library gives the true speed and heading at the fixes' own times.
std::string log_of_drive(const DrivenCircuit& d, const RowShape& shape,
                         ChannelSampleTable& speeds_g) {
  constexpr double kLat0 = 45.0, kMetresPerDeg = 111'320.0;
  const double metres_per_deg_lon = kMetresPerDeg * std::cos(kLat0 * std::numbers::pi / 180.0);
  const double lap_s = d.t.back();
  struct Fix {
    double came_s;
    int lap;
    double lat, lon, speed, heading;
  };
  std::mt19937 random(42);
  std::uniform_real_distribution<double> late(shape.late_min_ms, shape.late_max_ms);
  std::vector<Fix> fixes;
  std::vector<GPSPoint> true_fixes;
  for (int k = 0; 7 + k * shape.fix_ms < 4'000 * lap_s; ++k) {
    const double t = (7 + k * shape.fix_ms) / 1000.0;  // the fix's own time
    const int lap = static_cast<int>(t / lap_s);
    const double in_lap = t - lap * lap_s;
    const std::size_t j = std::min<std::size_t>(
        std::upper_bound(d.t.begin(), d.t.end(), in_lap) - d.t.begin(), d.t.size() - 1);
    const double f = (in_lap - d.t[j - 1]) / (d.t[j] - d.t[j - 1]);
    Fix fix{t + late(random) / 1000.0,
            lap + 1,
            kLat0 + (d.y[j - 1] + f * (d.y[j] - d.y[j - 1])) / kMetresPerDeg,
            9.0 + (d.x[j - 1] + f * (d.x[j] - d.x[j - 1])) / metres_per_deg_lon,
            d.v[j - 1] + f * (d.v[j] - d.v[j - 1]),
            std::atan2(d.x[j] - d.x[j - 1], d.y[j] - d.y[j - 1]) * 180.0 / std::numbers::pi};
    fixes.push_back(fix);
    GPSPoint p;
    p.timestamp_ms = std::llround(t * 1000.0);
    p.latitude = fix.lat;
    p.longitude = fix.lon;
    p.speed = fix.speed;
    p.heading = std::fmod(fix.heading + 360.0, 360.0);
    true_fixes.push_back(p);
  }
  add_gps_acceleration_channels(true_fixes, speeds_g, FixSpeedUnit::Mps);
  std::string csv = "timestamp,lap_number,latitude,longitude,speed\n";
  char row[128];
  auto write = [&](double t, const Fix& f) {
    std::snprintf(row, sizeof row, "%.3f,%d,%.7f,%.7f,%.2f\n", t, f.lap, f.lat, f.lon,
                  f.speed * 3.6);
    csv += row;
  };
  if (shape.row_ms == 0) {
    for (const GPSPoint& p : true_fixes) write(p.timestamp_ms / 1000.0, fixes[&p - &true_fixes[0]]);
    return csv;
  }
  std::size_t shown = 0;
  for (int r = 0; r * shape.row_ms < 4'000 * lap_s; ++r) {
    const double t = r * shape.row_ms / 1000.0;
    while (shown + 1 < fixes.size() && fixes[shown + 1].came_s <= t) ++shown;
    if (fixes[shown].came_s <= t) write(t, fixes[shown]);
  }
  return csv;
}

// A car log of 10 Hz fixes in 25 Hz rows, the rows between two fixes
// repeating the last one (position and speed) under their own stamps, as a
// CSV export writes it: the route's G comes from the positions. Each fix is
// stamped by the first row that shows it, late by a part of a row, or by
// more where the fixes come in bursts (some never shown). Measured at the
// fixes' steady pace, the route's longitudinal G stays within 0.3 g (rms)
// of the G the true speed gives, and the laps keep one braking zone per
// bend, as the clean logs do.
TEST(CaptureRoute, RowsRepeatingTheirFixesGiveTheGOfTheSpeed) {
  const DrivenCircuit drive = drive_bent_circuit();
  const RowShape shapes[] = {
      {"clean 25 Hz fixes, each a row at its own time", 0, 40, 0, 0},
      {"clean 10 Hz fixes, each a row at its own time", 0, 100, 0, 0},
      {"10 Hz fixes in 25 Hz rows, late by a part of a row", 40, 100, 20, 60},
      {"10 Hz fixes in 25 Hz rows, coming in bursts", 40, 100, 0, 150},
  };
  for (const RowShape& shape : shapes) {
    ChannelSampleTable speeds_g;
    const std::string csv = log_of_drive(drive, shape, speeds_g);
    const auto capture = open_capture_file(
        std::span(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()), "car.csv");
    ASSERT_TRUE(capture) << shape.what;
    const auto r = analysis_laps_from_capture(*capture);
    ASSERT_TRUE(r) << shape.what;
    ASSERT_EQ(r->laps.size(), 4u) << shape.what;
    const std::vector<TimedSample>& truth = speeds_g.at("GPS LonAcc");
    double squares = 0.0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < r->laps.size(); ++k) {
      const LapTelemetryData& lap = r->laps[k];
      const std::int64_t start = capture->laps[k].start_time_ms;
      for (std::size_t i = 0; i < lap.t.size(); ++i) {
        const std::int64_t t = start + lap.t[i];
        const auto after = std::lower_bound(
            truth.begin(), truth.end(), t,
            [](const TimedSample& s, std::int64_t at) { return s.timestamp_ms < at; });
        if (after == truth.begin() || after == truth.end() || !std::isfinite(lap.lon_g[i]))
          continue;
        const TimedSample& before = *(after - 1);
        const double g =
            before.value + (after->value - before.value) *
                               static_cast<double>(t - before.timestamp_ms) /
                               static_cast<double>(after->timestamp_ms - before.timestamp_ms);
        squares += (lap.lon_g[i] - g) * (lap.lon_g[i] - g);
        ++n;
      }
      std::size_t zones = 0;
      for (const LapBrakingEvent& e : lap_braking_events(lap)) zones += e.kind == 0;
      EXPECT_GE(zones, 13u) << shape.what << ", lap " << lap.lap_number;
      EXPECT_LE(zones, 15u) << shape.what << ", lap " << lap.lap_number;
    }
    ASSERT_GT(n, 2'000u) << shape.what;
    EXPECT_LT(std::sqrt(squares / static_cast<double>(n)), 0.3) << shape.what;
  }
}

// Rows a logger's own clock spoils. Ten laps of the bent circuit at 10 Hz,
// each fix at its own time with its speed and heading (a VBO), written:
// clean; with a row that writes the fix before it again 100 ms later, the
// next fix then 0, 10 or 10 ms behind that stamp; or (positions only, a
// CSV) with every 7th row stamped 80 ms early, its position right for that
// stamp, at 10 Hz and at 25 Hz (where the early stamp falls on a row's
// time). The route's G stays within 0.1 g of the clean log's (and, where
// the fixes carry their speed, of the G the true speed and heading give),
// the laps find the braking zones of the clean log, and what the route
// leaves out is said.
TEST(CaptureRoute, RowsARowClockSpoilsGiveTheGOfTheSpeed) {
  const DrivenCircuit drive = drive_bent_circuit();
  constexpr double kLat0 = 45.0, kMetresPerDeg = 111'320.0;
  const double metres_per_deg_lon = kMetresPerDeg * std::cos(kLat0 * std::numbers::pi / 180.0);
  const double lap_s = drive.t.back();
  struct Fix {
    double t, lat, lon, speed, heading;
  };
  const auto fix_at = [&](double t) {
    const int lap = static_cast<int>(t / lap_s);
    const double in_lap = t - lap * lap_s;
    const std::size_t j = std::clamp<std::size_t>(
        std::upper_bound(drive.t.begin(), drive.t.end(), in_lap) - drive.t.begin(), 1,
        drive.t.size() - 1);
    const double f = (in_lap - drive.t[j - 1]) / (drive.t[j] - drive.t[j - 1]);
    return Fix{t, kLat0 + (drive.y[j - 1] + f * (drive.y[j] - drive.y[j - 1])) / kMetresPerDeg,
               9.0 + (drive.x[j - 1] + f * (drive.x[j] - drive.x[j - 1])) / metres_per_deg_lon,
               drive.v[j - 1] + f * (drive.v[j] - drive.v[j - 1]),
               std::fmod(std::atan2(drive.x[j] - drive.x[j - 1], drive.y[j] - drive.y[j - 1]) *
                                 180.0 / std::numbers::pi +
                             360.0,
                         360.0)};
  };
  constexpr int kLaps = 4;
  const auto vbo_row = [](std::int64_t t_ms, const Fix& f) {
    const std::int64_t ms = 43'200'000 + t_ms;
    char row[160];
    std::snprintf(row, sizeof row, "009 %02lld%02lld%05.2f %+012.5f %+012.5f %07.3f %06.2f\r\n",
                  static_cast<long long>(ms / 3'600'000), static_cast<long long>(ms / 60'000 % 60),
                  static_cast<double>(ms % 60'000) / 1000.0, f.lat * 60.0, -f.lon * 60.0,
                  f.speed * 3.6, f.heading);
    return std::string(row);
  };
  const auto vbo_text = [&](const std::string& rows) {
    // The start line across the path's first point, 30 m long.
    const double dx = drive.x[1] - drive.x[0], dy = drive.y[1] - drive.y[0];
    const double n = std::hypot(dx, dy);
    const auto end = [&](double side) {
      char at[64];
      std::snprintf(at, sizeof at, "%+012.5f %+012.5f",
                    -(9.0 + (drive.x[0] - side * dy / n * 15.0) / metres_per_deg_lon) * 60.0,
                    (kLat0 + (drive.y[0] + side * dx / n * 15.0) / kMetresPerDeg) * 60.0);
      return std::string(at);
    };
    return "File created on 18/06/2010 @ 10:31:45\r\n\r\n[laptiming]\r\nStart " + end(1) + " " +
           end(-1) + " Start / Finish\r\n\r\n[column names]\r\nsats time lat long velocity " +
           "heading\r\n\r\n[data]\r\n" + rows;
  };
  const auto csv_row = [&](std::int64_t t_ms, const Fix& f) {
    char row[128];
    std::snprintf(row, sizeof row, "%.3f,%d,%.7f,%.7f\n", t_ms / 1000.0,
                  1 + static_cast<int>(f.t / lap_s), f.lat, f.lon);
    return std::string(row);
  };
  enum class Rows { Clean, CopiesThenSteps, SeventhEarly };
  struct Case {
    const char* what;
    bool csv;  // positions only; else a VBO with speed and heading
    Rows rows;
    int row_ms;
    const char* said;  // a warning the route gives, when not empty
  };
  // Each spoiled log follows its clean one.
  const Case cases[] = {
      {"clean VBO", false, Rows::Clean, 100, ""},
      {"VBO rows writing a fix again, the next fix 0, 10 or -10 ms after", false,
       Rows::CopiesThenSteps, 100, "GPS row(s) left out: each writes the fix before it again"},
      {"clean CSV at 10 Hz", true, Rows::Clean, 100, ""},
      {"CSV at 10 Hz, every 7th stamp 80 ms early", true, Rows::SeventhEarly, 100, ""},
      {"clean CSV at 25 Hz", true, Rows::Clean, 40, ""},
      {"CSV at 25 Hz, every 7th stamp 80 ms early", true, Rows::SeventhEarly, 40,
       "GPS fix(es) left out: each shares its time with a fix before it"},
  };
  // The G of the true speed and heading at the fixes' own times.
  std::vector<GPSPoint> truth_fixes;
  for (int k = 0; k * 100 < kLaps * 1000 * lap_s; ++k) {
    const Fix f = fix_at(k / 10.0);
    GPSPoint p;
    p.timestamp_ms = 100 * k;
    p.latitude = f.lat;
    p.longitude = f.lon;
    p.speed = f.speed;
    p.heading = f.heading;
    truth_fixes.push_back(p);
  }
  ChannelSampleTable truth;
  add_gps_acceleration_channels(truth_fixes, truth, FixSpeedUnit::Mps);
  const auto value_at = [](const std::vector<TimedSample>& s, std::int64_t t) {
    const auto after = std::lower_bound(
        s.begin(), s.end(), t, [](const TimedSample& x, std::int64_t at) { return x.timestamp_ms < at; });
    // Not across the laps' edges left out below.
    if (after == s.begin() || after == s.end() || after->timestamp_ms - (after - 1)->timestamp_ms > 250)
      return std::numeric_limits<double>::quiet_NaN();
    const TimedSample& before = *(after - 1);
    return before.value + (after->value - before.value) *
                              static_cast<double>(t - before.timestamp_ms) /
                              static_cast<double>(after->timestamp_ms - before.timestamp_ms);
  };
  std::vector<std::vector<LapZone>> clean_zones;
  std::vector<TimedSample> clean_lat, clean_lon;
  for (const Case& c : cases) {
    std::string text;
    const int steps[] = {0, 10, -10, 0, 10, 0};
    int copies = 0;
    for (int k = 0; k * c.row_ms < kLaps * 1000 * lap_s; ++k) {
      const std::int64_t t = static_cast<std::int64_t>(k) * c.row_ms;
      if (c.csv) {
        const std::int64_t stamp = c.rows == Rows::SeventhEarly && k % 7 == 6 ? t - 80 : t;
        text += csv_row(stamp, fix_at(stamp / 1000.0));
      } else if (c.rows == Rows::CopiesThenSteps && k % 7 == 3) {
        text += vbo_row(t, fix_at((t - 100) / 1000.0));
        text += vbo_row(t + steps[copies++ % 6], fix_at(t / 1000.0));
      } else {
        text += vbo_row(t, fix_at(t / 1000.0));
      }
    }
    if (c.csv)
      text = "timestamp,lap_number,latitude,longitude\n" + text;
    else
      text = vbo_text(text);
    const auto capture =
        open_capture_file(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          c.csv ? "car.csv" : "car.vbo");
    ASSERT_TRUE(capture) << c.what;
    const auto r = analysis_laps_from_capture(*capture);
    ASSERT_TRUE(r) << c.what;
    if (*c.said) {
      EXPECT_TRUE(mentions(r->warnings, c.said)) << c.what;
    }
    std::vector<std::vector<LapZone>> zones;
    std::vector<TimedSample> lat_g, lon_g;
    for (std::size_t k = 0; k < r->laps.size(); ++k) {
      const LapTelemetryData& lap = r->laps[k];
      if (!r->lap_valid[k]) continue;
      const auto own = std::find_if(capture->laps.begin(), capture->laps.end(),
                                    [&](const Lap& l) { return l.number == lap.lap_number; });
      ASSERT_NE(own, capture->laps.end()) << c.what;
      const std::int64_t start = own->start_time_ms;
      for (std::size_t i = 0; i < lap.t.size(); ++i) {
        // The lap's edges, where each log's window cuts its own rows, are
        // left out of the comparison.
        if (lap.t[i] < 500 || lap.t[i] > lap.lap_time_ms - 500) continue;
        lat_g.push_back({start + lap.t[i], lap.lat_g[i]});
        lon_g.push_back({start + lap.t[i], lap.lon_g[i]});
      }
      zones.push_back(lap_zones(lap));
    }
    ASSERT_GE(zones.size(), 2u) << c.what;
    // The worst difference from the G of `lat` and `lon` at the same times.
    const auto worst_against = [&](const std::vector<TimedSample>& lat,
                                   const std::vector<TimedSample>& lon) {
      double worst = 0.0;
      std::size_t compared = 0;
      for (std::size_t i = 0; i < lat_g.size(); ++i) {
        const double a = value_at(lat, lat_g[i].timestamp_ms);
        const double b = value_at(lon, lon_g[i].timestamp_ms);
        if (!std::isfinite(a) || !std::isfinite(b)) continue;
        worst = std::max({worst, std::abs(lat_g[i].value - a), std::abs(lon_g[i].value - b)});
        ++compared;
      }
      EXPECT_GT(compared, 1'000u) << c.what;
      return worst;
    };
    if (!c.csv) {
      EXPECT_LT(worst_against(truth.at("GPS LatAcc"), truth.at("GPS LonAcc")), 0.1) << c.what;
    }
    if (c.rows == Rows::Clean) {
      clean_zones = std::move(zones);
      clean_lat = std::move(lat_g);
      clean_lon = std::move(lon_g);
      continue;
    }
    EXPECT_LT(worst_against(clean_lat, clean_lon), 0.1) << c.what;
    ASSERT_EQ(zones.size(), clean_zones.size()) << c.what;
    for (std::size_t k = 0; k < zones.size(); ++k) {
      ASSERT_EQ(zones[k].size(), clean_zones[k].size()) << c.what << ", lap " << k;
      // Within two fix steps at speed.
      for (std::size_t z = 0; z < zones[k].size(); ++z)
        EXPECT_NEAR(zones[k][z].run.start_distance, clean_zones[k][z].run.start_distance, 15.0)
            << c.what << ", lap " << k << ", zone " << z;
    }
  }
}

// The laps the route leaves out, each said with why; the others are kept.
TEST(CaptureRoute, ALapLeftOutIsSaidWithWhy) {
  struct Case {
    const char* what;
    std::function<void(CaptureTelemetry&)> change;
    std::vector<std::uint16_t> laps;    // the analysis laps' numbers
    std::vector<std::string> warnings;  // beyond those of roles without a channel
    std::optional<std::int64_t> first_time = {};  // the first analysis lap's time
  };
  // A second record of the drawn lap, changed by `edit` and put before or after.
  const auto another = [](std::function<void(Lap&)> edit, bool before) {
    return [edit, before](CaptureTelemetry& c) {
      Lap lap = c.laps[0];
      edit(lap);
      c.laps.insert(before ? c.laps.begin() : c.laps.end(), lap);
    };
  };
  const std::int64_t lap_ms = drawn_capture().laps[0].time_ms;
  const std::string ms = std::to_string(lap_ms) + " ms)";
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"a lap numbered 0 before the first numbered lap",
       another([](Lap& l) { l.number = 0; }, true), {1},
       {"lap 0 (" + ms + " is left out: a lap numbered 0 lies outside the numbered laps (the lap "
        "before the first start/finish crossing, as a rule)"}},
      {"a lap without a positive time and without a span",
       another(
           [](Lap& l) {
             l.number = 2, l.time_ms = 0;
             l.end_time_ms = l.cumulative_ms = l.start_time_ms;
           },
           false),
       {1}, {"lap 2 (0 ms) is left out: it has no positive lap time, and its record ends where it "
             "starts"}},
      {"a record that ends before it starts",
       another([](Lap& l) { l.number = 2, l.end_time_ms = l.start_time_ms - 1; }, false), {1},
       {"lap 2 (" + ms + " is left out: its record ends before it starts"}},
      {"a second record of one number", another([](Lap&) {}, false), {1},
       {"a second lap 1 (" + ms + " is left out: the first lap of each number is kept"}},
      {"a lap whose end equals its start, timed 1 ms",
       another(
           [](Lap& l) {
             l.number = 2, l.time_ms = 1;
             l.start_time_ms = l.end_time_ms = l.cumulative_ms = 50;
           },
           false),
       {1}, {"lap 2 (1 ms) is left out: its record ends where it starts"}},
      {"a lap whose window holds one fix and one speed sample",
       another(
           [](Lap& l) {
             l.number = 2, l.time_ms = 1;
             l.start_time_ms = 100;
             l.end_time_ms = l.cumulative_ms = 101;
           },
           false),
       {1},
       {"lap 2 (1 ms) overlaps lap 1 (" + ms + ": their records share 1 ms, and each lap keeps its own samples of "
        "that time",
        "lap 2 (1 ms) is left out: it has fewer than two usable GPS fixes and fewer than two "
        "speed samples"}},
      // A host's record whose time is not its span: the readers write the
      // span, and the lap's samples are those of its span. A time within
      // three fix intervals (300 ms) of it is the host's timing of the lap,
      // and kept; one that cannot be the lap's is mended to the span.
      {"a time ten times the record's span is mended to the span",
       [](CaptureTelemetry& c) { c.laps[0].time_ms *= 10; }, {1},
       {"lap 1 (" + std::to_string(10 * lap_ms) + " ms): its time lies " +
        std::to_string(9 * lap_ms) + " ms from its record's span, more than 3 fix intervals (300 "
        "ms); the span of " + std::to_string(lap_ms) + " ms from its start to its end is taken as its time"},
       lap_ms},
      {"a time 300 ms short of the span is the host's",
       [](CaptureTelemetry& c) { c.laps[0].time_ms -= 300; }, {1}, {}, lap_ms - 300},
      {"a time 300 ms over the span is the host's",
       [](CaptureTelemetry& c) { c.laps[0].time_ms += 300; }, {1}, {}, lap_ms + 300},
      {"a time 301 ms short of the span is mended",
       [](CaptureTelemetry& c) { c.laps[0].time_ms -= 301; }, {1},
       {"lap 1 (" + std::to_string(lap_ms - 301) + " ms): its time lies 301 ms from its "
        "record's span, more than 3 fix intervals (300 ms); the span of " + std::to_string(lap_ms) +
        " ms from its start to its end is taken as its time"},
       lap_ms},
      {"a time 301 ms over the span is mended",
       [](CaptureTelemetry& c) { c.laps[0].time_ms += 301; }, {1},
       {"lap 1 (" + std::to_string(lap_ms + 301) + " ms): its time lies 301 ms from its "
        "record's span, more than 3 fix intervals (300 ms); the span of " + std::to_string(lap_ms) +
        " ms from its start to its end is taken as its time"},
       lap_ms},
      {"without two fixes there is no fix interval: a time 1 ms off its span is mended",
       [](CaptureTelemetry& c) {
         c.gps_points.resize(1);
         c.laps[0].time_ms -= 1;
       },
       {1},
       {"lap 1 (" + std::to_string(lap_ms - 1) + " ms): its time lies 1 ms from its record's "
        "span; the span of " + std::to_string(lap_ms) + " ms from its start to its end is taken "
        "as its time"},
       lap_ms},
      {"a time of 1 ms is a time, far from the span",
       [](CaptureTelemetry& c) { c.laps[0].time_ms = 1; }, {1},
       {"lap 1 (1 ms): its time lies " + std::to_string(lap_ms - 1) +
        " ms from its record's span, more than 3 fix intervals (300 ms); the span of " +
        std::to_string(lap_ms) + " ms from its start to its end is taken as its time"},
       lap_ms},
      {"a time of 0 with a good span is given the span",
       [](CaptureTelemetry& c) { c.laps[0].time_ms = 0; }, {1},
       {"lap 1 (0 ms): its time is no lap time; the span of " + std::to_string(lap_ms) +
        " ms from its start to its end is taken as its time"},
       lap_ms},
      {"a negative time with a good span is given the span",
       [](CaptureTelemetry& c) { c.laps[0].time_ms = -5; }, {1},
       {"lap 1 (-5 ms): its time is no lap time; the span of " + std::to_string(lap_ms) +
        " ms from its start to its end is taken as its time"},
       lap_ms},
      // A record over every time from 0 on holds the whole recording: its
      // time is mended to its span, and it is built from all its fixes.
      {"a lone record over every time from 0 on",
       [](CaptureTelemetry& c) {
         c.laps[0].time_ms = 232'190;
         c.laps[0].start_time_ms = 0;
         c.laps[0].end_time_ms = c.laps[0].cumulative_ms = kLatest;
       },
       {1},
       {"lap 1 (232190 ms): its time lies " + std::to_string(kLatest - 232'190) +
        " ms from its record's span, more than 3 fix intervals (300 ms); the span of " +
        std::to_string(kLatest) + " ms from its start to its end is taken as its time"},
       kLatest},
      {"a record over every time from 0 on, numbered before a lap",
       [](CaptureTelemetry& c) {
         Lap l = c.laps[0];
         c.laps[0].number = 2;
         l.time_ms = 232'190;
         l.start_time_ms = 0;
         l.end_time_ms = l.cumulative_ms = kLatest;
         c.laps.insert(c.laps.begin(), l);
       },
       {1, 2},
       {"lap 1 (232190 ms): its time lies " + std::to_string(kLatest - 232'190) +
            " ms from its record's span, more than 3 fix intervals (300 ms); the span of " +
            std::to_string(kLatest) + " ms from its start to its end is taken as its time",
        "lap 2 (" + ms + " overlaps lap 1 (" + std::to_string(kLatest) +
            " ms): their records share " + ms.substr(0, ms.size() - 1) +
            ", and each lap keeps its own samples of that time"},
       kLatest},
      {"a lap after the recording's end",
       another(
           [](Lap& l) {
             l.number = 2;
             l.start_time_ms += 2 * l.time_ms;
             l.end_time_ms += 2 * l.time_ms;
           },
           false),
       {1},
       {"lap 2 (" + ms +
        " is left out: it has fewer than two usable GPS fixes and fewer than two speed "
        "samples"}},
      {"a lap over every 64-bit time after the lap",
       another(
           [](Lap& l) {
             l.number = 2;
             l.start_time_ms = std::numeric_limits<std::int64_t>::min();
             l.end_time_ms = l.cumulative_ms = l.time_ms = kLatest;
           },
           false),
       {1},
       {"lap 2 (" + std::to_string(kLatest) +
        " ms) is left out: its record spans more than the 64-bit time range"}},
      // Laps over every 64-bit time written first neither use up the bound
      // nor push the lap off the time line.
      {"three laps over every 64-bit time written first",
       [](CaptureTelemetry& c) {
         for (std::uint16_t n = 4; n >= 2; --n) {
           Lap l = c.laps.back();
           l.number = n;
           l.start_time_ms = std::numeric_limits<std::int64_t>::min();
           l.end_time_ms = l.cumulative_ms = l.time_ms = kLatest;
           c.laps.insert(c.laps.begin(), l);
         }
       },
       {1},
       {"lap 2 (" + std::to_string(kLatest) +
            " ms) is left out: its record spans more than the 64-bit time range",
        "lap 3 (" + std::to_string(kLatest) +
            " ms) is left out: its record spans more than the 64-bit time range",
        "lap 4 (" + std::to_string(kLatest) +
            " ms) is left out: its record spans more than the 64-bit time range"}},
  };
  for (const Case& k : cases) {
    CaptureTelemetry c = drawn_capture();
    k.change(c);
    const auto r = analysis_laps_from_capture(c);
    ASSERT_TRUE(r) << k.what;
    std::vector<std::uint16_t> numbers;
    for (const auto& lap : r->laps) numbers.push_back(lap.lap_number);
    EXPECT_EQ(numbers, k.laps) << k.what;
    EXPECT_EQ(other_warnings(r->warnings), k.warnings) << k.what;
    if (k.first_time) {
      ASSERT_FALSE(r->laps.empty()) << k.what;
      EXPECT_EQ(r->laps[0].lap_time_ms, *k.first_time) << k.what;
    }
  }
}

TEST(CaptureRoute, ACaptureWithoutTimedLapsIsRefused) {
  CaptureTelemetry c = drawn_capture();
  c.laps[0].time_ms = 0;
  c.laps[0].end_time_ms = c.laps[0].start_time_ms;
  const auto r = analysis_laps_from_capture(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Analysis error: No laps found in session");
  c.laps.clear();
  EXPECT_FALSE(analysis_laps_from_capture(c));
  // Any positive time is a lap's.
  c = drawn_capture();
  c.laps[0].time_ms = 1;
  c.laps[0].end_time_ms = c.laps[0].cumulative_ms = 1;
  EXPECT_TRUE(analysis_laps_from_capture(c));
}

// A lap's channel samples are those of [start, end], both ends included: a
// brake sample exactly at either end is the lap's own, not one held from
// before or after it.
TEST(CaptureRoute, ALapKeepsTheSamplesAtItsStartAndEndTimes) {
  struct Case {
    const char* what;
    std::int64_t start_ms;
    std::int64_t end_ms;
    std::int64_t brake_at_ms;  // the one braking sample
    bool first_point;          // the point it shows at: the lap's first, else its last
  };
  for (const Case& k : {Case{"at the end", 0, 20'000, 20'000, false},
                        Case{"at the start", 10'000, 30'000, 10'000, true}}) {
    CaptureTelemetry c = drawn_capture();
    for (auto& s : c.channel_series["BRKP"]) s.value = s.timestamp_ms == k.brake_at_ms ? 40.0 : 0.0;
    c.laps[0].start_time_ms = k.start_ms;
    c.laps[0].end_time_ms = c.laps[0].cumulative_ms = k.end_ms;
    c.laps[0].time_ms = k.end_ms - k.start_ms;
    const auto r = analysis_laps_from_capture(c);
    ASSERT_TRUE(r) << k.what;
    ASSERT_EQ(r->laps.size(), 1u) << k.what;
    const auto& brake = r->laps[0].brake;
    ASSERT_FALSE(brake.empty()) << k.what;
    EXPECT_NEAR(k.first_point ? brake.front() : brake.back(), 100.0, 1e-6) << k.what;
  }
}

// ---- The Tianma exports ------------------------------------------------------------------

constexpr const char* kLap9File = "session_20251231_111318_tianma_lap9_v3.csv";
constexpr const char* kLap13File = "session_20251231_111959_tianma_lap13_v3.csv";

CaptureTelemetry open_export(const char* name) {
  auto c = testing::open_racechrono_export(testing::testdata_dir(), name);
  if (!c) ADD_FAILURE() << "cannot open " << testing::testdata_dir() << "/racechrono/" << name;
  return c ? std::move(*c) : CaptureTelemetry{};
}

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
    const auto at = static_cast<std::size_t>(lap - r->laps.data());
    EXPECT_TRUE(r->lap_valid[at]);
    EXPECT_NEAR(lap->lap_time_ms, k.lap_time_ms, 100);
    EXPECT_EQ(std::count(r->lap_valid.begin(), r->lap_valid.end(), true), 1) << k.file;
    // The export's lateral_acc counts left turns positive; the route turns it.
    const auto* lat = source_of(*r, "latG");
    ASSERT_NE(lat, nullptr);
    EXPECT_EQ(lat->channel, "lateral_acc");
    EXPECT_TRUE(lat->negated);
    // Every point's G is the export's value at that moment, lateral turned,
    // longitudinal as it stands.
    const Lap& window = *std::find_if(capture.laps.begin(), capture.laps.end(),
                                      [&](const Lap& l) { return l.number == k.lap; });
    struct Column {
      const char* name;
      const std::vector<double>& prepared;
      double sign;
    };
    for (const Column& col :
         {Column{"lateral_acc", lap->lat_g, -1.0}, Column{"longitudinal_acc", lap->lon_g, 1.0}}) {
      const auto& raw = capture.channel_series.at(col.name);
      std::size_t same_time = 0;
      for (std::size_t i = 0; i < lap->t.size(); ++i) {
        const auto at = std::lower_bound(
            raw.begin(), raw.end(), window.start_time_ms + lap->t[i],
            [](const TimedSample& s, std::int64_t t) { return s.timestamp_ms < t; });
        if (at == raw.end() || at->timestamp_ms != window.start_time_ms + lap->t[i]) continue;
        ++same_time;
        ASSERT_NEAR(col.prepared[i], col.sign * at->value, 1e-9)
            << k.file << " " << col.name << " at " << lap->t[i] << " ms";
      }
      EXPECT_GT(same_time, lap->t.size() / 2) << k.file << " " << col.name;
    }
    ASSERT_NE(source_of(*r, "speed"), nullptr);
    ASSERT_NE(source_of(*r, "longG"), nullptr);
    EXPECT_EQ(source_of(*r, "brake"), nullptr);  // the export has no brake channel
    EXPECT_TRUE(mentions(r->warnings, "brake: no channel; the analyses infer braking"));
    // Throttle from the export's accelerator pedal column.
    const auto* throttle = source_of(*r, "throttle");
    ASSERT_NE(throttle, nullptr) << k.file;
    EXPECT_EQ(throttle->channel, "accelerator_pos");
    EXPECT_EQ(throttle->unit, std::optional<std::string>("%"));
    EXPECT_EQ(lap->channel_roles.throttle, true);
    EXPECT_GT(max_of(lap->throttle), 50.0) << k.file;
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
  EXPECT_EQ(check.disagreeing, check.compared);
  EXPECT_TRUE(
      mentions(r->warnings, "lap 9 (" + std::to_string(lap->lap_time_ms) +
                                " ms): lateral G from 'Lateral G' turns against the GPS path in " +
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
  EXPECT_GE(corners.size(), 10u);
  EXPECT_LE(corners.size(), 12u);
  const auto directions = directions_against_path(*lap);
  EXPECT_GE(directions.decided, 10u);
  EXPECT_EQ(directions.against, 0u);
  EXPECT_GE(detect_turn_segments(*lap).size(), 10u);
  EXPECT_GE(analyze_lap_coaching(*lap).corners.size(), 10u);
}



// The GPS path's G standing in for the exports' G channels, on each export
// and on the session joined from them (three full laps: its positions jump
// a few metres in 20 ms where one block follows another, at the laps'
// starts). On every lap the largest lateral and longitudinal G stay within
// 0.75 g of the largest the export's own channel reads over the lap: the
// rows beside a join move no faster and no other way than the path.
TEST(TianmaRoute, TheGpsPathsGOfEachLapStaysNearTheLoggedG) {
  for (const char* file : {kLap9File, kLap13File, "tianma_session_of_three_laps.csv"}) {
    CaptureTelemetry c = open_export(file);
    const auto logged_lat = c.channel_series.extract("lateral_acc");
    const auto logged_lon = c.channel_series.extract("longitudinal_acc");
    ASSERT_FALSE(logged_lat.empty() || logged_lon.empty()) << file;
    const auto r = analysis_laps_from_capture(c);
    ASSERT_TRUE(r) << file;
    ASSERT_EQ(source_of(*r, "latG")->channel, "GPS LatAcc") << file;
    std::size_t laps = 0;
    for (const LapTelemetryData& lap : r->laps) {
      const Lap& window = *std::find_if(c.laps.begin(), c.laps.end(),
                                        [&](const Lap& l) { return l.number == lap.lap_number; });
      const auto largest_logged = [&](const std::vector<TimedSample>& series) {
        double largest = 0.0;
        for (const TimedSample& s : series)
          if (s.timestamp_ms >= window.start_time_ms && s.timestamp_ms <= window.end_time_ms)
            largest = std::max(largest, std::abs(s.value));
        return largest;
      };
      const auto largest = [](const std::vector<double>& g) {
        double out = 0.0;
        for (const double v : g)
          if (std::isfinite(v)) out = std::max(out, std::abs(v));
        return out;
      };
      EXPECT_LT(largest(lap.lat_g), largest_logged(logged_lat.mapped()) + 0.75)
          << file << ", lap " << lap.lap_number;
      EXPECT_LT(largest(lap.lon_g), largest_logged(logged_lon.mapped()) + 0.75)
          << file << ", lap " << lap.lap_number;
      ++laps;
    }
    EXPECT_GE(laps, 3u) << file;
  }
}

// Lap 13 as a host keeps it: the capture's fixes of the lap's window and the
// lap's channels at its points, stored whole, or compacted for storage beside
// its full-rate block. Both reopen with the route's own speed and G at every
// point they keep; the compacted lap keeps the rows the block keeps whole
// (the export logs 50 to 80 rows a second at steps of 1 to 31 ms, the block
// carries the channels at 50 Hz), and its layout is made as the route's is.
TEST(TianmaRoute, ALapStoredCompactedReopensWithTheRoutesSpeedAndG) {
  const CaptureTelemetry capture = open_export(kLap13File);
  const auto r = analysis_laps_from_capture(capture);
  ASSERT_TRUE(r);
  const LapTelemetryData* lap = lap_numbered(*r, 13);
  ASSERT_NE(lap, nullptr);
  const auto record = std::find_if(capture.laps.begin(), capture.laps.end(),
                                   [](const Lap& l) { return l.number == 13; });
  ASSERT_NE(record, capture.laps.end());
  const std::int64_t start = record->start_time_ms;

  FullRateSource source;
  StoredLapJson whole;
  whole.number = 13;
  whole.time_ms = static_cast<double>(lap->lap_time_ms);
  whole.fixes.emplace();
  for (const GPSPoint& p : capture.gps_points) {
    if (p.timestamp_ms < start - 200 || p.timestamp_ms > record->end_time_ms + 200) continue;
    source.fixes.push_back({p.speed, p.timestamp_ms - start, p.latitude, p.longitude});
    whole.fixes->push_back(
        {static_cast<double>(p.timestamp_ms - start), p.latitude, p.longitude, p.speed});
  }
  StoredChannel speed{"speed", {}}, lat{"lat_g", {}}, lon{"lon_g", {}};
  for (std::size_t i = 0; i < lap->t.size(); ++i) {
    const auto t = static_cast<double>(lap->t[i]);
    if (lap->speed[i] >= 0.0) speed.samples.push_back({t, lap->speed[i] / 2.236936292054402});
    if (std::isfinite(lap->lat_g[i])) lat.samples.push_back({t, lap->lat_g[i]});
    if (std::isfinite(lap->lon_g[i])) lon.samples.push_back({t, lap->lon_g[i]});
  }
  source.channels = {speed, lat, lon};
  const auto json_of = [](const StoredChannel& c) {
    std::vector<SampleJson> out;
    for (const StoredSample& x : c.samples) out.push_back({x.timestamp_ms, x.value});
    return out;
  };
  whole.channels.emplace();
  whole.channels->speed_mps = json_of(speed);
  whole.channels->lat_g = json_of(lat);
  whole.channels->lon_g = json_of(lon);
  whole.g_channel_sources = GChannelSources{"lat_g", "lon_g", std::nullopt, std::nullopt};

  const CompactedSession compacted = compact_stored_session(source).value();
  ASSERT_TRUE(compacted.thinned);
  ASSERT_TRUE(compacted.full_rate_fixes);
  StoredLapJson kept = whole;
  kept.full_rate_fixes = compacted.full_rate_fixes;
  kept.fixes.emplace();
  for (const ThinnedFix& f : compacted.stored.fixes)
    kept.fixes->push_back({f.timestamp_ms, f.latitude, f.longitude, std::nullopt});
  for (const StoredChannel& c : compacted.stored.channels) {
    auto& series = c.name == "lat_g"   ? kept.channels->lat_g
                   : c.name == "lon_g" ? kept.channels->lon_g
                                       : kept.channels->speed_mps;
    series = json_of(c);
  }

  for (const auto& [what, stored] : {std::pair{"whole", &whole}, std::pair{"compacted", &kept}}) {
    const auto laps = prepare_analysis_laps(std::span<const StoredLapJson>(stored, 1), std::nullopt);
    ASSERT_EQ(laps.size(), 1u) << what;
    const LapTelemetryData& back = laps[0];
    if (stored == &whole) {
      EXPECT_EQ(back.t, lap->t) << what;
    } else {
      EXPECT_GT(back.t.size(), 3500u) << what;  // 50 Hz over 76 s
    }
    std::size_t read = 0;
    for (std::size_t i = 0, j = 0; i < back.t.size(); ++i) {
      EXPECT_GE(back.speed[i], 0.0) << what << " at " << back.t[i];
      EXPECT_FALSE(std::isnan(back.lat_g[i]) || std::isnan(back.lon_g[i]))
          << what << " at " << back.t[i];
      while (j < lap->t.size() && lap->t[j] < back.t[i]) ++j;
      if (j == lap->t.size() || lap->t[j] != back.t[i]) continue;
      ++read;
      EXPECT_NEAR(back.speed[i], lap->speed[j], 1e-4) << what << " at " << back.t[i];
      EXPECT_NEAR(back.lat_g[i], lap->lat_g[j], 1e-6) << what << " at " << back.t[i];
      EXPECT_NEAR(back.lon_g[i], lap->lon_g[j], 1e-6) << what << " at " << back.t[i];
    }
    EXPECT_EQ(read, back.t.size()) << what;
    EXPECT_TRUE(session_layout_from_lap(back)) << what;
  }
}

}  // namespace
}  // namespace telemetry
