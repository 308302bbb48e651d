// The module's own helpers behind telemetry/analysis/capture_brake_rows/capture_brake_rows.h: no
// host calls them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/capture_brake_rows/capture_brake_rows.h"

namespace telemetry {

CaptureBrakeStatus brake_rows_failed_or_summary(std::span<const PreparedBrakeRow> rows,
                                                bool preparation_finished);

}  // namespace telemetry
