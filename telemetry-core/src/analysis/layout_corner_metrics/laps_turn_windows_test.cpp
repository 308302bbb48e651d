// Turn windows for a host's laps from a layout: one made from a real lap, or
// one the host gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/layout_corner_metrics/layout_internal.h"
#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"
#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"
#include "telemetry/analysis/layout_corner_metrics/layout.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/analysis/summary/laps_summary.h"
#include "telemetry/json/json.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/parsers/capture_file.h"
#include "testing/close_turns_session.h"
#include "testing/logged_session.h"
#include "testing/realdata.h"
#include "testing/testdata.h"
#include "testing/turn_windows.h"

namespace telemetry {
namespace {

// ---- A kart session as a logger records it ----------------------------------------------
//
// A 1.39 km kart circuit drawn in metres east (x) and north (y) of the
// logger's timing line at (0, 0), where the track runs east. Its first
// hairpin sends the track back west 18 m north of the line and its second
// east again 37 m north of it, so every lap passes beside the line mid-lap,
// going its way, well within the width a start/finish search looks at.
const std::vector<testing::CircuitPiece>& kart_track() {
  constexpr double pi = std::numbers::pi;
  static const std::vector<testing::CircuitPiece> pieces = {
      {100, 0},      {pi * 9, 9},   {160, 0},      {pi * 9.5, -9.5}, {210, 0},
      {pi * 10, 20}, {93, 0},       {pi * 10, 20}, {330, 0},         {pi * 10, 20},
      {130, 0},      {pi * 10, 20}, {180, 0},
  };
  return pieces;
}

double kart_track_length() { return testing::circuit_length(kart_track()); }

testing::CircuitPose kart_track_at(double s) { return testing::circuit_at(kart_track(), s); }

// Where each corner begins and ends along the track, from the timing line.
std::vector<std::pair<double, double>> kart_corners() {
  std::vector<std::pair<double, double>> out;
  double s = 0.0;
  for (const testing::CircuitPiece& piece : kart_track()) {
    if (piece.radius != 0.0) out.emplace_back(s, s + piece.length);
    s += piece.length;
  }
  return out;
}

// The speed a driver holds at `s`: the corner speed in each corner (about
// 1 g), braking at 9 m/s² into it and pulling out at 3.5 m/s², 27 m/s at
// most.
double kart_speed_at(double s) {
  const double l = kart_track_length();
  double v = 27.0;
  const auto corners = kart_corners();
  for (std::size_t k = 0; k < corners.size(); ++k) {
    const double r = std::fabs(kart_track()[2 * k + 1].radius);
    const double vc = std::sqrt(9.0 * r);
    const auto [a, b] = corners[k];
    if (s >= a && s <= b) return vc;
    const double before = std::fmod(a - s + l, l), after = std::fmod(s - b + l, l);
    v = std::min(
        {v, std::sqrt(vc * vc + 2.0 * 9.0 * before), std::sqrt(vc * vc + 2.0 * 3.5 * after)});
  }
  return v;
}

struct KartSessionOptions {
  // Each lap's pace, as a factor on the driver's speed; one lap per factor.
  std::vector<double> pace = {1.0, 0.985, 1.012, 0.992, 1.004, 0.978};
  // The lap (index) that takes a line `wide_m` wider through corner
  // `wide_corner` (from 0; the fourth by default).
  std::size_t wide_lap = 2;
  std::size_t wide_corner = 3;
  double wide_m = 3.0;
  // How far (ms) each lap's record begins and ends after the logger's
  // crossings (negative: before them), lap by lap: a logger that cuts its
  // laps a few metres either side of the line. None: at the crossings.
  std::vector<std::pair<std::int64_t, std::int64_t>> ends_ms;
  // The fixes' clock, in ms past the session's first millisecond (0 to 99).
  std::int64_t clock_phase_ms = 0;
};

// The session as the logger gives it, each lap at its own steady pace. The
// recording starts 80 m before the line and runs on 60 m past the last lap.
CaptureTelemetry kart_session(const KartSessionOptions& o = {}) {
  testing::LoggedSessionPlan plan;
  plan.lap_length = kart_track_length();
  plan.pose_at = kart_track_at;
  plan.speed_at = kart_speed_at;
  plan.pace = o.pace;
  plan.wide_lap = o.wide_lap;
  std::tie(plan.wide_from, plan.wide_to) = kart_corners()[o.wide_corner];
  plan.wide_m = o.wide_m;
  plan.lead_in = 80.0;
  plan.run_on = 60.0;
  plan.seed = 20251216;
  plan.ends_ms = o.ends_ms;
  plan.clock_phase_ms = o.clock_phase_ms;
  return testing::logged_session(plan);
}

// The session's laps through the capture route.
std::vector<LapTelemetryData> kart_laps(const KartSessionOptions& o = {}) {
  auto route = analysis_laps_from_capture(kart_session(o));
  EXPECT_TRUE(route) << route.error().to_string();
  if (!route) return {};
  EXPECT_EQ(route->laps.size(), o.pace.size());
  return std::move(route->laps);
}

// A window's middle and length as fractions of its lap.
double window_span(const TrackTurnWindow& w) { return wrap_unit(w.end_frac - w.start_frac); }
double window_middle(const TrackTurnWindow& w) {
  return wrap_unit(w.start_frac + window_span(w) / 2.0);
}

// The distance from a to b along a lap of length l, either way round.
double lap_gap(double a, double b, double l) {
  const double d = std::fmod(std::fabs(a - b), l);
  return std::min(d, l - d);
}

LapTelemetryData tianma_lap() {
  auto capture = testing::open_racechrono_export(testing::testdata_dir(),
                                                 "session_20251231_111959_tianma_lap13_v3.csv");
  EXPECT_TRUE(capture) << "cannot open the Tianma lap 13 export in " << testing::testdata_dir();
  if (!capture) return {};
  auto lap = testing::export_lap_with_motion(*capture);
  EXPECT_TRUE(lap);
  return lap ? std::move(*lap) : LapTelemetryData{};
}

// The lap's record with every fix where its first lies: a kart parked on the
// line while its clock and distance run on.
LapTelemetryData parked_at_first_fix(LapTelemetryData lap) {
  for (double& lat : lap.lat) lat = lap.lat.front();
  for (double& lon : lap.lon) lon = lap.lon.front();
  return lap;
}

// A lap round a circle `circle` metres long with `bends` bends of 30 m, left
// and right in turn, one every 60 m from `first_bend` metres past the line
// on, a fix every `fix_every` metres from 1.5 m past the line until `run_on`
// metres past it a lap later.
LapTelemetryData lap_round_a_circle(double circle, double first_bend, std::size_t bends,
                                    double run_on, double fix_every = 4.9) {
  LapTelemetryData lap;
  lap.lap_number = 1;
  const double radius = circle / (2.0 * std::numbers::pi);
  for (double s = 1.5; s <= circle + run_on; s += fix_every) {
    const double into = std::fmod(s - first_bend + circle, circle);
    const bool turning = into < 60.0 * static_cast<double>(bends) && std::fmod(into, 60.0) < 30.0;
    const double side = std::fmod(into, 120.0) < 60.0 ? 1.0 : -1.0;
    const double a = 2.0 * std::numbers::pi * s / circle;
    lap.t.push_back(static_cast<std::int64_t>(lap.t.size()) * 50);
    lap.d.push_back(s);
    lap.speed.push_back(turning ? 45.0 : 70.0);
    lap.lat_g.push_back(turning ? side * 1.1 : 0.02);
    lap.lat.push_back(45.0 + radius * std::sin(a) / 111320.0);
    lap.lon.push_back(7.0 + radius * (1.0 - std::cos(a)) / 78710.0);
  }
  lap.lap_time_ms = lap.t.back() + 50;
  lap.channel_roles.lat_g = true;
  return lap;
}

// Each lap of a kart session gets the layout's windows where the lap drives
// the turns, whichever lap the layout was made from: the laps start and end
// a few metres either side of the layout's line (a lap's first fix is the
// first after the logger's crossing), and every lap passes beside the line
// mid-lap going its way.
TEST(LapsTurnWindows, EveryLapOfASessionGetsItsTurnsWhicheverLapGaveTheLayout) {
  const std::vector<LapTelemetryData> laps = kart_laps();
  ASSERT_EQ(laps.size(), 6u);
  for (std::size_t source = 0; source < laps.size(); ++source) {
    SCOPED_TRACE("layout from lap " + std::to_string(laps[source].lap_number));
    const auto layout = session_layout_from_lap(laps[source]);
    ASSERT_TRUE(layout) << layout.error();
    // Its line starts at the lap's first position, which is its start/finish.
    EXPECT_EQ(layout->find("startFinishPosition")->as_number().as_f64(), 0.0);
    const json::Value& first =
        layout->find("referenceLayout")->find("centerline")->as_array().front();
    EXPECT_EQ(first.find("d")->as_number().as_f64(), 0.0);
    EXPECT_EQ(first.find("lat")->as_number().as_f64(), laps[source].lat.front());
    EXPECT_EQ(first.find("lon")->as_number().as_f64(), laps[source].lon.front());
    std::vector<LapTelemetryData> set_laps = laps;
    const auto set = set_layout_turn_windows(set_laps, *layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->laps_with_windows, laps.size());
    EXPECT_EQ(set->warnings, std::vector<std::string>{});
    // The lap the layout came from holds its own turns where it found them;
    // every other lap holds the same turns within a few metres of the same
    // place of the track.
    const LapTelemetryData& own = set_laps[source];
    const auto found = testing::detected_turn_windows(laps[source]);
    ASSERT_EQ(own.turn_windows.size(), found.size());
    ASSERT_GE(found.size(), 6u);
    const double own_l = own.lap_length();
    // (A window is widened about its middle to 60 m at least.)
    for (std::size_t k = 0; k < found.size(); ++k) {
      EXPECT_NEAR(window_middle(own.turn_windows[k]) * own_l, window_middle(found[k]) * own_l, 3.0);
      EXPECT_GE(window_span(own.turn_windows[k]) * own_l + 1e-6,
                std::min(window_span(found[k]) * own_l, 60.0));
    }
    for (const LapTelemetryData& lap : set_laps) {
      ASSERT_EQ(lap.turn_windows.size(), found.size()) << "lap " << lap.lap_number;
      const double l = lap.lap_length();
      for (std::size_t k = 0; k < found.size(); ++k) {
        const TrackTurnWindow& w = lap.turn_windows[k];
        EXPECT_LT(lap_gap(w.start_frac * l, own.turn_windows[k].start_frac * own_l, l), 12.0)
            << "lap " << lap.lap_number << " turn " << k + 1;
        EXPECT_LT(lap_gap(w.end_frac * l, own.turn_windows[k].end_frac * own_l, l), 12.0)
            << "lap " << lap.lap_number << " turn " << k + 1;
      }
    }
  }
}

std::pair<double, double> lap_position_at(const LapTelemetryData& lap, double x);
double metres_between(std::pair<double, double> a, std::pair<double, double> b);

// A lap that does not drive the layout as one round is left without
// windows, and the warning says which figure failed: a lap of another
// circuit from the same line, two laps in one record, a lap that turns
// round half-way and drives back, one that leaves the track for a stretch,
// and one whose record stops before the last turn.
TEST(LapsTurnWindows, ALapThatDoesNotDriveTheLayoutSaysWhichFigureFailed) {
  const std::vector<LapTelemetryData> laps = kart_laps();
  ASSERT_EQ(laps.size(), 6u);
  const auto layout = session_layout_from_lap(laps[0]);
  ASSERT_TRUE(layout) << layout.error();
  const double length = laps[1].lap_length();
  // Laps 2 and 3 as one record, its distances running on.
  LapTelemetryData twice = laps[1];
  for (std::size_t i = 0; i < laps[2].d.size(); ++i) {
    twice.t.push_back(twice.t.back() + 100);
    twice.d.push_back(length + laps[2].d[i]);
    twice.lat.push_back(laps[2].lat[i]);
    twice.lon.push_back(laps[2].lon[i]);
  }
  // Lap 2 driven to half-way and back the way it came.
  LapTelemetryData back = laps[1];
  const std::size_t half = back.lat.size() / 2;
  for (std::size_t i = half; i < back.lat.size(); ++i) {
    back.lat[i] = back.lat[2 * half - i];
    back.lon[i] = back.lon[2 * half - i];
  }
  // Lap 2 taken 40 m north over its fixes from 30 % to 45 % of the way.
  LapTelemetryData off = laps[1];
  for (std::size_t i = off.lat.size() * 3 / 10; i < off.lat.size() * 45 / 100; ++i)
    off.lat[i] += 40.0 / 111320.0;
  // Lap 2's record stopping at 85 % of the way, its length said in full.
  LapTelemetryData stops = laps[1];
  stops.track_length = length;
  const std::size_t kept = stops.lat.size() * 85 / 100;
  stops.t.resize(kept);
  stops.d.resize(kept);
  stops.lat.resize(kept);
  stops.lon.resize(kept);
  struct Case {
    const char* name;
    LapTelemetryData lap;
    std::string why;
  };
  Case cases[] = {
      {"a lap of another circuit", testing::close_turns_laps().at(1),
       "its positions leave 424 m of the layout from 115 m along it without a fix within 25 m "
       "(114 m at most)"},
      {"two laps in one record", twice, "its positions run 2.00 rounds of the layout, not one"},
      {"a lap that drives back from half-way", back,
       "its positions run back 29 m along the layout at 29 m into the lap (28 m at most)"},
      {"a lap 40 m off the track for 15 % of it", off,
       "its positions leave 240 m of the layout from 353 m along it without a fix within 25 m "
       "(114 m at most)"},
      {"a lap whose record stops at 85 %", stops,
       "its positions run 0.84 rounds of the layout, not one"},
  };
  for (Case& c : cases) {
    c.lap.lap_number = 9;
    std::vector<LapTelemetryData> one = {c.lap};
    const auto set = set_layout_turn_windows(one, *layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->laps_with_windows, 0u) << c.name;
    EXPECT_EQ(set->warnings, std::vector<std::string>{"lap 9: no turn windows, it does not drive "
                                                      "the layout: " +
                                                      c.why})
        << c.name;
  }
}


// The lap distance a lap drives between two places of the track (each the
// fix of the lap nearest it).
double driven_between(const LapTelemetryData& lap, std::pair<double, double> a,
                      std::pair<double, double> b);

// Laps of one session on lines that differ through the first hairpin (9 m
// radius): one lap runs up to 6.5 m or 7.5 m wide there, 11 m or 15 m further
// than the others round it. Each lap in turn gives the layout, the wide one
// too (its hairpin 11 m or 15 m longer than every other lap drives it), and
// every lap keeps its windows: a lap that drives the layout is not held to
// the line of the lap the layout came from.
TEST(LapsTurnWindows, LapsOnLinesThatDifferOverAHairpinAllKeepTheirWindows) {
  struct Case {
    double wide_m, longer_from, longer_to;
  };
  for (const Case c : {Case{6.5, 10.0, 13.0}, Case{7.5, 13.5, 16.5}}) {
    KartSessionOptions o;
    o.wide_lap = 1;
    o.wide_corner = 0;
    o.wide_m = c.wide_m;
    const std::vector<LapTelemetryData> laps = kart_laps(o);
    ASSERT_EQ(laps.size(), 6u);
    // The lap distances round the hairpin, 20 m either side of it.
    const auto [a, b] = kart_corners()[0];
    const auto at = [](double s) {
      const testing::CircuitPose p = kart_track_at(s);
      return std::pair{45.6 + p.y / 111320.0,
                       9.3 + p.x / (111320.0 * std::cos(45.6 * std::numbers::pi / 180.0))};
    };
    const double wide = driven_between(laps[1], at(a - 20.0), at(b + 20.0));
    const double plain = driven_between(laps[0], at(a - 20.0), at(b + 20.0));
    EXPECT_GT(wide - plain, c.longer_from) << c.wide_m;
    EXPECT_LT(wide - plain, c.longer_to) << c.wide_m;
    for (std::size_t source = 0; source < laps.size(); ++source) {
      SCOPED_TRACE(std::to_string(c.wide_m) + " m wide, layout from lap " +
                   std::to_string(laps[source].lap_number));
      const auto layout = session_layout_from_lap(laps[source]);
      ASSERT_TRUE(layout) << layout.error();
      std::vector<LapTelemetryData> set_laps = laps;
      const auto set = set_layout_turn_windows(set_laps, *layout);
      ASSERT_TRUE(set) << set.error();
      EXPECT_EQ(set->warnings, std::vector<std::string>{});
      EXPECT_EQ(set->laps_with_windows, laps.size());
    }
  }
}


// A kart session as a logger cuts it: ten laps, each record beginning and
// ending up to 200 ms (5 m) either side of the logger's crossings, the fixes
// on a clock of their own phase, so the line falls between fixes at a
// different point each lap and a lap may end a metre short of its own first
// fix, a metre aside.
std::vector<LapTelemetryData> ragged_kart_laps() {
  KartSessionOptions o;
  o.pace = {1.0, 0.985, 1.012, 0.992, 1.004, 0.978, 0.996, 1.008, 0.99, 1.002};
  std::mt19937 rng(6);
  for (std::size_t k = 0; k < o.pace.size(); ++k)
    o.ends_ms.emplace_back(static_cast<std::int64_t>(rng() % 401) - 200,
                           static_cast<std::int64_t>(rng() % 401) - 200);
  o.clock_phase_ms = 78;
  return kart_laps(o);
}

// The valid laps of the three-lap Tianma session.
std::vector<LapTelemetryData> tianma_session_laps() {
  auto capture =
      testing::open_racechrono_export(testing::testdata_dir(), "tianma_session_of_three_laps.csv");
  EXPECT_TRUE(capture) << "cannot open the three-lap Tianma session in " << testing::testdata_dir();
  if (!capture) return {};
  auto route = analysis_laps_from_capture(*capture);
  EXPECT_TRUE(route);
  if (!route) return {};
  std::vector<LapTelemetryData> laps;
  for (std::size_t i = 0; i < route->laps.size(); ++i)
    if (route->lap_valid[i]) laps.push_back(std::move(route->laps[i]));
  return laps;
}

// The layout with its first centreline point moved `metres` north.
json::Value first_point_moved(json::Value layout, double metres) {
  json::Value reference = *layout.find("referenceLayout");
  json::Array line = reference.find("centerline")->as_array();
  line[0].set("lat", line[0].find("lat")->as_number().as_f64() + metres / 111320.0);
  reference.set("centerline", json::Value(std::move(line)));
  layout.set("referenceLayout", std::move(reference));
  return layout;
}

// Real sessions, each lap in turn giving the layout: every lap keeps the
// layout's windows, the source lap (its first fix exactly on the line, its
// last a metre or two short of it or past it) included, and so does every
// lap when the layout's first point lies 0.3 m to either side.
TEST(LapsTurnWindows, EveryLapOfARealSessionGetsItsTurnsWhicheverLapGaveTheLayout) {
  struct Session {
    const char* name;
    std::vector<LapTelemetryData> laps;
  };
  const Session sessions[] = {{"ten kart laps cut either side of the line", ragged_kart_laps()},
                              {"the three-lap Tianma session", tianma_session_laps()}};
  for (const Session& session : sessions) {
    ASSERT_GE(session.laps.size(), 3u) << session.name;
    for (std::size_t source = 0; source < session.laps.size(); ++source) {
      const auto layout = session_layout_from_lap(session.laps[source]);
      ASSERT_TRUE(layout) << layout.error();
      for (double moved : {0.0, -0.3, 0.3}) {
        SCOPED_TRACE(std::string(session.name) + ", layout from lap " +
                     std::to_string(session.laps[source].lap_number) + ", its first point moved " +
                     std::to_string(moved) + " m");
        std::vector<LapTelemetryData> laps = session.laps;
        const auto set = set_layout_turn_windows(laps, first_point_moved(*layout, moved));
        ASSERT_TRUE(set) << set.error();
        EXPECT_EQ(set->warnings, std::vector<std::string>{});
        EXPECT_EQ(set->laps_with_windows, laps.size());
        // Each lap holds the source lap's turns within a few metres of where
        // the source lap drives them.
        const LapTelemetryData& own = laps[source];
        for (const LapTelemetryData& lap : laps) {
          ASSERT_EQ(lap.turn_windows.size(), own.turn_windows.size()) << "lap " << lap.lap_number;
          for (std::size_t k = 0; k < own.turn_windows.size(); ++k)
            EXPECT_LT(metres_between(lap_position_at(lap, window_middle(lap.turn_windows[k])),
                                     lap_position_at(own, window_middle(own.turn_windows[k]))),
                      12.0)
                << "lap " << lap.lap_number << " turn " << k + 1;
        }
      }
    }
  }
}

// Laps of one circuit whose last turn ends 5 m before the line, each lap
// ending 3 m before it, with 196 to 492 fixes: every lap keeps its windows
// whatever its count of fixes, the layout's own lap included.
TEST(LapsTurnWindows, ATurnEndingJustBeforeTheLineKeepsEveryLapsWindows) {
  std::vector<LapTelemetryData> laps;
  for (double every : {4.9, 4.4, 3.9, 3.4, 2.9, 2.45, 1.95}) {
    laps.push_back(lap_round_a_circle(960.0, 505.0, 8, -3.0, every));
    laps.back().lap_number = static_cast<std::uint32_t>(laps.size());
  }
  const auto found = detect_turn_segments(laps[0]);
  ASSERT_EQ(found.size(), 8u);
  EXPECT_NEAR(found.back().end_frac * laps[0].lap_length(), 955.0 - 1.5, 5.0);
  for (std::size_t source : {0u, 6u}) {
    const auto layout = session_layout_from_lap(laps[source]);
    ASSERT_TRUE(layout) << layout.error();
    std::vector<LapTelemetryData> set_laps = laps;
    const auto set = set_layout_turn_windows(set_laps, *layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->warnings, std::vector<std::string>{}) << "layout from lap " << source + 1;
    EXPECT_EQ(set->laps_with_windows, laps.size());
  }
}

// A lap of `lap_round_a_circle` moved to be centred on (lat0, lon0), its
// shape kept in metres; longitudes beyond ±180° brought back round.
LapTelemetryData moved_to(LapTelemetryData lap, double lat0, double lon0) {
  const double centre_lon = 7.0 + (*std::max_element(lap.lon.begin(), lap.lon.end()) - 7.0) / 2.0;
  for (std::size_t i = 0; i < lap.lat.size(); ++i) {
    const double east = (lap.lon[i] - centre_lon) * 78710.0;
    double lon = lon0 + east / (111320.0 * std::cos(lat0 * std::numbers::pi / 180.0));
    if (lon > 180.0) lon -= 360.0;
    if (lon < -180.0) lon += 360.0;
    lap.lon[i] = lon;
    lap.lat[i] = lat0 + (lap.lat[i] - 45.0);
  }
  return lap;
}

// A circuit across longitude ±180° is measured as it lies: its layout is
// as long as the lap, and every lap gets the layout's windows, at the
// equator, at 47° and at 65° north; so does a lap at 84° whose centreline
// is long enough for the spatial grid.
// (Also when a host writes the longitudes on past 180, as 180.0018.)
TEST(LapsTurnWindows, ALapAcrossLongitude180IsMeasuredWhereItLies) {
  for (const bool written_on : {false, true})
  for (const double lat : {0.5, 47.0, 65.0, 84.0}) {
    SCOPED_TRACE("at latitude " + std::to_string(lat) + (written_on ? ", written past 180" : ""));
    std::vector<LapTelemetryData> laps = {
        moved_to(lap_round_a_circle(480.0, -22.0, 8, 2.0), lat, 180.0),
        moved_to(lap_round_a_circle(480.0, -20.0, 8, -3.0, 3.9), lat, 180.0)};
    laps[1].lap_number = 2;
    for (LapTelemetryData& lap : laps) {
      for (double& lon : lap.lon) {
        if (written_on && lon < 0.0) lon += 360.0;
      }
    }
    const auto layout = session_layout_from_lap(laps[0]);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_NEAR(layout->find("referenceLayout")->find("lengthMeters")->as_number().as_f64(), 480.0,
                5.0);
    const auto set = set_layout_turn_windows(laps, *layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->warnings, std::vector<std::string>{});
    EXPECT_EQ(set->laps_with_windows, 2u);
    EXPECT_EQ(laps[0].turn_windows.size(), detect_turn_segments(laps[0]).size());
  }
}

// The lap driven the other way round, as its logger would record it: every
// channel in the other order, the distances and times counted from the
// other end, and the turns to the other side.
LapTelemetryData driven_backwards(const LapTelemetryData& lap) {
  LapTelemetryData back = lap;
  const std::size_t n = lap.d.size();
  const double l = lap.lap_length();
  const std::int64_t end = lap.t.back();
  const auto reverse = [n](auto& v) {
    if (v.size() == n) std::reverse(v.begin(), v.end());
  };
  reverse(back.speed);
  reverse(back.brake);
  reverse(back.throttle);
  reverse(back.lat_g);
  reverse(back.lon_g);
  reverse(back.steering);
  reverse(back.yaw_rate);
  for (double& g : back.lat_g) g = -g;
  for (std::size_t i = 0; i < n; ++i) {
    back.t[i] = end - lap.t[n - 1 - i];
    back.d[i] = l - lap.d[n - 1 - i];
    back.lat[i] = lap.lat[n - 1 - i];
    back.lon[i] = lap.lon[n - 1 - i];
  }
  back.lap_number = lap.lap_number + 100;
  return back;
}

// The session summary over the kart session's laps, with windows from the
// fastest lap: each turn's best time is a time the laps took through that
// turn, and the optimal lap lies a little under the best lap, never far.
TEST(LapsTurnWindows, TheSessionSummaryReadsTurnTimesFromTheWindows) {
  std::vector<LapTelemetryData> laps = kart_laps();
  ASSERT_EQ(laps.size(), 6u);
  std::size_t fastest = 0;
  for (std::size_t i = 1; i < laps.size(); ++i) {
    if (laps[i].lap_time_ms < laps[fastest].lap_time_ms) fastest = i;
  }
  const auto layout = session_layout_from_lap(laps[fastest]);
  ASSERT_TRUE(layout) << layout.error();
  const auto set = set_layout_turn_windows(laps, *layout);
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->laps_with_windows, laps.size());
  const auto q = session_summary_request_of_laps(laps, fastest);
  ASSERT_TRUE(q) << q.error();
  ASSERT_TRUE(q->request.optimal);
  const OptimalLapReference& optimal = *q->request.optimal;
  ASSERT_EQ(optimal.corners.size(), laps[fastest].turn_windows.size());
  for (const OptimalCornerReference& c : optimal.corners) {
    // A window of 60 m or more taken at 9 to 27 m/s.
    EXPECT_GT(c.best_corner_time_sec, 2.0) << "turn " << c.corner_number;
    EXPECT_LT(c.best_corner_time_sec, 12.0) << "turn " << c.corner_number;
  }
  const SessionSummary summary = build_session_summary(q->request);
  ASSERT_TRUE(summary.optimal_ms);
  const double best = static_cast<double>(laps[fastest].lap_time_ms);
  EXPECT_LE(static_cast<double>(*summary.optimal_ms), best);
  EXPECT_GT(static_cast<double>(*summary.optimal_ms), 0.98 * best);
}

// A lap whose fixes begin 10 m after the line and stop 70 m before it cannot
// be aligned at it (the step back to its start is too long to be a path), and a pass beside the
// line mid-lap would place the layout's turns round the lap: its windows
// would disagree with where it drives the turns, so it gets none, and says
// so; so does a lap placed from a fix far past the line, whose turns keep
// their size but whose apexes fall where it does not run. The other laps
// keep theirs.
TEST(LapsTurnWindows, ALapWhosePlacedTurnsDisagreeWithItsPathGetsNoneAndSaysSo) {
  std::vector<LapTelemetryData> session = kart_laps();
  ASSERT_EQ(session.size(), 6u);
  LapTelemetryData& cut = session[3];
  for (std::size_t i = 0; i < cut.d.size(); ++i) {
    if (cut.d[i] < 10.0 || cut.d[i] > cut.lap_length() - 70.0)
      cut.lat[i] = cut.lon[i] = std::nan("");
  }
  const auto layout = session_layout_from_lap(session[0]);
  ASSERT_TRUE(layout) << layout.error();
  // The same layout with its turns unnamed: the warning counts them.
  json::Value unnamed = *layout;
  json::Array turns = layout->find("turns")->as_array();
  for (json::Value& turn : turns) turn.set("label", "");
  unnamed.set("turns", json::Value(std::move(turns)));
  // A lap of a 1.4 km circuit whose fixes from 57 m before the line to 55 m
  // past it were lost: too far apart for a crossing, so it is placed from
  // its fix nearest the line, 55 m past it, and the first turn, 85 m on,
  // falls 44 m further on still.
  const LapTelemetryData round = lap_round_a_circle(1400.0, 80.0, 4, 0.0);
  const auto round_layout = session_layout_from_lap(round);
  ASSERT_TRUE(round_layout) << round_layout.error();
  std::vector<LapTelemetryData> round_laps = {round, round};
  LapTelemetryData& lost = round_laps[1];
  lost.lap_number = 2;
  for (std::size_t i = 0; i < lost.d.size(); ++i) {
    if (lost.d[i] < 55.0 || lost.d[i] > lost.lap_length() - 57.0)
      lost.lat[i] = lost.lon[i] = std::nan("");
  }
  struct Case {
    const char* name;
    const std::vector<LapTelemetryData>* laps;
    const json::Value* layout;
    std::size_t refused;
    std::string warning;
  };
  const Case cases[] = {
      {"the kart lap aligned at a pass beside the line", &session, &*layout, 3,
       "lap 4: no turn windows, T1 would span 6 m of it against 33 m of the layout"},
      {"the same with unnamed turns", &session, &unnamed, 3,
       "lap 4: no turn windows, turn 1 would span 6 m of it against 33 m of the layout"},
      {"a lap placed from a fix 55 m past the line", &round_laps, &*round_layout, 1,
       "lap 2: no turn windows, T1's apex would fall where the lap runs 44 m from it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LapTelemetryData> laps = *c.laps;
    const auto set = set_layout_turn_windows(laps, *c.layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->laps_with_windows, laps.size() - 1);
    EXPECT_EQ(set->warnings, std::vector<std::string>{c.warning});
    EXPECT_TRUE(laps[c.refused].turn_windows.empty());
  }
}

TEST(LapsTurnWindows, ALapOffTheLayoutIsLeftWithoutWindowsAndSaysWhy) {
  const LapTelemetryData lap = tianma_lap();
  const auto layout = session_layout_from_lap(lap);
  ASSERT_TRUE(layout) << layout.error();
  std::vector<LapTelemetryData> laps = {lap, lap};
  laps[1].lap_number = 14;
  for (double& lat : laps[1].lat) lat += 0.01;  // about 1.1 km north
  laps[1].turn_windows = {testing::turn_window(1, 0.1, 0.2)};
  const auto set = set_layout_turn_windows(laps, *layout);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->laps_with_windows, 1u);
  EXPECT_EQ(set->warnings,
            std::vector<std::string>{
                "lap 14: no turn windows, it does not drive the layout: its positions come no "
                "nearer than 754 m to the layout's start/finish line, more than 60 m"});
  // The lap the layout was made from holds every turn found on it, in lap
  // order; the lap off the layout loses the windows it had.
  EXPECT_EQ(laps[0].turn_windows.size(), testing::detected_turn_windows(lap).size());
  for (std::size_t k = 1; k < laps[0].turn_windows.size(); ++k)
    EXPECT_GT(laps[0].turn_windows[k].start_frac, laps[0].turn_windows[k - 1].start_frac);
  EXPECT_TRUE(laps[1].turn_windows.empty());
}

TEST(LapsTurnWindows, RefusesWhatGivesNoLayoutAndLeavesTheLaps) {
  const auto text = [](const char* t) { return *json::parse(t); };
  struct Case {
    const char* name;
    json::Value layout;
    LayoutForm form;
    std::string error;
    std::size_t laps = 1;
  };
  const std::string no_line = "Turn windows need a layout with a centreline";
  const auto with_turns = [&](std::size_t n) {
    std::string t = R"({"referenceLayout":{"lengthMeters":100,"centerline":[{"lat":1,"lon":1,"d":0},
                {"lat":1.0005,"lon":1,"d":55}]},"turns":[)";
    for (std::size_t i = 0; i < n; ++i) t += std::string(i ? "," : "") + R"({"distance":50})";
    return text((t + "]}").c_str());
  };
  const Case cases[] = {
      {"no reference layout", text(R"({"turns":[]})"), LayoutForm::Resolved, no_line},
      {"one centreline point",
       text(R"({"referenceLayout":{"lengthMeters":100,"centerline":[{"lat":1,"lon":1,"d":0}]},
                "turns":[{"distance":50}]})"),
       LayoutForm::Resolved, no_line},
      {"no turns",
       text(R"({"referenceLayout":{"lengthMeters":100,"centerline":[{"lat":1,"lon":1,"d":0},
                {"lat":1.0005,"lon":1,"d":55}]},"turns":[]})"),
       LayoutForm::Resolved, "Turn windows need a layout with turns"},
      {"a stored layout without a centreline", text(R"({"name":"x"})"), LayoutForm::Stored,
       no_line},
      {"a length of 0",
       text(R"({"referenceLayout":{"lengthMeters":0,"centerline":[{"lat":1,"lon":1,"d":0},
                {"lat":1.0005,"lon":1,"d":55}]},"turns":[{"distance":0}]})"),
       LayoutForm::Resolved, no_line},
      {"a centreline of one place said to be 2 km long",
       text(R"({"referenceLayout":{"lengthMeters":2000,"centerline":[{"lat":1,"lon":1,"d":0},
                {"lat":1,"lon":1,"d":0},{"lat":1,"lon":1,"d":0}]},"turns":[{"distance":50}]})"),
       LayoutForm::Resolved,
       "Turn windows need a layout whose centreline runs somewhere: all its points lie at one "
       "place"},
      {"a centreline of 50 points 5 mm apart",
       [&] {
         std::string t = R"({"referenceLayout":{"lengthMeters":0.25,"centerline":[)";
         for (int i = 0; i < 50; ++i) {
           char point[96];
           std::snprintf(point, sizeof point, R"(%s{"lat":%.10f,"lon":1,"d":%.3f})", i ? "," : "",
                         1.0 + i * 4.5e-8, i * 0.005);
           t += point;
         }
         return text((t + R"(]},"turns":[{"distance":0.1}]})").c_str());
       }(),
       LayoutForm::Resolved,
       "Turn windows need a layout whose centreline points lie 1 cm apart or more: all its steps "
       "are shorter, too short to place a lap on"},
      {"a layout round the north pole",
       text(R"({"referenceLayout":{"lengthMeters":1885,"centerline":[{"lat":89.9973,"lon":0,"d":0},
                {"lat":89.9973,"lon":120,"d":628},{"lat":89.9973,"lon":-120,"d":1257}]},
                "turns":[{"distance":50}]})"),
       LayoutForm::Resolved,
       "Turn windows need a layout within 85 degrees of the equator: its centreline reaches "
       "89.997300 degrees"},
      {"a turn over the bound", with_turns(257), LayoutForm::Resolved,
       "Turn windows take a layout of at most 256 turns; this one has 257"},
      {"a host's turns repeated", with_turns(1600), LayoutForm::Resolved,
       "Turn windows take a layout of at most 256 turns; this one has 1600"},
      // As many windows as a session summary measures, and no more.
      {"laps x turns over the bound", with_turns(256), LayoutForm::Resolved,
       "Setting turn windows measures at most 32768 turn windows in all; these are 129 laps x "
       "256 turns",
       129},
      {"many laps of three turns", with_turns(3), LayoutForm::Resolved,
       "Setting turn windows measures at most 32768 turn windows in all; these are 10923 laps x "
       "3 turns",
       10923},
      {"more laps than a session summary keeps", with_turns(1), LayoutForm::Resolved,
       "Setting turn windows takes at most 16384 laps, as it keeps every lap's figures; these "
       "are 16385",
       16385},
  };
  for (const Case& c : cases) {
    std::vector<LapTelemetryData> laps(c.laps);
    laps[0].turn_windows = {testing::turn_window(1, 0.1, 0.2)};
    const auto set = set_layout_turn_windows(laps, c.layout, c.form);
    ASSERT_FALSE(set) << c.name;
    EXPECT_EQ(set.error(), c.error) << c.name;
    EXPECT_EQ(laps[0].turn_windows.size(), 1u) << c.name;
  }
  // At the bounds: the most turns, the most laps x turns, and a tiny layout
  // that is a real line.
  const std::pair<json::Value, std::size_t> accepted[] = {
      {with_turns(256), 1},
      {with_turns(256), 128},
      {with_turns(2), 16384},
      {text(R"({"referenceLayout":{"lengthMeters":0.4,"centerline":[{"lat":1,"lon":1,"d":0},
                {"lat":1.0000036,"lon":1,"d":0.4}]},"turns":[{"distance":0.2}]})"),
       1},
      // Steps of 6 mm, but a closing step of 12 mm: the projection places
      // fixes on that one.
      {text(R"({"referenceLayout":{"lengthMeters":0.024,"centerline":[{"lat":1,"lon":1,"d":0},
                {"lat":1.000000054,"lon":1,"d":0.006},{"lat":1.000000108,"lon":1,"d":0.012}]},
                "turns":[{"distance":0.01}]})"),
       1},
  };
  for (const auto& [layout, count] : accepted) {
    std::vector<LapTelemetryData> laps(count);
    const auto set = set_layout_turn_windows(laps, layout);
    EXPECT_TRUE(set) << count << " laps: " << set.error();
  }
}

// Each lap left without windows says why.
TEST(LapsTurnWindows, ALapWithoutWindowsSaysWhy) {
  const LapTelemetryData real = tianma_lap();
  const auto layout = session_layout_from_lap(real);
  ASSERT_TRUE(layout) << layout.error();
  // A lap of fixes due north at the lap distances d.
  const auto northwards = [](const std::vector<double>& d) {
    LapTelemetryData lap;
    for (std::size_t i = 0; i < d.size(); ++i) {
      lap.t.push_back(static_cast<std::int64_t>(i) * 100);
      lap.d.push_back(d[i]);
      lap.lat.push_back(47.0 + d[i] / 111320.0);
      lap.lon.push_back(8.0);
    }
    return lap;
  };
  // The real lap said to be 0.3 m long: its positions cover the layout, its
  // length does not.
  LapTelemetryData said_short = real;
  said_short.track_length = 0.3;
  LapTelemetryData one_distance_lost = real;
  one_distance_lost.d[0] = std::nan("");
  struct Case {
    const char* name;
    LapTelemetryData lap;
    std::string warning;
  };
  const Case cases[] = {
      {"a lap of 0.3 m", northwards({0.0, 0.1, 0.3}), "lap 1: no turn windows, it has no length"},
      {"a lap of 0.5 m", northwards({0.0, 0.2, 0.5}),
       "lap 1: no turn windows, it does not drive the layout: its length of 1 m is not within a "
       "tenth of the layout's 1996 m"},
      {"a lap of 3 m", northwards({0.0, 1.0, 3.0}),
       "lap 1: no turn windows, it does not drive the layout: its length of 3 m is not within a "
       "tenth of the layout's 1996 m"},
      {"a real lap said to be 0.3 m long", said_short, "lap 1: no turn windows, it has no length"},
      {"a real lap with one distance not a number", one_distance_lost,
       "lap 1: no turn windows, its distance at sample 0 is not a number"},
      {"a real lap parked on the line", parked_at_first_fix(real),
       "lap 1: no turn windows, it does not drive the layout: its positions run 0.00 rounds of "
       "the layout, not one"},
  };
  for (const Case& c : cases) {
    std::vector<LapTelemetryData> laps = {c.lap};
    laps[0].lap_number = 1;
    const auto set = set_layout_turn_windows(laps, *layout);
    ASSERT_TRUE(set) << c.name;
    EXPECT_EQ(set->warnings, std::vector<std::string>{c.warning}) << c.name;
  }
}

// A lap of `corners` alternate bends round a circle of `corners` × 60 m,
// a bend every 12 samples at 20 Hz.
LapTelemetryData winding_lap(std::size_t corners) {
  LapTelemetryData lap;
  lap.lap_number = 1;
  const std::size_t samples = corners * 12;
  const double length = static_cast<double>(corners) * 60.0;
  const double radius = length / (2.0 * std::numbers::pi);
  for (std::size_t i = 0; i < samples; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(samples);
    const bool turning = i % 12 >= 6;
    const double sign = (i / 12) % 2 == 0 ? 1.0 : -1.0;
    lap.t.push_back(static_cast<std::int64_t>(i) * 50);
    lap.d.push_back(x * length);
    lap.speed.push_back(turning ? 45.0 : 70.0);
    lap.lat_g.push_back(turning ? sign * 1.1 : 0.02);
    lap.lat.push_back(45.0 + radius * std::sin(2.0 * std::numbers::pi * x) / 111320.0);
    lap.lon.push_back(7.0 + radius * (1.0 - std::cos(2.0 * std::numbers::pi * x)) / 78710.0);
  }
  lap.lap_time_ms = lap.t.back() + 50;
  lap.channel_roles.lat_g = true;
  return lap;
}

// A real lap with positions at only `kept` of its samples, spread evenly
// over it (the logger lost the others).
LapTelemetryData thinned_to(LapTelemetryData lap, std::size_t kept) {
  const std::size_t n = lap.lat.size();
  for (std::size_t i = 0; i < n; ++i) {
    if ((i * kept) % n >= kept) lap.lat[i] = lap.lon[i] = std::nan("");
  }
  return lap;
}

// A real lap with positions only at `pairs` pairs of fixes 2 m apart,
// spread over it, each pair logged at one lap distance (as from a logger
// that writes its distance at a lower rate than its positions).
LapTelemetryData in_pairs_at_one_distance(LapTelemetryData lap, std::size_t pairs) {
  const std::size_t n = lap.lat.size();
  std::vector<bool> kept(n, false);
  for (std::size_t k = 0; k < pairs; ++k) {
    // The first fix of the pair, and the one 2 m on (2 m back at the end).
    std::size_t a = k * (n - 1) / (pairs - 1), b = a;
    if (k + 1 < pairs) {
      while (lap.d[b] - lap.d[a] < 2.0) ++b;
    } else {
      while (lap.d[b] - lap.d[a] < 2.0) --a;
    }
    kept[a] = kept[b] = true;
    for (std::size_t m = a + 1; m <= b; ++m) lap.d[m] = lap.d[a];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept[i]) lap.lat[i] = lap.lon[i] = std::nan("");
  }
  return lap;
}

LapTelemetryData without_first(LapTelemetryData lap, std::size_t samples) {
  const auto cut = [&](auto& v) {
    if (v.size() >= samples) v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(samples));
  };
  cut(lap.t);
  cut(lap.d);
  cut(lap.speed);
  cut(lap.brake);
  cut(lap.throttle);
  cut(lap.lat_g);
  cut(lap.lon_g);
  cut(lap.lat);
  cut(lap.lon);
  cut(lap.steering);
  cut(lap.yaw_rate);
  return lap;
}

// A compact circuit of 574 m whose start straight runs back beside itself
// `gap_m` apart (a hairpin of half that radius at its end), driven the other
// way, then round a loop to the line: four laps at 10 Hz with GPS noise of
// 2 m in each direction.
std::vector<LapTelemetryData> compact_circuit_laps(double gap_m, std::uint32_t seed) {
  constexpr double pi = std::numbers::pi;
  const std::vector<testing::CircuitPiece> pieces = {
      {195, 0},    {pi * gap_m / 2, gap_m / 2}, {195, 0},  {pi * 10, -20},
      {pi * 20, 20}, {gap_m, 0},                {pi * 10, 20}, {40, 0}};
  testing::LoggedSessionPlan plan;
  plan.lap_length = testing::circuit_length(pieces);
  plan.pose_at = [pieces](double s) { return testing::circuit_at(pieces, s); };
  plan.speed_at = [pieces](double s) { return testing::circuit_speed_at(pieces, s); };
  plan.pace = {1.0, 0.98, 1.01, 0.99};
  plan.lead_in = 50.0;
  plan.run_on = 50.0;
  plan.seed = seed;
  plan.noise_m = 2.0;
  auto route = analysis_laps_from_capture(testing::logged_session(plan));
  EXPECT_TRUE(route) << route.error().to_string();
  return route ? std::move(route->laps) : std::vector<LapTelemetryData>{};
}

// Every lap of the compact circuit makes a layout, the straight beside the
// start 6 m or 8 m from it: a lap passing beside its start the other way
// passes it once. (Its noise of 2 m puts a few laps' own fixes nearer the
// straight beside than their own line: such a layout would not hold the lap
// it came from, and is refused for that, never as a second pass.)
TEST(LapsTurnWindows, ALayoutFromALapOfACompactCircuitWithAStraightBesideTheStart) {
  std::size_t made = 0;
  for (const double gap : {6.0, 8.0}) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
      const std::vector<LapTelemetryData> laps = compact_circuit_laps(gap, seed);
      ASSERT_EQ(laps.size(), 4u);
      for (const LapTelemetryData& lap : laps) {
        const auto layout = session_layout_from_lap(lap);
        if (layout) {
          ++made;
          continue;
        }
        EXPECT_EQ(layout.error().rfind("A layout from a lap needs to place its turns on that lap",
                                       0),
                  0u)
            << gap << " m apart, seed " << seed << ", lap " << lap.lap_number << ": "
            << layout.error();
      }
    }
  }
  EXPECT_GE(made, 20u);
}

// A host's lap whose fixes and distances are not one path: distances that
// jump 200 m at half-lap (summed across a dropout) and positions that jump
// (stray fixes). A single stray fix is left out, and the layout is the clean
// lap's; anything else is refused, naming the sample. No layout is made
// that the session's laps cannot drive.
TEST(LapsTurnWindows, ALayoutFromALapWhoseFixesAndDistancesAreNotOnePath) {
  const std::vector<LapTelemetryData> laps = kart_laps();
  ASSERT_EQ(laps.size(), 6u);
  const LapTelemetryData& clean = laps[0];
  const auto clean_layout = session_layout_from_lap(clean);
  ASSERT_TRUE(clean_layout) << clean_layout.error();
  const double clean_length =
      clean_layout->find("referenceLayout")->find("lengthMeters")->as_number().as_f64();
  const std::size_t n = clean.d.size();
  const auto moved = [&](std::vector<std::size_t> at, double north_m) {
    LapTelemetryData lap = clean;
    for (std::size_t i : at) lap.lat[i] += north_m / 111320.0;
    return lap;
  };
  const auto jumped = [&](std::size_t from, double by_m = 200.0) {
    LapTelemetryData lap = clean;
    for (std::size_t i = from; i < n; ++i) lap.d[i] += by_m;
    lap.track_length = 0.0;
    return lap;
  };
  const std::size_t half = n / 2;
  const auto sample = [](std::size_t i) { return std::to_string(i); };
  struct Case {
    const char* name;
    LapTelemetryData lap;
    std::string error;  // empty: the clean lap's layout
    double longer_m = 0.0;  // than the clean lap's (its line runs in the lap's metres)
  };
  const Case cases[] = {
      {"one fix 5.6 km off", moved({n / 3}, 5600.0), ""},
      // Where the positions step about 2 m, a distance may run on 50 m
      // further than twice that; and fixes may lie 20 m from where the
      // distance puts them.
      {"distances jumping 51 m at half-lap", jumped(half, 51.0), "", 51.0},
      {"two fixes in a row 20 m off", moved({n / 3, n / 3 + 1}, 20.0), ""},
      {"its first fix 5.6 km off", moved({0}, 5600.0), ""},
      {"its last fix 5.6 km off", moved({n - 1}, 5600.0), ""},
      {"distances jumping 200 m at half-lap", jumped(half),
       "A layout from a lap needs its distances and positions to be one path: its distance jumps "
       "202 m at sample " +
           sample(half) + " while its position moves 2 m"},
      {"distances jumping 200 m at the second fix", jumped(1),
       "A layout from a lap needs its distances and positions to be one path: its distance jumps "
       "203 m at sample 1 while its position moves 3 m"},
      {"two fixes in a row 5.6 km off", moved({n / 3, n / 3 + 1}, 5600.0),
       "A layout from a lap needs its distances and positions to be one path: its position jumps "
       "5600 m at sample " +
           sample(n / 3) + " while its distance runs 3 m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = session_layout_from_lap(c.lap);
    if (!c.error.empty()) {
      ASSERT_FALSE(layout);
      EXPECT_EQ(layout.error(), c.error);
      continue;
    }
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_NEAR(layout->find("referenceLayout")->find("lengthMeters")->as_number().as_f64(),
                clean_length + c.longer_m, 1.0);
    std::vector<LapTelemetryData> session = laps;
    const auto set = set_layout_turn_windows(session, *layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->laps_with_windows, laps.size());
    EXPECT_EQ(set->warnings, std::vector<std::string>{});
  }
}

// A layout whose turn ends before it starts (as a layout made from a lap
// whose distances jumped once held): the turn is no window, and every lap
// says so.
TEST(LapsTurnWindows, ATurnEndingBeforeItStartsIsNoWindow) {
  std::vector<LapTelemetryData> laps = kart_laps();
  ASSERT_EQ(laps.size(), 6u);
  auto layout = session_layout_from_lap(laps[0]);
  ASSERT_TRUE(layout) << layout.error();
  json::Array turns = layout->find("turns")->as_array();
  ASSERT_GE(turns.size(), 3u);
  json::Value& turn = turns[2];
  const double start = turn.find("startDistance")->as_number().as_f64();
  const double end = turn.find("endDistance")->as_number().as_f64();
  const double start_position = turn.find("startPosition")->as_number().as_f64();
  const double end_position = turn.find("endPosition")->as_number().as_f64();
  turn.set("startDistance", end);
  turn.set("endDistance", start);
  turn.set("startPosition", end_position);
  turn.set("endPosition", start_position);
  const std::string label = turn.find("label")->as_string();
  layout->set("turns", json::Value(std::move(turns)));
  const auto set = set_layout_turn_windows(laps, *layout);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->laps_with_windows, 0u);
  ASSERT_EQ(set->warnings.size(), laps.size());
  // (Said in the lap's metres: the layout's scaled to the lap's length.)
  const double layout_m =
      layout->find("referenceLayout")->find("lengthMeters")->as_number().as_f64();
  for (std::size_t k = 0; k < laps.size(); ++k) {
    EXPECT_EQ(set->warnings[k],
              "lap " + std::to_string(laps[k].lap_number) + ": no turn windows, " + label +
                  " is no window: it ends " +
                  layout_metrics::whole_metres((end - start) * laps[k].lap_length() / layout_m) +
                  " before its start on the layout");
  }
}

TEST(LapsTurnWindows, ALayoutFromALapNeedsALapThatClosesWithPositionsAndTurns) {
  LapTelemetryData few;
  for (int i = 0; i < 9; ++i) {
    few.t.push_back(i * 100);
    few.d.push_back(i * 10.0);
    few.lat.push_back(47.0 + i * 0.0001);
    few.lon.push_back(8.0);
  }
  // 12 fixes along 30 m of a straight.
  LapTelemetryData open = few;
  open.t.clear();
  open.d.clear();
  open.lat.clear();
  open.lon.clear();
  for (int i = 0; i < 12; ++i) {
    open.t.push_back(i * 100);
    open.d.push_back(i * 2.7);
    open.lat.push_back(47.0 + i * 2.7 / 111320.0);
    open.lon.push_back(8.0);
  }
  // Two thirds of the way round a circle of 100 m radius: its end lies 29 %
  // of the closed path from its start.
  LapTelemetryData two_thirds;
  for (int i = 0; i <= 120; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 180.0;
    two_thirds.t.push_back(i * 100);
    two_thirds.d.push_back(100.0 * a);
    two_thirds.lat.push_back(47.0 + 100.0 * std::sin(a) / 111320.0);
    two_thirds.lon.push_back(8.0 + 100.0 * (1.0 - std::cos(a)) / 75924.0);
  }
  const LapTelemetryData real = tianma_lap();
  const std::string too_few = "A layout from a lap needs at least 10 distinct positions";
  // A figure eight of 600 m across, crossing itself at its start; and three
  // rounds of a circle in one record.
  LapTelemetryData eight;
  for (int i = 0; i < 1000; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 1000.0;
    eight.t.push_back(i * 100);
    eight.d.push_back(i * 1.75);
    eight.lat.push_back(47.0 + 300.0 * std::sin(a) * std::cos(a) / 111320.0);
    eight.lon.push_back(8.0 + 300.0 * std::sin(a) / 75924.0);
  }
  LapTelemetryData no_first_distance = real, round_the_globe = real, past_the_pole = real;
  no_first_distance.d[0] = std::nan("");
  for (double& lon : round_the_globe.lon) lon -= 360.0;
  for (double& lat : past_the_pole.lat) lat += 100.0;
  LapTelemetryData one_past_the_pole = real;
  one_past_the_pole.lat[7] = 91.0;
  // A lap round the north pole, 300 m from it: every step short, the lap
  // closing where it started.
  LapTelemetryData round_the_pole = lap_round_a_circle(1885.0, 100.0, 8, 0.0);
  for (std::size_t i = 0; i < round_the_pole.d.size(); ++i) {
    round_the_pole.lat[i] = 90.0 - 300.0 / 111320.0;
    round_the_pole.lon[i] = round_the_pole.d[i] / 1885.0 * 360.0 - 180.0;
  }
  // Laps whose clock alone holds the session's fixes bound, and one more.
  LapTelemetryData at_bound = few, past_bound = few;
  at_bound.t.resize(kMaxSessionFixes);
  past_bound.t.resize(kMaxSessionFixes + 1);
  struct Case {
    const char* name;
    LapTelemetryData lap;
    std::string error;  // empty: a layout
  };
  const Case cases[] = {
      {"9 positions", few, too_few},
      {"one sample", thinned_to(real, 1), too_few},
      {"a real lap parked at its first fix, its distance running on", parked_at_first_fix(real),
       too_few},
      {"9 positions, the clock at the fixes bound", at_bound, too_few},
      {"9 positions, the clock past the fixes bound", past_bound,
       "A layout from a lap takes a lap of at most 4194304 fixes, as it reads every fix; this one "
       "holds 4194305"},
      {"a real lap with 9 positions", thinned_to(real, 9), too_few},
      // (Too sparse to place the lap on its own line: refused, naming why.)
      {"a real lap with 10 positions", thinned_to(real, 10),
       "A layout from a lap needs to place its turns on that lap, and cannot here: the lap runs "
       "1993 m, its line 1505 m; it does not drive the layout: its length of 1993 m is not within "
       "a tenth of the layout's 1505 m"},
      {"a real lap with 19 positions", thinned_to(real, 19),
       "A layout from a lap needs to place its turns on that lap, and cannot here: the lap runs "
       "1993 m, its line 1628 m; it does not drive the layout: its length of 1993 m is not within "
       "a tenth of the layout's 1628 m"},
      {"a real lap with 10 positions in pairs, each pair at one distance",
       in_pairs_at_one_distance(real, 5),
       "A layout from a lap needs to place its turns on that lap, and cannot here: the lap runs "
       "1993 m, its line 1994 m; it does not drive the layout: its positions leave 309 m of the "
       "layout from 2 m along it without a fix within 25 m (160 m at most)"},
      {"12 fixes along 30 m", open,
       "A layout from a lap needs a lap that closes, ending near where it starts: this one ends "
       "30 m from its start after 30 m"},
      {"two thirds of a circle", two_thirds,
       "A layout from a lap needs a lap that closes, ending near where it starts: this one ends "
       "173 m from its start after 419 m"},
      {"a winding lap of 257 bends", winding_lap(257),
       "A layout from a lap takes at most 256 turns; this lap gives 257"},
      {"a winding lap of 2,000 bends", winding_lap(2000),
       "A layout from a lap takes at most 256 turns; this lap gives 2000"},
      {"a winding lap of 256 bends", winding_lap(256), ""},
      {"a real lap without its first distance", no_first_distance,
       "A layout from a lap needs a number for each of its distances: its distance at sample 0 "
       "is not a number"},
      // (Written 360 degrees round, it lies where it is.)
      {"a real lap 360 degrees round the globe", round_the_globe, ""},
      {"a real lap 100 degrees north, past the pole", past_the_pole,
       "A layout from a lap needs positions within 90 degrees of latitude: sample 0 lies at " +
           std::to_string(real.lat[0] + 100.0) + ", " + std::to_string(real.lon[0])},
      {"a real lap with one position past the pole", one_past_the_pole,
       "A layout from a lap needs positions within 90 degrees of latitude: sample 7 lies at "
       "91.000000, " +
           std::to_string(real.lon[7])},
      {"a lap round the north pole", round_the_pole,
       "A layout from a lap needs a lap within 85 degrees of the equator, where laps can be placed "
       "on it: sample 0 lies at " +
           std::to_string(round_the_pole.lat[0]) + ", " + std::to_string(round_the_pole.lon[0])},
      {"a figure eight", eight,
       "A layout from a lap needs a lap that passes its start once: this one comes back to it "
       "873 m into its 1748 m (a figure eight, or more than one round)"},
      {"three rounds of a circle", lap_round_a_circle(480.0, 0.0, 8, 960.0),
       "A layout from a lap needs a lap that passes its start once: this one comes back to it "
       "475 m into its 1436 m (a figure eight, or more than one round)"},
  };
  for (const Case& c : cases) {
    const auto layout = session_layout_from_lap(c.lap);
    if (c.error.empty()) {
      EXPECT_TRUE(layout) << c.name << ": " << layout.error();
    } else {
      ASSERT_FALSE(layout) << c.name;
      EXPECT_EQ(layout.error(), c.error) << c.name;
    }
  }
}

// A lap whose first samples were lost still makes a layout from its first
// position on, and holds its own turns where it drives them.
TEST(LapsTurnWindows, ALapWithoutItsFirstSamplesKeepsItsWindows) {
  for (std::size_t lost : {1u, 5u, 20u}) {
    std::vector<LapTelemetryData> laps = {without_first(tianma_lap(), lost)};
    const auto layout = session_layout_from_lap(laps[0]);
    ASSERT_TRUE(layout) << lost << ": " << layout.error();
    const json::Value& first =
        layout->find("referenceLayout")->find("centerline")->as_array().front();
    EXPECT_EQ(first.find("lat")->as_number().as_f64(), laps[0].lat.front()) << lost;
    const auto found = testing::detected_turn_windows(laps[0]);
    const auto set = set_layout_turn_windows(laps, *layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->laps_with_windows, 1u) << lost;
    ASSERT_EQ(laps[0].turn_windows.size(), found.size()) << lost;
    const double l = laps[0].lap_length();
    for (std::size_t k = 0; k < found.size(); ++k)
      EXPECT_LT(lap_gap(window_middle(laps[0].turn_windows[k]) * l, window_middle(found[k]) * l, l),
                3.0)
          << lost << " turn " << k + 1;
  }
}

// The valid laps of the CSV capture `name` in the csv folder of the test data,
// through the library's route from a capture.
std::vector<LapTelemetryData> csv_capture_laps(const std::string& name) {
  std::ifstream f(testing::testdata_dir() + "/csv/" + name, std::ios::binary);
  EXPECT_TRUE(f) << "cannot open " << name << " in " << testing::testdata_dir() << "/csv";
  if (!f) return {};
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  const auto capture = open_capture_file(bytes, name);
  EXPECT_TRUE(capture) << capture.error().to_string();
  if (!capture) return {};
  auto route = analysis_laps_from_capture(*capture);
  EXPECT_TRUE(route) << route.error().to_string();
  if (!route) return {};
  std::vector<LapTelemetryData> laps;
  for (std::size_t i = 0; i < route->laps.size(); ++i)
    if (route->lap_valid[i]) laps.push_back(std::move(route->laps[i]));
  return laps;
}

// Where on the ground a lap is at the fraction x of its length.
double driven_between(const LapTelemetryData& lap, std::pair<double, double> a,
                      std::pair<double, double> b) {
  const auto nearest = [&](std::pair<double, double> p) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < lap.lat.size(); ++i) {
      if (metres_between({lap.lat[i], lap.lon[i]}, p) <
          metres_between({lap.lat[best], lap.lon[best]}, p))
        best = i;
    }
    return lap.d[best];
  };
  return nearest(b) - nearest(a);
}

std::pair<double, double> lap_position_at(const LapTelemetryData& lap, double x) {
  std::vector<std::pair<double, double>> lat, lon;
  for (std::size_t i = 0; i < lap.d.size(); ++i) {
    lat.emplace_back(lap.d[i], lap.lat[i]);
    lon.emplace_back(lap.d[i], lap.lon[i]);
  }
  const double d = x * lap.lap_length();
  return {value_at_time(lat, d), value_at_time(lon, d)};
}

double metres_between(std::pair<double, double> a, std::pair<double, double> b) {
  constexpr double kMetresPerDegree = 111195.0;
  const double east = (a.second - b.second) * kMetresPerDegree *
                      std::cos((a.first + b.first) / 2.0 * std::numbers::pi / 180.0);
  return std::hypot(east, (a.first - b.first) * kMetresPerDegree);
}

// Three clean laps of a small four-corner circuit, each of which runs a few
// metres on past its own first fix before the next lap begins: whichever lap
// gives the layout, its line is one lap long, not one lap and the overrun
// there and back again, and every lap holds the source lap's turns at the
// same places of the track.
TEST(LapsTurnWindows, LapsRunningPastTheirOwnStartAllGetTheTurnsWhicheverLapGaveTheLayout) {
  const std::vector<LapTelemetryData> laps =
      csv_capture_laps("small_circuit_laps_past_the_line.csv");
  ASSERT_EQ(laps.size(), 3u);
  for (std::size_t source = 0; source < laps.size(); ++source) {
    SCOPED_TRACE("layout from lap " + std::to_string(laps[source].lap_number));
    const auto layout = session_layout_from_lap(laps[source]);
    ASSERT_TRUE(layout) << layout.error();
    // One lap long, in the lap's metres (its length holds its overrun of 1-3
    // m): not the lap and its overrun there and back again.
    const double line_m =
        layout->find("referenceLayout")->find("lengthMeters")->as_number().as_f64();
    EXPECT_LE(line_m, laps[source].lap_length());
    EXPECT_GE(line_m, laps[source].lap_length() - 6.0);
    // The line ends at the last fix short of the lap's first (or on it): its
    // closing step runs on forward, no longer than the step before it.
    const json::Array& line = layout->find("referenceLayout")->find("centerline")->as_array();
    ASSERT_GE(line.size(), 3u);
    const auto at = [&](std::size_t i) {
      return std::pair{line[i].find("lat")->as_number().as_f64(),
                       line[i].find("lon")->as_number().as_f64()};
    };
    const auto first = at(0), last = at(line.size() - 1), before = at(line.size() - 2);
    const double cos_lat = std::cos(first.first * std::numbers::pi / 180.0);
    EXPECT_GE((last.first - before.first) * (first.first - last.first) +
                  (last.second - before.second) * (first.second - last.second) * cos_lat * cos_lat,
              0.0);
    EXPECT_LE(metres_between(last, first), metres_between(before, last) + 0.1);
    std::vector<LapTelemetryData> set_laps = laps;
    const auto set = set_layout_turn_windows(set_laps, *layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->warnings, std::vector<std::string>{});
    EXPECT_EQ(set->laps_with_windows, laps.size());
    const LapTelemetryData& own = set_laps[source];
    const auto found = testing::detected_turn_windows(laps[source]);
    ASSERT_GE(found.size(), 2u);
    ASSERT_EQ(own.turn_windows.size(), found.size());
    const double own_l = own.lap_length();
    // (A lap that runs past its start crosses the line only at its end, so
    // its windows are placed from there and may sit up to that overrun, a
    // few metres, early; half a metre more for the turning read from
    // positions, which a course taken at each fix's own time moves by
    // tenths of a metre.)
    for (std::size_t k = 0; k < found.size(); ++k)
      EXPECT_LT(lap_gap(window_middle(own.turn_windows[k]) * own_l, window_middle(found[k]) * own_l,
                        own_l),
                4.5)
          << "turn " << k + 1;
    for (const LapTelemetryData& lap : set_laps) {
      ASSERT_EQ(lap.turn_windows.size(), found.size()) << "lap " << lap.lap_number;
      for (std::size_t k = 0; k < found.size(); ++k) {
        const TrackTurnWindow& w = lap.turn_windows[k];
        const TrackTurnWindow& o = own.turn_windows[k];
        EXPECT_LT(
            metres_between(lap_position_at(lap, w.start_frac), lap_position_at(own, o.start_frac)),
            5.0)
            << "lap " << lap.lap_number << " turn " << k + 1;
        EXPECT_LT(
            metres_between(lap_position_at(lap, w.end_frac), lap_position_at(own, o.end_frac)), 5.0)
            << "lap " << lap.lap_number << " turn " << k + 1;
      }
    }
  }
}

// A lap of a 838 m paperclip of two straights 12 m apart, its line on the
// lower one 140 m before the first hairpin, so that a third of the way round
// the lap passes 12 m beside its start; a fix every 5 m from 1.5 m past the
// line, the last 20 m short of it (the fixes of the lap's last metres lost).
LapTelemetryData paperclip_lap() {
  constexpr double pi = std::numbers::pi;
  const std::vector<testing::CircuitPiece> pieces = {
      {140, 0}, {pi * 6, 6}, {400, 0}, {pi * 6, 6}, {260, 0}};
  double length = 0.0;
  for (const testing::CircuitPiece& p : pieces) length += p.length;
  LapTelemetryData lap;
  lap.lap_number = 1;
  for (double s = 1.5; s <= length - 20.0; s += 5.0) {
    const testing::CircuitPose p = testing::circuit_at(pieces, s);
    lap.t.push_back(static_cast<std::int64_t>(lap.t.size()) * 100);
    lap.d.push_back(s);
    lap.speed.push_back(p.curvature != 0.0 ? 20.0 : 60.0);
    lap.lat_g.push_back(p.curvature != 0.0 ? 1.1 : 0.02);
    lap.lat.push_back(45.0 + p.y / 111320.0);
    lap.lon.push_back(7.0 + p.x / 78710.0);
  }
  lap.lap_time_ms = lap.t.back() + 100;
  lap.channel_roles.lat_g = true;
  return lap;
}

// A layout made from a lap places each turn found on the lap where the lap
// drives it: also a turn found in the last metres of a lap that runs on past
// its own first fix, past where the line closes (that turn runs across the
// start/finish line onto the start of the line), and every turn of a lap
// that passes beside its start mid-lap and ends short of it (its line runs
// the whole lap). The closed line lays no point twice, also for a lap whose
// last fix repeats its first, and keeps a last fix that lies abreast of the
// first, short of it.
TEST(LapsTurnWindows, ALayoutFromALapPlacesEachTurnWhereTheLapDrivesIt) {
  LapTelemetryData closed_on_first = lap_round_a_circle(480.0, 0.0, 8, 0.0);
  closed_on_first.lat.back() = closed_on_first.lat.front();
  closed_on_first.lon.back() = closed_on_first.lon.front();
  closed_on_first.d.back() = 480.0;
  // Its last two fixes on a line 3 m wider, the last 1 m short of its first
  // fix: the line ends there, its closing step running on sideways.
  LapTelemetryData wide_at_end = lap_round_a_circle(480.0, -32.0, 8, 0.0);
  const auto put_wide = [&](std::size_t i, double s) {
    const double circle_radius = 480.0 / (2.0 * std::numbers::pi);
    const double a = 2.0 * std::numbers::pi * s / 480.0, r = circle_radius + 3.0;
    wide_at_end.d[i] = s;
    wide_at_end.lat[i] = 45.0 + r * std::sin(a) / 111320.0;
    wide_at_end.lon[i] = 7.0 + (circle_radius - r * std::cos(a)) / 78710.0;
  };
  for (auto* v :
       {&wide_at_end.d, &wide_at_end.speed, &wide_at_end.lat_g, &wide_at_end.lat, &wide_at_end.lon})
    v->push_back(v->back());
  wide_at_end.t.push_back(wide_at_end.t.back() + 50);
  wide_at_end.lap_time_ms += 50;
  put_wide(wide_at_end.d.size() - 2, wide_at_end.d.back());
  put_wide(wide_at_end.d.size() - 1, 480.5);
  struct Case {
    const char* name;
    LapTelemetryData lap;
  };
  const Case cases[] = {
      {"a bend ending 8 m past the line, where the lap ends",
       lap_round_a_circle(480.0, -22.0, 8, 8.0)},
      {"a bend across the line, the lap ending in it", lap_round_a_circle(480.0, -15.0, 8, 9.0)},
      {"a bend ending 2 m short of the line", lap_round_a_circle(480.0, -32.0, 8, 9.0)},
      {"a lap whose last fix repeats its first", closed_on_first},
      {"a lap ending 1 m short of its first fix on a line 3 m wider", wide_at_end},
      {"a lap passing 12 m beside its start a third of the way round, ending 22 m short of it",
       paperclip_lap()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = session_layout_from_lap(c.lap);
    ASSERT_TRUE(doc) << doc.error();
    const auto layout = layout_metrics::read_resolved_layout(*doc);
    ASSERT_TRUE(layout);
    const std::vector<layout_metrics::LayoutCenterlinePoint>& line = layout->centerline;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto& next = line[(i + 1) % line.size()];
      EXPECT_GE(metres_between({line[i].lat, line[i].lon}, {next.lat, next.lon}), 0.5)
          << "after point " << i;
    }
    const std::vector<SegmentDefinition> found = detect_turn_segments(c.lap);
    ASSERT_EQ(layout->turns.size(), found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
      const layout_metrics::LayoutTurn& t = layout->turns[k];
      const std::pair<double, double> on_lap[] = {lap_position_at(c.lap, found[k].start_frac),
                                                  lap_position_at(c.lap, found[k].apex_frac),
                                                  lap_position_at(c.lap, found[k].end_frac)};
      const double on_line[] = {t.start_distance, t.distance, t.end_distance};
      for (std::size_t j = 0; j < 3; ++j) {
        const auto at =
            layout_metrics::point_at_centerline_distance(line, layout->length_meters, on_line[j]);
        ASSERT_TRUE(at);
        EXPECT_LT(metres_between(*at, on_lap[j]), 0.5) << "turn " << k + 1 << " point " << j;
      }
    }
    std::vector<LapTelemetryData> laps = {c.lap};
    const auto set = set_layout_turn_windows(laps, *doc);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->warnings, std::vector<std::string>{});
    EXPECT_EQ(laps[0].turn_windows.size(), found.size());
  }
}

// The multi-lap sessions of the test data, and simulated ones: a kart
// session, and the same cut ragged either side of the line.
struct NamedSession {
  std::string name;
  std::vector<LapTelemetryData> laps;
};
std::vector<NamedSession> multi_lap_sessions() {
  std::vector<NamedSession> out;
  out.push_back({"the three-lap Tianma session", tianma_session_laps()});
  out.push_back({"the small circuit of laps past the line",
                 csv_capture_laps("small_circuit_laps_past_the_line.csv")});
  out.push_back({"six kart laps", kart_laps()});
  out.push_back({"ten kart laps cut either side of the line", ragged_kart_laps()});
  return out;
}

std::string lap_name(const LapTelemetryData& lap) {
  return "lap " + std::to_string(lap.lap_number);
}

// A lap driven the other way round meets the layout's turns in the other
// order and enters each where the layout leaves it: it gets no windows, and
// says so. A layout made from such a lap holds it, and none of the laps
// driven the usual way. For every multi-lap session.
TEST(LapsTurnWindows, ALapDrivenTheOtherWayRoundIsNoLapOfTheLayout) {
  for (const NamedSession& session : multi_lap_sessions()) {
    SCOPED_TRACE(session.name);
    ASSERT_GE(session.laps.size(), 3u);
    const std::size_t n = session.laps.size();
    std::vector<LapTelemetryData> laps = session.laps;
    for (const LapTelemetryData& lap : session.laps) laps.push_back(driven_backwards(lap));
    const std::string other_way = ": no turn windows, it runs the layout the other way round";
    for (const bool from_backwards : {false, true}) {
      SCOPED_TRACE(from_backwards ? "the layout from a lap driven backwards"
                                  : "the layout from a lap driven forwards");
      const auto layout = session_layout_from_lap(laps[from_backwards ? n : 0]);
      ASSERT_TRUE(layout) << layout.error();
      std::vector<LapTelemetryData> set_laps = laps;
      const auto set = set_layout_turn_windows(set_laps, *layout);
      ASSERT_TRUE(set) << set.error();
      EXPECT_EQ(set->laps_with_windows, n);
      std::vector<std::string> expected;
      for (std::size_t i = 0; i < laps.size(); ++i) {
        const bool backwards = i >= n;
        if (backwards != from_backwards) {
          expected.push_back(lap_name(laps[i]) + other_way);
          EXPECT_TRUE(set_laps[i].turn_windows.empty()) << lap_name(laps[i]);
        } else {
          EXPECT_FALSE(set_laps[i].turn_windows.empty()) << lap_name(laps[i]);
        }
      }
      EXPECT_EQ(set->warnings, expected);
    }
  }
}

// The summary's optimal lap names a lap driven the other way round for what
// it is, and a lap parked in one place (its clock and distance running on)
// for what it is, also when it is the one lap and so the base lap; none of
// them is said to lie away from the base lap.
TEST(LapsTurnWindows, TheOptimalLapNamesALapDrivenTheOtherWayAndAParkedLap) {
  const std::vector<LapTelemetryData> session = tianma_session_laps();
  ASSERT_EQ(session.size(), 3u);
  const auto lends_nothing = [](const LapTelemetryData& lap, const std::string& why) {
    return "Lap " + std::to_string(lap.lap_number) + " lends no time to the optimal lap: " + why;
  };
  const std::string parked_why =
      "its positions all lie within 0 m of its first while its distance runs " +
      layout_metrics::whole_metres(session[0].lap_length());
  struct Case {
    const char* name;
    std::vector<LapTelemetryData> laps;
    std::string warning;
  };
  const Case cases[] = {
      {"a lap driven the other way round",
       {session[0], session[1], driven_backwards(session[2])},
       lends_nothing(driven_backwards(session[2]), "it runs the base lap the other way round")},
      {"a parked lap among driven ones",
       {parked_at_first_fix(session[0]), session[1], session[2]},
       lends_nothing(session[0], parked_why)},
      {"one parked lap", {parked_at_first_fix(session[0])}, lends_nothing(session[0], parked_why)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = session_summary_request_of_laps(c.laps, 0);
    ASSERT_TRUE(q) << q.error();
    EXPECT_NE(std::find(q->warnings.begin(), q->warnings.end(), c.warning), q->warnings.end())
        << ::testing::PrintToString(q->warnings);
    for (const std::string& w : q->warnings)
      EXPECT_EQ(w.find("none of its positions lies within"), std::string::npos) << w;
  }
}

// The lap with the lists of each sample (kept where they hold one value a
// sample) reordered by `order`: each kept sample's index in the lap.
LapTelemetryData samples_of(const LapTelemetryData& lap, const std::vector<std::size_t>& order) {
  const std::size_t n = lap.t.size();
  LapTelemetryData out = lap;
  const auto pick = [&](auto& v) {
    if (v.size() != n) return;
    auto all = v;
    v.clear();
    for (const std::size_t i : order) v.push_back(all[i]);
  };
  pick(out.t);
  pick(out.d);
  pick(out.speed);
  pick(out.brake);
  pick(out.throttle);
  pick(out.lat_g);
  pick(out.lon_g);
  pick(out.lat);
  pick(out.lon);
  pick(out.steering);
  pick(out.yaw_rate);
  return out;
}

// The lap as a receiver logging at `every_ms` would give it (each of its
// samples the first at or after a tick, the ticks from `phase_ms` after its
// first), its positions moved by white noise of `noise_m` in each direction.
LapTelemetryData relogged(const LapTelemetryData& lap, std::int64_t every_ms, std::int64_t phase_ms,
                          double noise_m, std::uint32_t seed) {
  const std::size_t n = lap.t.size();
  std::vector<std::size_t> kept;
  std::int64_t tick = lap.t.front() + phase_ms;
  for (std::size_t i = 0; i < n; ++i) {
    if (lap.t[i] < tick) continue;
    kept.push_back(i);
    while (tick <= lap.t[i]) tick += every_ms;
  }
  LapTelemetryData out = samples_of(lap, kept);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, noise_m);
  for (std::size_t i = 0; i < out.lat.size(); ++i) {
    const double east_m_per_degree = 111320.0 * std::cos(out.lat[i] * std::numbers::pi / 180.0);
    out.lat[i] += noise(rng) / 111320.0;
    out.lon[i] += noise(rng) / east_m_per_degree;
  }
  return out;
}

// A kart session as a logger at `every_ms` gives it, without noise of its own.
std::vector<LapTelemetryData> kart_laps_every(std::int64_t every_ms) {
  testing::LoggedSessionPlan plan;
  plan.lap_length = kart_track_length();
  plan.pose_at = kart_track_at;
  plan.speed_at = kart_speed_at;
  plan.pace = {1.0, 0.99, 1.01};
  plan.lead_in = 80.0;
  plan.run_on = 60.0;
  plan.seed = 5;
  plan.noise_m = 0.0;
  plan.fix_interval_ms = every_ms;
  auto route = analysis_laps_from_capture(testing::logged_session(plan));
  EXPECT_TRUE(route) << route.error().to_string();
  return route ? std::move(route->laps) : std::vector<LapTelemetryData>{};
}

// A layout made from a sparse lap (1 Hz) or from a noisy one (25 Hz, 0.3 m
// of white noise in each direction) gives that lap its windows: its line is
// as long as the lap, not shortened where a sparse lap ends beside a
// straight driven the other way, nor lengthened by the noise's zigzag.
TEST(LapsTurnWindows, ALayoutFromASparseOrNoisyLapWindowsThatLap) {
  const LapTelemetryData real = tianma_lap();
  const std::vector<LapTelemetryData> kart_25hz = kart_laps_every(40);
  const std::vector<LapTelemetryData> kart_1hz = kart_laps_every(1000);
  const std::vector<LapTelemetryData> compact = compact_circuit_laps(6.0, 2);
  ASSERT_EQ(kart_25hz.size(), 3u);
  ASSERT_EQ(kart_1hz.size(), 3u);
  ASSERT_EQ(compact.size(), 4u);
  struct Case {
    std::string name;
    LapTelemetryData lap;
  };
  std::vector<Case> cases;
  for (std::int64_t phase : {0, 333, 760}) {
    cases.push_back({"the Tianma lap at 1 Hz, phase " + std::to_string(phase),
                     relogged(real, 1000, phase, 0.0, 1)});
    cases.push_back({"the compact circuit at 1 Hz, phase " + std::to_string(phase),
                     relogged(compact[1], 1000, phase, 0.0, 1)});
  }
  for (const LapTelemetryData& lap : kart_1hz)
    cases.push_back({"a kart " + lap_name(lap) + " at 1 Hz", lap});
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    cases.push_back({"the Tianma lap with 0.3 m of noise, seed " + std::to_string(seed),
                     relogged(real, 40, 0, 0.3, seed)});
    for (const LapTelemetryData& lap : kart_25hz)
      cases.push_back({"a kart " + lap_name(lap) + " at 25 Hz with 0.3 m of noise, seed " +
                           std::to_string(seed),
                       relogged(lap, 40, 0, 0.3, seed)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = session_layout_from_lap(c.lap);
    ASSERT_TRUE(layout) << layout.error();
    const double line_m =
        layout->find("referenceLayout")->find("lengthMeters")->as_number().as_f64();
    EXPECT_NEAR(line_m / c.lap.lap_length(), 1.0, 0.05);
    std::vector<LapTelemetryData> laps = {c.lap};
    const auto set = set_layout_turn_windows(laps, *layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->warnings, std::vector<std::string>{});
    EXPECT_EQ(laps[0].turn_windows.size(), layout->find("turns")->as_array().size());
  }
}

// The turns of a layout are those of the corners the lap drives, not of how
// often it was logged: the real lap logged anew at 5 to 38 Hz, at four phases
// of each step, gives the layout of the lap as recorded (a phone's 75 Hz),
// each turn where the full lap puts it. A session saved thinned and opened
// again gives such a lap.
TEST(LapsTurnWindows, ALayoutFromALapLoggedAtAnyRateHasTheSameTurns) {
  const LapTelemetryData real = tianma_lap();
  const auto full = session_layout_from_lap(real);
  ASSERT_TRUE(full) << full.error();
  const auto& turns = full->find("turns")->as_array();
  ASSERT_EQ(turns.size(), 11u);
  for (std::int64_t every_ms : {200, 100, 77, 40, 26}) {
    for (std::int64_t quarter = 0; quarter < 4; ++quarter) {
      const std::int64_t phase = every_ms * quarter / 4;
      SCOPED_TRACE("every " + std::to_string(every_ms) + " ms, phase " + std::to_string(phase));
      const auto layout = session_layout_from_lap(relogged(real, every_ms, phase, 0.0, 1));
      ASSERT_TRUE(layout) << layout.error();
      const auto& got = layout->find("turns")->as_array();
      ASSERT_EQ(got.size(), turns.size());
      // A turn's ends are found at fixes: each may lie up to about two
      // steps of travel (at up to 35 m/s) from where the full lap has it.
      const double near_m = 10.0 + 0.07 * static_cast<double>(every_ms);
      for (std::size_t k = 0; k < got.size(); ++k) {
        for (const char* edge : {"startDistance", "endDistance"})
          EXPECT_NEAR(got[k].find(edge)->as_number().as_f64(),
                      turns[k].find(edge)->as_number().as_f64(), near_m)
              << "turn " << k + 1 << " " << edge;
      }
    }
  }
}

// A host's laps on a clock that does not count from the lap's start (a
// session's, the epoch's, or one of 2^62 ms): the layout made from a lap and
// the windows every lap gets are those of the laps on their own clocks.
TEST(LapsTurnWindows, LapsOnAClockNotFromTheirStartGetTheSameLayoutAndWindows) {
  const std::vector<LapTelemetryData> session = tianma_session_laps();
  ASSERT_EQ(session.size(), 3u);
  const auto own_layout = session_layout_from_lap(session[0]);
  ASSERT_TRUE(own_layout) << own_layout.error();
  std::vector<LapTelemetryData> own = session;
  ASSERT_TRUE(set_layout_turn_windows(own, *own_layout));
  for (const std::int64_t from : {std::int64_t{1'767'151'198'443}, std::int64_t{1} << 62}) {
    SCOPED_TRACE("a clock from " + std::to_string(from) + " ms");
    std::vector<LapTelemetryData> laps = session;
    for (LapTelemetryData& lap : laps)
      for (std::int64_t& t : lap.t) t += from;
    const auto layout = session_layout_from_lap(laps[0]);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(json::to_json_text(*layout), json::to_json_text(*own_layout));
    const auto set = set_layout_turn_windows(laps, *layout);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->warnings, std::vector<std::string>{});
    for (std::size_t i = 0; i < laps.size(); ++i)
      EXPECT_EQ(laps[i].turn_windows, own[i].turn_windows) << lap_name(laps[i]);
  }
}

// ---- Which way a lap runs, as both entry points tell it ------------------------------

// The lap's record up to `share` of its distance: a lap cut short.
LapTelemetryData first_share_of(const LapTelemetryData& lap, double share) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < lap.d.size(); ++i)
    if (lap.d[i] <= share * lap.lap_length()) kept.push_back(i);
  LapTelemetryData out = samples_of(lap, kept);
  out.track_length = 0.0;
  out.lap_time_ms = out.t.back() - out.t.front();
  return out;
}

// The lap recorded from `metres` past the line (before it, when negative)
// round to the same place: a logger whose line lies elsewhere. Its
// distances and times count from its new first sample.
LapTelemetryData started_at(const LapTelemetryData& lap, double metres) {
  const double l = lap.lap_length();
  const double cut = metres >= 0.0 ? metres : l + metres;
  const std::int64_t lap_ms = lap.lap_time_ms > 0 ? lap.lap_time_ms : lap.t.back() - lap.t.front();
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < lap.d.size(); ++i)
    if (lap.d[i] >= cut) order.push_back(i);
  const std::size_t after_cut = order.size();
  for (std::size_t i = 0; i < lap.d.size(); ++i)
    if (lap.d[i] < cut) order.push_back(i);
  LapTelemetryData out = samples_of(lap, order);
  const std::int64_t t0 = lap.t[order.front()];
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool wrapped = k >= after_cut;
    out.d[k] = lap.d[order[k]] - cut + (wrapped ? l : 0.0);
    out.t[k] = lap.t[order[k]] - t0 + (wrapped ? lap_ms : 0);
  }
  return out;
}

// The lap without positions from 20 % of its distance over `share` of it:
// a receiver that lost its fix.
LapTelemetryData with_dropout(LapTelemetryData lap, double share) {
  const double l = lap.lap_length();
  for (std::size_t i = 0; i < lap.lat.size(); ++i)
    if (lap.d[i] > 0.2 * l && lap.d[i] < (0.2 + share) * l) lap.lat[i] = lap.lon[i] = std::nan("");
  return lap;
}

// The lap's positions held at its first over its first fifth: a kart
// standing at the line while its clock and distance run on.
LapTelemetryData parked_for_a_fifth(LapTelemetryData lap) {
  for (std::size_t i = 0; i < lap.lat.size() / 5; ++i) {
    lap.lat[i] = lap.lat.front();
    lap.lon[i] = lap.lon.front();
  }
  return lap;
}

// The lap with one fix thrown 20 m north at 30 % of its samples and one
// 30 m north at 60 %.
LapTelemetryData with_stray_fixes(LapTelemetryData lap) {
  lap.lat[lap.lat.size() * 3 / 10] += 20.0 / 111320.0;
  lap.lat[lap.lat.size() * 6 / 10] += 30.0 / 111320.0;
  return lap;
}

// The lap driven to half-way and back the way it came.
LapTelemetryData there_and_back(LapTelemetryData lap) {
  const std::size_t half = lap.lat.size() / 2;
  for (std::size_t i = half; i < lap.lat.size(); ++i) {
    lap.lat[i] = lap.lat[2 * half - i];
    lap.lon[i] = lap.lon[2 * half - i];
  }
  return lap;
}

// Every lap of every multi-lap session, as a host may hand it in, driven
// the way the layout runs and the other way round (driven_backwards), is
// said to run the layout the other way round by the turn windows exactly
// when the session summary's optimal lap says it runs the base lap the
// other way round, the layout made from the lap the optimal takes as its
// base: the one rule of a lap's direction, named before any other figure
// the lap fails. A lap with too little of the path seen, or one that gets
// nowhere either way, is named by both for the figure it fails instead.
TEST(LapsTurnWindows, BothEntryPointsTellWhichWayEveryLapRunsAlike) {
  struct Variant {
    const char* name;
    LapTelemetryData (*of)(const LapTelemetryData&);
    bool told;  // whether the lap, driven the other way, is named for it
  };
  const Variant variants[] = {
      {"as given", [](const LapTelemetryData& l) { return l; }, true},
      {"parked at the line for its first fifth",
       [](const LapTelemetryData& l) { return parked_for_a_fifth(l); }, true},
      {"with 4 m of noise on its positions",
       [](const LapTelemetryData& l) { return relogged(l, 1, 0, 4.0, 11); }, true},
      {"with a fix thrown 20 m and one 30 m aside",
       [](const LapTelemetryData& l) { return with_stray_fixes(l); }, true},
      {"cut short at 60 %", [](const LapTelemetryData& l) { return first_share_of(l, 0.6); }, true},
      {"started 40 m past the line", [](const LapTelemetryData& l) { return started_at(l, 40.0); },
       true},
      {"started 40 m before the line",
       [](const LapTelemetryData& l) { return started_at(l, -40.0); }, true},
      {"logged at 1 Hz", [](const LapTelemetryData& l) { return relogged(l, 1000, 0, 0.0, 3); }, true},
      {"with positions at 12 fixes", [](const LapTelemetryData& l) { return thinned_to(l, 12); },
       true},
      {"without positions over 55 % of it",
       [](const LapTelemetryData& l) { return with_dropout(l, 0.55); }, true},
      {"without positions over 80 % of it",
       [](const LapTelemetryData& l) { return with_dropout(l, 0.8); }, false},
      {"driven to half-way and back", [](const LapTelemetryData& l) { return there_and_back(l); },
       false},
  };
  for (const NamedSession& session : multi_lap_sessions()) {
    ASSERT_GE(session.laps.size(), 3u) << session.name;
    const LapTelemetryData& base = session.laps[0];
    const auto layout = session_layout_from_lap(base);
    ASSERT_TRUE(layout) << layout.error();
    // The base lap twice, so that it is the base whatever lap joins it.
    LapTelemetryData base_again = base;
    base_again.lap_number = base.lap_number + 200;
    for (const LapTelemetryData& driven : session.laps) {
      for (const Variant& v : variants) {
        for (const bool backwards : {false, true}) {
          LapTelemetryData lap = v.of(driven);
          if (backwards) lap = driven_backwards(lap);
          lap.lap_number = driven.lap_number + (backwards ? 100 : 300);
          SCOPED_TRACE(session.name + ", " + lap_name(driven) + " " + v.name +
                       (backwards ? ", driven the other way round" : ""));
          std::vector<LapTelemetryData> one = {lap};
          const auto set = set_layout_turn_windows(one, *layout);
          ASSERT_TRUE(set) << set.error();
          const std::string windows_other_way =
              lap_name(lap) + ": no turn windows, it runs the layout the other way round";
          const bool windows_say = std::find(set->warnings.begin(), set->warnings.end(),
                                             windows_other_way) != set->warnings.end();
          const auto q = session_summary_request_of_laps(
              std::vector<LapTelemetryData>{base, base_again, lap}, 0);
          ASSERT_TRUE(q) << q.error();
          const std::string optimal_other_way =
              "Lap " + std::to_string(lap.lap_number) +
              " lends no time to the optimal lap: it runs the base lap the other way round";
          const bool optimal_says = std::find(q->warnings.begin(), q->warnings.end(),
                                              optimal_other_way) != q->warnings.end();
          EXPECT_EQ(windows_say, optimal_says)
              << ::testing::PrintToString(set->warnings) << "\n"
              << ::testing::PrintToString(q->warnings);
          EXPECT_EQ(optimal_says, backwards && v.told) << ::testing::PrintToString(q->warnings);
        }
      }
    }
  }
}

}  // namespace
}  // namespace telemetry
