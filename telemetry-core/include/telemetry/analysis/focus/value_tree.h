// The value-tree form of a metric distribution and of the records inside it:
// objects whose members are kept in byte order of their keys, so that a
// distribution comes out abs_dev first and unit last whatever order the
// record declares. The member writers put one converted value under one key
// (a key put again replaces the earlier value); non-finite floats and absent
// values become null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "telemetry/analysis/focus/focus_records.h"
#include "telemetry/json/value.h"

namespace telemetry {

// All 19 members, per_lap included.
json::Value metric_distribution_tree(const MetricDistribution& d);

}  // namespace telemetry
