// Binding a capture file's laps to its exact bytes, and coming back to it.
//
// `produce_capture_binding` opens a capture, cuts it into laps (as the reader
// gives them, or detected by GPS against known layout lines) and gives each
// qualifying lap (number not 0, positive time) a `CaptureLapBindingV1` whose
// receipts tie it to the file's SHA-256, the timing used, the lap's window
// and the raw samples inside it. `replay_capture` takes the same file back
// with accepted laps, proves it is the expected file, re-derives the bindings
// and returns the brake inputs of the accepted laps. Both answer with JSON
// text or one error byte, and never with a partial result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/capture/lap_binding/receipts.h"
#include "telemetry/records/capture_binding.h"

namespace telemetry {

struct PreparedCapture {
  CaptureTelemetry capture;
  std::string capture_sha256;
  std::string timing_context_receipt;
  std::optional<std::string> fingerprint;
  std::optional<std::size_t> timing_layout_index;
};

// The capture's qualifying laps, in capture order.
std::vector<Lap> qualifying_laps(const CaptureTelemetry& capture);

// The capture's own bindings, as the producer makes them; laps whose
// binding fails are left out (their lap index still counts). None for a
// RaceBox file with "parsed" timing.
std::vector<CaptureLapBindingV1> capture_lap_bindings(const CaptureTelemetry& capture,
                                                      std::string_view file_name,
                                                      const CaptureTimingV1& timing,
                                                      std::string_view capture_sha256,
                                                      std::string_view timing_context_receipt);

class LapStreams;

// Where the telemetry laps of a binding go, one lap at a time in lap order.
class BoundLapSink {
 public:
  virtual ~BoundLapSink() = default;
  // Lap `i` of `streams`, with its binding, or null when it has none.
  virtual void bound_lap(const LapStreams& streams, std::size_t i,
                         const CaptureLapBindingV1* binding) = 0;
  // A lap made whole, which has no binding.
  virtual void lap(const CaptureLap& lap) = 0;
};

// The most bytes of channel names the binding's laps write: every point
// names each of its channels again, so a capture of long column names
// would give an answer thousands of times its own size. Past it the
// binding is refused (invalid_request, as when the answer's memory cannot
// be had) before any lap is written.
inline constexpr std::size_t kMaxBindingRepeatedNameBytes = 134'217'728;

std::expected<std::string, CaptureBindingError> produce_capture_binding(
    std::span<const std::uint8_t> bytes, std::string_view file_name, std::string_view options_json);

// The raw SHA-256 of the bytes when `wanted`, else nothing.
std::optional<std::array<std::uint8_t, 32>> hash_capture_bytes(std::span<const std::uint8_t> bytes,
                                                               bool wanted);

// The brake inputs of the replay request's accepted items over an opened
// capture: with "existing_layouts" timing, laps are first detected by GPS in
// a capture that has no numbered lap; then as below.
std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> prepare_brake_inputs_for_replay(
    CaptureTelemetry& capture, std::string_view file_name, const CaptureReplayRequestV1& request,
    std::string_view timing_context_receipt);

// The same over bindings the caller re-derived (the streamed replay); the
// capture needs only the samples of its brake channels.
std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> prepare_brake_inputs_from_bindings(
    const CaptureTelemetry& capture, const std::vector<CaptureLapBindingV1>& bindings,
    const CaptureReplayRequestV1& request);

// The same from the request's text (code 2 when it cannot be read), the
// prepared inputs written as text (code 2 when they cannot be).
std::expected<std::string, CaptureBindingError> replay_capture(std::span<const std::uint8_t> bytes,
                                                               std::string_view file_name,
                                                               std::string_view request_json);

}  // namespace telemetry
