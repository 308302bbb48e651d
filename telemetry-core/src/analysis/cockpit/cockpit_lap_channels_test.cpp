#include "telemetry/analysis/cockpit/cockpit_lap_channels_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace telemetry {
namespace {

std::string lap_channels_json_of(const std::string& request) {
  const auto r = cockpit_lap_channels_json(request);
  return r ? *r : "error: " + r.error();
}

TEST(CockpitLapChannels, EmptyRequestsAndErrors) {
  EXPECT_EQ(lap_channels_json_of(R"({"lapNumber":3,"points":[]})"), "[]");
  EXPECT_EQ(lap_channels_json_of(R"({"lapNumber":3,"points":[{"t":0}]})"), "[{}]");
  EXPECT_EQ(lap_channels_json_of(R"({"points":[]})"),
            "error: Invalid cockpit lap channels request: missing field `lapNumber` at line 1 "
            "column 13");
  EXPECT_EQ(lap_channels_json_of(R"({"lapNumber":null,"points":[]})"),
            "error: Invalid cockpit lap channels request: invalid type: null, expected f64 at "
            "line 1 column 17");
  EXPECT_NE(lap_channels_json_of(
                R"({"lapNumber":1,"points":[],"channelDescriptors":[{"shortName":"x"}]})")
                .find("missing field `key`"),
            std::string::npos);
}

TEST(CockpitLapChannels, RawBrakeBecomesPercentByItsRange) {
  const struct {
    const char* samples;
    const char* expected;
  } cases[] = {
      {R"([[0,0],[100,1]])", R"([{"brake":50.0)"},     // fractions of travel
      {R"([[0,0],[100,80]])", R"([{"brake":40.0)"},    // already percent
      {R"([[0,0],[100,250]])", R"([{"brake":50.0)"},   // rescaled by its range
      {R"([[0,150],[100,150]])", R"([{"brake":0.0)"},  // flat outside [0, 100]
      {R"([[0,5],[100,5]])", R"([{"brake":5.0)"},
  };
  for (const auto& c : cases) {
    const std::string out = lap_channels_json_of(
        std::string(R"({"lapNumber":1,"points":[{"t":50}],"rawChannels":{"brake":)") + c.samples +
        "}}");
    EXPECT_EQ(out.substr(0, std::string(c.expected).size()), c.expected)
        << c.samples << " -> " << out;
  }
  // Raw brake values 0, 125 and 250 read at their own times: 0, 50 and 100.
  EXPECT_EQ(lap_channels_json_of(R"({"lapNumber":1,"points":[{"t":0},{"t":10},{"t":20}],)"
                                 R"("rawChannels":{"brake":[[0,0],[10,125],[20,250]]}})"),
            R"([{"brake":0.0,"channels":{"brake":0.0}},{"brake":50.0,"channels":{"brake":125.0}},)"
            R"({"brake":100.0,"channels":{"brake":250.0}}])");
  // Throttle outside [0, 100] is clamped, never rescaled.
  EXPECT_EQ(
      lap_channels_json_of(
          R"({"lapNumber":1,"points":[{"t":100}],"rawChannels":{"throttle":[[0,0],[100,250]]}})"),
      R"([{"throttle":100.0,"channels":{"throttle":250.0}}])");
  // Points with a brake of their own above 2 keep theirs, on every point.
  EXPECT_EQ(
      lap_channels_json_of(
          R"({"lapNumber":1,"points":[{"t":50,"brake":40},{"t":60}],"rawChannels":{"brake":[[0,0],[100,1]]}})"),
      R"([{"channels":{"brake":0.5}},{"channels":{"brake":0.6}}])");
}

TEST(CockpitLapChannels, SamplesRawChannelsWithinTheirGaps) {
  // Samples every 10 ms: the default gap is 30 ms.
  const std::string raw =
      R"("rawChannels":{"rpm":[[0,1000],[10,2000],[20,3000],[100,4000],[110,null],[120,6000]]})";
  const auto at = [&](const std::string& t, const std::string& extra = "") {
    return lap_channels_json_of(R"({"lapNumber":1,"points":[{"t":)" + t + "}]," + raw + extra +
                                "}");
  };
  EXPECT_EQ(at("5"), R"([{"channels":{"rpm":1500.0}}])");
  EXPECT_EQ(at("-1"), "[{}]");
  EXPECT_EQ(at("130"), "[{}]");
  EXPECT_EQ(at("60"), "[{}]");                                        // 80 ms apart
  EXPECT_EQ(at("100.00000001"), R"([{"channels":{"rpm":4000.0}}])");  // an exact hit
  EXPECT_EQ(at("105"), "[{}]");                                       // next to a null
  const std::string descriptors =
      R"(,"channelDescriptors":[{"key":"rpm","samplePeriodUs":40000,"interpolation":"step"}])";
  EXPECT_EQ(at("60", descriptors), R"([{"channels":{"rpm":3000.0}}])");
  EXPECT_EQ(lap_channels_json_of(
                R"({"lapNumber":1,"points":[{"t":5,"channels":{"rpm":7}}],)" + raw +
                R"(,"channelDescriptors":[{"key":"rpm","interpolation":"unsupported"}]})"),
            R"([{"channels":{}}])");
}

TEST(CockpitLapChannels, PutsAccelerationOnG) {
  // A raw lateral channel in m/s² is divided by g; the 100 ms offset limit
  // keeps points away from its samples out.
  const std::string raw =
      R"("rawChannels":{"GPS LatAcc":[[0,9.5],[300,9.5]],"rpm":[[0,1],[300,1]]})";
  EXPECT_EQ(
      lap_channels_json_of(
          R"({"lapNumber":1,"points":[{"t":0},{"t":150}],"maxRawAccelerationOffsetMs":100,)" + raw +
          "}"),
      R"([{"channels":{"GPS LatAcc":0.9687304023290318,"rpm":1.0}},{"channels":{"rpm":1.0}}])");
  // The points' own G above 3.5 is converted; within 3.5 it is left alone.
  EXPECT_EQ(
      lap_channels_json_of(
          R"({"lapNumber":1,"points":[{"t":0,"lateralG":12,"longitudinalG":0.5},{"t":1,"lateralG":null}]})"),
      R"([{"lateralG":1.223659455573514},{}])");
  // A point's own latG entry is kept (and scaled with the others); a null
  // entry takes the raw value.
  EXPECT_EQ(
      lap_channels_json_of(
          R"({"lapNumber":1,"points":[{"t":0,"channels":{"latG":9.80665}},{"t":0,"channels":{"latG":null}}],)"
          R"("rawChannels":{"latG":[[0,0.5],[10,0.5]]}})"),
      R"([{"channels":{"latG":1.0}},{"channels":{"latG":0.5}}])");
}

// The unit of a G trace is read from the trace as a whole: one spike above
// 3.5 leaves a trace in g as it is; a trace that passes 3.5 on more than one
// sample in fifty is in m/s².
TEST(CockpitLapChannels, OneSpikeLeavesATraceInG) {
  // A raw channel in g with one kerb spike: the point reads 1.0, not 0.102.
  EXPECT_EQ(lap_channels_json_of(
                R"({"lapNumber":1,"points":[{"t":0}],)"
                R"("rawChannels":{"GPS LatAcc":[[0,1.0],[40,1.2],[80,3.6]]}})"),
            R"([{"channels":{"GPS LatAcc":1.0}}])");
  // The points' own G: `big` of 100 samples at `value` (the rest at 1).
  const auto points_with = [](int big, const std::string& value) {
    std::string points;
    for (int i = 0; i < 100; ++i) {
      if (i > 0) points += ",";
      points += R"({"t":)" + std::to_string(i) + R"(,"lateralG":)" + (i < big ? value : "1") + "}";
    }
    return R"({"lapNumber":1,"points":[)" + points + "]}";
  };
  const struct {
    int big;
    const char* value;
    bool converted;
  } cases[] = {{1, "9", false}, {2, "9", false}, {3, "9", true}, {60, "9", true},
               {3, "3.5", false}};  // exactly 3.5 is still g
  for (const auto& c : cases) {
    const std::string out = lap_channels_json_of(points_with(c.big, c.value));
    EXPECT_EQ(out.starts_with(R"([{"lateralG":)"), c.converted) << c.big << ": " << out;
    if (!c.converted) {
      EXPECT_TRUE(out.starts_with("[{},{},")) << c.big << ": " << out;
    }
  }
}

// A G channel whose descriptor names its unit is read in that unit: noisy
// G derived from GPS on a 10 Hz car log, which its reader names in G, stays
// in g though one sample in ten passes 3.5; a channel named in m/s² is
// divided though it never passes 3.5. Without a unit (or with one that is
// no acceleration unit) the trace decides, raw or in the points' channels.
TEST(CockpitLapChannels, AChannelNamedInGIsReadInG) {
  std::string trace;
  for (int i = 0; i < 100; ++i) {
    if (i > 0) trace += ",";
    trace += "[" + std::to_string(i * 100) + "," + (i % 10 == 0 ? "3.9" : "0.8") + "]";
  }
  const auto request = [&](const std::string& descriptor, bool in_points) {
    std::string points = R"({"t":100})";
    if (in_points) points = R"({"t":100,"channels":{"GPS LatAcc":0.8}},{"t":0,"channels":{"GPS LatAcc":3.9}},{"t":0,"channels":{"GPS LatAcc":3.9}})";
    std::string out = R"({"lapNumber":1,"points":[)" + points + "]";
    if (!in_points) out += R"(,"rawChannels":{"GPS LatAcc":[)" + trace + "]}";
    if (!descriptor.empty())
      out += R"(,"channelDescriptors":[{"key":"GPS LatAcc")" + descriptor + "}]";
    return out + "}";
  };
  const struct {
    const char* descriptor;
    bool in_g;
  } cases[] = {{R"(,"unit":"G")", true},     {R"(,"unit":" g ")", true},
               {"", false},                  {R"(,"unit":"")", false},
               {R"(,"unit":"deg")", false},  {R"(,"unit":null)", false}};
  for (const auto& c : cases) {
    for (const bool in_points : {false, true}) {
      const std::string out = lap_channels_json_of(request(c.descriptor, in_points));
      EXPECT_TRUE(out.starts_with(c.in_g ? R"([{"channels":{"GPS LatAcc":0.8})"
                                         : R"([{"channels":{"GPS LatAcc":0.0815)"))
          << c.descriptor << (in_points ? " in the points: " : ": ") << out;
    }
  }
  // Named in m/s², a trace within 3.5 is divided all the same.
  const std::string out = lap_channels_json_of(
      R"({"lapNumber":1,"points":[{"t":0}],"rawChannels":{"latG":[[0,2.0],[10,2.0]]},)"
      R"("channelDescriptors":[{"key":"latG","unit":"m/s²"}]})");
  EXPECT_TRUE(out.starts_with(R"([{"channels":{"latG":0.2039)")) << out;
}

TEST(CockpitLapChannels, LapZeroTakesGpsChannelsOnlyAtTheirOwnSamples) {
  const std::string raw = R"("rawChannels":{" GPS Speed ":[[0,10],[10,20]]})";
  EXPECT_EQ(lap_channels_json_of(R"({"lapNumber":0,"isValid":false,"points":[{"t":0},{"t":5}],)" +
                                 raw + "}"),
            R"([{"channels":{" GPS Speed ":10.0}},{}])");
  EXPECT_EQ(lap_channels_json_of(R"({"lapNumber":0,"points":[{"t":0},{"t":5}],)" + raw + "}"),
            R"([{"channels":{" GPS Speed ":10.0}},{"channels":{" GPS Speed ":15.0}}])");
}

TEST(CockpitLapChannels, NamesLongerThanAShortStringKeepTheirText) {
  // Names held on the heap, not inside the string: the answer is written
  // after the raw channels are prepared, and must still read them whole.
  const std::string out = lap_channels_json_of(
      R"({"lapNumber":1,"points":[{"t":0},{"t":5,"channels":{"Oil Pressure Sensor 1":2}}],)"
      R"("rawChannels":{"Oil Pressure Sensor 1":[[0,1],[10,3]],)"
      R"("Water Temperature Sensor":[[0,80],[10,90]]}})");
  EXPECT_EQ(out,
            R"([{"channels":{"Oil Pressure Sensor 1":1.0,"Water Temperature Sensor":80.0}},)"
            R"({"channels":{"Oil Pressure Sensor 1":2.0,"Water Temperature Sensor":85.0}}])");
}

TEST(CockpitLapChannels, RetainResolvableChannelsKeepsTheOrderOfTheRest) {
  // "oil" is unsupported; "OP" is the short name of two descriptors and
  // ambiguous; unknown names stay.
  std::vector<DescriptorFields> d = {
      DescriptorFields{"oil", "OP", std::nullopt, "unsupported", std::nullopt},
      DescriptorFields{"oil2", "OP", std::nullopt, std::nullopt, std::nullopt}};
  ChannelDescriptorTable table;
  table.descriptors = d;
  PointChannels c;
  for (const char* name : {"rpm", "oil", "water", "OP", "speed"}) c.insert_or_replace(name, 1.0);
  retain_resolvable_channels(c, table);
  std::vector<std::string> kept;
  for (const auto& e : c) kept.push_back(e.key);
  EXPECT_EQ(kept, (std::vector<std::string>{"rpm", "water", "speed"}));
}

TEST(CockpitLapChannels, MergeLaysTheUpdateOverThePoint) {
  CockpitPoint p{5.0, 10.0, std::nullopt, 0.3, std::nullopt, PointChannels{}};
  CockpitPointUpdate u;
  u.throttle = 80.0;
  PointChannels c;
  c.insert_or_replace("rpm", 4000.0);
  u.channels = c;
  const auto m = merge_cockpit_point_update(p, u);
  EXPECT_EQ(m.brake, 10.0);
  EXPECT_EQ(m.throttle, 80.0);
  EXPECT_EQ(m.lateral_g, 0.3);
  EXPECT_EQ(m.channels, c);
  EXPECT_EQ(m.t, 5.0);
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(CockpitLapChannels, PercentOfRangeIsLimitedAndFlatChannelsReadZero) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double x, expected;
  } cases[] = {{-10.0, 0.0}, {-5.0, 0.0}, {0.0, 25.0}, {15.0, 100.0}, {20.0, 100.0}};
  for (const auto& c : cases) EXPECT_EQ(percent_of_range(c.x, -5.0, 20.0), c.expected) << c.x;
  EXPECT_TRUE(std::isnan(percent_of_range(kNaN, -5.0, 20.0)));
  EXPECT_EQ(zero_percent(kNaN), 0.0);
  EXPECT_EQ(zero_percent(250.0), 0.0);
}

}  // namespace
}  // namespace telemetry
