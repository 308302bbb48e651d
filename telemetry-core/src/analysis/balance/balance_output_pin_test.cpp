// The whole text `balance_json` answers for the synthetic session and a few
// variants of its request, pinned by digest: any change in any number, name,
// order or trace point of the result shows here. The variants reach the
// other tiers, an excluded lap and a scaled steering unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "analysis/balance/balance_request.h"
#include "analysis/balance/synthetic_session_fixture.h"
#include "util/sha256.h"

namespace telemetry {
namespace {

std::string hex(const Sha256Digest& d) {
  std::string out;
  char buf[3];
  for (std::uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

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
      {"steering and yaw", base, 673701,
       "85af34449374c892e579cd59ab44378b63dc740214031d2d88e3cfff2163560a"},
      {"no yaw channel", replaced(base, "\"YawRate\"", "\"Spare\""), 616334,
       "854f950d1f6c7efce5fbfda65664612ac192fb3389cdc2ca5572a3b5239f8d82"},
      {"no steering channel", replaced(base, "\"Steering Angle\"", "\"Spare\""), 605300,
       "e1f67892f36bc72b7572238ecbd3f2047fa5ea2558504fb6c4f164dc3e37bbde"},
      {"lap 2 invalid", replaced(base, "\"isValid\":true", "\"isValid\":false", 1), 589824,
       "87246be0e833545604c189d947d0d2c89cf6de8f084ddeb1c10e369074eae1d1"},
      {"steering in rad",
       replaced(base, "\"Steering Angle\":\"deg\"", "\"Steering Angle\":\"rad\""), 605318,
       "bbb33ab35383384bbbf97c673d1d83bc51b0cb9225b816a38cb3372ee3e438f4"},
  };
  for (const PinCase& c : cases) {
    const auto out = balance_json(c.request);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(out->size(), c.size) << c.name << "\n" << out->substr(0, 400);
    EXPECT_EQ(hex(sha256(*out)), c.digest) << c.name;
  }
}

}  // namespace
}  // namespace telemetry
