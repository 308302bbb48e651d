/*
 * Feeds JSON text to the stored-payload readers and compares the decoded value, the exact error
 * text or the place where the reader stopped. Whole-document tests go through
 * analysis_payload_from_text and so run the nested lap, point, series and column readers together,
 * while others put a json::TextSource directly in front of one reader. Key order recurs
 * throughout: canonical integer keys come first in numeric order, and the rest keep the order of
 * first appearance. The last tests work on decoded PayloadValue trees, where an error is a plain
 * message without a position.
 */
#include "telemetry/stored/analysis_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace telemetry {
namespace {

// Keeps the map's iteration order, so comparing the result with a vector checks the order of the
// keys as well as their presence.
template <class T>
std::vector<std::string> keys_of(const json::KeyedMap<T>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.key);
  return out;
}

// The range ends at 4294967294, one below the largest 32-bit value. The text must also be the
// exact decimal form of its number: 7 is an index, while 007 and +1 give nullopt although they
// denote integers.
TEST(AnalysisPayload, CanonicalIndex) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"0", 0u},
      {"7", 7u},
      {"12", 12u},
      {"4294967294", 4294967294u},
      {"", std::nullopt},
      {"007", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"4294967295", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_canonical_index(text), want) << text;
}

// Members the payload does not know, such as extra and unknown, are passed over without an error,
// and __proto__ appears in neither resulting key list.
TEST(AnalysisPayload, ReadsLapPointsAndChannels) {
  const std::string text = R"({"version":1,"extra":[{}],"lap":{
    "lapNumber":5,"isValid":true,"channelUnits":{"b":"x","1":"y"},"unknown":null,
    "points":[{"t":0,"d":0,"lat":null,"speed":30.5,"channels":{"rpm":4000,"__proto__":1,"10":1,"2":2}},
              {"t":50,"d":1.5,"lat":51.5,"lon":-0.1}],
    "rawChannels":{"b":[{"timestampMs":1,"value":2}],"10":[],"__proto__":[],"2":[],"a":[],"b":[{"timestampMs":3,"value":4}]}},
    "rawChannelColumns":{"times":[[0,50]],"series":{"speed":{"timebase":0,"values":[1,2]},
      "alias":{"alias":"speed","values":[1,null]},"text":{"values":"x"}}}})";
  auto p = analysis_payload_from_text(text);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->version, PayloadValue(1.0));
  const PayloadLap& lap = *p->lap;
  EXPECT_EQ(lap.lap_number, PayloadValue(5.0));
  EXPECT_EQ(keys_of(lap.channel_units->as_map()), (std::vector<std::string>{"1", "b"}));
  ASSERT_EQ(lap.points->size(), 2u);
  // A PayloadNumber keeps three states apart: absent, given as null, and given as a number.
  // Merging the first two would break one of the checks on lat and lon.
  const PayloadPoint& p0 = (*lap.points)[0];
  EXPECT_EQ(p0.lat, PayloadNumber(std::optional<double>()));  // given as null
  EXPECT_EQ(p0.lon, PayloadNumber());                         // absent
  EXPECT_EQ(p0.speed, PayloadNumber(30.5));
  // Sorting the keys as text would put 10 before 2.
  EXPECT_EQ(keys_of(*p0.channels), (std::vector<std::string>{"2", "10", "rpm"}));
  EXPECT_EQ((*lap.points)[1].lat, PayloadNumber(51.5));
  // b comes first and again last in the input. The repeat keeps the first one's place, ahead of a,
  // but its samples replace the earlier ones, so index 2 holds {3, 4} and not {1, 2}.
  EXPECT_EQ(keys_of(*lap.raw_channels), (std::vector<std::string>{"2", "10", "b", "a"}));
  EXPECT_EQ((*lap.raw_channels)[2].value, (std::vector<PayloadSample>{{3.0, 4.0}}));
  const ChannelColumns& cols = *p->raw_channel_columns;
  EXPECT_EQ(cols.times, (std::vector<std::vector<double>>{{0.0, 50.0}}));
  EXPECT_EQ(cols.series.find("speed")->values, (std::vector<double>{1.0, 2.0}));
  // One null makes the whole values list absent rather than shorter, yet the column and its alias
  // are kept and the payload still reads.
  EXPECT_FALSE(cols.series.find("alias")->values.has_value());
  EXPECT_EQ(cols.series.find("alias")->alias, PayloadValue("speed"));
  EXPECT_FALSE(cols.series.find("text")->values.has_value());
}

// Positions are compared too. A wrong opening bracket is reported before it is consumed and a
// scalar after it, so [] gives column 0 and null gives column 4. A missing member is noticed at
// the closing brace of its object, which is character 25 in the case lacking d.
TEST(AnalysisPayload, MessagesWithPositions) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected an analysis payload at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected an analysis payload at line 1 column 1"},
      {"null", "invalid type: null, expected an analysis payload at line 1 column 4"},
      {R"({"lap":[]})", "invalid type: sequence, expected a lap at line 1 column 7"},
      {R"({"lap":{"points":[{"t":1}]}})", "missing field `d` at line 1 column 25"},
      {R"({"lap":{"points":[5]}})",
       "invalid type: integer `5`, expected a point at line 1 column 19"},
      {R"({"lap":{"points":null}})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"lap":{"rawChannels":{"a":[{"value":1}]}}})",
       "missing field `timestampMs` at line 1 column 39"},
      {R"({"lap":{"rawChannels":{"a":[{"timestampMs":1,"value":null}]}}})",
       "invalid type: null, expected f64 at line 1 column 57"},
      {R"({"lap":{"rawChannels":[]}})",
       "invalid type: sequence, expected an object at line 1 column 22"},
      {R"({"lap":{"points":[{"t":1,"d":2,"channels":{"a":null}}]}})",
       "invalid type: null, expected f64 at line 1 column 51"},
      {R"({"rawChannelColumns":{"series":{}}})", "missing field `times` at line 1 column 34"},
      {R"({"rawChannelColumns":{"times":[],"series":{"a":1}}})",
       "invalid type: integer `1`, expected a column at line 1 column 48"},
      {R"({"rawChannelColumns":{"times":[]}})", "missing field `series` at line 1 column 33"},
      {R"({"lap":{},})", "trailing comma at line 1 column 11"},
      {R"({"lap":{})", "EOF while parsing an object at line 1 column 9"},
      {R"({"version":1} x)", "trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto r = analysis_payload_from_text(c.text);
    // No expected message equals <ok>, so a text that is wrongly accepted shows as a mismatch, and
    // error() is not called on a success.
    EXPECT_EQ(r ? "<ok>" : r.error().to_string(), c.message) << c.text;
  }
}

// Points and samples in the writer's layout are read in one pass; every
// other layout member by member. Both must give the same value or the same
// message: each text is also read with a space after its opening brace,
// which only the member-by-member reader takes.
TEST(AnalysisPayload, CommonLayoutReadsAsMemberByMember) {
  // The added space shifts later columns by one, so only the text ahead of the position is
  // compared. A message without a position stays whole, because find returns npos.
  const auto without_position = [](std::string m) { return m.substr(0, m.find(" at line ")); };
  const auto spaced = [](std::string t) { return t.insert(t.find('{') + 1, " "); };
  // Reads `text` both ways with `read`; the same value, or the same message.
  const auto same_both_ways = [&](auto read, const char* text) {
    const std::string general_text = spaced(text);
    json::TextSource a(text), b(general_text);
    const auto fast = read(a);
    const auto general = read(b);
    // This must stop the helper on a mismatch, because the code below looks at fast alone and then
    // uses both results the same way.
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    if (fast) {
      EXPECT_EQ(*fast, *general) << text;
      // Both readings must stop at the same place; the general text has one more character before
      // it, hence the + 1.
      EXPECT_EQ(a.offset() + 1, b.offset()) << text;
    } else {
      EXPECT_EQ(without_position(fast.error().message), without_position(general.error().message))
          << text;
    }
  };
  // The rows vary what could make the two readings part ways: members missing, reordered,
  // repeated, unknown or escaped, then unusual number forms, then malformed or cut-off text. A row
  // says only that the readings agree, not what the outcome is.
  const char* points[] = {
      R"({"t":0.0,"d":1.5,"lat":51.123456789012345,"lon":-0.1,"speed":30.5,"brake":0.0,)"
      R"("throttle":100.0,"lateralG":-1.25,"longitudinalG":0.5,"gear":3.0,"rpm":6500.0})",
      R"({"t":1,"d":2})",
      R"({"t":1,"d":2,"lat":null,"rpm":null})",
      R"({"t":1,"d":2,"rpm":1,"lat":2})",  // another order
      R"({"t":1,"d":2,"lat":1,"lat":2})",  // a repeated member: the last wins
      R"({"t":1,"d":2,"lat":1,"t":5})",
      R"({"d":2,"t":1})",
      R"({"t":1,"d":2,"channels":{"oil":3}})",
      R"({"t":1,"d":2,"extra":[1]})",
      R"({"t":1,"d":2,"l\u0061t":7})",  // an escaped key
      R"({"t":1e2,"d":-0,"speed":1E-3,"gear":123456789012345678901})",
      R"({"t":0.1000000000000000055511151231257827,"d":9007199254740993})",
      R"({"t":1,"d":2} )",
      R"({"t":null,"d":2})",
      R"({"t":1,"d":2,"lat":nul})",
      R"({"t":01,"d":2})",
      R"({"t":1.,"d":2})",
      R"({"t":-,"d":2})",
      R"({"t":1,"d":2,"speed":"5"})",
      R"({"t":1,"d":2,})",
      R"({"t":1,"d":2)",
      R"({"t":1,"d")",
      R"({"t":1})",
      R"({"t":1e999,"d":2})",
  };
  for (const char* text : points) same_both_ways(deserialize_payload_point, text);
  // 2e-400 is below the smallest positive double, as 1e999 in the points is above the largest, so
  // underflow and overflow are compared as well.
  const char* samples[] = {
      R"({"timestampMs":90.0,"value":-0.30901699437494734})",
      R"({"value":2,"timestampMs":1})",
      R"({"timestampMs":1,"value":2,"value":3})",
      R"({"timestampMs":1,"value":2,"other":3})",
      R"({"timestampMs":1,"value":null})",
      R"({"timestampMs":1})",
      R"({"timestampMs":1,"value":2)",
      R"({"timestampMs":1,"value":2e-400})",
  };
  for (const char* text : samples) same_both_ways(deserialize_payload_sample, text);
  // The writer's layout itself, value by value.
  json::TextSource w(R"({"t":60.0,"d":2.0,"lat":null,"lon":0.014289,"gear":3.0})");
  // Agreement of two readings does not show that either is right, so the values themselves are
  // checked here, with null for lat and absence for speed.
  const auto p = deserialize_payload_point(w);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->t, 60.0);
  EXPECT_EQ(p->d, 2.0);
  EXPECT_EQ(p->lat, PayloadNumber(std::optional<double>()));
  EXPECT_EQ(p->lon, PayloadNumber(0.014289));
  EXPECT_EQ(p->speed, PayloadNumber());
  EXPECT_EQ(p->gear, PayloadNumber(3.0));
  EXPECT_TRUE(w.end());
}

// A point or sample opened at the nesting limit is refused in either layout.
TEST(AnalysisPayload, CommonLayoutKeepsTheNestingLimit) {
  // The object takes one level itself: inside 126 arrays it is level 127 and is read, inside 127
  // it would be level 128 and is refused.
  for (const char* value : {R"({"t":1,"d":2})", R"({"timestampMs":1,"value":2})"}) {
    for (int open : {126, 127}) {
      const std::string text = std::string(static_cast<std::size_t>(open), '[') + value;
      json::TextSource src(text);
      for (int i = 0; i < open; ++i) {
        ASSERT_TRUE(src.open_seq(json::kExpectSequence));
        // Needed after each open_seq so that the reader stands before the element when the next
        // array, or the object itself, is opened.
        ASSERT_TRUE(src.next_element());
      }
      // Both keys start with t, so the character after it decides: a quote ends the key t, while
      // timestampMs goes on with i.
      const bool point = value[2] == 't' && value[3] == '"';
      const std::string got =
          point ? [&] {
            auto r = deserialize_payload_point(src);
            return r ? std::string("<ok>") : r.error().message;
          }()
                : [&] {
                    auto r = deserialize_payload_sample(src);
                    return r ? std::string("<ok>") : r.error().message;
                  }();
      EXPECT_EQ(got, open == 126 ? "<ok>" : "recursion limit exceeded") << value << open;
    }
  }
}

// A well-formed value that is not a list of numbers is a success holding nullopt; malformed JSON
// is an error.
TEST(AnalysisPayload, LenientNumberListReadsWholeValue) {
  struct Case {
    const char* text;
    std::optional<std::vector<double>> want;
  };
  const Case cases[] = {{"[1,2.5,-3]", std::vector<double>{1, 2.5, -3}},
                        {"[]", std::vector<double>{}},
                        {"[1,\"a\",2]", std::nullopt},
                        {"[1,null]", std::nullopt},
                        {"[[1],2]", std::nullopt},
                        {"5", std::nullopt},
                        {"{\"a\":[1]}", std::nullopt},
                        {"null", std::nullopt}};
  for (const auto& c : cases) {
    json::TextSource src(c.text);
    auto r = read_lenient_number_array(src);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
    // In [1,"a",2] the list is lost at the string, yet the rest must still be read; stopping there
    // would leave the reader inside the array.
    EXPECT_TRUE(src.end()) << c.text;
  }
  json::TextSource bad("[1,{]");
  EXPECT_FALSE(read_lenient_number_array(bad));
  // Nested arrays cannot form a number list, but passing over them still counts levels, and the
  // 128th is one too many.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  json::TextSource d(deep);
  auto r = read_lenient_number_array(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

// 01 is not a canonical index, so it stays among the named keys at its place of appearance. The
// repeated b keeps its first place and takes the later value 5.
TEST(AnalysisPayload, PayloadValueOrderAndWriting) {
  json::TextSource src(R"({"b":1,"10":2,"a":3,"2":{"y":1,"x":2},"01":4,"b":5})");
  auto v = read_payload_value(src);
  ASSERT_TRUE(v);
  EXPECT_EQ(keys_of(v->as_map()), (std::vector<std::string>{"2", "10", "b", "a", "01"}));
  json::Writer w;
  write_payload_value(w, *v);
  EXPECT_EQ(w.str(), R"({"2":{"y":1.0,"x":2.0},"10":2.0,"b":5.0,"a":3.0,"01":4.0})");

  // A tree built by code is put in numeric-first order when written, and a
  // non-finite number is written null.
  PayloadValue::Map m;
  m.insert_or_replace("10", PayloadValue(2.0));
  m.insert_or_replace("2", PayloadValue(std::nan("")));
  json::Writer w2;
  write_payload_value(w2, PayloadValue(std::move(m)));
  EXPECT_EQ(w2.str(), R"({"2":null,"10":2.0})");
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// Nothing is converted: the string 5 is no lap number, 1.0 is no boolean, and the provenance kind
// is case-sensitive. The message names the field, except that an unknown kind is reported as enum.
TEST(AnalysisPayload, FieldChecksNameTheField) {
  EXPECT_EQ(payload_lap_number(PayloadValue(5.0)), 5.0);
  EXPECT_EQ(payload_lap_number(PayloadValue("5")).error(), "Invalid analysis payload: lapNumber");
  EXPECT_EQ(payload_lap_time_ms(PayloadValue(std::nan(""))).error(),
            "Invalid analysis payload: lapTimeMs");
  EXPECT_EQ(payload_is_valid(PayloadValue(1.0)).error(), "Invalid analysis payload: isValid");
  EXPECT_EQ(payload_provenance_kind(PayloadValue("native")), ChannelProvenanceKind::Native);
  EXPECT_EQ(payload_provenance_kind(PayloadValue("Native")).error(),
            "Invalid analysis payload: enum");

  // Descriptors: an array whose elements each pass the caller's normaliser.
  const auto keep_objects = [](const PayloadValue& d) -> std::expected<PayloadValue, std::string> {
    if (d.kind() != PayloadValue::Kind::Object)
      return std::unexpected(std::string("not a descriptor"));
    return d;
  };
  // An empty object is refused under the field's name, while an empty list is a valid list without
  // descriptors.
  EXPECT_EQ(payload_channel_descriptors(PayloadValue(PayloadValue::Map{}), keep_objects).error(),
            "Invalid analysis payload: channelDescriptors");
  EXPECT_EQ(payload_channel_descriptors(PayloadValue(PayloadValue::List{}), keep_objects),
            PayloadValue(PayloadValue::List{}));
  // The first element passes keep_objects and the second does not; one failure refuses the whole
  // list, and the normaliser's own message comes back unchanged.
  const PayloadValue descriptors(
      PayloadValue::List{PayloadValue(PayloadValue::Map{}), PayloadValue(1.0)});
  EXPECT_EQ(payload_channel_descriptors(descriptors, keep_objects).error(), "not a descriptor");

  json::TextSource src(R"({"speed":"km/h","__proto__":"x","rpm":"1/min"})");
  auto units = read_payload_value(src);
  ASSERT_TRUE(units);
  // The second argument is the name reported when the value is not an object, the third when one
  // of its members is not text.
  auto m = read_text_map(*units, "channelUnits", "unit");
  ASSERT_TRUE(m);
  EXPECT_EQ(keys_of(m->as_map()), (std::vector<std::string>{"speed", "rpm"}));
  PayloadValue::Map bad;
  bad.insert_or_replace("a", PayloadValue(1.0));
  EXPECT_EQ(read_text_map(PayloadValue(std::move(bad)), "channelUnits", "unit").error(),
            "Invalid analysis payload: unit");
  EXPECT_EQ(read_text_map(PayloadValue("x"), "channelUnits", "unit").error(),
            "Invalid analysis payload: channelUnits");

  // The empty text counts as an element; dropping it would move b from index 2 to index 1.
  const std::vector<PayloadValue> texts = {PayloadValue("a"), PayloadValue(""), PayloadValue("b")};
  EXPECT_EQ(read_payload_text_list(texts), (std::vector<std::string>{"a", "", "b"}));
  const std::vector<PayloadValue> mixed = {PayloadValue("a"), PayloadValue(1.0)};
  EXPECT_EQ(read_payload_text_list(mixed).error(), "Invalid analysis payload: string");
}

// Each pair holds a key of the map, then its counterpart in the payload, which may be named
// differently. A pair agrees when both sides lack it or both hold equal scalars, so null matches
// null and 2 matches 2.0. Members that no pair names are ignored.
TEST(AnalysisPayload, KeyPairAgreement) {
  json::TextSource m(R"({"lapId":"L","revision":2,"gen":[1],"none":null})");
  json::TextSource p(R"({"lapId":"L","rev":2.0,"generation":[1],"nothing":null,"extra":1})");
  const PayloadValue map = *read_payload_value(m);
  const PayloadValue payload = *read_payload_value(p);
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  const std::pair<Pairs, bool> cases[] = {
      {{{"lapId", "lapId"}, {"revision", "rev"}, {"none", "nothing"}, {"absent", "also_absent"}},
       true},
      {{{"gen", "generation"}}, false},  // arrays never agree
      {{{"absent", "extra"}}, false},    // present on one side only
      {{{"lapId", "rev"}}, false},       // kinds differ
  };
  for (const auto& [pairs, want] : cases)
    EXPECT_EQ(payload_keys_agree(pairs, map.as_map(), payload), want);
  // A payload that is not an object counts as lacking the keys, so lapId, present in the map,
  // disagrees, while a key missing from the map too still agrees.
  EXPECT_FALSE(payload_keys_agree(Pairs{{"lapId", "lapId"}}, map.as_map(), PayloadValue("x")));
  EXPECT_TRUE(payload_keys_agree(Pairs{{"absent", "lapId"}}, map.as_map(), PayloadValue("x")));
}

}  // namespace
}  // namespace telemetry
