// The capture file dispatcher: one entry that opens any capture file by its
// extension. AiM recordings (xrk, xrz: compressed or not, whatever the
// extension says) go to the XRK reader, VBO files (vbo, and cir files whose
// text looks like VBO) to the VBO reader, CSV exports to the CSV reader and
// RaceBox captures to the RaceBox import. Every reader returns the same
// capture record, or one ParseError that is passed on unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"
#include "telemetry/util/sha256.h"

namespace telemetry {

// Opens the file's bytes by the extension of its name (the text after the last
// "."; the whole name when it has none), lower-cased. An extension no reader
// takes gives "Unsupported file type: {}" with that extension.
std::expected<CaptureTelemetry, ParseError> open_capture_file(std::span<const std::uint8_t> bytes,
                                                              std::string_view file_name);
// The same for a caller that already holds the SHA-256 of the bytes: a
// reader whose recording digest covers exactly these bytes (a CSV export
// read as it is) takes it instead of hashing them again.
std::expected<CaptureTelemetry, ParseError> open_capture_file(std::span<const std::uint8_t> bytes,
                                                              std::string_view file_name,
                                                              const Sha256Digest& bytes_digest);

// The container families that the semantic fingerprint records.
enum class CaptureContainer : std::uint8_t {
  Aim = 0,  // xrk, xrz
  Vbo = 1,  // vbo, cir
  Csv = 2,  // csv
  None = 255,
};

// The container of a file name (extension lower-cased in ASCII).
CaptureContainer capture_container_kind(std::string_view file_name);

// True when the extension is "racebox" in any ASCII letter case.
bool is_racebox_file_name(std::string_view file_name);

}  // namespace telemetry
