// RaceBox live coaching for hosts. A live session is made from a timing
// configuration (live_session_new) and fed one RaceBox data-message payload
// at a time (push_live_payload); every call answers the timing snapshot JSON
// (lap timing on the circuit route, live delta, and the coach status with the
// cue to speak). interrupt_live_session, reset_live_session and
// timing_snapshot complete the session; coach_summary_json,
// report_cue_delivery and set_coach_muted talk to its coach. From a timing
// configuration alone: corner_options_json and preview_cue_utterance. The
// layout matcher (match_racebox_layout) replays a RaceBox recording against
// candidate layouts. The session's clock is GPS time; the host speaks the
// cue texts and reports their fate back.
#pragma once

#include "telemetry/analysis/live/layout_matcher.h"  // match_racebox_layout
#include "telemetry/analysis/live/live_session.h"    // the live session and coach entry points
#include "telemetry/analysis/live/coaching_config.h"
#include "telemetry/racebox/frame_record.h"
#include "telemetry/analysis/live/live_enums.h"
