/*
 * Checks how column names, header lines, unit lines and row widths combine into one channel
 * layout. Most tests fill a Fixture and hand it to build, which turns the lists into a reader
 * state and width counts and runs build_vbo_channels; column_of then looks up where a channel
 * ended up. The naming and unit helpers are also called directly with short texts. Column indexes
 * count from 0 but generated names from 1, so "column 11" sits at index 10.
 */
#include "parsers/vbo/columns.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

using Strings = std::vector<std::string>;

// An empty list stands for a section without lines; row_widths has one entry per data row, giving
// its number of cells.
struct Fixture {
  Strings column_names;
  Strings header_lines;
  Strings unit_lines;
  std::vector<std::size_t> row_widths;
};

// On failure this reports the error text and returns an empty build, so the checks that follow
// fail instead of reading a value that is not there.
VboChannelBuild build(const Fixture& f) {
  VboReaderState state = new_vbo_state(true);
  state.column_names = f.column_names;
  state.header_lines = f.header_lines;
  state.channel_unit_lines = f.unit_lines;
  // Unit lines enter the state in both forms, raw for pairing by position and as name and unit
  // pairs where a line parses as one; a later line for the same name replaces an earlier one.
  for (const std::string& line : f.unit_lines)
    if (auto u = parse_vbo_unit_line(line)) state.channel_units[u->first] = u->second;
  VboRowWidths widths;
  for (std::size_t w : f.row_widths) widths.add(w);
  auto r = build_vbo_channels(state, widths);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : VboChannelBuild{};
}

// A missing channel gives an empty optional, which equals no index, so the comparison fails
// cleanly.
std::optional<std::size_t> column_of(const VboColumnLayout& l, const std::string& name) {
  auto it = l.channel_columns.find(name);
  if (it == l.channel_columns.end()) return std::nullopt;
  return it->second;
}

TEST(VboColumns, Failures) {
  VboReaderState state = new_vbo_state(true);
  VboRowWidths widths;
  widths.add(3);
  EXPECT_EQ(build_vbo_channels(state, widths).error(), kVboNoColumnNames);
  state.column_names = {"a"};
  EXPECT_EQ(build_vbo_channels(state, VboRowWidths{}).error(), kVboNoDataSection);
}

TEST(VboColumns, WidthFromTheMostCommonRowAndTheWidestRow) {
  Fixture f;
  f.column_names = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"};
  // The most common width, 10, becomes the minimum for a well-formed row, while the widest, 12,
  // decides how many columns exist.
  f.row_widths = {10, 10, 10, 12};
  VboChannelBuild b = build(f);
  EXPECT_EQ(b.expected_cells, 10u);
  EXPECT_EQ(column_of(b.layout, "column 11"), 10u);
  EXPECT_EQ(column_of(b.layout, "column 12"), 11u);
  EXPECT_EQ(column_of(b.layout, "c10"), 9u);

  // Equal numbers of 9- and 11-cell rows: the larger count.
  Fixture tie;
  tie.header_lines = {"a", "b"};
  tie.row_widths = {9, 11};
  EXPECT_EQ(build(tie).expected_cells, 11u);

  // Fewer column names than cells and no header lines: the names set the width.
  Fixture few;
  few.column_names = {"a", "b", "c", "d", "e", "f", "g", "h"};
  few.row_widths = {10, 10};
  VboChannelBuild b8 = build(few);
  EXPECT_EQ(b8.expected_cells, 8u);
  EXPECT_EQ(column_of(b8.layout, "h"), 7u);
  EXPECT_EQ(column_of(b8.layout, "column 10"), 9u);
  // One header line is enough to let the rows decide again: 10 instead of 8.
  few.header_lines = {"x"};
  EXPECT_EQ(build(few).expected_cells, 10u);
}

TEST(VboColumns, UnnamedColumnsAreNumberedAfterTheNamedOnes) {
  Fixture f;
  f.header_lines = {"alpha", "beta", "gamma"};
  f.row_widths = {5};
  VboChannelBuild b = build(f);
  EXPECT_EQ(column_of(b.layout, "column 4"), 3u);
  EXPECT_EQ(column_of(b.layout, "column 5"), 4u);
  EXPECT_EQ(vbo_column_name(3, Strings{"a", "b", "c"}), "column 4");
  EXPECT_EQ(vbo_column_name(1, Strings{"a", "b", "c"}), "b");
}

TEST(VboColumns, RolesFromColumnNames) {
  Fixture f;
  // The first eight names take roles and so make no entry in channel_columns. The underscore keeps
  // Long_accel and Lat_accel from matching the acceleration roles, which leaves exactly two
  // ordinary channels.
  f.column_names = {"sats",    "time",   "lat",      "long",       "velocity",
                    "heading", "height", "vert-vel", "Long_accel", "Lat_accel"};
  f.row_widths = {10};
  VboColumnLayout l = build(f).layout;
  EXPECT_EQ(l.sats_column, 0u);
  EXPECT_EQ(l.time_column, 1u);
  EXPECT_EQ(l.latitude_column, 2u);
  EXPECT_EQ(l.longitude_column, 3u);
  EXPECT_EQ(l.velocity_column, 4u);
  EXPECT_EQ(l.velocity_unit, VboSpeedUnit::Kmh);
  EXPECT_EQ(l.heading_column, 5u);
  EXPECT_EQ(l.height_column, 6u);
  EXPECT_EQ(l.vertical_velocity_column, 7u);
  // The velocity unit falls back to km/h, but the vertical one stays empty when nothing states it.
  EXPECT_FALSE(l.vertical_velocity_unit);
  EXPECT_FALSE(l.long_accel_column);
  EXPECT_FALSE(l.lat_accel_column);
  EXPECT_EQ(l.channel_columns.size(), 2u);
  EXPECT_EQ(column_of(l, "Long_accel"), 8u);
  EXPECT_EQ(column_of(l, "Lat_accel"), 9u);
}

TEST(VboColumns, RolesFromHeaderLinesWithLngTimeDigitsAndAviColumns) {
  Fixture f;
  // Twelve header lines meet rows of 11 cells, so the last name, END, has no cell and makes no
  // channel.
  f.header_lines = {"satellites",   "time12",       "latitude", "lng",
                    "velocity kmh", "speed",        "velocity", "AVIFileIndex",
                    "avisynctime",  "long accel g", "tsample",  "END"};
  f.row_widths = {11};
  VboColumnLayout l = build(f).layout;
  EXPECT_EQ(l.time_column, 1u);
  EXPECT_EQ(l.longitude_column, 3u);
  EXPECT_EQ(l.velocity_column, 4u);
  // A later speed column is an ordinary channel; a later "velocity" is reserved.
  EXPECT_EQ(column_of(l, "speed"), 5u);
  EXPECT_EQ(column_of(l, "velocity (2)"), 6u);
  EXPECT_EQ(l.avi_file_index_column, 7u);
  // The video columns hold a role and are channels as well, under a lower-cased name.
  EXPECT_EQ(column_of(l, "avifileindex"), 7u);
  EXPECT_EQ(column_of(l, "avisynctime"), 8u);
  EXPECT_EQ(l.long_accel_column, 9u);
  EXPECT_EQ(l.sample_period_column, 10u);
  EXPECT_FALSE(column_of(l, "END"));
}

TEST(VboColumns, ReservedNamesAreCaseSensitiveAndSkipTakenNumbers) {
  Fixture f;
  // The first column takes the velocity role, so the second may not use the reserved name. It also
  // skips "velocity (2)", although that name comes later in the list, and becomes "velocity (3)".
  f.column_names = {"speed", "velocity", "velocity (2)"};
  f.row_widths = {3};
  VboColumnLayout l = build(f).layout;
  EXPECT_EQ(l.velocity_column, 0u);
  EXPECT_EQ(column_of(l, "velocity (3)"), 1u);
  EXPECT_EQ(column_of(l, "velocity (2)"), 2u);

  Fixture upper;
  upper.column_names = {"speed", "Velocity", "sats"};
  upper.row_widths = {3};
  VboColumnLayout lu = build(upper).layout;
  EXPECT_EQ(column_of(lu, "Velocity"), 1u);
  EXPECT_EQ(lu.sats_column, 2u);
}

TEST(VboColumns, QuantityNamesAndUnitWords) {
  // The bare word matches, and so does the word plus one unit word; brackets or another word in
  // between break the match.
  EXPECT_TRUE(names_quantity("velocity", "velocity"));
  EXPECT_TRUE(names_quantity("velocity kmh", "velocity"));
  EXPECT_FALSE(names_quantity("velocity (kmh)", "velocity"));
  EXPECT_FALSE(names_quantity("velocity in kmh", "velocity"));
  EXPECT_FALSE(names_quantity("velocity quality kmh", "velocity"));
  EXPECT_TRUE(names_quantity("vertical velocity m/s", "vertical velocity"));
  EXPECT_EQ(vbo_unit_suffix("brake pressure KMH"), "KMH");
  EXPECT_FALSE(vbo_unit_suffix("brake pressure"));
  EXPECT_FALSE(vbo_unit_suffix("velocity "));
  EXPECT_EQ(speed_unit_code(" KPH "), VboSpeedUnit::Kmh);
  EXPECT_EQ(speed_unit_code("kts"), VboSpeedUnit::Knots);
  EXPECT_EQ(speed_unit_code("m/s"), VboSpeedUnit::Mps);
  EXPECT_FALSE(speed_unit_code(""));
  EXPECT_EQ(quality_unit_code("velocity quality mph"), VboSpeedUnit::Mph);
  EXPECT_EQ(quality_unit_code("velocity quality"), VboSpeedUnit::Kmh);
  EXPECT_EQ(quality_unit_code("vq"), VboSpeedUnit::Kmh);
  // A unit word in the name, in either letter case, or a time column means that no unit line is
  // needed.
  EXPECT_FALSE(needs_unit_line("Long Accel G"));
  EXPECT_FALSE(needs_unit_line("time2"));
  EXPECT_FALSE(needs_unit_line("velocity kmh"));
  EXPECT_TRUE(needs_unit_line("brake pressure"));
}

TEST(VboColumns, PositionalUnitsPairFromTheEnd) {
  // Of these eleven headers only the last needs a unit line. Given two lines, pairing from the end
  // hands it "bar" and counts "psi" as left over.
  const Strings headers = {"satellites",   "time",        "latitude",      "longitude",
                           "velocity kmh", "heading",     "height",        "vertical velocity kmh",
                           "long accel g", "lat accel g", "brake pressure"};
  VboUnitPairing one = pair_vbo_channel_units(headers, Strings{"bar"});
  EXPECT_EQ(one.units[10], "bar");
  EXPECT_EQ(one.left_over, 0u);
  VboUnitPairing two = pair_vbo_channel_units(headers, Strings{"psi", "bar"});
  EXPECT_EQ(two.units[10], "bar");
  EXPECT_EQ(two.left_over, 1u);
  // Trailing blank unit lines are dropped before pairing.
  VboUnitPairing blanks = pair_vbo_channel_units(headers, Strings{"bar", "", ""});
  EXPECT_EQ(blanks.units[10], "bar");
  EXPECT_EQ(blanks.left_over, 0u);
}

TEST(VboColumns, MangledDegreeSignsAreRepaired) {
  const Strings headers = {"oil", "water", "air"};
  // A doubly encoded degree sign before C, or a replacement character before F, becomes a plain
  // degree sign; before K the replacement character stays. The literals are split because a hex
  // escape swallows the hex digits after it, so a C or F would join the escape.
  VboUnitPairing p = pair_vbo_channel_units(headers, Strings{"\xC3\x82\xC2\xB0"
                                                             "C",
                                                             "\xEF\xBF\xBD"
                                                             "F",
                                                             "\xEF\xBF\xBD"
                                                             "K"});
  EXPECT_EQ(p.units[0],
            "\xC2\xB0"
            "C");
  EXPECT_EQ(p.units[1],
            "\xC2\xB0"
            "F");
  EXPECT_EQ(p.units[2],
            "\xEF\xBF\xBD"
            "K");
}

TEST(VboColumns, NamedUnitLinesAreNotPairedByPosition) {
  Fixture f;
  f.column_names = {"brake", "oiltemp"};
  f.header_lines = {"brake", "oiltemp"};
  // Both lines start with the name of a column, so they count as named pairs: none is surplus and
  // the layout gets no positional units.
  f.unit_lines = {"brake bar",
                  "oiltemp \xC2\xB0"
                  "C"};
  f.row_widths = {2};
  VboChannelBuild b = build(f);
  EXPECT_EQ(b.layout.surplus_unit_lines, 0u);
  EXPECT_TRUE(b.layout.channel_units.empty());

  // "oil temp °C" names "oil", which is no column: the lines are positional.
  f.unit_lines = {"brake bar",
                  "oil temp \xC2\xB0"
                  "C"};
  VboChannelBuild p = build(f);
  // Read by position, the whole line is the unit, leading word included.
  EXPECT_EQ(p.layout.channel_units.at("brake"), "brake bar");
  EXPECT_EQ(p.layout.channel_units.at("oiltemp"),
            "oil temp \xC2\xB0"
            "C");
}

TEST(VboColumns, SpeedUnitsOfRoleColumns) {
  // The header's unit word wins over a named unit line.
  Fixture f;
  // Short column names and long header lines belong together by position, so vq is recognised as
  // velocity quality through its header line.
  f.column_names = {"velocity", "vq", "vert-vel"};
  f.header_lines = {"velocity mph", "velocity quality kmh", "vertical velocity"};
  f.unit_lines = {"velocity km/h"};
  f.row_widths = {3};
  VboColumnLayout l = build(f).layout;
  EXPECT_EQ(l.velocity_unit, VboSpeedUnit::Mph);
  ASSERT_TRUE(l.velocity_quality);
  EXPECT_EQ(l.velocity_quality->first, 1u);
  EXPECT_EQ(l.velocity_quality->second, VboSpeedUnit::Kmh);
  // The quality column keeps a channel of its own, whose unit text is the header's word "kmh" and
  // not the display form "km/h".
  EXPECT_EQ(column_of(l, "vq"), 1u);
  EXPECT_EQ(l.channel_units.at("vq"), "kmh");
  EXPECT_FALSE(l.vertical_velocity_unit);

  // Without a header suffix a named unit line supplies the unit.
  Fixture named;
  named.column_names = {"velocity", "brake"};
  named.unit_lines = {"velocity := m/s", "brake bar"};
  named.row_widths = {2};
  EXPECT_EQ(build(named).layout.velocity_unit, VboSpeedUnit::Mps);

  // A velocity column named "velocity (kmh)" is no velocity role.
  Fixture bracket;
  bracket.header_lines = {"velocity (kmh)"};
  bracket.row_widths = {1};
  VboColumnLayout lb = build(bracket).layout;
  EXPECT_FALSE(lb.velocity_column);
  EXPECT_EQ(column_of(lb, "velocity (kmh)"), 0u);
}

TEST(VboColumns, NamesThatClashIgnoringCaseAreNumbered) {
  Fixture f;
  // The first column becomes the velocity role but still counts in the numbering, so the other
  // spellings start at 2 and go on to 3.
  f.column_names = {"speed", "Speed", "SPEED"};
  f.row_widths = {3};
  VboColumnLayout l = build(f).layout;
  EXPECT_EQ(l.velocity_column, 0u);
  EXPECT_EQ(column_of(l, "Speed (2)"), 1u);
  EXPECT_EQ(column_of(l, "SPEED (3)"), 2u);
}

}  // namespace
}  // namespace telemetry
