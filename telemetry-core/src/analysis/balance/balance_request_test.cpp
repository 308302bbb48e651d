#include "telemetry/analysis/balance/balance_request_json.h"
#include "telemetry/analysis/balance/balance_result_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "telemetry/stored/stored_lap_json.h"
#include "telemetry/analysis/balance/balance_channels.h"
#include "telemetry/json/container_index.h"
#include "telemetry/json/writer.h"
#include "testing/synthetic_session_fixture.h"

namespace telemetry {
namespace {

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

TEST(BalanceJson, SessionCompleteFalseAnswersNullBeforeReadingLaps) {
  EXPECT_EQ(balance_json(R"({"sessionComplete": false})").value(), "null");
  EXPECT_EQ(balance_json(R"({"sessionComplete": false, "laps": 5})").value(), "null");
  for (const char* bad :
       {R"({"laps": 5})", R"([[], null, null, false])", R"({"lapAlignments": null})",
        R"({"alignment": {"reversed": null}})", R"({"laps": [[1]], "x": )"}) {
    const auto r = balance_json(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(starts_with(r.error(), "Invalid balance request: ")) << r.error();
  }
  EXPECT_NE(balance_json(R"({"laps": 5})").error().find("expected a sequence"), std::string::npos);
}

TEST(BalanceJson, EmptyAndUnselectedLapsAreAnalysedWithoutFailing) {
  const auto none =
      balance_json(R"({"sessionComplete": null, "mappings": null, "brakePreparation": null})");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(starts_with(
      *none, R"({"session":{"tier":"none","unavailable_reason":"not_enough_cornering")"));
  EXPECT_NE(none->find(R"("traces":{}})"), std::string::npos);
  // An unselected lap may be malformed or positional; a selected one may not.
  const auto unselected =
      balance_json(R"({"laps": [[null, 2], {"lapNumber": "3", "rawChannels": 7}]})");
  EXPECT_TRUE(unselected) << unselected.error();
  const auto selected = balance_json(R"({"laps": [{"lapNumber": 3, "rawChannels": 7}]})");
  ASSERT_FALSE(selected);
  EXPECT_TRUE(starts_with(selected.error(), "Invalid balance request: "));
}

TEST(BalanceRequestRecords, DefaultsNullsAndSelections) {
  const auto empty = deserialize_balance_request("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->laps.empty());
  EXPECT_FALSE(empty->session_complete);
  const auto positional = deserialize_balance_request("[[], null, null, true]");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->session_complete, true);
  for (const char* bad : {R"({"laps": null})", R"({"coachingTurnWindows": null})",
                          R"({"coachingTurnWindowsByLap": null})", R"({"lapAlignments": null})",
                          R"({"sessionComplete": true, "sessionComplete": false})"})
    EXPECT_FALSE(deserialize_balance_request(bad)) << bad;
  const auto no3 = deserialize_balance_request(R"({"lapAlignments": {"3": null}})");
  ASSERT_TRUE(no3);
  ASSERT_TRUE(no3->lap_alignments.find("3"));
  EXPECT_FALSE(*no3->lap_alignments.find("3"));

  EXPECT_FALSE(read_lap_selection(R"({"lapNumber": "3"})").lap.lap_number);
  EXPECT_FALSE(read_lap_selection(R"({"isValid": 1})").lap.is_valid);
  const auto pts = read_native_points(R"([{"t": 10, "lat": "45.1", "lon": 7.2}])");
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_EQ(pts[0].t, 10.0);
  EXPECT_FALSE(pts[0].lat);
  EXPECT_EQ(pts[0].lon, 7.2);
  EXPECT_TRUE(read_native_points(R"([{"t": 1}, 5])").empty());  // one bad element empties the list
}

// The samples of a channel the balance reads are decoded with the sample
// record's own messages, positioned within the channel's list; channels the
// balance does not read are only checked for well-formed text.
TEST(BalanceJson, ChannelSampleErrorsOfASelectedLap) {
  struct Case {
    const char* samples;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {R"([{"timestampMs":1,"value":2},[3,4],{"value":null,"timestampMs":-0,"x":[{}]}])", ""},
      {"[]", ""},
      // Without elements the channel has no samples: the balance does not read it.
      {"{}", ""},
      {"null", ""},
      {"[5]", "invalid type: integer `5`, expected struct ChannelSample at line 1 column 2"},
      {"[[1]]",
       "invalid length 1, expected struct ChannelSample with 2 elements at line 1 column 4"},
      {"[[1,2,3]]", "trailing characters at line 1 column 7"},
      {R"([{"timestampMs":1}])", "missing field `value` at line 1 column 18"},
      {R"([{"value":1,"timestampMs":2,"value":3}])", "duplicate field `value` at line 1 column 35"},
      {R"([{"timestampMs":"1","value":2}])",
       "invalid type: string \"1\", expected f64 at line 1 column 19"},
      {R"([{"timestampMs":1,"value":true}])",
       "invalid type: boolean `true`, expected f64 at line 1 column 30"},
      {R"([{"timestampMs":1e999,"value":2}])", "number out of range at line 1 column 21"},
      // Faults of the text itself are found by the first pass over the whole request.
      {R"([{"timestampMs":1,"value":2} , ])", "expected value at line 1 column 138"},
  };
  for (const Case& c : cases) {
    const std::string request =
        std::string(
            R"({"laps":[{"lapNumber":1,"lapTimeMs":1000,"nativeChannelKeys":["Speed"],"rawChannels":{"Unread":{},"Speed":)") +
        c.samples + "}}]}";
    const auto r = balance_json(request);
    if (*c.error == 0) {
      EXPECT_TRUE(r) << c.samples << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.samples;
      EXPECT_EQ(r.error(), std::string("Invalid balance request: ") + c.error) << c.samples;
    }
  }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The channel reader against the sample record's reader: every value bit
// for bit (NaN from null, the sign of a zero) and every message.
TEST(BalanceChannelSamples, SameValuesAndMessagesAsTheRecordReader) {
  const char* texts[] = {
      "[]",
      " [ ] ",
      R"([{"timestampMs":0,"value":0}])",
      R"([ { "value" : -0 , "timestampMs" : -0.0 } , {"timestampMs":null,"value":null} ])",
      R"([{"timestampMs":9007199254740993,"value":0.30000000000000004},
          {"timestampMs":18446744073709551616,"value":-9223372036854775809},
          {"timestampMs":1.7976931348623157e308,"value":4.9e-324},
          {"timestampMs":123456789012345678901234,"value":2.2250738585072014E-308},
          {"timestampMs":-12,"value":1e22},{"timestampMs":5e-1,"value":0.1e+1}])",
      // Other forms the record reader accepts.
      R"([[1,2],{"timestampMs":3,"value":4}])",
      R"([{"timestampMs":1,"value":2,"x":{"y":[1]}}])",
      R"([{"timestampMs":1,"\u0076alue":2}])",
      // Faults.
      "{}",
      "null",
      "[5]",
      "[{}]",
      "[[1]]",
      "[[1,2,3]]",
      R"([{"timestampMs":1}])",
      R"([{"value":1,"timestampMs":2,"value":3}])",
      R"([{"timestampMs":"1","value":2}])",
      R"([{"timestampMs":1,"value":true}])",
      R"([{"timestampMs":1e999,"value":2}])",
      R"([{"timestampMs":01,"value":2}])",
      R"([{"timestampMs":1,"value":nul}])",
      R"([{"timestampMs":1,"value":2,}])",
      R"([{"timestampMs":1,"value":2} , ])",
      R"([{"timestampMs":1 "value":2}])",
      R"([{"timestampMs":1,"value":2}] x)",
      R"([{"timestampMs":1,"value":2})",
      R"([{"timestampMs":1,"value":-})",
  };
  for (const char* text : texts) {
    const auto want = json::from_json_text<std::vector<ChannelSample>>(text);
    const auto got = read_channel_samples(text);
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want)) << text;
    if (!want) {
      EXPECT_EQ(got.error().to_string(), want.error().to_string()) << text;
      continue;
    }
    ASSERT_EQ(got->size(), want->size()) << text;
    for (std::size_t i = 0; i < want->size(); ++i) {
      EXPECT_TRUE(same_bits((*got)[i].timestamp_ms, (*want)[i].timestamp_ms)) << text << " " << i;
      EXPECT_TRUE(same_bits((*got)[i].value, (*want)[i].value)) << text << " " << i;
    }
  }
  // Through the index of an enclosing text: the list's count is known.
  std::string list = "[";
  for (int i = 0; i < 300; ++i)
    list += (i ? "," : "") + std::string(R"({"timestampMs":)") + std::to_string(i * 50) +
            R"(,"value":)" + std::to_string(i * 0.37) + "}";
  list += "]";
  const std::string whole = R"({"a":{"Speed":)" + list + "}}";
  json::ContainerIndex index;
  ASSERT_TRUE(json::check_raw_members(whole, index));
  const auto got = read_channel_samples(std::string_view(whole).substr(14, list.size()), &index);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, *json::from_json_text<std::vector<ChannelSample>>(list));
}

// The points against their record read element by element: a number is
// kept, null or any other value is none (t: NaN), and a list with one
// element that is no point record gives no points at all.
TEST(BalanceNativePoints, SameAsTheElementByElementReading) {
  const auto by_elements = [](std::string_view text) {
    std::vector<MappingPoint> out;
    const auto elements = json::read_raw_elements(text);
    if (!elements) return out;
    for (std::string_view e : *elements) {
      const auto p = deserialize_native_point(e);
      if (!p) return std::vector<MappingPoint>{};
      const auto num = [](const std::optional<json::Value>& v) -> std::optional<double> {
        if (v && v->is_number()) return v->as_number().as_f64();
        return std::nullopt;
      };
      MappingPoint m;
      m.t = num(p->t).value_or(std::numeric_limits<double>::quiet_NaN());
      m.lat = num(p->lat);
      m.lon = num(p->lon);
      out.push_back(m);
    }
    return out;
  };
  const char* texts[] = {
      "[]",
      R"([{"t":0,"lat":45.0,"lon":7.000022829055391},{"lon":-0,"t":-12,"lat":1e-7}])",
      R"([{"t":null,"lat":null},{},{"lat":45}])",
      R"([{"t":18446744073709551616,"lat":0.30000000000000004,"lon":123456789012345678901234}])",
      R"([{"t":"5","lat":true,"lon":[1]},{"t":1,"x":2}])",
      R"([[1,2,3],{"t":1}])",
      R"([{"t":1,"t":2}])",
      R"([{"t":1},5])",
      R"([{"t":1e999}])",
      R"([{"t":1,"lat":2,"lon":3,}])",
      R"([{"t":1} x)",
  };
  for (const char* text : texts) {
    const auto want = by_elements(text);
    const auto got = read_native_points(std::string_view(text));
    ASSERT_EQ(got.size(), want.size()) << text;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(same_bits(got[i].t, want[i].t)) << text << " " << i;
      EXPECT_EQ(got[i].lat.has_value(), want[i].lat.has_value()) << text << " " << i;
      EXPECT_EQ(got[i].lon.has_value(), want[i].lon.has_value()) << text << " " << i;
      if (got[i].lat && want[i].lat) {
        EXPECT_TRUE(same_bits(*got[i].lat, *want[i].lat)) << text;
      }
      if (got[i].lon && want[i].lon) {
        EXPECT_TRUE(same_bits(*got[i].lon, *want[i].lon)) << text;
      }
    }
  }
}

BalanceLap light(std::optional<double> number, std::size_t fixes) {
  BalanceLap l;
  l.lap.lap_number = number;
  for (std::size_t i = 0; i < fixes; ++i)
    l.lap.points.push_back(MappingPoint{0.0, std::nullopt, std::nullopt, 45.0, 7.0});
  return l;
}

TEST(BalanceLapSelection, NumbersDuplicatesAndLayoutCoverage) {
  BalanceRequest r;
  r.laps = {light(3, 1),
            light(3, 2),
            light(3, 2),
            light(3.5, 5),
            light(-1, 5),
            light(65536, 5),
            light(std::nullopt, 5),
            light(4, 1)};
  EXPECT_EQ(select_balance_laps(r), (std::vector<std::size_t>{1, 7}));

  r.lap_alignments.insert_or_replace("4", BalanceLapAlignment{std::nullopt, false});
  EXPECT_EQ(select_balance_laps(r),
            (std::vector<std::size_t>{1, 7}));  // no windows anywhere: admitted
  r.coaching_turn_windows_by_lap.insert_or_replace("9", json::Value(json::Array{json::Value(1)}));
  EXPECT_EQ(select_balance_laps(r), (std::vector<std::size_t>{1}));
}

// The prepared laps are the chosen laps, one per lap number, in the order
// of the request, whatever their numbers (up to the end of the 16-bit
// range) and however many laps share a number.
TEST(BalanceLapPreparation, ChosenLapsKeepTheirOrderAndNumbers) {
  std::vector<LapTelemetryData> laps = balance_fixture::make_long_session(12);
  const std::uint16_t numbers[] = {65535, 7, 9, 4, 9, 65534, 1, 4, 2, 3, 65535, 5};
  for (std::size_t i = 0; i < laps.size(); ++i) laps[i].lap_number = numbers[i];
  const auto request = deserialize_balance_request(balance_fixture::session_request_text(laps));
  ASSERT_TRUE(request) << request.error().to_string();
  const auto prepared = prepare_balance_request(*request);
  ASSERT_TRUE(prepared) << prepared.error();
  std::vector<std::uint16_t> expected;
  for (std::size_t i : select_balance_laps(*request)) expected.push_back(numbers[i]);
  std::vector<std::uint16_t> got;
  for (const LapTelemetryData& lap : prepared->laps) got.push_back(lap.lap_number);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 9u);  // 65535, 9 and 4 twice each
}

TEST(BalanceJson, SyntheticSessionThroughTheRequest) {
  const std::string text = balance_fixture::session_request_text(balance_fixture::make_session());
  const auto request = deserialize_balance_request(text);
  ASSERT_TRUE(request) << request.error().to_string();
  const auto prepared = prepare_balance_request(*request);
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_EQ(prepared->laps.size(), 8u);
  ASSERT_TRUE(prepared->steering_provenance);
  EXPECT_EQ(prepared->steering_provenance->declared_unit, "deg");
  EXPECT_EQ(prepared->steering_provenance->source, "logger");

  const auto result = balance_json(text);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(starts_with(*result, R"({"session":{"tier":"steering)")) << result->substr(0, 300);
  EXPECT_NE(result->find(R"("traces":{"1":[{"d":0.0,)"), std::string::npos);
  EXPECT_NE(result->find("balance:1:entry:turn_in_speed"), std::string::npos);
  EXPECT_NE(result->find("balance:3:mid:lift"), std::string::npos);
  // The typed entry gives the same session.
  const auto typed = balance_from_request(*request);
  ASSERT_TRUE(typed && *typed);
  json::Writer w;
  w.begin_object();
  serialize_session_balance(w, "session", (*typed)->session);
  w.end_object();
  const std::string session_text = w.take();
  EXPECT_EQ(result->substr(0, session_text.size() - 1),
            session_text.substr(0, session_text.size() - 1));
}

// Laps the selection can never choose are dropped as they are read, and a
// lap without fixes loses its number to the later lap with fixes; the
// chosen laps are still decoded from their own texts.
TEST(BalanceJson, UnchoosableLapsChangeNothing) {
  const std::string text = balance_fixture::session_request_text(balance_fixture::make_session());
  std::string padded = text;
  const std::size_t at = padded.find(R"("laps":[)");
  ASSERT_NE(at, std::string::npos);
  padded.insert(at + 8,
                R"({},{"lapNumber":1},{"lapNumber":2.5,"points":[{"t":0,"lat":1,"lon":1}]},[7],)");
  const auto plain = balance_json(text);
  const auto with_unchoosable = balance_json(padded);
  ASSERT_TRUE(plain && with_unchoosable);
  EXPECT_EQ(*with_unchoosable, *plain);
}

// At most 5,000 laps are chosen; duplicates and laps without a usable
// number do not count. Over the bound the request is refused before any lap
// is decoded in full (lap 1 would fail then).
TEST(BalanceJson, ChosenLapCountBound) {
  const auto laps = [](std::size_t count, std::size_t repeated) {
    std::string s = R"({"laps":[{},{"lapNumber":1,"rawChannels":7},)";
    for (std::size_t n = 1; n <= count; ++n) {
      s += R"({"lapNumber":)" + std::to_string(n) + "},";
      if (n == repeated) s += R"({"lapNumber":)" + std::to_string(n) + "},";
    }
    s.back() = ']';
    return s + "}";
  };
  const auto at_bound = balance_json(laps(5'000, 5));
  ASSERT_FALSE(at_bound);
  EXPECT_TRUE(starts_with(at_bound.error(), "Invalid balance request: ")) << at_bound.error();
  const auto over = balance_json(laps(5'001, 0));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Balance request too large: 5001 laps to analyse (max: 5000)");
  BalanceRequest typed;
  for (std::uint16_t n = 1; n <= 5'001; ++n) typed.laps.push_back(light(n, 1));
  const auto prepared = prepare_balance_request(typed);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), over.error());
}

// A brake preparation either withholds the brake channel (stripped before
// the analysis laps are built) or, matched lap by lap through the capture
// association, replaces each lap's brake samples and unit afterwards.
TEST(BalanceLapPreparation, BrakePreparationWithheldOrAppliedByRows) {
  const std::string text = balance_fixture::session_request_text(balance_fixture::make_session());
  const auto request = deserialize_balance_request(text);
  ASSERT_TRUE(request) << request.error().to_string();
  const auto plain = prepare_balance_request(*request);
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_EQ(plain->laps.size(), 8u);
  const auto count = [](const std::vector<double>& v, double x) {
    return std::count(v.begin(), v.end(), x);
  };
  ASSERT_GT(count(plain->laps[0].brake, 50.0), 0);

  BalanceRequest withheld = *request;
  withheld.brake_preparation = json::Value(
      json::Object{{"withheld", json::Value("declined")}, {"laps", json::Value(json::Object{})}});
  const auto stripped = prepare_balance_request(withheld);
  ASSERT_TRUE(stripped) << stripped.error();
  ASSERT_EQ(stripped->laps.size(), 8u);
  EXPECT_EQ(count(stripped->laps[0].brake, 50.0), 0);
  EXPECT_FALSE(stripped->laps[0].channel_source_samples.brake);

  // Rows: every lap's association names its prepared lap, whose sample times
  // are those of the lap's stored brake channel.
  const auto with_unit = [&](const json::Value& unit) {
    BalanceRequest r = *request;
    json::Object laps;
    const ChannelMappings mappings = r.mappings ? *r.mappings : ChannelMappings{};
    for (std::size_t i = 0; i < r.laps.size(); ++i) {
      const std::string id = "lap-" + std::to_string(i);
      r.laps[i].accepted_capture_association = CaptureAssociation{id, 1.0, "g", std::nullopt};
      const auto built = build_balance_lap_channels(r.laps[i].lap, mappings);
      EXPECT_TRUE(built && built->lap.channels && built->lap.channels->brake);
      json::Array samples;
      for (const SampleJson& x : *built->lap.channels->brake) {
        samples.push_back(json::Value(json::Object{
            {"timestamp_ms", json::Value(x.timestamp_ms.value())}, {"value", json::Value(80.0)}}));
      }
      laps.push_back({id, json::Value(json::Object{{"revision", json::Value(1.0)},
                                                   {"generationId", json::Value("g")},
                                                   {"unit", unit},
                                                   {"samples", json::Value(std::move(samples))}})});
    }
    r.brake_preparation = json::Value(json::Object{{"laps", json::Value(std::move(laps))}});
    return prepare_balance_request(r);
  };
  const auto applied = with_unit(json::Value("%"));
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_EQ(applied->laps.size(), 8u);
  EXPECT_GT(count(applied->laps[0].brake, 80.0), 0);
  EXPECT_EQ(count(applied->laps[0].brake, 50.0), 0);
  // A unit that is no text fails as the stored lap's reader says.
  const auto bad = with_unit(json::Value(5));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid stored lap: invalid type: integer `5`, expected a string");
  const auto reader =
      json::from_value<StoredLapJson>(json::Value(json::Object{{"brake_unit", json::Value(5)}}));
  ASSERT_FALSE(reader);
  EXPECT_EQ(bad.error(), "Invalid stored lap: " + reader.error().to_string());
}

}  // namespace
}  // namespace telemetry
