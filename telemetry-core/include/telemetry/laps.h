// Lap comparison for hosts: the replay timeline, lap and position deltas, sector times (by
// distance, and along a centreline with the optimal lap of best sectors and their texts), the ideal
// lap, the per-metre lap aggregate, and the ordering and path helpers of
// selected laps.
#pragma once

#include "telemetry/analysis/aggregate/aggregate.h"
#include "telemetry/analysis/ideal_lap/ideal_lap.h"
#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/analysis/lap_points/lap_points.h"
#include "telemetry/analysis/position_delta/position_delta.h"
#include "telemetry/analysis/sectors/route_sectors.h"
#include "telemetry/analysis/sectors/sector_text.h"
#include "telemetry/analysis/sectors/sectors.h"
#include "telemetry/analysis/timeline/timeline.h"
