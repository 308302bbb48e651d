// A capture's channels named by text, as the capture binding, the brake
// preparation and the replay need them: the names a capture offers, the one
// record (raw samples, native descriptor, header, alias key) behind a name,
// the resolution of a host's source name (exact first, then ignoring case),
// and the sample range that brackets a time window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// Borrows the capture's samples.
struct CaptureChannelRecord {
  std::string key;
  std::span<const TimedSample> samples;
  std::optional<ChannelDescriptor> descriptor;
  std::optional<Channel> header;
  std::optional<std::string> alias_key;
};

struct ResolvedCaptureChannel {
  std::string name;  // the matching name of the capture's channel names
  CaptureChannelRecord record;
};

// The lookups over one capture, with its channel streams built once. The
// capture must outlive the lookup.
class CaptureChannelLookup {
 public:
  explicit CaptureChannelLookup(const CaptureTelemetry& capture);

  // Stream keys, native series keys and raw sample names: distinct, in
  // ascending byte order.
  const std::vector<std::string>& capture_channel_names() const { return names_; }
  std::optional<CaptureChannelRecord> capture_channel_by_name(std::string_view name) const;
  std::optional<ResolvedCaptureChannel> resolve_capture_channel(std::string_view source) const;

 private:
  const CaptureTelemetry* capture_;
  std::vector<ChannelStream> streams_;
  std::vector<std::string> names_;
};

// [start, end) of the samples bracketing [a, b]: the sample at a (else the
// last one before it) up to the sample at b (else the first one after it).
std::pair<std::size_t, std::size_t> bracket_sample_window(std::span<const TimedSample> samples,
                                                          std::int64_t a, std::int64_t b);

}  // namespace telemetry
