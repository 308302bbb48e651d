// The logger's session list: CSV text with the logger's own (partly
// Italian) column names, read into DeviceSession rows. Cells reach the
// companion as the logger wrote them; only the sizes, lap counts, top speed
// and track coordinates are read as numbers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stcp/device_session.h"
#include "telemetry/error/error.h"

namespace dravik {

using namespace ::telemetry;

// Bounds on what a logger's list may hold. A real list has at most a few
// hundred rows of some thirty columns; past these the list is refused
// rather than held in memory.
inline constexpr std::size_t kMaxSessionListRows = 100000;
inline constexpr std::size_t kMaxSessionListColumns = 4096;

// UTF-8 text with every invalid sequence (maximal subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// The whole CSV: the header line, then one row per line whose name ends in
// ".xrz". Fails when the header has no `name` column, and when the list
// exceeds the bounds above.
std::expected<std::vector<DeviceSession>, TelemetryError> parse_session_list(
    bool verbose, std::span<const std::uint8_t> data);

// The cell rules, exposed for their tests.
std::optional<std::uint64_t> parse_decimal_cell(std::string_view cell, std::uint64_t max);
std::optional<double> parse_number_cell(std::string_view cell);
std::optional<double> parse_coordinate_cell(std::string_view cell, double limit);

// "N/A" without a best lap, else minutes and seconds "m:ss.sss".
std::string best_time_text(const DeviceSession& session);
// The start of the last ".xrz" in the name, if any.
std::optional<std::size_t> xrz_extension_position(const DeviceSession& session);

}  // namespace dravik
