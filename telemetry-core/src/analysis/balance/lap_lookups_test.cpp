/*
 * Runs the eligibility check on one lap numbered 7.5 while varying its stored coverage and where
 * turn windows exist. Each case builds a fresh request, so no alignment or window carries over to
 * the next.
 */
#include "telemetry/analysis/balance/lap_lookups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "telemetry/json/json.h"

namespace telemetry {
namespace {

TEST(BalanceLapEligible, ALapOffTheLayoutIsDroppedOnlyWhenSomeLapHasTurnWindows) {
  struct Case {
    const char* what;
    // The inner optional is the coverage itself: empty means an alignment is stored but its
    // coverage is unknown.
    std::optional<std::optional<bool>> covers;  // none: no alignment stored for the lap
    bool session_windows;
    const char* other_lap_windows;  // JSON under another lap's key, or null
    bool kept;
  };
  // The first three cases have session windows, which would drop the lap if its coverage were
  // false, so they show that nothing short of an explicit false does.
  const Case cases[] = {
      {"no alignment", std::nullopt, true, nullptr, true},
      {"covering the layout", std::optional<bool>(true), true, nullptr, true},
      {"coverage unknown", std::optional<bool>(std::nullopt), true, nullptr, true},
      {"off the layout, session windows", std::optional<bool>(false), true, nullptr, false},
      {"off the layout, no windows anywhere", std::optional<bool>(false), false, nullptr, true},
      {"off the layout, another lap's windows", std::optional<bool>(false), false, "[{}]", false},
      {"off the layout, another lap's empty windows", std::optional<bool>(false), false, "[]",
       true},
      {"off the layout, another lap's windows not a list", std::optional<bool>(false), false, "{}",
       true},
  };
  for (const Case& c : cases) {
    BalanceRequest request;
    BalanceLap lap;
    lap.lap.lap_number = 7.5;
    if (c.covers) {
      BalanceLapAlignment a;
      a.covers_layout = *c.covers;
      request.lap_alignments.insert_or_replace("7.5", a);
      // Lap 7 has its own entry: lap 7.5 is looked up under its own key.
      request.lap_alignments.insert_or_replace("7", BalanceLapAlignment{});
    }
    // One empty object is enough, because the check asks only whether the list has entries, not
    // what they hold.
    if (c.session_windows) request.coaching_turn_windows.push_back(*json::parse("{}"));
    // Key 3 is not the lap under test: a non-empty list under any lap's key counts.
    if (c.other_lap_windows)
      request.coaching_turn_windows_by_lap.insert_or_replace("3",
                                                             *json::parse(c.other_lap_windows));
    EXPECT_EQ(balance_lap_eligible(request, lap), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace telemetry
