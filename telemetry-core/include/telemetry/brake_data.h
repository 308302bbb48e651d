// Prepared brake data for hosts: the measured laps of one capture, whether a
// brake preparation matches the laps one for one, and the lap object tests
// the session summary shares; the brake rows of laps measured from one
// capture (capture_brake_rows_json).
#pragma once

#include "telemetry/analysis/capture_brake_rows/capture_brake_rows.h"
#include "telemetry/analysis/prepared_brake/prepared_brake.h"
