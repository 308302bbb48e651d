/*
 * Exercises the way from a saved session's text to the laps answer, and some of its steps on their
 * own. Small builders write rows and payloads as JSON, cut each payload into chunks and join
 * everything into one session text, so most tests run the real reader, the pipeline and the writer
 * together. The tests for selection and row summaries call those functions directly, and one large
 * session is pinned by size and hash. Expected texts show whole numbers as 1.0, because that is
 * how the writer prints them.
 */
#include "telemetry/analysis/cockpit/session_cockpit_laps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "telemetry/summary.h"

namespace telemetry {
namespace {

// JSON text of a string value.
std::string quoted(const std::string& s) {
  // A payload is JSON held inside a JSON string, so its quotes must be escaped; the library's own
  // writer does that.
  json::Writer w;
  w.string(s);
  return w.take();
}

// The stored payload of a lap: `n` points along a straight line northwards
// from (lat0, 0.5), one every 100 ms, about 11 m apart, with speeds.
std::string lap_payload(double lap_number, double lap_time_ms, int n, const std::string& extra = "",
                        double lat0 = 0.0, double speed_peak = 100.0) {
  std::string points = "[";
  for (int i = 0; i < n; ++i) {
    // One point in the middle carries the peak and the others 50, so an entry's top speed of 100
    // proves that the points were searched.
    const double speed = i == n / 2 ? speed_peak : 50.0;
    // The comma is wrapped in a std::string because adding a literal to a literal or pointer would
    // not join texts.
    points += std::string(i ? "," : "") + "{\"t\":" + std::to_string(i * 100) +
              ",\"d\":" + std::to_string(i) + ",\"lat\":" + std::to_string(lat0 + i * 0.0001) +
              ",\"lon\":0.5,\"speed\":" + std::to_string(speed) + "}";
  }
  points += "]";
  // `extra` lands inside the lap object, straight after the points, so it has to begin with a
  // comma.
  return R"({"version":1,"lap":{"lapNumber":)" + std::to_string(lap_number) + R"(,"lapTimeMs":)" +
         std::to_string(lap_time_ms) + R"(,"points":)" + points + extra + "}}";
}

// A row with telemetry and a payload generation, and its payload in two chunks.
struct StoredLap {
  std::string row;
  std::string payload;
};

StoredLap stored_lap(int number, double time_ms, int points = 20,
                     const std::string& row_extra = "") {
  // The chunk count of 2 must match the two halves session_text makes, or the lap would count as
  // unloaded. `row_extra` needs its own leading comma.
  std::string row = R"({"hasTelemetry":true,"payloadGenerationId":"g","chunkCount":2,"valid":true,)"
                    R"("lapNumber":)" +
                    std::to_string(number) + R"(,"lapTimeMs":)" + std::to_string(time_ms) +
                    row_extra + "}";
  // The payload repeats the row's lap number and time, because a payload that disagrees with its
  // row is not taken up.
  return {row, lap_payload(number, time_ms, points)};
}

std::string session_text(const std::vector<StoredLap>& laps, const std::string& summaries = "[]",
                         const std::string& tail = "") {
  std::string rows = "[", payloads = "[";
  for (std::size_t i = 0; i < laps.size(); ++i) {
    rows += (i ? "," : "") + laps[i].row;
    const std::string& p = laps[i].payload;
    // The cut falls in the middle of the JSON, so neither half can be parsed alone. An empty
    // payload still gives two chunks, both empty.
    const std::size_t half = p.size() / 2;
    payloads += std::string(i ? "," : "") + "{\"chunks\":[" + quoted(p.substr(0, half)) + "," +
                quoted(p.substr(half)) + "]}";
  }
  // `tail` follows the last member of the session object, so it must start with a comma when it is
  // given.
  return "{\"rows\":" + rows + "],\"payloads\":" + payloads + "],\"lapSummaries\":" + summaries +
         tail + "}";
}

std::string cockpit_laps_json_of(const std::string& text) {
  auto r = saved_session_cockpit_laps_json(text);
  // The expectation does not end the test, so the next line returns an empty text instead of
  // reading a value that is not there.
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::string();
}

// Each row takes a different way through the classification: two are taken up, two are legacy, one
// has no telemetry and appears nowhere, and two end up unloaded for different reasons.
TEST(SessionCockpitLaps, ClassifiesRowsAndListsTakenUpLaps) {
  std::vector<StoredLap> laps = {stored_lap(1, 61000), stored_lap(2, 60000)};
  laps.push_back({R"({"hasTelemetry":true,"lapNumber":3})", ""});            // legacy
  laps.push_back({R"({"hasTelemetry":true,"payloadGenerationId":0})", ""});  // legacy, no number
  laps.push_back({R"({"hasTelemetry":false,"lapNumber":5})", ""});           // nowhere
  // A chunk count given as a list is refused, even with the right number of chunks inside it.
  laps.push_back(
      {R"({"hasTelemetry":1,"payloadGenerationId":"g","chunkCount":[2],"lapNumber":6})", "x"});
  // The text " 2 " passes as a count, so this row gets as far as the take-up, where the payload's
  // lap 8 does not fit the row's lap 7.
  laps.push_back(
      {R"({"hasTelemetry":1,"payloadGenerationId":"g","chunkCount":" 2 ","lapNumber":7,"lapTimeMs":1})",
       lap_payload(8, 1, 3)});  // identity mismatch
  const std::string out = cockpit_laps_json_of(session_text(laps));
  // The reference is null because these rows lack the summary members, yet a lap is still chosen
  // as reference in the selection.
  EXPECT_EQ(out.substr(0, out.find("\"laps\"")),
            R"({"unloaded":[6.0,7.0],"legacy":[3.0,null],"reference":null,)");
  // Lap 2 is quickest: it is the reference and the selection leads with it.
  EXPECT_NE(out.find(R"("selection":{"selectedLaps":[1.0,2.0],"refLap":2.0}})"), std::string::npos)
      << out;
  // The top speed of 100 comes from the points, since no summary lists this lap.
  EXPECT_NE(
      out.find(
          R"({"lapNumber":1.0,"lapTimeMs":61000.0,"isValid":true,"maxSpeedMph":100.0,"points":[{"t":0.0,)"),
      std::string::npos)
      << out;
}

TEST(SessionCockpitLaps, SummariesComeFirstAndCarryTheLastMatchingLap) {
  // The set covers the reasons a processed lap is not added on its own: lap 2 is in a summary, lap
  // 0 is an out lap beside positive ones, and lap 4 has too few points.
  std::vector<StoredLap> laps = {stored_lap(1, 61000),    stored_lap(2, 60000),
                                 stored_lap(2, 60000),    stored_lap(0, 70000),
                                 stored_lap(4, 65000, 1), stored_lap(5, 66000, 2)};
  // The first summary gives seconds, a null speed and no validity, which become 60500 ms, 0.0 and
  // true. The second has no stored lap behind it.
  const std::string out = cockpit_laps_json_of(session_text(
      laps,
      R"([{"lapNumber":2,"lapTime":60.5,"maxSpeedMph":null},{"lapNumber":9,"isValid":false}])"));
  // Summary entries first (lap 9 without data), then lap 1; lap 0 is an out
  // lap, lap 4 has one point (lap 5's two are enough), the second lap 2 is
  // already listed.
  std::vector<std::string> heads;
  // Each head is the text from the lap number up to the points. A written reference object would
  // match the search as well, but here the reference is null.
  for (std::size_t p = out.find("{\"lapNumber\""); p != std::string::npos;
       p = out.find("{\"lapNumber\"", p + 1)) {
    heads.push_back(out.substr(p, out.find("\"points\"", p) - p));
  }
  // Lap 2 shows the summary's values and not the 60000 ms and top speed of 100 in its stored
  // payload.
  EXPECT_EQ(heads,
            (std::vector<std::string>{
                R"({"lapNumber":2.0,"lapTimeMs":60500.0,"isValid":true,"maxSpeedMph":0.0,)",
                R"({"lapNumber":9.0,"lapTimeMs":0.0,"isValid":false,"maxSpeedMph":0.0,)",
                R"({"lapNumber":1.0,"lapTimeMs":61000.0,"isValid":true,"maxSpeedMph":100.0,)",
                R"({"lapNumber":5.0,"lapTimeMs":66000.0,"isValid":true,"maxSpeedMph":100.0,)"}));
  // Lap 9 has no data, so its points are written as an empty list rather than left out.
  EXPECT_NE(out.find(R"("maxSpeedMph":0.0,"points":[]})"), std::string::npos);
}

TEST(SessionCockpitLaps, OutLapKeptWhenNoLapHasAPositiveNumber) {
  // Lap 0 is dropped only beside a positively numbered lap; alone it must stay, or the session
  // would show nothing.
  const std::string out = cockpit_laps_json_of(session_text({stored_lap(0, 70000)}));
  EXPECT_NE(out.find(R"("laps":[{"lapNumber":0.0)"), std::string::npos) << out;
}

TEST(SessionCockpitLaps, CompleteRowSummariesPickTheReference) {
  // These members make a row summary complete; the source has to name the generation "g" that
  // stored_lap writes.
  const std::string summary =
      R"(,"lapLengthM":2000,"hasGpsDropout":false,"lapSummarySource":"generation:g")";
  // Lap 4 is the representative lap of the rows but was not taken up.
  std::vector<StoredLap> laps = {stored_lap(1, 61000, 20, summary),
                                 stored_lap(2, 60000, 20, summary)};
  // At 50000 ms this is the quickest row, but it claims 5 chunks where session_text stores 2, so
  // it is unloaded and yet still picked as the reference.
  laps.push_back({R"({"hasTelemetry":true,"payloadGenerationId":"g","chunkCount":5,"valid":true,)"
                  R"("lapNumber":4,"lapTimeMs":50000,"lapLengthM":2000,"hasGpsDropout":false,)"
                  R"("lapSummarySource":"generation:g"})",
                  ""});
  // As the reference was not taken up, laps 1 and 2 are dropped as well. Lap 1 is listed only
  // through its summary, without points, which leaves no candidate for a selection.
  std::string out = cockpit_laps_json_of(session_text(laps, R"([{"lapNumber":1}])"));
  EXPECT_NE(
      out.find(
          R"("reference":{"lapNumber":4.0},"laps":[{"lapNumber":1.0,"lapTimeMs":0.0,"isValid":true,"maxSpeedMph":0.0,"points":[]}],"selection":null)"),
      std::string::npos)
      << out;
  // One row without hasGpsDropout: the summaries are incomplete.
  laps[0] = stored_lap(1, 61000, 20, R"(,"lapLengthM":2000,"lapSummarySource":"generation:g")");
  // A single incomplete row is enough to turn the reference into null, although lap 2 is still
  // complete.
  out = cockpit_laps_json_of(session_text(laps));
  EXPECT_NE(out.find(R"("reference":null)"), std::string::npos) << out;
  // Complete summaries without an eligible candidate.
  const std::string invalid =
      R"(,"lapLengthM":0,"hasGpsDropout":true,"lapSummarySource":"generation:g")";
  // Here the summaries are complete but none is picked, so the reference is written as {}, which
  // is distinct from the null of incomplete summaries.
  out = cockpit_laps_json_of(session_text({stored_lap(1, 61000, 20, invalid)}));
  EXPECT_NE(out.find(R"("reference":{},)"), std::string::npos) << out;
}

TEST(SessionCockpitLaps, ReMeasuresPointsAlongTheReferenceLap) {
  // Two 200-point laps along the same line (about 2.2 km); lap 2 is the
  // reference, lap 1 starts a tenth of a step further north, and its distances are
  // re-measured against lap 2 (they no longer read 0, 1, 2 ...).
  StoredLap a = stored_lap(1, 61000, 200);
  // The start is shifted by 0.00001 degrees against a point spacing of 0.0001. std::to_string
  // prints six decimals, so the shift just survives in the payload.
  a.payload = lap_payload(1, 61000, 200, "", 0.00001);
  const StoredLap b = stored_lap(2, 60000, 200);
  CockpitLapsResult r = build_session_cockpit_laps(*saved_session_from_text(session_text({a, b})));
  ASSERT_EQ(r.processed.size(), 2u);
  // The laps are inspected in the result itself rather than in the JSON, so the distances can be
  // compared with a tolerance.
  const auto& p1 = r.processed[0].points;
  const auto& p2 = r.processed[1].points;
  // 0.0001 degrees of latitude at the equator: 11.057 m in the local frame.
  const double step = 11.0574;
  EXPECT_NEAR(p2[0].d, 0.0, 1e-9);
  // 199 steps of 11.0574 m come to about 2200.4 m, far from the stored distance of 199.
  EXPECT_NEAR(p2[199].d, 199 * step, 0.5);
  // Point 100 of the shifted lap lies 100.1 steps along the reference, about 1106.8 m.
  EXPECT_NEAR(p1[100].d, 100.1 * step, 0.5);
  EXPECT_NEAR(p1[0].d, 0.0, 1e-9);  // the lap's own start anchors at 0
}

TEST(SessionCockpitLaps, SelectionRules) {
  // The entries claim points without referring to a processed lap. That is enough, because the
  // selection reads only the flag.
  const auto entry = [](double n, double t, bool valid) {
    CockpitLapEntry e;
    e.lap_number = PayloadValue(n);
    e.lap_time_ms = PayloadValue(t);
    e.is_valid = PayloadValue(valid);
    e.has_points = true;
    return e;
  };
  const std::vector<CockpitLapEntry> four = {entry(1, 63, true), entry(2, 62, true),
                                             entry(3, 61, true), entry(4, 60, true)};
  // Lap 4 is the quickest but not among the first three candidates, so it is put in front and lap
  // 3 falls out.
  auto s = choose_lap_selection(four, std::nullopt);
  EXPECT_EQ(s->ref_lap, PayloadValue(4.0));
  EXPECT_EQ(s->selected_laps, (std::vector<PayloadValue>{4.0, 1.0, 2.0}));
  // Lap 9 does not exist, so the next wish, lap 2, is taken although laps 3 and 4 are quicker. It
  // is already among the first three, so their order stays.
  s = choose_lap_selection(four, std::vector<double>{9, 2});
  EXPECT_EQ(s->ref_lap, PayloadValue(2.0));
  EXPECT_EQ(s->selected_laps, (std::vector<PayloadValue>{1.0, 2.0, 3.0}));
  // No valid candidate: the quickest of all; equal times keep the earlier.
  s = choose_lap_selection(std::vector<CockpitLapEntry>{entry(5, 60, false), entry(6, 60, false)},
                           std::nullopt);
  EXPECT_EQ(s->ref_lap, PayloadValue(5.0));
  // Valid laps are preferred over quicker invalid ones.
  s = choose_lap_selection(std::vector<CockpitLapEntry>{entry(5, 50, false), entry(6, 60, true)},
                           std::nullopt);
  EXPECT_EQ(s->ref_lap, PayloadValue(6.0));
  std::vector<CockpitLapEntry> none = {entry(1, 1, true)};
  // Without points a lap cannot be a candidate, even if it is valid and the only one.
  none[0].has_points = false;
  EXPECT_FALSE(choose_lap_selection(none, std::nullopt));
}

TEST(SessionCockpitLaps, RowSummarySourceTexts) {
  // The row goes through the real reader, so its values have the kinds they would have in a
  // session. It is copied out before the parsed session is destroyed.
  const auto rows_of = [](const std::string& row) {
    return std::vector<PayloadValue>{
        *saved_session_from_text("{\"rows\":[" + row + "],\"payloads\":[],\"lapSummaries\":[]}")
             ->rows.begin()};
  };
  // The base row has all that a complete summary needs except the source, so each case turns only
  // on how the expected text is formed.
  const std::string base =
      R"("hasTelemetry":1,"valid":1,"lapNumber":1,"lapTimeMs":1,"lapLengthM":1,"hasGpsDropout":0,)";
  // Without a generation the revision is used: a missing one reads as "undefined", and revision 3
  // must not accept "row:2".
  const std::pair<std::string, bool> cases[] = {
      {R"("payloadGenerationId":7,"lapSummarySource":"generation:7")", true},
      {R"("payloadGenerationId":7.5,"lapSummarySource":"generation:7.5")", true},
      {R"("lapSummarySource":"row:undefined")", true},
      {R"("revision":3,"lapSummarySource":"row:2")", false},
      {R"("revision":3,"lapSummarySource":"row:3")", true},
  };
  for (const auto& [members, ok] : cases) {
    EXPECT_EQ(complete_row_summaries(rows_of("{" + base + members + "}")).has_value(), ok)
        << members;
  }
}

// A session with every kind of stored lap content (pedal points, raw
// channels, sample columns, descriptors, units, complete row summaries, lap
// summaries and a reference order), its whole result pinned byte for byte so
// that speed work on the path can show it changed nothing.
std::string rich_session() {
  std::string rows = "[", payloads = "[", summaries = "[";
  for (int lap = 1; lap <= 3; ++lap) {
    // Lap times are 60037, 60074 and 60111 ms, so lap 1 is the quickest and lap 3 can become the
    // selected reference only through the reference order.
    std::string p =
        R"({"version":1,"lap":{"lapNumber":)" + std::to_string(lap) + R"(,"lapTimeMs":)" +
        std::to_string(60000 + lap * 37) +
        R"(,"isValid":true,"channelProvenance":"native","channelUnits":{"oil":"bar"},)"
        R"("channelDescriptors":[{"key":"oil","index":0,"sourceId":1,"shortName":"OIL",)"
        R"("longName":"Oil pressure","unit":"bar","samplePeriodUs":10000,)"
        R"("decoderType":1,"interpolation":"linear"}],"points":[)";
    for (int i = 0; i < 40; ++i) {
      // The points form two parallel lines of 20 points each. The lap term of 0.000001 changes the
      // last printed decimal, so that the three laps are not identical.
      const double lat = 0.01 + (i % 20) * 0.00013 + lap * 1e-6;
      const double lon = 0.01 + (i / 20) * 0.0007 + (i % 7) * 1e-5;
      // Every fifth throttle value is null, which puts points with a missing channel value into
      // the pinned result.
      p += std::string(i ? "," : "") + "{\"t\":" + std::to_string(i * 60) +
           ",\"d\":" + std::to_string(i * 2.5) + ",\"lat\":" + std::to_string(lat) +
           ",\"lon\":" + std::to_string(lon) + ",\"speed\":" + std::to_string(60 + i % 9) +
           ",\"brake\":" + std::to_string((i * 13) % 41) +
           ",\"throttle\":" + (i % 5 == 0 ? std::string("null") : std::to_string((i * 29) % 101)) +
           ",\"lateralG\":0.25,\"gear\":3,\"rpm\":" + std::to_string(6000 + i * 17) + "}";
    }
    // Raw channels come in both stored forms: "water" as samples inside the lap, and "oil" as
    // columns beside it that refer to a shared list of times.
    p += R"(],"rawChannels":{"water":[)";
    for (int i = 0; i < 12; ++i)
      p += std::string(i ? "," : "") + "{\"timestampMs\":" + std::to_string(i * 90) +
           ",\"value\":" + std::to_string(80 + i * 0.125) + "}";
    p += R"(]}},"rawChannelColumns":{"times":[[)";
    for (int i = 0; i < 10; ++i) p += std::string(i ? "," : "") + std::to_string(i * 30);
    p += R"(]],"series":{"oil":{"timebase":0,"values":[)";
    for (int i = 0; i < 10; ++i) p += std::string(i ? "," : "") + std::to_string(2.5 + i * 0.1);
    p += "]}}}}";
    // The last piece takes all that remains after two thirds, so no byte is lost when the length
    // does not divide by 3. The row's chunk count has to stay at 3 to match.
    const std::size_t third = p.size() / 3;
    const std::string sep = lap > 1 ? "," : "";
    rows += sep +
            R"({"hasTelemetry":true,"valid":true,"payloadGenerationId":"gen-1","chunkCount":3,)"
            R"("lapNumber":)" +
            std::to_string(lap) + R"(,"lapTimeMs":)" + std::to_string(60000 + lap * 37) +
            R"(,"lapLengthM":3000,"hasGpsDropout":false,"lapSummarySource":"generation:gen-1",)"
            R"("timingSource":"gps_crossing","timingResolutionMs":1})";
    payloads += sep + "{\"chunks\":[" + quoted(p.substr(0, third)) + "," +
                quoted(p.substr(third, third)) + "," + quoted(p.substr(2 * third)) +
                R"(],"pageHeaders":[{"page":1}]})";
    // The summary gives the same time as the row, in seconds: 60.037 for lap 1 against 60037 ms.
    summaries += sep + R"({"lapNumber":)" + std::to_string(lap) + R"(,"lapTime":)" +
                 std::to_string(60.0 + lap * 0.037) + R"(,"isValid":true,"maxSpeedMph":80})";
  }
  return R"({"rows":)" + rows + R"(],"payloads":)" + payloads +
         R"(],"captureContext":{"sessionId":"s"},"lapSummaries":)" + summaries +
         R"(],"referenceOrder":[3]})";
}

TEST(SessionCockpitLaps, WholeResultOfARichSessionIsPinned) {
  const std::string out = cockpit_laps_json_of(rich_session());
  // Checking the end in clear text shows what went wrong in the last lap or the selection, which
  // the hash cannot tell. Lap 3 is already among the three selected, so it is not moved to the
  // front.
  EXPECT_TRUE(out.ends_with(
      R"("channelProvenance":"native","nativeChannelKeys":["oil"],"timingSource":"gps_crossing",)"
      R"("timingResolutionMs":1.0}],"selection":{"selectedLaps":[1.0,2.0,3.0],"refLap":3.0}})"));
  // The size and the hash cover every byte, so an intended change to the written form, or to the
  // session built above, needs new values for both.
  EXPECT_EQ(out.size(), 21129u);
  EXPECT_EQ(json::sha256_hex(out),
            "2bffca5edb0b09d5d482ecf06b8a94de47f316834fd86948bfce23c00b568fa4");
}

TEST(SessionCockpitLaps, ReaderErrorsCarryThePrefix) {
  // The text is 25 characters long, so the column in the message is that of the closing brace,
  // where the missing field is noticed.
  auto r = saved_session_cockpit_laps_json(R"({"rows":[],"payloads":[]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid saved session: missing field `lapSummaries` at line 1 column 25");
  // JSON that breaks off must come back as an error as well.
  EXPECT_FALSE(saved_session_cockpit_laps_json("[1"));
}

}  // namespace
}  // namespace telemetry
