// The module's own helpers behind telemetry/stored/analysis_payload.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/stored/analysis_payload.h"

namespace telemetry {

// The drivers: each reads one object from the reader positioned before its
// value (one nesting level), its members with the reader named beside it.
json::Result<AnalysisPayload> deserialize_analysis_payload(json::TextSource& src);

json::Result<PayloadLap> deserialize_payload_lap(json::TextSource& src);

json::Result<ChannelColumns> deserialize_payload_channel_columns(json::TextSource& src);

json::Result<ChannelColumn> deserialize_payload_column(json::TextSource& src);

json::Result<RawChannelSeries> deserialize_lap_series_object(json::TextSource& src);

json::Result<json::KeyedMap<ChannelColumn>> deserialize_channel_columns_object(
    json::TextSource& src);

json::Result<json::KeyedMap<double>> deserialize_point_channels_object(json::TextSource& src);

// The entry named `name` gets `samples` in its place, or (name, samples) is
// appended.
void insert_keyed_series(RawChannelSeries& series, std::string name,
                         std::vector<PayloadSample> samples);

// The lap's raw channel series from its per-channel lists and its columns
// (every column's time array inside `times`, every alias target a series):
// a column wins over a per-channel list of the same name; numeric-first
// order. None when there are neither.
std::optional<RawChannelSeries> assemble_raw_channels(const RawChannelSeries* raw_channels,
                                                      const PayloadColumns* columns);

}  // namespace telemetry
