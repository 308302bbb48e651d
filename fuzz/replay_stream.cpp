// The chunked capture replay over arbitrary bytes: the first byte picks the
// file name, the second the chunk size, the third the length of the request
// text that follows (an unreadable request falls back to one that accepts
// nothing); the rest is the capture file, streamed through every pass and
// replayed whole, and both results must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "telemetry/capture.h"
#include "telemetry/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telemetry;
  if (size < 3) return 0;
  static constexpr const char* kNames[] = {"a.csv", "a.VBO", "a.cir", "a.xrk", "a.xrz"};
  const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const std::size_t chunk = 1 + data[1] * 37u;
  const std::size_t request_size = std::min<std::size_t>(data[2], size - 3);
  const std::string_view text(reinterpret_cast<const char*>(data + 3), request_size);
  const std::span<const std::uint8_t> bytes(data + 3 + request_size, size - 3 - request_size);

  auto request = json::from_json_text<CaptureReplayRequestV1>(text);
  CaptureReplayRequestV1 r;
  if (request) {
    r = std::move(*request);
  } else {
    r.version = 1;
    r.expected_capture_sha256 = sha256_hex_of_bytes(bytes);
    r.producer_options.version = 1;
  }
  auto stream = CaptureReplayStream::create(bytes.size(), name, r);
  if (!stream) return 0;
  for (std::uint32_t pass = 0; pass < stream->pass_count(); ++pass) {
    stream->begin_pass(pass);
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      stream->push_bytes(bytes.subspan(at, std::min(chunk, bytes.size() - at)));
    }
    stream->finish_pass();
  }
  const ReplayOutcome outcome = stream->take_result();
  const std::string request_text = json::to_json_text(r);
  // A request that does not survive its own text (an infinite number written
  // as null) is refused by the whole replay before its version is looked at.
  if (!json::from_json_text<CaptureReplayRequestV1>(request_text)) return 0;
  const auto whole = replay_capture(bytes, name, request_text);
  const auto* prepared = std::get_if<PreparedCaptureBrakeInputs>(&outcome);
  const auto* failed = std::get_if<CaptureBindingError>(&outcome);
  if (whole &&
      (prepared == nullptr || serialize_prepared_capture_brake_inputs(*prepared) != *whole))
    std::abort();
  if (!whole && (failed == nullptr || *failed != whole.error())) std::abort();
  return 0;
}
