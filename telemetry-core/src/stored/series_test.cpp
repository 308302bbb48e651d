/*
 * Pins the selection rules with small series whose results can be worked out by hand: even
 * spacing, nearest lookup, runs of equal times, anchored thinning, the rate cap and the
 * storability checks. Values mostly repeat the sample's position, so an expected value shows which
 * original sample was kept.
 */
#include "telemetry/stored/series.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

// Numbers the values 0, 1, 2 and so on, which tells samples with equal times apart.
std::vector<StoredSample> at_times(std::initializer_list<double> times) {
  std::vector<StoredSample> out;
  double v = 0;
  for (double t : times) out.push_back({t, v++});
  return out;
}

TEST(EvenlySpacedIndices, SpreadsFromFirstToLast) {
  struct Case {
    std::uint64_t n, k;
    std::vector<std::uint64_t> want;
  };
  // The cases cover k above, equal to and below n, and k of 0 and 1. For n = 4, k = 3 the middle
  // index is 3 / 2 = 1.
  const Case cases[] = {
      {10, 3, {0, 4, 9}}, {10, 4, {0, 3, 6, 9}}, {3, 10, {0, 1, 2}}, {5, 0, {}},
      {5, 1, {0}},        {4, 3, {0, 1, 3}},     {2, 2, {0, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(evenly_spaced_indices(c.n, c.k), c.want) << c.n << "," << c.k;
}

TEST(NearestSampleIndex, TiesGoEarlierAndEqualTimesToTheFirst) {
  const auto s = at_times({0, 100, 200});
  EXPECT_EQ(nearest_sample_index(s, 150), 1u);
  EXPECT_EQ(nearest_sample_index(s, 151), 2u);
  EXPECT_EQ(nearest_sample_index(s, -50), 0u);
  EXPECT_EQ(nearest_sample_index(s, 900), 2u);
  // Index 3 is the nearest found first, then the run of 100s is walked back to index 1.
  EXPECT_EQ(nearest_sample_index(at_times({0, 100, 100, 100, 200}), 110), 1u);
  EXPECT_FALSE(nearest_sample_index({}, 5).has_value());
}

TEST(EqualTimeRuns, KeepTheLastOfEachRun) {
  const auto s = at_times({0, 0, 10, 10, 10, 20});
  EXPECT_EQ(last_of_equal_time_runs(s), (std::vector<std::uint64_t>{1, 4, 5}));
  const auto d = dedup_samples_by_time(s);
  ASSERT_EQ(d.size(), 3u);
  // The run at time 10 covers positions 2 to 4, so its last value is 4.
  EXPECT_EQ(d[1].value, 4.0);
}

TEST(AnchoredSelection, MarksNearestThenFillsEvenly) {
  std::vector<StoredSample> s;
  for (int i = 0; i < 100; ++i) s.push_back({i * 10.0, double(i)});
  // 503 marks the sample at 500 and 506 the one at 510. The 3 places left take positions 0, 48 and
  // 97 of the 98 unmarked samples, which are times 0, 480 and 990.
  const auto kept = thin_channel_at_fixes(s, {503, 506}, 5, false);
  std::vector<double> times;
  for (auto p : kept) times.push_back(s[p].timestamp_ms);
  EXPECT_EQ(times, (std::vector<double>{0, 480, 500, 510, 990}));
}

TEST(SelectFullRateChannel, CapsAtRateTimesSpanAndRefusesWhenAnchorsFillIt) {
  std::vector<StoredSample> full;
  for (int i = 0; i <= 200; ++i) full.push_back({i * 10.0, double(i)});  // 2 s at 100 Hz
  FullRateChannelItem item{"speed", 0, full, {}};
  auto sel = select_full_rate_channel(10, false, item);
  ASSERT_TRUE(sel.has_value());
  EXPECT_EQ(sel->samples.size(), 21u);
  // Stores every tenth sample, 21 in all. That equals the cap of 10 × 2 + 1, so nothing can be
  // gained.
  for (int i = 0; i < 21; ++i) item.stored_samples.push_back(full[i * 10]);
  EXPECT_FALSE(select_full_rate_channel(10, false, item).has_value());
}

TEST(ChannelSeriesChecks, RefuseUnstorableSeries) {
  // 1e39 is finite as a double but above the 32-bit float maximum of about 3.4e38.
  std::vector<StoredChannel> channels = {{"a", {{0, 1}, {10, 1e39}}},
                                         {"b", {{0, 1}, {0, 2}, {10, 3}}}};
  const ChannelList plain{&channels, false};
  EXPECT_FALSE(find_channel_series(plain, "a", 1).has_value());  // not finite as a 32-bit float
  EXPECT_FALSE(find_channel_series(plain, "b", 1).has_value());  // repeated time
  const ChannelList independent{&channels, true};
  auto speed = find_channel_series(independent, "b", 0);  // the speed step removes the repeat
  ASSERT_TRUE(speed.has_value());
  EXPECT_EQ(speed->samples.size(), 2u);
  // Of the two samples at time 0 the later one, with value 2, survives.
  EXPECT_EQ(speed->samples[0].value, 2.0);

  std::vector<StoredChannel> twice = {{"s", {{0, 1}}}, {"s", {{0, 1}}}};
  EXPECT_FALSE(find_unique_channel_series({&twice, false}, "s", 0).has_value());
  EXPECT_TRUE(find_channel_series({&twice, false}, "s", 0).has_value());
}

}  // namespace
}  // namespace telemetry
