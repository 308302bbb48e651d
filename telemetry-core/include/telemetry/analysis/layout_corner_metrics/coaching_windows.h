// The window of each layout turn on every lap, in the lap's own distance:
// start and end as fractions of the lap, the order in which the driver
// reached the turns, and, when the lap's alignment is trustworthy, a sampled
// piece of the layout's centreline around the window.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/layout.h"
#include "telemetry/analysis/layout_corner_metrics/requests.h"
#include "telemetry/track/layout_annotations.h"

namespace telemetry::layout_metrics {

// A turn as the window step takes it: its label and the number it carries.
struct TurnEntry {
  std::string name;
  double value = 0.0;
};
// One window request per entry; the entry at position j (k = k0 + j) names
// row k of the distance table: start 3k, middle 3k + 1, end 3k + 2.
std::vector<AnnotationWindowRequest> turn_work_record(std::span<const TurnEntry> entries,
                                                      std::size_t k0);

// One row (start, centre, end in lap metres) per turn, with its entry.
struct TurnMarks {
  std::vector<TurnEntry> entries;
  std::vector<AnnotationDistanceRow> rows;
};

// Samples of the centreline around one window at most.
inline constexpr double kMaxWindowSamples = 9999;

// The windows of all turns on one lap: none unless the lap length is finite
// and above 0 and every mark is finite.
std::optional<std::vector<AnnotationTurnWindow>> lap_turn_windows(const TurnMarks& marks,
                                                                  double lap_length, bool reversed);
// Windows and centreline samples of one call at most (each about 80 to 200
// bytes of text); a request that would need more is refused with this text.
inline constexpr std::uint64_t kMaxCenterlineSamples = 2'000'000;
inline constexpr std::string_view kTooManySamplesText =
    "Coaching turn windows refused: the result would exceed 2000000 windows and centreline samples";

std::optional<json::Value> coaching_turn_windows(const CoachingTurnWindowsRequest& request);

}  // namespace telemetry::layout_metrics

namespace telemetry {

// "Invalid coaching turn windows request: " and the reader's message on a
// request that does not decode.
std::expected<std::string, std::string> coaching_turn_windows_json(std::string_view request);

}  // namespace telemetry
