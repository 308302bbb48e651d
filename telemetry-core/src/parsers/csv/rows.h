// Text-level pieces of the CSV capture reader: one line into cells, a header
// cell into name and unit, the test that a line is the header row, the search
// for that row among the first lines of a file, and a content sniffer for
// telemetry CSV exports.
//
// Every exporter (RaceChrono, Harry's LapTimer, TrackAddict, AiM CSV, plain
// GPS logs) is read by the same rules: cells are separated by commas only,
// double quotes toggle a quoted stretch and are dropped, and cells are trimmed
// of Unicode white space. Rows are bounded before anything is stored.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/error/error.h"

namespace telemetry {

inline constexpr std::size_t kCsvMaxRowBytes = 65'536;
inline constexpr std::size_t kCsvMaxCells = 256;
inline constexpr std::size_t kCsvHeaderSearchLines = 50;

using CsvRow = std::vector<std::string>;

// Splits one line (without its line end) into trimmed cells. Fails with
// "CSV row is too large" above 65,536 bytes and "CSV row has too many columns"
// at a 256th separating comma (both at line 0).
std::expected<CsvRow, ParseError> split_csv_row(std::string_view line);

// The same, reusing the strings of `cells` (the reader's hot loop). On failure
// the contents of `cells` are unspecified.
std::expected<void, ParseError> split_csv_row_into(std::string_view line, CsvRow& cells);

// split_csv_row_into for a line without double quotes, whose cells are then
// views of the line itself (trimmed the same way): no cell is copied.
std::expected<void, ParseError> split_unquoted_csv_row(std::string_view line,
                                                       std::vector<std::string_view>& cells);

// Hands each cell of a line of any length to `cell`, split and trimmed as
// split_csv_row splits, until `cell` returns false. For the preamble's rows,
// which an export writes as long as its session needs (a lap beacon's times,
// one cell a lap); the caller bounds what it keeps.
void for_each_csv_cell(std::string_view line,
                       const std::function<bool(std::string_view cell)>& cell);

struct HeaderCellParts {
  std::string name;
  std::optional<std::string> unit;  // never empty when present
  friend bool operator==(const HeaderCellParts&, const HeaderCellParts&) = default;
};

// 'Speed (km/h)' -> Speed, km/h; 'Time [s]' -> Time, s. Parentheses are tried
// before brackets; empty brackets give no unit.
HeaderCellParts split_header_cell(std::string_view cell);

// The name part of a header cell, lower-cased with full Unicode rules.
std::string csv_header_key(std::string_view cell);

// True for the header keys that name a time column.
bool is_csv_time_name(std::string_view header_key);

// The line's cells when it is a header row (a time column and a signal column
// among at least 3 cells); nothing otherwise; or the split error.
std::expected<std::optional<CsvRow>, ParseError> detect_csv_header(std::string_view line);

struct CsvHeaderLocation {
  std::size_t index = 0;  // line index from 0
  CsvRow cells;
};

// The first header row among the first 50 lines. A line that does not split
// (over the row limits) is no header, and is passed over as a preamble row
// (an export writes those as long as its session needs); when no line is a
// header, the first such line's failure, naming its line (from 1), is the
// answer, else "Invalid file format: Could not find CSV header row with Time
// or GPS columns".
std::expected<CsvHeaderLocation, ParseError> find_csv_header(
    std::span<const std::string_view> lines);

// A row's failure (a CSV parse error) as the failure of line `line` of the
// file, counted from 1; any other failure unchanged.
ParseError csv_error_at_line(ParseError error, std::uint64_t line);

// A cell as a decimal float: optional sign ('+' or '-'), digits with an
// optional fraction, optional exponent. No white space, no locale.
std::optional<double> parse_csv_number(std::string_view text);

// True when the first 1000 bytes of the text look like a telemetry CSV export.
bool sniff_telemetry_csv(std::string_view text);

// Error texts of this reader, kept in one place.
inline constexpr std::string_view kCsvRowTooLarge = "CSV row is too large";
inline constexpr std::string_view kCsvTooManyColumns = "CSV row has too many columns";
inline constexpr std::string_view kCsvNoHeader =
    "Could not find CSV header row with Time or GPS columns";

}  // namespace telemetry
