/*
 * Pins the exact text of the sector formatters, since callers see these strings as they are. Plain
 * value tables cover signs and rounding to thousandths, and aggregate-built records cover the
 * single rows, the joined rows and the optimal lap.
 */
#include "telemetry/analysis/sectors/sector_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace telemetry {
namespace {

TEST(SectorText, SecondsAndSignedSeconds) {
  struct Case {
    std::int64_t ms;
    const char* seconds;
    const char* signed_seconds;
  };
  const Case cases[] = {
      {83456, "83.456", "+83.456"}, {9999, "9.999", "+9.999"},  {90000, "90.000", "+90.000"},
      {0, "0.000", "0.000"},        {-120, "-0.120", "-0.120"}, {1, "0.001", "+0.001"},
      {-1, "-0.001", "-0.001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seconds_text(c.ms), c.seconds) << c.ms;
    EXPECT_EQ(signed_seconds_text(c.ms), c.signed_seconds) << c.ms;
  }
}

TEST(SectorText, SectorRows) {
  EXPECT_EQ(time_or_delta_text({30000, 0, 1, true}), "30.000");
  EXPECT_EQ(time_or_delta_text({30250, 250, 1, false}), "+0.250");
  // A best sector shows its time even when a delta is set.
  EXPECT_EQ(time_or_delta_text({30000, 7, 1, true}), "30.000");
  EXPECT_EQ(optimal_sector_text({2, 53456, 5}), "S2: 53.456 (L5)");
  EXPECT_EQ(sector_time_text({3, 9999, 0, 9999}), "S3: 9.999");
  Lap lap;
  EXPECT_EQ(joined_sector_texts(lap), "");
  // The second sector's 53456 ms is 83456 - 30000. The text uses the sector number and time, not
  // the start and end.
  lap.sector_times = {{1, 30000, 0, 30000}, {2, 53456, 30000, 83456}};
  EXPECT_EQ(joined_sector_texts(lap), "S1: 30.000 | S2: 53.456");
}

TEST(SectorText, OptimalLap) {
  struct Case {
    OptimalLap lap;
    const char* text;
  };
  // The total is printed as given and not summed from the sectors, so an empty list still shows
  // it. 59999 and 60000 straddle the minute rollover, and an hour stays as 60 minutes.
  const Case cases[] = {
      {{{{1, 30000, 2}, {2, 53456, 5}}, 83456},
       "Optimal: 1:23.456 [S1: 30.000 (L2) | S2: 53.456 (L5)]"},
      {{{{1, 5000, 1}}, 5000}, "Optimal: 0:05.000 [S1: 5.000 (L1)]"},
      {{{}, 59999}, "Optimal: 0:59.999 []"},
      {{{}, 60000}, "Optimal: 1:00.000 []"},
      {{{}, 3600000}, "Optimal: 60:00.000 []"},
      {{{}, 0}, "Optimal: 0:00.000 []"},
  };
  for (const auto& c : cases) EXPECT_EQ(optimal_lap_text(c.lap), c.text) << c.lap.total_ms;
  // Whole minutes saturate at the 32-bit limit.
  const std::string huge = optimal_lap_text({{}, std::numeric_limits<std::int64_t>::max()});
  // The input is about 153 trillion minutes, far above 2147483647; the seconds part is not
  // saturated with it.
  EXPECT_EQ(huge, "Optimal: 2147483647:56.000 []");
}

}  // namespace
}  // namespace telemetry
