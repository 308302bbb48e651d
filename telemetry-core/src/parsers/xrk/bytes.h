// Byte searches over an XRK recording (the little-endian field readers come
// from util/bytes.h). Every caller checks the bounds before it reads; these
// helpers never do.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "util/bytes.h"

namespace telemetry::xrk {

using Bytes = std::span<const std::uint8_t>;

// Offset of the first occurrence of `needle` in data[from, end), or `end` when
// there is none. Overlapping occurrences are found by resuming at hit + 1.
inline std::size_t find_bytes(Bytes data, std::size_t from, std::size_t end,
                              std::string_view needle) {
  if (end > data.size()) end = data.size();
  if (from >= end || needle.empty() || end - from < needle.size()) return end;
  // memchr on the first byte, then the rest: the needles are 2 to 6 bytes and
  // the searches many and short, where memmem's setup per call dominates.
  const auto first = static_cast<unsigned char>(needle[0]);
  const std::size_t rest = needle.size() - 1;
  const std::uint8_t* p = data.data() + from;
  const std::uint8_t* const last = data.data() + (end - needle.size());
  while (p <= last) {
    p = static_cast<const std::uint8_t*>(
        std::memchr(p, first, static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) return end;
    if (rest == 0 || std::memcmp(p + 1, needle.data() + 1, rest) == 0)
      return static_cast<std::size_t>(p - data.data());
    ++p;
  }
  return end;
}

// Yields every occurrence of a byte string in a buffer, in ascending offset,
// resuming one byte after each hit.
class TagFinder {
 public:
  TagFinder(Bytes data, std::string_view needle, std::size_t from = 0)
      : data_(data), needle_(needle), next_(from) {}
  // The next hit, or false when there is none.
  bool next(std::size_t& hit) {
    const std::size_t p = find_bytes(data_, next_, data_.size(), needle_);
    if (p >= data_.size()) {
      next_ = data_.size();
      return false;
    }
    hit = p;
    next_ = p + 1;
    return true;
  }

 private:
  Bytes data_;
  std::string_view needle_;
  std::size_t next_;
};

}  // namespace telemetry::xrk
