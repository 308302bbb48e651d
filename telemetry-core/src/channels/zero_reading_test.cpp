/*
 * Runs the zero-reading test over a small store with one channel for each kind of content, and
 * over an empty column map and an empty store.
 */
#include "channels/zero_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace telemetry {
namespace {

TEST(ZeroReadingChannels, ListsColumnsThatReadOnlyZero) {
  ChannelSeriesMap store;
  store["zeros"] = {{0, 0.0}, {1, 0.0}};
  store["negative zeros"] = {{0, -0.0}};
  store["half"] = {{0, 0.0}, {1, 0.5}};
  store["nan"] = {{0, std::nan("")}};
  store["empty"] = {};
  store["avitime"] = {{0, 0.0}};
  store["AVITIME"] = {{0, 0.0}};
  // "missing" has no entry in the store, so it must stay out of the list although an empty channel
  // is listed.
  const std::unordered_map<std::string, std::size_t> columns = {
      {"zeros", 0}, {"negative zeros", 1}, {"half", 2},    {"nan", 3},
      {"empty", 4}, {"avitime", 5},        {"AVITIME", 6}, {"missing", 7}};
  auto listed = zero_reading_channels(columns, store);
  // An unordered_map has no fixed iteration order, so the names are sorted before comparing; upper
  // case sorts before lower case.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string_view>{"AVITIME", "empty", "negative zeros", "zeros"}));
  EXPECT_FALSE(channel_reads_only_zero(store, "missing"));
  EXPECT_TRUE(zero_reading_channels(std::unordered_map<std::string, std::size_t>{}, store).empty());
  EXPECT_TRUE(zero_reading_channels(columns, ChannelSeriesMap{}).empty());
}

}  // namespace
}  // namespace telemetry
