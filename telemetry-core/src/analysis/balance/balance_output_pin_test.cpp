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
      {"steering and yaw", base, 673705,
       "73683660fd4137af96cdf690f284564770360d999eb4e27f9f53d16af181e92c"},
      {"no yaw channel", replaced(base, "\"YawRate\"", "\"Spare\""), 616338,
       "541f5d3194ae64933d7bc6168dcdde79f0f11f7e1f4f6d2452971178898c05a4"},
      {"no steering channel", replaced(base, "\"Steering Angle\"", "\"Spare\""), 605304,
       "476dd27b619cf62c09c917c6cda4cde277b503fd9573c919dbfca8f446b1fe51"},
      {"lap 2 invalid", replaced(base, "\"isValid\":true", "\"isValid\":false", 1), 589828,
       "4d35652b03102ffcd582693fe3bf08b0b20ede86f647da8a0ed83fa3e7d94692"},
      {"steering in rad",
       replaced(base, "\"Steering Angle\":\"deg\"", "\"Steering Angle\":\"rad\""), 605322,
       "0baf3d9fd35707483be09fb499bf0620fe5f914dfb2b2c2d5cd8452dd5915758"},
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
  EXPECT_EQ(out->size(), 2516356u);
  EXPECT_EQ(json::sha256_hex(*out),
            "cb54376ee327cbce8f59adc9fb8e2d5b93bcad307781bc11189ee2d0ff66b4d4");
}

}  // namespace
}  // namespace telemetry
