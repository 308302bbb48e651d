/*
 * Checks section framing, tag reading, tag search, block sums and the diagnostic log on small byte
 * strings built in memory. The framing tests start from a well-formed section, damage or shorten
 * it, and compare the frame check with the full check that adds the payload checksum. Sums taken
 * through the block table are compared with a plain byte loop.
 */
#include "parsers/xrk/sections.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::XrkWriter;

// One kind of damage and the verdict expected from each validator. A case that is frame_valid but
// not fully_valid is damage that only the checksum notices.
struct FramingCase {
  const char* name;
  std::function<void(ByteVec&)> damage;
  bool frame_valid;
  bool fully_valid;
};

TEST(SectionFraming, ValidationStrengths) {
  const ByteVec payload = {1, 2, 3, 250};
  // With 4 payload bytes the footer starts at 16: its tag fills 17 to 20, the checksum 21 and 22,
  // and the closing ">" is at 23. Byte 9 is the top byte of the little-endian length.
  const std::vector<FramingCase> cases = {
      {"intact", [](ByteVec&) {}, true, true},
      {"checksum differs", [](ByteVec& b) { b[12 + 4 + 5] ^= 1; }, true, false},
      {"length top byte 0x80", [](ByteVec& b) { b[9] = 0x80; }, false, false},
      {"runs past the buffer", [](ByteVec& b) { b.pop_back(); }, false, false},
      {"footer tag differs", [](ByteVec& b) { b[12 + 4 + 4] = 'X'; }, false, false},
      {"no closing byte", [](ByteVec& b) { b.back() = '!'; }, false, false},
      {"no '>' at 11", [](ByteVec& b) { b[11] = 0; }, false, false},
  };
  for (const auto& c : cases) {
    XrkWriter w;
    w.section("TST", payload);
    ByteVec bytes = w.take();
    c.damage(bytes);
    const SectionBuffer buffer(bytes);
    EXPECT_EQ(frame_section(bytes, 0).has_value(), c.frame_valid) << c.name;
    EXPECT_EQ(read_section_header(buffer, 0).has_value(), c.fully_valid) << c.name;
  }
}

TEST(SectionFraming, EmptyPayloadAndShortBuffers) {
  XrkWriter w;
  w.section("NUL", {}, 0);
  const SectionBuffer buffer(w.data());
  const auto s = read_section_header(buffer, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total, 20u);
  EXPECT_EQ(s->payload, 12u);
  EXPECT_EQ(s->payload_length, 0u);
  // One byte below the 20-byte minimum. Position 1 of the whole section also leaves 19 bytes, and
  // position 25 lies past the end, where size minus position would wrap around.
  const ByteVec nineteen(w.data().begin(), w.data().end() - 1);
  EXPECT_FALSE(frame_section(nineteen, 0));
  EXPECT_FALSE(frame_section(w.data(), 1));
  EXPECT_FALSE(frame_section(w.data(), 25));
}

TEST(SectionFraming, TagText) {
  // Either padding must give the same code: 0x4C, 0x41, 0x50 from the low byte up, with zero on
  // top.
  for (char pad : {' ', '\0'}) {
    XrkWriter w;
    w.section("LAP", ByteVec(20, 0), std::nullopt, pad);
    const auto s = frame_section(w.data(), 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tag.text(), "LAP");
    EXPECT_TRUE(s->tag.is_three_letter("LAP"));
    EXPECT_EQ(s->tag.code(), 0x0050414Cu);
  }
  XrkWriter w;
  w.section("GPS1", ByteVec(4, 0));
  EXPECT_EQ(frame_section(w.data(), 0)->tag.text(), "GPS1");
  EXPECT_FALSE(frame_section(w.data(), 0)->tag.is_three_letter("GPS"));
}

TEST(SectionFraming, TagSearchFindsOverlappingHits) {
  XrkWriter w;
  // A stray "<h" directly before the real tag must not swallow it. The footer repeats the tag
  // without an "h", so there is no second hit.
  w.raw("<h");
  w.section("CHS", ByteVec(80, 0));
  TagFinder finder(w.data(), "<hCHS");
  std::size_t hit;
  ASSERT_TRUE(finder.next(hit));
  EXPECT_EQ(hit, 2u);
  EXPECT_FALSE(finder.next(hit));
}

TEST(SectionFraming, BlockSumsAgreeWithDirectSums) {
  std::mt19937 rng(7);
  ByteVec bytes(10'000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const SectionBuffer buffer(bytes);
  // The upper bound is inclusive, so ranges may be empty or reach the very end, which lies in a
  // partial block (10,000 is 9 blocks of 1,024 and 784 bytes).
  std::uniform_int_distribution<std::size_t> pos(0, bytes.size());
  for (int i = 0; i < 500; ++i) {
    std::size_t a = pos(rng), b = pos(rng);
    if (a > b) std::swap(a, b);
    std::uint32_t direct = 0;
    for (std::size_t k = a; k < b; ++k) direct += bytes[k];
    EXPECT_EQ(buffer.byte_sum(a, b), static_cast<std::uint16_t>(direct)) << a << ".." << b;
  }
}

TEST(DiagnosticLog, KeepsStartingLinesFirst) {
  DiagnosticLog log({"first"});
  log.append("second");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace telemetry::xrk
