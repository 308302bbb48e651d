// The channel values that the cockpit view shows at each point of a lap,
// written as a JSON array of objects. Unlike most results, absent members are
// left out of their object; a present value that is not finite is null.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/json/writer.h"

namespace telemetry {

struct CockpitPointValues {
  std::optional<double> brake;
  std::optional<double> throttle;
  std::optional<double> lateral_g;
  std::optional<double> longitudinal_g;
  // Further channels in their stored order; a pair without value is null.
  std::optional<std::vector<std::pair<std::string, std::optional<double>>>> channels;
};

// The whole answer: "[" the points "]".
std::string cockpit_point_values_json(std::span<const CockpitPointValues> points);

}  // namespace telemetry
