// The section index of a streamed recording: on the streaming road the
// inflated recording is never held whole, so what the reader knows of its
// sections after the first pass is one entry per "<h" occurrence with the
// flags of its framing, plus retained pieces of bytes that later steps read
// again (section prefixes, GPS and GNFI payloads). Offsets are absolute
// stream offsets.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parsers/xrk/bytes.h"

namespace telemetry::xrk {

struct SectionEntry {
  std::uint64_t start = 0;
  std::array<std::uint8_t, 12> header{};
  std::uint8_t header_held = 0;  // bytes of `header` that arrived
  bool header_ok = false;        // 12 bytes, ">" at 11, length top bit clear
  std::uint64_t payload_end = 0;
  std::uint16_t sum_at_header_end = 0;
  std::uint16_t sum_at_payload_end = 0;
  bool complete = false;  // the trailer arrived and matches
  std::uint64_t end = 0;  // payload_end + 8 when complete
  bool checksum_ok = false;
};

struct StreamIndex {
  std::vector<SectionEntry> sections;                         // ascending start
  std::map<std::uint64_t, std::vector<std::uint8_t>> pieces;  // disjoint, never touching
  std::uint64_t retained_bytes = 0;
  std::uint64_t stream_length = 0;
  std::uint64_t first_wire_offset = 0;

  std::uint64_t section_count() const { return sections.size(); }
};

// Adds bytes at absolute offset `start` to the retained pieces, merging with
// the pieces they overlap or touch.
void retain_stream_piece(StreamIndex& index, std::uint64_t start, Bytes bytes);

// The bytes [offset, offset + n) clipped to the stream length, from a retained
// piece or a section's held header bytes; empty when they were not retained.
Bytes stream_window_slice(const StreamIndex& index, std::uint64_t offset, std::uint64_t n);

struct StreamSection {
  std::uint64_t payload_start = 0;
  std::uint64_t payload_end = 0;
  std::uint64_t length = 0;
  std::uint32_t tag = 0;  // little-endian, a blank fourth byte read as zero
};

// The entry that starts exactly at `offset`, when complete with a matching checksum.
std::optional<StreamSection> stream_section_at(const StreamIndex& index, std::uint64_t offset);

// (payload start, payload end) of a complete entry at `offset` (checksum not tested).
std::optional<std::pair<std::uint64_t, std::uint64_t>> stream_payload_range(
    const StreamIndex& index, std::uint64_t offset);

// The entries with start >= offset.
std::span<const SectionEntry> stream_sections_from(const StreamIndex& index, std::uint64_t offset);

// Walks the entries counting those whose held header bytes begin with
// `prefix` (at most 12 bytes) until n are counted; returns how many are missing.
std::uint64_t skip_sections_with_prefix(std::span<const SectionEntry> entries,
                                        std::string_view prefix, std::uint64_t n);

}  // namespace telemetry::xrk
