/*
 * Checks the unit texts with tables of inputs and expected results, covering the RPM token, the
 * code table, the keyword rules and the fallback from code to names. The code helper packs
 * quantity, sub-code and variant into the layout that channel_unit_for_code unpacks, so the rows
 * can be written as those three numbers. An absent unit is written as std::nullopt.
 */
#include "channels/xrk_units.h"

#include <gtest/gtest.h>

namespace telemetry::xrk {
namespace {

// The parts are not masked, so q must stay below 128, s below 256 and v below 32, or one part
// spills into the next. code(21, 3) is 21 + 384 = 405.
constexpr std::uint32_t code(std::uint32_t q, std::uint32_t s = 0, std::uint32_t v = 0) {
  return q | (s << 7) | (v << 15);
}

TEST(ChannelUnits, RpmToken) {
  for (const char* yes : {"Engine RPM", "rpm", "RPM-2", "x rpm y", "Öl·rpm"})
    EXPECT_TRUE(name_has_rpm_token(yes)) << yes;
  // The full-width letters are not ASCII and so form no run at all, while the middle dot in
  // "Öl·rpm" above is a separator that leaves "RPM" as a run of its own.
  for (const char* no : {"ERPM", "RPM2", "", "R P M", "ＲＰＭ"})
    EXPECT_FALSE(name_has_rpm_token(no)) << no;
}

TEST(ChannelUnits, CodeTable) {
  struct Case {
    std::uint32_t code;
    const char* short_name;
    const char* long_name;
    std::optional<std::string_view> unit;
  };
  // The bare 405 checks the bit layout without going through the helper. Pairs that differ in one
  // part, such as (18, 42, 23) and (18, 42, 22), pin the branches on the variant.
  const Case cases[] = {
      {code(16), "", "Engine RPM", "rpm"},
      {code(15), "X", "Y", "rpm"},
      {code(50), "RPM", "", "rpm"},
      {code(50), "A", "B", std::nullopt},
      {code(15), "Engine RPM", "", "rpm"},
      {code(29), "RPM", "", "rpm/s"},
      {code(38), "RPM", "", "krpm"},
      {code(5, 49), "", "", "rpm"},
      {code(5, 36), "", "", "deg/s"},
      {code(18, 42, 23), "", "", "s"},
      {code(18, 42, 22), "", "", "ms"},
      {code(18, 19, 23), "", "", "cs"},
      {code(18, 7), "", "", "ms"},
      {code(18, 101, 26), "", "", "s"},
      {405, "", "", "V"},
      {code(21, 4), "", "", "mV"},
      {code(11, 99, 21), "", "", std::nullopt},
      {code(11, 99, 20), "", "", "#"},
      {code(11, 42, 23), "", "", "s"},
      {code(20, 51, 21), "", "", "m/s"},
      {code(20, 51), "", "", "km/h"},
      {code(20, 83), "", "", "m/s"},
      {code(3), "", "", "g"},
      {code(37), "", "", "mG"},
      {code(0), "", "", std::nullopt},
      {code(44), "", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(channel_unit_for_code(c.code, c.short_name, c.long_name), c.unit)
        << c.code << " " << c.short_name << "/" << c.long_name;
}

TEST(ChannelUnits, NameRules) {
  struct Case {
    const char* short_name;
    const char* long_name;
    std::optional<std::string> unit;
  };
  // Several rows hold only because of the rule order, among them "BPres", "PRET" and "GPS_Lat".
  // "straße" takes the non-ASCII route through upper and matches no keyword.
  const Case cases[] = {
      {"GPS_Speed", "", "km/h"},
      {"GPS_Lat", "", std::nullopt},
      {"Lat", "", "deg"},
      {"LatA", "", "g"},
      {"WHFL", "", "km/h"},
      {"WH", "", std::nullopt},
      {"BPS", "", "%"},
      {"OilPres", "", "bar"},
      {"BPres", "", "%"},
      {"Timer", "", "s"},
      {"T1", "", "C"},
      {"PRET", "Oil temperature", "ms"},
      {"Fuel", "Fuel Level", "%"},
      {"Fuel", "Fuel Injection", std::nullopt},
      {"", "", std::nullopt},
      {"Lamb", "", "\xCE\xBB"},
      {"x", "Yaw Rate", "deg/s"},
      {"x", "Sample Rate", std::nullopt},
      {"x", "ABS_ACTIVE", "#"},
      {"Lon", "", "deg"},
      {"LonA", "", std::nullopt},
      {"x", "Steering angle", "deg"},
      {"trq1", "", "Nm"},
      {"straße", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(channel_unit_from_names(c.short_name, c.long_name), c.unit)
        << c.short_name << "/" << c.long_name;
}

TEST(ChannelUnits, CodeFirstThenNames) {
  // The same short name is used twice, so only the code decides whether the name rules are
  // reached.
  EXPECT_EQ(channel_unit(code(0), "OilPres", ""), "bar");
  EXPECT_EQ(channel_unit(code(16), "OilPres", ""), "km/h");
}

}  // namespace
}  // namespace telemetry::xrk
