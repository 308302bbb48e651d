#include "parsers/csv/rows.h"

#include <algorithm>
#include <cstring>

#include "util/parse.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Trims Unicode white space; the common all-ASCII ends are handled inline.
std::string_view trim_cell(std::string_view s) {
  // Both loops stop when the ends meet, so a cell of blanks becomes an empty view.
  std::size_t b = 0, e = s.size();
  while (b < e && is_ascii_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
  s = s.substr(b, e - b);
  // A byte of 0x80 or more at an end may belong to white space such as the no-break space (C2 A0),
  // so only then is the Unicode trim needed.
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 ||
                     static_cast<unsigned char>(s.back()) >= 0x80))
    return trim_unicode_whitespace(s);
  return s;
}

// Overwrites the string already in slot `count` if there is one, so its buffer can be reused.
// `count`, not cells.size(), tells how many cells belong to the current row.
void store_cell(CsvRow& cells, std::size_t& count, std::string_view raw) {
  const std::string_view t = trim_cell(raw);
  if (count < cells.size())
    cells[count].assign(t.data(), t.size());
  else
    cells.emplace_back(t);
  ++count;
}

// The byte index at which to cut a prefix of at most `limit` bytes without
// splitting a UTF-8 character.
std::size_t char_boundary_cut(std::string_view text, std::size_t limit) {
  // Past this return `limit` is below the size, so text[cut] is a valid read.
  if (text.size() <= limit) return text.size();
  // Continuation bytes look like 10xxxxxx. With limit 1000 and a two-byte character at 999,
  // text[1000] is one, so the cut moves back to 999.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::optional<double> parse_csv_number(std::string_view text) {
  // The plus is removed here and a second sign refused, or "+-1" would reach parse_double as "-1".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  }
  return parse_double(text);
}

std::expected<void, ParseError> split_csv_row_into(std::string_view line, CsvRow& cells) {
  if (line.size() > kCsvMaxRowBytes)
    return std::unexpected(ParseError::csv_parse(0, std::string(kCsvRowTooLarge)));
  std::size_t count = 0;
  bool quoted = false;
  // The current cell without its quotes; a plain cell is a view of the line.
  std::string pieces;
  // Stays true after the closing quote, unlike `quoted`, because the cell's text is then partly in
  // `pieces` until the cell ends.
  bool has_quote = false;
  std::size_t start = 0;
  const char* p = line.data();
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '"') {
      // Saves the text before the quote and skips the quote itself. A doubled quote toggles twice
      // and adds nothing, so x""y gives xy.
      pieces.append(p + start, i - start);
      start = i + 1;
      has_quote = true;
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      // `count` holds the finished cells. At the 256th comma it is 255, and going on would make
      // 257 cells with the last one.
      if (count >= kCsvMaxCells - 1)
        return std::unexpected(ParseError::csv_parse(0, std::string(kCsvTooManyColumns)));
      if (has_quote) {
        pieces.append(p + start, i - start);
        store_cell(cells, count, pieces);
        pieces.clear();
        has_quote = false;
      } else {
        store_cell(cells, count, std::string_view(p + start, i - start));
      }
      start = i + 1;
      quoted = false;
    }
  }
  // No comma follows the last cell, so it is stored here. An empty line thus gives one empty cell,
  // and an unclosed quote runs to the line's end.
  if (has_quote) {
    pieces.append(p + start, n - start);
    store_cell(cells, count, pieces);
  } else {
    store_cell(cells, count, std::string_view(p + start, n - start));
  }
  // Drops strings left from a longer earlier row: "x,y" after "a,b,c,d" still holds c and d until
  // this cut to 2.
  cells.resize(count);
  return {};
}

std::expected<void, ParseError> split_unquoted_csv_row(std::string_view line,
                                                       std::vector<std::string_view>& cells) {
  if (line.size() > kCsvMaxRowBytes)
    return std::unexpected(ParseError::csv_parse(0, std::string(kCsvRowTooLarge)));
  // The views stored below point into the line's buffer, which must outlive them.
  cells.clear();
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* start = begin;
  for (const char* p = begin; p != end; ++p) {
    if (*p != ',') continue;
    if (cells.size() >= kCsvMaxCells - 1)
      return std::unexpected(ParseError::csv_parse(0, std::string(kCsvTooManyColumns)));
    cells.push_back(trim_cell(std::string_view(start, static_cast<std::size_t>(p - start))));
    start = p + 1;
  }
  cells.push_back(trim_cell(std::string_view(start, static_cast<std::size_t>(end - start))));
  return {};
}

void for_each_csv_cell(std::string_view line,
                       const std::function<bool(std::string_view cell)>& cell) {
  bool quoted = false;
  std::string pieces;  // the current cell without its quotes, once it has one
  bool has_quote = false;
  std::size_t start = 0;
  // For a cell with quotes the view points into `pieces`, which is cleared after the callback, so
  // the callback must copy what it keeps.
  const auto cell_ending_at = [&](std::size_t end) {
    if (!has_quote) return trim_cell(line.substr(start, end - start));
    pieces.append(line.substr(start, end - start));
    return trim_cell(pieces);
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      pieces.append(line.substr(start, i - start));
      start = i + 1;
      has_quote = true;
      quoted = !quoted;
    } else if (line[i] == ',' && !quoted) {
      if (!cell(cell_ending_at(i))) return;
      pieces.clear();
      has_quote = false;
      start = i + 1;
    }
  }
  cell(cell_ending_at(line.size()));
}

std::expected<CsvRow, ParseError> split_csv_row(std::string_view line) {
  CsvRow cells;
  if (auto r = split_csv_row_into(line, cells); !r) return std::unexpected(std::move(r.error()));
  return cells;
}

HeaderCellParts split_header_cell(std::string_view cell) {
  const auto try_pair = [&](char open, char close) -> std::optional<HeaderCellParts> {
    // Takes the last opening mark and the first closing mark after it. Text beyond the closing
    // mark is dropped, so "A (x) [y]" gives A and x.
    const std::size_t o = cell.rfind(open);
    if (o == std::string_view::npos) return std::nullopt;
    const std::size_t c = cell.find(close, o + 1);
    if (c == std::string_view::npos) return std::nullopt;
    const std::string_view unit = trim_unicode_whitespace(cell.substr(o + 1, c - o - 1));
    // A blank unit counts as no match, so brackets are tried next and then the whole cell becomes
    // the name.
    if (unit.empty()) return std::nullopt;
    return HeaderCellParts{std::string(trim_unicode_whitespace(cell.substr(0, o))),
                           std::string(unit)};
  };
  if (auto r = try_pair('(', ')')) return *r;
  if (auto r = try_pair('[', ']')) return *r;
  return HeaderCellParts{std::string(trim_unicode_whitespace(cell)), std::nullopt};
}

std::string csv_header_key(std::string_view cell) {
  return unicode_lower(split_header_cell(cell).name);
}

bool is_csv_time_name(std::string_view key) {
  return key == "time" || key == "timestamp" || key == "utc time";
}

std::expected<std::optional<CsvRow>, ParseError> detect_csv_header(std::string_view line) {
  auto cells = split_csv_row(line);
  if (!cells) return std::unexpected(std::move(cells.error()));
  if (cells->size() < 3) return std::optional<CsvRow>{};
  bool time = false, signal = false;
  for (const auto& cell : *cells) {
    // The time test needs the whole name to match, unit removed, while the signal test accepts a
    // word anywhere in the cell. "GPS Speed" is a signal, but "Lap Time" is no time column.
    if (!time && is_csv_time_name(csv_header_key(cell))) time = true;
    if (!signal) {
      const std::string lower = unicode_lower(cell);
      signal = lower.contains("latitude") || lower.contains("longitude") ||
               lower.contains("speed") || lower.contains("rpm");
    }
  }
  if (time && signal) return std::optional<CsvRow>{std::move(*cells)};
  return std::optional<CsvRow>{};
}

std::expected<CsvHeaderLocation, ParseError> find_csv_header(
    std::span<const std::string_view> lines) {
  const std::size_t n = std::min(lines.size(), kCsvHeaderSearchLines);
  std::optional<ParseError> first_refused;
  for (std::size_t i = 0; i < n; ++i) {
    auto header = detect_csv_header(lines[i]);
    if (!header) {
      // Keeps the first failure and goes on, since a later line may still be the header.
      if (!first_refused) first_refused = csv_error_at_line(std::move(header.error()), i + 1);
      continue;
    }
    if (*header) return CsvHeaderLocation{i, std::move(**header)};
  }
  if (first_refused) return std::unexpected(std::move(*first_refused));
  return std::unexpected(ParseError::invalid_format(std::string(kCsvNoHeader)));
}

ParseError csv_error_at_line(ParseError error, std::uint64_t line) {
  if (auto* e = std::get_if<ParseError::CsvParse>(&error.kind)) e->line = line;
  return error;
}

bool sniff_telemetry_csv(std::string_view text) {
  // The markers below are compared with lower-cased text, so they must be written in lower case.
  const std::string prefix = unicode_lower(text.substr(0, char_boundary_cut(text, 1000)));
  const auto has = [&](std::string_view s) { return prefix.contains(s); };
  if (has("racechrono") || has("aim csv") || has("harry's laptimer") || has("trackaddict"))
    return true;
  if (has("gps_latitude") && has("gps_longitude")) return true;
  if (has("gps latitude") && has("gps longitude")) return true;
  if (has("latitude") && has("longitude") && has("time")) return true;
  // A quoted "format" alone is too common to decide, so "venue" must also be in the prefix.
  if (has("\"format\"")) return has("\"venue\"");
  return false;
}

}  // namespace telemetry
