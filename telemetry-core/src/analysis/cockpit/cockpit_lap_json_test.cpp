/*
 * Compares the written text of laps, points, samples and lap references character for character,
 * so member order, number form and the difference between absent and null are all fixed here. Each
 * case fills a structure, runs one writer function on a fresh json::Writer through `written`, and
 * checks the whole result.
 */
#include "telemetry/analysis/cockpit/cockpit_lap_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include "math/constants.h"

namespace telemetry {
namespace {

// Gives the callback a new writer and returns the finished text, so the callback has to close
// whatever it opens.
template <class F>
std::string written(F&& write) {
  json::Writer w;
  write(w);
  return w.take();
}

// Top speed and data are left unset: the first is expected as null, the second as an empty points
// array with no further members.
CockpitLap plain_lap() {
  CockpitLap lap;
  lap.lap_number = 5;  // payload numbers are floats: written back as 5.0
  lap.lap_time_ms = 90000;
  lap.is_valid = true;
  return lap;
}

TEST(CockpitLapJson, LapWithoutTakenUpPayloadHasPlainMembersAndEmptyPoints) {
  EXPECT_EQ(
      written([](json::Writer& w) { write_cockpit_lap(w, plain_lap()); }),
      R"({"lapNumber":5.0,"lapTimeMs":90000.0,"isValid":true,"maxSpeedMph":null,"points":[]})");
}

TEST(CockpitLapJson, TakenUpLapWritesPresentMembersInFixedOrder) {
  CockpitLap lap = plain_lap();
  CockpitLapData d;
  PayloadPoint p;
  p.t = 0.5;
  p.d = 12.0;
  p.lat = std::optional<double>(51.25);
  p.brake = std::optional<double>();  // present without a value
  // A NaN is a present value, yet it gives the same null as the brake set without one.
  p.lateral_g = std::optional<double>(kNaN);
  json::KeyedMap<double> ch;
  // Stored order is neither sorted nor reversed on the way out: rpm is expected before gear, as
  // inserted.
  ch.insert_or_replace("rpm", 7000.0);
  ch.insert_or_replace("gear", kNaN);
  p.channels = ch;
  // The second point is left at its defaults, which shows that t and d are written even when
  // nothing else is set.
  d.points = {p, PayloadPoint{}};
  d.write_points = true;
  RawChannelSeries raw;
  raw.insert_or_replace("10", {{1.0, 2.0}});
  // A raw channel without samples keeps its key, with an empty array.
  raw.insert_or_replace("2", {});
  d.raw_channels = raw;
  PayloadValue::Map units;
  // Inserted as b then 10 but expected as 10 then b: a map inside a payload value doesn't come out
  // in insertion order, unlike the raw channels above.
  units.insert_or_replace("b", "bar");
  units.insert_or_replace("10", "x");
  d.channel_units = PayloadValue(units);
  d.timing_source = "gps_crossing";
  d.accepted_capture_association = nullptr;  // present, written as null
  lap.data = d;
  EXPECT_EQ(written([&](json::Writer& w) { write_cockpit_lap(w, lap); }),
            R"({"lapNumber":5.0,"lapTimeMs":90000.0,"isValid":true,"maxSpeedMph":null,)"
            R"("points":[{"t":0.5,"d":12.0,"lat":51.25,"brake":null,"lateralG":null,)"
            R"("channels":{"rpm":7000.0,"gear":null}},{"t":0.0,"d":0.0}],)"
            R"("rawChannels":{"10":[{"timestampMs":1.0,"value":2.0}],"2":[]},)"
            R"("channelUnits":{"10":"x","b":"bar"},"acceptedCaptureAssociation":null,)"
            R"("timingSource":"gps_crossing"})");

  // Points not marked for output: the array stays empty, the rest is written.
  lap.data->write_points = false;
  // Resetting a member removes its key. For the capture association this is the counterpart of the
  // null above, which kept the key.
  lap.data->raw_channels.reset();
  lap.data->channel_units.reset();
  lap.data->accepted_capture_association.reset();
  lap.data->timing_resolution_ms = 1.0;
  EXPECT_EQ(written([&](json::Writer& w) { write_cockpit_lap(w, lap); }),
            R"({"lapNumber":5.0,"lapTimeMs":90000.0,"isValid":true,"maxSpeedMph":null,)"
            R"("points":[],"timingSource":"gps_crossing","timingResolutionMs":1.0})");
}

// Points and samples are written into room made for their longest text:
// every member present with the longest float text, one after another in
// an array that already holds a value, and samples that are not finite.
TEST(CockpitLapJson, PointsAndSamplesAtTheirLongestFollowOtherValues) {
  // A sign, 17 digits and a three-digit negative exponent make 24 characters, so a point with all
  // eleven numbers set to it puts the reserved room to the test.
  const double longest = -1.2345678901234567e-300;
  const std::string f = json::float_text(longest);
  PayloadPoint p;
  p.t = longest;
  p.d = longest;
  for (PayloadNumber* n : {&p.lat, &p.lon, &p.speed, &p.brake, &p.throttle, &p.lateral_g,
                           &p.longitudinal_g, &p.gear, &p.rpm})
    *n = std::optional<double>(longest);
  std::string point = "{\"t\":" + f + ",\"d\":" + f;
  // The names must stand in the order write_point uses, because the result is compared as text.
  for (const char* k :
       {"lat", "lon", "speed", "brake", "throttle", "lateralG", "longitudinalG", "gear", "rpm"})
    point += std::string(",\"") + k + "\":" + f;
  point += "}";
  EXPECT_EQ(written([&](json::Writer& w) {
              w.begin_array();
              // The leading 1 shows that a point gets its comma after an earlier value, and the
              // second point that it gets one after another point.
              w.uint(1);
              write_cockpit_lap_point(w, p);
              write_cockpit_lap_point(w, p);
              w.end_array();
            }),
            "[1," + point + "," + point + "]");
  EXPECT_EQ(written([&](json::Writer& w) {
              w.begin_object();
              w.key("s");
              // The same sample writer is used as a member's value and then as array elements,
              // where the separators differ.
              write_payload_sample(w, {longest, longest});
              w.key("a");
              w.begin_array();
              // Non-finite numbers become null on either side of a sample, while negative zero
              // keeps its sign.
              write_payload_sample(w, {kNaN, -0.0});
              write_payload_sample(w, {1.0, std::numeric_limits<double>::infinity()});
              w.end_array();
              w.end_object();
            }),
            "{\"s\":{\"timestampMs\":" + f + ",\"value\":" + f +
                "},\"a\":[{\"timestampMs\":null,\"value\":-0.0},"
                "{\"timestampMs\":1.0,\"value\":null}]}");
}

// An unknown lap number gives an empty object rather than a null member; a known 7 is written as
// 7.0.
TEST(CockpitLapJson, ReferenceObjectHoldsTheLapNumberOnlyWhenKnown) {
  EXPECT_EQ(written([](json::Writer& w) { write_cockpit_reference(w, std::nullopt); }), "{}");
  EXPECT_EQ(written([](json::Writer& w) { write_cockpit_reference(w, PayloadValue(7)); }),
            R"({"lapNumber":7.0})");
}

}  // namespace
}  // namespace telemetry
