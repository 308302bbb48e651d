/*
 * Checks the name search for roles and the thinning's retained list: that list order beats channel
 * order, that the session and stored searches admit different channels, and that retained names
 * come out in alias-table order. The helpers build channels from bare names and read one role back
 * from a result.
 */
#include "stored/roles.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

// One finite sample each, so that every search admits the channel and the name alone decides.
std::vector<StoredChannel> named(std::initializer_list<const char*> names) {
  std::vector<StoredChannel> out;
  for (auto n : names) out.push_back({n, {{0, 1}}});
  return out;
}

std::optional<std::string> role_of(const std::vector<RoleChannel>& roles, RetainedRole r) {
  for (const auto& x : roles)
    if (x.role == r) return x.name;
  return std::nullopt;
}

TEST(RoleSearch, NamesEarlierInAListWin) {
  struct Case {
    std::vector<StoredChannel> channels;
    RetainedRole role;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {named({" Speed ", "GPS Speed"}), RetainedRole::Speed, "GPS Speed"},
      {named({" Speed ", "Oil Temp"}), RetainedRole::Speed, " Speed "},
      {named({"speed_mps", "Speed"}), RetainedRole::Speed, "Speed"},
      {named({"speed_mps"}), RetainedRole::Speed, "speed_mps"},
      {named({"latg", "lat_g"}), RetainedRole::LateralG, "lat_g"},
      {named({"GPS LatAcc", "latg"}), RetainedRole::LateralG, "GPS LatAcc"},
      {named({"Steering Angle"}), RetainedRole::Steering, "Steering Angle"},
      {named({"Speed", "speed "}), RetainedRole::Speed, "Speed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(role_of(find_role_channels_in_stored(c.channels), c.role), c.want);
}

TEST(RoleSearch, SingleNames) {
  EXPECT_EQ(find_role_channels("gy"), (std::vector<RoleChannel>{{RetainedRole::LateralG, "gy"}}));
  EXPECT_TRUE(find_role_channels("brake").empty());
}

// A lone NaN sample separates the two searches: the session one refuses the channel, the stored
// one only asks that a sample exists.
TEST(RoleSearch, SessionChannelsNeedAFiniteSample) {
  std::vector<StoredChannel> channels = {
      {"speed", {{0, std::numeric_limits<double>::quiet_NaN()}}}};
  EXPECT_TRUE(find_role_channels_in_session(channels).empty());
  EXPECT_EQ(find_role_channels_in_stored(channels).size(), 1u);
}

TEST(ThinRetention, AliasTableThenRoles) {
  // "brake" is given last but its list stands before RPM and gear; "brake pressure" matches no
  // list and is not retained.
  auto channels = named({"RPM", "Gear", "brake pressure", "brake"});
  EXPECT_EQ(find_role_channels_for_thin(&channels),
            (std::vector<std::string>{"brake", "RPM", "Gear"}));
  EXPECT_TRUE(find_role_channels_for_thin(nullptr).empty());
}

}  // namespace
}  // namespace telemetry
