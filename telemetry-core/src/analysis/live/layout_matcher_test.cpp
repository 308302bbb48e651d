#include "telemetry/analysis/live/layout_matcher.h"

#include <gtest/gtest.h>

#include "telemetry/json/json.h"
#include "telemetry/racebox/packets.h"
#include "testing/live_test_support.h"

namespace telemetry {
namespace {

using testing::Drive;
using testing::Stadium;

// A drive round the stadium at 10 Hz: the car runs at `slow_kph` (0: stands
// still) for `slow_s`, then at `kph` until it has covered `laps` laps. The
// fixes taken between `lost_from_s` and `lost_to_s` after the start have too
// few satellites to use; the fix at `echo_at_s` is sent again 1 ms later.
// `reverse` drives the ring the other way round (clockwise).
struct Trip {
  double laps = 1.0;
  double kph = 100.0;
  double lost_from_s = 0.0, lost_to_s = 0.0;
  double slow_s = 0.0, slow_kph = 0.0;
  double echo_at_s = -1.0;
  bool reverse = false;
};

std::vector<std::uint8_t> capture_of(const Stadium& track, const Trip& trip) {
  Drive car{track};
  car.period_ms = 100.0;
  std::vector<std::uint8_t> bytes;
  const double start = car.distance;
  for (int k = 1; std::fabs(car.distance - start) < trip.laps * track.length(); ++k) {
    const double t = k * 0.1;
    testing::Fix fix = car.next([&](double) {
      return (trip.reverse ? -1.0 : 1.0) * (t <= trip.slow_s ? trip.slow_kph : trip.kph);
    });
    fix.speed_kmh = std::fabs(fix.speed_kmh);
    if (t > trip.lost_from_s && t < trip.lost_to_s) fix.satellites = 4;
    for (int copy = 0; copy < (k == std::lround(trip.echo_at_s * 10.0) ? 2 : 1); ++copy) {
      const auto frame =
          *encode_racebox_packet(RaceBoxPacket{0xFF, 0x01, testing::encode_fix(fix)});
      bytes.insert(bytes.end(), frame.begin(), frame.end());
      ++fix.unix_ms;
    }
  }
  return bytes;
}

std::string candidate(const char* track, const char* layout, const char* direction,
                      const std::vector<std::pair<double, double>>& lonlat) {
  return std::string(R"({"track_id":")") + track + R"(","layout_id":")" + layout +
         R"(","track_name":"Test","layout_name":"Full","direction":")" + direction +
         R"(","coordinates":)" + testing::coordinates_json(lonlat) +
         R"(,"start_finish_position":0.0})";
}

std::vector<std::pair<double, double>> shifted(const Stadium& s, double dx, double dy) {
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < 260; ++i) {
    const auto [x, y] = s.at(s.length() * i / 260);
    out.push_back(testing::to_lonlat(x + dx, y + dy));
  }
  return out;
}

TEST(LayoutMatcher, PicksTheLayoutTheTraceFollowsWithItsLaps) {
  const Stadium track;
  const auto capture = capture_of(track, {.laps = 2.2});
  const std::string candidates =
      "[" + candidate("t", "b", "COUNTERCLOCKWISE", track.lonlat()) + "," +
      candidate("t", "b", "CLOCKWISE", track.lonlat()) + "," +  // duplicate: skipped
      candidate("t", "a", "BOTH", shifted(Stadium{400, 120}, 0, -40)) + "," +
      candidate("u", "far", "CLOCKWISE", shifted(track, 5000, 0)) + "]";
  const auto result = match_racebox_layout(capture, candidates);
  ASSERT_TRUE(result) << result.error();
  const json::Value v = *json::parse(*result);
  EXPECT_EQ(v.find("matcher_version")->as_string(), "racebox-layout-v1");
  EXPECT_EQ(v.find("status")->as_string(), "high_confidence");
  EXPECT_EQ(v.find("selected")->find("layout_id")->as_string(), "b");
  const auto& ranked = v.find("ranked_candidates")->as_array();
  ASSERT_EQ(ranked.size(), 3u);
  const json::Value& best = ranked[0];
  EXPECT_EQ(best.find("layout_id")->as_string(), "b");
  EXPECT_GE(best.find("score")->as_number().as_f64(), 0.9);
  const json::Value& d = *best.find("diagnostics");
  EXPECT_EQ(d.find("inferred_direction")->as_string(), "COUNTERCLOCKWISE");
  EXPECT_EQ(d.find("direction_agreement_fraction")->as_number().as_f64(), 1.0);
  EXPECT_EQ(d.find("valid_lap_count")->as_number().as_f64(), 2.0);
  EXPECT_EQ(ranked[2].find("track_id")->as_string(), "u");
  EXPECT_FALSE(ranked[2].find("viable")->as_bool());
  const auto& laps = v.find("completed_laps")->as_array();
  ASSERT_EQ(laps.size(), 2u);
  EXPECT_EQ(laps[0].find("timing_source")->as_string(), "gps_crossing");
  EXPECT_NEAR(laps[0].find("time_ms")->as_number().as_f64(),
              track.length() / (100.0 / 3.6) * 1000.0, 100.0);
  EXPECT_NEAR(laps[0].find("timing_resolution_ms")->as_number().as_f64(), 100.0, 1e-9);
}

// The diagnostics of a lone candidate following `route` for `capture`.
json::Value diagnostics_for(const std::vector<std::uint8_t>& capture,
                            const std::vector<std::pair<double, double>>& route,
                            const char* direction = "COUNTERCLOCKWISE") {
  const auto result =
      match_racebox_layout(capture, "[" + candidate("t", "a", direction, route) + "]");
  EXPECT_TRUE(result) << result.error();
  if (!result) return {};
  const json::Value v = *json::parse(*result);
  return *v.find("ranked_candidates")->as_array().at(0).find("diagnostics");
}

TEST(LayoutMatcher, CorridorAndContinuityOfTheTraceAgainstTheRoute) {
  // The trace runs round the stadium; each candidate runs `outside_m` outside
  // it all the way round (same straights, wider bends, moved down).
  const Stadium track;
  constexpr double kAny = -1.0;
  struct Row {
    const char* what;
    double outside_m;
    double kph;
    double lost_from_s, lost_to_s;
    double corridor_fit;  // kAny: not checked
    double continuous_min, continuous_max;
  };
  const Row rows[] = {
      {"on the line", 0.0, 100.0, 0.0, 0.0, 1.0, 1.0, 1.0},
      {"20 m outside: inside the 25 m corridor", 20.0, 100.0, 0.0, 0.0, 1.0, 1.0, 1.0},
      {"30 m outside: beyond the corridor", 30.0, 100.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {"24 m outside", 24.0, 100.0, 0.0, 0.0, 1.0, 1.0, 1.0},
      // 24 m inside a wider bend the trace gains 1.3 m of route per metre: at
      // 500 km/h a 100 ms step covers 18 m of route, beyond the 17 m window,
      // although the fix itself moved only 14 m. Those steps are broken.
      {"24 m outside at 500 km/h", 24.0, 500.0, 0.0, 0.0, kAny, 0.3, 0.7},
      // After 20 s without a usable fix the car is 550 m further on: that fix
      // starts afresh rather than being judged as one step from the old one.
      {"fix lost for 20 s", 0.0, 100.0, 10.0, 30.0, 1.0, 1.0, 1.0},
      // At 500 km/h from 93 m along the lower straight into the bend: a gap of
      // 2.0 s is still one step, and its chord cuts the bend; after 2.1 s the
      // fix starts afresh.
      {"gap of 2.0 s at 500 km/h", 0.0, 500.0, 1.05, 2.95, 1.0, 0.0, 0.99},
      {"gap of 2.1 s at 500 km/h", 0.0, 500.0, 1.05, 3.05, 1.0, 1.0, 1.0},
  };
  for (const Row& row : rows) {
    const Stadium wide{track.straight, track.radius + row.outside_m};
    const auto capture = capture_of(
        track,
        {.laps = 0.9, .kph = row.kph, .lost_from_s = row.lost_from_s, .lost_to_s = row.lost_to_s});
    const json::Value d = diagnostics_for(capture, shifted(wide, 0.0, -row.outside_m));
    ASSERT_TRUE(d.is_object()) << row.what;
    if (row.corridor_fit != kAny) {
      EXPECT_EQ(d.find("corridor_fit_fraction")->as_number().as_f64(), row.corridor_fit)
          << row.what;
    }
    const double continuous =
        d.find("continuous_projected_progress_fraction")->as_number().as_f64();
    EXPECT_GE(continuous, row.continuous_min) << row.what;
    EXPECT_LE(continuous, row.continuous_max) << row.what;
  }
}

TEST(LayoutMatcher, DirectionAgreementCountsOnlyStepsThatMoveTheDeclaredWay) {
  // The car spends 10 s on the grid before a counterclockwise drive: every
  // fix after the first is a counted step. A standing step (exactly 0 m)
  // agrees with neither direction; a crawl of 0.28 m a step still moves. A
  // fix sent twice 1 ms apart is a standing step too.
  const Stadium track;
  const auto standing = capture_of(track, {.laps = 0.9, .slow_s = 10.05});
  const auto crawling = capture_of(track, {.laps = 0.9, .slow_s = 10.05, .slow_kph = 10.0});
  const auto echoed = capture_of(track, {.laps = 0.9, .echo_at_s = 5.0});
  const auto reversed = capture_of(track, {.laps = 0.9, .reverse = true});
  const std::size_t frame =
      encode_racebox_packet(RaceBoxPacket{0xFF, 0x01, std::vector<std::uint8_t>(80)})->size();
  const double fixes = static_cast<double>(standing.size() / frame);
  const double moving_share = (fixes - 100.0) / (fixes - 1.0);  // 100 fixes stand
  struct Row {
    const std::vector<std::uint8_t>* capture;
    const char* direction;
    double agreement;
    const char* inferred = "COUNTERCLOCKWISE";
  };
  const Row rows[] = {
      {&standing, "COUNTERCLOCKWISE", moving_share},
      {&standing, "CLOCKWISE", 0.0},
      {&standing, "BOTH", 1.0},
      {&crawling, "COUNTERCLOCKWISE", 1.0},
      {&echoed, "COUNTERCLOCKWISE", 1.0 - 1.0 / (static_cast<double>(echoed.size() / frame) - 1.0)},
      {&reversed, "COUNTERCLOCKWISE", 0.0, "CLOCKWISE"},
      {&reversed, "CLOCKWISE", 1.0, "CLOCKWISE"},
  };
  for (const Row& row : rows) {
    const char* what = row.capture == &standing   ? "standing"
                       : row.capture == &crawling ? "crawling"
                       : row.capture == &echoed   ? "echoed"
                                                  : "reversed";
    const json::Value d = diagnostics_for(*row.capture, track.lonlat(), row.direction);
    ASSERT_TRUE(d.is_object()) << what << " " << row.direction;
    EXPECT_EQ(d.find("continuous_projected_progress_fraction")->as_number().as_f64(), 1.0)
        << what << " " << row.direction;
    EXPECT_EQ(d.find("inferred_direction")->as_string(), row.inferred)
        << what << " " << row.direction;
    EXPECT_NEAR(d.find("direction_agreement_fraction")->as_number().as_f64(), row.agreement, 1e-6)
        << what << " " << row.direction;
  }
}

TEST(LayoutMatcher, RefusesBadCandidateListsAndAnswersNoMatchForNone) {
  const Stadium track;
  const auto capture = capture_of(track, {.laps = 0.3});
  const auto none = match_racebox_layout(capture, "[]");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, R"({"matcher_version":"racebox-layout-v1","status":"no_match","selected":null,)"
                   R"("ranked_candidates":[],"completed_laps":[]})");
  std::string sixty_five = "[";
  for (int i = 0; i < 65; ++i) sixty_five += std::string(i ? "," : "") + "1";
  sixty_five += "]";
  std::vector<std::pair<double, double>> too_long(4097, {7.0, 45.0});
  const std::pair<std::string, const char*> cases[] = {
      {"{}", "Invalid RaceBox timing candidates"},
      {"[1,", "Invalid RaceBox timing candidates"},
      {"[{\"track_id\":\"t\"}]", "Invalid RaceBox timing candidates"},
      {"[" + candidate("t", "", "BOTH", track.lonlat()) + "]", "Invalid RaceBox timing candidates"},
      {"[" + candidate("t", "x", "BOTH", too_long) + "]", "Invalid RaceBox timing candidates"},
      {sixty_five, "Too many RaceBox timing candidates"},
      {std::string(16'777'217, ' '), "RaceBox timing candidates are too large"},
  };
  for (const auto& [text, message] : cases) {
    const auto r = match_racebox_layout(capture, text);
    ASSERT_FALSE(r) << text.substr(0, 80);
    EXPECT_EQ(r.error(), message);
  }
  const auto damaged = match_racebox_layout(std::vector<std::uint8_t>{0xB5}, "[]");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(),
            "Invalid file format: RaceBox capture contains damaged or incomplete packets");
}

}  // namespace
}  // namespace telemetry
