// The balance snapshot of the synthetic session against a stored layout of
// its own track, as the host keeps it (a GeoJSON centreline and its corners
// by position): the layout resolves, the laps match it, every lap gets the
// four turns' windows, and the windows it hands on let the balance name
// turns 1 and 3 by their references.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "telemetry/balance.h"
#include "telemetry/json/json.h"
#include "telemetry/json/writer.h"
#include "testing/synthetic_session_fixture.h"

namespace telemetry {
namespace {

namespace fx = balance_fixture;

json::Value parse_json_or_fail(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text.substr(0, 200);
  return v ? *v : json::Value();
}

std::string text_of(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return w.take();
}

double number(const json::Value* v) {
  return v && v->is_number() ? v->as_number().as_f64() : std::nan("");
}

// The track's centre line every 5 m (the closing gap of under 5 m closes
// it) and its four arcs as corners: apex mid-arc, span from arc start to
// arc end (the last arc ends on the line: its span stops 5 m short, so that
// its window does not run across the line), turn references 1 to 4.
std::string stored_layout(const fx::Track& track) {
  const LocalProjection frame = LocalProjection::at(45.0, 7.0);
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.string("synthetic");
  w.key("isDefault");
  w.boolean(true);
  w.key("centerlineGeoJson");
  w.begin_object();
  w.key("type");
  w.string("LineString");
  w.key("coordinates");
  w.begin_array();
  for (double s = 0.0; s < track.length; s += 5.0) {
    const fx::PathPoint p = fx::path_at(track, s);
    const auto [lat, lon] = frame.unproject({p.x, p.y});
    w.begin_array();
    w.f64(lon);
    w.f64(lat);
    w.end_array();
  }
  w.end_array();
  w.end_object();
  w.key("trackSegments");
  w.begin_object();
  w.key("startFinishPosition");
  w.f64(0.0);
  w.key("corners");
  w.begin_array();
  for (int k = 0; k < 4; ++k) {
    w.begin_object();
    w.key("position");
    w.f64((track.arc_start[k] + track.arc_end[k]) / 2.0 / track.length);
    w.key("startPosition");
    w.f64(track.arc_start[k] / track.length);
    w.key("endPosition");
    w.f64((track.arc_end[k] - (k == 3 ? 5.0 : 0.0)) / track.length);
    w.key("ref");
    w.uint(static_cast<std::uint64_t>(k + 1));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_object();
  return w.take();
}

std::string snapshot_request(const std::vector<LapTelemetryData>& laps, const std::string& layout) {
  json::Writer w;
  w.begin_object();
  w.key("laps");
  w.begin_array();
  for (const LapTelemetryData& lap : laps) {
    w.begin_object();
    w.key("lapNumber");
    w.uint(lap.lap_number);
    w.key("lapTimeMs");
    w.sint(lap.lap_time_ms);
    w.key("points");
    w.begin_array();
    for (std::size_t i = 0; i < lap.t.size(); ++i) {
      w.begin_object();
      w.key("t");
      w.sint(lap.t[i]);
      w.key("d");
      w.f64(lap.d[i]);
      w.key("lat");
      w.f64(lap.lat[i]);
      w.key("lon");
      w.f64(lap.lon[i]);
      w.key("speed");
      w.f64(lap.speed[i]);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("trackLayouts");
  w.begin_array();
  w.raw(layout);
  w.end_array();
  w.key("cornerTypeOverridesByRef");
  w.begin_object();
  w.key("3");
  w.uint(1);
  w.end_object();
  w.end_object();
  return w.take();
}

TEST(BalanceSnapshotEndToEnd, StoredLayoutGivesEveryLapTheTrackTurns) {
  const fx::Track track = fx::make_track();
  const auto laps = fx::make_session();
  const auto out = balance_snapshot_json(snapshot_request(laps, stored_layout(track)));
  ASSERT_TRUE(out) << out.error();
  const json::Value snapshot = parse_json_or_fail(*out);

  // The stored layout resolves to the track with its four turns.
  const auto& resolved = snapshot.find("resolvedLayouts")->as_array();
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(*resolved[0].find("id"), json::Value("synthetic"));
  EXPECT_NEAR(number(resolved[0].find("referenceLayout")->find("lengthMeters")), track.length, 5.0);
  ASSERT_EQ(resolved[0].find("turns")->as_array().size(), 4u);
  // The laps fit it within centimetres (a single candidate is never named
  // the best fit).
  const auto& fits = snapshot.find("match")->find("fits")->as_array();
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_LT(number(fits[0].find("mean_distance_m")), 0.1);
  ASSERT_EQ(snapshot.find("order")->as_array().size(), 8u);

  const json::Value* model = snapshot.find("model");
  ASSERT_TRUE(model && model->is_object());
  EXPECT_EQ(number(model->find("selectedLayoutIndex")), 0.0);
  EXPECT_NEAR(number(model->find("trackLengthMeters")), track.length, 2.0);

  // Every lap has the four windows, each holding its arc's apex, turn 3
  // with the host's priority.
  const auto check_windows = [&](const json::Value& list, const std::string& lap) {
    const auto& windows = list.as_array();
    ASSERT_EQ(windows.size(), 4u) << "lap " << lap;
    for (int k = 0; k < 4; ++k) {
      const json::Value& w = windows[k];
      EXPECT_EQ(number(w.find("turn_ref")), k + 1.0) << "lap " << lap;
      const double apex = (track.arc_start[k] + track.arc_end[k]) / 2.0 / track.length;
      EXPECT_LT(number(w.find("start_frac")), apex) << "lap " << lap << " turn " << k + 1;
      EXPECT_GT(number(w.find("end_frac")), apex) << "lap " << lap << " turn " << k + 1;
      const json::Value* priority = w.find("priority_override");
      if (k == 2) {
        ASSERT_TRUE(priority) << "lap " << lap;
        EXPECT_EQ(number(priority), 1.0);
      } else {
        EXPECT_EQ(priority, nullptr) << "lap " << lap << " turn " << k + 1;
      }
    }
  };
  check_windows(*model->find("coachingTurnWindows"), "reference");
  const json::Value* by_lap = model->find("coachingTurnWindowsByLap");
  ASSERT_TRUE(by_lap && by_lap->is_object());
  for (const LapTelemetryData& lap : laps) {
    const std::string key = std::to_string(lap.lap_number);
    const json::Value* windows = by_lap->find(key);
    ASSERT_TRUE(windows) << "lap " << key;
    check_windows(*windows, key);
  }

  // Handed on to the balance, the windows name the corners by their turns.
  std::string request = fx::session_request_text(laps);
  request.pop_back();
  request += ",\"coachingTurnWindowsByLap\":" + text_of(*by_lap) +
             ",\"lapAlignments\":" + text_of(*model->find("lapAlignments")) + "}";
  const auto balance = balance_json(request);
  ASSERT_TRUE(balance) << balance.error();
  const json::Value session = *parse_json_or_fail(*balance).find("session");
  EXPECT_EQ(*session.find("tier"), json::Value("steering_yaw"));
  EXPECT_TRUE(session.find("excluded_laps")->as_array().empty());
  const auto& corners = session.find("corners")->as_array();
  ASSERT_EQ(corners.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(number(corners[k].find("turn_ref")), k + 1.0);
  const auto& observations = session.find("observations")->as_array();
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(*observations[0].find("title"), json::Value("T1 entry needed more steering"));
  EXPECT_EQ(*observations[1].find("title"), json::Value("T3 mid-corner: the car rotated"));
}

}  // namespace
}  // namespace telemetry
