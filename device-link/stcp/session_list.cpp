/*
 * Turns the logger's comma-separated session list into DeviceSession rows, and offers the cell
 * parsers and two small helpers for showing and naming a session. The raw bytes first become valid
 * UTF-8, which the later white space trimming relies on. The header line then maps known column
 * names to positions, so the device may order its columns freely, and each later line is split,
 * filtered by its file name and converted cell by cell. Unreadable cells fall back to zero, empty
 * or no value; too many columns, a missing name column or too many recordings fail the whole read.
 * Quotes have no special meaning, so a comma always separates.
 */
#include "stcp/session_list.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/numeric.h"
#include "util/parse.h"
#include "util/text.h"

namespace dravik {

using namespace ::telemetry;

namespace {

// U+FFFD, the Unicode replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t start = 0;
  const std::int32_t length = static_cast<std::int32_t>(s.size());
  while (start < length) {
    std::int32_t i = start;
    UChar32 c;
    // The unsafe ICU macros check neither bounds nor validity, so the text must be valid UTF-8 cut
    // at character boundaries. Cells meet this because decode_utf8_lossy ran first and a comma
    // byte never occurs inside a multi-byte character.
    U8_NEXT_UNSAFE(p, i, c);
    if (!u_isUWhiteSpace(c)) break;
    // Moves past the character only once it is known to be white space; i already points behind
    // it.
    start = i;
  }
  std::int32_t end = length;
  // Stops at start, so text made wholly of white space comes out empty.
  while (end > start) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV_UNSAFE(p, i, c);
    if (!u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits at every separator (a trailing separator gives a last empty
// piece), into at most `limit` pieces: the last piece then holds the rest.
std::vector<std::string_view> split(std::string_view s, char sep, std::size_t limit) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    // With limit - 1 pieces taken, the search ends and the remainder becomes the last piece:
    // "a,b,c" with limit 2 gives "a" and "b,c". The pieces are views into s and live no longer
    // than its text.
    const auto at = out.size() + 1 >= limit ? std::string_view::npos : s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Removes one carriage return, so lines ending in CR LF and in LF read alike.
std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Indexes both kExactNames and the position table in parse_session_list, so the order here must
// match the names below. kColumnCount must stay last.
enum Column : int {
  kName,
  kSize,
  kDate,
  kHour,
  kNlap,
  kNbest,
  kBest,
  kPilota,
  kTrackName,
  kVeicolo,
  kCampionato,
  kVenueType,
  kVehicleType,
  kMode,
  kTrkType,
  kTestDur,
  kMaxvel,
  kMotivolap,
  kTrackLat,
  kTrackLon,
  kRaceMode,
  kPname,
  kPtype,
  kPtime,
  kPdist,
  kPmaxv,
  kColumnCount
};

// An empty entry marks a column that is found by prefix instead: maxvel, track_lat and track_lon.
constexpr std::array<std::string_view, kColumnCount> kExactNames = {"name",
                                                                    "size",
                                                                    "date",
                                                                    "hour",
                                                                    "nlap",
                                                                    "nbest",
                                                                    "best",
                                                                    "pilota",
                                                                    "track_name",
                                                                    "veicolo",
                                                                    "campionato",
                                                                    "venue_type",
                                                                    "vehicle_type",
                                                                    "mode",
                                                                    "trk_type",
                                                                    "test_dur",
                                                                    "",
                                                                    "motivolap",
                                                                    "",
                                                                    "",
                                                                    "desired_racemode",
                                                                    "pname",
                                                                    "ptype",
                                                                    "ptime",
                                                                    "pdist",
                                                                    "pmaxv"};

}  // namespace

// Copies well-formed sequences and puts one replacement character for each malformed stretch,
// resuming at the first byte that did not fit. E2 82 41 becomes U+FFFD and 'A': the 41 is not
// swallowed. The output may outgrow the reserved size, since one bad byte turns into three.
std::string decode_utf8_lossy(std::span<const std::uint8_t> s) {
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // A length still 0 after the tests below means the byte cannot start a character: a stray
    // continuation byte, C0, C1 or anything above F4.
    std::size_t len = 0;
    // The bounds apply to the second byte. Narrowing them rejects overlong forms after E0 and F0,
    // surrogates after ED and values above U+10FFFF after F4.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      len = 3;
    } else if (b == 0xED) {
      len = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      len = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4, hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j < len; ++j) {
      // The input ends inside a character; j then counts the bytes that were there.
      if (i + j >= n) break;
      const std::uint8_t c = s[i + j];
      const std::uint8_t l = j == 1 ? lo : 0x80;
      const std::uint8_t h = j == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (j == len) {
      out.append(reinterpret_cast<const char*>(s.data() + i), len);
    } else {
      out += kReplacement;
    }
    // j is at least 1, so the loop always moves forward, and after a failure it skips just the
    // bytes accepted so far.
    i += j;
  }
  return out;
}

// Accepts digits with an optional leading '+'. Empty text, a lone '+', spaces and a minus sign
// give no value.
std::optional<std::uint64_t> parse_decimal_cell(std::string_view cell, std::uint64_t max) {
  if (!cell.empty() && cell.front() == '+') cell.remove_prefix(1);
  if (cell.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : cell) {
    if (!is_digit(c)) return std::nullopt;
    // Overflow of 64 bits has to be caught at each digit, because a wrapped value could slip under
    // max in the final test.
    if (__builtin_mul_overflow(v, 10u, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  if (v > max) return std::nullopt;
  return v;
}

// Checks the syntax by hand before handing over to parse_double, so the accepted forms are fixed
// here. Infinity and NaN are valid results, which callers must expect.
std::optional<double> parse_number_cell(std::string_view cell) {
  std::string_view s = trim_white_space(cell);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ascii_lowercase(s, "inf") || equals_ascii_lowercase(s, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (equals_ascii_lowercase(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], at least one mantissa digit.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // "5." and ".5" pass, while ".", a lone sign and an empty cell do not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // An exponent mark needs digits after it: "1e5" passes, "1e" and "1e+" do not.
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over, such as a unit after the number, refuses the whole cell.
  if (i != s.size()) return std::nullopt;
  // The sign was cut off above; a minus is put back and a plus is dropped.
  std::string text = negative ? "-" : "";
  text += s;
  if (auto v = parse_double(text)) return *v;
  // The syntax is sound, so the only refusal left is overflow.
  return sign * std::numeric_limits<double>::infinity();
}

std::optional<double> parse_coordinate_cell(std::string_view cell, double limit) {
  // The scaling below depends on whether the text holds a point, which the parsed number no longer
  // shows: "455000000" becomes 45.5, and "45.5" stays as it is.
  const std::string_view trimmed = trim_white_space(cell);
  auto v = parse_number_cell(trimmed);
  if (!v) return std::nullopt;
  double value = *v;
  // Without a decimal point the logger writes units of 1e-7 degrees.
  if (trimmed.find('.') == std::string_view::npos) value /= 10000000.0;
  // Zero counts as no position, so a coordinate of exactly 0 is not reported.
  if (std::isnan(value) || value == 0.0) return std::nullopt;
  // The limit itself is allowed. Infinity is refused here as well.
  if (std::fabs(value) > limit) return std::nullopt;
  return value;
}

std::expected<std::vector<DeviceSession>, TelemetryError> parse_session_list(
    bool verbose, std::span<const std::uint8_t> data) {
  const std::string text = decode_utf8_lossy(data);
  std::vector<DeviceSession> rows;
  // Empty input is a valid list without recordings, not a list that lacks its name column.
  if (text.empty()) return rows;
  const std::string_view all(text);
  const auto first_lf = all.find('\n');
  const std::string_view header = strip_cr(all.substr(0, first_lf));
  // One piece more than the allowed count is enough to detect an oversized header without
  // splitting all of it.
  const auto names = split(header, ',', kMaxSessionListColumns + 1);
  if (names.size() > kMaxSessionListColumns)
    return std::unexpected(TelemetryError::connection(
        cat("Session list header has more than ", kMaxSessionListColumns, " columns")));

  std::array<std::optional<std::size_t>, kColumnCount> col{};
  bool maxvel_has_suffix = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view n = names[i];
    for (int c = 0; c < kColumnCount; ++c) {
      // The first column of a given name wins; later duplicates are ignored.
      if (!kExactNames[c].empty() && n == kExactNames[c] && !col[c]) col[c] = i;
    }
    if (n.starts_with("maxvel") && !col[kMaxvel]) {
      col[kMaxvel] = i;
      // "maxvel" has six characters, so this records whether the header name continues after it.
      // Without a suffix just the raw text of the speed is kept.
      maxvel_has_suffix = n.size() > 6;
    }
    if (n.starts_with("track_lat") && !col[kTrackLat]) col[kTrackLat] = i;
    if (n.starts_with("track_lon") && !col[kTrackLon]) col[kTrackLon] = i;
  }
  if (!col[kName])
    return std::unexpected(
        TelemetryError::connection("Session list has no name column - unrecognised device format"));

  if (first_lf != std::string_view::npos) {
    std::string_view rest = all.substr(first_lf + 1);
    // Each pass takes one line off the front, so a last line without a line feed is read too.
    while (!rest.empty()) {
      const auto lf = rest.find('\n');
      const std::string_view line = strip_cr(rest.substr(0, lf));
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      if (line.empty()) continue;
      // Cells beyond the header's count are not looked at.
      const auto cells = split(line, ',', names.size() + 1);
      // Short lines are skipped, which also keeps every position in col within cells.
      if (cells.size() < names.size()) continue;
      const std::string_view name = cells[*col[kName]];
      // The match is case-sensitive; lines naming other files are passed over without an error.
      if (name.size() < 4 || !name.ends_with(".xrz")) continue;

      // A column the header lacks reads as an empty cell, so the field ends up empty or zero.
      auto cell = [&](int c) -> std::string_view {
        return col[c] ? cells[*col[c]] : std::string_view();
      };
      // Copies the cell, because the views point into the local text, which is gone once the
      // function returns.
      auto text_of = [&](int c) { return std::string(cell(c)); };
      // Gives 0 for a missing, malformed or too large number; 4294967296 does not fit and reads as
      // 0.
      auto u32_of = [&](int c) {
        return static_cast<std::uint32_t>(
            parse_decimal_cell(cell(c), std::numeric_limits<std::uint32_t>::max()).value_or(0));
      };
      DeviceSession row;
      row.name = std::string(name);
      row.size =
          parse_decimal_cell(cell(kSize), std::numeric_limits<std::uint64_t>::max()).value_or(0);
      row.date = text_of(kDate);
      row.time = text_of(kHour);
      row.laps = u32_of(kNlap);
      row.best_lap = u32_of(kNbest);
      row.best_time_ms = u32_of(kBest);
      row.driver = text_of(kPilota);
      row.track = text_of(kTrackName);
      row.vehicle = text_of(kVeicolo);
      row.championship = text_of(kCampionato);
      row.venue_type = text_of(kVenueType);
      row.vehicle_type = text_of(kVehicleType);
      row.mode = text_of(kMode);
      row.track_type = text_of(kTrkType);
      row.test_duration = text_of(kTestDur);
      if (col[kMaxvel] && maxvel_has_suffix) row.max_speed = parse_number_cell(cell(kMaxvel));
      row.max_speed_raw = text_of(kMaxvel);
      row.end_reason = text_of(kMotivolap);
      if (col[kTrackLat]) row.track_lat = parse_coordinate_cell(cell(kTrackLat), 90.0);
      if (col[kTrackLon]) row.track_lon = parse_coordinate_cell(cell(kTrackLon), 180.0);
      row.race_mode = text_of(kRaceMode);
      row.partial_lap_name = text_of(kPname);
      row.partial_lap_type = text_of(kPtype);
      row.partial_lap_time = text_of(kPtime);
      row.partial_lap_distance = text_of(kPdist);
      row.partial_lap_max_speed = text_of(kPmaxv);
      // Tested before adding, so exactly kMaxSessionListRows recordings are accepted and one more
      // fails the read. Skipped lines do not count.
      if (rows.size() == kMaxSessionListRows)
        return std::unexpected(TelemetryError::connection(
            cat("Session list has more than ", kMaxSessionListRows, " recordings")));
      rows.push_back(std::move(row));
    }
  }
  if (verbose) std::fputs(cat("Found ", rows.size(), " sessions\n").c_str(), stderr);
  return rows;
}

// Formats minutes, a colon and seconds with three decimals: 83456 ms is 83.456 s, giving
// "1:23.456". A time of 0, which is also what an unreadable cell becomes, shows as "N/A".
std::string best_time_text(const DeviceSession& session) {
  if (session.best_time_ms == 0) return "N/A";
  const double s = static_cast<double>(session.best_time_ms) / 1000.0;
  const double minutes = std::floor(s / 60.0);
  // Converting a double outside the target's range is undefined, so the minutes are clamped first.
  const auto whole = minutes <= 0              ? 0u
                     : minutes >= 4294967295.0 ? 4294967295u
                                               : static_cast<std::uint32_t>(minutes);
  // Padding to six characters gives the seconds two digits before the point: 65432 ms leaves
  // "5.432", shown as "1:05.432".
  std::string seconds = fixed_decimals(std::fmod(s, 60.0), 3);
  while (seconds.size() < 6) seconds.insert(seconds.begin(), '0');
  return cat(whole, ":", seconds);
}

// Gives the byte offset of the last ".xrz", so "a.xrz.xrz" yields 5. The extension need not end
// the name: "a.xrz.bak" yields 1.
std::optional<std::size_t> xrz_extension_position(const DeviceSession& session) {
  const auto at = session.name.rfind(".xrz");
  if (at == std::string::npos) return std::nullopt;
  return at;
}

}  // namespace dravik
