/*
 * Checks the exact text for points with some, none or all kinds of members set. The second point
 * is left untouched and must appear as `{}`, and NaN must come out as null, not be left out.
 */
#include "telemetry/analysis/cockpit/cockpit_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace telemetry {
namespace {

TEST(CockpitPointValues, AbsentMembersAreLeftOut) {
  std::vector<CockpitPointValues> points(4);
  points[0].brake = 12.5;
  points[2].lateral_g = std::nan("");
  points[2].throttle = 100;
  points[3].channels = std::vector<std::pair<std::string, std::optional<double>>>{
      {"rpm", 7000.0}, {"gear", std::nullopt}};
  points[3].longitudinal_g = -0.5;
  EXPECT_EQ(cockpit_point_values_json(points),
            R"([{"brake":12.5},{},{"throttle":100.0,"lateralG":null},)"
            R"({"longitudinalG":-0.5,"channels":{"rpm":7000.0,"gear":null}}])");
  EXPECT_EQ(cockpit_point_values_json({}), "[]");
}

}  // namespace
}  // namespace telemetry
