/*
 * Checks both functions on small literal inputs: the stream test across its descriptor, header and
 * time-order cases, and the target lookup against parsed source and unit objects. The samples are
 * in order while descriptors vary, and the header is present while times vary, so each failure has
 * one cause.
 */
#include "records/brake_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "telemetry/json/json.h"

namespace telemetry {
namespace {

TEST(BrakeSource, UsableCandidateStream) {
  ChannelDescriptor unsupported;
  unsupported.interpolation = "unsupported";
  ChannelDescriptor caps = unsupported;
  // Differs only in case from the refused text, so it passes, and does so without a channel
  // header.
  caps.interpolation = "UNSUPPORTED";
  ChannelDescriptor blank;
  const std::vector<TimedSample> ordered = {{-10, 0}, {-5, 0}, {0, 0}};
  EXPECT_FALSE(usable_candidate_stream(ordered, &unsupported, true));
  EXPECT_TRUE(usable_candidate_stream(ordered, &caps, false));
  EXPECT_TRUE(usable_candidate_stream(ordered, &blank, false));
  EXPECT_TRUE(usable_candidate_stream(ordered, nullptr, true));
  EXPECT_FALSE(usable_candidate_stream(ordered, nullptr, false));

  // Equal times 5, 5, 5 pass; 1, 3, 2 fails only at its second pair; 0, -1 fails because times
  // compare as signed.
  const std::pair<std::vector<TimedSample>, bool> times[] = {{{}, true},
                                                             {{{5, 0}}, true},
                                                             {{{5, 0}, {5, 1}, {5, 2}}, true},
                                                             {{{1, 0}, {3, 0}, {2, 0}}, false},
                                                             {{{0, 0}, {-1, 0}}, false}};
  for (const auto& [samples, ok] : times)
    EXPECT_EQ(usable_candidate_stream(samples, nullptr, true), ok);
}

TEST(BrakeSource, TargetSourceAndUnit) {
  const json::Value sources = *json::parse(
      R"({"brake":"BRK","brake pressure":"P","Brake":"x","empty":"","num":1,"nul":null})");
  // An empty unit text is kept as a unit, while a null gives no unit.
  const json::Value units = *json::parse(R"({"brake":"","brake pressure":null})");
  EXPECT_EQ(target_source_and_unit(&sources, &units, "brake"),
            (TargetAssignment{"BRK", std::string(), "brake"}));
  EXPECT_EQ(target_source_and_unit(&sources, &units, "brake pressure"),
            (TargetAssignment{"P", std::nullopt, "brake pressure"}));
  EXPECT_EQ(target_source_and_unit(&sources, nullptr, "brake pressure"),
            (TargetAssignment{"P", std::nullopt, "brake pressure"}));
  // In turn: empty text, a number, a null, an absent key, and a key that matches "brake" only when
  // case is ignored.
  for (const char* t : {"empty", "num", "nul", "missing", "BRAKE"}) {
    EXPECT_FALSE(target_source_and_unit(&sources, &units, t)) << t;
  }
  EXPECT_FALSE(target_source_and_unit(nullptr, &units, "brake"));
}

}  // namespace
}  // namespace telemetry
