// GPS quality and lap detection: the fix rate, gaps and jitter of a lap's
// fixes, the line quality of a session (GpsClass, drift, registration), the
// start/finish detection that splits a capture's fixes into laps, the
// kinematics derived from fixes, and the cleaned fixes of lap windows
// (lap_window_fixes_for_windows).
#pragma once

#include "telemetry/gps/fix_windows.h"  // lap_window_fixes_for_windows
#include "telemetry/gps/kinematics.h"
#include "telemetry/track/gps_quality.h"
#include "telemetry/track/start_finish.h"
