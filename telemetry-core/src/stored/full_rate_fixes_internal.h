// The module's own helpers behind telemetry/stored/full_rate_fixes.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stored/thin_internal.h"
#include "telemetry/stored/full_rate_fixes.h"

namespace telemetry {

std::optional<std::uint64_t> read_varint(ByteCursor& cursor);

std::optional<std::int64_t> read_zigzag_varint(ByteCursor& cursor);

void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value);

std::uint64_t zigzag_encode(std::int64_t v);

std::int64_t zigzag_decode(std::uint64_t z);

// The most samples a block's channel at `rate_hz` may hold over the span of
// `samples`: two a step of the rate (the readings either side of each fix of
// a session whose fixes come at half the rate, off the channel's clock),
// where the rate's own cap (full_rate_sample_cap) holds one a step.
std::uint64_t block_sample_limit(std::uint32_t rate_hz, const std::vector<StoredSample>& samples);
// The channel payload holding `channels` as they are given (already chosen
// within block_sample_limit); encode_channel_payload thins each to the
// rate's cap first.
std::vector<std::uint8_t> channel_payload_as_selected(std::uint8_t rate_hz,
                                                      const std::vector<ChannelSeries>& channels);

std::vector<FullRateFixRecord> prepare_full_rate_fixes(const std::vector<FullRateFixRecord>& fixes);

// The fixes whose time keeps its sample in every selected channel that was
// sampled there (`sources[i]` is the item `selected[i]` was made from).
std::vector<FullRateFixRecord> fixes_with_their_samples(
    const std::vector<FullRateFixRecord>& fixes,
    std::span<const FullRateChannelItem* const> sources,
    std::span<const ChannelSeries> selected);

// Why a block holds no fixes, or leaves out a channel.
inline constexpr std::string_view kBlockFewFixes = "fewer than 2 usable fixes";
inline constexpr std::string_view kBlockTooManyFixes = "more than 200,000 fixes";
inline constexpr std::string_view kBlockFixesTooLarge =
    "their payload would pass the block's 900,000 bytes";
inline constexpr std::string_view kBlockChannelsTooLarge =
    "beside the fixes it would pass the block's 900,000 bytes at every rate";
inline constexpr std::string_view kBlockFixesStoredWhole =
    "the stored form keeps them all, and they come slower than 20 Hz";
inline constexpr std::string_view kBlockFailedItsCheck = "the block did not read back as written";
// A block for a session already stored.
inline constexpr std::string_view kBlockStoredFixesNotGiven =
    "the stored form's fixes are not all among them";
inline constexpr std::string_view kBlockStoredSamplesNotGiven =
    "the stored form's samples are not all among those given";
inline constexpr std::string_view kBlockChannelNameRepeated =
    "more than one channel given bears its name";
inline constexpr std::string_view kBlockChannelSamplesUnusable =
    "its samples given are out of time order, or hold a time past 2^53 ms or a value past a "
    "32-bit float";

// A block as built, with what it holds.
struct FullRateBlock {
  std::optional<std::vector<std::uint8_t>> container;
  std::uint64_t fixes_kept = 0;
  std::uint32_t rate_hz = 0;              // of its channels, when it has some
  std::vector<ChannelSeries> channels;    // as kept
  std::string_view no_fixes_why;          // when fixes were wanted and none fit
  bool failed_its_check = false;          // made, then dropped by its read-back check
};
// encode_full_rate_fixes keeping, besides, the laps' readings, and with
// `keep_speeds` the fixes whenever they carry speeds.
FullRateBlock build_full_rate_block(const std::vector<FullRateFixRecord>& fixes, std::uint64_t d,
                                    const std::vector<FullRateChannelItem>& items, bool check,
                                    bool allowed, const LapReadings& laps, bool keep_speeds);
std::string compaction_refused_text(std::uint64_t inputs);

std::uint64_t coarse_stored_size(std::uint64_t stored_fix_count,
                                 const std::vector<StoredChannel>* channels);

std::optional<std::vector<std::uint8_t>> verify_round_trip(
    std::optional<std::vector<std::uint8_t>> container, bool check,
    const std::vector<FullRateFixRecord>* expected_fixes,
    const std::vector<ChannelSeries>& expected_channels, bool channel_payload_expected,
    std::uint32_t rate_hz);

}  // namespace telemetry
