// How finely a lap's channel was really sampled around a time: the lap is
// resampled onto one time axis, but it may carry each channel's native time
// stamps. These queries tell whether a channel is tracked natively, whether
// its native samples cover a time or range, and the native spacing there.
// Pure functions of the lap; none fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// Channel codes, in the member order of ChannelSourceTimes.
enum class SourceChannel : std::uint8_t {
  Speed = 0,
  Brake,
  Throttle,
  Steering,
  LatG,
  LonG,
  YawRate
};

enum class SourceState : std::uint8_t { NotTracked = 0, Covered = 1, Uncovered = 2 };

struct SourceInterval {
  SourceState state = SourceState::NotTracked;
  double spacing_ms = 0.0;  // meaningful when Covered
  friend bool operator==(const SourceInterval&, const SourceInterval&) = default;
};

struct NativeIntervalStats {
  double median_ms = 0.0;
  double max_ms = 0.0;
};

// The lap's native time list for a channel; null when not tracked.
const std::vector<std::int64_t>* native_times(const LapTelemetryData& lap, SourceChannel channel);

SourceInterval source_interval_at(const LapTelemetryData& lap, SourceChannel channel,
                                  std::int64_t time_ms);
SourceInterval source_interval_over_times(const LapTelemetryData& lap, SourceChannel channel,
                                          std::int64_t a, std::int64_t b);
SourceInterval source_interval_over_indices(const LapTelemetryData& lap, SourceChannel channel,
                                            std::size_t i0, std::size_t i1);

std::optional<NativeIntervalStats> native_interval_stats(std::span<const std::int64_t> stamps,
                                                         std::int64_t a, std::int64_t b);
std::optional<NativeIntervalStats> native_interval_stats_for_channel(const LapTelemetryData& lap,
                                                                     SourceChannel channel,
                                                                     std::int64_t a,
                                                                     std::int64_t b);

}  // namespace telemetry
