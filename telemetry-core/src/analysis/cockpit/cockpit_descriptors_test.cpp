/*
 * Checks the descriptor filter on short JSON texts against one fixed set of raw channels, so that
 * a result depends only on the descriptor and the alias pairs of the case.
 */
#include "analysis/cockpit/cockpit_descriptors.h"

#include <gtest/gtest.h>

#include "telemetry/analysis/channel_assignment.h"
#include "telemetry/json/schema.h"

namespace telemetry {
namespace {

std::optional<std::string> keep(std::string_view descriptor_json,
                                std::vector<std::pair<std::string, std::string>> pairs = {}) {
  const auto v = json::parse(descriptor_json);
  EXPECT_TRUE(v);
  // Both spellings of rpm hold samples, so only the alias test can tell them apart; "Empty" is
  // listed but fails on its count.
  const std::vector<CockpitRawChannel> raw = {
      {"RPM", 10}, {"rpm", 10}, {"OILT", 5}, {"Oil Temp", 5}, {"Empty", 0}};
  return keep_native_descriptor_key(*v, all_target_aliases(), pairs, raw);
}

TEST(CockpitDescriptorFilter, Rules) {
  EXPECT_EQ(all_target_aliases().size(), 18u);
  EXPECT_FALSE(keep(R"({"key":"rpm"})"));  // a point-field alias, even with samples
  EXPECT_EQ(keep(R"({"key":"RPM"})"), "RPM");
  EXPECT_FALSE(keep(R"({"key":"Oil Temp","interpolation":"unsupported"})"));
  for (const char* interp : {R"("linear")", R"("step")", "3", "null"})
    EXPECT_EQ(keep(std::string(R"({"key":"Oil Temp","interpolation":)") + interp + "}"), "Oil Temp")
        << interp;
  // The same key passes through its pair and fails without it, since no raw channel is named
  // "oil".
  EXPECT_EQ(keep(R"({"key":"oil"})", {{"oil", "OILT"}}), "oil");
  EXPECT_FALSE(keep(R"({"key":"oil"})"));
  EXPECT_FALSE(keep(R"({"key":"Empty"})"));
  EXPECT_FALSE(keep(R"({"key":"Nowhere"})"));
  for (const char* bad : {R"("RPM")", R"(["RPM"])", "5", R"({"name":"RPM"})", R"({"key":7})"})
    EXPECT_FALSE(keep(bad)) << bad;
}

}  // namespace
}  // namespace telemetry
