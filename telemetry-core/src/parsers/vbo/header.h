// VBO header metadata and clock plan. Besides its rows a VBO file says who
// recorded it and how: a "File created on" line, comment lines naming the
// device, serial number and firmware, a log rate, a [header] section that may
// state a sample period, and [session data] / [circuit details] key/value
// lines. This module turns those into the capture's SessionMetadata and plans
// the row clock from the stated log rate and the clock steps seen in the rows.
// Matching is plain text search written for each kind of fact.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "parsers/vbo/rows.h"
#include "parsers/vbo/sections.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// The kinds of fact one header or comment line may hold.
enum class HeaderProbe : std::uint8_t {
  Serial,
  Firmware,
  DeviceType,
  SamplePeriod,
  VboxModel,
  PerformanceBox,
  DriftBox
};

// The fact the line holds for the probe; only non-empty texts are returned.
std::optional<std::string> match_vbo_header_pattern(std::string_view line, HeaderProbe probe);

// The creation time of a "File created on d/m/y @ h:m[:s] [AM|PM]" line as
// "YYYY-MM-DDThh:mm:ss"; none when the line does not parse or names no real
// date and time of day.
std::optional<std::string> vbo_creation_time(std::string_view line);

// The metadata held in the router's lines and maps: comments, creation time,
// serial number, firmware, device type, sample period, session data and
// circuit details. Never fails.
SessionMetadata read_vbo_header_metadata(const VboReaderState& state);

struct VboClockPlan {
  std::optional<std::int64_t> declared_period_ms;  // from a "log rate" comment
  std::optional<std::int64_t> median_step_ms;      // of the clock steps in the rows
  std::int64_t row0_clock_ms = 0;  // clock of the first row were all rows evenly spaced
  bool use_row_clock = false;
  bool four_satellites_seen = false;
};

// The clock plan from the first-pass scan (consumed) and the comment lines.
VboClockPlan vbo_log_rate(VboRowScan scan, std::span<const std::string> comment_lines);

// An unsigned number: optional "+", one or more ASCII digits, at most 4,294,967,295.
std::optional<std::uint32_t> parse_header_unsigned(std::string_view text);

}  // namespace telemetry
