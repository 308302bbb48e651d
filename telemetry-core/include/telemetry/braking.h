// Braking: the braking zones and driver events of a lap
// (`lap_braking_events`, `detect_lap_braking_zones`); the brake rows of laps
// measured from one capture (`capture_brake_rows_json`) and the prepared
// brake data (the measured laps of one capture, whether a brake preparation
// matches the laps one for one); how a braking move compares with the
// reference's (`classify_braking_move`).
#pragma once

#include "telemetry/analysis/braking/lap_braking.h"                    // lap_braking_events
#include "telemetry/analysis/capture_brake_rows/capture_brake_rows.h"  // capture_brake_rows_json
#include "telemetry/analysis/coaching/braking_move.h"                  // classify_braking_move
#include "telemetry/analysis/prepared_brake/prepared_brake.h"
