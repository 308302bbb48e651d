#include "telemetry/analysis/segments/detection.h"

#include <gtest/gtest.h>

#include <cmath>

#include "telemetry/analysis/segments/definition_json.h"
#include "telemetry/json/json.h"

namespace telemetry {
namespace {

// A 1000 m lap of 200 samples, 5 m and 100 ms apart, right-handers where
// `bend` says so.
LapTelemetryData lap_where(bool (*bend)(std::size_t)) {
  LapTelemetryData lap;
  lap.track_length = 1000;
  lap.lap_time_ms = 20000;
  for (std::size_t i = 0; i < 200; ++i) {
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(static_cast<double>(i) * 5.0);
    lap.speed.push_back(bend(i) ? 40.0 : 80.0);
    lap.lat_g.push_back(bend(i) ? 0.9 : 0.0);
  }
  return lap;
}

TEST(DetectTurnSegments, NumbersDetectedTurnsInLapOrder) {
  const auto lap =
      lap_where([](std::size_t i) { return (i >= 40 && i < 60) || (i >= 120 && i < 140); });
  const auto defs = detect_turn_segments(lap);
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].id, "detected-1");
  EXPECT_EQ(defs[1].label, "Detected turn 2");
  EXPECT_EQ(defs[1].turn_number, 2u);
  EXPECT_EQ(defs[0].provenance, SegmentProvenance::Detected);
  EXPECT_LT(defs[0].start_frac, 0.2);
  EXPECT_GT(defs[0].end_frac, 0.29);
  EXPECT_LT(defs[0].start_frac, defs[0].apex_frac);
}

TEST(DetectTurnSegments, ACornerAcrossTheLineIsFoundWhole) {
  const auto lap =
      lap_where([](std::size_t i) { return i < 10 || i >= 190 || (i >= 80 && i < 100); });
  const auto defs = detect_turn_segments(lap);
  ASSERT_EQ(defs.size(), 2u);
  // After the rotation the first turn is the one after the rotation point.
  EXPECT_LT(defs[0].start_frac, defs[0].end_frac);
  EXPECT_GT(defs[1].start_frac, 0.9);
  EXPECT_LT(defs[1].end_frac, 0.1);
}

TEST(DetectTurnSegments, LateralGFromTheGpsTraceWhenTheChannelIsMissing) {
  // A circle of 100 m radius driven clockwise at 20 m/s: 0.41 g to the right.
  LapTelemetryData lap;
  const double r = 100.0, v = 20.0;
  const double lat0 = 45.0, m_per_deg_lat = 111195.0,
               m_per_deg_lon = m_per_deg_lat * std::cos(lat0 * M_PI / 180);
  const std::size_t n = 300;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = static_cast<double>(i) * v * 0.1;
    const double a = s / r;
    lap.t.push_back(static_cast<std::int64_t>(i) * 100);
    lap.d.push_back(s);
    lap.speed.push_back(v / 0.44704);
    lap.lat.push_back(lat0 + r * std::cos(a) / m_per_deg_lat);
    lap.lon.push_back(10.0 + r * std::sin(a) / m_per_deg_lon);
  }
  lap.lat_g.assign(n, std::nan(""));
  const auto defs = detect_turn_segments(lap);
  ASSERT_EQ(defs.size(), 1u);  // never drops below 0.28 g: one turn, not rotated
  // One measured value anywhere: the channel is used, and nothing else is derived.
  lap.lat_g[5] = 0.0;
  EXPECT_TRUE(detect_turn_segments(lap).empty());
}

// A closed 1008 m lap of two half circles (324 m of arc each) joined by
// 180 m straights, a fix every 18 m, without a lateral-G channel: one fix a
// second (18 m/s) gives 0.32 g on the half circles, one every 1.2 s (15 m/s)
// 0.22 g. The lap starts halfway round the first half circle; the last fix
// lies `gap_m` short of the line and the lap time is 56 fix periods. Fixes a
// second or more apart smooth over themselves alone, so each end's own
// derived value decides whether the lap starts and ends inside one corner.
LapTelemetryData stadium_lap(double gap_m, std::int64_t period_ms) {
  constexpr double kStep = 18.0, kArc = 324.0, kStraight = 180.0;
  const double r = kArc / M_PI, lat0 = 45.0, m_per_deg_lat = 111195.0,
               m_per_deg_lon = m_per_deg_lat * std::cos(lat0 * M_PI / 180);
  LapTelemetryData lap;
  lap.track_length = 2 * (kArc + kStraight);
  lap.lap_time_ms = 56 * period_ms;
  for (int k = 0; k * kStep <= lap.track_length - gap_m; ++k) {
    // Along the track from the middle of the first half circle, centred at
    // (0, 0); the straights run north at x = r and south at x = −r.
    const double s = k * kStep;
    double x, y;
    if (s < kArc / 2) {
      x = r * std::cos(s / r - M_PI / 2);
      y = r * std::sin(s / r - M_PI / 2);
    } else if (s < kArc / 2 + kStraight) {
      x = r;
      y = s - kArc / 2;
    } else if (s < 1.5 * kArc + kStraight) {
      const double a = (s - kArc / 2 - kStraight) / r;
      x = r * std::cos(a);
      y = kStraight + r * std::sin(a);
    } else if (s < 1.5 * kArc + 2 * kStraight) {
      x = -r;
      y = kStraight - (s - 1.5 * kArc - kStraight);
    } else {
      const double a = M_PI + (s - 1.5 * kArc - 2 * kStraight) / r;
      x = r * std::cos(a);
      y = r * std::sin(a);
    }
    lap.t.push_back(k * period_ms);
    lap.d.push_back(s);
    lap.speed.push_back(kStep / (static_cast<double>(period_ms) / 1000.0) / 0.44704);
    lap.lat.push_back(lat0 + y / m_per_deg_lat);
    lap.lon.push_back(10.0 + x / m_per_deg_lon);
  }
  return lap;
}

TEST(DetectTurnSegments, DerivedLateralGAtTheEndsOfAClosedLap) {
  // The ends are derived across the line, over the time from the last fix
  // but one to the second fix with the lap time bridging the line, when the
  // first and last fixes lie within 50 m: the lap then starts and ends in
  // one corner, found whole across the line. Farther apart, the ends have
  // no lateral G and the corner is found in two pieces. Slower, the bends
  // are too gentle for a turn, the ends across the line included.
  struct Case {
    double gap_m;
    std::int64_t period_ms;
    std::size_t turns;
    bool across_the_line;
  };
  const Case cases[] = {
      {0.0, 1000, 2, true}, {36.0, 1000, 2, true}, {54.0, 1000, 3, false}, {36.0, 1200, 0, false}};
  for (const Case& c : cases) {
    const auto defs = detect_turn_segments(stadium_lap(c.gap_m, c.period_ms));
    ASSERT_EQ(defs.size(), c.turns) << c.gap_m << " m, " << c.period_ms << " ms";
    if (defs.empty()) continue;
    EXPECT_EQ(defs.back().start_frac > defs.back().end_frac, c.across_the_line) << c.gap_m;
    for (std::size_t k = 0; k + 1 < defs.size(); ++k)
      EXPECT_LT(defs[k].start_frac, defs[k].end_frac);
  }
}

TEST(DetectTurnSegments, UnusableLapsGiveNothing) {
  auto lap = lap_where([](std::size_t i) { return i >= 40 && i < 60; });
  auto short_t = lap;
  short_t.t.pop_back();
  auto nan_d = lap;
  nan_d.d[7] = std::nan("");
  auto overflow = lap;
  overflow.t[0] = std::numeric_limits<std::int64_t>::min();
  overflow.t[1] = std::numeric_limits<std::int64_t>::max();
  auto two = lap;  // fewer than three samples: no lap to read
  two.t.resize(2);
  two.d.resize(2);
  for (const auto* bad : {&short_t, &nan_d, &overflow, &two})
    EXPECT_TRUE(detect_turn_segments(*bad).empty());
  // Three samples are enough for a turn 50 m long.
  LapTelemetryData three;
  three.t = {0, 1000, 2000};
  three.d = {0.0, 25.0, 50.0};
  three.speed = {40.0, 40.0, 40.0};
  three.lat_g = {0.9, 0.9, 0.9};
  EXPECT_EQ(detect_turn_segments(three).size(), 1u);
}

TEST(DetectTurnSegments, FractionsStayBelowOneWhenTheLapRunsPastItsLength) {
  // The distance channel reaches 995 m on a layout of 990 m: the turn that
  // runs to the end of the lap ends just below fraction 1.
  auto lap = lap_where([](std::size_t i) { return i >= 170; });
  lap.track_length = 990;
  const auto defs = detect_turn_segments(lap);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_LT(defs[0].end_frac, 1.0);
  EXPECT_GT(defs[0].end_frac, 0.999);
}

TEST(DetectSegmentsFromJson, AvailabilityBlanksLateralG) {
  std::string lap =
      R"("lap_number":1,"lap_time_ms":20000,"track_length":1000,"brake":[],"throttle":[],)"
      R"("lon_g":[],"lat":[],"lon":[],"steering":[],"t":[)";
  std::string d = "\"d\":[", speed = "\"speed\":[", lat_g = "\"lat_g\":[", avail = "[";
  for (int i = 0; i < 200; ++i) {
    const bool bend = i >= 40 && i < 60;
    const char* sep = i ? "," : "";
    lap += sep + std::to_string(i * 100);
    d += sep + std::to_string(i * 5);
    speed += std::string(sep) + (bend ? "40" : "80");
    lat_g += std::string(sep) + (bend ? "0.9" : "0");
    avail += std::string(sep) + (i < 150 && bend ? "false" : "true");
  }
  const std::string body = lap + "]," + d + "]," + speed + "]," + lat_g + "]";
  auto found = detect_segments_from_json("{" + body + "}");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->size(), 1u);
  auto blanked = detect_segments_from_json("{" + body + R"(,"channel_availability":{"lat_g":)" +
                                           avail + "]}}");
  ASSERT_TRUE(blanked) << blanked.error();
  EXPECT_TRUE(blanked->empty());
  // Malformed text and a malformed availability are the reader's errors.
  EXPECT_FALSE(detect_segments_from_json("{" + body));
  const auto bad =
      detect_segments_from_json("{" + body + R"(,"channel_availability":{"lat_g":3}})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid type"), std::string::npos) << bad.error();
  const auto missing = detect_segments_from_json(R"({"lap_number":1})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field"), std::string::npos) << missing.error();
}

TEST(SegmentDefinitionJson, DefaultsAndRequiredMembers) {
  const auto def = json::from_json_text<SegmentDefinition>(
      R"({"id":"t1","label":"Turn 1","provenance":"explicit","start_frac":0.1,"apex_frac":0.15,"end_frac":0.2,"x":{"y":1}})");
  ASSERT_TRUE(def) << def.error().to_string();
  EXPECT_FALSE(def->marker_only);
  EXPECT_FALSE(def->name);
  const auto arr =
      json::from_json_text<SegmentDefinition>(R"(["t1","Turn 1",null,"detected",0.1,0.15,0.2])");
  ASSERT_TRUE(arr) << arr.error().to_string();
  EXPECT_EQ(arr->provenance, SegmentProvenance::Detected);
  const auto six =
      json::from_json_text<SegmentDefinition>(R"(["t1","Turn 1",null,"detected",0.1,0.15])");
  ASSERT_FALSE(six);
  EXPECT_NE(six.error().to_string().find("invalid length 6"), std::string::npos)
      << six.error().to_string();
  const auto no_apex = json::from_json_text<SegmentDefinition>(
      R"({"id":"t1","label":"Turn 1","provenance":"explicit","start_frac":0.1,"end_frac":0.2})");
  ASSERT_FALSE(no_apex);
  EXPECT_NE(no_apex.error().to_string().find("missing field `apex_frac`"), std::string::npos);
  const auto casing = json::from_json_text<SegmentDefinition>(
      R"({"id":"t1","label":"Turn 1","provenance":"Explicit","start_frac":0.1,"apex_frac":0.1,"end_frac":0.2})");
  ASSERT_FALSE(casing);
  EXPECT_NE(casing.error().to_string().find("unknown variant"), std::string::npos);
  const auto straight = json::from_json_text<StraightSegmentDefinition>(
      R"({"id":"s","label":"Straight","provenance":"explicit","preceding_turn_id":"a","following_turn_id":"b"})");
  ASSERT_FALSE(straight);
  EXPECT_NE(straight.error().to_string().find("missing field `window_unavailable`"),
            std::string::npos);
}

// A fix is usable when both coordinates are finite and on the globe (the
// poles and the date line included) and it is not (0, 0).
TEST(ValidFixAt, CoordinatesOnTheGlobe) {
  struct Row {
    double lat, lon;
    bool valid;
  };
  const Row rows[] = {{90.0, 180.0, true},  {-90.0, -180.0, true}, {95.0, 7.0, false},
                      {45.0, 190.0, false}, {0.0, 0.0, false},     {0.0, 7.0, true}};
  for (const Row& r : rows) {
    LapTelemetryData lap;
    lap.t = {0};
    lap.lat = {r.lat};
    lap.lon = {r.lon};
    EXPECT_EQ(valid_fix_at(lap, 0).has_value(), r.valid) << r.lat << ", " << r.lon;
  }
}

}  // namespace
}  // namespace telemetry
