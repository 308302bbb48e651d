/*
 * Works out, from the header lines, column names, unit lines and row widths read from a VBO file,
 * which column plays which role and what the other channels are called and measured in.
 * build_vbo_channels drives the steps: it settles the column count, decides whether headers match
 * columns by position and whether unit lines carry names, pairs units with headers, then names the
 * columns and assigns them from left to right. The order matters, because unit lookups read the
 * shared BuildContext and some roles go to the first column that qualifies. The speed and unit
 * helpers keep no state.
 */
#include "parsers/vbo/columns.h"

#include <algorithm>
#include <unordered_set>

#include "channels/unique_names.h"
#include "parsers/text/capture_text.h"
#include "telemetry/math/units.h"
#include "util/text.h"

namespace telemetry {

namespace {

// Entries must stay lower case, since vbo_unit_suffix compares them with a lower-cased word.
// "deg/s" counts as a suffix although speed_unit_code knows no speed for it.
constexpr std::array<std::string_view, 9> kUnitSuffixWords = {
    "kn", "kmh", "mph", "m/s", "kts", "km/h", "knot", "knots", "deg/s"};

// Headers that use up no unit line. A change here moves the pairing of the headers before it,
// because pair_vbo_channel_units counts from the end.
constexpr std::array<std::string_view, 16> kStandardHeaderNames = {
    "sats",        "time",         "lat",          "long",       "height",  "heading",
    "latitude",    "altitude",     "longitude",    "satellites", "avitime", "aviindex",
    "avisynctime", "avifileindex", "long accel g", "lat accel g"};

// Expects a lower-cased name. "time2" passes; "time 2" does not, and bare "time" is left to its
// own rule.
bool is_time_with_digits(std::string_view n) {
  if (!n.starts_with("time") || n.size() == 4) return false;
  return std::all_of(n.begin() + 4, n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_reserved(std::string_view name) {
  return std::find(kVboReservedChannelNames.begin(), kVboReservedChannelNames.end(), name) !=
         kVboReservedChannelNames.end();
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty match would be found at each step and the
// loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// A unit text as written in a [channel units] line, with degree signs that
// were mangled on their way through another encoding put right.
std::optional<std::string> clean_unit_text(std::string_view line) {
  std::string unit(trim_unicode_whitespace(line));
  replace_all(unit, "\xC3\x82\xC2\xB0", "\xC2\xB0");  // "Â°" -> "°"
  // U+FFFD, either double-encoded or as it stands, can replace any lost character, so it becomes a
  // degree sign only directly before a temperature letter: U+FFFD then "C" gives "°C", while
  // U+FFFD then "x" is kept.
  for (std::string_view bad :
       {std::string_view("\xC3\xAF\xC2\xBF\xC2\xBD"), std::string_view("\xEF\xBF\xBD")}) {
    for (char letter : {'C', 'F', 'c', 'f'}) {
      std::string from(bad);
      from.push_back(letter);
      std::string to = "\xC2\xB0";
      to.push_back(letter);
      replace_all(unit, from, to);
    }
  }
  const std::string_view trimmed = trim_unicode_whitespace(unit);
  // A blank line still uses up its place in the pairing but leaves its header without a unit.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_blank(std::string_view s) { return trim_unicode_whitespace(s).empty(); }

// What the role and channel rules need to know about the build in progress.
struct BuildContext {
  // The spans look into the caller's VboReaderState, which must outlive this context.
  std::span<const std::string> headers;                // header lines in use ("END" dropped)
  std::span<const std::string> unit_lines;             // every stored unit line
  std::vector<std::optional<std::string>> positional;  // unit paired with header line i
  bool named_units = false;
  // When false, `positional` stays empty and headers are not looked up by column index.
  bool headers_describe_columns = false;  // D

  // A non-null result points to an optional that holds a value, so callers may dereference twice.
  // Columns beyond the last header give null.
  const std::optional<std::string>* positional_unit(std::size_t i) const {
    if (i < positional.size() && positional[i]) return &positional[i];
    return nullptr;
  }

  // The speed unit of a role column: the header's unit word wins over a
  // unit paired by position or given in a named unit line.
  std::optional<VboSpeedUnit> role_unit_code(std::size_t i, std::string_view key) const {
    std::optional<VboSpeedUnit> current;
    if (const auto* unit = positional_unit(i)) current = speed_unit_code(**unit);
    // Named lines are not paired by position, so this source and the one above do not compete. The
    // key ends in a space: for "velocity ", the line "Velocity: km/h" does not match, "velocity =
    // km/h" does, and "velocity quality mph" matches but leaves "quality mph", which is no unit,
    // so the search goes on.
    if (!current && named_units) {
      for (const std::string& line : unit_lines) {
        const std::string lower = ascii_lower(trim_unicode_whitespace(line));
        if (!lower.starts_with(key)) continue;
        std::string_view rest = std::string_view(lower).substr(key.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':' || rest.front() == '='))
          rest.remove_prefix(1);
        if (auto code = speed_unit_code(rest)) {
          current = code;
          break;
        }
      }
    }
    std::optional<std::string_view> header_text;
    // A column with its own header is judged by that header alone, even if it has no unit word.
    // Otherwise the first header that starts with the key and ends in a unit word stands in;
    // quality headers are passed over so that their unit is not taken for the speed's.
    if (headers_describe_columns && i < headers.size() && !is_blank(headers[i])) {
      header_text = trim_unicode_whitespace(headers[i]);
    } else {
      for (const std::string& h : headers) {
        const std::string lower = ascii_lower(trim_unicode_whitespace(h));
        if (lower.starts_with(key) && lower.find("quality") == std::string::npos &&
            vbo_unit_suffix(h)) {
          // Taken from `h` and not from `lower`, because the view must stay valid after the loop
          // body ends.
          header_text = trim_unicode_whitespace(h);
          break;
        }
      }
    }
    if (header_text) {
      // A suffix that is not a speed, such as "deg/s", falls through to the unit found earlier.
      if (auto suffix = vbo_unit_suffix(*header_text)) {
        if (auto code = speed_unit_code(*suffix)) return code;
      }
    }
    return current;
  }
};

}  // namespace

// speed_unit_code reads each of these texts back as the same unit.
std::string_view vbo_speed_unit_text(VboSpeedUnit unit) {
  switch (unit) {
    case VboSpeedUnit::Kmh:
      return "km/h";
    case VboSpeedUnit::Mph:
      return "mph";
    case VboSpeedUnit::Mps:
      return "m/s";
    case VboSpeedUnit::Knots:
      return "knots";
  }
  return "km/h";
}

// For example, 36 km/h gives 10 m/s and 100 knots give 51.4444 m/s. A value that matches no case
// comes back unconverted.
double vbo_speed_to_mps(double value, VboSpeedUnit unit) {
  switch (unit) {
    case VboSpeedUnit::Kmh:
      return value / 3.6;
    case VboSpeedUnit::Mph:
      return value * kMpsPerMph;
    case VboSpeedUnit::Mps:
      return value;
    case VboSpeedUnit::Knots:
      return value * 0.514444;
  }
  return value;
}

// The result is a view into the caller's text in its original spelling: "Velocity KMH" gives
// "KMH". A lone "kmh" gives nothing, since a unit needs a name and a space before it.
std::optional<std::string_view> vbo_unit_suffix(std::string_view name) {
  name = trim_unicode_whitespace(name);
  const std::size_t blank = name.rfind(' ');
  if (blank == std::string_view::npos || blank + 1 >= name.size()) return std::nullopt;
  const std::string_view word = name.substr(blank + 1);
  const std::string lower = ascii_lower(word);
  if (std::find(kUnitSuffixWords.begin(), kUnitSuffixWords.end(), lower) == kUnitSuffixWords.end())
    return std::nullopt;
  return word;
}

// The whole trimmed text must be the unit; "velocity km/h" gives nothing, so callers cut off the
// name first.
std::optional<VboSpeedUnit> speed_unit_code(std::string_view text) {
  const std::string t = ascii_lower(trim_unicode_whitespace(text));
  if (t == "kmh" || t == "kph" || t == "km/h") return VboSpeedUnit::Kmh;
  if (t == "mph") return VboSpeedUnit::Mph;
  if (t == "m/s") return VboSpeedUnit::Mps;
  if (t == "kn" || t == "kts" || t == "knot" || t == "knots") return VboSpeedUnit::Knots;
  return std::nullopt;
}

// Falls back to km/h when the last word is no speed unit, so "velocity quality" gives km/h and
// "velocity quality mph" gives mph.
VboSpeedUnit quality_unit_code(std::string_view header_text) {
  const std::string lower = ascii_lower(header_text);
  const std::string_view t = trim_unicode_whitespace(lower);
  const std::size_t blank = t.rfind(' ');
  if (blank == std::string_view::npos) return VboSpeedUnit::Kmh;
  return speed_unit_code(t.substr(blank + 1)).value_or(VboSpeedUnit::Kmh);
}

// Both arguments are expected in lower case. For the word "velocity", the names "velocity" and
// "velocity kmh" match, while "velocity quality", "velocityx" and "velocity rear" do not.
bool names_quantity(std::string_view name, std::string_view word) {
  if (name == word) return true;
  if (name.find("quality") != std::string_view::npos || name.size() < word.size()) return false;
  if (!name.starts_with(word) || name.size() == word.size() || name[word.size()] != ' ')
    return false;
  // Exactly one word may follow; without this test "velocity rear kmh" would pass on its suffix.
  if (split_unicode_whitespace(name.substr(word.size())).size() != 1) return false;
  return vbo_unit_suffix(name).has_value();
}

// True also for a blank header and for plain "velocity", which both take a place in the pairing.
// "Velocity kmh" needs no line because it carries its unit.
bool needs_unit_line(std::string_view header_line) {
  const std::string lower = ascii_lower(trim_unicode_whitespace(header_line));
  if (std::find(kStandardHeaderNames.begin(), kStandardHeaderNames.end(), lower) !=
      kStandardHeaderNames.end())
    return false;
  if (is_time_with_digits(lower)) return false;
  return !vbo_unit_suffix(header_line).has_value();
}

// Pairs from the end backwards. If headers 3 and 4 need units and the lines are "x", "rpm", "C",
// then header 4 gets "C", header 3 gets "rpm" and one line is left over. With too few lines, the
// earliest headers go without.
VboUnitPairing pair_vbo_channel_units(std::span<const std::string> headers,
                                      std::span<const std::string> unit_lines) {
  std::vector<std::size_t> needing;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (needs_unit_line(headers[i])) needing.push_back(i);

  std::size_t kept = unit_lines.size();
  // One trailing blank line is dropped even if the lines then run short; further ones go only
  // while there are more lines than headers needing them. With two such headers, "rpm", "C", "",
  // "" shrinks from four lines to two.
  if (kept > 0 && is_blank(unit_lines[kept - 1])) --kept;
  while (kept > needing.size() && is_blank(unit_lines[kept - 1])) --kept;

  VboUnitPairing result;
  result.units.resize(headers.size());
  std::size_t u = kept;
  std::size_t e = needing.size();
  while (u > 0 && e > 0) {
    --u;
    --e;
    result.units[needing[e]] = clean_unit_text(unit_lines[u]);
  }
  // The comparison comes first because the unsigned difference would wrap around when lines run
  // short.
  result.left_over = kept > needing.size() ? kept - needing.size() : 0;
  return result;
}

// The index counts from zero and the made-up name from one, so index 3 without a name gives
// "column 4".
std::string vbo_column_name(std::size_t i, std::span<const std::string> names) {
  if (i < names.size()) return names[i];
  return cat("column ", i + 1);
}

namespace {

// The cell count shared by the most rows; the larger count on a tie.
std::size_t modal_row_width(const VboRowWidths& widths) {
  std::size_t mode = 0;
  std::uint64_t mode_rows = 0;
  for (std::size_t w = 0; w < widths.rows_per_width.size(); ++w) {
    // The test for zero keeps unused widths out, which would otherwise win ties while `mode_rows`
    // is still 0. Ten rows of 5 cells and ten of 6 give 6.
    if (widths.rows_per_width[w] > 0 && widths.rows_per_width[w] >= mode_rows) {
      mode = w;
      mode_rows = widths.rows_per_width[w];
    }
  }
  return mode;
}

// Unit lines are "named" when every non-blank one is "name unit" for a
// known column or header name; otherwise they run in column order.
bool unit_lines_are_named(const VboReaderState& state) {
  std::unordered_set<std::string> known;
  for (const std::string& s : state.column_names)
    known.insert(unicode_lower(trim_unicode_whitespace(s)));
  for (const std::string& s : state.header_lines)
    known.insert(unicode_lower(trim_unicode_whitespace(s)));
  bool any = false;
  for (const std::string& line : state.channel_unit_lines) {
    if (is_blank(line)) continue;
    any = true;
    const auto pair = parse_vbo_unit_line(trim_unicode_whitespace(line));
    // A single line with an unknown name turns the whole set into positional lines.
    if (!pair || !known.contains(unicode_lower(pair->first))) return false;
  }
  // Blank lines alone do not count as named.
  return any;
}

// One unique name per column: the column names when they fit the rows, else
// the header lines, "column N" where neither gives one.
std::vector<std::string> vbo_channel_names(const VboReaderState& state,
                                           std::span<const std::string> headers,
                                           std::size_t expected, std::size_t width) {
  const std::size_t c = state.column_names.size();
  std::vector<std::string> names;
  names.reserve(width);
  // Column names are used only if their number equals the expected or the full width. With 10
  // names, 10 expected cells and a widest row of 12, the last two become "column 11" and "column
  // 12".
  if (c == 0 || (c != expected && c != width)) {
    for (std::size_t i = 0; i < width; ++i) {
      const std::string_view h =
          i < headers.size() ? trim_unicode_whitespace(headers[i]) : std::string_view();
      names.push_back(h.empty() ? cat("column ", i + 1) : std::string(h));
    }
  } else {
    for (std::size_t i = 0; i < width; ++i) names.push_back(vbo_column_name(i, state.column_names));
  }
  // The layout maps are keyed by name, so two equal names would leave only the later column.
  return make_channel_names_unique(names);
}

// An ordinary channel column: its unit (paired line or header suffix), the
// velocity quality column when the header names one, and a name that stays
// clear of the reserved names.
void add_ordinary_channel(VboColumnLayout& layout, BuildContext& ctx,
                          std::span<const std::string> names, std::size_t i, bool describe) {
  const std::string_view header_text = describe && i < ctx.headers.size()
                                           ? trim_unicode_whitespace(ctx.headers[i])
                                           : std::string_view();
  // The quality role is recorded in addition to the ordinary channel made below, and a later
  // quality header replaces an earlier one.
  if (ascii_lower(header_text).starts_with("velocity quality")) {
    const VboSpeedUnit unit =
        ctx.role_unit_code(i, "velocity quality ").value_or(quality_unit_code(header_text));
    layout.velocity_quality = std::pair<std::size_t, VboSpeedUnit>(i, unit);
  }
  std::optional<std::string> unit;
  // A header with a unit word is never paired with a line, so the order of these two sources does
  // not change the result.
  if (const auto* paired = ctx.positional_unit(i)) {
    unit = **paired;
  } else if (auto suffix = vbo_unit_suffix(header_text)) {
    unit = std::string(*suffix);
  }
  std::string channel = names[i];
  if (is_reserved(channel)) {
    for (std::uint32_t k = 2;; ++k) {
      std::string candidate = cat(names[i], " (", k, ")");
      // Checks the names of all columns, including those further right that are not in the layout
      // yet. If "name (2)" is already a column, the channel becomes "name (3)".
      if (std::find(names.begin(), names.end(), candidate) != names.end()) continue;
      if (layout.channel_columns.contains(candidate) || is_reserved(candidate)) continue;
      channel = std::move(candidate);
      break;
    }
  }
  // Stored under the final name, so that both maps use the same key after a rename.
  if (unit) layout.channel_units[channel] = std::move(*unit);
  layout.channel_columns[channel] = i;
}

// Gives column i its role by name, or makes it an ordinary channel.
void assign_vbo_column(VboColumnLayout& layout, BuildContext& ctx,
                       std::span<const std::string> names, std::size_t i, bool describe) {
  // The tests run in order and the first match decides. Roles guarded by a check for an empty slot
  // keep their first column, and later candidates fall through to ordinary channels; for the
  // others a later column replaces the earlier one.
  const std::string lower = unicode_lower(names[i]);
  if (lower == "satellites" || lower == "sats") {
    layout.sats_column = i;
  } else if (lower == "time") {
    // An exact "time" takes the role even when a name such as "time2" already holds it.
    layout.time_column = i;
  } else if (!layout.time_column && is_time_with_digits(lower)) {
    layout.time_column = i;
  } else if (lower == "lat" || lower == "latitude") {
    layout.latitude_column = i;
  } else if (lower == "lon" || lower == "lng" || lower == "long" || lower == "longitude") {
    layout.longitude_column = i;
  } else if (!layout.velocity_column && (names_quantity(lower, "velocity") || lower == "speed")) {
    layout.velocity_column = i;
    layout.velocity_unit = ctx.role_unit_code(i, "velocity ").value_or(VboSpeedUnit::Kmh);
  } else if (lower == "heading") {
    layout.heading_column = i;
  } else if (lower == "height" || lower == "altitude") {
    layout.height_column = i;
  } else if (!layout.vertical_velocity_column && (lower == "vertvel" || lower == "vert-vel" ||
                                                  names_quantity(lower, "vertical velocity"))) {
    layout.vertical_velocity_column = i;
    // Unlike the velocity above, no unit is assumed here when none is found.
    layout.vertical_velocity_unit = ctx.role_unit_code(i, "vertical velocity ");
  } else if (lower == "latacc" || lower == "lat accel" || lower == "lat accel g") {
    layout.lat_accel_column = i;
  } else if (lower == "longacc" || lower == "long accel" || lower == "long accel g") {
    layout.long_accel_column = i;
  } else if (lower == "tsample" || lower == "sampleperiod" || lower == "sample period") {
    layout.sample_period_column = i;
  } else if (lower == "aviindex" || lower == "avifileindex") {
    layout.avi_file_index_column = i;
    // The AVI columns hold a role and are also kept as channels, under their lower-cased names.
    layout.channel_columns[lower] = i;
  } else if (lower == "avitime" || lower == "avisynctime") {
    layout.avi_sync_time_column = i;
    layout.channel_columns[lower] = i;
  } else {
    add_ordinary_channel(layout, ctx, names, i, describe);
  }
}

}  // namespace

std::expected<VboChannelBuild, std::string_view> build_vbo_channels(const VboReaderState& state,
                                                                    const VboRowWidths& widths) {
  if (state.column_names.empty() && state.header_lines.empty())
    return std::unexpected(kVboNoColumnNames);
  if (widths.row_count == 0) return std::unexpected(kVboNoDataSection);

  const std::size_t mode = modal_row_width(widths);
  const std::size_t c = state.column_names.size();
  std::size_t n = state.header_lines.size();
  std::size_t expected = mode;
  // Without header lines the column names set the expected width: 10 names over rows of mostly 12
  // cells expect 10. The count `n` still includes a closing "END" here.
  if (n == 0 && c >= 1 && c <= mode) expected = c;
  // Covers the widest row, so that cells beyond the expected count also get a column.
  const std::size_t width = std::max(expected, widths.widest);
  const bool named = unit_lines_are_named(state);

  if (n > 0 && equals_ascii_lowercase(trim_unicode_whitespace(state.header_lines[n - 1]), "end"))
    --n;
  const std::span<const std::string> headers(state.header_lines.data(), n);

  // Whether the header lines describe the data columns one by one.
  bool describe = true;
  // Headers are doubted when the column names fit the rows but the header count does not; they
  // then count only if they match the expected width. With 12 names, 12 cells and 9 headers the
  // result is false. Without column names, or with a number of them that fits neither width, the
  // headers are relied on.
  if (c > 0 && ((c == width && n != c) || (c != width && c == expected && n != width)))
    describe = (n == expected);

  BuildContext ctx;
  ctx.headers = headers;
  ctx.unit_lines = state.channel_unit_lines;
  ctx.named_units = named;
  ctx.headers_describe_columns = describe;

  VboChannelBuild build;
  build.expected_cells = expected;
  VboColumnLayout& layout = build.layout;
  if (describe) {
    // Named lines are withheld from the pairing, which then yields no units and no surplus;
    // role_unit_code searches them by name instead.
    VboUnitPairing pairing = pair_vbo_channel_units(
        headers, named ? std::span<const std::string>()
                       : std::span<const std::string>(state.channel_unit_lines));
    ctx.positional = std::move(pairing.units);
    layout.surplus_unit_lines = pairing.left_over;
  }

  const std::vector<std::string> names = vbo_channel_names(state, headers, expected, width);
  // Runs from left to right, which the roles that keep their first column depend on.
  for (std::size_t i = 0; i < width; ++i) assign_vbo_column(layout, ctx, names, i, describe);
  return build;
}

}  // namespace telemetry
