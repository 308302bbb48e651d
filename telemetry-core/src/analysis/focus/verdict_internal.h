// The module's own helpers behind telemetry/analysis/focus/verdict.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/focus/verdict.h"

namespace telemetry {

DistributionComparison compare_metric_distributions(const MetricDistribution& before,
                                                    const MetricDistribution& after,
                                                    FocusMetric metric,
                                                    std::optional<NotComparableReason> layout,
                                                    bool conditions_differ);

}  // namespace telemetry
