#include "parsers/csv/csv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "records/lap_reasons.h"
#include "telemetry/math/statistics.h"
#include "telemetry/util/sha256.h"
#include "util/numeric.h"
#include "util/text.h"
#include "util/large_pages.h"

namespace telemetry {

namespace {

// The text cut at line feeds; a carriage return before a line feed goes with
// it, a final line without line feed counts, a line feed at the very end does
// not start another line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const void* nl = std::memchr(text_.data() + pos_, '\n', text_.size() - pos_);
    std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) : text_.size();
    line = text_.substr(pos_, end - pos_);
    if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl ? end + 1 : text_.size();
    ++number_;
    return true;
  }
  // The line `next` gave last, counted from 1.
  std::uint64_t number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t number_ = 0;
};

std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::uint64_t n = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    ++n;
    p = static_cast<const char*>(nl) + 1;
  }
  return p < end ? n + 1 : n;
}

// A text of more lines than the reader reads, refused at the first line
// past the limit (`first_line` counts from 1), with the count and the limit.
ParseError too_many_rows(std::uint64_t first_line, std::uint64_t lines, std::uint64_t limit,
                         std::string_view counted) {
  return ParseError::csv_parse(
      first_line + limit, cat(kCsvTooManyRows, ": ", lines, " lines ", counted,
                              ", over the limit of ", limit, " (", kCsvMaxRows, " data rows)"));
}

// The median of the lap times of all laps but the one at `skip`.
double median_without(const std::vector<Lap>& laps, std::size_t skip) {
  std::vector<double> times;
  times.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i)
    if (i != skip) times.push_back(static_cast<double>(laps[i].time_ms));
  return median(times).value_or(0.0);
}

// How far an app's lap record may lie from the lap its number names on the
// rows: the lap number changes on a row, while the app times the lap between
// its fixes, which can come once a second.
constexpr std::int64_t kAppRecordToleranceMs = 2000;

// A lap the app timed itself takes the app's time: the rows only show the
// lap number changing, up to a fix interval after the line was crossed. Its
// end moves to its start plus that time, and the lap after it starts there,
// so that laps stay end to end.
void apply_app_lap_records(const std::vector<CsvAppLapRecord>& records, std::vector<Lap>& laps) {
  if (records.empty()) return;
  // The first record of each lap number a lap can have.
  std::vector<std::optional<std::int64_t>> record_of(std::size_t{UINT16_MAX} + 1);
  for (const CsvAppLapRecord& r : records) {
    if (r.lap >= 0 && r.lap <= UINT16_MAX && !record_of[static_cast<std::size_t>(r.lap)])
      record_of[static_cast<std::size_t>(r.lap)] = r.time_ms;
  }
  std::optional<std::int64_t> moved_end;  // the end of the lap before, when it moved
  std::int64_t before_end = 0;            // where the lap before ended on the rows
  for (Lap& lap : laps) {
    const std::int64_t row_start = lap.start_time_ms, row_end = lap.end_time_ms;
    if (moved_end && before_end == row_start && *moved_end < row_end) {
      lap.start_time_ms = *moved_end;
      lap.timing_resolution_ms = std::nullopt;  // no longer a row boundary
    }
    if (const auto record = record_of[lap.number]) {
      const std::int64_t diff = *record - (row_end - row_start);
      if (diff <= kAppRecordToleranceMs && diff >= -kAppRecordToleranceMs) {
        lap.end_time_ms = lap.start_time_ms + *record;
        lap.timing_source = LapTimingSource::LoggerRecord;
        lap.timing_resolution_ms = std::nullopt;
      }
    }
    lap.time_ms = lap.end_time_ms - lap.start_time_ms;
    lap.cumulative_ms = lap.end_time_ms;
    moved_end = lap.end_time_ms != row_end ? std::optional(lap.end_time_ms) : std::nullopt;
    before_end = row_end;
  }
}

// A lap that spends any time between the app's pit lane entry and exit
// markers is no lap at racing pace. An entry without an exit lasts to the end
// of the recording; an exit without an entry began at its start.
void invalidate_pit_laps(const std::vector<CsvPitMark>& marks, std::vector<Lap>& laps) {
  struct Span {
    std::int64_t begin, end;
  };
  std::vector<Span> spans;
  std::optional<std::int64_t> open;
  for (const CsvPitMark& m : marks) {
    const auto t = static_cast<std::int64_t>(std::min<std::uint64_t>(m.time_ms, INT64_MAX));
    if (m.entry) {
      if (!open) open = t;
    } else {
      spans.push_back(Span{open.value_or(INT64_MIN), t});
      open.reset();
    }
  }
  if (open) spans.push_back(Span{*open, INT64_MAX});
  if (spans.empty()) return;
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.end < b.end; });
  // The earliest begin among the spans from each one on (by end), so that
  // one search per lap finds whether any span reaches into it.
  std::vector<std::int64_t> min_begin_from(spans.size());
  std::int64_t lo = INT64_MAX;
  for (std::size_t i = spans.size(); i-- > 0;) {
    lo = std::min(lo, spans[i].begin);
    min_begin_from[i] = lo;
  }
  for (Lap& lap : laps) {
    const auto it = std::upper_bound(spans.begin(), spans.end(), lap.start_time_ms,
                                     [](std::int64_t t, const Span& s) { return t < s.end; });
    if (it == spans.end()) continue;
    if (min_begin_from[static_cast<std::size_t>(it - spans.begin())] < lap.end_time_ms) {
      lap.valid = false;
      lap.invalid_reason =
          lap_reasons::marked("the app's pit lane lines put part of it in the pit lane");
    }
  }
}

// The laps of an AiM export's Beacon Markers, when its preamble has them.
std::optional<CsvBeaconLaps> beacon_laps(const CsvRowState& state) {
  const auto ms = [](std::uint64_t t) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(t, INT64_MAX));
  };
  return laps_from_beacon_markers(
      state.beacon, state.fix_seen ? std::optional(ms(state.last_fix_time)) : std::nullopt,
      state.last_row_time ? std::optional(ms(*state.last_row_time)) : std::nullopt);
}

}  // namespace

std::vector<Lap> laps_from_lap_marks(const CsvRowState& state) {
  // The logger's own beacon times the laps to the millisecond; the rows only
  // to their sample interval.
  if (auto beacon = beacon_laps(state); beacon && !beacon->laps.empty())
    return std::move(beacon->laps);
  const auto& marks = state.lap_marks;
  std::vector<Lap> laps;
  bool last_from_last_mark = false;
  bool first_started_inside = false;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const CsvLapMark& m = marks[i];
    if (m.lap < 0 || m.lap > 65535) continue;
    const bool is_last = i + 1 == marks.size();
    const auto start = static_cast<std::int64_t>(m.time_ms);
    std::int64_t end;
    if (!is_last)
      end = static_cast<std::int64_t>(marks[i + 1].time_ms);
    else
      end = state.fix_seen ? static_cast<std::int64_t>(state.last_fix_time) : start;
    if (end - start < kCsvMinLapMs) continue;
    Lap lap = csv_lap(static_cast<std::uint16_t>(m.lap), start, end, true,
                      LapTimingSource::SampleBoundary);
    if (!is_last && m.has_previous && std::isfinite(m.gap_ms) && m.gap_ms > 0.0) {
      const CsvLapMark& next = marks[i + 1];
      if (next.has_previous && std::isfinite(next.gap_ms) && next.gap_ms > 0.0)
        lap.timing_resolution_ms = std::max(m.gap_ms, next.gap_ms);
    }
    // A first mark with no row before it: the recording began inside this lap.
    if (laps.empty()) first_started_inside = !m.has_previous;
    laps.push_back(std::move(lap));
    last_from_last_mark = is_last;
  }
  apply_app_lap_records(state.app_lap_records, laps);
  invalidate_pit_laps(state.pit_marks, laps);
  if (laps.size() >= 3) {
    // Laps cut short by the end of the recording, or begun before its start,
    // are not laps the driver completed.
    const auto short_piece = [&](Lap& lap, std::size_t k, std::string_view where) {
      const double median = median_without(laps, k);
      if (!(static_cast<double>(lap.time_ms) < 0.6 * median)) return;
      lap.valid = false;
      if (lap.invalid_reason) return;  // the app's pit lines said why first
      lap.invalid_reason = cat(where, ": it lasts ", lap.time_ms,
                               " ms, under 0.6 of the other laps' median of ",
                               round_to<std::int64_t>(median), " ms");
    };
    if (last_from_last_mark)
      short_piece(laps.back(), laps.size() - 1,
                  lap_reasons::ends_inside("the last change of lap number"));
    if (first_started_inside) short_piece(laps.front(), 0, "the piece the recording begins inside");
  }
  return laps;
}

namespace {

// The header line within the first lines of the text.
std::expected<CsvHeaderLocation, ParseError> locate_csv_header(std::string_view text) {
  std::vector<std::string_view> head;
  LineCursor cursor(text);
  std::string_view line;
  while (head.size() < kCsvHeaderSearchLines && cursor.next(line)) head.push_back(line);
  return find_csv_header(head);
}

// The column map of the header; a units row right under the header
// (RaceChrono, AiM) names the units of the columns whose header cells do not.
std::expected<CsvColumnMap, ParseError> map_columns_with_units(CsvHeaderLocation& header,
                                                               LineCursor rows) {
  CsvRow units_row;
  std::string_view line;
  if (rows.next(line)) {
    auto cells = split_csv_row(line);
    if (!cells) return std::unexpected(csv_error_at_line(std::move(cells.error()), rows.number()));
    units_row = std::move(*cells);
  }
  auto map_result = map_csv_columns(std::move(header.cells));
  if (!map_result) return std::unexpected(std::move(map_result.error()));
  if (!units_row.empty() &&
      parse_row_time(*map_result, units_row).kind == CsvTimeKind::Unreadable &&
      is_csv_units_row(units_row)) {
    map_result = map_csv_columns(std::move(map_result->header), units_row);
  }
  return map_result;
}

// The first readable time of the data rows, which decides the origin.
std::expected<CsvTime, ParseError> first_row_time(const CsvColumnMap& map, LineCursor rows,
                                                  CsvRow& cells) {
  std::string_view line;
  while (rows.next(line)) {
    if (auto r = split_csv_row_into(line, cells); !r)
      return std::unexpected(csv_error_at_line(std::move(r.error()), rows.number()));
    const CsvTime t = parse_row_time(map, cells);
    if (t.kind != CsvTimeKind::Unreadable) return t;
  }
  return CsvTime{};
}

// Samples per channel, indexed like the map's channels (column order).
struct CsvSamples {
  std::vector<std::size_t> slot_of_column;
  std::vector<std::vector<TimedSample>> series;
  bool finite_signal = false;  // a value in a column other than position or lap
};

// What the channel-value rule needs of one channel column, worked out once
// for the file instead of at every cell: its scale, its plausible range, and
// whether its number is kept unconverted.
struct ChannelColumnPlan {
  std::size_t column = 0;
  std::size_t slot = 0;
  double scale = 1.0;
  std::optional<CsvValueBounds> bounds;
  bool raw = false;              // a "VSPD" column that is not the speed column
  bool position_or_lap = false;  // counts for no finite signal
  int position = 0;              // 1 latitude, 2 longitude: read from the row's fix when it has one
};

std::vector<ChannelColumnPlan> plan_channel_columns(const CsvColumnMap& map,
                                                    const CsvSamples& samples) {
  std::vector<ChannelColumnPlan> plan;
  plan.reserve(map.channels.size());
  for (const auto& [column, name] : map.channels) {
    ChannelColumnPlan c;
    c.column = column;
    c.slot = samples.slot_of_column[column];
    c.scale = map.scales[column];
    c.bounds = csv_value_bounds(map.names[column]);
    c.raw = map.names[column] == "VSPD" && map.speed_column != column;
    c.position_or_lap =
        map.latitude_column == column || map.longitude_column == column || map.lap_column == column;
    c.position = map.latitude_column == column ? 1 : map.longitude_column == column ? 2 : 0;
    plan.push_back(std::move(c));
  }
  return plan;
}

// Reads every data row into fixes and channel samples. The channel values
// follow for_each_csv_channel_value's rule, column by column in the same
// order; a position column of a row with a fix takes the number the fix was
// read from rather than reading the cell again.
std::expected<void, ParseError> read_csv_rows(const CsvColumnMap& map, LineCursor rows,
                                              std::uint64_t row_bound, std::size_t header_cells,
                                              CsvRowState& state, CsvRow& cells,
                                              std::vector<GPSPoint>& fixes, CsvSamples& samples) {
  samples.slot_of_column.assign(header_cells, SIZE_MAX);
  for (const auto& [column, name] : map.channels) {
    samples.slot_of_column[column] = samples.series.size();
    samples.series.emplace_back();
  }
  // Every data line can give at most one fix and one sample per channel, and
  // the cell budget bounds rows × columns: reserving up front spares the
  // copies of growing vectors of large records.
  if (map.latitude_column && map.longitude_column) reserve_in_large_pages(fixes, row_bound);
  if (row_bound * header_cells <= kCsvMaxCellsPerFile)
    for (auto& s : samples.series) reserve_in_large_pages(s, row_bound);
  const std::vector<ChannelColumnPlan> plan = plan_channel_columns(map, samples);
  // A line without quotes is read through views of its cells; one with
  // quotes is split into unquoted strings first, and viewed in those.
  std::vector<std::string_view> views;
  views.reserve(kCsvMaxCells);
  std::string_view line;
  while (state.accepted_rows < kCsvMaxRows && rows.next(line)) {
    // A comment line of the app is noted, then read like any line (a row
    // without a time, skipped).
    if (!line.empty() && line.front() == '#') note_csv_comment_line(state, line);
    if (std::memchr(line.data(), '"', line.size()) == nullptr) {
      if (auto r = split_unquoted_csv_row(line, views); !r)
        return std::unexpected(csv_error_at_line(std::move(r.error()), rows.number()));
    } else {
      if (auto r = split_csv_row_into(line, cells); !r)
        return std::unexpected(csv_error_at_line(std::move(r.error()), rows.number()));
      views.assign(cells.begin(), cells.end());
    }
    auto row = read_csv_row_position(state, map, views);
    if (!row) return std::unexpected(csv_error_at_line(std::move(row.error()), rows.number()));
    if (!*row) continue;
    const CsvRowPosition& read = **row;
    const bool has_fix = read.has_fix;
    double fix_position[3] = {0.0, read.latitude, read.longitude};
    const std::int64_t t = read.time_ms;
    if (has_fix) {
      // The fix is made where it stays.
      GPSPoint& fix = fixes.emplace_back();
      fix.latitude = read.latitude;
      fix.longitude = read.longitude;
      fix.timestamp_ms = t;
    }
    for (const ChannelColumnPlan& c : plan) {
      if (c.column >= views.size() || views[c.column].empty()) continue;
      double x;
      if (has_fix && c.position != 0) {
        x = fix_position[c.position];
      } else {
        const auto parsed = parse_csv_number(views[c.column]);
        if (!parsed) continue;
        x = *parsed;
      }
      const double v = c.scale * x;
      if (!std::isfinite(v) || (c.bounds && !c.bounds->admits(v))) continue;
      samples.series[c.slot].push_back(TimedSample{t, c.raw ? x : v});
      if (!c.position_or_lap) samples.finite_signal = true;
    }
    ++state.accepted_rows;
  }
  return {};
}

// The mean position of the fixes under the reader's fixed track name.
std::optional<TrackInfo> csv_track_info(const std::vector<GPSPoint>& fixes) {
  if (fixes.empty()) return std::nullopt;
  double lat = 0.0, lon = 0.0;
  for (const auto& p : fixes) {
    lat += p.latitude;
    lon += p.longitude;
  }
  const auto n = static_cast<double>(fixes.size());
  TrackInfo info;
  info.name = std::string(kCsvTrackName);
  info.latitude = lat / n;
  info.longitude = lon / n;
  return info;
}

// One channel record and series per channel column that has samples.
void add_csv_channels(const CsvColumnMap& map, CsvSamples& samples, CaptureTelemetry& capture) {
  for (const auto& [column, name] : map.channels) {
    auto& s = samples.series[samples.slot_of_column[column]];
    if (s.empty()) continue;
    Channel ch;
    ch.index = static_cast<std::uint16_t>(column);
    ch.column_index = static_cast<std::uint16_t>(column);
    ch.short_name = name;
    ch.long_name = map.header[column];
    ch.unit = map.units[column];
    ch.sample_rate = kCsvSampleRateHz;
    capture.channels.push_back(std::move(ch));
    capture.channel_series[name] = std::move(s);
  }
}

// A time of the capture's clock as h:mm:ss.fff.
std::string clock_text(std::int64_t ms) {
  const auto two = [](std::int64_t v) { return cat(v < 10 ? "0" : "", v); };
  const std::int64_t f = ms % 1000;
  return cat(ms / 3'600'000, ':', two(ms / 60'000 % 60), ':', two(ms / 1000 % 60), '.',
             f < 100 ? "0" : "", f < 10 ? "0" : "", f);
}

// What the row window left out: the rows are dropped, never the file, and
// the host learns how many and from when.
std::vector<std::string> csv_warnings(const CsvRowState& state) {
  std::vector<std::string> warnings;
  if (auto beacon = beacon_laps(state)) warnings = std::move(beacon->warnings);
  if (state.rows_before_origin > 0)
    warnings.push_back(cat(kCsvRowsBeforeStartCode, ": ", state.rows_before_origin,
                           " data row(s) timed before the capture's time zero were left out."));
  if (state.rows_past_window > 0) {
    const std::int64_t from = state.first_past_window_ms.value_or(0);
    warnings.push_back(cat(kCsvRowsPastTenHoursCode, ": ", state.rows_past_window,
                           " data row(s) more than 10 hours after the first row were left out, "
                           "from ",
                           clock_text(from), " (", from, " ms) on."));
  }
  return warnings;
}

}  // namespace

std::expected<CaptureTelemetry, ParseError> read_csv(const CsvReaderInput& input,
                                                     const Sha256Digest* text_digest) {
  const std::string_view text = input.text;
  const std::uint64_t total_lines = count_lines(text);
  if (total_lines > kCsvMaxLines)
    return std::unexpected(too_many_rows(1, total_lines, kCsvMaxLines, "in the file"));

  auto header = locate_csv_header(text);
  if (!header) return std::unexpected(std::move(header.error()));
  const std::size_t h = header->index;
  if (total_lines - h > kCsvMaxLinesFromHeader)
    return std::unexpected(
        too_many_rows(h + 1, total_lines - h, kCsvMaxLinesFromHeader, "from the header on"));

  // Cursor at the first line after the header.
  LineCursor rows(text);
  {
    std::string_view skip;
    for (std::size_t i = 0; i <= h; ++i) rows.next(skip);
  }
  const std::size_t header_cells = header->cells.size();
  auto map_result = map_columns_with_units(*header, rows);
  if (!map_result) return std::unexpected(std::move(map_result.error()));
  const CsvColumnMap& map = *map_result;

  CsvRow cells;
  const auto first = first_row_time(map, rows, cells);
  if (!first) return std::unexpected(std::move(first.error()));
  CsvRowState state;
  state.cells_seen = header_cells;
  {
    LineCursor preamble(text);
    std::string_view line;
    for (std::size_t i = 0; i < h && preamble.next(line); ++i)
      note_csv_preamble_line(state.beacon, line);
  }
  const std::optional<std::string> created = csv_time_origin(state, first->kind, first->seconds);

  CaptureTelemetry capture;
  CsvSamples samples;
  const std::uint64_t row_bound = std::min<std::uint64_t>(total_lines - h - 1, kCsvMaxRows);
  if (auto read = read_csv_rows(map, rows, row_bound, header_cells, state, cells,
                                capture.gps_points, samples);
      !read)
    return std::unexpected(std::move(read.error()));

  capture.laps = laps_from_lap_marks(state);
  capture.track_info = csv_track_info(capture.gps_points);
  add_csv_channels(map, samples, capture);
  if (!capture.gps_points.empty() || samples.finite_signal)
    capture.recording_digest = text_digest != nullptr ? *text_digest : sha256(text);
  capture.file_size_bytes = input.file_size;
  capture.warnings = csv_warnings(state);
  if (created) {
    SessionMetadata meta;
    meta.created_at = *created;
    capture.metadata = std::move(meta);
  }
  return capture;
}

}  // namespace telemetry
