// Consistency of the driver's reference points (brake on, turn in, brake off,
// minimum speed, throttle on) over a session's laps: the reference event
// table, its statistics and verdicts (`reference_events_json`,
// `reference_consistency_json`, `reference_stats_json`,
// `reference_event_table`, `reference_consistency`), and the choice of a
// reference lap (`select_reference_lap`).
#pragma once

#include "telemetry/analysis/reference/reference_consistency.h"
#include "telemetry/analysis/reference/reference_enums.h"
#include "telemetry/analysis/reference/reference_lap.h"  // select_reference_lap
