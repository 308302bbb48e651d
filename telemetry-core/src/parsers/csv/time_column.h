// CSV time cells, the time origin of a capture, and the reading of one data
// row into a row time, an optional GPS fix and lap-number changes (lap marks).
// Exporters write time as elapsed seconds or milliseconds, Unix seconds, a
// clock time of day, or an ISO date-time with or without zone; each cell is
// read into seconds and a kind code. The rule that turns a row's cells into
// channel values lives here too, shared by the reader and the capture replay.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/csv/columns.h"
#include "parsers/replay_sinks.h"
#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// What a parsed time cell held.
enum class CsvTimeKind : std::uint8_t {
  Number = 0,         // number × time scale, seconds
  Clock = 1,          // seconds since midnight
  LocalDateTime = 2,  // date-time without zone, read as UTC
  ZonedDateTime = 3,  // date-time with "Z" or an offset
  Unreadable = 255,
};

// Cells of a file, header and data rows: one for every four bytes of the
// largest text the readers take (104,857,600 bytes), so that every export
// within that size opens: a cell is a number written with at least three
// characters and its separator in an export of the loggers' (an AiM export
// of 24 channels at 20 Hz writes about 8 bytes a cell). Each cell read is
// at most one sample kept.
inline constexpr std::uint64_t kCsvMaxCellsPerFile = 26'214'400;
inline constexpr std::int64_t kCsvRowWindowMs = 36'000'000;  // ten hours

struct CsvTime {
  CsvTimeKind kind = CsvTimeKind::Unreadable;
  double seconds = 0.0;
  friend bool operator==(const CsvTime&, const CsvTime&) = default;
};

struct CsvLapMark {
  std::uint64_t time_ms = 0;  // row time of the first row with the new number
  std::int32_t lap = 0;
  bool has_previous = false;  // an earlier, strictly smaller row time existed
  double gap_ms = 0.0;        // time_ms minus that earlier row time (or minus 0)
  friend bool operator==(const CsvLapMark&, const CsvLapMark&) = default;
};

// A lap time the exporting app wrote into the file itself, as a comment line
// ("# Lap 2: 00:01:47.089"): the app's own timing of that lap.
struct CsvAppLapRecord {
  std::int32_t lap = 0;
  std::int64_t time_ms = 0;
  friend bool operator==(const CsvAppLapRecord&, const CsvAppLapRecord&) = default;
};

// A pit lane marker the app wrote as a comment line ("# Pit Lane Entry",
// "# Pit Lane Exit"), at the time of the last data row before it.
struct CsvPitMark {
  std::uint64_t time_ms = 0;
  bool entry = false;
  friend bool operator==(const CsvPitMark&, const CsvPitMark&) = default;
};

// The preamble rows an AiM export writes its laps into, as written (their
// cells trimmed, empty cells left out).
// A row holds at most kCsvMaxBeaconValues + 1 values: one past the bound
// tells that the row held more.
struct CsvBeaconPreamble {
  std::optional<std::vector<std::string>> markers;
  std::size_t marker_count = 0;  // the values of the markers row, all of them
  std::optional<std::string> duration;
  std::optional<std::vector<std::string>> segment_times;
};

// A row of more markers would cut more pieces than there are lap numbers.
inline constexpr std::size_t kCsvMaxBeaconValues = 65'535;

// Laps under a second are no laps (a beacon or a lap number read twice).
inline constexpr std::int64_t kCsvMinLapMs = 1000;

// A lap of the reader from `start_ms` to `end_ms` (its time their
// difference, its cumulative time its end), without sector times.
Lap csv_lap(std::uint16_t number, std::int64_t start_ms, std::int64_t end_ms, bool valid,
            LapTimingSource source);

struct CsvRowState {
  std::optional<std::uint64_t> last_row_time;
  std::optional<std::uint64_t> row_time_before;
  bool clock_seen = false;
  double last_clock = 0.0;
  bool fix_seen = false;
  std::uint64_t last_fix_time = 0;
  std::vector<CsvLapMark> lap_marks;
  double origin = 0.0;  // seconds
  std::uint64_t accepted_rows = 0;
  double day_offset = 0.0;  // seconds, a multiple of 86,400
  std::uint64_t cells_seen = 0;
  std::int32_t last_lap = 0;
  // Start of the ten-hour row window, ms after the origin. Non-zero only when
  // a file of elapsed times keeps origin 0 and its first time is later than 0,
  // so that a recording shorter than ten hours keeps all of its rows.
  std::int64_t window_start_ms = 0;
  // What the app noted in comment lines between the rows.
  std::vector<CsvAppLapRecord> app_lap_records;
  std::vector<CsvPitMark> pit_marks;
  // What an AiM export's preamble says of its laps.
  CsvBeaconPreamble beacon;
  // Rows left out for their time: before the origin, or past the ten-hour
  // window (the time of the first of those is kept), so that the reader can
  // say what it left out.
  std::uint64_t rows_before_origin = 0;
  std::uint64_t rows_past_window = 0;
  std::optional<std::int64_t> first_past_window_ms;
};

// One data row that was not skipped.
struct CsvRowRead {
  std::int64_t time_ms = 0;
  std::optional<GPSPoint> fix;
};

// Reads one time cell. Never fails: unreadable text gives kind 255.
CsvTime parse_time_cell(double time_scale, std::string_view text);

// parse_time_cell of the row's time cell; kind 255 when the row is too short.
CsvTime parse_row_time(const CsvColumnMap& map, std::span<const std::string> cells);

// Sets the state's origin from the first readable time of the file (kind 255
// when there is none) and returns the creation text when that time is an
// absolute Unix time.
std::optional<std::string> csv_time_origin(CsvRowState& state, CsvTimeKind kind, double seconds);

// Reads one data row. Nothing means the row was skipped; the only failure is
// the file's cell budget ("CSV has too many cells").
std::expected<std::optional<CsvRowRead>, ParseError> read_csv_row(
    CsvRowState& state, const CsvColumnMap& map, std::span<const std::string> cells);

// Notes a comment line of the app ("# Lap N: hh:mm:ss.fff", "# Pit Lane
// Entry", "# Pit Lane Exit") in the state; true when the line was one. Other
// lines leave the state unchanged.
bool note_csv_comment_line(CsvRowState& state, std::string_view line);

// What read_csv_row reads of a row, without making its fix record: the row
// time and, when the row has a usable position, that position (the reader
// writes its fixes straight into the capture's list).
struct CsvRowPosition {
  std::int64_t time_ms = 0;
  bool has_fix = false;
  double latitude = 0.0;
  double longitude = 0.0;
};

// read_csv_row over cells that are views (of the line, or of split strings).
std::expected<std::optional<CsvRowPosition>, ParseError> read_csv_row_position(
    CsvRowState& state, const CsvColumnMap& map, std::span<const std::string_view> cells);

// True when a parsed row's position is usable: |latitude| <= 90,
// |longitude| <= 180, not both 0, and the fix flag absent or non-zero.
bool is_usable_csv_position(double latitude, double longitude, std::optional<std::uint8_t> fix);

// The next row from `cursor` on whose fix is usable; the cursor moves past it.
// Nothing when no row is left.
const CsvRowRead* next_valid_gps_row(std::span<const CsvRowRead> rows, std::size_t& cursor);

// Calls f(column, channel name, value) for every usable channel value of the
// row: a non-empty cell that reads as a number, finite after its column's
// scale, within the plausible range of its column's proposed name. A "VSPD"
// column that is not the speed column delivers its number unconverted.
template <class F>
void for_each_csv_channel_value(const CsvColumnMap& map, std::span<const std::string> cells,
                                F&& f) {
  for (const auto& [column, name] : map.channels) {
    if (column >= cells.size() || cells[column].empty()) continue;
    const auto x = parse_csv_number(cells[column]);
    if (!x) continue;
    const double v = map.scales[column] * *x;
    if (!std::isfinite(v) || !is_plausible_csv_value(map.names[column], v)) continue;
    const bool raw = map.names[column] == "VSPD" && map.speed_column != column;
    f(column, name, raw ? *x : v);
  }
}

// The capture replay's entries to the channel-value rule.
void push_csv_row_channels(const CsvColumnMap& map, std::span<const std::string> cells,
                           std::int64_t row_ms, ReplayCursor& cursor);
void push_csv_row_channels_bitmap(const CsvColumnMap& map, std::span<const std::string> cells,
                                  std::int64_t row_ms, ReplaySampleSink& sink);

inline constexpr std::string_view kCsvTooManyCells = "CSV has too many cells";

}  // namespace telemetry
