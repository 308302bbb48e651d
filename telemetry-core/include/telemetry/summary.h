// The summary of a session with its opportunities and next focus
// (`session_summary_json`, `build_session_summary`); the cockpit laps of a
// saved session taken up from its stored payloads
// (`saved_session_cockpit_laps_json`), a lap's cockpit points completed
// from its raw channels (`cockpit_lap_channels_json`,
// `build_cockpit_lap_channels`), and the writers of cockpit laps and cockpit
// point values.
#pragma once

#include "telemetry/analysis/cockpit/cockpit_lap_channels.h"  // cockpit_lap_channels_json, build_cockpit_lap_channels
#include "telemetry/analysis/cockpit/cockpit_lap_json.h"
#include "telemetry/analysis/cockpit/cockpit_points.h"
#include "telemetry/analysis/cockpit/session_cockpit_laps.h"  // saved_session_cockpit_laps_json
#include "telemetry/analysis/summary/laps_summary.h"  // session_summary_request_of_laps
#include "telemetry/analysis/summary/session_summary.h"  // session_summary_json, build_session_summary
