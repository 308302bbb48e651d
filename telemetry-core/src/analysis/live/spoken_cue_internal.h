// The module's own helpers behind telemetry/analysis/live/spoken_cue.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/live/spoken_cue.h"

namespace telemetry {

std::string_view cue_kind_text(CueKind kind);

}  // namespace telemetry
