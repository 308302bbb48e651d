/*
 * Turns the collected comment lines, header lines and key/value maps of a VBO file into session
 * metadata, and separately plans the row clock from a scan of the data rows. Small text helpers
 * find a key, strip its separator and cut out the value; match_vbo_header_pattern builds its
 * probes on them, and read_vbo_header_metadata runs those probes line by line. Text that cannot be
 * read leaves its field unset and raises no error. vbo_log_rate needs only the row scan and the
 * comment lines, so it can run before or after the metadata step.
 */
#include "parsers/vbo/header.h"

#include "util/civil_date.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "parsers/text/capture_text.h"
#include "util/numeric.h"
#include "util/parse.h"
#include "util/text.h"

namespace telemetry {

namespace {

// The first place where `key` (lower-case ASCII) occurs in the line, letter
// case ignored.
std::size_t find_ignore_case(std::string_view line, std::string_view key) {
  if (key.size() > line.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + key.size() <= line.size(); ++i) {
    if (equals_ascii_lowercase(line.substr(i, key.size()), key)) return i;
  }
  return std::string_view::npos;
}

// The value that follows a key: leading white space, then one "=" or ":",
// removed; trimmed; none when empty.
std::optional<std::string_view> value_after(std::string_view rest) {
  rest = trim_unicode_whitespace(rest);
  // Just one separator goes: ":= 5" yields "= 5".
  if (!rest.empty() && (rest.front() == '=' || rest.front() == ':')) rest.remove_prefix(1);
  rest = trim_unicode_whitespace(rest);
  if (rest.empty()) return std::nullopt;
  return rest;
}

// The result is a view into the line, so callers copy it into a string before handing it on.
std::optional<std::string_view> value_after_key(std::string_view line, std::string_view key) {
  const std::size_t at = find_ignore_case(line, key);
  if (at == std::string_view::npos) return std::nullopt;
  return value_after(line.substr(at + key.size()));
}

// Cuts off the ASCII digits at the start, with dots if allowed. Several dots may pass ("2.1.3b"
// gives "2.1.3"), a sign ends the run at once, and the result may be empty.
std::string_view leading_run(std::string_view s, bool allow_dot) {
  std::size_t n = 0;
  while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || (allow_dot && s[n] == '.'))) ++n;
  return s.substr(0, n);
}

// The names are searched as substrings in this order, so "VBOX III" must stay before "VBOX II",
// which it contains.
constexpr std::array<std::string_view, 7> kVboxModels = {
    "VBOX Sport", "VBOX Mini", "VBOX III", "VBOX II", "VBOX HD", "VBOX 3i", "VBOX Touch"};

// A listed model wins; otherwise the name runs from "VBOX" over letters, digits and spaces, so
// "VBOX 4k, spare" gives "VBOX 4k". Letter case matters here, unlike in the key searches.
std::optional<std::string> vbox_model(std::string_view line) {
  for (std::string_view model : kVboxModels)
    if (line.find(model) != std::string_view::npos) return std::string(model);
  const std::size_t at = line.find("VBOX");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at);
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    const char32_t c = next_code_point(rest, j);
    if (c != U' ' && !is_unicode_alphanumeric(c)) break;
    // Moves on only after the character is accepted, so the cut falls between whole code points.
    i = j;
  }
  const std::string_view model = trim_unicode_whitespace(rest.substr(0, i));
  if (model.empty()) return std::nullopt;
  return std::string(model);
}

// Empty parts are kept, so "1//2" gives three parts and the number parser then rejects the empty
// one. The result has at least one part.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t next = s.find(sep, pos);
    parts.push_back(
        s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) return parts;
    pos = next + 1;
  }
}

// Pads with zeros up to the width but does not shorten a longer number; 24 characters hold the 20
// digits of the largest value.
void append_padded(std::string& out, std::uint64_t v, std::size_t width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::size_t len = static_cast<std::size_t>(r.ptr - buf);
  if (len < width) out.append(width - len, '0');
  out.append(buf, len);
}

const std::string* find_value(const std::unordered_map<std::string, std::string>& map,
                              const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// A key that is present with an empty value gives an empty string, not an unset field.
std::optional<std::string> copy_of(const std::unordered_map<std::string, std::string>& map,
                                   const char* key) {
  if (const std::string* v = find_value(map, key)) return *v;
  return std::nullopt;
}

}  // namespace

// Accepts one leading plus and then ASCII digits alone: "+07" is 7, while blanks, a minus or a
// trailing letter give nothing. A value above 4294967295 is refused, not wrapped.
std::optional<std::uint32_t> parse_header_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::string> match_vbo_header_pattern(std::string_view line, HeaderProbe probe) {
  switch (probe) {
    case HeaderProbe::Serial: {
      std::size_t at = find_ignore_case(line, "serial");
      std::size_t key_len = 6;
      // "s/n" is tried only when "serial" is absent, and its shorter length must go with it, or
      // the value would be cut at the wrong place.
      if (at == std::string_view::npos) {
        at = find_ignore_case(line, "s/n");
        key_len = 3;
      }
      if (at == std::string_view::npos) return std::nullopt;
      if (auto v = value_after(line.substr(at + key_len))) return std::string(*v);
      return std::nullopt;
    }
    case HeaderProbe::Firmware: {
      const auto v = value_after_key(line, "firmware");
      if (!v) return std::nullopt;
      const std::string_view run = leading_run(*v, true);
      if (run.empty()) return std::nullopt;
      return std::string(run);
    }
    case HeaderProbe::DeviceType:
      if (auto v = value_after_key(line, "type")) return std::string(*v);
      return std::nullopt;
    case HeaderProbe::SamplePeriod: {
      const auto v = value_after_key(line, "sampleperiod");
      if (!v) return std::nullopt;
      // No dots here, since the caller reads the run as a whole number: "10ms" gives "10".
      const std::string_view run = leading_run(*v, false);
      if (run.empty()) return std::nullopt;
      return std::string(run);
    }
    case HeaderProbe::VboxModel:
      return vbox_model(line);
    case HeaderProbe::PerformanceBox:
      if (line.find("PerformanceBox") != std::string_view::npos)
        return std::string("PerformanceBox");
      return std::nullopt;
    case HeaderProbe::DriftBox:
      if (line.find("DriftBox") != std::string_view::npos) return std::string("DriftBox");
      return std::nullopt;
  }
  return std::nullopt;
}

// Reads day/month/year from the word after the first "on" and the time from the word after the
// first "@" or "at"; a further AM or PM shifts the hour, so "2:07:09 PM" ends as "T14:07:09". The
// text carries no time zone.
std::optional<std::string> vbo_creation_time(std::string_view line) {
  const std::vector<std::string_view> tokens = split_unicode_whitespace(line);
  const auto on = std::find(tokens.begin(), tokens.end(), std::string_view("on"));
  if (on == tokens.end() || on + 1 == tokens.end()) return std::nullopt;
  const std::vector<std::string_view> date = split_on(*(on + 1), '/');
  if (date.size() != 3) return std::nullopt;
  const auto day = parse_header_unsigned(date[0]);
  const auto month = parse_header_unsigned(date[1]);
  const auto year = parse_header_unsigned(date[2]);
  if (!day || !month || !year) return std::nullopt;

  const auto at = std::find_if(tokens.begin(), tokens.end(),
                               [](std::string_view t) { return t == "@" || t == "at"; });
  if (at == tokens.end() || at + 1 == tokens.end()) return std::nullopt;
  const std::vector<std::string_view> time = split_on(*(at + 1), ':');
  if (time.size() < 2) return std::nullopt;
  auto hour = parse_header_unsigned(time[0]);
  const auto minute = parse_header_unsigned(time[1]);
  if (!hour || !minute) return std::nullopt;
  // Seconds that are missing or not a plain number, such as "15.5", count as 0; a number above 59
  // rejects the whole time further down.
  const std::uint32_t second = time.size() >= 3 ? parse_header_unsigned(time[2]).value_or(0) : 0;
  if (at + 2 != tokens.end()) {
    const std::string marker = unicode_upper(*(at + 2));
    // 12 PM stays 12, and 12 AM becomes 0. The addition saturates because 4294967295 plus 12 would
    // wrap round to 11 and pass the range check below.
    if (marker == "PM" && *hour != 12) hour = saturating_add<std::uint32_t>(*hour, 12);
    if (marker == "AM" && *hour == 12) hour = 0;
  }
  // A field out of range names no date: leave the creation time out rather
  // than pass on a text such as 0010-13-45T99:99:00.
  if (*year > 9999 || *month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 || second > 59)
    return std::nullopt;

  std::string out;
  append_padded(out, *year, 4);
  out.push_back('-');
  append_padded(out, *month, 2);
  out.push_back('-');
  append_padded(out, *day, 2);
  out.push_back('T');
  append_padded(out, *hour, 2);
  out.push_back(':');
  append_padded(out, *minute, 2);
  out.push_back(':');
  append_padded(out, second, 2);
  return out;
}

SessionMetadata read_vbo_header_metadata(const VboReaderState& state) {
  SessionMetadata meta;
  meta.comments = state.comment_lines;
  for (const std::string& line : state.comment_lines) {
    if (line.find("File created on") != std::string::npos) {
      // The last readable creation line wins, and an unreadable one does not clear an earlier
      // result. The fields below keep their first match instead.
      if (auto created = vbo_creation_time(line)) meta.created_at = std::move(created);
    }
    if (!meta.serial_number)
      meta.serial_number = match_vbo_header_pattern(line, HeaderProbe::Serial);
    if (!meta.software_version)
      meta.software_version = match_vbo_header_pattern(line, HeaderProbe::Firmware);
    if (!meta.device_type) {
      // An explicit type comes before the product names, but only within one line: a product name
      // on an earlier line beats a type on a later one.
      for (HeaderProbe probe : {HeaderProbe::DeviceType, HeaderProbe::VboxModel,
                                HeaderProbe::PerformanceBox, HeaderProbe::DriftBox}) {
        if (auto found = match_vbo_header_pattern(line, probe)) {
          meta.device_type = std::string(trim_unicode_whitespace(*found));
          break;
        }
      }
    }
  }
  for (const std::string& line : state.header_lines) {
    // The last header line with a readable period wins.
    if (const auto digits = match_vbo_header_pattern(line, HeaderProbe::SamplePeriod)) {
      if (const auto period = parse_header_unsigned(*digits)) meta.sample_period = *period;
    }
  }
  // An empty map leaves session_data unset; otherwise it is set even if none of the known keys is
  // present. An unreadable lap count does not drop the other fields.
  if (!state.session_data.empty()) {
    Session s;
    if (const std::string* laps = find_value(state.session_data, "laps")) {
      if (const auto n = parse_header_unsigned(*laps)) s.laps = *n;
    }
    s.fastest = copy_of(state.session_data, "fastest");
    s.name = copy_of(state.session_data, "name");
    s.driver = copy_of(state.session_data, "driver");
    s.vehicle = copy_of(state.session_data, "vehicle");
    s.weather = copy_of(state.session_data, "weather");
    s.venue = copy_of(state.session_data, "venue");
    meta.session_data = std::move(s);
  }
  if (!state.circuit_details.empty()) {
    CircuitDetails c;
    c.country = copy_of(state.circuit_details, "country");
    c.circuit = copy_of(state.circuit_details, "circuit");
    meta.circuit_details = std::move(c);
  }
  return meta;
}

// Decides whether the rows' own clock is used and at what time row 0 falls. The scan is taken by
// value because finding the median reorders its steps.
VboClockPlan vbo_log_rate(VboRowScan scan, std::span<const std::string> comment_lines) {
  VboClockPlan plan;
  for (const std::string& line : comment_lines) {
    const std::string lower = unicode_lower(line);
    if (lower.find("log rate") == std::string::npos) continue;
    const std::size_t colon = lower.find(':');
    if (colon == std::string::npos) continue;
    std::string_view value = std::string_view(lower).substr(colon + 1);
    value = value.substr(0, value.find(':'));
    const std::string_view run = leading_run(trim_unicode_whitespace(value), true);
    const auto rate = parse_double(run);
    if (!rate) continue;
    // The limits keep zero out of the division and the period between 1 and 10000 ms; a rate of 10
    // gives 100 ms. A rate outside them is passed over and later lines are still tried.
    if (std::isfinite(*rate) && *rate >= 0.1 && *rate <= 1000.0) {
      plan.declared_period_ms = round_to<std::int64_t>(1000.0 / *rate);
      break;
    }
  }
  if (!scan.steps.empty()) {
    // With an even number of steps this takes the upper middle one: 90, 100, 110, 120 gives 110.
    const auto mid = scan.steps.begin() + static_cast<std::ptrdiff_t>(scan.steps.size() / 2);
    std::nth_element(scan.steps.begin(), mid, scan.steps.end());
    plan.median_step_ms = *mid;
  }
  // The measured median goes before the declared period, with 100 ms when neither is known.
  const std::int64_t step = plan.median_step_ms.value_or(plan.declared_period_ms.value_or(100));
  // With steps at hand one nonzero clock is enough; without them every row must be timed and at
  // least two clocks valid.
  if (!scan.steps.empty()) {
    plan.use_row_clock = scan.any_nonzero_clock;
  } else {
    plan.use_row_clock =
        scan.any_nonzero_clock && scan.all_rows_timed && scan.valid_clock_count >= 2;
  }
  if (plan.use_row_clock && scan.first_clock) {
    // The row number is capped to fit a signed value, then row 0 is counted back from the first
    // clock: 5000 ms at row 3 with a step of 100 gives 4700. Saturating arithmetic keeps extreme
    // input from overflowing.
    const auto rows = static_cast<std::int64_t>(
        std::min<std::uint64_t>(scan.first_clock->row, std::numeric_limits<std::int64_t>::max()));
    plan.row0_clock_ms = saturating_sub(scan.first_clock->clock_ms, saturating_mul(step, rows));
  }
  plan.four_satellites_seen = scan.four_satellites_seen;
  return plan;
}

}  // namespace telemetry
