/*
 * Builds small recordings of group slot records in memory and decodes them with
 * decode_group_slot_records, checking samples, record counts and errors. The helpers chain
 * together: slot() describes one member, three_slot_layout() places three of them in group 100,
 * and record() writes a matching payload, so the layout and the payload order must change
 * together. Each buffer for the decoder starts with a hand-written ")", because slot positions are
 * counted from that byte. slot_scan_start is tested separately for where sample data begins.
 */
#include "parsers/xrk/group_slots.h"

#include <gtest/gtest.h>

#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::le_i16;
using testing::le_i32;
using testing::le_u16;
using testing::XrkWriter;

ByteVec cat_bytes(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The key doubles as the display name, and results are looked up by key. The position counts from
// the record's ")": three marker bytes, four of time and two of group id put the first payload
// byte at 9.
GroupSlot slot(std::string key, std::uint64_t position, std::uint8_t decoder, std::uint8_t width,
               double scale = 1.0) {
  GroupSlot s;
  s.key = std::move(key);
  s.display_name = s.key;
  s.position = position;
  s.decoder_type = decoder;
  s.value_width = width;
  s.value_scale = scale;
  return s;
}

// Group 100: slots of widths 2, 4 and 1 at 9, 11 and 15.
LayoutMap three_slot_layout() {
  GroupSlotLayout l;
  l.slots = {slot("a", 9, 1, 2, 0.001), slot("b", 11, 0, 4), slot("c", 15, 5, 1)};
  l.total_width = 7;
  return {{100, l}};
}

// Packs a, b and c without gaps, which is what puts them at 9, 9 + 2 = 11 and 11 + 4 = 15 as
// three_slot_layout() declares. The leading ")" is not part of the result, so callers put one in
// front of the first record.
ByteVec record(std::uint32_t time, std::int16_t a, std::int32_t b, std::uint8_t c) {
  XrkWriter w;
  w.group_sample(time, 100, cat_bytes({le_i16(a), le_i32(b), ByteVec{c}}));
  return w.take();
}

TEST(GroupSlots, DecodesRecordsAtTheirSlotPositions) {
  ByteVec bytes = {')'};
  for (auto part : {record(40, 1000, -2, 7), record(40, 5, 5, 5), record(50, 0, 0, 0)})
    bytes.insert(bytes.end(), part.begin(), part.end());
  // The second record repeats time 40: skipped whole and not counted.
  const auto r = decode_group_slot_records(bytes, three_slot_layout(), 100);
  ASSERT_TRUE(r);
  // Two accepted records times three slots give six samples. The fives of the repeated record must
  // not show up in any series.
  EXPECT_EQ(r->records, 2u);
  EXPECT_EQ(r->sample_count, 6u);
  // The raw 1000 is multiplied by the slot's scale of 0.001 to give 1.0; b and c keep the default
  // scale of 1.
  EXPECT_EQ(r->samples.at("a"), (std::vector<TimedSample>{{40, 1.0}, {50, 0.0}}));
  EXPECT_EQ(r->samples.at("b"), (std::vector<TimedSample>{{40, -2}, {50, 0}}));
  EXPECT_EQ(r->samples.at("c"), (std::vector<TimedSample>{{40, 7}, {50, 0}}));
}

TEST(GroupSlots, LongRecordingKeepsRecordsPastTwoHoursFortySix) {
  // Records every 500 ms across 9,999,999 ms, then one damaged time far ahead.
  ByteVec bytes = {')'};
  std::vector<std::uint32_t> times;
  for (std::uint32_t t = 9'998'000; t <= 10'003'000; t += 500) times.push_back(t);
  // Lands after 10,000,500, the sixth time. It is more than 60,000 ms past that, so it is refused
  // and must not become the last accepted time; 10,001,000 is then still measured from 10,000,500
  // and taken.
  times.insert(times.begin() + 6, 2'000'000'000u);
  for (std::uint32_t t : times) {
    const ByteVec r = record(t, 1, 2, 3);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  const auto r = decode_group_slot_records(bytes, three_slot_layout(), 1000);
  ASSERT_TRUE(r);
  // From 9,998,000 to 10,003,000 in steps of 500 makes 11 times; the damaged one is not counted.
  EXPECT_EQ(r->records, 11u);
  ASSERT_EQ(r->samples.at("b").size(), 11u);
  EXPECT_EQ(r->samples.at("b").back().timestamp_ms, 10'003'000);

  // A recording whose first record is already past the bound is damage, as before.
  const ByteVec late = cat_bytes({ByteVec{')'}, record(10'000'000, 1, 2, 3)});
  // With no accepted record in the group before it, the continuation step has nothing to measure
  // from, so 10,000,000 fails the plain bound of 9,999,999.
  EXPECT_EQ(decode_group_slot_records(late, three_slot_layout(), 1000)->records, 0u);
}

TEST(GroupSlots, InvalidValuesAreDroppedOneByOne) {
  ByteVec bytes = {')'};
  const ByteVec r = record(40, 0, 9, 1);
  bytes.insert(bytes.end(), r.begin(), r.end());
  // Index 9 is where slot a starts: one byte for the leading ")" plus eight more. The low byte is
  // stored first.
  bytes[1 + 8] = 0xFF;  // slot a: 0xCFFF, a missing-data marker
  bytes[1 + 9] = 0xCF;
  const auto out = decode_group_slot_records(bytes, three_slot_layout(), 100);
  ASSERT_TRUE(out);
  // A key whose only sample was dropped gets no entry at all, not an empty series, while b from
  // the same record survives.
  EXPECT_EQ(out->samples.count("a"), 0u);
  EXPECT_EQ(out->samples.at("b").size(), 1u);
}

TEST(GroupSlots, BudgetIsSharp) {
  GroupSlotLayout l;
  for (int i = 0; i < 4; ++i) l.slots.push_back(slot("k" + std::to_string(i), 9 + 2 * i, 1, 2));
  l.total_width = 8;
  XrkWriter w;
  w.raw(")");
  w.group_sample(5, 100, ByteVec(8, 1));
  // One record yields four samples, so a budget of 3 fails when the fourth is due, and a budget of
  // 4 passes because using it up exactly is no error.
  const auto failed = decode_group_slot_records(w.data(), {{100, l}}, 3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "Invalid file format: XRK legacy channel sample budget exceeded");
  // The offset points at the record's ")", here the first byte of the buffer, not at the slot that
  // went over.
  EXPECT_EQ(failed.error().as<ParseError::InvalidFormat>()->offset, 0u);
  EXPECT_TRUE(decode_group_slot_records(w.data(), {{100, l}}, 4));
}

TEST(GroupSlots, WhereTheSampleDataBegins) {
  // Ten bytes are below the 11-byte minimum, so the answer is the buffer's end.
  EXPECT_EQ(slot_scan_start(ByteVec(10, ')')), 10u);
  XrkWriter w;
  w.raw("xx)(S")
      .raw(testing::le_u32(10'000'000))
      .raw("....)(G")
      .raw(testing::le_u32(5))
      .raw("......");
  // The ")(S" at 2 is passed over because its time is one above the bound. Two filler bytes, three
  // marker bytes, four time bytes and four dots put the ")(G" at 13.
  EXPECT_EQ(slot_scan_start(w.data()), 13u);
}

TEST(GroupSlots, LastByteAndCutRecords) {
  const ByteVec whole = [] {
    ByteVec b = {')'};
    const ByteVec r = record(40, 1, 2, 3);
    b.insert(b.end(), r.begin(), r.end());
    return b;
  }();
  EXPECT_EQ(decode_group_slot_records(whole, three_slot_layout(), 10)->records, 1u);
  // Losing just the final byte rejects the record whole; no samples are taken from the slots that
  // are still complete.
  const ByteVec cut(whole.begin(), whole.end() - 1);
  EXPECT_EQ(decode_group_slot_records(cut, three_slot_layout(), 10)->records, 0u);
  EXPECT_TRUE(decode_group_slot_records(ByteVec(10, 0), three_slot_layout(), 10)->samples.empty());
}

}  // namespace
}  // namespace telemetry::xrk
