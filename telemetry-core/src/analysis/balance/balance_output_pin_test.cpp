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
      {"steering and yaw", base, 673698,
       "b56cb917e3ec2ef1145da73d52e015dbf662d12e4e1daae44319ea3850d9f3e9"},
      {"no yaw channel", replaced(base, "\"YawRate\"", "\"Spare\""), 616331,
       "100c0121fcdcd758c0ea47befa9aeb096b5e598162798573616516072b09204c"},
      {"no steering channel", replaced(base, "\"Steering Angle\"", "\"Spare\""), 605297,
       "cbaa77a879f1426197673ec736deeb02252d2454fa63431c7b8ff12dfd274ee7"},
      {"lap 2 invalid", replaced(base, "\"isValid\":true", "\"isValid\":false", 1), 589821,
       "eedc85ceeb03552a56f194f5100b609ad5239ce29d602d4b0311d4106b166f12"},
      {"steering in rad",
       replaced(base, "\"Steering Angle\":\"deg\"", "\"Steering Angle\":\"rad\""), 605315,
       "1271d2ffeff75d87568e5aa45d6a85317e7cbcfb4d56e22d26a5d7e3a2373a0c"},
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
