/*
 * Pins the wording of each refusal and which rule wins when a request breaks several.
 */
#include "telemetry/analysis/layout_corner_metrics/entries_error.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

// Runs the check and the wording together; an empty string means the request was accepted.
std::string refusal(const std::vector<EntriesLapSourceView>& laps,
                    const std::vector<EntriesTurnView>& turns) {
  const auto e = check_entries_request(laps, turns);
  return e ? display_entries_error(*e) : "";
}

TEST(CornerMetricsEntriesError, FirstBrokenRuleIsReported) {
  EXPECT_EQ(refusal({{3, false, false}, {3, false, false}}, {}), "lap 3 is listed twice");
  // Lap 3 is also repeated here, but its first listing is refused before the second is reached.
  EXPECT_EQ(refusal({{3, true, true}, {3, false, false}}, {}),
            "lap 3: a full producer window cannot be thinned");
  EXPECT_EQ(refusal({{3, false, true}}, {}), "");  // other populations may be thinned
  EXPECT_EQ(refusal({}, {{4, {7, 7}}}), "turn 4: lap 7 has metrics twice");
  EXPECT_EQ(refusal({}, {{4.5, {7, 7}}}), "turn 4.5: lap 7 has metrics twice");
  EXPECT_EQ(refusal({}, {{1, {7}}, {2, {7}}}), "");
  // The turn repeats lap 5 as well, yet laps are checked first.
  EXPECT_EQ(refusal({{2, false, false}, {2, false, false}}, {{1, {5, 5}}}),
            "lap 2 is listed twice");
}

}  // namespace
}  // namespace telemetry
