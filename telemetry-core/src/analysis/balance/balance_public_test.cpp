// The balance entry points a host reaches through the public header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "testing/synthetic_session_fixture.h"
#include "telemetry/balance.h"

namespace telemetry {
namespace {

TEST(BalancePublic, TypedSessionBalanceLeavesOutTheLapsMarkedInvalid) {
  SessionBalanceRequest request;
  request.laps = balance_fixture::make_session();
  request.invalid_lap_numbers = {3};
  request.declared_steering_unit = "deg";
  const SessionBalance s = session_balance_of_laps(request);
  EXPECT_EQ(s.tier, BalanceTier::SteeringYaw) << s.unavailable_reason.value_or("");
  ASSERT_EQ(s.excluded_laps.size(), 1u);
  EXPECT_EQ(s.excluded_laps[0].lap_number, 3);
  EXPECT_EQ(s.excluded_laps[0].reason, "invalid_lap");
  EXPECT_EQ(s.corners.size(), 4u);
}

TEST(BalancePublic, LapLookupsOfARequest) {
  const auto request = deserialize_balance_request(
      R"({"lapAlignments": {"3": null, "5": {"coversLayout": false}}})");
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_FALSE(lap_alignment_for(request->lap_alignments, 3.0));
  EXPECT_FALSE(lap_alignment_for(request->lap_alignments, std::nullopt));
  const auto five = lap_alignment_for(request->lap_alignments, 5.0);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->covers_layout, std::optional<bool>(false));

  // A lap's corners are computed once per slot; a later call for the same
  // slot answers from the cache whatever lap it is given.
  const auto laps = balance_fixture::make_session();
  LapCornerCache cache;
  const auto corners = lap_corners_cached(cache, 2, laps[0]);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache[0]);
  ASSERT_TRUE(cache[2]);
  EXPECT_FALSE(corners.empty());
  EXPECT_EQ(lap_corners_cached(cache, 2, laps[1]), corners);
}

// The typed snapshot entry point, with a request built in memory: the laps
// ranked by time, the fastest taken as the automatic reference lap, and the
// layout model read from the chosen lap when no stored layout is given.
TEST(BalancePublic, TypedSnapshotOfTheSession) {
  BalanceSnapshotRequest empty;
  const auto none = balance_snapshot(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Cannot build analysis cockpit without laps");

  const auto laps = balance_fixture::make_session();
  BalanceSnapshotRequest request;
  for (const LapTelemetryData& lap : laps) {
    SnapshotLap s;
    s.lap_number = lap.lap_number;
    s.lap_time_ms = static_cast<double>(lap.lap_time_ms);
    for (std::size_t i = 0; i < lap.t.size(); ++i)
      s.points.push_back(
          {static_cast<double>(lap.t[i]), lap.d[i], lap.lat[i], lap.lon[i], lap.speed[i]});
    request.laps.push_back(std::move(s));
  }
  request.ref_lap_source = "default";
  request.selected_laps.emplace();  // none chosen: the reference lap alone
  std::vector<const LapTelemetryData*> by_time;
  for (const LapTelemetryData& lap : laps) by_time.push_back(&lap);
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const auto* a, const auto* b) { return a->lap_time_ms < b->lap_time_ms; });
  const std::uint16_t fastest = by_time.front()->lap_number;

  const auto snapshot = balance_snapshot(request);
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_TRUE(snapshot->order);
  ASSERT_EQ(snapshot->order->size(), laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i)
    EXPECT_EQ((*snapshot->order)[i], by_time[i]->lap_number) << i;
  EXPECT_EQ(snapshot->reference_lap, std::optional<std::uint16_t>(fastest));
  ASSERT_TRUE(snapshot->reference_selected_laps);
  EXPECT_EQ(*snapshot->reference_selected_laps, std::vector<double>{double(fastest)});
  EXPECT_TRUE(snapshot->resolved_layouts.empty());
  EXPECT_FALSE(snapshot->match);
  ASSERT_TRUE(snapshot->model);
  EXPECT_EQ(snapshot->model->model_ref_lap, fastest);
  EXPECT_FALSE(snapshot->model->selected_layout_index);
  EXPECT_NEAR(snapshot->model->track_length_meters, by_time.front()->d.back(), 10.0);

  // Only the reference stage: no model, the same ranking.
  request.steps = "reference";
  const auto reference = balance_snapshot(request);
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_EQ(reference->order, snapshot->order);
  EXPECT_FALSE(reference->model);
}

}  // namespace
}  // namespace telemetry
