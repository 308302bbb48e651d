#include "parsers/csv/beacon_markers.h"

#include <cmath>

#include "parsers/csv/csv.h"
#include "parsers/csv/rows.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry {

namespace {

// A segment time written to the millisecond, like each marker, differs from
// the markers' piece by their rounding at most.
constexpr std::int64_t kSegmentTimeSlackMs = 2;

// The cells after the row's name, empty ones left out: an export pads its
// preamble rows with empty cells to the width of the data rows, or trims them.
std::vector<std::string> values_of(CsvRow& cells) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < cells.size(); ++i)
    if (!cells[i].empty()) out.push_back(std::move(cells[i]));
  return out;
}

// Seconds as whole milliseconds, when the text is a number of seconds from
// 0 up to the reader's ten-hour window.
std::optional<std::int64_t> seconds_ms(std::string_view text) {
  const auto s = parse_csv_number(text);
  if (!s || !std::isfinite(*s) || *s < 0.0) return std::nullopt;
  const double ms = *s * 1000.0;
  if (ms > static_cast<double>(kCsvRowWindowMs)) return std::nullopt;
  return round_to<std::int64_t>(ms);
}

// "m:ss.fff" (or plain seconds) as whole milliseconds.
std::optional<std::int64_t> segment_ms(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return seconds_ms(text);
  const auto minutes = parse_csv_number(text.substr(0, colon));
  const auto seconds = parse_csv_number(text.substr(colon + 1));
  if (!minutes || !seconds || *minutes < 0.0 || *minutes != std::floor(*minutes) ||
      *seconds < 0.0 || *seconds >= 60.0)
    return std::nullopt;
  const double ms = (*minutes * 60.0 + *seconds) * 1000.0;
  if (ms > static_cast<double>(kCsvRowWindowMs)) return std::nullopt;
  return round_to<std::int64_t>(ms);
}

std::string refused(std::string_view why) {
  return cat(kCsvBeaconMarkersRefusedCode,
             ": the preamble's Beacon Markers are not read as laps: ", why);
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
    if (!t || *t > own + kSegmentTimeSlackMs || *t < own - kSegmentTimeSlackMs)
      return cat(kCsvSegmentTimesDifferCode, ": segment time ", i + 1, " ('", times[i],
                 "') is not the ", own, " ms between its Beacon Markers; the markers are read "
                 "as laps");
  }
  return std::nullopt;
}

}  // namespace

bool note_csv_preamble_line(CsvBeaconPreamble& preamble, std::string_view line) {
  auto cells = split_csv_row(line);
  if (!cells || cells->empty()) return false;
  const std::string name = ascii_lower((*cells)[0]);
  if (name == "beacon markers") {
    preamble.markers = values_of(*cells);
  } else if (name == "segment times") {
    preamble.segment_times = values_of(*cells);
  } else if (name == "duration") {
    std::vector<std::string> values = values_of(*cells);
    preamble.duration = values.empty() ? std::string() : std::move(values.front());
  } else {
    return false;
  }
  return true;
}

std::optional<CsvBeaconLaps> laps_from_beacon_markers(const CsvBeaconPreamble& preamble,
                                                      std::optional<std::int64_t> last_fix_ms) {
  if (!preamble.markers) return std::nullopt;
  CsvBeaconLaps out;
  const std::vector<std::string>& cells = *preamble.markers;
  if (cells.empty()) {
    out.warnings.push_back(refused("the row holds no marker"));
    return out;
  }
  std::optional<std::int64_t> end;
  if (preamble.duration) {
    end = seconds_ms(*preamble.duration);
    if (!end || *end <= 0) {
      out.warnings.push_back(refused(cat("the Duration '", *preamble.duration,
                                         "' is not a positive number of seconds")));
      return out;
    }
  }
  std::vector<std::int64_t> marks;
  marks.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto ms = seconds_ms(cells[i]);
    if (!ms) {
      out.warnings.push_back(
          refused(cat("marker ", i + 1, " ('", cells[i], "') is not a number of seconds")));
      return out;
    }
    if (!marks.empty() && *ms <= marks.back()) {
      out.warnings.push_back(refused(cat("marker ", i + 1, " (", cells[i],
                                         " s) does not come after marker ", i, " (",
                                         cells[i - 1], " s)")));
      return out;
    }
    if (end && *ms > *end) {
      out.warnings.push_back(refused(cat("marker ", i + 1, " (", cells[i],
                                         " s) lies past the recording's Duration of ",
                                         *preamble.duration, " s")));
      return out;
    }
    marks.push_back(*ms);
  }
  if (!end) end = std::max(last_fix_ms.value_or(marks.back()), marks.back());
  // The boundaries of the pieces: the recording's start, each marker before
  // its end, and the end (where the last marker, as a rule, stands).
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
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (bounds[i + 1] - bounds[i] < kCsvMinLapMs) continue;
    // The out-lap and the last piece are no laps the driver completed.
    const bool whole = (i != 0 || starts_on_marker) && i != last;
    out.laps.push_back(csv_lap(static_cast<std::uint16_t>(starts_on_marker ? i + 1 : i),
                               bounds[i], bounds[i + 1], whole, LapTimingSource::LoggerRecord));
  }
  return out;
}

}  // namespace telemetry
