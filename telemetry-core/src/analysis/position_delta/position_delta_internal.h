// The module's own helpers behind telemetry/analysis/position_delta/position_delta.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/position_delta/position_delta.h"

namespace telemetry {

// The reference lap's side of position_delta_trace and position_time_map,
// projected once for every lap compared with it: its first usable position as
// the frame (none: no fixes) and its fixes projected in that frame.
struct PositionDeltaReference {
  std::optional<LocalFrame> frame;
  std::vector<ProjectedFix> fixes;
};

PositionDeltaReference position_delta_reference(const LapTelemetryData& reference);

// position_time_map and position_delta_trace of the lap the fixes were taken from.
std::optional<DistanceTimeMap> position_time_map(const PositionDeltaReference& reference);
std::optional<std::vector<PositionDeltaPoint>> position_delta_trace(
    const PositionDeltaReference& reference_fixes, const LapTelemetryData& reference,
    const LapTelemetryData& compared);

}  // namespace telemetry
