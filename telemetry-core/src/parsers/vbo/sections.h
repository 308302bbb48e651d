// VBO line router: sorts the lines of a VBO text into its sections
// ("[header]", "[column names]", "[data]", …), keeps what each section needs,
// gives every data row back as its cells, and enforces the limits that bound
// memory on hostile input. The whole-file reader and the line-by-line replay
// share these rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace telemetry {

// Limits (a file of 500,000 data rows and 4,096 metadata rows at most).
inline constexpr std::uint64_t kVboMaxRawLines = 504'096;
inline constexpr std::size_t kVboMaxLineBytes = 65'536;
inline constexpr std::uint64_t kVboMaxMetadataRows = 4'096;
inline constexpr std::uint64_t kVboMaxDataRows = 500'000;
inline constexpr std::size_t kVboMaxColumns = 256;
inline constexpr std::uint64_t kVboMaxCells = 4'000'000;
inline constexpr std::size_t kVboMaxHeaderLines = 256;
inline constexpr std::size_t kVboMaxUnitLines = 256;
inline constexpr std::size_t kVboMaxAviLines = 256;

// Routing failures.
inline constexpr std::string_view kVboTooManyRawRows = "VBO has too many raw rows";
inline constexpr std::string_view kVboRowTooLarge = "VBO row is too large";
inline constexpr std::string_view kVboTooManyMetadataRows = "VBO has too many metadata rows";
inline constexpr std::string_view kVboTooManyDataRows = "VBO has too many data rows";
inline constexpr std::string_view kVboTooManyColumns = "VBO has too many columns";
inline constexpr std::string_view kVboTooManyCells = "VBO has too many cells";

// The router's working state for one file or one replay.
struct VboReaderState {
  std::vector<std::string> header_lines;
  std::vector<std::string> channel_unit_lines;  // blank unit lines kept as empty texts
  std::vector<std::string> comment_lines;
  std::vector<std::string> column_names;
  std::vector<std::string> lap_timing_lines;
  bool lap_timing_section = false;  // a [laptiming] header was seen
  std::vector<std::string> avi_lines;
  std::unordered_map<std::string, std::string> channel_units;    // lower-cased name -> unit
  std::unordered_map<std::string, std::string> session_data;     // lower-cased key -> value
  std::unordered_map<std::string, std::string> circuit_details;  // lower-cased key -> value
  std::string current_section;  // lower-cased; empty before any section header
  std::uint64_t raw_line_count = 0;
  std::uint64_t metadata_row_count = 0;
  std::uint64_t cell_count = 0;
  std::uint64_t header_row_count = 0;
  std::uint64_t data_row_count = 0;
  bool keep = true;  // store metadata text (the replay may only count it)
};

VboReaderState new_vbo_state(bool keep);

// The result of routing one line: the cells of a data row, or nothing more to
// do (blank line, section header, metadata line); a limit fails with its message.
using VboRouteResult = std::expected<std::optional<std::vector<std::string>>, std::string_view>;

// Routes one line (given without its line terminator).
VboRouteResult route_vbo_line(VboReaderState& state, std::string_view line);

// The same rules without copying cells: for a data row, appends views into
// `line` to `cells` and returns true; returns false for a handled line.
std::expected<bool, std::string_view> route_vbo_line_views(VboReaderState& state,
                                                           std::string_view line,
                                                           std::vector<std::string_view>& cells);

// The same rules counting a data row's cells instead of keeping them: for a
// data row, sets `row` to the trimmed line and `width` to its cell count and
// returns true.
std::expected<bool, std::string_view> route_vbo_line_width(VboReaderState& state,
                                                           std::string_view line,
                                                           std::string_view& row,
                                                           std::size_t& width);

// The cells of a trimmed data or column-name row, charged to `cell_count`.
std::expected<std::vector<std::string>, std::string_view> split_vbo_row(
    std::string_view trimmed_line, std::uint64_t& cell_count);

// Views of the cells appended to `cells`; on failure `cells` is left as it was.
std::expected<void, std::string_view> split_vbo_row_views(std::string_view trimmed_line,
                                                          std::uint64_t& cell_count,
                                                          std::vector<std::string_view>& cells);

// (channel name, unit) of a channel-unit line split at its first blank, "="
// or ":", both trimmed; none when the line has no such separator.
std::optional<std::pair<std::string, std::string>> parse_vbo_unit_line(
    std::string_view trimmed_line);

// Calls f(line) for every line of a text cut at line feeds, one trailing
// carriage return removed; an empty remainder after the last line feed is no
// line. Stops when f returns false.
template <class F>
void for_each_vbo_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

}  // namespace telemetry
