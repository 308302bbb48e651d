// Where the section readers find a recording's sections: the whole recording
// in memory, or, on the streamed road, the section index the first pass left
// behind (which holds every section's framing flags and only the bytes that
// later steps read). Both offer the same four operations, so each section
// reader is written once and gives the same answer on either road.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "parsers/xrk/bytes.h"
#include "parsers/xrk/sections.h"
#include "parsers/xrk/stream_index.h"

namespace telemetry::xrk {

// The recording held whole.
class BufferSource {
 public:
  explicit BufferSource(const SectionBuffer& buffer) : buffer_(buffer) {}

  std::uint64_t size() const { return buffer_.size(); }
  // The first "<h"-needle occurrence at or after `from`, or size().
  std::uint64_t next_tag(std::string_view needle, std::uint64_t from) const {
    return buffer_.next_tag(
        needle, static_cast<std::size_t>(std::min<std::uint64_t>(from, buffer_.size())));
  }
  // The bytes [offset, offset + n) clipped to the recording.
  Bytes slice(std::uint64_t offset, std::uint64_t n) const {
    const std::uint64_t size = buffer_.size();
    if (offset >= size) return {};
    return buffer_.data().subspan(
        static_cast<std::size_t>(offset),
        static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset)));
  }
  // A frame-valid section at `p` (no checksum).
  std::optional<Section> frame(std::uint64_t p) const {
    if (p > buffer_.size()) return std::nullopt;
    return frame_section(buffer_.data(), static_cast<std::size_t>(p));
  }
  // A fully valid section at `p` (with the checksum).
  std::optional<Section> full(std::uint64_t p) const {
    if (p > buffer_.size()) return std::nullopt;
    return read_section_header(buffer_, static_cast<std::size_t>(p));
  }

 private:
  const SectionBuffer& buffer_;
};

// The section index of a streamed recording. Reads outside the retained bytes
// come back short, which the readers treat as a missing section.
class IndexSource {
 public:
  explicit IndexSource(const StreamIndex& index) : index_(index) {}

  std::uint64_t size() const { return index_.stream_length; }
  std::uint64_t next_tag(std::string_view needle, std::uint64_t from) const {
    for (const SectionEntry& e : stream_sections_from(index_, from)) {
      if (e.header_held >= needle.size() &&
          std::memcmp(e.header.data(), needle.data(), needle.size()) == 0)
        return e.start;
    }
    return index_.stream_length;
  }
  Bytes slice(std::uint64_t offset, std::uint64_t n) const {
    return stream_window_slice(index_, offset, n);
  }
  std::optional<Section> frame(std::uint64_t p) const {
    const SectionEntry* e = entry(p);
    if (e == nullptr || !e->complete) return std::nullopt;
    return section_of(*e);
  }
  std::optional<Section> full(std::uint64_t p) const {
    const SectionEntry* e = entry(p);
    if (e == nullptr || !e->complete || !e->checksum_ok) return std::nullopt;
    return section_of(*e);
  }

 private:
  const SectionEntry* entry(std::uint64_t p) const {
    const auto from = stream_sections_from(index_, p);
    if (from.empty() || from.front().start != p) return nullptr;
    return &from.front();
  }
  static Section section_of(const SectionEntry& e) {
    Section s;
    s.start = static_cast<std::size_t>(e.start);
    s.payload = static_cast<std::size_t>(e.start + 12);
    s.payload_length = static_cast<std::uint32_t>(e.payload_end - e.start - 12);
    std::memcpy(s.tag.bytes.data(), e.header.data() + 2, 4);
    s.total = static_cast<std::size_t>(e.end - e.start);
    return s;
  }

  const StreamIndex& index_;
};

// Calls fn(pos, section) for every frame-valid section found by `needle`, in
// order; a hit inside a section already taken is skipped.
template <class Source, class Fn>
void for_each_framed(const Source& source, std::string_view needle, Fn&& fn) {
  std::uint64_t floor = 0;
  std::uint64_t from = 0;
  const std::uint64_t n = source.size();
  while (true) {
    const std::uint64_t p = source.next_tag(needle, from);
    if (p >= n) return;
    from = p + 1;
    if (p < floor) continue;
    const auto s = source.frame(p);
    if (!s) continue;
    floor = s->footer();
    fn(p, *s);
  }
}

}  // namespace telemetry::xrk
