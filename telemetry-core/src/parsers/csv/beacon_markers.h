// The laps of an AiM CSV export. The logger writes its lap records into the
// preamble, one item a row (a name, then its values): `Duration`, the
// recording's length in seconds, and `Beacon Markers`, the seconds from the
// recording's start at which its lap beacon fired, ascending, the last one
// at the end of the recording. The laps are the pieces between consecutive
// markers; the piece before the first marker is the out-lap (the logger's
// lap before the first crossing, numbered 0 as the logger numbers it) and
// the piece after the last marker before the end is the in-lap or a lap the
// recording ends inside; neither is a lap the driver completed. `Segment
// Times` (m:ss.fff, one per piece) says the same again; a list that differs
// from the markers is said, and the markers are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/records/capture.h"

namespace telemetry {

// The preamble rows the laps are read from, as written (their cells trimmed,
// empty cells left out). The preamble lies within the header search's first
// lines, so these hold at most that many rows of at most 256 cells.
struct CsvBeaconPreamble {
  std::optional<std::vector<std::string>> markers;
  std::optional<std::string> duration;
  std::optional<std::vector<std::string>> segment_times;
};

// Notes a preamble line ("Beacon Markers", "Duration", "Segment Times", its
// name in any letter case); true when the line was one. Other lines, and a
// line that does not split, leave the preamble unchanged.
bool note_csv_preamble_line(CsvBeaconPreamble& preamble, std::string_view line);

struct CsvBeaconLaps {
  std::vector<Lap> laps;  // empty when the markers were refused
  std::vector<std::string> warnings;
};

// The laps of the markers, or nothing when the preamble has no markers row.
// The end of the recording is its `Duration`, else the last fix
// (`last_fix_ms`), else the last marker. A markers row whose values are not
// all numbers of seconds, not strictly ascending, or past that end (or a
// `Duration` that is not a positive number of seconds) gives no laps and a
// warning saying which value and why. Pieces under 1 s are dropped.
std::optional<CsvBeaconLaps> laps_from_beacon_markers(const CsvBeaconPreamble& preamble,
                                                      std::optional<std::int64_t> last_fix_ms);

inline constexpr std::string_view kCsvBeaconMarkersRefusedCode = "CSV_BEACON_MARKERS_REFUSED";
inline constexpr std::string_view kCsvSegmentTimesDifferCode = "CSV_SEGMENT_TIMES_DIFFER";

}  // namespace telemetry
