/*
 * Pins the header readers with tables of sample lines and small hand-built reader states, so no
 * VBO file is needed. The first two tests take single lines through the probe matcher and the
 * creation-time parser; the third runs a whole reader state through the metadata reader, where
 * several lines compete for one fact. The last two cover the two halves of the clock plan: the
 * period declared in comments, and the clock derived from the row scan.
 */
#include "parsers/vbo/header.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

// The expected texts fix the limits of the matching. Serial, firmware and sample period words
// match in either case, while the product names need their exact capitals, so "vbox sport" and
// "driftbox" give nothing. A serial match keeps what follows the keyword, which is why "Serial
// Number: 0123" yields "Number: 0123".
TEST(VboHeaderProbe, FindsEachKindOfFact) {
  struct Case {
    std::string_view line;
    HeaderProbe probe;
    std::optional<std::string> expected;
  } cases[] = {
      {"Serial Number: 0123", HeaderProbe::Serial, "Number: 0123"},
      {"S/N = 44-55", HeaderProbe::Serial, "44-55"},
      {"serial:", HeaderProbe::Serial, std::nullopt},
      {"Firmware: 1.12.7 (beta)", HeaderProbe::Firmware, "1.12.7"},
      {"firmware v2", HeaderProbe::Firmware, std::nullopt},
      {"Type: Logger, VBOX Sport", HeaderProbe::DeviceType, "Logger, VBOX Sport"},
      {"sampleperiod=100", HeaderProbe::SamplePeriod, "100"},
      {"SamplePeriod : 100", HeaderProbe::SamplePeriod, "100"},
      {"sample period 100", HeaderProbe::SamplePeriod, std::nullopt},
      {"Made by VBOX III unit", HeaderProbe::VboxModel, "VBOX III"},
      {"VBOX II", HeaderProbe::VboxModel, "VBOX II"},
      {"VBOX 3i logger", HeaderProbe::VboxModel, "VBOX 3i"},
      {"Logger VBOX3i-SL", HeaderProbe::VboxModel, "VBOX3i"},
      {"VBOX Pro (Dual)", HeaderProbe::VboxModel, "VBOX Pro"},
      {"vbox sport", HeaderProbe::VboxModel, std::nullopt},
      {"a PerformanceBox file", HeaderProbe::PerformanceBox, "PerformanceBox"},
      {"DriftBox", HeaderProbe::DriftBox, "DriftBox"},
      {"driftbox", HeaderProbe::DriftBox, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_vbo_header_pattern(c.line, c.probe), c.expected) << c.line;
}

// Seconds that do not parse count as 00, but a missing year, minute or date rejects the line. The
// year is taken as written, so "10" becomes 0010 and not 2010. An hour of 13 with PM is rejected
// rather than read as 13:00.
TEST(VboCreationTime, ParsesDayMonthYearAndTwelveHourTimes) {
  struct Case {
    std::string_view line;
    std::optional<std::string> expected;
  } cases[] = {
      {"File created on 18/06/2010 @ 10:31:45", "2010-06-18T10:31:45"},
      {"File created on 5/1/2021 at 12:05 AM", "2021-01-05T00:05:00"},
      {"File created on 18/06/2010 at 11:52 PM", "2010-06-18T23:52:00"},
      {"File created on 18/06/2010 at 12:52 PM", "2010-06-18T12:52:00"},
      {"File created on 18/06/2010 at 12:10 AM", "2010-06-18T00:10:00"},
      {"File created on 18/06/2010 at 11:52 pm", "2010-06-18T23:52:00"},
      {"File created on 18/06/2010 at 11:52:xx", "2010-06-18T11:52:00"},
      {"File created on 18/06 @ 10:31", std::nullopt},
      {"File created on 18/06/2010/1 @ 10:31", std::nullopt},
      {"File created on 18/06/2010 @ 10", std::nullopt},
      {"File created on", std::nullopt},
      {"File created at track on 18/06/2010 @ 10:31:45", std::nullopt},
      // Fields out of range name no date.
      {"File created on 45/13/10 @ 99:99", std::nullopt},
      {"File created on 29/02/2023 @ 10:00", std::nullopt},
      {"File created on 29/02/2024 @ 10:00", "2024-02-29T10:00:00"},
      {"File created on 1/1/10 @ 1:02:03", "0010-01-01T01:02:03"},
      {"File created on 1/1/2010 @ 13:00 PM", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vbo_creation_time(c.line), c.expected) << c.line;
}

// Facts stated twice are settled differently: the first serial number wins (111), but the last
// creation time (19 June) and the last sample period (50) do.
TEST(VboHeaderMetadata, FirstOrLastLineWinsAsEachFactSays) {
  VboReaderState state = new_vbo_state(true);
  state.comment_lines = {
      "File created on 18/06/2010 @ 10:31:45", "Serial: 111",    "serial: 222", "Firmware 2.1",
      "File created on 19/06/2010 @ 08:00",    "Unit VBOX Sport"};
  // 4294967296 is one more than a 32-bit unsigned value can hold, so the middle line gives no
  // usable period.
  state.header_lines = {"sampleperiod=100", "sampleperiod: 4294967296", "SamplePeriod=50"};
  // "12a" is not a whole number, so laps must stay empty without the rest of the session data
  // being lost.
  state.session_data = {{"laps", "12a"}, {"driver", "Jane"}};
  state.circuit_details = {{"country", "UK"}};
  const SessionMetadata m = read_vbo_header_metadata(state);
  EXPECT_EQ(m.comments, state.comment_lines);
  EXPECT_EQ(m.created_at, "2010-06-19T08:00:00");
  EXPECT_EQ(m.serial_number, "111");
  EXPECT_EQ(m.software_version, "2.1");
  // No comment has a "Type" line here; the device type comes from the model name inside "Unit VBOX
  // Sport".
  EXPECT_EQ(m.device_type, "VBOX Sport");
  EXPECT_EQ(m.sample_period, 50u);
  ASSERT_TRUE(m.session_data);
  EXPECT_FALSE(m.session_data->laps);
  EXPECT_EQ(m.session_data->driver, "Jane");
  EXPECT_FALSE(m.session_data->run_number);
  ASSERT_TRUE(m.circuit_details);
  EXPECT_EQ(m.circuit_details->country, "UK");
  EXPECT_FALSE(m.circuit_details->circuit);
  EXPECT_FALSE(m.video);
  EXPECT_FALSE(m.log_rate_hz);

  VboReaderState other = new_vbo_state(true);
  other.session_data = {{"weather", "dry"}};
  const SessionMetadata o = read_vbo_header_metadata(other);
  ASSERT_TRUE(o.session_data);
  // Comparing against a whole Session also catches a stray value in a field other than weather.
  Session dry;
  dry.weather = "dry";
  EXPECT_EQ(*o.session_data, dry);
  EXPECT_FALSE(o.circuit_details);
  EXPECT_FALSE(o.device_type);
}

// The period is 1000 divided by the rate in Hz, as whole milliseconds: 3 Hz gives 333. A rate of
// 0.05 would mean 20,000 ms and is passed over, so the next comment's 5 Hz gives 200. The colon
// after "log rate" is required.
TEST(VboLogRate, DeclaredPeriodFromTheFirstUsableComment) {
  struct Case {
    std::vector<std::string> comments;
    std::optional<std::int64_t> period;
  } cases[] = {
      {{"log rate : 20 Hz"}, 50},
      {{"Log Rate: 3"}, 333},
      {{"log rate: 1000"}, 1},
      {{"log rate: 0.1"}, 10'000},
      {{"log rate: 0.05", "log rate: 5"}, 200},
      {{"log rate 20"}, std::nullopt},
      {{"log rate: 1.2.3"}, std::nullopt},
      {{"Log rate: 20 Hz: extra"}, 50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vbo_log_rate(VboRowScan{}, c.comments).declared_period_ms, c.period) << c.comments[0];
}

TEST(VboLogRate, ClockPlanFromTheRowScan) {
  VboRowScan scan;
  // Sorted, the steps are 100, 100, 200, 200; with an even count the upper of the two middle
  // values is the median, hence 200 and not 150.
  scan.steps = {100, 200, 100, 200};
  scan.any_nonzero_clock = true;
  // Row 3 is the first with a clock, at 1500 ms. Going back three median steps of 200 ms puts row
  // 0 at 900 ms.
  scan.first_clock = VboFirstClock{3, 1500};
  VboClockPlan plan = vbo_log_rate(scan, {});
  EXPECT_EQ(plan.median_step_ms, 200);
  EXPECT_TRUE(plan.use_row_clock);
  EXPECT_EQ(plan.row0_clock_ms, 1500 - 600);

  // With a 100 ms step the same first clock puts row 0 at 1500 - 300 = 1200 ms.
  scan.steps = {100};
  EXPECT_EQ(vbo_log_rate(scan, {}).row0_clock_ms, 1200);

  // All rows at 00:00:00.000 and no steps: no row clock.
  VboRowScan zeros;
  zeros.valid_clock_count = 50;
  zeros.first_clock = VboFirstClock{0, 0};
  VboClockPlan z = vbo_log_rate(zeros, {});
  EXPECT_FALSE(z.use_row_clock);
  EXPECT_EQ(z.row0_clock_ms, 0);

  // No steps but every row timed with a nonzero clock (one-second rows).
  VboRowScan slow;
  slow.valid_clock_count = 2;
  slow.any_nonzero_clock = true;
  slow.first_clock = VboFirstClock{0, 5000};
  EXPECT_TRUE(vbo_log_rate(slow, {}).use_row_clock);
  // Changing this one flag turns the row clock off: without steps, a single untimed row is enough
  // to rule it out.
  slow.all_rows_timed = false;
  EXPECT_FALSE(vbo_log_rate(slow, {}).use_row_clock);
}

}  // namespace
}  // namespace telemetry
