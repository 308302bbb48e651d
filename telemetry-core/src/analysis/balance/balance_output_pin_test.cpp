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
      {"steering and yaw", base, 675411,
       "7bdbd9912e07a71149fe5d52265e475d8d5a6b0ce24c0bb05965c04ba0bb5dca"},
      {"no yaw channel", replaced(base, "\"YawRate\"", "\"Spare\""), 616356,
       "af5e1a15a566691c1d124172e14c3a93bed5c7b61ba3c9b254b17e9d786aeff9"},
      {"no steering channel", replaced(base, "\"Steering Angle\"", "\"Spare\""), 607009,
       "60a5f7caec4394087cd03db55b659007c2b66098b5f56848b7d094a57574c911"},
      {"lap 2 invalid", replaced(base, "\"isValid\":true", "\"isValid\":false", 1), 591346,
       "5f3c2450783e99ea6a9ded4f4ec8960e4dc363bb79b23652ff21ba474d83cc5f"},
      {"steering in rad",
       replaced(base, "\"Steering Angle\":\"deg\"", "\"Steering Angle\":\"rad\""), 607027,
       "2c10a1c777c8767a1db3f85861e6c64db53e154903cdb50ec13495686207cb55"},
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
