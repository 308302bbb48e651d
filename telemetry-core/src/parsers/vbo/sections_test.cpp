/*
 * Checks the line router through its public functions, mostly by feeding short lists of lines to a
 * fresh state and then reading the state's lists and counters. The limit tests go one step past a
 * bound, and where reaching it line by line would be slow they set the section or counter in the
 * state directly. The last tests cover the unit-line parser and the line cutter on their own,
 * without a state.
 */
#include "parsers/vbo/sections.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

using Cells = std::vector<std::string>;

// Routes every line; returns the data rows, or the first failure message.
std::expected<std::vector<Cells>, std::string> route_all(VboReaderState& state,
                                                         const std::vector<std::string>& lines) {
  std::vector<Cells> rows;
  for (const std::string& line : lines) {
    VboRouteResult r = route_vbo_line(state, line);
    // Stops at the first failure; what earlier lines put into `state` stays there for the caller
    // to inspect.
    if (!r) return std::unexpected(std::string(r.error()));
    // Only data rows hold a value here, so headers, blanks and metadata add nothing to the result.
    if (*r) rows.push_back(std::move(**r));
  }
  return rows;
}

TEST(VboRouter, SortsLinesIntoSections) {
  VboReaderState state = new_vbo_state(true);
  auto rows = route_all(state, {
                                   "File created on 18/06/2010 @ 10:31:45",
                                   "stray text before any section",
                                   "[header]",
                                   "satellites",
                                   "File created inside the header",
                                   "[COLUMN NAMES]",
                                   "sats time lat",
                                   "[channel units]",
                                   "",
                                   "velocity=km/h",
                                   "[session data]",
                                   "Driver  Jane Doe ",
                                   "NoSpaceHere",
                                   "[circuit details]",
                                   "circuit Snetterton",
                                   "[laptiming]",
                                   "Start +1 +2 +3 +4 Start / Finish",
                                   "[avi]",
                                   "clip",
                                   "[comments]",
                                   "Log Rate: 10.00Hz",
                                   "[unknown]",
                                   "dropped",
                                   "[data]",
                                   "  007 \t 123456.70   +03150.24856 ",
                               });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // Cells stay text: the leading zeros and the plus sign survive, and a run of blanks and tabs
  // counts as one separator.
  EXPECT_EQ((*rows)[0], (Cells{"007", "123456.70", "+03150.24856"}));
  // The stray line before any section is gone, and the "File created" line inside [header] went to
  // the header lines, since that text is special only before the first section.
  EXPECT_EQ(state.comment_lines, (std::vector<std::string>{"File created on 18/06/2010 @ 10:31:45",
                                                           "Log Rate: 10.00Hz"}));
  EXPECT_EQ(state.header_lines,
            (std::vector<std::string>{"satellites", "File created inside the header"}));
  EXPECT_EQ(state.column_names, (std::vector<std::string>{"sats", "time", "lat"}));
  // The blank unit line keeps its position as an empty entry.
  EXPECT_EQ(state.channel_unit_lines, (std::vector<std::string>{"", "velocity=km/h"}));
  EXPECT_EQ(state.channel_units.at("velocity"), "km/h");
  // "NoSpaceHere" has no space to cut at, so it leaves no entry.
  EXPECT_EQ(state.session_data.size(), 1u);
  EXPECT_EQ(state.session_data.at("driver"), "Jane Doe");
  EXPECT_EQ(state.circuit_details.at("circuit"), "Snetterton");
  EXPECT_EQ(state.lap_timing_lines.size(), 1u);
  EXPECT_EQ(state.avi_lines, (std::vector<std::string>{"clip"}));
  EXPECT_EQ(state.current_section, "data");
  EXPECT_EQ(state.raw_line_count, 25u);
  EXPECT_EQ(state.data_row_count, 1u);
  // Non-blank lines other than data rows, section headers included.
  EXPECT_EQ(state.metadata_row_count, 23u);
}

TEST(VboRouter, SectionNamesMatchOnlyWithoutInnerBlanks) {
  VboReaderState state = new_vbo_state(true);
  auto rows = route_all(state, {"[ColumnNames]", "a b", "[ data ]", "1 2"});
  ASSERT_TRUE(rows);
  // "[ data ]" keeps its inner blanks and so opens an unknown section, where "1 2" is dropped as
  // metadata.
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(state.column_names, (Cells{"a", "b"}));
  EXPECT_EQ(state.current_section, " data ");
}

TEST(VboRouter, ClearedKeepCountsButStoresNothing) {
  VboReaderState state = new_vbo_state(false);
  std::vector<std::string> lines = {"[header]"};
  for (int i = 0; i < 256; ++i) lines.push_back("h");
  lines.push_back("[data]");
  lines.push_back("1 2");
  auto rows = route_all(state, lines);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_TRUE(state.header_lines.empty());
  EXPECT_EQ(state.header_row_count, 256u);
  // Puts the state back into the header section without routing another header line; the next "h"
  // is then the 257th and must fail although header_lines is empty.
  state.current_section = "header";
  EXPECT_EQ(route_vbo_line(state, "h").error(), kVboTooManyColumns);
}

TEST(VboRouter, Limits) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string_view error;
  };
  std::vector<Case> cases;
  {
    Case c{"257 header lines", {"[header]"}, kVboTooManyColumns};
    for (int i = 0; i < 257; ++i) c.lines.push_back("h");
    cases.push_back(std::move(c));
  }
  {
    // The row ends in a blank, which is trimmed before splitting, so it holds 257 cells and no
    // empty one.
    std::string row;
    for (int i = 0; i < 257; ++i) row += "1 ";
    cases.push_back({"257 cells", {"[data]", row}, kVboTooManyColumns});
    cases.push_back({"257 column names", {"[column names]", row}, kVboTooManyColumns});
  }
  // No section is needed here, because the length is checked before the line is sorted.
  cases.push_back({"65,537-byte line", {std::string(65'537, 'x')}, kVboRowTooLarge});
  {
    // The "[comments]" header is itself the first metadata row, so 4,096 notes after it make
    // 4,097.
    Case c{"4,097 metadata lines", {"[comments]"}, kVboTooManyMetadataRows};
    for (int i = 0; i < 4'096; ++i) c.lines.push_back("note");
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    VboReaderState state = new_vbo_state(true);
    auto r = route_all(state, c.lines);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // At the limits themselves everything passes.
  VboReaderState state = new_vbo_state(true);
  // Passes as stray text before any section: it is accepted and dropped.
  EXPECT_TRUE(route_vbo_line(state, std::string(65'536, 'x')));
}

TEST(VboRouter, MetadataLimitCountsHeadersButNeverBlankLines) {
  VboReaderState state = new_vbo_state(true);
  std::vector<std::string> lines;
  // Routes 8,192 lines, of which only the 4,096 headers are charged; the next header is one too
  // many.
  for (int i = 0; i < 4'096; ++i) {
    lines.push_back("[comments]");
    lines.push_back("");
  }
  ASSERT_TRUE(route_all(state, lines));
  EXPECT_EQ(state.metadata_row_count, 4'096u);
  EXPECT_EQ(route_vbo_line(state, "[comments]").error(), kVboTooManyMetadataRows);
}

TEST(VboRouter, RawLineAndDataRowLimits) {
  VboReaderState state = new_vbo_state(true);
  ASSERT_TRUE(route_vbo_line(state, "[data]"));
  std::vector<std::string_view> cells;
  // Starts at 1 because the "[data]" line was the first raw line. The loop adds 500,000 rows and
  // then 4,095 blank lines, which makes 504,096 in all.
  for (std::uint64_t i = 1; i < kVboMaxRawLines; ++i) {
    // The views are appended, so without this the list would grow by a cell with each row.
    cells.clear();
    auto r = route_vbo_line_views(state, i <= kVboMaxDataRows ? "1" : "", cells);
    ASSERT_TRUE(r) << i;
  }
  EXPECT_EQ(state.data_row_count, kVboMaxDataRows);
  EXPECT_EQ(route_vbo_line(state, "").error(), kVboTooManyRawRows);

  VboReaderState full = new_vbo_state(true);
  // Setting the section and the counter directly tests the data-row limit without routing half a
  // million more rows.
  full.current_section = "data";
  full.data_row_count = kVboMaxDataRows;
  EXPECT_EQ(route_vbo_line(full, "1 2").error(), kVboTooManyDataRows);
}

TEST(VboRouter, CellLimitIsChargedBeforeStoring) {
  VboReaderState state = new_vbo_state(true);
  state.current_section = "data";
  // Room for one cell is left and the row has two, so the count ends at 4,000,001. It stays there
  // after the failure, while the row itself is not counted.
  state.cell_count = kVboMaxCells - 1;
  EXPECT_EQ(route_vbo_line(state, "1 2").error(), kVboTooManyCells);
  EXPECT_EQ(state.cell_count, kVboMaxCells + 1);
  EXPECT_EQ(state.data_row_count, 0u);
}

TEST(VboRouter, UnitAndKeyValueLines) {
  struct Case {
    std::string_view line;
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"brake bar", std::pair<std::string, std::string>("brake", "bar")},
      {"brake=bar", std::pair<std::string, std::string>("brake", "bar")},
      {"brake: bar", std::pair<std::string, std::string>("brake", "bar")},
      {"brake :bar", std::pair<std::string, std::string>("brake", ":bar")},
      {"brake", std::nullopt},
  };
  // The cut falls at whichever separator comes first, and only blanks are trimmed afterwards, so a
  // colon after the blank stays in the unit.
  for (const Case& c : cases) EXPECT_EQ(parse_vbo_unit_line(c.line), c.expected) << c.line;
}

TEST(VboLines, CutAtLineFeedsWithOneCarriageReturnRemoved) {
  std::vector<std::string> lines;
  // "b" is followed by two carriage returns and loses one; the empty line in the middle is
  // reported, but nothing is reported after the final line feed.
  for_each_vbo_line("a\r\nb\r\r\n\nc\n", [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b\r", "", "c"}));
}

}  // namespace
}  // namespace telemetry
