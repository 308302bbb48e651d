/*
 * Checks the track record, time shift, merge and source id helpers on small hand-built inputs. The
 * track tests assemble recordings with XrkWriter and pass its bytes to the raw-byte overload; the
 * others fill the structures directly. Edge values are chosen so that each rule decides the result
 * alone.
 */
#include "parsers/xrk/track.h"

#include <gtest/gtest.h>

#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::XrkWriter;

TEST(TrackRecord, LastFrameValidSectionWins) {
  XrkWriter w;
  w.track("First", 1.0, 2.0).track("Second", 51.5, -0.25);
  w.section("TRK", ByteVec(100, 0), 1);  // a wrong checksum still counts
  w.raw(std::string(20, '.'));
  const auto t = read_track_record(w.data());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "");
  XrkWriter two;
  two.track("First", 1.0, 2.0).track("Second", 51.5, -0.25);
  const auto s = read_track_record(two.data());
  EXPECT_EQ(s->name, "Second");
  EXPECT_DOUBLE_EQ(s->latitude, 51.5);
  EXPECT_DOUBLE_EQ(s->longitude, -0.25);
  EXPECT_FALSE(s->length_meters);
  EXPECT_FALSE(read_track_record(ByteVec{}));
}

TEST(TrackRecord, TrackId) {
  const std::array<std::uint8_t, 8> id = {1, 2, 3, 4, 5, 6, 7, 8};
  XrkWriter w96;
  // 96 is the shortest payload length that still covers the eight id bytes at 88 to 95.
  w96.track("T", 0, 0, id, 96);
  EXPECT_EQ(read_track_record(w96.data())->track_id, "0102030405060708");
  XrkWriter w95;
  // The filler leaves at least 12 + 95 + 20 = 127 bytes from the section's start, more than the
  // 108 needed, so only the length field can reject the id.
  w95.track("T", 0, 0, id, 95).raw(std::string(20, '.'));
  EXPECT_FALSE(read_track_record(w95.data())->track_id);
  XrkWriter zero;
  zero.track("T", 0, 0, std::array<std::uint8_t, 8>{}, 100);
  EXPECT_FALSE(read_track_record(zero.data())->track_id);
  XrkWriter tiny;
  tiny.track("T", 0, 0, std::nullopt, 30);
  EXPECT_FALSE(read_track_record(tiny.data()));  // fewer than 56 bytes from its start
}

TEST(TimeBase, ShiftsEverythingToZero) {
  ChannelSeriesMap series;
  series["a"] = {{5000, 1}, {6000, 2}};
  std::vector<NativeChannelSeries> native(1);
  native[0].samples = {{7000, 1}};
  std::vector<Lap> laps(1);
  laps[0].start_time_ms = 6000;
  laps[0].end_time_ms = 9000;
  // Subtracting 5000 from this would overflow, so it shows that the lap times saturate at the
  // lowest value.
  laps[0].cumulative_ms = INT64_MIN + 10;
  std::vector<GPSPoint> points(1);
  points[0].timestamp_ms = 5500;
  // The candidates are 5000, 7000 and 5500; the smallest comes from the channel series.
  EXPECT_EQ(shift_time_base(series, native, laps, points, false, 0), 5000);
  EXPECT_EQ(series["a"][0].timestamp_ms, 0);
  EXPECT_EQ(native[0].samples[0].timestamp_ms, 2000);
  EXPECT_EQ(laps[0].start_time_ms, 1000);
  EXPECT_EQ(laps[0].cumulative_ms, INT64_MIN);
  EXPECT_EQ(points[0].timestamp_ms, 500);

  ChannelSeriesMap empty;
  std::vector<NativeChannelSeries> none;
  std::vector<Lap> lap_only(1);
  lap_only[0].start_time_ms = 10;
  std::vector<GPSPoint> no_points;
  // The lap's start at 10 is no candidate, so nothing is shifted and the lap keeps its 10 for the
  // next call.
  EXPECT_EQ(shift_time_base(empty, none, lap_only, no_points, false, 0), 0);
  EXPECT_EQ(shift_time_base(empty, none, lap_only, no_points, true, -20), -20);
  // Subtracting -20 from 10 moves the lap later, to 30.
  EXPECT_EQ(lap_only[0].start_time_ms, 30);
}

TEST(SampleMaps, MergeReplacesAndDropsEmptySeries) {
  ChannelSeriesMap target;
  target["a"] = {{1, 1}};
  target["b"] = {{1, 1}};
  ChannelSeriesMap source;
  source["a"] = {{2, 2}};
  source["b"] = {};
  merge_sample_maps(target, std::move(source));
  EXPECT_EQ(target["a"], (std::vector<TimedSample>{{2, 2}}));
  EXPECT_EQ(target["b"], (std::vector<TimedSample>{{1, 1}}));
}

TEST(SourceIds, FirstDescriptorOfTheIndex) {
  Channel c;
  c.index = 4;
  std::vector<ChannelDescriptor> d(3);
  d[0].index = 3;
  d[1].index = 4;
  d[1].source_id = 9;
  d[2].index = 4;
  d[2].source_id = 10;
  // Two descriptors carry index 4, with source ids 9 and 10; the earlier one is used.
  EXPECT_EQ(source_id_for_channel(c, d), 9u);
  c.index = 5;
  EXPECT_FALSE(source_id_for_channel(c, d));
}

}  // namespace
}  // namespace telemetry::xrk
