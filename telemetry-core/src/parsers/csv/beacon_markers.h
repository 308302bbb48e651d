// The laps of an AiM CSV export. The logger writes its lap records into the
// preamble, one item a row (a name, then its values): `Duration`, the
// recording's length in seconds, and `Beacon Markers`, the seconds from the
// recording's start at which its lap beacon fired, ascending, the last one
// at the end of the recording. The laps are the pieces between consecutive
// markers; the piece before the first marker is the out-lap (the logger's
// lap before the first crossing, numbered 0 as the logger numbers it) and
// the piece the recording ends inside (up to the last marker, or past it
// when the recording runs on a second or more) is the in-lap or a lap cut
// short; neither is a lap the driver completed. `Segment Times` (m:ss.fff,
// one per piece) says the same again, to the precision it is printed to; a
// list that differs from the markers is said, and the markers are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/csv/time_column.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// Notes a preamble line ("Beacon Markers", "Duration", "Segment Times", its
// name in any letter case) of any length; true when the line was one. Other
// lines leave the preamble unchanged.
bool note_csv_preamble_line(CsvBeaconPreamble& preamble, std::string_view line);

struct CsvBeaconLaps {
  std::vector<Lap> laps;  // empty when the markers were refused
  std::vector<std::string> warnings;
};

// The laps of the markers, or nothing when the preamble has no markers row.
// The end of the recording is its `Duration`, else the last fix
// (`last_fix_ms`), else the last marker; an end less than a second past the
// last marker (a Duration rounded up, a fix after it) is that marker. A
// markers row whose values are not all numbers of seconds within the
// recording, not strictly ascending, past that end or more than 65,535 (or
// a `Duration` that is not a positive number of seconds within ten hours)
// gives no laps and a warning saying which value and why. A piece under 1 s
// between two markers (the beacon read twice) goes to the lap after it;
// one at the recording's start or end is dropped. When the rows stop
// (`last_row_ms`) more than a second before the last marker, each lap
// reaching past them is not valid and a warning says where they stop. Each
// lap's timing resolution is the precision the markers are written to (to
// the millisecond: 1 ms).
std::optional<CsvBeaconLaps> laps_from_beacon_markers(
    const CsvBeaconPreamble& preamble, std::optional<std::int64_t> last_fix_ms,
    std::optional<std::int64_t> last_row_ms = std::nullopt);

inline constexpr std::string_view kCsvBeaconMarkersRefusedCode = "CSV_BEACON_MARKERS_REFUSED";
inline constexpr std::string_view kCsvSegmentTimesDifferCode = "CSV_SEGMENT_TIMES_DIFFER";
inline constexpr std::string_view kCsvRowsStopCode = "CSV_ROWS_STOP_BEFORE_MARKERS";

}  // namespace telemetry
