// The records of lap coaching as they travel in JSON: points and traces on a
// lap, corner geometry and turn-in, braking zones, corner coaching outputs,
// coaching insights, braking-move classifications, lap comparisons and the
// optimal lap reference. Each is declared once, in the headers below, and read
// and written by the JSON engine (json/schema.h). Units: distances in metres along the
// lap, speeds in mph, accelerations in g, times in seconds unless a key ends
// in _ms. Deltas are the compared lap's value minus the reference lap's.
// One header a concept in records/coaching/; the channel-role choice in
// records/role_assignment.h. The JSON schemas and codecs of these records:
// records/coaching_json.h.
#pragma once

#include "telemetry/records/coaching/braking_moves.h"
#include "telemetry/records/coaching/corners.h"
#include "telemetry/records/coaching/insights.h"
#include "telemetry/records/coaching/lap_comparison.h"
#include "telemetry/records/coaching/optimal.h"
#include "telemetry/records/coaching/points.h"
#include "telemetry/records/role_assignment.h"
