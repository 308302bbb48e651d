#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/balance.h"

namespace telemetry {
namespace {

BalanceJoinCorner numbered(double n) { return {n, std::nullopt}; }
BalanceJoinRow named(std::optional<double> number, std::optional<std::string> ref,
                     std::string provenance = "explicit") {
  return {number, std::move(ref), std::move(provenance), std::nullopt};
}
BalanceJoinWindow win(double key, double a, double b) { return {key, a, b}; }
BalanceJoinCorner detected_corner(std::vector<BalanceJoinWindow> w) {
  return {std::nullopt, std::move(w)};
}
BalanceJoinRow detected_row(std::vector<BalanceJoinWindow> w) {
  return {std::nullopt, std::nullopt, std::string("detected"), std::move(w)};
}

TEST(BalanceCornerJoin, NamedRowsJoinByNumberOrTurnReference) {
  const std::vector<BalanceJoinCorner> corners = {numbered(3), numbered(4), numbered(4.5),
                                                  numbered(-2)};
  struct Case {
    BalanceJoinRow row;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {named(4.0, std::nullopt), 1},
      {named(4.0000001, std::nullopt), std::nullopt},
      {named(4.0, "turn-3"), 1},  // a number wins over the text
      {named(std::nullopt, "turn-3"), 0},
      {named(std::nullopt, "turn-4"), 1},
      {named(std::nullopt, "turn-4.0"), std::nullopt},
      {named(std::nullopt, "turn-4.5"), 2},
      {named(std::nullopt, "turn-4", "inferred_annotation"), 1},
      {named(std::nullopt, "turn-4", "Explicit"), std::nullopt},
      {named(std::nullopt, "turn-4", "detected"), std::nullopt},
      {named(std::nullopt, "turn--2"), 3},
      {named(std::nullopt, std::nullopt), std::nullopt},
      {{4.0, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},  // no provenance
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.turn_ref.value_or("-") + " " + c.row.provenance.value_or("-"));
    EXPECT_EQ(find_joined_corner(corners, c.row), c.want);
  }
  EXPECT_EQ(find_joined_corner({}, named(4.0, std::nullopt)), std::nullopt);
  // Not-a-number never equals.
  EXPECT_EQ(find_joined_corner({numbered(std::nan(""))}, named(std::nan(""), std::nullopt)),
            std::nullopt);
}

TEST(BalanceCornerJoin, DetectedRowsJoinByMutuallyOverlappingWindows) {
  // Corner 0 numbered (never a candidate), 1 across the line, 2 mid-lap, 3 holds keys 1 and 2.
  const std::vector<BalanceJoinCorner> corners = {
      {7.0, std::vector<BalanceJoinWindow>{win(1, 0.9, 0.1)}},
      detected_corner({win(1, 0.9, 0.1)}),
      detected_corner({win(1, 0.2, 0.4)}),
      detected_corner({win(1, 0.5, 0.7), win(2, 0.5, 0.7)}),
  };
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(1, 0.95, 0.05)})), 1u);
  // (0.2, 0.4) against (0.35, 0.45): one midpoint inside the other window is not enough.
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(1, 0.35, 0.45)})), std::nullopt);
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(1, 0.25, 0.35)})), 2u);
  // Windows on two different corners.
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(1, 0.95, 0.05), win(1, 0.25, 0.35)})),
            std::nullopt);
  // A second window that matches nothing: allowed only if the corner has no window of that key.
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(1, 0.95, 0.05), win(2, 0.2, 0.3)})), 1u);
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(1, 0.55, 0.65), win(2, 0.2, 0.3)})),
            std::nullopt);
  // Same key on another corner's window is no candidate.
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(3, 0.95, 0.05)})), std::nullopt);
  // The ends of the lap and of a window count as inside: a window may start on
  // the line, and one across the line holds a midpoint on its own start.
  EXPECT_EQ(find_joined_corner({detected_corner({win(1, 0.0, 0.2)})},
                               detected_row({win(1, 0.0, 0.2)})),
            0u);
  EXPECT_EQ(find_joined_corner({detected_corner({win(1, 0.75, 0.25)})},
                               detected_row({win(1, 0.5, 0.0)})),
            0u);
  // Bad windows end the join.
  EXPECT_EQ(find_joined_corner(corners, detected_row({})), std::nullopt);
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(1, 0.3, 0.3)})), std::nullopt);
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(1, 0.25, 1.5)})), std::nullopt);
  EXPECT_EQ(find_joined_corner(corners, detected_row({{std::nullopt, 0.25, 0.35}})), std::nullopt);
  BalanceJoinRow no_windows = detected_row({});
  no_windows.windows.reset();
  EXPECT_EQ(find_joined_corner(corners, no_windows), std::nullopt);
}

TEST(BalanceCornerJoin, TwoQualifyingCornersAreAmbiguous) {
  const std::vector<BalanceJoinCorner> corners = {detected_corner({win(1, 0.2, 0.4)}),
                                                  detected_corner({win(1, 0.25, 0.35)})};
  EXPECT_EQ(find_joined_corner(corners, detected_row({win(1, 0.22, 0.38)})), std::nullopt);
  // One corner with two qualifying windows still counts once.
  const std::vector<BalanceJoinCorner> twice = {
      detected_corner({win(1, 0.2, 0.4), win(1, 0.25, 0.35)})};
  EXPECT_EQ(find_joined_corner(twice, detected_row({win(1, 0.22, 0.38)})), 0u);
}

TEST(BalanceCornerJoin, WindowKeysListedAndUnlisted) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<BalanceJoinWindow> windows{
      {std::nullopt, 0.1, 0.2}, win(3.0, 0.1, 0.2), win(kNaN, 0.1, 0.2), win(5.0, 0.3, 0.4)};
  const std::vector<double> keys{5.0, kNaN};
  EXPECT_EQ(entry_key_listed(windows, keys), std::optional<std::size_t>(3));  // NaN never matches
  EXPECT_EQ(entry_key_unlisted(windows, keys), std::optional<std::size_t>(1));
  // No keys: the first window that has a key.
  EXPECT_EQ(entry_key_unlisted(windows, {}), std::optional<std::size_t>(1));
  EXPECT_EQ(entry_key_listed(windows, {}), std::nullopt);
  const std::vector<double> three{3.0};
  EXPECT_EQ(entry_key_listed(windows, three), std::optional<std::size_t>(1));
  EXPECT_EQ(entry_key_unlisted(windows, three), std::optional<std::size_t>(2));
  // The first window is looked at too.
  EXPECT_EQ(entry_key_listed(std::vector<BalanceJoinWindow>{win(5.0, 0.1, 0.2)}, keys),
            std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace telemetry
