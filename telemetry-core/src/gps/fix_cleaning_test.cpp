/*
 * Checks the fix filters, window spans and channel reads of fix_cleaning, and the per-value rules
 * of fix_rules they build on. The inputs are small literal lists whose expected results can be
 * worked out by hand. Many of them sit on a rule's edge: a limit and a value just past it,
 * negative zero, NaN, infinity or an absent option.
 */
#include "gps/fix_cleaning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gps/fix_rules.h"

namespace telemetry {
namespace {

// Speed and quality stay absent unless given, so a plain call makes a fix that only its position
// can disqualify.
GPSPoint fix(double lat, double lon, std::int64_t t, std::optional<double> speed = std::nullopt,
             std::optional<std::uint8_t> quality = std::nullopt) {
  GPSPoint p;
  p.latitude = lat;
  p.longitude = lon;
  p.timestamp_ms = t;
  p.speed = speed;
  p.fix = quality;
  return p;
}

TEST(FixCleaningTest, UsableFixesAndTheirTimedPositions) {
  // Each timestamp equals the fix's place in the list, so a survivor can be told by its time. 0,
  // 2, 4 and 5 stay; 1 lies at (0, 0), 3 has latitude 91, 6 has quality 0 and 7 has a NaN
  // longitude.
  const std::vector<GPSPoint> points = {fix(50, 8, 0, 12.0),     fix(0, 0, 1),
                                        fix(0, 0.0001, 2, -1.0), fix(91, 8, 3),
                                        fix(50, 8, 4, -0.0, 1),  fix(50, 8, 5, std::nan("")),
                                        fix(50, 8, 6, 3.0, 0),   fix(50, NAN, 7)};
  const auto valid = valid_gps_fixes(points);
  ASSERT_EQ(valid.size(), 4u);
  EXPECT_EQ(valid[1].timestamp_ms, 2);
  const auto geo = to_geo_fixes(points);
  ASSERT_EQ(geo.size(), 4u);
  EXPECT_EQ(geo[0].speed, 12.0);
  // A bad speed costs the fix its speed, not its place in the result.
  EXPECT_FALSE(geo[1].speed);  // negative speed: absent
  EXPECT_TRUE(geo[2].speed);   // -0 counts as not negative
  EXPECT_FALSE(geo[3].speed);  // NaN
  EXPECT_EQ(geo[2].time_ms, 4.0);
}

TEST(FixCleaningTest, SpansAndChannelReads) {
  // Out of order and with 100 twice, so the expected 100, 300 needs both the sort and the removal
  // of duplicates. 300 also shows that the window's end is included.
  const std::vector<TimedPosition> fixes = {
      {{}, 1, 1, 300}, {{}, 1, 1, 100}, {{}, 1, 1, 100}, {{}, 1, 1, 500}};
  const std::vector<std::pair<double, double>> windows = {{100, 300}, {400, 400}};
  const auto spans = fix_times_in_windows(windows, fixes);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].sample_times, (std::vector<double>{100, 300}));
  // A window without fixes still gets its span, which keeps spans and windows aligned by index.
  EXPECT_TRUE(spans[1].sample_times.empty());
  EXPECT_EQ(spans[1].span_start_ms, 400);

  const std::vector<std::pair<double, double>> series = {{100, 1}, {200, 3}};
  // One fix before the series, one halfway between its samples (1 + 2 * 50 / 100 = 2) and one
  // after it.
  const std::vector<GPSPoint> at = {fix(1, 1, 50), fix(1, 1, 150), fix(1, 1, 250)};
  EXPECT_EQ(sample_channel_at_fixes(at, series), (std::vector<double>{1, 2, 3}));
}

TEST(FixCleaningTest, CandidateFixesAndCoordinatesOrZero) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> lat, lon;
    bool fix;                   // a fix is made of the candidate
    double lat_kept, lon_kept;  // the coordinates or 0
  };
  // 90 and -180 themselves are accepted, a ten-millionth of a degree more is not. One bad or
  // absent coordinate makes both results 0, even where the other is fine, as with latitude 50 and
  // longitude 180.0000001.
  for (const Case& c : std::vector<Case>{
           {50.0, 8.0, true, 50.0, 8.0},
           {0.0, 0.0, false, 0.0, 0.0},
           {0.0, 0.000001, true, 0.0, 0.000001},
           {90.0, -180.0, true, 90.0, -180.0},
           {90.0000001, 8.0, false, 0.0, 0.0},
           {50.0, 180.0000001, false, 0.0, 0.0},
           {inf, 8.0, false, 0.0, 0.0},
           {std::nullopt, 8.0, false, 0.0, 0.0},
           {50.0, std::nullopt, false, 0.0, 0.0},
       }) {
    SCOPED_TRACE(::testing::Message() << c.lat.value_or(-1) << "," << c.lon.value_or(-1));
    const auto f = fix_from_candidate(c.lat, c.lon, 1234.0);
    EXPECT_EQ(f.has_value(), c.fix);
    if (f) {
      // Exact comparison is right here, as the values are copied without arithmetic.
      EXPECT_EQ(f->time_ms, 1234.0);
      EXPECT_EQ(f->latitude, *c.lat);
      EXPECT_EQ(f->longitude, *c.lon);
    }
    EXPECT_EQ(valid_latitude_or_zero(c.lat, c.lon), c.lat_kept);
    EXPECT_EQ(valid_longitude_or_zero(c.lat, c.lon), c.lon_kept);
  }
  EXPECT_TRUE(time_in_window(300.0, 100.0, 300.0));
  EXPECT_FALSE(time_in_window(99.999, 100.0, 300.0));
  // NaN is outside even an unbounded window.
  EXPECT_FALSE(time_in_window(std::nan(""), -inf, inf));
}

TEST(FixCleaningTest, FiniteTriplesAndNonNegativeMasks) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const auto kept = all_three_finite(50.5, -8.25, 1200.0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->first, 50.5);
  EXPECT_EQ(kept->second, -8.25);
  EXPECT_EQ(kept->third, 1200.0);
  EXPECT_TRUE(all_three_finite(0.0, 0.0, -5.0));  // no range or (0, 0) test here
  EXPECT_FALSE(all_three_finite(std::nullopt, 8.0, 1.0));
  EXPECT_FALSE(all_three_finite(50.0, std::nullopt, 1.0));
  EXPECT_FALSE(all_three_finite(inf, 8.0, 1.0));
  EXPECT_FALSE(all_three_finite(50.0, nan, 1.0));
  EXPECT_FALSE(all_three_finite(50.0, 8.0, -inf));

  // -0.0 compares equal to 0 and passes, while -1e-300 fails because there is no tolerance.
  // Infinity passes too: the mask tests the sign, not finiteness.
  const std::vector<double> values = {0.0, -0.0, 3.5, -1e-300, nan, inf, -inf};
  EXPECT_EQ(non_negative_mask(values),
            (std::vector<bool>{true, true, true, false, false, true, false}));
  EXPECT_TRUE(non_negative_mask({}).empty());
}

}  // namespace
}  // namespace telemetry
