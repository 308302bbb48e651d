// Lap comparison for hosts: sector times, the ideal lap, the per-metre lap
// aggregate, and the ordering and path helpers of selected laps.
#pragma once

#include "analysis/aggregate/aggregate.h"
#include "analysis/ideal_lap/ideal_lap.h"
#include "analysis/lap_points/lap_points.h"
#include "analysis/sectors/sectors.h"
