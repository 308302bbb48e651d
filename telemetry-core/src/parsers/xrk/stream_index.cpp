/*
 * Stores selected byte ranges of a stream in an index and answers lookups on that index by
 * absolute offset. Retained ranges go into a map keyed by start offset, merged on insertion so
 * that one map search finds the piece covering an offset. Section lookups are binary searches over
 * the entry list, so they are right only while it stays in ascending start order. The byte lookup
 * tries the pieces first, then the header bytes held in the entries.
 */
#include "parsers/xrk/stream_index.h"
#include "parsers/xrk/sections.h"

#include <algorithm>
#include <cstring>

namespace telemetry::xrk {

void retain_stream_piece(StreamIndex& index, std::uint64_t start, Bytes bytes) {
  if (bytes.empty()) return;
  auto& pieces = index.pieces;
  const std::uint64_t end = start + bytes.size();
  auto it = pieces.upper_bound(start);
  // A piece that ends exactly at start counts as touching, so it is extended instead of leaving
  // two neighbours. Where ranges overlap, the bytes already held stay and only the tail past
  // piece_end is copied.
  if (it != pieces.begin() && std::prev(it)->first + std::prev(it)->second.size() >= start) {
    it = std::prev(it);
    const std::uint64_t piece_end = it->first + it->second.size();
    if (end > piece_end) {
      const std::size_t skip = static_cast<std::size_t>(piece_end - start);
      it->second.insert(it->second.end(), bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                        bytes.end());
      index.retained_bytes += bytes.size() - skip;
    }
  } else {
    it =
        pieces.insert_or_assign(start, std::vector<std::uint8_t>(bytes.begin(), bytes.end())).first;
    index.retained_bytes += bytes.size();
  }
  // Absorb the pieces that now overlap or touch the merged one.
  while (true) {
    const std::uint64_t merged_start = it->first;
    const std::uint64_t merged_end = merged_start + it->second.size();
    auto next = std::next(it);
    if (next == pieces.end() || next->first > merged_end) break;
    const std::uint64_t next_end = next->first + next->second.size();
    // The absorbed piece's whole size comes off the count, and only the part past merged_end is
    // added back, so overlapping bytes are counted once.
    index.retained_bytes -= next->second.size();
    if (next_end > merged_end) {
      const std::size_t skip = static_cast<std::size_t>(merged_end - next->first);
      it->second.insert(it->second.end(), next->second.begin() + static_cast<std::ptrdiff_t>(skip),
                        next->second.end());
      index.retained_bytes += next->second.size() - skip;
    }
    pieces.erase(next);
  }
}

// The result views storage owned by the index, so a later retain_stream_piece that grows or erases
// that piece invalidates it. A range held only in part gives an empty result, not a shortened one.
Bytes stream_window_slice(const StreamIndex& index, std::uint64_t offset, std::uint64_t n) {
  std::uint64_t e;
  // A range that would wrap past the 64-bit limit is capped first, then clipped to the stream
  // length.
  if (__builtin_add_overflow(offset, n, &e)) e = UINT64_MAX;
  const std::uint64_t s = std::min(offset, index.stream_length);
  e = std::min(e, index.stream_length);
  if (e <= s) return {};
  auto it = index.pieces.upper_bound(s);
  if (it != index.pieces.begin()) {
    --it;
    if (it->first + it->second.size() >= e)
      return Bytes(it->second)
          .subspan(static_cast<std::size_t>(s - it->first), static_cast<std::size_t>(e - s));
  }
  // Finds the first entry whose 12 header bytes could still reach s. Starts can lie closer than 12
  // bytes, so the loop tries each entry up to s.
  const auto first =
      std::lower_bound(index.sections.begin(), index.sections.end(), s,
                       [](const SectionEntry& a, std::uint64_t x) { return a.start + 11 < x; });
  for (auto entry = first; entry != index.sections.end() && entry->start <= s; ++entry) {
    if (entry->start + entry->header_held >= e)
      return Bytes(entry->header)
          .subspan(static_cast<std::size_t>(s - entry->start), static_cast<std::size_t>(e - s));
  }
  return {};
}

namespace {

const SectionEntry* entry_at(const StreamIndex& index, std::uint64_t offset) {
  const auto it =
      std::lower_bound(index.sections.begin(), index.sections.end(), offset,
                       [](const SectionEntry& a, std::uint64_t x) { return a.start < x; });
  if (it == index.sections.end() || it->start != offset) return nullptr;
  return &*it;
}

}  // namespace

std::optional<StreamSection> stream_section_at(const StreamIndex& index, std::uint64_t offset) {
  const SectionEntry* e = entry_at(index, offset);
  // The tag is read from header bytes 2 to 5, so at least six must have arrived.
  if (e == nullptr || !e->complete || !e->checksum_ok || e->header_held < 6) return std::nullopt;
  StreamSection s;
  s.payload_start = offset + 12;
  s.payload_end = e->end - 8;
  s.length = e->end - offset;
  s.tag = section_tag_code(e->header.data() + 2);
  return s;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> stream_payload_range(
    const StreamIndex& index, std::uint64_t offset) {
  const SectionEntry* e = entry_at(index, offset);
  if (e == nullptr || !e->complete) return std::nullopt;
  return std::pair{offset + 12, e->end - 8};
}

std::span<const SectionEntry> stream_sections_from(const StreamIndex& index, std::uint64_t offset) {
  const auto it =
      std::lower_bound(index.sections.begin(), index.sections.end(), offset,
                       [](const SectionEntry& a, std::uint64_t x) { return a.start < x; });
  return std::span<const SectionEntry>(index.sections)
      .subspan(static_cast<std::size_t>(it - index.sections.begin()));
}

std::uint64_t skip_sections_with_prefix(std::span<const SectionEntry> entries,
                                        std::string_view prefix, std::uint64_t n) {
  // The header array has 12 bytes, and a longer prefix would make memcmp read past it.
  if (prefix.size() > 12) prefix = prefix.substr(0, 12);
  std::uint64_t counted = 0;
  for (const auto& e : entries) {
    if (counted >= n) break;
    // Bytes that never arrived are still zero in the array, so the held count is tested before
    // comparing.
    if (e.header_held >= prefix.size() &&
        std::memcmp(e.header.data(), prefix.data(), prefix.size()) == 0)
      ++counted;
  }
  return n - counted;
}

}  // namespace telemetry::xrk
