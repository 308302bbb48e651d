// Stored sessions: thinning a session to the byte budget of its JSON text,
// reopening saved laps as rows, and the full-rate fix container ("TCFR")
// that keeps every fix and channel sample of a session beside it; the
// readers of the stored analysis payload of a lap, the stored lap and brake
// preparation records and the stored lap's value tree, the comparison of
// stored capture identities, and the writers of cockpit laps and cockpit
// point values.
#pragma once

#include "stored/analysis_payload.h"
#include "stored/capture_identity.h"
#include "stored/cockpit_lap_json.h"
#include "stored/cockpit_points.h"
#include "stored/full_rate_fixes.h"
#include "stored/records.h"
#include "stored/reopen.h"
#include "stored/stored_lap.h"
#include "stored/thin.h"
