/*
 * Turns the time cells of a CSV capture into seconds, and its data rows into millisecond row times
 * with an optional position and lap-change marks. csv_time_origin comes first, on the file's first
 * readable time, because row times are measured from the origin and window start it stores. Rows
 * then go in file order through read_csv_row or read_csv_row_position, which share one CsvRowState
 * holding the midnight offset, the previous row times, the last fix and the last lap. Comment
 * lines are noted in that same state between the rows, since a pit mark takes the time of the last
 * row read. The replay functions at the end use no row state and take a finished row time from
 * their caller.
 */
#include "parsers/csv/time_column.h"

#include "gps/fix_rules.h"
#include "util/civil_date.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "util/numeric.h"
#include "util/parse.h"
#include "util/text.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

// Half a day. A clock time that falls back by more than this has passed midnight; a smaller step
// back is taken as rows out of order and adds no day.
constexpr double kRolloverThresholdS = 43'200.0;
constexpr double kDayS = 86'400.0;
constexpr double kUnixWindowStart = 946'684'800.0;  // 2000-01-01T00:00:00Z
constexpr double kUnixWindowEnd = 4'102'444'800.0;  // 2100-01-01T00:00:00Z

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Does no checking: at and at + 1 must lie inside s and hold digits, which the callers verify
// first.
int two_digits(std::string_view s, std::size_t at) {
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// An unsigned decimal integer with an optional leading '+'.
std::optional<std::uint64_t> parse_clock_integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!is_digit(c)) return std::nullopt;
  return parse_u64(s);
}

// Stops at the fourth part, which is enough for callers to see that there are too many, since they
// accept exactly three. Text without a colon gives one part.
std::vector<std::string_view> split_colons(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t c = s.find(':', start);
    parts.push_back(
        s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos || parts.size() > 3) break;
    start = c + 1;
  }
  return parts;
}

// Hours have no upper limit, so a running clock can go past a day: "25:00:00" gives 90,000 s.
// Spaces around each part are dropped.
CsvTime parse_clock_time(std::string_view text) {
  const auto parts = split_colons(text);
  if (parts.size() != 3) return {};
  const auto h = parse_csv_number(trim_unicode_whitespace(parts[0]));
  const auto m = parse_csv_number(trim_unicode_whitespace(parts[1]));
  const auto s = parse_csv_number(trim_unicode_whitespace(parts[2]));
  if (!h || !m || !s) return {};
  // The ranges are written as negated conditions so that NaN is refused too. Seconds may reach
  // 60.999, which leaves room for a leap second.
  if (!(*m >= 0.0 && *m < 60.0) || !(*s >= 0.0 && *s < 61.0)) return {};
  const double v = *h * 3600.0 + *m * 60.0 + *s;
  if (!std::isfinite(v)) return {};
  return {CsvTimeKind::Clock, v};
}

CsvTime parse_date_time(std::string_view t) {
  // Sixteen characters reach to the minutes, so the fixed indices used below, the highest being
  // 15, stay inside the text.
  if (t.size() < 16) return {};
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u})
    if (!is_digit(t[i])) return {};
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ')) return {};
  const int year = two_digits(t, 0) * 100 + two_digits(t, 2);
  const unsigned month = static_cast<unsigned>(two_digits(t, 5));
  const unsigned day = static_cast<unsigned>(two_digits(t, 8));
  // The month is tested before days_in_month is called with it. The day limit follows the month
  // and year, so 2024-02-29 passes and 2024-02-30 does not.
  if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month))
    return {};

  const std::string_view rest = t.substr(11);
  // The search starts after the date, whose own hyphens would otherwise be taken for the sign of
  // an offset.
  const std::size_t z = rest.find_first_of("Z+-");
  const std::string_view clock = rest.substr(0, z);
  const std::string_view zone = z == std::string_view::npos ? std::string_view() : rest.substr(z);

  const auto parts = split_colons(clock);
  if (parts.size() != 3) return {};
  const auto hours = parse_clock_integer(parts[0]);
  const auto minutes = parse_clock_integer(parts[1]);
  if (!hours || *hours >= 24 || !minutes || *minutes >= 60) return {};
  const std::string_view sec = parts[2];
  // The shape is checked by hand before parse_double: two digits, then optionally a point with at
  // least one digit. "5" and "00." are refused, "00.25" is accepted.
  if (sec.size() < 2 || !is_digit(sec[0]) || !is_digit(sec[1])) return {};
  if (sec.size() > 2) {
    if (sec[2] != '.' || sec.size() == 3) return {};
    for (std::size_t i = 3; i < sec.size(); ++i)
      if (!is_digit(sec[i])) return {};
  }
  const auto seconds = parse_double(sec);
  // Stricter than parse_clock_time: second 60 is refused here.
  if (!seconds || !(*seconds >= 0.0 && *seconds < 60.0)) return {};

  CsvTimeKind kind;
  double offset = 0.0;
  if (zone.empty()) {
    kind = CsvTimeKind::LocalDateTime;
  } else if (zone == "Z") {
    kind = CsvTimeKind::ZonedDateTime;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && is_digit(zone[1]) &&
             is_digit(zone[2]) && zone[3] == ':' && is_digit(zone[4]) && is_digit(zone[5])) {
    const int zh = two_digits(zone, 1), zm = two_digits(zone, 4);
    if (zh >= 24 || zm >= 60) return {};
    const double amount = zh * 3600.0 + zm * 60.0;
    // The sign is turned round because a zone ahead of UTC reaches the same clock reading earlier.
    // 10:00:00+01:00 adds -3,600 s and becomes 09:00:00 UTC.
    offset = zone[0] == '+' ? -amount : amount;
    kind = CsvTimeKind::ZonedDateTime;
  } else {
    return {};
  }
  const double v = static_cast<double>(days_from_civil(year, month, day)) * kDayS +
                   static_cast<double>(*hours) * 3600.0 + static_cast<double>(*minutes) * 60.0 +
                   offset + *seconds;
  if (!std::isfinite(v)) return {};
  return {kind, v};
}

// Only lengthens: 7 at width 3 becomes "007", and a value already wider is left whole. The zeros
// go in front of everything, so v must not be negative.
std::string pad(std::int64_t v, std::size_t width) {
  std::string s = cat(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

}  // namespace

// A plain number is tried first, and only it is scaled: 12500 at scale 0.001 is 12.5 s. A number
// that is not finite, before or after scaling, is unreadable at once and is not tried as a clock
// or date.
CsvTime parse_time_cell(double time_scale, std::string_view text) {
  if (const auto x = parse_csv_number(text)) {
    const double v = *x * time_scale;
    if (std::isfinite(*x) && std::isfinite(v)) return {CsvTimeKind::Number, v};
    return {};
  }
  // A hyphen after four characters marks a date that begins with its year; all other text must
  // read as a clock time.
  if (text.size() >= 5 && text[4] == '-') return parse_date_time(text);
  return parse_clock_time(text);
}

CsvTime parse_row_time(const CsvColumnMap& map, std::span<const std::string> cells) {
  if (map.time_column >= cells.size()) return {};
  return parse_time_cell(map.time_scale, cells[map.time_column]);
}

std::optional<std::string> csv_time_origin(CsvRowState& state, CsvTimeKind kind, double x) {
  state.window_start_ms = 0;
  // A first number of up to 36,000 s counts as elapsed time and keeps origin 0: 30,000 s only
  // moves the window start to 30,000,000 ms. A larger number, such as 40,000 s, becomes the origin
  // itself, as clock times and date-times do whatever their size.
  if (kind == CsvTimeKind::Unreadable ||
      (kind == CsvTimeKind::Number && !(x * 1000.0 > static_cast<double>(kCsvRowWindowMs)))) {
    state.origin = 0.0;
    // Elapsed times keep their own zero; the ten-hour window starts at the
    // first row so a recording that begins later than 0 s loses nothing.
    if (kind == CsvTimeKind::Number)
      state.window_start_ms = std::max<std::int64_t>(0, round_to<std::int64_t>(x * 1000.0));
    return std::nullopt;
  }
  state.origin = x;
  // The origin is already set here; only the creation text is withheld. A clock time has no date
  // and a local date-time no zone, so neither names an absolute moment. The window includes its
  // start and excludes its end.
  if ((kind != CsvTimeKind::Number && kind != CsvTimeKind::ZonedDateTime) ||
      !(x >= kUnixWindowStart && x < kUnixWindowEnd))
    return std::nullopt;
  // Rounding to whole milliseconds comes before the split into date and time, so a fraction that
  // rounds up carries into the seconds, minutes and day instead of printing as 1000 ms.
  const std::int64_t ms = round_to<std::int64_t>(x * 1000.0);
  const std::int64_t days = ms / 86'400'000;  // positive inside the window
  const std::int64_t in_day = ms % 86'400'000;
  const CivilDate c = civil_from_days(days);
  return cat(pad(c.year, 4), '-', pad(c.month, 2), '-', pad(c.day, 2), 'T',
             pad(in_day / 3'600'000, 2), ':', pad(in_day / 60'000 % 60, 2), ':',
             pad(in_day / 1000 % 60, 2), '.', pad(in_day % 1000, 3), 'Z');
}

Lap csv_lap(std::uint16_t number, std::int64_t start_ms, std::int64_t end_ms, bool valid,
            LapTimingSource source) {
  Lap lap;
  lap.number = number;
  lap.start_time_ms = start_ms;
  lap.end_time_ms = end_ms;
  lap.time_ms = end_ms - start_ms;
  lap.cumulative_ms = end_ms;
  lap.valid = valid;
  lap.timing_source = source;
  return lap;
}

bool is_usable_csv_position(double latitude, double longitude, std::optional<std::uint8_t> fix) {
  return is_usable_position(latitude, longitude) && (!fix || *fix != 0);
}

// The result points into rows and lasts only as long as their storage. The cursor also moves past
// rejected rows, so repeated calls with the same cursor give each usable row once.
const CsvRowRead* next_valid_gps_row(std::span<const CsvRowRead> rows, std::size_t& cursor) {
  while (cursor < rows.size()) {
    const CsvRowRead& row = rows[cursor++];
    if (row.fix && is_usable_csv_position(row.fix->latitude, row.fix->longitude, row.fix->fix))
      return &row;
  }
  return nullptr;
}

std::expected<std::optional<CsvRowRead>, ParseError> read_csv_row(
    CsvRowState& state, const CsvColumnMap& map, std::span<const std::string> cells) {
  // A row has at most kCsvMaxCells cells (the splitter's bound); a longer
  // list is viewed in a list of its own.
  std::array<std::string_view, kCsvMaxCells> local;
  // Stays empty, and so allocates nothing, unless the row has more cells than the local array. The
  // views point into the caller's strings, so no cell text is copied.
  std::vector<std::string_view> large;
  std::span<const std::string_view> views;
  if (cells.size() <= local.size()) {
    std::copy(cells.begin(), cells.end(), local.begin());
    views = std::span<const std::string_view>(local.data(), cells.size());
  } else {
    large.assign(cells.begin(), cells.end());
    views = large;
  }
  auto position = read_csv_row_position(state, map, views);
  if (!position) return std::unexpected(std::move(position.error()));
  // An empty optional inside a successful result means a skipped row, which keeps it apart from
  // the error returned above.
  if (!*position) return std::optional<CsvRowRead>{};
  CsvRowRead row;
  row.time_ms = (*position)->time_ms;
  if ((*position)->has_fix) {
    GPSPoint p;
    p.latitude = (*position)->latitude;
    p.longitude = (*position)->longitude;
    p.timestamp_ms = row.time_ms;
    row.fix = p;
  }
  return std::optional<CsvRowRead>{std::move(row)};
}

std::expected<std::optional<CsvRowPosition>, ParseError> read_csv_row_position(
    CsvRowState& state, const CsvColumnMap& map, std::span<const std::string_view> cells) {
  // Cells are counted before any reason to skip the row, so unreadable rows use up the budget too.
  // The addition saturates so that the total cannot wrap back under the limit. Reaching the limit
  // exactly is allowed: 26,214,398 plus a row of 2 passes, and one more cell fails.
  state.cells_seen = saturating_add<std::uint64_t>(state.cells_seen, cells.size());
  if (state.cells_seen > kCsvMaxCellsPerFile)
    return std::unexpected(ParseError::csv_parse(
        0, cat(kCsvTooManyCells, ": ", state.cells_seen, " by this line, over the limit of ",
               kCsvMaxCellsPerFile)));
  if (cells.size() < 2) return std::optional<CsvRowPosition>{};

  const std::string_view time_text = map.time_column < cells.size() ? cells[map.time_column] : "";
  const CsvTime t = parse_time_cell(map.time_scale, time_text);
  if (t.kind == CsvTimeKind::Unreadable) return std::optional<CsvRowPosition>{};
  double value = t.seconds;
  if (t.kind == CsvTimeKind::Clock) {
    // Compares raw clock values, without the day offset, so each midnight adds exactly one day.
    // With origin 86,390, a step from 23:59:59 (86,399) to 00:00:05 (5) falls by 86,394 s; the
    // value becomes 86,405 and the row time 15,000 ms. This state is updated even if the row is
    // then left out for its time.
    if (state.clock_seen && state.last_clock - value > kRolloverThresholdS)
      state.day_offset += kDayS;
    state.clock_seen = true;
    state.last_clock = value;
    value += state.day_offset;
  }
  const std::int64_t ms = round_to<std::int64_t>((value - state.origin) * 1000.0);
  if (ms < 0) {
    ++state.rows_before_origin;
    return std::optional<CsvRowPosition>{};
  }
  // The window includes its end: 36,000,000 ms after its start is kept, 1 ms more is not. Rows
  // left out here or above return before the lap, row-time and fix state is touched.
  if (ms - state.window_start_ms > kCsvRowWindowMs) {
    if (state.rows_past_window++ == 0) state.first_past_window_ms = ms;
    return std::optional<CsvRowPosition>{};
  }
  const auto row_ms = static_cast<std::uint64_t>(ms);

  if (map.lap_column && *map.lap_column < cells.size() && !cells[*map.lap_column].empty()) {
    std::string_view lap_text = cells[*map.lap_column];
    bool digits_only = false;
    // One leading plus is removed before parsing, and a minus directly after it is refused, so
    // "+1" is lap 1 and "+-1" is no lap number.
    if (lap_text.front() == '+') {
      lap_text.remove_prefix(1);
      digits_only = true;
    }
    const bool sign_ok = !lap_text.empty() && !(digits_only && lap_text.front() == '-');
    const auto lap = sign_ok ? parse_i64(lap_text) : std::nullopt;
    // Any change of number makes a mark, downward as well. last_lap starts at 0, so a file that
    // opens on lap 0 gets no mark for it, while one that opens on lap 1 gets a mark on its first
    // row.
    if (lap && *lap >= INT32_MIN && *lap <= INT32_MAX && *lap != state.last_lap) {
      // last_row_time still belongs to the row before, as it is updated only after this block. If
      // that row has the same time, the gap is measured from the distinct time before it: rows at
      // 0, 100 and 100 ms with a change on the third give a gap of 100.
      const bool last_earlier = state.last_row_time && *state.last_row_time < row_ms;
      std::uint64_t previous =
          last_earlier ? *state.last_row_time : state.row_time_before.value_or(0);
      bool has_previous = last_earlier || state.row_time_before.has_value();
      // Where the rows flag their fresh fixes, the line was crossed somewhere
      // after the last fresh fix, not only after the last row.
      if (map.fix_update_column && state.fix_seen && state.last_fix_time < row_ms) {
        previous = std::min(previous, state.last_fix_time);
        has_previous = true;
      }
      CsvLapMark mark;
      mark.time_ms = row_ms;
      mark.lap = static_cast<std::int32_t>(*lap);
      mark.has_previous = has_previous;
      // Both times become doubles before the subtraction, because an unsigned difference would
      // wrap if previous were the larger.
      mark.gap_ms = static_cast<double>(row_ms) - static_cast<double>(previous);
      state.lap_marks.push_back(mark);
      state.last_lap = mark.lap;
    }
  }

  // A repeated time does not shift the history, so row_time_before keeps a value different from
  // last_row_time. This has to stay after the lap block, which needs the old values.
  if (state.last_row_time != row_ms) {
    state.row_time_before = state.last_row_time;
    state.last_row_time = row_ms;
  }

  CsvRowPosition row;
  row.time_ms = ms;
  if (map.latitude_column && map.longitude_column && *map.latitude_column < cells.size() &&
      *map.longitude_column < cells.size()) {
    const auto lat = parse_csv_number(cells[*map.latitude_column]);
    const auto lon = parse_csv_number(cells[*map.longitude_column]);
    // A row the file flags as holding no fresh fix repeats the last position.
    bool stale = false;
    if (map.fix_update_column && *map.fix_update_column < cells.size()) {
      const auto fresh = parse_csv_number(cells[*map.fix_update_column]);
      // Only a flag that reads as zero makes the row stale. An empty or unreadable flag, or any
      // other number, leaves the position in use.
      stale = fresh && *fresh == 0.0;
    }
    // The flag was dealt with above, so no fix value is passed. A row that fails here is still
    // returned with its time, just without a position.
    if (!stale && lat && lon && is_usable_csv_position(*lat, *lon, std::nullopt)) {
      row.has_fix = true;
      row.latitude = *lat;
      row.longitude = *lon;
      state.fix_seen = true;
      state.last_fix_time = row_ms;
    }
  }
  return std::optional<CsvRowPosition>{row};
}

namespace {

// The text after `prefix` when `text` starts with it in any ASCII letter case.
std::optional<std::string_view> after_prefix_icase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only text is lowered, so prefix has to be given in lower case to match.
    if (c != prefix[i]) return std::nullopt;
  }
  return text.substr(prefix.size());
}

}  // namespace

bool note_csv_comment_line(CsvRowState& state, std::string_view line) {
  line = trim_unicode_whitespace(line);
  if (line.empty() || line.front() != '#') return false;
  const std::string_view body = trim_unicode_whitespace(line.substr(1));
  // A marker that comes before the first accepted row is noted at 0 ms.
  const std::uint64_t at = state.last_row_time.value_or(0);
  for (const auto& [text, entry] : {std::pair{std::string_view("pit lane entry"), true},
                                    std::pair{std::string_view("pit lane exit"), false}}) {
    // Nothing may follow the marker's words, so "# Pit Lane Entry soon" is not noted.
    if (const auto rest = after_prefix_icase(body, text); rest && rest->empty()) {
      state.pit_marks.push_back(CsvPitMark{at, entry});
      return true;
    }
  }
  // "Lap N: hh:mm:ss.fff"
  const auto rest = after_prefix_icase(body, "lap ");
  if (!rest) return false;
  // The first colon ends the lap number; later ones belong to the time. "Lap 2: 00:01:47.089"
  // gives lap 2 and 107,089 ms.
  const std::size_t colon = rest->find(':');
  if (colon == std::string_view::npos) return false;
  const auto lap = parse_i64(trim_unicode_whitespace(rest->substr(0, colon)));
  const CsvTime t = parse_time_cell(1.0, trim_unicode_whitespace(rest->substr(colon + 1)));
  // The range check lets the number fit the record's 32 bits. A lap time is a duration, so a
  // date-time is refused, while a plain number is read as seconds.
  if (!lap || *lap < 0 || *lap > INT32_MAX ||
      (t.kind != CsvTimeKind::Clock && t.kind != CsvTimeKind::Number))
    return false;
  const double ms = t.seconds * 1000.0;
  // Written so that NaN fails as well. The upper bound also keeps the value well within range for
  // the rounding below.
  if (!(ms > 0.0) || ms > static_cast<double>(kCsvRowWindowMs)) return false;
  // A time that rounds to 0 ms is no lap time either.
  const auto whole_ms = round_to<std::int64_t>(ms);
  if (whole_ms <= 0) return false;
  state.app_lap_records.push_back(CsvAppLapRecord{static_cast<std::int32_t>(*lap), whole_ms});
  return true;
}

void push_csv_row_channels(const CsvColumnMap& map, std::span<const std::string> cells,
                           std::int64_t row_ms, ReplayCursor& cursor) {
  // A value whose column has no channel in the cursor is dropped; the others are passed on under
  // the channel's index, not the column's.
  for_each_csv_channel_value(map, cells, [&](std::size_t column, const std::string&, double v) {
    if (const auto channel = cursor.channel_for_column(column))
      cursor.advance_replay_cursor(*channel, row_ms, v);
  });
}

void push_csv_row_channels_bitmap(const CsvColumnMap& map, std::span<const std::string> cells,
                                  std::int64_t row_ms, ReplaySampleSink& sink) {
  // Applies the same value rule but hands over the column index itself, without a channel lookup,
  // so each value the rule accepts reaches the sink.
  for_each_csv_channel_value(map, cells, [&](std::size_t column, const std::string&, double v) {
    sink.set_replay_sample(column, row_ms, v);
  });
}

}  // namespace telemetry
