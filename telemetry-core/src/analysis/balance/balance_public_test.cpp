// The balance entry points a host reaches through the public header.
#include <gtest/gtest.h>

#include "analysis/balance/synthetic_session_fixture.h"
#include "telemetry/analysis.h"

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

}  // namespace
}  // namespace telemetry
