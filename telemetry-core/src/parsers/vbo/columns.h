// VBO column layout and units. The data rows of a VBO file are bare columns
// of numbers; what each column means is pieced together once per file from
// the [column names] line, the [header] lines (one long name per column, often
// with a unit word such as "velocity kmh") and the [channel units] lines
// (either one unit per line in column order, or "name unit" pairs). The
// layout says which column holds which known quantity, which columns become
// channels of their own under what names, and which units apply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parsers/vbo/sections.h"

namespace telemetry {

enum class VboSpeedUnit : std::uint8_t { Kmh, Mph, Mps, Knots };

// "km/h", "mph", "m/s", "knots".
std::string_view vbo_speed_unit_text(VboSpeedUnit unit);
// A speed in the unit converted to metres per second (km/h divided by 3.6,
// mph times 0.44704, knots times 0.514444).
double vbo_speed_to_mps(double value, VboSpeedUnit unit);

// How many data rows had each number of cells.
struct VboRowWidths {
  std::array<std::uint64_t, kVboMaxColumns + 1> rows_per_width{};
  std::size_t widest = 0;
  std::uint64_t row_count = 0;
  void add(std::size_t cells) {
    if (cells < rows_per_width.size()) ++rows_per_width[cells];
    if (cells > widest) widest = cells;
    ++row_count;
  }
};

struct VboColumnLayout {
  std::optional<std::size_t> sats_column;
  std::optional<std::size_t> time_column;
  std::optional<std::size_t> latitude_column;
  std::optional<std::size_t> longitude_column;
  std::optional<std::size_t> velocity_column;
  std::optional<std::size_t> heading_column;
  std::optional<std::size_t> height_column;
  std::optional<std::size_t> vertical_velocity_column;
  std::optional<std::size_t> sample_period_column;
  std::optional<std::size_t> long_accel_column;
  std::optional<std::size_t> lat_accel_column;
  std::optional<std::size_t> avi_file_index_column;
  std::optional<std::size_t> avi_sync_time_column;
  std::optional<std::pair<std::size_t, VboSpeedUnit>> velocity_quality;
  // Every column that becomes a channel of its own (the ordinary columns and
  // the two video columns), by channel name.
  std::unordered_map<std::string, std::size_t> channel_columns;
  std::unordered_map<std::string, std::string> channel_units;
  std::uint64_t surplus_unit_lines = 0;
  VboSpeedUnit velocity_unit = VboSpeedUnit::Kmh;
  std::optional<VboSpeedUnit> vertical_velocity_unit;
};

// The names the row decoder gives the channels of role columns; no other
// column becomes a channel under one of these.
inline constexpr std::array<std::string_view, 7> kVboReservedChannelNames = {
    "sats", "height", "heading", "velocity", "vert_vel", "lat_accel_g", "long_accel_g"};

// Layout failures.
inline constexpr std::string_view kVboNoColumnNames = "No column names or header section found";
inline constexpr std::string_view kVboNoDataSection = "No data section found";

struct VboChannelBuild {
  VboColumnLayout layout;
  std::size_t expected_cells = 0;  // the minimum width of a well-formed row
};

std::expected<VboChannelBuild, std::string_view> build_vbo_channels(const VboReaderState& state,
                                                                    const VboRowWidths& widths);

struct VboUnitPairing {
  std::vector<std::optional<std::string>> units;  // one per header line
  std::uint64_t left_over = 0;
};

// Pairs the unit lines with the header lines that need one, from the end.
VboUnitPairing pair_vbo_channel_units(std::span<const std::string> header_lines,
                                      std::span<const std::string> unit_lines);

// Whether the [channel units] section must supply this header line's unit.
bool needs_unit_line(std::string_view header_line);

// The unit word after the last blank of a name ("velocity kmh" -> "kmh").
std::optional<std::string_view> vbo_unit_suffix(std::string_view name);

// Whether a lower-cased column name names a quantity ("velocity", "velocity kmh").
bool names_quantity(std::string_view lower_name, std::string_view word);

std::optional<VboSpeedUnit> speed_unit_code(std::string_view text);

// The speed unit of a velocity-quality header; km/h when none is recognised.
VboSpeedUnit quality_unit_code(std::string_view header_text);

// The name of column i: the i-th name of the list, or "column {i + 1}".
std::string vbo_column_name(std::size_t i, std::span<const std::string> names);

}  // namespace telemetry
