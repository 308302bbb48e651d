/*
 * Checks the streamed replay against the whole-file road: one small text table goes through both,
 * and the resulting lap bindings must be equal. The streamed side collects the rows in the column
 * model, builds the state from it and then sends the same samples in the same order through the
 * cursor. The whole-file side builds a capture with full sample lists and binds it directly. The
 * remaining tests look at single parts: presence bits, kept brake samples, the choice of fixes and
 * Latin-1 decoding.
 */
#include "capture/lap_binding/replay_stream/replay_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/lap_binding/replay_stream/csv_replay.h"
#include "telemetry/capture/lap_binding/binding.h"
#include "testing/logged_laps.h"

namespace telemetry {
namespace {

// Both roads get these same two texts, so a difference between their bindings has to come from the
// samples or the laps.
constexpr std::string_view kSha = "00112233";
constexpr std::string_view kTiming = "timing";

// A text table: row times and, per column, an optional value per row.
struct Table {
  std::vector<std::string> names;
  std::vector<std::int64_t> times;
  // An empty cell is a missing sample, not a zero. Each row needs one cell per name, because both
  // roads index it by column.
  std::vector<std::vector<std::optional<double>>> cells;  // [row][column]
  std::vector<Lap> laps;
};

Channel header(std::size_t column, const std::string& name) {
  Channel c;
  c.index = static_cast<std::uint16_t>(column);
  c.column_index = static_cast<std::uint16_t>(column);
  c.short_name = name;
  c.long_name = name;
  return c;
}

// The capture a whole-file reader would build.
CaptureTelemetry whole_capture(const Table& t) {
  CaptureTelemetry c;
  c.laps = t.laps;
  for (std::size_t k = 0; k < t.names.size(); ++k) {
    std::vector<TimedSample> s;
    for (std::size_t r = 0; r < t.times.size(); ++r)
      if (t.cells[r][k]) s.push_back({t.times[r], *t.cells[r][k]});
    // A column without samples gets no channel; the streamed side applies the same rule through
    // `count == 0`.
    if (s.empty()) continue;
    c.channels.push_back(header(k, t.names[k]));
    c.channel_series[t.names[k]] = std::move(s);
  }
  return c;
}

// The same table through the column model, the state and the cursor.
std::vector<CaptureLapBindingV1> streamed_bindings(const Table& t) {
  ReplayColumns columns;
  std::vector<std::pair<std::size_t, std::string>> map;
  // The test runs before the decrement, so the body sees 2, 1, 0 for three names and the unsigned
  // index never wraps inside it.
  for (std::size_t k = t.names.size(); k-- > 0;) map.emplace_back(k, t.names[k]);  // any order
  columns.register_replay_channels(map);
  for (std::size_t r = 0; r < t.times.size(); ++r) {
    columns.push_replay_row(t.times[r]);
    for (std::size_t k = 0; k < t.names.size(); ++k)
      if (t.cells[r][k]) columns.set_replay_sample(k, t.times[r], *t.cells[r][k]);
  }
  CaptureTelemetry capture;
  capture.laps = t.laps;
  for (std::size_t p = 0; p < columns.columns.size(); ++p) {
    ReplayColumn& c = columns.columns[p];
    if (c.count == 0) continue;
    // The position can stand for the table's column only because registration orders by source
    // column and the sources here run from 0 without gaps.
    capture.channels.push_back(header(p, c.name));
    capture.channel_series[c.name] = c.kept_samples ? *c.kept_samples : std::vector<TimedSample>{};
  }
  ReplayState state = build_replay_state(std::move(capture), std::move(columns));
  ReplayCursor& cursor = state;
  // This walk has to repeat the collecting one exactly: samples are counted per column as they
  // arrive, and the windows are already fixed as ranges of those ordinals.
  for (std::size_t r = 0; r < t.times.size(); ++r)
    for (std::size_t k = 0; k < t.names.size(); ++k)
      if (t.cells[r][k])
        if (auto p = cursor.channel_for_column(k))
          cursor.advance_replay_cursor(*p, t.times[r], *t.cells[r][k]);
  state.push_replay_sample_by_column(99, 0, 1.0);  // an unknown column is ignored
  // Making the bindings closes the digests, so each call of this helper builds a fresh state and
  // asks it once.
  return replay_lap_bindings(state, replay_channel_identities(state), kSha, kTiming);
}

std::vector<CaptureLapBindingV1> whole_bindings(const Table& t) {
  return capture_lap_bindings(whole_capture(t), "x.csv", CaptureTimingV1{}, kSha, kTiming);
}

// Rows every 100 ms from 0; "Speed" in every row, "Brake" (kept) in every
// other row, "Rpm" in every third; laps that share edge samples, fall before
// or after the data, and start exactly on a sample or between two.
Table base_table() {
  Table t;
  t.names = {"Speed", "Brake", "Rpm"};
  for (int r = 0; r < 40; ++r) {
    t.times.push_back(r * 100);
    // Row 6 has a value in all three columns, row 7 only in "Speed".
    t.cells.push_back({r * 1.5, r % 2 == 0 ? std::optional(r * 0.25) : std::nullopt,
                       r % 3 == 0 ? std::optional(1000.0 + r) : std::nullopt});
  }
  // Laps 1 and 2 meet at 1000, the time of row 10, while 2050 lies between rows 20 and 21. The lap
  // at 700 is one millisecond long and holds just row 7, so only "Speed" has a sample there.
  t.laps = {testing::logged_lap(1, 0, 1000),      testing::logged_lap(2, 1000, 2050),
            testing::logged_lap(0, 0, 10),        testing::logged_lap(3, 2050, 3900),
            testing::logged_lap(4, -5000, -10),   testing::logged_lap(5, 5000, 9000),
            testing::logged_lap(6, 700, 700 + 1), testing::logged_lap(7, 3000, 2000)};
  t.laps.back().time_ms = 5;  // takes an index, yields no window
  return t;
}

TEST(ReplayState, StreamedBindingsEqualTheWholeFileBindings) {
  Table t = base_table();
  const auto whole = whole_bindings(t);
  const auto streamed = streamed_bindings(t);
  // Two of the eight laps give no binding. The fixed count also keeps the comparison below from
  // passing on two empty lists.
  ASSERT_EQ(whole.size(), 6U);
  EXPECT_EQ(streamed, whole);
  ASSERT_EQ(streamed[0].physical_windows.size(), 3U);
}

TEST(ReplayState, ValueBitsTimeOrderAndFarSamplesMatchTheWholeFileRoad) {
  struct Case {
    const char* what;
    void (*edit)(Table&);
  };
  const Case cases[] = {
      {"negative zero and NaN payloads",
       [](Table& t) {
         // -0.0 equals 0.0 and a NaN differs even from itself when compared as doubles, so the
         // roads can only be matched on these cells through the bits of the values.
         t.cells[3][0] = -0.0;
         t.cells[4][0] = std::numeric_limits<double>::quiet_NaN();
         t.cells[5][0] = -std::numeric_limits<double>::quiet_NaN();
       }},
      {"equal consecutive times keep the channel", [](Table& t) { t.times[6] = t.times[5]; }},
      {"a step back in time drops the column", [](Table& t) { t.times[12] = 50; }},
      {"a sample 2^53 ms from the origin fails its lap",
       [](Table& t) { t.times.back() = (std::int64_t{1} << 53) + 4000; }},
  };
  // The loop proves that the roads agree, not what they agree on; the next test pins the outcome
  // for the sign of zero and for the step back.
  for (const Case& c : cases) {
    Table t = base_table();
    c.edit(t);
    EXPECT_EQ(streamed_bindings(t), whole_bindings(t)) << c.what;
  }
}

TEST(ReplayState, ReceiptsFollowTheValueBitsAndAStepBackRemovesTheChannel) {
  Table t = base_table();
  Table z = base_table();
  // Row 3 lies at 300 ms, inside the first lap, so the sign of this one zero must show in the
  // first binding.
  t.cells[3][0] = 0.0;
  z.cells[3][0] = -0.0;
  const auto a = streamed_bindings(t);
  const auto b = streamed_bindings(z);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a[0].physical_windows, b[0].physical_windows);

  Table back = base_table();
  // Row 12 now follows 1100 with 50. It has a value in all three columns, so each of them sees
  // time run back, though only "Speed" is checked.
  back.times[12] = 50;
  const auto s = streamed_bindings(back);
  ASSERT_FALSE(s.empty());
  for (const auto& w : s[0].physical_windows) EXPECT_NE(w.selection_key, "Speed");
}

TEST(ReplayState, TheColumnModelKeepsOnlyBrakeSamplesAndPresenceBits) {
  ReplayColumns columns;
  columns.register_replay_channels({{4, "Throttle"}, {2, "Brake"}});
  ASSERT_EQ(columns.columns.size(), 2U);
  EXPECT_EQ(columns.columns[0].name, "Brake");  // by source column
  EXPECT_TRUE(columns.columns[0].kept_samples.has_value());
  EXPECT_FALSE(columns.columns[1].kept_samples.has_value());
  for (int r = 0; r < 130; ++r) {
    columns.push_replay_row(r);
    // These rows hit the first bit of word 0 (row 0), the first bit of word 1 (row 64) and the
    // second bit of word 2 (129 = 2 * 64 + 1), which gives the words 1, 1 and 2 expected below.
    if (r == 0 || r == 64 || r == 129) columns.set_replay_sample(4, r, 1.0);
    columns.set_replay_sample(2, r, 2.0);
    columns.set_replay_sample(7, r, 3.0);  // not a channel column
  }
  const ReplayColumn& throttle = columns.columns[1];
  EXPECT_EQ(throttle.count, 3U);
  EXPECT_EQ(throttle.presence, (std::vector<std::uint64_t>{1, 1, 2}));
  ASSERT_TRUE(columns.columns[0].kept_samples.has_value());
  EXPECT_EQ(columns.columns[0].kept_samples->size(), 130U);
}

TEST(ReplayState, FixesAreKeptOnlyWhenEnabledAndUsable) {
  const auto fix = [](double lat, double lon, std::optional<std::uint8_t> flag = std::nullopt) {
    GPSPoint p;
    p.latitude = lat;
    p.longitude = lon;
    p.speed = 20.0;
    p.fix = flag;
    return p;
  };
  // Rows 0, 5 and 6 are usable. The last one shows that a single zero coordinate is fine, as only
  // the pair (0, 0) is refused; a missing fix flag is accepted, a flag of 0 is not.
  const std::vector<GPSPoint> rows = {fix(48.0, 11.0),  fix(0.0, 0.0),      fix(91.0, 11.0),
                                      fix(48.0, 181.0), fix(48.0, 11.0, 0), fix(-48.0, -11.0, 3),
                                      fix(0.0, 11.0)};
  for (const bool enabled : {false, true}) {
    ReplayColumns columns;
    columns.fixes_enabled = enabled;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      GPSPoint p = rows[r];
      p.timestamp_ms = static_cast<std::int64_t>(r) * 100;
      columns.push_replay_row(p.timestamp_ms, &p);
    }
    columns.push_replay_row(700);  // a row without a fix
    EXPECT_EQ(columns.row_times.size(), rows.size() + 1);
    std::vector<double> times;
    for (const TimedPosition& f : columns.fixes) times.push_back(f.time_ms);
    EXPECT_EQ(times, (enabled ? std::vector<double>{0, 500, 600} : std::vector<double>{}));
  }
}

TEST(ReplayText, Latin1LinesDecodeByteForByte) {
  // Each byte from 0x80 up becomes the two UTF-8 bytes of the code point with the same number:
  // 0xE9 gives 0xC3 0xA9, and 0x80 stays the control character U+0080.
  EXPECT_EQ(decode_latin1_line("caf\xE9 \x80\xFF;"), "caf\xC3\xA9 \xC2\x80\xC3\xBF;");
  EXPECT_EQ(decode_latin1_line(""), "");
}

}  // namespace
}  // namespace telemetry
