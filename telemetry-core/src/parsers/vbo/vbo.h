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
#include <vector>

#include "gps/gps_channels.h"
#include "parsers/vbo/columns.h"
#include "parsers/vbo/rows.h"
#include "parsers/vbo/sections.h"
#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// Reads a decoded VBO text (without byte-order mark); `file_size` is the
// input file's size in bytes. Fails only with "Invalid file format: {}" for a
// routing limit or a missing section.
std::expected<CaptureTelemetry, ParseError> read_vbo(std::string_view text,
                                                     std::uint64_t file_size);

// The reader's steps after its rows, shared with the streamed replay, which
// meets the rows one line at a time and keeps only some column samples.

// The row clock planned from the first-pass scan of every row.
VboRowClock vbo_row_clock(VboRowScan scan, std::size_t expected_cells,
                          std::span<const std::string> comment_lines);

// Moves the fixes, the breaks, the resumes and the video syncs onto the time
// axis that starts at the first well-formed row (earlier times become 0).
void rebase_vbo_to_first_row(VboRowClock& clock, std::vector<GPSPoint>& fixes,
                             std::vector<VboAviSync>& syncs);

// What the decoded rows gave, on the rebased axis.
struct VboDecodedParts {
  ChannelSampleTable column_table;  // column name -> samples; only columns with samples
  std::vector<GPSPoint> fixes;
  std::vector<VboAviSync> syncs;
  // The GPS fix channels of `fixes` when the decoding made them as it wrote
  // the fixes (gps_fix_channels makes them from `fixes` otherwise).
  std::optional<ChannelSampleTable> fix_channels;
};

// Laps from the gates, GPS channels, metadata, units and warnings. `text`
// (the decoded file) gives the recording digest and the warnings; without it
// neither is made. A column renamed aside of a GPS channel is reported in
// `renamed` as (old, new).
CaptureTelemetry assemble_vbo_capture(const VboReaderState& state, VboColumnLayout& layout,
                                      const VboRowClock& clock, VboDecodedParts parts,
                                      std::optional<std::string_view> text, std::uint64_t file_size,
                                      std::vector<std::pair<std::string, std::string>>* renamed);

// Facts that comment lines state as "key: value".
struct VboCommentKeys {
  std::optional<double> log_rate_hz;
  std::optional<std::string> software_version;
  std::optional<std::pair<double, double>> track_offset_m;
};

VboCommentKeys read_vbo_comment_keys(std::span<const std::string> comment_lines);

}  // namespace telemetry
