#include "parsers/csv/beacon_markers.h"

#include <algorithm>
#include <cmath>

#include "parsers/csv/rows.h"
#include "records/lap_reasons.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry {

namespace {

// The values of a preamble row after its name, empty ones left out (an
// export pads its preamble rows with empty cells to the width of the data
// rows, or trims them), and its name lower-cased. One value past the bound
// is kept, so that a row over it can be told from one at it.
struct PreambleRow {
  std::string name;
  std::vector<std::string> values;
  std::size_t count = 0;  // every value, kept or not
};

PreambleRow preamble_row(std::string_view line) {
  PreambleRow row;
  bool first = true;
  for_each_csv_cell(line, [&](std::string_view cell) {
    if (first) {
      row.name = ascii_lower(cell);
      first = false;
      // Only the three rows the laps are read from are kept.
      return row.name == "beacon markers" || row.name == "segment times" ||
             row.name == "duration";
    }
    if (cell.empty()) return true;
    ++row.count;
    if (row.values.size() <= kCsvMaxBeaconValues) row.values.emplace_back(cell);
    return true;
  });
  return row;
}

// A time of the preamble read as whole milliseconds, and the milliseconds
// its last written digit stands for (1 for "21.912", 100 for "1:11.9").
struct WrittenMs {
  std::int64_t ms = 0;
  std::int64_t precision_ms = 1;
};

std::int64_t precision_of(std::string_view seconds_text) {
  const std::size_t dot = seconds_text.find('.');
  if (dot == std::string_view::npos) return 1000;
  const std::size_t end =
      std::min(seconds_text.find_first_not_of("0123456789", dot + 1), seconds_text.size());
  const std::size_t digits = end - dot - 1;
  return digits >= 3 ? 1 : digits == 2 ? 10 : digits == 1 ? 100 : 1000;
}

enum class SecondsRead { Ok, NotANumber, BeforeStart, PastWindow };

// Seconds from 0 up to the reader's ten-hour window, as whole milliseconds.
SecondsRead seconds_ms(std::string_view text, WrittenMs& out) {
  const auto s = parse_csv_number(text);
  if (!s || std::isnan(*s)) return SecondsRead::NotANumber;
  const double ms = *s * 1000.0;
  if (ms < 0.0) return SecondsRead::BeforeStart;
  if (ms > static_cast<double>(kCsvRowWindowMs)) return SecondsRead::PastWindow;
  out = WrittenMs{round_to<std::int64_t>(ms), precision_of(text)};
  return SecondsRead::Ok;
}

// "m:ss.fff" (or plain seconds) as whole milliseconds.
std::optional<WrittenMs> segment_ms(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    WrittenMs w;
    if (seconds_ms(text, w) != SecondsRead::Ok) return std::nullopt;
    return w;
  }
  const auto minutes = parse_csv_number(text.substr(0, colon));
  const auto seconds = parse_csv_number(text.substr(colon + 1));
  if (!minutes || !seconds || *minutes < 0.0 || *minutes != std::floor(*minutes) ||
      *seconds < 0.0 || *seconds >= 60.0)
    return std::nullopt;
  const double ms = (*minutes * 60.0 + *seconds) * 1000.0;
  if (ms > static_cast<double>(kCsvRowWindowMs)) return std::nullopt;
  return WrittenMs{round_to<std::int64_t>(ms), precision_of(text.substr(colon + 1))};
}

std::string refused(std::string_view why) {
  return cat(kCsvBeaconMarkersRefusedCode,
             ": the preamble's Beacon Markers are not read as laps: ", why);
}

// A segment time printed to p ms stands for its piece rounded to p, and
// each marker is rounded to the millisecond: a segment agrees with its
// piece within half its precision and 2 ms (2 ms when both are written to
// the millisecond).
bool segment_agrees(const WrittenMs& segment, std::int64_t piece_ms) {
  const std::int64_t off = segment.ms - piece_ms;
  return 2 * std::max(off, -off) <= segment.precision_ms + 4;
}

// The segment times against the pieces the boundaries cut; a warning when
// they differ.
std::optional<std::string> segment_times_differ(const std::vector<std::string>& times,
                                                const std::vector<std::int64_t>& bounds) {
  const std::size_t pieces = bounds.size() - 1;
  if (times.size() != pieces)
    return cat(kCsvSegmentTimesDifferCode, ": the preamble's Segment Times list ", times.size(),
               " pieces where the Beacon Markers cut ", pieces, "; the markers are read as laps");
  for (std::size_t i = 0; i < pieces; ++i) {
    const auto t = segment_ms(times[i]);
    const std::int64_t own = bounds[i + 1] - bounds[i];
    if (!t || !segment_agrees(*t, own))
      return cat(kCsvSegmentTimesDifferCode, ": segment time ", i + 1, " ('", times[i],
                 "') is not the ", own, " ms between its Beacon Markers; the markers are read "
                 "as laps");
  }
  return std::nullopt;
}

std::string seconds_text(std::int64_t ms) {
  return cat(fixed_decimals(static_cast<double>(ms) / 1000.0, 3), " s");
}

// An export cut short: its rows stop while the markers run on. A lap that
// ends more than a second past the last row holds no rows, or holds them
// only up to where they stop; neither is a lap that can be measured, and
// the warning says where the rows stop.
void mark_laps_past_rows(std::int64_t last_row_ms, std::int64_t last_marker_ms,
                         CsvBeaconLaps& out) {
  if (last_marker_ms - last_row_ms <= kCsvMinLapMs) return;
  std::size_t empty = 0;
  for (Lap& lap : out.laps) {
    if (lap.end_time_ms - last_row_ms <= kCsvMinLapMs) continue;
    if (lap.start_time_ms >= last_row_ms) {
      ++empty;
      lap.invalid_reason = cat("it holds no rows: the export's rows stop at ",
                               seconds_text(last_row_ms), ", before it begins");
    } else {
      lap.invalid_reason =
          cat("the export's rows stop inside it, at ", seconds_text(last_row_ms));
    }
    lap.valid = false;
  }
  out.warnings.push_back(cat(kCsvRowsStopCode, ": the rows stop at ", seconds_text(last_row_ms),
                             " while the Beacon Markers run on to ",
                             seconds_text(last_marker_ms), " (an export cut short); ", empty,
                             " lap(s) past the last row hold no rows"));
}

}  // namespace

bool note_csv_preamble_line(CsvBeaconPreamble& preamble, std::string_view line) {
  PreambleRow row = preamble_row(line);
  if (row.name == "beacon markers") {
    preamble.markers = std::move(row.values);
    preamble.marker_count = row.count;
  } else if (row.name == "segment times") {
    preamble.segment_times = std::move(row.values);
  } else if (row.name == "duration") {
    preamble.duration = row.values.empty() ? std::string() : std::move(row.values.front());
  } else {
    return false;
  }
  return true;
}

std::optional<CsvBeaconLaps> laps_from_beacon_markers(const CsvBeaconPreamble& preamble,
                                                      std::optional<std::int64_t> last_fix_ms,
                                                      std::optional<std::int64_t> last_row_ms) {
  if (!preamble.markers) return std::nullopt;
  CsvBeaconLaps out;
  const std::vector<std::string>& cells = *preamble.markers;
  if (cells.empty()) {
    out.warnings.push_back(refused("the row holds no marker"));
    return out;
  }
  if (cells.size() > kCsvMaxBeaconValues) {
    out.warnings.push_back(
        refused(cat("the row holds ", preamble.marker_count, " markers, more than the limit of ",
                    kCsvMaxBeaconValues)));
    return out;
  }
  std::optional<std::int64_t> end;
  if (preamble.duration) {
    WrittenMs d;
    const SecondsRead read = seconds_ms(*preamble.duration, d);
    if (read == SecondsRead::NotANumber || read == SecondsRead::BeforeStart ||
        (read == SecondsRead::Ok && d.ms <= 0)) {
      out.warnings.push_back(refused(cat("the Duration '", *preamble.duration,
                                         "' is not a positive number of seconds")));
      return out;
    }
    if (read == SecondsRead::PastWindow) {
      out.warnings.push_back(refused(cat("the Duration of ", *preamble.duration,
                                         " s is longer than the ten hours the reader reads")));
      return out;
    }
    end = d.ms;
  }
  std::vector<std::int64_t> marks;
  marks.reserve(cells.size());
  // The markers' precision: the finest any of them is written to (an
  // exporter leaves out trailing zeros).
  std::int64_t precision_ms = 1000;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    WrittenMs w;
    const SecondsRead read = seconds_ms(cells[i], w);
    if (read == SecondsRead::NotANumber) {
      out.warnings.push_back(
          refused(cat("marker ", i + 1, " ('", cells[i], "') is not a number of seconds")));
      return out;
    }
    if (read != SecondsRead::Ok) {
      out.warnings.push_back(refused(cat("marker ", i + 1, " (", cells[i],
                                         " s) lies outside the recording, which runs from 0 "
                                         "to at most ten hours")));
      return out;
    }
    if (!marks.empty() && w.ms <= marks.back()) {
      out.warnings.push_back(refused(cat("marker ", i + 1, " (", cells[i],
                                         " s) does not come after marker ", i, " (",
                                         cells[i - 1], " s)")));
      return out;
    }
    if (end && w.ms > *end) {
      out.warnings.push_back(refused(cat("marker ", i + 1, " (", cells[i],
                                         " s) lies past the recording's Duration of ",
                                         *preamble.duration, " s")));
      return out;
    }
    marks.push_back(w.ms);
    precision_ms = std::min(precision_ms, w.precision_ms);
  }
  if (!end) end = std::max(last_fix_ms.value_or(marks.back()), marks.back());
  // The last marker stands at the recording's end: an end less than a
  // second past it (a Duration rounded up, a fix after it) is that marker.
  if (*end - marks.back() < kCsvMinLapMs) end = marks.back();
  // The boundaries of the pieces: the recording's start, each marker before
  // its end, and the end.
  std::vector<std::int64_t> bounds{0};
  for (const std::int64_t m : marks)
    if (m > 0 && m < *end) bounds.push_back(m);
  bounds.push_back(*end);
  if (preamble.segment_times) {
    if (auto differ = segment_times_differ(*preamble.segment_times, bounds))
      out.warnings.push_back(std::move(*differ));
  }
  // A beacon at the very start leaves no out-lap: the first piece is lap 1.
  const bool starts_on_marker = marks.front() == 0;
  const std::size_t last = bounds.size() - 2;
  // Where the next lap starts: a piece under a second between two markers
  // is the beacon read twice as the car passed it, so the lap it was cut
  // from (the one after it, which the first read began) takes it back. The
  // laps keep the logger's numbers.
  std::int64_t start = bounds[0];
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (bounds[i + 1] - bounds[i] < kCsvMinLapMs) {
      if (i == 0 || i == last) start = bounds[i + 1];
      continue;
    }
    // The out-lap and the piece the recording ends inside are no laps the
    // driver completed.
    const bool whole = (i != 0 || starts_on_marker) && i != last;
    Lap lap = csv_lap(static_cast<std::uint16_t>(starts_on_marker ? i + 1 : i), start,
                      bounds[i + 1], whole, LapTimingSource::LoggerRecord);
    if (i == last)
      lap.invalid_reason = lap_reasons::ends_inside("the last Beacon Marker");
    else if (!whole)
      lap.invalid_reason = "the out-lap, before the first Beacon Marker";
    lap.timing_resolution_ms = static_cast<double>(precision_ms);
    out.laps.push_back(std::move(lap));
    start = bounds[i + 1];
  }
  if (last_row_ms) mark_laps_past_rows(*last_row_ms, marks.back(), out);
  return out;
}

}  // namespace telemetry
