// The bytes a wire pass may read: a view with its absolute offset in the
// recording and the recording's known end. The whole-buffer reader uses one
// window over everything (base 0, total = length).
#pragma once

#include <cassert>
#include <cstdint>

#include "parsers/xrk/bytes.h"

namespace telemetry::xrk {

struct ByteWindow {
  Bytes bytes;
  std::uint64_t base = 0;
  std::uint64_t total = 0;

  std::uint64_t end() const { return base + bytes.size(); }
};

// The window's bytes [start, end) in absolute offsets. The caller guarantees
// base <= start <= end <= base + length.
inline Bytes window_slice(const ByteWindow& w, std::uint64_t start, std::uint64_t end) {
  assert(w.base <= start && start <= end && end <= w.end());
  return w.bytes.subspan(static_cast<std::size_t>(start - w.base),
                         static_cast<std::size_t>(end - start));
}

// The sub-range [min(a, length), min(a + n, length)) of a buffer of `length`
// bytes; a + n saturates.
struct ClippedRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};
inline ClippedRange clip_window(std::uint64_t length, std::uint64_t a, std::uint64_t n) {
  std::uint64_t e;
  if (__builtin_add_overflow(a, n, &e)) e = UINT64_MAX;
  return {a < length ? a : length, e < length ? e : length};
}

}  // namespace telemetry::xrk
