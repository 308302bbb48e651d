/*
 * Checks the VBO row code from single cells up to whole replayed lines. The cell tests compare
 * fixed values and large random sets against a slower reference conversion. The clock and decode
 * tests push text rows through `decode_all`, which splits each line and decodes it against one
 * shared `VboRowClock`, so what an earlier row leaves in the clock decides the time of the next.
 * The scan and replay tests drive `scan_vbo_row`, `read_vbo_data_row` and `collect_vbo_line`
 * directly, with small recorder classes standing in for the sinks.
 */
#include "parsers/vbo/rows.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>

#include "util/parse.h"

namespace telemetry {
namespace {

TEST(VboCells, Numbers) {
  EXPECT_EQ(parse_vbo_float("+03150.24856"), 3150.24856);
  EXPECT_EQ(parse_vbo_float("-0.5e1"), -5.0);
  // Negative zero compares equal to zero, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(*parse_vbo_float("-0")));
  EXPECT_TRUE(std::isinf(*parse_vbo_float("+inf")));
  EXPECT_TRUE(std::isnan(*parse_vbo_float("NaN")));
  for (std::string_view bad : {"", "+", "-", "+-1", "++1", "1,5", "abc", "1e"})
    EXPECT_FALSE(parse_vbo_float(bad)) << bad;

  EXPECT_EQ(parse_vbo_unsigned("+007", 0xFFFF), 7u);
  // The limit itself is accepted: the same digits pass with max 99,999,999 and fail on the next
  // line with a max one lower.
  EXPECT_EQ(parse_vbo_unsigned("99999999", 99'999'999), 99'999'999u);
  EXPECT_FALSE(parse_vbo_unsigned("99999999", 99'999'998));
  EXPECT_EQ(parse_vbo_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_FALSE(parse_vbo_unsigned("18446744073709551616", UINT64_MAX));
  EXPECT_EQ(parse_vbo_unsigned("9999999999999999999", UINT64_MAX), 9'999'999'999'999'999'999u);
  // The cell has 22 digits, more than any 64-bit value needs, yet reads as 12: leading zeros must
  // not count as overflow.
  EXPECT_EQ(parse_vbo_unsigned("0000000000000000000012", 12), 12u);
  EXPECT_FALSE(parse_vbo_unsigned("0000000000000000000013", 12));
  for (std::string_view bad : {"1 ", "1.0", "0x1", "12345a78", "++1"})
    EXPECT_FALSE(parse_vbo_unsigned(bad, UINT64_MAX)) << bad;
  EXPECT_FALSE(parse_vbo_unsigned("+", 0xFFFF));
  EXPECT_FALSE(parse_vbo_unsigned("-1", 0xFFFF));
  EXPECT_FALSE(parse_vbo_unsigned("65536", 0xFFFF));
  // The negative range reaches one further than the positive, so this magnitude is valid only with
  // the minus sign.
  EXPECT_EQ(parse_vbo_signed("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(parse_vbo_signed("9223372036854775808"));
  EXPECT_EQ(parse_vbo_signed("+12"), 12);
}

TEST(VboCells, TimeOfDay) {
  struct Case {
    double cell;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {235959.99, 86'399'990}, {236000, std::nullopt}, {1000000, std::nullopt},
      {995959, 359'999'000},   {-1, std::nullopt},     {0, 0},
      {123456.7, 45'296'700},  {125960, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vbo_clock_ms(c.cell), c.ms) << c.cell;
  EXPECT_FALSE(vbo_clock_ms(std::nan("")));
}

// Short decimals take a quick exact road; every cell must still convert to
// the very bits the full decimal conversion gives, at the road's edges (2^53,
// 19 digits, 22 decimals, signed zeros) and on random cells of every length.
TEST(VboCells, NumbersConvertAsTheFullConversion) {
  // The cell is read as a view inside a longer text whose next bytes are
  // digits: nothing past its end may count.
  const auto same_bits = [](std::string_view cell) {
    const std::string text = std::string(cell) + "98765432";
    const auto quick = parse_vbo_float(std::string_view(text).substr(0, cell.size()));
    // The reference gets the cell without its single leading plus, which `parse_vbo_float` takes
    // off by its own rule.
    const std::string_view body = cell.starts_with('+') ? cell.substr(1) : cell;
    const auto full = parse_double(body);
    // A failed ASSERT leaves only this lambda, so the dereferences below are guarded while the
    // remaining cells are still tried.
    ASSERT_EQ(quick.has_value(), full.has_value()) << cell;
    if (quick) {
      // Comparing bits tells -0 from 0 and shows a difference in the last place, which a tolerant
      // comparison would hide.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*quick), std::bit_cast<std::uint64_t>(*full)) << cell;
    }
  };
  for (std::string_view cell : {"0",
                                "-0",
                                "+0.000",
                                "-0.0",
                                "9007199254740992",
                                "9007199254740993",
                                "9007199254740991.5",
                                "1234567890123456789",
                                "12345678901234567890",
                                "0.1",
                                "0.30000000000000004",
                                "1.0000000000000000000000001",
                                "0.0000000000000000000001",
                                "0.00000000000000000000001",
                                "+03150.24856",
                                "-07.12345",
                                "1.",
                                ".5",
                                "1e5",
                                "2.5E-3",
                                "00000000000000000001.5"})
    same_bits(cell);
  // The fixed seed gives the same cells on each run, so a failing cell can be reproduced.
  std::mt19937_64 rng(7);
  const auto digits = [&rng](std::size_t n) {
    std::string d;
    for (std::size_t i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
    return d;
  };
  for (int k = 0; k < 200'000; ++k) {
    std::string cell = rng() % 3 == 0 ? "-" : (rng() % 2 ? "+" : "");
    // Zero to 20 digits before the point and zero to 25 after it, so cells fall on both sides of
    // the 19-digit and 22-decimal edges and may have no digits at all.
    cell += digits(rng() % 21);
    if (rng() % 4 != 0) cell += "." + digits(rng() % 26);
    // A stray byte anywhere: the digit runs must stop at it.
    if (rng() % 4 == 0 && !cell.empty()) {
      // The explicit length of 10 keeps the final NUL byte, at which a plain literal would end.
      // The slash and the colon are the characters just before '0' and just after '9', so a digit
      // test that is off by one shows up.
      constexpr std::string_view kStray("e.-/:a \x80\xFF\x00", 10);
      cell[rng() % cell.size()] = kStray[rng() % kStray.size()];
      // Taking the plus off "+-1" would leave the valid number -1 for the reference, while
      // `parse_vbo_float` must reject the cell, so such cells cannot be compared.
      if (cell.size() > 1 && cell[0] == '+' && (cell[1] == '+' || cell[1] == '-')) continue;
    }
    same_bits(cell);
  }
}

// A plainly written clock cell is worked out in whole milliseconds; it must
// give what the clock of the cell's parsed value gives.
TEST(VboCells, ClockCellsAsTheirParsedValue) {
  std::mt19937_64 rng(11);
  for (int k = 0; k < 200'000; ++k) {
    std::string cell = rng() % 5 == 0 ? "+" : "";
    const std::size_t whole = rng() % 9;
    // At even positions about half the digits are drawn from 5 to 9. In a six-digit cell those are
    // the tens of the hours, minutes and seconds, so values around the limit of 60 turn up often.
    for (std::size_t i = 0; i < whole; ++i)
      cell += static_cast<char>('0' + (i % 2 == 0 && rng() % 2 ? 5 + rng() % 5 : rng() % 10));
    if (rng() % 3 != 0) {
      cell += '.';
      for (std::size_t i = rng() % 6; i > 0; --i) cell += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 8 == 0 && !cell.empty()) cell[rng() % cell.size()] = ":.x+"[rng() % 4];
    const auto value = parse_vbo_float(cell);
    // More digits follow the cell in memory, so a read past the end of the view would change the
    // result.
    const std::string text = cell + "123456789";
    // An unreadable cell and a readable one that is no clock time, such as 60 minutes, must both
    // give none.
    EXPECT_EQ(vbo_cell_clock_ms(std::string_view(text).substr(0, cell.size())),
              value ? vbo_clock_ms(*value) : std::nullopt)
        << cell;
  }
  EXPECT_EQ(vbo_cell_clock_ms("235959.999"), 86'399'999);
  EXPECT_EQ(vbo_cell_clock_ms("+000000.05"), 50);
  EXPECT_FALSE(vbo_cell_clock_ms("126000"));
  EXPECT_FALSE(vbo_cell_clock_ms(""));
}

// Columns: sats time lat long velocity heading height vert-vel.
VboColumnLayout basic_layout() {
  VboColumnLayout l;
  l.sats_column = 0;
  l.time_column = 1;
  l.latitude_column = 2;
  l.longitude_column = 3;
  l.velocity_column = 4;
  l.heading_column = 5;
  l.height_column = 6;
  return l;
}

// Files samples under their channel name and ignores the slot. The name is copied into the key,
// since the view need not outlive the call.
class Recorder final : public VboSampleSink {
 public:
  void vbo_sample(std::size_t slot, std::string_view name, std::int64_t t, double v) override {
    samples[std::string(name)].push_back({t, v});
  }
  std::map<std::string, std::vector<TimedSample>> samples;
};

struct Decoded {
  std::vector<VboDecodedRow> rows;
  Recorder recorder;
};

// Malformed rows are stored too, so `rows[i]` belongs to `lines[i]`. The cells are views into
// `line` and are used only within its own iteration. The split is checked with EXPECT because
// ASSERT cannot be used in a function that returns a value.
Decoded decode_all(VboRowClock& clock, const VboColumnLayout& layout,
                   const std::vector<std::string>& lines) {
  Decoded out;
  const auto columns = vbo_channel_columns(layout);
  for (const std::string& line : lines) {
    std::vector<std::string_view> cells;
    std::uint64_t count = 0;
    EXPECT_TRUE(split_vbo_row_views(line, count, cells)) << line;
    out.rows.push_back(decode_vbo_row(clock, layout, columns, cells, out.recorder));
  }
  return out;
}

// A clock for `basic_layout`: its highest column is 6, so a row needs seven cells. The interval of
// 100 ms is the step used when a row's own time cannot be.
VboRowClock row_clock() {
  VboRowClock c;
  c.minimum_width = 7;
  c.use_row_clock = true;
  c.interval = 100;
  c.interval_known = true;
  return c;
}

// Leaves out malformed rows, which have no timestamp of their own.
std::vector<std::int64_t> timestamps(const Decoded& d) {
  std::vector<std::int64_t> t;
  for (const auto& r : d.rows)
    if (!r.malformed) t.push_back(r.timestamp);
  return t;
}

// The second row's clock falls from 86,399,900 to 0, which is read as the next day, so 86,400,000
// is added. The third row keeps that offset without counting another rollover.
TEST(VboRowClock, MidnightRolloverContinuesTheDay) {
  VboRowClock clock = row_clock();
  Decoded d =
      decode_all(clock, basic_layout(),
                 {"8 235959.90 0 0 0 0 0", "8 000000.00 0 0 0 0 0", "8 000000.10 0 0 0 0 0"});
  EXPECT_EQ(timestamps(d), (std::vector<std::int64_t>{86'399'900, 86'400'000, 86'400'100}));
  EXPECT_EQ(clock.midnight_rollovers, 1u);
}

TEST(VboRowClock, BackwardJumpsBecomeBreaksOrRepairs) {
  VboRowClock clock = row_clock();
  // The break places clock 8,000 at 20,000, which leaves a shift of 12,000 for the later rows:
  // 7,700 becomes 19,700, is 400 behind 20,100 and is moved to 20,200. The unreadable time takes
  // the next interval, 20,300, and 30,000 then lands on 42,000.
  Decoded d = decode_all(clock, basic_layout(),
                         {"8 000010.00 0 0 0 0 0", "8 000008.00 0 0 0 0 0", "8 000008.10 0 0 0 0 0",
                          "8 000007.70 0 0 0 0 0", "8 xx 0 0 0 0 0", "8 000030.00 0 0 0 0 0",
                          "8 000030.10 0 0 0 0 0", "8 000030.09 0 0 0 0 0"});
  // 2 s back: a break 10 s on; later rows keep the shift. 400 ms back: one
  // interval on; 10 ms back (under an interval): a millisecond on.
  EXPECT_EQ(timestamps(d), (std::vector<std::int64_t>{10'000, 20'000, 20'100, 20'200, 20'300,
                                                      42'000, 42'100, 42'101}));
  EXPECT_EQ(clock.session_breaks, (std::vector<std::int64_t>{20'000}));
  // Only the jumps of 400 ms and 10 ms count as repairs; the 2 s jump is listed as a session break
  // instead.
  EXPECT_EQ(clock.non_monotonic_repairs, 2u);
  EXPECT_EQ(clock.invalid_times, 1u);
}

TEST(VboRowClock, SamplePeriodCellsAndMalformedRows) {
  VboColumnLayout layout;
  layout.sample_period_column = 0;
  VboRowClock clock;
  clock.minimum_width = 2;
  // With no time column, rows are timed from this value on. The period 0 is refused, so the first
  // row adds the default 100 ms; 0.05 s then sets the interval to 50. The short row uses up no
  // time, and 20 s and 0.1 ms leave the interval at 50, giving 1000, 1100, 1150 and 1200.
  clock.expected = 1000;
  Decoded d = decode_all(clock, layout, {"0 x", "0.05 x", "short", "20 x", "0.0001 x"});
  EXPECT_EQ(timestamps(d), (std::vector<std::int64_t>{1000, 1100, 1150, 1200}));
  EXPECT_EQ(clock.interval, 50);
  EXPECT_TRUE(clock.interval_known);
  EXPECT_EQ(clock.malformed_rows, 1u);
  EXPECT_TRUE(clock.gap_pending);
}

TEST(VboRowDecode, FixesAndSamples) {
  VboRowClock clock = row_clock();
  clock.satellite_test_enabled = true;
  const VboColumnLayout layout = basic_layout();
  Decoded d = decode_all(clock, layout,
                         {
                             "71 000001.00 +03150.24856 +00051.15970 36 -90 12.5",  // flags in sats
                             "3 000001.10 3000 120 600 720 1",  // 3 satellites, 600 km/h
                             "8 000001.20 0 0 -1 nan 1",        // no position
                             "8 000001.30 60 -60 10 360 1",     // resumes after the gap
                         });
  ASSERT_TRUE(d.rows[0].fix);
  const GPSPoint& a = *d.rows[0].fix;
  // 3150.24856 minutes divided by 60 gives the degrees. The longitude of 51.1597 minutes counts
  // west as positive, so it comes out as about -0.8527.
  EXPECT_NEAR(a.latitude, 52.504142666, 1e-8);
  EXPECT_NEAR(a.longitude, -0.852661666, 1e-8);
  // The fix holds m/s, so 36 km/h becomes 10, while the velocity sample checked further down stays
  // 36.
  EXPECT_DOUBLE_EQ(*a.speed, 10.0);
  EXPECT_EQ(a.heading, 270.0);
  EXPECT_EQ(a.altitude, 12.5);
  // 71 is 64 + 7: the upper bit is a flag and the count is 7.
  EXPECT_EQ(a.satellites, 7);
  EXPECT_FALSE(a.fix);
  EXPECT_TRUE(clock.satellite_flags_seen);

  const GPSPoint& b = *d.rows[1].fix;
  EXPECT_EQ(b.longitude, -2.0);
  // 600 km/h is taken as implausible: the fix stays but has no speed, and no velocity sample is
  // written for 1100.
  EXPECT_FALSE(b.speed);
  EXPECT_EQ(b.heading, 0.0);
  EXPECT_EQ(b.fix, 0);
  EXPECT_TRUE(d.rows[1].low_quality);
  EXPECT_EQ(clock.low_quality_fixes, 1u);

  EXPECT_FALSE(d.rows[2].fix);
  ASSERT_TRUE(d.rows[3].fix);
  EXPECT_EQ(d.rows[3].fix->heading, 0.0);
  // The row at 1200 has no position and opens a gap; the next row with a fix, at 1300, is recorded
  // as the resume time.
  EXPECT_EQ(clock.resume_times, (std::vector<std::int64_t>{1300}));

  const auto& s = d.recorder.samples;
  // The row without a fix still yields its satellite count at 1200, so samples do not depend on a
  // position.
  EXPECT_EQ(s.at("sats"), (std::vector<TimedSample>{{1000, 7}, {1100, 3}, {1200, 8}, {1300, 8}}));
  // Velocity samples as written, only when plausible.
  EXPECT_EQ(s.at("velocity"), (std::vector<TimedSample>{{1000, 36}, {1300, 10}}));
  EXPECT_EQ(s.at("heading"), (std::vector<TimedSample>{{1000, 270}, {1100, 0}, {1300, 0}}));
  EXPECT_EQ(s.at("height").size(), 4u);
}

TEST(VboRowDecode, VelocityQualityAndAccelerationLimits) {
  VboColumnLayout layout = basic_layout();
  // Column 7 holds a speed uncertainty in m/s, judged in km/h. The satellite test stays off in
  // this clock, so the low-quality mark can come only from this column.
  layout.velocity_quality = std::pair<std::size_t, VboSpeedUnit>(7, VboSpeedUnit::Mps);
  layout.long_accel_column = 8;
  layout.lat_accel_column = 9;
  layout.channel_columns = {{"brake", 10}};
  VboRowClock clock = row_clock();
  Decoded d = decode_all(
      clock, layout,
      {"8 000001.00 60 60 10 0 0 0.5 0.4 -10 7", "8 000001.10 60 60 10 0 0 0.6 12 9.9 x"});
  EXPECT_FALSE(d.rows[0].low_quality);  // 0.5 m/s = 1.8 km/h
  EXPECT_TRUE(d.rows[1].low_quality);   // 2.16 km/h
  const auto& s = d.recorder.samples;
  // Each row has one acceleration that is kept and one that is dropped: 12 and -10 are out of
  // range, 0.4 and 9.9 are in.
  EXPECT_EQ(s.at("long_accel_g"), (std::vector<TimedSample>{{1000, 0.4}}));
  EXPECT_EQ(s.at("lat_accel_g"), (std::vector<TimedSample>{{1100, 9.9}}));
  // The second row's cell is "x", which gives no sample instead of a zero.
  EXPECT_EQ(s.at("brake"), (std::vector<TimedSample>{{1000, 7}}));
}

TEST(VboRowScan, StatisticsOfTheFirstPass) {
  const VboColumnLayout layout = basic_layout();
  VboRowScan scan;
  scan.minimum_width = 7;
  std::vector<std::vector<std::string_view>> rows = {
      {"3", "235959.90", "60", "60", "0", "0", "0"},
      {"4", "000000.00", "0", "0", "0", "0", "0"},  // no position: does not count for satellites
      {"short"},
      {"5", "000000.10", "60", "60", "0", "0", "0"},
      {"5", "000000.30", "60", "60", "0", "0", "0"},
      {"5", "bad", "60", "60", "0", "0", "0"},
  };
  for (const auto& r : rows) scan_vbo_row(scan, layout, r);
  // The rollover step counts as 100 ms; the short row breaks the chain.
  EXPECT_EQ(scan.steps, (std::vector<std::int64_t>{100, 200}));
  // The rows at 23:59:59.90, 0, 0.10 and 0.30 s have a readable clock. The row with "bad" is
  // counted in `rows_counted` but not here, and it also clears `all_rows_timed`.
  EXPECT_EQ(scan.valid_clock_count, 4u);
  EXPECT_EQ(scan.rows_counted, 5u);
  ASSERT_TRUE(scan.first_clock);
  EXPECT_EQ(scan.first_clock->row, 0u);
  EXPECT_TRUE(scan.any_nonzero_clock);
  EXPECT_FALSE(scan.all_rows_timed);
  EXPECT_TRUE(scan.four_satellites_seen);
}

class OutputRecorder final : public VboReplayOutput {
 public:
  void register_vbo_column(std::string_view name, std::int64_t t, double v) override {
    seen.push_back({std::string(name), t, v});
  }
  struct Seen {
    std::string name;
    std::int64_t t;
    double v;
  };
  std::vector<Seen> seen;
};

// Records what is pushed to the cursor. `channel_for_column` can return nothing because these
// tests find the channel by name in `VboReplayCursor::channels`.
class CursorRecorder final : public ReplayCursor {
 public:
  std::optional<std::size_t> channel_for_column(std::size_t) const override { return std::nullopt; }
  void advance_replay_cursor(std::size_t channel, std::int64_t t, double v) override {
    seen.push_back({channel, t, v});
  }
  struct Seen {
    std::size_t channel;
    std::int64_t t;
    double v;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
};

TEST(VboReplay, LinesRoutedIntoTheDecoderUntilALimit) {
  VboReaderState state = new_vbo_state(false);
  VboRowDecoder decoder = VboWidthCountMode{};
  bool stop = false;
  for (const char* line : {"[data]", "1 2 3", "1 2", "1 2 3"})
    collect_vbo_line(state, decoder, stop, std::string(line));
  EXPECT_EQ(std::get<VboWidthCountMode>(decoder).widths.row_count, 3u);
  EXPECT_EQ(std::get<VboWidthCountMode>(decoder).widths.widest, 3u);
  // A line of 65,537 characters exceeds a routing limit and sets `stop`; the valid row sent after
  // it must leave the count at 3.
  collect_vbo_line(state, decoder, stop, std::string(65'537, '1'));
  EXPECT_TRUE(stop);
  collect_vbo_line(state, decoder, stop, std::string("1 2 3"));
  EXPECT_EQ(std::get<VboWidthCountMode>(decoder).widths.row_count, 3u);

  // A fresh state and flag make sure that the missing line alone causes this stop.
  VboReaderState other = new_vbo_state(false);
  bool stopped = false;
  collect_vbo_line(other, decoder, stopped, std::nullopt);
  EXPECT_TRUE(stopped);
}

TEST(VboReplay, SampleDecodeRebasesOnTheFirstRow) {
  VboSampleDecodeMode mode;
  mode.layout = basic_layout();
  mode.clock = row_clock();
  mode.clock.satellite_test_enabled = true;
  OutputRecorder output;
  // The decoder keeps only a pointer, so `output` must outlive it.
  mode.output = &output;
  // Fix times are collected only into a vector that is present; without this the optional would be
  // empty when read below.
  mode.fix_times.emplace();
  VboRowDecoder decoder = std::move(mode);
  read_vbo_data_row(decoder, {"8", "000010.00", "60", "60", "36", "0", "5"});
  read_vbo_data_row(decoder, {"2", "000010.10", "60", "60", "36", "0", "5"});
  read_vbo_data_row(decoder, {"8"});
  // The mode was moved into the variant, so results must be read from there and not from `mode`.
  const auto& m = std::get<VboSampleDecodeMode>(decoder);
  EXPECT_EQ(m.origin, 10'000);
  // Times are relative to the first row: 10,000 and 10,100 become 0 and 100. The single-cell row
  // is malformed and adds nothing.
  EXPECT_EQ(m.row_times, (std::vector<std::int64_t>{0, 100}));
  // The second row has 2 satellites, so its fix is dropped from `fixes`, yet its time still
  // appears here. The two lists therefore need not have the same length.
  EXPECT_EQ(*m.fix_times, (std::vector<std::int64_t>{0, 100}));
  ASSERT_EQ(m.fixes.size(), 1u);  // the low-quality fix is left out
  EXPECT_EQ(m.fixes[0].timestamp_ms, 0);
  ASSERT_FALSE(output.seen.empty());
  EXPECT_EQ(output.seen.front().t, 10'000);  // absolute times go to the output
}

TEST(VboReplay, CursorDecodePushesFollowedChannelsRelativeToTheOrigin) {
  CursorRecorder cursor;
  VboCursorDecodeMode mode;
  mode.layout = basic_layout();
  mode.clock = row_clock();
  mode.cursor.cursor = &cursor;
  mode.cursor.enabled = true;
  // The 4 is the cursor's channel index, which comes back in each push. The other channels of the
  // row are not in the map and are not passed on.
  mode.cursor.channels = {{"velocity", 4}};
  VboRowDecoder decoder = std::move(mode);
  read_vbo_data_row(decoder, {"8", "000010.00", "60", "60", "36", "0", "5"});
  read_vbo_data_row(decoder, {"8", "000010.20", "60", "60", "40", "0", "5"});
  EXPECT_EQ(cursor.seen, (std::vector<CursorRecorder::Seen>{{4, 0, 36}, {4, 200, 40}}));

  // The channel is followed here, so the cleared `enabled` flag alone must hold the sample back.
  VboReplayCursor disabled{&cursor, 0, false, {{"velocity", 4}}};
  push_replay_sample(disabled, "velocity", 5, 1);
  EXPECT_EQ(cursor.seen.size(), 2u);
}

}  // namespace
}  // namespace telemetry
