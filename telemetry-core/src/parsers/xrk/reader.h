// The XRK and XRZ recording reader: turns an AiM recording held in memory
// into the capture record, with channels, laps, GPS points, track
// information, metadata and warnings. A reader never returns a partial
// capture: a failure is one ParseError; recoverable problems become warnings.
//
// Entry points for the capture file dispatcher:
//   read_xrk_buffer     raw XRK bytes (at most 104,857,600)
//   inflate_xrz         an XRZ file to XRK bytes (parsers/xrk/inflate.h)
//   read_xrk_recording  XRZ when the bytes carry the zlib signature, else XRK
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "parsers/xrk/byte_buffer.h"
#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"

namespace telemetry {

inline constexpr std::uint64_t kMaxXrkInputBytes = 104'857'600;
#ifdef TELEMETRY_MAX_INFLATED_BYTES
inline constexpr std::uint64_t kMaxXrzInflatedBytes =
    TELEMETRY_MAX_INFLATED_BYTES;  // the fuzz build's lower limit
#else
inline constexpr std::uint64_t kMaxXrzInflatedBytes = 524'288'000;
#endif

// The reader's input: the warnings so far (the XRZ damage warning), the bytes
// (borrowed, or owned after inflation) and the size limit they must keep.
struct XrkInput {
  std::vector<std::string> warnings;
  std::span<const std::uint8_t> bytes;
  xrk::ByteBuffer owned;  // when not empty, `bytes` is ignored and this is read
  std::uint64_t size_limit = kMaxXrkInputBytes;
};

std::expected<CaptureTelemetry, ParseError> parse_xrk_buffer(XrkInput input);

// Raw XRK bytes, limit 104,857,600.
std::expected<CaptureTelemetry, ParseError> read_xrk_buffer(std::span<const std::uint8_t> bytes);

// An XRZ file: inflated (limit 524,288,000), then read as XRK.
std::expected<CaptureTelemetry, ParseError> read_xrz_buffer(std::span<const std::uint8_t> bytes);

// XRZ when the bytes carry the zlib signature, otherwise raw XRK.
std::expected<CaptureTelemetry, ParseError> read_xrk_recording(std::span<const std::uint8_t> bytes);

}  // namespace telemetry
