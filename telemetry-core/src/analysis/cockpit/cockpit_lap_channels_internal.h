// The module's own helpers behind telemetry/analysis/cockpit/cockpit_lap_channels.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/cockpit/cockpit_lap_channels.h"

namespace telemetry {

PreparedRawChannel prepare_raw_channel(std::span<const ChannelSample> samples);

std::span<const std::string_view> acceleration_aliases();

bool is_acceleration_alias(std::string_view name);

// 1/9.80665 when the trace reads as m/s²: its magnitude at the 98th
// percentile (lower rank, and below the largest when there are two or more
// values) exceeds 3.5; else 1 (also for an empty list or one holding NaN).
// One spike above 3.5 in a trace in g leaves it in g.
double g_unit_scale(std::span<const double> values);

double clamp_percent(double v);

}  // namespace telemetry
