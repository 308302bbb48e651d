// The window of each layout turn on every lap, in the lap's own distance:
// start and end as fractions of the lap, the order in which the driver
// reached the turns, and, when the lap's alignment is trustworthy, a sampled
// piece of the layout's centreline around the window.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/layout_corner_metrics/layout.h"
#include "analysis/layout_corner_metrics/requests.h"

namespace telemetry::layout_metrics {

struct TurnMarks {
  std::optional<double> start, centre, end;
  std::string label;
  double number = 0.0;
};

struct TurnWindow {
  std::string label;
  double number = 0.0;
  double start = 0.0, centre = 0.0, end = 0.0;  // lap metres in [0, L)
  double widening_m = 0.0;
};

// Samples of the centreline around one window at most.
inline constexpr double kMaxWindowSamples = 9999;

std::optional<std::vector<TurnWindow>> lap_turn_windows(const std::vector<TurnMarks>& marks,
                                                        double lap_length, bool reversed);
// Windows and centreline samples of one call at most (each about 80 to 200
// bytes of text); a request that would need more is refused with this text.
inline constexpr std::uint64_t kMaxCenterlineSamples = 2'000'000;
inline constexpr std::string_view kTooManySamplesText =
    "Coaching turn windows refused: the result would exceed 2000000 windows and centreline samples";

// None when the sample budget runs out.
std::optional<json::Array> lap_coaching_windows(const ResolvedLayout& layout,
                                                const LayoutGeometry& g, double lap_length,
                                                const LayoutAlignment& a, std::uint64_t& budget);
std::optional<json::Value> coaching_turn_windows(const CoachingTurnWindowsRequest& request);

}  // namespace telemetry::layout_metrics

namespace telemetry {

// "Invalid coaching turn windows request: " and the reader's message on a
// request that does not decode.
std::expected<std::string, std::string> coaching_turn_windows_json(std::string_view request);

}  // namespace telemetry
