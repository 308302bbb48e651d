/*
 * Checks the channel table and its name matching through the public functions. The first test
 * guards rules that the lookups rely on, such as unique, already normalised aliases; the others
 * feed in concrete names and compare the results. Each test stands alone, with the constant
 * catalogue as the only thing they share.
 */
#include "channels/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace telemetry {
namespace {

using Names = std::vector<std::string>;

TEST(Catalogue, HoldsItsInvariants) {
  const auto all = standard_channels();
  ASSERT_EQ(all.size(), 11u);
  // Lives outside the entry loop, so a repeated alias is caught both within one entry and across
  // two.
  std::set<std::string_view> seen;
  for (const auto& entry : all) {
    bool key_is_alias = false;
    for (auto alias : entry.aliases) {
      EXPECT_TRUE(seen.insert(alias).second) << "alias in two entries: " << alias;
      // Lookups normalise the incoming name but not the alias, so an alias with a capital or outer
      // space could never match.
      EXPECT_EQ(normalize_channel_name(alias), alias);
      key_is_alias = key_is_alias || alias == entry.key;
    }
    EXPECT_TRUE(key_is_alias) << entry.key;
  }
  EXPECT_EQ(all[0].key, "speed");
  EXPECT_EQ(all[10].key, "oil_temp");
  EXPECT_EQ(standard_channel("lateral_g")->fraction_digits, 1);
  EXPECT_EQ(standard_channel("yaw_rate")->payload_unit, "\u00b0/s");
}

TEST(Catalogue, LooksEntriesUpByKeyAndAlias) {
  // Key lookup does no normalising, so a capital or a leading space is enough to miss.
  EXPECT_EQ(standard_channel("Speed"), nullptr);
  EXPECT_EQ(standard_channel(" speed"), nullptr);
  ASSERT_NE(standard_channel("lateral_g"), nullptr);
  EXPECT_EQ(standard_channel("lateral_g")->display_name, "Lateral G");

  struct Case {
    std::string_view name;
    std::string_view key;
  };
  // The last case has a no-break space in front and an em space behind, which shows that trimming
  // covers Unicode white space and not just ASCII.
  const Case found[] = {
      {"  GPS Speed \t", "speed"},          {"GPS_Speed", "speed"},
      {"brake_pressure", "brake"},          {"STAN", "steering"},
      {"Z-Rotation-Gyroscope", "yaw_rate"}, {"\u00a0ECT\u2003", "water_temp"},
  };
  for (const auto& c : found) {
    const StandardChannel* entry = standard_channel_for_alias(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->key, c.key) << c.name;
  }
  // "brake_pressure" is listed only with an underscore, and the plain form does not turn the space
  // into one.
  EXPECT_EQ(standard_channel_for_alias("Brake Pressure"), nullptr);
  EXPECT_EQ(standard_channel_for_alias("Speed (km/h)"), nullptr);
}

TEST(Catalogue, FindsChannelsByAliasOrderBeforeCandidateOrder) {
  EXPECT_EQ(find_channel_for_standard_key("speed", Names{" SPD", "VSPD"}), "VSPD");
  EXPECT_EQ(find_channel_for_standard_key("brake", Names{"Brake", "BRKP"}), "BRKP");
  EXPECT_EQ(find_channel_for_standard_key("speed", Names{" SPD", "x"}),
            " SPD");  // returned unchanged
  EXPECT_EQ(find_channel_for_standard_key("nitrous", Names{"nitrous"}), std::nullopt);
  EXPECT_EQ(find_channel_for_standard_key("speed", Names{}), std::nullopt);
  // Both names are aliases of yaw_rate, but "yawrate" stands before "yaw rate" in the table, so
  // the second candidate wins.
  EXPECT_EQ(find_channel_for_standard_key("yaw_rate", Names{"Yaw Rate", "YawRate"}), "YawRate");
  const std::vector<std::string_view> views = {"rpm "};
  EXPECT_EQ(find_channel_for_standard_key("rpm", views), "rpm ");
}

TEST(Catalogue, NormalisesNamesInThreeForms) {
  struct Case {
    std::string_view name;
    std::string_view plain;
    std::string_view spaced;
    std::string_view label;
  };
  // Covers the edges of the bracket cut. "Brake (" ends in an opening bracket and stays whole,
  // while "(x)" is cut at position 0 and leaves an empty label.
  const Case cases[] = {
      {"Speed (km/h)", "speed (km/h)", "speed (km/h)", "speed"},
      {" GPS_Gyro [deg/s] ", "gps_gyro [deg/s]", "gps gyro [deg/s]", "gps gyro"},
      {"Brake (", "brake (", "brake (", "brake ("},
      {"(x)", "(x)", "(x)", ""},
      {"a)b)", "a)b)", "a)b)", "a)b)"},  // ends with ")" but has no "(": nothing cut
      {"x [a] (b)", "x [a] (b)", "x [a] (b)", "x [a]"},  // one group only
      {"\u00c4R_X", "\u00e4r_x", "\u00e4r x", "\u00e4r x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_channel_name(c.name), c.plain) << c.name;
    EXPECT_EQ(normalize_channel_spaced(c.name), c.spaced) << c.name;
    EXPECT_EQ(normalize_channel_label(c.name), c.label) << c.name;
  }
}

TEST(Catalogue, RecognisesTheFixedNames) {
  EXPECT_TRUE(is_gps_acceleration_channel("GPS_LatAcc"));
  EXPECT_TRUE(is_gps_acceleration_channel(" gps lonacc"));
  EXPECT_FALSE(is_gps_acceleration_channel("gps latacc (g)"));
  EXPECT_TRUE(is_accel_g_channel("Long_Accel_G"));
  EXPECT_TRUE(is_ambiguous_accel_channel("lat accel g"));
  EXPECT_FALSE(is_accel_g_channel("lat accel"));
  EXPECT_TRUE(is_gps_gyro_channel("GPS Gyro (deg/s)"));
  EXPECT_TRUE(is_gps_gyro_channel("GPS_Gyro"));
  EXPECT_TRUE(is_yawr_channel("YAWR [deg/s]"));
  EXPECT_FALSE(is_yawr_channel("yaw rate"));
}

TEST(Catalogue, TellsBrakeNamesWithExtraNames) {
  const Names extra = {"front brake"};
  EXPECT_TRUE(is_brake_channel_name(" BRKP ", Names{}));
  EXPECT_TRUE(is_brake_channel_name("Front Brake", extra));
  EXPECT_FALSE(is_brake_channel_name(" front brake", extra));  // no trimming against extra names
  EXPECT_FALSE(is_brake_channel_name("Brake Pressure", Names{}));
  // The names differ only in the case of an accented letter, so an ASCII-only lowercasing would
  // fail here.
  EXPECT_TRUE(is_brake_channel_name("\u00c9TRIER", Names{"\u00e9trier"}));
}

TEST(Catalogue, ExportsItselfAsJson) {
  const std::string& json = standard_channel_table_json();
  // A reverse search limited to position 0 can only match at the start, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(
      json.rfind(
          "{\"channels\":[{\"id\":\"speed\",\"displayName\":\"Speed\",\"payloadUnit\":\"mph\","
          "\"fractionDigits\":0,\"aliases\":[\"vspd\",\"spd\",\"gps_speed\",\"gps "
          "speed\",\"gps_spd\","
          "\"gps spd\",\"speed_mps\",\"speed\"],\"aliasPayloadUnits\":{\"speed_mps\":\"m/s\"}},"
          "{\"id\":\"throttle\",",
          0),
      0u);
  EXPECT_NE(
      json.find(
          "{\"id\":\"gear\",\"displayName\":\"Gear\",\"payloadUnit\":\"\",\"fractionDigits\":0,"
          "\"aliases\":[\"gear\",\"current gear\",\"clgr\"],\"aliasPayloadUnits\":{}}"),
      std::string::npos);
  EXPECT_NE(json.find("\"id\":\"lateral_g\",\"displayName\":\"Lateral "
                      "G\",\"payloadUnit\":\"g\",\"fractionDigits\":1"),
            std::string::npos);
  EXPECT_NE(json.find("\"payloadUnit\":\"\u00b0C\""), std::string::npos);
  // The three characters close the last entry, the channels array and the outer object.
  EXPECT_EQ(json.substr(json.size() - 3), "}]}");
  // One aliasPayloadUnits object per entry, and only speed's is filled.
  std::size_t count = 0, empty = 0;
  for (auto p = json.find("\"aliasPayloadUnits\":"); p != std::string::npos;
       p = json.find("\"aliasPayloadUnits\":", p + 1)) {
    ++count;
    // The searched text, with its quotes and colon, is 20 characters long, so p + 20 is where the
    // value starts.
    if (json.compare(p + 20, 2, "{}") == 0) ++empty;
  }
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(empty, 10u);
}

}  // namespace
}  // namespace telemetry
