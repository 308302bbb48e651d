/*
 * Runs a descriptor through its tests in turn, each failure returning nothing, and resolves the
 * key through the alias pairs only for the last test, the lookup among the raw channels.
 */
#include "analysis/cockpit/cockpit_descriptors.h"

#include <algorithm>

namespace telemetry {

std::optional<std::string> keep_native_descriptor_key(
    const json::Value& descriptor, std::span<const std::string_view> point_field_aliases,
    std::span<const std::pair<std::string, std::string>> alias_pairs,
    std::span<const CockpitRawChannel> raw_channels) {
  if (!descriptor.is_object()) return std::nullopt;
  const json::Value* key = descriptor.find("key");
  if (!key || !key->is_string()) return std::nullopt;
  const std::string& k = key->as_string();
  if (std::find(point_field_aliases.begin(), point_field_aliases.end(), k) !=
      point_field_aliases.end())
    return std::nullopt;
  if (const json::Value* interp = descriptor.find("interpolation");
      interp && interp->is_string() && interp->as_string() == "unsupported")
    return std::nullopt;
  // The first pair whose alias equals the key wins; a key without a pair stands for itself.
  std::string_view resolved = k;
  for (const auto& [alias, channel] : alias_pairs)
    if (alias == k) {
      resolved = channel;
      break;
    }
  const auto raw = std::find_if(raw_channels.begin(), raw_channels.end(),
                                [&](const CockpitRawChannel& c) { return c.name == resolved; });
  if (raw == raw_channels.end() || raw->sample_count == 0) return std::nullopt;
  // The key goes back as written: "oil" resolved to "OILT" still returns "oil".
  return k;
}

}  // namespace telemetry
