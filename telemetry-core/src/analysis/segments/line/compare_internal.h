// The module's own helpers behind telemetry/analysis/segments/line/compare.h: no host calls them,
// so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/segments/line/compare.h"

namespace telemetry {

std::string_view along_verdict_text(AlongVerdict v);

std::string_view across_verdict_text(AcrossVerdict v);

std::string_view line_point_kind_text(LinePointKind k);

}  // namespace telemetry
