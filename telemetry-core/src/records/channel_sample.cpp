#include "records/channel_sample.h"

#include "records/capture_association.h"

namespace telemetry {

json::Result<ChannelSample> channel_sample_from_buffered(const json::Value& v) {
  return json::from_buffered<ChannelSample>(v);
}

json::Result<CaptureAssociation> capture_association_from_parsed(const json::Value& v) {
  return json::from_value<CaptureAssociation>(v);
}

}  // namespace telemetry
