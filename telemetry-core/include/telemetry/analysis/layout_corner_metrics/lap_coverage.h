// One lap against a resolved layout: does it drive the layout in the
// direction of its fractions or against it (every fix read, by the rule the
// optimal lap's runs follow too), and
// does it drive the whole layout once, so that every turn of the layout can
// be placed on the lap (the coverage test whose answer is an alignment's
// `coversLayout`). Both answer with a value; neither fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"
#include "telemetry/analysis/layout_corner_metrics/layout.h"
#include "telemetry/analysis/layout_corner_metrics/requests.h"

namespace telemetry::layout_metrics {

enum class LapDirection { Forward, Reversed, Undetermined };

// Why a lap does not drive the layout, none when it does. It drives it when
// its length lies within a tenth of the layout's, it has 10 or more usable
// positions, one of them within 60 m of the layout's start/finish line, and
// its positions, read along the layout's line (each fix within 25 m of it),
// run one round (0.9 to 1.1 of the layout) in order: never more than 0.02 of
// the layout back from the furthest they reached, never leaving more than
// 0.08 of it between two fixes, nor 0.1 between the line and the first or
// the furthest and the line a round on (the rule the optimal lap's laps
// meet too),
// and reaching every turn's start, apex and end
// (or lying within 0.03 of the layout of it past the lap's ends). Which line
// the lap drives through a turn (a wider one, a shorter one) and how its own
// distances run between two fixes are the lap's own: they are not judged.
// The reason names the figure that failed, and the turn when one did.
std::optional<std::string> lap_coverage_refusal(const std::vector<LapPoint>& fixes,
                                                const ResolvedLayout& layout,
                                                const CenterlineIndex& centerline,
                                                double lap_length);

bool lap_covers_layout(const std::vector<LapPoint>& fixes, const ResolvedLayout& layout,
                       const CenterlineIndex& centerline, double lap_length);

}  // namespace telemetry::layout_metrics
