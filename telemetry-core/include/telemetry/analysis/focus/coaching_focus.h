// The coaching focus choice: for one corner segment, compares the traversal
// to be coached (side a) with the one it is measured against (side b) and
// names the one thing to change next, from the segment time, the minimum and
// exit speeds, the brake release, braking while turning, the time from
// minimum speed to acceleration and, for corners that matter, where the two
// racing lines turn in, reach the apex and track out. Pure; never fails once
// the request has been read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/records/coaching_focus.h"

namespace telemetry {

struct CoachingFocus {
  CoachingFocusKind kind = CoachingFocusKind::RepeatReference;
  bool technique_comparable =
      false;  // both sides' braking end, or both sides' min-to-accel times, are known
  bool technique_matches = false;       // the two sides brake and accelerate alike
  bool faster_than_comparison = false;  // side b is more than 20 ms slower than side a
  friend bool operator==(const CoachingFocus&, const CoachingFocus&) = default;
};

CoachingFocus choose_coaching_focus(const CoachingFocusSide& a, const CoachingFocusSide& b,
                                    const std::optional<LineThresholds>& segment,
                                    std::optional<std::uint8_t> corner_priority);

// The same without the segment's thresholds and the corner priority: the
// line-based step always gives repeat_reference.
CoachingFocus choose_coaching_focus_without_line(const CoachingFocusSide& a,
                                                 const CoachingFocusSide& b);

// The choice for a JSON request, or the JSON reader's message unchanged.
std::expected<CoachingFocus, std::string> coaching_focus_from_json(std::string_view request);

}  // namespace telemetry
