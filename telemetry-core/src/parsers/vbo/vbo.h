// The VBO reader: turns the text of a VBO file (the export format of VBOX GPS
// data loggers) into a CaptureTelemetry with its GPS fixes, channel samples,
// channels with units and sample rate, laps from the file's timing gates,
// track info, session metadata, and warnings that say what was repaired,
// estimated or left out.
//
// Memory is bounded by the router's limits (at most 500,000 data rows and
// 4,000,000 cells); every other irregularity is repaired or skipped and
// reported only as a warning.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "records/capture.h"

namespace telemetry {

// Reads a decoded VBO text (without byte-order mark); `file_size` is the
// input file's size in bytes. Fails only with "Invalid file format: {}" for a
// routing limit or a missing section.
std::expected<CaptureTelemetry, ParseError> read_vbo(std::string_view text,
                                                     std::uint64_t file_size);

// Facts that comment lines state as "key: value".
struct VboCommentKeys {
  std::optional<double> log_rate_hz;
  std::optional<std::string> software_version;
  std::optional<std::pair<double, double>> track_offset_m;
};

VboCommentKeys read_vbo_comment_keys(std::span<const std::string> comment_lines);

}  // namespace telemetry
