// Layout matching: how well the laps of one session fit each stored layout of
// a track (the small geographic shift that moves the session onto the
// layout's line, and the mean distance of a reference lap from the line after
// that shift), and which layout fits clearly better than the default one.
// Also the JSON form of the offset, fit and match records. Never fails.
// The JSON schemas and codecs of these records: track/layout_match_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/track/layout_offset.h"

namespace telemetry {

// One session lap as the matching takes it.
struct MatchLap {
  std::vector<std::pair<double, double>> points;  // (latitude, longitude), recording order
  std::uint32_t lap_number = 0;                   // 0: the lap has none
  bool valid = false;
};

struct LayoutMatch {
  std::vector<LayoutFit> fits;  // one per candidate, in candidate order
  std::optional<std::string> best_fit;
  friend bool operator==(const LayoutMatch&, const LayoutMatch&) = default;
};

// Mean distances below this count as a close fit; a layout must beat the
// default by more than the margin to be named.
inline constexpr double kCloseFitM = 60.0;
inline constexpr double kDefaultMarginM = 10.0;

LayoutMatch match_layout(std::span<const MatchLap> laps,
                         std::span<const LayoutCandidate> candidates);

}  // namespace telemetry
