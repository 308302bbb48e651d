#include "channels/unique_names.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

using NameList = std::vector<std::string>;

TEST(UniqueChannelNames, SuffixesLaterClashesIgnoringAsciiCase) {
  struct Case {
    NameList in;
    NameList out;
  };
  const Case cases[] = {
      {{"Speed", "speed", "SPEED"}, {"Speed", "speed (2)", "SPEED (3)"}},
      {{"Brake", "Brake (2)", "Brake"}, {"Brake", "Brake (2)", "Brake (3)"}},
      {{"", ""}, {"", " (2)"}},
      {{"\u00c4", "\u00e4"}, {"\u00c4", "\u00e4"}},  // non-ASCII letters compare as they are
      {{"a", "a", "a (2)"}, {"a", "a (2)", "a (2) (2)"}},
      {{"x", "X", "y", "x", "Y"}, {"x", "X (2)", "y", "x (3)", "Y (2)"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(make_unique_channel_names(c.in), c.out);
  EXPECT_EQ(make_channel_names_unique(NameList{"rpm", "RPM"}), (NameList{"rpm", "RPM (2)"}));
}

TEST(UniqueChannelNames, NextFreeSuffixAndTheUnlistedTest) {
  const UsedChannelNames used = {"brake", "brake (2)", "brake (3)"};
  EXPECT_EQ(next_free_suffix("BRAKE", 2, used), "BRAKE (4)");
  EXPECT_EQ(next_free_suffix("Brake", 7, used), "Brake (7)");
  EXPECT_FALSE(is_unlisted_name(used, "BrAkE (2)"));
  EXPECT_TRUE(is_unlisted_name(used, "brake (4)"));
  EXPECT_TRUE(is_unlisted_name(used, ""));
}

// Many equal names (a hostile header) number straight through; a search
// from 2 for each of them would walk quadratically many candidates.
TEST(UniqueChannelNames, NumbersManyEqualNamesInOrder) {
  NameList many(50000, "Ch");
  many[10] = "ch (12)";  // taken before its turn: skipped by the later clashes
  const auto out = make_unique_channel_names(many);
  ASSERT_EQ(out.size(), many.size());
  EXPECT_EQ(out[1], "Ch (2)");
  EXPECT_EQ(out[11], "Ch (11)");
  EXPECT_EQ(out[12], "Ch (13)");
  EXPECT_EQ(out.back(), "Ch (50000)");
}

}  // namespace
}  // namespace telemetry
