// Compares the racing lines of two traversals of one segment point by point
// (turn-in, apex, track-out): whether side a lies earlier, later or about
// the same along the track as side b, and wider, tighter or about the same
// across it, with the segment's and the points' noise thresholds deciding
// what "about the same" is.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/records/segments/line.h"

namespace telemetry {

enum class LinePointKind : std::uint8_t { TurnIn, Apex, TrackOut };
enum class AlongVerdict : std::uint8_t { Earlier, Later, Similar };
enum class AcrossVerdict : std::uint8_t {
  WiderTurnIn,
  TighterTurnIn,
  TighterApex,
  WiderApex,
  WiderTrackOut,
  TighterTrackOut,
  FurtherLeft,
  FurtherRight,
  Similar,
};

struct LinePointComparison {
  LinePointKind point = LinePointKind::TurnIn;
  std::optional<double> along_delta_m;   // a − b, present exactly with `along`
  std::optional<double> across_delta_m;  // a − b, present exactly with `across`
  std::optional<AlongVerdict> along;
  std::optional<AcrossVerdict> across;
  friend bool operator==(const LinePointComparison&, const LinePointComparison&) = default;
};

struct LineComparison {
  std::array<LinePointComparison, 3> points;  // turn-in, apex, track-out
  std::string mode = "relative";
  friend bool operator==(const LineComparison&, const LineComparison&) = default;
};

// Nothing when no threshold of any kind is at hand.
std::optional<LineComparison> compare_traversal_lines(const TraversalLine& a,
                                                      const TraversalLine& b,
                                                      const LineThresholds& segment);

// The request text read as a LineComparisonRequest; a reading failure is the
// JSON reader's message unchanged; a side without a line gives nothing.
std::expected<std::optional<LineComparison>, std::string> compare_lines_json(
    std::string_view request);

}  // namespace telemetry
