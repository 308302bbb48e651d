// How well a focus metric can be measured from one reading: its resolution
// (in the metric's unit), the metric, and the code of the input that measured
// it (the position of a FocusInput; codes 1, 3, 6, 8 and 9 are the inputs
// that infer the event from G). Position and speed metrics have resolution
// limits beyond which a reading is only approximate.
#pragma once

#include <cstdint>
#include <optional>

#include "telemetry/analysis/focus/focus_enums.h"

namespace telemetry {

FocusQuality focus_metric_quality(std::optional<double> resolution, FocusMetric metric,
                                  std::uint8_t source_code);

}  // namespace telemetry
