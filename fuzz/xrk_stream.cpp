// One XRK or XRZ recording read on both roads: whole, and streamed three
// times in chunks whose size the first byte picks. Both must give the same
// capture (without the metadata texts and the digest, which only the
// whole-file road reads) or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "../telemetry-core/testing/capture_compare.h"
#include "parsers/xrk/reader.h"
#include "parsers/xrk/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telemetry;
  if (size < 1) return 0;
  const std::size_t chunk = 1 + data[0] * 61u;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const auto whole = read_xrk_recording(bytes);
  // The streamed road runs without a cost budget so that both always parse.
  xrk::XrkStream stream(bytes.size(), xrk::replay_cost_model(), UINT64_MAX);
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0) stream.begin_pass();
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
      xrk::push_replay_chunk(stream, bytes.subspan(at, std::min(chunk, bytes.size() - at)));
    xrk::stream_xrk(stream);
  }
  const auto streamed = stream.take_outcome();
  if (whole) {
    const auto* capture = std::get_if<CaptureTelemetry>(&streamed);
    if (capture == nullptr || !testing::capture_difference(*whole, *capture, true).empty())
      std::abort();
  } else {
    const auto* error = std::get_if<ParseError>(&streamed);
    if (error == nullptr || error->to_string() != whole.error().to_string()) std::abort();
  }
  return 0;
}
