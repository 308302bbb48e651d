// The words a stored form uses for what it leaves out, each with its count
// and its reason, and the ordering of role channels that a stored form
// keeps whatever order their samples came in. The texts live here only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/stored/records.h"

namespace telemetry {

std::string fixes_without_position_text(std::uint64_t left, std::uint64_t given);
std::string fixes_repeating_a_time_text(std::uint64_t left, std::uint64_t given);
std::string samples_not_finite_text(std::string_view channel, std::uint64_t left,
                                    std::uint64_t given);
std::string samples_out_of_order_text(std::string_view channel);
std::string samples_repeating_a_time_text(std::string_view channel, std::uint64_t left);

// The thinned form.
std::string thinned_fixes_text(std::uint64_t left, std::uint64_t usable);
std::string thinned_samples_text(std::string_view channel, std::uint64_t kept,
                                 std::uint64_t usable);
std::string thinned_channels_dropped_text(std::uint64_t channels);
std::string thinned_fixes_for_readings_text(std::uint64_t kept, std::uint64_t allowed,
                                            std::uint64_t samples);
std::string thinned_fixes_read_between_text(std::string_view channel, std::uint64_t fixes,
                                            std::uint64_t kept);

// The full-rate block.
std::string block_sifted_fixes_text(std::uint64_t left, std::uint64_t usable,
                                    std::uint32_t rate_hz);
std::string block_without_fixes_text(std::uint64_t usable, std::uint64_t stored,
                                     std::string_view why);
std::string block_without_speeds_text(std::uint64_t speeds, std::uint64_t usable,
                                     std::string_view why);
std::string block_samples_text(std::string_view channel, std::uint64_t kept, std::uint64_t usable,
                               std::uint32_t rate_hz);
std::string block_channel_left_out_text(std::string_view channel, std::uint64_t stored,
                                        std::uint64_t usable, std::string_view why);

// The session's role channels in time order, one sample a time (the first
// of several at one time), without samples whose time or value is not
// finite; every other channel as given. Each change is said in `warnings`.
std::vector<StoredChannel> ordered_role_channels(const std::vector<StoredChannel>& channels,
                                                 std::vector<std::string>& warnings);

}  // namespace telemetry
