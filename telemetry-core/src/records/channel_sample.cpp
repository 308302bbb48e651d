/*
 * Thin wrappers that bind the JSON engine's generic readers to concrete record types, so that
 * those templates are instantiated here.
 */
#include "telemetry/records/channel_sample_json.h"

#include <utility>

#include "telemetry/records/capture_association_json.h"
#include "records/channel_sample_internal.h"

namespace telemetry {

json::Result<ChannelSample> channel_sample_from_buffered(const json::Value& v) {
  return json::from_buffered<ChannelSample>(v);
}

json::Result<json::KeyedMap<std::vector<ChannelSample>>> deserialize_sample_list_map(
    json::TextSource& src) {
  auto m = json::KeyedMapCodec<std::vector<ChannelSample>>::read(src);
  // The error goes through the source's fix before it is returned; m is not used again, so its
  // error can be moved out.
  if (!m) return json::fail(src.fix(std::move(m.error())));
  return m;
}

json::Result<CaptureAssociation> capture_association_from_parsed(const json::Value& v) {
  return json::from_value<CaptureAssociation>(v);
}

}  // namespace telemetry
