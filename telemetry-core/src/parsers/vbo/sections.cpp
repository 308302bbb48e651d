/*
 * Takes a VBO text one line at a time and decides, from the section the last header opened,
 * whether the line is stored, counted, dropped or split into cells. The three public routing
 * functions share route_line and differ only in the callback that handles a data row: it appends
 * views, reports a width, or leads to copied strings. Everything that carries over between lines
 * sits in the caller's VboReaderState, so lines must arrive in file order and with the same state.
 * A limit ends routing of that line with an error, and counters already raised stay raised.
 */
#include "parsers/vbo/sections.h"

#include "parsers/text/capture_text.h"

namespace telemetry {

namespace {

// None is the state before any header (or after "[]"), where only a "File created" line is kept.
// Other is a named section that is not recognised: its lines are dropped but still count as
// metadata.
enum class Section {
  None,
  Header,
  Data,
  ColumnNames,
  ChannelUnits,
  SessionData,
  CircuitDetails,
  Comments,
  LapTiming,
  Avi,
  Other
};

// Expects a lower-cased name and compares it exactly, so blanks just inside the brackets make a
// name Other.
Section section_of(std::string_view name) {
  if (name.empty()) return Section::None;
  if (name == "header") return Section::Header;
  if (name == "data") return Section::Data;
  if (name == "column names" || name == "columnnames") return Section::ColumnNames;
  if (name == "channel units" || name == "channelunits") return Section::ChannelUnits;
  if (name == "session data" || name == "sessiondata") return Section::SessionData;
  if (name == "circuit details" || name == "circuitdetails") return Section::CircuitDetails;
  if (name == "comments") return Section::Comments;
  if (name == "laptiming") return Section::LapTiming;
  if (name == "avi") return Section::Avi;
  return Section::Other;
}

// Cuts at the first space: "Driver  Jane Doe " gives key "driver" and value "Jane Doe". A line
// without a space is dropped, and a repeated key takes the later value.
void store_key_value(std::unordered_map<std::string, std::string>& map, std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  map[unicode_lower(line.substr(0, space))] =
      std::string(trim_unicode_whitespace(line.substr(space + 1)));
}

}  // namespace

VboReaderState new_vbo_state(bool keep) {
  VboReaderState state;
  state.keep = keep;
  return state;
}

std::expected<void, std::string_view> split_vbo_row_views(std::string_view trimmed_line,
                                                          std::uint64_t& cell_count,
                                                          std::vector<std::string_view>& cells) {
  const std::size_t before = cells.size();
  // Asking for one piece more than the limit is enough to tell 256 columns from too many, without
  // splitting the rest of an overlong row.
  const std::size_t pieces = split_unicode_whitespace(trimmed_line, kVboMaxColumns + 1, cells);
  if (pieces > kVboMaxColumns) {
    cells.resize(before);
    return std::unexpected(kVboTooManyColumns);
  }
  // The charge stays even when the cell limit fails below, whereas a row with too many columns is
  // not charged at all.
  cell_count += pieces;
  if (cell_count > kVboMaxCells) {
    cells.resize(before);
    return std::unexpected(kVboTooManyCells);
  }
  return {};
}

std::expected<std::vector<std::string>, std::string_view> split_vbo_row(
    std::string_view trimmed_line, std::uint64_t& cell_count) {
  std::vector<std::string_view> views;
  if (auto r = split_vbo_row_views(trimmed_line, cell_count, views); !r)
    return std::unexpected(r.error());
  return std::vector<std::string>(views.begin(), views.end());
}

std::optional<std::pair<std::string, std::string>> parse_vbo_unit_line(std::string_view line) {
  // The first separator of the three wins: "brake: bar" is cut at the colon, but "brake :bar" at
  // the blank, which leaves the unit ":bar".
  const std::size_t sep = line.find_first_of(" =:");
  if (sep == std::string_view::npos) return std::nullopt;
  return std::pair<std::string, std::string>(trim_unicode_whitespace(line.substr(0, sep)),
                                             trim_unicode_whitespace(line.substr(sep + 1)));
}

namespace {

// Routes one line; a data row's trimmed text goes to data_row, which charges
// its cells and may fail with a limit's message.
template <class DataRow>
std::expected<bool, std::string_view> route_line(VboReaderState& state, std::string_view line,
                                                 DataRow&& data_row) {
  // Blank lines count here too, so a text of nothing but line feeds is also bounded.
  if (state.raw_line_count >= kVboMaxRawLines) return std::unexpected(kVboTooManyRawRows);
  ++state.raw_line_count;
  if (line.size() > kVboMaxLineBytes) return std::unexpected(kVboRowTooLarge);
  // A line that starts and ends in visible ASCII, as data rows do, has
  // nothing to trim.
  const auto visible = [](char c) { return c > ' ' && c < '\x7F'; };
  // Bytes of a multi-byte UTF-8 character fail the visible test whether char is signed or not, so
  // such lines take the Unicode trim.
  const std::string_view trimmed = !line.empty() && visible(line.front()) && visible(line.back())
                                       ? line
                                       : trim_unicode_whitespace(line);
  const Section section = section_of(state.current_section);

  if (trimmed.empty()) {
    // Blank unit lines keep their place in the list, so the entries after them do not move up.
    if (section == Section::ChannelUnits && state.keep &&
        state.channel_unit_lines.size() < kVboMaxUnitLines)
      state.channel_unit_lines.emplace_back();
    return false;
  }

  const bool section_header =
      trimmed.front() == '[' && trimmed.back() == ']' && trimmed.size() >= 2;
  // Everything non-blank except a data row is charged as metadata, including a header that ends
  // the data section.
  if (!(section == Section::Data && !section_header)) {
    if (++state.metadata_row_count > kVboMaxMetadataRows)
      return std::unexpected(kVboTooManyMetadataRows);
  }
  if (section_header) {
    state.current_section = unicode_lower(trimmed.substr(1, trimmed.size() - 2));
    // Set even when keep is off; the warnings use it to tell a missing section from one without
    // gates.
    if (section_of(state.current_section) == Section::LapTiming) state.lap_timing_section = true;
    return false;
  }

  switch (section) {
    case Section::Header:
      // Tested on the counter, not on header_lines.size(), because that list stays empty when keep
      // is off. Each header line also costs one cell.
      if (state.header_row_count >= kVboMaxHeaderLines) return std::unexpected(kVboTooManyColumns);
      if (++state.cell_count > kVboMaxCells) return std::unexpected(kVboTooManyCells);
      ++state.header_row_count;
      if (state.keep) state.header_lines.emplace_back(trimmed);
      return false;
    case Section::Data: {
      // Checked before the callback, so a row over the limit is neither split nor charged. The row
      // count rises only once the callback has succeeded.
      if (state.data_row_count >= kVboMaxDataRows) return std::unexpected(kVboTooManyDataRows);
      if (auto r = data_row(trimmed); !r) return std::unexpected(r.error());
      ++state.data_row_count;
      return true;
    }
    case Section::ColumnNames: {
      std::vector<std::string_view> names;
      if (auto r = split_vbo_row_views(trimmed, state.cell_count, names); !r)
        return std::unexpected(r.error());
      // A later line in this section replaces the names of an earlier one; the strings are copied
      // because the views point into the caller's line.
      if (state.keep) state.column_names.assign(names.begin(), names.end());
      return false;
    }
    case Section::ChannelUnits:
      if (state.keep) {
        if (state.channel_unit_lines.size() < kVboMaxUnitLines)
          state.channel_unit_lines.emplace_back(trimmed);
        // Parsed even when the list above is full, so the map can still gain units after 256
        // lines. A repeated name takes the later unit.
        if (auto unit = parse_vbo_unit_line(trimmed))
          state.channel_units[unicode_lower(unit->first)] = std::move(unit->second);
      }
      return false;
    case Section::SessionData:
      if (state.keep) store_key_value(state.session_data, trimmed);
      return false;
    case Section::CircuitDetails:
      if (state.keep) store_key_value(state.circuit_details, trimmed);
      return false;
    case Section::Comments:
      if (state.keep) state.comment_lines.emplace_back(trimmed);
      return false;
    case Section::LapTiming:
      if (state.keep) state.lap_timing_lines.emplace_back(trimmed);
      return false;
    case Section::Avi:
      // Lines past the limit are dropped without an error, unlike surplus header lines.
      if (state.keep && state.avi_lines.size() < kVboMaxAviLines)
        state.avi_lines.emplace_back(trimmed);
      return false;
    case Section::None:
      if (state.keep && trimmed.size() >= 12 && trimmed.starts_with("File created"))
        state.comment_lines.emplace_back(trimmed);
      return false;
    case Section::Other:
      return false;
  }
  return false;
}

}  // namespace

std::expected<bool, std::string_view> route_vbo_line_views(VboReaderState& state,
                                                           std::string_view line,
                                                           std::vector<std::string_view>& cells) {
  // The callback appends, so a caller that reuses `cells` must clear it between rows; the views
  // live only as long as the text behind `line`.
  return route_line(state, line, [&](std::string_view trimmed) {
    return split_vbo_row_views(trimmed, state.cell_count, cells);
  });
}

std::expected<bool, std::string_view> route_vbo_line_width(VboReaderState& state,
                                                           std::string_view line,
                                                           std::string_view& row,
                                                           std::size_t& width) {
  return route_line(
      state, line, [&](std::string_view trimmed) -> std::expected<void, std::string_view> {
        const std::size_t pieces = count_unicode_whitespace_pieces(trimmed, kVboMaxColumns + 1);
        if (pieces > kVboMaxColumns) return std::unexpected(kVboTooManyColumns);
        // Tested before the addition, so a refused row leaves cell_count, `row` and `width`
        // untouched, unlike the splitting variant, which keeps its charge.
        if (state.cell_count + pieces > kVboMaxCells) return std::unexpected(kVboTooManyCells);
        state.cell_count += pieces;
        row = trimmed;
        width = pieces;
        return {};
      });
}

VboRouteResult route_vbo_line(VboReaderState& state, std::string_view line) {
  std::vector<std::string_view> cells;
  auto r = route_vbo_line_views(state, line, cells);
  if (!r) return std::unexpected(r.error());
  // An empty optional means the line was handled without giving a data row; errors have already
  // returned above.
  if (!*r) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(
      std::vector<std::string>(cells.begin(), cells.end()));
}

}  // namespace telemetry
