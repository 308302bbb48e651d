// A whole live session from the two Tianma RaceChrono exports (laps 9 and
// 13 of one session): their GPS fixes re-encoded as RaceBox data messages at
// 25 Hz and pushed one by one through a circuit built from lap 9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "telemetry/json/json.h"
#include "telemetry/live.h"
#include "telemetry/math/sample_math.h"
#include "testing/live_test_support.h"
#include "testing/realdata.h"
#include "testing/testdata.h"

namespace telemetry {
namespace {

const std::string kTestdata = testing::testdata_dir();
constexpr const char* kLap9 = "session_20251231_111318_tianma_lap9_v3.csv";
constexpr const char* kLap13 = "session_20251231_111959_tianma_lap13_v3.csv";

struct Export {
  CaptureTelemetry capture;
  Lap lap;  // the export's valid lap
};

std::optional<Export> load(const char* name) {
  auto c = testing::open_racechrono_export(kTestdata, name);
  if (!c) return std::nullopt;
  for (const auto& l : c->laps) {
    if (l.valid) return Export{*c, l};
  }
  return std::nullopt;
}

// The export's fixes re-encoded as data messages at 25 Hz: the export's rows
// (several per fix, some with the same time) are interpolated in time at
// every 40 ms on a Unix clock starting at `unix_start`.
std::vector<std::vector<std::uint8_t>> messages_of(const CaptureTelemetry& c,
                                                   std::int64_t unix_start) {
  struct Row {
    double t, lat, lon, speed, heading, lon_g, lat_g;
  };
  auto series_at = [&](const char* name, std::int64_t t) {
    const auto it = c.channel_series.find(name);
    if (it == c.channel_series.end() || it->second.empty()) return 0.0;
    const auto& s = it->second;
    auto k = std::lower_bound(s.begin(), s.end(), t, [](const TimedSample& x, std::int64_t v) {
      return x.timestamp_ms < v;
    });
    if (k == s.end()) --k;
    return k->value;
  };
  std::vector<Row> rows;
  for (const auto& p : c.gps_points) {
    const double t = static_cast<double>(p.timestamp_ms);
    if (!rows.empty() && t <= rows.back().t) continue;
    // The GPS speed (the reader keeps RaceChrono's speed as km/h) and bearing.
    const double speed = p.speed ? *p.speed * 3.6 : series_at("VSPD", p.timestamp_ms);
    const double heading = p.heading ? *p.heading : series_at("bearing", p.timestamp_ms);
    rows.push_back({t, p.latitude, p.longitude, speed, heading,
                    series_at("longitudinal_acc", p.timestamp_ms),
                    series_at("lateral_acc", p.timestamp_ms)});
  }
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t k = 0;
  for (double t = rows.front().t; t <= rows.back().t; t += 40.0) {
    while (k + 2 < rows.size() && rows[k + 1].t < t) ++k;
    const Row& a = rows[k];
    const Row& b = rows[k + 1];
    const double f = std::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0);
    auto mix = [&](double x, double y) { return x + (y - x) * f; };
    testing::Fix fix;
    fix.unix_ms = unix_start + static_cast<std::int64_t>(t);
    fix.lat = mix(a.lat, b.lat);
    fix.lon = mix(a.lon, b.lon);
    fix.speed_kmh = mix(a.speed, b.speed);
    const double turn = std::remainder(b.heading - a.heading, 360.0);
    fix.heading = std::fmod(a.heading + turn * f + 360.0, 360.0);
    fix.g_x = mix(a.lon_g, b.lon_g);
    fix.g_y = mix(a.lat_g, b.lat_g);
    fix.hacc_m = 1.0;
    if (std::getenv("LIVE_TRACE") && out.size() % 250 == 0)
      std::printf("fix t=%.0f lat=%.7f lon=%.7f v=%.1f\n", t, fix.lat, fix.lon, fix.speed_kmh);
    out.push_back(testing::encode_fix(fix));
  }
  return out;
}

struct Circuit {
  std::string coordinates;
  double finish_lat = 0.0, finish_lon = 0.0;
  std::vector<double> corner_fractions;  // apex of each slow corner along the line
  double line_length = 0.0;
};

// The circuit from lap 9's fixes: points at least 5 m apart, closed on the
// lap's first fix, which is also the finish gate; corners at the lap's
// speed minima more than 150 m apart.
Circuit circuit_of(const Export& e) {
  Circuit c;
  std::vector<std::pair<double, double>> line;
  std::vector<double> along, speed;
  double total = 0.0;
  for (const auto& p : e.capture.gps_points) {
    if (p.timestamp_ms < e.lap.start_time_ms || p.timestamp_ms > e.lap.end_time_ms) continue;
    if (!line.empty()) {
      const double step =
          haversine_distance_m(line.back().second, line.back().first, p.latitude, p.longitude);
      if (step < 5.0) continue;
      total += step;
    }
    line.emplace_back(p.longitude, p.latitude);
    along.push_back(total);
    const auto& vspd = e.capture.channel_series.at("VSPD");
    const auto k =
        std::lower_bound(vspd.begin(), vspd.end(), p.timestamp_ms,
                         [](const TimedSample& x, std::int64_t v) { return x.timestamp_ms < v; });
    speed.push_back(p.speed ? *p.speed * 3.6 : (k == vspd.end() ? 0.0 : k->value));
  }
  c.finish_lon = line.front().first;
  c.finish_lat = line.front().second;
  c.line_length = total;
  // Slowest points of the lap, each the minimum within 150 m either side.
  for (std::size_t i = 0; i < speed.size(); ++i) {
    bool minimum = true;
    for (std::size_t j = 0; j < speed.size() && minimum; ++j) {
      if (j != i && std::fabs(along[j] - along[i]) <= 150.0 && speed[j] < speed[i]) minimum = false;
    }
    if (minimum && along[i] > 80.0 && along[i] < total - 80.0 && speed[i] < 90.0) {
      c.corner_fractions.push_back(along[i] / total);
    }
  }
  c.coordinates = testing::coordinates_json(line);
  if (std::getenv("LIVE_TRACE"))
    std::printf("line %zu points %.0f m, %zu corners\n", line.size(), total,
                c.corner_fractions.size());
  return c;
}

std::string config_of(const Circuit& c, const std::string& coaching) {
  char buf[128];
  std::snprintf(buf, sizeof buf, R"(,"start_finish":{"latitude":%.9f,"longitude":%.9f})",
                c.finish_lat, c.finish_lon);
  std::string out = R"({"coordinates":)" + c.coordinates + buf;
  if (!coaching.empty()) out += R"(,"coaching":)" + coaching;
  return out + "}";
}

std::string corners_json(const Circuit& c) {
  std::string out;
  const double half = 40.0 / c.line_length;
  for (std::size_t k = 0; k < c.corner_fractions.size(); ++k) {
    const double apex = c.corner_fractions[k];
    char buf[200];
    std::snprintf(
        buf, sizeof buf,
        R"(%s{"ref":%zu,"label":"T%zu","position":%.6f,"start_position":%.6f,"end_position":%.6f})",
        k ? "," : "", k + 1, k + 1, apex, std::max(apex - half, 0.0), std::min(apex + half, 1.0));
    out += buf;
  }
  return out;
}

struct SessionRun {
  std::vector<json::Value> laps;          // completed laps of the last snapshot
  std::vector<std::int64_t> final_delta;  // delta of the last fix of each timed lap
  std::vector<std::string> cues;          // every cue the coach published
  std::string summary;
  std::string pending;  // the cue still waiting for its straight when the data ends
};

SessionRun run_session(const Circuit& circuit, const std::string& coaching,
                       const std::vector<std::vector<std::vector<std::uint8_t>>>& files) {
  auto session = live_session_new(config_of(circuit, coaching));
  EXPECT_TRUE(session) << (session ? "" : session.error().to_string());
  SessionRun run;
  if (!session) return run;
  std::uint32_t seen_seq = 0;
  std::optional<std::int64_t> delta;
  std::uint32_t lap = 0;
  std::string snapshot;
  for (const auto& file : files) {
    for (const auto& payload : file) {
      auto text = push_live_payload(*session, payload);
      EXPECT_TRUE(text);
      if (!text) return run;
      snapshot = *text;
      if (std::getenv("LIVE_TRACE")) std::printf("%s\n", snapshot.substr(0, 160).c_str());
      if (session->lap_number != lap) {
        if (delta) run.final_delta.push_back(*delta);
        lap = session->lap_number;
      }
      delta = session->delta_ms;
      const json::Value snap = *json::parse(snapshot);
      if (const auto* coaching_member = snap.find("coaching")) {
        const json::Value* cue = coaching_member->find("cue");
        if (cue && cue->is_object()) {
          const auto seq = static_cast<std::uint32_t>(cue->find("seq")->as_number().as_f64());
          if (seq != seen_seq) {
            seen_seq = seq;
            run.cues.push_back(cue->find("utterance")->as_string());
            EXPECT_TRUE(report_cue_delivery(*session, seq, "finished"));
          }
        }
      }
    }
  }
  run.laps = json::parse(snapshot)->find("completed_laps")->as_array();
  if (std::getenv("LIVE_TRACE")) std::printf("last snapshot: %s\n", snapshot.c_str());
  if (const auto* coach = std::get_if<LiveCoach>(&session->coach); coach && coach->pending) {
    run.pending = coach->pending->cue.utterance;
    if (std::getenv("LIVE_TRACE"))
      std::printf("pending: %s earliest %.0f latest %.0f deferred %d\n", run.pending.c_str(),
                  coach->pending->earliest_start, coach->pending->latest_start,
                  coach->pending->deferred);
  }
  run.summary = coach_summary_json(*session);
  return run;
}

class TianmaSession : public ::testing::Test {
 protected:
  void SetUp() override {
    lap9 = load(kLap9);
    lap13 = load(kLap13);
    if (!lap9 || !lap13)
      FAIL() << "cannot open the Tianma RaceChrono exports in " << testing::testdata_dir()
             << "/racechrono";
    circuit = circuit_of(*lap9);
    // Thirteen minutes apart on one clock, as the two laps were driven.
    files = {messages_of(lap9->capture, 1'767'150'797'440),
             messages_of(lap13->capture, 1'767'151'600'000)};
  }
  std::optional<Export> lap9, lap13;
  Circuit circuit;
  std::vector<std::vector<std::vector<std::uint8_t>>> files;
};

TEST_F(TianmaSession, LapTimesMatchTheExportsAndTheDeltaEndsAtTheLapsDifference) {
  const SessionRun run = run_session(circuit, "", files);
  // Lap 9 is timed from the first crossing; the gap between the files breaks
  // timing, the next crossing ends an invalid lap and starts lap 13.
  std::vector<std::pair<std::int64_t, bool>> laps;
  for (const auto& l : run.laps) {
    laps.emplace_back(static_cast<std::int64_t>(l.find("time_ms")->as_number().as_f64()),
                      l.find("valid")->as_bool());
  }
  ASSERT_EQ(laps.size(), 3u);
  EXPECT_TRUE(laps[0].second);
  EXPECT_FALSE(laps[1].second);
  EXPECT_TRUE(laps[2].second);
  std::printf("live lap 9: %lld ms (export %lld ms); live lap 13: %lld ms (export %lld ms)\n",
              static_cast<long long>(laps[0].first), static_cast<long long>(lap9->lap.time_ms),
              static_cast<long long>(laps[2].first), static_cast<long long>(lap13->lap.time_ms));
  EXPECT_NEAR(static_cast<double>(laps[0].first), static_cast<double>(lap9->lap.time_ms), 40.0);
  EXPECT_NEAR(static_cast<double>(laps[2].first), static_cast<double>(lap13->lap.time_ms), 40.0);
  // The last delta of lap 13, one fix before the line, against lap 9's profile.
  ASSERT_FALSE(run.final_delta.empty());
  const double difference = static_cast<double>(laps[2].first - laps[0].first);
  std::printf("final delta of lap 13: %lld ms, lap difference %.0f ms\n",
              static_cast<long long>(run.final_delta.back()), difference);
  EXPECT_NEAR(static_cast<double>(run.final_delta.back()), difference, 80.0);
}

TEST_F(TianmaSession, CoachesEveryCornerAndTheLapTimeWithSensibleCues) {
  ASSERT_GE(circuit.corner_fractions.size(), 4u);
  const std::string corners = corners_json(circuit);
  // The lap-time coach sets its reference on lap 9; lap 13 is a new best by
  // 385 ms, more than the 100 ms floor, so its cue waits for the straight
  // after turn one (the recording ends 4 s into the next lap).
  const SessionRun lap_time =
      run_session(circuit, R"({"version":1,"mode":"lap_time","corners":[)" + corners + "]}", files);
  const json::Value summary = *json::parse(lap_time.summary);
  EXPECT_EQ(summary.find("counts")->find("suppressed_reference_set")->as_number().as_f64(), 1.0);
  EXPECT_EQ(lap_time.pending, "One fifteen point nine, new best.");

  // A focus-turn coach per corner: lap 9 sets each corner's reference and
  // lap 13 is judged against it, for that corner only.
  for (std::size_t k = 0; k < circuit.corner_fractions.size(); ++k) {
    char block[64];
    std::snprintf(block, sizeof block, R"("mode":"focus_turn","focus_turn_ref":%zu)", k + 1);
    const SessionRun r = run_session(
        circuit, std::string(R"({"version":1,)") + block + R"(,"corners":[)" + corners + "]}",
        files);
    const json::Value s = *json::parse(r.summary);
    const auto& outcomes = s.find("laps")->as_array();
    ASSERT_EQ(outcomes.size(), 2u) << r.summary.substr(0, 600);
    EXPECT_EQ(outcomes[0].find("outcome")->as_string(), "suppressed_reference_set");
    const json::Value& judged = outcomes[1];
    EXPECT_EQ(judged.find("lap_number")->as_number().as_f64(), 3.0);
    EXPECT_EQ(judged.find("turn_ref")->as_number().as_f64(), static_cast<double>(k + 1));
    const double delta = judged.find("segment_delta_ms")->as_number().as_f64();
    const json::Value* kind = judged.find("kind");
    std::printf("turn %zu, lap 13 against lap 9: %s %s, segment %+.0f ms\n", k + 1,
                kind ? kind->as_string().c_str() : "-", judged.find("outcome")->as_string().c_str(),
                delta);
    // A gain is only ever a faster segment; Tianma's straights (at most about
    // 370 m between corners at a 175 km/h peak) leave no room to speak a
    // cue before the next braking zone, so a chosen cue is logged unspoken.
    if (kind && kind->as_string() == "gain") {
      EXPECT_LT(delta, 0.0);
    }
    if (kind) {
      EXPECT_EQ(judged.find("outcome")->as_string(), "suppressed_no_room");
    }
    EXPECT_TRUE(r.cues.empty());
  }
}

}  // namespace

}  // namespace telemetry
