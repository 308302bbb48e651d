/*
 * Checks how CHS and GRP sections are decoded, from single text fields up to whole group layouts,
 * on recordings that XrkWriter builds in memory. The cases on duplicates pin rules that differ by
 * reader: the configuration scan, the channel list and the definition map keep the first
 * definition of a channel index, while the slot layouts keep the last. The length cases pin the
 * exact byte count at which a payload or section starts to be accepted.
 */
#include "parsers/xrk/definitions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::ChannelSpec;
using testing::XrkWriter;

// The fixed code 16 is not 405, so the value scale of these channels stays 1.0. Tests that need
// other facts overwrite them on the returned spec.
ChannelSpec spec(std::uint16_t index, std::string long_name, std::uint8_t width = 4,
                 std::uint32_t source = 7) {
  ChannelSpec s;
  s.index = index;
  s.short_name = "S" + std::to_string(index);
  s.long_name = std::move(long_name);
  s.width = width;
  s.source_id = source;
  s.code = 16;
  return s;
}

TEST(ChannelDefinitions, PayloadLengths) {
  ChannelSpec s = spec(3, "Speed");
  // 73 bytes is the shortest payload that decodes. The source id lies beyond that cut and reads as
  // 0 although the spec asks for 7; with 300 bytes it is back, as it lies within the 128 bytes
  // that are decoded.
  s.payload_size = 73;
  const auto d = decode_channel_definition(testing::chs_payload(s));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->index, 3);
  EXPECT_EQ(d->source_id, 0u);
  EXPECT_EQ(d->long_name, "Speed");
  EXPECT_EQ(d->value_width, 4);
  s.payload_size = 72;
  EXPECT_FALSE(decode_channel_definition(testing::chs_payload(s)));
  s.payload_size = 300;
  EXPECT_EQ(decode_channel_definition(testing::chs_payload(s))->source_id, 7u);
}

TEST(ChannelDefinitions, ValueScale) {
  EXPECT_EQ(channel_value_scale(405, "RPM", "Engine RPM"), 1.0);
  EXPECT_EQ(channel_value_scale(405, "Spd", "Vehicle Speed"), 0.001);
  // Bit 15 is set here, but the low 15 bits are still 405, so the scale stays 0.001.
  EXPECT_EQ(channel_value_scale(405 + 32768, "Spd", "Vehicle Speed"), 0.001);
  EXPECT_EQ(channel_value_scale(406, "Spd", "Vehicle Speed"), 1.0);
}

TEST(ChannelDefinitions, FixedText) {
  const ByteVec bytes = {'A', 'b', 0, 'c', 0xFF, 'd'};
  EXPECT_EQ(read_fixed_text(bytes, 0, 8), "Ab");
  // The invalid 0xFF becomes the three bytes of U+FFFD. The literal is split because a hex escape
  // takes in the hex digits that follow it, and "d" is one.
  EXPECT_EQ(read_fixed_text(bytes, 3, 8),
            "c\xEF\xBF\xBD"
            "d");
  EXPECT_EQ(read_fixed_text(bytes, 3, 1), "c");
  EXPECT_EQ(read_fixed_text(bytes, 6, 8), "");
  // A three-byte sequence cut off after two bytes gives one replacement character, not two.
  const ByteVec truncated = {'x', 0xE2, 0x82};
  EXPECT_EQ(read_fixed_text(truncated, 0, 8), "x\xEF\xBF\xBD");
}

TEST(ChannelDefinitions, HalfPrecision) {
  auto widen = [](std::uint16_t h) {
    const std::uint32_t bits = half_to_single(h);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  EXPECT_EQ(widen(0x3C00), 1.0f);
  EXPECT_EQ(widen(0xC000), -2.0f);
  EXPECT_EQ(widen(0x7BFF), 65504.0f);
  // The two ends of the subnormal range, where no leading one is implied: the value is the
  // mantissa times 2^-24.
  EXPECT_EQ(widen(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(widen(0x03FF), std::ldexp(1023.0f, -24));
  // Minus zero compares equal to 0.0f, so its sign bit has to be tested apart.
  EXPECT_TRUE(std::signbit(widen(0x8000)) && widen(0x8000) == 0.0f);
  EXPECT_TRUE(std::isinf(widen(0x7C00)));
  EXPECT_TRUE(std::isnan(widen(0x7E00)));
}

TEST(ConfigScan, FirstChannelWinsLastGroupWins) {
  XrkWriter w;
  w.channel(spec(3, "First")).channel(spec(3, "Second"));
  w.group(5, {1, 2}).group(5, {3});
  // Three members need 4 + 2 * 3 = 10 bytes and there are 6, so the scan drops the whole group
  // instead of keeping the one member.
  ByteVec short_group = {9, 0, 3, 0, 1, 0};  // claims 3 members, holds one
  w.section("GRP", short_group);
  const SectionBuffer buffer(w.data());
  DefinitionMap defs;
  GroupMap groups;
  scan_config_sections(buffer, 0, buffer.size(), defs, groups, 0);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs.at(3).long_name, "First");
  EXPECT_EQ(groups.at(5), std::vector<std::uint16_t>{3});
  EXPECT_EQ(groups.count(9), 0u);
  const auto list = read_channel_list(buffer);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].long_name, "First");
  const auto map = read_definition_map(buffer);
  EXPECT_EQ(map.at(3).long_name, "First");
}

TEST(ConfigScan, NestingDepth) {
  auto nested = [](int levels) {
    // The lambda calls itself through the std::function that it captures by reference, wrapping
    // one CNF section around the channel per level.
    std::function<void(XrkWriter&, int)> build = [&](XrkWriter& w, int left) {
      if (left == 0) {
        w.channel(spec(11, "Deep"));
        return;
      }
      w.config([&](XrkWriter& inner) { build(inner, left - 1); });
    };
    XrkWriter w;
    build(w, levels);
    return w.take();
  };
  for (int levels : {4, 5}) {
    const ByteVec bytes = nested(levels);
    const SectionBuffer buffer(bytes);
    DefinitionMap defs;
    GroupMap groups;
    scan_config_sections(buffer, 0, buffer.size(), defs, groups, 0);
    EXPECT_EQ(defs.size(), levels == 4 ? 1u : 0u) << levels;
  }
}

TEST(ChannelList, ReadsTheChannelEntry) {
  ChannelSpec s = spec(4, "Oil Pressure");
  s.short_name = "OilP";
  s.code = 0;
  s.record_type = 6;
  s.column_index = 4;
  s.period_us = 20'000;
  XrkWriter w;
  w.channel(s);
  const auto list = read_channel_list(SectionBuffer(w.data()));
  ASSERT_EQ(list.size(), 1u);
  const Channel& c = list[0];
  EXPECT_EQ(c.index, 4);
  EXPECT_EQ(c.short_name, "OilP");
  EXPECT_EQ(c.long_name, "Oil Pressure");
  // The sample period in microseconds is passed on as it is; 20'000 does not become a frequency of
  // 50 Hz.
  EXPECT_EQ(c.sample_rate, 20'000u);
  EXPECT_EQ(c.unit, "bar");  // the name rules, since code 0 gives none
  EXPECT_FALSE(c.offset);
  EXPECT_EQ(c.record_type, 6);
  EXPECT_EQ(c.column_index, 4);
}

TEST(ChannelList, NeedsTheFullWindowAndPassesOverBadChecksums) {
  ChannelSpec s = spec(4, "Short");
  s.payload_size = 80;  // 100 bytes of section: less than the 112-byte window
  XrkWriter w;
  w.channel(s);
  EXPECT_TRUE(read_channel_list(SectionBuffer(w.data())).empty());
  // Twelve more bytes make exactly 112 from the section's start. They lie behind the section, so
  // plain filler is enough to get the channel listed.
  w.raw(std::string(12, '.'));
  EXPECT_EQ(read_channel_list(SectionBuffer(w.data())).size(), 1u);

  XrkWriter bad;
  // The channel list accepts this section in spite of its checksum, whereas the configuration scan
  // wants fully valid sections and finds none.
  bad.section("CHS", testing::chs_payload(spec(5, "BadSum")), 1);
  EXPECT_EQ(read_channel_list(SectionBuffer(bad.data())).size(), 1u);
  DefinitionMap defs;
  GroupMap groups;
  const SectionBuffer buffer(bad.data());
  scan_config_sections(buffer, 0, buffer.size(), defs, groups, 0);
  EXPECT_TRUE(defs.empty());
}

TEST(SlotLayouts, PositionsAndMemberRules) {
  XrkWriter w;
  w.channel(spec(1, "A", 2)).channel(spec(3, "C", 1));
  ChannelSpec b = spec(2, "B", 4);
  b.short_name = "Bs";
  b.long_name = "";
  w.channel(b);
  w.group(100, {1, 99, 2, 3});  // 99 has no definition
  // Ids 99 and 120 lie just outside the range of 100 to 119 that gets slot layouts.
  w.group(99, {1});
  w.group(120, {1});
  w.raw(std::string(300, '.'));
  const LayoutMap layouts = build_group_layouts(w.data());
  ASSERT_EQ(layouts.size(), 1u);
  const auto& l = layouts.at(100);
  ASSERT_EQ(l.slots.size(), 3u);
  // Values start 9 bytes from the ")" and follow in member order without gaps: widths 2, 4 and 1
  // give 9, 9 + 2 = 11 and 11 + 4 = 15. The undefined member 99 takes no room.
  EXPECT_EQ(l.slots[0].position, 9u);
  EXPECT_EQ(l.slots[1].position, 11u);
  EXPECT_EQ(l.slots[2].position, 15u);
  EXPECT_EQ(l.slots[1].display_name, "Bs");
  EXPECT_EQ(l.slots[1].key, "aim:7:2");
  EXPECT_EQ(l.total_width, 7u);
  EXPECT_EQ(count_layout_slots(layouts), 3u);
}

TEST(SlotLayouts, GroupsKeepTheMembersThatFitAndLastDefinitionWins) {
  XrkWriter w;
  w.channel(spec(1, "Old", 2)).channel(spec(1, "New", 4));
  // Unlike the configuration scan, this reading keeps the members that fit. The repeated member 1
  // gets two slots, and with the last definition's width of 4 they total 8 bytes.
  ByteVec claims_three = {100, 0, 3, 0, 1, 0, 1, 0};  // two members fit
  w.section("GRP", claims_three);
  w.raw(std::string(300, '.'));
  const auto groups = collect_group_members(w.data());
  EXPECT_EQ(groups.at(100), (std::vector<std::uint16_t>{1, 1}));
  const auto layouts = build_group_layouts(w.data());
  ASSERT_EQ(layouts.at(100).slots.size(), 2u);
  EXPECT_EQ(layouts.at(100).slots[0].display_name, "New");
  EXPECT_EQ(layouts.at(100).total_width, 8u);
}

}  // namespace
}  // namespace telemetry::xrk
