/*
 * Checks the channel sets of a lap from the sampling helpers up to the finished set, on small laps
 * built by hand. Most override tests hand their pairs straight to apply_overrides_to_lap; the one
 * on unreachable overrides goes through apply_overrides_to_laps, where pairs are filtered. Records
 * and descriptors are compared whole, so an extra or missing member fails a test as well as a
 * wrong value. The last test covers build_lap_channel_set, starting from the lap itself without a
 * source-level set.
 */
#include "telemetry/analysis/lap_channel_sets.h"

#include <gtest/gtest.h>

#include <limits>
#include "math/constants.h"

namespace telemetry {
namespace {

using json::AnyValue;

AnyValue object(std::initializer_list<std::pair<const char*, AnyValue>> members) {
  AnyValue::Map m;
  for (const auto& [k, v] : members) m.insert_or_replace(k, v);
  return AnyValue(std::move(m));
}

// Creates the channel list at the first call, so a lap that never gets here has no list at all,
// which differs from an empty one.
void add_raw(MappingLap& lap, std::string key, std::vector<ChannelSample> samples) {
  if (!lap.raw_channels) lap.raw_channels.emplace();
  lap.raw_channels->insert_or_replace(std::move(key), std::move(samples));
}

// The points carry nothing but a time, so values found in a set's points can only come from
// sampled channels.
MappingLap lap_with_points(std::initializer_list<double> times) {
  MappingLap lap;
  for (double t : times)
    lap.points.push_back(MappingPoint{t, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  return lap;
}

// A pair with nullopt stands for a target that is listed without a source.
AssignmentList assignments(
    std::initializer_list<std::pair<const char*, std::optional<std::string>>> pairs) {
  AssignmentList out;
  for (const auto& [k, v] : pairs) out.insert_or_replace(k, v);
  return out;
}

// std::get throws if the entry is still a LapOwnChannel marker, so this also checks that the
// channel was really replaced.
const ChannelRecord& record(const LapChannelSet& set, std::string_view key) {
  const ChannelEntry* e = set.raw_channels.find(key);
  EXPECT_NE(e, nullptr) << key;
  return std::get<ChannelRecord>(*e);
}

// Sorted, the finite samples lie on value = t / 10, which makes the expected values easy to read
// off; the last one, at 60, is NaN.
TEST(LapChannelSeries, SamplingAtPointTimes) {
  // Steps in input order: 10, 45, 5 (the backwards one ignored) → limit 3 × 10.
  const auto series = prepare_channel_series(
      std::vector<ChannelSample>{{20, 2}, {0, 0}, {10, 1}, {55, 5.5}, {60, kNaN}});
  EXPECT_DOUBLE_EQ(series.gap_limit, 30.0);
  ASSERT_EQ(series.samples.size(), 5u);
  EXPECT_EQ(series.samples[0].timestamp_ms, 0.0);

  // At 15 a step channel still shows the 1 logged at 10, where linear reading would give 1.5.
  const DescriptorFields step{"k", std::nullopt, std::nullopt, std::string("step"), std::nullopt};
  const DescriptorFields slow{"k", std::nullopt, std::nullopt, std::nullopt,
                              20000.0};  // 3 × 20 ms = 60 ms
  const DescriptorFields unsupported{"k", std::nullopt, std::nullopt, std::string("unsupported"),
                                     std::nullopt};
  // A null descriptor leaves the series to its measured limit and linear reading; an empty want
  // means that no value may come back.
  struct Case {
    const DescriptorFields* d;
    double t;
    std::optional<double> want;
  };
  // The third case is 5e-8 ms off its sample and still counts as a hit. At 35 the neighbours are
  // 20 and 55, so the slow descriptor gives 2 + 15 * 3.5 / 35 = 3.5. At 57 the next sample is NaN,
  // at 60 that sample itself is hit, and -1 and 61 lie outside the series.
  const Case cases[] = {
      {nullptr, 5.0, 0.5},
      {nullptr, 10.0, 1.0},
      {nullptr, 10.00000005, 1.0},
      {&step, 15.0, 1.0},
      {nullptr, 35.0, std::nullopt},  // a 35 ms gap is too wide for the series' own limit…
      {&slow, 35.0, 3.5},             // …but not for the descriptor's period
      {nullptr, -1.0, std::nullopt},
      {nullptr, 57.0, std::nullopt},
      {nullptr, 60.0, std::nullopt},
      {nullptr, 61.0, std::nullopt},
      {&unsupported, 10.0, std::nullopt},
      {nullptr, kNaN, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = sample_raw_channel_at(series, c.d, c.t);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.t;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.t;
    }
  }
  // Samples of one time keep their input order through the sort: the first
  // logged answers at that time and the last leads on to the next sample.
  const auto repeated = prepare_channel_series(
      std::vector<ChannelSample>{{0, 0}, {10, 1}, {10, 7}, {10, 4}, {20, 2}});
  EXPECT_EQ(sample_raw_channel_at(repeated, nullptr, 10.0), 1.0);
  // Runs from the last of the three samples at 10: 4 + 5 * (2 - 4) / 10 = 3. Starting from the
  // first would give 1.5.
  EXPECT_EQ(sample_raw_channel_at(repeated, nullptr, 15.0), 3.0);
}

TEST(LapChannelSets, ListHelpers) {
  EXPECT_EQ(distinct_names(std::vector<std::string>{"a", "b", "a", "c", "b"}),
            (std::vector<std::string>{"a", "b", "c"}));
  AnyValue::Map twice;
  twice.insert_or_replace("key", AnyValue("throttle"));
  EXPECT_TRUE(descriptor_key_equals(AnyValue(twice), "throttle"));
  // A numeric key is not compared as text, and in the next check a bare string does not count as a
  // descriptor.
  EXPECT_FALSE(descriptor_key_equals(object({{"key", 3}}), "3"));
  EXPECT_FALSE(descriptor_key_equals(AnyValue("throttle"), "throttle"));

  UnitList units;
  units.insert_or_replace("brake", std::string("%"));
  units.insert_or_replace("", std::nullopt);
  // One slot has a listed key, one is no object at all, and one has a key that the list lacks.
  const auto out =
      set_descriptor_units({{object({{"key", "brake"}, {"unit", "bar"}, {"x", 1}}), false},
                            {AnyValue(5), false},
                            {object({{"key", "rpm"}}), false}},
                           units);
  // Only the unit changes; members the function does not know, like x, survive.
  EXPECT_EQ(out[0].value, object({{"key", "brake"}, {"unit", "%"}, {"x", 1}}));
  EXPECT_EQ(out[1].value, object({{"unit", nullptr}}));  // no text key: looked up under ""
  EXPECT_EQ(out[2].value, object({{"key", "rpm"}}));
  EXPECT_FALSE(out[2].is_new);
}

TEST(LapChannelSets, OverridesThatReachNothingLeaveEveryLapAbsent) {
  std::vector<MappingLap> laps(2);
  add_raw(laps[0], "TPS", {{0, 1}});
  // The lap does have TPS, so the first two pairs fail on their targets: lateralG is not
  // assignable, and target names are case-sensitive. The other two name no source.
  const auto none = assignments(
      {{"lateralG", "TPS"}, {"Speed", "TPS"}, {"throttle", ""}, {"brake", std::nullopt}});
  const auto r = apply_overrides_to_laps(laps, &none, nullptr);
  EXPECT_TRUE(r.no_overrides);
  // The result keeps one slot per lap even when nothing applies, so callers can index it like the
  // laps.
  ASSERT_EQ(r.laps.size(), 2u);
  EXPECT_FALSE(r.laps[0] || r.laps[1]);
  // A usable override with no samples in a lap: that lap's set is absent.
  const auto some = assignments({{"throttle", "TPS"}});
  // The second lap has no channels, yet the override itself is usable, so no_overrides is false
  // while that slot is absent.
  const auto r2 = apply_overrides_to_laps(laps, &some, nullptr);
  EXPECT_FALSE(r2.no_overrides);
  EXPECT_TRUE(r2.laps[0]);
  EXPECT_FALSE(r2.laps[1]);
}

// Follows a described km/h source through all parts of the set: record, descriptor, unit list and
// points.
TEST(LapChannelSets, SpeedFromADescriptorChannelIsPublishedInMph) {
  MappingLap lap = lap_with_points({0, 50, 100});
  add_raw(lap, "GPS Speed", {{0, 36}, {100, 72}});
  // The period of 100000 us allows gaps up to 300 ms, so the 100 ms between the two samples can be
  // bridged.
  lap.channel_descriptors = std::vector<AnyValue>{object({{"key", "GPS Speed"},
                                                          {"longName", "Gps Speed"},
                                                          {"unit", "km/h"},
                                                          {"samplePeriodUs", 100000}}),
                                                  object({{"key", "speed"}, {"unit", "m/s"}})};
  const std::vector<ExplicitAssignment> overrides{{"speed", "GPS Speed"}};
  const auto set = apply_overrides_to_lap(lap_context(lap), overrides, nullptr);
  ASSERT_TRUE(set);
  // Metres per second per km/h, divided by metres per second per mph: about 0.6214.
  const double factor = 0.2777777777777778 / 0.44704;
  // Converted samples exist nowhere in the lap, so the record has to hold them itself and has no
  // raw key.
  EXPECT_EQ(record(*set, "speed"),
            (ChannelRecord{std::nullopt, std::nullopt,
                           std::vector<ChannelSample>{{0, speed_value_to_mph(36, "km/h")},
                                                      {100, speed_value_to_mph(72, "km/h")}}}));
  ASSERT_TRUE(set->channel_descriptors);
  ASSERT_EQ(set->channel_descriptors->size(), 2u);
  // The source keeps its own descriptor, still in km/h, next to the new one for the target.
  EXPECT_FALSE((*set->channel_descriptors)[0].is_new);
  EXPECT_TRUE((*set->channel_descriptors)[1].is_new);  // replaced the descriptor keyed "speed"
  // Built from the source's descriptor, not from the one it replaces: the long name and sample
  // period come along, and the old m/s is gone.
  EXPECT_EQ((*set->channel_descriptors)[1].value, object({{"key", "speed"},
                                                          {"longName", "Gps Speed"},
                                                          {"unit", "mph"},
                                                          {"samplePeriodUs", 100000},
                                                          {"shortName", "speed"}}));
  ASSERT_TRUE(set->channel_units);
  EXPECT_EQ(*set->channel_units->find("speed"), std::optional<std::string>("mph"));
  ASSERT_TRUE(set->points);
  ASSERT_EQ(set->points->size(), 3u);
  // Point 1 at 50 ms lies halfway between 36 and 72 km/h: 54 * 0.6214 is about 33.55 mph.
  EXPECT_DOUBLE_EQ(*find_keyed_number((*set->points)[1], "speed"), 54 * factor);

  // A unit that names no speed unit drops the override, and with it the set.
  lap.channel_descriptors =
      std::vector<AnyValue>{object({{"key", "GPS Speed"}, {"unit", "furlongs"}})};
  // It was the only override, so nothing is left to publish.
  EXPECT_FALSE(apply_overrides_to_lap(lap_context(lap), overrides, nullptr));
}

// A speed source without a unit of its own takes the session's unit for
// "speed", except a standard speed channel in a lap not read from the
// logger's own channels: that one is already in the lap's speed unit.
TEST(LapChannelSets, SpeedWithoutUnitTakesTheSessionsUnlessStandardInADerivedLap) {
  // The converted flag decides which form of record is expected: samples stored in mph or a
  // reference to the raw channel.
  struct Case {
    const char* source;
    std::optional<std::string> provenance;
    bool converted;
  };
  UnitList units;
  units.insert_or_replace("speed", std::string("km/h"));
  // The second source shows that case and padding do not matter and that a missing provenance
  // counts as not native. VSPD is converted once the lap is native, and Wheel is converted because
  // its name is not a standard one.
  for (const Case& c : {Case{"VSPD", "point-grid", false}, Case{" gps speed ", std::nullopt, false},
                        Case{"VSPD", "native", true}, Case{"Wheel", "point-grid", true}}) {
    MappingLap lap = lap_with_points({0, 100});
    add_raw(lap, c.source, {{0, 36}, {100, 72}});
    lap.channel_provenance = c.provenance;
    const std::vector<ExplicitAssignment> overrides{{"speed", c.source}};
    // These laps have no descriptors, so a source left without a unit goes on unconverted instead
    // of being dropped.
    const auto set = apply_overrides_to_lap(lap_context(lap), overrides, &units);
    ASSERT_TRUE(set) << c.source;
    // Samples left as they are stay with the lap and are only referenced.
    const ChannelRecord want =
        c.converted
            ? ChannelRecord{std::nullopt, std::nullopt,
                            std::vector<ChannelSample>{{0, speed_value_to_mph(36, "km/h")},
                                                       {100, speed_value_to_mph(72, "km/h")}}}
            : ChannelRecord{std::string(c.source), std::nullopt, std::nullopt};
    EXPECT_EQ(record(*set, "speed"), want) << c.source << " " << c.provenance.value_or("-");
  }
}

TEST(LapChannelSets, RawSourcesAreReferencedAndAmbiguousOnesGoOnEmpty) {
  MappingLap lap;
  add_raw(lap, "TPS", {{0, 10}, {10, 20}});
  // Two descriptors share the long name Pedal, which makes that name ambiguous. The two keyed
  // throttle would reveal any change made by the raw override.
  lap.channel_descriptors = std::vector<AnyValue>{
      object({{"key", "A"}, {"longName", "Pedal"}}), object({{"key", "B"}, {"longName", "Pedal"}}),
      object({{"key", "throttle"}}), object({{"key", "throttle"}, {"unit", "x"}})};
  const std::vector<ExplicitAssignment> by_raw{{"throttle", "TPS"}};
  const auto set = apply_overrides_to_lap(lap_context(lap), by_raw, nullptr);
  ASSERT_TRUE(set);
  EXPECT_EQ(record(*set, "throttle"),
            (ChannelRecord{std::string("TPS"), std::nullopt, std::nullopt}));
  // With a raw source the second alias repeats the raw key instead of pointing at the first alias.
  EXPECT_EQ(record(*set, "Throttle"), record(*set, "throttle"));
  EXPECT_TRUE(std::holds_alternative<LapOwnChannel>(*set->raw_channels.find("TPS")));
  // Nothing was converted, so the set has no unit list of its own and the lap's units remain in
  // force.
  EXPECT_FALSE(set->channel_units);
  EXPECT_EQ(set->channel_descriptors->size(), 4u);  // a raw source touches no descriptor

  const std::vector<ExplicitAssignment> ambiguous{{"brake", "Pedal"}};
  const auto amb = apply_overrides_to_lap(lap_context(lap), ambiguous, nullptr);
  // The set exists although the source is ambiguous: brake is published with an empty sample list
  // and not left as it was.
  ASSERT_TRUE(amb);
  EXPECT_EQ(record(*amb, "brake"),
            (ChannelRecord{std::nullopt, std::nullopt, std::vector<ChannelSample>{}}));
  // Without a raw key to repeat, the alias names the first alias and holds no samples itself.
  EXPECT_EQ(record(*amb, "Brake"),
            (ChannelRecord{std::nullopt, std::string("brake"), std::nullopt}));
}

TEST(LapChannelSets, OnlyTheFirstDescriptorOfATargetIsReplaced) {
  MappingLap lap;
  add_raw(lap, "TPS", {{0, 10}});
  // TPS is both a raw channel and a described one, so its descriptor is rewritten for the target
  // even though the samples are only referenced.
  lap.channel_descriptors = std::vector<AnyValue>{
      object({{"key", "throttle"}, {"unit", "a"}}), object({{"key", "throttle"}, {"unit", "b"}}),
      object({{"key", "TPS"}, {"longName", "Pedal"}, {"unit", " % "}})};
  const std::vector<ExplicitAssignment> overrides{{"throttle", "TPS"}};
  const auto set = apply_overrides_to_lap(lap_context(lap), overrides, nullptr);
  ASSERT_TRUE(set);
  const auto& ds = *set->channel_descriptors;
  // The new descriptor took the place of the first match and nothing was appended.
  ASSERT_EQ(ds.size(), 3u);
  // The unit keeps its spaces, since only the reading of it is trimmed.
  EXPECT_EQ(ds[0].value, object({{"key", "throttle"},
                                 {"longName", "Pedal"},
                                 {"unit", " % "},
                                 {"shortName", "throttle"}}));
  EXPECT_TRUE(ds[0].is_new);
  EXPECT_EQ(ds[1].value, object({{"key", "throttle"}, {"unit", "b"}}));
  EXPECT_FALSE(ds[1].is_new);
}

// Covers the rules for entries together: order within a target, native keys, units, alias sources
// and points.
TEST(LapChannelSets, ConvertedSetPublishesRoleEntries) {
  MappingLap lap = lap_with_points({0, 10});
  add_raw(lap, "brake", {{0, 1}});
  add_raw(lap, "Brake", {{0, 1}});
  add_raw(lap, "TPS", {{0, 1}});
  lap.channel_units.emplace();
  lap.channel_units->insert_or_replace("Throttle", std::string("raw"));
  lap.channel_descriptors = std::vector<AnyValue>{object({{"key", "throttle"}, {"unit", "raw"}})};
  // The repeated brake must disappear completely: no assignment makes it native, so its names are
  // taken off the list.
  lap.native_channel_keys = std::vector<std::string>{"brake", "TPS", "brake"};
  // The order matters. The empty brake entry removes brake and Brake, then the brake pressure
  // entry brings both back with its samples; the other way round they would end up missing.
  const std::vector<RoleEntry> entries{
      {"brake", "brake", {}, std::nullopt},
      {"brake", "brake pressure", {{0, 50}, {10, 70}}, std::string("bar")},
      {"throttle", "throttle", {{0, 10}, {10, 30}}, std::string("%")},
  };
  const auto eff = assignments({{"throttle", "TPS"}});
  const auto set = build_lap_channel_set(lap_context(lap), nullptr, entries, &eff);

  // The entry is published under the brake names only, not under its own target name.
  EXPECT_EQ(set.raw_channels.find("brake pressure"), nullptr);
  EXPECT_EQ(record(set, "brake"), (ChannelRecord{std::nullopt, std::nullopt,
                                                 std::vector<ChannelSample>{{0, 50}, {10, 70}}}));
  EXPECT_EQ(record(set, "Brake"),
            (ChannelRecord{std::nullopt, std::string("brake"), std::nullopt}));
  // "TPS" is listed native and sampled, so the throttle names join the native keys.
  EXPECT_EQ(set.native_channel_keys, (std::vector<std::string>{"TPS", "throttle", "Throttle"}));
  ASSERT_TRUE(set.channel_units);
  // The lap's old unit for this alias was "raw"; the entry's unit replaces it for each alias, not
  // just for the first.
  EXPECT_EQ(*set.channel_units->find("Throttle"), std::optional<std::string>("%"));
  // The first brake entry has no unit, and the later one wins here too.
  EXPECT_EQ(*set.channel_units->find("brake"), std::optional<std::string>("bar"));
  ASSERT_TRUE(set.channel_alias_sources);
  EXPECT_EQ(*set.channel_alias_sources->find("Throttle"), "throttle");
  EXPECT_EQ(set.channel_alias_sources->find("Brake"), nullptr);  // no descriptor keyed "brake"
  EXPECT_EQ((*set.channel_descriptors)[0].value, object({{"key", "throttle"}, {"unit", "%"}}));
  ASSERT_TRUE(set.points);
  // The point at 10 ms coincides with the second sample, so its value is taken without
  // interpolation.
  EXPECT_DOUBLE_EQ(*find_keyed_number((*set.points)[1], "throttle"), 30.0);

  // An entry without samples alone takes the target's channels away.
  const std::vector<RoleEntry> only_empty{{"brake", "brake", {}, std::nullopt}};
  const auto removed = build_lap_channel_set(lap_context(lap), nullptr, only_empty, nullptr);
  EXPECT_EQ(removed.raw_channels.find("brake"), nullptr);
  EXPECT_EQ(removed.raw_channels.find("Brake"), nullptr);
  // Both copies of brake are gone, while TPS, which no entry touches, stays native.
  EXPECT_EQ(removed.native_channel_keys, std::vector<std::string>{"TPS"});
}

}  // namespace
}  // namespace telemetry
