// The whole text `balance_json` answers for the synthetic session and a few
// variants of its request, pinned by digest: any change in any number, name,
// order or trace point of the result shows here. The variants reach the
// other tiers, an excluded lap and a scaled steering unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "telemetry/analysis/balance/balance_request_json.h"
#include "telemetry/json/writer.h"
#include "testing/synthetic_session_fixture.h"

namespace telemetry {
namespace {

// Every occurrence of `from` replaced, or only the one at `only` (0-based).
std::string replaced(std::string text, std::string_view from, std::string_view to, int only = -1) {
  int seen = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; ++seen) {
    if (only < 0 || seen == only) {
      text.replace(at, from.size(), to);
      at = text.find(from, at + to.size());
    } else {
      at = text.find(from, at + from.size());
    }
  }
  return text;
}

struct PinCase {
  const char* name;
  std::string request;
  std::size_t size;
  const char* digest;
};

TEST(BalanceJsonOutput, WholeTextOfTheSyntheticSessionIsPinned) {
  const std::string base = balance_fixture::session_request_text(balance_fixture::make_session());
  const PinCase cases[] = {
      {"steering and yaw", base, 673799,
       "b52266e654e36a26335e6e09c54abb6d6c80ed7b1bedd140b6e08b3c9e9b9757"},
      {"no yaw channel", replaced(base, "\"YawRate\"", "\"Spare\""), 616432,
       "18b1b881f6833339a8219a112d77646e7795d3e2f28f2c1351de91958b79c32e"},
      {"no steering channel", replaced(base, "\"Steering Angle\"", "\"Spare\""), 605399,
       "7c341e1c53e2b7583dde95ed0162bde075573eadce621f15edc1def248fa117b"},
      {"lap 2 invalid", replaced(base, "\"isValid\":true", "\"isValid\":false", 1), 589900,
       "865613f5b75d0bce1f3b43560252ba1c0f35221adbd0ad2786e37046b806f5fa"},
      {"steering in rad",
       replaced(base, "\"Steering Angle\":\"deg\"", "\"Steering Angle\":\"rad\""), 605417,
       "3f13f2eb383e6cfb6f83da0f477911009d91ba625c27495b828911b5eb3591d5"},
  };
  for (const PinCase& c : cases) {
    const auto out = balance_json(c.request);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(out->size(), c.size) << c.name << "\n" << out->substr(0, 400);
    EXPECT_EQ(json::sha256_hex(*out), c.digest) << c.name;
  }
}

// The request bench/balance measures: thirty laps, the synthetic loop's laps
// renumbered in turn.
TEST(BalanceJsonOutput, WholeTextOfTheThirtyLapSessionIsPinned) {
  const auto laps = balance_fixture::make_long_session(30);
  const auto out = balance_json(balance_fixture::session_request_text(laps));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->size(), 2516783u);
  EXPECT_EQ(json::sha256_hex(*out),
            "c70f41c72841b3d5f7bf48f8383d42460d96b8164ea8919db8773bb7a9d227d0");
}

}  // namespace
}  // namespace telemetry
