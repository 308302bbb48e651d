/*
 * Checks the CSV row functions through their public interface, mostly with tables of input and
 * expected result. The limits on row size, cell count, header search and sniffed prefix are each
 * tried at the last accepted value and just past it. Quote-free lines go through both the owning
 * and the view splitter, which must agree. Failures are compared as full message texts, so a
 * change of wording breaks these tests too.
 */
#include "parsers/csv/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telemetry {
namespace {

std::string csv_error(const ParseError& e) { return e.to_string(); }

TEST(CsvSplitRow, SplitsQuotesAndTrims) {
  struct Case {
    std::string line;
    std::vector<std::string> cells;
  };
  // The quote cases show that quotes toggle and vanish wherever they stand: a comma inside them is
  // text, and a quote left open takes in the rest of the line.
  const std::vector<Case> cases = {
      {"a,b,c", {"a", "b", "c"}},
      {" a , \"b,c\" ,d", {"a", "b,c", "d"}},
      {"x\"\"y", {"xy"}},
      {"", {""}},
      {"a,,", {"a", "", ""}},
      {"\"open,never closed", {"open,never closed"}},
      {"semi;colon\ttab,b", {"semi;colon\ttab", "b"}},
      {"\t a \r", {"a"}},
      {"\xC2\xA0nbsp\xE2\x80\x83,b", {"nbsp", "b"}},  // Unicode white space trimmed
  };
  for (const auto& c : cases) {
    auto row = split_csv_row(c.line);
    ASSERT_TRUE(row) << c.line;
    EXPECT_EQ(*row, c.cells) << c.line;
    // A line without quotes gives the same cells as views of the line.
    if (c.line.find('"') != std::string::npos) continue;
    // Starts with an old entry to prove that the splitter clears the vector before filling it.
    std::vector<std::string_view> views = {"stale"};
    ASSERT_TRUE(split_unquoted_csv_row(c.line, views)) << c.line;
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.cells) << c.line;
  }
}

TEST(CsvSplitRow, RowLimits) {
  // 255 commas separate 256 empty cells, exactly the limit.
  std::string cells_256(255, ',');
  auto ok = split_csv_row(cells_256);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 256u);

  auto too_many = split_csv_row(cells_256 + ",");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(csv_error(too_many.error()), "CSV parse error at line 0: CSV row has too many columns");
  std::vector<std::string_view> views;
  ASSERT_TRUE(split_unquoted_csv_row(cells_256, views));
  EXPECT_EQ(views.size(), 256u);
  // The vector still holds the 256 views of the previous call, so this also needs the count to
  // start afresh.
  auto too_many_views = split_unquoted_csv_row(cells_256 + ",", views);
  ASSERT_FALSE(too_many_views);
  EXPECT_EQ(csv_error(too_many_views.error()),
            "CSV parse error at line 0: CSV row has too many columns");

  // Commas inside quotes do not count.
  EXPECT_TRUE(split_csv_row(cells_256 + "\",,,,\""));

  // The size limit is inclusive: 65,536 bytes pass and one more fails.
  std::string exact(65'536, 'a');
  EXPECT_TRUE(split_csv_row(exact));
  auto too_long = split_csv_row(exact + "a");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(csv_error(too_long.error()), "CSV parse error at line 0: CSV row is too large");
  EXPECT_TRUE(split_unquoted_csv_row(exact, views));
  auto too_long_views = split_unquoted_csv_row(exact + "a", views);
  ASSERT_FALSE(too_long_views);
  EXPECT_EQ(csv_error(too_long_views.error()), "CSV parse error at line 0: CSV row is too large");
}

TEST(CsvSplitRow, ReusedCellsAreReplaced) {
  CsvRow cells;
  ASSERT_TRUE(split_csv_row_into("a,b,c,d", cells));
  // The second row is shorter, so c and d must disappear, and its quoted cell takes the other
  // storing path.
  ASSERT_TRUE(split_csv_row_into("x,\"y\"", cells));
  EXPECT_EQ(cells, (CsvRow{"x", "y"}));
}

TEST(CsvHeaderCell, NameAndUnit) {
  struct Case {
    std::string cell, name;
    std::optional<std::string> unit;
  };
  // An empty or unclosed pair leaves the whole cell as the name. When both kinds of bracket are
  // present, the parentheses win and the name ends before them.
  const std::vector<Case> cases = {
      {"Speed (km/h)", "Speed", "km/h"},
      {"Time [s]", "Time", "s"},
      {"Lap ()", "Lap ()", std::nullopt},
      {"A (x) [y]", "A", "x"},
      {"Speed (km/h", "Speed (km/h", std::nullopt},
      {"Lap [ ]", "Lap [ ]", std::nullopt},
      {" G ( m/s2 ) tail", "G", "m/s2"},
  };
  for (const auto& c : cases) {
    const auto parts = split_header_cell(c.cell);
    EXPECT_EQ(parts.name, c.name) << c.cell;
    EXPECT_EQ(parts.unit, c.unit) << c.cell;
  }
  // The unit is dropped before lower-casing, which is what lets a time column with a format note
  // match "utc time".
  EXPECT_EQ(csv_header_key("UTC Time (hh:mm:ss)"), "utc time");
  EXPECT_EQ(csv_header_key("ÉTAPE"), "étape");
}

TEST(CsvHeaderDetection, TimeAndSignalColumns) {
  struct Case {
    std::string line;
    bool header;
  };
  // "Time,Speed" has both kinds of column but only two cells. "Date" is no time name, and
  // "Time,Lap,Sector" lacks a signal.
  const std::vector<Case> cases = {
      {"Time,Latitude,Longitude", true},   {"Time,Speed", false},
      {"Time (s),Lap,Speed (km/h)", true}, {"Date,Latitude,Longitude", false},
      {"Time,Lap,Sector", false},          {"UTC Time,RPM,Gear", true},
      {"timestamp,gps_latitude,x", true},  {"\"Time\",\"UTC Time\",\"Lap\",\"Speed (Km/h)\"", true},
  };
  for (const auto& c : cases) {
    auto r = detect_csv_header(c.line);
    // A line that is no header is still a success holding an empty optional, so the two levels are
    // checked apart.
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(r->has_value(), c.header) << c.line;
  }
  auto cells = detect_csv_header("Time,GPS Speed,Rpm");
  ASSERT_TRUE(cells && *cells);
  EXPECT_EQ(**cells, (CsvRow{"Time", "GPS Speed", "Rpm"}));  // case kept
}

TEST(CsvHeaderSearch, WithinFiftyLines) {
  // Puts the header at index `preamble`, so 49 makes it the fiftieth line and 50 places it just
  // outside the search.
  const auto search = [](std::size_t preamble) {
    std::vector<std::string> owned(preamble, "preamble line");
    owned.push_back("Time,Latitude,Longitude");
    owned.push_back("0,1,2");
    // The views refer to `owned`, which lives until the search returns. The result holds its own
    // strings.
    std::vector<std::string_view> lines(owned.begin(), owned.end());
    return find_csv_header(lines);
  };
  auto found = search(49);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->index, 49u);
  auto missing = search(50);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Invalid file format: Could not find CSV header row with Time or GPS columns");

  // A row over the limits before the header is a preamble row, passed over;
  // without a header after it, its failure names its line.
  std::string long_line(70'000, 'x');
  // 300 commas pass the cell limit while the line stays short, so each of the two limits is broken
  // by its own line.
  std::string wide_line(300, ',');
  std::vector<std::string_view> lines = {"AiM CSV File", long_line, wide_line,
                                         "Time,Latitude,Longitude"};
  auto found_after = find_csv_header(lines);
  ASSERT_TRUE(found_after);
  EXPECT_EQ(found_after->index, 3u);
  lines.pop_back();
  auto failed = find_csv_header(lines);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "CSV parse error at line 2: CSV row is too large");
}

TEST(CsvSniff, ProducerMarkersAndColumns) {
  EXPECT_TRUE(sniff_telemetry_csv("This file is created using RACECHRONO Pro\n"));
  EXPECT_TRUE(sniff_telemetry_csv("time,latitude,longitude\n"));
  EXPECT_TRUE(sniff_telemetry_csv("x,GPS Latitude,GPS Longitude\n"));
  EXPECT_FALSE(sniff_telemetry_csv("a,b,c\n1,2,3\n"));
  // The marker has 11 letters. After 995 bytes only "track" falls within the first 1000, while
  // after 989 it ends exactly at byte 1000.
  std::string late(995, 'x');
  EXPECT_FALSE(sniff_telemetry_csv(late + "trackaddict"));
  EXPECT_TRUE(sniff_telemetry_csv(std::string(989, 'x') + "trackaddict"));
  // The "format" key is not enough without "venue", as the next check shows.
  EXPECT_FALSE(sniff_telemetry_csv("{\"format\": 1, \"name\": \"x\"}"));
  EXPECT_TRUE(sniff_telemetry_csv("{\"format\": 1, \"venue\": \"x\"}"));
  // A cut inside a two-byte character steps back to its start.
  EXPECT_FALSE(sniff_telemetry_csv(std::string(999, 'x') + "\xC3\xA9" + "racechrono"));
}

TEST(CsvNumber, SignsAndGrammar) {
  // The plus is stripped first, and the leading zero after it does no harm.
  EXPECT_EQ(parse_csv_number("+03150.24856"), 3150.24856);
  EXPECT_EQ(parse_csv_number("-1e3"), -1000.0);
  EXPECT_EQ(parse_csv_number(".5"), 0.5);
  // What follows the plus must not be another sign or nothing at all.
  EXPECT_FALSE(parse_csv_number("+-1"));
  EXPECT_FALSE(parse_csv_number("++1"));
  EXPECT_FALSE(parse_csv_number("+"));
  // The number parser does not trim, so it relies on cells that the splitters have already
  // trimmed.
  EXPECT_FALSE(parse_csv_number(" 1"));
  EXPECT_FALSE(parse_csv_number("1,5"));
  EXPECT_FALSE(parse_csv_number("abc"));
}

}  // namespace
}  // namespace telemetry
