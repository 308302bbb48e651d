/*
 * Pins down how keyed tables store, overwrite and look up entries, how descriptor fields are read
 * from loosely typed values, and how lap numbers and running means turn into keys and results. The
 * tests build their own tables in memory and share no state, so their order does not matter. Two
 * small builders, one for value maps and one for descriptors, let the test data be written as
 * literal lists.
 */
#include "telemetry/channels/keyed_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace telemetry {
namespace {

using json::AnyValue;

// Members are inserted in list order, so a repeated name would end up with the last value given.
AnyValue object(std::initializer_list<std::pair<const char*, AnyValue>> members) {
  AnyValue::Map m;
  for (const auto& [k, v] : members) m.insert_or_replace(k, v);
  return AnyValue(std::move(m));
}

DescriptorFields fields(std::string key, std::optional<std::string> short_name,
                        std::optional<std::string> long_name,
                        std::optional<std::string> interpolation = std::nullopt) {
  // The last member is left empty, so descriptors built here differ in their key, names and
  // interpolation alone.
  return DescriptorFields{
      std::move(key), std::move(short_name), std::move(long_name), std::move(interpolation), {}};
}

TEST(KeyedTables, UpsertKeepsPlaceAndStoredKeyAndKeysAreCaseSensitive) {
  json::KeyedMap<std::optional<std::string>> units;
  upsert_keyed_text(units, "Brake", std::string("bar"));
  upsert_keyed_text(units, "speed", std::string("km/h"));
  upsert_keyed_text(units, "brake", std::string("%"));
  // Writing no text keeps the entry: Brake stays at index 0 and the size stays 3, but its value
  // becomes empty.
  upsert_keyed_text(units, "Brake", std::nullopt);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].key, "Brake");
  EXPECT_FALSE(units[0].value.has_value());
  EXPECT_EQ(units[2].key, "brake");
  EXPECT_EQ(find_keyed_text(units, "Brake"), nullptr);  // present, but without a unit
  EXPECT_TRUE(contains_key(units, "Brake"));
  EXPECT_FALSE(contains_key(units, "BRAKE"));
  ASSERT_NE(find_keyed_text(units, "brake"), nullptr);
  EXPECT_EQ(*find_keyed_text(units, "brake"), "%");

  // Past the size at which the map indexes its keys, upserts still keep places.
  json::KeyedMap<ChannelEntry> raw;
  for (int i = 0; i < 20; ++i)
    upsert_keyed_channel_record(raw, "k" + std::to_string(i), LapOwnChannel{});
  // Index 3 already holds k3 as a LapOwnChannel, so this swaps the variant's alternative in place
  // and the size stays 20.
  upsert_keyed_channel_record(raw, "k3",
                              ChannelRecord{std::string("TPS"), std::nullopt, std::nullopt});
  ASSERT_EQ(raw.size(), 20u);
  EXPECT_EQ(raw[3].key, "k3");
  EXPECT_EQ(std::get<ChannelRecord>(raw[3].value).raw_key, "TPS");
}

TEST(KeyedTables, ReadDescriptorFieldsTakesOnlyWellTypedMembers) {
  // A list instead of a map yields default fields rather than an error.
  EXPECT_EQ(read_descriptor_fields(AnyValue(AnyValue::List{AnyValue("key")})), DescriptorFields{});
  // A member of the wrong type counts as absent and is not converted: the number 7 does not become
  // a key, and the text 1000 does not become a sample period.
  const auto f = read_descriptor_fields(object({{"key", 7},
                                                {"shortName", "TPS"},
                                                {"longName", nullptr},
                                                {"interpolation", "linear"},
                                                {"samplePeriodUs", "1000"}}));
  EXPECT_EQ(f.key, "");
  EXPECT_EQ(f.short_name, "TPS");
  EXPECT_FALSE(f.long_name);
  EXPECT_EQ(f.interpolation, "linear");
  EXPECT_FALSE(f.sample_period_us);
  EXPECT_EQ(
      read_descriptor_fields(object({{"key", "a"}, {"samplePeriodUs", 1000}})).sample_period_us,
      1000.0);
}

TEST(KeyedTables, DescriptorLookupThroughKeysAliasesAndNames) {
  json::KeyedMap<std::string> aliases;
  aliases.insert_or_replace("throttle", "TPS");
  aliases.insert_or_replace("lost", "MISSING");
  // RPM is also the key at index 1, so this alias tests precedence: following it would give index
  // 2 instead.
  aliases.insert_or_replace("RPM", "ENG");
  ChannelDescriptorTable table;
  table.descriptors = {fields("TPS", "Throttle", "Throttle Position"),
                       fields("RPM", "Engine", "Engine Speed"),
                       fields("ENG", "lost", std::nullopt),
                       fields("A", std::nullopt, "Shared"),
                       fields("B", "Shared", std::nullopt, "unsupported"),
                       fields("C", "Gyro", std::nullopt, "unsupported"),
                       fields("D", "Gyro2", std::nullopt, "Unsupported")};
  // The table holds a pointer, so the alias map has to outlive the lookups below.
  table.aliases = &aliases;

  struct Case {
    std::string_view name;
    std::optional<std::size_t> index;
    bool ambiguous;
    bool sampleable;
  };
  // An unknown name is neither ambiguous nor unsampleable. Gyro and Gyro2 differ in the letter
  // case of their interpolation text, which shows that the comparison with "unsupported" is exact.
  const Case cases[] = {
      {"TPS", 0, false, true},
      {"throttle", 0, false, true},           // alias to an existing key
      {"RPM", 1, false, true},                // a key outranks an alias of the same name
      {"lost", std::nullopt, true, false},    // alias to nothing: short names are not tried
      {"Engine Speed", 1, false, true},       // a long name
      {"Shared", std::nullopt, true, false},  // two descriptors share it
      {"nobody", std::nullopt, false, true},
      {"Gyro", 5, false, false},
      {"Gyro2", 6, false, true},
      {"tps", std::nullopt, false, true},  // keys are case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_channel_index_with_alias(table, c.name), c.index);
    EXPECT_EQ(channel_name_ambiguous(table, c.name), c.ambiguous);
    EXPECT_EQ(channel_name_sampleable(table, c.name), c.sampleable);
  }
}

TEST(KeyedTables, LapNumberKeys) {
  // A missing number and NaN share one key. Negative zero loses its sign, and 1e-7 is written in
  // plain decimals without an exponent.
  const std::pair<std::optional<double>, std::string_view> cases[] = {
      {7.0, "7"},
      {-3.0, "-3"},
      {7.5, "7.5"},
      {0.1, "0.1"},
      {std::nullopt, "NaN"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {1e20, "9223372036854775807"},  // integral below 1e21 saturates into 64 bits
      {1e21, "1000000000000000000000"},
      {-0.0, "0"},
      {1e-7, "0.0000001"},
  };
  for (const auto& [n, key] : cases) EXPECT_EQ(lap_number_key(n), key);
}

TEST(KeyedTables, AccumulatorMean) {
  // A count of 0 leaves the sum undivided: 10 + 5 gives 15.
  EXPECT_DOUBLE_EQ(accumulator_mean(Accumulator{10.0, 5.0, 0}, false, 0.0), 15.0);
  // The sum is divided by the count, added to the first value and then wrapped: 0 - 60 / 2 is -30,
  // which becomes 330 in a period of 360.
  EXPECT_DOUBLE_EQ(accumulator_mean(Accumulator{0.0, -60.0, 2}, true, 360.0), 330.0);
  EXPECT_DOUBLE_EQ(accumulator_mean(Accumulator{350.0, 60.0, 3}, true, 360.0), 10.0);
  // The sign of the period does not matter: -30 still wraps to 330.
  EXPECT_DOUBLE_EQ(accumulator_mean(Accumulator{0.0, -30.0, 1}, true, -360.0), 330.0);
  EXPECT_DOUBLE_EQ(accumulator_mean(Accumulator{0.0, -30.0, 1}, false, 360.0), -30.0);
}

}  // namespace
}  // namespace telemetry
