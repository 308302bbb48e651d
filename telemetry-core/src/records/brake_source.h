// Two small choices that the capture brake inputs and the capture brake rows
// make once per item: whether a candidate channel stream can serve as a brake
// source (its interpolation is usable and its times never go backwards), and
// which source channel and unit a brake target is assigned from the host's
// source and unit objects.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "telemetry/json/value.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// The usability test of a candidate stream (found by the caller's channel
// lookup): with a native descriptor its interpolation must not be exactly
// "unsupported" (the header is not looked at); without one the stream needs
// a channel header. Neighbouring sample times must never decrease (signed
// comparison; equal times pass).
bool usable_candidate_stream(std::span<const TimedSample> samples,
                             const ChannelDescriptor* native_descriptor, bool has_channel_header);

struct TargetAssignment {
  std::string source;
  std::optional<std::string> unit;
  std::string_view target;
  friend bool operator==(const TargetAssignment&, const TargetAssignment&) = default;
};

// The source under `target` in the source object (a non-empty text), with the
// unit object's text under `target` (the empty text included) or no unit;
// nothing when the source object is absent or holds no usable text there.
std::optional<TargetAssignment> target_source_and_unit(const json::Value* sources,
                                                       const json::Value* units,
                                                       std::string_view target);

}  // namespace telemetry
