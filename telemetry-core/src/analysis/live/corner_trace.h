// The coach's look back over one corner: from its sample history it rebuilds
// the stretch from the braking approach to the corner's exit, measures it
// with the turn window metrics and judges whether the measurement is clean.
#pragma once

#include "telemetry/analysis/live/live_coach.h"

namespace telemetry {

struct CornerTrace {
  bool measured = false;  // a reading exists
  bool clean = false;     // no gap, no poor accuracy inside the corner or at its key samples
  Reading reading;
};

CornerTrace build_corner_trace(LiveCoach& coach, const CornerRow& row, double length);

}  // namespace telemetry
