/*
 * Two stateless checks over data the caller owns: one walks a stream's neighbouring times, the
 * other looks a target up in two JSON objects. A refusal comes back as false or nullopt, with no
 * reason given.
 */
#include "records/brake_source.h"

namespace telemetry {

bool usable_candidate_stream(std::span<const TimedSample> samples,
                             const ChannelDescriptor* native_descriptor, bool has_channel_header) {
  if (native_descriptor != nullptr) {
    if (native_descriptor->interpolation == "unsupported") return false;
  } else if (!has_channel_header) {
    return false;
  }
  // Starting at 1 keeps `samples[i - 1]` in range and lets an empty or one-sample stream pass.
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1].timestamp_ms > samples[i].timestamp_ms) return false;
  }
  return true;
}

std::optional<TargetAssignment> target_source_and_unit(const json::Value* sources,
                                                       const json::Value* units,
                                                       std::string_view target) {
  if (sources == nullptr || !sources->is_object()) return std::nullopt;
  const json::Value* source = sources->find(target);
  if (source == nullptr || !source->is_string() || source->as_string().empty()) return std::nullopt;
  std::optional<std::string> unit;
  if (units != nullptr && units->is_object()) {
    const json::Value* u = units->find(target);
    if (u != nullptr && u->is_string()) unit = u->as_string();
  }
  // `target` stays a view of the caller's text, which must outlive the assignment.
  return TargetAssignment{source->as_string(), std::move(unit), target};
}

}  // namespace telemetry
