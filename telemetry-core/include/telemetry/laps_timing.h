// Laps and timing: the start/finish detection that splits a capture's fixes
// into laps, the cleaned fixes of lap windows
// (`lap_window_fixes_for_windows`), the GPS quality of a lap's fixes and of a
// session (fix rate, gaps, jitter; `GpsClass`, drift, registration), the
// kinematics derived from fixes; sector times by distance and along a
// centreline (with the optimal lap of best sectors and their texts), the
// replay timeline of selected laps, and a lap's points with the ordering and
// path helpers of selected laps.
#pragma once

#include "telemetry/analysis/lap_points/lap_points.h"
#include "telemetry/analysis/sectors/route_sectors.h"
#include "telemetry/analysis/sectors/sector_text.h"
#include "telemetry/analysis/sectors/sectors.h"
#include "telemetry/analysis/timeline/timeline.h"
#include "telemetry/gps/fix_windows.h"  // lap_window_fixes_for_windows
#include "telemetry/gps/kinematics.h"
#include "telemetry/track/gps_quality.h"
#include "telemetry/track/start_finish.h"
