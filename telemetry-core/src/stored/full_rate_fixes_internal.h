// The module's own helpers behind telemetry/stored/full_rate_fixes.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/stored/full_rate_fixes.h"

namespace telemetry {

std::optional<std::uint64_t> read_varint(ByteCursor& cursor);

std::optional<std::int64_t> read_zigzag_varint(ByteCursor& cursor);

void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value);

std::uint64_t zigzag_encode(std::int64_t v);

std::int64_t zigzag_decode(std::uint64_t z);

std::vector<FullRateFixRecord> prepare_full_rate_fixes(const std::vector<FullRateFixRecord>& fixes);

// The fixes whose time keeps its sample in every selected channel that was
// sampled there (`sources[i]` is the item `selected[i]` was made from).
std::vector<FullRateFixRecord> fixes_with_their_samples(
    const std::vector<FullRateFixRecord>& fixes,
    std::span<const FullRateChannelItem* const> sources,
    std::span<const ChannelSeries> selected);

std::uint64_t coarse_stored_size(std::uint64_t stored_fix_count,
                                 const std::vector<StoredChannel>* channels);

std::optional<std::vector<std::uint8_t>> verify_round_trip(
    std::optional<std::vector<std::uint8_t>> container, bool check,
    const std::vector<FullRateFixRecord>* expected_fixes,
    const std::vector<ChannelSeries>& expected_channels, bool channel_payload_expected,
    std::uint32_t rate_hz);

}  // namespace telemetry
