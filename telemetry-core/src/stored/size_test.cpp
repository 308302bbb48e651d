/*
 * Checks the size arithmetic against lengths counted by hand, including the points where number
 * notation changes, string escapes and the difference between no channel list and an empty one.
 */
#include "stored/size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telemetry {
namespace {

TEST(JsonNumberSize, MatchesTheEcmaScriptText) {
  struct Case {
    double x;
    std::uint64_t size;
  };
  const Case cases[] = {
      {12, 2},
      {1.5, 3},
      {0.000001, 8},
      {1e-7, 4},
      {1e21, 5},
      {123456.78, 9},
      {-2.5, 4},
      {100, 3},
      {1.23e22, 8},
      {0.1, 3},
      {-0.001, 6},
      {-0.0, 1},
      {0.0, 1},
      {1e20, 21},
      {1.5e-7, 6},
      {123e-20, 8},
      {std::numeric_limits<double>::quiet_NaN(), 4},
      {std::numeric_limits<double>::infinity(), 4},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number_size(c.x), c.size) << c.x;
}

TEST(JsonStringSize, CountsEscapesAndUtf8) {
  EXPECT_EQ(json_string_size(""), 2u);
  EXPECT_EQ(json_string_size("a\"b\\"), 8u);
  // Two quotes, 2 for the tab's short escape and 6 for the other control character.
  EXPECT_EQ(json_string_size("\t\x01"), 10u);
  EXPECT_EQ(json_string_size("\xC3\xA9"), 4u);  // é
}

TEST(EstimateStoredSize, EmptyChannelListIsLargerThanNone) {
  const std::vector<ThinnedFix> fixes = {{1, 2, 3}};
  const std::vector<StoredChannel> none;
  // An empty list takes the 25 branch and nullptr the 14 one, hence 11.
  EXPECT_EQ(coarse_stored_term(1, &none) - coarse_stored_term(1, nullptr), 11u);
  EXPECT_EQ(stored_json_size(fixes, &none) - stored_json_size(fixes, nullptr), 14u);
  // The exact term is 60 and the coarse one 135, so the coarse one decides.
  EXPECT_EQ(estimate_stored_size(fixes, nullptr),
            std::max<std::uint64_t>(16 + 1 + 1 + 1 + 41, 60 + 14 + 61));
}

}  // namespace
}  // namespace telemetry
