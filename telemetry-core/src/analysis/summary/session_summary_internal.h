// The module's own helper behind the session summary's opportunities: no host
// calls it, so it is declared here rather than in the public header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "telemetry/analysis/summary/session_summary.h"

namespace telemetry {

// Why session_opportunities ranks none, said by the first condition no turn
// met: the laps give no insight; no insight is an opportunity that loses
// time at a turn (with the count of each rating); no such turn has a time
// measured over the laps to rank against; or no turn's median loss a lap
// clears its bar (with the turn that comes nearest). Nothing when it ranks
// one.
std::optional<std::string> no_opportunity_reason(
    const std::vector<ReferenceComparisonEntry>& entries, const FocusSessionMetrics& metrics);

}  // namespace telemetry
