#include "parsers/csv/csv.h"
#include "parsers/csv/time_column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"
#include "telemetry/analysis/focus/session_metrics.h"
#include "telemetry/analysis/focus/verdict.h"
#include "testing/aim_race.h"
#include "testing/capture_dump.h"
#include "testing/testdata.h"
#include "util/parse.h"

namespace telemetry {
namespace {

std::expected<CaptureTelemetry, ParseError> read_text(const std::string& text) {
  return read_csv(CsvReaderInput{text, text.size()});
}

CaptureTelemetry read_ok(const std::string& text) {
  auto c = read_text(text);
  EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
  return c ? *c : CaptureTelemetry{};
}

TEST(CsvReader, PreambleHeaderAndHundredRows) {
  std::string text = "My Lap Timer export\nVenue,Somewhere\nUnits,metric\n";
  text += "Time,Lap,Latitude,Longitude,Speed (km/h),RPM\n";
  for (int i = 0; i < 100; ++i) {
    std::ostringstream row;
    row.precision(10);
    row << i * 0.1 << ",1," << 51.0 + i * 1e-5 << "," << -1.0 - i * 1e-5 << "," << 100 + i << ","
        << 5000 + i << "\n";
    text += row.str();
  }
  const auto c = read_ok(text);
  ASSERT_EQ(c.gps_points.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i)
    EXPECT_EQ(c.gps_points[i].timestamp_ms, static_cast<std::int64_t>(i * 100));

  std::vector<std::string> names;
  for (const auto& ch : c.channels) {
    names.push_back(ch.short_name);
    EXPECT_EQ(ch.sample_rate, 10u);
    EXPECT_EQ(ch.index, ch.column_index);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"LAP", "GPS_Lat", "GPS_Lon", "VSPD", "RPM"}));
  EXPECT_EQ(c.channels[0].index, 1u);
  EXPECT_EQ(c.channels[4].index, 5u);
  EXPECT_EQ(c.channels[3].unit, "km/h");
  EXPECT_EQ(c.channels[3].long_name, "Speed (km/h)");
  EXPECT_EQ(c.channel_series.at("RPM").size(), 100u);
  EXPECT_EQ(c.channel_series.at("VSPD")[99].value, 199.0);

  ASSERT_TRUE(c.track_info);
  EXPECT_EQ(c.track_info->name, "Telemetry Session");
  EXPECT_NEAR(c.track_info->latitude, 51.000495, 1e-9);
  EXPECT_NEAR(c.track_info->longitude, -1.000495, 1e-9);
  EXPECT_FALSE(c.metadata);
  EXPECT_TRUE(c.warnings.empty());
  // Lap 1 from the first row, closed by the last fix.
  ASSERT_EQ(c.laps.size(), 1u);
  EXPECT_EQ(c.laps[0].time_ms, 9'900);
  EXPECT_EQ(c.file_size_bytes, text.size());
  EXPECT_TRUE(c.recording_digest);
}

// Rows every 100 ms from 0 to `end_ms`; the lap number changes at the given
// times; fixes on every row when asked.
std::string lap_file(const std::vector<std::pair<std::int64_t, int>>& changes, std::int64_t end_ms,
                     bool fixes) {
  std::string text = fixes ? "Time,Lap,Latitude,Longitude\n" : "Time,Lap,Speed\n";
  int lap = changes.front().first == 0 ? changes.front().second : 0;
  std::size_t next = 0;
  for (std::int64_t t = 0; t <= end_ms; t += 100) {
    while (next < changes.size() && changes[next].first <= t) lap = changes[next++].second;
    text += std::to_string(t / 1000) + "." + std::to_string(t % 1000 / 100) + "," +
            std::to_string(lap) + (fixes ? ",51.5,-0.1\n" : ",100\n");
  }
  return text;
}

TEST(CsvReader, LapsFromLapMarks) {
  const auto c = read_ok(lap_file({{0, 1}, {60'000, 2}, {120'500, 3}}, 150'000, true));
  ASSERT_EQ(c.laps.size(), 3u);
  EXPECT_EQ(c.laps[0].number, 1);
  EXPECT_EQ(c.laps[0].start_time_ms, 0);
  EXPECT_EQ(c.laps[0].end_time_ms, 60'000);
  EXPECT_FALSE(c.laps[0].timing_resolution_ms);
  EXPECT_TRUE(c.laps[0].valid);
  EXPECT_EQ(c.laps[1].time_ms, 60'500);
  EXPECT_EQ(c.laps[1].cumulative_ms, 120'500);
  EXPECT_EQ(c.laps[1].timing_resolution_ms, 100.0);
  EXPECT_TRUE(c.laps[1].valid);
  EXPECT_EQ(c.laps[2].time_ms, 29'500);
  EXPECT_FALSE(c.laps[2].timing_resolution_ms);
  EXPECT_FALSE(c.laps[2].valid);  // cut short by the end of the recording
  for (const auto& lap : c.laps) EXPECT_EQ(lap.timing_source, LapTimingSource::SampleBoundary);

  // Without fixes the last mark has nothing to close it.
  const auto no_fix = read_ok(lap_file({{0, 1}, {60'000, 2}, {120'500, 3}}, 150'000, false));
  ASSERT_EQ(no_fix.laps.size(), 2u);
  EXPECT_EQ(no_fix.laps[1].number, 2);
}

TEST(CsvReader, ShortAndOutOfRangeLaps) {
  // Two changes 500 ms apart: the short lap between them is dropped.
  const auto c = read_ok(lap_file({{0, 1}, {30'000, 2}, {30'500, 3}, {60'000, 4}}, 60'000, true));
  std::vector<int> numbers;
  for (const auto& lap : c.laps) numbers.push_back(lap.number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
  EXPECT_EQ(c.laps[1].start_time_ms, 30'500);

  // Lap numbers beyond 16 bits or negative never start a lap but end the one before.
  const auto odd =
      read_ok(lap_file({{0, 1}, {10'000, 70'000}, {20'000, -1}, {30'000, 2}}, 40'000, true));
  ASSERT_EQ(odd.laps.size(), 2u);
  EXPECT_EQ(odd.laps[0].end_time_ms, 10'000);
  EXPECT_EQ(odd.laps[1].number, 2);
  // 65535 is the largest lap number; 65536 ends it.
  const auto top = read_ok(lap_file({{0, 65'535}, {10'000, 65'536}}, 20'000, true));
  ASSERT_EQ(top.laps.size(), 1u);
  EXPECT_EQ(top.laps[0].number, 65'535);
  EXPECT_EQ(top.laps[0].end_time_ms, 10'000);

  // Lap 0 is a lap number like any other: between laps 1 and 2 it is a lap of
  // its own, and the short lap 2 after it is the third, cut short.
  const auto zero = read_ok(lap_file({{0, 1}, {60'000, 0}, {120'000, 2}}, 150'000, true));
  numbers.clear();
  for (const auto& lap : zero.laps) numbers.push_back(lap.number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 0, 2}));
  ASSERT_EQ(zero.laps.size(), 3u);
  EXPECT_TRUE(zero.laps[1].valid);
  EXPECT_FALSE(zero.laps[2].valid);
}

TEST(CsvReader, FirstLapBegunInsideTheRecordingIsNotValidWhenShort) {
  // The recording starts 5 s before the end of lap 7.
  const auto c = read_ok(
      lap_file({{0, 7}, {5'000, 8}, {65'000, 9}, {125'000, 10}, {185'000, 11}}, 190'000, true));
  ASSERT_EQ(c.laps.size(), 5u);
  EXPECT_EQ(c.laps[0].number, 7);
  EXPECT_FALSE(c.laps[0].valid);
  EXPECT_TRUE(c.laps[1].valid);
  EXPECT_TRUE(c.laps[3].valid);
  EXPECT_FALSE(c.laps[4].valid);

  // A recording that starts with lap 0 before the first lap keeps its first
  // lap: that lap's mark has a row before it.
  const auto clean =
      read_ok(lap_file({{0, 0}, {5'000, 1}, {65'000, 2}, {125'000, 3}}, 185'000, true));
  ASSERT_EQ(clean.laps.size(), 3u);
  EXPECT_TRUE(clean.laps[0].valid);
}

TEST(CsvReader, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a,b,c\n1,2,3\n",
       "Invalid file format: Could not find CSV header row with Time or GPS columns"},
      {"", "Invalid file format: Could not find CSV header row with Time or GPS columns"},
      {"Time (weeks),Latitude,Longitude\n", "CSV parse error at line 0: Unsupported CSV time unit"},
      {"Time,Latitude,Longitude\n0,1,2\n" + std::string(70'000, '1') + "\n",
       "CSV parse error at line 3: CSV row is too large"},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.text);
    ASSERT_FALSE(r) << c.text.substr(0, 40);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

TEST(CsvReader, LineLimits) {
  // 1,000,051 lines fail before the header is searched for.
  std::string many(1'000'051, '\n');
  auto r = read_text(many);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "CSV parse error at line 1000051: CSV has too many rows: 1000051 lines in the file, "
            "over the limit of 1000050 (1000000 data rows)");
  // 1,000,050 empty lines pass that test and fail for lack of a header.
  many.pop_back();
  r = read_text(many);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Invalid file format: Could not find CSV header row with Time or GPS columns");
  // More than 1,000,001 lines from the header on.
  std::string from_header = "Time,Latitude,Longitude\n" + std::string(1'000'001, '\n');
  r = read_text(from_header);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "CSV parse error at line 1000002: CSV has too many rows: 1000002 lines from the "
            "header on, over the limit of 1000001 (1000000 data rows)");
  // The header and 1,000,000 rows, the most there may be: every row is read,
  // the last one too.
  std::string most = "Time (ms),Speed (km/h),Gear\n";
  most.reserve(most.size() + 12'000'000);
  for (int i = 0; i < 1'000'000; ++i) {
    most += std::to_string(i);
    most += i + 1 == 1'000'000 ? ",123,\n" : ",100,\n";
  }
  const auto all = read_ok(most);
  const auto& speed = all.channel_series.at("VSPD");
  ASSERT_EQ(speed.size(), 1'000'000u);
  EXPECT_EQ(speed.back().timestamp_ms, 999'999);
  EXPECT_EQ(speed.back().value, 123.0);
}

TEST(CsvReader, UnreadableTimesGiveAnEmptyCapture) {
  const auto c = read_ok("Time,Latitude,Longitude\nx,51,0\ny,52,0\n");
  EXPECT_TRUE(c.gps_points.empty());
  EXPECT_TRUE(c.channels.empty());
  EXPECT_FALSE(c.metadata);
  EXPECT_FALSE(c.recording_digest);
  EXPECT_FALSE(c.track_info);
}

TEST(CsvReader, UnixTimesGiveCreationTime) {
  const auto c = read_ok("Time,Speed,RPM\r\n1709287200,10,1000\r\n1709287200.1,11,1001\r\n");
  ASSERT_TRUE(c.metadata);
  EXPECT_EQ(c.metadata->created_at, "2024-03-01T10:00:00.000Z");
  const auto& vspd = c.channel_series.at("VSPD");
  ASSERT_EQ(vspd.size(), 2u);
  EXPECT_EQ(vspd[1].timestamp_ms, 100);
  EXPECT_TRUE(c.recording_digest);  // a signal channel, no fixes
}

// Rows outside the ten-hour window are left out, and the capture says how many
// and from when; a recording within the window raises nothing.
TEST(CsvReader, RowsOutsideTheTimeWindowAreCountedInAWarning) {
  // `rows` rows `step_ms` apart from `first_s`, each a fix; `before` adds a
  // row one second before the first after it.
  const auto file = [](std::int64_t first_s, std::int64_t step_ms, std::int64_t rows,
                       bool before) {
    std::string text = "Time,Latitude,Longitude\n";
    text.reserve(static_cast<std::size_t>(rows) * 32);
    for (std::int64_t i = 0; i < rows; ++i) {
      const std::int64_t ms = first_s * 1000 + i * step_ms;
      text += std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + ",51.5,-0.1\n";
      if (before && i == 0) text += std::to_string(first_s - 1) + ",51.5,-0.1\n";
    }
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t fixes;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"an 11.4-hour stint at 10 Hz", file(0, 100, 410'000, false), 360'001,
       {"CSV_ROWS_PAST_TEN_HOURS: 49999 data row(s) more than 10 hours after the first row were "
        "left out, from 10:00:00.100 (36000100 ms) on."}},
      {"Unix times each minute for 11 hours", file(1'709'287'200, 60'000, 661, false), 601,
       {"CSV_ROWS_PAST_TEN_HOURS: 60 data row(s) more than 10 hours after the first row were "
        "left out, from 10:01:00.000 (36060000 ms) on."}},
      {"elapsed times from 600 s to exactly ten hours later", file(600, 60'000, 601, false), 601,
       {}},
      {"a Unix time before the first", file(1'709'287'200, 100, 20, true), 20,
       {"CSV_ROWS_BEFORE_START: 1 data row(s) timed before the capture's time zero were left "
        "out."}},
  };
  for (const auto& c : cases) {
    const auto capture = read_ok(c.text);
    EXPECT_EQ(capture.gps_points.size(), c.fixes) << c.what;
    EXPECT_EQ(capture.warnings, c.warnings) << c.what;
  }
}

TEST(CsvReader, DialectsOfRealExports) {
  // TrackAddict: '#' comment lines and a quoted header.
  const auto ta = read_ok(
      "# RaceRender Data: TrackAddict 4.6.4\n# Vehicle: Car\n"
      "\"Time\",\"UTC Time\",\"Lap\",\"Latitude\",\"Longitude\",\"Speed (Km/h)\"\n"
      "0.000,1700000000.000,0,51.5,-0.1,100.5\n0.100,1700000000.100,0,51.5001,-0.1,101.0\n");
  EXPECT_EQ(ta.gps_points.size(), 2u);
  EXPECT_EQ(ta.channel_series.at("VSPD")[1].value, 101.0);

  // AiM CSV: everything quoted, a units row and blank lines.
  const auto aim = read_ok(
      "\"Format\",\"AiM CSV File\"\n\"Venue\",\"Track\"\n\n"
      "\"Time\",\"GPS Speed\",\"RPM\",\"GPS Latitude\",\"GPS Longitude\"\n"
      "\"s\",\"m/s\",\"rpm\",\"deg\",\"deg\"\n\n"
      "\"0.000\",\"10.0\",\"3000\",\"45.1\",\"7.2\"\n\"0.050\",\"20.0\",\"3100\",\"45.1001\",\"7."
      "2\"\n");
  const auto& speed = aim.channel_series.at("VSPD");
  ASSERT_EQ(speed.size(), 2u);
  EXPECT_DOUBLE_EQ(speed[0].value, 36.0);  // m/s from the units row, converted to km/h
  EXPECT_EQ(aim.gps_points.size(), 2u);
  EXPECT_EQ(aim.gps_points[1].timestamp_ms, 50);
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, ',')) out.push_back(cell);
  return out;
}

std::string read_testdata(const std::string& relative) {
  const std::string path = testing::testdata_dir() + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot open " << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A TrackAddict log: rows at 10 Hz, a fresh fix once a second (GPS_Update),
// the app's lap records and pit lane markers as comment lines. The lap
// column changes on the first fix after the line, up to a second late; the
// app's records are the lap times, laid end to end from the first lap's
// start. Lap 3 enters the pit lane, lap 4 leaves it.
TEST(CsvReader, TrackAddictLogTakesTheAppsLapsFixesAndPitLane) {
  const std::string text = read_testdata("trackaddict/pit_session.csv");
  ASSERT_FALSE(text.empty());
  const auto c = read_ok(text);

  ASSERT_EQ(c.gps_points.size(), 61u);  // 601 rows, one fresh fix a second
  for (const auto& p : c.gps_points) EXPECT_EQ(p.timestamp_ms % 1000, 0) << p.timestamp_ms;

  struct Expected {
    int number;
    std::int64_t start_ms, time_ms;
    bool valid;
    std::optional<LapTimingSource> source;
  };
  const Expected expected[] = {
      {1, 4'000, 12'450, true, LapTimingSource::LoggerRecord},
      {2, 16'450, 12'230, true, LapTimingSource::LoggerRecord},
      {3, 28'680, 17'560, false, LapTimingSource::LoggerRecord},    // pit lane entry
      {4, 46'240, 13'760, false, LapTimingSource::SampleBoundary},  // pit lane exit
  };
  ASSERT_EQ(c.laps.size(), std::size(expected));
  for (std::size_t i = 0; i < c.laps.size(); ++i) {
    const Lap& lap = c.laps[i];
    const Expected& e = expected[i];
    EXPECT_EQ(lap.number, e.number);
    EXPECT_EQ(lap.start_time_ms, e.start_ms) << e.number;
    EXPECT_EQ(lap.time_ms, e.time_ms) << e.number;
    EXPECT_EQ(lap.end_time_ms, e.start_ms + e.time_ms) << e.number;
    EXPECT_EQ(lap.cumulative_ms, lap.end_time_ms) << e.number;
    EXPECT_EQ(lap.valid, e.valid) << e.number;
    EXPECT_EQ(lap.timing_source, e.source) << e.number;
    // The app's records carry no sampled-axis resolution to claim.
    if (e.source == LapTimingSource::LoggerRecord) {
      EXPECT_FALSE(lap.timing_resolution_ms);
    }
  }

  const Channel* brake = nullptr;
  for (const auto& ch : c.channels)
    if (ch.short_name == "Brake (calculated)") brake = &ch;
  ASSERT_NE(brake, nullptr);
  EXPECT_FALSE(brake->unit);
}

// Which laps a pit lane span reaches: laps 1 to 4 run 0-10, 10-20, 20-30 and
// 30-40 s, and the markers stand at the times given.
TEST(CsvReader, LapsInsideThePitLaneAreNotValid) {
  struct Case {
    const char* what;
    std::vector<CsvPitMark> marks;
    std::vector<bool> valid;
  };
  const Case cases[] = {
      {"none", {}, {true, true, true, true}},
      {"entry and exit in one lap", {{12'000, true}, {15'000, false}}, {true, false, true, true}},
      {"through the line", {{18'000, true}, {23'000, false}}, {true, false, false, true}},
      {"exit at a lap's start", {{18'000, true}, {20'000, false}}, {true, false, true, true}},
      {"entry at a lap's end", {{20'000, true}, {22'000, false}}, {true, true, false, true}},
      {"entry without exit", {{25'000, true}}, {true, true, false, false}},
      {"exit without entry", {{5'000, false}}, {false, true, true, true}},
      {"two stops", {{2'000, true}, {3'000, false}, {32'000, true}, {33'000, false}},
       {false, true, true, false}},
  };
  for (const auto& c : cases) {
    CsvRowState state;
    for (int i = 0; i < 4; ++i)
      state.lap_marks.push_back(CsvLapMark{static_cast<std::uint64_t>(i) * 10'000,
                                           i + 1, i > 0, i > 0 ? 100.0 : 0.0});
    state.lap_marks.push_back(CsvLapMark{40'000, 5, true, 100.0});
    state.pit_marks = c.marks;
    const auto laps = laps_from_lap_marks(state);
    std::vector<bool> valid;
    for (const auto& lap : laps) valid.push_back(lap.valid);
    EXPECT_EQ(valid, c.valid) << c.what;
  }
}

// A lap record takes over only the lap its number names and only when it
// lies within two seconds of that lap's rows; the lap after a lap the app
// timed starts where that one now ends. Laps 1 and 2 run 0-10 and 10-20 s.
TEST(CsvReader, AppLapRecordsReplaceOnlyTheirOwnLap) {
  using StartAndTime = std::pair<std::int64_t, std::int64_t>;
  struct Case {
    std::vector<CsvAppLapRecord> records;
    std::vector<StartAndTime> laps;
  };
  const Case cases[] = {
      {{}, {{0, 10'000}, {10'000, 10'000}}},
      {{{2, 10'400}}, {{0, 10'000}, {10'000, 10'400}}},
      {{{2, 12'000}}, {{0, 10'000}, {10'000, 12'000}}},  // two seconds off: still its lap
      {{{0, 10'000}}, {{0, 10'000}, {10'000, 10'000}}},   // no lap 0 here
      {{{1, 8'000}, {2, 12'000}}, {{0, 8'000}, {8'000, 12'000}}},
      {{{1, 10'300}}, {{0, 10'300}, {10'300, 9'700}}},
      {{{1, 7'999}, {2, 12'001}}, {{0, 10'000}, {10'000, 10'000}}},  // too far: another lap's
      {{{3, 10'400}}, {{0, 10'000}, {10'000, 10'000}}},                // no such lap
      {{{1, 10'300}, {1, 10'600}}, {{0, 10'300}, {10'300, 9'700}}},   // the first of a number
  };
  for (const auto& c : cases) {
    CsvRowState state;
    state.lap_marks = {{0, 1, true, 100.0}, {10'000, 2, true, 100.0}, {20'000, 3, true, 100.0}};
    state.app_lap_records = c.records;
    const auto laps = laps_from_lap_marks(state);
    std::vector<StartAndTime> got;
    for (const auto& lap : laps) {
      got.emplace_back(lap.start_time_ms, lap.time_ms);
      EXPECT_EQ(lap.end_time_ms, lap.start_time_ms + lap.time_ms);
      EXPECT_EQ(lap.cumulative_ms, lap.end_time_ms);
    }
    EXPECT_EQ(got, c.laps) << c.records.size();
  }
}

// An AiM CSV export keeps its laps in its preamble: the seconds at which the
// logger's lap beacon fired. The laps are the pieces between them, timed to
// the beacon's millisecond; the out-lap before the first marker is numbered
// 0 and the piece the recording ends inside is not valid. The same
// recording quoted, unquoted, and with the preamble's empty cells trimmed.
constexpr std::int64_t kAimMarkersMs[] = {21'912, 46'258, 71'344, 95'202, 104'000};

std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find("\r\n", at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The unquoted export with its preamble rows' trailing empty cells trimmed.
std::string trimmed_preamble(const std::string& text) {
  std::string out;
  bool preamble = true;
  for (std::string line : crlf_lines(text)) {
    if (line.starts_with("Time,GPS Speed")) preamble = false;
    while (preamble && !line.empty() && line.back() == ',') line.pop_back();
    out += line + "\r\n";
  }
  return out;
}

// The export as one that quotes every cell writes it, its preamble trimmed.
std::string quoted_form(const std::string& text) {
  std::string out;
  for (const std::string& line : crlf_lines(trimmed_preamble(text))) {
    if (!line.empty()) {
      out += '"';
      for (const char ch : line) out += ch == ',' ? std::string("\",\"") : std::string(1, ch);
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

TEST(CsvReader, AimExportTakesItsLapsFromTheBeaconMarkers) {
  const std::string plain = read_testdata("aim/kart_session.csv");
  ASSERT_FALSE(plain.empty());
  ASSERT_NE(plain.find("Beacon Markers,21.912,"), std::string::npos);
  ASSERT_NE(plain.find("Duration,104,,,,,\r\n"), std::string::npos);  // padded with empty cells
  const std::string quoted = quoted_form(plain);
  ASSERT_NE(quoted.find("\"Duration\",\"104\"\r\n\"Segment\"\r\n"), std::string::npos);
  ASSERT_NE(quoted.find("\"0.050\",\"37.37\",\"9\","), std::string::npos);
  for (const std::string& text : {plain, quoted, trimmed_preamble(plain)}) {
    const auto c = read_ok(text);
    EXPECT_EQ(c.gps_points.size(), 2081u);  // 104 s at 20 Hz
    EXPECT_TRUE(c.warnings.empty()) << c.warnings.front();
    ASSERT_EQ(c.laps.size(), 5u);
    std::int64_t start = 0;
    for (std::size_t i = 0; i < c.laps.size(); ++i) {
      const Lap& lap = c.laps[i];
      EXPECT_EQ(lap.number, i);
      EXPECT_EQ(lap.start_time_ms, start);
      EXPECT_EQ(lap.end_time_ms, kAimMarkersMs[i]);
      EXPECT_EQ(lap.time_ms, kAimMarkersMs[i] - start);
      EXPECT_EQ(lap.valid, i != 0 && i != 4) << "lap " << i;
      EXPECT_EQ(lap.timing_source, LapTimingSource::LoggerRecord);
      EXPECT_EQ(lap.timing_resolution_ms, 1.0);  // the markers are written to the millisecond
      start = kAimMarkersMs[i];
    }
  }
}

// A markers row that cannot be the beacon's times is refused with the value
// and the reason, and gives no laps (the export has no lap column); Segment
// Times that do not match the markers are said, and the markers kept.
TEST(CsvReader, AimBeaconMarkersThatCannotBeLapsAreRefused) {
  const std::string text = read_testdata("aim/kart_session.csv");
  ASSERT_FALSE(text.empty());
  const std::string markers = "Beacon Markers,21.912,46.258,71.344,95.202,104,";
  const std::string duration = "Duration,104,,,,,";
  const std::string segments = "Segment Times,0:21.912,0:24.346,0:25.086,0:23.858,0:08.798,";
  ASSERT_NE(text.find(markers), std::string::npos);
  ASSERT_NE(text.find(duration), std::string::npos);
  ASSERT_NE(text.find(segments), std::string::npos);
  const std::string refused = "CSV_BEACON_MARKERS_REFUSED: the preamble's Beacon Markers are not read as laps: ";
  const std::string outside = " s) lies outside the recording, which runs from 0 to at most ten hours";
  struct Case {
    std::string from, to;
    std::string warning;
    std::size_t laps;
  };
  const Case cases[] = {
      {markers, "Beacon Markers,21.912,71.344,46.258,95.202,104",
       refused + "marker 3 (46.258 s) does not come after marker 2 (71.344 s)", 0},
      {markers, "Beacon Markers,21.912,46.258,46.258,95.202,104",
       refused + "marker 3 (46.258 s) does not come after marker 2 (46.258 s)", 0},
      {markers, "Beacon Markers,21.912,46.258,71.344,95.202,104.5",
       refused + "marker 5 (104.5 s) lies past the recording's Duration of 104 s", 0},
      {markers, "Beacon Markers,21.912,1:17.200,71.344",
       refused + "marker 2 ('1:17.200') is not a number of seconds", 0},
      {markers, "Beacon Markers,21.912,-46.258,71.344", refused + "marker 2 (-46.258" + outside,
       0},
      {markers, "Beacon Markers,-5,21.912", refused + "marker 1 (-5" + outside, 0},
      {markers, "Beacon Markers,21.912,1e308", refused + "marker 2 (1e308" + outside, 0},
      {markers, "Beacon Markers,21.912,36000.001", refused + "marker 2 (36000.001" + outside, 0},
      {markers, "Beacon Markers,,,", refused + "the row holds no marker", 0},
      {duration, "Duration,0", refused + "the Duration '0' is not a positive number of seconds",
       0},
      {duration, "Duration,-5", refused + "the Duration '-5' is not a positive number of seconds",
       0},
      {duration, "Duration,36000.001",
       refused + "the Duration of 36000.001 s is longer than the ten hours the reader reads", 0},
      {segments, "Segment Times,0:21.912,0:24.346,0:25.086,0:23.868,0:08.798",
       "CSV_SEGMENT_TIMES_DIFFER: segment time 4 ('0:23.868') is not the 23858 ms between its "
       "Beacon Markers; the markers are read as laps",
       5},
      {segments, "Segment Times,0:21.912,0:24.346",
       "CSV_SEGMENT_TIMES_DIFFER: the preamble's Segment Times list 2 pieces where the Beacon "
       "Markers cut 5; the markers are read as laps",
       5},
      // Printed to a hundredth, a segment a hundredth off its piece differs.
      {segments, "Segment Times,0:21.91,0:24.35,0:25.09,0:23.87,0:08.80",
       "CSV_SEGMENT_TIMES_DIFFER: segment time 4 ('0:23.87') is not the 23858 ms between its "
       "Beacon Markers; the markers are read as laps",
       5},
      // Printed to a tenth, a segment a tenth off its piece differs.
      {segments, "Segment Times,0:21.9,0:24.3,0:25.1,0:23.7,0:08.8",
       "CSV_SEGMENT_TIMES_DIFFER: segment time 4 ('0:23.7') is not the 23858 ms between its "
       "Beacon Markers; the markers are read as laps",
       5},
  };
  for (const Case& k : cases) {
    std::string changed = text;
    changed.replace(changed.find(k.from), k.from.size(), k.to);
    const auto c = read_ok(changed);
    EXPECT_EQ(c.warnings, std::vector<std::string>{k.warning}) << k.to;
    EXPECT_EQ(c.laps.size(), k.laps) << k.to;
  }
  // Segment times agree with their piece at the precision they are printed
  // to: within 2 ms when written to the millisecond (each of the two
  // rounded), a whole minute among them; to the tenth, or to the second,
  // when printed so.
  for (const auto& [markers_row, segments_row] :
       {std::pair<std::string, std::string>{markers,
                                            "Segment Times,0:21.912,0:24.346,0:25.086,0:23.856,"
                                            "0:08.798"},
        {markers, "Segment Times,0:21.912,0:24.346,0:25.086,0:23.860,0:08.798"},
        {"Beacon Markers,60,104", "Segment Times,1:00.000,0:44.000"},
        {markers, "Segment Times,0:21.9,0:24.3,0:25.1,0:23.9,0:08.8"},
        {markers, "Segment Times,0:21.91,0:24.35,0:25.09,0:23.86,0:08.80"},
        {"Beacon Markers,21.95,46.258,71.344,95.202,104",
         "Segment Times,0:22.0,0:24.3,0:25.1,0:23.9,0:08.8"},
        {markers, "Segment Times,0:22,0:24,0:25,0:24,0:09"},
        {"Beacon Markers,60,103.7", "Segment Times,1:00.,0:44."}}) {
    std::string changed = text;
    changed.replace(changed.find(markers), markers.size(), markers_row);
    changed.replace(changed.find(segments), segments.size(), segments_row);
    EXPECT_TRUE(read_ok(changed).warnings.empty()) << segments_row;
  }
  {
    std::string changed = text;
    changed.replace(changed.find(segments), segments.size(),
                    "Segment Times,0:21.912,0:24.346,0:25.086,0:23.855,0:08.798");
    EXPECT_EQ(read_ok(changed).warnings.size(), 1u) << "3 ms short";
  }
  // A beacon at the very start leaves no out-lap: the first piece is lap 1.
  {
    std::string changed = text;
    changed.replace(changed.find(markers), markers.size(),
                    "Beacon Markers,0,21.912,46.258,71.344,95.202,104");
    const auto c = read_ok(changed);
    EXPECT_TRUE(c.warnings.empty());
    ASSERT_EQ(c.laps.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(c.laps[i].number, i + 1);
      EXPECT_EQ(c.laps[i].valid, i != 4) << i;
    }
  }
  // Markers written to a hundredth time the laps to 10 ms, the finest any
  // of them is written to.
  {
    std::string changed = text;
    changed.replace(changed.find(markers), markers.size(), "Beacon Markers,21.91,46.26,71.3,95.2,104");
    changed.replace(changed.find(segments), segments.size(), "");
    const auto c = read_ok(changed);
    ASSERT_EQ(c.laps.size(), 5u);
    for (const Lap& lap : c.laps) EXPECT_EQ(lap.timing_resolution_ms, 10.0) << lap.number;
  }
  // A piece under a second (the beacon firing twice) is no lap: the lap it
  // was cut from takes it back, from the first read; one of a second is.
  for (const auto& [markers_row, kept] :
       {std::pair<std::string, bool>{"Beacon Markers,21.912,22.911,46.258,71.344,95.202,104", false},
        {"Beacon Markers,21.912,22.912,46.258,71.344,95.202,104", true}}) {
    std::string changed = text;
    changed.replace(changed.find(markers), markers.size(), markers_row);
    changed.replace(changed.find(segments), segments.size(), "");
    const auto c = read_ok(changed);
    std::vector<std::uint16_t> numbers;
    for (const Lap& lap : c.laps) numbers.push_back(lap.number);
    EXPECT_EQ(numbers, kept ? (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5})
                            : (std::vector<std::uint16_t>{0, 2, 3, 4, 5}))
        << markers_row;
    const Lap& two = c.laps[kept ? 2 : 1];
    EXPECT_EQ(two.start_time_ms, kept ? 22'912 : 21'912) << markers_row;
    EXPECT_TRUE(two.valid) << markers_row;
  }
  // Without its Duration the recording ends at its last fix.
  std::string no_duration = text;
  no_duration.replace(no_duration.find(duration), duration.size(), "");
  const auto c = read_ok(no_duration);
  EXPECT_TRUE(c.warnings.empty());
  ASSERT_EQ(c.laps.size(), 5u);
  EXPECT_EQ(c.laps.back().end_time_ms, 104'000);
}

// The last marker stands at the recording's end: the piece before it is the
// one the recording ends inside, whether the Duration says so exactly, is
// rounded up past it, or is left out with a fix after the last marker. A
// recording that runs on a second or more past its last marker ends inside
// the piece after it, and the piece before is a lap.
TEST(CsvReader, AimPieceTheRecordingEndsInsideIsNoValidLap) {
  const std::string text = read_testdata("aim/kart_session.csv");
  ASSERT_FALSE(text.empty());
  const std::string duration = "Duration,104,,,,,";
  const std::string last_row = "104.000,";
  ASSERT_NE(text.find(duration), std::string::npos);
  ASSERT_NE(text.find(last_row), std::string::npos);
  const auto with = [&](const std::string& duration_row, const std::string& extra_rows) {
    std::string changed = text;
    changed.replace(changed.find(duration), duration.size(), duration_row);
    return changed + extra_rows;
  };
  const std::string fix_after = "104.050,22.0,9,0.1,48.00043605,10.99952654,512.0\r\n";
  const std::string fixes_40s_on = [&] {
    std::string rows;
    char buf[96];
    for (int ms = 104'050; ms <= 144'000; ms += 50) {
      std::snprintf(buf, sizeof buf, "%d.%03d,22.0,9,0.1,48.00043605,10.99952654,512.0\r\n",
                    ms / 1000, ms % 1000);
      rows += buf;
    }
    return rows;
  }();
  struct Case {
    const char* what;
    std::string text;
    std::vector<bool> valid;
    std::int64_t last_end_ms;
  };
  const Case cases[] = {
      {"Duration at the last marker", text, {false, true, true, true, false}, 104'000},
      {"Duration 1 ms past it", with("Duration,104.001", ""), {false, true, true, true, false},
       104'000},
      {"Duration just under 1 s past it", with("Duration,104.999", ""),
       {false, true, true, true, false}, 104'000},
      {"no Duration, a fix after the last marker", with("", fix_after),
       {false, true, true, true, false}, 104'000},
      {"no Duration, 40 s of fixes past the last marker", with("", fixes_40s_on),
       {false, true, true, true, true, false}, 144'000},
      {"Duration 1 s past the last marker", with("Duration,105.000", ""),
       {false, true, true, true, true, false}, 105'000},
      {"Duration 40 s past the last marker", with("Duration,144", ""),
       {false, true, true, true, true, false}, 144'000},
  };
  for (const Case& k : cases) {
    const auto c = read_ok(k.text);
    std::vector<bool> valid;
    for (const Lap& lap : c.laps) valid.push_back(lap.valid);
    EXPECT_EQ(valid, k.valid) << k.what;
    EXPECT_EQ(c.laps.back().end_time_ms, k.last_end_ms) << k.what;
  }
}

// A session of more laps than a row may hold cells (a kart race of four
// hours writes 300 markers and more) opens with every lap; a row the reader
// must refuse names its line.
TEST(CsvReader, AimExportOfALongRaceOpensWithEveryLap) {
  const std::string text = testing::aim_race(300);
  const auto lines = crlf_lines(text);
  ASSERT_TRUE(lines[11].starts_with("Beacon Markers,20.000,60.000,"));
  ASSERT_GT(std::count(lines[11].begin(), lines[11].end(), ','), 300);
  const auto c = read_ok(text);
  EXPECT_TRUE(c.warnings.empty()) << c.warnings.front();
  ASSERT_EQ(c.laps.size(), 302u);  // the out-lap, 300 laps, the in-lap
  for (std::size_t i = 0; i < c.laps.size(); ++i) {
    EXPECT_EQ(c.laps[i].number, i);
    EXPECT_EQ(c.laps[i].valid, i != 0 && i != 301) << i;
    if (i != 0 && i != 301) {
      EXPECT_EQ(c.laps[i].time_ms, 40'000) << i;
    }
  }
  const auto route = analysis_laps_from_capture(c);
  ASSERT_TRUE(route) << route.error().to_string();
  EXPECT_EQ(std::count(route->lap_valid.begin(), route->lap_valid.end(), true), 300);

  // A data row of too many columns, and (without a header to find) the long
  // preamble row itself, are refused with their lines.
  std::string wide = text;
  const std::size_t row_20 = wide.find("\r\n1.900,") + 2;
  wide.insert(row_20, std::string(300, ','));
  const auto refused_row = read_text(wide);
  ASSERT_FALSE(refused_row);
  EXPECT_EQ(refused_row.error().to_string(),
            "CSV parse error at line 37: CSV row has too many columns");
  std::string headless = text;
  headless.erase(headless.find("Time,GPS Speed"), std::string("Time,GPS Speed").size());
  const auto no_header = read_text(headless);
  ASSERT_FALSE(no_header);
  EXPECT_EQ(no_header.error().to_string(),
            "CSV parse error at line 12: CSV row has too many columns");
  // A preamble row of any length is read, up to a marker for each lap number;
  // a row of more is refused with its count.
  for (const int count : {65'535, 65'536}) {
    std::string over = text;
    std::string many = "Beacon Markers";
    for (int i = 1; i <= count; ++i) many += "," + std::to_string(i * 0.1).substr(0, 8);
    over.replace(over.find(lines[11]), lines[11].size(), many);
    over.replace(over.find(lines[12]), lines[12].size(), "");
    const auto c_over = read_ok(over);
    EXPECT_EQ(c_over.warnings,
              count == 65'535
                  ? std::vector<std::string>{}
                  : std::vector<std::string>{
                        "CSV_BEACON_MARKERS_REFUSED: the preamble's Beacon Markers are not read "
                        "as laps: the row holds 65536 markers, more than the limit of 65535"})
        << count;
    EXPECT_EQ(c_over.laps.empty(), count == 65'536) << count;
  }
}

// The beacon read twice as the kart passed it (markers 80.000 and 80.500 on
// steady 60 s laps): the half-second piece goes back to the lap it was cut
// from, which keeps its 60 s and its number; Segment Times that list the
// half-second piece change nothing but a warning.
TEST(CsvReader, AimBeaconReadTwiceGivesTheLapItsTime) {
  const std::vector<double> markers = {20, 80, 80.5, 140, 200, 260, 320, 340};
  testing::AimExportShape shape = testing::aim_shape(5, 60);
  shape.markers = markers;
  const auto c = read_ok(testing::aim_export(shape));
  std::vector<std::uint16_t> numbers;
  for (const Lap& lap : c.laps) {
    numbers.push_back(lap.number);
    if (lap.number == 0 || lap.number == 7) continue;  // the out-lap and the in-lap
    EXPECT_EQ(lap.time_ms, 60'000) << "lap " << lap.number;
    EXPECT_TRUE(lap.valid) << "lap " << lap.number;
  }
  EXPECT_EQ(numbers, (std::vector<std::uint16_t>{0, 1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(c.laps[2].start_time_ms, 80'000);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_TRUE(c.warnings[0].starts_with("CSV_SEGMENT_TIMES_DIFFER")) << c.warnings[0];
  const auto route = analysis_laps_from_capture(c);
  ASSERT_TRUE(route);
  for (std::size_t i = 0; i < route->laps.size(); ++i) {
    if (!route->lap_valid[i]) continue;
    EXPECT_NEAR(route->laps[i].lap_time_ms, 60'000, 1) << i;
  }
}

// An export cut short: its rows stop while its Beacon Markers run on. The
// laps past the last row hold no rows and are not valid, the lap the rows
// stop inside neither (also where a marker past the last row, before the
// Duration, would make it a short lap), and a warning says where the rows
// stop.
TEST(CsvReader, AimRowsThatStopBeforeTheMarkersAreSaid) {
  struct Case {
    const char* what;
    testing::AimExportShape shape;
    std::vector<bool> valid;
    std::string warning;
    std::string stop_inside;  // the reason of lap 2, which the rows stop inside
    std::size_t first_empty;  // the first lap that holds no rows (0: none)
  };
  const auto cut = [](testing::AimExportShape shape, double rows_end_s,
                      std::optional<std::vector<double>> markers) {
    shape.rows_end_s = rows_end_s;
    shape.markers = std::move(markers);
    return shape;
  };
  const std::string no_rows = "it holds no rows: the export's rows stop at 85.000 s, before it "
                              "begins";
  // Two laps whose ends lie either side of the last row: the same warning for both.
  const std::string cut_to_100 =
      "CSV_ROWS_STOP_BEFORE_MARKERS: the rows stop at 85.000 s while the Beacon Markers run on "
      "to 100.000 s (an export cut short); 2 lap(s) past the last row hold no rows";
  const Case cases[] = {
      {"ten laps of markers, rows to 85 s", cut(testing::aim_shape(10), 85, {}),
       {false, true, false, false, false, false, false, false, false, false, false, false},
       "CSV_ROWS_STOP_BEFORE_MARKERS: the rows stop at 85.000 s while the Beacon Markers run on "
       "to 440.000 s (an export cut short); 9 lap(s) past the last row hold no rows",
       "the export's rows stop inside it, at 85.000 s", 3},
      {"a marker 18 s past the lap before the last row",
       cut(testing::aim_shape(3, 58), 85, std::vector<double>{20, 78, 96}),
       {false, true, false, false},
       "CSV_ROWS_STOP_BEFORE_MARKERS: the rows stop at 85.000 s while the Beacon Markers run on "
       "to 96.000 s (an export cut short); 1 lap(s) past the last row hold no rows",
       "the export's rows stop inside it, at 85.000 s", 3},
      {"rows to the last marker", testing::aim_shape(3), {false, true, true, true, false}, "", "",
       0},
      {"rows to a second before the last marker", cut(testing::aim_shape(3), 159, {}),
       {false, true, true, true, false}, "", "", 0},
      {"a lap ending a second past the last row",
       cut(testing::aim_shape(3), 85, std::vector<double>{20, 60, 86, 100}),
       {false, true, true, false, false},
       cut_to_100, "", 3},
      {"a lap starting at the last row",
       cut(testing::aim_shape(3), 85, std::vector<double>{20, 60, 85, 100}),
       {false, true, true, false, false},
       cut_to_100, "", 3},
  };
  for (const Case& k : cases) {
    const auto c = read_ok(testing::aim_export(k.shape));
    std::vector<bool> valid;
    for (const Lap& lap : c.laps) valid.push_back(lap.valid);
    EXPECT_EQ(valid, k.valid) << k.what;
    // (Segment Times that differ from the markers are said first.)
    EXPECT_EQ(c.warnings.empty() ? "" : c.warnings.back(), k.warning) << k.what;
    ASSERT_GE(c.laps.size(), 4u) << k.what;
    EXPECT_EQ(c.laps[2].invalid_reason.value_or(""), k.stop_inside) << k.what;
    if (k.first_empty != 0) {
      EXPECT_EQ(c.laps[k.first_empty].invalid_reason, no_rows) << k.what;
    }
  }
}

// A 24-channel export at 20 Hz of a 300-lap kart race (59 MB) opens with
// every lap: the cell budget admits every export of this kind up to the
// largest text the readers take.
TEST(CsvReader, AimExportOfTwentyFourChannelsAtTwentyHertzOpens) {
  testing::AimExportShape shape = testing::aim_shape(300, 55);
  shape.rate_hz = 20;
  shape.extra_channels = 21;
  const std::string text = testing::aim_export(shape);
  EXPECT_GT(text.size(), 55'000'000u);
  const auto c = read_ok(text);
  ASSERT_EQ(c.laps.size(), 302u);
  EXPECT_EQ(c.channels.size(), 24u);  // GPS Speed, the position and 21 logged channels
  EXPECT_EQ(c.gps_points.size(), 330'801u);
  // Its cells a byte, as a text of the largest size would hold them.
  const auto lines = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
  const double cells_per_byte = lines * 25.0 / static_cast<double>(text.size());
  EXPECT_LE(cells_per_byte * 104'857'600.0, static_cast<double>(kCsvMaxCellsPerFile));
}

// Laps timed by the beacon carry the markers' resolution, so that what a
// host measures of their times (their spread, a lap-time focus) is measured.
TEST(CsvReader, AimLapTimesAreMeasurable) {
  const auto c = read_ok(testing::aim_race(12));
  const auto route = analysis_laps_from_capture(c);
  ASSERT_TRUE(route) << route.error().to_string();
  std::vector<FocusLapTime> times;
  for (std::size_t i = 0; i < route->laps.size(); ++i) {
    const LapTelemetryData& lap = route->laps[i];
    times.push_back(FocusLapTime{lap.lap_number, static_cast<double>(lap.lap_time_ms),
                                 route->lap_valid[i], lap.timing_source,
                                 lap.timing_resolution_ms});
  }
  const MetricDistribution d = lap_time_distribution(times);
  EXPECT_EQ(d.quality, FocusQuality::Measured);
  EXPECT_EQ(d.resolution, 1.0);
  EXPECT_EQ(d.n, 12u);
  // The distribution as a host hands it on.
  const auto number = [](std::optional<double> v) { return v ? std::to_string(*v) : "null"; };
  const std::string after =
      R"({"metric":"lap_time","unit":"ms","n":)" + std::to_string(d.n) + R"(,"median":)" +
      number(d.median) + R"(,"spread":)" + number(d.spread) + R"(,"resolution":)" +
      number(d.resolution) + R"(,"target":)" + number(d.target) + R"(,"effective_spread":)" +
      number(d.effective_spread) + R"(,"quality":")" +
      (d.quality == FocusQuality::Measured ? "measured" : "unavailable") + R"("})";
  const auto verdict = compare_focus_json(R"({"after":)" + after +
                                          R"(,"spec":{"metric":"lap_time","mode":"repeatability"}})");
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_EQ(verdict->find(R"("outcome":"not_measurable")"), std::string::npos) << *verdict;
  EXPECT_NE(verdict->find(R"("quality":"measured")"), std::string::npos) << *verdict;
}

TEST(CsvReader, RealRaceChronoExport) {
  const std::string path =
      testing::testdata_dir() + "/racechrono/session_20251231_111318_tianma_lap9_v3.csv";
  std::ifstream in(path, std::ios::binary);
  if (!in) FAIL() << "cannot open " << path;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto c = read_ok(text);

  // The m/s "speed" columns: the first is the speed channel in km/h, the
  // others keep m/s and say so.
  std::map<std::string, const Channel*> by_name;
  for (const auto& ch : c.channels) by_name[ch.short_name] = &ch;
  ASSERT_TRUE(by_name.contains("VSPD"));
  EXPECT_EQ(by_name["VSPD"]->unit, "km/h");
  EXPECT_EQ(by_name["VSPD (2)"]->unit, "m/s");
  EXPECT_EQ(by_name["rpm"] == nullptr, true);
  EXPECT_EQ(by_name["RPM"]->unit, "rpm");
  ASSERT_TRUE(c.metadata && c.metadata->created_at);
  EXPECT_EQ(c.metadata->created_at->substr(0, 10), "2025-12-31");

  // Recompute from the file itself: speed × 3.6, and the elapsed_time column
  // at each lap change.
  std::vector<std::string> lines;
  {
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
  }
  std::size_t header = 0;
  while (lines[header].rfind("timestamp,", 0) != 0) ++header;
  const auto head = split_fields(lines[header]);
  std::size_t speed_col = 0, lap_col = 0, elapsed_col = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == "speed" && speed_col == 0) speed_col = i;
    if (head[i] == "lap_number") lap_col = i;
    if (head[i] == "elapsed_time") elapsed_col = i;
  }
  std::vector<double> speeds_kmh;
  std::vector<std::pair<int, double>> lap_starts;  // lap number, elapsed_time at its first row
  double last_elapsed = 0;
  int last_lap = -1;
  for (std::size_t i = header + 3; i < lines.size(); ++i) {
    const auto f = split_fields(lines[i]);
    if (f.size() <= speed_col) continue;
    if (const auto v = parse_double(f[speed_col])) speeds_kmh.push_back(*v * 3.6);
    const int lap = std::stoi(f[lap_col]);
    last_elapsed = *parse_double(f[elapsed_col]);
    if (lap != last_lap) lap_starts.emplace_back(lap, last_elapsed);
    last_lap = lap;
  }
  const auto& vspd = c.channel_series.at("VSPD");
  ASSERT_EQ(vspd.size(), speeds_kmh.size());
  for (std::size_t i = 0; i < vspd.size(); ++i)
    ASSERT_NEAR(vspd[i].value, speeds_kmh[i], 1e-9) << i;

  ASSERT_EQ(c.laps.size(), lap_starts.size());
  for (std::size_t i = 0; i < c.laps.size(); ++i) {
    const auto& lap = c.laps[i];
    EXPECT_EQ(lap.number, lap_starts[i].first);
    const double end_elapsed = i + 1 < lap_starts.size() ? lap_starts[i + 1].second : last_elapsed;
    EXPECT_NEAR(static_cast<double>(lap.time_ms), (end_elapsed - lap_starts[i].second) * 1000.0,
                1.0)
        << i;
  }
  // The recording starts late in lap 8 and stops early in lap 10: both are
  // partial; lap 9 is the one whole lap.
  ASSERT_EQ(c.laps.size(), 3u);
  EXPECT_FALSE(c.laps.front().valid);
  EXPECT_TRUE(c.laps[1].valid);
  EXPECT_FALSE(c.laps.back().valid);
}

// A lap-timer export with a lap column, a speed in mph, quoted cells with
// commas, empty and unreadable cells, implausible values and rows without a
// readable time.
std::string pinned_lap_timer_export() {
  std::string text = "Harry's LapTimer export\nVenue,\"Circuit, West\"\n\n";
  text += "Time (s),Lap,Latitude,Longitude,Speed (mph),RPM,\"Brake, front (bar)\",Gear\n";
  char buf[200];
  for (int i = 0; i < 6000; ++i) {
    const double a = i * 0.0021;
    std::snprintf(buf, sizeof buf, "%d.%d,%d,%.7f,%.7f,%.2f,%d,\"%.1f\",%d\n", i / 10, i % 10,
                  1 + i / 1700, 51.5 + 0.004 * std::sin(a), -0.12 + 0.006 * std::cos(a),
                  60.0 + 20.0 * std::sin(a * 7), i % 611 == 0 ? 90000 : 3000 + (i * 7) % 5000,
                  std::max(0.0, 30.0 * std::sin(a * 5)), 1 + i % 5);
    std::string row = buf;
    if (i % 433 == 9) row = "n/a" + row.substr(row.find(','));
    if (i % 271 == 3) row.replace(row.rfind(','), 2, ",x");
    if (i % 389 == 11) row.replace(row.find(',', row.find(',') + 1), 1, ",,");
    text += row;
  }
  return text;
}

std::optional<std::string> real_export(const char* name) {
  for (const std::string& dir : {testing::testdata_dir()}) {
    std::ifstream in(dir + "/racechrono/" + name, std::ios::binary);
    if (in) return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  return std::nullopt;
}

// The whole capture of each file, pinned by the size and SHA-256 digest of
// its dump: the reader's output must not change when its insides do.
TEST(CsvReader, WholeCapturesArePinned) {
  const CaptureTelemetry generated = read_ok(pinned_lap_timer_export());
  EXPECT_EQ(generated.laps.size(), 4u);
  EXPECT_EQ(testing::capture_fingerprint(generated),
            "2818945:e0ebf152cc86516c49c0a59d6cb847c02ffb6ecd32f423ecc204d4f92cbfb7c6");
  for (const auto& [name, pin] :
       {std::pair<const char*, const char*>{
            "session_20251231_111318_tianma_lap9_v3.csv",
            "3161634:9ea473321cd9b1742abf9313c32fa586e6ab560f516aab23d49379166ebd6eb7"},
        {"session_20251231_111959_tianma_lap13_v3.csv",
         "5305197:a578c55138f7e8dd41f84a4560ef88edbf29f242b2cf0e944ea2c34b755c4770"}}) {
    const auto text = real_export(name);
    if (!text) continue;
    const auto input = guard_text_input(*text, text->size());
    ASSERT_TRUE(input);
    const auto c = read_csv(*input);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(testing::capture_fingerprint(*c), pin) << name;
  }
}

}  // namespace
}  // namespace telemetry
