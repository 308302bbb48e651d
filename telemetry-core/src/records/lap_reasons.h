// Why a reader counts a lap not valid, in the words the route passes on to
// the driver. Each reader decides validity by its own rules and writes the
// rule and its figure into the lap (`Lap::invalid_reason`) where it decides;
// the texts the readers share live here, once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/text.h"

namespace telemetry::lap_reasons {

// The last piece of a recording: no line crossing or marker closes it.
inline constexpr std::string_view kEndsInside = "the piece the recording ends inside";

// A lap the file itself marks (a logger's lap flag, an app's pit lane lines).
inline constexpr std::string_view kMarked = "the logger or app marked it";

inline std::string ends_inside(std::string_view after) {
  return cat(kEndsInside, ", after ", after);
}

inline std::string marked(std::string_view how) { return cat(kMarked, ": ", how); }

inline std::string shorter_than(std::int64_t ms, std::int64_t least_ms) {
  return cat("it lasts ", ms, " ms, under the ", least_ms / 1000, " s a lap lasts at least");
}

inline std::string longer_than(std::int64_t ms, std::int64_t most_ms) {
  return cat("it lasts ", ms, " ms, over the ", most_ms / 60'000, " minutes a lap may last");
}

inline std::string over_twice_median(std::int64_t ms, std::int64_t median_ms) {
  return cat("it lasts ", ms, " ms, over twice the median lap of ", median_ms, " ms");
}

}  // namespace telemetry::lap_reasons
