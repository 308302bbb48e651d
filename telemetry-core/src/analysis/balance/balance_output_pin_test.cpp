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
      {"steering and yaw", base, 673768,
       "fbd322bbf6ec0b6c18bd36e6c98e32ddc87059d3bf83eb00fa973adeb84e3adf"},
      {"no yaw channel", replaced(base, "\"YawRate\"", "\"Spare\""), 616429,
       "37cbff627ecea5b36d7737a8b329ba18a88766e1fb58ac7490bc14a7bbe015f3"},
      {"no steering channel", replaced(base, "\"Steering Angle\"", "\"Spare\""), 605357,
       "a003dfee57481941c5c0f0570e9e6aead01426af9ea1c88b2a3ecd5d1bd6d7df"},
      {"lap 2 invalid", replaced(base, "\"isValid\":true", "\"isValid\":false", 1), 589881,
       "1720fbc01054cd7e560c89a16eec9d1f91665ce28c6d0d9f1cea4c34dd900179"},
      {"steering in rad",
       replaced(base, "\"Steering Angle\":\"deg\"", "\"Steering Angle\":\"rad\""), 605375,
       "fefbedd502b26611c6c2bced941fb40c9a619fba14175d1a507201c338349d4e"},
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
  EXPECT_EQ(out->size(), 2516630u);
  EXPECT_EQ(json::sha256_hex(*out),
            "f61446c27369e255b3c740be42f4ee2eb3468efa991c00ab1f3996d24d31ec01");
}

}  // namespace
}  // namespace telemetry
