/*
 * Checks the stream index on small hand-built cases: how retained ranges merge and are counted,
 * and how byte and section lookups behave at their edges. The index is filled directly, without
 * running a decoder, so each expected number follows from the offsets given here.
 */
#include "parsers/xrk/stream_index.h"

#include <gtest/gtest.h>

namespace telemetry::xrk {
namespace {

// Rising byte values make a merged piece comparable with one longer run, so misplaced or repeated
// bytes show up.
std::vector<std::uint8_t> iota(std::size_t n, std::uint8_t from) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
  return v;
}

TEST(StreamIndex, RetainedPiecesMerge) {
  StreamIndex index;
  index.stream_length = 1000;
  retain_stream_piece(index, 100, iota(40, 0));
  retain_stream_piece(index, 140, iota(40, 40));
  ASSERT_EQ(index.pieces.size(), 1u);
  EXPECT_EQ(index.pieces.at(100), iota(80, 0));
  // Lies wholly inside 100 to 180, so nothing is added.
  retain_stream_piece(index, 120, iota(10, 20));
  EXPECT_EQ(index.retained_bytes, 80u);
  retain_stream_piece(index, 300, iota(10, 0));
  // Covers 170 to 305: 125 bytes are new after 180, then the piece at 300 gives only its last 5,
  // so 80 + 125 + 5 = 210.
  retain_stream_piece(index, 170, iota(135, 70));  // reaches into and past the piece at 300
  ASSERT_EQ(index.pieces.size(), 1u);
  EXPECT_EQ(index.pieces.at(100).size(), 210u);
  EXPECT_EQ(index.retained_bytes, 210u);
  retain_stream_piece(index, 500, {});
  EXPECT_EQ(index.pieces.size(), 1u);
}

TEST(StreamIndex, WindowSlices) {
  StreamIndex index;
  index.stream_length = 1002;
  retain_stream_piece(index, 990, iota(12, 0));
  SectionEntry e;
  e.start = 50;
  e.header = {'<', 'h', 'L', 'A', 'P', ' ', 20, 0, 0, 0, 0, '>'};
  e.header_held = 12;
  e.complete = true;
  e.end = 50 + 40;
  index.sections.push_back(e);
  EXPECT_EQ(stream_window_slice(index, 998, 4).size(), 4u);
  EXPECT_EQ(stream_window_slice(index, 1000, 4).size(), 2u);  // cut at the stream length
  const Bytes header = stream_window_slice(index, 52, 4);
  ASSERT_EQ(header.size(), 4u);
  EXPECT_EQ(header[0], 'L');
  // The held header ends at 62, so 60 to 64 is only partly there.
  EXPECT_TRUE(stream_window_slice(index, 60, 4).empty());
  EXPECT_TRUE(stream_window_slice(index, UINT64_MAX - 1, 10).empty());

  EXPECT_FALSE(stream_section_at(index, 50));  // complete, but the checksum did not match
  // The payload runs from 50 + 12 to 90 - 8.
  EXPECT_EQ(stream_payload_range(index, 50), (std::pair<std::uint64_t, std::uint64_t>{62, 82}));
  index.sections[0].checksum_ok = true;
  const auto s = stream_section_at(index, 50);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tag, 0x0050414Cu);
  EXPECT_EQ(s->length, 40u);
  EXPECT_FALSE(stream_section_at(index, 51));
  EXPECT_EQ(stream_sections_from(index, 51).size(), 0u);
  EXPECT_EQ(stream_sections_from(index, 50).size(), 1u);
  // One entry matches out of three wanted, so two are missing.
  EXPECT_EQ(skip_sections_with_prefix(index.sections, "<hLAP", 3), 2u);
  EXPECT_EQ(skip_sections_with_prefix(index.sections, "<hGPS", 1), 1u);
}

}  // namespace
}  // namespace telemetry::xrk
