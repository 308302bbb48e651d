/*
 * Finds and validates the tagged sections of a recording held in memory. Constructing a
 * SectionBuffer scans the bytes once for "<h" positions and once for running block sums; next_tag
 * and byte_sum then answer from those tables. frame_section checks only the header and footer
 * shape, and read_section_header adds the checksum test on top. Positions are byte offsets into
 * the data the buffer was given.
 */
#include "parsers/xrk/sections.h"

#include <algorithm>

namespace telemetry::xrk {

namespace {

std::uint16_t direct_sum(const std::uint8_t* p, std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<std::uint16_t>(s);
}

}  // namespace

SectionBuffer::SectionBuffer(Bytes data) : data_(data) {
  // Tag positions are stored in 32 bits, so larger data gets no index and next_tag scans the bytes
  // instead.
  if (data.size() <= UINT32_MAX) {
    indexed_ = true;
    std::size_t from = 0;
    while (true) {
      const std::size_t p = find_bytes(data, from, data.size(), "<h");
      if (p >= data.size()) break;
      if (tags_.size() >= kMaxIndexedTags) {
        // A partial index would make next_tag miss later sections, so it is dropped whole.
        indexed_ = false;
        tags_.clear();
        tags_.shrink_to_fit();
        break;
      }
      tags_.push_back(static_cast<std::uint32_t>(p));
      from = p + 1;
    }
  }
  // A trailing partial block has no entry here; byte_sum adds those bytes directly.
  const std::size_t blocks = data.size() / kBlock;
  prefix_.resize(blocks + 1);
  std::uint16_t running = 0;
  prefix_[0] = 0;
  for (std::size_t k = 0; k < blocks; ++k) {
    running = static_cast<std::uint16_t>(running + direct_sum(data.data() + k * kBlock, kBlock));
    prefix_[k + 1] = running;
  }
}

std::uint16_t SectionBuffer::byte_sum(std::size_t begin, std::size_t end) const {
  if (end > data_.size()) end = data_.size();
  if (begin >= end) return 0;
  // From two blocks up, rounding begin up and end down cannot make the block range cross over.
  if (end - begin < 2 * kBlock) return direct_sum(data_.data() + begin, end - begin);
  const std::size_t first_block = (begin + kBlock - 1) / kBlock;
  const std::size_t last_block = end / kBlock;
  std::uint16_t s = direct_sum(data_.data() + begin, first_block * kBlock - begin);
  // Sums are kept modulo 65536, so the difference holds across a wrap: 4 - 65530 gives 10.
  s = static_cast<std::uint16_t>(
      s + static_cast<std::uint16_t>(prefix_[last_block] - prefix_[first_block]));
  s = static_cast<std::uint16_t>(
      s + direct_sum(data_.data() + last_block * kBlock, end - last_block * kBlock));
  return s;
}

std::size_t SectionBuffer::next_tag(std::string_view needle, std::size_t from) const {
  const std::size_t n = data_.size();
  if (!indexed_ || needle.size() < 2 || needle.substr(0, 2) != "<h")
    return find_bytes(data_, from, n, needle);
  auto it = std::lower_bound(tags_.begin(), tags_.end(), from,
                             [](std::uint32_t p, std::size_t x) { return p < x; });
  for (; it != tags_.end(); ++it) {
    const std::size_t p = *it;
    // Too close to the end for the whole needle; comparing would read past the data.
    if (n - p < needle.size()) continue;
    if (std::memcmp(data_.data() + p + 2, needle.data() + 2, needle.size() - 2) == 0) return p;
  }
  return n;
}

std::optional<Section> frame_section(Bytes data, std::size_t pos) {
  const std::size_t n = data.size();
  if (pos > n || n - pos < kSectionOverhead) return std::nullopt;
  const std::uint8_t* p = data.data() + pos;
  if (p[0] != '<' || p[1] != 'h' || p[9] >= 0x80 || p[11] != '>') return std::nullopt;
  const std::uint32_t length = load_u32(p + 6);
  // Subtracting from the bytes left, known to cover the overhead, avoids the overflow that adding
  // length to pos could cause.
  if (n - pos - kSectionOverhead < length) return std::nullopt;
  const std::uint8_t* f = p + 12 + length;
  if (f[0] != '<' || f[7] != '>' || std::memcmp(f + 1, p + 2, 4) != 0) return std::nullopt;
  Section s;
  s.start = pos;
  s.payload = pos + 12;
  s.payload_length = length;
  std::memcpy(s.tag.bytes.data(), p + 2, 4);
  s.total = static_cast<std::size_t>(length) + kSectionOverhead;
  return s;
}

std::optional<Section> read_section_header(const SectionBuffer& buffer, std::size_t pos) {
  auto s = frame_section(buffer.data(), pos);
  if (!s || !checksum_matches(buffer, *s)) return std::nullopt;
  return s;
}

DiagnosticLog::DiagnosticLog(std::vector<std::string> starting_lines)
    : messages_(std::move(starting_lines)) {}

// Checksums are not tested here, so the result may fail read_section_header; null means no framed
// section was found.
std::optional<std::size_t> find_last_section(const SectionBuffer& buffer, std::string_view tag) {
  std::optional<std::size_t> last;
  for_each_framed_section(buffer, tag, [&](std::size_t p, const Section&) { last = p; });
  return last;
}

}  // namespace telemetry::xrk
