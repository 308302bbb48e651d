// Large pages for large fresh buffers. A reader that fills hundreds of
// megabytes of fixes and samples pays one page fault every 4 KiB of fresh
// memory; backed by 2 MiB pages the same buffer faults 512 times less.
//
// A long series that grows by push_back asks for its pages ahead instead, in
// runs of 64 KiB (one call instead of sixteen faults), and grows by copying
// into pages asked for the same way. All of this is advice: where the system
// lacks it, or refuses, the pages fault in as before. Contents never change.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace telemetry {

// Asks the system to back [data, data + bytes) with large pages where it can,
// before the memory is first written. Only whole large pages inside the range
// are advised; a refusal, or a system without them, changes nothing.
void advise_large_pages(void* data, std::size_t bytes);

// v.reserve(n), then the vector's storage advised as above.
template <class T>
void reserve_in_large_pages(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  advise_large_pages(v.data(), v.capacity() * sizeof(T));
}

// Many buffers each too small for a large page of their own, reserved one
// right after another so that they lie side by side, can share large pages:
// each run of buffers that lie side by side (nothing between two of them but
// the allocator's few bytes) is advised as one over the large pages wholly
// inside it, and all its pages are asked for at once. Returns whether any
// large page was advised.
struct FreshBuffer {
  void* data = nullptr;
  std::size_t bytes = 0;
};
bool advise_large_pages_together(std::vector<FreshBuffer> buffers);

inline constexpr std::size_t kPrefaultRun = std::size_t{64} << 10;

// Makes the whole 4 KiB pages within [begin, begin + bytes) present and
// writable at once, where the system can; otherwise changes nothing.
void prefault(void* begin, std::size_t bytes);

// Reserves exactly n elements and asks for their pages at once, large pages
// where the reservation holds any.
template <class T>
void reserve_prefaulted(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  if (n * sizeof(T) < kPrefaultRun) return;
  advise_large_pages(v.data() + v.size(), (n - v.size()) * sizeof(T));
  prefault(v.data() + v.size(), (n - v.size()) * sizeof(T));
}

// reserve_in_large_pages, then every page of the room asked for at once: for
// a buffer about to be filled whole, one call instead of a fault per page.
template <class T>
void reserve_populated_in_large_pages(std::vector<T>& v, std::size_t n) {
  reserve_in_large_pages(v, n);
  if (v.capacity() > v.size()) prefault(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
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

// Reserves exactly sizes[i] elements in vectors[i] (the empty ones among
// them), one right after another, and asks for their pages at once, sharing
// large pages where the reservations lie side by side.
template <class T>
void reserve_prefaulted_together(const std::vector<std::vector<T>*>& vectors,
                                 const std::vector<std::size_t>& sizes) {
  std::vector<FreshBuffer> fresh;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if (sizes[i] == 0 || vectors[i]->capacity() >= sizes[i]) continue;
    vectors[i]->reserve(sizes[i]);
    fresh.push_back(
        {vectors[i]->data() + vectors[i]->size(), (sizes[i] - vectors[i]->size()) * sizeof(T)});
  }
  advise_large_pages_together(std::move(fresh));
}

// A copy whose pages are asked for at once.
template <class T>
std::vector<T> copy_prefaulted(const std::vector<T>& from) {
  std::vector<T> out;
  reserve_prefaulted(out, from.size());
  out.insert(out.end(), from.begin(), from.end());
  return out;
}

}  // namespace telemetry
