// The chunked form of the capture replay: a host that cannot hand the whole
// file over at once streams its bytes several times, once per pass (csv 2,
// vbo and cir 4, xrk and xrz 3), each pass from the first to the last byte in
// chunks of any size, and then takes the result that `replay_capture` would
// give for the same bytes and request. Every pass checks the file's SHA-256.
//
// An XRK or XRZ recording is read by the streamed XRK road, which never holds
// the file: pass 0 indexes its sections, pass 1 counts its records and
// settles the parse-cost estimate, pass 2 collects them. A recording whose
// estimate exceeds the budget gives "not ready" with that estimate. A CSV
// export is read line by line: pass 0 keeps one presence bit per (column,
// row), the row times and the brake samples; pass 1 writes every sample into
// the digests of its lap windows. A VBO or CIR file is read line by line too,
// in four passes: sections, row times, columns (presence bits, brake samples,
// fixes) and the cursor. The result never depends on how the file was cut
// into chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "telemetry/records/capture_binding.h"
#include "telemetry/util/sha256.h"

namespace telemetry {

enum class ReplayFileKind : std::uint8_t { Csv, Vbo, Cir, Xrk };

// Status of the pass operations.
inline constexpr std::uint8_t kReplayRefused = 0;
inline constexpr std::uint8_t kReplaySizeMismatch = 1;
inline constexpr std::uint8_t kReplayAccepted = 2;

struct ReplayNotReady {
  std::optional<std::uint64_t> cost;
  friend bool operator==(const ReplayNotReady&, const ReplayNotReady&) = default;
};
using ReplayOutcome = std::variant<PreparedCaptureBrakeInputs, CaptureBindingError, ReplayNotReady>;

class CaptureReplayStream {
 public:
  // None for a name whose extension is not csv, vbo, cir, xrk or xrz.
  static std::optional<CaptureReplayStream> create(std::uint64_t declared_length,
                                                   std::string_view file_name,
                                                   CaptureReplayRequestV1 request);

  std::uint8_t begin_pass(std::uint32_t pass);
  std::uint8_t push_bytes(std::span<const std::uint8_t> chunk);
  std::uint8_t finish_pass();
  ReplayOutcome take_result();

  ReplayFileKind kind() const { return kind_; }
  std::uint32_t pass_count() const;

  CaptureReplayStream(CaptureReplayStream&&) noexcept;
  CaptureReplayStream& operator=(CaptureReplayStream&&) noexcept;
  ~CaptureReplayStream();

 private:
  // The format readers; kept out of this header so a host that streams a
  // capture does not compile the readers' internals.
  struct Readers;

  CaptureReplayStream(std::uint64_t declared_length, std::string file_name, ReplayFileKind kind,
                      CaptureReplayRequestV1 request);

  bool open_ = false;
  std::uint32_t pass_ = 0;
  std::uint32_t next_pass_ = 0;
  std::uint64_t fed_ = 0;
  std::uint64_t declared_length_ = 0;
  ReplayFileKind kind_ = ReplayFileKind::Csv;
  std::string file_name_;
  CaptureReplayRequestV1 request_;
  Sha256Stream digest_;
  bool mismatch_ = false;
  std::unique_ptr<Readers> readers_;
};

// The same operations over the handle, for hosts that bind functions.
std::optional<CaptureReplayStream> new_capture_replay_stream(std::uint64_t declared_length,
                                                             std::string_view file_name,
                                                             CaptureReplayRequestV1 request);
inline std::uint8_t begin_replay_pass(CaptureReplayStream& s, std::uint32_t pass) {
  return s.begin_pass(pass);
}
inline std::uint8_t push_replay_bytes(CaptureReplayStream& s, std::span<const std::uint8_t> chunk) {
  return s.push_bytes(chunk);
}
inline std::uint8_t finish_replay_pass(CaptureReplayStream& s) { return s.finish_pass(); }
inline ReplayOutcome take_replay_result(CaptureReplayStream& s) { return s.take_result(); }

}  // namespace telemetry
