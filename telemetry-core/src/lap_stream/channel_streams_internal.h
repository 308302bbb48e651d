// The module's own helpers behind telemetry/lap_stream/channel_streams.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/lap_stream/channel_streams.h"

namespace telemetry {

std::set<std::string> channel_stream_keys(const CaptureTelemetry& capture);

ValueRule value_rule_of(std::string_view key);

bool plausible_value(ValueRule rule, double value);

SampleMode sample_mode_of(std::string_view interpolation);

// The samples bracketing [start_ms, end_ms] as positions [begin, end).
std::pair<std::size_t, std::size_t> lap_window_range(std::span<const TimedSample> samples,
                                                     std::int64_t start_ms, std::int64_t end_ms);

// (time, km/h) of a fix whose speed is in that range.
std::optional<TimedSample> gps_speed_kmh_sample(const GPSPoint& fix);

LapChannelLayout lap_channel_layout(std::span<const ChannelStream> streams,
                                    std::span<const NativeSeriesPeriod> series,
                                    const std::set<std::string>& series_keys,
                                    std::span<const TimedSample> gps_speed,
                                    std::uint32_t gps_speed_period_us);

// The layout's channel set over one lap's window.
LapStreamChannelSet lap_channel_set_of(const LapChannelLayout& layout, const Lap& lap);

}  // namespace telemetry
