// One corner of one lap (`Corner`), measured inside a turn window: entry,
// apex and exit samples, distances and speeds, lateral-G figures and the
// turn's direction. In memory only; the finders live in corners.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "telemetry/records/coaching.h"

namespace telemetry {

struct Corner {
  std::optional<double> turn_ref;
  std::optional<std::string> turn_label;
  std::optional<std::string> turn_name;
  double apex_distance = 0.0;
  double entry_distance = 0.0;  // above exit_distance for a corner across the line
  double exit_distance = 0.0;
  double apex_speed = 0.0;  // the lowest speed in the window
  double entry_speed = 0.0;
  double exit_speed = 0.0;
  double max_lateral_g = 0.0;
  double avg_lateral_g = 0.0;
  std::size_t apex_index = 0;
  std::uint32_t corner_number = 0;
  CornerDirection direction = CornerDirection::Left;
  friend bool operator==(const Corner&, const Corner&) = default;
};

// +1 for a right-hand corner, −1 for a left-hand one.
inline double direction_sign(CornerDirection d) { return d == CornerDirection::Right ? 1.0 : -1.0; }

}  // namespace telemetry
