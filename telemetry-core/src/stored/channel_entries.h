// Entries for hosts that name logger channels beside a stored session: the
// canonical channel key of a logger channel and its unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

// The standard catalogue key of a logger channel: the entry whose aliases
// hold its short name, else its long name; none when neither is known.
std::optional<std::string> canonical_channel_name(std::string_view short_name,
                                                  std::string_view long_name);

std::optional<std::string> channel_canonical_name_entry(std::string_view short_name,
                                                        std::string_view long_name);
std::optional<std::string> channel_unit_entry(std::uint32_t measurement_code,
                                              std::string_view short_name,
                                              std::string_view long_name);

}  // namespace telemetry
