// The coach's JSON forms inside the timing snapshot.
#pragma once

#include "telemetry/analysis/live/live_coach.h"
#include "telemetry/json/writer.h"

namespace telemetry {

// The coach status record (the snapshot's `coaching` member); nothing is
// written for a session without a coach.
void write_coach_status(json::Writer& w, const CoachKind& coach);

}  // namespace telemetry
