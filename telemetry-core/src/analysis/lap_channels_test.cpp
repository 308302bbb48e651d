/*
 * Tests the lap channel lookups on small laps built by hand. Three helpers make the JSON
 * descriptors, the sample ramps and the raw channels, and each test then builds a LapContext and
 * checks the answers. The cases lean on the edges: ambiguous case, blank units, empty channels,
 * NaN values and timestamps that are no whole numbers. Where a test changes its lap, it builds a
 * new context, because descriptors are read when the context is made.
 */
#include "telemetry/analysis/lap_channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telemetry {
namespace {

using json::AnyValue;

AnyValue descriptor_object(std::initializer_list<std::pair<const char*, AnyValue>> members) {
  AnyValue::Map m;
  for (const auto& [k, v] : members) m.insert_or_replace(k, v);
  return AnyValue(std::move(m));
}

// Sample i lies at i * 100 ms with value i, so ramp(3) is (0, 0), (100, 1), (200, 2).
std::vector<ChannelSample> ramp(std::size_t n) {
  std::vector<ChannelSample> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({static_cast<double>(i) * 100.0, static_cast<double>(i)});
  return out;
}

void add_raw_channel(MappingLap& lap, std::string key, std::vector<ChannelSample> samples) {
  if (!lap.raw_channels) lap.raw_channels.emplace();
  lap.raw_channels->insert_or_replace(std::move(key), std::move(samples));
}

// "Two" and "TWO" differ only by case, so "two" is ambiguous and stays as asked, while the exact
// "Two" is found at once. "empty" shows that a sole match counts even without samples, and "ärger"
// needs lowering beyond ASCII.
TEST(LapChannels, CanonicalRawKey) {
  MappingLap lap;
  add_raw_channel(lap, "Brake", ramp(3));
  add_raw_channel(lap, "Empty", {});
  add_raw_channel(lap, "Two", ramp(2));
  add_raw_channel(lap, "TWO", ramp(2));
  add_raw_channel(lap, "ÄRGER", ramp(2));
  const LapContext ctx = lap_context(lap);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"brake", "Brake"}, {"Brake", "Brake"}, {"empty", "Empty"}, {"Empty", "Empty"},
      {"two", "two"},     {"Two", "Two"},     {"ärger", "ÄRGER"}, {"nothing", "nothing"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(canonical_raw_key(ctx, name), key) << name;
}

TEST(LapChannels, DeclaredUnitPrefersTheDescriptor) {
  MappingLap lap;
  add_raw_channel(lap, "BRK", ramp(2));
  add_raw_channel(lap, "SPD", ramp(2));
  // The positions matter to the checks below: BRK is 0, GYR 1, the bare number 2, LAT 3 and RPM 4.
  // The number is no object but still takes up a position, so LAT and RPM are not shifted.
  lap.channel_descriptors = std::vector<AnyValue>{
      descriptor_object({{"key", "BRK"}, {"unit", "   "}}),
      descriptor_object({{"key", "GYR"}, {"unit", " deg/s "}}), AnyValue(3),
      descriptor_object({{"key", "LAT"}, {"unit", 9.81}}), descriptor_object({{"key", "RPM"}})};
  lap.channel_units.emplace();
  lap.channel_units->insert_or_replace("BRK", std::string("bar"));
  lap.channel_units->insert_or_replace("SPD", std::string(" km/h "));
  lap.channel_units->insert_or_replace("X", std::nullopt);
  const LapContext ctx = lap_context(lap);
  EXPECT_EQ(channel_declared_unit(ctx, "brk"),
            std::nullopt);  // blank descriptor unit hides the table's
  // GYR has no raw channel, so the name itself serves as the key and still finds its descriptor.
  EXPECT_EQ(channel_declared_unit(ctx, "GYR"), "deg/s");
  // SPD has no descriptor, so the unit table answers and its text is trimmed.
  EXPECT_EQ(channel_declared_unit(ctx, "spd"), "km/h");
  EXPECT_EQ(channel_declared_unit(ctx, "X"), std::nullopt);
  // The lower-level reads keep the spaces; trimming happens only in channel_declared_unit.
  EXPECT_EQ(descriptor_unit_at(ctx, 1), " deg/s ");
  EXPECT_EQ(descriptor_unit_at(ctx, 2), std::nullopt);
  EXPECT_EQ(descriptor_unit_at(ctx, 9), std::nullopt);
  // A unit that is no text, or none at all, declares nothing.
  EXPECT_EQ(descriptor_unit_at(ctx, 3), std::nullopt);
  EXPECT_EQ(descriptor_unit_at(ctx, 4), std::nullopt);
  EXPECT_EQ(channel_declared_unit(ctx, "LAT"), std::nullopt);
  EXPECT_EQ(channel_declared_unit(ctx, "RPM"), std::nullopt);
  EXPECT_EQ(channel_unit_entry(ctx, "SPD"), " km/h ");
  EXPECT_EQ(channel_unit_entry(ctx, "X"), std::nullopt);
}

TEST(LapChannels, SamplesFromRawChannelsElseFromPoints) {
  MappingLap lap;
  add_raw_channel(lap, "TPS", ramp(3));
  add_raw_channel(lap, "Grip", {});
  // "grip" becomes 0, NaN, 2 and 3 at the four times, while "Grip" exists only at 20. This
  // separates the two spellings on the points.
  for (double t : {0.0, 10.0, 20.0, 30.0}) {
    MappingPoint p;
    p.t = t;
    p.channels.emplace();
    p.channels->insert_or_replace("grip",
                                  t == 10.0 ? std::numeric_limits<double>::quiet_NaN() : t / 10.0);
    if (t == 20.0) p.channels->insert_or_replace("Grip", 99.0);
    lap.points.push_back(std::move(p));
  }
  // A point without any channels must be skipped, not read.
  lap.points.push_back(MappingPoint{40.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  const LapContext ctx = lap_context(lap);

  EXPECT_EQ(channel_samples(ctx, "tps"), (LapChannelSamples{std::string("TPS"), ramp(3)}));
  // "grip" resolves to the raw key "Grip", which has no samples: the points
  // answer under the name as asked, skipping the NaN.
  EXPECT_EQ(channel_samples(ctx, "grip"),
            (LapChannelSamples{std::nullopt, {{0.0, 0.0}, {20.0, 2.0}, {30.0, 3.0}}}));
  // The exact raw key exists but is empty, so the points answer, and there the case of the name
  // counts.
  EXPECT_EQ(channel_samples(ctx, "Grip"), (LapChannelSamples{std::nullopt, {{20.0, 99.0}}}));
  EXPECT_EQ(channel_samples(ctx, "none"), std::nullopt);
}

// Each channel other than "tps" fails one condition: "throttle" is a target alias, "GYR" is marked
// unsupported and "OIL" has no samples.
TEST(LapChannels, NativeKeysAndNativeSources) {
  MappingLap lap;
  add_raw_channel(lap, "throttle", ramp(2));
  add_raw_channel(lap, "tps", ramp(2));
  add_raw_channel(lap, "GYR", ramp(2));
  add_raw_channel(lap, "OIL", {});
  lap.channel_descriptors =
      std::vector<AnyValue>{descriptor_object({{"key", "throttle"}}),
                            descriptor_object({{"key", "tps"}, {"shortName", "Pedal"}}),
                            descriptor_object({{"key", "GYR"}, {"interpolation", "unsupported"}}),
                            descriptor_object({{"key", "OIL"}})};
  lap.channel_provenance = "native";
  EXPECT_EQ(native_channel_keys(lap_context(lap)), std::vector<std::string>{"tps"});
  {
    const LapContext ctx = lap_context(lap);
    EXPECT_EQ(resolve_native_source(ctx, "tps"), "tps");
    // "Pedal" is the short name in the descriptor of "tps", so it resolves to that key.
    EXPECT_EQ(resolve_native_source(ctx, "Pedal"), "tps");
    EXPECT_EQ(resolve_native_source(ctx, "GYR"), std::nullopt);
    EXPECT_EQ(resolve_native_source(ctx, "throttle"), std::nullopt);
  }

  // An explicit list replaces the derivation, so "GYR" counts as native despite its unsupported
  // mark. "OIL" is listed too but has no samples, so it cannot be a source.
  lap.native_channel_keys = std::vector<std::string>{"GYR", "OIL"};
  EXPECT_EQ(native_channel_keys(lap_context(lap)), (std::vector<std::string>{"GYR", "OIL"}));
  EXPECT_EQ(resolve_native_source(lap_context(lap), "GYR"), "GYR");  // listed and sampled
  EXPECT_EQ(resolve_native_source(lap_context(lap), "OIL"), std::nullopt);
  // The list is still set here, which shows that "point-grid" overrides it.
  lap.channel_provenance = "point-grid";
  EXPECT_TRUE(native_channel_keys(lap_context(lap)).empty());
  lap.channel_provenance.reset();
  lap.native_channel_keys.reset();
  EXPECT_TRUE(native_channel_keys(lap_context(lap)).empty());
}

TEST(LapChannels, SampleTimesAsIntegers) {
  const auto ok = sample_times_as_integers(std::vector<ChannelSample>{{1000.0, 1.5}, {-5.0, 2.0}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<TimedSample>{{1000, 1.5}, {-5, 2.0}}));
  // The largest accepted timestamp; the next integer, 9007199254740992, is among the refused ones
  // below.
  EXPECT_TRUE(sample_times_as_integers(std::vector<ChannelSample>{{9007199254740991.0, 0}}));
  const std::pair<double, std::string_view> bad[] = {
      {1000.5, "Invalid samples: timestamp 1000.5 is not an integer"},
      {9007199254740992.0, "Invalid samples: timestamp 9007199254740992 is not an integer"},
      {std::numeric_limits<double>::infinity(), "Invalid samples: timestamp inf is not an integer"},
      {std::numeric_limits<double>::quiet_NaN(),
       "Invalid samples: timestamp NaN is not an integer"},
  };
  for (const auto& [t, message] : bad) {
    // The bad timestamp comes second, so the good sample before it must not survive as a partial
    // result.
    const auto r = sample_times_as_integers(std::vector<ChannelSample>{{0.0, 0.0}, {t, 0.0}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
}

// The three channels take different ways to a label. YAW has a recognised long name, which is
// returned with its spaces. GPS_Gyro has the same long name, but its key is refused as GPS-derived
// and becomes the label. ZR has an unrecognised long name, so its short name is used.
TEST(LapChannels, YawRateSourceLabel) {
  MappingLap lap;
  add_raw_channel(lap, "YAW", ramp(3));
  add_raw_channel(lap, "GPS_Gyro", ramp(3));
  add_raw_channel(lap, "ZR", ramp(3));
  lap.channel_descriptors = std::vector<AnyValue>{
      descriptor_object({{"key", "YAW"}, {"shortName", "YR"}, {"longName", " Yaw Rate "}}),
      descriptor_object({{"key", "GPS_Gyro"}, {"shortName", "Gyro"}, {"longName", " Yaw Rate "}}),
      descriptor_object({{"key", "ZR"}, {"shortName", "ZRot"}, {"longName", "Something"}})};
  const LapContext ctx = lap_context(lap);
  const auto samples = ramp(3);
  EXPECT_EQ(yaw_rate_source_label(ctx, "YAW", "deg/s", samples), " Yaw Rate ");
  EXPECT_EQ(yaw_rate_source_label(ctx, "GPS_Gyro", "deg/s", samples), "GPS_Gyro");
  EXPECT_EQ(yaw_rate_source_label(ctx, "ZR", "deg/s", samples), "ZRot");
  // Without a descriptor the key is the only candidate and also the label, so nothing is
  // converted.
  EXPECT_EQ(yaw_rate_source_label(ctx, "unknown", std::nullopt, samples), "unknown");
  // The label would be the long name, so the key is tried as another candidate. That reads the
  // samples, and the time 12.5 fails.
  const auto bad =
      yaw_rate_source_label(ctx, "GPS_Gyro", "deg/s", std::vector<ChannelSample>{{12.5, 1.0}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid samples: timestamp 12.5 is not an integer");
  // Only a candidate other than the label reads the samples: a source that is
  // its own label keeps it whatever its times.
  const std::vector<ChannelSample> fractional{{12.5, 1.0}};
  EXPECT_EQ(yaw_rate_source_label(ctx, "unknown", "deg/s", fractional), "unknown");
}

TEST(LapChannels, AliasChannelRecord) {
  const ChannelRecord by_key{std::string("TPS"), std::nullopt, std::nullopt};
  EXPECT_EQ(alias_channel_record(by_key, "throttle"), by_key);
  // This record has samples but no raw key, so the result keeps only the alias.
  const ChannelRecord with_samples{std::nullopt, std::nullopt, ramp(2)};
  EXPECT_EQ(alias_channel_record(with_samples, "throttle"),
            (ChannelRecord{std::nullopt, std::string("throttle"), std::nullopt}));
}

}  // namespace
}  // namespace telemetry
