#include "telemetry/stored/thin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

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

// A channel read at a point's time as a reopened session reads it: the last
// sample at or before it (times in whole ms), else between it and the next;
// before the channel, its first sample.
std::optional<double> read_at(const std::vector<StoredSample>& s, double t) {
  const auto after = std::partition_point(s.begin(), s.end(), [&](const StoredSample& x) {
    return std::round(x.timestamp_ms) <= t;
  });
  if (after == s.begin()) return s.empty() ? std::nullopt : std::optional(s.front().value);
  const StoredSample& p = *(after - 1);
  if (std::round(p.timestamp_ms) == t) return p.value;
  if (after == s.end()) return std::nullopt;
  const double t0 = std::round(p.timestamp_ms), t1 = std::round(after->timestamp_ms);
  return p.value + (after->value - p.value) * ((t - t0) / (t1 - t0));
}

bool mentions(const std::vector<std::string>& warnings, const std::string& part) {
  return std::any_of(warnings.begin(), warnings.end(),
                     [&](const std::string& w) { return w.find(part) != std::string::npos; });
}

// Every kept fix reads its role channel as the whole channel gives it, the
// channel within its 1,000 samples: where the samples either side of each
// fix would pass them, fewer fixes are kept and the warnings say how many;
// where the laps' ends alone take more, the fixes that read between farther
// samples are counted.
TEST(ThinStoredSession, EveryKeptFixReadsItsRoleChannelsAsTheWholeChannelGives) {
  struct Case {
    const char* what;
    double channel_period_ms, channel_phase_ms;
    int lap_ends;
    std::size_t most_fixes;  // kept
    std::string warning;
  };
  const Case cases[] = {
      {"on the fixes' clock", 20, 0, 0, 1000, ""},
      {"off it by 5 ms", 20, 5, 0, 500, "keeps 500 fixes rather than 1000"},
      {"off it by half a millisecond", 10, 0.5, 0, 500, "keeps 500 fixes rather than 1000"},
      {"off it, with two laps' ends", 20, 5, 3, 500, "fixes rather than 1004"},
      {"off it, with more laps' ends than the channel holds", 20, 5, 400, 1800,
       "the stored form keeps 'Speed' without the samples "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoredSessionInput session;
    StoredChannel speed{"Speed", {}};
    for (int i = 0; i < 3000; ++i)
      session.rows.push_back({kPositionRowKind, 45.0 + 1e-5 * i, 9.0, i * 100.0});
    for (double t = c.channel_phase_ms; t < 300'000.0; t += c.channel_period_ms)
      speed.samples.push_back({t, 20.0 + std::sin(t * 0.0005)});
    session.channels = {speed};
    for (int k = 0; k < c.lap_ends; ++k) session.lap_ends_ms.push_back(1'000.0 + k * 700.0 + 33.0);
    const ThinResult r = thin_stored_session(session);
    ASSERT_TRUE(r.channels);
    const auto& kept = (*r.channels)[0].samples;
    EXPECT_LE(kept.size(), 1000u);
    EXPECT_LE(r.fixes.size(), c.most_fixes);
    EXPECT_GT(r.fixes.size(), c.most_fixes / 2);
    std::size_t differ = 0;
    for (const ThinnedFix& f : r.fixes)
      differ += read_at(kept, f.timestamp_ms) == read_at(speed.samples, f.timestamp_ms) ? 0 : 1;
    if (c.lap_ends < 100) {
      EXPECT_EQ(differ, 0u);
    } else {
      // Each fix that reads otherwise is one the warnings count.
      EXPECT_GT(differ, 0u);
      EXPECT_TRUE(mentions(r.warnings, "without the samples " + std::to_string(differ) + " of its " +
                                           std::to_string(r.fixes.size()) + " fixes read"))
          << ::testing::PrintToString(r.warnings);
    }
    if (c.warning.empty()) {
      EXPECT_FALSE(mentions(r.warnings, "rather than"));
    } else {
      EXPECT_TRUE(mentions(r.warnings, c.warning)) << ::testing::PrintToString(r.warnings);
    }
  }
}

}  // namespace
}  // namespace telemetry
