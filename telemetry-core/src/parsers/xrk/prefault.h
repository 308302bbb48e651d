// Fresh memory costs one page fault per 4 KiB page on its first write, and on
// a virtual machine a fault costs more than the decoding that fills the page.
// The reader's long series therefore ask for their pages in runs of 64 KiB
// (one call instead of sixteen faults), and grow by copying into pages asked
// for the same way. Asking is advice: where the system lacks it, or refuses,
// the pages fault in as before. Contents never change.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace telemetry::xrk {

inline constexpr std::size_t kPrefaultRun = std::size_t{64} << 10;

// Makes the whole pages within [begin, begin + bytes) present and writable.
inline void prefault(void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  const auto b = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
  const auto e = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kPage - 1);
  if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)bytes;
#endif
}

// Reserves exactly n elements and asks for their pages at once.
template <class T>
void reserve_prefaulted(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  if (n * sizeof(T) >= kPrefaultRun) prefault(v.data() + v.size(), (n - v.size()) * sizeof(T));
}

// push_back for a series that may grow long: past the first run its pages
// are asked for a run at a time, and a full vector doubles into pages asked
// for before the copy.
template <class T>
void push_back_prefaulted(std::vector<T>& v, T x) {
  constexpr std::size_t kRun = kPrefaultRun / sizeof(T);
  const std::size_t n = v.size();
  if (n >= kRun && n % kRun == 0) {
    if (n == v.capacity()) {
      std::vector<T> bigger;
      bigger.reserve(2 * n);
      prefault(bigger.data(), (n + kRun) * sizeof(T));
      bigger.insert(bigger.end(), std::make_move_iterator(v.begin()),
                    std::make_move_iterator(v.end()));
      v.swap(bigger);
    } else {
      prefault(v.data() + n, std::min(v.capacity() - n, kRun) * sizeof(T));
    }
  }
  v.push_back(std::move(x));
}

// A copy whose pages are asked for at once.
template <class T>
std::vector<T> copy_prefaulted(const std::vector<T>& from) {
  std::vector<T> out;
  reserve_prefaulted(out, from.size());
  out.insert(out.end(), from.begin(), from.end());
  return out;
}

}  // namespace telemetry::xrk
