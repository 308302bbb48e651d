#include "parsers/csv/time_column.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace telemetry {
namespace {

TEST(CsvTimeCell, Kinds) {
  struct Case {
    double scale;
    std::string text;
    CsvTimeKind kind;
    double seconds;
  };
  using K = CsvTimeKind;
  const std::vector<Case> cases = {
      {1.0, "12.5", K::Number, 12.5},
      {0.001, "12500", K::Number, 12.5},
      {1.0, "+7", K::Number, 7.0},
      {1.0, "inf", K::Unreadable, 0},
      {1.0, "1e400", K::Unreadable, 0},
      {1.0, "1:02:03.5", K::Clock, 3723.5},
      {1.0, "12:34", K::Unreadable, 0},
      {1.0, "1:60:00", K::Unreadable, 0},
      {1.0, "1:00:61", K::Unreadable, 0},
      {1.0, "25:00:00", K::Clock, 90'000},
      {1.0, " 1 : 2 : 3 ", K::Clock, 3723},
      {1000.0, "0:00:01", K::Clock, 1},  // the scale is not applied to clock times
      {1.0, "2024-03-01T10:00:00Z", K::ZonedDateTime, 1'709'287'200},
      {1.0, "2024-03-01 10:00:00+01:00", K::ZonedDateTime, 1'709'283'600},
      {1.0, "2024-03-01T10:00:00-02:30", K::ZonedDateTime, 1'709'296'200},
      {1.0, "2024-03-01T10:00:00", K::LocalDateTime, 1'709'287'200},
      {1.0, "2024-02-30T10:00:00Z", K::Unreadable, 0},
      {1.0, "2024-02-29T00:00:00Z", K::ZonedDateTime, 1'709'164'800},
      {1.0, "1999-12-31T23:59:59Z", K::Unreadable, 0},
      {1.0, "2024-03-01T10:00:00.25Z", K::ZonedDateTime, 1'709'287'200.25},
      {1.0, "2024-03-01T10:00:5Z", K::Unreadable, 0},
      {1.0, "2024-03-01T10:00:00+0100", K::Unreadable, 0},
      {1.0, "2024-03-01T10:00:00.Z", K::Unreadable, 0},
      {1.0, "2024-03-01T24:00:00Z", K::Unreadable, 0},
      {1.0, "2024-03-01T10:00:00ZZ", K::Unreadable, 0},
      {1.0, "2024-13-01T10:00:00Z", K::Unreadable, 0},
      {1.0, "2024-03/01T10:00:00Z", K::Unreadable, 0},  // the second separator is checked too
      {1.0, "2024-03101 10:00:00", K::Unreadable, 0},
      {1.0, "", K::Unreadable, 0},
  };
  for (const auto& c : cases) {
    const CsvTime t = parse_time_cell(c.scale, c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    if (t.kind != CsvTimeKind::Unreadable) {
      EXPECT_DOUBLE_EQ(t.seconds, c.seconds) << c.text;
    }
  }
}

TEST(CsvTimeOrigin, RelativeAbsoluteAndClock) {
  CsvRowState s;
  EXPECT_FALSE(csv_time_origin(s, CsvTimeKind::Number, 5.0));
  EXPECT_EQ(s.origin, 0.0);

  EXPECT_EQ(csv_time_origin(s, CsvTimeKind::Number, 1'709'287'200.0), "2024-03-01T10:00:00.000Z");
  EXPECT_EQ(s.origin, 1'709'287'200.0);
  EXPECT_EQ(csv_time_origin(s, CsvTimeKind::ZonedDateTime, 1'709'287'200.4567),
            "2024-03-01T10:00:00.457Z");
  EXPECT_FALSE(csv_time_origin(s, CsvTimeKind::LocalDateTime,
                               1'709'287'200.0));  // no zone: no creation text
  EXPECT_EQ(s.origin, 1'709'287'200.0);

  // The Unix window's two ends: its first second counts, its end does not.
  EXPECT_EQ(csv_time_origin(s, CsvTimeKind::Number, 946'684'800.0), "2000-01-01T00:00:00.000Z");
  EXPECT_FALSE(csv_time_origin(s, CsvTimeKind::Number, 4'102'444'800.0));

  EXPECT_FALSE(csv_time_origin(s, CsvTimeKind::Number, 40'000.0));
  EXPECT_EQ(s.origin, 40'000.0);
  EXPECT_FALSE(csv_time_origin(s, CsvTimeKind::Clock, 86'390.0));
  EXPECT_EQ(s.origin, 86'390.0);
  EXPECT_FALSE(csv_time_origin(s, CsvTimeKind::Unreadable, 0.0));
  EXPECT_EQ(s.origin, 0.0);
}

CsvColumnMap header_map(const CsvRow& header) { return *map_csv_columns(header); }

std::optional<CsvRowRead> read(CsvRowState& s, const CsvColumnMap& m, const CsvRow& cells) {
  auto r = read_csv_row(s, m, cells);
  EXPECT_TRUE(r);
  return r ? *r : std::nullopt;
}

TEST(CsvRows, MidnightRolloverOfClockTimes) {
  const auto m = header_map({"Time", "Speed"});
  CsvRowState s;
  csv_time_origin(s, CsvTimeKind::Clock, 86'390.0);
  std::vector<std::int64_t> times;
  for (const char* t : {"23:59:50", "23:59:59", "00:00:05"})
    times.push_back(read(s, m, {t, "1"})->time_ms);
  EXPECT_EQ(times, (std::vector<std::int64_t>{0, 9'000, 15'000}));
}

TEST(CsvRows, TenHourWindow) {
  const auto m = header_map({"Time", "Speed"});
  CsvRowState s;
  csv_time_origin(s, CsvTimeKind::Number, 1'709'287'200.0);
  EXPECT_TRUE(read(s, m, {"1709323200", "1"}));       // exactly 36,000,000 ms
  EXPECT_FALSE(read(s, m, {"1709323200.001", "1"}));  // 1 ms more
  EXPECT_FALSE(read(s, m, {"1709287199", "1"}));      // before the origin
  EXPECT_FALSE(read(s, m, {"1709333200", "1"}));
  EXPECT_FALSE(read(s, m, {"x", "1"}));
  EXPECT_FALSE(read(s, m, {"1709287200"}));  // fewer than 2 cells
  // What the window left out is counted; the other skipped rows are not.
  EXPECT_EQ(s.rows_before_origin, 1u);
  EXPECT_EQ(s.rows_past_window, 2u);
  EXPECT_EQ(s.first_past_window_ms, 36'000'001);
}

TEST(CsvRows, ElapsedTimesStartingLateKeepEveryRow) {
  // Elapsed seconds that start at 30,000 s keep origin 0; the window is
  // measured from the first row, so a row at 40,000 s is not lost.
  const auto m = header_map({"Time", "Speed"});
  CsvRowState s;
  csv_time_origin(s, CsvTimeKind::Number, 30'000.0);
  EXPECT_EQ(s.origin, 0.0);
  EXPECT_EQ(read(s, m, {"30000", "1"})->time_ms, 30'000'000);
  EXPECT_EQ(read(s, m, {"40000", "1"})->time_ms, 40'000'000);
  EXPECT_TRUE(read(s, m, {"66000", "1"}));  // ten hours after the first row
  EXPECT_FALSE(read(s, m, {"66000.01", "1"}));
}

// The app's comment lines: lap records and pit lane markers are noted at the
// last row time read; anything else is no note.
TEST(CsvRows, AppCommentLines) {
  struct Case {
    const char* line;
    std::vector<CsvAppLapRecord> records;
    std::vector<CsvPitMark> pits;
  };
  const Case cases[] = {
      {"# Lap 2: 00:01:47.089", {{2, 107'089}}, {}},
      {"#Lap 12: 0:02:03.5", {{12, 123'500}}, {}},
      {"  # lap 1:  00:00:59.999  ", {{1, 59'999}}, {}},
      {"# Pit Lane Entry", {}, {{1'200, true}}},
      {"# PIT LANE EXIT", {}, {{1'200, false}}},
      {"# Pit Lane Entry soon", {}, {}},
      {"# Lap 2 00:01:47.089", {}, {}},   // no colon after the number
      {"# Lap x: 00:01:47.089", {}, {}},  // no lap number
      {"# Lap -1: 00:01:47.089", {}, {}},
      {"# Lap 3: 00:00:00.000", {}, {}},  // no time
      {"# Lap 3: 0.0004", {}, {}},        // rounds to no time
      {"# Lap 3: 0.0006", {{3, 1}}, {}},
      {"# Lap 3: 11:00:00.000", {}, {}},  // longer than a recording
      {"# Lap 3: fast", {}, {}},
      {"# Vehicle: Kart", {}, {}},
      {"Lap 2: 00:01:47.089", {}, {}},  // not a comment
  };
  const auto m = header_map({"Time", "Lap", "Speed"});
  for (const auto& c : cases) {
    CsvRowState s;
    csv_time_origin(s, CsvTimeKind::Number, 0.0);
    read(s, m, {"1.2", "1", "1"});
    const bool noted = note_csv_comment_line(s, c.line);
    EXPECT_EQ(noted, !c.records.empty() || !c.pits.empty()) << c.line;
    EXPECT_EQ(s.app_lap_records, c.records) << c.line;
    EXPECT_EQ(s.pit_marks, c.pits) << c.line;
  }
}

// A file that flags its fresh fixes (rows at 10 Hz, fixes at 1 Hz) has fixes
// only on the flagged rows; a file without the flag column keeps every row's.
TEST(CsvRows, OnlyFreshRowsAreFixes) {
  const auto m = header_map({"Time", "GPS_Update", "Latitude", "Longitude"});
  ASSERT_EQ(m.fix_update_column, 1u);
  struct Case {
    const char* flag;
    bool fix;
  };
  for (const Case c : {Case{"1", true}, Case{"0", false}, Case{"0.0", false}, Case{"", true},
                       Case{"x", true}, Case{"2", true}}) {
    CsvRowState s;
    csv_time_origin(s, CsvTimeKind::Number, 0.0);
    const auto row = read(s, m, {"0.1", c.flag, "45.0", "7.0"});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->fix.has_value(), c.fix) << c.flag;
    EXPECT_EQ(s.fix_seen, c.fix) << c.flag;
  }
  // A lap number that changes on a fresh fix was crossed since the fix
  // before: the mark's gap reaches back to it, not to the row before.
  const auto laps = header_map({"Time", "Lap", "GPS_Update", "Latitude", "Longitude"});
  CsvRowState marks;
  csv_time_origin(marks, CsvTimeKind::Number, 0.0);
  for (int i = 0; i <= 25; ++i) {
    read(marks, laps,
         {std::to_string(i * 0.1), i < 20 ? "1" : "2", i % 10 == 0 ? "1" : "0", "45.0", "7.0"});
  }
  EXPECT_EQ(marks.lap_marks,
            (std::vector<CsvLapMark>{{0, 1, false, 0.0}, {2000, 2, true, 1000.0}}));

  const auto plain = header_map({"Time", "Update", "Latitude", "Longitude"});
  EXPECT_FALSE(plain.fix_update_column);
  CsvRowState s;
  csv_time_origin(s, CsvTimeKind::Number, 0.0);
  EXPECT_TRUE(read(s, plain, {"0.1", "0", "45.0", "7.0"})->fix);
}

TEST(CsvRows, LapMarks) {
  const auto m = header_map({"Time", "Lap", "Speed"});
  CsvRowState s;
  csv_time_origin(s, CsvTimeKind::Number, 0.0);
  const char* laps[] = {"0", "0", "1", "1", "2"};
  for (int i = 0; i < 5; ++i) read(s, m, {std::to_string(i * 0.1), laps[i], "1"});
  EXPECT_EQ(s.lap_marks, (std::vector<CsvLapMark>{{200, 1, true, 100.0}, {400, 2, true, 100.0}}));

  CsvRowState first;
  csv_time_origin(first, CsvTimeKind::Number, 0.0);
  read(first, m, {"0", "1", "1"});
  read(first, m, {"0.1", "+1", "1"});
  read(first, m, {"0.2", "x", "1"});    // not an integer: no change
  read(first, m, {"0.3", "1.5", "1"});  // not an integer either
  read(first, m, {"0.4", "-", "1"});
  read(first, m, {"0.5", "99999999999", "1"});  // overflows 32 bits
  EXPECT_EQ(first.lap_marks, (std::vector<CsvLapMark>{{0, 1, false, 0.0}}));
  read(first, m, {"0.6", "-3", "1"});
  ASSERT_EQ(first.lap_marks.size(), 2u);
  EXPECT_EQ(first.lap_marks[1].lap, -3);
}

TEST(CsvRows, LapMarkOnRepeatedTimeMeasuresFromTheRowBefore) {
  const auto m = header_map({"Time", "Lap", "Speed"});
  CsvRowState s;
  csv_time_origin(s, CsvTimeKind::Number, 0.0);
  read(s, m, {"0", "1", "1"});
  read(s, m, {"0.1", "1", "1"});
  read(s, m, {"0.1", "2", "1"});  // same time as the row before
  ASSERT_EQ(s.lap_marks.size(), 2u);
  EXPECT_EQ(s.lap_marks[1], (CsvLapMark{100, 2, true, 100.0}));
}

TEST(CsvRows, Fixes) {
  const auto m = header_map({"Time", "Latitude", "Longitude"});
  CsvRowState s;
  EXPECT_FALSE(read(s, m, {"0", "0", "0"})->fix);
  EXPECT_TRUE(read(s, m, {"0", "90", "-180"})->fix);
  EXPECT_FALSE(read(s, m, {"0", "90.1", "0"})->fix);
  EXPECT_FALSE(read(s, m, {"0", "", "1"})->fix);
  EXPECT_FALSE(read(s, m, {"0", "51"})->fix);  // longitude cell missing
  const auto row = read(s, m, {"1.5", "0", "0.000001"});
  ASSERT_TRUE(row->fix);
  EXPECT_EQ(row->fix->timestamp_ms, 1500);
  EXPECT_FALSE(row->fix->fix);
  EXPECT_TRUE(s.fix_seen);
  EXPECT_EQ(s.last_fix_time, 1500u);
}

TEST(CsvRows, NextValidGpsRow) {
  GPSPoint good;
  good.latitude = 1;
  good.longitude = 2;
  GPSPoint flagged = good;
  flagged.fix = 0;
  const std::vector<CsvRowRead> rows = {{0, std::nullopt}, {1, flagged}, {2, good}, {3, good}};
  std::size_t cursor = 0;
  EXPECT_EQ(next_valid_gps_row(rows, cursor)->time_ms, 2);
  EXPECT_EQ(next_valid_gps_row(rows, cursor)->time_ms, 3);
  EXPECT_EQ(next_valid_gps_row(rows, cursor), nullptr);
}

TEST(CsvRows, ChannelValues) {
  const auto m = header_map({"Time", "RPM", "Speed (mph)", "Speed (mph)", "IAT"});
  std::map<std::string, double> got;
  for_each_csv_channel_value(
      m, CsvRow{"0", "23000", "100", "100", "abc"},
      [&](std::size_t, const std::string& name, double v) { got[name] = v; });
  EXPECT_EQ(got.size(), 2u);
  EXPECT_DOUBLE_EQ(got.at("VSPD"), 160.9344);
  EXPECT_EQ(got.at("VSPD (2)"), 100.0);  // the second mph column keeps mph
  got.clear();
  for_each_csv_channel_value(
      m, CsvRow{"0", "abc", "", "1e400"},
      [&](std::size_t, const std::string& name, double v) { got[name] = v; });
  EXPECT_TRUE(got.empty());
}

TEST(CsvRows, CellBudget) {
  const auto m = header_map({"Time", "Speed"});
  CsvRowState s;
  s.cells_seen = 26'214'398;  // the header and earlier rows
  ASSERT_TRUE(read_csv_row(s, m, CsvRow{"0", "1"}));
  EXPECT_EQ(s.cells_seen, 26'214'400u);
  auto over = read_csv_row(s, m, CsvRow{"x"});
  ASSERT_FALSE(over);
  // The reader puts the line in; the count and the limit are the message's.
  EXPECT_EQ(over.error().to_string(),
            "CSV parse error at line 0: CSV has too many cells: 26214401 by this line, over the "
            "limit of 26214400");
}

struct RecordingSinks : ReplayCursor, ReplaySampleSink {
  std::vector<std::tuple<std::size_t, std::int64_t, double>> advanced, set;
  std::optional<std::size_t> channel_for_column(std::size_t column) const override {
    if (column == 1) return 7;
    return std::nullopt;
  }
  void advance_replay_cursor(std::size_t channel, std::int64_t t, double v) override {
    advanced.emplace_back(channel, t, v);
  }
  void set_replay_sample(std::size_t column, std::int64_t t, double v) override {
    set.emplace_back(column, t, v);
  }
};

TEST(CsvRows, ReplayEntriesFeedTheSameValues) {
  const auto m = header_map({"Time", "RPM", "TPS"});
  RecordingSinks sinks;
  const CsvRow row = {"1", "5000", "50"};
  push_csv_row_channels(m, row, 1000, sinks);
  push_csv_row_channels_bitmap(m, row, 1000, sinks);
  EXPECT_EQ(sinks.advanced,
            (std::vector<std::tuple<std::size_t, std::int64_t, double>>{{7, 1000, 5000.0}}));
  EXPECT_EQ(sinks.set.size(), 2u);
}

}  // namespace
}  // namespace telemetry
