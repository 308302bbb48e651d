// XRK section framing. A recording is one byte string in which tagged
// sections ("<h" TAG LEN x ">" payload "<" TAG SUM ">") stand between and
// around the telemetry records. This module validates sections at a position
// (fully, with the payload checksum, or only by their frame), and holds the
// diagnostic log whose lines become a capture's warnings.
//
// Sections are always found by a substring search for "<h" plus the tag, never
// by walking from one section to the next, so a damaged section hides nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/xrk/bytes.h"

namespace telemetry::xrk {

inline constexpr std::size_t kSectionOverhead = 20;  // 12-byte header + 8-byte footer

// The four tag bytes of a section header.
// A section tag's four bytes as a little-endian u32, a blank fourth byte read
// as zero (three-letter tags are padded either way).
inline std::uint32_t section_tag_code(const std::uint8_t* four) {
  const std::uint8_t bytes[4] = {four[0], four[1], four[2],
                                 four[3] == ' ' ? std::uint8_t{0} : four[3]};
  return load_u32(bytes);
}

struct SectionTag {
  std::array<std::uint8_t, 4> bytes{};

  // The tag text: a blank or zero fourth byte is not part of it ("LAP " and
  // "LAP\0" read "LAP"; "GPS1" keeps four letters).
  std::string_view text() const {
    std::size_t n = 4;
    if (bytes[3] == ' ' || bytes[3] == 0) n = 3;
    for (std::size_t i = 0; i < n; ++i) {
      if (bytes[i] == 0) {
        n = i;
        break;
      }
    }
    return {reinterpret_cast<const char*>(bytes.data()), n};
  }
  // The tag as a little-endian u32 with a blank fourth byte read as zero.
  std::uint32_t code() const { return section_tag_code(bytes.data()); }
  // True when the tag is exactly the three letters followed by a blank or zero.
  bool is_three_letter(std::string_view three) const {
    return three.size() == 3 && bytes[0] == static_cast<std::uint8_t>(three[0]) &&
           bytes[1] == static_cast<std::uint8_t>(three[1]) &&
           bytes[2] == static_cast<std::uint8_t>(three[2]) && (bytes[3] == ' ' || bytes[3] == 0);
  }
};

// A section found at `start`.
struct Section {
  std::size_t start = 0;
  std::size_t payload = 0;  // start + 12
  std::uint32_t payload_length = 0;
  SectionTag tag;
  std::size_t total = 0;  // payload_length + 20

  std::size_t end() const { return start + total; }
  std::size_t payload_end() const { return payload + payload_length; }
  std::size_t footer() const { return payload_end(); }
};

// The recording's bytes together with block sums of them, so that a section's
// checksum costs a bounded amount of work however long the section is (nested
// or overlapping damaged sections would otherwise make every pass quadratic).
class SectionBuffer {
 public:
  explicit SectionBuffer(Bytes data);

  Bytes data() const { return data_; }
  std::size_t size() const { return data_.size(); }
  const std::uint8_t* ptr() const { return data_.data(); }

  // Sum of data[begin, end) modulo 65,536.
  std::uint16_t byte_sum(std::size_t begin, std::size_t end) const;

  // The first occurrence at or after `from` of a needle that begins with
  // "<h", or size() when there is none. Every section search of the reader
  // goes through here: the "<h" positions are collected once, so the dozen
  // tag searches do not each scan the whole recording.
  std::size_t next_tag(std::string_view needle, std::size_t from) const;

 private:
  static constexpr std::size_t kBlock = 1024;
  // Beyond this many "<h" occurrences (a recording made of them) the index
  // is dropped and searches scan the bytes instead.
  static constexpr std::size_t kMaxIndexedTags = 4'000'000;
  Bytes data_;
  std::vector<std::uint16_t> prefix_;  // prefix_[k] = sum of data[0, k * kBlock)
  std::vector<std::uint32_t> tags_;    // positions of "<h", ascending
  bool indexed_ = false;
};

// Yields every occurrence of a "<h"-tag needle in a section buffer, in
// ascending offset, resuming one byte after each hit.
class SectionTagFinder {
 public:
  SectionTagFinder(const SectionBuffer& buffer, std::string_view needle, std::size_t from = 0)
      : buffer_(buffer), needle_(needle), next_(from) {}
  bool next(std::size_t& hit) {
    const std::size_t p = buffer_.next_tag(needle_, next_);
    if (p >= buffer_.size()) {
      next_ = buffer_.size();
      return false;
    }
    hit = p;
    next_ = p + 1;
    return true;
  }

 private:
  const SectionBuffer& buffer_;
  std::string_view needle_;
  std::size_t next_;
};

// Full validation at `pos`: header, footer and the payload checksum.
std::optional<Section> read_section_header(const SectionBuffer& buffer, std::size_t pos);

// Frame validation at `pos`: the same framing without the checksum (the "<",
// "h", ">" bytes, the length rule, the section inside the buffer, and the
// footer "<", tag and ">").
std::optional<Section> frame_section(Bytes data, std::size_t pos);

// The payload checksum of a framed section.
inline bool checksum_matches(const SectionBuffer& buffer, const Section& s) {
  return load_u16(buffer.ptr() + s.footer() + 5) == buffer.byte_sum(s.payload, s.payload_end());
}

// Calls fn(pos, section) for every frame-valid section found by `tag`, in
// file order; a hit inside a section already taken is skipped.
template <class Fn>
void for_each_framed_section(const SectionBuffer& buffer, std::string_view tag, Fn&& fn) {
  const Bytes data = buffer.data();
  std::size_t floor = 0;
  SectionTagFinder finder(buffer, tag);
  std::size_t p;
  while (finder.next(p)) {
    if (p < floor) continue;
    const auto s = frame_section(data, p);
    if (!s) continue;
    floor = s->footer();
    fn(p, *s);
  }
}

// The position of the last frame-valid section found by `tag`.
std::optional<std::size_t> find_last_section(const SectionBuffer& buffer, std::string_view tag);

// The ordered notes of a read; their messages become the capture's warnings.
class DiagnosticLog {
 public:
  DiagnosticLog() = default;
  explicit DiagnosticLog(std::vector<std::string> starting_lines);

  void append(std::string message) { messages_.push_back(std::move(message)); }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace telemetry::xrk
