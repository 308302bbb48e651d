// XRZ inflation: an XRZ recording is an XRK recording stored as one zlib
// stream. The whole-buffer form inflates a complete file; the incremental
// XrzInflater takes a recording in chunks of any size and hands the inflated
// bytes to a consumer in pieces of at most 64 KiB. Both share one output pull
// loop with the same limits (104,857,600 compressed bytes, 524,288,000
// inflated bytes) and the same treatment of damage: a stream that breaks
// after producing data yields what it produced with a warning; one that
// produces nothing is an error.
//
// One decoder call fills its whole request unless the stream ends, an error
// occurs, or the input runs out; when the input runs out after some output
// of the call, that output is returned and the next call reports the
// truncation. So a cut-off stream keeps every byte zlib could decode, and a
// corrupt stream loses only the bytes of the request in which zlib failed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parsers/xrk/byte_buffer.h"
#include "parsers/xrk/bytes.h"
#include "telemetry/error/error.h"

namespace telemetry::xrk {

inline constexpr std::uint64_t kMaxCompressedBytes = 104'857'600;
// The fuzz build lowers the inflated limit (TELEMETRY_MAX_INFLATED_BYTES):
// a stream that inflates to the full limit takes over a minute under its
// sanitizers and would be reported as a hang.
#ifdef TELEMETRY_MAX_INFLATED_BYTES
inline constexpr std::uint64_t kMaxInflatedBytes = TELEMETRY_MAX_INFLATED_BYTES;
#else
inline constexpr std::uint64_t kMaxInflatedBytes = 524'288'000;
#endif
inline constexpr std::size_t kFeedWindowBytes = 32'768;
inline constexpr std::uint64_t kMaxDecoderRequest = 41'943'040;
inline constexpr std::size_t kMaxConsumerPiece = 65'536;

// The zlib header check: at least two bytes, 0x78 first, and the first two
// bytes as a big-endian number divisible by 31.
bool has_xrz_signature(Bytes bytes);

enum class InflateStatus : std::uint8_t { Running, Complete, OverLimit, Corrupt };

struct InflateOutcome {
  InflateStatus status = InflateStatus::Running;
  bool damaged = false;    // ended on a decoder error after some output
  std::uint64_t size = 0;  // inflated bytes counted when inflation ended
};

struct InflatedXrz {
  std::vector<std::string> warnings;  // none, or the damage warning
  ByteBuffer bytes;
  std::uint64_t limit = kMaxInflatedBytes;  // the size limit for the XRK reader
};

std::expected<InflatedXrz, ParseError> inflate_xrz(Bytes compressed,
                                                   std::uint64_t limit = kMaxInflatedBytes);

// Adler-32 of n bytes continued from `adler` (1 for none yet), as zlib
// computes it.
std::uint32_t xrz_adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t n);

// Receives inflated bytes.
using XrzConsumer = std::function<void(Bytes)>;
// Gives room for the next n inflated bytes at the consumer's own place, or
// none (the inflater's scratch is used). The pieces handed on after it lie
// there, in order.
using XrzRoom = std::function<std::uint8_t*(std::size_t)>;

// The incremental inflater of one streamed pass.
class XrzInflater {
 public:
  // Chunks are delivered as they are (the recording is not compressed).
  static XrzInflater pass_through(std::optional<std::uint64_t> cap = std::nullopt);
  // Chunks go through a zlib decoder that expects the zlib header.
  static XrzInflater inflating(std::optional<std::uint64_t> cap = std::nullopt,
                               std::uint64_t limit = kMaxInflatedBytes);

  XrzInflater(XrzInflater&&) noexcept;
  XrzInflater& operator=(XrzInflater&&) noexcept;
  ~XrzInflater();

  // Feeds one chunk; inflated bytes reach `consumer` in pieces of at most
  // 64 KiB (an empty consumer only counts). Chunks are ignored once the
  // inflation has ended.
  void push(Bytes chunk, const XrzConsumer& consumer, const XrzRoom& room = {});

  // Marks the input complete, pulls the rest of the output to `consumer`
  // (in one piece per decoder request when `whole_requests`), and sets
  // over_cap when a cap is present and a different number of bytes reached
  // the consumer.
  void finish(const XrzConsumer& consumer, bool whole_requests = false, const XrzRoom& room = {});

  bool is_inflating() const;
  const InflateOutcome& outcome() const;
  std::uint64_t total() const;
  std::uint64_t delivered() const;
  bool over_cap() const;
  // The scratch size of the request sizing: the largest decoder request so
  // far, whether its bytes went to the scratch buffer or straight to the
  // consumer's room. The parse-cost estimate counts it.
  std::uint64_t scratch_size() const;
  // The bytes the scratch buffer really holds.
  std::uint64_t scratch_held() const;
  std::uint64_t compressed_fed() const;

  struct State;

 private:
  explicit XrzInflater(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The end state of an incremental inflation as success or the same errors
// as the whole-buffer form; on damaged success the warning is appended.
std::expected<void, ParseError> classify_inflate_outcome(bool compressed,
                                                         std::uint64_t compressed_fed,
                                                         const InflateOutcome& outcome,
                                                         std::uint64_t raw_length,
                                                         std::vector<std::string>& warnings);

}  // namespace telemetry::xrk
