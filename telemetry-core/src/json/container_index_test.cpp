#include "telemetry/json/container_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/text_source.h"

namespace telemetry::json {
namespace {

// Span text and count of every recorded container, in text order.
std::vector<std::pair<std::string, std::size_t>> spans_of(const ContainerIndex& index) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const ContainerSpan& s : index.spans())
    out.emplace_back(std::string(s.open, static_cast<std::size_t>(s.end - s.open)), s.count);
  return out;
}

// A long array of numbers as text.
std::string long_array(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i * 7);
  return s + "]";
}

TEST(ContainerIndex, RecordsEveryContainerTheCheckWalks) {
  // Brackets, quotes and escapes inside strings shape nothing; empty
  // containers count no elements; the checked object itself is not a value.
  const std::string text =
      R"({"a": [1, "x]}\"[", {"k": "}{\\"}, [ ], {}], "b\"": {"c": [[2], [3, 4]]}, "s": "[{"})";
  ContainerIndex index(0, 16);
  const auto members = check_raw_members(text, index);
  ASSERT_TRUE(members) << members.error().to_string();
  const std::vector<std::pair<std::string, std::size_t>> want = {
      {R"([1, "x]}\"[", {"k": "}{\\"}, [ ], {}])", 5},
      {R"({"k": "}{\\"})", 1},
      {"[ ]", 0},
      {"{}", 0},
      {R"({"c": [[2], [3, 4]]})", 1},
      {"[[2], [3, 4]]", 2},
      {"[2]", 1},
      {"[3, 4]", 2}};
  EXPECT_EQ(spans_of(index), want);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[1].first, "b\"");
  EXPECT_EQ((*members)[2].second, R"("[{")");
  EXPECT_EQ(read_raw_members(text, &index), members);
}

TEST(ContainerIndex, ARepeatedKeyKeepsItsFirstPlaceAndTakesTheLaterValue) {
  // Repeats early and late in small and in many-key objects: the member
  // keeps the place of its first appearance and the value of its last.
  for (const int n : {3, 16, 17, 40, 5000}) {
    std::string text = "{";
    for (int i = 0; i < n; ++i)
      text += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
    text += R"(,"k0":"first again","k)" + std::to_string(n - 1) + R"(":"last again"})";
    ContainerIndex index(0, 16);
    const auto members = check_raw_members(text, index);
    ASSERT_TRUE(members) << n << ": " << members.error().to_string();
    ASSERT_EQ(members->size(), static_cast<std::size_t>(n)) << n;
    EXPECT_EQ((*members)[0].first, "k0") << n;
    EXPECT_EQ((*members)[0].second, "\"first again\"") << n;
    EXPECT_EQ(members->back().first, "k" + std::to_string(n - 1)) << n;
    EXPECT_EQ(members->back().second, "\"last again\"") << n;
    if (n > 2) {
      EXPECT_EQ((*members)[1].second, "1") << n;
    }
  }
}

TEST(ContainerIndex, KeepsLargeShallowContainersOnly) {
  // Sizes from min_bytes up; depth counts the containers round one (the
  // checked object is the first).
  const std::string big = long_array(200);
  const std::string text =
      R"({"big": )" + big + R"(, "small": [1, 2], "deep": [[)" + big + R"(, [[)" + big + "]]]]}";
  ContainerIndex index(big.size(), 3);
  ASSERT_TRUE(check_raw_members(text, index));
  std::vector<std::pair<std::string, std::size_t>> want = {
      {big, 200}, {"[[" + big + ", [[" + big + "]]]]", 1}, {"[" + big + ", [[" + big + "]]]", 2}};
  EXPECT_EQ(spans_of(index), want);
  ContainerIndex exact(big.size() + 1, 3);
  ASSERT_TRUE(check_raw_members(text, exact));
  EXPECT_EQ(exact.size(), 2u);
}

// Past its first members an object's keys are looked up in an index: a
// repeated key keeps its first place and takes the later value there too,
// whether it repeats one from before the index or after it.
TEST(ContainerIndex, ManyMembersKeepTheirFirstPlaces) {
  std::string text = "{";
  std::vector<std::pair<std::string, std::string>> want;
  const auto member = [&](const std::string& key, const std::string& value) {
    text += (text.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
    const auto it = std::find_if(want.begin(), want.end(), [&](const auto& m) { return m.first == key; });
    if (it == want.end())
      want.emplace_back(key, value);
    else
      it->second = value;
  };
  for (int i = 0; i < 10; ++i) member("k" + std::to_string(i), std::to_string(i));
  member("k3", "30");  // before the index
  for (int i = 10; i < 400; ++i) member("k" + std::to_string(i), std::to_string(i));
  for (const char* key : {"k0", "k3", "k15", "k16", "k399", "k3"}) member(key, "7" + std::string(key + 1));
  member("new", "1");
  text += "}";
  ContainerIndex index;
  const auto members = check_raw_members(text, index);
  ASSERT_TRUE(members) << members.error().to_string();
  ASSERT_EQ(members->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*members)[i].first, want[i].first) << i;
    EXPECT_EQ((*members)[i].second, want[i].second) << want[i].first;
  }
  EXPECT_EQ(read_raw_members(text), members);
}

TEST(ContainerIndex, ReadersPassOverIndexedContainers) {
  std::string text = R"({"n": 1, "laps": [)" + long_array(300) + ", " + long_array(2) +
                     R"(], "n": 2, "l\u0061st": {"x": )" + long_array(300) + "}}";
  ContainerIndex index;
  const auto checked = check_raw_members(text, index);
  ASSERT_TRUE(checked) << checked.error().to_string();
  // A repeated key keeps its first place and takes the later value; an
  // escaped key is decoded.
  ASSERT_EQ(checked->size(), 3u);
  EXPECT_EQ((*checked)[0], (std::pair<std::string, std::string_view>("n", "2")));
  EXPECT_EQ((*checked)[2].first, "last");
  const std::string_view laps = *raw_member(*checked, "laps");
  EXPECT_EQ(element_count(laps, &index), 2u);
  EXPECT_EQ(element_count(laps), 2u);
  EXPECT_EQ(element_count(R"({"a": 1})", &index), 0u);
  const auto elements = read_raw_elements(laps, &index);
  ASSERT_TRUE(elements);
  ASSERT_EQ(elements->size(), 2u);
  EXPECT_EQ((*elements)[0], long_array(300));

  // Spoil the inside of the indexed containers (the bytes the index vouches
  // for): a reader with the index never looks there, one without it does.
  const std::size_t inner = text.find("0, 7, 14");
  text[inner + 1] = ']';
  text[text.rfind("7, 14") + 1] = '}';
  EXPECT_EQ(read_raw_members(text, &index), checked);
  EXPECT_FALSE(read_raw_members(text));
  EXPECT_EQ(read_raw_elements(laps, &index), elements);
  TextSource src(text);
  src.use_index(&index);
  ASSERT_TRUE(src.open_map(kExpectObject));
  for (;;) {
    auto key = src.next_key();
    ASSERT_TRUE(key);
    if (!*key) break;
    ASSERT_TRUE(src.skip_member_value());
  }
  EXPECT_TRUE(src.close(Form::Object));
  EXPECT_TRUE(src.end());
}

TEST(ContainerIndex, TextsTheIndexDoesNotHoldAreReadAsBefore) {
  // An index of one buffer says nothing of an equal copy elsewhere, nor of
  // containers too small to keep: those are read, and their faults found.
  const std::string text = R"({"a": )" + long_array(300) + R"(, "b": [1, 2]})";
  ContainerIndex index;
  ASSERT_TRUE(check_raw_members(text, index));
  ASSERT_EQ(index.size(), 1u);
  std::string copy = text;
  EXPECT_EQ(read_raw_members(copy, &index), read_raw_members(text));
  copy[copy.find("7, 14") + 1] = ']';
  EXPECT_FALSE(read_raw_members(copy, &index));
  std::string small = text;
  small[small.find("1, 2") + 1] = ']';
  const auto e = read_raw_members(small, &index);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), read_raw_members(small).error().to_string());
}

TEST(ContainerIndex, CheckingGivesTheReadersErrorsAndPositions) {
  const std::string big = long_array(200);
  for (const std::string& bad : std::vector<std::string>{
           R"({"a": [1, 2,]})",
           R"({"a": [1, {"b": 2,}]})",
           R"({"a": )" + big.substr(0, big.size() - 1),
           R"({"a": [)" + big + R"(, "\q"]})",
           "{\"a\": [\"x\ny\"]}",
           R"({"a": [)" + big + R"(] "b": 1})",
           R"({"a": {"k" 1}})",
           R"({"a": {1: 2}})",
           R"({"a": [nul]})",
           R"({"a": [01]})",
           R"({"a": [1] } x)",
           R"([1, 2])",
           "",
       }) {
    ContainerIndex index(0, 16);
    const auto checked = check_raw_members(bad, index);
    const auto plain = read_raw_members(bad);
    ASSERT_FALSE(checked) << bad;
    ASSERT_FALSE(plain) << bad;
    EXPECT_EQ(checked.error().to_string(), plain.error().to_string()) << bad;
  }
}

TEST(ContainerIndex, DeepNestingIsWalkedAndIndexedOnlyNearTheTop) {
  const int depth = 100000;
  std::string text = R"({"deep": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  ContainerIndex index(0, 5);
  const auto checked = check_raw_members(text, index);
  ASSERT_TRUE(checked) << checked.error().to_string();
  EXPECT_EQ(index.size(), 4u);
  EXPECT_EQ(index.spans().front().end - index.spans().front().open, 2 * depth);
  EXPECT_EQ(element_count(*raw_member(*checked, "deep"), &index), 1u);
}

}  // namespace
}  // namespace telemetry::json
