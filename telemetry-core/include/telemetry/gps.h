// GPS quality and lap detection: the fix rate, gaps and jitter of a lap's
// fixes, the line quality of a session (GpsClass, drift, registration), the
// start/finish detection that splits a capture's fixes into laps, and the
// kinematics derived from fixes.
#pragma once

#include "geo/gps_quality.h"
#include "geo/kinematics.h"
#include "geo/start_finish.h"
