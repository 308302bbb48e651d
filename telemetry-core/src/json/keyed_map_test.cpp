/*
 * Checks the string-keyed map and the dynamic value tree by decoding short JSON literals, then
 * comparing entries by position or matching error text. Decoding is exercised along two paths,
 * straight from text and from an already parsed value, and both must follow the same rule for
 * repeated keys. One case bypasses JSON and drives the map directly against a simple vector model.
 * Fatal assertions come before the element accesses that depend on them, so a failed decode ends
 * the test instead of being dereferenced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "telemetry/json/any_value_codec.h"
#include "telemetry/json/json.h"
#include "telemetry/json/keyed_map_codec.h"

namespace telemetry::json {
namespace {

template <class T>
std::vector<std::string> keys_of(const KeyedMap<T>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.key);
  return out;
}

// The repeated "b" keeps position 0 but takes the later value "2", so "a" stays at position 1
// although it was read before that value.
TEST(KeyedMap, KeepsFirstPlaceAndLastValue) {
  auto m = from_json_text<KeyedMap<std::optional<std::string>>>(R"({"b":"1","a":null,"b":"2"})");
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ((*m)[0].key, "b");
  EXPECT_EQ((*m)[0].value, "2");
  EXPECT_EQ((*m)[1].key, "a");
  EXPECT_FALSE((*m)[1].value.has_value());

  // Sorting these keys as text would put "10" before "3", so the expected order shows that source
  // order is kept.
  auto numeric = from_json_text<KeyedMap<double>>(R"({"3":1,"10":2})");
  ASSERT_TRUE(numeric);
  EXPECT_EQ(keys_of(*numeric), (std::vector<std::string>{"3", "10"}));
}

// The index that replaces the linear search must give the same map as the
// linear rule, whatever the mix of new and repeated keys.
TEST(KeyedMap, IndexedLookupAgreesWithLinearRule) {
  // The fixed seed yields the same key sequence on each run, so a failure can be reproduced. With
  // 5000 draws over at most 700 keys, most inserts are replacements.
  std::mt19937 rng(7);
  KeyedMap<int> m;
  std::vector<std::pair<std::string, int>> model;
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "k" + std::to_string(rng() % 700);
    bool found = false;
    for (auto& [k, v] : model) {
      if (k == key) {
        v = i;
        found = true;
      }
    }
    if (!found) model.emplace_back(key, i);
    m.insert_or_replace(key, i);
  }
  ASSERT_EQ(m.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(m[i].key, model[i].first);
    EXPECT_EQ(m[i].value, model[i].second);
    ASSERT_NE(m.find(model[i].first), nullptr);
    EXPECT_EQ(*m.find(model[i].first), model[i].second);
  }
  EXPECT_EQ(m.find("absent"), nullptr);
  // Only the map is sorted; the model keeps insertion order, so model[0] still names the first key
  // inserted, wherever that entry now sits.
  m.stable_sort([](const auto& a, const auto& b) { return a.key < b.key; });
  EXPECT_EQ(*m.find(model[0].first), model[0].second);  // the index follows a reordering
}

TEST(KeyedMap, NullInAnEntryFollowsTheValueType) {
  struct Case {
    std::string got;
    const char* want;
  };
  // Success becomes "<ok>", so an input that is wrongly accepted shows up as a text mismatch.
  auto err = [](auto r) { return r ? std::string("<ok>") : r.error().to_string(); };
  // Columns count consumed characters: in {"a":null} the null ends at 9, while the rejected array
  // reports 0, before its bracket is consumed.
  const Case cases[] = {
      {err(from_json_text<KeyedMap<std::string>>(R"({"a":null})")),
       "invalid type: null, expected a string at line 1 column 9"},
      {err(from_json_text<KeyedMap<std::vector<double>>>(R"({"a":null})")),
       "invalid type: null, expected a sequence at line 1 column 9"},
      {err(from_json_text<KeyedMap<std::string>>("[]")),
       "invalid type: sequence, expected an object at line 1 column 0"},
      {err(from_json_text<KeyedMap<std::string>>("null")),
       "invalid type: null, expected an object at line 1 column 4"},
      {err(from_json_text<KeyedMap<std::string>>(R"({"a":"x",})")),
       "trailing comma at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Raw values keep their source text, including the space inside the array but not the one after
  // the colon.
  auto raw = from_json_text<KeyedMap<RawJson>>(R"({"a": [1, 2], "b": null})");
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)[0].value.text, "[1, 2]");
  EXPECT_EQ((*raw)[1].value.text, "null");
  auto tree = from_json_text<KeyedMap<Value>>(R"({"a": null})");
  ASSERT_TRUE(tree);
  EXPECT_TRUE((*tree)[0].value.is_null());
}

TEST(KeyedMap, FromBufferedValues) {
  auto v = parse(R"({"x":1,"y":null,"x":2})", true);
  ASSERT_TRUE(v);
  auto m = keyed_table_from_buffered<std::optional<double>>(*v);
  ASSERT_TRUE(m);
  EXPECT_EQ(keys_of(*m), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ((*m)[0].value, 2.0);
  auto arr = parse("[1]", true);
  auto bad = keyed_table_from_buffered<std::optional<double>>(*arr);
  ASSERT_FALSE(bad);
  // Buffered values carry no source position, so these messages lack the line and column suffix.
  EXPECT_EQ(bad.error().to_string(), "invalid type: sequence, expected an object");
  auto null_text = parse(R"({"a":null})", true);
  auto t = keyed_table_from_buffered<std::string>(*null_text);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(), "invalid type: null, expected a string");
}

TEST(AnyValue, ReadsEveryKindWithFloatNumbers) {
  // The second "x" also changes the kind from number to boolean. The last number is 2^64 - 1,
  // which a double rounds to 2^64.
  auto v = from_json_text<AnyValue>(
      R"({"x":1,"l":[null,true,"s",-2],"x":true,"n":18446744073709551615})");
  ASSERT_TRUE(v) << v.error().to_string();
  const auto& m = v->as_map();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "x");
  EXPECT_EQ(m[0].value, AnyValue(true));
  EXPECT_EQ(m[1].value.as_list()[3].as_number(), -2.0);
  EXPECT_EQ(m[2].value.as_number(), 18446744073709551616.0);
  EXPECT_EQ(to_json_text(*v), R"({"x":true,"l":[null,true,"s",-2.0],"n":1.8446744073709552e+19})");

  // Buffered values give the same tree.
  auto b = parse(R"({"x":1,"x":true})", true);
  EXPECT_EQ(any_value_from_buffered(*b).as_map().size(), 1u);
}

TEST(AnyValue, NestingBudget) {
  // Pins the limit from both sides: 127 nested arrays decode, 128 do not.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(from_json_text<AnyValue>(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = from_json_text<AnyValue>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  TextSource src("  ");
  auto eof = deserialize_any_value(src);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().message, "EOF while parsing a value");
}

}  // namespace
}  // namespace telemetry::json
