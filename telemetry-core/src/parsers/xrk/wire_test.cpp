/*
 * Tests how XRK wire bytes become channel samples, from the decoding of one value up to whole
 * streams of records. Most cases build a byte stream with XrkWriter, run it through the Wire
 * fixture and compare the series taken from the store. The position last_end is checked as well,
 * because it shows how many bytes were accepted as records even where no sample came out. Smaller
 * tests call decode_sample_value, SampleStore and decode_fragment_payload directly, without a
 * stream.
 */
#include "parsers/xrk/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "parsers/xrk/sample_store.h"
#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::le_f32;
using testing::le_i16;
using testing::le_i32;
using testing::le_u16;
using testing::XrkWriter;

// The defaults give a period of 100,000 µs, which is a run step of 100 ms. An empty long_name
// becomes "ch" plus the index, so def(3, 0, 4) is called "ch3".
ChannelDefinition def(std::uint16_t index, std::uint32_t decoder, std::uint8_t width,
                      std::uint32_t period_us = 100'000, std::string long_name = "") {
  ChannelDefinition d;
  d.index = index;
  d.decoder_type = decoder;
  d.value_width = width;
  d.sample_period_us = period_us;
  d.long_name = long_name.empty() ? "ch" + std::to_string(index) : std::move(long_name);
  return d;
}

ByteVec joined_bytes(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Holds a reader together with the section buffer of its latest read. The reader outlives a single
// read() call, so its order rule, store and failure carry over when a test reads twice.
struct Wire {
  explicit Wire(std::vector<ChannelDefinition> defs, GroupMap groups = {})
      : reader(
            [&] {
              DefinitionMap m;
              // The map is keyed by the definition's own index, and emplace keeps the first of two
              // definitions with the same index.
              for (auto& d : defs) m.emplace(d.index, d);
              return m;
            }(),
            std::move(groups)) {}

  std::expected<WireProgress, ParseError> read(const ByteVec& bytes,
                                               std::uint64_t limit = UINT64_MAX) {
    // A new buffer is made for each call and kept in the fixture, since read_wire gets only a raw
    // pointer to it.
    buffer = std::make_unique<SectionBuffer>(bytes);
    const ByteWindow window{bytes, 0, bytes.size()};
    // The limit is clipped to the input's size, so the default UINT64_MAX means the whole input.
    // The template argument is spelled out because size() need not have the type std::uint64_t.
    return read_wire(reader, window, std::min<std::uint64_t>(limit, bytes.size()), buffer.get(),
                     probe_section_in_buffer);
  }
  std::vector<TimedSample> take(std::uint16_t index) { return reader.store().take_series(index); }

  WireReader reader;
  std::unique_ptr<SectionBuffer> buffer;
};

TEST(SampleValues, DecoderTypes) {
  struct Case {
    std::uint8_t type;
    ByteVec bytes;
    bool valid;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Each row gives decoder type, raw bytes, expected validity and value. The refused integers lie
  // close together: 0xCFFE read as a signed 16-bit number is -12290, the same value that type 0
  // refuses in 32 bits. Type 3 reads -2 as unsigned, hence 4294967294. Type 6 refuses NaN but
  // accepts infinity, while type 20 refuses 0x7C00, the infinity of a half-precision float. The
  // last row has three bytes where type 0 needs four.
  const Case cases[] = {
      {0, le_i32(-5), true, -5},
      {0, le_i32(-12290), false, 0},
      {1, le_u16(0xCFFE), false, 0},
      {1, le_i16(-3), true, -3},
      {2, {0xFF}, true, -1},
      {3, le_i32(-12289), false, 0},
      {3, le_i32(-2), true, 4294967294.0},
      {4, le_u16(0xCFFD), false, 0},
      {4, le_u16(0xFFFF), true, 65535},
      {5, {200}, true, 200},
      {6, le_f32(std::nanf("")), false, 0},
      {6, le_f32(static_cast<float>(inf)), true, inf},
      {15, le_u16('3'), true, 3},
      {15, le_u16('N'), true, 0},
      {15, le_u16(9), true, 9},
      {20, le_u16(0x3C00), true, 1.0},
      {20, le_u16(0x7C00), false, 0},
      {40, testing::le_f64(2.5), true, 2.5},
      {7, le_i32(1), false, 0},
      {41, le_i32(1), false, 0},
      {0, {1, 2, 3}, false, 0},
  };
  for (const auto& c : cases) {
    const SampleValue v = decode_sample_value(c.type, "x", c.bytes);
    // The type is cast to int for the failure text, because a std::uint8_t would be printed as a
    // character.
    EXPECT_EQ(v.valid, c.valid) << int(c.type);
    if (c.valid) {
      EXPECT_EQ(v.value, c.value) << int(c.type);
    }
  }
  // Type 7 was refused above under the name "x", but under these two channel names it yields a
  // gear from the third byte: 0x0B reads as 0 and 0x03 as 3. Seven bytes are too few.
  const ByteVec gear = {0, 0, 0x0B, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode_sample_value(7, "Calculated_Gear", gear).value, 0.0);
  const ByteVec gear3 = {0, 0, 0x03, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode_sample_value(7, "PreCalcGear", gear3).value, 3.0);
  EXPECT_FALSE(decode_sample_value(7, "PreCalcGear", ByteVec(7, 0)).valid);
}

// With a budget of 3, add_sample returns false only for a new time that no longer fits. A repeated
// time returns true and keeps the first value, so 99 and 5 are dropped. Times may arrive out of
// order, and take_series returns them sorted.
TEST(SampleStore, OrderDuplicatesAndBudget) {
  SampleStore store(SampleStore::Mode::Storing, 3);
  const ChannelDefinition d = def(1, 0, 4);
  EXPECT_TRUE(store.add_sample(d, 10, le_i32(1)));
  EXPECT_TRUE(store.add_sample(d, 30, le_i32(3)));
  EXPECT_TRUE(store.add_sample(d, 30, le_i32(99)));
  EXPECT_TRUE(store.add_sample(d, 20, le_i32(2)));
  EXPECT_EQ(store.stored(), 3u);
  EXPECT_FALSE(store.add_sample(d, 40, le_i32(4)));
  EXPECT_TRUE(store.add_sample(d, 20, le_i32(5)));  // a repeated time is no new sample
  EXPECT_EQ(store.take_series(1), (std::vector<TimedSample>{{10, 1}, {20, 2}, {30, 3}}));

  // A sample that cannot be represented is skipped without failing the read: 1e300 scaled by 1e300
  // overflows a double, and decoder 300 yields no value. Both calls return true, yet nothing is
  // stored.
  SampleStore overflow;
  ChannelDefinition big = def(2, 40, 8);
  big.value_scale = 1e300;
  EXPECT_TRUE(overflow.add_sample(big, 1, testing::le_f64(1e300)));
  ChannelDefinition odd = def(3, 300, 4);
  EXPECT_TRUE(overflow.add_sample(odd, 1, le_i32(1)));
  EXPECT_EQ(overflow.stored(), 0u);
}

// Counting mode keeps the numbers per channel but no values, so the series is empty although three
// samples were counted.
TEST(SampleStore, CountingMode) {
  SampleStore store(SampleStore::Mode::Counting);
  const ChannelDefinition d = def(5, 0, 4);
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(store.add_sample(d, t, le_i32(t)));
  EXPECT_EQ(store.counted(), 3u);
  EXPECT_EQ(store.count_of(5), 3u);
  EXPECT_TRUE(store.has_samples(5));
  EXPECT_FALSE(store.has_samples(6));
  EXPECT_TRUE(store.take_series(5).empty());
}

TEST(WireRecords, SingleSamplesAndTheReplayAtTheLimit) {
  XrkWriter w;
  // A single record with a four-byte value takes 13 bytes: two for the opening, four for the time,
  // two for the index, four for the value and one for the closing bracket. The three records
  // therefore end at 13, 26 and 39.
  w.single(100, 1, le_i32(7)).single(100, 1, le_i32(8)).single(0x80000000u, 1, le_i32(9));
  Wire wire({def(1, 0, 4)});
  const ByteVec& bytes = w.data();
  // The record that starts exactly at the limit is still read, and its end at 26 is reported.
  auto first = wire.read(bytes, 13);  // the second record starts at 13
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->replayed_at_limit);
  EXPECT_EQ(first->replayed_end, 26u);
  ASSERT_TRUE(wire.read(bytes));
  EXPECT_EQ(wire.reader.last_end, bytes.size());
  // Only the first value at time 100 remains. The record with time 0x80000000 adds no sample, but
  // its bytes are still consumed, as last_end shows.
  EXPECT_EQ(wire.take(1), (std::vector<TimedSample>{{100, 7}}));
}

TEST(WireRecords, RunsKeepOnlyLaterSamples) {
  ByteVec five;
  // Each value is its own position in the run, as a little-endian 16-bit number, so the kept
  // samples 3 and 4 reveal which part of the run survived.
  for (int k = 0; k < 5; ++k) five.insert(five.end(), {static_cast<std::uint8_t>(k), 0});
  XrkWriter w;
  w.run(1200, 1, 1, le_i16(50));  // last time 1200, then...
  w.run(1250, 1, 1, le_i16(51));  // ...1250
  w.run(1000, 1, 5, five);        // 1000..1400 step 100: only 1300 and 1400 are later
  w.run(5000, 1, 0, {});          // an empty run is a record of 11 bytes
  Wire wire({def(1, 1, 2, 100'000)});
  ASSERT_TRUE(wire.read(w.data()));
  EXPECT_EQ(wire.take(1), (std::vector<TimedSample>{{1200, 50}, {1250, 51}, {1300, 3}, {1400, 4}}));
  EXPECT_EQ(wire.reader.last_end, w.size());
}

TEST(WireRecords, RunStepFromThePeriod) {
  // The step is the period in whole milliseconds and at least 1: 500 µs gives 1, 2500 µs gives 2
  // and 20,000 µs gives 20. Without the minimum, a run's samples would share one time and all but
  // the first would be lost.
  for (auto [period, step] : {std::pair{500u, 1}, std::pair{2500u, 2}, std::pair{20'000u, 20}}) {
    XrkWriter w;
    w.run(10, 1, 2, joined_bytes({le_i16(1), le_i16(2)}));
    Wire wire({def(1, 1, 2, period)});
    ASSERT_TRUE(wire.read(w.data()));
    EXPECT_EQ(wire.take(1)[1].timestamp_ms, 10 + step) << period;
  }
}

TEST(WireRecords, GroupSkipsMembersWithoutDefinition) {
  XrkWriter w;
  w.group_sample(10, 7, joined_bytes({le_i16(11), le_i32(33)}));  // member 2 has no definition
  // Member 2 takes up no bytes in the record, so member 3 is read directly after the two bytes of
  // member 1. The record is 9 bytes of frame plus 2 plus 4.
  Wire wire({def(1, 1, 2), def(3, 0, 4)}, GroupMap{{7, {1, 2, 3}}});
  ASSERT_TRUE(wire.read(w.data()));
  EXPECT_EQ(wire.reader.last_end, 9u + 2 + 4);
  EXPECT_EQ(wire.take(1), (std::vector<TimedSample>{{10, 11}}));
  EXPECT_EQ(wire.take(3), (std::vector<TimedSample>{{10, 33}}));
}

TEST(WireRecords, GroupsOfUndefinedMembersCostOnlyTheirBytes) {
  // 60,000 members without definition make each group record 9 bytes long;
  // reading 200,000 of them must not walk the members every time.
  XrkWriter w;
  // Walking 60,000 members for each of 200,000 records would take 12 billion steps. No time is
  // asserted; such a walk would show as a very slow test.
  for (std::uint32_t t = 0; t < 200'000; ++t) w.group_sample(t, 7, {});
  std::vector<std::uint16_t> members(60'000, 999);
  members[5] = 1;  // a member of width 0
  Wire wire({def(1, 0, 0)}, GroupMap{{7, members}});
  ASSERT_TRUE(wire.read(w.data()));
  EXPECT_EQ(wire.reader.last_end, w.size());
}

// Samples of a channel must normally get later and later. The CNF section clears that memory, so
// 400 is accepted after 500, but 300 is then refused because it is not later than 400. The series
// comes out sorted across the restart.
TEST(WireRecords, ConfigurationBlockRestartsTheOrderRule) {
  XrkWriter w;
  w.single(500, 1, le_i32(1));
  w.section("CNF", ByteVec{});
  w.single(400, 1, le_i32(2));
  w.single(300, 1, le_i32(3));
  Wire wire({def(1, 0, 4)});
  ASSERT_TRUE(wire.read(w.data()));
  EXPECT_EQ(wire.take(1), (std::vector<TimedSample>{{400, 2}, {500, 1}}));
}

// The record inside the intact section is not read as a sample, because the whole section is
// skipped. With a wrong checksum the section is not trusted as a unit, so the record at time 2
// inside it is found.
TEST(WireRecords, SectionsAreJumpedUnlessDamaged) {
  XrkWriter inner;
  inner.single(1, 1, le_i32(1));
  XrkWriter w;
  w.section("NTE", inner.data());
  w.section("NTE", XrkWriter().single(2, 1, le_i32(2)).data(), 0x1234);  // wrong checksum
  Wire wire({def(1, 0, 4)});
  ASSERT_TRUE(wire.read(w.data()));
  EXPECT_EQ(wire.take(1), (std::vector<TimedSample>{{2, 2}}));
}

TEST(WireRecords, Fragments) {
  // The arguments are the sequence number, the mark of the last fragment, the channel index and
  // the message kind.
  const auto h = XrkWriter::fragment_header;
  const ByteVec message = joined_bytes({testing::le_u32(77), le_i32(-4)});  // time 77, value -4
  {
    XrkWriter w;
    // The eight bytes are cut 3 + 3 + 2, so both the time and the value straddle a cut and can
    // only be read after joining.
    w.fragment(h(0, false, 1, 0), ByteVec(message.begin(), message.begin() + 3));
    w.fragment(h(1, false, 1, 0), ByteVec(message.begin() + 3, message.begin() + 6), false);
    w.fragment(h(2, true, 1, 0), ByteVec(message.begin() + 6, message.end()));
    Wire wire({def(1, 0, 4)});
    ASSERT_TRUE(wire.read(w.data()));
    EXPECT_EQ(wire.take(1), (std::vector<TimedSample>{{77, -4}}));
    // The finished message leaves no pending fragment behind.
    EXPECT_EQ(wire.reader.fragment_count, 0u);
    EXPECT_EQ(wire.reader.last_end, w.size());
  }
  {
    XrkWriter
        w;  // a gap in the sequence drops the message; a new fragment 0 discards what was pending
    // Fragment 2 follows fragment 0, so the first message is lost. The eight 0xEE bytes are
    // pending when the next fragment 0 arrives, and only that last pair completes a message.
    w.fragment(h(0, false, 1, 0), ByteVec(message.begin(), message.begin() + 4));
    w.fragment(h(2, true, 1, 0), ByteVec(message.begin() + 4, message.end()));
    w.fragment(h(0, false, 1, 0), ByteVec(8, 0xEE));
    w.fragment(h(0, false, 1, 0), ByteVec(message.begin(), message.begin() + 4));
    w.fragment(h(1, true, 1, 0), ByteVec(message.begin() + 4, message.end()));
    Wire wire({def(1, 0, 4)});
    ASSERT_TRUE(wire.read(w.data()));
    EXPECT_EQ(wire.take(1), (std::vector<TimedSample>{{77, -4}}));
  }
  {
    XrkWriter w;  // not fragment records: length byte 0 or 9, ")" right after the header, kind 4
    w.raw("(c").raw(testing::le_u32(h(0, true, 1, 0))).raw(ByteVec{0}).raw(")");
    w.raw("(c").raw(testing::le_u32(h(0, true, 1, 0))).raw(ByteVec{9}).raw(ByteVec(9, 1)).raw(")");
    w.raw("(C").raw(testing::le_u32(h(0, true, 1, 0))).raw(")");
    w.fragment(h(0, true, 1, 4), ByteVec(8, 0));
    Wire wire({def(1, 0, 4)});
    ASSERT_TRUE(wire.read(w.data()));
    // None of the four was accepted as a record, so the end position has not moved from 0.
    EXPECT_EQ(wire.reader.last_end, 0u);
  }
}

TEST(WireRecords, RunFragmentRotatesItsFirstValueToTheEnd) {
  // After the four time bytes, six bytes remain, which at a width of 2 are three values. The
  // rebuilt run record carries the count 3 and the values in the order 2, 3, 1.
  const ByteVec body = joined_bytes({testing::le_u32(100), le_i16(1), le_i16(2), le_i16(3)});
  const auto record = decode_fragment_payload(1, 4, body, DefinitionMap{{4, def(4, 1, 2)}});
  ASSERT_TRUE(record);
  const ByteVec expected = joined_bytes({ByteVec{'(', 'M'}, testing::le_u32(100), le_u16(4),
                                         le_u16(3), le_i16(2), le_i16(3), le_i16(1), ByteVec{')'}});
  EXPECT_EQ(*record, expected);
  // The refusals in order: channel 5 has no definition; three value bytes do not divide by the
  // width 2; kind 3 yields no record; three bytes are too short for a time.
  EXPECT_FALSE(decode_fragment_payload(1, 5, body, DefinitionMap{{4, def(4, 1, 2)}}));
  EXPECT_FALSE(decode_fragment_payload(1, 4, ByteVec(7, 0), DefinitionMap{{4, def(4, 1, 2)}}));
  EXPECT_FALSE(decode_fragment_payload(3, 4, body, {}));
  EXPECT_FALSE(decode_fragment_payload(0, 4, ByteVec(3, 0), {}));
}

TEST(WireRecords, FullStoreFailsTheReadForGood) {
  XrkWriter w;
  ByteVec values;
  for (int k = 0; k < 60'000; ++k) values.insert(values.end(), {1, 0});
  // The step is 1 ms and each run starts 60,000 ms after the one before, so the runs adjoin
  // without overlap and no sample is dropped as too early. The 70 runs offer 4,200,000 samples,
  // and the limit of 4,000,000 is passed inside the 67th.
  for (std::uint32_t r = 0; r < 70; ++r) w.run(r * 60'000, 1, 60'000, values);
  Wire wire({def(1, 1, 2, 1000)});
  auto first = wire.read(w.data());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(),
            "Invalid file format: XRK wire sample limit exceeded: sample 4000001 refused, over "
            "the reader's limit of 4000000 wire samples (the file is larger than the reader "
            "reads)");
  EXPECT_EQ(wire.reader.store().stored(), kMaxWireSamples);
  // The failure stays with the reader: a second read fails too, although it starts from the same
  // valid bytes.
  EXPECT_FALSE(wire.read(w.data()));
}

}  // namespace
}  // namespace telemetry::xrk
