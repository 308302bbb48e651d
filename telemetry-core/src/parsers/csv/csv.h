// The CSV capture reader: lap-timing exports (RaceChrono, Harry's LapTimer,
// TrackAddict, AiM CSV, plain GPS logs) into the capture record. One set of
// steps serves every exporter: find the header row, map the columns, fix the
// time origin, read each data row into a GPS fix, channel samples and lap
// marks, then build laps from the lap marks. What an app writes besides its
// columns (an AiM export's lap beacon in its preamble; TrackAddict: lap
// records and pit lane markers as comment lines, a flag on the rows with a
// fresh fix) is read too. Nothing partial is returned: any
// failure is one ParseError. Rows timed before the origin or more than ten
// hours after the first row are left out, and each of the two raises a warning
// that counts them.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "parsers/csv/beacon_markers.h"
#include "parsers/csv/time_column.h"
#include "parsers/text/capture_text.h"
#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"
#include "telemetry/util/sha256.h"

namespace telemetry {

inline constexpr std::uint64_t kCsvMaxLines = 1'000'050;
inline constexpr std::uint64_t kCsvMaxLinesFromHeader = 1'000'001;
inline constexpr std::uint64_t kCsvMaxRows = 1'000'000;
inline constexpr std::uint32_t kCsvSampleRateHz = 10;

// Reads a guarded CSV text (see guard_text_input) into a capture.
// `text_digest`, when given, is the SHA-256 of the text, already made.
std::expected<CaptureTelemetry, ParseError> read_csv(const CsvReaderInput& input,
                                                     const Sha256Digest* text_digest = nullptr);

// Laps from an AiM export's Beacon Markers (see beacon_markers.h) when its
// preamble gives usable ones; else from the row state's lap marks: each numbered mark starts a lap that
// the next mark ends (the last one ends at the last fix). Laps under 1 s are
// dropped. A lap the app recorded in a comment line takes the app's time
// (within 2 s of its rows); a lap that spends time between the app's pit lane
// markers, or is cut short by either end of the recording (shorter than 0.6 ×
// the median of the other laps), is marked not valid.
std::vector<Lap> laps_from_lap_marks(const CsvRowState& state);

inline constexpr std::string_view kCsvTooManyRows = "CSV has too many rows";
inline constexpr std::string_view kCsvTrackName = "Telemetry Session";
inline constexpr std::string_view kCsvRowsBeforeStartCode = "CSV_ROWS_BEFORE_START";
inline constexpr std::string_view kCsvRowsPastTenHoursCode = "CSV_ROWS_PAST_TEN_HOURS";

}  // namespace telemetry
