// The module's own helpers behind telemetry/analysis/ideal_lap/ideal_lap.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/ideal_lap/ideal_lap.h"

namespace telemetry {

// Reads sample i; channels shorter than i + 1 read 0. i must index t and d.
TraceSample sample_at_index(const LapTelemetryData& lap, std::size_t i);

}  // namespace telemetry
