// The times of a lap's stored points on the measurement axis: rounded half
// up to whole milliseconds (halves go towards +infinity, also below zero).
#pragma once

#include <cstdint>

namespace telemetry {

// NaN gives 0; times beyond the 64-bit range saturate at its bounds.
std::int64_t point_time_whole_ms(double time_ms);
// The same rounding kept as a floating value; NaN stays NaN.
double point_time_rounded(double time_ms);

}  // namespace telemetry
