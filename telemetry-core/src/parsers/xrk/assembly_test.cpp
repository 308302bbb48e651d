/*
 * Builds small recordings in memory and checks the digest, the cost estimate and the channel
 * assembly against them. Expected digests come from OpenSSL over a chosen prefix length, so they
 * don't depend on the hash code under test.
 */
#include "parsers/xrk/assembly.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::XrkWriter;

// Hashes the first n bytes only; n must not exceed the size of bytes.
std::array<std::uint8_t, 32> sha(const ByteVec& bytes, std::size_t n) {
  std::array<std::uint8_t, 32> d{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), n, d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

// Lays out 23 bytes of data (3 + 20), a 24-byte VEH section at 23, an NTE section at 47, then the
// tail. The pad and veh_sum arguments alter the VEH only, so a test can spoil the first trailer
// and leave the second valid.
ByteVec with_trailers(std::string_view note, std::string_view tail = "", char pad = '\0',
                      std::optional<std::uint16_t> veh_sum = std::nullopt) {
  XrkWriter w;
  w.raw(")(S").raw(ByteVec(20, 1));
  const ByteVec veh = {'C', 'a', 'r', 0};
  w.section("VEH", veh, veh_sum, pad);
  w.text("NTE", note);
  w.raw(tail);
  return w.take();
}

TEST(RecordingDigest, LeavesOutTrailingTrailerSections) {
  const ByteVec a = with_trailers("first note");
  const ByteVec b = with_trailers("another note");
  const auto da = digest_recording(true, SectionBuffer(a), 0);
  ASSERT_TRUE(da);
  EXPECT_EQ(*da, sha(a, 23));
  // The notes differ in length and text, yet both recordings hash the same 23 bytes.
  EXPECT_EQ(*da, *digest_recording(true, SectionBuffer(b), 0));

  // One byte after the NTE keeps the run from ending the buffer, so nothing is left out.
  const ByteVec junk = with_trailers("first note", "x");
  EXPECT_EQ(*digest_recording(true, SectionBuffer(junk), 0), sha(junk, junk.size()));
  const ByteVec blank = with_trailers("first note", "", ' ');
  EXPECT_EQ(*digest_recording(true, SectionBuffer(blank), 0),
            sha(blank, 23 + 24));  // only the NTE run is left out
  // The VEH still frames but its checksum fails, which ends the run; the NTE then starts a new one
  // at 47.
  const ByteVec bad_sum = with_trailers("first note", "", '\0', 1);
  EXPECT_EQ(*digest_recording(true, SectionBuffer(bad_sum), 0), sha(bad_sum, 23 + 24));
  EXPECT_EQ(*digest_recording(true, SectionBuffer(a), 24),
            sha(a, 23 + 24));  // the VEH starts before the bound
  EXPECT_FALSE(digest_recording(false, SectionBuffer(a), 0));
}

TEST(ParseCost, SaturatingEstimate) {
  CostModel model;
  model.base = 182'452'224;
  model.unit_costs = {5, 320, 2, 2, 2, 40, 12, 45, 31, 1700, 1, 256};
  EXPECT_EQ(estimate_parse_cost(model, {}), 182'452'224u);
  std::array<std::uint64_t, 12> counters{};
  counters[1] = 10;
  // Only counter 1 is set, so the estimate adds 10 * 320 = 3200 to the base.
  EXPECT_EQ(estimate_parse_cost(model, counters), 182'452'224u + 3200);
  CostModel two;
  two.unit_costs[0] = 2;
  std::array<std::uint64_t, 12> huge{};
  // 2^63 * 2 is 2^64, one past the largest value, and would wrap to 0 without saturation.
  huge[0] = 1ull << 63;
  EXPECT_EQ(estimate_parse_cost(two, huge), UINT64_MAX);
}

TEST(WireAssembly, ChannelsByIndexWithTheirNames) {
  DefinitionMap defs;
  ChannelDefinition speed;
  speed.index = 9;
  speed.short_name = "Spd";
  speed.decoder_type = 1;
  speed.value_width = 2;
  speed.measurement_code = 16;
  defs.emplace(9, speed);
  ChannelDefinition raw = speed;
  raw.index = 2;
  raw.short_name = "Raw";
  raw.long_name = "Raw bytes";
  raw.decoder_type = 8;  // decodes, but its interpolation is "unsupported"
  raw.value_width = 4;
  defs.emplace(2, raw);
  XrkWriter w;
  w.single(5, 9, testing::le_i16(3)).single(5, 2, testing::le_i32(4));
  WireReader reader(defs, {});
  const SectionBuffer buffer(w.data());
  const auto wire = assemble_wire_channels(reader, ByteWindow{w.data(), 0, w.size()}, &buffer,
                                           probe_section_in_buffer);
  ASSERT_TRUE(wire);
  ASSERT_EQ(wire->channels.size(), 2u);
  // Index 2 comes first although 9 was defined and written first.
  EXPECT_EQ(wire->channels[0].descriptor.index, 2);
  // An unsupported interpolation leaves the native series empty; the sample is found under the
  // channel's name instead.
  EXPECT_TRUE(wire->channels[0].samples.empty());
  EXPECT_EQ(wire->channels[1].samples, (std::vector<TimedSample>{{5, 3}}));
  EXPECT_EQ(wire->samples.at("Spd"), (std::vector<TimedSample>{{5, 3}}));
  // The long name is used where there is one; the other channel has none and goes by its short
  // name.
  EXPECT_EQ(wire->samples.at("Raw bytes"), (std::vector<TimedSample>{{5, 4}}));
  EXPECT_EQ(wire->keys.at("Spd"), "aim:0:9");
  EXPECT_EQ(wire->last_end, w.size());
}

}  // namespace
}  // namespace telemetry::xrk
