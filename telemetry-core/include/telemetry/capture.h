// Opening capture files: AiM XRK/XRZ recordings, VBO text files, CSV exports
// and RaceBox captures, all read into one capture record (`CaptureTelemetry`:
// channels, laps, GPS points, track info, metadata, warnings).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "records/capture.h"

namespace telemetry {

// Opens the file's bytes by the extension of its name (the text after the last
// "."; the whole name when it has none), lower-cased. An extension no reader
// takes gives "Unsupported file type: {}" with that extension.
std::expected<CaptureTelemetry, ParseError> open_capture_file(std::span<const std::uint8_t> bytes,
                                                              std::string_view file_name);

// Container codes that the semantic fingerprint records.
inline constexpr std::uint8_t kContainerAim = 0;    // xrk, xrz
inline constexpr std::uint8_t kContainerVbo = 1;    // vbo, cir
inline constexpr std::uint8_t kContainerCsv = 2;    // csv
inline constexpr std::uint8_t kContainerNone = 255;

// The container code of a file name (extension lower-cased in ASCII).
std::uint8_t capture_container_kind(std::string_view file_name);

// True when the extension is "racebox" in any ASCII letter case.
bool is_racebox_file_name(std::string_view file_name);

// "sem2:" and the SHA-256 of the capture's content facts, or nothing when the
// capture has no content digest, or neither a valid fix nor a counted lap.
// `container` is a code of capture_container_kind: 0, 1 or 2.
std::optional<std::string> semantic_fingerprint(const CaptureTelemetry& capture, std::uint8_t container);

}  // namespace telemetry
