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

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_CHANNEL_SAMPLE_JSON_RECORDS(X) X(ChannelSample)
TELEMETRY_RECORDS_CHANNEL_SAMPLE_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
