/*
 * Checks that a known short name gives the key, that the long name steps in otherwise, and that
 * two unknown names give none.
 */
#include "stored/channel_entries.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(ChannelEntries, CanonicalKeyFromShortThenLongName) {
  EXPECT_EQ(channel_canonical_name_entry("STAN", "Whatever"), "steering");
  EXPECT_EQ(channel_canonical_name_entry("X1", "Steering Angle"), "steering");
  EXPECT_FALSE(channel_canonical_name_entry("X1", "X2").has_value());
}

}  // namespace
}  // namespace telemetry
