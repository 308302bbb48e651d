/*
 * Checks brake detection and channel claiming on small hand-built laps. The first test changes the
 * same laps step by step, so each expectation depends on the edits above it; the second compares
 * claims with and without brake detection.
 */
#include "analysis/candidate_choice.h"

#include <gtest/gtest.h>

#include <limits>

namespace telemetry {
namespace {

// An empty list leaves the channels unset, so a point without channels differs from one with an
// empty set.
MappingPoint point(std::initializer_list<std::pair<const char*, double>> channels,
                   std::optional<double> brake) {
  MappingPoint p;
  p.brake = brake;
  if (channels.size() != 0) {
    p.channels.emplace();
    for (const auto& [k, v] : channels) p.channels->insert_or_replace(k, v);
  }
  return p;
}

TEST(DetectBrakeSource, RawChannelsThenPointsInAliasOrder) {
  std::vector<MappingLap> laps(2);
  laps[0].raw_channels.emplace();
  laps[0].raw_channels->insert_or_replace("Brake", {{0, 1}});
  laps[0].raw_channels->insert_or_replace("BRKP", {});  // no samples: not a candidate
  laps[1].raw_channels.emplace();
  laps[1].raw_channels->insert_or_replace(" brk ", {{0, 1}});
  laps[1].raw_channels->insert_or_replace("BRAKE", {{0, 1}});
  // "brk" outranks "brake"; a later lap's spelling of a name would win.
  EXPECT_EQ(detect_brake_source(laps, nullptr), " brk ");
  // Only the first lap's channels remain, and its "BRKP" has no samples, so "Brake" is the one
  // candidate left.
  laps[1].raw_channels.reset();
  EXPECT_EQ(detect_brake_source(laps, nullptr), "Brake");

  AssignmentList named;
  named.insert_or_replace("brake pressure", std::string("P"));
  EXPECT_EQ(detect_brake_source(laps, &named), std::nullopt);
  AssignmentList empty_source;
  // An empty source does not count as an assignment, so detection still runs.
  empty_source.insert_or_replace("brake", std::string());
  EXPECT_EQ(detect_brake_source(laps, &empty_source), "Brake");

  std::vector<MappingLap> by_points(1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first point offers nothing, as its brake is NaN. In the second, "BRK" beats "Brake_Pct" by
  // alias order although it is listed later, and both come before the brake value 5.0.
  by_points[0].points = {point({}, nan), point({{"Brake_Pct", 1.0}, {"BRK", 2.0}}, 5.0),
                         point({}, 1.0)};
  EXPECT_EQ(detect_brake_source(by_points, nullptr), "BRK");
  // "speed" is no brake alias, and a brake value of 0.0 is finite, so it counts as a source.
  by_points[0].points = {point({{"speed", 1.0}}, nan), point({}, 0.0)};
  EXPECT_EQ(detect_brake_source(by_points, nullptr), "brake");
  by_points[0].points = {point({{"speed", 1.0}}, nan)};
  EXPECT_EQ(detect_brake_source(by_points, nullptr), std::nullopt);
}

TEST(ClaimedSourceChannels, ServedAndUnservedPerLap) {
  std::vector<MappingLap> laps(2);
  laps[0].raw_channels.emplace();
  laps[0].raw_channels->insert_or_replace("TPS", {{0, 1}});
  laps[0].raw_channels->insert_or_replace("BRK", {{0, 1}});
  // This lap carries "brk" only in its points. That does not serve a claim, so each source is
  // expected among its unserved names.
  laps[1].points = {point({{"brk", 1.0}}, std::nullopt)};
  AssignmentList assignments;
  assignments.insert_or_replace("throttle", std::string("tps"));
  assignments.insert_or_replace("lateralG",
                                std::string("LAT"));  // no assignable target: not a source
  // Both spellings lead to the raw key "TPS": one served entry in the first lap, two unserved ones
  // in the second.
  assignments.insert_or_replace("speed", std::string("TPS"));

  const auto plain = claimed_source_channels(laps, &assignments, false);
  EXPECT_EQ(plain.served[0], std::vector<std::string>{"TPS"});
  EXPECT_EQ(plain.unserved[1], (std::vector<std::string>{"tps", "TPS"}));
  EXPECT_FALSE(plain.no_brake_source);

  const auto with_brake = claimed_source_channels(laps, &assignments, true);
  EXPECT_EQ(with_brake.served[0], (std::vector<std::string>{"TPS", "BRK"}));
  EXPECT_EQ(with_brake.unserved[1],
            (std::vector<std::string>{"tps", "TPS", "BRK", "brake", "Brake"}));
  EXPECT_EQ(with_brake.brake_added, (std::vector<bool>{false, true}));
  EXPECT_FALSE(with_brake.no_brake_source);

  std::vector<MappingLap> bare(1);
  EXPECT_TRUE(claimed_source_channels(bare, nullptr, true).no_brake_source);
  AssignmentList pressure;
  pressure.insert_or_replace("brake pressure", std::string("P"));
  const auto named = claimed_source_channels(bare, &pressure, true);
  EXPECT_FALSE(named.no_brake_source);
  // The assigned source is claimed like any other. The extra names "brake" and "Brake" are absent
  // because they accompany a detected source only.
  EXPECT_EQ(named.unserved[0], std::vector<std::string>{"P"});
}

}  // namespace
}  // namespace telemetry
