#include "analysis/candidate_choice.h"

#include <gtest/gtest.h>

#include <limits>

namespace telemetry {
namespace {

MappingPoint point(std::initializer_list<std::pair<const char*, double>> channels, std::optional<double> brake) {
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
  laps[1].raw_channels.reset();
  EXPECT_EQ(detect_brake_source(laps, nullptr), "Brake");

  AssignmentList named;
  named.insert_or_replace("brake pressure", std::string("P"));
  EXPECT_EQ(detect_brake_source(laps, &named), std::nullopt);
  AssignmentList empty_source;
  empty_source.insert_or_replace("brake", std::string());
  EXPECT_EQ(detect_brake_source(laps, &empty_source), "Brake");

  std::vector<MappingLap> by_points(1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  by_points[0].points = {point({}, nan), point({{"Brake_Pct", 1.0}, {"BRK", 2.0}}, 5.0), point({}, 1.0)};
  EXPECT_EQ(detect_brake_source(by_points, nullptr), "BRK");
  by_points[0].points = {point({{"speed", 1.0}}, nan), point({}, 0.0)};
  EXPECT_EQ(detect_brake_source(by_points, nullptr), "brake");
  by_points[0].points = {point({{"speed", 1.0}}, nan)};
  EXPECT_EQ(detect_brake_source(by_points, nullptr), std::nullopt);
}

}  // namespace
}  // namespace telemetry
