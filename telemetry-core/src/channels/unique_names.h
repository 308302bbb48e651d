// Unique channel names: a capture file may carry several channels whose names
// are equal or differ only in ASCII letter case. The first keeps its name;
// each later clash gets " (N)" with the first N from 2 on whose result, ASCII
// lowercased, is still unused ("Brake", "Brake (2)", "Brake" → "Brake",
// "Brake (2)", "Brake (3)"). Non-ASCII letters compare as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace telemetry {

// Names already taken, each stored ASCII-lowercased.
using UsedChannelNames = std::unordered_set<std::string>;

// True when the ASCII-lowercased name is not in the set. Changes nothing.
bool is_unlisted_name(const UsedChannelNames& used, std::string_view name);

// "{base} ({n})" for the first n from `first` on whose lowercased form is
// not in `used`. Does not add it.
std::string next_free_suffix(std::string_view base, std::uint32_t first,
                             const UsedChannelNames& used);

// The names made unique, same length and order. Linear in the number of
// names, however many of them clash.
std::vector<std::string> make_unique_channel_names(std::span<const std::string> names);
inline std::vector<std::string> make_channel_names_unique(std::span<const std::string> names) {
  return make_unique_channel_names(names);
}

}  // namespace telemetry
