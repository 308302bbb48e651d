#include "telemetry/stored/thin.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

std::vector<StoredFixRow> rows_at(int n, double dt = 100) {
  std::vector<StoredFixRow> rows;
  for (int i = 0; i < n; ++i) rows.push_back({0.001 * i + 1, 0.001 * i + 1, i * dt});
  return rows;
}

TEST(CollectValidFixes, DropsOriginAndRoundsTimesHalfUp) {
  const std::vector<StoredFixRow> rows = {{0.0, 0.0, 1}, {0.0, 12.5, 1000.5},  {1, 1, 1000.49},
                                          {1, 1, -0.5},  {std::nullopt, 1, 5}, {91, 1, 5}};
  const auto v = collect_valid_fixes(rows);
  EXPECT_EQ(v.indices, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(v.fixes[0].timestamp_ms, 1001);
  EXPECT_EQ(v.fixes[1].timestamp_ms, 1000);
  EXPECT_EQ(v.fixes[2].timestamp_ms, 0);
}

TEST(ThinToBudget, KeepsEverythingThatFits) {
  const auto r = thin_to_budget(rows_at(1500), nullptr, ThinBudget{});
  EXPECT_EQ(r.fixes.size(), 1500u);
  EXPECT_FALSE(r.channels.has_value());
  EXPECT_FALSE(r.thinned);
}

TEST(ThinToBudget, RoleChannelsFollowTheKeptFixes) {
  const auto rows = rows_at(3000);
  std::vector<StoredChannel> channels = {{" GPS Speed ", {}}, {"Oil", {}}};
  for (int i = 0; i < 3000; ++i) channels[0].samples.push_back({i * 100.0, double(i)});
  for (int i = 0; i < 2000; ++i) channels[1].samples.push_back({i * 150.0, double(i)});
  const auto r = thin_to_budget(rows, &channels, ThinBudget{});
  EXPECT_EQ(r.fixes.size(), 1000u);
  ASSERT_TRUE(r.channels.has_value());
  const auto& speed = (*r.channels)[0].samples;
  EXPECT_LE(speed.size(), 1000u);
  // Every kept fix time has its speed sample.
  std::size_t j = 0;
  for (const auto& f : r.fixes) {
    while (j < speed.size() && speed[j].timestamp_ms < f.timestamp_ms) ++j;
    ASSERT_LT(j, speed.size());
    EXPECT_EQ(speed[j].timestamp_ms, f.timestamp_ms);
  }
  const auto& oil = (*r.channels)[1].samples;
  EXPECT_EQ(oil.size(), 500u);
  EXPECT_EQ(oil.front().timestamp_ms, 0.0);
  EXPECT_EQ(oil.back().timestamp_ms, 1999 * 150.0);
  EXPECT_TRUE(r.thinned);
}

TEST(ThinToBudget, DropsChannelsWhenNothingElseFits) {
  std::vector<StoredChannel> channels;
  // 600 channels of 25 samples each still weigh more than 500,000 bytes.
  for (int c = 0; c < 600; ++c) {
    StoredChannel ch{"channel " + std::to_string(c), {}};
    for (int i = 0; i < 30; ++i) ch.samples.push_back({i * 1.123456789, i * 3.14159265358979});
    channels.push_back(std::move(ch));
  }
  const auto r = thin_to_budget(rows_at(100), &channels, ThinBudget{});
  EXPECT_FALSE(r.channels.has_value());
  EXPECT_TRUE(r.thinned);
  EXPECT_EQ(r.fixes.size(), 50u);  // the fix cap was halved down to its floor first
}

TEST(ThinStoredSession, OnlyPositionRowsAreThinned) {
  StoredSessionInput session;
  session.rows = {{1, 1.0, 1.0, 0}, {2, 2.0, 2.0, 10}, {1, 1.5, 1.5, 20}};
  const auto r = thin_stored_session(session);
  ASSERT_EQ(r.fixes.size(), 2u);
  EXPECT_EQ(r.fixes[1].timestamp_ms, 20);
  EXPECT_FALSE(r.channels.has_value());
}

}  // namespace
}  // namespace telemetry
