/*
 * Checks timeline building, both ways of reading snapshots, and lap replay, using small hand-made
 * captures whose results can be worked out by hand. The central test walks a timeline with the
 * cursor and demands the same answers as a direct lookup at each stamp. The others pin down stamp
 * selection, refusal of oversized requests and behaviour at the edges.
 */
#include "telemetry/analysis/timeline/timeline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telemetry {
namespace {

// Latitude grows with the stamp so that interpolated positions differ from one time to the next,
// while longitude stays constant. Tests that need headings or laps set them afterwards.
CaptureTelemetry capture_with(
    std::vector<std::pair<std::string, std::vector<TimedSample>>> channels,
    std::vector<std::int64_t> fixes = {}) {
  CaptureTelemetry c;
  for (auto& [n, s] : channels) c.channel_series[n] = s;
  for (const auto t : fixes) {
    GPSPoint p;
    p.timestamp_ms = t;
    p.latitude = 45.0 + t * 1e-6;
    p.longitude = 7.0;
    c.gps_points.push_back(p);
  }
  return c;
}

TEST(Timeline, GridAndUnionTimeStamps) {
  const auto c = capture_with({{"rpm", {{1000, 1}, {2100, 2}}}});
  struct Case {
    std::uint32_t rate;
    std::vector<std::int64_t> stamps;
  };
  // The 1000 Hz case leaves its stamps empty because only the size is checked: 1100 ms at a 1 ms
  // step, plus the starting stamp, is 1101.
  for (const auto& k : std::vector<Case>{{4, {1000, 1250, 1500, 1750, 2000}}, {1000, {}}}) {
    const auto tl = build_lap_timeline(c, {{}, k.rate, false, false});
    ASSERT_TRUE(tl);
    if (k.rate == 4) {
      EXPECT_EQ(tl->timestamps_ms, k.stamps);
    }
    if (k.rate == 1000) {
      EXPECT_EQ(tl->timestamps_ms.size(), 1101u);
    }
  }
  // 1000 / 3 truncates to 333, so the second stamp is 1333.
  EXPECT_EQ(build_lap_timeline(c, {{}, 3, false, false})->timestamps_ms[1], 1333);
  EXPECT_TRUE(build_lap_timeline(capture_with({{"rpm", {{5, 1}}}}), {{}, 10, false, false})
                  ->timestamps_ms.empty());

  const auto u = capture_with({{"a", {{0, 0}, {20, 2}, {40, 4}}}, {"b", {{7, 0}}}}, {10, 40});
  // Channel b is not selected, so its stamp 7 is missing, and the unknown name adds nothing. The
  // fix at 40 merges with the sample at 40.
  EXPECT_EQ(build_lap_timeline(u, {{"a", "nope"}, 0, true, false})->timestamps_ms,
            (std::vector<std::int64_t>{0, 10, 20, 40}));
  // Without GPS the stamp 10 disappears, and naming a channel twice still yields one entry.
  const auto no_gps = build_lap_timeline(u, {{"a", "a"}, 0, false, false});
  EXPECT_EQ(no_gps->timestamps_ms, (std::vector<std::int64_t>{0, 20, 40}));
  EXPECT_EQ(no_gps->channels.size(), 1u);
}

TEST(Timeline, RefusesRunawayRatesAndGrids) {
  // Two samples 200 days apart: at 1 ms steps the grid would need over 17 billion stamps.
  const auto c = capture_with({{"rpm", {{0, 1}, {86'400'000LL * 200, 2}}}});
  const auto fast = build_lap_timeline(c, {{}, 1001, false, false});
  ASSERT_FALSE(fast);
  EXPECT_NE(fast.error().find("rate_hz 1001"), std::string::npos);
  const auto huge = build_lap_timeline(c, {{}, 1000, false, false});
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("above the limit"), std::string::npos);
  // Extreme time stamps do not overflow.
  EXPECT_FALSE(build_lap_timeline(capture_with({{"x", {{INT64_MIN, 0}, {INT64_MAX, 1}}}}),
                                  {{}, 1, false, false}));
  Lap lap;
  lap.start_time_ms = 0;
  lap.end_time_ms = 1000;
  // An empty timeline is enough, since the rate is refused before the timeline is read.
  EXPECT_FALSE(lap_replay_frames(LapTimeline{}, lap, 5000));
}

TEST(Timeline, SnapshotsAndCursorAgree) {
  // A sample at 15 ms, the instant lap 2 starts, which the cursor must give
  // to lap 2 as the snapshot does.
  CaptureTelemetry c = capture_with({{"a", {{0, 0}, {10, 10}, {15, 15}, {20, 20}}}}, {0, 20});
  // These headings straddle north, so plain interpolation at 10 ms would give 180 instead of 0.
  c.gps_points[0].heading = 350.0;
  c.gps_points[1].heading = 10.0;
  Lap l1;
  l1.number = 1;
  l1.start_time_ms = 0;
  l1.end_time_ms = 10;
  Lap l2;
  l2.number = 2;
  l2.start_time_ms = 15;
  l2.end_time_ms = 25;
  c.laps = {l1, l2};
  // Rate 0 with GPS gives the stamps 0, 10, 15 and 20, which include the end of lap 1 and the
  // start of lap 2.
  const auto tl = build_lap_timeline(c, {{}, 0, true, true});
  ASSERT_TRUE(tl);
  const auto mid = timeline_snapshot_at(*tl, 10);
  ASSERT_TRUE(mid.position && mid.position->heading);
  EXPECT_NEAR(*mid.position->heading, 0.0, 1e-9);
  EXPECT_EQ(mid.lap_number, 1);
  EXPECT_FLOAT_EQ(*mid.lap_progress, 1.0f);
  EXPECT_FALSE(timeline_snapshot_at(*tl, 12).lap_number);  // between laps
  // The instant a lap starts belongs to it.
  const auto start = timeline_snapshot_at(*tl, 15);
  EXPECT_EQ(start.lap_number, 2);
  EXPECT_FLOAT_EQ(start.lap_progress.value_or(-1.0f), 0.0f);
  TimelineCursor cur(*tl);
  std::size_t n = 0;
  while (const auto s = next_timeline_snapshot(cur)) {
    const auto r = timeline_snapshot_at(*tl, s->time_ms);
    // Exact equality is intended: the cursor and the direct lookup must agree to the last bit, not
    // just closely.
    EXPECT_EQ(s->channels, r.channels);
    EXPECT_EQ(s->lap_number, r.lap_number);
    EXPECT_EQ(s->position->heading, r.position->heading);
    EXPECT_EQ(s->position->lat, r.position->lat);
    ++n;
  }
  // Guards against the cursor stopping early, which the comparisons inside the loop could not
  // notice.
  EXPECT_EQ(n, tl->timestamps_ms.size());
}

TEST(Timeline, CursorNeverMovesBackAndReplayFrames) {
  const TimeSeries s{{0, 0.0}, {10, 10.0}, {20, 20.0}};
  std::size_t cur = 0;
  EXPECT_EQ(series_value_at_time_cursor(s, 5, cur), 5.0);
  EXPECT_EQ(series_value_at_time_cursor(s, 15, cur), 15.0);
  // The read at 15 left the cursor on the sample at 10, so going back to 5 returns that sample's
  // 10 rather than an interpolated 5.
  EXPECT_EQ(series_value_at_time_cursor(s, 5, cur), 10.0);

  Lap lap;
  lap.number = 4;
  lap.start_time_ms = 1000;
  lap.end_time_ms = 2000;
  const auto r = lap_replay_frames(LapTimeline{}, lap, 0);
  ASSERT_TRUE(r);
  // Rate 0 steps by 10 ms, so 1000 ms gives 100 steps plus the starting frame.
  ASSERT_EQ(r->frames.size(), 101u);
  EXPECT_FLOAT_EQ(*r->frames[1].lap_progress, 0.01f);
  EXPECT_EQ(*r->frames.back().lap_progress, 1.0f);
  // The timeline has no laps, so the number can only come from the lap passed in.
  EXPECT_EQ(r->frames[7].lap_number, 4);
  lap.end_time_ms = lap.start_time_ms;
  const auto one = lap_replay_frames(LapTimeline{}, lap, 0);
  ASSERT_EQ(one->frames.size(), 1u);
  // Start equals end, so the single frame's progress is 0 / 0 and must arrive as NaN, not as a
  // clamped number.
  EXPECT_TRUE(std::isnan(*one->frames[0].lap_progress));
}

}  // namespace
}  // namespace telemetry
