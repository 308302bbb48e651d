// Everything a host program uses from telemetry-core. The library starts no
// threads, opens no files and uses no network: hosts pass bytes and JSON
// texts in and get records and JSON texts back. A host that wants one thing
// includes its header alone: capture.h (open a capture, bind its laps to
// its bytes), laps_timing.h, lap_comparison.h, corners_segments.h,
// braking.h, consistency.h, balance.h, coaching_focus.h, summary.h,
// stored.h (stored sessions), live.h (live timing and coaching); and
// geometry.h (track geometry), filters.h, json.h (the JSON engine and the
// JSON form of the records hosts exchange).
#pragma once

#include "telemetry/balance.h"
#include "telemetry/braking.h"
#include "telemetry/capture.h"
#include "telemetry/coaching_focus.h"
#include "telemetry/consistency.h"
#include "telemetry/corners_segments.h"
#include "telemetry/filters.h"
#include "telemetry/geometry.h"
#include "telemetry/json.h"
#include "telemetry/lap_comparison.h"
#include "telemetry/laps_timing.h"
#include "telemetry/live.h"
#include "telemetry/stored.h"
#include "telemetry/summary.h"
