// Stored sessions: thinning a session to the byte budget of its JSON text,
// reopening saved laps as rows, and the full-rate fix container ("TCFR")
// that keeps every fix and channel sample of a session beside it; the
// readers of the stored analysis payload of a lap, the stored lap and brake
// preparation records and the stored lap's value tree, the comparison of
// stored capture identities, and the channel roles assigned over a session's
// stored laps (`assign_channel_roles`, with `pooled_unitless_samples` and
// `per_lap_final_series`).
#pragma once

#include "telemetry/analysis/channel_roles.h"  // assign_channel_roles, per_lap_final_series
#include "telemetry/stored/analysis_payload.h"
#include "telemetry/stored/capture_identity.h"
#include "telemetry/stored/full_rate_fixes.h"
#include "telemetry/stored/records.h"
#include "telemetry/stored/reopen.h"
#include "telemetry/stored/stored_lap.h"
#include "telemetry/stored/thin.h"
