// The full-rate fix container ("TCFR"): a compact binary companion of a
// stored session holding, bit-exact, the GPS fixes its stored form leaves
// out (all of them unless they come faster than the rate it keeps channels
// at, or their payload would pass its 900,000 bytes) and up to five role
// channels at one fixed rate of at most 50 Hz (up to two samples a step of
// it, where the fixes read them either side), each payload deflated with
// zlib. Writer, reader (which never fails and reads forged bytes under
// fixed bounds) and the builds that decide what goes in; what they leave
// out is said in the compacted session's warnings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/stored/records.h"
#include "telemetry/stored/thin.h"

namespace telemetry {

inline constexpr std::uint64_t kFullRateContainerMax = 900000;
inline constexpr std::uint64_t kFullRateMaxFixes = 200000;

// The kind byte of a container section, and the one encoding it may use (zlib).
enum class FullRateSectionKind : std::uint8_t { Fixes = 1, Channels = 2 };
inline constexpr std::uint8_t kFullRateDeflateEncoding = 1;

struct FullRateFixRecord {
  std::optional<double> speed;  // m/s
  std::int64_t time_ms = 0;
  double latitude = 0.0;
  double longitude = 0.0;
};

struct ChannelPayload {
  std::vector<ChannelSeries> channels;
  bool complete = false;
  std::uint8_t rate_hz = 0;
};

struct FullRateContents {
  std::vector<ChannelSeries> channels;
  std::optional<std::vector<FullRateFixRecord>> fixes;
  std::optional<std::uint32_t> channel_rate_hz;
  std::uint64_t declared_raw_size = 0;
  bool has_fixes = false;
  bool channels_complete = false;
};

// A read position over bytes; reads fail instead of running past the end.
struct ByteCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  std::size_t remaining() const { return bytes.size() - pos; }
};

std::optional<std::vector<std::uint8_t>> encode_fix_payload(
    const std::vector<FullRateFixRecord>& fixes);
std::optional<std::vector<FullRateFixRecord>> decode_fix_payload(
    std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encode_channel_payload(std::uint8_t rate_hz,
                                                 const std::vector<ChannelSeries>& channels);
std::optional<ChannelPayload> decode_channel_payload(std::span<const std::uint8_t> payload);

std::optional<std::vector<std::uint8_t>> write_full_rate_container(
    const std::optional<std::vector<std::uint8_t>>& fix_payload,
    const std::optional<std::vector<std::uint8_t>>& channel_payload);
FullRateContents decode_full_rate_fixes(std::span<const std::uint8_t> container);

// Compaction.
struct FullRateSource {
  std::vector<FullRateFixRecord> fixes;
  std::vector<StoredChannel> channels;
  bool independent_channel_times = false;
  // Where the session's laps begin and end (ms, on the fixes' clock), when
  // the host keeps laps: the stored form and the block keep the fixes and
  // role samples a lap's first and last points are read from.
  std::vector<double> lap_ends_ms = {};
};

// The most fixes and channel samples (all channels together) a compaction
// takes; past it, it is refused before any work. Measured at the bound
// (release build, a machine under load): 2,097,152 fixes alone about 2.7 s
// and 240 MB beyond the input; a 1 kHz log of 524,288 rows with three
// channels on them about 0.8 s and 70 MB.
inline constexpr std::uint64_t kCompactionMaxInputs = 2097152;

std::optional<std::vector<std::uint8_t>> encode_full_rate_fixes(
    const std::vector<FullRateFixRecord>& fixes, std::uint64_t stored_fix_count,
    const std::vector<FullRateChannelItem>& items, bool check, bool fixes_allowed);
// A session compacted for storage: thinned to the standard budget (the kept
// fixes and channel samples, and whether anything was dropped) with the
// full-rate container of what the thinning dropped, when it is worth one.
// The block holds every usable fix (one a time) unless they come faster than
// the rate it keeps the role channels at (a phone app's log): then the fixes
// whose readings every role channel keeps whole, chosen alike for every
// channel, as many as its rate holds. Role channels are kept
// whatever the order of their samples (sorted, one sample a time). The
// warnings name what neither form keeps, and why, with counts.
struct CompactedSession {
  StoredSessionRecord stored;
  bool thinned = false;
  std::optional<std::vector<std::uint8_t>> full_rate_fixes;
  std::vector<std::string> warnings;
};
// Refused, naming the count and the limit, past kCompactionMaxInputs.
std::expected<CompactedSession, std::string> compact_stored_session(const FullRateSource& source);
// The container alone (the thinned session is discarded); none past the
// compaction's bound.
std::optional<std::vector<std::uint8_t>> full_rate_fixes_for_session(const FullRateSource& source);
// The container for a session already stored (`stored`, made from these
// fixes and channels), with warnings naming what it leaves out, and why, with
// counts. Refused, naming the check and its figures, past
// kCompactionMaxInputs or when `stored` is not a stored form: more than
// 2,000 fixes or 500,000 channels, a fix time not whole or going back, a fix
// without a usable position, channel names past 500,000 bytes or repeated,
// more than 500,000 samples (1,000 in a channel), a sample time past 2^53 ms
// or going back, a value not finite, a coarse size past 500,000 bytes, or a
// start other than 0.
struct StoredRecordBlock {
  std::optional<std::vector<std::uint8_t>> full_rate_fixes;
  std::vector<std::string> warnings;
};
std::expected<StoredRecordBlock, std::string> block_for_stored_record(
    const std::vector<FullRateFixRecord>& fixes, const std::vector<StoredChannel>& channels,
    const StoredSessionRecord& stored);
// The container of block_for_stored_record alone; none where it is refused.
std::optional<std::vector<std::uint8_t>> full_rate_fixes_for_stored_record(
    const std::vector<FullRateFixRecord>& fixes, const std::vector<StoredChannel>& channels,
    const StoredSessionRecord& stored);

}  // namespace telemetry
