// The full-rate fix container ("TCFR"): a compact binary companion of a
// stored session holding every GPS fix bit-exact and up to five role
// channels at one fixed rate, each payload deflated with zlib. Writer,
// reader (which never fails and reads forged bytes under fixed bounds) and
// the builds that decide what goes in.
#pragma once

#include <cstdint>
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
};

std::optional<std::vector<std::uint8_t>> encode_full_rate_fixes(
    const std::vector<FullRateFixRecord>& fixes, std::uint64_t stored_fix_count,
    const std::vector<FullRateChannelItem>& items, bool check, bool fixes_allowed);
// A session compacted for storage: thinned to the standard budget (the kept
// fixes and channel samples, and whether anything was dropped) with the
// full-rate container of what the thinning dropped, when it is worth one.
struct CompactedSession {
  StoredSessionRecord stored;
  bool thinned = false;
  std::optional<std::vector<std::uint8_t>> full_rate_fixes;
};
CompactedSession compact_stored_session(const FullRateSource& source);
// The container alone (the thinned session is discarded).
std::optional<std::vector<std::uint8_t>> full_rate_fixes_for_session(const FullRateSource& source);
std::optional<std::vector<std::uint8_t>> full_rate_fixes_for_stored_record(
    const std::vector<FullRateFixRecord>& fixes, const std::vector<StoredChannel>& channels,
    const StoredSessionRecord& stored);

}  // namespace telemetry
