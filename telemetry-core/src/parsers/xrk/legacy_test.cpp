/*
 * Tests the legacy scan on hand-built byte sequences, mostly with a wire reader that has no
 * channel definitions, so that the records come from the legacy steps alone. The cases cover the
 * shortest usable record, empty and truncated runs, ordering, both budgets and the interplay with
 * a wire reader that recognises a repeated record. The value helpers are tested directly at the
 * end.
 */
#include "parsers/xrk/legacy.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::XrkWriter;

std::expected<LegacyScan, ParseError> scan(const ByteVec& bytes) {
  const SectionBuffer buffer(bytes);
  WireReader reader({}, {});
  return read_legacy_records(buffer, reader);
}

TEST(LegacyRecords, SingleNeedsElevenBytes) {
  XrkWriter w;
  // The single ")" gives the first record a boundary to start from, since a record is found by the
  // ")(" in front of it.
  w.raw(")");
  w.legacy_single(30, 5, -7);
  ByteVec bytes = w.take();
  bytes.pop_back();  // the record's own ")" is not needed: 11 bytes from the boundary remain
  auto r = scan(bytes);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0], (LegacyRecord{{-7.0}, 30, 5}));
  // The boundary is at 0, so the scan ends at 0 + 11. With one byte fewer the record is not read
  // at all.
  EXPECT_EQ(r->end, 11u);
  bytes.pop_back();
  EXPECT_TRUE(scan(bytes)->records.empty());
}

TEST(LegacyRecords, RunsAndTheirBoundaries) {
  XrkWriter w;
  w.raw(")");
  w.legacy_run(10, 9, {1, 0x2928, 3});  // the value 0x2928 holds the bytes ")(" at offset 13
  w.legacy_run(20, 9, {});
  const auto r = scan(w.data());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0].values, (std::vector<double>{1, 0x2928, 3}));
  EXPECT_FALSE(r->recovered);
}

TEST(LegacyRecords, TruncatedRunsAndRecovery) {
  // n = 100 with 20 bytes after the header, a complete ")(S" at offset 8.
  XrkWriter w;
  w.raw(")(M").raw(testing::le_u32(5)).raw(ByteVec{1, 0}).raw(testing::le_u16(100));
  w.raw(ByteVec{1, 0, 2, 0, 3, 0, 4, 0});
  // This boundary sits 8 bytes into the values of the truncated run, so the run keeps 8 / 2 = 4
  // values and the single record is read after it.
  w.raw(")(S").raw(testing::le_u32(6)).raw(ByteVec{2, 0}).raw(testing::le_i16(42));
  w.raw(ByteVec{0});
  const auto r = scan(w.data());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->records.size(), 2u);
  EXPECT_EQ(r->records[0].values, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(r->records[1].values, (std::vector<double>{42}));
  EXPECT_TRUE(r->recovered);

  XrkWriter plain;
  plain.raw(")(M")
      .raw(testing::le_u32(5))
      .raw(ByteVec{1, 0})
      .raw(testing::le_u16(100))
      .raw(ByteVec(20, 1));
  // The 20 bytes hold no boundary, so the run keeps the 10 values that fit and nothing is
  // recovered.
  const auto p = scan(plain.data());
  ASSERT_EQ(p->records.size(), 1u);
  EXPECT_EQ(p->records[0].values.size(), 10u);
  EXPECT_FALSE(p->recovered);
}

TEST(LegacyRecords, SortedByTimeStably) {
  XrkWriter w;
  w.raw(")");
  // Channels 2 and 4 share time 10 and must stay in the order in which they were written.
  w.legacy_single(30, 1, 1).legacy_single(10, 2, 2).legacy_single(20, 3, 3).legacy_single(10, 4, 4);
  const auto r = scan(w.data());
  ASSERT_EQ(r->records.size(), 4u);
  EXPECT_EQ(r->records[0].channel_id, 2);
  EXPECT_EQ(r->records[1].channel_id, 4);
  EXPECT_EQ(r->records[2].time_ms, 20);
  EXPECT_EQ(r->records[3].time_ms, 30);
}

TEST(LegacyRecords, Budgets) {
  LegacyCounters counters;
  counters.records = 500'000;
  EXPECT_EQ(charge_legacy_budget(counters, 1, 77).error().to_string(),
            "Invalid file format: XRK legacy telemetry record budget exceeded");
  // Zero values pass even though the record budget is used up.
  EXPECT_TRUE(charge_legacy_budget(counters, 0, 77));
  counters.records = 0;
  counters.values = 3'999'999;
  // This value brings the total to exactly 4,000,000, which is allowed. The next one fails and
  // reports the record's offset.
  EXPECT_TRUE(charge_legacy_budget(counters, 1, 5));
  const auto over = charge_legacy_budget(counters, 1, 5);
  EXPECT_EQ(over.error().to_string(),
            "Invalid file format: XRK legacy telemetry value budget exceeded");
  EXPECT_EQ(over.error().as<ParseError::InvalidFormat>()->offset, 5u);

#if !defined(__SANITIZE_ADDRESS__)  // half a million records: too slow under the sanitizers
  XrkWriter w;
  w.raw(")");
  // One record more than the budget. The ")" that closes one record and the "(" that opens the
  // next form the boundary between them.
  for (int i = 0; i < 500'001; ++i) w.legacy_single(static_cast<std::uint32_t>(i), 1, 1);
  EXPECT_EQ(scan(w.data()).error().to_string(),
            "Invalid file format: XRK legacy telemetry record budget exceeded");
#endif
}

TEST(LegacyRecords, ReplayedWireRecordIsSkipped) {
  DefinitionMap defs;
  ChannelDefinition d;
  d.index = 1;
  d.decoder_type = 1;
  d.value_width = 2;
  defs.emplace(1, d);
  XrkWriter w;
  w.raw(")");
  w.single(100, 1, testing::le_i16(5))
      .single(100, 1, testing::le_i16(6));  // the second repeats the time
  const SectionBuffer buffer(w.data());
  WireReader reader(defs, {});
  const auto r = read_legacy_records(buffer, reader);
  ASSERT_TRUE(r);
  // The wire reader has already gone through the repeated record as a replay, so the legacy steps
  // pass over it while the reader still reaches the end of the data.
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0].values, (std::vector<double>{5}));
  EXPECT_EQ(reader.position, w.size());
}

TEST(LegacyRecords, ValuesAndSummary) {
  // The bytes FF FF give -1, 01 00 gives 1, and the odd 07 is dropped.
  EXPECT_EQ(legacy_values(ByteVec{0xFF, 0xFF, 0x01, 0x00, 0x07}), (std::vector<double>{-1, 1}));
  EXPECT_FALSE(summarize_series({}));
  const auto s = summarize_series({1.0, std::nan(""), 3.0});
  EXPECT_EQ(s->min, 1.0);
  EXPECT_EQ(s->max, 3.0);
  // The NaN still counts as a value, although it does not affect the limits.
  EXPECT_EQ(s->count, 3u);
  const auto t = summarize_series({2.0, 4.0});
  EXPECT_EQ(t->mean, 3.0);
  EXPECT_EQ(t->std_dev, 1.0);
}

}  // namespace
}  // namespace telemetry::xrk
