// The JSON form of the records in channel_sample.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/channel_sample.h"

namespace telemetry::json {

template <>
struct Schema<ChannelSample> {
  static constexpr std::string_view name = "ChannelSample";
  static constexpr auto fields =
      field_list(field<&ChannelSample::timestamp_ms, NullAsNan>("timestampMs", kRequired),
                 field<&ChannelSample::value, NullAsNan>("value", kRequired));
};

}  // namespace telemetry::json
