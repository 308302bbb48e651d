// The module's own helpers behind telemetry/analysis/cockpit/cockpit_lap_channels.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// What a cockpit request text asks of the answer, counted by walking the
// text without reading it into records (no memory grows with the text).
struct CockpitRequestCounts {
  std::size_t points = 0;
  std::size_t own_values = 0;      // members of the points' `channels` in all
  std::size_t raw_channels = 0;    // raw channels that hold at least one sample
  std::size_t raw_name_bytes = 0;  // the names of those raw channels
  // Every point, its own channel values, one per raw channel on every point
  // (saturating).
  std::size_t point_values() const;
  // The raw channels' names written again on every point (saturating).
  std::size_t repeated_name_bytes() const;
};

// The counts of a request text, or none when the text is not a request the
// reader would take (its own message then says why). Repeated names count
// each time they are given.
std::optional<CockpitRequestCounts> count_cockpit_request(std::string_view request_text);

// The refusal of a request past kMaxCockpitRequestBytes,
// kMaxCockpitPointValues or kMaxCockpitRepeatedNameBytes, naming the count
// and the limit; none within them.
std::optional<std::string> cockpit_request_past_bounds(std::string_view request_text);

}  // namespace telemetry
